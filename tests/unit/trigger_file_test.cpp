// Trigger, event and timeline files: load, rewrite, fall-backs, ids and the
// factory reset, on a private board root.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <atomic>
#include <string>
#include <thread>

#include "board_root.h"
#include "mio_json.h"
#include "trigger_event/trigger.h"

namespace fs = std::filesystem;

namespace {

// Ids are out of order on purpose: 0 and 4 are both type 0 but stand first and last, and type 7
// belongs to no list. "note" is an extra member that has to survive a rewrite.
const char* const kTriggers =
    R"([{"triggerId":0,"triggerPara":{"triggerPortType":0,"triggerPortId":25601,"Data":"AQI="},"note":"kept"},)"
    R"({"triggerId":2,"triggerPara":{"triggerPortType":1,"triggerPortId":25601,"triggerPortMode":2}},)"
    R"({"triggerId":5,"triggerPara":{"triggerPortType":7}},)"
    R"({"triggerId":6,"triggerPara":{"triggerPortType":5}},)"
    R"({"triggerId":4,"triggerPara":{"triggerPortType":0,"triggerPortId":25602}}])";
// Event 1 stands before event 0, so a rewrite that sorted by id would show up in the comparison.
// "other" checks that extra members are kept.
const char* const kEvents =
    R"([{"eventId":1,"eventName":"a","eventPara":{"type":4,"portMode":10}},)"
    R"({"eventId":0,"eventPara":{"type":0,"portId":25601,"eventData":"AQ=="},"other":[1,2]}])";
const char* const kTimelines =
    R"([{"timelineId":1,"vid":-1,"cost":10,"timePoint":[{"time":2,"timeSeq":0,"eventList":[{"eventId":1,"eventSeq":0}]}],)"
    R"("startEvent":[{"eventId":0,"eventSeq":0}]},)"
    R"({"timelineId":3,"vid":0,"viTimelineId":"show","cost":5}])";

// Trigger is one object for the whole process and the board root comes from an environment
// variable, so each test starts and ends with emptied lists and puts the variable back.
class TriggerFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ctrlhub_trig_XXXXXX";
    // mkdtemp writes the final name over the X characters, so the template must be a writable
    // array and not a string literal.
    root_ = mkdtemp(tmpl);
    const char* old = getenv("CTRLHUB_BOARD_ROOT");
    had_ = old != nullptr;
    // Copied at once, since the setenv below may invalidate the pointer from getenv. had_ keeps an
    // unset variable apart from one set to an empty text.
    if (had_) old_ = old;
    setenv("CTRLHUB_BOARD_ROOT", root_.c_str(), 1);
    board_root_reload();
    // An ofstream creates no directories; without these, put() would write nothing and report
    // nothing.
    fs::create_directories(root_ + "/userdata/iot/conf/trigger");
    fs::create_directories(root_ + "/userdata/iot/conf/event");
    fs::create_directories(root_ + "/usr/process/etc/pexol7100/default");
    clear();
  }
  void TearDown() override {
    clear();
    if (had_)
      setenv("CTRLHUB_BOARD_ROOT", old_.c_str(), 1);
    else
      unsetenv("CTRLHUB_BOARD_ROOT");
    // Follows the change of the variable, as in SetUp, so that later tests don't keep the
    // directory removed next.
    board_root_reload();
    fs::remove_all(root_);
  }
  // Empties the object without touching any file.
  static void clear() {
    Trigger* t = Trigger::get_instance();
    // Counts through the trigger types, so it needs their values to be contiguous from
    // TRIGGER_UART to TRIGGER_USB. Each JSON tree is deleted before the vector holding its pointer
    // is emptied.
    for (int n = TRIGGER_UART; n <= TRIGGER_USB; ++n) {
      for (list_t& e : *t->trigger_vector(n)) mio_json_delete(e.json);
      t->trigger_vector(n)->clear();
    }
    for (list_t& e : t->event_list) mio_json_delete(e.json);
    for (list_timeline_t& e : t->timeline_event) mio_json_delete(e.json);
    t->event_list.clear();
    t->timeline_event.clear();
    // The id lists are kept apart from the entries and must be emptied too, or the next test would
    // find ids taken by triggers that are gone.
    t->trigger_id.clear();
    t->event_id.clear();
    t->timeline_id.clear();
    t->timeline_vid.clear();
  }
  // Replaces the whole file. The temporary stream closes at the end of the statement, so the text
  // is on disk before the next call reads it.
  void put(const std::string& sys, const std::string& text) const {
    std::ofstream(root_ + sys) << text;
  }
  // A missing file reads as an empty string, the same as an empty one.
  std::string get(const std::string& sys) const {
    std::ifstream in(root_ + sys);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool exists(const std::string& sys) const { return fs::exists(root_ + sys); }
  // The file parsed and printed back, for content comparison.
  std::string canon(const std::string& sys) const { return canon_text(get(sys)); }
  static std::string canon_text(const std::string& text) {
    mio_json* p = mio_json_parse(text.c_str());
    char* s = mio_json_printunformatted(p);
    std::string out = s ? s : "<none>";
    mio_json_free(s);
    mio_json_delete(p);
    return out;
  }
  // The three loaders return 0 even when no file is there. A failed assertion leaves only this
  // helper, not the test that called it.
  static void load() {
    ASSERT_EQ(Trigger::init_trigger_form_json(), 0);
    ASSERT_EQ(Trigger::init_event_form_json(), 0);
    ASSERT_EQ(Trigger::timeline_start_init(), 0);
  }

  std::string root_;
  std::string old_;
  bool had_ = false;
};

