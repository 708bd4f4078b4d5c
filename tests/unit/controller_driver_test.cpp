// LED display controller driver on the driver harness: the register frame
// codec, every request frame and refusal, the reply checks, commands over
// a serial port and the network, the pause after a reply and the probe.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "mio_json.h"
#include "order/order.h"
#include "order/register_frame.h"
#include "support/driver_harness.h"
#include "support/log_lines.h"

namespace {

using drivertest::Driver_harness;
using drivertest::hex;
using drivertest::lines_with;
using drivertest::to_hex;

constexpr uint32_t M6207 = 0x6207, M6208 = 0x6208, M6124 = 0x6124, M6126 = 0x6126, M640F = 0x640F;
const char* const LUM50 = "55 AA 00 00 FE FF 01 FF FF FF 01 00 01 00 00 02 01 00 7F D4 5A";
const char* const LUM_ACK = "AA 55 00 00 FF FE 01 FF FF FF 01 00 01 00 00 02 00 00 54 5A";
const char* const SUCCESS = R"([{"valType":5,"val":0,"valDesc":"success"}])";

std::string print(const cJSON* j) {
  mio_json_text t(cJSON_PrintUnformatted(j));
  return t ? t.get() : "";
}

// A reply frame: AA 55, status, serial, source 00, destination FE, the
// register, data length and data, sealed independently of the codec.
std::string reply(uint8_t ack, uint8_t labels, uint32_t reg, const std::string& data) {
  std::string f = hex("AA 55 00 00 00 FE 00 00 00 00 00 00");
  f[2] = static_cast<char>(ack);
  f[3] = static_cast<char>(labels);
  for (int k = 0; k < 4; ++k) f.push_back(static_cast<char>((reg >> (8 * k)) & 0xFF));
  f.push_back(static_cast<char>(data.size() & 0xFF));
  f.push_back(static_cast<char>(data.size() >> 8));
  f += data;
  unsigned sum = 0x5555;
  for (size_t i = 2; i < f.size(); ++i) sum += static_cast<unsigned char>(f[i]);
  f.push_back(static_cast<char>(sum & 0xFF));
  f.push_back(static_cast<char>((sum >> 8) & 0xFF));
  return f;
}

std::string with_bad_checksum(std::string f) {
  f.back() = static_cast<char>(f.back() ^ 0x01);
  return f;
}

TEST(RegisterFrame, ChecksumAndHeader) {
  static_assert(sizeof(TrelProtocol3thHead) == 18, "header");
  struct row_t {
    const char* frame;
    uint16_t sum;
  } rows[] = {
      {"55 AA 00 00 FE FF 01 FF FF FF 01 00 01 00 00 02 01 00 00 00 00", 0x5A55},
      {"55 AA 00 00 FE FF 01 FF FF FF 01 00 01 00 00 02 01 00 7F 00 00", 0x5AD4},
      {"55 AA 00 00 FE FF 01 FF FF FF 01 00 01 00 00 02 01 00 FF 00 00", 0x5B54},
      {"55 aa 00 00 fe 00 00 00 00 00 00 00 02 00 00 00 02 00 00 00", 0x5657},
      {"AA 55 00 00 FF FE 01 FF FF FF 01 00 01 00 00 02 00 00 00 00", 0x5A54},
      {"55 AA 00 01 FC 00 08 00 00 00 01 00 0C 00 00 00 01 00 03 00 00", 0x566B},
  };
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.frame);
    std::string f = hex(r.frame);
    EXPECT_EQ(register_frame_checksum(f), r.sum);
    register_frame_seal(&f);
    EXPECT_EQ(static_cast<uint8_t>(f[f.size() - 2]), r.sum & 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(f.back()), r.sum >> 8);
    EXPECT_TRUE(register_reply_checksum(f));
  }
  // Bytes 2 onwards summing to 0xAAAB wrap to 00 00.
  constexpr int n_region = 172;
  std::string f(4 + n_region, '\0');
  f[0] = 0x55;
  f[1] = static_cast<char>(0xAA);
  for (int i = 2; i < 2 + n_region; ++i) f[i] = static_cast<char>(0xFF);
  f[2] = static_cast<char>(0xFF - (n_region * 0xFF - 0xAAAB));
  EXPECT_EQ(register_frame_checksum(f), 0);
  // Double blanks and either case convert alike.
  EXPECT_EQ(hex("55  aa B0  b0"), hex("55 AA b0 B0"));
}

