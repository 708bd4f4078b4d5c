// Trigger, event and timeline files: loading at start-up, full rewrites
// after each change, id allocation and the factory reset.
#include "heap_trim.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "mio_json.h"
#include "sdk_log.h"
#include "thread/lock_check.h"
#include "trigger_event/trigger.h"

namespace {

using trigger_guard_t = std::lock_guard<std::recursive_mutex>;

const char* const kTriggerInitLog[6] = {"init com trigger", "init io trigger",   "init net trigger",
                                        "init time trigger", "init can trigger", "init usb trigger"};
const char* const kTriggerSyncLog[6] = {"sync com trigger %d ",  "sync io trigger %d ",
                                        "sync net trigger %d ",  "sync time trigger %d ",
                                        "sync can trigger %d ",  "sync usb trigger %d "};

// The id vectors and lists below are the trigger lock's; these helpers run
// inside it.
#define assert_trigger_lock() assert_held(Trigger::get_instance()->trigger_operation_lock)

// Highest gap wins; below the smallest id nothing is reused.
int32_t next_free_id(std::vector<int32_t>& v_ids) {
  assert_trigger_lock();
  std::sort(v_ids.begin(), v_ids.end());
  if (v_ids.empty()) return 0;
  if (v_ids.size() == 1) return v_ids[0] + 1;
  int32_t n_ret = -1;
  for (size_t i = 0; i + 1 < v_ids.size(); ++i)
    if (v_ids[i] + 1 != v_ids[i + 1]) n_ret = v_ids[i] + 1;
  if (n_ret < 0) n_ret = v_ids.back() + 1;
  return n_ret;
}

template <typename List>
void free_entries(List& v_list) {
  assert_trigger_lock();
  for (auto& st : v_list) {
    mio_json_delete(st.json);
    st.json = nullptr;
    heap_trim();
  }
  v_list.clear();
}

// Append a copy of every entry's JSON to p_array.
template <typename List>
void copy_entries(mio_json* p_array, const List& v_list, const char* p_log) {
  assert_trigger_lock();
  int n_index = 0;
  for (const auto& st : v_list) {
    if (p_log) LOGD(LOG_TRIGGER, p_log, n_index);
    ++n_index;
    mio_json* p_copy = mio_json_copy(st.json);
    if (p_copy && mio_json_additemtoarray(p_array, p_copy) != 0) mio_json_delete(p_copy);
  }
}

// Loads a list file at start-up under the trigger lock: the parsed file
// replaces the one held in *pp_held, and a copy of each element with its id
// (p_id_key, noted in v_ids) goes to place(copy, id), which owns it then.
template <typename Place>
void load_list_file(const char* p_file, const char* p_bak, const char* p_default, mio_json** pp_held,
                    const char* p_id_key, std::vector<int32_t>& v_ids, Place place) {
  mio_json* p_loaded =
      Control_Module::get_instance()->read_data_from_json(p_file, p_bak, p_default, 0, json_shape_array);
  trigger_guard_t guard(Trigger::get_instance()->trigger_operation_lock);
  mio_json_delete(*pp_held);
  *pp_held = p_loaded;
  const int n_size = mio_json_getarraysize(p_loaded);
  for (int i = 0; i < n_size; ++i) {
    mio_json* p_copy = mio_json_copy(mio_json_getarrayitem(p_loaded, i));
    if (p_copy == nullptr) continue;
    const int32_t n_id = mio_json_getobjectitemint(p_copy, p_id_key);
    v_ids.push_back(n_id);
    place(p_copy, n_id);
  }
}

list_t list_entry(mio_json* p_json, int32_t n_id) {
  list_t st_entry;
  st_entry.n_id = static_cast<uint32_t>(n_id);
  st_entry.json = p_json;
  return st_entry;
}

// Writes a list file whole (the previous one becomes the ".bak") under the
// trigger lock, so writers of one file take turns; fill appends the
// entries. 0, -1000 when the array cannot be made (file unchanged), or the
// write's failure.
template <typename Fill>
int32_t write_list_file(const char* p_file, const char* p_bak, Fill fill) {
  trigger_guard_t guard(Trigger::get_instance()->trigger_operation_lock);
  mio_json* p_array = mio_json_createarray();
  if (p_array == nullptr) {
    LOGE(LOG_TRIGGER, "error code %d", -1000);
    return -1000;
  }
  fill(p_array);
  int n_ret = Control_Module::get_instance()->write_data_to_json(p_array, p_file, p_bak);
  if (n_ret != 0) LOGE(LOG_TRIGGER, "error code %d", n_ret);
  mio_json_delete(p_array);
  heap_trim();
  return n_ret;
}

}  // namespace

