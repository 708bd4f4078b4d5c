// Threshold rules: the rule list, the rule document reader shared by the
// create request and the start-up loader, the rule file and the four route
// handlers.
#include "trigger_event/threshold.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <initializer_list>
#include <limits>

#include "board_root.h"
#include "device/device.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "trigger_event/rule_doc.h"

std::list<conditional_trigger_t> g_conditional_trigger_list;
std::mutex g_conditional_trigger_list_lock;

using namespace rule_doc;

namespace {

using guard_t = std::lock_guard<std::mutex>;

// The four handlers take turns: HTTP, cloud and peer requests overlap, and
// two interleaved creates would leave memory and file disagreeing.
std::mutex g_threshold_api_lock;

load_gate g_loaded;

std::string& list_key() { return Device::get_instance()->str_threshold_list_key; }

read_step_e read_condition(doc_reader_t& rd, const mio_json* p_item, threshold_data_t* p_cond) {
  mio_json* p_dev = nullptr;
  mio_json* p_id = nullptr;
  mio_json* p_cmd_type = nullptr;
  mio_json* p_cmd_id = nullptr;
  mio_json* p_compare = nullptr;
  mio_json* p_value_type = nullptr;
  mio_json* p_value = nullptr;
  const read_step_e e = read_members(rd, p_item,
                                     {{"deviceId", is_string, "string", &p_dev},
                                      {"thresholdId", is_string, "string", &p_id},
                                      {"cmdType", is_number, "number", &p_cmd_type},
                                      {"cmdId", is_number, "number", &p_cmd_id},
                                      {"compare", is_number, "number", &p_compare},
                                      {"valueType", is_number, "number", &p_value_type},
                                      {"value", is_string, "string", &p_value}});
  if (e != READ_OK) return e;

  conditional_variable_t& st_th = p_cond->st_threshold_value;
  st_th.str_vi_device_id = p_dev->valuestring;
  st_th.n_cmd_type = static_cast<uint32_t>(int_part(p_cmd_type));
  st_th.n_cmd_id = static_cast<uint32_t>(int_part(p_cmd_id));
  st_th.st_data.e_type = static_cast<conditional_type_e>(static_cast<int32_t>(int_part(p_value_type)));
  p_cond->str_id = p_id->valuestring;
  p_cond->n_compare_type = static_cast<uint8_t>(int_part(p_compare));
  const int32_t n_type = st_th.st_data.e_type;
  if (n_type == DATE_TYEP_FLOAT || n_type == DATE_TYEP_INT || n_type == DATE_TYEP_STATE) {
    // Any numeric prefix stands, also one beyond the float range.
    if (!read_float(p_value->valuestring, &st_th.st_data.f_data, false)) return rd.skip("value", "number text");
  } else {
    st_th.st_data.str_data = p_value->valuestring;
  }
  LOGD(LOG_DEVICE, "thresholdId:%s deviceId:%s cmdType:%u cmdId:%u compare:%u valueType:%d value:%s",
       p_cond->str_id.c_str(), st_th.str_vi_device_id.c_str(), st_th.n_cmd_type, st_th.n_cmd_id,
       p_cond->n_compare_type, n_type, p_value->valuestring);
  return READ_OK;
}

read_step_e read_rule(doc_reader_t& rd, const mio_json* p_item, conditional_trigger_t* p_rule) {
  mio_json* p_enable = nullptr;
  mio_json* p_id = nullptr;
  mio_json* p_time = nullptr;
  mio_json* p_name = nullptr;
  mio_json* p_logic = nullptr;
  mio_json* p_events = nullptr;
  mio_json* p_info = nullptr;
  read_step_e e = read_members(rd, p_item,
                               {{"isEnable", is_number, "number", &p_enable},
                                {"triggerId", is_string, "string", &p_id},
                                {"triggeringTime", is_number, "number", &p_time},
                                {"triggerName", is_string, "string", &p_name},
                                {"logicFunc", is_string, "string", &p_logic},
                                {"eventList", nullptr, nullptr, &p_events},
                                {"thresholdInfo", nullptr, nullptr, &p_info}});
  if (e != READ_OK) return e;
  if (!mio_json_isarray(p_info)) {
    LOGE(LOG_DEVICE, "p_in_data not cJSON_Array");
    return rd.stop(-18);
  }
  p_rule->n_enable = static_cast<uint8_t>(int_part(p_enable));
  p_rule->str_trigger_id = p_id->valuestring;
  p_rule->str_trigger_name = p_name->valuestring;
  p_rule->str_logic_list = p_logic->valuestring;
  // Seconds to ms; no hold-off for a negative time, at most the clock's range.
  const int64_t n_secs = int_part(p_time);
  p_rule->n_trigger_poll_time =
      n_secs <= 0 ? 0u
                  : static_cast<uint32_t>(std::min<int64_t>(n_secs, 0xFFFFFFFFll / 1000) * 1000);
  LOGD(LOG_DEVICE, "triggerId:%s triggerName:%s isEnable:%u triggeringTime:%lld logicFunc:%s",
       p_rule->str_trigger_id.c_str(), p_rule->str_trigger_name.c_str(), p_rule->n_enable,
       static_cast<long long>(n_secs), p_rule->str_logic_list.c_str());
  const int n_conds = mio_json_getarraysize(p_info);
  for (int j = 0; j < n_conds; ++j) {
    threshold_data_t st_cond;
    e = read_condition(rd, mio_json_getarrayitem(p_info, j), &st_cond);
    if (e == READ_STOP) return e;
    if (e == READ_OK) p_rule->threshold_list.push_back(st_cond);
  }
  return READ_OK;
}

// A rule document as read: its key (when it was read) and its rules, which
// it owns until they are put in force.
struct rule_set_t {
  doc_reader_t rd;
  bool b_key = false;
  std::string str_key;
  std::list<conditional_trigger_t> v_rules;
  rule_set_t() = default;
  rule_set_t(const rule_set_t&) = delete;
  rule_set_t& operator=(const rule_set_t&) = delete;
  ~rule_set_t() {
    for (conditional_trigger_t& st : v_rules) mio_json_delete(st.p_event_list_json);
  }
};

// Reads a rule document into p_set: the key, the rules, the last code set
// and whether the reading stopped.
void read_rule_document(const mio_json* p_doc, rule_set_t* p_set) {
  doc_reader_t& rd = p_set->rd;
  mio_json* p_key = mio_json_getobjectitem(p_doc, "key");
  if (p_key == nullptr) {
    LOGE(LOG_DEVICE, "p_key is null");
    rd.stop(-5);
    return;
  }
  if (!mio_json_isstring(p_key)) {
    LOGE(LOG_DEVICE, "p_key not cJSON_String");
    rd.stop(-18);
    return;
  }
  p_set->b_key = true;
  p_set->str_key = p_key->valuestring;
  mio_json* p_data = mio_json_getobjectitem(p_doc, "data");
  if (p_data == nullptr) {
    LOGE(LOG_DEVICE, "p_threshold_data is null");
    rd.stop(-5);
    return;
  }
  if (!mio_json_isarray(p_data)) {
    LOGE(LOG_DEVICE, "p_threshold_data not cJSON_Array");
    rd.stop(-18);
    return;
  }
  const int n_rules = mio_json_getarraysize(p_data);
  for (int i = 0; i < n_rules; ++i) {
    conditional_trigger_t st_rule;
    const read_step_e e = read_rule(rd, mio_json_getarrayitem(p_data, i), &st_rule);
    if (e == READ_STOP) break;
    if (e == READ_SKIP) continue;
    st_rule.p_event_list_json = mio_json_copy(mio_json_getobjectitem(mio_json_getarrayitem(p_data, i), "eventList"));
    p_set->v_rules.push_back(st_rule);
  }
}

void free_rules() {
  for (conditional_trigger_t& st : g_conditional_trigger_list) mio_json_delete(st.p_event_list_json);
  g_conditional_trigger_list.clear();
}

// Puts a read document in force: its rules after those held (in place of
// them with b_replace), and its key when it was read.
void put_in_force(rule_set_t& st_set, bool b_replace) {
  guard_t guard(g_conditional_trigger_list_lock);
  if (b_replace) free_rules();
  if (st_set.b_key) list_key() = st_set.str_key;
  g_conditional_trigger_list.splice(g_conditional_trigger_list.end(), st_set.v_rules);
}

// Empties the rules and the key, then removes the rule file and its backup.
void clear_rules() {
  {
    guard_t guard(g_conditional_trigger_list_lock);
    free_rules();
    list_key().clear();
  }
  unlink(board_path(THRESHOLD_FILE_PATH).c_str());
  unlink(board_path(THRESHOLD_FILE_BAK_PATH).c_str());
  sync();
}


}  // namespace

