// Timelines: vids and the vi eviction, inline events, removal, the control
// operations and the two loops that advance timelines and run their events.
//
// Locks, in this order: the timeline handler mutex (timeline_api.cpp),
// timeline_event_operation_lock (the run queue), trigger_operation_lock
// (the timelines, their records, ids and vids, the event list). Events run
// with neither held; only the event loop removes queue entries, so an entry
// stays valid while its events run.
#include "heap_trim.h"
#include <time.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "center_control/handler_common.h"
#include "json_list_undo.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "thread/waker.h"
#include "trigger_event/trigger.h"

namespace {

using trigger_guard_t = std::lock_guard<std::recursive_mutex>;
using queue_guard_t = std::lock_guard<std::mutex>;

constexpr uint32_t kTimelineStateReport = 0xf0405u;
constexpr uint32_t kTimelineEventReport = 0xf0406u;
constexpr size_t kViTimelineMax = 20;

// Wakes the event loop when something is queued (it waits otherwise) and
// the timeline loop when a timeline starts.
thread_waker g_timeline_waker;

uint32_t monotonic_seconds() {
  struct timespec st_ts;
  clock_gettime(CLOCK_MONOTONIC, &st_ts);
  return static_cast<uint32_t>(st_ts.tv_sec);
}

timeline_clock_fn g_sec_clock = monotonic_seconds;

list_timeline_t* find_timeline(Trigger* p_t, uint32_t n_id) {
  for (list_timeline_t& st : p_t->timeline_event)
    if (st.n_id == n_id) return &st;
  return nullptr;
}

void erase_first(std::vector<int32_t>& v_ids, int32_t n_id) {
  auto it = std::find(v_ids.begin(), v_ids.end(), n_id);
  if (it != v_ids.end()) v_ids.erase(it);
}

// Removes a stored timeline record (its id, vid and JSON) and writes the
// file. Trigger lock held.
void remove_timeline(Trigger* p_t, std::list<list_timeline_t>::iterator it) {
  erase_first(p_t->timeline_id, static_cast<int32_t>(it->n_id));
  if (it->n_vid != -1) erase_first(p_t->timeline_vid, it->n_vid);
  mio_json_delete(it->json);
  it->json = nullptr;
  p_t->timeline_event.erase(it);
  heap_trim();
  Trigger::sync_timeline_info_to_json();
}

// A queue entry of a time point or group, owning a copy of its JSON.
time_event_info_t queue_entry(const time_event_info_t& st_src, uint8_t n_type) {
  time_event_info_t st = st_src;
  st.p_owned.reset(mio_json_copy(st_src.json), mio_json_delete);
  st.json = st.p_owned.get();
  st.n_type_flag = n_type;
  st.n_delay_flag = 0;
  st.n_delay_end_time = 0;
  st.n_run_seqid = 0;
  if (n_type == 1) st.n_trigger_timeSeq = 0;
  return st;
}

// Queues a group when it has events (else logs p_empty_log); queue lock held.
bool queue_group(Trigger* p_t, const time_event_info_t& st_group, const char* p_empty_log) {
  if (st_group.n_event_sum == 0) {
    LOGD(LOG_TRIGGER, "%s", p_empty_log);
    return false;
  }
  p_t->timeline_event_group.push_back(queue_entry(st_group, 1));
  g_timeline_waker.notify();
  return true;
}

int32_t send_event_report(const mio_json* p_item, int32_t n_state, uint32_t n_timeline_id) {
  mio_json_ptr p_obj(mio_json_createobject());
  const char* p_desc = mio_json_getobjectitemstr(p_item, "eventDesc");
  const char* p_name = mio_json_getobjectitemstr(p_item, "eventName");
  if (p_obj == nullptr ||
      mio_json_additemtoobject(p_obj.get(), "eventDesc", mio_json_createstring(p_desc ? p_desc : "")) != 0 ||
      mio_json_additemtoobject(p_obj.get(), "eventName", mio_json_createstring(p_name ? p_name : "")) != 0 ||
      mio_json_additemtoobject(p_obj.get(), "eventState", mio_json_createnumber(n_state)) != 0 ||
      mio_json_additemtoobject(p_obj.get(), "timelineId", mio_json_createnumber(n_timeline_id)) != 0) {
    LOGE(LOG_TRIGGER, "json create err");
    return -4004;
  }
  report_push(p_obj.get(), kTimelineEventReport);
  return 0;
}

// The end of every control: its group queued, then the state report.
int32_t group_and_report(const list_timeline_t& st, const time_event_info_t& st_group, const char* p_empty_log) {
  queue_group(Trigger::get_instance(), st_group, p_empty_log);
  Trigger::timeline_state_report(st.n_id);
  return 0;
}

}  // namespace

