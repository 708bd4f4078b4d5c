// Monitor and threshold sync: the configured master pushes its monitor data
// and rule variables to the peer every few seconds; the receivers write
// them into the same lists on the other unit.
#include <unistd.h>

#include <string>
#include <vector>

#include "cJSON.h"
#include "device/backup/backup.h"
#include "device/device.h"
#include "mio_json.h"
#include "order/order.h"
#include "sdk_log.h"
#include "trigger_event/rule_var.h"

namespace {

void sleep_ms(uint32_t n_ms) { usleep(static_cast<useconds_t>(n_ms) * 1000); }

bool monitor_list_empty() {
  std::lock_guard<std::mutex> g(g_device_monitor_lock);
  return device_monitor_list.empty();
}

int32_t send_text(const std::string& str_text, const char* p_uri) {
  std::vector<int8_t> reply(BACKUP_BUF_LEN);
  return Device::backup_sync_send(reinterpret_cast<const int8_t*>(str_text.data()),
                                  static_cast<uint32_t>(str_text.size()), p_uri, reply.data());
}

}  // namespace

void* backup_sync_order_init_data_process(void*) {
  LOGI(LOG_DEVICE, "start");
  const device_mode_data_t& m = Device::get_instance()->st_mode_data;
  sleep_ms(backup_timing().n_push_first_ms);
  for (;;) {
    while (g_monitor_list_operation_flag == 1) {
      LOGI(LOG_DEVICE, "g_monitor_list_operation_flag == 1");
      sleep_ms(backup_timing().n_push_cycle_ms);
    }
    if (m.configured_master_in_charge() && m.n_connect_state == 1 && !monitor_list_empty()) {
      backup_get_order_device_monitor_data("", "");
      backup_get_threshold_data();
    }
    sleep_ms(backup_timing().n_push_cycle_ms);
  }
  return nullptr;
}

int32_t backup_get_order_device_monitor_data(const std::string&, const std::string&) {
  LOGI(LOG_DEVICE, "start");
  std::vector<order_monitor_entry_t> entries = order_monitor_entries_collect();
  std::vector<std::pair<std::string, std::string>> messages;
  int32_t n_ret = 0;
  for (order_monitor_entry_t& e : entries) {
    cJSON* p_data = e.p_data;
    e.p_data = nullptr;
    if (n_ret != 0) {
      cJSON_Delete(p_data);
      continue;
    }
    mio_json_ptr p_root(cJSON_CreateObject());
    cJSON* p_list = p_root ? cJSON_AddArrayToObject(p_root.get(), "data") : nullptr;
    cJSON* p_item = cJSON_CreateObject();
    if (!p_list || !p_item) {
      cJSON_Delete(p_item);
      cJSON_Delete(p_data);
      n_ret = -5;
      continue;
    }
    cJSON_AddItemToArray(p_list, p_item);
    cJSON_AddStringToObject(p_item, "deviceId", e.str_vi.c_str());
    cJSON_AddNumberToObject(p_item, "state", e.e_state);
    cJSON_AddItemToObject(p_item, "device_data", p_data);
    mio_json_text p_text(cJSON_PrintUnformatted(p_root.get()));
    if (!p_text) {
      n_ret = -5;
      continue;
    }
    messages.emplace_back(e.str_vi, p_text.get());
  }
  for (const auto& msg : messages) {
    LOGI(LOG_DEVICE, "deviceId:%s size:%d", msg.first.c_str(), static_cast<int>(msg.second.size()));
    send_text(msg.second, BACKUP_URI_MONITOR);
  }
  return n_ret;
}

