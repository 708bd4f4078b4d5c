// Air-conditioner devices: the stored list with each device's last state,
// its file, the state query and the command route that builds and sends the
// frame of the whole state.
#include <algorithm>
#include <climits>
#include <string>
#include <websocketpp/base64/base64.hpp>

#include "control_module.h"
#include "device/device.h"
#include "handler_common.h"
#include "http/report_bus.h"
#include "infrared/ir_database.h"
#include "ir_decode.h"
#include "mio_json.h"
#include "sdk_log.h"

std::vector<ir_ac_device_data_t> g_ir_data_list;

namespace {

// The thirteen keys of the list file, in file order.
struct file_key {
  const char* p_name;
  bool b_text;
};
const file_key k_file_keys[] = {
    {"n_category_id", false}, {"n_brand_id", false},   {"str_ir_file_name", true}, {"n_ir_hex_encode", false},
    {"str_device_id", true},  {"n_order_id", false},   {"n_power_state", false},   {"n_ac_mode", false},
    {"n_temp", false},        {"n_wind_speed", false}, {"n_swing_mode", false},    {"n_wind_direction", false},
    {"n_ac_wind_dir", false},
};

std::vector<ir_ac_device_data_t>::iterator find_id(std::vector<ir_ac_device_data_t>* p_list,
                                                   const std::string& str_id) {
  return std::find_if(p_list->begin(), p_list->end(),
                      [&](const ir_ac_device_data_t& d) { return d.str_device_id == str_id; });
}

}  // namespace

int ir_ac_device_sort(std::vector<ir_ac_device_data_t>* p_list) {
  std::sort(p_list->begin(), p_list->end(), [](const ir_ac_device_data_t& a, const ir_ac_device_data_t& b) {
    return a.n_order_id < b.n_order_id;
  });
  for (size_t i = 0; i < p_list->size(); i++) (*p_list)[i].n_order_id = static_cast<uint32_t>(i);
  return 0;
}

int ir_ac_device_add(const ir_ac_device_data_t* p_data, std::vector<ir_ac_device_data_t>* p_list) {
  if (p_data == nullptr || p_list == nullptr) {
    LOGE(LOG_DEVICE, "error code %d", -5);
    return -5;
  }
  const std::vector<ir_ac_device_data_t> v_before = *p_list;
  auto it = find_id(p_list, p_data->str_device_id);
  if (it != p_list->end()) {
    LOGI(LOG_DEVICE, "deviceId:%s exist", p_data->str_device_id.c_str());
    p_list->erase(it);
    ir_ac_device_sort(p_list);
  }
  if (p_list->size() > IR_AC_DEVICE_KEEP) {
    LOGD(LOG_DEVICE, "size:%d > [%d] delete deviceId:%s ", static_cast<int>(p_list->size()), IR_AC_DEVICE_KEEP,
         p_list->front().str_device_id.c_str());
    p_list->erase(p_list->begin());
    ir_ac_device_sort(p_list);
  }
  ir_ac_device_data_t st_new = *p_data;
  st_new.n_order_id = static_cast<uint32_t>(p_list->size());
  p_list->push_back(st_new);
  if (p_list == &g_ir_data_list && sync_ir_ac_deive_info_to_json() != 0) {
    // Not stored: the list stays as it was before the add.
    *p_list = std::move(v_before);
    return -3;
  }
  return 0;
}

int ir_ac_device_init_add(const ir_ac_device_data_t* p_data, std::vector<ir_ac_device_data_t>* p_list) {
  if (p_data == nullptr || p_list == nullptr) {
    LOGE(LOG_DEVICE, "error code %d", -5);
    return -5;
  }
  if (find_id(p_list, p_data->str_device_id) != p_list->end()) {
    LOGE(LOG_DEVICE, "deviceId:%s exist", p_data->str_device_id.c_str());
    return -3;
  }
  p_list->push_back(*p_data);
  return 0;
}

