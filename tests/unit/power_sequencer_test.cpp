// Power sequencer on the driver harness: its frames and reply checks, and
// the eight-channel monitor body it shares with the other switching
// drivers (first report, changes, failed cycles, the online rule).
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <fstream>
#include <string>
#include <vector>

#include "device/device_topological.h"
#include "mio_json.h"
#include "order/driver_frame.h"
#include "order/order.h"
#include "support/driver_harness.h"

namespace {

using drivertest::Driver_harness;
using drivertest::hex;
using drivertest::to_hex;

// Drives the sequencer's driver through the harness and checks both directions: the request bytes
// sent for a command and the result list built from a reply. ALL_ON and READ_ALL are expected
// requests, and ALL_ON also turns into a reply through reply_of; the other two builders make the
// state answers. An answer has to be set before the command, monitor or probe pass that is to
// receive it. The monitor tests are sequences, in which each cycle is compared with the set that
// earlier cycles left behind.
constexpr uint32_t SEQUENCER = 0x7213;
const std::string ZEROS11 = "00 00 00 00 00 00 00 00 00 00 00";
// 41 bytes: bytes 8 and 9 hold the length counted from byte 10, low byte first (0x1F is 31, and 10
// + 31 is 41). The last two bytes are the sum of all bytes before them, also low byte first, here
// 0x0C1E.
const char* const ALL_ON =
    "55 BB 00 00 00 01 95 01 1F 00 61 01 00 00 FF FF FF FF FF FF FF FF 04 00 00 F1 00 00 09 00 FF 00 00 00 00 00 00 00 "
    "01 1E 0C";
// 96 bytes: a 14-byte head, eight zeros, eight blocks of nine bytes and the sum (14 + 8 + 72 + 2).
// The last byte of each block is the channel counted from 0, so the blocks end in 00 to 07.
const char* const READ_ALL =
    "55 BB 00 00 00 01 29 00 56 00 41 01 00 00 00 00 00 00 00 00 00 00 00 00 00 F1 00 00 01 00 00 00 00 00 F1 00 00 01 "
    "00 01 00 00 00 F1 00 00 01 00 02 00 00 00 F1 00 00 01 00 03 00 00 00 F1 00 00 01 00 04 00 00 00 F1 00 00 01 00 05 "
    "00 00 00 F1 00 00 01 00 06 00 00 00 F1 00 00 01 00 07 7E 09";

// Replies as a sequencer sends them (its sum is never read).
std::string reply_of(const char* req_hex, uint8_t cascade = 0) {
  // Swaps the two start bytes and writes the cascade at byte 12; length, command bytes and sum
  // stay those of the request. Passing a cascade other than the request's gives a reply the driver
  // must refuse.
  std::string r = hex(req_hex);
  r[0] = static_cast<char>(0xBB);
  r[1] = 0x55;
  r[12] = static_cast<char>(cascade);
  return r;
}
// Builds the 34-byte answer for one channel: the channel goes to byte 30, counted from 0, and its
// state to byte 31, so channel 5 switched on puts 04 01 there.
std::string state_reply(int channel, int state, uint8_t cascade = 0) {
  std::string r = hex(("BB 55 00 00 00 01 29 00 18 00 C1 01 00 00 " + ZEROS11 + " F1 00 00 02 00 00 00 09 03").c_str());
  r[12] = static_cast<char>(cascade);
  r[30] = static_cast<char>(channel - 1);
  r[31] = static_cast<char>(state);
  return r;
}
// Each channel takes ten bytes after a 22-byte start, so the state of channel 3 lies at 22 + 2 *
// 10 + 9 = 51, and the reply is 22 + 80 + 2 = 104 bytes long. states must hold at least eight
// entries, as the loop indexes 0 to 7.
std::string all_state_reply(const std::vector<int>& states, uint8_t cascade = 0) {
  std::string r = hex("BB 55 00 00 00 01 29 00 5E 00 C1 01 00 00");
  r[12] = static_cast<char>(cascade);
  r += std::string(8, '\0');
  for (int k = 0; k < 8; ++k) {
    r += hex("00 00 00 F1 00 00 02 00");
    r.push_back(static_cast<char>(k));
    r.push_back(static_cast<char>(states[k]));
  }
  r += hex("12 0A");
  return r;
}


struct fixture_t {
  Driver_harness h;
  fixture_t(uint32_t cascade = 0) {
    h.bind_net("seq", SEQUENCER, 61);
    h.set_cascade("seq", cascade);
  }
};

// Channels are counted from 1 in the parameters and from 0 on the wire: channel 3 becomes 02, and
// 2.7 is cut to 2 and becomes 01. Cascade 300 is 0x12C, of which only 2C is sent, which lifts the
// sum by 44 from 0x0C1E to 0x0C4A. For a read, the second parameter leaves no trace in the frame:
// types 0 and 1 give the same bytes.
TEST(PowerSequencer, FramesByCommandAndCascade) {
  const std::string switch_head = "55 BB 00 00 00 01 2C 00 18 00 61 01 00 ";
  const std::string state_head = "55 BB 00 00 00 01 29 00 17 00 41 01 00 ";
  struct {
    const char* what;
    uint32_t cascade, id;
    const char* params;
    std::string frame;
  } rows[] = {
      {"all on", 0, 1, "[{}]", ALL_ON},
      {"all on, cascade 5", 5,  1, "[{}]",
       "55 BB 00 00 00 01 95 01 1F 00 61 01 05 00 FF FF FF FF FF FF FF FF 04 00 00 F1 00 00 09 00 FF 00 00 00 00 00 00 "
       "00 01 23 0C"},
      {"all on, cascade 300", 300, 1, "[{}]",
       "55 BB 00 00 00 01 95 01 1F 00 61 01 2C 00 FF FF FF FF FF FF FF FF 04 00 00 F1 00 00 09 00 FF 00 00 00 00 00 00 "
       "00 01 4A 0C"},
      {"all off: bytes 6 and 38 differ", 0, 0, "[{}]",
       "55 BB 00 00 00 01 96 01 1F 00 61 01 00 00 FF FF FF FF FF FF FF FF 04 00 00 F1 00 00 09 00 FF 00 00 00 00 00 00 "
       "00 00 1E 0C"},
      {"channel 3 on", 0, 2, R"([{"val":3},{"val":1}])", switch_head + "00 " + ZEROS11 + " F1 00 00 02 00 02 01 AD 02"},
      {"channel 1 off", 0, 2, R"([{"val":1},{"val":0}])", switch_head + "00 " + ZEROS11 + " F1 00 00 02 00 00 00 AA 02"},
      {"channel 8 on, cascade 2", 2, 2, R"([{"val":8},{"val":1}])",
       "55 BB 00 00 00 01 2C 00 18 00 61 01 02 00 " + ZEROS11 + " F1 00 00 02 00 07 01 B4 02"},
      {"channel 2.7 is channel 2", 0, 2, R"([{"val":2.7},{"val":1}])",
       switch_head + "00 " + ZEROS11 + " F1 00 00 02 00 01 01 AC 02"},
      {"read channel 1 (the probe's request)", 0, 3, R"([{"val":1},{"val":1}])",
       state_head + "00 " + ZEROS11 + " F1 00 00 01 00 00 85 02"},
      {"read channel 1, type 0", 0, 3, R"([{"val":1},{"val":0}])",
       state_head + "00 " + ZEROS11 + " F1 00 00 01 00 00 85 02"},
      {"read all", 0, 4, "[{}]", READ_ALL},
      {"read all, an empty list", 0, 4, "[]", READ_ALL},
      {"all on, an empty list", 0, 1, "[]", ALL_ON},
      {"read all, cascade 3", 3, 4, "[{}]", std::string(READ_ALL).replace(36, 2, "03").replace(282, 5, "81 09")},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    fixture_t f(r.cascade);
    f.h.answer_none("seq");
    f.h.command("seq", 0, r.id, r.params, false);
    f.h.step();
    auto sent = f.h.sent("seq");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(to_hex(sent[0]), r.frame);
  }
}

// Two codes are told apart: -18 for a value of the wrong kind or out of range (channel 0 or 9,
// state 2, type -1, a string, an object instead of a list) and -1000 for a list that ends before
// the item needed. An empty list, which commands 1 and 4 accept, is therefore refused here.
TEST(PowerSequencer, BadParametersSendNothing) {
  struct {
    uint32_t id;
    const char* params;
    int32_t code;
  } rows[] = {
      {2, R"([{"val":0},{"val":1}])", -18},   {2, R"([{"val":9},{"val":1}])", -18},
      {2, R"([{"val":1},{"val":2}])", -18},   {3, R"([{"val":1},{"val":-1}])", -18},
      {2, R"([{"val":"3"},{"val":1}])", -18}, {3, R"([{"val":"3"},{"val":1}])", -18},
      {2, R"([{"val":3}])", -1000},           {3, R"([{"val":3}])", -1000},
      {2, R"({"val":3})", -18},               {2, "[]", -1000},
      {3, "[]", -1000},
  };
  fixture_t f;
  for (auto& r : rows) {
    SCOPED_TRACE(r.params);
    EXPECT_EQ(f.h.command("seq", 0, r.id, r.params, true), r.code);
  }
  EXPECT_TRUE(f.h.sent("seq").empty());
}

// A reply that fails the checks is no error of its own: the command ends with ORDER_ERR_TIMEOUT,
// just as if nothing had come. The lengths are exact: 34 bytes for one channel, so 33 and 35 fail,
// and 104 for all eight, so 103 fails.
TEST(PowerSequencer, RepliesAndTheirResults) {
  struct {
    const char* what;
    uint32_t cascade, id;
    const char* params;
    std::string reply;
    const char* result;  // null: no answer (-4001)
  } rows[] = {
      {"all on", 0, 1, "[{}]", reply_of(ALL_ON), R"([{"valType":5,"val":0,"valDesc":"success"}])"},
      {"all on answered by all off", 0, 1, "[{}]", hex("BB 55 00 00 00 01 96 01 1F 00 61 01 00 00"), nullptr},
      {"all on at cascade 4", 4, 1, "[{}]", reply_of(ALL_ON, 4), R"([{"valType":5,"val":0,"valDesc":"success"}])"},
      {"all on at cascade 4 answered by cascade 0", 4, 1, "[{}]", reply_of(ALL_ON, 0), nullptr},
      {"switch", 0, 2, R"([{"val":3},{"val":0}])", reply_of(("55 BB 00 00 00 01 2C 00 18 00 61 01 00 00 " + ZEROS11 + " F1 00 00 02 00 02 00 AB 02").c_str()),
       R"([{"valType":5,"val":0,"valDesc":"success"}])"},
      {"read one", 0, 3, R"([{"val":5},{"val":1}])", state_reply(5, 1),
       R"([{"valType":5,"val":5,"valDesc":"channel","is_key":1},{"valType":5,"val":1,"valDesc":"type"}])"},
      {"read one: 33 bytes", 0, 3, R"([{"val":5},{"val":1}])", state_reply(5, 1).substr(0, 33), nullptr},
      {"read one: 35 bytes", 0, 3, R"([{"val":5},{"val":1}])", state_reply(5, 1) + std::string(1, '\0'), nullptr},
      {"read one: another channel", 0, 3, R"([{"val":5},{"val":1}])", state_reply(6, 1), nullptr},
      {"read one: another cascade", 2, 3, R"([{"val":5},{"val":1}])", state_reply(5, 1, 3), nullptr},
      {"read all", 0, 4, "[{}]", all_state_reply({1, 0, 1, 0, 0, 0, 0, 1}),
       R"([{"valType":5,"val":1,"valDesc":"type"},{"valType":5,"val":0,"valDesc":"type"},)"
       R"({"valType":5,"val":1,"valDesc":"type"},{"valType":5,"val":0,"valDesc":"type"},)"
       R"({"valType":5,"val":0,"valDesc":"type"},{"valType":5,"val":0,"valDesc":"type"},)"
       R"({"valType":5,"val":0,"valDesc":"type"},{"valType":5,"val":1,"valDesc":"type"}])"},
      {"read all: 103 bytes", 0, 4, "[{}]", all_state_reply({1, 0, 1, 0, 0, 0, 0, 1}).substr(0, 103), nullptr},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    fixture_t f(r.cascade);
    f.h.answer("seq", r.reply);
    send_pack_data_t out;
    int32_t n = f.h.command("seq", 0, r.id, r.params, true, &out, 2000);
    // The caller owns the result list, and this pointer frees it at the end of each row.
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


// The first cycle has nothing to compare with and reports eight channels, those that are off
// included. Later cycles report the difference, so the order of the steps matters.
TEST(PowerSequencer, MonitorReportsEightChannelsThenChangesOnly) {
  fixture_t f;
  auto& h = f.h;
  h.answer("seq", all_state_reply({1, 0, 1, 0, 0, 0, 0, 1}));
  ASSERT_EQ(h.monitor("seq"), 0);
  EXPECT_EQ(h.sent("seq"), (std::vector<std::string>{hex(READ_ALL)}));
  auto rep = h.reports(ORDER_REPORT_MONITOR_DATA);
  ASSERT_EQ(rep.size(), 1u);
  EXPECT_EQ(drivertest::report_channels(rep[0]),
            (std::vector<std::pair<int, int>>{{1, 1}, {2, 0}, {3, 1}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 1}}));
  {
    mio_json_ptr j(cJSON_Parse(rep[0].c_str()));
    cJSON* e = mio_json_getarrayitem(j.get(), 0);
    // 29203 is 0x7213 in decimal. Each channel is reported in the shape of command 2, the switch
    // command, with the same channel and state in both lists.
    EXPECT_EQ(drivertest::print(e), R"({"deviceId":"seq","devModelid":29203,"cmdInfo":{"cmdType":0,"cmdId":2,)"
                        R"("resParaList":[{"valType":5,"val":1,"valDesc":"channel","is_key":1},)"
                        R"({"valType":5,"val":1,"valDesc":"type"}],)"
                        R"("respParaList":[{"valType":5,"val":1,"valDesc":"channel","is_key":1},)"
                        R"({"valType":5,"val":1,"valDesc":"type"}]}})");
  }
  // Each row is compared with the row before it and not with the first cycle: the last row pushes
  // channels 2 and 5 but not channel 3, which was already off one row earlier.
  struct {
    const char* what;
    std::vector<int> states;
    std::vector<std::pair<int, int>> pushed;
  } steps[] = {
      {"equal states", {1, 0, 1, 0, 0, 0, 0, 1}, {}},
      {"channel 3 off", {1, 0, 0, 0, 0, 0, 0, 1}, {{3, 0}}},
      {"channels 2 and 5 on", {1, 1, 0, 0, 1, 0, 0, 1}, {{2, 1}, {5, 1}}},
  };
  for (auto& s : steps) {
    SCOPED_TRACE(s.what);
    h.clear_reports();
    h.answer("seq", all_state_reply(s.states));
    ASSERT_EQ(h.monitor("seq"), 0);
    rep = h.reports(ORDER_REPORT_MONITOR_DATA);
    if (s.pushed.empty()) {
      EXPECT_TRUE(rep.empty());
    } else {
      ASSERT_EQ(rep.size(), 1u);
      EXPECT_EQ(drivertest::report_channels(rep[0]), s.pushed);
    }
  }
  // Another monitor list makes the next cycle full.
  h.clear_reports();
  std::string out;
  order_monitor_data_cache(R"({"md5":"seq-md5-2","data":[]})", out);
  // The states equal those of the last step, so a cycle that reported changes would push nothing;
  // eight entries show that the new md5 made it start over.
  h.answer("seq", all_state_reply({1, 1, 0, 0, 1, 0, 0, 1}));
  ASSERT_EQ(h.monitor("seq"), 0);
  rep = h.reports(ORDER_REPORT_MONITOR_DATA);
  ASSERT_EQ(rep.size(), 1u);
  EXPECT_EQ(drivertest::report_channels(rep[0]).size(), 8u);

  // A failed poll pushes nothing and keeps the set.
  h.clear_reports();
  mio_json_ptr before(order_monitor_data_copy(h.monitor_copy("seq")));
  h.answer_none("seq");
  EXPECT_EQ(h.monitor("seq"), ORDER_ERR_TIMEOUT);
  EXPECT_TRUE(h.reports(ORDER_REPORT_MONITOR_DATA).empty());
  mio_json_ptr after(order_monitor_data_copy(h.monitor_copy("seq")));
  EXPECT_EQ(drivertest::print(after.get()), drivertest::print(before.get()));
  EXPECT_EQ(h.release("seq"), ORDER_ERR_OFFLINE);
  EXPECT_EQ(h.monitor_copy("seq")->p_monitor_info, nullptr);
}

// A poll result that the body cannot read ends the cycle where it fails.
TEST(PowerSequencer, BodyStopsAtABadItemKeepingTheSet) {
  // Two stores are told apart here: arr_channel_old_state, which is written item by item while the
  // result is read, and the stored monitor set, which a failed read leaves alone. A stop halfway
  // therefore leaves the first partly new and the second as it was.
  fixture_t f;
  auto& h = f.h;
  h.answer("seq", all_state_reply({0, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(h.monitor("seq"), 0);
  // The rows build on each other. The first writes seven ones and stops at the missing eighth
  // item; the second writes three zeros and stops at the string, so positions 3 to 6 still hold
  // the ones of the first row: 0, 0, 0, 1, 1, 1, 1, 0.
  struct {
    const char* what;
    const char* result;
    int32_t code;
    std::vector<int> cache;
  } rows[] = {
      {"seven items", R"([{"val":1},{"val":1},{"val":1},{"val":1},{"val":1},{"val":1},{"val":1}])", -1000,
       {1, 1, 1, 1, 1, 1, 1, 0}},
      {"a string at item 3", R"([{"val":0},{"val":0},{"val":0},{"val":"1"},{"val":1},{"val":1},{"val":1},{"val":1}])",
       -18, {0, 0, 0, 1, 1, 1, 1, 0}},
  };
  auto it = h.monitor_copy("seq");
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    h.clear_reports();
    mio_json_ptr before(order_monitor_data_copy(it));
    mio_json_ptr result(drivertest::json(r.result));
    EXPECT_EQ(driver_channel8_body(it, result.get()), r.code);
    auto* cache = static_cast<device_channel8_monitor_data_t*>(it->p_monitor_info);
    EXPECT_EQ(std::vector<int>(cache->arr_channel_old_state, cache->arr_channel_old_state + 8), r.cache);
    mio_json_ptr after(order_monitor_data_copy(it));
    EXPECT_EQ(drivertest::print(after.get()), drivertest::print(before.get()));
    EXPECT_TRUE(h.reports(ORDER_REPORT_MONITOR_DATA).empty());
  }
  // The next complete cycle reports what the failed ones read: the stored
  // set still has every channel off.
  h.answer("seq", all_state_reply({1, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(h.monitor("seq"), 0);
  auto rep = h.reports(ORDER_REPORT_MONITOR_DATA);
  ASSERT_EQ(rep.size(), 1u);
  // Compared with the array, channels 4 to 7 would also count as changed, from 1 to 0; a report of
  // channel 1 alone shows that the comparison uses the stored set.
  EXPECT_EQ(drivertest::report_channels(rep[0]), (std::vector<std::pair<int, int>>{{1, 1}}));
}

TEST(PowerSequencer, ProbeOnlineRuleWithABusyChannel) {
  fixture_t f;
  auto& h = f.h;
  h.answer("seq", state_reply(1, 1));
  h.probe_pass();
  h.answer_none("seq");
  h.probe_pass();
  EXPECT_TRUE(h.online("seq"));
  // A command outstanding: the probe is refused and counts for nothing.
  h.answer_none("seq");
  ASSERT_EQ(h.command("seq", 0, 1, "[{}]", false, nullptr, 10000), 0);
  h.step();
  h.clear_requests();
  h.probe_pass();
  EXPECT_TRUE(h.sent("seq").empty());
  EXPECT_TRUE(h.online("seq"));
  // One past the command's limit of 10000, so the channel is free again and the next probe goes
  // out. That probe is the second one without an answer: the refused one in between neither added
  // to the count nor cleared it.
  h.advance(10001);
  h.step();
  h.answer_none("seq");
  h.probe_pass();
  EXPECT_FALSE(h.online("seq"));
  EXPECT_EQ(h.reports(ORDER_REPORT_ONLINE_STATE), (std::vector<std::string>{R"({"deviceId":"seq","state":0})"}));
  // The probe asks for channel 1 with both probe items.
  EXPECT_EQ(to_hex(h.sent("seq").back()),
            "55 BB 00 00 00 01 29 00 17 00 41 01 00 00 " + ZEROS11 + " F1 00 00 01 00 00 85 02");
}

// A networked sequencer whose connect is refused at restore comes back once
// a pass connects it again and its probe answers; its monitor then reports.
TEST(PowerSequencer, RestoredOfflineReportsOnceReconnected) {
  Driver_harness h;
  {
    std::ofstream(h.board_file(ORDER_DEVICE_LIST_PATH))
        << R"([{"device_vi_id":"seq-r","device_id":6150,"device_model_id":29203,"device_type":0,)"
           R"("monitor_state":0,"type":3,"slot":0,"connctor":0,"cascadeId":0,"ip":"10.2.2.3","port":"7000"}])";
  }
  h.set_connect_result(-4000);
  ASSERT_EQ(deive_order_start_init(), 0);
  h.track("seq-r", 6150);
  EXPECT_FALSE(h.online("seq-r"));
  EXPECT_EQ(h.monitor("seq-r"), ORDER_ERR_OFFLINE);
  h.probe_pass();
  EXPECT_FALSE(h.online("seq-r"));
  h.set_connect_result(0);
  // Set before the pass, because a single pass both connects the device and sends its probe.
  h.answer("seq-r", state_reply(1, 1));
  h.probe_pass();
  EXPECT_TRUE(h.online("seq-r"));
  EXPECT_EQ(h.reports(ORDER_REPORT_ONLINE_STATE), (std::vector<std::string>{R"({"deviceId":"seq-r","state":1})"}));
  h.answer("seq-r", all_state_reply({0, 0, 1, 0, 0, 0, 0, 0}));
  ASSERT_EQ(h.monitor("seq-r"), 0);
  auto rep = h.reports(ORDER_REPORT_MONITOR_DATA);
  ASSERT_EQ(rep.size(), 1u);
  EXPECT_EQ(drivertest::report_channels(rep[0])[2], std::make_pair(3, 1));
  h.clear_reports();
  h.answer("seq-r", all_state_reply({0, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(h.monitor("seq-r"), 0);
  rep = h.reports(ORDER_REPORT_MONITOR_DATA);
  ASSERT_EQ(rep.size(), 1u);
  EXPECT_EQ(drivertest::report_channels(rep[0]), (std::vector<std::pair<int, int>>{{3, 0}}));
}

}  // namespace
