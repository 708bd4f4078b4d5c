// Trigger matching: received COM, IO, CAN and network data and the clock
// against the stored triggers; fired triggers queued for the trigger event
// loop, which runs their events.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "interface/interface.h"
#include "kpx_central_ctrl.pb.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "trigger_event/trigger.h"

#define TRIGGER_BACKUP_RECHECK_MS 500u

namespace {

std::condition_variable_any g_trigger_event_cv;
std::atomic<wall_clock_fn> g_wall_clock{nullptr};
std::atomic<uint64_t> g_trigger_loop_passes{0};

const mio_json* trigger_para(const mio_json* p_json) { return mio_json_getobjectitem(p_json, "triggerPara"); }

bool number_item(const mio_json* p_obj, const char* p_key) { return mio_json_isnumber(mio_json_getobjectitem(p_obj, p_key)); }

// Queues a fired trigger; the caller holds trigger_operation_lock.
void queue_fired(Trigger* p_trigger, uint32_t n_id, trigger_type e_type) {
  trigger_event_t st_entry;
  st_entry.n_trigger_id = n_id;
  st_entry.e_type = e_type;
  p_trigger->trigger_event.push_back(st_entry);
  ++p_trigger->n_trigger_event_gen;
  g_trigger_event_cv.notify_all();
}

uint32_t trigger_id_of(const mio_json* p_json) {
  return static_cast<uint32_t>(mio_json_getobjectitemint(p_json, "triggerId"));
}

// Result of the byte pattern test.
enum pattern_e { PATTERN_NO, PATTERN_FIRE, PATTERN_END_SCAN };

// Whose threshold rules apply: a trigger's "isEnabled" must be the number 1
// and its types are 0 to 4; a vi list item's "isEnabled" counts by its low
// 8 bits, and its type 5 is "not equal".
enum pattern_rules_e { RULES_TRIGGER, RULES_VI_ITEM };

long long whole_number(const mio_json* p) { return mio_json_number_clamp(p, LLONG_MIN, LLONG_MAX, 0); }

bool threshold_enabled(const mio_json* p_enabled, pattern_rules_e e_rules) {
  if (!mio_json_isnumber(p_enabled)) return false;
  if (e_rules == RULES_VI_ITEM) return (whole_number(p_enabled) & 0xFF) == 1;
  return mio_json_number_clamp(p_enabled, INT_MIN, INT_MAX, -1) == 1;
}

pattern_e byte_pattern(const mio_json* p_para, const uint8_t* p_data, uint32_t n_len, pattern_rules_e e_rules,
                       bool* p_threshold) {
  *p_threshold = false;
  const char* p_text = mio_json_getobjectitemstr(p_para, "Data");
  // Without "Data" a trigger never fires.
  if (p_text == nullptr || !mio_json_isstring(mio_json_getobjectitem(p_para, "Data"))) return PATTERN_NO;
  const std::string str_want = Interface::port_data_decode(p_text);
  const mio_json* p_th = mio_json_getobjectitem(p_para, "threshold");
  const bool b_threshold = p_th != nullptr && threshold_enabled(mio_json_getobjectitem(p_th, "isEnabled"), e_rules) &&
                           mio_json_getobjectitem(p_para, "dataType") != nullptr && str_want.size() == n_len;
  if (!b_threshold) {
    return str_want.size() == n_len && std::memcmp(str_want.data(), p_data, n_len) == 0 ? PATTERN_FIRE : PATTERN_NO;
  }
  *p_threshold = true;
  const char* const arr_keys[] = {"value", "type", "serialStart", "serialEnd"};
  if (mio_json_getobjectitemint(p_para, "dataType") != 0 || !number_item(p_para, "dataType")) {
    LOGE(LOG_TRIGGER, "data err...");
    return PATTERN_NO;
  }
  for (const char* p_key : arr_keys) {
    if (mio_json_getobjectitem(p_th, p_key) == nullptr) {
      LOGE(LOG_TRIGGER, "data err...");
      return PATTERN_NO;
    }
  }
  for (const char* p_key : arr_keys) {
    if (!number_item(p_th, p_key)) {
      LOGE(LOG_TRIGGER, "type err...");
      return PATTERN_NO;
    }
  }
  // An unsigned 32-bit value: -1 is 0xFFFFFFFF.
  const uint32_t n_v = static_cast<uint32_t>(whole_number(mio_json_getobjectitem(p_th, "value")));
  const int n_type = mio_json_getobjectitemint(p_th, "type");
  const long long n_start = mio_json_number_clamp(mio_json_getobjectitem(p_th, "serialStart"), -1, 0xFFFFFFFFll, -1);
  const long long n_end = mio_json_number_clamp(mio_json_getobjectitem(p_th, "serialEnd"), -1, 0xFFFFFFFFll, -1);
  LOGD(LOG_TRIGGER, "n_value:%d n_type:%d n_start_byte:%d n_end_byte:%d n_data_len:%d", static_cast<int>(n_v), n_type,
       static_cast<int>(n_start), static_cast<int>(n_end), static_cast<int>(n_end - n_start + 1));
  if (n_start <= 0 || n_end <= 0 || n_start > n_len || n_end > n_len || n_end < n_start) {
    LOGE(LOG_TRIGGER, "data error...");
    return PATTERN_END_SCAN;
  }
  for (uint32_t i = 0; i < n_len; ++i) {
    const long long n_pos = i + 1;
    if (n_pos >= n_start && n_pos <= n_end) continue;
    if (static_cast<uint8_t>(str_want[i]) != p_data[i]) {
      LOGE(LOG_TRIGGER, "data not equal");
      return PATTERN_END_SCAN;
    }
  }
  uint32_t n_window = 0;
  for (long long k = 0; k <= n_end - n_start; ++k)
    n_window += static_cast<uint32_t>(p_data[n_start - 1 + k]) << (8 * (k % 4));
  LOGD(LOG_TRIGGER, "n_temp_data:%d", static_cast<int>(n_window));
  bool b_fire = false;
  switch (n_type) {
    case 0: b_fire = n_window < n_v; break;
    case 1: b_fire = n_window <= n_v; break;
    case 2: b_fire = n_window > n_v; break;
    case 3: b_fire = n_window >= n_v; break;
    case 4: b_fire = n_window == n_v; break;
    case 5:
      if (e_rules == RULES_VI_ITEM) {
        b_fire = n_window != n_v;
        break;
      }
      [[fallthrough]];
    default:
      LOGE(LOG_TRIGGER, "type err...");
      return PATTERN_NO;
  }
  return b_fire ? PATTERN_FIRE : PATTERN_NO;
}

}  // namespace

