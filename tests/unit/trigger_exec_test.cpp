// Event list executors run step by step: delays end a call and are passed
// over by the next one, events without parameters are skipped, a broken
// order event abandons the list, the acting backup runs no trigger. Only
// events without an SDK request are used here (USB, delay, unknown types,
// refused network and order events); the port sends are covered end to
// end against the simulator.
#include <gtest/gtest.h>

#include <string>

#include "device/device.h"
#include "mio_json.h"
#include "trigger_event/trigger.h"

namespace {

struct json_t {
  mio_json* p;
  explicit json_t(const char* text) : p(mio_json_parse(text)) {}
  ~json_t() { mio_json_delete(p); }
};

TEST(RuleClock, DelayPassedAcrossTheWrap) {
  struct row_t {
    uint32_t end, now;
    bool passed;
  } rows[] = {
      {1000, 999, false},         {1000, 1000, true},        {1000, 5000, true},
      {0xfffffff0u, 0x10, true},  // end before the wrap, now after it
      {0x10, 0xfffffff0u, false},  // end after the wrap, now before it
      {0x7fffffffu, 0, false},
  };
  for (const row_t& r : rows) EXPECT_EQ(rule_delay_passed(r.end, r.now), r.passed) << r.end << " " << r.now;
}

TEST(RuleExecutor, DelaySplitsTheListIntoCalls) {
  json_t list(R"([
    {"eventName":"u","eventDesc":"d","eventPara":{"type":7}},
    {"eventName":"wait","eventDesc":"d","eventPara":{"type":4,"portMode":500}},
    {"eventName":"bare"},
    {"eventPara":{"type":7}},
    {"eventPara":{"type":9}}])");
  conditional_event_t e;
  e.str_trigger_id = "r1";
  EXPECT_EQ(do_event_json(list.p, e), 0);
  EXPECT_EQ(e.n_run_flag, 1);
  EXPECT_EQ(e.n_event_sum, 5u);
  EXPECT_EQ(e.n_delay_flag, 1);
  EXPECT_EQ(e.n_run_seqid, 1u);  // still on the delay
  EXPECT_NE(e.n_delay_end_time, 0u);

  EXPECT_EQ(do_event_json(list.p, e), 0);
  EXPECT_EQ(e.n_delay_flag, 0);
  EXPECT_EQ(e.n_delay_end_time, 0u);
  EXPECT_EQ(e.n_run_seqid, 5u);  // complete
}

TEST(RuleExecutor, RefusedNetworkEventGoesOnAndOrderWithoutParametersAbandons) {
  json_t list(R"([
    {"eventPara":{"type":2,"portMode":0,"paraInfo":{"para1":"10.0.0.9"},"eventData":"AQ=="}},
    {"eventPara":{"type":2,"portMode":2,"paraInfo":{"para1":"10.0.0.9","para2":"1"},"eventData":"AQ=="}},
    {"eventPara":{"type":2,"portMode":0,"paraInfo":{"para1":"10.0.0.9","para2":5},"eventData":"AQ=="}},
    {"eventPara":{"type":8,"paraInfo":{}}},
    {"eventPara":{"type":7}}])");
  conditional_event_t e;
  EXPECT_EQ(do_event_json(list.p, e), -5);
  EXPECT_EQ(e.n_run_seqid, 3u);  // stopped on the order event: neither complete nor delayed
  EXPECT_EQ(e.n_delay_flag, 0);
  EXPECT_LT(e.n_run_seqid, e.n_event_sum);
}

TEST(RuleExecutor, NullListLeavesTheEntryAlone) {
  conditional_event_t e;
  e.n_run_seqid = 4;
  EXPECT_EQ(do_event_json(nullptr, e), -5);
  EXPECT_EQ(e.n_run_flag, 0);
  EXPECT_EQ(e.n_run_seqid, 4u);
}