uint32_t timeline_now_s() { return g_sec_clock(); }

void timeline_set_clock(timeline_clock_fn p_fn) { g_sec_clock = p_fn ? p_fn : monotonic_seconds; }

// ---- vids and the vi eviction ----

int32_t Trigger::get_timeline_vid() {
  Trigger* p_t = get_instance();
  trigger_guard_t guard(p_t->trigger_operation_lock);
  std::vector<int32_t>& v_vids = p_t->timeline_vid;
  std::sort(v_vids.begin(), v_vids.end());
  return v_vids.empty() ? 0 : v_vids.back() + 1;
}

int32_t Trigger::timeline_vid_sort_process() {
  Trigger* p_t = get_instance();
  trigger_guard_t guard(p_t->trigger_operation_lock);
  std::vector<int32_t> v_sorted = p_t->timeline_vid;
  std::sort(v_sorted.begin(), v_sorted.end());
  p_t->timeline_vid.clear();
  for (list_timeline_t& st : p_t->timeline_event) {
    if (st.n_vid == -1) continue;
    auto it = std::find(v_sorted.begin(), v_sorted.end(), st.n_vid);
    const int32_t n_new = static_cast<int32_t>(it - v_sorted.begin()) + 1;
    if (it != v_sorted.end()) *it = INT32_MIN;  // equal vids get distinct ranks
    LOGD(LOG_TRIGGER, "arr_old_vid:%d arr_new_vid:%d", st.n_vid, n_new);
    st.n_vid = n_new;
    mio_json_replaceiteminobjectcasesensitive(st.json, "vid", mio_json_createnumber(n_new));
    p_t->timeline_vid.push_back(n_new);
  }
  return 0;
}

int32_t Trigger::timeline_vid_manage() {
  Trigger* p_t = get_instance();
  trigger_guard_t guard(p_t->trigger_operation_lock);
  if (p_t->timeline_vid.size() <= kViTimelineMax) return 0;
  timeline_vid_sort_process();
  const int32_t n_vis = static_cast<int32_t>(p_t->timeline_vid.size());
  for (int32_t n_vid = 1; n_vid <= n_vis; ++n_vid) {
    for (auto it = p_t->timeline_event.begin(); it != p_t->timeline_event.end(); ++it) {
      if (it->n_vid != n_vid || it->n_state != 0) continue;
      const uint32_t n_id = it->n_id;
      remove_timeline(p_t, it);
      LOGI(LOG_TRIGGER, "delete succeed timeline_id:%d...", n_id);
      return 0;
    }
  }
  LOGE(LOG_TRIGGER, "all vi timeline_id is run delete err...");
  return -65;
}

// ---- inline events ----

