// Threshold rules: reading a posted rule set, and the evaluation loop and
// the event runner stepped one pass at a time on an injected rule clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "device/device.h"
#include "mio_json.h"
#include "order/order.h"
#include "support/order_test_support.h"
#include "support/temp_board_root.h"
#include "trigger_event/threshold.h"

namespace {

std::atomic<uint32_t> g_now{0};
uint32_t test_clock() { return g_now.load(); }

std::mutex g_rep_lock;
std::vector<std::string> g_fired;
void record_fired(const std::string& str_text, uint32_t n_code) {
  std::lock_guard<std::mutex> g(g_rep_lock);
  if (n_code == THRESHOLD_FIRED_REPORT_CODE) g_fired.push_back(str_text);
}

std::vector<std::string> g_ran;  // rule ids of the runs the runner executed
int32_t record_run(cJSON* p_list, conditional_event_t& st_run) {
  g_ran.push_back(st_run.str_trigger_id);
  st_run.n_run_flag = 1;
  st_run.n_event_sum = static_cast<uint32_t>(mio_json_getarraysize(p_list));
  st_run.n_run_seqid = st_run.n_event_sum;
  return 0;
}

std::atomic<int> g_fail_objects{0};
cJSON* failing_object() {
  if (g_fail_objects.load() > 0) {
    --g_fail_objects;
    return nullptr;
  }
  return mio_json_createobject();
}

std::string rule(const std::string& id, const std::string& logic, int time, const std::string& conds,
                 const std::string& events = "[]", int enable = 1) {
  return "{\"isEnable\":" + std::to_string(enable) + ",\"triggerId\":\"" + id +
         "\",\"triggeringTime\":" + std::to_string(time) + ",\"triggerName\":\"n-" + id +
         "\",\"logicFunc\":\"" + logic + "\",\"eventList\":" + events + ",\"thresholdInfo\":" + conds + "}";
}

std::string cond(const std::string& id, const std::string& dev, int compare, int type, const std::string& value) {
  return "{\"deviceId\":\"" + dev + "\",\"thresholdId\":\"" + id + "\",\"cmdType\":3,\"cmdId\":4,\"compare\":" +
         std::to_string(compare) + ",\"valueType\":" + std::to_string(type) + ",\"value\":\"" + value + "\"}";
}

int post(const std::string& rules, std::string* p_reply = nullptr) {
  std::string reply;
  const int n = Device::order_device_threshold_value_set("{\"key\":\"k1\",\"data\":[" + rules + "]}", reply);
  if (p_reply) *p_reply = reply;
  return n;
}

void set_var(const std::string& dev, float f, const std::string& text = "") {
  conditional_variable_t v;
  v.str_vi_device_id = dev;
  v.n_cmd_type = 3;
  v.n_cmd_id = 4;
  v.st_data.f_data = f;
  v.st_data.str_data = text;
  conditional_variable_add_process(v);
}

class Threshold : public ::testing::Test {
 protected:
  boardtest::Temp_board_root root{"ctrlhub_thr", {"/userdata/iot/conf/device"}};
  device_state_type_e* cell = nullptr;

  void SetUp() override {
    Device::get_instance()->st_mode_data.n_mode_flag = 0;  // not the acting backup
    order_engine_reset();
    threshold_value_start_init();
    std::string r;
    Device::set_threshold_clear("", r);
    conditional_event_list_clear();
    conditional_variable_clear_process();
    rule_set_clock(test_clock);
    threshold_set_report_sink(record_fired);
    conditional_set_executor(record_run);
    g_fired.clear();
    g_ran.clear();
    device_bind_data_t d = ordertest::device("dev", 7, 0x7E58);
    cell = new device_state_type_e(DEVICE_ONLINE);
    d.p_device_state = cell;
    ASSERT_EQ(device_bind_list_insert(d), 0);
    set_var("dev", 30.0f);
  }
  void TearDown() override {
    order_engine_reset();
    delete cell;
    std::string r;
    Device::set_threshold_clear("", r);
    conditional_event_list_clear();
    rule_set_clock(nullptr);
    threshold_set_report_sink(nullptr);
    threshold_set_report_object_maker(nullptr);
    conditional_set_executor(nullptr);
  }

