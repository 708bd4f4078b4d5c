// Paperless presentation system, video matrix and DALI lighting gateway on
// the driver harness: their frames, the refusals that queue nothing, and
// the immediate result report of a command sent without an answer.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <list>
#include <string>
#include <vector>

#include "mio_json.h"
#include "order/order.h"
#include "order/paperless_system.h"
#include "support/driver_harness.h"

namespace {

using drivertest::Driver_harness;
using drivertest::hex;
using drivertest::to_hex;

constexpr uint32_t PAPERLESS = 0xF00518;
constexpr uint32_t MATRIX = 0xF004EE;
constexpr uint32_t DALI = 0xF0052D;

struct fixture_t {
  Driver_harness h;
  fixture_t() {
    h.bind_net("pl", PAPERLESS, 81);
    h.bind_uart("vm", MATRIX, 82, 3, 5);
    h.bind_net("dali", DALI, 83);
  }
};

struct row_t {
  const char* vi;
  uint32_t id;
  const char* params;
  std::string frame;  // empty: refused with code
  int32_t code;
};

void check_rows(const std::vector<row_t>& rows) {
  for (const row_t& r : rows) {
    SCOPED_TRACE(std::string(r.vi) + " " + std::to_string(r.id) + " " + r.params);
    fixture_t f;
    EXPECT_EQ(f.h.command(r.vi, 0, r.id, r.params, false), r.code);
    auto sent = f.h.sent(r.vi);
    auto rep = f.h.reports(ORDER_REPORT_CMD_RESULT);
    if (r.code == 0) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0], r.frame) << to_hex(sent[0]);
      EXPECT_EQ(rep.size(), 1u);
    } else {
      EXPECT_TRUE(sent.empty());
      EXPECT_TRUE(rep.empty());
      std::lock_guard<std::mutex> g(g_send_pack_operation_lock);
      EXPECT_TRUE(send_pack_list.empty());
    }
  }
}

TEST(PaperlessSystem, FramesAndRefusals) {
  check_rows({
      {"pl", 0, R"([{"val":1},{"val":258},{"val":1}])", hex("4E 4F 00 00 00 01 00 00 01 02 02"), 0},
      {"pl", 1, R"([{"val":12},{"val":3},{"val":0}])", hex("4E 4F 00 00 00 0C 00 00 00 03 05"), 0},
      {"pl", 0, R"([{"val":1},{"val":2},{"val":0}])", hex("4E 4F 00 00 00 01 00 00 00 02 01"), 0},
      {"pl", 1, R"([{"val":1},{"val":2},{"val":1},{"val":9}])", hex("4E 4F 00 00 00 01 00 00 00 02 04"), 0},
      {"pl", 0, R"([{"val":-1},{"val":4660},{"val":0}])", hex("4E 4F FF FF FF FF 00 00 12 34 01"), 0},
      // An action without a code would go out as a 10-byte frame.
      {"pl", 0, R"([{"val":1},{"val":2},{"val":2}])", "", -18},
      {"pl", 0, R"([{"val":1},{"val":2}])", "", -1000},
      {"pl", 1, "[]", "", -1000},
      {"pl", 0, R"([{"val":1},{"val":"2"},{"val":0}])", "", -18},
      {"pl", 2, R"([{"val":1},{"val":2},{"val":0}])", "", -3},
  });
}

TEST(PaperlessSystem, ReportsAtOnceAndASyncCallerGetsSuccess) {
  fixture_t f;
  const char* params = R"([{"val":1},{"val":258},{"val":1}])";
  ASSERT_EQ(f.h.command("pl", 0, 0, params, false, nullptr, 1000, 9), 0);
  EXPECT_EQ(f.h.reports(ORDER_REPORT_CMD_RESULT),
            (std::vector<std::string>{R"({"orderId":9,"code":0,"cmdResult":0,"deviceId":"pl","seqId":"seq-pl",)"
                                      R"("cmdInfo":{"cmdType":0,"cmdId":0,"reqParaList":[{"val":1},{"val":258},{"val":1}]}})"}));
  f.h.clear_reports();
  send_pack_data_t out;
  ASSERT_EQ(f.h.command("pl", 0, 1, params, true, &out, 30000), 0);
  mio_json_ptr res(out.p_result_data);
  mio_json_text t(cJSON_PrintUnformatted(res.get()));
  EXPECT_STREQ(t.get(), R"([{"valType":5,"val":0,"valDesc":"success"}])");
  EXPECT_EQ(f.h.reports(ORDER_REPORT_CMD_RESULT).size(), 1u);
}

TEST(PaperlessSystem, UnselectedReplyCheckLooksForTheText) {
  Driver_harness h;
  for (auto& c : {std::make_pair(std::string("xx4E 4Fyy"), true), std::make_pair(hex("4E 4F 00 01"), false)}) {
    std::list<send_pack_data_t> sent(1);
    std::list<unpack_pack_data_t> got(1);
    got.front().str_data_buf = c.first;
    EXPECT_EQ(paperless_system_unpack_check_func_default(sent.begin(), got.begin()), 0);
    mio_json_ptr res(sent.front().p_result_data);
    EXPECT_EQ(sent.front().e_result == PACK_MATCH_SUCCEES, c.second);
    if (c.second) {
      mio_json_text t(cJSON_PrintUnformatted(res.get()));
      EXPECT_STREQ(t.get(), R"([{"valType":5,"val":1,"valDesc":"4.2"}])");
    }
  }
}

