// Timeline loops stepped one pass at a time on injected seconds and
// millisecond clocks: late passes, delays across the clock's wrap, queue
// entries that outlive their timeline, and the run state. Then the timeline
// routes called from two threads at once (also meant for CTRLHUB_TSAN).
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/device.h"
#include "mio_json.h"
#include "support/temp_board_root.h"
#include "trigger_event/trigger.h"

namespace {

std::atomic<uint32_t> g_sec{1000};
std::atomic<uint32_t> g_ms{0};
uint32_t sec_clock() { return g_sec.load(); }
uint32_t ms_clock() { return g_ms.load(); }

// The route tests start the real loops (Trigger::init); stepped tests run
// in a process where they did not.
std::atomic<bool> g_loops_started{false};

class TimelineExec : public ::testing::Test {
 protected:
  boardtest::Temp_board_root root{"ctrlhub_tl", {"/userdata/iot/conf/trigger", "/userdata/iot/conf/event"}};
  Trigger* t = Trigger::get_instance();

  void SetUp() override {
    if (g_loops_started) GTEST_SKIP() << "the timeline loops run in this process: run this test alone";
    Device::get_instance()->st_mode_data.n_mode_flag = 0;
    timeline_set_clock(sec_clock);
    rule_set_clock(ms_clock);
    g_sec = 1000;
    g_ms = 0;
    Trigger::reset();
    t->timeline_event_group.clear();
    // Events: 1 a delay of 1000 ms, 2 a type that performs nothing.
    add_event(1, "{\"eventPara\":{\"type\":4,\"portMode\":1000},\"eventId\":1}");
    add_event(2, "{\"eventPara\":{\"type\":99},\"eventId\":2}");
  }
  void TearDown() override {
    if (g_loops_started) return;
    Trigger::reset();
    t->timeline_event_group.clear();
    timeline_set_clock(nullptr);
    rule_set_clock(nullptr);
  }