  // Fired reports since the last call.
  size_t fired() {
    std::lock_guard<std::mutex> g(g_rep_lock);
    const size_t n = g_fired.size();
    g_fired.clear();
    return n;
  }
  bool pass_fires(uint32_t now) {
    g_now = now;
    conditional_trigger_value_update_pass(now);
    return fired() == 1;
  }
};

TEST_F(Threshold, HoldOffCountsFromTheLastFiringAcrossTheWrap) {
  // t1: 30 > 20 holds throughout.
  ASSERT_EQ(post(rule("r", "t1", 10, "[" + cond("t1", "dev", 2, 10, "20") + "]")), 0);
  struct step_t {
    uint32_t now;
    bool fires;
  } steps[] = {
      {5000, true},            // first firing at once
      {5500, false},  {15000, false},  // 10 000 ms after: not yet
      {15001, true},  {25001, false}, {25002, true},
      {0xFFFFF000u, true},     // long after
      {0xFFFFF000u + 10000u, false},  // wrapped past 2^32
      {0xFFFFF000u + 10001u, true},
  };
  for (const step_t& s : steps) EXPECT_EQ(pass_fires(s.now), s.fires) << s.now;
  EXPECT_EQ(conditional_event_list_size(), 5u);  // one run per firing
}

TEST_F(Threshold, FalsePassDoesNotRearmAndDisabledRuleStaysCurrent) {
  ASSERT_EQ(post(rule("r", "t1", 10, "[" + cond("t1", "dev", 2, 10, "20") + "]")), 0);
  EXPECT_TRUE(pass_fires(1000));
  set_var("dev", 10.0f);
  EXPECT_FALSE(pass_fires(2000));
  set_var("dev", 30.0f);
  EXPECT_FALSE(pass_fires(3000));  // true again 2 s later: still held off
  EXPECT_TRUE(pass_fires(11001));

  // Disabled: evaluated (b_flag and the value kept current), never fired.
  std::string reply;
  Device::order_device_threshold_switch(R"([{"triggerId":"r","isEnable":0}])", reply);
  set_var("dev", 40.0f);
  EXPECT_FALSE(pass_fires(30000));
  {
    std::lock_guard<std::mutex> g(g_conditional_trigger_list_lock);
    const threshold_data_t& c = g_conditional_trigger_list.front().threshold_list.front();
    EXPECT_TRUE(c.b_flag);
    EXPECT_FLOAT_EQ(c.st_real_value.st_data.f_data, 40.0f);
  }
  Device::order_device_threshold_switch(R"([{"triggerId":"r","isEnable":1}])", reply);
  EXPECT_TRUE(pass_fires(30500));  // its hold-off since 11 001 is long over
}

TEST_F(Threshold, ConditionsOfUnboundOfflineOrUnreadDevicesAreFalse) {
  ASSERT_EQ(post(rule("r", "t1 || t2 || t3", 0,
                      "[" + cond("t1", "gone", 2, 10, "20") + "," + cond("t2", "dev", 2, 10, "20") + "," +
                          cond("t3", "other", 2, 10, "20") + "]")),
            0);
  set_var("gone", 30.0f);
  *cell = DEVICE_OFFLINE;
  EXPECT_FALSE(pass_fires(1000));
  *cell = DEVICE_ONLINE;
  EXPECT_TRUE(pass_fires(2000));
}

TEST_F(Threshold, TextAndNumberThresholds) {
  // Variable "3" against "20": as text "3" > "20"; as a number 3 < 20.
  set_var("dev", 3.0f, "3");
  ASSERT_EQ(post(rule("s", "a", 0, "[" + cond("a", "dev", 2, 9, "20") + "]") + "," +
                 rule("n", "b", 0, "[" + cond("b", "dev", 2, 10, "20") + "]")),
            0);
  g_now = 100;
  conditional_trigger_value_update_pass(100);
  std::lock_guard<std::mutex> g(g_rep_lock);
  EXPECT_EQ(g_fired, std::vector<std::string>{"{\"triggerId\":\"s\"}"});
}

TEST_F(Threshold, FailedReportObjectSkipsThatReportOnly) {
  ASSERT_EQ(post(rule("r", "t1", 0, "[" + cond("t1", "dev", 2, 10, "20") + "]",
                      R"([{"eventPara":{"type":2}}])")),
            0);
  threshold_set_report_object_maker(failing_object);
  g_fail_objects = 1;
  EXPECT_FALSE(pass_fires(1000));  // not reported, but queued
  EXPECT_EQ(conditional_event_list_size(), 1u);
  EXPECT_TRUE(pass_fires(2000));  // the next firing is reported
  EXPECT_FALSE(do_conditional_event_pass(2000, nullptr));
  EXPECT_EQ(g_ran, (std::vector<std::string>{"r", "r"}));
  EXPECT_EQ(conditional_event_list_size(), 0u);
}

TEST_F(Threshold, RunnerWaitsOutDelaysAndRunsOthersMeanwhile) {
  conditional_set_executor(nullptr);  // the real executor; USB events send nothing here
  ASSERT_EQ(post(rule("a", "t1", 100, "[" + cond("t1", "dev", 2, 10, "20") + "]",
                      R"([{"eventPara":{"type":7}},{"eventPara":{"type":4,"portMode":2000}},{"eventPara":{"type":7}}])") +
                 "," + rule("z", "t1", 100, "[" + cond("t1", "dev", 2, 10, "20") + "]", "null")),
            0);
  EXPECT_EQ(conditional_event_list_size(), 0u);
  g_now = 1000;
  conditional_trigger_value_update_pass(1000);
  EXPECT_EQ(conditional_event_list_size(), 2u);
  uint32_t n_end = 0;
  // "a" stops on its delay; "z" has no list: removed having run nothing.
  EXPECT_TRUE(do_conditional_event_pass(1000, &n_end));
  EXPECT_EQ(n_end, 3000u);
  EXPECT_EQ(conditional_event_list_size(), 1u);
  // A run queued meanwhile goes first; the delayed one waits.
  conditional_event_t st_new;
  st_new.str_trigger_id = "late";
  st_new.p_event_list_json = mio_json_parse(R"([{"eventPara":{"type":7}}])");
  conditional_event_list_push(st_new);
  EXPECT_TRUE(do_conditional_event_pass(3000, &n_end));  // "late" done, "a" at its end: not yet over
  EXPECT_EQ(conditional_event_list_size(), 1u);
  EXPECT_FALSE(do_conditional_event_pass(3001, &n_end));
  EXPECT_EQ(conditional_event_list_size(), 0u);
}

TEST_F(Threshold, ReaderCodesAndWhatIsKept) {
  struct case_t {
    const char* name;
    std::string body;
    int code;
    std::vector<std::string> ids;
    bool file;
  } cases[] = {
      {"second rule lacks logicFunc",
       "{\"key\":\"k\",\"data\":[" + rule("a", "x", 0, "[]") +
           ",{\"isEnable\":1,\"triggerId\":\"b\",\"triggeringTime\":0,\"triggerName\":\"b\"}]}",
       -5, {"a"}, false},
      {"isEnable as text", "{\"key\":\"k\",\"data\":[" + rule("a", "x", 0, "[]") +
                               ",{\"isEnable\":\"1\",\"triggerId\":\"b\"}," + rule("c", "x", 0, "[]") + "]}",
       -1, {"a", "c"}, true},
      {"value abc as a number", "{\"key\":\"k\",\"data\":[" +
                                    rule("a", "x", 0, "[" + cond("x", "dev", 2, 10, "abc") + "]") + "]}",
       -1, {"a"}, true},
      {"key not text", "{\"key\":1,\"data\":[]}", -18, {}, false},
      {"data not array", "{\"key\":\"k\",\"data\":{}}", -18, {}, false},
      {"thresholdInfo not array", "{\"key\":\"k\",\"data\":[" + rule("a", "x", 0, "{}") + "]}", -18, {}, false},
      {"not JSON", "{", -5, {}, false},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    std::string r;
    post(rule("old", "x", 0, "[]"));
    EXPECT_EQ(Device::order_device_threshold_value_set(c.body, r), c.code);
    EXPECT_EQ(r, "{\"data\":[],\"code\":" + std::to_string(c.code) + ",\"message\":\"ok\"}");
    std::vector<std::string> ids;
    {
      std::lock_guard<std::mutex> g(g_conditional_trigger_list_lock);
      for (const conditional_trigger_t& t : g_conditional_trigger_list) ids.push_back(t.str_trigger_id);
    }
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(root.exists(THRESHOLD_FILE_PATH), c.file);
  }
  // The condition with "abc" is dropped, "20.5abc" reads as 20.5, and a
  // number beyond the float range as the conversion gives it.
  EXPECT_EQ(post(rule("a", "x", 0,
                      "[" + cond("x", "dev", 2, 10, "abc") + "," + cond("y", "dev", 2, 10, " 20.5abc") + "," +
                          cond("z", "dev", 2, 10, "1e999") + "," + cond("w", "dev", 2, 8, "-1e50") + "]")),
            -1);
  std::lock_guard<std::mutex> g(g_conditional_trigger_list_lock);
  const std::vector<threshold_data_t> v(g_conditional_trigger_list.front().threshold_list.begin(),
                                        g_conditional_trigger_list.front().threshold_list.end());
  ASSERT_EQ(v.size(), 3u);
  EXPECT_FLOAT_EQ(v[0].st_threshold_value.st_data.f_data, 20.5f);
  EXPECT_EQ(v[1].str_id, "z");
  EXPECT_TRUE(std::isinf(v[1].st_threshold_value.st_data.f_data) && v[1].st_threshold_value.st_data.f_data > 0);
  EXPECT_TRUE(std::isinf(v[2].st_threshold_value.st_data.f_data) && v[2].st_threshold_value.st_data.f_data < 0);
}

}  // namespace