int32_t Trigger::timeline_create_event(cJSON* p_item) {
  Trigger* p_t = get_instance();
  trigger_guard_t guard(p_t->trigger_operation_lock);
  if (p_item == nullptr) return -5;
  mio_json* p_para = mio_json_getobjectitem(p_item, "eventPara");
  if (p_para == nullptr) {
    LOGE(LOG_TRIGGER, "p_eventPara is null");
    return -4004;
  }
  // Full already: nothing more is made, or every vi edit would add events.
  if (p_t->event_id.size() >= EVENT_LIST_MAX) {
    LOGE(LOG_TRIGGER, "over event_list num");
    return -3;
  }
  const int32_t n_id = get_event_id();
  const std::string str_id = std::to_string(n_id);
  mio_json_ptr p_event(mio_json_createobject());
  mio_json* p_para_copy = mio_json_copy(p_para);
  if (p_event == nullptr || mio_json_additemtoobject(p_event.get(), "eventPara", p_para_copy) != 0) {
    mio_json_delete(p_para_copy);
    return -4004;
  }
  mio_json_additemtoobject(p_event.get(), "eventId", mio_json_createnumber(n_id));
  mio_json_additemtoobject(p_event.get(), "name", mio_json_createstring(str_id.c_str()));
  mio_json_additemtoobject(p_event.get(), "desc", mio_json_createstring(str_id.c_str()));
  mio_json_deleteitemfromobject(p_item, "eventId");
  mio_json_additemtoobject(p_item, "eventId", mio_json_createnumber(n_id));
  list_t st_entry;
  st_entry.n_id = static_cast<uint32_t>(n_id);
  st_entry.json = p_event.release();
  p_t->event_list.push_back(st_entry);
  p_t->event_id.push_back(n_id);
  if (p_t->event_id.size() >= EVENT_LIST_MAX) {
    LOGE(LOG_TRIGGER, "over event_list num");
    return -3;
  }
  return 0;
}

int32_t Trigger::timeline_info_convert_envent(cJSON* p_json) {
  if (p_json == nullptr) return -5;
  Trigger* p_t = get_instance();
  // One hold: event creates beside it draw no id it drew, and the event
  // file is written with what is in memory.
  trigger_guard_t guard(p_t->trigger_operation_lock);
  // A conversion that fails keeps none of its events: the list goes back
  // to what the event file holds.
  json_list_undo<list_t, &list_t::json> st_events(p_t->event_list);
  const std::vector<int32_t> v_event_ids = p_t->event_id;
  auto fail = [&]() {
    if (st_events.restore())
      p_t->event_id = v_event_ids;
    else
      LOGE(LOG_TRIGGER, "events of an unstored timeline kept: no copy to put back");
    return -3;
  };
  std::vector<mio_json*> v_lists;
  mio_json* p_points = mio_json_getobjectitem(p_json, "timePoint");
  for (int i = 0; i < mio_json_getarraysize(p_points); ++i)
    v_lists.push_back(mio_json_getobjectitem(mio_json_getarrayitem(p_points, i), "eventList"));
  for (const char* p_key : {"startEvent", "stopEvent", "pauseEvent"}) {
    mio_json* p_group = mio_json_getobjectitem(p_json, p_key);
    if (mio_json_getarraysize(p_group) == 0) LOGD(LOG_TRIGGER, "%s is empty", p_key);
    v_lists.push_back(p_group);
  }
  for (mio_json* p_list : v_lists) {
    for (int j = 0; j < mio_json_getarraysize(p_list); ++j) {
      const int32_t n_ret = timeline_create_event(mio_json_getarrayitem(p_list, j));
      if (n_ret != 0) {
        LOGE(LOG_TRIGGER, "error code %d", n_ret);
        return fail();
      }
    }
  }
  // Events that could not be stored fail the conversion.
  return sync_event_to_json() == 0 ? 0 : fail();
}

// ---- lookup and removal ----

int32_t Trigger::vid_get_timeline_id(const std::string& str_vid, uint32_t* p_id) {
  Trigger* p_t = get_instance();
  trigger_guard_t guard(p_t->trigger_operation_lock);
  for (const list_timeline_t& st : p_t->timeline_event) {
    if (st.str_vid == str_vid) {
      if (p_id) *p_id = st.n_id;
      LOGD(LOG_TRIGGER, "timeline vid:%s id:%d", str_vid.c_str(), st.n_id);
      return 0;
    }
  }
  LOGE(LOG_TRIGGER, "no find timeline vid:%s", str_vid.c_str());
  return -3;
}