TEST(VideoMatrix, TextsAndRefusals) {
  check_rows({
      {"vm", 0, R"([{"val":2},{"val":5}])", "2x5.", 0},
      {"vm", 1, R"([{"val":12},{"val":"1,3"}])", "12x1,3.", 0},
      {"vm", 3, R"([{"val":3}])", "3all.", 0},
      {"vm", 2, R"([{"val":0}])", "all1.", 0},
      {"vm", 2, R"([{"x":"y"},{"val":5}])", "all1.", 0},
      {"vm", 0, R"([{"val":-1},{"val":0}])", "-1x0.", 0},
      {"vm", 0, R"([{"val":2.9},{"val":1}])", "2x1.", 0},
      {"vm", 1, R"([{"val":1},{"val":""}])", "1x.", 0},
      {"vm", 0, R"([{"val":2},{"val":"5"}])", "", -18},
      {"vm", 1, R"([{"val":2},{"val":5}])", "", -18},
      {"vm", 0, R"([{"val":2}])", "", -1000},
      {"vm", 2, "[]", "all1.", 0},
  });
}

TEST(DaliGateway, FramesAndRefusals) {
  check_rows({
      {"dali", 0, R"([{"val":5},{"val":1}])", hex("55 AA 02 AA 01 08 00 07 02 05 01 01 00 01 01 AA"), 0},
      {"dali", 1, R"([{"val":5},{"val":128}])", hex("55 AA 02 AA 01 08 00 0A 02 05 03 02 00 04 00 00 00 80 AA"), 0},
      {"dali", 2, R"([{"val":70},{"val":50}])", hex("55 AA 02 AA 01 08 00 0A 00 00 04 02 00 04 00 00 00 32 AA"), 0},
      {"dali", 3, R"([{"val":3},{"val":1}])", hex("55 AA 02 AA 01 08 00 07 02 03 02 04 00 01 00 AA"), 0},
      {"dali", 4, R"([{"val":63},{"val":16}])", hex("55 AA 02 AA 01 08 00 07 02 3F 06 04 00 01 10 AA"), 0},
      {"dali", 0, R"([{"val":64},{"val":0}])", hex("55 AA 02 AA 01 08 00 07 00 00 01 01 00 01 00 AA"), 0},
      {"dali", 0, R"([{"val":-1},{"val":2}])", hex("55 AA 02 AA 01 08 00 07 02 FF 01 01 00 01 00 AA"), 0},
      {"dali", 0, R"([{"val":1},{"val":-1}])", hex("55 AA 02 AA 01 08 00 07 02 01 01 01 00 01 00 AA"), 0},
      {"dali", 1, R"([{"val":1},{"val":300}])", hex("55 AA 02 AA 01 08 00 0A 02 01 03 02 00 04 00 00 00 2C AA"), 0},
      {"dali", 3, R"([{"val":1},{"val":0}])", hex("55 AA 02 AA 01 08 00 07 02 01 02 04 00 01 01 AA"), 0},
      {"dali", 0, R"([{"val":"5"},{"val":1}])", "", -18},
      {"dali", 0, R"([{"val":5}])", "", -1000},
      {"dali", 0, "[]", "", -1000},
  });
}

TEST(DaliGateway, GatewayBytesEndNothing) {
  fixture_t f;
  auto& h = f.h;
  ASSERT_EQ(h.command("dali", 0, 0, R"([{"val":5},{"val":1}])", false), 0);
  h.feed("dali", hex("55 AA 02 AA 01 08 00 07 02 05 01 01 00 01 01 AA"));
  h.step();
  ASSERT_EQ(h.command("dali", 0, 0, R"([{"val":5},{"val":0}])", false), 0);
  EXPECT_EQ(h.sent("dali").size(), 2u);
  EXPECT_EQ(h.reports(ORDER_REPORT_CMD_RESULT).size(), 2u);
  // The row's unpack, called as the engine never does: a miss, nothing changed.
  const match_pack_process_t* row = match_pack_find_row(DALI, nullptr);
  ASSERT_NE(row, nullptr);
  std::list<send_pack_data_t> sent(1);
  std::list<unpack_pack_data_t> got(1);
  sent.front().str_data_buf = "abc";
  got.front().str_data_buf = "abc";
  EXPECT_EQ(row->unpack_process_func(sent.begin(), got.begin()), 0);
  EXPECT_EQ(sent.front().e_result, PACK_MATCH_WAIT);
  EXPECT_EQ(sent.front().p_result_data, nullptr);
  EXPECT_EQ(got.front().str_data_buf, "abc");
  EXPECT_NE(h.log().find(" deviceId does not match [cmd_type:0] [cmd_id:0]"), std::string::npos);
}

}  // namespace