TEST_F(TriggerFiles, LoadSyncReloadKeepsContentAndDropsUnknownTypes) {
  put(TRIGGER_FILE_PATH, kTriggers);
  put(EVENT_FILE_PATH, kEvents);
  put(TIMELINE_FILE_PATH, kTimelines);
  load();
  Trigger* t = Trigger::get_instance();
  EXPECT_EQ(t->com_trigger_list.size(), 2u);
  EXPECT_EQ(t->io_trigger_list.size(), 1u);
  EXPECT_EQ(t->usb_trigger_list.size(), 1u);
  EXPECT_EQ(t->trigger_id.size(), 5u);  // the type-7 trigger keeps its id taken
  EXPECT_EQ(Trigger::get_trigger_id(), 3);  // {0,2,4,5,6}: the highest gap wins
  EXPECT_EQ(t->event_list.size(), 2u);
  ASSERT_EQ(t->timeline_event.size(), 2u);
  EXPECT_EQ(t->timeline_event.front().n_trigger_list.size(), 1u);
  EXPECT_EQ(t->timeline_event.front().start_event.n_event_sum, 1u);
  EXPECT_EQ(t->timeline_event.back().str_vid, "show");
  EXPECT_EQ(t->timeline_vid.size(), 1u);

  // Taken before the sync, which moves this content to ".bak" and puts a new file in its place.
  const std::string old_triggers = canon(TRIGGER_FILE_PATH);
  ASSERT_EQ(Trigger::sync_trigger_to_json(), 0);
  ASSERT_EQ(Trigger::sync_event_to_json(), 0);
  ASSERT_EQ(Trigger::sync_timeline_info_to_json(), 0);
  // The old file went to ".bak"; the new one holds COM, IO, ..., USB in
  // that order, without the type-7 trigger, every key as posted.
  EXPECT_EQ(canon(TRIGGER_FILE_PATH ".bak"), old_triggers);
  mio_json* p_new = mio_json_parse(get(TRIGGER_FILE_PATH).c_str());
  ASSERT_EQ(mio_json_getarraysize(p_new), 4);
  // Grouped by type and in load order within a type: 0 and 4 (type 0), 2 (type 1), 6 (type 5). Id
  // 5 is the dropped one.
  const int want_ids[4] = {0, 4, 2, 6};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(mio_json_getobjectitemint(mio_json_getarrayitem(p_new, i), "triggerId"), want_ids[i]);
  EXPECT_STREQ(mio_json_getobjectitemstr(mio_json_getarrayitem(p_new, 0), "note"), "kept");
  mio_json_delete(p_new);
  EXPECT_EQ(canon(EVENT_FILE_PATH), canon_text(kEvents));
  EXPECT_EQ(canon(TIMELINE_FILE_PATH), canon_text(kTimelines));

  // Reloading what was written and writing again changes nothing.
  const std::string written_triggers = canon(TRIGGER_FILE_PATH);
  // Emptied first, so that what the second sync writes can come only from the files just written.
  clear();
  load();
  Trigger::sync_trigger_to_json();
  Trigger::sync_event_to_json();
  EXPECT_EQ(canon(TRIGGER_FILE_PATH), written_triggers);
  EXPECT_EQ(canon(EVENT_FILE_PATH), canon_text(kEvents));
}

TEST_F(TriggerFiles, FallBackToBackupThenDefault) {
  // A broken main file: the ".bak" serves and is copied over it.
  put(TRIGGER_FILE_PATH, "[{broken");
  put(TRIGGER_FILE_PATH ".bak", R"([{"triggerId":9,"triggerPara":{"triggerPortType":3}}])");
  // No event file nor backup: the factory default serves.
  put(EVENT_FILE_DEFAULT_PATH, R"([{"eventId":7,"eventPara":{"type":7}}])");
  load();
  Trigger* t = Trigger::get_instance();
  ASSERT_EQ(t->time_trigger_list.size(), 1u);
  EXPECT_EQ(t->time_trigger_list[0].n_id, 9u);
  ASSERT_EQ(t->event_list.size(), 1u);
  EXPECT_EQ(t->event_list[0].n_id, 7u);
  EXPECT_EQ(canon(TRIGGER_FILE_PATH), canon(TRIGGER_FILE_PATH ".bak"));
  EXPECT_EQ(canon(EVENT_FILE_PATH), canon(EVENT_FILE_DEFAULT_PATH));
}

