// Video splicer probe, watch lists, poll cycle and monitor report on the
// driver harness: lists applied, cycles run with scripted answers, reports
// captured.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "mio_json.h"
#include "order/order.h"
#include "order/order_monitor_seam.h"
#include "order/splice_device.h"
#include "support/driver_harness.h"
#include "support/log_lines.h"

namespace {

using drivertest::Driver_harness;
using drivertest::lines_with;
using drivertest::print;

// 0x750B is 29963 in decimal, the number the expected reports carry as "devModelid", so a change
// here must be made in those strings too.
constexpr uint32_t SPLICER = 0x750B;


// A screen detail answer with the given states.
std::string screen_reply(int freeze = 0, int ftb = 1, int brightness = 100, int bkg = 0, int osd_image = 0,
                         int hdr = 0, int s3d = 0) {
  // The reply is built in one fixed shape: "Osd" stays 0 and "brightness" closes the object. "Ftb"
  // works the other way round from the rest: a reply of 0 is stored and reported as 1, which is
  // why its default here is 1.
  return R"([{"ack":"Ok","cmd":"R0401","Freeze":{"enable":)" + std::to_string(freeze) + R"(},"Ftb":{"enable":)" +
         std::to_string(ftb) + R"(},"Bkg":{"enable":)" + std::to_string(bkg) + R"(},"OsdImage":{"enable":)" +
         std::to_string(osd_image) + R"(},"Osd":{"enable":0},"screen3D":{"enable":)" + std::to_string(s3d) +
         R"(},"screenHDR":{"hdrEn":)" + std::to_string(hdr) + R"(},"brightness":)" + std::to_string(brightness) +
         "}]";
}

// The argument order differs from the order of the JSON fields: layer_reply(1, 5, 6) means source
// type 1, input 5, slot 6, while a stream has to be given as the fifth argument.
std::string layer_reply(int source_type, int input = 0, int slot = 0, int crop = 0, int stream = 0,
                        int interface_type = 0, int templ = 0) {
  return R"([{"ack":"Ok","cmd":"R0501","source":{"sourceType":)" + std::to_string(source_type) +
         R"(,"interfaceType":)" + std::to_string(interface_type) + R"(,"inputId":)" + std::to_string(input) +
         R"(,"streamId":)" + std::to_string(stream) + R"(,"slotId":)" + std::to_string(slot) + R"(,"cropId":)" +
         std::to_string(crop) + R"(,"templateId":)" + std::to_string(templ) + "}}]";
}

// One monitor order of device "sp".
std::string order(int type, int id, const std::string& params, const char* vi = "sp") {
  // The parameter text is pasted in unquoted, so it must itself be a JSON array. Position matters,
  // as the program finds screen and layer ids by their index in that array.
  return std::string(R"({"deviceId":")") + vi + R"(","cmdInfo":{"cmdType":)" + std::to_string(type) +
         R"(,"cmdId":)" + std::to_string(id) + R"(,"reqParaList":)" + params + "}}";
}

// The items are comma-joined orders without brackets. An empty string therefore becomes "[]", a
// list without any orders, which the concurrent test uses on purpose.
int32_t apply(const std::string& items) {
  mio_json_ptr list(cJSON_Parse(("[" + items + "]").c_str()));
  return order_device_monitor_data_process(list.get());
}

// Tells two states apart: "null" when the device holds no list at all, and "[]" when it holds a
// list whose orders were all dropped.
std::string stored(Driver_harness& h, const char* vi = "sp") {
  mio_json_ptr p(order_monitor_list_info_copy(h.monitor_copy(vi)));
  return p ? print(p.get()) : "null";
}

// The result is null while the device has no watch record, as after probes alone or after a
// release. Callers fetch it anew for each use instead of keeping the pointer.
device_splice_monitor_data_t* record(Driver_harness& h, const char* vi = "sp") {
  return static_cast<device_splice_monitor_data_t*>(h.monitor_copy(vi)->p_monitor_info);
}

// Gives the ids in stored order, which is also the order a cycle polls them in. A missing record
// and a record without screens both come back as an empty vector.
std::vector<uint32_t> screens(Driver_harness& h) {
  std::vector<uint32_t> out;
  if (record(h))
    for (auto& s : record(h)->screen_info) out.push_back(s.n_screen_id);
  return out;
}

// The search resumes one character after the start of the last match, so overlapping matches count
// too: "aa" is found twice in "aaa".
size_t count(const std::string& log, const std::string& what) {
  size_t n = 0;
  for (size_t p = log.find(what); p != std::string::npos; p = log.find(what, p + 1)) ++n;
  return n;
}

// Each test builds its own harness with the splicer "sp" bound, so lists, scripted answers and
// flags do not carry over from one test to the next.
struct fixture_t {
  Driver_harness h;
  fixture_t() { h.bind_net("sp", SPLICER, 91); }
};

// ---- the probe ----

TEST(SpliceProbe, OnlineStateAndItsReports) {
  fixture_t f;
  auto& h = f.h;
  const char* ok = R"([{"ack":"Ok","cmd":"R0400"}])";
  // Three good probes in a row leave the state as it was, so no online report is due. Reports
  // follow a change of state, not each probe.
  for (int i = 0; i < 3; ++i) {
    h.answer("sp", ok);
    h.probe_pass();
  }
  EXPECT_TRUE(h.online("sp"));
  EXPECT_TRUE(h.reports(ORDER_REPORT_ONLINE_STATE).empty());
  EXPECT_EQ(h.sent("sp"), std::vector<std::string>(3, R"([{"cmd":"R0400","param0":0}])"));

  h.answer("sp", R"([{"ack":"Error","cmd":"R0400"}])");  // refused: a failure
  h.probe_pass();
  EXPECT_TRUE(h.online("sp"));
  EXPECT_TRUE(h.reports(ORDER_REPORT_ONLINE_STATE).empty());
  // Second failure in a row. The refusal above left the device online; this missing answer takes
  // it offline.
  h.answer_none("sp");
  h.probe_pass();
  EXPECT_FALSE(h.online("sp"));
  // Two more failures while already offline must not repeat the report, so the list below still
  // holds a single state 0.
  h.answer_none("sp");
  h.probe_pass();
  h.answer_none("sp");
  h.probe_pass();
  EXPECT_EQ(h.reports(ORDER_REPORT_ONLINE_STATE), std::vector<std::string>{R"({"deviceId":"sp","state":0})"});
  // One good answer is enough to bring the device back, although it took two failures to lose it.
  h.answer("sp", ok);
  h.probe_pass();
  EXPECT_TRUE(h.online("sp"));
  EXPECT_EQ(h.reports(ORDER_REPORT_ONLINE_STATE),
            (std::vector<std::string>{R"({"deviceId":"sp","state":0})", R"({"deviceId":"sp","state":1})"}));
  // No watch record was touched by the probes.
  EXPECT_EQ(record(h), nullptr);
}

// ---- watch lists ----

TEST(SpliceWatchList, OrdersStoredAndEntriesMade) {
  fixture_t f;
  auto& h = f.h;
  // Six orders leave four. The second repeats command 4/1 for screen 3 and is refused although its
  // last value differs, and type 3 is not supported. Command 4/3 has its screen id at position 0,
  // the other type 4 orders here at position 1, so the screens come out as 3, then 2.
  ASSERT_EQ(apply(order(4, 1, R"([{"val":0},{"val":3},{"val":1}])") + "," +
                  order(4, 1, R"([{"val":0},{"val":3},{"val":0}])") + "," +
                  order(4, 3, R"([{"val":3},{"val":0},{"val":1}])") + "," +
                  order(4, 0, R"([{"val":7},{"val":2},{"val":0}])") + "," +
                  order(4, 3, R"([{"val":2},{"val":7}])") + "," + order(3, 0, R"([{"val":1},{"val":2},{"val":3}])")),
            0);
  mio_json_ptr s(cJSON_Parse(stored(h).c_str()));
  EXPECT_EQ(cJSON_GetArraySize(s.get()), 4);
  EXPECT_EQ(screens(h), (std::vector<uint32_t>{3, 2}));
  const std::string log = h.log();
  EXPECT_EQ(count(log, "already existed - cmd_type:4 cmd_id:1 screenId:3"), 1u);
  EXPECT_EQ(count(log, "monitor cmd type errr :3"), 1u);

  // A new list starts from empty: layers of screen 1, with the mends.
  ASSERT_EQ(apply(order(2, 0, R"([{"val":0},{"val":1},{"val":2},{"val":0}])") + "," +
                  order(2, 0, R"([{"val":0},{"val":1},{"val":5},{"val":2}])") + "," +
                  order(2, 0, R"([{"val":0},{"val":1},{"val":2},{"val":1}])") + "," +
                  order(2, 0, R"([{"val":0},{"val":2},{"val":5},{"val":1},{"val":0},{"val":4},{"val":0},{"val":0},{"val":0}])") + "," +
                  order(2, 0, R"([{"val":0},{"val":2},{"val":5},{"val":1},{"val":0},{"val":4},{"val":9},{"val":0},{"val":0}])") + "," +
                  order(2, 0, R"([{"val":0},{"val":1},{"val":300},{"val":1}])")),
            0);
  // Three of the six orders remain. The third names screen 1 layer 2 again, the fifth differs from
  // the fourth in a value but not in screen 2 layer 5, and layer 300 is refused. The four orders
  // from the first list are gone.
  s.reset(cJSON_Parse(stored(h).c_str()));
  EXPECT_EQ(cJSON_GetArraySize(s.get()), 3);  // layer 2 (source 0), layer 5, screen 2 layer 5
  ASSERT_EQ(screens(h), (std::vector<uint32_t>{1, 2}));
  std::vector<uint16_t> layers;
  for (auto& l : record(h)->screen_info.front().layer_info) layers.push_back(l.n_layer_id);
  EXPECT_EQ(layers, (std::vector<uint16_t>{2, 5}));
  const std::string log2 = h.log();
  EXPECT_EQ(count(log2, "already existed - cmd_type:2 cmd_id:0 screenId:2 layerID:5"), 1u);
  EXPECT_EQ(count(log2, "monitor layer id not supported :300"), 1u);
}

TEST(SpliceWatchList, ShapeFailures) {
  fixture_t f;
  auto& h = f.h;
  // Stores one order first, so that the empty list seen after the next application proves a
  // removal.
  ASSERT_EQ(apply(order(4, 1, R"([{"val":0},{"val":3},{"val":1}])")), 0);
  // A first item without "reqParaList": the old orders are gone already.
  ASSERT_EQ(apply(R"({"deviceId":"sp","cmdInfo":{"cmdType":4,"cmdId":1}})"), 0);
  EXPECT_EQ(stored(h), "[]");
  EXPECT_TRUE(screens(h).empty());
  // Positions that are read but missing refuse the order; nothing changes.
  ASSERT_EQ(apply(order(4, 1, R"([{"val":0},{"val":3},{"val":1}])") + "," + order(4, 2, R"([{"val":0}])") + "," +
                  order(2, 0, R"([{"val":0},{"val":1}])") + "," + order(4, 3, "[]")),
            0);
  // Just the 4/1 order survives: 4/2 lacks the screen at position 1, 2/0 lacks the layer at
  // position 2, and 4/3 has no position 0. A refused order does not stop the ones beside it.
  mio_json_ptr s(cJSON_Parse(stored(h).c_str()));
  EXPECT_EQ(cJSON_GetArraySize(s.get()), 1);
  EXPECT_EQ(screens(h), (std::vector<uint32_t>{3}));
  // A stored 2/0 of source type 1 with fewer positions than the rule reads.
  ASSERT_EQ(apply(order(2, 0, R"([{"val":0},{"val":1},{"val":2},{"val":1}])") + "," +
                  order(2, 0, R"([{"val":0},{"val":1},{"val":2},{"val":1},{"val":0},{"val":0},{"val":0},{"val":0},{"val":0}])")),
            0);
  // Both orders name screen 1 layer 2, so one entry is left whatever their lengths.
  s.reset(cJSON_Parse(stored(h).c_str()));
  EXPECT_EQ(cJSON_GetArraySize(s.get()), 1);
}

// ---- cycles and reports ----

// Answers for one cycle, in the order of its requests.
void answers(Driver_harness& h, const std::vector<std::string>& replies) {
  for (const std::string& r : replies) h.answer("sp", r);
}

// Reading also clears, so each call returns the reports made since the previous one. Calling it
// twice for the same cycle would give an empty second result.
std::vector<std::string> monitor_reports(Driver_harness& h) {
  std::vector<std::string> out = h.reports(ORDER_REPORT_MONITOR_DATA);
  h.clear_reports();
  return out;
}

TEST(SpliceMonitor, FullReportThenChangesOnly) {
  fixture_t f;
  auto& h = f.h;
  // The last values 9, "x" and 5 are placeholders that the report must replace with polled ones,
  // while "valDesc" has to be kept. Orders 4/8 and 4/6 are accepted here but have no entry in the
  // report.
  ASSERT_EQ(apply(order(4, 1, R"([{"val":0},{"val":3},{"val":9}])") + "," +
                  order(4, 0, R"([{"val":0},{"val":1},{"val":"x","valDesc":"ftb"}])") + "," +
                  order(4, 2, R"([{"val":0},{"val":1},{"val":5}])") + "," +
                  order(2, 0, R"([{"val":0},{"val":1},{"val":2},{"val":1},{"val":0},{"val":0},{"val":0},{"val":0},{"val":0},{"val":0}])") +
                  "," + order(4, 8, R"([{"val":0},{"val":1}])") + "," + order(4, 6, R"([{"val":1}])") + "," +
                  order(4, 3, R"([{"val":1},{"val":0},{"val":0},{"val":0},{"val":0}])")),
            0);
  ASSERT_EQ(screens(h), (std::vector<uint32_t>{3, 1}));
  // The answers go to screen 3, screen 1, then layer 2 of screen 1. Brightness 300 is chosen to
  // pass the range of one byte: it is reported as 300 - 256 = 44. The "Ftb" value 0 is reported as
  // 1.
  answers(h, {screen_reply(1), screen_reply(0, 0, 300), layer_reply(1, 5, 6)});
  EXPECT_EQ(h.monitor("sp"), 0);
  // Requests follow the watched screens and layers, not the orders: several orders on screen 1
  // share one R0401.
  EXPECT_EQ(h.sent("sp"), (std::vector<std::string>{R"([{"cmd":"R0401","param0":0,"param1":3}])",
                                                   R"([{"cmd":"R0401","param0":0,"param1":1}])",
                                                   R"([{"cmd":"R0501","param0":0,"param1":1,"param2":2,"param3":0}])"}));
  std::vector<std::string> r = monitor_reports(h);
  ASSERT_EQ(r.size(), 1u);
  // Both parameter lists must hold the same array. "is_key" marks the positions that identify an
  // entry, and the unmarked ones are polled values. In 4/3 the value sits in the middle, at
  // position 2, with keys on both sides.
  EXPECT_EQ(
      r[0],
      R"([{"deviceId":"sp","devModelid":29963,"cmdInfo":{"cmdType":4,"cmdId":1,)"
      R"("resParaList":[{"val":0,"is_key":1},{"val":3,"is_key":1},{"val":1}],)"
      R"("respParaList":[{"val":0,"is_key":1},{"val":3,"is_key":1},{"val":1}]}},)"
      R"({"deviceId":"sp","devModelid":29963,"cmdInfo":{"cmdType":4,"cmdId":0,)"
      R"("resParaList":[{"val":0,"is_key":1},{"val":1,"is_key":1},{"val":1,"valDesc":"ftb"}],)"
      R"("respParaList":[{"val":0,"is_key":1},{"val":1,"is_key":1},{"val":1,"valDesc":"ftb"}]}},)"
      R"({"deviceId":"sp","devModelid":29963,"cmdInfo":{"cmdType":4,"cmdId":2,)"
      R"("resParaList":[{"val":0,"is_key":1},{"val":1,"is_key":1},{"val":44}],)"
      R"("respParaList":[{"val":0,"is_key":1},{"val":1,"is_key":1},{"val":44}]}},)"
      R"({"deviceId":"sp","devModelid":29963,"cmdInfo":{"cmdType":2,"cmdId":0,)"
      R"("resParaList":[{"val":0,"is_key":1},{"val":1,"is_key":1},{"val":2,"is_key":1},{"val":1},{"val":0},{"val":5},{"val":6},{"val":0},{"val":0},{"val":0}],)"
      R"("respParaList":[{"val":0,"is_key":1},{"val":1,"is_key":1},{"val":2,"is_key":1},{"val":1},{"val":0},{"val":5},{"val":6},{"val":0},{"val":0},{"val":0}]}},)"
      R"({"deviceId":"sp","devModelid":29963,"cmdInfo":{"cmdType":4,"cmdId":3,)"
      R"("resParaList":[{"val":1,"is_key":1},{"val":0,"is_key":1},{"val":0},{"val":0,"is_key":1},{"val":0,"is_key":1}],)"
      R"("respParaList":[{"val":1,"is_key":1},{"val":0,"is_key":1},{"val":0},{"val":0,"is_key":1},{"val":0,"is_key":1}]}}])");
  EXPECT_NE(h.log().find("no find screenId:-1"), std::string::npos);
  // The copy kept in the monitor record must match the report that was sent, byte for byte.
  mio_json_ptr data(order_monitor_data_copy(h.monitor_copy("sp")));
  EXPECT_EQ(print(data.get()), r[0]);

  // Unchanged: nothing. A freeze change: its entry alone.
  answers(h, {screen_reply(1), screen_reply(0, 0, 300), layer_reply(1, 5, 6)});
  EXPECT_EQ(h.monitor("sp"), 0);
  EXPECT_TRUE(monitor_reports(h).empty());
  // Screen 3 goes from freeze 1 to 0 while screen 1 and its layer answer as before, so one entry
  // out of five is due.
  answers(h, {screen_reply(0), screen_reply(0, 0, 300), layer_reply(1, 5, 6)});
  EXPECT_EQ(h.monitor("sp"), 0);
  r = monitor_reports(h);
  ASSERT_EQ(r.size(), 1u);
  mio_json_ptr one(cJSON_Parse(r[0].c_str()));
  ASSERT_EQ(cJSON_GetArraySize(one.get()), 1);
  EXPECT_EQ(mio_json_getobjectitemint(mio_json_getobjectitem(mio_json_getarrayitem(one.get(), 0), "cmdInfo"), "cmdId"),
            1);
  // A crop change alone sends the layer entry.
  answers(h, {screen_reply(0), screen_reply(0, 0, 300), layer_reply(1, 5, 6, 4)});
  EXPECT_EQ(h.monitor("sp"), 0);
  r = monitor_reports(h);
  ASSERT_EQ(r.size(), 1u);
  one.reset(cJSON_Parse(r[0].c_str()));
  EXPECT_EQ(mio_json_getobjectitemint(mio_json_getobjectitem(mio_json_getarrayitem(one.get(), 0), "cmdInfo"),
                                      "cmdType"),
            2);
}

TEST(SpliceMonitor, MendedLookups) {
  fixture_t f;
  auto& h = f.h;
  // The ids check that screens are matched at full width. 65537 is 65536 + 1 and would fall onto
  // screen 1 if cut to 16 bits, and 40000 would turn negative as a signed 16-bit number.
  ASSERT_EQ(apply(order(2, 0, R"([{"val":0},{"val":1},{"val":2},{"val":0}])") + "," +
                  order(2, 0, R"([{"val":0},{"val":2},{"val":5},{"val":3},{"val":0},{"val":0},{"val":0},{"val":0},{"val":0}])") +
                  "," + order(4, 1, R"([{"val":0},{"val":1},{"val":0}])") + "," +
                  order(4, 1, R"([{"val":0},{"val":65537},{"val":0}])") + "," +
                  order(4, 1, R"([{"val":0},{"val":40000},{"val":0}])")),
            0);
  ASSERT_EQ(screens(h), (std::vector<uint32_t>{1, 2, 65537, 40000}));
  // A cycle asks for a screen and then its layers before it moves to the next screen, so the
  // answers must be queued in that interleaved order. Screens 1 and 65537 get different freeze
  // values, so a mix-up would show in the report.
  answers(h, {screen_reply(0), layer_reply(0), screen_reply(0), layer_reply(3, 0, 0, 0, 7), screen_reply(1),
              screen_reply(1)});
  EXPECT_EQ(h.monitor("sp"), 0);
  std::vector<std::string> r = monitor_reports(h);
  ASSERT_EQ(r.size(), 1u);
  mio_json_ptr all(cJSON_Parse(r[0].c_str()));
  ASSERT_EQ(cJSON_GetArraySize(all.get()), 5);
  auto params = [&](int i) {
    return print(mio_json_getobjectitem(mio_json_getobjectitem(mio_json_getarrayitem(all.get(), i), "cmdInfo"),
                                        "respParaList"));
  };
  // For source type 3 the stream id 7 lands in the last position, index 8.
  EXPECT_EQ(params(1),
            R"([{"val":0,"is_key":1},{"val":2,"is_key":1},{"val":5,"is_key":1},{"val":3},{"val":0},{"val":0},{"val":0},{"val":0},{"val":7}])");
  EXPECT_EQ(params(2), R"([{"val":0,"is_key":1},{"val":1,"is_key":1},{"val":0}])");
  EXPECT_EQ(params(3), R"([{"val":0,"is_key":1},{"val":65537,"is_key":1},{"val":1}])");
  EXPECT_EQ(params(4), R"([{"val":0,"is_key":1},{"val":40000,"is_key":1},{"val":1}])");
}

TEST(SpliceMonitor, EmptyFullSetShortListsAndFailedPasses) {
  fixture_t f;
  auto& h = f.h;
  // Every order skipped: "[]" once, flag lowered.
  ASSERT_EQ(apply(order(4, 6, R"([{"val":1}])") + "," + order(4, 1, R"([{"val":0},{"val":3},{"val":0}])")), 0);
  // Swaps the watched screens for screen 8, which no order names. The poll succeeds but no order
  // finds its screen, so the first full report is an empty array, and sending it still lowers the
  // flag.
  record(h)->screen_info.clear();
  device_splice_screen_data_t other;
  other.n_screen_id = 8;
  record(h)->screen_info.push_back(other);
  answers(h, {screen_reply()});
  EXPECT_EQ(h.monitor("sp"), 0);
  EXPECT_EQ(monitor_reports(h), std::vector<std::string>{"[]"});
  EXPECT_EQ(h.monitor_copy("sp")->n_frist_report_flag, 0);

  // A short "reqParaList" at the screen position: -5, nothing sent, the
  // change seen then is reported by the next pass.
  ASSERT_EQ(apply(order(4, 1, R"([{"val":0},{"val":3},{"val":0}])")), 0);
  answers(h, {screen_reply(0)});
  EXPECT_EQ(h.monitor("sp"), 0);
  ASSERT_EQ(monitor_reports(h).size(), 1u);
  mio_json_ptr orders(order_monitor_list_info_copy(h.monitor_copy("sp")));
  // A 4/2 order without a screen position would be refused by a normal application, so it is put
  // straight into the stored list.
  cJSON_AddItemToArray(orders.get(), cJSON_Parse(order(4, 2, R"([{"val":0}])").c_str()));
  // Hands over a duplicate because the test goes on editing its own tree. The later call passes
  // orders.release() and gives that tree away for good.
  order_monitor_list_info_replace(h.monitor_copy("sp"), cJSON_Duplicate(orders.get(), 1));
  answers(h, {screen_reply(1)});
  h.monitor("sp");
  EXPECT_TRUE(monitor_reports(h).empty());
  cJSON_DeleteItemFromArray(orders.get(), 1);
  order_monitor_list_info_replace(h.monitor_copy("sp"), orders.release());
  // The answer equals the one from the failed pass, yet a report is due: the change from 0 to 1
  // was seen then but never sent, and must not be lost.
  answers(h, {screen_reply(1)});
  EXPECT_EQ(h.monitor("sp"), 0);
  std::vector<std::string> r = monitor_reports(h);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_NE(r[0].find(R"({"val":1}])"), std::string::npos);
}

TEST(SpliceMonitor, ReplyShapesEndTheCycle) {
  struct row_t {
    const char* what;
    std::string reply;
    int32_t result;
  } rows[] = {
      {"no OsdImage", R"([{"ack":"Ok","cmd":"R0401","Freeze":{"enable":1},"Ftb":{"enable":1},"Bkg":{"enable":0},)"
                      R"("Osd":{"enable":0},"screen3D":{"enable":0},"screenHDR":{"hdrEn":0},"brightness":1}])",
       ORDER_ERR_NULL},
      {"only ack and cmd", R"([{"ack":"Ok","cmd":"R0401"}])", ORDER_ERR_NULL},
  };
  // A fresh fixture for each row starts with the first-report flag raised. It must still be 1
  // after the failed cycle, so that the full report is still owed.
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.what);
    fixture_t f;
    auto& h = f.h;
    ASSERT_EQ(apply(order(4, 1, R"([{"val":0},{"val":3},{"val":0}])")), 0);
    answers(h, {r.reply});
    EXPECT_EQ(h.monitor("sp"), r.result);
    EXPECT_TRUE(monitor_reports(h).empty());
    EXPECT_EQ(h.monitor_copy("sp")->n_frist_report_flag, 1);
  }
  // "Ftb" without "enable" keeps the value, cycle after cycle.
  fixture_t f;
  auto& h = f.h;
  ASSERT_EQ(apply(order(4, 0, R"([{"val":0},{"val":3},{"val":0}])")), 0);
  // The reply value 0 is stored as 1. That sets a value the incomplete replies below must leave
  // untouched.
  answers(h, {screen_reply(0, 0)});
  h.monitor("sp");
  EXPECT_EQ(record(h)->screen_info.front().n_ftb_enable, 1);
  std::string no_enable = screen_reply();
  // 18 is the length of the text being replaced, "Ftb" with its object and the value 1. It relies
  // on the default of screen_reply; with another default, find would return npos and replace would
  // throw.
  no_enable.replace(no_enable.find(R"("Ftb":{"enable":1})"), 18, R"("Ftb":{})");
  answers(h, {no_enable, no_enable});
  h.monitor("sp");
  h.monitor("sp");
  EXPECT_EQ(record(h)->screen_info.front().n_ftb_enable, 1);
  EXPECT_EQ(count(h.log(), "p_Ftb is null"), 2u);
}

