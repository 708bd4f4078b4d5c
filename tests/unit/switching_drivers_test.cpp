// The PSC power controller, the eight-channel relay module and the dimming
// module on the driver harness: their frames, reply checks, (PSC) the
// online probe and (PSC, eight-channel module) the monitor on the
// eight-channel body.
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

constexpr uint32_t PSC = 0xF00528;
constexpr uint32_t ELC8 = 0xF0052A;
constexpr uint32_t DIMMING = 0xF00502;


std::string states_json(std::vector<int> s) {
  std::string out = "[";
  for (size_t i = 0; i < s.size(); ++i)
    out += (i ? "," : "") + std::string(R"({"valType":5,"val":)") + std::to_string(s[i]) + R"(,"valDesc":"type"})";
  return out + "]";
}


struct frame_row_t {
  const char* what;
  uint32_t model, id;
  const char* params;
  const char* frame;
  const char* answer;
};

void check_frames(const std::vector<frame_row_t>& rows) {
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    Driver_harness h;
    h.bind_uart("d", r.model, 91, 1, 3);
    h.answer("d", hex(r.answer));
    EXPECT_EQ(h.command("d", 0, r.id, r.params, true), 0);
    auto sent = h.sent("d");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(to_hex(sent[0]), r.frame);
  }
}

struct param_row_t {
  uint32_t id;
  const char* params;
  int32_t code;
};

void check_refusals(uint32_t model, const std::vector<param_row_t>& rows) {
  Driver_harness h;
  h.bind_uart("d", model, 92, 1, 3);
  for (auto& r : rows) {
    SCOPED_TRACE(r.params);
    EXPECT_EQ(h.command("d", 0, r.id, r.params, true), r.code);
  }
  EXPECT_TRUE(h.sent("d").empty());
}

struct reply_row_t {
  const char* what;
  uint32_t id;
  const char* params;
  std::string reply;
  const char* result;  // null: no answer
};

void check_replies(uint32_t model, const std::vector<reply_row_t>& rows) {
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    Driver_harness h;
    h.bind_net("d", model, 93);
    h.answer("d", r.reply);
    send_pack_data_t out;
    int32_t n = h.command("d", 0, r.id, r.params, true, &out, 2000);
    mio_json_ptr list(out.p_result_data);
    if (r.result) {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(drivertest::print(list.get()), r.result);
    } else {
      EXPECT_EQ(n, ORDER_ERR_TIMEOUT);
      EXPECT_EQ(list.get(), nullptr);
    }
  }
}

// The first cycle reports eight items, one changed channel one item.
void check_monitor(uint32_t model, const std::string& first, const std::string& second, int changed) {
  Driver_harness h;
  h.bind_uart("d", model, 94, 1, 4);
  h.answer("d", first);
  ASSERT_EQ(h.monitor("d"), 0);
  auto rep = h.reports(ORDER_REPORT_MONITOR_DATA);
  ASSERT_EQ(rep.size(), 1u);
  EXPECT_EQ(drivertest::report_channels(rep[0]).size(), 8u);
  mio_json_ptr j(cJSON_Parse(rep[0].c_str()));
  EXPECT_EQ(static_cast<uint32_t>(mio_json_getobjectitemint(mio_json_getarrayitem(j.get(), 0), "devModelid")), model);
  h.clear_reports();
  h.answer("d", second);
  ASSERT_EQ(h.monitor("d"), 0);
  rep = h.reports(ORDER_REPORT_MONITOR_DATA);
  ASSERT_EQ(rep.size(), 1u);
  auto ch = drivertest::report_channels(rep[0]);
  ASSERT_EQ(ch.size(), 1u);
  EXPECT_EQ(ch[0].first, changed);
}

TEST(PscPowerController, Frames) {
  const char* any = "55 01 00 00 F5 AA";
  check_frames({
      {"all on", PSC, 0, R"([{"val":9}])", "55 01 00 10 F0 AA", any},
      {"all off", 0xF00529, 1, "[{}]", "55 01 00 10 F1 AA", any},
      {"read", PSC, 3, R"([{"x":"y"}])", "55 01 00 10 FA AA", any},
      {"read, an empty list", PSC, 3, "[]", "55 01 00 10 FA AA", any},
      {"port 3 on", PSC, 2, R"([{"val":3},{"val":1}])", "55 01 00 03 F0 AA", any},
      {"port 8 off", PSC, 2, R"([{"val":8},{"val":0}])", "55 01 00 08 F1 AA", any},
      {"switch 2 is off", PSC, 2, R"([{"val":8},{"val":2}])", "55 01 00 08 F1 AA", any},
      {"switch -1 is off", PSC, 2, R"([{"val":8},{"val":-1}])", "55 01 00 08 F1 AA", any},
      {"port 0", PSC, 2, R"([{"val":0},{"val":1}])", "55 01 00 00 F0 AA", any},
  });
  check_refusals(PSC, {
                          {2, R"([{"val":9},{"val":1}])", -18},
                          {2, R"([{"val":-1},{"val":1}])", -18},
                          {2, R"([{"val":"3"},{"val":1}])", -18},
                          {2, R"([{"val":9}])", -1000},
                          {2, R"([{"val":3}])", -1000},
                          {2, "[]", -1000},
                      });
}

