// The infrared remote database: the candidate remotes of a category and
// brand, their code files decoded into key code strings or, for air
// conditioners, into capabilities and the default-state power frame.
#include "infrared/ir_database.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <websocketpp/base64/base64.hpp>

#include "board_root.h"
#include "device/device.h"
#include "interface/interface_registry.h"
#include "ir_decode.h"
#include "kpx_central_ctrl.pb.h"
#include "handler_common.h"
#include "sdk_log.h"
#include "unix/unix_socket.h"

ir_database_data_t g_st_ir_data;

std::mutex& ir_lock() {
  static std::mutex s_lock;
  return s_lock;
}

bool ir_code_file_path(const std::string& str_name, std::string* p_path) {
  if (str_name.find('/') != std::string::npos) return false;
  *p_path = board_path(std::string(IR_CODE_FILE_DIR) + "irda_" + str_name + ".bin");
  return true;
}

std::string ir_timing_bytes(const uint16_t* p_time, uint16_t n_count) {
  std::string str_out;
  str_out.reserve(static_cast<size_t>(n_count) * 2);
  for (uint16_t i = 0; i < n_count; i++) {
    const uint16_t n_v = static_cast<uint16_t>(p_time[i] / 10);
    str_out.push_back(static_cast<char>(n_v & 0xFF));
    str_out.push_back(static_cast<char>(n_v >> 8));
  }
  return str_out;
}

std::string ir_key_code_string(const uint16_t* p_time, uint16_t n_count) {
  const std::string str_bytes = ir_timing_bytes(p_time, n_count);
  return websocketpp::base64_encode(reinterpret_cast<const unsigned char*>(str_bytes.data()),
                                    str_bytes.size());
}

int32_t ir_send_bytes(const std::string& str_bytes, uint32_t n_port_id) {
  ApiIrDataPb st_msg;
  st_msg.mutable_interface()->set_slot(interface_port_slot(n_port_id));
  st_msg.mutable_interface()->set_connector(n_port_id & 0xFF);
  st_msg.set_data(str_bytes);
  const int32_t n_ret = sdk_request(st_msg, SOCKET_IR_SEND);
  LOGD(LOG_CENTRAL_CTRL, "sdk_ret %d", n_ret);
  return n_ret;
}