TEST(SpliceMonitor, ListWithoutTheSplicerClearsItAndReleaseFreesAll) {
  fixture_t f;
  auto& h = f.h;
  h.bind_net("other", SPLICER, 92, "10.0.0.7");
  ASSERT_EQ(apply(order(4, 1, R"([{"val":0},{"val":3},{"val":0}])")), 0);
  answers(h, {screen_reply(1)});
  EXPECT_EQ(h.monitor("sp"), 0);
  EXPECT_EQ(monitor_reports(h).size(), 1u);
  // The new list names the other device alone, and that is what takes the watch away from "sp".
  ASSERT_EQ(apply(order(4, 1, R"([{"val":0},{"val":3},{"val":0}])", "other")), 0);
  // Drops the requests of the first cycle, so the check below sees just what the next cycle sends.
  h.clear_requests();
  EXPECT_EQ(h.monitor("sp"), 0);
  EXPECT_TRUE(h.sent("sp").empty());
  // "null" and not "[]": the device has no list at all now, unlike after a list whose orders were
  // refused.
  EXPECT_EQ(stored(h), "null");
  EXPECT_EQ(order_monitor_data_copy(h.monitor_copy("sp")), nullptr);
  EXPECT_TRUE(screens(h).empty());
  EXPECT_EQ(h.monitor("sp"), 0);
  EXPECT_TRUE(h.sent("sp").empty());

  // Gives the release something to free. The digest text is set for the same reason, so that
  // finding it empty afterwards proves it was reset.
  ASSERT_EQ(apply(order(4, 1, R"([{"val":0},{"val":3},{"val":0}])")), 0);
  order_monitor_md5_replace("abc");
  // ORDER_ERR_OFFLINE is the expected result of a release here, not a sign that it failed.
  EXPECT_EQ(h.release("sp"), ORDER_ERR_OFFLINE);
  auto it = h.monitor_copy("sp");
  EXPECT_EQ(it->p_monitor_info, nullptr);
  EXPECT_EQ(it->p_monitor_list_info, nullptr);
  EXPECT_EQ(it->p_monitor_data, nullptr);
  EXPECT_EQ(order_monitor_md5_get(), "");
}