TEST(PscPowerController, RepliesCarryThePortStates) {
  // Whatever the command, the answer is the controller's port states.
  std::string ports_1_3 = states_json({1, 0, 1, 0, 0, 0, 0, 0});
  std::string all_ones = states_json({1, 1, 1, 1, 1, 1, 1, 1});
  check_replies(PSC, {
                         {"all on", 0, "[{}]", hex("55 01 05 00 F5 AA"), ports_1_3.c_str()},
                         {"port 3 on", 2, R"([{"val":3},{"val":1}])", hex("55 01 05 00 F5 AA"), ports_1_3.c_str()},
                         {"eight ones", 3, "[{}]", hex("55 01 FF 12 34 AA"), all_ones.c_str()},
                         {"7 bytes", 3, "[{}]", hex("55 01 05 00 F5 AA 00"), nullptr},
                         {"55 02", 3, "[{}]", hex("55 02 05 00 F5 AA"), nullptr},
                     });
}

TEST(PscPowerController, MonitorOnTheEightChannelBody) {
  check_monitor(PSC, hex("55 01 05 00 F5 AA"), hex("55 01 01 00 F5 AA"), 3);
  check_monitor(0xF00529, hex("55 01 00 00 F5 AA"), hex("55 01 80 00 F5 AA"), 8);
}

// The probe reads the port states: any well-formed reply is an answer; the
// second failure in a row (silence or a reply of another shape) takes the
// controller offline, the next answer brings it back, each change reported.
TEST(PscPowerController, ProbeReadsThePortStates) {
  Driver_harness h;
  h.bind_uart("d", PSC, 96, 1, 6);
  struct pass_t {
    const char* reply;  // null: silence
    bool answered, online;
  } passes[] = {
      {"55 01 05 00 F5 AA", true, true},  {nullptr, false, true},
      {"55 02 05 00 F5 AA", false, false}, {nullptr, false, false},
      {"55 01 FF 12 34 AA", true, true},  {"55 01 00 00 F5 AA 00", false, true},
  };
  for (const pass_t& p : passes) {
    SCOPED_TRACE(p.reply ? p.reply : "silent");
    if (p.reply) h.answer("d", hex(p.reply));
    else h.answer_none("d");
    const uint64_t t0 = h.now();
    h.probe_pass();
    EXPECT_EQ(h.online("d"), p.online);
    // The engine's clock: an unanswered probe waits out its 2 s.
    if (p.answered) {
      EXPECT_LT(h.now() - t0, 2000u);
    } else {
      EXPECT_GE(h.now() - t0, 2000u);
    }
  }
  EXPECT_EQ(h.reports(ORDER_REPORT_ONLINE_STATE),
            (std::vector<std::string>{R"({"deviceId":"d","state":0})", R"({"deviceId":"d","state":1})"}));
  EXPECT_EQ(h.sent("d"), std::vector<std::string>(6, hex("55 01 00 10 FA AA")));
}

TEST(EightChannelRelay, FramesAndChecksum) {
  const char* sw = "FE 01 01 01 00 A1 A4 EF";
  check_frames({
      {"all on", ELC8, 0, "[{}]", "B2 FF A1 FF 00 01 A0 2B", sw},
      {"all on, an empty list", ELC8, 0, "[]", "B2 FF A1 FF 00 01 A0 2B", sw},
      {"all off", ELC8, 1, "[{}]", "B2 FF A1 FF 00 00 9F 2B", sw},
      {"relay 3 on", ELC8, 2, R"([{"val":3},{"val":1}])", "B2 FF A1 04 00 01 A5 2B", sw},
      {"relay 8 off", ELC8, 2, R"([{"val":8},{"val":0}])", "B2 FF A1 80 00 00 20 2B", sw},
      {"switch 2 is off", ELC8, 2, R"([{"val":8},{"val":2}])", "B2 FF A1 80 00 00 20 2B", sw},
      {"query", ELC8, 3, "[{}]", "B2 FF A9 00 00 00 A8 2B", "FE 01 01 05 00 A9 B0 EF"},
  });
  check_refusals(ELC8, {
                           {2, R"([{"val":0},{"val":1}])", -18},
                           {2, R"([{"val":9},{"val":1}])", -18},
                           {0, R"({"val":1})", -18},
                           {2, R"([{"val":3}])", -1000},
                           {2, "[]", -1000},
                       });
  EXPECT_EQ(ELC8_check_computation(hex("FE 01 01 05 00 A9 B0")), -1);
  EXPECT_EQ(ELC8_check_computation(hex("FE 01 01 05 00 A9 B0 EF 00")), -1);
  EXPECT_EQ(ELC8_check_computation(hex("FE 01 01 05 00 A9 00 EF")), 0xB0);
}

