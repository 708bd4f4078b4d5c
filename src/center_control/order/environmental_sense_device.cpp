// Environmental sensor driver: a Modbus RTU slave at address 1 with eleven
// holding registers (co2, tvoc, ch20, pm2.5, humidity, temperature, pm10,
// pm1.0, illuminance, internal temperature, sound level). Probed with the
// get-address query, polled for its readings, which become rule variables
// (device, 0, reading index) and the 0xf0606 monitor report.
#include <cmath>
#include <new>

#include "order/driver_frame.h"
#include "order/order_drivers.h"
#include "sdk_log.h"
#include "trigger_event/rule_var.h"

namespace {

constexpr uint32_t SENSOR_CMD_TYPE = 2;
constexpr uint32_t SENSOR_CMD_GET_DATA = 0;
constexpr uint32_t SENSOR_CMD_GET_ADDR = 1;
constexpr int SENSOR_READINGS = 10;

const char* const kGetDataHex = "01 03 00 00 00 0B 04 0D";
const char* const kGetAddrHex = "FE 11 00 00 00 01 28 06";
const char* const kGetDataReplyHex =
    "01 03 16 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
const char* const kGetAddrReplyHex = "01 11 02 00 00 00 00";

// Reading index -> name in results, reports and logs ("ch20" with a zero).
const char* const kReadingNames[SENSOR_READINGS] = {"co2",  "tvoc", "ch20", "pm2.5", "humi",
                                                    "temp", "pm10", "pm01", "lux",   "db"};
// The same readings as the log lines name them.
const char* const kReadingLogNames[SENSOR_READINGS] = {"n_data_co2:",  "n_data_tvoc:", "n_data_ch20:", "n_data_pm2_5:",
                                                       "n_data_humi:", "n_data_temp:", "n_data_pm10:", "n_data_pm01:",
                                                       "n_data_lux:",  "n_data_db:"};
constexpr int READING_HUMI = 4;
constexpr int READING_TEMP = 5;

typedef struct environmental_sensor_data_stru_t {
  uint16_t n_data_co2 = 0;
  uint16_t n_data_tvoc = 0;
  uint16_t n_data_ch20 = 0;
  uint16_t n_data_pm2_5 = 0;
  float n_data_humi = 0.0f;
  float n_data_temp = 0.0f;
  uint16_t n_data_pm10 = 0;
  uint16_t n_data_pm01 = 0;
  uint16_t n_data_lux = 0;
  uint16_t n_data_db = 0;

  // Reading i as a number (floats widened as they are).
  double get(int i) const {
    switch (i) {
      case 0: return n_data_co2;
      case 1: return n_data_tvoc;
      case 2: return n_data_ch20;
      case 3: return n_data_pm2_5;
      case 4: return n_data_humi;
      case 5: return n_data_temp;
      case 6: return n_data_pm10;
      case 7: return n_data_pm01;
      case 8: return n_data_lux;
      default: return n_data_db;
    }
  }
  void set(int i, double f_val) {
    const uint16_t n_raw = static_cast<uint16_t>(static_cast<int64_t>(f_val) & 0xFFFF);
    switch (i) {
      case 0: n_data_co2 = n_raw; break;
      case 1: n_data_tvoc = n_raw; break;
      case 2: n_data_ch20 = n_raw; break;
      case 3: n_data_pm2_5 = n_raw; break;
      case 4: n_data_humi = static_cast<float>(f_val); break;
      case 5: n_data_temp = static_cast<float>(f_val); break;
      case 6: n_data_pm10 = n_raw; break;
      case 7: n_data_pm01 = n_raw; break;
      case 8: n_data_lux = n_raw; break;
      default: n_data_db = n_raw; break;
    }
  }
} environmental_sensor_data_t;

typedef struct environmental_sensor_monitor_info_stru_t {
  environmental_sensor_data_t st_old_data;
  environmental_sensor_data_t st_new_data;
} environmental_sensor_monitor_data_t;

// ---- builders ----

int32_t fixed_request(send_pack_data_t* p_pack, const char* p_hex) {
  p_pack->str_data_buf = driver_hex(p_hex);
  p_pack->n_pack_len = static_cast<uint32_t>(p_pack->str_data_buf.size());
  return 0;
}

int32_t environmental_sensor_pack_get_data_func_default(send_pack_data_t* p_pack, cJSON*) {
  return fixed_request(p_pack, kGetDataHex);
}

int32_t environmental_sensor_pack_get_addr_func_default(send_pack_data_t* p_pack, cJSON*) {
  return fixed_request(p_pack, kGetAddrHex);
}

// ---- parsers ----

// Length, the three header bytes and the CRC of a reply against its
// template; false (the packet keeps waiting) when any differs.
bool reply_checked(const std::string& str_got, const char* p_template_hex) {
  const std::string str_template = driver_hex(p_template_hex);
  if (str_got.size() != str_template.size()) {
    LOGI(LOG_DEVICE, "n_data_num != str_convert_data.size()");
    return false;
  }
  if (str_got.compare(0, 3, str_template, 0, 3) != 0) {
    LOGI(LOG_DEVICE, "data check error");
    return false;
  }
  const uint8_t* p_bytes = reinterpret_cast<const uint8_t*>(str_got.data());
  const size_t n_len = str_got.size();
  const uint16_t n_crc = CRC16_Check(p_bytes, static_cast<uint8_t>(n_len - 2));
  const uint8_t n_check_h = static_cast<uint8_t>(n_crc >> 8);
  const uint8_t n_check_l = static_cast<uint8_t>(n_crc & 0xFF);
  LOGI(LOG_DEVICE, "n_check_data_h:0x%02x n_check_data_l:0x%02x", n_check_h, n_check_l);
  if (p_bytes[n_len - 2] != n_check_l || p_bytes[n_len - 1] != n_check_h) {
    LOGI(LOG_DEVICE, "data check sum error");
    return false;
  }
  return true;
}

int32_t environmental_sensor_unpack_get_data_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  LOGI(LOG_DEVICE, "start");
  const std::string& str_got = p_recv->str_data_buf;
  if (!reply_checked(str_got, kGetDataReplyHex)) {
    LOGI(LOG_DEVICE, "end ret :%d", 0);
    return 0;
  }
  const uint8_t* p = reinterpret_cast<const uint8_t*>(str_got.data());
  auto reg = [p](int n) { return static_cast<uint16_t>(p[3 + 2 * n] << 8 | p[4 + 2 * n]); };
  environmental_sensor_data_t st;
  st.n_data_co2 = reg(0);
  st.n_data_tvoc = reg(1);
  st.n_data_ch20 = reg(2);
  st.n_data_pm2_5 = reg(3);
  st.n_data_humi = static_cast<float>(reg(4) * 0.01);
  st.n_data_temp = static_cast<float>(reg(5) * 0.01);
  st.n_data_pm10 = reg(6);
  st.n_data_pm01 = reg(7);
  st.n_data_lux = reg(8);
  // Register 9, the sensor's internal temperature, is not reported.
  st.n_data_db = reg(10);
  LOGI(LOG_DEVICE, "mn_data_co2:%d", st.n_data_co2);
  LOGI(LOG_DEVICE, "n_data_tvoc:%d", st.n_data_tvoc);
  LOGI(LOG_DEVICE, "n_data_ch20:%d", st.n_data_ch20);
  LOGI(LOG_DEVICE, "n_data_pm2_5:%d", st.n_data_pm2_5);
  LOGI(LOG_DEVICE, "n_data_humi:%0.1f", st.n_data_humi);
  LOGI(LOG_DEVICE, "n_data_temp:%0.1f", st.n_data_temp);
  LOGI(LOG_DEVICE, "n_data_pm10:%d", st.n_data_pm10);
  LOGI(LOG_DEVICE, "n_data_pm01:%d", st.n_data_pm01);
  LOGI(LOG_DEVICE, "n_data_lux:%d", st.n_data_lux);
  LOGI(LOG_DEVICE, "n_data_db:%d", st.n_data_db);
  LOGI(LOG_DEVICE, "match packId:%d success", static_cast<int>(p_send->n_pack_id));
  p_send->e_result = PACK_MATCH_SUCCEES;
  mio_json_ptr p_list(cJSON_CreateArray());
  if (!p_list) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
    return ORDER_ERR_NO_MEMORY;
  }
  for (int i = 0; i < SENSOR_READINGS; ++i) {
    cJSON* p_item = driver_value_item(5, st.get(i), kReadingNames[i]);
    if (!p_item) {
      LOGE(LOG_DEVICE, "p_data is null");
      return ORDER_ERR_NO_MEMORY;
    }
    cJSON_AddItemToArray(p_list.get(), p_item);
  }
  p_send->p_result_data = p_list.release();
  LOGI(LOG_DEVICE, "end ret :%d", 0);
  return 0;
}