std::vector<list_t>* Trigger::trigger_vector(int32_t n_type) {
  switch (n_type) {
    case TRIGGER_UART: return &com_trigger_list;
    case TRIGGER_IO: return &io_trigger_list;
    case TRIGGER_NET: return &net_trigger_list;
    case TRIGGER_TIME: return &time_trigger_list;
    case TRIGGER_CAN: return &can_trigger_list;
    case TRIGGER_USB: return &usb_trigger_list;
    default: return nullptr;
  }
}

int32_t Trigger::init_trigger_form_json() {
  Trigger* p_trigger = get_instance();
  load_list_file(
      TRIGGER_FILE_PATH, TRIGGER_FILE_BAK_PATH, TRIGGER_FILE_DEFAULT_PATH, &p_trigger->p_json_trigger_list,
      "triggerId", p_trigger->trigger_id, [p_trigger](mio_json* p_copy, int32_t n_id) {
        const int32_t n_type =
            mio_json_getobjectitemint(mio_json_getobjectitem(p_copy, "triggerPara"), "triggerPortType");
        std::vector<list_t>* p_vec = p_trigger->trigger_vector(n_type);
        if (p_vec == nullptr) {
          // Kept out of every list; its id stays taken until the next start.
          mio_json_delete(p_copy);
          return;
        }
        p_vec->push_back(list_entry(p_copy, n_id));
        LOGD(LOG_TRIGGER, "%s", kTriggerInitLog[n_type]);
      });
  return 0;
}

int32_t Trigger::init_event_form_json() {
  Trigger* p_trigger = get_instance();
  load_list_file(EVENT_FILE_PATH, EVENT_FILE_BAK_PATH, EVENT_FILE_DEFAULT_PATH, &p_trigger->p_json_event_list,
                 "eventId", p_trigger->event_id, [p_trigger](mio_json* p_copy, int32_t n_id) {
                   p_trigger->event_list.push_back(list_entry(p_copy, n_id));
                 });
  return 0;
}

int32_t Trigger::sync_trigger_to_json() {
  Trigger* p_trigger = get_instance();
  return write_list_file(TRIGGER_FILE_PATH, TRIGGER_FILE_BAK_PATH, [p_trigger](mio_json* p_array) {
    for (int32_t n_type = TRIGGER_UART; n_type <= TRIGGER_USB; ++n_type)
      copy_entries(p_array, *p_trigger->trigger_vector(n_type), kTriggerSyncLog[n_type]);
  });
}

int32_t Trigger::sync_event_to_json() {
  Trigger* p_trigger = get_instance();
  return write_list_file(EVENT_FILE_PATH, EVENT_FILE_BAK_PATH, [p_trigger](mio_json* p_array) {
    copy_entries(p_array, p_trigger->event_list, nullptr);
  });
}

int32_t Trigger::get_trigger_id() {
  Trigger* p_trigger = get_instance();
  trigger_guard_t guard(p_trigger->trigger_operation_lock);
  return next_free_id(p_trigger->trigger_id);
}

int32_t Trigger::get_event_id() {
  Trigger* p_trigger = get_instance();
  trigger_guard_t guard(p_trigger->trigger_operation_lock);
  return next_free_id(p_trigger->event_id);
}

int32_t Trigger::reset() {
  Trigger* p_trigger = get_instance();
  int32_t n_ret = stop_trigger_monitor();
  if (n_ret < 0) {
    LOGE(LOG_TRIGGER, "error code %d", n_ret);
  } else {
    trigger_guard_t guard(p_trigger->trigger_operation_lock);
    for (int32_t n_type = TRIGGER_UART; n_type <= TRIGGER_USB; ++n_type)
      free_entries(*p_trigger->trigger_vector(n_type));
    free_entries(p_trigger->timeline_event);
    p_trigger->timeline_id.clear();
    p_trigger->timeline_vid.clear();
    free_entries(p_trigger->event_list);
    p_trigger->event_id.clear();
    p_trigger->trigger_id.clear();
  }
  // The emptied lists stored, or the reset's failure.
  for (int32_t n_sync : {sync_timeline_info_to_json(), sync_trigger_to_json(), sync_event_to_json()})
    if (n_ret >= 0 && n_sync != 0) n_ret = -3;
  return n_ret;
}

int32_t Trigger::re_init() {
  int32_t n_ret = reset();
  if (n_ret < 0) {
    LOGE(LOG_TRIGGER, "error code %d", n_ret);
    return n_ret;
  }
  n_ret = init();
  if (n_ret < 0) LOGE(LOG_TRIGGER, "error code %d", n_ret);
  return n_ret;
}

// ---- timelines: file, ids, parsing ----

int32_t Trigger::get_timeline_id() {
  Trigger* p_trigger = get_instance();
  trigger_guard_t guard(p_trigger->trigger_operation_lock);
  std::vector<int32_t>& v_ids = p_trigger->timeline_id;
  std::sort(v_ids.begin(), v_ids.end());
  // Timelines count from 1; with 1 taken, the gap rule of the other ids.
  if (v_ids.empty() || v_ids[0] != 1) return 1;
  return next_free_id(v_ids);
}

