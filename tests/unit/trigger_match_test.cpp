// Trigger matching without the service around it: the byte pattern test of
// COM triggers, IO and CAN matching, and when time triggers are due (local
// time of a set time zone, the pass bounds given).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "mio_json.h"
#include "trigger_event/trigger.h"

namespace {

class TriggerMatch : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    clear();
  }
  void TearDown() override { clear(); }

  static void clear() {
    Trigger* p = Trigger::get_instance();
    std::lock_guard<std::recursive_mutex> lk(p->trigger_operation_lock);
    for (auto* v : {&p->com_trigger_list, &p->io_trigger_list, &p->can_trigger_list, &p->time_trigger_list}) {
      for (list_t& st : *v) mio_json_delete(st.json);
      v->clear();
    }
    p->trigger_event.clear();
  }

  static void add(std::vector<list_t>& v, uint32_t n_id, const std::string& str_para) {
    list_t st;
    st.n_id = n_id;
    st.json = mio_json_parse(("{\"triggerId\":" + std::to_string(n_id) + ",\"triggerPara\":" + str_para + "}").c_str());
    ASSERT_NE(st.json, nullptr) << str_para;
    std::lock_guard<std::recursive_mutex> lk(Trigger::get_instance()->trigger_operation_lock);
    v.push_back(st);
  }

  // Ids queued since the last call, in order; the queue emptied.
  static std::vector<uint32_t> fired() {
    Trigger* p = Trigger::get_instance();
    std::lock_guard<std::recursive_mutex> lk(p->trigger_operation_lock);
    std::vector<uint32_t> v;
    for (const trigger_event_t& e : p->trigger_event) v.push_back(e.n_trigger_id);
    p->trigger_event.clear();
    return v;
  }

  static void uart(uint32_t n_port, const std::string& str) {
    std::string s = str;
    Trigger::uart_trigger_event(n_port, reinterpret_cast<int8_t*>(&s[0]), static_cast<uint32_t>(s.size()));
  }
};

std::string bytes(std::initializer_list<int> l) {
  std::string s;
  for (int b : l) s.push_back(static_cast<char>(b));
  return s;
}

