// Temperature and humidity sensor driver: a Modbus RTU slave at address 1
// whose holding registers 0 and 1 are temperature and humidity. One read
// command serves the probe and the poll; the readings become float rule
// variables (device, 0, 0) and (device, 0, 1) and the 0xf0606 report.
#include "heap_trim.h"

#include <new>

#include "order/driver_frame.h"
#include "order/order_drivers.h"
#include "sdk_log.h"
#include "trigger_event/rule_var.h"

namespace {

constexpr uint32_t TH_CMD_TYPE = 0;
constexpr uint32_t TH_CMD_GET_DATA = 0;
constexpr uint32_t TH_CMD_ID_HUMI = 1;

const char* const kGetDataHex = "01 03 00 00 00 02 C4 0B";
const char* const kGetDataReplyHex = "01 03 04 00 00 00 00 00 00";

typedef struct device_temperature_humidity_info_stru_t {
  float f_data_temp = 0.0f;
  float f_data_humi = 0.0f;
} temperature_humidity_data_t;

typedef struct temperature_humidity_monitor_info_stru_t {
  temperature_humidity_data_t st_old_data;
  temperature_humidity_data_t st_new_data;
} temperature_humidity_monitor_data_t;

int32_t temperature_humidity_pack_get_data_func_default(send_pack_data_t* p_pack, cJSON*) {
  p_pack->str_data_buf = driver_hex(kGetDataHex);
  p_pack->n_pack_len = static_cast<uint32_t>(p_pack->str_data_buf.size());
  return 0;
}

// Above 10000 the register carries a temperature below zero as 10000 plus
// ten times its magnitude.
float temperature_of(uint16_t n_reg) {
  const float f_raw = static_cast<float>(n_reg);
  if (f_raw <= 10000.0f) return static_cast<float>(f_raw * 0.1);
  return static_cast<float>(-((f_raw - 10000.0) * 0.1));
}

float humidity_of(uint16_t n_reg) { return static_cast<float>(static_cast<float>(n_reg) * 0.1); }

int32_t temperature_humidity_unpack_get_data_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  LOGI(LOG_DEVICE, "start");
  const std::string str_template = driver_hex(kGetDataReplyHex);
  const std::string& str_got = p_recv->str_data_buf;
  if (str_got.size() != str_template.size()) {
    LOGI(LOG_DEVICE, "n_data_num != str_convert_data.size()");
    return 0;
  }
  if (str_got.compare(0, 3, str_template, 0, 3) != 0) {
    LOGI(LOG_DEVICE, "data check error");
    return 0;
  }
  const uint8_t* p = reinterpret_cast<const uint8_t*>(str_got.data());
  const uint16_t n_crc = modbus_rtu_check(p, static_cast<uint8_t>(str_got.size() - 2));
  LOGI(LOG_DEVICE, "n_check_data_h:0x%02x n_check_data_l:0x%02x", n_crc >> 8, n_crc & 0xFF);
  if (p[8] != (n_crc >> 8) || p[7] != (n_crc & 0xFF)) {
    LOGI(LOG_DEVICE, "data check sum error");
    return 0;
  }
  const float f_temp = temperature_of(static_cast<uint16_t>(p[3] << 8 | p[4]));
  const float f_humi = humidity_of(static_cast<uint16_t>(p[5] << 8 | p[6]));
  LOGI(LOG_DEVICE, "f_data_temp:%f", f_temp);
  LOGI(LOG_DEVICE, "f_data_humi:%f", f_humi);
  mio_json_ptr p_list(cJSON_CreateArray());
  cJSON* p_temp = driver_value_item(10, f_temp, "temp");
  cJSON* p_humi = driver_value_item(10, f_humi, "humi");
  if (!p_list || !p_temp || !p_humi) {
    cJSON_Delete(p_temp);
    cJSON_Delete(p_humi);
    LOGE(LOG_DEVICE, "p_data is null");
    p_list.reset();
  } else {
    cJSON_AddItemToArray(p_list.get(), p_temp);
    cJSON_AddItemToArray(p_list.get(), p_humi);
  }
  const int32_t n_ret = driver_answered(p_send, p_list.release());
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

const match_command_t temperature_humidity_match_pack_data_default_func[] = {
    {TH_CMD_TYPE, TH_CMD_GET_DATA, temperature_humidity_pack_get_data_func_default,
     temperature_humidity_unpack_get_data_func_default},
};

// The lookup hands any parameter node to the builder, which reads none.
constexpr driver_frame_t kThFrame = [] {
  driver_frame_t f = driver_frame("temperature and humidity sensor", temperature_humidity_match_pack_data_default_func);
  f.b_array_check = false;
  f.b_item_num_log = false;
  return f;
}();

int32_t pack_send_data_func_temperature_humidity(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index) {
  return driver_frame_send_wait(kThFrame, p_pack, p_params, n_index);
}

int32_t get_data_process_func_temperature_humidity(send_pack_data_t* p_pack, cJSON* p_params) {
  return driver_frame_get(kThFrame, p_pack, p_params);
}

int32_t unpack_process_func_temperature_humidity(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return driver_frame_unpack(kThFrame, p_send, p_recv);
}

int32_t device_state_monitor_process_func_temperature_humidity(device_bind_iter_t it, uint32_t) {
  return driver_frame_probe(it, TH_CMD_TYPE, TH_CMD_GET_DATA, driver_probe_params_p1);
}

// ---- the monitor ----

// The report step: both readings, and those that changed since the last
// step (exact comparison). Its change report does not wait for the online
// flag: the monitor runs only while the device is online anyway.
int32_t monitor_data_process_temperature_humidity_function_default(device_bind_iter_t it) {
  LOGI(LOG_DEVICE, "start");
  auto* p_cache = static_cast<temperature_humidity_monitor_data_t*>(it->p_monitor_info);
  mio_json_ptr p_set(cJSON_CreateArray());
  mio_json_ptr p_changes(cJSON_CreateArray());
  if (!p_set || !p_changes) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
    return ORDER_ERR_NO_MEMORY;
  }
  struct {
    float* p_new;
    float* p_old;
    const char* p_desc;
  } arr[] = {{&p_cache->st_new_data.f_data_temp, &p_cache->st_old_data.f_data_temp, "temp"},
             {&p_cache->st_new_data.f_data_humi, &p_cache->st_old_data.f_data_humi, "humi"}};
  // Entries first, so a failure stores and pushes nothing.
  int n_report_data_flag = 0;
  bool arr_changed[2] = {false, false};
  for (uint32_t i = 0; i < 2; ++i) {
    cJSON* p_entry = driver_monitor_item(it, TH_CMD_TYPE, i, driver_one_item_list(10, *arr[i].p_new, arr[i].p_desc));
    if (!p_entry) {
      LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
      return ORDER_ERR_NO_MEMORY;
    }
    cJSON_AddItemToArray(p_set.get(), p_entry);
    arr_changed[i] = *arr[i].p_new != *arr[i].p_old;
    if (arr_changed[i]) cJSON_AddItemToArray(p_changes.get(), cJSON_Duplicate(p_entry, 1));
  }
  for (uint32_t i = 0; i < 2; ++i) {
    if (!arr_changed[i]) continue;
    n_report_data_flag = 1;
    *arr[i].p_old = *arr[i].p_new;
  }
  LOGI(LOG_DEVICE, "n_report_data_flag:%d", n_report_data_flag);
  order_monitor_report_changes(it, p_set.release(), p_changes.release());
  heap_trim();
  LOGI(LOG_DEVICE, "end ret :%d", 0);
  return 0;
}

