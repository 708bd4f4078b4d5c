// Intelligent code matching: a series over the candidates of one category
// and brand, codes sent for the operator to try, narrowed by the answers.
#include <climits>
#include <string>
#include <websocketpp/base64/base64.hpp>

#include "device/device.h"
#include "handler_common.h"
#include "infrared/ir_database.h"
#include "mio_json.h"
#include "sdk_log.h"

namespace {

enum key_kind { KEY_STRING, KEY_NUMBER };
struct route_key {
  const char* p_name;
  key_kind e_kind;
};

// The body's last element once every element carries the route's keys with
// their types: 0; -5 (not JSON, a missing or mistyped key, no element),
// -18 (not an array). A value of the wrong type counts as missing.
int32_t last_element(const std::string& str_body, const route_key* p_keys, int n_keys, bool b_log_body,
                     mio_json_ptr* p_arr, const mio_json** p_last) {
  p_arr->reset(mio_json_parse(str_body.c_str()));
  if (!*p_arr) {
    LOGE(LOG_DEVICE, "error code %d", -5);
    return -5;
  }
  if (!mio_json_isarray(p_arr->get())) {
    LOGE(LOG_DEVICE, "p_monitor_data not cJSON_Array");
    return -18;
  }
  const int n_items = mio_json_getarraysize(p_arr->get());
  if (b_log_body)
    LOGI(LOG_DEVICE, "in_data.size:%d", static_cast<int>(str_body.size()));
  else
    LOGI(LOG_DEVICE, "n_item_num = %d", n_items);
  if (n_items == 0) {
    LOGE(LOG_DEVICE, "error code %d", -5);
    return -5;
  }
  for (int i = 0; i < n_items; i++) {
    const mio_json* p_item = mio_json_getarrayitem(p_arr->get(), i);
    for (int k = 0; k < n_keys; k++) {
      const mio_json* p_v = mio_json_getobjectitem(p_item, p_keys[k].p_name);
      const bool b_ok = p_keys[k].e_kind == KEY_STRING ? mio_json_isstring(p_v) : mio_json_isnumber(p_v);
      if (!mio_json_isobject(p_item) || !b_ok) {
        LOGE(LOG_DEVICE, "error code %d", -5);
        return -5;
      }
    }
  }
  *p_last = mio_json_getarrayitem(p_arr->get(), n_items - 1);
  return 0;
}

long long num(const mio_json* p_obj, const char* p_key, long long n_min, long long n_max) {
  return mio_json_number_clamp(mio_json_getobjectitem(p_obj, p_key), n_min, n_max, 0);
}

std::string text(const mio_json* p_obj, const char* p_key) {
  const char* p = mio_json_getobjectitemstr(p_obj, p_key);
  return p ? p : "";
}

// The series and key tests of the send and result routes: 0 or -3.
int32_t series_key_check(const mio_json* p_last, uint8_t* p_key) {
  const std::string str_id = text(p_last, "series_id");
  if (str_id != g_st_ir_data.str_series_id) {
    LOGE(LOG_DEVICE, "str_series_id err old:%s new:%s", g_st_ir_data.str_series_id.c_str(), str_id.c_str());
    return -3;
  }
  const long long n_key = num(p_last, "key_id", INT_MIN, INT_MAX);
  if (n_key < 0 || n_key >= IR_DB_KEY_NUM) {
    LOGE(LOG_DEVICE, "p_key_id err [%d]", static_cast<int>(n_key));
    return -3;
  }
  *p_key = static_cast<uint8_t>(n_key);
  return 0;
}

using step_fn = int32_t (*)(ir_database_data_t*, uint8_t, uint8_t, uint8_t*);

// The series and key tests, then one narrowing step with the element's
// "stable". ir_lock() held.
int32_t narrow(const mio_json* p_last, step_fn step, uint8_t* p_result) {
  uint8_t n_key = 0;
  const int32_t n_ret = series_key_check(p_last, &n_key);
  if (n_ret != 0) return n_ret;
  const uint8_t n_stable = num(p_last, "stable", INT_MIN, INT_MAX) == 1 ? 1 : 0;
  return step(&g_st_ir_data, n_key, n_stable, p_result);
}

int32_t finish(mio_json_ptr p_data, int32_t n_code, std::string& str_reply) {
  reply_data(std::move(p_data), n_code, str_reply);
  LOGI(LOG_DEVICE, "end ret :%d", n_code);
  return n_code;
}

uint32_t error_count(const ir_database_data_t* p_table) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < p_table->n_item_num; i++)
    if (p_table->arr_ir_data[i].n_model_match_flag == 1) n++;
  return n;
}

