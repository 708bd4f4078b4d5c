// Conference cameras on the driver harness: the VISCA frame of every
// builder, refusals that queue nothing, the immediate result report, the
// queue of unanswered packets and a restored camera's reconnect.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <fstream>
#include <string>
#include <vector>

#include "mio_json.h"
#include "order/order.h"
#include "support/driver_harness.h"
#include "support/log_lines.h"

namespace {

using drivertest::Driver_harness;
using drivertest::hex;
using drivertest::to_hex;

// Sends orders as JSON parameters through the driver harness and reads back the frames sent to the
// camera, the reports raised and the log. The fixture binds one camera on the network and one on a
// serial port. An order is finished once its frame is sent: its result is reported at once, no
// packet stays in send_pack_list and the camera's later answers change nothing, so unanswered
// orders cannot hold up the next. A refused order leaves neither a frame nor a report. The last
// test does without the fixture and restores its camera from the device list file.
constexpr uint32_t CAMERA_NET = 0xF00505;
constexpr uint32_t CAMERA_COM = 0xF00508;

// [{"val":a},{"val":b},...]
std::string vals(std::vector<double> v) {
  // An empty vector gives "[]". %g writes whole numbers without a decimal point and keeps 2.7 as
  // it is, but it holds six significant digits, so larger values would be rounded.
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    char buf[32];
    snprintf(buf, sizeof(buf), "%s{\"val\":%g}", i ? "," : "", v[i]);
    s += buf;
  }
  return s + "]";
}

// A plain struct and not a gtest fixture, so a test can make one for all its rows or a new one per
// row.
struct fixture_t {
  Driver_harness h;
  fixture_t() {
    h.bind_net("cam", CAMERA_NET, 71);
    h.bind_uart("cam2", CAMERA_COM, 72, 3, 4);
  }
};

