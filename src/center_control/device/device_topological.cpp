// Routes of the external devices, in front of the order-device engine.
#include "device/device_topological.h"

#include <cjson/cJSON.h>
#include "heap_trim.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "control_module.h"
#include "handler_common.h"
#include "mio_json.h"
#include "order/order.h"
#include "sdk_log.h"
#include "thread/threadpool.h"

namespace {

std::atomic<uint32_t> g_order_id{0};
// Writers of the monitor-order file (HTTP, cloud and peer requests).
std::mutex g_monitor_file_lock;

bool is_uart(int n) { return n == PACK_UART_485 || n == PACK_UART_232 || n == PACK_UART_422; }
bool is_net_or_http(int n) { return n == PACK_NET_TCP || n == PACK_NET_UDP || n == PACK_HTTP; }

// {"data": data (null: an empty array), "code": code, "message": "ok"}.
void append_reply(std::string& out, mio_json_ptr p_data, int n_code) {
  reply_data(json_or_array(std::move(p_data)), n_code, out);
}

cJSON* bind_entry(const device_bind_data_t& st) {
  cJSON* p_entry = cJSON_CreateObject();
  cJSON_AddStringToObject(p_entry, "deviceId", st.str_vi_device_id.c_str());
  cJSON_AddNumberToObject(p_entry, "devModelid", st.n_device_model_id);
  cJSON* p_info = cJSON_AddObjectToObject(p_entry, "transferInfo");
  cJSON_AddNumberToObject(p_info, "state", st.b_online_state ? 1 : 0);
  cJSON_AddNumberToObject(p_info, "type", st.e_type);
  cJSON_AddNumberToObject(p_info, "InterfaceId", (st.n_slot << 8) | (st.n_connctor & 0xFF));
  cJSON_AddStringToObject(p_info, "ip", st.str_ip_info.c_str());
  cJSON_AddNumberToObject(p_info, "port", atoi(st.str_port_info.c_str()));
  cJSON_AddStringToObject(p_info, "usr", st.str_usr_name.c_str());
  // The stored password never leaves the unit.
  cJSON_AddStringToObject(p_info, "password", "");
  return p_entry;
}

cJSON* state_entry(const device_bind_data_t& st) {
  cJSON* p_entry = cJSON_CreateObject();
  cJSON_AddStringToObject(p_entry, "deviceId", st.str_vi_device_id.c_str());
  bool b_online = st.p_device_state && __atomic_load_n(st.p_device_state, __ATOMIC_ACQUIRE) == DEVICE_ONLINE;
  cJSON_AddNumberToObject(p_entry, "state", b_online ? 1 : 0);
  return p_entry;
}

// Codes of one element of a list request: -5 stops the walk, -1 refuses
// the element and the walk goes on.
constexpr int ITEM_STOP = -5;
constexpr int ITEM_REFUSED = -1;

// A member an element must have: 0; ITEM_STOP when it is absent (a null
// element has none); ITEM_REFUSED, logged with p_wrong_type, when
// b_type_ok is false.
int check_member(const cJSON* p_member, bool b_type_ok, const char* p_wrong_type) {
  if (!p_member) return ITEM_STOP;
  if (!b_type_ok) {
    LOGE(LOG_CENTRAL_CTRL, "%s", p_wrong_type);
    return ITEM_REFUSED;
  }
  return 0;
}

int check_string(const cJSON* p_member, const char* p_wrong_type) {
  return check_member(p_member, mio_json_isstring(p_member), p_wrong_type);
}

int check_number(const cJSON* p_member, const char* p_wrong_type) {
  return check_member(p_member, mio_json_isnumber(p_member), p_wrong_type);
}


// What one element gave: its code, and whether the walk stops there.
struct item_result_t {
  int n_code;
  bool b_stop;
};

item_result_t item_code(int n_code) { return {n_code, n_code == ITEM_STOP}; }

// Walks a list request element by element; the code of the last element
// handled (0 for an empty list), or -5 for a body that is not JSON and -18
// for one that is no array (logged). A stop is logged.
template <typename F>
int walk_list(const std::string& str_body, F&& handle_item) {
  mio_json_ptr p_root;
  int n_code = parse_item_array(str_body, ITEM_ARRAY_ANY, &p_root);
  if (n_code == -18) LOGE(LOG_CENTRAL_CTRL, "p_in_data not cJSON_Array");
  if (n_code != 0) {
    if (n_code != -18) LOGE(LOG_CENTRAL_CTRL, "error code %d", n_code);
    return n_code;
  }
  int n_num = mio_json_getarraysize(p_root.get());
  LOGI(LOG_CENTRAL_CTRL, "n_item_num = %d", n_num);
  for (int i = 0; i < n_num; ++i) {
    item_result_t st_res = handle_item(mio_json_getarrayitem(p_root.get(), i));
    n_code = st_res.n_code;
    if (st_res.b_stop) {
      LOGE(LOG_CENTRAL_CTRL, "error code %d", n_code);
      break;
    }
  }
  return n_code;
}

// Appends the bound device's entry to p_data: 0, or -3 when no device has
// that id. g_device_operation_lock held.
int add_bound_entry(cJSON* p_data, const char* p_id, cJSON* (*make_entry)(const device_bind_data_t&)) {
  device_bind_data_t st_key;
  st_key.str_vi_device_id = p_id;
  st_key.n_device_id = -1;
  auto it = std::find(device_bind_list.begin(), device_bind_list.end(), st_key);
  if (it == device_bind_list.end()) {
    LOGE(LOG_CENTRAL_CTRL, "not find deviceId:%s", p_id);
    return -3;
  }
  cJSON_AddItemToArray(p_data, make_entry(*it));
  return 0;
}

// One element of a bind request into a record: 0, ITEM_REFUSED or
// ITEM_STOP.
int fill_bind_record(cJSON* p_item, device_bind_data_t* p_st) {
  cJSON* p_model = mio_json_getobjectitem(p_item, "devModelid");
  cJSON* p_id = mio_json_getobjectitem(p_item, "deviceId");
  cJSON* p_info = mio_json_getobjectitem(p_item, "transferInfo");
  // Without "transferInfo" there is no "type" either: the walk stops.
  cJSON* p_type = mio_json_getobjectitem(p_info, "type");
  cJSON* p_usr = mio_json_getobjectitem(p_info, "usr");
  cJSON* p_password = mio_json_getobjectitem(p_info, "password");
  cJSON* p_cascade = mio_json_getobjectitem(p_info, "cascadeId");
  int n_check = 0;
  if ((n_check = check_number(p_model, "p_device_model_id not cJSON_Number")) != 0 ||
      (n_check = check_string(p_id, "p_device_id not cJSON_String")) != 0 ||
      (n_check = check_number(p_type, "p_protocol_type not cJSON_Number")) != 0 ||
      (n_check = check_string(p_usr, "p_usr not cJSON_String")) != 0 ||
      (n_check = check_string(p_password, "p_password not cJSON_String")) != 0 ||
      (n_check = check_string(p_cascade, "p_cascadeId not cJSON_String")) != 0) {
    return n_check;
  }
  const int n_type = p_type->valueint;
  p_st->n_device_model_id = static_cast<uint32_t>(mio_json_number_clamp(p_model, 0, UINT32_MAX, 0));
  p_st->str_vi_device_id = p_id->valuestring;
  p_st->n_device_type = 0;
  p_st->e_monitor_state = MONITOR_NO;
  p_st->str_usr_name = p_usr->valuestring;
  p_st->str_password = p_password->valuestring;
  p_st->n_cascadeId = static_cast<uint32_t>(atoi(p_cascade->valuestring));
  if (is_net_or_http(n_type)) {
    cJSON* p_ip = mio_json_getobjectitem(p_info, "ip");
    if ((n_check = check_string(p_ip, "p_ipaddr not cJSON_Array")) != 0) return n_check;
    cJSON* p_port = mio_json_getobjectitem(p_info, "port");
    if ((n_check = check_number(p_port, "p_port not cJSON_Array")) != 0) return n_check;
    p_st->str_ip_info = p_ip->valuestring;
    p_st->str_port_info = std::to_string(p_port->valueint);
  } else if (is_uart(n_type)) {
    cJSON* p_intf = mio_json_getobjectitem(p_info, "InterfaceId");
    if ((n_check = check_number(p_intf, "p_slot not cJSON_Array")) != 0) return n_check;
    const uint32_t n_intf = static_cast<uint32_t>(p_intf->valueint);
    p_st->n_slot = n_intf >> 8;
    p_st->n_connctor = n_intf & 0xFF;
  } else {
    LOGE(LOG_CENTRAL_CTRL, "st_bind_data.e_type error");
    return ITEM_REFUSED;
  }
  p_st->e_type = static_cast<order_pack_type_e>(n_type);
  return 0;
}

// One command of a send request; its entry joins p_data once sent. A
// refused send stops the walk with its code.
item_result_t send_item(cJSON* p_item, cJSON* p_data) {
  cJSON* p_dev = mio_json_getobjectitem(p_item, "deviceId");
  int n_check = check_string(p_dev, "p_dev_id not cJSON_String");
  if (n_check != 0) return item_code(n_check);
  cJSON* p_timeout = mio_json_getobjectitem(p_item, "timeout");
  if (p_timeout && (n_check = check_number(p_timeout, "p_time_out not cJSON_Array")) != 0) return item_code(n_check);
  cJSON* p_seq = mio_json_getobjectitem(p_item, "seqId");
  if ((n_check = check_string(p_seq, "p_seqId not cJSON_String")) != 0) return item_code(n_check);
  cJSON* p_sync = mio_json_getobjectitem(p_item, "sync");
  if (p_sync && !mio_json_isnumber(p_sync)) LOGE(LOG_CENTRAL_CTRL, "p_sync not cJSON_Array");
  // Its integer value, whatever its type: true counts as 1.
  const bool b_sync = p_sync && p_sync->valueint == 1;
  cJSON* p_info = mio_json_getobjectitem(p_item, "cmdInfo");
  // Without "cmdInfo" there is no "cmdType" either: the walk stops.
  cJSON* p_type = mio_json_getobjectitem(p_info, "cmdType");
  cJSON* p_cmd_id = mio_json_getobjectitem(p_info, "cmdId");
  cJSON* p_params = mio_json_getobjectitem(p_info, "reqParaList");
  if ((n_check = check_number(p_type, "p_cmd_type not cJSON_Number")) != 0 ||
      (n_check = check_number(p_cmd_id, "p_cmd_id not cJSON_Number")) != 0) {
    return item_code(n_check);
  }
  if (!p_params) return item_code(ITEM_STOP);
  send_pack_data_t st_pack;
  st_pack.str_vi_device_id = p_dev->valuestring;
  st_pack.n_device_id = 0xFFFFFFFFu;
  st_pack.n_cmd_type = static_cast<uint32_t>(p_type->valueint);
  st_pack.n_cmd_id = static_cast<uint32_t>(p_cmd_id->valueint);
  uint32_t n_timeout = p_timeout ? static_cast<uint32_t>(p_timeout->valueint) : 1000u;
  // A synchronous command holds the HTTP lock while it waits.
  if (b_sync && n_timeout > ORDER_SYNC_TIMEOUT_MAX_MS) n_timeout = ORDER_SYNC_TIMEOUT_MAX_MS;
  st_pack.n_timeout_ms = n_timeout;
  st_pack.n_ack_state = 1;
  st_pack.n_sync_flag = b_sync ? 1 : 0;
  st_pack.str_seqId = p_seq->valuestring;
  if (!b_sync) {
    st_pack.n_order_id = g_order_id.fetch_add(1);
    LOGI(LOG_CENTRAL_CTRL, "st_send_data.n_order_id:%d", static_cast<int>(st_pack.n_order_id));
  }
  int n_ret = order_send_data(&st_pack, p_params);
  if (n_ret < 0) {
    if (st_pack.p_result_data) cJSON_Delete(st_pack.p_result_data);
    return {n_ret, true};
  }
  cJSON* p_entry = cJSON_Duplicate(p_item, 1);
  if (b_sync) {
    cJSON* p_result = st_pack.p_result_data;
    st_pack.p_result_data = nullptr;
    if (!p_result) {
      p_result = cJSON_CreateArray();
      cJSON* p_val = cJSON_CreateObject();
      cJSON_AddNumberToObject(p_val, "valType", 5);
      cJSON_AddNumberToObject(p_val, "val", -4001);
      cJSON_AddStringToObject(p_val, "valDesc", "fail");
      cJSON_AddItemToArray(p_result, p_val);
    }
    cJSON_AddItemToObject(mio_json_getobjectitem(p_entry, "cmdInfo"), "respParaList", p_result);
    // A device that answered with a failure is no success.
    const bool b_failed = st_pack.e_result == PACK_MATCH_ERROR || st_pack.e_result == PACK_MATCH_TIMEOUT;
    cJSON_AddNumberToObject(p_entry, "cmdResult", b_failed ? -static_cast<int>(st_pack.e_result) : 0);
  } else {
    cJSON_AddNumberToObject(p_entry, "orderId", st_pack.n_order_id);
  }
  cJSON_AddItemToArray(p_data, p_entry);
  return {0, false};
}

}  // namespace

