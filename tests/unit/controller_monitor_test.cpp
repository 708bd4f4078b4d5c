// LED display controller data monitors and the 0x6124/0x6126 queries and
// settings on the driver harness: cycles on monitor copies, the reports
// they push, the frames and reply checks of both tables.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "mio_json.h"
#include "order/controller_device.h"
#include "order/order.h"
#include "order/register_frame.h"
#include "support/driver_harness.h"

namespace {

using drivertest::Driver_harness;
using drivertest::hex;
using drivertest::to_hex;

constexpr uint32_t M6207 = 0x6207, M6208 = 0x6208, M640F = 0x640F, M6124 = 0x6124, M6126 = 0x6126;

std::string reply(uint8_t ack, uint32_t reg, const std::string& data) {
  std::string f = hex("AA 55 00 00 00 FE 00 00 00 00 00 00");
  f[2] = static_cast<char>(ack);
  for (int k = 0; k < 4; ++k) f.push_back(static_cast<char>((reg >> (8 * k)) & 0xFF));
  f.push_back(static_cast<char>(data.size() & 0xFF));
  f.push_back(static_cast<char>(data.size() >> 8));
  f += data;
  f.append(2, '\0');
  register_frame_seal(&f);
  return f;
}
std::string byte_reply(uint32_t reg, uint8_t v) { return reply(0, reg, std::string(1, static_cast<char>(v))); }

// Answers of one default-family cycle, in query order.
void default_cycle(Driver_harness& h, const std::string& vi, int mode, int preset, int d3,
                   const std::vector<int>& layers) {
  if (mode < 0)
    h.answer_none(vi);
  else
    h.answer(vi, byte_reply(0x13000004, static_cast<uint8_t>(mode)));
  if (preset < 0)
    h.answer_none(vi);
  else
    h.answer(vi, byte_reply(0x13510100, static_cast<uint8_t>(preset)));
  if (d3 >= 0) h.answer(vi, byte_reply(0x02000039, static_cast<uint8_t>(d3)));
  for (size_t i = 0; i < layers.size(); ++i)
    h.answer(vi, byte_reply(0x13020012 + 0x30 * static_cast<uint32_t>(i), static_cast<uint8_t>(layers[i])));
}

void f1_cycle(Driver_harness& h, const std::string& vi, int mode, int preset, int lum, int src) {
  if (mode < 0) {
    h.answer_none(vi);
    return;
  }
  h.answer(vi, byte_reply(0x02C00002, static_cast<uint8_t>(mode)));
  h.answer(vi, byte_reply(0x02C00001, static_cast<uint8_t>(preset)));
  h.answer(vi, byte_reply(0x02B00000, static_cast<uint8_t>(lum)));
  h.answer(vi, byte_reply(0x02C00000, static_cast<uint8_t>(src)));
}

struct item_t {
  int type, id;
  std::string list;
};

std::vector<item_t> items(const std::string& text) {
  std::vector<item_t> out;
  mio_json_ptr a(cJSON_Parse(text.c_str()));
  for (cJSON* e = a ? a->child : nullptr; e; e = e->next) {
    cJSON* info = cJSON_GetObjectItem(e, "cmdInfo");
    mio_json_text res(cJSON_PrintUnformatted(cJSON_GetObjectItem(info, "resParaList")));
    mio_json_text resp(cJSON_PrintUnformatted(cJSON_GetObjectItem(info, "respParaList")));
    EXPECT_STREQ(res.get(), resp.get());
    out.push_back({cJSON_GetObjectItem(info, "cmdType")->valueint, cJSON_GetObjectItem(info, "cmdId")->valueint,
                   resp.get()});
  }
  return out;
}

std::string layer(int i, int src) {
  return "[{\"valType\":0,\"val\":" + std::to_string(i) + ",\"valDesc\":\"layerID\",\"is_key\":1},{\"valType\":0,\"val\":" +
         std::to_string(src) + ",\"valDesc\":\"sourceId\"}]";
}
std::string one(int v, const char* d) {
  return "[{\"valType\":0,\"val\":" + std::to_string(v) + ",\"valDesc\":\"" + d + "\"}]";
}

TEST(ControllerMonitor, CacheRecordIs32Bytes) {
  static_assert(sizeof(device_controller_monitor_data_t) == 32, "cache");
  device_controller_monitor_data_t c{};
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&c.arr_layer_source_id_old[5]) - reinterpret_cast<uint8_t*>(&c), 31);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&c.n_preset_id_old) - reinterpret_cast<uint8_t*>(&c), 19);
}

