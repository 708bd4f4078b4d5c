// Relay module on the driver harness: the B2 frames of its commands, the
// FE reply check, the preset commands that end on any packet, and no
// probing or monitoring.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "mio_json.h"
#include "order/b2_frame.h"
#include "order/order.h"
#include "support/driver_harness.h"

namespace {

using drivertest::Driver_harness;
using drivertest::hex;
using drivertest::to_hex;

// Binds a relay module to the harness, issues its commands and checks the eight bytes sent and the
// answers accepted, then shows that the probe leaves the module alone. Requests run from B2 to 2B
// and the module's own answers from FE to EF, each with a one-byte sum before the end byte. The
// same RESULT list is expected for each accepted reply, whichever command was sent. Frames are
// checked over a serial binding and replies over a network one.
constexpr uint32_t RELAY = 0xF004FF;
const char* const RELAY_ANSWER = "FE 01 00 00 00 00 01 EF";
const char* const RESULT = R"([{"valType":5,"val":1,"valDesc":"4.2"}])";


// Byte 6 is the low byte of the sum of bytes 1 to 5: 01 + A1 + 80 is 0x122, so relay 8 off has 22
// there. Presets send the module number plus 100: module 1 becomes 0x65, and module 200 gives 300,
// or 0x12C, cut to 2C. In command 2 the middle parameter picks A5, A6 or A8; saving preset 2 sends
// 02, while entry leaves its 7 out and sends 00.
TEST(RelayModule, FramesOfEachCommand) {
  struct {
    const char* what;
    uint32_t model, id;
    const char* params;
    const char* frame;
  } rows[] = {
      {"relay 1 on", RELAY, 0, R"([{"val":1},{"val":1},{"val":1}])", "B2 01 A1 01 00 01 A4 2B"},
      {"relay 8 off", 0xF00500, 0, R"([{"val":1},{"val":8},{"val":0}])", "B2 01 A1 80 00 00 22 2B"},
      {"channel 0: no mask", RELAY, 0, R"([{"val":1},{"val":0},{"val":1}])", "B2 01 A1 00 00 01 A3 2B"},
      {"channel 9: no mask", RELAY, 0, R"([{"val":1},{"val":9},{"val":1}])", "B2 01 A1 00 00 01 A3 2B"},
      {"channel 33: mask 01", RELAY, 0, R"([{"val":1},{"val":33},{"val":1}])", "B2 01 A1 01 00 01 A4 2B"},
      {"module 2.7 is 2", RELAY, 0, R"([{"val":2.7},{"val":1},{"val":1}])", "B2 02 A1 01 00 01 A5 2B"},
      {"preset call 3", 0xF00501, 1, R"([{"val":1},{"val":3}])", "B2 65 A7 00 00 03 0F 2B"},
      {"preset entry", RELAY, 2, R"([{"val":1},{"val":0},{"val":7}])", "B2 65 A5 00 00 00 0A 2B"},
      {"preset save 2", RELAY, 2, R"([{"val":1},{"val":1},{"val":2}])", "B2 65 A6 00 00 02 0D 2B"},
      {"preset quit", RELAY, 2, R"([{"val":1},{"val":2},{"val":0}])", "B2 65 A8 00 00 00 0D 2B"},
      {"preset call, module 200", RELAY, 1, R"([{"val":200},{"val":3}])", "B2 2C A7 00 00 03 D6 2B"},
      {"pause", RELAY, 3, R"([{"val":1},{"val":1}])", "B2 41 AF F0 01 00 E1 2B"},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    Driver_harness h;
    h.bind_uart("rm", r.model, 71, 2, 0);
    h.answer("rm", hex(RELAY_ANSWER));
    EXPECT_EQ(h.command("rm", 0, r.id, r.params, true), 0);
    auto sent = h.sent("rm");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(to_hex(sent[0]), r.frame);
  }
  // The mask is one byte, with channel 1 at bit 0 and channel 8 at bit 7. Numbers outside are not
  // refused: 0, 9 and -7 give no bit, while 33 gives the same bit as 1.
  EXPECT_EQ(b2_channel_mask(1), 0x01);
  EXPECT_EQ(b2_channel_mask(8), 0x80);
  EXPECT_EQ(b2_channel_mask(-7), 0x00);
  // The state query, which no command row selects.
  send_pack_data_t p;
  mio_json_ptr a(drivertest::json(R"([{"val":1}])"));
  ASSERT_EQ(relay_module_inquire_state_on_func_default(&p, a.get()), 0);
  EXPECT_EQ(to_hex(p.str_data_buf), "B2 01 A9 00 00 00 AA 2B");
  EXPECT_EQ(p.n_pack_len, 8u);
}

TEST(RelayModule, BadParametersSendNothing) {
  struct {
    uint32_t id;
    const char* params;
    int32_t code;
  } rows[] = {
      {2, R"([{"val":1},{"val":3},{"val":2}])", -18},
      {2, R"([{"val":1},{"val":2}])", -1000},
      {0, R"([{"val":1},{"val":2}])", -1000},
      {0, R"([{"val":1},{"val":"2"},{"val":1}])", -18},
      {1, R"({"val":1})", -18},
      {0, "[]", -1000},
      {1, "[]", -1000},
  };
  Driver_harness h;
  h.bind_uart("rm", RELAY, 71, 2, 0);
  for (auto& r : rows) {
    SCOPED_TRACE(r.params);
    EXPECT_EQ(h.command("rm", 0, r.id, r.params, true), r.code);
  }
  EXPECT_TRUE(h.sent("rm").empty());
}

// Relay control wants exactly eight bytes that begin with FE 01 and carry a right sum; the dimming
// answer has a right sum, 02, but fails on its second byte. Commands 1 and 2 end on whatever comes
// back, even the two bytes 00 11.
TEST(RelayModule, ReplyCheckAndPresetsEndingOnAnyPacket) {
  struct {
    const char* what;
    uint32_t id;
    const char* params;
    std::string reply;
    bool answered;
  } rows[] = {
      {"relay control, its answer", 0, R"([{"val":4},{"val":2},{"val":1}])", hex(RELAY_ANSWER), true},
      {"relay control, a dimming answer", 0, R"([{"val":4},{"val":2},{"val":1}])", hex("FE 02 00 00 00 00 02 EF"),
       false},
      {"relay control, 7 bytes", 0, R"([{"val":4},{"val":2},{"val":1}])", hex("FE 01 00 00 00 01 EF"), false},
      {"relay control, 9 bytes", 0, R"([{"val":4},{"val":2},{"val":1}])", hex("FE 01 00 00 00 00 01 EF 00"), false},
      {"relay control, wrong sum", 0, R"([{"val":4},{"val":2},{"val":1}])", hex("FE 01 00 00 00 00 02 EF"), false},
      {"pause, its answer", 3, R"([{"val":1},{"val":1}])", hex("FE 01 05 00 00 00 06 EF"), true},
      {"preset call, any packet", 1, R"([{"val":1},{"val":3}])", hex("00 11"), true},
      {"preset set, any packet", 2, R"([{"val":1},{"val":1},{"val":3}])", hex("FE 02 00 00 00 00 00 00 00"), true},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    Driver_harness h;
    h.bind_net("rm", RELAY, 72);
    h.answer("rm", r.reply);
    send_pack_data_t out;
    int32_t n = h.command("rm", 0, r.id, r.params, true, &out, 2000);
    mio_json_ptr list(out.p_result_data);
    if (r.answered) {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(drivertest::print(list.get()), RESULT);
    } else {
      EXPECT_EQ(n, ORDER_ERR_TIMEOUT);
      EXPECT_EQ(list.get(), nullptr);
    }
  }
}

TEST(RelayModule, SilentModuleIsNeitherProbedNorMonitored) {
  Driver_harness h;
  h.bind_uart("rm", RELAY, 73, 2, 1);
  for (int i = 0; i < 3; ++i) {
    h.answer_none("rm");
    h.probe_pass();
  }
  EXPECT_TRUE(h.sent("rm").empty());
  EXPECT_TRUE(h.online("rm"));
  EXPECT_TRUE(h.reports(ORDER_REPORT_ONLINE_STATE).empty());
  EXPECT_TRUE(h.reports(ORDER_REPORT_MONITOR_DATA).empty());
  // The two null function pointers in the model's row go with the silence above: there is no probe
  // to send and no monitor to run, so missing answers cannot take the module offline.
  const match_pack_process_t* p_row = match_pack_find_row(RELAY, nullptr);
  ASSERT_NE(p_row, nullptr);
  EXPECT_EQ(p_row->device_data_monitor_process_func, nullptr);
  EXPECT_EQ(p_row->device_state_monitor_process_func, nullptr);
}

}  // namespace