int32_t environmental_sensor_unpack_get_addr_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  LOGI(LOG_DEVICE, "start");
  if (!reply_checked(p_recv->str_data_buf, kGetAddrReplyHex)) {
    LOGI(LOG_DEVICE, "end ret :%d", 0);
    return 0;
  }
  LOGI(LOG_DEVICE, "match packId:%d success", static_cast<int>(p_send->n_pack_id));
  p_send->e_result = PACK_MATCH_SUCCEES;
  p_send->p_result_data = driver_one_item_list(5, 1, "4.2");
  if (!p_send->p_result_data) return ORDER_ERR_NO_MEMORY;
  LOGI(LOG_DEVICE, "end ret :%d", 0);
  return 0;
}

const match_command_t environmental_sensor_match_pack_data_default_func[] = {
    {SENSOR_CMD_TYPE, SENSOR_CMD_GET_DATA, environmental_sensor_pack_get_data_func_default,
     environmental_sensor_unpack_get_data_func_default},
    {SENSOR_CMD_TYPE, SENSOR_CMD_GET_ADDR, environmental_sensor_pack_get_addr_func_default,
     environmental_sensor_unpack_get_addr_func_default},
};

// The probe and the poll send without parameters: no array test.
constexpr driver_frame_t kSensorFrame = [] {
  driver_frame_t f = driver_frame("environmental sensor", environmental_sensor_match_pack_data_default_func);
  f.b_array_check = false;
  f.b_item_num_log = false;
  return f;
}();