int sync_ir_ac_deive_info_to_json() {
  mio_json_ptr p_arr(mio_json_createarray());
  if (!p_arr) {
    LOGE(LOG_DEVICE, "error code %d", -1000);
    return -1000;
  }
  for (const ir_ac_device_data_t& d : g_ir_data_list) {
    mio_json* p_obj = mio_json_createobject();
    if (p_obj == nullptr || mio_json_additemtoarray(p_arr.get(), p_obj) != 0) {
      mio_json_delete(p_obj);
      LOGE(LOG_DEVICE, "error code %d", -1000);
      return -1000;
    }
    const double arr_num[] = {static_cast<double>(d.n_category_id), static_cast<double>(d.n_brand_id), 0,
                              static_cast<double>(d.n_ir_hex_encode), 0, static_cast<double>(d.n_order_id),
                              static_cast<double>(d.n_power_state), static_cast<double>(d.n_ac_mode),
                              static_cast<double>(d.n_temp), static_cast<double>(d.n_wind_speed),
                              static_cast<double>(d.n_swing_mode), static_cast<double>(d.n_wind_direction),
                              static_cast<double>(d.n_ac_wind_dir)};
    for (size_t k = 0; k < sizeof(k_file_keys) / sizeof(k_file_keys[0]); k++) {
      mio_json* p_v = !k_file_keys[k].b_text
                          ? mio_json_createnumber(arr_num[k])
                          : mio_json_createstring(k == 2 ? d.str_ir_file_name.c_str() : d.str_device_id.c_str());
      if (p_v == nullptr || mio_json_additemtoobject(p_obj, k_file_keys[k].p_name, p_v) != 0) {
        mio_json_delete(p_v);
        LOGE(LOG_DEVICE, "error code %d", -1000);
        return -1000;
      }
    }
  }
  const int n_ret = Control_Module::get_instance()->write_data_to_json(p_arr.get(), IR_AC_DEVICE_LIST_PATH,
                                                                       IR_AC_DEVICE_LIST_BAK_PATH);
  if (n_ret != JSON_WRITE_OK) LOGE(LOG_DEVICE, "save of %s failed: %d", IR_AC_DEVICE_LIST_PATH, n_ret);
  return n_ret;
}

namespace {

// A list-file element with all thirteen keys of their types; false otherwise.
bool record_from_file(const mio_json* p_obj, ir_ac_device_data_t* p_rec) {
  if (!mio_json_isobject(p_obj)) return false;
  long long arr_num[13] = {};
  for (size_t k = 0; k < 13; k++) {
    const mio_json* p_v = mio_json_getobjectitem(p_obj, k_file_keys[k].p_name);
    if (k_file_keys[k].b_text ? !mio_json_isstring(p_v) : !mio_json_isnumber(p_v)) return false;
    if (!k_file_keys[k].b_text) arr_num[k] = mio_json_number_clamp(p_v, 0, UINT32_MAX, 0);
  }
  auto u8 = [&](size_t k) { return static_cast<uint8_t>(arr_num[k] & 0xFF); };
  p_rec->n_category_id = static_cast<uint32_t>(arr_num[0]);
  p_rec->n_brand_id = static_cast<uint32_t>(arr_num[1]);
  p_rec->str_ir_file_name = mio_json_getobjectitemstr(p_obj, "str_ir_file_name");
  p_rec->n_ir_hex_encode = u8(3);
  p_rec->str_device_id = mio_json_getobjectitemstr(p_obj, "str_device_id");
  p_rec->n_order_id = static_cast<uint32_t>(arr_num[5]);
  p_rec->n_power_state = u8(6);
  p_rec->n_ac_mode = u8(7);
  p_rec->n_temp = u8(8);
  p_rec->n_wind_speed = u8(9);
  p_rec->n_swing_mode = u8(10);
  p_rec->n_wind_direction = u8(11);
  p_rec->n_ac_wind_dir = u8(12);
  return true;
}

}  // namespace

