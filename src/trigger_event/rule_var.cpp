// Rule variable store: memory only, empty at every start.
#include "trigger_event/rule_var.h"

#include <algorithm>

#include "sdk_log.h"

std::list<conditional_variable_t> g_conditional_variable_list;
pthread_mutex_t g_conditional_variable_list_operation_lock = PTHREAD_MUTEX_INITIALIZER;

namespace {

struct var_guard_t {
  var_guard_t() { pthread_mutex_lock(&g_conditional_variable_list_operation_lock); }
  ~var_guard_t() { pthread_mutex_unlock(&g_conditional_variable_list_operation_lock); }
};

}  // namespace

void conditional_variable_store_locked(const conditional_variable_t& st_var) {
  auto it = std::find(g_conditional_variable_list.begin(), g_conditional_variable_list.end(), st_var);
  if (it == g_conditional_variable_list.end()) {
    g_conditional_variable_list.push_back(st_var);
    LOGD(LOG_DEVICE, "list_size:%d", static_cast<int>(g_conditional_variable_list.size()));
  } else {
    *it = st_var;
  }
}

int32_t conditional_variable_add_process(conditional_variable_t st_var) {
  var_guard_t guard;
  LOGD(LOG_DEVICE, "vi_id:%s cmd_type:%d cmd_id:%d list_size:%d", st_var.str_vi_device_id.c_str(),
       st_var.n_cmd_type, st_var.n_cmd_id, static_cast<int>(g_conditional_variable_list.size()));
  conditional_variable_store_locked(st_var);
  return 0;
}

int32_t conditional_variable_find_process(conditional_variable_t* p_var) {
  var_guard_t guard;
  if (p_var == nullptr) {
    LOGE(LOG_DEVICE, "error code %d", -5);
    return -5;
  }
  LOGD(LOG_DEVICE, "vi_id:%s cmd_type:%d cmd_id:%d", p_var->str_vi_device_id.c_str(),
       p_var->n_cmd_type, p_var->n_cmd_id);
  if (g_conditional_variable_list.empty()) {
    LOGD(LOG_DEVICE, "#### g_conditional_variable_list size is 0");
    return -3;
  }
  auto it = std::find(g_conditional_variable_list.begin(), g_conditional_variable_list.end(), *p_var);
  if (it == g_conditional_variable_list.end()) {
    LOGD(LOG_DEVICE, "#### no find data");
    return -3;
  }
  *p_var = *it;
  return 0;
}

int32_t conditional_variable_del_process(conditional_variable_t st_var) {
  var_guard_t guard;
  if (g_conditional_variable_list.empty()) {
    LOGD(LOG_DEVICE, "#### g_conditional_variable_list size is 0");
    return 0;
  }
  auto it = std::find(g_conditional_variable_list.begin(), g_conditional_variable_list.end(), st_var);
  if (it == g_conditional_variable_list.end())
    LOGD(LOG_DEVICE, "#### no find data");
  else
    g_conditional_variable_list.erase(it);
  return 0;
}

int32_t conditional_variable_clear_process() {
  var_guard_t guard;
  g_conditional_variable_list.clear();
  return 0;
}

int32_t conditional_variable_del_device_process(std::string str_vi_device_id) {
  var_guard_t guard;
  if (g_conditional_variable_list.empty()) {
    LOGD(LOG_DEVICE, "#### g_conditional_variable_list size is 0");
    return 0;
  }
  g_conditional_variable_list.remove_if(
      [&](const conditional_variable_t& v) { return v.str_vi_device_id == str_vi_device_id; });
  return 0;
}