// ---- row functions ----

int32_t pack_send_data_func_environmental_sensor(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index) {
  return driver_frame_send_wait(kSensorFrame, p_pack, p_params, n_index);
}

int32_t get_data_process_func_environmental_sensor(send_pack_data_t* p_pack, cJSON* p_params) {
  return driver_frame_get(kSensorFrame, p_pack, p_params);
}

int32_t unpack_process_func_environmental_sensor(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return driver_frame_unpack(kSensorFrame, p_send, p_recv);
}

int32_t device_state_monitor_process_func_environmental_sensor(device_bind_iter_t it, uint32_t) {
  return driver_frame_probe(it, SENSOR_CMD_TYPE, SENSOR_CMD_GET_ADDR, nullptr);
}

// ---- the monitor ----

// The report step: the whole set and the readings that changed since the
// last step, compared exactly.
int32_t monitor_data_process_environmental_sensor_function_default(device_bind_iter_t it) {
  LOGI(LOG_DEVICE, "start");
  auto* p_cache = static_cast<environmental_sensor_monitor_data_t*>(it->p_monitor_info);
  mio_json_ptr p_set(cJSON_CreateArray());
  mio_json_ptr p_changes(cJSON_CreateArray());
  if (!p_set || !p_changes) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", ORDER_ERR_NO_MEMORY);
    return ORDER_ERR_NO_MEMORY;
  }
  int n_report_data_flag = 0;
  for (int i = 0; i < SENSOR_READINGS; ++i) {
    const double f_new = p_cache->st_new_data.get(i);
    cJSON* p_entry = driver_monitor_item(it, 0, static_cast<uint32_t>(i), driver_one_item_list(0, f_new, kReadingNames[i]));
    if (!p_entry) {
      LOGE(LOG_CENTRAL_CTRL, "error code %d", ORDER_ERR_NO_MEMORY);
      return ORDER_ERR_NO_MEMORY;
    }
    cJSON_AddItemToArray(p_set.get(), p_entry);
    if (f_new != p_cache->st_old_data.get(i)) {
      n_report_data_flag = 1;
      p_cache->st_old_data.set(i, f_new);
      cJSON_AddItemToArray(p_changes.get(), cJSON_Duplicate(p_entry, 1));
    }
  }
  LOGI(LOG_DEVICE, "n_report_data_flag:%d", n_report_data_flag);
  order_monitor_report_changes(it, p_set.release(), p_changes.release());
  LOGI(LOG_DEVICE, "end ret :%d", 0);
  return 0;
}