class TriggerExec : public ::testing::Test {
 protected:
  void SetUp() override {
    Trigger* t = Trigger::get_instance();
    add(t->event_list, 1, R"({"eventId":1,"eventPara":{"type":4,"portMode":250}})");
    add(t->event_list, 2, R"({"eventId":2,"eventPara":{"type":8,"paraInfo":{}}})");
    add(t->event_list, 3, R"({"eventId":3,"eventPara":{"type":7}})");
    add(t->event_list, 4, R"({"eventId":4,"name":"no para"})");
    add(t->io_trigger_list, 10, R"({"triggerId":10,"triggerPara":{"triggerPortType":1,"eventInfo":{"eventIds":[
        {"eventId":1,"eventMode":0},{"eventId":2,"eventMode":0},{"eventId":77,"eventMode":1},
        {"eventId":3,"eventMode":0},{"eventId":4,"eventMode":0},{"eventId":99,"eventMode":0},
        {"eventId":1,"eventMode":6}]}}})");
    add(t->io_trigger_list, 11, R"({"triggerId":11,"triggerPara":{"eventInfo":{"eventIds":[]}}})");
    add(t->io_trigger_list, 12, R"({"triggerId":12,"triggerPara":{"eventInfo":{}}})");
  }
  void TearDown() override {
    Trigger* t = Trigger::get_instance();
    for (auto* v : {&t->event_list, &t->io_trigger_list}) {
      for (list_t& e : *v) mio_json_delete(e.json);
      v->clear();
    }
    device_mode_data_t& m = Device::get_instance()->st_mode_data;
    m.n_mode_flag = 0;
    m.n_device_mode = 0;
    m.n_current_real_mode = 0;
  }
  static void add(std::vector<list_t>& v, uint32_t id, const char* text) {
    list_t e;
    e.n_id = id;
    e.json = mio_json_parse(text);
    ASSERT_NE(e.json, nullptr) << text;
    v.push_back(e);
  }
  static list_t key(uint32_t id) {
    list_t k;
    k.n_id = id;
    return k;
  }
  static trigger_event_t entry(uint32_t id) {
    trigger_event_t e;
    e.n_trigger_id = id;
    e.e_type = TRIGGER_IO;
    return e;
  }
};

TEST_F(TriggerExec, RunsEventIdsInStepsAndPassesOverOrders) {
  trigger_event_t e = entry(10);
  EXPECT_EQ(Trigger::do_event(e, key(10)), 0);
  EXPECT_EQ(e.n_event_sum, 7u);
  EXPECT_EQ(e.n_delay_flag, 1);
  EXPECT_EQ(e.n_run_seqid, 0u);
  EXPECT_EQ(Trigger::do_event(e, key(10)), 0);
  EXPECT_EQ(e.n_delay_flag, 0);
  EXPECT_EQ(e.n_run_seqid, 7u);
}

TEST_F(TriggerExec, MissingTriggerOrEventIds) {
  trigger_event_t e = entry(99);
  EXPECT_EQ(Trigger::do_event(e, key(99)), -3);  // not stored (deleted meanwhile)
  e = entry(12);
  EXPECT_EQ(Trigger::do_event(e, key(12)), -3);
  e = entry(10);
  e.e_type = TRIGGER_UART;  // looked up in its own list only
  EXPECT_EQ(Trigger::do_event(e, key(10)), -3);
  e = entry(11);
  EXPECT_EQ(Trigger::do_event(e, key(11)), 0);
  EXPECT_EQ(e.n_event_sum, 0u);  // complete at once: its loop removes it
  EXPECT_GE(e.n_run_seqid, e.n_event_sum);
}

TEST_F(TriggerExec, ActingBackupRunsNothing) {
  device_mode_data_t& m = Device::get_instance()->st_mode_data;
  m.n_mode_flag = 1;
  m.n_device_mode = 1;
  m.n_current_real_mode = 1;
  trigger_event_t e = entry(10);
  EXPECT_EQ(Trigger::do_event(e, key(10)), 0);
  EXPECT_EQ(e.n_run_flag, 0);
  EXPECT_EQ(e.n_event_sum, 0u);
  EXPECT_EQ(Trigger::do_timeline_event_id(2), 0);  // would be -5 otherwise
}

TEST_F(TriggerExec, TimelineEventsAndLookUps) {
  EXPECT_EQ(Trigger::do_timeline_event_id(2), -5);  // order without parameters
  EXPECT_EQ(Trigger::do_timeline_event_id(1), 0);   // delays are the timeline's own
  EXPECT_EQ(Trigger::do_timeline_event_id(3), 0);
  EXPECT_EQ(Trigger::do_timeline_event_id(42), 0);

  uint32_t n = 123;
  EXPECT_EQ(Trigger::get_event_type(2, &n), 0);
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(Trigger::get_event_type(4, &n), -3);
  EXPECT_EQ(Trigger::get_event_type(42, &n), -3);
  EXPECT_EQ(Trigger::get_delay_event_len_ms(1, &n), 0);
  EXPECT_EQ(n, 250u);
  EXPECT_EQ(Trigger::get_delay_event_len_ms(4, &n), -3);
  EXPECT_EQ(Trigger::get_delay_event_len_ms(42, &n), -3);
}

}  // namespace
