// Readers of the rule documents (threshold rules, trigger lists): member
// checks in their order, number conversions and the common reply.
#pragma once
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <string>

#include "mio_json.h"
#include "sdk_log.h"

namespace rule_doc {

// Opened once a start-up load has run; route handlers wait for it.
class load_gate {
 public:
  void open() {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_b_open = true;
    }
    m_cv.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> guard(m_lock);
    m_cv.wait(guard, [this] { return m_b_open; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  bool m_b_open = false;
};

// Result of one reading step.
enum read_step_e { READ_OK, READ_SKIP, READ_STOP };

struct doc_reader_t {
  int32_t n_code = 0;
  bool b_stopped = false;

  read_step_e stop(int32_t n) {
    n_code = n;
    b_stopped = true;
    return READ_STOP;
  }
  read_step_e skip(const char* p_key, const char* p_type) {
    LOGE(LOG_DEVICE, "%s not %s", p_key, p_type);
    n_code = -1;
    return READ_SKIP;
  }
  // A member that must be there and of one type.
  read_step_e member(const mio_json* p_obj, const char* p_key, bool (*is_type)(const mio_json*),
                     const char* p_type, mio_json** pp_out) {
    *pp_out = mio_json_getobjectitem(p_obj, p_key);
    if (*pp_out == nullptr) {
      LOGE(LOG_DEVICE, "%s is null", p_key);
      return stop(-5);
    }
    if (is_type != nullptr && !is_type(*pp_out)) return skip(p_key, p_type);
    return READ_OK;
  }
};

inline bool is_string(const mio_json* p) { return mio_json_isstring(p); }
inline bool is_number(const mio_json* p) { return mio_json_isnumber(p); }

struct member_t {
  const char* p_key;
  bool (*is_type)(const mio_json*);  // null: any type
  const char* p_type;
  mio_json** pp_out;
};

// The members in their order; the first missing one stops, the first of
// the wrong type skips.
inline read_step_e read_members(doc_reader_t& rd, const mio_json* p_obj, std::initializer_list<member_t> members) {
  for (const member_t& m : members) {
    const read_step_e e = rd.member(p_obj, m.p_key, m.is_type, m.p_type, m.pp_out);
    if (e != READ_OK) return e;
  }
  return READ_OK;
}

// Integer part of a number member, saturated.
inline int64_t int_part(const mio_json* p) {
  return mio_json_number_clamp(p, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), 0);
}

// Threshold text as a number; false when it has no numeric prefix or, with
// b_range, lies outside the float range (without it such a text reads as
// the conversion gives it: an infinity, or a value rounded towards 0).
inline bool read_float(const char* p_text, float* p_out, bool b_range = true) {
  char* p_end = nullptr;
  errno = 0;
  const float f = std::strtof(p_text, &p_end);
  if (p_end == p_text || (b_range && errno == ERANGE)) return false;
  *p_out = f;
  return true;
}

// {"data": p_data or [], "code": n_code, "message": "ok"} appended; n_code,
// or -5 when the reply cannot be made.
inline int append_reply(mio_json* p_data, int n_code, std::string& str_reply) {
  mio_json* p_reply = mio_json_createobject();
  if (p_data == nullptr) p_data = mio_json_createarray();
  if (p_reply == nullptr || p_data == nullptr || mio_json_additemtoobject(p_reply, "data", p_data) != 0) {
    mio_json_delete(p_reply);
    mio_json_delete(p_data);
    str_reply.append("{\"data\":[],\"code\":-5,\"message\":\"ok\"}");
    return -5;
  }
  mio_json_additemtoobject(p_reply, "code", mio_json_createnumber(n_code));
  mio_json_additemtoobject(p_reply, "message", mio_json_createstring("ok"));
  char* p_text = mio_json_printunformatted(p_reply);
  mio_json_delete(p_reply);
  if (p_text == nullptr) {
    str_reply.append("{\"data\":[],\"code\":-5,\"message\":\"ok\"}");
    return -5;
  }
  str_reply.append(p_text);
  mio_json_free(p_text);
  return n_code;
}


// {"data":[{"key": str_key}], "code": 0, "message": "ok"} appended; 0, or
// -5 when the reply cannot be made.
inline int append_key_reply(const std::string& str_key, std::string& str_reply) {
  mio_json* p_data = mio_json_createarray();
  mio_json* p_item = mio_json_createobject();
  if (p_data == nullptr || p_item == nullptr || mio_json_additemtoarray(p_data, p_item) != 0) {
    mio_json_delete(p_data);
    mio_json_delete(p_item);
    str_reply.append("{\"data\":[],\"code\":-5,\"message\":\"ok\"}");
    return -5;
  }
  mio_json_additemtoobject(p_item, "key", mio_json_createstring(str_key.c_str()));
  return append_reply(p_data, 0, str_reply);
}

// A switch request, an array of {"isEnable", "triggerId"}: each element
// sets the enable flag of the first rule of that id, under lock. The code
// of the last failure (-5 not parsed or a member missing, which ends the
// walk; -18 not an array; -3 empty or an unknown id; -1 a wrong type), or 0.
template <typename List>
int32_t switch_by_id(const std::string& str_body, std::mutex& lock, List& rules) {
  int32_t n_ret = 0;
  mio_json* p_body = mio_json_parse(str_body.c_str());
  const int n_items = mio_json_getarraysize(p_body);
  if (p_body == nullptr) {
    LOGE(LOG_DEVICE, "error code %d", -5);
    n_ret = -5;
  } else if (!mio_json_isarray(p_body)) {
    LOGE(LOG_DEVICE, "p_in_data not cJSON_Array");
    n_ret = -18;
  } else if (n_items == 0) {
    LOGE(LOG_DEVICE, "n_item_num:%d", n_items);
    n_ret = -3;
  }
  const bool b_walk = n_ret == 0;
  for (int i = 0; b_walk && i < n_items; ++i) {
    mio_json* p_item = mio_json_getarrayitem(p_body, i);
    mio_json* p_enable = mio_json_getobjectitem(p_item, "isEnable");
    mio_json* p_id = mio_json_getobjectitem(p_item, "triggerId");
    if (p_enable == nullptr || (mio_json_isnumber(p_enable) && p_id == nullptr)) {
      LOGE(LOG_DEVICE, "error code %d", -5);
      n_ret = -5;
      break;
    }
    if (!mio_json_isnumber(p_enable) || !mio_json_isstring(p_id)) {
      LOGE(LOG_DEVICE, "isEnable or triggerId of the wrong type");
      n_ret = -1;
      continue;
    }
    LOGI(LOG_DEVICE, "triggerId:%s isEnable:%d", p_id->valuestring, static_cast<int>(int_part(p_enable)));
    std::lock_guard<std::mutex> guard(lock);
    auto it = rules.begin();
    for (; it != rules.end(); ++it)
      if (it->str_trigger_id == p_id->valuestring) break;
    if (it == rules.end()) {
      LOGE(LOG_DEVICE, "no find triggerId:%s", p_id->valuestring);
      n_ret = -3;
      continue;
    }
    it->n_enable = static_cast<uint8_t>(int_part(p_enable));
  }
  mio_json_delete(p_body);
  return n_ret;
}

}  // namespace rule_doc