TEST(ControllerMonitor, DefaultFamilyFullThenChanges) {
  Driver_harness h;
  h.bind_uart("c7", M6207, 7, 2, 1);
  default_cycle(h, "c7", 3, 2, -1, {1, 2, 3});
  EXPECT_EQ(h.monitor("c7"), 0);
  std::vector<std::string> reps = h.reports(ORDER_REPORT_MONITOR_DATA);
  ASSERT_EQ(reps.size(), 1u);
  std::vector<item_t> got = items(reps[0]);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].type * 10 + got[0].id, 1);
  EXPECT_EQ(got[0].list, one(0, "displayMode"));
  EXPECT_EQ(got[1].type * 10 + got[1].id, 30);
  EXPECT_EQ(got[1].list, one(2, "presetId"));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(got[2 + i].type * 10 + got[2 + i].id, 20);
    EXPECT_EQ(got[2 + i].list, layer(i, i + 1));
  }
  mio_json_ptr key(cJSON_Parse(reps[0].c_str()));
  mio_json_text keys_text(cJSON_PrintUnformatted(key.get()));
  EXPECT_EQ(std::string(keys_text.get()).find("{\"deviceId\":\"c7\",\"devModelid\":25095,\"cmdInfo\":{\"cmdType\":0"), 1u);

  // Unchanged: nothing. Preset 2 to 5: the preset item alone.
  h.clear_reports();
  default_cycle(h, "c7", 3, 2, -1, {1, 2, 3});
  EXPECT_EQ(h.monitor("c7"), 0);
  EXPECT_TRUE(h.reports(ORDER_REPORT_MONITOR_DATA).empty());
  default_cycle(h, "c7", 3, 5, -1, {1, 2, 3});
  EXPECT_EQ(h.monitor("c7"), 0);
  reps = h.reports(ORDER_REPORT_MONITOR_DATA);
  ASSERT_EQ(reps.size(), 1u);
  got = items(reps[0]);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].list, one(5, "presetId"));

  // A display-mode register value 7 is mode 3.
  h.clear_reports();
  default_cycle(h, "c7", 7, 5, -1, {1, 2, 3});
  EXPECT_EQ(h.monitor("c7"), 0);
  reps = h.reports(ORDER_REPORT_MONITOR_DATA);
  ASSERT_EQ(reps.size(), 1u);
  got = items(reps[0]);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].list, one(3, "displayMode"));
  EXPECT_NE(h.log().find("error mode:3"), std::string::npos);
}

TEST(ControllerMonitor, ItemCountsByModel) {
  struct row_t {
    uint32_t model;
    int d3;
    std::vector<int> layers;
    size_t items;
  } rows[] = {{M6208, 0xA8, {1, 2, 3, 4, 5, 6}, 9u}, {M640F, -1, {1, 2, 3}, 5u}};
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.model);
    Driver_harness h;
    h.bind_net("c", r.model, 8);
    default_cycle(h, "c", 4, 1, r.d3, r.layers);
    EXPECT_EQ(h.monitor("c"), 0);
    std::vector<std::string> reps = h.reports(ORDER_REPORT_MONITOR_DATA);
    ASSERT_EQ(reps.size(), 1u);
    std::vector<item_t> got = items(reps[0]);
    ASSERT_EQ(got.size(), r.items);
    EXPECT_EQ(got[0].list, one(1, "displayMode"));
    if (r.d3 >= 0) {
      EXPECT_EQ(got[2].type * 10 + got[2].id, 3);
      EXPECT_EQ(got[2].list, one(1, "enable"));
    }
    EXPECT_EQ(got.back().list, layer(static_cast<int>(r.layers.size()) - 1, r.layers.back()));
    EXPECT_EQ(h.sent("c").size(), 2 + (r.d3 >= 0 ? 1 : 0) + r.layers.size());
  }
}