TEST(ConferenceCamera, EveryBuilderSendsItsFrame) {
  struct {
    uint32_t id;
    // The camera address has a fixed place in each command's list and is not simply the last
    // value: id 1 takes the second, so {1, 1, 7} goes to address 1 and the 7 is ignored. Where an
    // address is given, the frame starts with 0x80 plus it, so address 8 gives 88.
    std::string params;
    // Many values go out as decimal digits, one per byte, with the leading byte taking two: 1234
    // is 01 02 03 04 and 16384 is 16 03 08 04. The short form keeps two digits before the last, so
    // 255 is 25 05 and 1234 is 23 04. Negative values become 0. Others go out as the low byte: 300
    // is 2C. Id 24 sends (value - 60) / 10, so 219 gives 0F and 0 gives -6, which is FA. A
    // fraction is dropped: 2.7 acts as 2.
    const char* frame;
  } rows[] = {
      {0, "[]", "88 30 01 FF"},
      {0, vals({5, 6}), "88 30 01 FF"},
      {1, vals({1, 1}), "81 01 04 00 02 FF"},
      {1, vals({0, 2}), "82 01 04 00 03 FF"},
      {1, vals({1, 8}), "88 01 04 00 02 FF"},
      {1, vals({1, 1, 7}), "81 01 04 00 02 FF"},
      {2, vals({3, 1234, 1}), "81 01 04 47 01 02 03 04 FF"},
      {2, vals({3, 4000, 1}), "81 01 04 47 04 00 00 00 FF"},
      {2, vals({3, 5, 1}), "81 01 04 47 00 00 00 05 FF"},
      {2, vals({3, 16384, 1}), "81 01 04 47 16 03 08 04 FF"},
      {2, vals({3, -5, 1}), "81 01 04 47 00 00 00 00 FF"},
      {2, vals({0, 0, 3}), "83 01 04 07 00 FF"},
      {2, vals({2.7, 0, 1}), "81 01 04 07 03 FF"},
      {3, vals({3, 1234, 1}), "81 01 04 48 01 02 03 04 FF"},
      {3, vals({1, 0, 1}), "81 01 04 08 02 FF"},
      {4, vals({4, 1}), "81 01 04 35 05 FF"},
      {4, vals({5, 1}), "81 01 04 10 05 FF"},
      {5, vals({3, 25, 1}), "81 01 04 43 00 00 02 05 FF"},
      {5, vals({3, 255, 1}), "81 01 04 43 00 00 25 05 FF"},
      {6, vals({3, 7, 1}), "81 01 04 44 00 00 00 07 FF"},
      {7, vals({1, 1}), "81 01 04 3A 01 FF"},
      {8, vals({0, 0, 1}), "81 01 04 0A 00 FF"},
      {8, vals({1, 0, 2}), "82 01 04 0A 02 FF"},
      {8, vals({3, 37, 1}), "81 01 04 4A 00 00 03 07 FF"},
      {8, vals({3, 21, 1}), "81 01 04 4A 00 00 02 01 FF"},
      {8, vals({3, 123, 1}), "81 01 04 4A 00 00 12 03 FF"},
      {8, vals({3, 1234, 1}), "81 01 04 4A 00 00 23 04 FF"},
      {8, vals({3, -5, 1}), "81 01 04 4A 00 00 00 00 FF"},
      {9, vals({5, 3}), "83 01 04 39 10 FF"},
      {10, vals({3, 8, 1}), "81 01 04 4B 00 00 00 08 FF"},
      {11, vals({3, 12, 0, 1}), "81 01 04 4C 00 00 01 02 FF"},
      {11, vals({4, 0, 9, 1}), "81 01 04 2C 09 FF"},
      {11, vals({4, 0, 12, 1}), "81 01 04 2C 12 FF"},
      {12, vals({3, 15, 1}), "81 01 04 4D 00 00 01 05 FF"},
      {13, vals({0, 0, 1}), "81 01 04 3E 02 FF"},
      {13, vals({5, 7, 1}), "81 01 04 4E 00 00 00 07 FF"},
      {14, vals({1, 1}), "81 01 04 33 03 FF"},
      {15, vals({1, 3, 1}), "81 01 04 54 03 FF"},
      {15, vals({0, 3, 1}), "81 01 04 53 03 FF"},
      {16, vals({10, 1}), "81 01 04 5B 10 FF"},
      {17, vals({1, 3}), "83 01 04 23 01 FF"},
      {18, vals({3, 11, 1}), "81 01 04 42 00 00 01 01 FF"},
      {19, vals({0, 1}), "81 01 04 63 04 FF"},
      {20, vals({2, 5, 1}), "81 01 04 3F 02 05 FF"},
      {20, vals({1, 10, 1}), "81 01 04 3F 01 0A FF"},
      {20, vals({1, 300, 1}), "81 01 04 3F 01 2C FF"},
      {21, vals({1, 2}), "82 01 04 61 03 FF"},
      {22, vals({0, 1}), "81 01 04 66 02 FF"},
      {23, vals({3, 1}), "81 01 04 A4 03 FF"},
      {24, vals({60, 1}), "81 01 04 49 00 00 00 00 FF"},
      {24, vals({100, 1}), "81 01 04 49 00 00 00 04 FF"},
      {24, vals({200, 1}), "81 01 04 49 00 00 00 0E FF"},
      {24, vals({219, 1}), "81 01 04 49 00 00 00 0F FF"},
      {24, vals({220, 1}), "81 01 04 49 00 00 00 10 FF"},
      {24, vals({0, 1}), "81 01 04 49 00 00 00 FA FF"},
      {25, vals({0, 24, 20, 0, 0, 1}), "81 01 06 01 18 14 03 01 FF"},
      {25, vals({8, 20, 20, 0, 0, 1}), "81 01 06 01 14 14 03 03 FF"},
      {25, vals({0, 300, 20, 0, 0, 1}), "81 01 06 01 2C 14 03 01 FF"},
      {25, vals({9, 5, 5, 1234, 56, 2}), "82 01 06 02 05 05 01 02 03 04 00 00 05 06 FF"},
      {25, vals({10, 1, 1, 12345, -3, 1}), "81 01 06 03 01 01 12 03 04 05 00 00 00 00 FF"},
      {25, vals({11, 7, 7, 7, 7, 1}), "81 01 06 04 FF"},
      {25, vals({12, 0, 0, 0, 0, 1}), "81 01 06 05 FF"},
      {26, vals({0, 1}), "81 01 04 58 01 FF"},
      {27, vals({1}), "81 01 04 A0 10 FF"},
      {28, vals({123, 1}), "81 01 04 A1 00 00 12 03 FF"},
      {29, vals({15, 1}), "81 01 04 A2 00 00 01 05 FF"},
      {30, vals({2}), "82 01 04 A5 10 FF"},
      {31, vals({0, 1}), "81 01 04 A9 00 FF"},
      {32, vals({2, 1}), "81 01 04 AA 02 FF"},
      {33, vals({1, 1}), "81 01 04 AB 03 FF"},
      {34, vals({10, 1}), "81 01 04 4F 00 00 00 0A FF"},
      {34, vals({300, 1}), "81 01 04 4F 00 00 00 2C FF"},
      {35, vals({0, 3}), "83 01 06 08 02 FF"},
      {37, vals({3, 42, 1}), "81 01 04 25 00 00 04 02 FF"},
      {37, vals({1, 0, 1}), "81 01 04 25 02 FF"},
  };
  fixture_t f;
  for (auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.id) + " " + r.params);
    // The harness is shared by all rows, so earlier frames and reports must go before one of each
    // can be expected.
    f.h.clear_requests();
    f.h.clear_reports();
    ASSERT_EQ(f.h.command("cam", 0, r.id, r.params.c_str(), false), 0);
    auto sent = f.h.sent("cam");
    // Must stop the test on failure, as the next line reads the first element.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(to_hex(sent[0]), r.frame);
    // The report is there although the harness has fed no answer from the camera.
    EXPECT_EQ(f.h.reports(ORDER_REPORT_CMD_RESULT).size(), 1u);
  }
}