bool threshold_value_logic_process(std::list<conditional_trigger_t>::iterator it) {
  std::string str_logic = it->str_logic_list;
  LOGD(LOG_DEVICE, "old str_logic_temp_list:%s", str_logic.c_str());
  for (const threshold_data_t& st : it->threshold_list)
    str_logic = replaceAll(str_logic, st.str_id, st.b_flag ? "1" : "0");
  LOGD(LOG_DEVICE, "new str_logic_temp_list:%s", str_logic.c_str());
  return conditional_variable_eval_expr(str_logic);
}

int32_t threshold_value_start_init() {
  LOGI(LOG_DEVICE, "start");
  int32_t n_ret = 0;
  mio_json* p_doc = Control_Module::get_instance()->read_data_from_json(THRESHOLD_FILE_PATH,
                                                                       THRESHOLD_FILE_BAK_PATH, nullptr);
  if (p_doc == nullptr) {
    LOGD(LOG_DEVICE, "p_data json is null ...");
  } else {
    rule_set_t st_set;
    read_rule_document(p_doc, &st_set);
    put_in_force(st_set, false);
    n_ret = st_set.rd.n_code;
    mio_json_delete(p_doc);
  }
  g_loaded.open();
  LOGI(LOG_DEVICE, "end:%d", n_ret);
  return n_ret;
}