TEST(ControllerMonitor, FailedQueriesHoldTheirChanges) {
  Driver_harness h;
  h.bind_net("c", M6207, 8);
  default_cycle(h, "c", 3, 2, -1, {0, 0, 0});
  EXPECT_EQ(h.monitor("c"), 0);
  h.clear_reports();
  // Mode and preset change; 7/0 is silent: the preset alone.
  default_cycle(h, "c", -1, 6, -1, {0, 0, 0});
  EXPECT_EQ(h.monitor("c"), 0);
  std::vector<std::string> reps = h.reports(ORDER_REPORT_MONITOR_DATA);
  ASSERT_EQ(reps.size(), 1u);
  std::vector<item_t> got = items(reps[0]);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].list, one(6, "presetId"));
  h.clear_reports();
  default_cycle(h, "c", 4, 6, -1, {0, 0, 0});
  EXPECT_EQ(h.monitor("c"), 0);
  reps = h.reports(ORDER_REPORT_MONITOR_DATA);
  ASSERT_EQ(reps.size(), 1u);
  got = items(reps[0]);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].list, one(1, "displayMode"));

  // 7/1 silent: no report, and the mode read then comes with the next cycle.
  h.clear_reports();
  default_cycle(h, "c", 5, -1, -1, {});
  EXPECT_EQ(h.monitor("c"), ORDER_ERR_TIMEOUT);
  EXPECT_TRUE(h.reports(ORDER_REPORT_MONITOR_DATA).empty());
  default_cycle(h, "c", 5, 6, -1, {0, 0, 0});
  EXPECT_EQ(h.monitor("c"), 0);
  reps = h.reports(ORDER_REPORT_MONITOR_DATA);
  ASSERT_EQ(reps.size(), 1u);
  got = items(reps[0]);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].list, one(2, "displayMode"));
}

TEST(ControllerMonitor, Function1Family) {
  Driver_harness h;
  h.bind_net("a", M6124, 9);
  f1_cycle(h, "a", 0xDD, 3, 0x80, 2);
  EXPECT_EQ(h.monitor("a"), 0);
  std::vector<std::string> reps = h.reports(ORDER_REPORT_MONITOR_DATA);
  ASSERT_EQ(reps.size(), 1u);
  std::vector<item_t> got = items(reps[0]);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].list, one(1, "displayMode"));
  EXPECT_EQ(got[1].list, one(3, "presetId"));
  EXPECT_EQ(got[2].list, one(128, "brightness"));
  EXPECT_EQ(got[3].list, one(2, "sourceType"));
  EXPECT_EQ(got[0].type * 10 + got[0].id, 1);
  EXPECT_EQ(got[1].type * 10 + got[1].id, 30);
  EXPECT_EQ(got[2].type * 10 + got[2].id, 0);
  EXPECT_EQ(got[3].type * 10 + got[3].id, 20);
  EXPECT_EQ(static_cast<device_controller_monitor_data_t*>(h.monitor_copy("a")->p_monitor_info)->n_freeze_enable, 1);

  h.clear_reports();
  f1_cycle(h, "a", 0xDD, 3, 0x81, 2);
  EXPECT_EQ(h.monitor("a"), 0);
  reps = h.reports(ORDER_REPORT_MONITOR_DATA);
  ASSERT_EQ(reps.size(), 1u);
  got = items(reps[0]);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].list, one(129, "brightness"));

  // Source 5 is 4; a 4 read changes nothing, and the full list keeps the previous source.
  h.clear_reports();
  f1_cycle(h, "a", 0xDD, 3, 0x81, 5);
  EXPECT_EQ(h.monitor("a"), 0);
  reps = h.reports(ORDER_REPORT_MONITOR_DATA);
  ASSERT_EQ(reps.size(), 1u);
  EXPECT_EQ(items(reps[0])[0].list, one(4, "sourceType"));
  h.clear_reports();
  f1_cycle(h, "a", 0xDD, 3, 0x81, 1);
  EXPECT_EQ(h.monitor("a"), 0);
  f1_cycle(h, "a", 0xDD, 3, 0x81, 4);
  h.clear_reports();
  EXPECT_EQ(h.monitor("a"), 0);
  EXPECT_TRUE(h.reports(ORDER_REPORT_MONITOR_DATA).empty());
  h.monitor_copy("a")->n_frist_report_flag = 1;
  f1_cycle(h, "a", 0xDD, 3, 0x81, 4);
  EXPECT_EQ(h.monitor("a"), 0);
  reps = h.reports(ORDER_REPORT_MONITOR_DATA);
  ASSERT_EQ(reps.size(), 1u);
  EXPECT_EQ(items(reps[0])[3].list, one(1, "sourceType"));

  // 7/0 silent ends the cycle: no 7/1 sent.
  h.clear_requests();
  h.clear_reports();
  f1_cycle(h, "a", -1, 0, 0, 0);
  EXPECT_EQ(h.monitor("a"), ORDER_ERR_TIMEOUT);
  EXPECT_EQ(h.sent("a").size(), 1u);
  EXPECT_TRUE(h.reports(ORDER_REPORT_MONITOR_DATA).empty());
}