struct frame_row_t {
  uint32_t model;
  uint32_t type, id;
  const char* params;
  int32_t result;
  const char* bytes;  // null: nothing sent
};

TEST(ControllerDriver, EveryRequestFrameAndRefusal) {
  const frame_row_t rows[] = {
      {M6207, 0, 0, R"([{"val":0}])", 0, "55 AA 00 00 FE FF 01 FF FF FF 01 00 01 00 00 02 01 00 00 55 5A"},
      {M6207, 0, 0, R"([{"val":50}])", 0, LUM50},
      {M6207, 0, 0, R"([{"val":100}])", 0, "55 AA 00 00 FE FF 01 FF FF FF 01 00 01 00 00 02 01 00 FF 54 5B"},
      {M6124, 0, 0, R"([{"val":50}])", 0, LUM50},
      {M6126, 0, 0, R"([{"val":50}])", 0, LUM50},
      {M6207, 0, 0, "[]", ORDER_ERR_NULL, nullptr},
      {M6207, 0, 0, R"([{"val":"50"}])", ORDER_ERR_NOT_ARRAY, nullptr},
      {M6207, 0, 0, R"({"val":50})", ORDER_ERR_NOT_ARRAY, nullptr},
      {M6207, 0, 0, R"([{"val":101}])", ORDER_ERR_NOT_ARRAY, nullptr},
      {M6207, 0, 0, R"([{"val":-1}])", ORDER_ERR_NOT_ARRAY, nullptr},
      {M6124, 0, 0, R"([{"val":101}])", ORDER_ERR_NOT_ARRAY, nullptr},
      // test screen, display mode
      {M6207, 0, 1, R"([{"val":0}])", 0, "55 AA 00 00 FE 00 00 00 00 00 01 00 04 00 00 13 02 00 03 00 70 56"},
      {M6207, 0, 1, R"([{"val":1}])", 0, "55 AA 00 00 FE 00 00 00 00 00 01 00 04 00 00 13 02 00 04 00 71 56"},
      {M6207, 0, 1, R"([{"val":2}])", 0, "55 AA 00 00 FE 00 00 00 00 00 01 00 04 00 00 13 02 00 05 00 72 56"},
      {M6207, 0, 1, R"([{"val":7}])", 0, "55 AA 00 00 FE 00 00 00 00 00 01 00 04 00 00 13 02 00 05 00 72 56"},
      {M6207, 0, 1, R"([{"val":-1}])", 0, "55 AA 00 00 FE 00 00 00 00 00 01 00 04 00 00 13 02 00 05 00 72 56"},
      // test pattern
      {M6207, 0, 2, R"([{"val":0}])", 0, "55 AA 00 00 FE 00 00 00 00 00 01 00 04 00 00 13 02 00 06 00 73 56"},
      {M6207, 0, 2, R"([{"val":8}])", 0, "55 AA 00 00 FE 00 00 00 00 00 01 00 04 00 00 13 02 00 06 10 83 56"},
      {M6207, 0, 2, R"([{"val":21}])", 0, "55 AA 00 00 FE 00 00 00 00 00 01 00 04 00 00 13 02 00 06 27 9A 56"},
      {M6207, 0, 2, R"([{"val":22}])", ORDER_ERR_NOT_ARRAY, nullptr},
      {M6207, 0, 2, R"([{"val":-1}])", ORDER_ERR_NOT_ARRAY, nullptr},
      // 3D and eye priority
      {M6208, 0, 3, R"([{"val":1}])", 0, "55 AA 00 00 FE 00 00 FF FF FF 01 00 39 00 00 02 01 00 A8 35 5A"},
      {M6208, 0, 3, R"([{"val":0}])", 0, "55 AA 00 00 FE 00 00 FF FF FF 01 00 39 00 00 02 01 00 28 B5 59"},
      {M6208, 0, 3, R"([{"val":-1}])", 0, "55 AA 00 00 FE 00 00 FF FF FF 01 00 39 00 00 02 01 00 28 B5 59"},
      {M6208, 0, 4, R"([{"val":0}])", 0, "55 AA 00 00 FE 00 00 FF FF FF 01 00 41 00 00 02 01 00 64 F9 59"},
      {M6208, 0, 4, R"([{"val":2}])", 0, "55 AA 00 00 FE 00 00 FF FF FF 01 00 41 00 00 02 01 00 32 C7 59"},
      // background and on-screen display
      {M6207, 0, 5, R"([{"val":1}])", 0, "55 AA 00 71 FE 00 00 00 00 00 01 00 00 90 41 13 01 00 01 AB 57"},
      {M6207, 0, 5, R"([{"val":5}])", 0, "55 AA 00 72 FE 00 00 00 00 00 01 00 00 90 41 13 01 00 00 AB 57"},
      {M6207, 0, 6, R"([{"val":1}])", 0, "55 AA 00 3A FE 00 00 00 00 00 01 00 00 10 41 13 01 00 01 F4 56"},
      {M6207, 0, 6, R"([{"val":0}])", 0, "55 AA 00 3B FE 00 00 00 00 00 01 00 00 10 41 13 01 00 00 F4 56"},
      // switch source
      {M6207, 2, 0, R"([{"val":0},{"val":3}])", 0,
       "55 AA 00 00 FE 00 00 00 00 00 01 00 12 00 02 13 03 00 03 00 00 81 56"},
      {M6207, 2, 0, R"([{"val":5},{"val":2}])", 0,
       "55 AA 00 00 FE 00 00 00 00 00 01 00 02 01 02 13 03 00 02 00 00 71 56"},
      {M6207, 2, 0, R"([{"val":0},{"val":511}])", 0,
       "55 AA 00 00 FE 00 00 00 00 00 01 00 12 00 02 13 03 00 FF 00 00 7D 57"},
      {M6207, 2, 0, R"([{"val":6},{"val":1}])", ORDER_ERR_NOT_ARRAY, nullptr},
      {M6207, 2, 0, R"([{"val":-1},{"val":1}])", ORDER_ERR_NOT_ARRAY, nullptr},
      {M6207, 2, 0, R"([{"val":1}])", ORDER_ERR_NULL, nullptr},
      {M6207, 2, 0, R"([{"val":"1"},{"val":1}])", ORDER_ERR_NOT_ARRAY, nullptr},
      {M6207, 2, 0, R"([{"val":1},{"val":"1"}])", ORDER_ERR_NOT_ARRAY, nullptr},
      // load scene
      {M6207, 3, 0, R"([{"val":1}])", 0, "55 AA 00 00 FE 00 00 00 00 00 01 00 00 01 51 13 01 00 01 BB 56"},
      {M6207, 3, 0, R"([{"val":300}])", 0, "55 AA 00 00 FE 00 00 00 00 00 01 00 00 01 51 13 01 00 2C E6 56"},
      // queries
      {M6207, 7, 0, "[]", 0, "55 AA 00 00 FE 00 00 00 00 00 00 00 04 00 00 13 01 00 6B 56"},
      {M6207, 7, 0, R"([{"val":9}])", 0, "55 AA 00 00 FE 00 00 00 00 00 00 00 04 00 00 13 01 00 6B 56"},
      {M6207, 7, 1, "[]", 0, "55 AA 00 1D FE 00 00 00 00 00 00 00 00 01 51 13 01 00 D6 56"},
      {M6207, 7, 3, "[]", 0, "55 AA 00 80 FE 00 00 00 00 00 00 00 39 00 00 02 01 00 0F 57"},
      {M6207, 7, 2, R"([{"val":0}])", 0, "55 AA 00 DB FE 00 00 00 00 00 00 00 12 00 02 13 01 00 56 57"},
      {M6207, 7, 2, R"([{"val":4}])", 0, "55 AA 00 E0 FE 00 00 00 00 00 00 00 D2 00 02 13 01 00 1B 58"},
      {M6207, 7, 2, R"([{"val":5}])", 0, "55 AA 00 E4 FE 00 00 00 00 00 00 00 02 01 02 13 01 00 50 57"},
      {M6207, 7, 2, R"([{"val":6}])", ORDER_ERR_NOT_ARRAY, nullptr},
      {M6207, 7, 2, R"([{"val":-1}])", ORDER_ERR_NOT_ARRAY, nullptr},
      {M6207, 7, 2, R"([{"val":"2"}])", ORDER_ERR_NOT_ARRAY, nullptr},
      {M6207, 7, 2, "[]", ORDER_ERR_NULL, nullptr},
      {M6124, 7, 4, "[]", 0, "55 AA 00 00 FE 00 00 00 00 00 00 00 02 00 00 00 02 00 57 56"},
      {M6126, 7, 4, "[]", 0, "55 AA 00 00 FE 00 00 00 00 00 00 00 02 00 00 00 02 00 57 56"},
      // unlisted: queued with an empty frame
      {M6207, 0, 9, R"([{"val":1}])", 0, ""},
      {M6207, 7, 4, "[]", 0, ""},
      {M6124, 0, 3, R"([{"val":1}])", 0, ""},
  };
  for (const frame_row_t& r : rows) {
    SCOPED_TRACE(std::to_string(r.model) + " " + std::to_string(r.type) + "/" + std::to_string(r.id) + " " + r.params);
    Driver_harness h;
    h.bind_net("led", r.model, 41);
    EXPECT_EQ(h.command("led", r.type, r.id, r.params, false), r.result);
    std::vector<std::string> sent = h.sent("led");
    if (!r.bytes) {
      EXPECT_TRUE(sent.empty());
    } else {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(to_hex(sent[0]), to_hex(hex(r.bytes)));
    }
  }
}