int32_t Device::ir_sqlite3_init(const char* p_path) {
  LOGD(LOG_DEVICE, "start");
  if (p_path == nullptr) {
    LOGE(LOG_DEVICE, "error code %d", -5);
    return -5;
  }
  Device* p_dev = get_instance();
  std::lock_guard<std::mutex> guard(ir_lock());
  // The database comes with the board and is only read: a missing file
  // stays missing (the handle is kept; later finds fail at the query).
  const int n_ret = sqlite3_open_v2(board_path(p_path).c_str(), &p_dev->p_database_fb,
                                    SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (n_ret != SQLITE_OK) {
    LOGE(LOG_DEVICE, "Can't open database: %s", sqlite3_errmsg(p_dev->p_database_fb));
  } else {
    LOGD(LOG_DEVICE, "Opened database successfully");
  }
  LOGD(LOG_DEVICE, "n_ret:%d", n_ret);
  return n_ret;
}

int database_callback(void* p_table, int n_count, char** p_values, char** p_names) {
  auto* p_data = static_cast<ir_database_data_t*>(p_table);
  // The table holds 100: later rows are passed over (aborting would come
  // back as an SQL error).
  if (p_data->n_item_num < IR_DB_ITEM_MAX) {
    ir_data_t& st_item = p_data->arr_ir_data[p_data->n_item_num];
    st_item.str_path_name = (n_count > 0 && p_values[0]) ? p_values[0] : "NULL";
    st_item.n_ir_hex_encode =
        static_cast<uint8_t>((n_count > 1 && p_values[1]) ? std::strtol(p_values[1], nullptr, 10) : 0);
    p_data->n_item_num++;
  }
  for (int i = 0; i < n_count; i++) LOG_RAW("%s = %s\n", p_names[i], p_values[i] ? p_values[i] : "NULL");
  LOG_RAW("\n");
  return 0;
}

namespace {

int find_rows(sqlite3* p_db, ir_database_data_t* p_table, int (*get)(uint32_t, ir_database_data_t*)) {
  LOGD(LOG_DEVICE, "start");
  if (p_db == nullptr || p_table == nullptr) {
    LOGE(LOG_DEVICE, "error code %d", -5);
    return -5;
  }
  char sql[4096];
  std::snprintf(sql, sizeof(sql),
                "SELECT remote_map, sub_cate from remote_index WHERE category_id = %d AND brand_id = %d "
                "ORDER BY priority ASC;",
                static_cast<int>(p_table->n_category_id), static_cast<int>(p_table->n_brand_id));
  LOGD(LOG_DEVICE, "n_item_num_old:%d", static_cast<int>(p_table->n_item_num));
  char* p_err = nullptr;
  if (sqlite3_exec(p_db, sql, database_callback, p_table, &p_err) != SQLITE_OK) {
    LOGE(LOG_DEVICE, "SQL error: %s", p_err ? p_err : sqlite3_errmsg(p_db));
    sqlite3_free(p_err);
    LOGD(LOG_DEVICE, "n_ret:%d", -3);
    return -3;
  }
  LOGD(LOG_DEVICE, "Operation done successfully");
  LOGD(LOG_DEVICE, "n_item_num_new:%d", static_cast<int>(p_table->n_item_num));
  for (uint32_t i = 0; i < p_table->n_item_num; i++) get(i, p_table);
  int n_ret = 0;
  if (p_table->n_item_num == 0) {
    LOGE(LOG_DEVICE, "#### no find database info , n_item_num = 0");
    n_ret = -3;
  }
  LOGD(LOG_DEVICE, "n_ret:%d", n_ret);
  return n_ret;
}

void mark_not_loadable(ir_data_t* p_item) {
  for (int k = 0; k < IR_DB_KEY_NUM; k++) {
    p_item->arr_ir_data[k].clear();
    p_item->arr_key_match_flag[k] = 0;
  }
  p_item->n_model_match_flag = 1;
}

// Opens the candidate's code file: 0, or -3 (marked as not loadable).
int open_candidate(ir_database_data_t* p_table, ir_data_t* p_item) {
  std::string str_path;
  const bool b_path = ir_code_file_path(p_item->str_path_name, &str_path);
  LOGD(LOG_DEVICE, "n_category_id:%d n_ir_hex_encode:%d str_ir_file_path : %s",
       static_cast<int>(p_table->n_category_id), p_item->n_ir_hex_encode,
       p_item->str_path_name.c_str());
  if (!b_path || ir_file_open(static_cast<uint8_t>(p_table->n_category_id), p_item->n_ir_hex_encode,
                              str_path.c_str()) != 0) {
    LOGE(LOG_DEVICE, "ir_file_open error");
    ir_close();
    mark_not_loadable(p_item);
    return -3;
  }
  return 0;
}

// Decodes one key into the candidate's string for it.
void store_key(ir_data_t* p_item, int n_key, t_remote_ac_status* p_status) {
  uint16_t arr_time[IR_DB_TIME_MAX] = {};
  const uint16_t n_len = ir_decode(static_cast<uint8_t>(n_key), arr_time, p_status, 0);
  if (n_len == 0) {
    p_item->arr_ir_data[n_key].clear();
    p_item->n_model_match_flag = 1;
    LOGE(LOG_DEVICE, "get ir data length <= 0");
    return;
  }
  p_item->arr_ir_data[n_key] = ir_key_code_string(arr_time, n_len);
  LOG_RAW("keyId:%d %s\n", n_key, p_item->arr_ir_data[n_key].c_str());
}

}  // namespace

int ir_database_find_process(sqlite3* p_db, ir_database_data_t* p_table) {
  return find_rows(p_db, p_table, ir_data_get_process);
}

int ir_ac_database_find_process(sqlite3* p_db, ir_database_data_t* p_table) {
  return find_rows(p_db, p_table, ir_ac_data_get_process);
}

int ir_data_get_process(uint32_t n_index, ir_database_data_t* p_table) {
  LOGD(LOG_DEVICE, "start");
  if (p_table == nullptr || n_index >= IR_DB_ITEM_MAX) return -5;
  ir_data_t* p_item = &p_table->arr_ir_data[n_index];
  int n_ret = open_candidate(p_table, p_item);
  if (n_ret == 0) {
    p_item->n_model_match_flag = 0;
    for (int k = 0; k < IR_DB_KEY_NUM; k++) {
      p_item->arr_key_match_flag[k] = 0;
      store_key(p_item, k, nullptr);
    }
    ir_close();
  }
  LOGD(LOG_DEVICE, "n_ret:%d", n_ret);
  return n_ret;
}

int ir_ac_data_get_process(uint32_t n_index, ir_database_data_t* p_table) {
  LOGD(LOG_DEVICE, "start");
  if (p_table == nullptr || n_index >= IR_DB_ITEM_MAX) return -5;
  ir_data_t* p_item = &p_table->arr_ir_data[n_index];
  int n_ret = open_candidate(p_table, p_item);
  if (n_ret != 0) {
    LOGD(LOG_DEVICE, "n_ret:%d", n_ret);
    return n_ret;
  }
  p_item->n_model_match_flag = 0;
  for (int k = 0; k < IR_DB_KEY_NUM; k++) {
    p_item->arr_key_match_flag[k] = 0;
    if (k > 0) p_item->arr_ir_data[k].clear();
  }
  auto fail = [&](const char* p_text) {
    LOGE(LOG_DEVICE, "%s", p_text);
    ir_close();
    mark_not_loadable(p_item);
    LOGD(LOG_DEVICE, "n_ret:%d", -3);
    return -3;
  };
  ir_ac_info_t& st_ac = p_item->st_ir_ac_data;
  uint8_t n_modes = 0;
  if (get_supported_mode(&n_modes) != 0) return fail("get_supported_mode error");
  for (int m = 0; m < IR_DB_MODE_NUM; m++) st_ac.arr_mode[m] = (n_modes >> m) & 1;
  LOGD(LOG_DEVICE, "n_ac_mode:%d [%d %d %d %d %d]", n_modes, st_ac.arr_mode[0], st_ac.arr_mode[1],
       st_ac.arr_mode[2], st_ac.arr_mode[3], st_ac.arr_mode[4]);
  for (int m = 0; m < IR_DB_MODE_NUM; m++) {
    if (!st_ac.arr_mode[m]) continue;
    ir_ac_data_t& st_mode = st_ac.arr_ir_data[m];
    int8_t n_min = 0, n_max = 0;
    if (get_temperature_range(static_cast<uint8_t>(m), &n_min, &n_max) != 0)
      return fail("get_temperature_range error");
    LOGD(LOG_DEVICE, "n_ac_mode:%d n_min_temp:%d n_max_temp:%d", m, n_min + 16, n_max + 16);
    // no settable temperature (-1) reads as the whole range
    if (static_cast<uint8_t>(n_max) < 15) {
      st_mode.n_min_temp = static_cast<uint8_t>(n_min + 16);
      st_mode.n_max_temp = static_cast<uint8_t>(n_max + 16);
    } else {
      st_mode.n_min_temp = 16;
      st_mode.n_max_temp = 30;
    }
    uint8_t n_speeds = 0;
    if (get_supported_wind_speed(static_cast<uint8_t>(m), &n_speeds) != 0)
      return fail("get_supported_wind_speed error");
    for (int s = 0; s < IR_DB_SPEED_NUM; s++) st_mode.arr_wind_speed[s] = (n_speeds >> s) & 1;
    LOGD(LOG_DEVICE, "n_ac_mode:%d n_wind_speed_mode:%d [%d %d %d %d]", m, n_speeds,
         st_mode.arr_wind_speed[0], st_mode.arr_wind_speed[1], st_mode.arr_wind_speed[2],
         st_mode.arr_wind_speed[3]);
    if (get_supported_swing(static_cast<uint8_t>(m), &st_mode.n_swing_mode) != 0)
      return fail("get_supported_swing error");
    LOGD(LOG_DEVICE, "n_ac_mode:%d n_supported_swing_mode:%d", m, st_mode.n_swing_mode);
    if (get_supported_wind_direction(&st_mode.n_wind_direction) != 0)
      return fail("get_supported_wind_direction error");
    LOGD(LOG_DEVICE, "n_ac_mode:%d n_supported_wind_direction:%d", m, st_mode.n_wind_direction);
  }
  t_remote_ac_status st_status{};
  st_status.ac_power = AC_POWER_ON;
  st_status.ac_temp = AC_TEMP_26;
  st_status.ac_mode = AC_MODE_COOL;
  st_status.ac_wind_dir = AC_SWING_ON;
  st_status.ac_wind_speed = AC_WS_AUTO;
  store_key(p_item, 0, &st_status);
  ir_close();
  LOGD(LOG_DEVICE, "n_ret:%d", 0);
  return 0;
}