TEST(SpliceMonitor, UnprintableReportAndLateRaises) {
  fixture_t f;
  auto& h = f.h;
  ASSERT_EQ(apply(order(4, 1, R"([{"val":0},{"val":3},{"val":0}])")), 0);
  answers(h, {screen_reply(1)});
  // Makes the next print of a report fail. The cycle still returns 0, but nothing is sent and the
  // flag stays 1, so the following cycle sends the full set.
  order_monitor_fail_next_print();
  EXPECT_EQ(h.monitor("sp"), 0);
  EXPECT_TRUE(monitor_reports(h).empty());
  EXPECT_EQ(h.monitor_copy("sp")->n_frist_report_flag, 1);
  answers(h, {screen_reply(1)});
  EXPECT_EQ(h.monitor("sp"), 0);
  std::vector<std::string> r = monitor_reports(h);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_NE(r[0].find(R"("cmdId":1)"), std::string::npos);
  // Raised again before a report step: that step sends the whole set.
  h.monitor_copy("sp")->n_frist_report_flag = 1;
  // The answer is unchanged, so this report comes from the raised flag alone. Sending it lowers
  // the flag, and the same answer in the next cycle stays silent.
  answers(h, {screen_reply(1)});
  EXPECT_EQ(h.monitor("sp"), 0);
  EXPECT_EQ(monitor_reports(h).size(), 1u);
  answers(h, {screen_reply(1)});
  EXPECT_EQ(h.monitor("sp"), 0);
  EXPECT_TRUE(monitor_reports(h).empty());
}

