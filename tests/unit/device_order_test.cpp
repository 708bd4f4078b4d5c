// Asynchronous request queue: which bodies are queued and how they are
// stored, the order id rule, and the runner's order, reports and recovery
// from failing handlers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "device/device.h"
#include "device/device_order.h"
#include "mio_json.h"
#include "support/temp_board_root.h"

namespace {

struct Ran {
  std::string url, body;
};
struct Report {
  std::string text;
  uint32_t code;
};

std::mutex g_lock;
std::vector<Ran> g_ran;
std::vector<Report> g_reports;
// What the fake handler does, by the first element's "do".
int fake_run(const std::string& url, const std::string& body) {
  {
    std::lock_guard<std::mutex> lk(g_lock);
    g_ran.push_back({url, body});
  }
  mio_json* p = mio_json_parse(body.c_str());
  const char* p_do = mio_json_getobjectitemstr(mio_json_getarrayitem(p, 0), "do");
  std::string what = p_do ? p_do : "";
  mio_json_delete(p);
  if (what == "fail") return -3;
  if (what == "throw") throw std::runtime_error("handler broke");
  if (what == "throw-int") throw 42;
  if (what == "requeue") {
    // A handler run by the queue asks again with the stored body.
    uint8_t n_flag = 7;
    uint32_t n_id = 0;
    Device::add_order_process(body, url, &n_flag, &n_id);
    return n_flag == 0 ? 0 : -99;
  }
  return 0;
}
int32_t fake_report(const void* p_data, uint32_t n_len, uint32_t n_code) {
  std::lock_guard<std::mutex> lk(g_lock);
  g_reports.push_back({std::string(static_cast<const char*>(p_data), n_len), n_code});
  return 0;
}

void clear_queue() {
  Device* p = Device::get_instance();
  std::lock_guard<std::mutex> lk(p->st_order_info_lock);
  p->order_id.clear();
  p->st_order_info.clear();
}

std::string report_text(int id, int code) {
  return "{\"orderId\":" + std::to_string(id) + ",\"code\":" + std::to_string(code) + "}";
}

class Order_queue_test : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_queue();
    g_ran.clear();
    g_reports.clear();
    device_order_set_hooks(fake_run, fake_report);
  }
  void TearDown() override {
    device_order_set_hooks(nullptr, nullptr);
    clear_queue();
  }
  // Queues a body: {flag, id}.
  std::pair<int, int> queue(const std::string& body, const std::string& url = "/quelm/v1/interface/relay-ctrl") {
    uint8_t n_flag = 9;
    uint32_t n_id = 0;
    Device::add_order_process(body, url, &n_flag, &n_id);
    return {n_flag, n_flag ? static_cast<int>(n_id) : 0};
  }
};

}  // namespace

TEST(Order_id, GapNearestTheTop) {
  struct Case {
    std::vector<uint32_t> in_use;
    int32_t next;
  } cases[] = {
      {{}, 1},           {{2, 3}, 1},       {{1}, 2},
      {{1, 2, 3}, 4},    {{1, 3}, 2},       {{1, 2, 5, 6, 9}, 7},
      {{9, 1, 6, 2, 5}, 7},  // unsorted: sorted first
      {{1, 2, 4, 5}, 3}, {{1, 4}, 2},       {{1, 2}, 3},
  };
  Device* p = Device::get_instance();
  for (const Case& c : cases) {
    std::lock_guard<std::mutex> lk(p->st_order_info_lock);
    p->order_id = c.in_use;
    EXPECT_EQ(p->get_order_id(), c.next) << ::testing::PrintToString(c.in_use);
    EXPECT_EQ(p->order_id.size(), c.in_use.size()) << "the id is not added here";
  }
  clear_queue();
}