// The rejection of both steps: the current candidate and every candidate
// sending the same code for the key are excluded.
uint8_t reject(ir_database_data_t* p_table) {
  const uint8_t n_key = p_table->n_current_match_key_id;
  ir_data_t& st_cur = p_table->arr_ir_data[p_table->n_current_match_index];
  const std::string str_ref = st_cur.arr_ir_data[n_key];
  st_cur.n_model_match_flag = 1;
  for (uint32_t i = 0; i < p_table->n_item_num; i++) {
    ir_data_t& st = p_table->arr_ir_data[i];
    if (st.arr_ir_data[n_key] == str_ref) {
      st.arr_key_match_flag[n_key] = 1;
      st.n_model_match_flag = 1;
    }
  }
  return error_count(p_table) == p_table->n_item_num ? 2 : 0;
}

// The confirmation's flags; the pending count.
uint32_t confirm(ir_database_data_t* p_table) {
  const uint8_t n_key = p_table->n_current_match_key_id;
  const std::string str_ref = p_table->arr_ir_data[p_table->n_current_match_index].arr_ir_data[n_key];
  for (uint32_t i = 0; i < p_table->n_item_num; i++) {
    ir_data_t& st = p_table->arr_ir_data[i];
    if (st.arr_ir_data[n_key] != str_ref) {
      st.arr_key_match_flag[n_key] = 1;
      st.n_model_match_flag = 1;
    } else if (st.n_model_match_flag != 1) {
      st.arr_key_match_flag[n_key] = 2;
      st.n_model_match_flag = 2;
    }
  }
  return p_table->n_item_num - error_count(p_table);
}

void log_step(const ir_database_data_t* p_table, uint32_t n_pending, uint32_t n_ok, int32_t n_ret,
              uint8_t n_result) {
  LOGD(LOG_DEVICE,
       "n_item_num:%d n_current_match_index:%d n_current_match_key_id:%d n_pending_count:%d n_ok_key_count:%d",
       static_cast<int>(p_table->n_item_num), static_cast<int>(p_table->n_current_match_index),
       p_table->n_current_match_key_id, static_cast<int>(n_pending), static_cast<int>(n_ok));
  LOGD(LOG_DEVICE, "n_ret:%d p_result_code:%d", n_ret, n_result);
}

}  // namespace

void ir_match_series_end(ir_database_data_t* p_table) {
  p_table->str_series_id.clear();
  p_table->n_category_id = 0;
  p_table->n_brand_id = 0;
  p_table->n_item_num = 0;
  p_table->n_current_match_index = 0;
  p_table->n_current_match_key_id = 0;
}

int32_t get_ir_match_data(ir_database_data_t* p_table, uint8_t n_key_id, std::string* p_code) {
  if (p_table == nullptr || p_code == nullptr) return -5;
  const uint8_t n_key = p_table->n_category_id == 1 ? 0 : n_key_id;
  for (uint32_t i = 0; i < p_table->n_item_num && n_key < IR_DB_KEY_NUM; i++) {
    if (p_table->arr_ir_data[i].n_model_match_flag == 1) continue;
    *p_code = p_table->arr_ir_data[i].arr_ir_data[n_key];
    p_table->n_current_match_index = i;
    p_table->n_current_match_key_id = n_key;
    LOGD(LOG_DEVICE, "n_current_match_index:%d n_current_match_key_id:%d data:%s", static_cast<int>(i), n_key,
         p_code->c_str());
    return 0;
  }
  LOGE(LOG_DEVICE, "ir match err");
  return -3;
}