int32_t store_reading(device_bind_iter_t it, cJSON* p_result, uint32_t n_index, float* p_store) {
  cJSON* p_val = mio_json_getobjectitem(mio_json_getarrayitem(p_result, static_cast<int>(n_index)), "val");
  if (!mio_json_isnumber(p_val)) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
    return ORDER_ERR_NULL;
  }
  *p_store = static_cast<float>(p_val->valuedouble);
  LOGI(LOG_DEVICE, n_index == 0 ? "f_data_temp:%f" : "n_data_humi:%f", *p_store);
  conditional_variable_t st_var;
  st_var.str_vi_device_id = it->str_vi_device_id;
  st_var.n_cmd_type = TH_CMD_TYPE;
  st_var.n_cmd_id = n_index;
  st_var.st_data.e_type = DATE_TYEP_FLOAT;
  st_var.st_data.n_date = 0;
  st_var.st_data.f_data = *p_store;
  conditional_variable_add_process(st_var);
  return 0;
}

// A successful poll: temperature, then humidity, stored and published; then
// the report step (on the cached readings when the answer had no list).
int32_t th_monitor_body(device_bind_iter_t it, cJSON* p_result) {
  auto* p_cache = static_cast<temperature_humidity_monitor_data_t*>(it->p_monitor_info);
  if (p_result) {
    int32_t n_ret = store_reading(it, p_result, 0, &p_cache->st_new_data.f_data_temp);
    if (n_ret == 0) n_ret = store_reading(it, p_result, TH_CMD_ID_HUMI, &p_cache->st_new_data.f_data_humi);
    if (n_ret < 0) return n_ret;
  }
  // A report step that fails leaves the cycle's result alone.
  monitor_data_process_temperature_humidity_function_default(it);
  return 0;
}

void* th_cache_new() { return new (std::nothrow) temperature_humidity_monitor_data_t(); }
void th_cache_free(void* p_cache) { delete static_cast<temperature_humidity_monitor_data_t*>(p_cache); }

constexpr driver_monitor_t kThMonitor = {TH_CMD_TYPE,  TH_CMD_GET_DATA, DRIVER_POLL_TIMEOUT_MS, driver_probe_params_p1,
                                         th_cache_new, th_cache_free,   th_monitor_body};

int32_t device_monitor_process_func_temperature_humidity(device_bind_iter_t it, uint32_t n_operate_type) {
  return driver_frame_monitor(kThMonitor, it, n_operate_type);
}

constexpr order_driver_ops_t kTempHumidityOps = {
    pack_send_data_func_temperature_humidity,          get_data_process_func_temperature_humidity,
    device_monitor_process_func_temperature_humidity,  unpack_process_func_temperature_humidity,
    device_state_monitor_process_func_temperature_humidity, nullptr};
constexpr order_driver_model_t kTemperatureHumidityModels[] = {
    {0xF00527, &kTempHumidityOps},
};

}  // namespace

extern const order_driver_t order_driver_temperature_humidity =
    order_driver("temperature and humidity sensor", kTemperatureHumidityModels);