bool vi_item_bytes_match(const cJSON* p_para, const std::string& str_recv, bool b_substr) {
  const char* p_text = mio_json_getobjectitemstr(p_para, "Data");
  if (p_text == nullptr || !mio_json_isstring(mio_json_getobjectitem(p_para, "Data"))) return false;
  if (b_substr) {
    const std::string str_want = Interface::port_data_decode(p_text);
    if (str_recv.size() >= str_want.size() && str_recv.find(str_want) != std::string::npos) {
      LOGD(LOG_TRIGGER, "#### trigger ok");
      return true;
    }
  }
  bool b_threshold = false;
  return byte_pattern(p_para, reinterpret_cast<const uint8_t*>(str_recv.data()),
                      static_cast<uint32_t>(str_recv.size()), RULES_VI_ITEM, &b_threshold) == PATTERN_FIRE;
}

int32_t Trigger::uart_trigger_event(uint32_t n_port_id, int8_t* p_data, uint32_t n_len) {
  LOGD(LOG_TRIGGER, "start");
  Trigger* p_trigger = get_instance();
  const uint8_t* p_bytes = reinterpret_cast<const uint8_t*>(p_data);
  std::lock_guard<std::recursive_mutex> guard(p_trigger->trigger_operation_lock);
  for (const list_t& st : p_trigger->com_trigger_list) {
    const mio_json* p_para = trigger_para(st.json);
    if (p_para == nullptr || static_cast<uint32_t>(mio_json_getobjectitemint(p_para, "triggerPortId")) != n_port_id) continue;
    bool b_threshold = false;
    const pattern_e e = byte_pattern(p_para, p_bytes, n_len, RULES_TRIGGER, &b_threshold);
    if (e == PATTERN_END_SCAN) break;
    if (e != PATTERN_FIRE) continue;
    if (b_threshold) LOGI(LOG_TRIGGER, "trigger_id:%d", static_cast<int>(trigger_id_of(st.json)));
    queue_fired(p_trigger, trigger_id_of(st.json), TRIGGER_UART);
  }
  LOGD(LOG_TRIGGER, "end");
  return 0;
}

