// Route handlers of timelines: list, create, edit, delete, control and run
// state. Create, edit and delete rewrite the timeline file.
#include <cstdio>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "center_control/handler_common.h"
#include "json_list_undo.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "trigger_event/trigger.h"

namespace {

using trigger_guard_t = std::lock_guard<std::recursive_mutex>;

const char* const kTimelineFail = "{\"data\":[],\"code\":%d,\"message\":\"ok\"}";

// Create, edit and delete take turns (HTTP, cloud and peer requests
// overlap): an edit's id is free between its removal and re-adding, and a
// create beside it must not draw it. Taken before every other lock.
std::mutex g_timeline_api_lock;

void append_fail(int32_t n_code, std::string& str_reply) {
  char arr_text[64];
  snprintf(arr_text, sizeof(arr_text), kTimelineFail, n_code);
  str_reply.append(arr_text);
}

void append_code(int32_t n_code, std::string& str_reply) {
  str_reply.append("{\"code\":" + std::to_string(n_code) + ",\"message\":\"ok\"}");
}

// A vi name given as text; one of another type counts as absent.
bool vi_name_of(const mio_json* p_item, std::string* p_name) {
  const char* p_text = mio_json_getobjectitemstr(p_item, "viTimelineId");
  if (p_text == nullptr) return false;
  if (p_name) *p_name = p_text;
  return true;
}

// The timeline an item names by "timelineId" (a number) or by its vi name:
// 0 with the id; n_unmatched for an unmatched vi name; -3 with neither key.
int32_t named_id(const mio_json* p_item, int32_t n_unmatched, uint32_t* p_id) {
  mio_json* p_id_json = mio_json_getobjectitem(p_item, "timelineId");
  if (mio_json_isnumber(p_id_json)) {
    *p_id = static_cast<uint32_t>(mio_json_getobjectitemint(p_item, "timelineId"));
    return 0;
  }
  std::string str_name;
  if (!vi_name_of(p_item, &str_name)) {
    LOGE(LOG_TRIGGER, "no find timeline info arg...");
    return -3;
  }
  if (Trigger::vid_get_timeline_id(str_name, p_id) != 0) {
    LOGE(LOG_TRIGGER, "get_timeline_id err");
    return n_unmatched;
  }
  return 0;
}

using timeline_undo = json_list_undo<list_timeline_t, &list_timeline_t::json, std::list<list_timeline_t>>;
using event_undo = json_list_undo<list_t, &list_t::json>;

// The timelines with their ids and vids, copied before a change: when the
// file cannot be written they go back to what it holds, and so do the
// events a vi timeline's inline events made (copied with their ids before
// the first conversion, only then). The caller holds the trigger lock from
// the copy to the write, so no run state changes and no other event change
// comes in between.
class stored_timelines {
 public:
  explicit stored_timelines(Trigger* p_t)
      : m_p_t(p_t), m_list(p_t->timeline_event), m_ids(p_t->timeline_id), m_vids(p_t->timeline_vid) {}

  // A vi timeline's inline events made into events.
  int32_t convert_events(mio_json* p_item) {
    if (!m_events) {
      m_events.emplace(m_p_t->event_list);
      m_event_ids = m_p_t->event_id;
    }
    return Trigger::timeline_info_convert_envent(p_item);
  }

  void restore() {
    if (!m_list.restore()) return;
    m_p_t->timeline_id = m_ids;
    m_p_t->timeline_vid = m_vids;
    // Time points and groups point into the JSON: parsed again.
    for (list_timeline_t& st : m_p_t->timeline_event) {
      st.n_trigger_list.clear();
      Trigger::timeline_parse(st.json, st);
    }
    // No conversion, or none that drew an event id: nothing to undo.
    if (!m_events || m_p_t->event_id == m_event_ids) return;
    if (!m_events->restore()) {
      LOGE(LOG_TRIGGER, "events of an unstored timeline kept: no copy to put back");
      return;
    }
    m_p_t->event_id = m_event_ids;
    if (Trigger::sync_event_to_json() != 0)
      LOGE(LOG_TRIGGER, "events of an unstored timeline put back, but the event file still holds them");
  }