int32_t Device::ir_ac_deive_start_init() {
  std::lock_guard<std::mutex> guard(ir_lock());
  mio_json_ptr p_data(
      Control_Module::get_instance()->read_data_from_json(IR_AC_DEVICE_LIST_PATH, IR_AC_DEVICE_LIST_BAK_PATH, nullptr));
  if (!p_data) {
    LOGE(LOG_DEVICE, "p_data json is null ...");
    return 0;
  }
  const int n_items = mio_json_getarraysize(p_data.get());
  for (int i = 0; i < n_items && mio_json_isarray(p_data.get()); i++) {
    ir_ac_device_data_t st_rec;
    if (!record_from_file(mio_json_getarrayitem(p_data.get(), i), &st_rec)) continue;
    st_rec.n_ac_wind_dir_cache = 1;
    ir_ac_device_init_add(&st_rec, &g_ir_data_list);
  }
  ir_ac_device_sort(&g_ir_data_list);
  return 0;
}

int32_t ir_ac_frame_build(ir_ac_device_data_t* p_data, std::string* p_bytes) {
  static const struct {
    const uint8_t ir_ac_device_data_t::*p_field;
    int n_min, n_max;
    const char* p_text;
  } k_checks[] = {
      {&ir_ac_device_data_t::n_power_state, 0, 1, "p_data->n_power_state error"},
      {&ir_ac_device_data_t::n_temp, 16, 30, "p_data->n_temp error"},
      {&ir_ac_device_data_t::n_ac_mode, 0, 4, "p_data->n_ac_mode error"},
      {&ir_ac_device_data_t::n_swing_mode, 0, 1, "p_data->n_swing_mode error"},
      {&ir_ac_device_data_t::n_wind_speed, 0, 3, "p_data->n_wind_speed error"},
      {&ir_ac_device_data_t::n_ac_wind_dir, 0, 1, "p_data->n_ac_wind_dir error"},
  };
  int32_t n_ret = 0;
  for (const auto& c : k_checks) {
    const int v = p_data->*c.p_field;
    if (v < c.n_min || v > c.n_max) {
      LOGE(LOG_DEVICE, "%s", c.p_text);
      n_ret = -2;
      break;
    }
  }
  std::string str_path;
  if (n_ret == 0 && (!ir_code_file_path(p_data->str_ir_file_name, &str_path) ||
                     ir_file_open(REMOTE_CATEGORY_AC, p_data->n_ir_hex_encode, str_path.c_str()) != 0)) {
    LOGE(LOG_DEVICE, "ir_file_open error");
    n_ret = -3;
  }
  if (n_ret == 0) {
    t_remote_ac_status st_status{};
    st_status.ac_power = p_data->n_power_state == 1 ? AC_POWER_ON : AC_POWER_OFF;
    st_status.ac_temp = static_cast<t_ac_temperature>(p_data->n_temp - 16);
    st_status.ac_mode = static_cast<t_ac_mode>(p_data->n_ac_mode);
    st_status.ac_wind_speed = static_cast<t_ac_wind_speed>(p_data->n_wind_speed);
    uint8_t n_key = 11;
    if (p_data->n_swing_mode == 0) {
      st_status.ac_wind_dir = AC_SWING_ON;
      n_key = 10;
      p_data->n_ac_wind_dir = 0;
    } else {
      st_status.ac_wind_dir = AC_SWING_OFF;
    }
    if (p_data->n_ac_wind_dir_cache == 0) p_data->n_ac_wind_dir_cache = 1;
    uint16_t arr_time[IR_DB_TIME_MAX] = {};
    const uint16_t n_len = ir_decode_ac(n_key, arr_time, &st_status, p_data->n_ac_wind_dir, &p_data->n_ac_wind_dir_cache);
    if (n_len == 0) {
      LOGE(LOG_DEVICE, "get ir data length <= 0");
      n_ret = -3;
    } else {
      *p_bytes = ir_timing_bytes(arr_time, n_len);
      const std::string str_b64 =
          websocketpp::base64_encode(reinterpret_cast<const unsigned char*>(p_bytes->data()), p_bytes->size());
      LOG_RAW("keyId:%d %s\n", 0, str_b64.c_str());
    }
  }
  ir_close();
  return n_ret;
}

