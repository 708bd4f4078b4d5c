// Port files: one JSON file per board with seven arrays of port objects,
// read with ".bak" and factory-default fall-back and written back in a fixed
// array order; and the loaders of the infrared code list, the matrix routes
// and the matrix plans.
#include "heap_trim.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <websocketpp/base64/base64.hpp>

#include "interface/interface.h"
#include "mio_json.h"
#include "sdk_log.h"

namespace {

// Keys read from port files; looked up without regard to case.
const char* const KEY_CONNECTOR = "connector";
const char* const KEY_ID = "id";

// Writers of one port file must not interleave: every port-file write goes
// through here (port routes, timing and EDID operations, start-up).
std::mutex g_port_file_write_lock;

// A number member as uint32; 0 for a missing or non-number member.
uint32_t json_uint(const mio_json* p_obj, const char* p_key) {
  return static_cast<uint32_t>(mio_json_number_clamp(mio_json_getobjectitem(p_obj, p_key), 0, UINT32_MAX, 0));
}

// A port file is an object; each kind it holds is an array of ports.
bool port_file_shape(const cJSON* p_json) {
  using rule = json_member_rule;
  return json_members_fit(p_json, {{"com_info", rule::ARRAY, false},
                                   {"io_info", rule::ARRAY, false},
                                   {"ir_info", rule::ARRAY, false},
                                   {"can_info", rule::ARRAY, false},
                                   {"relay_info", rule::ARRAY, false},
                                   {"video_info", rule::ARRAY, false},
                                   {"audio_info", rule::ARRAY, false}});
}

void port_file_paths(uint32_t n_slot, uint32_t n_modelid, char* p_file, char* p_bak, char* p_default) {
  snprintf(p_file, INTERFACE_PATH_LEN, INTERFACE_FILE_PATH, n_slot, n_modelid);
  snprintf(p_bak, INTERFACE_PATH_LEN, INTERFACE_FILE_BAK_PATH, n_slot, n_modelid);
  if (p_default) snprintf(p_default, INTERFACE_PATH_LEN, INTERFACE_DEFAULT_PATH, INTERFACE_DEFAULT_DIR, n_modelid);
}

// The array of a port file, or null (logged with the kind's line).
mio_json* port_array(cJSON* p_json, const char* p_key, const char* p_missing_log) {
  mio_json* p_arr = mio_json_getobjectitem(p_json, p_key);
  if (!mio_json_isarray(p_arr)) {
    LOGI(LOG_CENTRAL_CTRL, "%s", p_missing_log);
    return nullptr;
  }
  return p_arr;
}

// Appends a record for every element of the array, holding a copy of the
// element; fill sets the record's own fields from the element.
template <typename T, typename Fill>
void append_entries(mio_json* p_arr, std::vector<T>& v_out, Fill fill) {
  int n_item_num = mio_json_getarraysize(p_arr);
  for (int i = 0; i < n_item_num; i++) {
    mio_json* p_item = mio_json_getarrayitem(p_arr, i);
    T st_entry;
    fill(st_entry, p_item);
    st_entry.p_json = mio_json_copy(p_item, 1);
    v_out.push_back(st_entry);
  }
}

// One kind's array of a port file onto the board's ports; a missing array
// loads none. Always 0.
template <typename T, typename Fill>
int32_t load_ports(cJSON* p_json, const char* p_key, const char* p_missing_log, bool b_log_count,
                   std::vector<T>& v_ports, Fill fill) {
  mio_json* p_arr = port_array(p_json, p_key, p_missing_log);
  if (p_arr == nullptr) return 0;
  if (b_log_count) LOGI(LOG_CENTRAL_CTRL, "n_item_num = %d", mio_json_getarraysize(p_arr));
  append_entries(p_arr, v_ports, fill);
  return 0;
}

template <typename T>
void by_connector(T& st_port, const mio_json* p_item) {
  st_port.n_connector_id = json_uint(p_item, KEY_CONNECTOR);
}

// Appends a copy of every port object of the vector to a new array of the
// file object; false when a node cannot be created.
template <typename T>
bool add_port_array(mio_json* p_obj, const char* p_key, const std::vector<T>& ports) {
  mio_json* p_arr = mio_json_createarray();
  if (p_arr == nullptr) return false;
  for (const T& port : ports) {
    if (port.p_json == nullptr) continue;
    mio_json* p_copy = mio_json_copy(port.p_json, 1);
    if (p_copy == nullptr || mio_json_additemtoarray(p_arr, p_copy) != 0) {
      mio_json_delete(p_copy);
      mio_json_delete(p_arr);
      return false;
    }
  }
  if (mio_json_additemtoobject(p_obj, p_key, p_arr) != 0) {
    mio_json_delete(p_arr);
    return false;
  }
  return true;
}

}  // namespace