int32_t Trigger::delete_timeline_id(uint32_t n_id) {
  Trigger* p_t = get_instance();
  trigger_guard_t guard(p_t->trigger_operation_lock);
  auto it = std::find_if(p_t->timeline_event.begin(), p_t->timeline_event.end(),
                         [n_id](const list_timeline_t& st) { return st.n_id == n_id; });
  if (it == p_t->timeline_event.end()) {
    LOGE(LOG_TRIGGER, "no find timeline_id:%d", n_id);
    return -3;
  }
  if (it->n_state == 1) {
    LOGE(LOG_TRIGGER, "delete error timeline_id:%d is run state...", n_id);
    return -65;
  }
  if (it->n_state == 2) {
    LOGE(LOG_TRIGGER, "delete error timeline_id:%d is pause state...", n_id);
    return -65;
  }
  remove_timeline(p_t, it);
  LOGI(LOG_TRIGGER, "delete succeed timeline_id:%d", n_id);
  return 0;
}

// ---- state ----

int32_t Trigger::timeline_state_report(uint32_t n_timeline_id) {
  Trigger* p_t = get_instance();
  mio_json_ptr p_obj(mio_json_createobject());
  {
    trigger_guard_t guard(p_t->trigger_operation_lock);
    const list_timeline_t* p_tl = find_timeline(p_t, n_timeline_id);
    if (p_tl == nullptr) return 0;
    if (p_obj == nullptr ||
        mio_json_additemtoobject(p_obj.get(), "nowTime", mio_json_createnumber(p_tl->n_run_time)) != 0 ||
        mio_json_additemtoobject(p_obj.get(), "state", mio_json_createnumber(p_tl->n_state)) != 0 ||
        mio_json_additemtoobject(p_obj.get(), "timelineId", mio_json_createnumber(p_tl->n_id)) != 0 ||
        mio_json_additemtoobject(p_obj.get(), "timelineState",
                                 mio_json_createnumber(p_tl->n_event_run_flag == 1 ? 0 : 1)) != 0)
      return -4004;
  }
  return report_push_one(std::move(p_obj), kTimelineStateReport) == -5 ? -4004 : 0;
}

int32_t Trigger::get_timeline_state_id(uint32_t n_timeline_id, uint8_t* p_state) {
  Trigger* p_t = get_instance();
  trigger_guard_t guard(p_t->trigger_operation_lock);
  const list_timeline_t* p_tl = find_timeline(p_t, n_timeline_id);
  if (p_tl == nullptr) {
    LOGD(LOG_TRIGGER, "no find n_id:%d temp_data.n_id:%d", n_timeline_id, 0);
    return -3;
  }
  if (p_state) *p_state = p_tl->n_state;
  return 0;
}

int32_t Trigger::get_timeline_run_state() {
  Trigger* p_t = get_instance();
  int32_t n_ret = 0;
  {
    trigger_guard_t guard(p_t->trigger_operation_lock);
    for (const list_timeline_t& st : p_t->timeline_event)
      if (st.n_state == 1) {
        n_ret = 1;
        break;
      }
  }
  LOGD(LOG_TRIGGER, "end ：%d", n_ret);
  return n_ret;
}

// ---- control ----
// Called with the queue lock and the trigger lock held.

int32_t Trigger::timeline_start(list_timeline_t& st) {
  const uint32_t n_now = timeline_now_s();
  if (st.n_state == 2) {
    LOGI(LOG_TRIGGER, "timeline [pause -> start]");
    st.n_start_absolute_time = n_now - static_cast<uint32_t>(st.n_run_time);
  } else {
    LOGI(LOG_TRIGGER, "timeline [stop -> start]");
    st.n_run_time = 0;
    st.n_start_absolute_time = n_now;
    st.n_run_start_flag = 0;
    st.n_event_run_flag = 0;
    st.n_end_run_flag = 0;
  }
  st.n_state = 1;
  return group_and_report(st, st.start_event, "start_event.n_event_sum is 0");
}