 private:
  Trigger* m_p_t;
  timeline_undo m_list;
  std::vector<int32_t> m_ids;
  std::vector<int32_t> m_vids;
  std::optional<event_undo> m_events;
  std::vector<int32_t> m_event_ids;
};

enum add_result_e { ADD_OK, ADD_STOP_SILENT, ADD_FAILED };

// Stores one timeline object under n_id (a fresh one when negative), with
// its copy appended to p_data; a vi timeline's inline events the caller has
// converted. Trigger lock held by the caller.
add_result_e add_timeline(Trigger* p_t, mio_json* p_item, int64_t n_given_id, mio_json* p_data) {
  std::string str_name;
  const bool b_vi = vi_name_of(p_item, &str_name);
  int32_t n_vid = -1;
  if (b_vi) {
    n_vid = Trigger::get_timeline_vid();
    p_t->timeline_vid.push_back(n_vid);
  }
  mio_json_deleteitemfromobject(p_item, "vid");
  mio_json_additemtoobject(p_item, "vid", mio_json_createnumber(n_vid));
  const int32_t n_id = n_given_id < 0 ? Trigger::get_timeline_id() : static_cast<int32_t>(n_given_id);
  p_t->timeline_id.push_back(n_id);
  mio_json_deleteitemfromobject(p_item, "timelineId");
  mio_json_additemtoobject(p_item, "timelineId", mio_json_createnumber(n_id));

  list_timeline_t st_timeline;
  st_timeline.n_id = static_cast<uint32_t>(n_id);
  st_timeline.str_vid = b_vi ? str_name : "";
  st_timeline.n_vid = n_vid;
  st_timeline.json = mio_json_copy(p_item);
  st_timeline.n_sum_time = static_cast<uint32_t>(mio_json_getobjectitemint(p_item, "cost"));
  p_t->timeline_event.push_back(st_timeline);
  list_timeline_t& st_stored = p_t->timeline_event.back();
  Trigger::timeline_parse(st_stored.json, st_stored);
  mio_json* p_shown = mio_json_copy(st_stored.json);
  if (p_shown && mio_json_additemtoarray(p_data, p_shown) != 0) mio_json_delete(p_shown);
  if (p_t->timeline_event.size() >= TIMELINE_LIST_MAX) {
    LOGE(LOG_TRIGGER, "over timelist_list num : %d", TIMELINE_LIST_MAX);
    return ADD_STOP_SILENT;
  }
  Trigger::timeline_vid_manage();
  return ADD_OK;
}

void reply_with(mio_json_ptr p_data, int32_t n_code, std::string& str_reply) {
  reply_data(std::move(p_data), n_code, str_reply, "{\"code\":-4004,\"message\":\"ok\"}");
}

// The list and run-state routes: an object per timeline, or the one the
// body names (n_not_found when no timeline has the id).
template <typename Make>
int32_t list_timelines(const std::string& str_body, int32_t n_not_found, Make make, std::string& str_reply) {
  Trigger* p_t = Trigger::get_instance();
  mio_json_ptr p_body(mio_json_parse(str_body.c_str()));
  mio_json_ptr p_data(mio_json_createarray());
  if (!p_data) {
    append_code(-4004, str_reply);
    return -4004;
  }
  int32_t n_ret = 0;
  uint32_t n_id = 0;
  if (p_body) n_ret = named_id(p_body.get(), -3, &n_id);
  if (n_ret == 0) {
    trigger_guard_t guard(p_t->trigger_operation_lock);
    bool b_found = false;
    for (const list_timeline_t& st : p_t->timeline_event) {
      if (p_body && st.n_id != n_id) continue;
      b_found = true;
      mio_json* p_obj = make(st);
      if (p_obj && mio_json_additemtoarray(p_data.get(), p_obj) != 0) mio_json_delete(p_obj);
      if (p_body) break;
    }
    if (p_body && !b_found) {
      LOGE(LOG_TRIGGER, "no find id : %d", n_id);
      n_ret = n_not_found;
    }
  }
  reply_with(std::move(p_data), n_ret, str_reply);
  return n_ret;
}

}  // namespace