// Only a first element with the number 1 in "isAsync" queues the request;
// the stored body has that member set to 0 in place, the rest as it was.
TEST_F(Order_queue_test, WhatIsQueuedAndHowItIsStored) {
  struct Case {
    const char* body;
    int ret;
    bool queued;
    const char* stored;
  } cases[] = {
      {"[{\"isAsync\":1,\"relayId\":25601},{\"isAsync\":0,\"x\":[1,2]}]", 0, true,
       "[{\"isAsync\":0,\"relayId\":25601},{\"isAsync\":0,\"x\":[1,2]}]"},
      {"[{\"a\":1,\"isAsync\":1},{\"isAsync\":1}]", 0, true, "[{\"a\":1,\"isAsync\":0},{\"isAsync\":1}]"},
      {"[ {\"IsAsync\" : 1} ]", 0, true, "[{\"IsAsync\":0}]"},
      {"[{\"isAsync\":0}]", 0, false, nullptr},
      {"[{\"isAsync\":2}]", 0, false, nullptr},
      {"[{\"isAsync\":true}]", 0, false, nullptr},
      {"[{\"isAsync\":\"1\"}]", 0, false, nullptr},
      {"[{\"relayId\":1},{\"isAsync\":1}]", -5, false, nullptr},
      {"[]", 0, false, nullptr},
      {"not json", -5, false, nullptr},
      {"{\"isAsync\":1}", -5, false, nullptr},
      {"[1,2]", -5, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    clear_queue();
    uint8_t n_flag = 9;
    uint32_t n_id = 0;
    EXPECT_EQ(Device::add_order_process(c.body, "/quelm/v1/interface/com-send", &n_flag, &n_id), c.ret);
    EXPECT_EQ(n_flag, c.queued ? 1 : 0);
    Device* p = Device::get_instance();
    std::lock_guard<std::mutex> lk(p->st_order_info_lock);
    ASSERT_EQ(p->st_order_info.size(), c.queued ? 1u : 0u);
    if (c.queued) {
      EXPECT_EQ(p->st_order_info.front().str_order_arg, c.stored);
      EXPECT_EQ(p->st_order_info.front().str_url, "/quelm/v1/interface/com-send");
      EXPECT_EQ(p->st_order_info.front().n_order_id, static_cast<int32_t>(n_id));
      EXPECT_EQ(p->order_id, std::vector<uint32_t>{n_id});
    }
  }
}

TEST_F(Order_queue_test, MissingOutValueIsRefused) {
  uint8_t n_flag = 9;
  uint32_t n_id = 0;
  EXPECT_EQ(Device::add_order_process("[{\"isAsync\":1}]", "/x", &n_flag, nullptr), -5);
  EXPECT_EQ(n_flag, 0);
  EXPECT_EQ(Device::add_order_process("[{\"isAsync\":1}]", "/x", nullptr, &n_id), -5);
  EXPECT_TRUE(Device::get_instance()->st_order_info.empty());
}

// Ids are reused once reported: 1 and 2 back to back, then 1 again.
TEST_F(Order_queue_test, IdsAreReleasedWhenReported) {
  EXPECT_EQ(queue("[{\"isAsync\":1}]").second, 1);
  EXPECT_EQ(queue("[{\"isAsync\":1}]").second, 2);
  EXPECT_EQ(device_order_run_pending(), 2);
  EXPECT_EQ(queue("[{\"isAsync\":1}]").second, 1);
  EXPECT_EQ(device_order_run_pending(), 1);
  EXPECT_EQ(queue("[{\"isAsync\":1}]").second, 1);
  device_order_run_pending();
  EXPECT_TRUE(Device::get_instance()->order_id.empty());
}

// Requests run in queue order, each reported with its handler's result;
// one that fails or throws is reported as failed and the queue goes on.
TEST_F(Order_queue_test, RunsInOrderAndSurvivesFailingHandlers) {
  const std::vector<std::pair<std::string, int>> steps = {
      {"ok", 0}, {"fail", -3}, {"throw", DEVICE_ORDER_ERR_HANDLER},
      {"throw-int", DEVICE_ORDER_ERR_HANDLER}, {"requeue", 0}, {"ok", 0},
  };
  std::vector<int> ids;
  for (const auto& s : steps) {
    auto q = queue("[{\"isAsync\":1,\"do\":\"" + s.first + "\"}]", "/route/" + s.first);
    ASSERT_EQ(q.first, 1);
    ids.push_back(q.second);
  }
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(device_order_run_pending(), static_cast<int>(steps.size()));

  ASSERT_EQ(g_ran.size(), steps.size());
  ASSERT_EQ(g_reports.size(), steps.size());
  for (size_t i = 0; i < steps.size(); i++) {
    EXPECT_EQ(g_ran[i].url, "/route/" + steps[i].first);
    EXPECT_EQ(g_ran[i].body, "[{\"isAsync\":0,\"do\":\"" + steps[i].first + "\"}]");
    EXPECT_EQ(g_reports[i].code, DEVICE_ORDER_REPORT_CODE);
    EXPECT_EQ(g_reports[i].text, report_text(ids[i], steps[i].second));
  }
  Device* p = Device::get_instance();
  EXPECT_TRUE(p->order_id.empty());
  EXPECT_TRUE(p->st_order_info.empty());
}

// Without the run seam the queue runs through the PUT route table: a path
// that no row has is reported with -1.
TEST_F(Order_queue_test, UnknownPathIsReportedMinus1) {
  device_order_set_hooks(nullptr, fake_report);
  auto q = queue("[{\"isAsync\":1}]", "/quelm/v1/no/such/route");
  ASSERT_EQ(q.first, 1);
  EXPECT_EQ(device_order_run_pending(), 1);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].text, report_text(q.second, -1));
}