namespace {

mio_json* state_object(const ir_ac_device_data_t& d, bool b_full) {
  mio_json* p_obj = mio_json_createobject();
  if (b_full) mio_json_additemtoobject(p_obj, "ir_ac_device_id", mio_json_createstring(d.str_device_id.c_str()));
  mio_json_additemtoobject(p_obj, "ac_mode", mio_json_createnumber(d.n_ac_mode));
  mio_json_additemtoobject(p_obj, "ac_power", mio_json_createnumber(d.n_power_state));
  mio_json_additemtoobject(p_obj, "ac_temperature", mio_json_createnumber(d.n_temp));
  mio_json_additemtoobject(p_obj, "ac_swing_switch", mio_json_createnumber(d.n_swing_mode));
  mio_json_additemtoobject(p_obj, "ac_wind_speed", mio_json_createnumber(d.n_wind_speed));
  if (b_full) {
    mio_json_additemtoobject(p_obj, "n_order_id", mio_json_createnumber(d.n_order_id));
    mio_json_additemtoobject(p_obj, "str_ir_file_name", mio_json_createstring(d.str_ir_file_name.c_str()));
    mio_json_additemtoobject(p_obj, "n_ir_hex_encode", mio_json_createnumber(d.n_ir_hex_encode));
  }
  return p_obj;
}

}  // namespace

int Device::ir_ic_device_data_get(const std::string& str_body, std::string& str_reply) {
  mio_json_ptr p_data(mio_json_createobject());
  mio_json* p_list = mio_json_createarray();
  if (!p_data || mio_json_additemtoobject(p_data.get(), "ir_ac_data", p_list) != 0) {
    mio_json_delete(p_list);
    LOGE(LOG_DEVICE, "error code %d", -5);
    reply_data(nullptr, -5, str_reply);
    return -5;
  }
  int32_t n_ret = 0;
  mio_json_ptr p_body(mio_json_parse(str_body.c_str()));
  std::lock_guard<std::mutex> guard(ir_lock());
  if (!p_body) {
    for (const ir_ac_device_data_t& d : g_ir_data_list) {
      mio_json* p_obj = state_object(d, true);
      if (mio_json_additemtoarray(p_list, p_obj) != 0) mio_json_delete(p_obj);
    }
  } else {
    const mio_json* p_id = mio_json_getobjectitem(p_body.get(), "ir_ac_device_id");
    if (p_id == nullptr) {
      LOGE(LOG_DEVICE, "error code %d", -5);
      n_ret = -5;
    } else if (!mio_json_isstring(p_id)) {
      LOGE(LOG_DEVICE, "p_device_id not cJSON_String");
      n_ret = -1;
    } else {
      auto it = find_id(&g_ir_data_list, p_id->valuestring);
      if (it == g_ir_data_list.end()) {
        LOGE(LOG_DEVICE, "deviceId:%s not exist", p_id->valuestring);
        n_ret = -3;
      } else {
        mio_json* p_obj = state_object(*it, false);
        if (mio_json_additemtoarray(p_list, p_obj) != 0) mio_json_delete(p_obj);
      }
    }
  }
  reply_data(std::move(p_data), n_ret, str_reply);
  return n_ret;
}