int32_t ir_match_process(ir_database_data_t* p_table, uint8_t n_key_id, uint8_t n_stable, uint8_t* p_result) {
  if (p_table == nullptr || p_result == nullptr) return -5;
  uint32_t n_pending = 0, n_ok = 0;
  if (p_table->n_item_num == 0) {
    *p_result = 2;  // nothing to refer to
  } else if (n_stable == 1) {
    n_pending = confirm(p_table);
    const ir_data_t& st_cur = p_table->arr_ir_data[p_table->n_current_match_index];
    for (int k = 0; k < IR_DB_KEY_NUM; k++)
      if (st_cur.arr_key_match_flag[k] == 2) n_ok++;
    const uint32_t n_cat = p_table->n_category_id;
    const bool b_keys = n_cat == 1 ? n_ok > 8 : n_cat == 4 ? n_ok > 10 : n_ok == IR_DB_KEY_NUM;
    *p_result = (n_pending == 1 || b_keys) ? 1 : 0;
  } else {
    *p_result = reject(p_table);
    n_pending = p_table->n_item_num - error_count(p_table);
  }
  log_step(p_table, n_pending, n_ok, 0, *p_result);
  return 0;
}

int32_t ir_ac_match_process(ir_database_data_t* p_table, uint8_t n_key_id, uint8_t n_stable, uint8_t* p_result) {
  if (p_table == nullptr || p_result == nullptr) return -5;
  p_table->n_current_match_key_id = 0;
  uint32_t n_pending = 0;
  if (p_table->n_item_num == 0) {
    *p_result = 2;
  } else if (n_stable == 1) {
    n_pending = confirm(p_table);
    *p_result = 1;
  } else {
    *p_result = reject(p_table);
    n_pending = p_table->n_item_num - error_count(p_table);
  }
  log_step(p_table, n_pending, 0, 0, *p_result);
  return 0;
}

int Device::ir_intelligent_match(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_DEVICE, "start");
  static const route_key k_keys[] = {
      {"start", KEY_NUMBER}, {"series_id", KEY_STRING}, {"category_id", KEY_NUMBER}, {"brand_id", KEY_NUMBER}};
  mio_json_ptr p_arr;
  const mio_json* p_last = nullptr;
  int32_t n_ret = last_element(str_body, k_keys, 4, true, &p_arr, &p_last);
  if (n_ret == 0) {
    std::lock_guard<std::mutex> guard(ir_lock());
    ir_database_data_t* p_table = &g_st_ir_data;
    if (num(p_last, "start", INT_MIN, INT_MAX) == 1) {
      // -1 stands for every negative id: no remote has one.
      const long long n_category = num(p_last, "category_id", -1, UINT32_MAX);
      const long long n_brand = num(p_last, "brand_id", -1, UINT32_MAX);
      p_table->str_series_id = text(p_last, "series_id");
      p_table->n_category_id = static_cast<uint32_t>(n_category < 0 ? 0 : n_category);
      p_table->n_brand_id = static_cast<uint32_t>(n_brand < 0 ? 0 : n_brand);
      p_table->n_item_num = 0;
      p_table->n_current_match_index = 0;
      p_table->n_current_match_key_id = 0;
      sqlite3* p_db = get_instance()->p_database_fb;
      if (n_category < 0 || n_brand < 0) {
        // Found nothing: the answer of an id the database does not list.
        LOGE(LOG_DEVICE, "#### no find database info , n_item_num = 0");
        n_ret = p_db == nullptr ? -5 : -3;
      } else {
        n_ret = p_table->n_category_id == 1 ? ir_ac_database_find_process(p_db, p_table)
                                            : ir_database_find_process(p_db, p_table);
      }
    } else {
      ir_match_series_end(p_table);
    }
  }
  return finish(nullptr, n_ret, str_reply);
}