int32_t Trigger::timeline_restart(list_timeline_t& st) {
  LOGI(LOG_TRIGGER, "timeline [stop -> start]");
  st.n_run_time = 0;
  st.n_start_absolute_time = timeline_now_s();
  st.n_state = 1;
  st.n_event_run_flag = 0;
  st.n_run_start_flag = 0;
  if (st.start_event.n_event_sum != 0) st.n_event_run_flag = 1;
  return group_and_report(st, st.start_event, "start_event.n_event_sum is 0");
}

int32_t Trigger::timeline_pause(list_timeline_t& st) {
  LOGI(LOG_TRIGGER, "timeline [start -> pause]");
  st.n_state = 2;
  st.n_event_run_flag = 0;
  return group_and_report(st, st.pause_event, "pause_event.n_event_sum is 0");
}

int32_t Trigger::timeline_stop(list_timeline_t& st) {
  LOGI(LOG_TRIGGER, st.n_state == 2 ? "timeline [pause -> stop]" : "timeline [start -> stop]");
  st.n_run_time = 0;
  st.n_start_absolute_time = 0;
  st.n_state = 0;
  st.n_event_run_flag = 0;
  return group_and_report(st, st.stop_event, "stop_event.n_event_sum is 0");
}

int32_t Trigger::update_timeline_state(uint32_t n_timeline_id, uint32_t n_ctl) {
  Trigger* p_t = get_instance();
  // The report goes out before the group can run: both under the queue lock.
  queue_guard_t queue(p_t->timeline_event_operation_lock);
  trigger_guard_t guard(p_t->trigger_operation_lock);
  list_timeline_t* p_tl = find_timeline(p_t, n_timeline_id);
  if (p_tl == nullptr) {
    LOGE(LOG_TRIGGER, "unfound timeline id=%d", n_timeline_id);
    return -3;
  }
  struct control_t {
    bool (*refused)(uint8_t n_state);
    const char* p_log;
    int32_t (*apply)(list_timeline_t& st);
  };
  static const control_t kControls[4] = {
      {[](uint8_t n) { return n == 0; }, "timeline_id=%d already stop", timeline_stop},
      {[](uint8_t n) { return n == 1; }, "timeline_id=%d already start", timeline_start},
      {[](uint8_t n) { return n != 1; }, "timeline_id=%d already pause or stop", timeline_pause},
      {[](uint8_t) { return false; }, nullptr, timeline_restart},
  };
  if (n_ctl > 3) {
    LOGE(LOG_TRIGGER, "error n_state=%d", p_tl->n_state);
    return -3;
  }
  const control_t& st_ctl = kControls[n_ctl];
  if (st_ctl.refused(p_tl->n_state)) {
    LOGE(LOG_TRIGGER, st_ctl.p_log, n_timeline_id);
    return -3;
  }
  st_ctl.apply(*p_tl);
  g_timeline_waker.notify();
  return 0;
}

// ---- the timeline loop ----

void Trigger::timeline_thread_pass(uint32_t n_now_s) {
  Trigger* p_t = get_instance();
  queue_guard_t queue(p_t->timeline_event_operation_lock);
  trigger_guard_t guard(p_t->trigger_operation_lock);
  for (list_timeline_t& st : p_t->timeline_event) {
    if (st.n_state != 1) continue;
    if (static_cast<uint32_t>(st.n_run_time) >= st.n_sum_time && st.n_end_run_flag == 1) {
      if (st.n_event_run_flag == 0) {
        st.n_state = 0;
        st.n_run_time = static_cast<int32_t>(st.n_sum_time);
        st.n_end_run_flag = 0;
        timeline_state_report(st.n_id);
      }
      continue;
    }
    const int32_t n_prev = st.n_run_time;
    if (st.n_event_run_flag == 0) {
      if (st.n_event_execute_flag == 1) {
        timeline_state_report(st.n_id);
        st.n_event_execute_flag = 0;
      }
      // One second per pass at most: a late pass still reaches every second.
      const int64_t n_elapsed = static_cast<int64_t>(n_now_s) - st.n_start_absolute_time;
      st.n_run_time = static_cast<int32_t>(std::min<int64_t>(n_elapsed, static_cast<int64_t>(n_prev) + 1));
    }
    if (n_prev == st.n_run_time && st.n_run_start_flag == 1 &&
        static_cast<uint32_t>(st.n_run_time) < st.n_sum_time)
      continue;
    for (const time_event_info_t& st_point : st.n_trigger_list) {
      if (static_cast<int64_t>(st_point.n_trigger_time) != st.n_run_time) continue;
      LOGD(LOG_TRIGGER, "id:%d state:%d sum_time:%d run_time:%d ", st.n_id, st.n_state, st.n_sum_time,
           st.n_run_time);
      st.n_event_run_flag = 1;
      timeline_state_report(st.n_id);
      p_t->timeline_event_group.push_back(queue_entry(st_point, 0));
      g_timeline_waker.notify();
      st.n_run_start_flag = 1;
      st.n_event_execute_flag = 1;
      break;
    }
    if (st.n_run_time >= 0 && static_cast<uint32_t>(st.n_run_time) >= st.n_sum_time) {
      st.n_run_time = static_cast<int32_t>(st.n_sum_time);
      st.n_end_run_flag = 1;
    }
  }
}