// Lists applied while cycles run, and many cycles through successes and
// the ways out: no race (thread sanitizer run), nothing lost (leak check).
TEST(SpliceMonitor, ListApplicationsDuringCyclesAndManyCycles) {
  fixture_t f;
  auto& h = f.h;
  const std::string list = order(4, 1, R"([{"val":0},{"val":3},{"val":0}])") + "," +
                           order(2, 0, R"([{"val":0},{"val":3},{"val":2},{"val":1}])");
  ASSERT_EQ(apply(list), 0);
  // A standing answer is needed because the list changes while cycles run, so the number of
  // requests cannot be known ahead. Layer requests get this screen reply too, and the results of
  // these cycles are not checked.
  h.answer_always("sp", screen_reply(1));
  std::atomic<bool> stop{false};
  std::thread applier([&] {
    for (int i = 0; i < 50 && !stop.load(); ++i) {
      // Every fifth application is an empty list (i = 4, 9, 14 and so on), so cycles also meet a
      // watch that has just been taken away.
      apply(i % 5 == 4 ? std::string() : list);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int i = 0; i < 200; ++i) h.monitor("sp");
  stop.store(true);
  applier.join();
  // The applier may have ended on an empty list, so the list is applied again to give the cycles
  // below something to poll.
  ASSERT_EQ(apply(list), 0);
  // One complete reply, one without the state objects, and one where "Freeze" is a number instead
  // of an object. Taking them in turn mixes good cycles with early exits a few hundred times each.
  const std::string shapes[] = {screen_reply(0), R"([{"ack":"Ok","cmd":"R0401"}])",
                                R"([{"ack":"Ok","cmd":"R0401","Freeze":1}])"};
  for (int i = 0; i < 1000; ++i) {
    h.answer_always("sp", shapes[i % 3]);
    h.monitor("sp");
  }
  EXPECT_EQ(h.release("sp"), ORDER_ERR_OFFLINE);
}

// After every way out of a cycle the lock is free again: a list
// application that follows ends within a bounded wait.
TEST(SpliceMonitor, EveryWayOutReleasesTheLock) {
  // The application runs on its own thread so that the wait can time out if the lock is held.
  // std::launch::async is required: a deferred task would never be reported as ready.
  auto applied_soon = [] {
    auto done = std::async(std::launch::async, [] { return apply(order(4, 1, R"([{"val":0},{"val":3},{"val":0}])")); });
    return done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  };
  {
    fixture_t f;
    auto& h = f.h;
    ASSERT_EQ(apply(order(4, 1, R"([{"val":0},{"val":3},{"val":0}])")), 0);
    for (const std::string& reply : {screen_reply(), std::string(R"([{"ack":"Ok","cmd":"R0401"}])")}) {
      answers(h, {reply});
      h.monitor("sp");
      // Besides testing the lock, this puts the watch list back, so the next way out starts with
      // an order in place.
      EXPECT_TRUE(applied_soon());
    }
    // -18: a result whose "val" is no array, through a direct cycle call is
    // not reachable from a parser; offline and no state pointer are.
    *h.monitor_copy("sp")->p_device_state = DEVICE_OFFLINE;
    EXPECT_EQ(h.monitor("sp"), ORDER_ERR_OFFLINE);
    EXPECT_TRUE(applied_soon());
    *h.monitor_copy("sp")->p_device_state = DEVICE_ONLINE;
    // With this flag set the cycle ends with 0. It is cleared again before the list application,
    // so that the application runs under normal conditions.
    g_monitor_info_init_flag.store(1);
    EXPECT_EQ(h.monitor("sp"), 0);
    g_monitor_info_init_flag.store(0);
    EXPECT_TRUE(applied_soon());
    // A record without screens is a way out of its own, and it counts as success.
    record(h)->screen_info.clear();
    EXPECT_EQ(h.monitor("sp"), 0);
    EXPECT_TRUE(applied_soon());
    answers(h, {screen_reply()});
    // Keeps the pointer to the state cell, because the test sets the field to null to force the -1
    // exit and must restore it before the harness is used again.
    device_state_type_e* p_cell = h.monitor_copy("sp")->p_device_state;
    h.monitor_copy("sp")->p_device_state = nullptr;
    EXPECT_EQ(h.monitor("sp"), -1);
    h.monitor_copy("sp")->p_device_state = p_cell;
    EXPECT_TRUE(applied_soon());
  }
}

}  // namespace