int Device::ir_intelligent_data_send(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_DEVICE, "start");
  static const route_key k_keys[] = {{"series_id", KEY_STRING}, {"ir_id", KEY_NUMBER}, {"key_id", KEY_NUMBER}};
  mio_json_ptr p_arr;
  const mio_json* p_last = nullptr;
  int32_t n_ret = last_element(str_body, k_keys, 3, false, &p_arr, &p_last);
  std::string str_code;
  if (n_ret == 0) {
    std::lock_guard<std::mutex> guard(ir_lock());
    uint8_t n_key = 0;
    n_ret = series_key_check(p_last, &n_key);
    if (n_ret == 0) n_ret = get_ir_match_data(&g_st_ir_data, n_key, &str_code);
  }
  if (n_ret == 0) {
    const uint32_t n_port = static_cast<uint32_t>(num(p_last, "ir_id", 0, UINT32_MAX));
    n_ret = ir_send_bytes(websocketpp::base64_decode(str_code), n_port);
  }
  return finish(nullptr, n_ret, str_reply);
}

int Device::ir_result_data_match_process(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_DEVICE, "start");
  static const route_key k_keys[] = {{"series_id", KEY_STRING}, {"stable", KEY_NUMBER}, {"key_id", KEY_NUMBER}};
  mio_json_ptr p_arr;
  const mio_json* p_last = nullptr;
  mio_json_ptr p_data(mio_json_createobject());
  mio_json* p_list = mio_json_createarray();
  if (!p_data || mio_json_additemtoobject(p_data.get(), "ir_data", p_list) != 0) {
    mio_json_delete(p_list);
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return finish(nullptr, -5, str_reply);
  }
  uint8_t n_result = 0;
  int32_t n_ret = last_element(str_body, k_keys, 3, false, &p_arr, &p_last);
  if (n_ret == 0) {
    std::lock_guard<std::mutex> guard(ir_lock());
    ir_database_data_t* p_table = &g_st_ir_data;
    n_ret = narrow(p_last, ir_match_process, &n_result);
    if (n_ret == 0 && n_result == 1) {
      const ir_data_t& st_cur = p_table->arr_ir_data[p_table->n_current_match_index];
      const int n_keys = p_table->n_category_id == 4 ? 11 : IR_DB_KEY_NUM;
      for (int k = 0; k < n_keys; k++) {
        mio_json* p_obj = mio_json_createobject();
        mio_json_additemtoobject(p_obj, "key_id", mio_json_createnumber(k));
        mio_json_additemtoobject(p_obj, "ir_data", mio_json_createstring(st_cur.arr_ir_data[k].c_str()));
        if (mio_json_additemtoarray(p_list, p_obj) != 0) mio_json_delete(p_obj);
      }
    }
    if (n_ret == 0 && (n_result == 1 || n_result == 2)) ir_match_series_end(p_table);
  }
  mio_json_additemtoobject(p_data.get(), "result", mio_json_createnumber(n_result));
  return finish(std::move(p_data), n_ret, str_reply);
}