struct parse_row_t {
  const char* what;
  uint32_t model;
  uint32_t type, id;
  const char* params;
  std::string answer;
  const char* result;  // null: refused (-4001)
};

TEST(ControllerDriver, ReplyChecks) {
  const std::string lum_ack = hex(LUM_ACK);
  const std::string ts_ack = hex("AA 55 00 00 00 FE 00 00 00 00 01 00 04 00 00 13 00 00 6B 56");
  std::string ts_ack_long = ts_ack;
  ts_ack_long.push_back('\0');
  auto mode = [](uint8_t v) { return std::string(1, static_cast<char>(v)); };
  const std::string d3 = reply(0, 0, 0x02000039, "");
  std::string d3_other_header = d3;
  d3_other_header[4] = static_cast<char>(0xFE);
  d3_other_header[5] = 0x00;
  register_frame_seal(&d3_other_header);
  std::string info22 = reply(0, 0, 0x00000002, hex("24 61"));
  const parse_row_t rows[] = {
      {"luminance ack", M6207, 0, 0, R"([{"val":50}])", lum_ack, SUCCESS},
      {"luminance ack, bad checksum", M6207, 0, 0, R"([{"val":50}])", with_bad_checksum(lum_ack), nullptr},
      {"luminance ack, status 02", M6207, 0, 0, R"([{"val":50}])",
       hex("AA 55 02 00 FF FE 01 FF FF FF 01 00 01 00 00 02 00 00 56 5A"), nullptr},
      {"luminance, 0x6126", M6126, 0, 0, R"([{"val":50}])", lum_ack, SUCCESS},
      {"test screen 00", M6207, 0, 1, R"([{"val":1}])", ts_ack, SUCCESS},
      {"test screen 02", M6207, 0, 2, R"([{"val":1}])",
       hex("AA 55 02 00 00 FE 00 00 00 00 01 00 04 00 00 13 00 00 6D 56"), SUCCESS},
      {"test screen 01", M6207, 0, 1, R"([{"val":1}])",
       hex("AA 55 01 00 00 FE 00 00 00 00 01 00 04 00 00 13 00 00 6C 56"), nullptr},
      {"test screen, extra byte", M6207, 0, 1, R"([{"val":1}])", ts_ack_long, nullptr},
      {"3D ack", M6207, 0, 3, R"([{"val":1}])", d3, SUCCESS},
      {"3D ack, any header", M6207, 0, 3, R"([{"val":1}])", d3_other_header, SUCCESS},
      {"3D ack, status 02, longer", M6207, 0, 3, R"([{"val":1}])", reply(2, 9, 0x02000039, "xy"), SUCCESS},
      {"3D ack naming the eye register", M6207, 0, 3, R"([{"val":1}])", reply(0, 0, 0x02000041, ""), nullptr},
      {"3D ack, bad checksum", M6207, 0, 3, R"([{"val":1}])", with_bad_checksum(d3), nullptr},
      {"eye ack", M6207, 0, 4, R"([{"val":1}])", reply(0, 0, 0x02000041, ""), SUCCESS},
      {"background ack", M6207, 0, 5, R"([{"val":1}])", reply(0, 0x71, 0x13419000, ""), SUCCESS},
      {"osd ack", M6207, 0, 6, R"([{"val":1}])", reply(0, 0x3A, 0x13411000, ""), SUCCESS},
      {"osd ack of the background", M6207, 0, 6, R"([{"val":1}])", reply(0, 0x3A, 0x13419000, ""), nullptr},
      {"switch source ack, bad checksum", M6207, 2, 0, R"([{"val":1},{"val":2}])",
       with_bad_checksum(hex("AA 55 00 00 00 FE 00 00 00 00 01 00 42 00 02 13 00 00 AB 56")), nullptr},
      {"switch source ack, status 02", M6207, 2, 0, R"([{"val":1},{"val":2}])", [] {
         std::string f = hex("AA 55 02 00 00 FE 00 00 00 00 01 00 42 00 02 13 00 00 00 00");
         register_frame_seal(&f);
         return f;
       }(), nullptr},
      {"scene ack", M6207, 3, 0, R"([{"val":1}])", hex("AA 55 00 00 00 FE 00 00 00 00 01 00 00 01 51 13 00 00 B9 56"),
       SUCCESS},
      {"mode 7", M6207, 7, 0, "[]", reply(0, 0, 0x13000004, mode(7)), R"([{"valType":5,"val":7,"valDesc":"mode"}])"},
      {"mode, 20 bytes", M6207, 7, 0, "[]", reply(0, 0, 0x13000004, ""), nullptr},
      {"mode, 22 bytes", M6207, 7, 0, "[]", reply(0, 0, 0x13000004, hex("04 09")),
       R"([{"valType":5,"val":4,"valDesc":"mode"}])"},
      {"mode, another register", M6207, 7, 0, "[]", reply(0, 0, 0x13000005, mode(3)), nullptr},
      {"preset", M6207, 7, 1, "[]", reply(2, 0x33, 0x13510100, mode(5)),
       R"([{"valType":5,"val":5,"valDesc":"presetId"}])"},
      {"source of layer 2", M6207, 7, 2, R"([{"val":2}])", reply(0, 0xDD, 0x13020072, mode(3)),
       R"([{"valType":5,"val":3,"valDesc":"soureType"}])"},
      {"source of layer 0 for layer 2", M6207, 7, 2, R"([{"val":2}])", reply(0, 0xDB, 0x13020012, mode(3)), nullptr},
      {"3D state A8", M6208, 7, 3, "[]", reply(0, 0x80, 0x02000039, mode(0xA8)),
       R"([{"valType":5,"val":1,"valDesc":"state"}])"},
      {"3D state 28", M6208, 7, 3, "[]", reply(0, 0x80, 0x02000039, mode(0x28)),
       R"([{"valType":5,"val":0,"valDesc":"state"}])"},
      {"device info, 22 bytes", M6124, 7, 4, "[]", info22, R"([{"valType":5,"val":36,"valDesc":"deviceInfo"}])"},
      {"device info, longer", M6126, 7, 4, "[]", reply(0, 0, 0x00000002, hex("26 61 00")),
       R"([{"valType":5,"val":38,"valDesc":"deviceInfo"}])"},
      {"device info, 21 bytes", M6124, 7, 4, "[]", reply(0, 0, 0x00000002, hex("24")), nullptr},
      {"device info, 20 bytes", M6124, 7, 4, "[]", reply(0, 0, 0x00000002, ""), nullptr},
      {"under 20 bytes", M6207, 7, 0, "[]", reply(0, 0, 0x13000004, mode(7)).substr(0, 19), nullptr},
  };
  for (const parse_row_t& r : rows) {
    SCOPED_TRACE(r.what);
    Driver_harness h;
    h.bind_net("led", r.model, 41);
    h.answer("led", r.answer);
    send_pack_data_t out;
    const int32_t n = h.command("led", r.type, r.id, r.params, true, &out);
    mio_json_ptr result(out.p_result_data);
    if (r.result) {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(print(result.get()), r.result);
    } else {
      EXPECT_EQ(n, ORDER_ERR_TIMEOUT);
    }
  }
}