int32_t Trigger::io_trigger_event(uint32_t n_port_id, io_type_e e_kind) {
  Trigger* p_trigger = get_instance();
  std::lock_guard<std::recursive_mutex> guard(p_trigger->trigger_operation_lock);
  for (const list_t& st : p_trigger->io_trigger_list) {
    const mio_json* p_para = trigger_para(st.json);
    if (p_para == nullptr || static_cast<uint32_t>(mio_json_getobjectitemint(p_para, "triggerPortId")) != n_port_id ||
        mio_json_getobjectitemint(p_para, "triggerPortMode") != static_cast<int>(e_kind))
      continue;
    queue_fired(p_trigger, trigger_id_of(st.json), TRIGGER_IO);
  }
  return 0;
}

int32_t Trigger::can_trigger_event(uint32_t n_port_id, CanFrameFormatEnum e_format, CanFrameTypeEnum e_type,
                                   uint32_t n_ident, int8_t* p_data, uint32_t n_len) {
  Trigger* p_trigger = get_instance();
  const long long n_code = static_cast<long long>(e_format) * 2 + static_cast<long long>(e_type);
  std::lock_guard<std::recursive_mutex> guard(p_trigger->trigger_operation_lock);
  for (const list_t& st : p_trigger->can_trigger_list) {
    const mio_json* p_para = trigger_para(st.json);
    if (p_para == nullptr || static_cast<uint32_t>(mio_json_getobjectitemint(p_para, "triggerPortId")) != n_port_id) continue;
    const mio_json* p_info = mio_json_getobjectitem(p_para, "paraInfo");
    const mio_json* p_p1 = mio_json_getobjectitem(p_info, "para1");
    const mio_json* p_p2 = mio_json_getobjectitem(p_info, "para2");
    if (!mio_json_isnumber(p_p1) || !mio_json_isnumber(p_p2)) continue;
    if (mio_json_number_clamp(p_p1, -1, 0xFFFFFFFFll, -1) != n_code ||
        mio_json_number_clamp(p_p2, -1, 0xFFFFFFFFll, -1) != static_cast<long long>(n_ident))
      continue;
    const char* p_text = mio_json_getobjectitemstr(p_para, "Data");
    if (p_text == nullptr) continue;
    const std::string str_want = Interface::port_data_decode(p_text);
    if (str_want.size() != n_len || std::memcmp(str_want.data(), p_data, n_len) != 0) continue;
    queue_fired(p_trigger, trigger_id_of(st.json), TRIGGER_CAN);
  }
  return 0;
}