TEST(ControllerMonitor, ReleaseFreesOnceAndNothingFollows) {
  Driver_harness h;
  h.bind_net("a", M6126, 9);
  f1_cycle(h, "a", 0, 1, 2, 3);
  EXPECT_EQ(h.monitor("a"), 0);
  ASSERT_NE(h.monitor_copy("a")->p_monitor_info, nullptr);
  h.clear_reports();
  EXPECT_EQ(h.release("a"), ORDER_ERR_OFFLINE);
  EXPECT_EQ(h.monitor_copy("a")->p_monitor_info, nullptr);
  EXPECT_EQ(h.monitor_copy("a")->p_monitor_data, nullptr);
  EXPECT_EQ(h.release("a"), ORDER_ERR_OFFLINE);
  EXPECT_TRUE(h.reports(ORDER_REPORT_MONITOR_DATA).empty());
}

struct frame_row_t {
  uint32_t model;
  uint32_t type, id;
  const char* params;
  int32_t result;
  const char* bytes;
};

TEST(ControllerFunction1, QueryAndSetFrames) {
  const frame_row_t rows[] = {
      {M6124, 7, 0, "[]", 0, "55 AA 00 88 FE 00 00 00 00 00 00 00 02 00 C0 02 01 00 A0 57"},
      {M6126, 7, 1, "[]", 0, "55 AA 00 83 FE 00 00 00 00 00 00 00 01 00 C0 02 01 00 9A 57"},
      {M6124, 7, 2, "[]", 0, "55 AA 00 7E FE 00 00 00 00 00 00 00 00 00 C0 02 01 00 94 57"},
      {M6124, 7, 3, "[]", 0, "55 AA 00 79 FE 00 00 00 00 00 00 00 00 00 B0 02 01 00 7F 57"},
      {M6124, 0, 1, R"([{"val":1}])", 0, "55 AA 00 00 FE 00 00 00 00 00 01 00 50 00 20 02 01 00 01 C8 56"},
      {M6124, 0, 1, R"([{"val":3}])", ORDER_ERR_NOT_FOUND, nullptr},
      {M6124, 0, 1, R"([{"val":-1}])", ORDER_ERR_NOT_FOUND, nullptr},
      {M6124, 0, 2, R"([{"val":5},{"val":2}])", 0, "55 AA 00 00 FE 00 00 00 00 00 01 00 50 00 20 02 03 00 03 02 01 CF 56"},
      {M6124, 0, 2, R"([{"val":0}])", 0, "55 AA 00 00 FE 00 00 00 00 00 01 00 50 00 20 02 03 00 03 00 01 CD 56"},
      {M6124, 0, 2, R"([{"val":8}])", 0, "55 AA 00 00 FE 00 00 00 00 00 01 00 50 00 20 02 03 00 03 00 00 CC 56"},
      {M6124, 0, 2, R"([{"val":-1}])", 0, "55 AA 00 00 FE 00 00 00 00 00 01 00 50 00 20 02 03 00 03 00 00 CC 56"},
      {M6124, 2, 0, R"([{"val":3}])", 0, "55 AA 00 00 FE 00 00 00 00 00 01 00 2D 00 20 02 01 00 B0 54 57"},
      {M6126, 2, 0, R"([{"val":3}])", 0, "55 AA 00 00 FE 00 00 00 00 00 01 00 2D 00 20 02 01 00 72 16 57"},
      {M6126, 2, 0, R"([{"val":0}])", 0, "55 AA 00 00 FE 00 00 00 00 00 01 00 2D 00 20 02 01 00 A0 44 57"},
      {M6124, 2, 0, R"([{"val":5}])", ORDER_ERR_NOT_FOUND, nullptr},
      {M6124, 3, 0, R"([{"val":300}])", 0, "55 AA 00 00 FE FF 00 00 00 00 01 00 70 00 20 02 01 00 2C 12 58"},
      {M6124, 3, 0, R"([{"val":5}])", 0, "55 AA 00 00 FE FF 00 00 00 00 01 00 70 00 20 02 01 00 05 EB 57"},
      {M6124, 3, 0, R"([{"val":"5"}])", ORDER_ERR_NOT_ARRAY, nullptr},
  };
  for (const frame_row_t& r : rows) {
    SCOPED_TRACE(std::to_string(r.model) + " " + std::to_string(r.type) + "/" + std::to_string(r.id) + " " + r.params);
    Driver_harness h;
    h.bind_net("f", r.model, 41);
    EXPECT_EQ(h.command("f", r.type, r.id, r.params, false), r.result);
    std::vector<std::string> sent = h.sent("f");
    if (!r.bytes) {
      EXPECT_TRUE(sent.empty());
    } else {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(to_hex(sent[0]), to_hex(hex(r.bytes)));
    }
  }
}

