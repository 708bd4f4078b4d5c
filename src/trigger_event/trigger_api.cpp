// Route handlers of triggers and events: list, create, edit, delete. Each
// create, edit and delete rewrites its file at the end, whatever happened;
// when that write fails, the change is put back.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "json_list_undo.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "trigger_event/trigger.h"

namespace {

const char* const kNotFound = "{\"code\":-3}";
const char* const kOk = "{\"code\":0,\"message\":\"ok\"}";
const char* const kNotStored = "{\"code\":-3,\"message\":\"ok\"}";

using trigger_guard_t = std::lock_guard<std::recursive_mutex>;

// Create, edit and delete of triggers and events take turns (HTTP, cloud
// and peer requests overlap). Taken before Trigger::trigger_operation_lock
// and held across listener requests, for which that lock is released: an
// edit's count of listener users must not race a create's open.
std::mutex g_trigger_api_lock;

const char* const kDelLog[6] = {"del com trigger",  "del io trigger",  "del net trigger",
                                "del time trigger", "del can trigger", "del usb trigger"};

struct json_holder_t {
  mio_json* p = nullptr;
  explicit json_holder_t(mio_json* q = nullptr) : p(q) {}
  ~json_holder_t() { mio_json_delete(p); }
  json_holder_t(const json_holder_t&) = delete;
  json_holder_t& operator=(const json_holder_t&) = delete;
  mio_json* release() {
    mio_json* q = p;
    p = nullptr;
    return q;
  }
};

void append_json(const mio_json* p_json, std::string& str_reply) {
  char* p_text = mio_json_printunformatted(p_json);
  if (p_text == nullptr) {
    str_reply.append(error_data);
    return;
  }
  str_reply.append(p_text);
  mio_json_free(p_text);
}

int32_t trigger_type_of(const mio_json* p_item) {
  return mio_json_getobjectitemint(mio_json_getobjectitem(p_item, "triggerPara"), "triggerPortType");
}

// Where a trigger id is stored (searched COM, IO, NET, TIME, CAN, USB);
// false when nowhere. Trigger lock held.
bool find_trigger(Trigger* p_t, int32_t n_id, int32_t* p_type, std::vector<list_t>::iterator* p_it) {
  if (n_id < 0) return false;
  for (int32_t n_type = TRIGGER_UART; n_type <= TRIGGER_USB; ++n_type) {
    std::vector<list_t>* p_vec = p_t->trigger_vector(n_type);
    for (auto it = p_vec->begin(); it != p_vec->end(); ++it) {
      if (it->n_id == static_cast<uint32_t>(n_id)) {
        *p_type = n_type;
        *p_it = it;
        return true;
      }
    }
  }
  return false;
}

std::vector<list_t>::iterator find_event(Trigger* p_t, int32_t n_id) {
  if (n_id < 0) return p_t->event_list.end();
  return std::find_if(p_t->event_list.begin(), p_t->event_list.end(),
                      [n_id](const list_t& st) { return st.n_id == static_cast<uint32_t>(n_id); });
}

void erase_id(std::vector<int32_t>& v_ids, int32_t n_id) {
  auto it = std::find(v_ids.begin(), v_ids.end(), n_id);
  if (it != v_ids.end()) v_ids.erase(it);
}

// {"data":{"list":[]}} with its "list" array; null when it cannot be made.
mio_json* list_reply(mio_json** pp_list) {
  json_holder_t reply(mio_json_createobject());
  mio_json* p_data = mio_json_createobject();
  mio_json* p_list = mio_json_createarray();
  if (reply.p == nullptr || p_data == nullptr || p_list == nullptr ||
      mio_json_additemtoobject(p_data, "list", p_list) != 0) {
    mio_json_delete(p_data);
    mio_json_delete(p_list);
    return nullptr;
  }
  if (mio_json_additemtoobject(reply.p, "data", p_data) != 0) {
    mio_json_delete(p_data);
    return nullptr;
  }
  *pp_list = p_list;
  return reply.release();
}

void finish_list_reply(mio_json* p_reply, std::string& str_reply) {
  mio_json_additemtoobject(p_reply, "code", mio_json_createnumber(0));
  mio_json_additemtoobject(p_reply, "message", mio_json_createstring("ok"));
  append_json(p_reply, str_reply);
}

void copy_into(mio_json* p_list, const std::vector<list_t>& v_src) {
  for (const list_t& st : v_src) {
    mio_json* p_copy = mio_json_copy(st.json);
    if (p_copy && mio_json_additemtoarray(p_list, p_copy) != 0) mio_json_delete(p_copy);
  }
}

// The list routes: every entry, or the one whose id the body names.
template <typename Fill, typename FillOne>
int list_request(const std::string& str_body, const char* p_id_key, Fill fill_all, FillOne fill_one,
                 std::string& str_reply) {
  json_holder_t body(mio_json_parse(str_body.c_str()));
  mio_json* p_list = nullptr;
  json_holder_t reply(list_reply(&p_list));
  if (reply.p == nullptr) {
    str_reply.append(error_data);
    return -19;
  }
  const int32_t n_id = mio_json_getobjectitemint(body.p, p_id_key);
  Trigger* p_t = Trigger::get_instance();
  {
    trigger_guard_t guard(p_t->trigger_operation_lock);
    if (n_id < 0) {
      fill_all(p_list);
    } else if (!fill_one(p_list, n_id)) {
      LOGE(LOG_TRIGGER, "unkonw id");
      str_reply.append(kNotFound);
      return -3;
    }
  }
  finish_list_reply(reply.p, str_reply);
  return 0;
}

// Create: each item gets a fresh id (drawn, stored and noted in one hold of
// the trigger lock) and is stored by place(copy, id), which answers false
// for an item it refuses (-19 and the rest dropped). With the limit reached
// before or by an item the request ends with no reply text. after(copy) runs
// for a stored item with the trigger lock released (listeners). True when
// every item was placed (the list reply appended).
template <typename Place, typename After>
bool create_request(const std::string& str_body, const char* p_id_key, int32_t (*draw_id)(),
                    std::vector<int32_t>& v_ids, const char* p_over_log, uint32_t n_log_tag, Place place, After after,
                    std::string& str_reply) {
  Trigger* p_t = Trigger::get_instance();
  json_holder_t body(mio_json_parse(str_body.c_str()));
  mio_json* p_list = nullptr;
  json_holder_t reply(list_reply(&p_list));
  if (body.p == nullptr || reply.p == nullptr || !mio_json_isarray(body.p) ||
      mio_json_getarraysize(body.p) == 0) {
    str_reply.append(error_data);
    return false;
  }
  const int n_items = mio_json_getarraysize(body.p);
  for (int i = 0; i < n_items; ++i) {
    mio_json* p_item = mio_json_getarrayitem(body.p, i);
    mio_json* p_after = nullptr;
    bool b_full = false;
    {
      trigger_guard_t guard(p_t->trigger_operation_lock);
      if (v_ids.size() >= EVENT_LIST_MAX) {
        LOGI(n_log_tag, "%s", p_over_log);
        return false;
      }
      const int32_t n_id = draw_id();
      mio_json_deleteitemfromobject(p_item, p_id_key);
      mio_json_additemtoobject(p_item, p_id_key, mio_json_createnumber(n_id));
      mio_json* p_copy = mio_json_copy(p_item);
      if (p_copy == nullptr || !place(p_copy, n_id, &p_after)) {
        mio_json_delete(p_copy);
        str_reply.append(error_data);
        return false;
      }
      v_ids.push_back(n_id);
      mio_json* p_shown = mio_json_copy(p_copy);
      if (p_shown && mio_json_additemtoarray(p_list, p_shown) != 0) mio_json_delete(p_shown);
      b_full = v_ids.size() >= EVENT_LIST_MAX;
    }
    if (p_after != nullptr) {
      after(p_after);
      mio_json_delete(p_after);
    }
    if (b_full) {
      LOGI(n_log_tag, "%s", p_over_log);
      return false;
    }
  }
  finish_list_reply(reply.p, str_reply);
  return true;
}

// The body of an edit or delete: a non-empty array, else -19 appended.
mio_json* change_body(const std::string& str_body, std::string& str_reply) {
  mio_json* p_body = mio_json_parse(str_body.c_str());
  if (!mio_json_isarray(p_body) || mio_json_getarraysize(p_body) == 0) {
    mio_json_delete(p_body);
    str_reply.append(error_data);
    return nullptr;
  }
  return p_body;
}

// Runs a listener request on a copy of a stored network trigger, with the
// trigger lock released; false when the id names no network trigger. A
// close runs while the trigger is still in its vector, so shared listeners
// are counted.
bool listener_of(Trigger* p_t, int32_t n_id, int32_t (*request)(cJSON*)) {
  mio_json* p_copy = nullptr;
  {
    trigger_guard_t guard(p_t->trigger_operation_lock);
    int32_t n_type = -1;
    std::vector<list_t>::iterator it;
    if (find_trigger(p_t, n_id, &n_type, &it) && n_type == TRIGGER_NET) p_copy = mio_json_copy(it->json);
  }
  if (p_copy == nullptr) return false;
  request(p_copy);
  mio_json_delete(p_copy);
  return true;
}

bool stop_listener_of(Trigger* p_t, int32_t n_id) { return listener_of(p_t, n_id, Trigger::stop_sdk_net); }

// Removes a stored trigger (logged by its type); false when not stored.
bool erase_trigger(Trigger* p_t, int32_t n_id) {
  trigger_guard_t guard(p_t->trigger_operation_lock);
  int32_t n_type = -1;
  std::vector<list_t>::iterator it;
  if (!find_trigger(p_t, n_id, &n_type, &it)) return false;
  LOGD(LOG_TRIGGER, "%s", kDelLog[n_type]);
  mio_json_delete(it->json);
  p_t->trigger_vector(n_type)->erase(it);
  return true;
}

bool trigger_stored(Trigger* p_t, int32_t n_id) {
  trigger_guard_t guard(p_t->trigger_operation_lock);
  int32_t n_type = -1;
  std::vector<list_t>::iterator it;
  return find_trigger(p_t, n_id, &n_type, &it);
}

using list_undo = json_list_undo<list_t, &list_t::json>;

// One create, edit or delete of the triggers or the events, in its turn.
// The lists it works on and their ids are copied first, and the trigger
// listeners it opens and closes are noted, so that a change whose file
// cannot be written is put back whole: lists, ids and listeners as the
// file has them.
class list_change {
 public:
  list_change(Trigger* p_t, bool b_events)
      : m_p_t(p_t), m_api(g_trigger_api_lock), m_hold(p_t->trigger_operation_lock, std::defer_lock),
        m_ids(b_events ? p_t->event_id : p_t->trigger_id),
        m_sync(b_events ? Trigger::sync_event_to_json : Trigger::sync_trigger_to_json) {
    // Events are changed in one hold of the trigger lock: events a timeline
    // makes meanwhile are not put back with them. Trigger changes release
    // it for their listener requests.
    if (b_events) m_hold.lock();
    trigger_guard_t guard(p_t->trigger_operation_lock);
    m_ids_before = m_ids;
    if (b_events) {
      m_lists.emplace_back(new list_undo(p_t->event_list));
    } else {
      for (int32_t n_type = TRIGGER_UART; n_type <= TRIGGER_USB; ++n_type)
        m_lists.emplace_back(new list_undo(*p_t->trigger_vector(n_type)));
    }
  }