void Trigger::trigger_timeline_thread() {
  Trigger* p_t = get_instance();
  for (;;) {
    const uint64_t n_gen = g_timeline_waker.gen();
    timeline_thread_pass(timeline_now_s());
    bool b_running = false;
    {
      trigger_guard_t guard(p_t->trigger_operation_lock);
      for (const list_timeline_t& st : p_t->timeline_event)
        if (st.n_state == 1) b_running = true;
    }
    // Nothing running: sleep until a control or a queue change.
    g_timeline_waker.wait_for(n_gen, b_running ? 1 : thread_waker::FOREVER);
  }
}

// ---- the event loop ----

int32_t Trigger::timeline_do_event_list(time_event_info_t& st_entry) {
  if (st_entry.json == nullptr) {
    LOGE(LOG_TRIGGER, "st_envent_list->json is null");
    return -3;
  }
  mio_json* p_list = st_entry.n_type_flag == 0 ? mio_json_getobjectitem(st_entry.json, "eventList") : st_entry.json;
  const uint32_t n_items = static_cast<uint32_t>(mio_json_getarraysize(p_list));
  if (n_items == 0) {
    st_entry.n_event_sum = 0;
    LOGD(LOG_TRIGGER, "p_eventList num is 0");
    return 0;
  }
  int32_t n_ret = 0;
  uint32_t n_done = st_entry.n_run_seqid;
  while (n_done < n_items) {
    mio_json* p_item = nullptr;
    for (uint32_t i = 0; i < n_items && p_item == nullptr; ++i) {
      mio_json* p_cand = mio_json_getarrayitem(p_list, static_cast<int>(i));
      mio_json* p_seq = mio_json_getobjectitem(p_cand, "eventSeq");
      if (mio_json_isnumber(p_seq) && static_cast<int64_t>(p_seq->valuedouble) == st_entry.n_run_seqid)
        p_item = p_cand;
    }
    if (p_item == nullptr) {
      LOGD(LOG_TRIGGER, "no find seqid:%d", st_entry.n_run_seqid);
      ++n_done;
      ++st_entry.n_run_seqid;
      continue;
    }
    const uint32_t n_id = static_cast<uint32_t>(mio_json_getobjectitemint(p_item, "eventId"));
    uint32_t n_type = 0;
    if (get_event_type(n_id, &n_type) != 0) n_type = 0;
    const char* p_name = mio_json_getobjectitemstr(p_item, "eventName");
    LOGD(LOG_TRIGGER, "seq:%d eventName:%s envent_type:%d", st_entry.n_run_seqid, p_name ? p_name : "", n_type);
    if (n_type == EVENT_DELAY) {
      const uint32_t n_now_ms = rule_now_ms();
      if (st_entry.n_delay_flag == 1) {
        if (!rule_delay_passed(st_entry.n_delay_end_time, n_now_ms)) break;
        st_entry.n_delay_flag = 0;
        st_entry.n_delay_end_time = 0;
        ++n_done;
        ++st_entry.n_run_seqid;
        continue;
      }
      uint32_t n_len = 0;
      if (get_delay_event_len_ms(n_id, &n_len) != 0) n_len = 0;
      st_entry.n_delay_flag = 1;
      st_entry.n_delay_end_time = n_now_ms + n_len;
      LOGD(LOG_TRIGGER, "n_delay_end_time:%lu", static_cast<unsigned long>(st_entry.n_delay_end_time));
      break;
    }
    n_ret = do_timeline_event_id(n_id);
    ++n_done;
    ++st_entry.n_run_seqid;
    LOGD(LOG_TRIGGER, "n_run_seqid:%d eventState:%d", st_entry.n_run_seqid, n_ret);
    if (mio_json_getobjectitem(p_item, "eventDesc") != nullptr &&
        send_event_report(p_item, n_ret, st_entry.n_timeline_id) != 0)
      return n_ret;
  }
  if (n_done >= n_items) st_entry.n_run_seqid = st_entry.n_event_sum;
  return n_ret;
}

