// Infrared remote database, intelligent code matching and air-conditioner
// devices: the candidate table of the one match series, the stored
// air-conditioner list, and the lock that keeps them and the decoder's
// process-wide state to one user at a time.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

#define IR_DB_KEY_NUM 14
#define IR_DB_ITEM_MAX 100
#define IR_DB_MODE_NUM 5
#define IR_DB_SPEED_NUM 4
#define IR_DB_TIME_MAX 1024
#define IR_CODE_FILE_DIR "/usr/process/etc/iot/irdb/irdb_binaries_file/"
#define IR_AC_DEVICE_LIST_PATH "/userdata/iot/conf/device/ir_ac_device_list.json"
#define IR_AC_DEVICE_LIST_BAK_PATH "/userdata/iot/conf/device/ir_ac_device_list.json.bak"
#define IR_AC_DEVICE_KEEP 20    // more than this before an add drops the oldest
#define IR_AC_SEND_REPORT 0xf0805

// The infrared lock: the match series and its candidates, g_ir_data_list and
// the decoder. Taken after Device::http_process_lock, never across an SDK
// request.
std::mutex& ir_lock();

typedef struct ir_ac_data_stru_t {
  uint8_t n_min_temp = 0;
  uint8_t n_max_temp = 0;
  uint8_t arr_wind_speed[IR_DB_SPEED_NUM] = {};
  uint8_t n_swing_mode = 0;
  uint8_t n_wind_direction = 0;
} ir_ac_data_t;

typedef struct ir_ac_info_stru_t {
  uint8_t arr_mode[IR_DB_MODE_NUM] = {};
  ir_ac_data_t arr_ir_data[IR_DB_MODE_NUM];
} ir_ac_info_t;

typedef struct ir_data_stru_t {
  std::string arr_ir_data[IR_DB_KEY_NUM];
  std::string str_path_name;
  uint8_t n_ir_hex_encode = 0;
  uint8_t arr_key_match_flag[IR_DB_KEY_NUM] = {};  // 0 untested, 1 failed, 2 confirmed
  uint8_t n_model_match_flag = 0;                  // 0 untested, 1 excluded, 2 in the race
  ir_ac_info_t st_ir_ac_data;
} ir_data_t;

typedef struct ir_database_data_stru_t {
  std::string str_series_id;
  uint8_t n_match_start_flag = 0;
  uint32_t n_category_id = 0;
  uint32_t n_brand_id = 0;
  uint8_t n_n_ir_hex_encode = 0;
  std::string str_ir_file_name;
  uint32_t n_item_num = 0;
  ir_data_t arr_ir_data[IR_DB_ITEM_MAX];
  uint32_t n_current_match_index = 0;
  uint8_t n_current_match_key_id = 0;
} ir_database_data_t;

// The one match series. Guarded by ir_lock().
extern ir_database_data_t g_st_ir_data;

// ---- remote database ----
int ir_database_find_process(sqlite3* p_db, ir_database_data_t* p_table);
int ir_ac_database_find_process(sqlite3* p_db, ir_database_data_t* p_table);
int ir_data_get_process(uint32_t n_index, ir_database_data_t* p_table);
int ir_ac_data_get_process(uint32_t n_index, ir_database_data_t* p_table);
int database_callback(void* p_table, int n_count, char** p_values, char** p_names);

// The code file of a remote map: false (no path) for a name holding '/',
// which would name another folder.
bool ir_code_file_path(const std::string& str_name, std::string* p_path);
// Durations divided by 10, two bytes each, low byte first.
std::string ir_timing_bytes(const uint16_t* p_time, uint16_t n_count);
// The key code string: those bytes in standard Base64.
std::string ir_key_code_string(const uint16_t* p_time, uint16_t n_count);

// ---- intelligent matching ----
int32_t get_ir_match_data(ir_database_data_t* p_table, uint8_t n_key_id, std::string* p_code);
int32_t ir_match_process(ir_database_data_t* p_table, uint8_t n_key_id, uint8_t n_stable,
                         uint8_t* p_result);
// The air-conditioner variant: key 0, a confirmation matches at once.
int32_t ir_ac_match_process(ir_database_data_t* p_table, uint8_t n_key_id, uint8_t n_stable,
                            uint8_t* p_result);
// Ends the series: empty id, identity, count and current candidate 0.
void ir_match_series_end(ir_database_data_t* p_table);

// ---- air-conditioner devices ----
typedef struct ir_ac_device_data_stru_t {
  uint32_t n_category_id = 0;
  uint32_t n_brand_id = 0;
  std::string str_ir_file_name;
  uint8_t n_ir_hex_encode = 0;
  std::string str_device_id;
  uint32_t n_order_id = 0;
  uint8_t n_power_state = 0;
  uint8_t n_ac_mode = 0;
  uint8_t n_temp = 0;
  uint8_t n_wind_speed = 0;
  uint8_t n_swing_mode = 0;
  uint8_t n_wind_direction = 0;
  uint8_t n_ac_wind_dir = 0;
  uint8_t n_ac_wind_dir_cache = 0;

  bool operator==(const ir_ac_device_data_stru_t& o) const { return str_device_id == o.str_device_id; }
} ir_ac_device_data_t;

// The stored air conditioners, in order-id order. Guarded by ir_lock().
extern std::vector<ir_ac_device_data_t> g_ir_data_list;

// Adds (or replaces by id) a device: 0, -5, or -3 when g_ir_data_list could
// not be stored (the list as it was).
int ir_ac_device_add(const ir_ac_device_data_t* p_data, std::vector<ir_ac_device_data_t>* p_list);
int ir_ac_device_init_add(const ir_ac_device_data_t* p_data, std::vector<ir_ac_device_data_t>* p_list);
int ir_ac_device_sort(std::vector<ir_ac_device_data_t>* p_list);
// Saves g_ir_data_list: 0, -1000 when a node cannot be created, or the
// write's failure.
int sync_ir_ac_deive_info_to_json();
// Builds the frame of a stored device's state (the decoder opened and closed
// here, the direction fields written back): 0 with the bytes to send, -2 for
// a state out of range, -3 when the code file cannot be opened or gives no
// frame. ir_lock() held.
int32_t ir_ac_frame_build(ir_ac_device_data_t* p_data, std::string* p_bytes);
// Sends timing bytes on an infrared port (slot, connector from the port id):
// the SDK request's result, the length of its reply (0 for an empty one)
// when it took them, else negative. No lock held.
int32_t ir_send_bytes(const std::string& str_bytes, uint32_t n_port_id);