  // A stored network trigger whose listener the change opened or closed.
  void opened(int32_t n_id) { note(m_opened, n_id); }
  void closed(int32_t n_id) { note(m_closed, n_id); }

  // Writes the file; when that fails the change is put back. Whether the
  // file was written.
  bool store() {
    if (m_sync() == 0) return true;
    put_back();
    return false;
  }

 private:
  static void note(std::vector<int32_t>& v_ids, int32_t n_id) {
    if (std::find(v_ids.begin(), v_ids.end(), n_id) == v_ids.end()) v_ids.push_back(n_id);
  }

  // The network triggers the change stored leave as a delete takes them
  // (a listener closes unless another user holds it), the lists go back,
  // and the listeners the change closed open again. Without a whole copy
  // the lists stay as they are.
  void put_back() {
    for (const std::unique_ptr<list_undo>& p_undo : m_lists)
      if (!p_undo->whole()) return;
    for (int32_t n_id : m_opened) {
      stop_listener_of(m_p_t, n_id);
      erase_trigger(m_p_t, n_id);
    }
    {
      trigger_guard_t guard(m_p_t->trigger_operation_lock);
      for (const std::unique_ptr<list_undo>& p_undo : m_lists) p_undo->restore();
      m_ids = m_ids_before;
    }
    for (int32_t n_id : m_closed) listener_of(m_p_t, n_id, Trigger::start_sdk_net);
  }