namespace {

// One command item: its state taken into the list and its frame built under
// the lock; the frame and port come back for the send. 0 with a frame; -2,
// -3 or -5 (ends the request) without.
int32_t take_item(const mio_json* p_item, std::string* p_bytes, uint32_t* p_port, bool* p_end) {
  const mio_json* p_id = mio_json_getobjectitem(p_item, "ir_ac_device_id");
  if (!mio_json_isstring(p_id)) {
    LOGE(LOG_DEVICE, "error code %d", -5);
    *p_end = true;
    return -5;
  }
  auto it = find_id(&g_ir_data_list, p_id->valuestring);
  if (it == g_ir_data_list.end()) {
    LOGE(LOG_DEVICE, "deviceId:%s not exist", p_id->valuestring);
    *p_end = true;
    return -3;
  }
  static const char* const k_keys[] = {"ac_mode", "ac_power", "ac_temperature", "ac_swing_switch",
                                       "ac_wind_speed"};
  const mio_json* arr_v[5];
  for (int k = 0; k < 5; k++) {
    arr_v[k] = mio_json_getobjectitem(p_item, k_keys[k]);
    if (!mio_json_isnumber(arr_v[k])) {
      LOGE(LOG_DEVICE, "error code %d", -5);
      *p_end = true;
      return -5;
    }
  }
  const mio_json* p_dir = mio_json_getobjectitem(p_item, "ac_wind_dir");
  const mio_json* p_port_v = mio_json_getobjectitem(p_item, "ir_id");
  if (!mio_json_isnumber(p_port_v)) {
    LOGE(LOG_DEVICE, "error code %d", -5);
    *p_end = true;
    return -5;
  }
  // A value outside its range is refused whole, not stored cut to 8 bits.
  static const struct {
    int n_min, n_max;
    const char* p_text;
  } k_ranges[] = {{0, 4, "p_data->n_ac_mode error"},
                  {0, 1, "p_data->n_power_state error"},
                  {16, 30, "p_data->n_temp error"},
                  {0, 1, "p_data->n_swing_mode error"},
                  {0, 3, "p_data->n_wind_speed error"}};
  for (int k = 0; k < 5; k++) {
    if (!mio_json_isinteger_in(arr_v[k], k_ranges[k].n_min, k_ranges[k].n_max)) {
      LOGE(LOG_DEVICE, "%s", k_ranges[k].p_text);
      return -2;
    }
  }
  if (mio_json_isnumber(p_dir) && !mio_json_isinteger_in(p_dir, 0, 1)) {
    LOGE(LOG_DEVICE, "p_data->n_ac_wind_dir error");
    return -2;
  }
  // The state stays in memory: the next add writes it with the whole list.
  ir_ac_device_data_t& st_dev = *it;
  st_dev.n_ac_mode = static_cast<uint8_t>(arr_v[0]->valuedouble);
  st_dev.n_power_state = static_cast<uint8_t>(arr_v[1]->valuedouble);
  st_dev.n_temp = static_cast<uint8_t>(arr_v[2]->valuedouble);
  st_dev.n_swing_mode = static_cast<uint8_t>(arr_v[3]->valuedouble);
  st_dev.n_wind_speed = static_cast<uint8_t>(arr_v[4]->valuedouble);
  st_dev.n_ac_wind_dir = mio_json_isnumber(p_dir) ? static_cast<uint8_t>(p_dir->valuedouble) : 0;
  *p_port = static_cast<uint32_t>(mio_json_number_clamp(p_port_v, 0, UINT32_MAX, 0));
  return ir_ac_frame_build(&st_dev, p_bytes);
}

}  // namespace

int Device::ir_ac_device_data_send(const std::string& str_body, std::string& str_reply) {
  mio_json_ptr p_arr(mio_json_parse(str_body.c_str()));
  int32_t n_ret = 0;
  if (!p_arr) {
    LOGE(LOG_DEVICE, "error code %d", -5);
    n_ret = -5;
  } else if (!mio_json_isarray(p_arr.get())) {
    LOGE(LOG_DEVICE, "p_monitor_data not cJSON_Array");
    n_ret = -18;
  } else {
    const int n_items = mio_json_getarraysize(p_arr.get());
    LOGI(LOG_DEVICE, "n_item_num = %d", n_items);
    bool b_end = false;
    for (int i = 0; i < n_items && !b_end; i++) {
      std::string str_bytes;
      uint32_t n_port = 0;
      {
        std::lock_guard<std::mutex> guard(ir_lock());
        n_ret = take_item(mio_json_getarrayitem(p_arr.get(), i), &str_bytes, &n_port, &b_end);
      }
      if (n_ret == 0) n_ret = ir_send_bytes(str_bytes, n_port);
    }
    if (!b_end) {
      web_socket_send(str_body.data(), static_cast<uint32_t>(str_body.size()), IR_AC_SEND_REPORT);
      LOGI(LOG_DEVICE, "report :\n%s\n", str_body.c_str());
    }
  }
  reply_data(nullptr, n_ret, str_reply);
  return n_ret;
}