TEST(ControllerFunction1, LayerOffsetPair) {
  send_pack_data_t p;
  mio_json_ptr a(cJSON_Parse(R"([{"val":-1},{"val":300}])"));
  EXPECT_EQ(controller_pack_layer_offset_func_function_1(&p, a.get()), 0);
  EXPECT_EQ(to_hex(p.str_data_buf), "55 AA 00 00 FE FF 00 00 00 00 01 00 01 00 20 02 04 00 FF FF 2C 01 A5 59");
  send_pack_data_t q;
  mio_json_ptr b(cJSON_Parse(R"([{"val":1}])"));
  EXPECT_EQ(controller_pack_layer_offset_func_function_1(&q, b.get()), ORDER_ERR_NULL);
  EXPECT_TRUE(q.str_data_buf.empty());
}

TEST(ControllerFunction1, ReplyChecks) {
  struct row_t {
    const char* what;
    uint32_t model, type, id;
    const char* params;
    std::string answer;
    const char* result;
  };
  const std::string screen_ack = hex("AA 55 00 00 00 FE 00 00 00 00 01 00 50 00 20 02 00 00 C6 56");
  std::string screen_ack_long = screen_ack;
  screen_ack_long.push_back('\0');
  std::string screen_ack_02 = screen_ack;
  screen_ack_02[2] = 0x02;
  register_frame_seal(&screen_ack_02);
  std::string mode_55aa = byte_reply(0x02C00002, 0xDD);
  mode_55aa[0] = 0x55;
  mode_55aa[1] = static_cast<char>(0xAA);
  const std::string ok = R"([{"valType":5,"val":0,"valDesc":"success"}])";
  const row_t rows[] = {
      {"screen ack", M6124, 0, 1, R"([{"val":1}])", screen_ack, ok.c_str()},
      {"test screen ack", M6126, 0, 2, R"([{"val":1}])", screen_ack, ok.c_str()},
      {"screen ack, one byte more", M6124, 0, 1, R"([{"val":1}])", screen_ack_long, nullptr},
      {"screen ack, status 02", M6124, 0, 1, R"([{"val":1}])", screen_ack_02, nullptr},
      {"source ack", M6126, 2, 0, R"([{"val":1}])", hex("AA 55 00 00 00 FE 00 00 00 00 01 00 2D 00 20 02 00 00 A3 56"),
       ok.c_str()},
      {"template ack", M6124, 3, 0, R"([{"val":1}])",
       hex("AA 55 00 00 FF FE 00 00 00 00 01 00 70 00 20 02 00 00 E5 57"), ok.c_str()},
      {"mode DD", M6124, 7, 0, "[]", byte_reply(0x02C00002, 0xDD), R"([{"valType":5,"val":221,"valDesc":"mode"}])"},
      {"mode, 55 AA header", M6124, 7, 0, "[]", mode_55aa, R"([{"valType":5,"val":221,"valDesc":"mode"}])"},
      {"mode, 20 bytes", M6124, 7, 0, "[]", reply(0, 0x02C00002, ""), nullptr},
      {"preset, status 02", M6124, 7, 1, "[]", reply(2, 0x02C00001, hex("07")),
       R"([{"valType":5,"val":7,"valDesc":"presetId"}])"},
      {"preset, 20 bytes", M6124, 7, 1, "[]", reply(0, 0x02C00001, ""), nullptr},
      {"source, longer", M6126, 7, 2, "[]", reply(0, 0x02C00000, hex("03 09 09")),
       R"([{"valType":5,"val":3,"valDesc":"sourceId"}])"},
      {"source, 20 bytes", M6126, 7, 2, "[]", reply(0, 0x02C00000, ""), nullptr},
      {"luminance FF", M6124, 7, 3, "[]", byte_reply(0x02B00000, 0xFF),
       R"([{"valType":5,"val":255,"valDesc":"luminance"}])"},
      {"luminance, 20 bytes", M6124, 7, 3, "[]", reply(0, 0x02B00000, ""), nullptr},
      {"luminance, another register", M6124, 7, 3, "[]", byte_reply(0x02C00000, 0x10), nullptr},
  };
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.what);
    Driver_harness h;
    h.bind_net("f", r.model, 41);
    h.answer("f", r.answer);
    send_pack_data_t out;
    const int32_t n = h.command("f", r.type, r.id, r.params, true, &out);
    mio_json_ptr result(out.p_result_data);
    if (r.result) {
      EXPECT_EQ(n, 0);
      mio_json_text t(cJSON_PrintUnformatted(result.get()));
      EXPECT_STREQ(t.get(), r.result);
    } else {
      EXPECT_EQ(n, ORDER_ERR_TIMEOUT);
    }
  }
}

}  // namespace