int Trigger::create_timeline(const std::string& str_body, std::string& str_reply) {
  Trigger* p_t = get_instance();
  p_t->wait_lists_loaded();
  std::lock_guard<std::mutex> api(g_timeline_api_lock);
  // One hold from the copy to the write (see stored_timelines).
  trigger_guard_t hold(p_t->trigger_operation_lock);
  stored_timelines st_stored(p_t);
  int n_ret = 0;
  std::string str_text;
  {
    mio_json_ptr p_body(mio_json_parse(str_body.c_str()));
    mio_json_ptr p_data(mio_json_createarray());
    if (!p_body || !p_data) {
      str_reply.append(error_data);
      n_ret = -19;
    } else if (!mio_json_isarray(p_body.get())) {
      LOGE(LOG_TRIGGER, "p_root->type != cJSON_Array");
      n_ret = -3;
    } else if (mio_json_getarraysize(p_body.get()) == 0) {
      str_reply.append(error_data);
      n_ret = -19;
    } else {
      const int n_items = mio_json_getarraysize(p_body.get());
      LOGI(LOG_TRIGGER, "create timelist list num : %d", n_items);
      for (int i = 0; n_ret == 0 && i < n_items; ++i) {
        trigger_guard_t guard(p_t->trigger_operation_lock);
        // Full: nothing more is stored or converted.
        if (p_t->timeline_event.size() >= TIMELINE_LIST_MAX) {
          LOGE(LOG_TRIGGER, "over timelist_list num : %d", TIMELINE_LIST_MAX);
          n_ret = -3;
          break;
        }
        mio_json* p_item = mio_json_getarrayitem(p_body.get(), i);
        if ((vi_name_of(p_item, nullptr) && st_stored.convert_events(p_item) != 0) ||
            add_timeline(p_t, p_item, -1, p_data.get()) != ADD_OK)
          n_ret = -3;
      }
      if (n_ret == 0) {
        reply_with(std::move(p_data), 0, str_text);
        LOGD(LOG_TRIGGER, "send_date :\n%s\n", str_text.c_str());
      }
    }
  }
  // A list that could not be stored is put back and answers -3.
  if (sync_timeline_info_to_json() != 0) {
    st_stored.restore();
    if (n_ret == 0) {
      str_text.clear();
      append_fail(-3, str_text);
      n_ret = -3;
    }
  }
  str_reply.append(str_text);
  return n_ret;
}

int32_t Trigger::create_timeline_save_id(cJSON* p_item, uint32_t n_id, std::string& str_reply) {
  Trigger* p_t = get_instance();
  trigger_guard_t guard(p_t->trigger_operation_lock);
  mio_json_ptr p_data(mio_json_createarray());
  if (!p_data) {
    append_fail(-4004, str_reply);
    return -4004;
  }
  // At the bound the timeline stays stored, and the answer is no text, as
  // for a create.
  if (add_timeline(p_t, p_item, n_id, p_data.get()) == ADD_STOP_SILENT) return -3;
  reply_with(std::move(p_data), 0, str_reply);
  return 0;
}

int Trigger::edit_timeline(const std::string& str_body, std::string& str_reply) {
  Trigger* p_t = get_instance();
  p_t->wait_lists_loaded();
  std::lock_guard<std::mutex> api(g_timeline_api_lock);
  int32_t n_ret = 0;
  mio_json_ptr p_body(mio_json_parse(str_body.c_str()));
  mio_json* p_item = mio_json_getarrayitem(p_body.get(), 0);
  uint32_t n_id = 0;
  if (!p_body) {
    n_ret = -2;
  } else if (!mio_json_isarray(p_body.get())) {
    LOGE(LOG_TRIGGER, "p_root->type != cJSON_Array");
    append_code(-3, str_reply);
    sync_timeline_info_to_json();
    return -3;
  } else if (p_item == nullptr) {
    n_ret = -2;
  } else {
    if (mio_json_getarraysize(p_body.get()) > 1)
      LOGI(LOG_TRIGGER, "edit takes the first timeline, %d more ignored", mio_json_getarraysize(p_body.get()) - 1);
    n_ret = named_id(p_item, -2, &n_id);
  }
  if (n_ret == 0) {
    // One hold: the state test, removal and re-adding see one state, and
    // neither the timeline loop nor a trigger finds the id missing.
    trigger_guard_t guard(p_t->trigger_operation_lock);
    stored_timelines st_stored(p_t);
    uint8_t n_state = 0;
    if (get_timeline_state_id(n_id, &n_state) != 0) {
      LOGE(LOG_TRIGGER, "no find id : %d", n_id);
      n_ret = -2;
    } else if (n_state != 0) {
      LOGE(LOG_TRIGGER, "timeline_id:%d no stop...", n_id);
      n_ret = -65;
    } else if (vi_name_of(p_item, nullptr) && st_stored.convert_events(p_item) != 0) {
      // The old timeline stays rather than one naming no new events.
      n_ret = -3;
    } else if ((n_ret = delete_timeline_id(n_id)) == 0) {
      std::string str_text;
      n_ret = create_timeline_save_id(p_item, n_id, str_text);
      if (sync_timeline_info_to_json() == 0) {
        str_reply.append(str_text);
        return n_ret;
      }
      st_stored.restore();
      n_ret = -3;
    }
  }
  append_fail(n_ret, str_reply);
  sync_timeline_info_to_json();
  return n_ret;
}