TEST(ControllerDriver, SwitchSourceAckTakesAnyRegister) {
  Driver_harness h;
  h.bind_net("led", M6207, 41);
  std::string f = hex("AA 55 00 00 00 FE 00 00 00 00 01 00 78 56 34 12 00 00 00 00");
  register_frame_seal(&f);
  h.answer("led", f);
  send_pack_data_t out;
  EXPECT_EQ(h.command("led", 2, 0, R"([{"val":1},{"val":2}])", true, &out), 0);
  mio_json_ptr result(out.p_result_data);
  EXPECT_EQ(print(result.get()), SUCCESS);
}

TEST(ControllerDriver, CommandsOnEachChannel) {
  struct dev_t {
    const char* vi;
    uint32_t model;
    bool uart;
  } devs[] = {{"com", M6207, true}, {"net8", M6208, false}, {"net24", M6124, false}, {"net26", M6126, false}};
  for (const dev_t& d : devs) {
    SCOPED_TRACE(d.vi);
    Driver_harness h;
    if (d.uart)
      h.bind_uart(d.vi, d.model, 7, 2, 1);
    else
      h.bind_net(d.vi, d.model, 7);
    h.answer(d.vi, hex(LUM_ACK));
    send_pack_data_t out;
    ASSERT_EQ(h.command(d.vi, 0, 0, R"([{"val":50}])", true, &out), 0);
    mio_json_ptr result(out.p_result_data);
    EXPECT_EQ(print(result.get()), SUCCESS);
    ASSERT_EQ(h.sent(d.vi).size(), 1u);
    EXPECT_EQ(to_hex(h.sent(d.vi)[0]), LUM50);
    if (d.uart) {
      EXPECT_EQ(h.requests().back().slot, 2u);
      EXPECT_EQ(h.requests().back().connector, 1u);
    }

    // Asynchronous: one result report once the acknowledgement came.
    h.answer(d.vi, hex(LUM_ACK));
    EXPECT_EQ(h.command(d.vi, 0, 0, R"([{"val":50}])", false, nullptr, 1000, 77), 0);
    h.run([] { return 0; });
    h.advance(60);
    h.step();
    std::vector<std::string> reps = h.reports(ORDER_REPORT_CMD_RESULT);
    ASSERT_EQ(reps.size(), 1u);
    mio_json_ptr rep(cJSON_Parse(reps[0].c_str()));
    EXPECT_EQ(mio_json_getobjectitemint(rep.get(), "orderId"), 77);

    // Silence, and an acknowledgement with a wrong checksum.
    h.answer_none(d.vi);
    EXPECT_EQ(h.command(d.vi, 0, 0, R"([{"val":50}])", true), ORDER_ERR_TIMEOUT);
    h.answer(d.vi, with_bad_checksum(hex(LUM_ACK)));
    EXPECT_EQ(h.command(d.vi, 0, 0, R"([{"val":50}])", true), ORDER_ERR_TIMEOUT);

    // A command in no row goes out as an empty frame and times out.
    h.clear_requests();
    EXPECT_EQ(h.command(d.vi, 0, 9, R"([{"val":1}])", true), ORDER_ERR_TIMEOUT);
    EXPECT_EQ(h.sent(d.vi), std::vector<std::string>{""});
    EXPECT_FALSE(lines_with(h.log(), " deviceId does not match [cmd_type:0] [cmd_id:9]").empty());

    // Refused before anything is sent.
    h.clear_requests();
    EXPECT_EQ(h.command(d.vi, 0, 0, R"([{"val":101}])", true), ORDER_ERR_NOT_ARRAY);
    if (d.model == M6207 || d.model == M6208) {
      EXPECT_EQ(h.command(d.vi, 2, 0, R"([{"val":6},{"val":1}])", true), ORDER_ERR_NOT_ARRAY);
    }
    EXPECT_TRUE(h.sent(d.vi).empty());
  }
}