cJSON* Interface::get_json_form_file(uint32_t n_slot, uint32_t n_modelid) {
  char arr_file[INTERFACE_PATH_LEN];
  char arr_bak[INTERFACE_PATH_LEN];
  char arr_default[INTERFACE_PATH_LEN];
  port_file_paths(n_slot, n_modelid, arr_file, arr_bak, arr_default);
  LOGI(LOG_CENTRAL_CTRL, "end n_ret = %d", 0);
  return Control_Module::get_instance()->read_data_from_json(arr_file, arr_bak, arr_default, 0,
                                                             port_file_shape);
}

int32_t Interface::get_data_form_json(interface_info_t* p_info, uint32_t n_slot, uint32_t n_modelid) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  int32_t n_ret = 0;
  cJSON* p_json = nullptr;
  if (p_info == nullptr) {
    n_ret = -1000;
    LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
  } else if (n_modelid != 0) {
    p_json = get_json_form_file(n_slot, n_modelid);
    if (p_json == nullptr) {
      n_ret = -3;
      LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
    } else {
      using loader_t = int32_t (*)(interface_info_t*, cJSON*);
      for (loader_t load :
           {com_data_init_form_json, io_data_init_form_json, ir_data_init_form_json, can_data_init_form_json,
            relay_data_init_form_json, video_data_init_form_json, audio_data_init_form_json}) {
        n_ret = load(p_info, p_json);
        LOGI(LOG_CENTRAL_CTRL, "ret %d", n_ret);
      }
      p_info->n_slot_id = n_slot;
      p_info->n_modelid = n_modelid;
    }
  }
  mio_json_delete(p_json);
  heap_trim();
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_ret);
  return n_ret;
}

int32_t Interface::com_data_init_form_json(interface_info_t* p_info, cJSON* p_json) {
  return load_ports(p_json, "com_info", "interface com is null", true, p_info->com_info,
                    by_connector<com_info_t>);
}

int32_t Interface::io_data_init_form_json(interface_info_t* p_info, cJSON* p_json) {
  return load_ports(p_json, "io_info", "interface io is null", true, p_info->io_info,
                    [](io_info_t& st_port, const mio_json* p_item) {
                      char* p_text = mio_json_printunformatted(p_item);
                      LOGI(LOG_CENTRAL_CTRL, "json:%s", p_text ? p_text : "");
                      mio_json_free(p_text);
                      by_connector(st_port, p_item);
                    });
}

int32_t Interface::ir_data_init_form_json(interface_info_t* p_info, cJSON* p_json) {
  return load_ports(p_json, "ir_info", "interface ir is null", true, p_info->ir_info,
                    by_connector<ir_info_t>);
}

int32_t Interface::can_data_init_form_json(interface_info_t* p_info, cJSON* p_json) {
  return load_ports(p_json, "can_info", "interface can is null", false, p_info->can_info,
                    by_connector<can_info_t>);
}

int32_t Interface::relay_data_init_form_json(interface_info_t* p_info, cJSON* p_json) {
  return load_ports(p_json, "relay_info", "interface relay is null", false, p_info->relay_info,
                    by_connector<relay_info_t>);
}

int32_t Interface::video_data_init_form_json(interface_info_t* p_info, cJSON* p_json) {
  return load_ports(p_json, "video_info", "interface video is null", false, p_info->video_info,
                    [](video_info_t& st_port, const mio_json* p_item) {
                      st_port.n_intf_id = json_uint(p_item, KEY_ID);
                      st_port.edidState = json_uint(p_item, "edidState");
                      // The EDID is the first 512 decoded bytes; a shorter one
                      // leaves the rest zero.
                      const char* p_edid = mio_json_getobjectitemstr(p_item, "edid");
                      if (p_edid) {
                        std::string str_raw = websocketpp::base64_decode(p_edid);
                        memcpy(st_port.edid_buf, str_raw.data(),
                               std::min(str_raw.size(), sizeof(st_port.edid_buf)));
                      }
                    });
}

int32_t Interface::audio_data_init_form_json(interface_info_t* p_info, cJSON* p_json) {
  return load_ports(
      p_json, "audio_info", "interface audio is null", false, p_info->audio_info,
      [](audio_info_t& st_port, const mio_json* p_item) { st_port.n_intf_id = json_uint(p_item, KEY_ID); });
}