int order_device_bind(const std::string& in_data, std::string& out_data) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  mio_json_ptr p_data(cJSON_CreateArray());
  device_bind_data_t st_last;
  bool b_any = false;
  const int n_code = walk_list(in_data, [&](cJSON* p_item) {
    device_bind_data_t st;
    int n_ret = fill_bind_record(p_item, &st);
    if (n_ret == 0) {
      n_ret = order_bind_device(&st);
      // A bind that could not be stored was undone; so would the next be.
      if (n_ret == ORDER_ERR_NOT_STORED) return item_result_t{-3, true};
      n_ret = n_ret < 0 ? ITEM_REFUSED : n_ret;
    }
    if (n_ret != ITEM_STOP) {
      st_last = st;
      b_any = true;
    }
    return item_code(n_ret);
  });
  if (n_code >= 0 && b_any) {
    cJSON* p_entry = cJSON_CreateObject();
    cJSON_AddStringToObject(p_entry, "deviceId", st_last.str_vi_device_id.c_str());
    cJSON_AddNumberToObject(p_entry, "devModelid", st_last.n_device_model_id);
    cJSON_AddItemToArray(p_data.get(), p_entry);
  }
  append_reply(out_data, std::move(p_data), n_code);
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_code);
  return n_code;
}

int order_device_unbind(const std::string& in_data, std::string& out_data) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  // Each element's id and check, up to a stop.
  std::vector<std::pair<std::string, int>> v_steps;
  int n_code = walk_list(in_data, [&v_steps](cJSON* p_item) {
    cJSON* p_id = mio_json_getobjectitem(p_item, "deviceId");
    const int n_check = check_string(p_id, "p_dev_id not cJSON_String");
    v_steps.emplace_back(n_check == 0 ? p_id->valuestring : "", n_check);
    return item_code(n_check);
  });
  std::vector<std::string> v_ids;
  for (const auto& st_step : v_steps)
    if (st_step.second == 0) v_ids.push_back(st_step.first);
  // The file without the devices first: an unbind that could not be stored
  // unbinds nothing, and an acknowledged one survives a crash.
  if (!v_ids.empty() && sync_deive_order_info_to_json(v_ids) < 0) {
    n_code = -3;
  } else if (!v_ids.empty()) {
    g_n_device_operation_flag.store(1);
    for (const auto& st_step : v_steps) {
      n_code = st_step.second;
      if (n_code != 0) continue;
      device_bind_data_t st;
      st.str_vi_device_id = st_step.first;
      st.n_device_id = -1;
      const int n_ret = order_unbind_device_from_id(&st);
      n_code = n_ret < 0 ? ITEM_REFUSED : n_ret;
    }
    g_monitor_list_operation_flag.store(1);
    g_n_device_operation_flag.store(0);
  }
  append_reply(out_data, nullptr, n_code);
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_code);
  return n_code;
}