TEST(ControllerDriver, PauseAfterAReplyHoldsOnlyThatController) {
  Driver_harness h;
  h.bind_net("c8", M6208, 8);
  h.bind_uart("c7", M6207, 7, 2, 1);
  h.answer("c8", reply(0, 0x1D, 0x13510100, std::string(1, '\x02')));
  send_pack_data_t out;
  ASSERT_EQ(h.command("c8", 7, 1, "[]", true, &out), 0);
  cJSON_Delete(out.p_result_data);
  const uint64_t t_reply = h.requests().back().at_ms;

  // Another controller in the gap goes at once.
  EXPECT_EQ(h.command("c7", 0, 0, R"([{"val":50}])", false), 0);
  ASSERT_EQ(h.sent("c7").size(), 1u);
  EXPECT_LT(h.requests().back().at_ms, t_reply + 50);

  // The answered controller's next frame, a client's, waits out the pause.
  EXPECT_EQ(h.command("c8", 0, 0, R"([{"val":50}])", false), 0);
  h.step();
  EXPECT_EQ(h.sent("c8").size(), 1u);
  h.advance(t_reply + 50 - h.now());
  h.step();
  ASSERT_EQ(h.sent("c8").size(), 2u);
  EXPECT_GE(h.requests().back().at_ms, t_reply + 50);

  // The probe's frame after the next reply waits as well.
  h.feed("c8", hex(LUM_ACK));  // ends the outstanding command; nobody waited on it
  h.step();
  h.answer("c8", reply(0, 0x1D, 0x13510100, std::string(1, '\x02')));
  ASSERT_EQ(h.command("c8", 7, 1, "[]", true, &out), 0);
  cJSON_Delete(out.p_result_data);
  const uint64_t t_second = h.requests().back().at_ms;
  h.answer("c8", reply(0, 0, 0x13000004, std::string(1, '\x03')));
  h.answer("c7", reply(0, 0, 0x13000004, std::string(1, '\x03')));
  h.clear_requests();
  h.probe_pass();
  int n_probes = 0;
  for (const drivertest::sdk_request_t& r : h.requests()) {
    if (r.device_id != 8) continue;
    ++n_probes;
    EXPECT_GE(r.at_ms, t_second + 50);
  }
  EXPECT_EQ(n_probes, 1);
}