int32_t Trigger::net_trigger_event(int8_t* p_data, uint32_t n_len) {
  ApiNetDataPb st_msg;
  if (p_data == nullptr || !st_msg.ParseFromArray(p_data, static_cast<int>(n_len))) {
    LOGE(LOG_TRIGGER, "net data report of %u bytes not parsed, dropped", n_len);
    return 0;
  }
  const std::string& str_data = st_msg.data();
  trigger_peripheral_data_t st_entry;
  st_entry.n_trigger_type = TRIGGER_NET;
  st_entry.str_net_recv_data = str_data;
  st_entry.str_ip_info = st_msg.ipaddr();
  st_entry.n_net_type = static_cast<uint32_t>(st_msg.mode());
  st_entry.n_port_info = st_msg.portnum();
  peripheral_trigger_list_add(st_entry);
  LOGI(LOG_TRIGGER, "mode:%d portnum:%d ip:%s size:%d", static_cast<int>(st_msg.mode()),
       static_cast<int>(st_msg.portnum()), st_msg.ipaddr().c_str(), static_cast<int>(str_data.size()));

  int32_t n_ret = 0;
  Trigger* p_trigger = get_instance();
  const uint8_t* p_bytes = reinterpret_cast<const uint8_t*>(str_data.data());
  std::lock_guard<std::recursive_mutex> guard(p_trigger->trigger_operation_lock);
  for (const list_t& st : p_trigger->net_trigger_list) {
    LOGD(LOG_TRIGGER, "mode %d portnum %d ip %s", static_cast<int>(st_msg.mode()), static_cast<int>(st_msg.portnum()),
         st_msg.ipaddr().c_str());
    const mio_json* p_para = trigger_para(st.json);
    if (p_para == nullptr) continue;
    const mio_json* p_info = mio_json_getobjectitem(p_para, "paraInfo");
    if (p_info == nullptr) {
      n_ret = -3;
      LOGE(LOG_TRIGGER, "error code %d", n_ret);
      break;
    }
    const mio_json* p_ip_item = mio_json_getobjectitem(p_info, "para1");
    const mio_json* p_port_item = mio_json_getobjectitem(p_info, "para2");
    // A trigger without both texts never fires; the scan goes on.
    if (!mio_json_isstring(p_ip_item) || !mio_json_isstring(p_port_item)) continue;
    const char* p_ip = mio_json_getobjectitemstr(p_info, "para1");
    const char* p_port = mio_json_getobjectitemstr(p_info, "para2");
    LOGD(LOG_TRIGGER, "n_net_type %d ip %s port %s", mio_json_getobjectitemint(p_para, "triggerPortMode"), p_ip, p_port);
    if (mio_json_getobjectitemint(p_para, "triggerPortMode") != static_cast<int>(st_msg.mode()) ||
        static_cast<uint32_t>(atoi(p_port)) != st_msg.portnum() || st_msg.ipaddr() != p_ip)
      continue;
    bool b_threshold = false;
    const pattern_e e = byte_pattern(p_para, p_bytes, static_cast<uint32_t>(str_data.size()), RULES_TRIGGER, &b_threshold);
    if (e == PATTERN_END_SCAN) break;
    if (e != PATTERN_FIRE) continue;
    if (b_threshold)
      LOGI(LOG_TRIGGER, "trigger_id:%d", static_cast<int>(trigger_id_of(st.json)));
    else
      LOGI(LOG_TRIGGER, "net trigger id %d", static_cast<int>(trigger_id_of(st.json)));
    queue_fired(p_trigger, trigger_id_of(st.json), TRIGGER_NET);
  }
  LOGI(LOG_TRIGGER, "end %d", n_ret);
  return n_ret;
}