int32_t backup_get_threshold_data() {
  LOGI(LOG_DEVICE, "start");
  std::string str_text;
  {
    // Built under the lock, sent after it: a sync request may hold the
    // channel for long, and the rule loops wait for this lock.
    pthread_mutex_lock(&g_conditional_variable_list_operation_lock);
    mio_json_ptr p_list(cJSON_CreateArray());
    bool b_ok = p_list != nullptr;
    for (const conditional_variable_t& v : g_conditional_variable_list) {
      if (!b_ok) break;
      cJSON* p_item = cJSON_CreateObject();
      if (!p_item) {
        b_ok = false;
        break;
      }
      cJSON_AddItemToArray(p_list.get(), p_item);
      cJSON_AddStringToObject(p_item, "deviceId", v.str_vi_device_id.c_str());
      cJSON_AddNumberToObject(p_item, "cmd_id", v.n_cmd_id);
      cJSON_AddNumberToObject(p_item, "cmd_type", v.n_cmd_type);
      cJSON_AddNumberToObject(p_item, "conditional_type", v.st_data.e_type);
      if (v.st_data.e_type == DATE_TYEP_INT) cJSON_AddNumberToObject(p_item, "conditional_data", v.st_data.n_date);
      if (v.st_data.e_type == DATE_TYEP_STR)
        cJSON_AddStringToObject(p_item, "conditional_data", v.st_data.str_data.c_str());
      if (v.st_data.e_type == DATE_TYEP_FLOAT) cJSON_AddNumberToObject(p_item, "conditional_data", v.st_data.f_data);
    }
    if (b_ok) {
      mio_json_text p_text(cJSON_PrintUnformatted(p_list.get()));
      if (p_text) str_text = p_text.get();
      else b_ok = false;
    }
    pthread_mutex_unlock(&g_conditional_variable_list_operation_lock);
    if (!b_ok) {
      LOGE(LOG_DEVICE, "error code %d", -5);
      return -5;
    }
  }
  LOGI(LOG_DEVICE, "size:%d", static_cast<int>(str_text.size()));
  send_text(str_text, BACKUP_URI_THRESHOLD);
  return 0;
}