TEST(ControllerDriver, ProbeSendsEachFamilyItsQuery) {
  Driver_harness h;
  h.bind_net("d", M640F, 1);
  h.bind_net("a", M6124, 2);
  h.bind_net("b", M6126, 3);
  h.answer("d", reply(0, 0, 0x13000004, std::string(1, '\x03')));
  h.answer("a", reply(0, 0, 0x00000002, hex("24 61")));
  h.answer("b", reply(0, 0, 0x00000002, hex("26 61")));
  h.probe_pass();
  ASSERT_EQ(h.sent("d").size(), 1u);
  EXPECT_EQ(to_hex(h.sent("d")[0]), "55 AA 00 00 FE 00 00 00 00 00 00 00 04 00 00 13 01 00 6B 56");
  for (const char* vi : {"a", "b"}) {
    ASSERT_EQ(h.sent(vi).size(), 1u);
    EXPECT_EQ(to_hex(h.sent(vi)[0]), "55 AA 00 00 FE 00 00 00 00 00 00 00 02 00 00 00 02 00 57 56");
  }
  EXPECT_TRUE(h.reports(ORDER_REPORT_ONLINE_STATE).empty());
  EXPECT_TRUE(h.online("d") && h.online("a") && h.online("b"));
}

TEST(ControllerDriver, ProbeTakesTwoFailuresAndIgnoresBusySweeps) {
  Driver_harness h;
  h.bind_net("c", M6208, 5);
  const std::string answer = reply(0, 0, 0x13000004, std::string(1, '\x03'));
  h.answer_none("c");
  h.probe_pass();
  EXPECT_TRUE(h.online("c"));
  h.answer_none("c");
  h.probe_pass();
  EXPECT_FALSE(h.online("c"));
  std::vector<std::string> reps = h.reports(ORDER_REPORT_ONLINE_STATE);
  ASSERT_EQ(reps.size(), 1u);
  EXPECT_EQ(reps[0], R"({"deviceId":"c","state":0})");
  EXPECT_EQ(h.command("c", 0, 0, R"([{"val":50}])", true), ORDER_ERR_OFFLINE);
  h.answer("c", answer);
  h.probe_pass();
  EXPECT_TRUE(h.online("c"));
  reps = h.reports(ORDER_REPORT_ONLINE_STATE);
  ASSERT_EQ(reps.size(), 2u);
  EXPECT_EQ(reps[1], R"({"deviceId":"c","state":1})");

  // fail, busy, fail: offline at the third sweep.
  h.clear_reports();
  h.answer_none("c");
  h.probe_pass();
  h.answer_none("c");
  EXPECT_EQ(h.command("c", 0, 0, R"([{"val":50}])", false, nullptr, 60000), 0);
  h.run([] { return 0; });
  h.probe_pass();  // the channel is busy with the command
  EXPECT_TRUE(h.online("c"));
  h.feed("c", hex(LUM_ACK));
  h.step();
  h.advance(60);
  h.answer("c", reply(0, 0, 0x13000005, std::string(1, '\x03')));  // another register: no answer
  h.probe_pass();
  EXPECT_FALSE(h.online("c"));
  reps = h.reports(ORDER_REPORT_ONLINE_STATE);
  ASSERT_EQ(reps.size(), 1u);
  EXPECT_EQ(reps[0], R"({"deviceId":"c","state":0})");
}

TEST(ControllerDriver, RouterRefusesShortBlocksAndKeepsItsDumpHeadings) {
  Driver_harness h;
  h.bind_net("d", M6207, 1);
  h.bind_net("f", M6124, 2);
  h.answer("d", reply(0, 0, 0x13000004, std::string(1, '\x03')).substr(0, 19));
  EXPECT_EQ(h.command("d", 7, 0, "[]", true), ORDER_ERR_TIMEOUT);
  h.answer("f", reply(0, 0, 0x00000002, hex("24 61")));
  EXPECT_EQ(h.command("f", 7, 4, "[]", true), 0);
  const std::string log = h.log();
  EXPECT_NE(log.find("packet length does not match [recv_len:19  need_len:>=20]"), std::string::npos);
  EXPECT_NE(log.find("p_recv_pack:\n"), std::string::npos);
}

}  // namespace