  Trigger* m_p_t;
  std::lock_guard<std::mutex> m_api;
  std::unique_lock<std::recursive_mutex> m_hold;
  std::vector<int32_t>& m_ids;
  std::vector<int32_t> m_ids_before;
  int32_t (*m_sync)();
  std::vector<std::unique_ptr<list_undo>> m_lists;
  std::vector<int32_t> m_opened;
  std::vector<int32_t> m_closed;
};

// Edit and delete: each item of a non-empty array to apply(item), which
// answers 0, -3 (not stored) or -19; the first failure ends the request
// (items before it stay applied). The file is rewritten whatever happened,
// before the answer: -3 when it could not be written (and the change is
// put back).
template <typename Apply>
void change_request(const std::string& str_body, Apply apply, list_change& st_change, std::string& str_reply) {
  json_holder_t body(change_body(str_body, str_reply));
  const int n_items = mio_json_getarraysize(body.p);
  int n_ret = body.p != nullptr ? 0 : -19;
  for (int i = 0; n_ret == 0 && i < n_items; ++i) n_ret = apply(mio_json_getarrayitem(body.p, i));
  const bool b_stored = st_change.store();
  if (n_ret == 0 && !b_stored) {
    str_reply.append(kNotStored);
  } else if (n_ret == 0) {
    str_reply.append(kOk);
  } else if (n_ret == -3) {
    LOGE(LOG_TRIGGER, "unkonw id");
    str_reply.append(kNotFound);
  } else if (body.p != nullptr) {
    str_reply.append(error_data);
  }
  LOGI(LOG_TRIGGER, "end");
}

}  // namespace