int Device::backup_sync_monitor_data(const std::string& str_body, std::string& str_reply) {
  (void)str_reply;
  LOGI(LOG_DEVICE, "start");
  LOGI(LOG_DEVICE, "sizeof:%d recv: %s", static_cast<int>(str_body.size()), str_body.c_str());
  int32_t n_ret = 0;
  mio_json_ptr p_body(cJSON_Parse(str_body.c_str()));
  const cJSON* p_data = p_body ? cJSON_GetObjectItemCaseSensitive(p_body.get(), "data") : nullptr;
  if (!p_body || !p_data) {
    n_ret = -5;
  } else if (!cJSON_IsArray(p_data)) {
    LOGE(LOG_DEVICE, "p_monitor_data not cJSON_Array");
    n_ret = -18;
  } else {
    LOGI(LOG_DEVICE, "n_item_num = %d", cJSON_GetArraySize(p_data));
    if (g_monitor_list_operation_flag == 1) {
      LOGI(LOG_DEVICE, "g_monitor_list_operation_flag == 1");
    } else {
      for (const cJSON* p_item = p_data->child; p_item; p_item = p_item->next) {
        const cJSON* p_id = cJSON_GetObjectItemCaseSensitive(p_item, "deviceId");
        const cJSON* p_dev_data = cJSON_GetObjectItemCaseSensitive(p_item, "device_data");
        const cJSON* p_state = cJSON_GetObjectItemCaseSensitive(p_item, "state");
        if (!cJSON_IsString(p_id) || !p_dev_data || !cJSON_IsNumber(p_state)) {
          n_ret = -5;
          break;
        }
        cJSON* p_copy = cJSON_Duplicate(p_dev_data, 1);
        if (!p_copy) {
          n_ret = -5;
          break;
        }
        const auto e_state = static_cast<device_state_type_e>(mio_json_number_clamp(p_state, INT32_MIN, INT32_MAX, 0));
        if (order_monitor_data_replace(p_id->valuestring, p_copy, e_state) != 0)
          LOGI(LOG_DEVICE, "no find deviceID:%s", p_id->valuestring);
      }
    }
  }
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

int Device::backup_sync_threshold_list_data(const std::string& str_body, std::string& str_reply) {
  (void)str_reply;
  LOGI(LOG_DEVICE, "start");
  int32_t n_ret = 0;
  pthread_mutex_lock(&g_conditional_variable_list_operation_lock);
  LOGI(LOG_DEVICE, "in_data.size:%d", static_cast<int>(str_body.size()));
  mio_json_ptr p_body(cJSON_Parse(str_body.c_str()));
  if (!p_body) {
    n_ret = -5;
  } else if (!cJSON_IsArray(p_body.get())) {
    LOGE(LOG_DEVICE, "p_monitor_data not cJSON_Array");
    n_ret = -18;
  } else {
    LOGI(LOG_DEVICE, "n_item_num = %d", cJSON_GetArraySize(p_body.get()));
    for (const cJSON* p_item = p_body->child; p_item; p_item = p_item->next) {
      const cJSON* p_id = cJSON_GetObjectItemCaseSensitive(p_item, "deviceId");
      const cJSON* p_cmd_id = cJSON_GetObjectItemCaseSensitive(p_item, "cmd_id");
      const cJSON* p_cmd_type = cJSON_GetObjectItemCaseSensitive(p_item, "cmd_type");
      const cJSON* p_type = cJSON_GetObjectItemCaseSensitive(p_item, "conditional_type");
      const cJSON* p_value = cJSON_GetObjectItemCaseSensitive(p_item, "conditional_data");
      if (!cJSON_IsString(p_id) || !cJSON_IsNumber(p_cmd_id) || !cJSON_IsNumber(p_cmd_type) ||
          !cJSON_IsNumber(p_type)) {
        n_ret = -5;
        break;
      }
      const int32_t n_type = static_cast<int32_t>(mio_json_number_clamp(p_type, INT32_MIN, INT32_MAX, 0));
      const bool b_valued = n_type == DATE_TYEP_INT || n_type == DATE_TYEP_STR || n_type == DATE_TYEP_FLOAT;
      // The sender leaves the value of other types out: such an item
      // carries nothing to store, and the items after it still count.
      if (!b_valued && !p_value) continue;
      if (!p_value) {
        n_ret = -5;
        break;
      }
      // A text value has no number to read: that one item is refused, the
      // rest still apply. A number value of another JSON type reads as 0.
      if (n_type == DATE_TYEP_STR && !cJSON_IsString(p_value)) {
        LOGE(LOG_DEVICE, "vi_id:%s conditional_data is no string", p_id->valuestring);
        continue;
      }
      conditional_variable_t st_var;
      st_var.str_vi_device_id = p_id->valuestring;
      st_var.n_cmd_id = static_cast<uint32_t>(mio_json_number_clamp(p_cmd_id, 0, UINT32_MAX, 0));
      st_var.n_cmd_type = static_cast<uint32_t>(mio_json_number_clamp(p_cmd_type, 0, UINT32_MAX, 0));
      st_var.st_data.e_type = static_cast<conditional_type_e>(n_type);
      if (n_type == DATE_TYEP_INT)
        st_var.st_data.n_date = static_cast<int32_t>(mio_json_number_clamp(p_value, INT32_MIN, INT32_MAX, 0));
      if (n_type == DATE_TYEP_STR) st_var.st_data.str_data = p_value->valuestring;
      if (n_type == DATE_TYEP_FLOAT)
        st_var.st_data.f_data = cJSON_IsNumber(p_value) ? static_cast<float>(p_value->valuedouble) : 0.0f;
      LOGI(LOG_DEVICE, "vi_id:%s cmd_type:%d cmd_id:%d", st_var.str_vi_device_id.c_str(), st_var.n_cmd_type,
           st_var.n_cmd_id);
      conditional_variable_store_locked(st_var);
    }
  }
  pthread_mutex_unlock(&g_conditional_variable_list_operation_lock);
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}