int Trigger::timeline_delete(const std::string& str_body, std::string& str_reply) {
  Trigger* p_t = get_instance();
  p_t->wait_lists_loaded();
  std::lock_guard<std::mutex> api(g_timeline_api_lock);
  mio_json_ptr p_body(mio_json_parse(str_body.c_str()));
  if (!p_body) {
    append_code(-4004, str_reply);
    return -4004;
  }
  if (!mio_json_isarray(p_body.get()) || mio_json_getarraysize(p_body.get()) == 0) {
    if (!mio_json_isarray(p_body.get())) LOGE(LOG_TRIGGER, "p_root->type != cJSON_Array");
    append_code(-3, str_reply);
    return -3;
  }
  // One hold from the copy to the write (see stored_timelines).
  trigger_guard_t hold(p_t->trigger_operation_lock);
  stored_timelines st_stored(p_t);
  int32_t n_ret = 0;
  bool b_removed = false;
  for (int i = 0; i < mio_json_getarraysize(p_body.get()); ++i) {
    uint32_t n_id = 0;
    n_ret = named_id(mio_json_getarrayitem(p_body.get(), i), -3, &n_id);
    if (n_ret == 0) n_ret = delete_timeline_id(n_id);
    if (n_ret == 0) b_removed = true;
  }
  // Each removal writes the file; when the last write fails the removals
  // are put back, and a request that had succeeded answers -3.
  if (b_removed && sync_timeline_info_to_json() != 0) {
    st_stored.restore();
    if (n_ret == 0) n_ret = -3;
  }
  reply_with(mio_json_ptr(mio_json_createobject()), n_ret, str_reply);
  return n_ret;
}

int Trigger::get_timeline_info(const std::string& str_body, std::string& str_reply) {
  get_instance()->wait_lists_loaded();
  return list_timelines(str_body, -2, [](const list_timeline_t& st) { return mio_json_copy(st.json); },
                        str_reply);
}

int Trigger::get_timeline_state(const std::string& str_body, std::string& str_reply) {
  get_instance()->wait_lists_loaded();
  return list_timelines(
      str_body, -3,
      [](const list_timeline_t& st) {
        mio_json* p_obj = mio_json_createobject();
        mio_json_additemtoobject(p_obj, "nowTime", mio_json_createnumber(st.n_run_time));
        mio_json_additemtoobject(p_obj, "state", mio_json_createnumber(st.n_state));
        mio_json_additemtoobject(p_obj, "timelineId", mio_json_createnumber(st.n_id));
        return p_obj;
      },
      str_reply);
}

int Trigger::timeline_control(const std::string& str_body, std::string& str_reply) {
  get_instance()->wait_lists_loaded();
  mio_json_ptr p_body(mio_json_parse(str_body.c_str()));
  if (!p_body || (mio_json_isarray(p_body.get()) && mio_json_getarraysize(p_body.get()) == 0)) {
    str_reply.append(error_data);
    return -19;
  }
  if (!mio_json_isarray(p_body.get())) {
    LOGE(LOG_TRIGGER, "p_root->type != cJSON_Array");
    append_code(-3, str_reply);
    return -3;
  }
  int32_t n_ret = 0;
  for (int i = 0; i < mio_json_getarraysize(p_body.get()); ++i) {
    mio_json* p_item = mio_json_getarrayitem(p_body.get(), i);
    n_ret = update_timeline_state(static_cast<uint32_t>(mio_json_getobjectitemint(p_item, "timelineId")),
                                  static_cast<uint32_t>(mio_json_getobjectitemint(p_item, "type")));
  }
  std::string str_text;
  reply_with(mio_json_ptr(mio_json_createobject()), n_ret, str_text);
  LOGD(LOG_TRIGGER, "send_date :\n%s\n", str_text.c_str());
  str_reply.append(str_text);
  return n_ret;
}