int get_order_device_bind_info(const std::string& in_data, std::string& out_data) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  mio_json_ptr p_root(mio_json_parse(in_data.c_str()));
  cJSON* p_id = mio_json_getobjectitem(p_root.get(), "deviceId");
  mio_json_ptr p_data(cJSON_CreateArray());
  int n_code = 0;
  if (p_id && !mio_json_isstring(p_id)) {
    n_code = -18;
    LOGE(LOG_CENTRAL_CTRL, "p_dev_id not cJSON_String");
  } else {
    std::lock_guard<std::mutex> gd(g_device_operation_lock);
    if (!p_id) {
      for (const device_bind_data_t& st : device_bind_list) cJSON_AddItemToArray(p_data.get(), bind_entry(st));
    } else {
      n_code = add_bound_entry(p_data.get(), p_id->valuestring, bind_entry);
    }
  }
  p_root.reset();
  append_reply(out_data, std::move(p_data), n_code);
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_code);
  return n_code;
}

int order_device_send(const std::string& in_data, std::string& out_data) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  mio_json_ptr p_data(cJSON_CreateArray());
  cJSON* p_out = p_data.get();
  const int n_code = walk_list(in_data, [p_out](cJSON* p_item) { return send_item(p_item, p_out); });
  append_reply(out_data, std::move(p_data), n_code);
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_code);
  return n_code;
}