int32_t Interface::write_json_to_file(interface_info_t st_info) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  LOGI(LOG_CENTRAL_CTRL, "slot %d modelid %d", st_info.n_slot_id, st_info.n_modelid);
  int32_t n_ret = 0;
  mio_json* p_obj = mio_json_createobject();
  bool b_ok = p_obj != nullptr && add_port_array(p_obj, "com_info", st_info.com_info) &&
              add_port_array(p_obj, "io_info", st_info.io_info) &&
              add_port_array(p_obj, "relay_info", st_info.relay_info) &&
              add_port_array(p_obj, "ir_info", st_info.ir_info) &&
              add_port_array(p_obj, "can_info", st_info.can_info) &&
              add_port_array(p_obj, "video_info", st_info.video_info) &&
              add_port_array(p_obj, "audio_info", st_info.audio_info);
  if (!b_ok) {
    n_ret = -1000;
    LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
  } else {
    char arr_file[INTERFACE_PATH_LEN];
    char arr_bak[INTERFACE_PATH_LEN];
    port_file_paths(st_info.n_slot_id, st_info.n_modelid, arr_file, arr_bak, nullptr);
    std::lock_guard<std::mutex> lk(g_port_file_write_lock);
    n_ret = Control_Module::get_instance()->write_data_to_json(p_obj, arr_file, arr_bak);
    if (n_ret < 0) LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
  }
  mio_json_delete(p_obj);
  heap_trim();
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_ret);
  return n_ret;
}

namespace {

// Reads one list file (else its ".bak", else its default); null when none
// gives an array (a file that is not a list counts as unreadable).
cJSON* read_list_file(const char* p_file, const char* p_bak, const char* p_default) {
  cJSON* p_json = Control_Module::get_instance()->read_data_from_json(p_file, p_bak, p_default, 0,
                                                                       json_shape_array);
  if (p_json == nullptr) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return nullptr;
  }
  LOGI(LOG_CENTRAL_CTRL, "n_item_num = %d", mio_json_getarraysize(p_json));
  return p_json;
}

void done_list_file(cJSON* p_json) {
  mio_json_delete(p_json);
  heap_trim();
}

// One list file appended to its registry list under interface_operation_lock;
// -5 (list kept) when no file gives a list.
template <typename T, typename Fill>
int32_t load_list_file(const char* p_file, const char* p_bak, const char* p_default,
                       std::vector<T> Interface::*p_list, Fill fill) {
  cJSON* p_json = read_list_file(p_file, p_bak, p_default);
  if (p_json == nullptr) return -5;
  Interface* p_intf = Interface::get_instance();
  {
    std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
    append_entries(p_json, p_intf->*p_list, fill);
  }
  done_list_file(p_json);
  return 0;
}

}  // namespace

int32_t Interface::ir_file_data_init_form_json() {
  return load_list_file(IR_FILE_PATH, IR_FILE_BAK_PATH, IR_FILE_DEFAULT_PATH, &Interface::ir_file_info,
                        [](ir_file_t& st_code, const mio_json* p_item) {
                          const char* p_key = mio_json_getobjectitemstr(p_item, "keynum");
                          if (p_key) st_code.n_file_id = p_key;
                        });
}

int32_t Interface::matrix_data_init_form_json() {
  return load_list_file(MATRIX_FILE_PATH, MATRIX_FILE_BAK_PATH, MATRIX_FILE_DEFAULT_PATH,
                        &Interface::matrix_info, [](matrix_info_t& st_route, const mio_json* p_item) {
                          // A route without an id keeps what the JSON helpers give for it.
                          st_route.n_matrix_id =
                              static_cast<uint32_t>(mio_json_getobjectitemint(p_item, "matrixId"));
                        });
}

int32_t Interface::matrixplan_data_init_form_json() {
  return load_list_file(MATRIXPLAN_FILE_PATH, MATRIXPLAN_FILE_BAK_PATH, MATRIXPLAN_FILE_DEFAULT_PATH,
                        &Interface::matrixplan_info, [](matrixplan_info_t& st_plan, const mio_json* p_item) {
                          st_plan.n_matrixplan_id =
                              static_cast<uint32_t>(mio_json_getobjectitemint(p_item, "planId"));
                          st_plan.n_state = static_cast<uint32_t>(mio_json_getobjectitemint(p_item, "state"));
                        });
}