void threshold_wait_loaded() { g_loaded.wait(); }

int Device::order_device_threshold_value_set(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_DEVICE, "start");
  threshold_wait_loaded();
  guard_t api(g_threshold_api_lock);
  bool b_have_rules;
  {
    guard_t guard(g_conditional_trigger_list_lock);
    b_have_rules = !g_conditional_trigger_list.empty();
  }
  int32_t n_ret;
  mio_json* p_body = mio_json_parse(str_body.c_str());
  rule_set_t st_set;
  if (p_body == nullptr) {
    LOGE(LOG_DEVICE, "error code %d", -5);
    n_ret = -5;
  } else {
    read_rule_document(p_body, &st_set);
    n_ret = st_set.rd.n_code;
  }
  if (p_body != nullptr && !st_set.rd.b_stopped) {
    // The rules in force are given up only once the new ones are stored:
    // when the file cannot be written they stay, in memory and on disk,
    // and the answer is -3.
    if (Control_Module::get_instance()->write_data_to_json(p_body, THRESHOLD_FILE_PATH, THRESHOLD_FILE_BAK_PATH) != 0)
      n_ret = -3;
    else
      put_in_force(st_set, true);
  } else {
    // A body that does not read to its end replaces the rule set with the
    // rules read before the stop, and no file.
    if (b_have_rules) clear_rules();
    put_in_force(st_set, false);
  }
  mio_json_delete(p_body);
  n_ret = append_reply(nullptr, n_ret, str_reply);
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

int Device::order_device_threshold_switch(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_DEVICE, "start");
  threshold_wait_loaded();
  guard_t api(g_threshold_api_lock);
  const int32_t n_ret =
      append_reply(nullptr, switch_by_id(str_body, g_conditional_trigger_list_lock, g_conditional_trigger_list), str_reply);
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

int Device::get_threshold_key(const std::string& str_body, std::string& str_reply) {
  threshold_wait_loaded();
  guard_t api(g_threshold_api_lock);
  std::string str_key;
  {
    guard_t guard(g_conditional_trigger_list_lock);
    str_key = list_key();
  }
  return append_key_reply(str_key, str_reply);
}

int Device::set_threshold_clear(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_DEVICE, "start");
  threshold_wait_loaded();
  guard_t api(g_threshold_api_lock);
  clear_rules();
  const int n_ret = append_reply(nullptr, 0, str_reply);
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}