// A successful poll: readings stored and published in index order, then
// the report step (also on the previous readings when the answer had none).
int32_t sensor_monitor_body(device_bind_iter_t it, cJSON* p_result) {
  auto* p_cache = static_cast<environmental_sensor_monitor_data_t*>(it->p_monitor_info);
  for (int i = 0; p_result && i < SENSOR_READINGS; ++i) {
    cJSON* p_val = mio_json_getobjectitem(mio_json_getarrayitem(p_result, i), "val");
    if (!mio_json_isnumber(p_val)) {
      LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
      return ORDER_ERR_NULL;
    }
    p_cache->st_new_data.set(i, p_val->valuedouble);
    if (i == READING_HUMI || i == READING_TEMP)
      LOGI(LOG_DEVICE, "%s%f", kReadingLogNames[i], p_cache->st_new_data.get(i));
    else
      LOGI(LOG_DEVICE, "%s%d", kReadingLogNames[i], static_cast<int>(p_cache->st_new_data.get(i)));
    conditional_variable_t st_var;
    st_var.str_vi_device_id = it->str_vi_device_id;
    st_var.n_cmd_type = 0;
    st_var.n_cmd_id = static_cast<uint32_t>(i);
    st_var.st_data.e_type = DATE_TYEP_FLOAT;
    st_var.st_data.f_data = static_cast<float>(p_cache->st_new_data.get(i));
    conditional_variable_add_process(st_var);
  }
  // A report step that fails leaves the cycle's result alone.
  monitor_data_process_environmental_sensor_function_default(it);
  return 0;
}

void* sensor_cache_new() { return new (std::nothrow) environmental_sensor_monitor_data_t(); }
void sensor_cache_free(void* p_cache) { delete static_cast<environmental_sensor_monitor_data_t*>(p_cache); }

constexpr driver_monitor_t kSensorMonitor = {SENSOR_CMD_TYPE,  SENSOR_CMD_GET_DATA, DRIVER_POLL_TIMEOUT_MS, nullptr,
                                             sensor_cache_new, sensor_cache_free,   sensor_monitor_body};

int32_t device_monitor_process_func_environmental_sensor(device_bind_iter_t it, uint32_t n_operate_type) {
  return driver_frame_monitor(kSensorMonitor, it, n_operate_type);
}

constexpr order_driver_ops_t kEnvironmentalOps = {
    pack_send_data_func_environmental_sensor,  get_data_process_func_environmental_sensor,
    device_monitor_process_func_environmental_sensor, unpack_process_func_environmental_sensor,
    device_state_monitor_process_func_environmental_sensor, nullptr};
constexpr order_driver_model_t kEnvironmentalSensorModels[] = {
    {0xF004FE, &kEnvironmentalOps},
};

}  // namespace

extern const order_driver_t order_driver_environmental_sensor =
    order_driver("environmental sensor", kEnvironmentalSensorModels);