int order_monitor_data_cache(const std::string& in_data, std::string& out_data) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  mio_json_ptr p_owned(mio_json_parse(in_data.c_str()));
  cJSON* p_root = p_owned.get();
  cJSON* p_list = mio_json_getobjectitem(p_root, "data");
  cJSON* p_md5 = mio_json_getobjectitem(p_root, "md5");
  int n_code = 0;
  if (!p_root || !p_list) {
    n_code = -5;
    LOGE(LOG_CENTRAL_CTRL, "error code %d", n_code);
  } else if (!mio_json_isarray(p_list)) {
    n_code = -18;
    LOGE(LOG_CENTRAL_CTRL, "p_monitor_data not cJSON_Array");
  } else if (!mio_json_isstring(p_md5)) {
    n_code = -18;
    LOGE(LOG_CENTRAL_CTRL, "p_md5 not cJSON_Array");
  } else if (order_monitor_list_check(p_list) < 0) {
    // Refused whole: nothing of the list is applied or stored.
    n_code = -18;
  } else {
    LOGI(LOG_CENTRAL_CTRL, "old_md5:%s new_md5:%s", order_monitor_md5_get().c_str(), p_md5->valuestring);
    // Stored before it is applied: a list that could not be stored leaves
    // the running one as it was.
    int n_write = 0;
    {
      std::lock_guard<std::mutex> g(g_monitor_file_lock);
      n_write = Control_Module::get_instance()->write_data_to_json(p_root, ORDER_MONITOR_LIST_PATH,
                                                                   ORDER_MONITOR_LIST_BAK_PATH);
    }
    if (n_write < 0) {
      LOGE(LOG_CENTRAL_CTRL, "write_data_to_json ret %d", n_write);
      n_code = -3;
      append_reply(out_data, nullptr, n_code);
    } else {
      if (order_monitor_md5_replace(p_md5->valuestring)) order_device_monitor_data_process(p_list);
      // The MACs a monitor parse gave the bound devices; start-up derives
      // them again from the stored list, so a failed save costs nothing.
      const int32_t n_sync = sync_deive_order_info_to_json();
      if (n_sync < 0) LOGE(LOG_CENTRAL_CTRL, "bound devices not saved: %d", n_sync);
      append_reply(out_data, nullptr, 0);
    }
  }
  p_owned.reset();
  heap_trim();
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_code);
  return n_code;
}

