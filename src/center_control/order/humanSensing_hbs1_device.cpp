// Presence sensor driver (hbs1): the sensor reports on its own over a COM
// port, 8-byte frames B2 04 C0 xx 01 state check 2B; the latest state is
// published every monitor pass as rule variable (device, 0, 0) and pushed
// as 0xf0606 "human" when it changes. It takes no commands.
#include <atomic>
#include <memory>
#include <new>
#include <string>

#include "order/driver_frame.h"
#include "order/order_drivers.h"
#include "sdk_log.h"
#include "trigger_event/rule_var.h"

namespace {

constexpr size_t HBS1_FRAME_LEN = 8;
constexpr int HBS1_CHECK_AT = 6;
constexpr int HBS1_STATE_AT = 5;
constexpr uint8_t HBS1_PRESENT = 0x01;

typedef struct device_humanSensing_monitor_info_stru_t {
  // Written only by the monitor.
  uint8_t arr_channel_old_state = 0;
  // Written by the match loop, read by the monitor.
  std::atomic<uint8_t> arr_channel_new_state{0};
} device_humanSensing_monitor_data_t;

// Bytes 1 to 5 summed, modulo 256; -1 for a frame of another length.
int HBS1_check_computation(std::string str_data) {
  if (str_data.size() != HBS1_FRAME_LEN) return -1;
  int n_sum = 0;
  for (int i = 1; i <= 5; ++i) n_sum += static_cast<uint8_t>(str_data[i]);
  return n_sum % 256;
}

void human_hbs1_unpack_tigger_back_func_default(recv_pack_iter_t p_unpack) {
  const std::string& str_got = p_unpack->str_data_buf;
  static const std::string kReference = driver_hex("B2 04 C0 01 01 01 C7 2B");
  if (str_got.size() != HBS1_FRAME_LEN) return;
  for (int i : {0, 1, 2, 4, 7})
    if (str_got[i] != kReference[i]) return;
  if (HBS1_check_computation(str_got) != static_cast<uint8_t>(str_got[HBS1_CHECK_AT])) return;
  const uint8_t c_human_data = static_cast<uint8_t>(str_got[HBS1_STATE_AT]) == HBS1_PRESENT ? 1 : 0;
  LOGI(LOG_DEVICE, "HBS1 human state :%d ", c_human_data);
  // The packet's own handle keeps the state alive; after an unbind it is
  // nobody's any more and the value goes nowhere.
  auto* p_state = static_cast<device_humanSensing_monitor_data_t*>(p_unpack->p_monitor_owner.get());
  if (!p_state) {
    LOGE(LOG_DEVICE, "p_unpack->p_monitor_info");
    return;
  }
  p_state->arr_channel_new_state.store(c_human_data);
}

int32_t unpack_process_func_human_hbs1(send_pack_iter_t, recv_pack_iter_t p_unpack) {
  LOGI(LOG_DEVICE, "start");
  if (p_unpack->n_trigger_flag == 1) human_hbs1_unpack_tigger_back_func_default(p_unpack);
  LOGI(LOG_DEVICE, "end ret :%d", 0);
  return 0;
}

// [{"deviceId","devModelid","cmdInfo":{"cmdType":0,"cmdId":0,"resParaList":L,
// "respParaList":L}}], L = [{"valType":0,"val":state,"valDesc":"human"}].
cJSON* presence_list(device_bind_iter_t it, int n_state) {
  mio_json_ptr p_list(cJSON_CreateArray());
  mio_json_ptr p_entry(cJSON_CreateObject());
  cJSON* p_info = cJSON_CreateObject();
  mio_json_ptr p_vals(cJSON_CreateArray());
  cJSON* p_item = driver_value_item(0, n_state, "human");
  if (!p_list || !p_entry || !p_info || !p_vals || !p_item) {
    cJSON_Delete(p_info);
    cJSON_Delete(p_item);
    LOGE(LOG_CENTRAL_CTRL, "error code %d", ORDER_ERR_NO_MEMORY);
    return nullptr;
  }
  cJSON_AddItemToArray(p_vals.get(), p_item);
  cJSON_AddStringToObject(p_entry.get(), "deviceId", it->str_vi_device_id.c_str());
  cJSON_AddNumberToObject(p_entry.get(), "devModelid", it->n_device_model_id);
  cJSON_AddItemToObject(p_entry.get(), "cmdInfo", p_info);
  cJSON_AddNumberToObject(p_info, "cmdType", 0);
  cJSON_AddNumberToObject(p_info, "cmdId", 0);
  cJSON_AddItemToObject(p_info, "resParaList", cJSON_Duplicate(p_vals.get(), 1));
  cJSON_AddItemToObject(p_info, "respParaList", p_vals.release());
  cJSON_AddItemToArray(p_list.get(), p_entry.release());
  return p_list.release();
}

int32_t monitor_data_process_human_hbs1_function_default(device_bind_iter_t it) {
  LOGI(LOG_DEVICE, "vi_id:%s deviceId:%d", it->str_vi_device_id.c_str(), static_cast<int>(it->n_device_id));
  auto* p_state = static_cast<device_humanSensing_monitor_data_t*>(it->p_monitor_info);
  const uint8_t n_new = p_state->arr_channel_new_state.load();
  const bool b_changed = n_new != p_state->arr_channel_old_state;
  p_state->arr_channel_old_state = n_new;
  cJSON* p_set = presence_list(it, n_new);
  if (!p_set) return ORDER_ERR_NO_MEMORY;
  cJSON* p_changes = b_changed ? cJSON_Duplicate(p_set, 1) : nullptr;
  order_monitor_report_changes(it, p_set, p_changes);
  LOGI(LOG_DEVICE, "end ret :%d", 0);
  return 0;
}

int32_t device_monitor_process_func_human_hbs1(device_bind_iter_t it, uint32_t n_operate_type) {
  LOGI(LOG_DEVICE, "vi_id:%s deviceId:%d", it->str_vi_device_id.c_str(), static_cast<int>(it->n_device_id));
  if (n_operate_type == 1) {
    // Called under g_device_monitor_lock: only this copy's handle goes; a
    // packet still holding the state keeps it until it is dropped.
    order_monitor_data_release(it);
    it->p_monitor_info = nullptr;
    it->p_monitor_owner.reset();
    return ORDER_ERR_OFFLINE;
  }
  int32_t n_ret = order_monitor_poll_check(it);
  if (n_ret == ORDER_ERR_OFFLINE) {
    LOGI(LOG_DEVICE, "p_device_iter->b_online_state is %d", static_cast<int>(it->b_online_state));
    return n_ret;
  }
  if (n_ret < 0) {
    LOGE(LOG_DEVICE, "error code %d", n_ret);
    return n_ret;
  }
  if (!it->p_monitor_info) {
    std::shared_ptr<device_humanSensing_monitor_data_t> p_new(new (std::nothrow) device_humanSensing_monitor_data_t());
    if (!p_new) {
      LOGE(LOG_DEVICE, "error code %d", -1);
      return -1;
    }
    // The reply intake copies the handle under this lock.
    std::lock_guard<std::mutex> g(g_device_monitor_lock);
    it->p_monitor_owner = p_new;
    it->p_monitor_info = p_new.get();
  }
  auto* p_state = static_cast<device_humanSensing_monitor_data_t*>(it->p_monitor_info);
  const uint8_t n_state = p_state->arr_channel_new_state.load();
  LOGI(LOG_DEVICE, "state:%d", n_state);
  conditional_variable_t st_var;
  st_var.str_vi_device_id = it->str_vi_device_id;
  st_var.n_cmd_type = 0;
  st_var.n_cmd_id = 0;
  st_var.st_data.e_type = DATE_TYEP_FLOAT;
  st_var.st_data.f_data = static_cast<float>(n_state);
  conditional_variable_add_process(st_var);
  monitor_data_process_human_hbs1_function_default(it);
  return 0;
}

constexpr order_driver_ops_t kHbs1Ops = {nullptr, nullptr, device_monitor_process_func_human_hbs1,
                                         unpack_process_func_human_hbs1, nullptr, nullptr};
constexpr order_driver_model_t kHumanHbs1Models[] = {
    {0xF0052B, &kHbs1Ops}, {0xF0052C, &kHbs1Ops},
};

}  // namespace

extern const order_driver_t order_driver_human_hbs1 = order_driver("presence sensor", kHumanHbs1Models);