TEST(EightChannelRelay, SwitchAndQueryReplies) {
  const char* type_list = R"([{"valType":5,"val":1,"valDesc":"type"}])";
  std::string states = states_json({1, 0, 1, 0, 0, 0, 0, 0});
  check_replies(ELC8, {
                          {"0/0", 0, "[{}]", hex("FE 01 01 01 00 A1 A4 EF"), type_list},
                          {"0/1", 1, "[{}]", hex("FE 01 01 01 00 A1 A4 EF"), type_list},
                          {"0/2 any relay", 2, R"([{"val":6},{"val":1}])", hex("FE 01 01 01 00 A1 A4 EF"), type_list},
                          {"9 bytes end a switch", 2, R"([{"val":6},{"val":1}])", hex("FE 01 01 01 00 A1 A4 EF 00"),
                           type_list},
                          {"9 bytes are no query answer", 3, "[{}]", hex("FE 01 01 05 00 A9 B0 EF 00"), nullptr},
                          {"query, wrong byte 6", 3, "[{}]", hex("FE 01 01 05 00 A9 B1 EF"), nullptr},
                          {"query", 3, "[{}]", hex("FE 01 01 05 00 A9 B0 EF"), states.c_str()},
                      });
}

TEST(EightChannelRelay, MonitorAndOnlineRule) {
  check_monitor(ELC8, hex("FE 01 01 05 00 A9 B0 EF"), hex("FE 01 01 45 00 A9 F0 EF"), 7);
  Driver_harness h;
  h.bind_uart("d", ELC8, 95, 1, 5);
  h.answer_none("d");
  h.probe_pass();
  h.answer_none("d");
  h.probe_pass();
  EXPECT_FALSE(h.online("d"));
  EXPECT_EQ(h.reports(ORDER_REPORT_ONLINE_STATE), (std::vector<std::string>{R"({"deviceId":"d","state":0})"}));
  EXPECT_EQ(h.sent("d"), (std::vector<std::string>(2, hex("B2 FF A9 00 00 00 A8 2B"))));
}

TEST(DimmingModule, FramesAndReplies) {
  const char* ok = "FE 02 00 00 00 00 02 EF";
  check_frames({
      {"value", DIMMING, 0, R"([{"val":1},{"val":2},{"val":50}])", "B2 01 A2 02 00 32 D7 2B", ok},
      {"control", 0xF00503, 1, R"([{"val":1},{"val":1},{"val":1}])", "B2 01 A3 01 00 01 A6 2B", ok},
      {"invert", DIMMING, 4, R"([{"val":1},{"val":1},{"val":9}])", "B2 01 A3 01 00 02 A7 2B", ok},
      {"preset call", DIMMING, 2, R"([{"val":1},{"val":3}])", "B2 65 A7 00 00 03 0F 2B", "00"},
      {"preset save", DIMMING, 3, R"([{"val":1},{"val":1},{"val":2}])", "B2 65 A6 00 00 02 0D 2B", "00"},
  });
  check_refusals(DIMMING, {{4, R"([{"val":1}])", -1000},
                           {3, R"([{"val":1},{"val":3},{"val":2}])", -18},
                           {0, "[]", -1000}});
  // The starting point, which no command row selects.
  send_pack_data_t p;
  mio_json_ptr a(drivertest::json(R"([{"val":1},{"val":1},{"val":5}])"));
  ASSERT_EQ(dimming_module_dimming_starting_point_on_func_default(&p, a.get()), 0);
  EXPECT_EQ(to_hex(p.str_data_buf), "B2 01 A4 01 00 05 AB 2B");
  EXPECT_EQ(p.n_pack_len, 8u);
  const char* result = R"([{"valType":5,"val":1,"valDesc":"4.2"}])";
  check_replies(DIMMING, {
                             {"value, its answer", 0, R"([{"val":1},{"val":2},{"val":50}])", hex(ok), result},
                             {"value, the relay module's answer", 0, R"([{"val":1},{"val":2},{"val":50}])",
                              hex("FE 01 00 00 00 00 01 EF"), nullptr},
                             {"preset call, any packet", 2, R"([{"val":1},{"val":3}])", hex("01"), result},
                         });
}

}  // namespace