TEST(ConferenceCamera, FrameTextIsLoggedWhereEachBuilderLogsIt) {
  struct {
    uint32_t id;
    std::string params;
    const char* line;  // null: no text line
  } rows[] = {
      {0, "[]", nullptr},
      {1, vals({1, 1}), nullptr},
      {7, vals({1, 2}), nullptr},
      // Focus shows its text before the address goes in.
      {3, vals({1, 0, 1}), "str_base_data:8x 01 04 08 02 FF"},
      {3, vals({3, 1234, 2}), "str_base_data:8x 01 04 48 01 02 03 04 FF"},
      {2, vals({0, 0, 3}), "str_base_data:83 01 04 07 00 FF"},
      {27, vals({1}), "str_base_data:81 01 04 A0 10 FF"},
  };
  fixture_t f;
  for (auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.id) + " " + r.params);
    // The log keeps growing over the rows, so the count before the command is needed to see
    // whether this one added a line.
    const size_t n_before = drivertest::lines_with(f.h.log(), "str_base_data:").size();
    ASSERT_EQ(f.h.command("cam", 0, r.id, r.params.c_str(), false), 0);
    auto lines = drivertest::lines_with(f.h.log(), "str_base_data:");
    // Also proves, for the rows with a null line, that the command logged no frame text at all.
    ASSERT_EQ(lines.size(), n_before + (r.line ? 1 : 0));
    if (r.line) {
      // Searched for inside the line, since the logger may put its own text around the frame.
      EXPECT_NE(lines.back().find(r.line), std::string::npos) << lines.back();
    }
  }
}