  void add_event(uint32_t id, const char* p_json) {
    std::lock_guard<std::recursive_mutex> g(t->trigger_operation_lock);
    list_t st;
    st.n_id = id;
    st.json = mio_json_parse(p_json);
    t->event_list.push_back(st);
    t->event_id.push_back(static_cast<int32_t>(id));
  }
  void load(const std::string& json) {
    mio_json_ptr p(mio_json_parse(json.c_str()));
    ASSERT_TRUE(p);
    Trigger::timeline_info_init(p.get());
  }
  // Seconds of the time points queued now, in queue order.
  std::vector<uint32_t> queued_points() {
    std::lock_guard<std::mutex> g(t->timeline_event_operation_lock);
    std::vector<uint32_t> out;
    for (const time_event_info_t& e : t->timeline_event_group)
      if (e.n_type_flag == 0) out.push_back(e.n_trigger_time);
    return out;
  }
  size_t queue_size() {
    std::lock_guard<std::mutex> g(t->timeline_event_operation_lock);
    return t->timeline_event_group.size();
  }
  int32_t run_time(uint32_t id) {
    std::lock_guard<std::recursive_mutex> g(t->trigger_operation_lock);
    for (const list_timeline_t& st : t->timeline_event)
      if (st.n_id == id) return st.n_run_time;
    return -100;
  }
};

std::string point(int time, const std::string& items) {
  return "{\"time\":" + std::to_string(time) + ",\"timeSeq\":0,\"eventList\":[" + items + "]}";
}
std::string item(int seq, int id) {
  return "{\"eventSeq\":" + std::to_string(seq) + ",\"eventId\":" + std::to_string(id) + ",\"eventName\":\"e\"}";
}

TEST_F(TimelineExec, LatePassStillQueuesEverySecondInOrder) {
  load("{\"timelineId\":1,\"vid\":-1,\"cost\":10,\"timePoint\":[" + point(1, item(0, 2)) + "," +
       point(2, item(0, 2)) + "," + point(3, item(0, 2)) + "]}");
  ASSERT_EQ(Trigger::update_timeline_state(1, 1), 0);
  Trigger::timeline_thread_pass(g_sec);
  EXPECT_EQ(run_time(1), 0);
  EXPECT_TRUE(queued_points().empty());
  // The next pass comes 3 s late: second 1 is queued, not skipped.
  g_sec = 1003;
  std::vector<uint32_t> ran;
  for (int i = 0; i < 20 && ran.size() < 3; ++i) {
    Trigger::timeline_thread_pass(g_sec);
    for (uint32_t s : queued_points()) ran.push_back(s);
    Trigger::timeline_event_pass(g_ms);
    if (i % 2 == 1) g_sec = g_sec + 1;
  }
  EXPECT_EQ(ran, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(Trigger::get_timeline_run_state(), 1);
  ASSERT_EQ(Trigger::update_timeline_state(1, 2), 0);
  EXPECT_EQ(Trigger::get_timeline_run_state(), 0);  // paused does not count
}

TEST_F(TimelineExec, DelayAcrossTheMillisecondWrapWaitsItsLength) {
  load("{\"timelineId\":1,\"vid\":-1,\"cost\":10,\"timePoint\":[" + point(0, item(0, 1) + "," + item(1, 2)) +
       "]}");
  g_ms = 0xFFFFFF00u;
  ASSERT_EQ(Trigger::update_timeline_state(1, 1), 0);
  Trigger::timeline_thread_pass(g_sec);
  ASSERT_EQ(queue_size(), 1u);
  Trigger::timeline_event_pass(g_ms);  // the delay begins, ending past the wrap
  ASSERT_EQ(queue_size(), 1u);
  for (uint32_t step : {100u, 500u, 999u}) {
    g_ms = 0xFFFFFF00u + step;
    Trigger::timeline_event_pass(g_ms);
    EXPECT_EQ(queue_size(), 1u) << step;
  }
  g_ms = 0xFFFFFF00u + 1000u;
  Trigger::timeline_event_pass(g_ms);
  EXPECT_EQ(queue_size(), 0u);
}

TEST_F(TimelineExec, QueuedGroupOutlivesItsTimelineAndAPointOfAGoneOneIsDropped) {
  load("{\"timelineId\":1,\"vid\":-1,\"cost\":10,\"timePoint\":[" + point(5, item(0, 2)) +
       "],\"stopEvent\":[" + item(0, 1) + "," + item(1, 2) + "]}");
  load("{\"timelineId\":2,\"vid\":-1,\"cost\":10,\"timePoint\":[" + point(0, item(0, 1) + "," + item(1, 2)) +
       "]}");
  ASSERT_EQ(Trigger::update_timeline_state(1, 1), 0);
  ASSERT_EQ(Trigger::update_timeline_state(2, 1), 0);
  Trigger::timeline_thread_pass(g_sec);  // timeline 2 queues its point 0
  ASSERT_EQ(Trigger::update_timeline_state(1, 0), 0);
  Trigger::timeline_event_pass(g_ms);  // both entries wait in their delays
  ASSERT_EQ(queue_size(), 2u);
  ASSERT_EQ(Trigger::update_timeline_state(2, 0), 0);
  EXPECT_EQ(Trigger::delete_timeline_id(1), 0);
  EXPECT_EQ(Trigger::delete_timeline_id(2), 0);
  // Timeline 3 takes id 1's place: the group must not read its state.
  load("{\"timelineId\":1,\"vid\":-1,\"cost\":10,\"timePoint\":[]}");
  ASSERT_EQ(Trigger::update_timeline_state(1, 1), 0);
  ASSERT_EQ(Trigger::update_timeline_state(1, 2), 0);  // paused
  g_ms = 1000;
  Trigger::timeline_event_pass(g_ms);
  // The stop group ran to its end on its own copy; timeline 2's point went.
  EXPECT_EQ(queue_size(), 0u);
}

class TimelineRoutes : public ::testing::Test {
 protected:
  boardtest::Temp_board_root root{"ctrlhub_tlapi", {"/userdata/iot/conf/trigger", "/userdata/iot/conf/event"}};
  Trigger* t = Trigger::get_instance();

  void SetUp() override {
    if (g_loops_started.exchange(true)) GTEST_SKIP() << "Trigger::init runs once per process: run this test alone";
    Device::get_instance()->st_mode_data.n_mode_flag = 0;
    ASSERT_EQ(Trigger::init(), 0);
  }
  void TearDown() override { Trigger::reset(); }
  static mio_json_ptr call(int (*handler)(const std::string&, std::string&), const std::string& body) {
    std::string reply;
    handler(body, reply);
    return mio_json_ptr(mio_json_parse(reply.c_str()));
  }
};

TEST_F(TimelineRoutes, EditsBesideCreatesNeverShareAnIdAndInlineEventsBesideEventCreatesDiffer) {
  for (int i = 0; i < 3; ++i) call(Trigger::create_timeline, "[{\"cost\":5}]");
  std::atomic<bool> b_shared{false};
  std::thread editor([&] {
    for (int i = 0; i < 150; ++i) call(Trigger::edit_timeline, "[{\"timelineId\":3,\"cost\":" + std::to_string(i) + "}]");
  });
  for (int i = 0; i < 150; ++i) {
    mio_json_ptr r = call(Trigger::create_timeline, "[{\"cost\":1}]");
    const int n_id = mio_json_getobjectitemint(mio_json_getarrayitem(mio_json_getobjectitem(r.get(), "data"), 0),
                                               "timelineId");
    if (n_id == 3) b_shared = true;
    call(Trigger::timeline_delete, "[{\"timelineId\":" + std::to_string(n_id) + "}]");
  }
  editor.join();
  EXPECT_FALSE(b_shared);
  {
    std::lock_guard<std::recursive_mutex> g(t->trigger_operation_lock);
    std::multiset<uint32_t> ids;
    for (const list_timeline_t& st : t->timeline_event) ids.insert(st.n_id);
    EXPECT_EQ(ids, (std::multiset<uint32_t>{1, 2, 3}));
    EXPECT_EQ(t->timeline_id.size(), 3u);
  }

  const std::string vi =
      "[{\"viTimelineId\":\"v\",\"cost\":1,\"timePoint\":[{\"time\":0,\"eventList\":["
      "{\"eventSeq\":0,\"eventPara\":{\"type\":4,\"portMode\":1}},"
      "{\"eventSeq\":1,\"eventPara\":{\"type\":4,\"portMode\":2}}]}]}]";
  std::thread vi_creator([&] {
    for (int i = 0; i < 60; ++i) call(Trigger::create_timeline, vi);
  });
  for (int i = 0; i < 60; ++i) call(Trigger::create_event, "[{\"eventPara\":{\"type\":4,\"portMode\":3}}]");
  vi_creator.join();
  std::lock_guard<std::recursive_mutex> g(t->trigger_operation_lock);
  std::set<uint32_t> ids;
  for (const list_t& st : t->event_list) ids.insert(st.n_id);
  EXPECT_EQ(ids.size(), 180u);
  EXPECT_EQ(t->event_list.size(), 180u);
  mio_json_ptr p_file(mio_json_fromfile(root.disk(EVENT_FILE_PATH).c_str()));
  mio_json_ptr p_mem(mio_json_createarray());
  for (const list_t& st : t->event_list) mio_json_additemtoarray(p_mem.get(), mio_json_copy(st.json));
  EXPECT_TRUE(cJSON_Compare(p_file.get(), p_mem.get(), true));
}

}  // namespace