TEST_F(TriggerMatch, ComExactAndThreshold) {
  Trigger* p = Trigger::get_instance();
  add(p->com_trigger_list, 1, R"({"triggerPortId":25601,"Data":"AQID"})");
  uart(25601, bytes({1, 2, 3}));
  uart(25601, bytes({1, 2, 3, 4}));
  uart(25602, bytes({1, 2, 3}));
  EXPECT_EQ(fired(), std::vector<uint32_t>{1});
  clear();

  // AA 00 00 55, window 2..3, >= 10000; a trigger after it shows whether
  // the scan went on.
  add(p->com_trigger_list, 2,
      R"({"triggerPortId":1,"Data":"qgAAVQ==","dataType":0,)"
      R"("threshold":{"isEnabled":1,"value":10000,"type":3,"serialStart":2,"serialEnd":3}})");
  add(p->com_trigger_list, 3, R"({"triggerPortId":1,"Data":"qw8nVQ=="})");  // AB 0F 27 55
  struct row {
    std::string str_data;
    std::vector<uint32_t> v_want;
  };
  const row arr[] = {
      {bytes({0xAA, 0x10, 0x27, 0x55}), {2}},
      {bytes({0xAA, 0x0F, 0x27, 0x55}), {}},
      {bytes({0xAB, 0x0F, 0x27, 0x55}), {}},  // "data not equal": trigger 3 is not examined
  };
  for (const row& r : arr) {
    uart(1, r.str_data);
    EXPECT_EQ(fired(), r.v_want);
  }
  clear();

  struct th_case {
    const char* p_para;
    std::string str_data;
    std::vector<uint32_t> v_want;
  };
  const th_case arr_th[] = {
      // A five-byte window folds its fifth byte onto the first lane: 2.
      {R"({"triggerPortId":1,"Data":"AAAAAAA=","dataType":0,)"
       R"("threshold":{"isEnabled":1,"value":2,"type":4,"serialStart":1,"serialEnd":5}})",
       bytes({1, 0, 0, 0, 1}), {4, 9}},
      // isEnabled true is no 1: the exact form.
      {R"({"triggerPortId":1,"Data":"AQ==","dataType":0,)"
       R"("threshold":{"isEnabled":true,"value":0,"type":2,"serialStart":1,"serialEnd":1}})",
       bytes({2}), {9}},
      // Nor is 257, though its low 8 bits are 1 (that counts for vi list items only).
      {R"({"triggerPortId":1,"Data":"AQ==","dataType":0,)"
       R"("threshold":{"isEnabled":257,"value":0,"type":2,"serialStart":1,"serialEnd":1}})",
       bytes({2}), {9}},
      // "value" is unsigned 32-bit: -1 is 0xFFFFFFFF.
      {R"({"triggerPortId":1,"Data":"AAAAAA==","dataType":0,)"
       R"("threshold":{"isEnabled":1,"value":-1,"type":4,"serialStart":1,"serialEnd":4}})",
       bytes({0xFF, 0xFF, 0xFF, 0xFF}), {4}},
      // Type 5 ("not equal") is a vi list item's: "type err...", the scan goes on.
      {R"({"triggerPortId":1,"Data":"AQ==","dataType":0,)"
       R"("threshold":{"isEnabled":1,"value":0,"type":5,"serialStart":1,"serialEnd":1}})",
       bytes({2}), {9}},
      // serialStart 0 never fires and ends the scan.
      {R"({"triggerPortId":1,"Data":"AQ==","dataType":0,)"
       R"("threshold":{"isEnabled":1,"value":0,"type":3,"serialStart":0,"serialEnd":1}})",
       bytes({2}), {}},
      // A string where a number is expected: "type err...", the scan goes on.
      {R"({"triggerPortId":1,"Data":"AQ==","dataType":0,)"
       R"("threshold":{"isEnabled":1,"value":"0","type":3,"serialStart":1,"serialEnd":1}})",
       bytes({2}), {9}},
      // Without "Data" nothing fires.
      {R"({"triggerPortId":1})", bytes({2}), {9}},
  };
  for (const th_case& c : arr_th) {
    clear();
    add(p->com_trigger_list, 4, c.p_para);
    add(p->com_trigger_list, 9, R"({"triggerPortId":1,"Data":")" +
                                    std::string(c.str_data.size() == 5 ? "AQAAAAE=" : "Ag==") + "\"}");
    uart(1, c.str_data);
    EXPECT_EQ(fired(), c.v_want) << c.p_para;
  }
}

TEST_F(TriggerMatch, IoAndCan) {
  Trigger* p = Trigger::get_instance();
  add(p->io_trigger_list, 1, R"({"triggerPortId":25602,"triggerPortMode":2})");
  add(p->io_trigger_list, 2, R"({"triggerPortId":25602,"triggerPortMode":1})");
  add(p->io_trigger_list, 3, R"({"triggerPortId":25603,"triggerPortMode":1})");
  Trigger::io_trigger_event(25602, IO_RISE);
  Trigger::io_trigger_event(25602, IO_UP);
  EXPECT_EQ(fired(), (std::vector<uint32_t>{1, 2}));

  add(p->can_trigger_list, 5, R"({"triggerPortId":25601,"paraInfo":{"para1":2,"para2":2339},"Data":"EQ=="})");
  add(p->can_trigger_list, 6, R"({"triggerPortId":25601,"paraInfo":{"para1":2,"para2":2339}})");
  std::string s = bytes({0x11});
  int8_t* d = reinterpret_cast<int8_t*>(&s[0]);
  Trigger::can_trigger_event(25601, CAN_FRAME_EXPAND, CAN_FRAME_REMOTE, 2339, d, 1);
  Trigger::can_trigger_event(25601, CAN_FRAME_STANDARD, CAN_FRAME_DATA, 2339, d, 1);
  Trigger::can_trigger_event(25601, CAN_FRAME_EXPAND, CAN_FRAME_DATA, 2338, d, 1);
  EXPECT_EQ(fired(), std::vector<uint32_t>{});
  Trigger::can_trigger_event(25601, CAN_FRAME_EXPAND, CAN_FRAME_DATA, 2339, d, 1);
  EXPECT_EQ(fired(), std::vector<uint32_t>{5});
}