int Trigger::get_trigger_list(const std::string& str_body, std::string& str_reply) {
  Trigger* p_t = get_instance();
  p_t->wait_lists_loaded();
  return list_request(
      str_body, "triggerId",
      [p_t](mio_json* p_list) {
        for (int32_t n_type = TRIGGER_UART; n_type <= TRIGGER_USB; ++n_type)
          copy_into(p_list, *p_t->trigger_vector(n_type));
      },
      [p_t](mio_json* p_list, int32_t n_id) {
        int32_t n_type = -1;
        std::vector<list_t>::iterator it;
        if (!find_trigger(p_t, n_id, &n_type, &it)) return false;
        mio_json_additemtoarray(p_list, mio_json_copy(it->json));
        return true;
      },
      str_reply);
}

int Trigger::get_event_list(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_TRIGGER, "start");
  Trigger* p_t = get_instance();
  p_t->wait_lists_loaded();
  const int n_ret = list_request(
      str_body, "eventId", [p_t](mio_json* p_list) { copy_into(p_list, p_t->event_list); },
      [p_t](mio_json* p_list, int32_t n_id) {
        auto it = find_event(p_t, n_id);
        if (it == p_t->event_list.end()) return false;
        mio_json_additemtoarray(p_list, mio_json_copy(it->json));
        return true;
      },
      str_reply);
  LOGI(LOG_TRIGGER, "end");
  return n_ret;
}

int Trigger::create_trigger(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_TRIGGER, "start");
  Trigger* p_t = get_instance();
  p_t->wait_lists_loaded();
  list_change st_change(p_t, false);
  std::string str_text;
  const bool b_placed = create_request(
      str_body, "triggerId", Trigger::get_trigger_id, p_t->trigger_id, "over trigger_list num", LOG_TRIGGER,
      [p_t, &st_change](mio_json* p_copy, int32_t n_id, mio_json** pp_after) {
        const int32_t n_type = trigger_type_of(p_copy);
        std::vector<list_t>* p_vec = p_t->trigger_vector(n_type);
        if (p_vec == nullptr) return false;
        list_t st;
        st.n_id = static_cast<uint32_t>(n_id);
        st.json = p_copy;
        p_vec->push_back(st);
        if (n_type == TRIGGER_NET) {
          *pp_after = mio_json_copy(p_copy);
          st_change.opened(n_id);
        }
        return true;
      },
      [](mio_json* p_net) { start_sdk_net(p_net); }, str_text);
  LOGI(LOG_TRIGGER, "end");
  // A list that could not be stored answers -3.
  if (!st_change.store() && b_placed) str_text = kNotStored;
  str_reply.append(str_text);
  return 0;
}