int32_t Trigger::timeline_parse(cJSON* p_json, list_timeline_t& st_timeline) {
  if (p_json == nullptr) {
    LOGE(LOG_TRIGGER, "error code %d", -5);
    return -5;
  }
  mio_json* p_points = mio_json_getobjectitem(p_json, "timePoint");
  const int n_points = mio_json_getarraysize(p_points);
  if (n_points < 1) {
    LOGD(LOG_TRIGGER, "n_trigger_num is 0...");
    return 0;
  }
  for (int i = 0; i < n_points; ++i) {
    mio_json* p_point = mio_json_getarrayitem(p_points, i);
    time_event_info_t st_point;
    st_point.n_trigger_time = static_cast<uint32_t>(mio_json_getobjectitemint(p_point, "time"));
    st_point.n_trigger_timeSeq = static_cast<uint32_t>(mio_json_getobjectitemint(p_point, "timeSeq"));
    st_point.json = p_point;
    st_point.n_event_sum =
        static_cast<uint32_t>(mio_json_getarraysize(mio_json_getobjectitem(p_point, "eventList")));
    st_point.n_timeline_id = st_timeline.n_id;
    LOGD(LOG_TRIGGER, "n_trigger_time:%d n_trigger_timeSeq :%d n_event_sum :%d",
         st_point.n_trigger_time, st_point.n_trigger_timeSeq, st_point.n_event_sum);
    st_timeline.n_trigger_list.push_back(st_point);
  }
  struct group_t {
    const char* p_key;
    time_event_info_t* p_group;
    const char* p_log;
  } arr_groups[3] = {{"startEvent", &st_timeline.start_event, "start n_event_sum:%d"},
                     {"stopEvent", &st_timeline.stop_event, "stop n_event_sum:%d"},
                     {"pauseEvent", &st_timeline.pause_event, "pause n_event_sum:%d"}};
  for (group_t& g : arr_groups) {
    mio_json* p_arr = mio_json_getobjectitem(p_json, g.p_key);
    *g.p_group = time_event_info_t();
    g.p_group->json = p_arr;
    g.p_group->n_event_sum = static_cast<uint32_t>(mio_json_getarraysize(p_arr));
    g.p_group->n_timeline_id = st_timeline.n_id;
    LOGD(LOG_TRIGGER, g.p_log, g.p_group->n_event_sum);
  }
  return 0;
}

int32_t Trigger::sync_timeline_info_to_json() {
  Trigger* p_trigger = get_instance();
  return write_list_file(TIMELINE_FILE_PATH, TIMELINE_FILE_BAK_PATH, [p_trigger](mio_json* p_array) {
    copy_entries(p_array, p_trigger->timeline_event, nullptr);
  });
}

int32_t Trigger::timeline_info_init(cJSON* p_json) {
  Trigger* p_trigger = get_instance();
  trigger_guard_t guard(p_trigger->trigger_operation_lock);
  list_timeline_t st_timeline;
  const char* p_vid = mio_json_getobjectitemstr(p_json, "viTimelineId");
  st_timeline.str_vid = p_vid ? p_vid : "";
  st_timeline.n_id = static_cast<uint32_t>(mio_json_getobjectitemint(p_json, "timelineId"));
  p_trigger->timeline_id.push_back(static_cast<int32_t>(st_timeline.n_id));
  st_timeline.n_vid = mio_json_getobjectitemint(p_json, "vid");
  if (st_timeline.n_vid != -1) p_trigger->timeline_vid.push_back(st_timeline.n_vid);
  st_timeline.json = mio_json_copy(p_json);
  st_timeline.n_sum_time = static_cast<uint32_t>(mio_json_getobjectitemint(p_json, "cost"));
  p_trigger->timeline_event.push_back(st_timeline);
  // Parsed in place, so the time points point into the stored copy.
  list_timeline_t& st_stored = p_trigger->timeline_event.back();
  timeline_parse(st_stored.json, st_stored);
  if (p_trigger->timeline_event.size() >= TIMELINE_LIST_MAX) {
    LOGE(LOG_TRIGGER, "over timelist_list num : %d", TIMELINE_LIST_MAX);
    return -3;
  }
  return 0;
}

int32_t Trigger::timeline_start_init() {
  mio_json* p_file = Control_Module::get_instance()->read_data_from_json(
      TIMELINE_FILE_PATH, TIMELINE_FILE_BAK_PATH, nullptr, 0, json_shape_array);
  if (p_file == nullptr) {
    LOGD(LOG_TRIGGER, "p_data json is null ...");
    return 0;
  }
  const int n_size = mio_json_getarraysize(p_file);
  for (int i = 0; i < n_size; ++i) timeline_info_init(mio_json_getarrayitem(p_file, i));
  mio_json_delete(p_file);
  return 0;
}