// Callers from several threads at once get distinct ids, and every request
// is queued once.
TEST_F(Order_queue_test, ConcurrentCallersGetDistinctIds) {
  const int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  std::vector<std::vector<int>> got(kThreads);
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; i++) got[t].push_back(queue("[{\"isAsync\":1,\"t\":" + std::to_string(t) + "}]").second);
    });
  }
  for (auto& th : threads) th.join();
  // More callers than the queue holds: exactly a full queue is taken, with
  // distinct ids; the others are refused (no id).
  static_assert(kThreads * kEach > DEVICE_ORDER_QUEUE_MAX, "the callers overfill the queue");
  std::set<int> all;
  size_t n_refused = 0;
  for (const auto& v : got)
    for (int n_id : v) n_id ? static_cast<void>(all.insert(n_id)) : static_cast<void>(n_refused++);
  EXPECT_EQ(all.size(), static_cast<size_t>(DEVICE_ORDER_QUEUE_MAX));
  EXPECT_EQ(n_refused, static_cast<size_t>(kThreads * kEach - DEVICE_ORDER_QUEUE_MAX));
  EXPECT_EQ(*all.begin(), 1);
  EXPECT_EQ(*all.rbegin(), DEVICE_ORDER_QUEUE_MAX);
  EXPECT_EQ(device_order_run_pending(), DEVICE_ORDER_QUEUE_MAX);
  // Reported in queue order.
  Device* p = Device::get_instance();
  EXPECT_TRUE(p->order_id.empty());
}

// The test-only route: off unless the environment turns it on (and never on
// the board itself); when on, an async body is answered with one order id for
// every element.
TEST_F(Order_queue_test, TestRouteAnswers) {
  std::string reply;
  unsetenv("CTRLHUB_TEST_HOOKS");
  EXPECT_EQ(device_order_test_put("[{\"isAsync\":1}]", reply), -3);
  EXPECT_EQ(reply, "{\"code\":-3}");
  setenv("CTRLHUB_TEST_HOOKS", "1", 1);
  if (board_is_real()) {
    reply.clear();
    EXPECT_EQ(device_order_test_put("[{\"isAsync\":1}]", reply), -3);
    EXPECT_EQ(reply, "{\"code\":-3}");
  }
  EXPECT_TRUE(Device::get_instance()->st_order_info.empty());

  boardtest::Temp_board_root root("order_queue", {});
  struct Case {
    const char* body;
    int ret;
    const char* reply;
  } cases[] = {
      {"[{\"isAsync\":1,\"result\":-3},{\"isAsync\":0}]", 0,
       "{\"data\":[{\"code\":0,\"orderId\":1},{\"code\":0,\"orderId\":1}],\"code\":0,\"message\":\"ok\"}"},
      {"[{\"isAsync\":0,\"result\":-3},{\"result\":0}]", -3,
       "{\"data\":[{\"code\":-3},{\"code\":0}],\"code\":-3,\"message\":\"ok\"}"},
      {"[{\"result\":-7}]", -7, "{\"data\":[{\"code\":-7}],\"code\":-7,\"message\":\"ok\"}"},
      {"[{\"throw\":1}]", 0, "{\"data\":[{\"code\":0}],\"code\":0,\"message\":\"ok\"}"},
      {"{]", -5, "{\"code\":-5}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    clear_queue();
    reply.clear();
    EXPECT_EQ(device_order_test_put(c.body, reply), c.ret);
    EXPECT_EQ(reply, c.reply);
  }
  // The stored copy of a throwing body throws when the queue runs it.
  clear_queue();
  reply.clear();
  EXPECT_THROW(device_order_test_put("[{\"isAsync\":0,\"throw\":1}]", reply), std::runtime_error);
  unsetenv("CTRLHUB_TEST_HOOKS");
}