int Trigger::create_event(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_TRIGGER, "start");
  Trigger* p_t = get_instance();
  p_t->wait_lists_loaded();
  list_change st_change(p_t, true);
  std::string str_text;
  const bool b_placed = create_request(
      str_body, "eventId", Trigger::get_event_id, p_t->event_id, "over event_list num", LOG_CENTRAL_CTRL,
      [p_t](mio_json* p_copy, int32_t n_id, mio_json**) {
        list_t st;
        st.n_id = static_cast<uint32_t>(n_id);
        st.json = p_copy;
        p_t->event_list.push_back(st);
        return true;
      },
      [](mio_json*) {}, str_text);
  LOGI(LOG_TRIGGER, "end");
  if (!st_change.store() && b_placed) str_text = kNotStored;
  str_reply.append(str_text);
  return 0;
}

int Trigger::set_trigger(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_TRIGGER, "start");
  Trigger* p_t = get_instance();
  p_t->wait_lists_loaded();
  list_change st_change(p_t, false);
  change_request(
      str_body,
      [p_t, &st_change](mio_json* p_item) {
        const int32_t n_id = mio_json_getobjectitemint(p_item, "triggerId");
        const int32_t n_type = trigger_type_of(p_item);
        if (p_t->trigger_vector(n_type) == nullptr) return -19;
        if (!trigger_stored(p_t, n_id)) return -3;
        // The old one is still stored while its listener is closed, so
        // listeners it shares stay open.
        if (stop_listener_of(p_t, n_id)) st_change.closed(n_id);
        mio_json* p_net = nullptr;
        {
          trigger_guard_t guard(p_t->trigger_operation_lock);
          erase_trigger(p_t, n_id);
          list_t st;
          st.n_id = static_cast<uint32_t>(n_id);
          st.json = mio_json_copy(p_item);
          p_t->trigger_vector(n_type)->push_back(st);
          if (n_type == TRIGGER_NET) p_net = mio_json_copy(st.json);
        }
        if (p_net != nullptr) {
          start_sdk_net(p_net);
          mio_json_delete(p_net);
          st_change.opened(n_id);
        }
        return 0;
      },
      st_change, str_reply);
  return 0;
}

int Trigger::set_event(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_TRIGGER, "start");
  Trigger* p_t = get_instance();
  p_t->wait_lists_loaded();
  list_change st_change(p_t, true);
  change_request(
      str_body,
      [p_t](mio_json* p_item) {
        trigger_guard_t guard(p_t->trigger_operation_lock);
        auto it = find_event(p_t, mio_json_getobjectitemint(p_item, "eventId"));
        if (it == p_t->event_list.end()) return -3;
        mio_json_delete(it->json);
        it->json = mio_json_copy(p_item);  // in place: the event keeps its position
        return 0;
      },
      st_change, str_reply);
  return 0;
}

int Trigger::delete_trigger(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_TRIGGER, "start");
  Trigger* p_t = get_instance();
  p_t->wait_lists_loaded();
  list_change st_change(p_t, false);
  change_request(
      str_body,
      [p_t, &st_change](mio_json* p_item) {
        const int32_t n_id = mio_json_getobjectitemint(p_item, "triggerId");
        LOGI(LOG_TRIGGER, "trigger id %d", n_id);
        if (!trigger_stored(p_t, n_id)) return -3;
        if (stop_listener_of(p_t, n_id)) st_change.closed(n_id);
        trigger_guard_t guard(p_t->trigger_operation_lock);
        if (erase_trigger(p_t, n_id)) erase_id(p_t->trigger_id, n_id);
        return 0;
      },
      st_change, str_reply);
  return 0;
}

int Trigger::delete_event(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_TRIGGER, "start");
  Trigger* p_t = get_instance();
  p_t->wait_lists_loaded();
  list_change st_change(p_t, true);
  change_request(
      str_body,
      [p_t](mio_json* p_item) {
        const int32_t n_id = mio_json_getobjectitemint(p_item, "eventId");
        trigger_guard_t guard(p_t->trigger_operation_lock);
        auto it = find_event(p_t, n_id);
        if (it == p_t->event_list.end()) return -3;
        mio_json_delete(it->json);
        p_t->event_list.erase(it);
        erase_id(p_t->event_id, n_id);
        return 0;
      },
      st_change, str_reply);
  return 0;
}