// One pass of the trigger event loop: every due entry runs one step.
// *p_wait_ms: how long the loop may wait for the next due entry.
bool Trigger::trigger_event_pass(uint32_t n_now_ms, uint32_t* p_wait_ms) {
  Trigger* p_trigger = get_instance();
  std::list<trigger_event_t> v_due;
  uint32_t n_wait = UINT32_MAX;
  {
    std::lock_guard<std::recursive_mutex> guard(p_trigger->trigger_operation_lock);
    for (auto it = p_trigger->trigger_event.begin(); it != p_trigger->trigger_event.end();) {
      if (it->n_run_flag != 1) {
        it->n_run_seqid = 0;
        it->n_delay_end_time = 0;
        it->n_event_sum = 0;
        it->n_delay_flag = 0;
      }
      if (it->n_delay_flag == 1 && !rule_delay_passed(it->n_delay_end_time, n_now_ms)) {
        n_wait = std::min(n_wait, it->n_delay_end_time - n_now_ms);
        ++it;
        continue;
      }
      if (it->n_delay_flag == 1)
        LOGD(LOG_TRIGGER, "n_now_time_ms:%lu iter->n_delay_end_time:%lu", static_cast<unsigned long>(n_now_ms),
             static_cast<unsigned long>(it->n_delay_end_time));
      auto it_next = std::next(it);
      v_due.splice(v_due.end(), p_trigger->trigger_event, it);
      it = it_next;
    }
  }
  // The events run without the lock: a port action may wait 5 s for the SDK.
  std::list<trigger_event_t> v_back;
  for (auto it = v_due.begin(); it != v_due.end();) {
    list_t st_probe;
    st_probe.n_id = it->n_trigger_id;
    const int32_t n_ret = do_event(*it, st_probe);
    auto it_next = std::next(it);
    if (it->n_run_seqid >= it->n_event_sum) {
      // complete
    } else if (n_ret == 0 && it->n_delay_flag == 1) {
      LOGD(LOG_TRIGGER, "wait delay event trigger_id:%d ", static_cast<int>(it->n_trigger_id));
      const uint32_t n_at = rule_now_ms();
      n_wait = std::min(n_wait, rule_delay_passed(it->n_delay_end_time, n_at) ? 0u : it->n_delay_end_time - n_at);
      v_back.splice(v_back.end(), v_due, it);
    } else {
      LOGE(LOG_TRIGGER, "do_event error trigger_id:%d ret %d", static_cast<int>(it->n_trigger_id), n_ret);
    }
    it = it_next;
  }
  bool b_left = !v_back.empty();
  {
    std::lock_guard<std::recursive_mutex> guard(p_trigger->trigger_operation_lock);
    p_trigger->trigger_event.splice(p_trigger->trigger_event.begin(), v_back);
    b_left = !p_trigger->trigger_event.empty();
  }
  if (p_wait_ms) *p_wait_ms = n_wait;
  return b_left;
}

uint64_t trigger_event_loop_passes() { return g_trigger_loop_passes.load(std::memory_order_relaxed); }

void Trigger::trigger_event_thread() {
  Trigger* p_trigger = get_instance();
  for (;;) {
    uint64_t n_gen = 0;
    {
      std::lock_guard<std::recursive_mutex> guard(p_trigger->trigger_operation_lock);
      n_gen = p_trigger->n_trigger_event_gen;
    }
    uint32_t n_wait = UINT32_MAX;
    const bool b_left = trigger_event_pass(rule_now_ms(), &n_wait);
    g_trigger_loop_passes.fetch_add(1, std::memory_order_relaxed);
    // Held entries on the acting backup are looked at again now and then.
    if (b_left) n_wait = std::min(n_wait, TRIGGER_BACKUP_RECHECK_MS);
    std::unique_lock<std::recursive_mutex> lk(p_trigger->trigger_operation_lock);
    auto fired = [&] { return p_trigger->n_trigger_event_gen != n_gen; };
    if (n_wait == UINT32_MAX)
      g_trigger_event_cv.wait(lk, fired);
    else
      g_trigger_event_cv.wait_for(lk, std::chrono::milliseconds(n_wait), fired);
  }
}

// ---- time triggers ----

void trigger_set_wall_clock(wall_clock_fn p_fn) { g_wall_clock.store(p_fn); }

time_t trigger_wall_now() {
  const wall_clock_fn p_fn = g_wall_clock.load();
  return p_fn ? p_fn() : time(nullptr);
}