TEST(ConferenceCamera, RefusalsQueueAndReportNothing) {
  struct {
    uint32_t type, id;
    std::string params;
    // -1000 is returned for a list that is too short, -18 for a value of the wrong type or out of
    // range, and -3 for a type or id with no builder. The values 255 and -1 for id 20, and 50 for
    // id 24, where (50 - 60) / 10 is -1, would each put an FF into the frame, the byte that ends
    // it.
    int32_t code;
    // Null where the row does not check the log.
    const char* log;
  } rows[] = {
      {0, 2, vals({0, 1}), -1000, nullptr},  // zoom stop: the address is missing
      {0, 11, vals({0, 0, 0}), -1000, nullptr},
      {0, 25, vals({11, 0, 0, 0, 0}), -1000, nullptr},
      {0, 8, vals({3, 5}), -1000, nullptr},
      {0, 1, R"([{"val":"1"},{"val":1}])", -18, "p_arg_data_0->type not cJSON_Number"},
      {0, 1, R"([{"val":1},{"val":"1"}])", -18, "p_arg_data_1->type not cJSON_Number"},
      {0, 11, R"([{"val":0},{"val":0},{"val":0},{"val":"1"}])", -18, "p_arg_data_3->type not cJSON_Number"},
      {0, 25, R"([{"val":0},{"val":0},{"val":0},{"val":0},{"val":0},{"val":"1"}])", -18,
       "p_arg_data_5->type not cJSON_Number"},
      {0, 1, vals({1, 0}), -18, "camera addr:0 error"},
      {0, 1, vals({1, 9}), -18, "camera addr:9 error"},
      {0, 1, vals({1, 10}), -18, "camera addr:10 error"},
      {0, 1, vals({1, -1}), -18, "camera addr:-1 error"},
      {0, 20, vals({1, 255, 1}), -18, nullptr},
      {0, 20, vals({1, -1, 1}), -18, nullptr},
      {0, 24, vals({50, 1}), -18, nullptr},
      {0, 25, vals({0, 255, 1, 0, 0, 1}), -18, nullptr},
      {0, 2, vals({4, 0, 1}), -18, "camera_zoom error!"},
      {0, 9, vals({6, 1}), -18, "camera_ae error!"},
      {0, 20, vals({3, 1, 1}), -18, "cameraMemory error!"},
      {0, 25, vals({13, 0, 0, 0, 0, 1}), -18, "camera_LRReverse error!"},
      {0, 37, vals({4, 0, 1}), -18, "camera_GAIN error!"},
      {0, 7, vals({2, 1}), -18, nullptr},
      {0, 1, R"({"val":1})", -18, "p_in_data not cJSON_Array"},
      {0, 36, vals({0, 1}), -3, nullptr},
      {1, 1, vals({1, 1}), -3, nullptr},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.id) + " " + r.params);
    // A new harness per row, so that the message looked for cannot come from an earlier row.
    fixture_t f;
    // Both ways of calling have to refuse alike: a synchronous caller gets the code back directly
    // and is not left waiting for an answer.
    for (bool sync : {false, true}) {
      EXPECT_EQ(f.h.command("cam", r.type, r.id, r.params.c_str(), sync), r.code);
      EXPECT_TRUE(f.h.sent("cam").empty());
      EXPECT_TRUE(f.h.reports(ORDER_REPORT_CMD_RESULT).empty());
      // send_pack_list is shared with the order code and read under its lock. The guard ends with
      // each pass, so the next command does not run while the test holds it.
      std::lock_guard<std::mutex> g(g_send_pack_operation_lock);
      EXPECT_TRUE(send_pack_list.empty());
    }
    if (r.log) {
      EXPECT_NE(f.h.log().find(r.log), std::string::npos) << r.log;
    }
  }
}

TEST(ConferenceCamera, ResultIsReportedAtOnceAndASyncCallerGetsSuccess) {
  fixture_t f;
  auto& h = f.h;
  const char* params = R"([{"val":3},{"val":1234},{"val":1}])";
  // The last argument, 7, is the order's number and comes back as orderId in the report.
  ASSERT_EQ(h.command("cam", 0, 2, params, false, nullptr, 1000, 7), 0);
  auto rep = h.reports(ORDER_REPORT_CMD_RESULT);
  ASSERT_EQ(rep.size(), 1u);
  // The whole text is compared, so the order of the keys and the unchanged parameter list are part
  // of what is checked.
  EXPECT_EQ(rep[0], R"({"orderId":7,"code":0,"cmdResult":0,"deviceId":"cam","seqId":"seq-cam",)"
                    R"("cmdInfo":{"cmdType":0,"cmdId":2,"reqParaList":[{"val":3},{"val":1234},{"val":1}]}})");

  // Synchronous and the camera silent: answered at once, reported all the same.
  h.clear_reports();
  send_pack_data_t out;
  const uint64_t before = h.now();
  ASSERT_EQ(h.command("cam2", 0, 1, R"([{"val":1},{"val":2}])", true, &out, 30000), 0);
  // Measured on the harness clock: less time than the 30000 allowed has passed, so the call did
  // not sit out its timeout.
  EXPECT_LT(h.now() - before, 30000u);
  // The result tree belongs to the caller; the smart pointer takes it over and frees it.
  mio_json_ptr res(out.p_result_data);
  mio_json_text t(cJSON_PrintUnformatted(res.get()));
  EXPECT_STREQ(t.get(), R"([{"valType":5,"val":0,"valDesc":"success"}])");
  EXPECT_EQ(out.p_param, nullptr);
  EXPECT_EQ(h.reports(ORDER_REPORT_CMD_RESULT).size(), 1u);
  EXPECT_EQ(to_hex(h.sent("cam2").at(0)), "82 01 04 00 02 FF");

  // The camera's answers (ack, completion) are matched to nothing and
  // reported by nobody.
  h.clear_reports();
  h.feed("cam", hex("90 41 FF"));
  h.feed("cam", hex("90 51 FF"));
  h.step();
  h.step();
  EXPECT_TRUE(h.reports(ORDER_REPORT_CMD_RESULT).empty());
}