TEST_F(TriggerFiles, TimelinesHaveNoFactoryDefault) {
  // Placed in the factory default directory, where the load must ignore it: the list stays empty
  // and no main file appears. The ".bak" put down later does serve.
  put("/usr/process/etc/pexol7100/default/timeline_list.json", kTimelines);
  load();
  EXPECT_TRUE(Trigger::get_instance()->timeline_event.empty());
  EXPECT_FALSE(exists(TIMELINE_FILE_PATH));
  put(TIMELINE_FILE_PATH ".bak", kTimelines);
  load();
  EXPECT_EQ(Trigger::get_instance()->timeline_event.size(), 2u);
}

TEST_F(TriggerFiles, NothingReadableLeavesEmptyLists) {
  load();
  Trigger* t = Trigger::get_instance();
  EXPECT_TRUE(t->com_trigger_list.empty());
  EXPECT_TRUE(t->event_list.empty());
  // The first id differs by kind: triggers and events count from 0, timelines from 1.
  EXPECT_EQ(Trigger::get_trigger_id(), 0);
  EXPECT_EQ(Trigger::get_event_id(), 0);
  EXPECT_EQ(Trigger::get_timeline_id(), 1);
}

TEST_F(TriggerFiles, IdAllocation) {
  // The wanted id is the start of the highest gap between used ids, or the highest id plus one if
  // there is none. {0,2,5} has gaps at 1 and at 3 to 4, so 3 is given. Ids free below the lowest
  // don't count: {4} gives 5. {5,2,0} shows that order doesn't matter.
  struct row_t {
    std::vector<int32_t> ids;
    int32_t want;
  } rows[] = {
      {{}, 0}, {{4}, 5}, {{0, 1, 2}, 3}, {{0, 2, 5}, 3}, {{5, 2, 0}, 3}, {{3, 4}, 5}, {{0, 2, 3}, 1},
  };
  Trigger* t = Trigger::get_instance();
  for (const row_t& r : rows) {
    t->trigger_id = r.ids;
    t->event_id = r.ids;
    EXPECT_EQ(Trigger::get_trigger_id(), r.want);
    EXPECT_EQ(Trigger::get_event_id(), r.want);
  }
  t->trigger_id.clear();
  t->event_id.clear();
  // Timelines differ in that free ids below the lowest count as a gap, starting at 1: {2,3} gives
  // 1. {1,2,5,6,9} has gaps from 3 and from 7, and the higher one gives 7.
  struct tl_row_t {
    std::vector<int32_t> ids;
    int32_t want;
  } tl_rows[] = {{{}, 1}, {{2, 3}, 1}, {{1, 2, 3}, 4}, {{1, 2, 5, 6, 9}, 7}, {{1}, 2}};
  for (const tl_row_t& r : tl_rows) {
    t->timeline_id = r.ids;
    EXPECT_EQ(Trigger::get_timeline_id(), r.want);
  }
  t->timeline_id.clear();
}

TEST_F(TriggerFiles, ResetLeavesEmptyArraysAndOldContentInBackups) {
  put(TRIGGER_FILE_PATH, kTriggers);
  put(EVENT_FILE_PATH, kEvents);
  put(TIMELINE_FILE_PATH, kTimelines);
  load();
  EXPECT_EQ(Trigger::reset(), 0);
  Trigger* t = Trigger::get_instance();
  EXPECT_TRUE(t->com_trigger_list.empty());
  EXPECT_TRUE(t->usb_trigger_list.empty());
  EXPECT_TRUE(t->event_list.empty());
  EXPECT_TRUE(t->timeline_event.empty());
  EXPECT_TRUE(t->trigger_id.empty());
  EXPECT_TRUE(t->event_id.empty());
  for (const char* p : {TRIGGER_FILE_PATH, EVENT_FILE_PATH, TIMELINE_FILE_PATH})
    EXPECT_EQ(canon(p), "[]") << p;
  // Holds only if the reset writes each file once; a second write would push the empty array into
  // ".bak" over the old content.
  EXPECT_EQ(canon(TRIGGER_FILE_PATH ".bak"), canon_text(kTriggers));
  EXPECT_EQ(canon(EVENT_FILE_PATH ".bak"), canon_text(kEvents));
  EXPECT_EQ(canon(TIMELINE_FILE_PATH ".bak"), canon_text(kTimelines));
}

TEST_F(TriggerFiles, RouteWaitersGoOnOnceInitHasLoaded) {
  Trigger* t = Trigger::get_instance();
  // The loaded state outlasts clear(), so once an init has run in this process the waiter would
  // have nothing to wait for.
  if (t->lists_loaded()) GTEST_SKIP() << "init already ran in this process";
  // Written before either thread starts, so the list can't be found empty for want of a file.
  put(TRIGGER_FILE_PATH, kTriggers);
  std::atomic<size_t> seen{0};
  std::thread waiter([&] {
    t->wait_lists_loaded();
    seen = t->com_trigger_list.size();
  });
  ASSERT_EQ(Trigger::init(), 0);
  waiter.join();
  EXPECT_TRUE(t->lists_loaded());
  // Two of the five entries in kTriggers are of type 0. The join comes before this read, so the
  // waiter has stored its count.
  EXPECT_EQ(seen.load(), 2u);  // the waiter saw the loaded list, not an empty one
}

}  // namespace