int get_order_device_state(const std::string& in_data, std::string& out_data) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  mio_json_ptr p_root(mio_json_parse(in_data.c_str()));
  mio_json_ptr p_data(cJSON_CreateArray());
  int n_code = 0;
  if (!p_root) {
    std::lock_guard<std::mutex> gd(g_device_operation_lock);
    for (const device_bind_data_t& st : device_bind_list) cJSON_AddItemToArray(p_data.get(), state_entry(st));
  } else {
    cJSON* p_id = mio_json_getobjectitem(p_root.get(), "deviceId");
    if (!p_id) {
      n_code = -5;
      LOGE(LOG_CENTRAL_CTRL, "error code %d", n_code);
    } else if (!mio_json_isstring(p_id)) {
      n_code = -18;
      LOGE(LOG_CENTRAL_CTRL, "p_dev_id not cJSON_String");
    } else {
      LOGI(LOG_CENTRAL_CTRL, "st_temp_data.str_vi_device_id:%s", p_id->valuestring);
      std::lock_guard<std::mutex> gd(g_device_operation_lock);
      n_code = add_bound_entry(p_data.get(), p_id->valuestring, state_entry);
    }
  }
  p_root.reset();
  append_reply(out_data, std::move(p_data), n_code);
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_code);
  return n_code;
}

int get_order_device_init_data(const std::string&, std::string& out_data) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  mio_json_ptr p_data(order_monitor_data_collect());
  int n_code = p_data ? 0 : -5;
  append_reply(out_data, std::move(p_data), n_code);
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_code);
  return n_code;
}

int get_order_device_file_version(const std::string&, std::string& out_data) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  mio_json_ptr p_owned(Control_Module::get_instance()->read_data_from_json(ORDER_VERSION_FILE, nullptr, nullptr));
  cJSON* p_info = p_owned.get();
  cJSON* p_version = mio_json_getobjectitem(p_info, "version");
  cJSON* p_entry = cJSON_CreateObject();
  if (!p_info) {
    LOGE(LOG_CENTRAL_CTRL, "p_info json is null ...");
    cJSON_AddStringToObject(p_entry, "version", "");
  } else if (!p_version) {
    LOGE(LOG_CENTRAL_CTRL, "p_version json is null ...");
    cJSON_AddStringToObject(p_entry, "version", "");
  } else {
    if (mio_json_isstring(p_version)) LOGI(LOG_CENTRAL_CTRL, "version:%s", p_version->valuestring);
    cJSON_AddItemToObject(p_entry, "version", cJSON_Duplicate(p_version, 1));
  }
  p_owned.reset();
  mio_json_ptr p_data(cJSON_CreateArray());
  cJSON_AddItemToArray(p_data.get(), p_entry);
  append_reply(out_data, std::move(p_data), 0);
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", 0);
  return 0;
}
