// Distributed AV system on the driver harness: the two command texts, their
// parameter checks and which answers acknowledge.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "mio_json.h"
#include "order/order.h"
#include "support/driver_harness.h"

namespace {

using drivertest::Driver_harness;

// Drives commands of one networked model through the driver harness and compares the packets sent,
// the return codes and the result lists. A parameter list goes in by position and comes out as a
// one-element JSON array; a list that fails its checks is refused by the command call itself.
// Answers are fed in packet by packet, and the first element of a packet decides whether the
// waiting command succeeds. The whole array then decides whether the result carries the real list
// or the plain success entry. The tests build their own harness, so sent packets and reports start
// out empty.
constexpr uint32_t SYSTEM = 0xF0050C;
const char* const SWITCH = R"([{"val":1},{"val":2},{"val":2},{"val":4},{"val":0}])";
// The list built when all elements acknowledge; SUCCESS below is what a waiting caller gets when
// the command succeeded without such a list.
const char* const RESULT = R"([{"valType":5,"val":1,"valDesc":"4.2"}])";
const char* const SUCCESS = R"([{"valType":5,"val":0,"valDesc":"success"}])";

TEST(DistributedSystem, CommandTexts) {
  // Values map by position to screenId, layerId, sourceType, inputId and cropId. A source value of
  // 2 is sent as 3, so SWITCH and the row with 3 give the same text, while 0 and 4 pass unchanged.
  // Keys match in any case and fractions are cut: {"VAL":7.9} becomes screenId 7.
  struct {
    uint32_t id;
    const char* params;
    std::string text;
  } rows[] = {
      {0, SWITCH, R"([{"cmd":"W0706","screenId":1,"layerId":2,"sourceType":3,"inputId":4,"cropId":0}])"},
      {0, R"([{"val":1},{"val":2},{"val":3},{"val":4},{"val":0}])",
       R"([{"cmd":"W0706","screenId":1,"layerId":2,"sourceType":3,"inputId":4,"cropId":0}])"},
      {0, R"([{"VAL":7.9},{"val":0},{"val":4},{"val":12},{"val":1}])",
       R"([{"cmd":"W0706","screenId":7,"layerId":0,"sourceType":4,"inputId":12,"cropId":1}])"},
      {0, R"([{"val":1},{"val":1},{"val":0},{"val":1},{"val":1}])",
       R"([{"cmd":"W0706","screenId":1,"layerId":1,"sourceType":0,"inputId":1,"cropId":1}])"},
      {1, R"([{"val":1},{"val":7}])", R"([{"cmd":"W0805","screenId":1,"presetId":7}])"},
  };
  // Pins the exact length, so a stray space or line end in the expected text would show up here
  // first.
  EXPECT_EQ(rows[0].text.size(), 80u);
  EXPECT_EQ(rows[4].text.size(), 43u);
  for (auto& r : rows) {
    SCOPED_TRACE(r.params);
    // A new harness per row keeps sent() down to this row's single packet.
    Driver_harness h;
    h.bind_net("das", SYSTEM, 81);
    h.answer_none("das");
    ASSERT_EQ(h.command("das", 0, r.id, r.params, false), 0);
    h.step();
    EXPECT_EQ(h.sent("das"), std::vector<std::string>{r.text});
  }
}

TEST(DistributedSystem, BadParametersSendNothing) {
  // A missing value gives -1000, whether the list is short or the element has another key such as
  // "value". A value of the wrong type, or an object in place of the list, gives -18.
  struct {
    uint32_t id;
    const char* params;
    int32_t code;
  } rows[] = {
      {0, R"([{"val":1},{"val":2},{"val":2},{"val":4}])", -1000},
      {0, R"([{"val":1},{"val":2},{"val":"2"},{"val":4},{"val":0}])", -18},
      {1, R"([{"val":1}])", -1000},
      {1, R"([{"val":1},{"value":7}])", -1000},
      {1, R"([{"val":"1"},{"val":7}])", -18},
      {1, R"({"val":1})", -18},
      {0, "[]", -1000},
      {1, "[]", -1000},
  };
  Driver_harness h;
  h.bind_net("das", SYSTEM, 81);
  for (auto& r : rows) {
    SCOPED_TRACE(r.params);
    EXPECT_EQ(h.command("das", 0, r.id, r.params, true), r.code);
  }
  // One harness serves all rows, so this covers the whole table.
  EXPECT_TRUE(h.sent("das").empty());
}

TEST(DistributedSystem, WhichAnswersAcknowledge) {
  // The key "ack" matches in any case but the value "Ok" must match exactly. Packets are judged
  // singly, so an answer cut in two is no answer. With "Fail" first the command times out even
  // though "Ok" follows; with "Ok" first it succeeds, and "Busy" after it costs only the list.
  struct {
    const char* what;
    std::vector<std::string> answer;  // one received packet each
    const char* result;               // null: -4001; "" success without a list
  } rows[] = {
      {"Ok", {R"([{"ack":"Ok"}])"}, RESULT},
      {"ACK as key", {R"([{"ACK":"Ok","id":3}])"}, RESULT},
      {"two Ok", {R"([{"ack":"Ok"},{"ack":"Ok"}])"}, RESULT},
      {"OK as value", {R"([{"ack":"OK"}])"}, nullptr},
      {"empty array", {"[]"}, nullptr},
      {"a single object", {R"({"ack":"Ok"})"}, nullptr},
      {"other, then Ok", {R"([{"ack":"Fail"},{"ack":"Ok"}])"}, nullptr},
      {"not JSON", {"Ok"}, nullptr},
      {"split over two packets", {R"([{"ack")", R"(:"Ok"}])"}, nullptr},
      {"Ok, then other", {R"([{"ack":"Ok"},{"ack":"Busy"}])"}, ""},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    Driver_harness h;
    h.bind_net("das", SYSTEM, 81);
    h.answer_split("das", r.answer);
    send_pack_data_t out;
    const int32_t n = h.command("das", 0, 1, R"([{"val":1},{"val":7}])", true, &out, 2000);
    // Takes ownership of the result list, which is freed at the end of the row whatever the
    // outcome.
    mio_json_ptr list(out.p_result_data);
    if (!r.result) {
      EXPECT_EQ(n, ORDER_ERR_TIMEOUT);
      EXPECT_EQ(list.get(), nullptr);
    } else {
      EXPECT_EQ(n, 0);
      // An empty expected text stands for the plain success entry, as in the row "Ok, then other".
      EXPECT_EQ(drivertest::print(list.get()), *r.result ? r.result : SUCCESS);
    }
  }
}

// Nobody waits: the engine's report carries the list only when every
// element acknowledged.
TEST(DistributedSystem, AsynchronousReports) {
  struct {
    const char* answer;
    bool list;
  } rows[] = {{R"([{"ack":"Ok"}])", true}, {R"([{"ack":"Ok"},{"ack":"Busy"}])", false}};
  for (auto& r : rows) {
    SCOPED_TRACE(r.answer);
    Driver_harness h;
    h.bind_net("das", SYSTEM, 81);
    h.answer("das", r.answer);
    ASSERT_EQ(h.command("das", 0, 1, R"([{"val":1},{"val":7}])", false), 0);
    // Steps until the report appears, at most five times, so a lost report fails the size check
    // below instead of hanging.
    for (int i = 0; i < 5 && h.reports(ORDER_REPORT_CMD_RESULT).empty(); ++i) h.step();
    auto rep = h.reports(ORDER_REPORT_CMD_RESULT);
    ASSERT_EQ(rep.size(), 1u);
    mio_json_ptr j(cJSON_Parse(rep[0].c_str()));
    // The result code is 0 in both rows; a partly acknowledged answer differs only by the absent
    // respParaList.
    EXPECT_EQ(mio_json_getobjectitemint(j.get(), "cmdResult"), 0);
    const cJSON* resp = mio_json_getobjectitem(mio_json_getobjectitem(j.get(), "cmdInfo"), "respParaList");
    if (r.list) {
      EXPECT_EQ(drivertest::print(resp), RESULT);
    } else {
      EXPECT_EQ(resp, nullptr);
    }
  }
}

}  // namespace