TEST(ConferenceCamera, UnansweredPacketsNeverHoldTheChannel) {
  fixture_t f;
  auto& h = f.h;
  // The long timeout keeps this packet from simply expiring, so a queue that waited for its answer
  // would still be blocked below.
  ASSERT_EQ(h.command("cam", 0, 1, R"([{"val":1},{"val":1}])", false, nullptr, 60000), 0);
  ASSERT_EQ(h.command("cam", 0, 1, R"([{"val":0},{"val":1}])", false, nullptr, 60000), 0);
  EXPECT_EQ(h.sent("cam").size(), 2u);
  // The two frames above are dropped here, so the count of 200 at the end covers the loop alone.
  h.clear_requests();
  // Even passes are synchronous and odd ones are not, so the two kinds follow each other on one
  // channel with no answer in between.
  for (int i = 0; i < 200; ++i)
    ASSERT_EQ(h.command("cam", 0, 2, R"([{"val":1},{"val":0},{"val":1}])", i % 2 == 0, nullptr, 60000), 0) << i;
  h.step();
  h.step();
  EXPECT_EQ(h.sent("cam").size(), 200u);
  std::lock_guard<std::mutex> g(g_send_pack_operation_lock);
  EXPECT_TRUE(send_pack_list.empty());
}

TEST(ConferenceCamera, RestoredCameraComesOnlineWhenItsReconnectSucceeds) {
  Driver_harness h;
  {
    // Has to be written before deive_order_start_init, which restores the cameras from this list.
    // The model id 15729925 is CAMERA_NET, 0xF00505, in decimal.
    std::ofstream(h.board_file(ORDER_DEVICE_LIST_PATH))
        << R"([{"device_vi_id":"cam-r","device_id":5170,"device_model_id":15729925,"device_type":0,)"
           R"("monitor_state":0,"type":3,"slot":0,"connctor":0,"cascadeId":0,"ip":"10.2.2.3","port":"5678"}])";
  }
  // Set before the start so that the first connect fails and the restored camera begins offline.
  h.set_connect_result(-4000);
  ASSERT_EQ(deive_order_start_init(), 0);
  // The number is the device_id from the list above; the two have to agree.
  h.track("cam-r", 5170);
  EXPECT_EQ(h.command("cam-r", 0, 1, R"([{"val":1},{"val":1}])", false), ORDER_ERR_OFFLINE);
  h.set_connect_result(0);
  // With connecting allowed again, this pass brings the camera online without any new bind.
  h.probe_pass();
  EXPECT_TRUE(h.online("cam-r"));
  // Compared as a whole list: one change to online, and no other state report, for the failed
  // start or otherwise.
  EXPECT_EQ(h.reports(ORDER_REPORT_ONLINE_STATE), (std::vector<std::string>{R"({"deviceId":"cam-r","state":1})"}));
  EXPECT_EQ(h.command("cam-r", 0, 1, R"([{"val":1},{"val":1}])", false), 0);
  // One frame for two orders: the one refused while offline was not kept to be sent after the
  // reconnect.
  EXPECT_EQ(h.sent("cam-r"), (std::vector<std::string>{hex("81 01 04 00 02 FF")}));
}

}  // namespace