bool Trigger::timeline_event_pass(uint32_t n_now_ms) {
  Trigger* p_t = get_instance();
  std::unique_lock<std::mutex> queue(p_t->timeline_event_operation_lock);
  if (p_t->timeline_event_group.empty()) return false;
  auto it = p_t->timeline_event_group.begin();
  while (it != p_t->timeline_event_group.end()) {
    uint8_t n_state = 0;
    // A timeline removed meanwhile reads as stopped, never as another's.
    get_timeline_state_id(it->n_timeline_id, &n_state);
    if (it->n_type_flag == 0 && n_state == 0) {
      it = p_t->timeline_event_group.erase(it);
      continue;
    }
    if (it->n_type_flag == 0 && n_state == 2) {
      ++it;
      continue;
    }
    if (it->n_delay_flag == 1 && !rule_delay_passed(it->n_delay_end_time, n_now_ms)) {
      ++it;
      continue;
    }
    if (it->n_delay_flag == 1)
      LOGD(LOG_TRIGGER, "n_now_time_ms:%lu iter->n_delay_end_time:%lu", static_cast<unsigned long>(n_now_ms),
           static_cast<unsigned long>(it->n_delay_end_time));
    // Events run without the queue lock: controls and the timeline loop
    // go on meanwhile, and only this loop removes entries.
    queue.unlock();
    timeline_do_event_list(*it);
    queue.lock();
    if (it->n_run_seqid == it->n_event_sum || it->n_event_sum == 0) {
      const uint32_t n_timeline_id = it->n_timeline_id;
      it = p_t->timeline_event_group.erase(it);
      // A group ending while a time point of its timeline is still queued
      // leaves that point's hold in place.
      const bool b_point_queued =
          std::any_of(p_t->timeline_event_group.begin(), p_t->timeline_event_group.end(),
                      [n_timeline_id](const time_event_info_t& e) {
                        return e.n_type_flag == 0 && e.n_timeline_id == n_timeline_id;
                      });
      if (!b_point_queued) {
        trigger_guard_t guard(p_t->trigger_operation_lock);
        list_timeline_t* p_tl = find_timeline(p_t, n_timeline_id);
        if (p_tl != nullptr) {
          // The run time goes on from where it was held.
          p_tl->n_start_absolute_time = timeline_now_s() - static_cast<uint32_t>(p_tl->n_run_time);
          p_tl->n_event_run_flag = 0;
          LOGD(LOG_TRIGGER, "timeline_id:%d n_event_run_flag:%d", p_tl->n_id, p_tl->n_event_run_flag);
        }
      }
      g_timeline_waker.notify();
    } else {
      ++it;
    }
  }
  return true;
}

void Trigger::timeline_event_process_thread() {
  for (;;) {
    const uint64_t n_gen = g_timeline_waker.gen();
    const bool b_busy = timeline_event_pass(rule_now_ms());
    g_timeline_waker.wait_for(n_gen, b_busy ? 1 : thread_waker::FOREVER);
  }
}