time_t local(int y, int mo, int d, int h, int mi, int s) {
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  t.tm_isdst = -1;
  return mktime(&t);
}

std::string time_para(int n_mode, const char* p1, const char* p2) {
  return "{\"triggerPortMode\":" + std::to_string(n_mode) + ",\"paraInfo\":{\"para1\":\"" + p1 +
         "\",\"para2\":\"" + p2 + "\"}}";
}

TEST_F(TriggerMatch, TimeTriggersDue) {
  Trigger* p = Trigger::get_instance();
  // 2026-06-01 is a Monday; the range ends 30 days later.
  struct row {
    int n_mode;
    const char* p1;
    const char* p2;
    time_t n_at;  // a pass (n_at - 1, n_at]
    size_t n_want;
  };
  const time_t t_d = local(2026, 6, 1, 8, 30, 0);
  const row arr[] = {
      {TIME_ONLY, "20260601-083000", "20260701", t_d, 1},
      {TIME_ONLY, "20260601-083000", "20260701", local(2026, 6, 2, 8, 30, 0), 0},
      {TIME_DAYLY, "20260601-083000", "20260701", local(2026, 6, 2, 8, 30, 0), 1},
      {TIME_DAYLY, "20260601-083000", "20260701", local(2026, 7, 1, 8, 30, 0), 1},
      {TIME_DAYLY, "20260601-083000", "20260701", local(2026, 7, 2, 8, 30, 0), 0},
      {TIME_DAYLY, "20260601-083000", "20260701", local(2026, 6, 2, 8, 30, 1), 0},
      {TIME_WEEKLY, "20260601-083000--1,3,5", "20260701", local(2026, 6, 3, 8, 30, 0), 1},  // Wednesday
      {TIME_WEEKLY, "20260601-083000--1,3,5", "20260701", local(2026, 6, 2, 8, 30, 0), 0},  // Tuesday
      {TIME_WEEKLY, "20260601-083000--77", "20260701", local(2026, 6, 7, 8, 30, 0), 2},   // Sunday, twice
      {TIME_WEEKLY, "20260601-083000--0", "20260701", local(2026, 6, 7, 8, 30, 0), 1},
      {TIME_WEEKLY, "20260601-083000", "20260701", local(2026, 6, 1, 8, 30, 0), 0},
      {TIME_DAYLY, "20260601-08300", "20260701", t_d, 0},   // "para1" too short
      {TIME_DAYLY, "20260601-083000", "2026070", t_d, 0},   // "para2" too short
      {9, "20260601-083000", "20260701", t_d, 0},
  };
  for (const row& r : arr) {
    clear();
    add(p->time_trigger_list, 7, time_para(r.n_mode, r.p1, r.p2));
    Trigger::time_trigger_pass(r.n_at - 1, r.n_at);
    EXPECT_EQ(fired().size(), r.n_want) << r.n_mode << " " << r.p1 << " at " << r.n_at;
  }
  // Missing texts never fire.
  clear();
  add(p->time_trigger_list, 8, R"({"triggerPortMode":1,"paraInfo":{"para1":"20260601-083000"}})");
  add(p->time_trigger_list, 9, R"({"triggerPortMode":1,"paraInfo":{"para1":20260601,"para2":"20260701"}})");
  Trigger::time_trigger_pass(t_d - 1, t_d);
  EXPECT_TRUE(fired().empty());
  // A pass is (last, now]: the fire time at "last" is not due again; set
  // back over it, it is.
  clear();
  add(p->time_trigger_list, 7, time_para(TIME_DAYLY, "20260601-083000", "20260701"));
  Trigger::time_trigger_pass(t_d, t_d + 1);
  EXPECT_TRUE(fired().empty());
  Trigger::time_trigger_pass(t_d - 5, t_d);
  EXPECT_EQ(fired().size(), 1u);
}

}  // namespace