namespace {

int text_num(const std::string& str, size_t n_pos, size_t n_len) { return atoi(str.substr(n_pos, n_len).c_str()); }

time_t local_time_of(int n_year, int n_month, int n_day, int n_hour, int n_min, int n_sec) {
  struct tm st_tm {};
  st_tm.tm_year = n_year - 1900;
  st_tm.tm_mon = n_month - 1;
  st_tm.tm_mday = n_day;
  st_tm.tm_hour = n_hour;
  st_tm.tm_min = n_min;
  st_tm.tm_sec = n_sec;
  st_tm.tm_isdst = -1;  // daylight saving time as the conversion decides
  return mktime(&st_tm);
}

}  // namespace

// How often a time trigger is due in (last, now]: 0, 1, or one per weekday
// digit naming today.
int trigger_time_due(const cJSON* p_para, time_t n_last, time_t n_now) {
  const mio_json* p_info = mio_json_getobjectitem(p_para, "paraInfo");
  const char* p_p1 = mio_json_getobjectitemstr(p_info, "para1");
  const char* p_p2 = mio_json_getobjectitemstr(p_info, "para2");
  if (p_p1 == nullptr || p_p2 == nullptr || !mio_json_isstring(mio_json_getobjectitem(p_info, "para1")) ||
      !mio_json_isstring(mio_json_getobjectitem(p_info, "para2")))
    return 0;
  const std::string str_p1 = p_p1;
  const std::string str_p2 = p_p2;
  if (str_p1.size() < 15 || str_p2.size() < 8) return 0;
  struct tm st_today {};
  localtime_r(&n_now, &st_today);
  const time_t n_begin = local_time_of(text_num(str_p1, 0, 4), text_num(str_p1, 4, 2), text_num(str_p1, 6, 2), 0, 0, 0);
  const time_t n_end = local_time_of(text_num(str_p2, 0, 4), text_num(str_p2, 4, 2), text_num(str_p2, 6, 2), 23, 59, 59);
  if (n_now < n_begin || n_now > n_end) return 0;
  const time_t n_fire = local_time_of(st_today.tm_year + 1900, st_today.tm_mon + 1, st_today.tm_mday,
                                      text_num(str_p1, 9, 2), text_num(str_p1, 11, 2), text_num(str_p1, 13, 2));
  const bool b_in_pass = n_fire > n_last && n_fire <= n_now;
  switch (mio_json_getobjectitemint(p_para, "triggerPortMode")) {
    case TIME_ONLY:
      if (b_in_pass && n_fire - n_begin < 86400) {
        LOGI(LOG_TRIGGER, "time trigger only");
        return 1;
      }
      return 0;
    case TIME_DAYLY:
      if (b_in_pass) {
        LOGI(LOG_TRIGGER, "time trigger dayly");
        return 1;
      }
      return 0;
    case TIME_WEEKLY: {
      int n_due = 0;
      for (size_t i = 17; i < str_p1.size() && b_in_pass; ++i) {
        const char c = str_p1[i];
        const int n_wday = (c == '0' || c == '7') ? 0 : (c >= '1' && c <= '6' ? c - '0' : -1);
        if (n_wday == st_today.tm_wday) {
          LOGI(LOG_TRIGGER, "time trigger weekly");
          ++n_due;
        }
      }
      return n_due;
    }
    default:
      return 0;
  }
}

void Trigger::time_trigger_pass(time_t n_last, time_t n_now) {
  Trigger* p_trigger = get_instance();
  std::lock_guard<std::recursive_mutex> guard(p_trigger->trigger_operation_lock);
  for (const list_t& st : p_trigger->time_trigger_list) {
    const int n_due = trigger_time_due(trigger_para(st.json), n_last, n_now);
    for (int i = 0; i < n_due; ++i) queue_fired(p_trigger, trigger_id_of(st.json), TRIGGER_TIME);
  }
}

void Trigger::time_trigger_event() {
  time_t n_last = trigger_wall_now();
  for (;;) {
    const time_t n_now = trigger_wall_now();
    time_trigger_pass(n_last, n_now);
    n_last = n_now;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}