namespace {

mio_json* number_list(std::initializer_list<int> values) {
  mio_json* p = mio_json_createarray();
  for (int v : values) mio_json_additemtoarray(p, mio_json_createnumber(v));
  return p;
}

// "ac_mode_list", "ir_ac_state" and "ir_ac_data" of a matched candidate.
void matched_ac_reply(const ir_data_t& st_cur, mio_json* p_data, mio_json** p_ac_data) {
  const ir_ac_info_t& st_ac = st_cur.st_ir_ac_data;
  mio_json* p_modes = mio_json_createarray();
  mio_json* p_list = mio_json_createarray();
  for (int m = 0; m < IR_DB_MODE_NUM; m++) {
    if (st_ac.arr_mode[m] != 1) continue;
    mio_json_additemtoarray(p_modes, mio_json_createnumber(m));
    const ir_ac_data_t& st_m = st_ac.arr_ir_data[m];
    mio_json* p_obj = mio_json_createobject();
    mio_json_additemtoobject(p_obj, "ac_mode", mio_json_createnumber(m));
    mio_json_additemtoobject(p_obj, "ac_power", number_list({0, 1}));
    mio_json_additemtoobject(p_obj, "ac_temperature_min", mio_json_createnumber(st_m.n_min_temp));
    mio_json_additemtoobject(p_obj, "ac_temperature_max", mio_json_createnumber(st_m.n_max_temp));
    mio_json_additemtoobject(p_obj, "ac_swing_switch",
                             st_m.n_swing_mode == 2   ? number_list({0})
                             : st_m.n_swing_mode == 3 ? number_list({0, 1})
                                                      : number_list({}));
    mio_json* p_speeds = mio_json_createarray();
    for (int s = 0; s < IR_DB_SPEED_NUM; s++)
      if (st_m.arr_wind_speed[s] == 1) mio_json_additemtoarray(p_speeds, mio_json_createnumber(s));
    mio_json_additemtoobject(p_obj, "ac_wind_speed", p_speeds);
    mio_json_additemtoobject(p_obj, "ac_wind_dir", number_list({0, 1}));
    mio_json_additemtoarray(p_list, p_obj);
  }
  mio_json_additemtoobject(p_data, "ac_mode_list", p_modes);
  mio_json* p_state = mio_json_createobject();
  mio_json_additemtoobject(p_state, "ac_mode", mio_json_createnumber(0));
  mio_json_additemtoobject(p_state, "ac_power", mio_json_createnumber(1));
  mio_json_additemtoobject(p_state, "ac_temperature", mio_json_createnumber(26));
  mio_json_additemtoobject(p_state, "ac_swing_switch", mio_json_createnumber(1));
  mio_json_additemtoobject(p_state, "ac_wind_speed", mio_json_createnumber(0));
  mio_json_additemtoobject(p_data, "ir_ac_state", p_state);
  *p_ac_data = p_list;
}

// The candidate's number of wind directions: what the capability read
// stored with its supported modes.
uint8_t wind_directions(const ir_ac_info_t& st_ac) {
  for (int m = 0; m < IR_DB_MODE_NUM; m++)
    if (st_ac.arr_mode[m] == 1) return st_ac.arr_ir_data[m].n_wind_direction;
  return 0;
}

}  // namespace

int Device::ir_ac_result_data_match_process(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_DEVICE, "start");
  static const route_key k_keys[] = {{"series_id", KEY_STRING},
                                     {"stable", KEY_NUMBER},
                                     {"key_id", KEY_NUMBER},
                                     {"ir_ac_device_id", KEY_STRING}};
  mio_json_ptr p_arr;
  const mio_json* p_last = nullptr;
  mio_json_ptr p_data(mio_json_createobject());
  if (!p_data) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return finish(nullptr, -5, str_reply);
  }
  uint8_t n_result = 0;
  mio_json* p_ac_data = nullptr;
  int32_t n_ret = last_element(str_body, k_keys, 4, false, &p_arr, &p_last);
  if (n_ret == 0) {
    std::lock_guard<std::mutex> guard(ir_lock());
    ir_database_data_t* p_table = &g_st_ir_data;
    n_ret = narrow(p_last, ir_ac_match_process, &n_result);
    if (n_ret == 0) {
      if (n_result == 1) {
        const ir_data_t& st_cur = p_table->arr_ir_data[p_table->n_current_match_index];
        matched_ac_reply(st_cur, p_data.get(), &p_ac_data);
        ir_ac_device_data_t st_dev;
        st_dev.n_category_id = p_table->n_category_id;
        st_dev.n_brand_id = p_table->n_brand_id;
        st_dev.str_ir_file_name = st_cur.str_path_name;
        st_dev.n_ir_hex_encode = st_cur.n_ir_hex_encode;
        st_dev.str_device_id = text(p_last, "ir_ac_device_id");
        st_dev.n_power_state = 1;
        st_dev.n_temp = 26;
        st_dev.n_swing_mode = 1;
        st_dev.n_wind_direction = wind_directions(st_cur.st_ir_ac_data);
        n_ret = ir_ac_device_add(&st_dev, &g_ir_data_list);
      }
      if (n_result == 1 || n_result == 2) ir_match_series_end(p_table);
      if (n_ret == 0) {
        if (!p_ac_data) p_ac_data = mio_json_createarray();
        if (mio_json_additemtoobject(p_data.get(), "ir_ac_data", p_ac_data) == 0) p_ac_data = nullptr;
      }
    }
  }
  mio_json_delete(p_ac_data);
  mio_json_additemtoobject(p_data.get(), "result", mio_json_createnumber(n_result));
  return finish(std::move(p_data), n_ret, str_reply);
}
