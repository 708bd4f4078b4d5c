// The shared frame of the table-driven drivers (driver_frame.h).
#include "order/driver_frame.h"

#include "heap_trim.h"

#include <climits>
#include <new>

#include "sdk_log.h"

// ---- the command table ----

int32_t driver_frame_get(const driver_frame_t& st_frame, send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  // A null parameter list is an error here just for frames that check the list; the others pass it
  // on to the builder.
  if (!p_pack || (st_frame.b_array_check && !p_params)) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
    return ORDER_ERR_NULL;
  }
  // The buffer has to be emptied first because driver_store_json appends to it. Text left from an
  // earlier build would otherwise be sent in front of the new command.
  p_pack->str_data_buf.clear();
  p_pack->n_pack_len = 0;
  LOGI(LOG_CENTRAL_CTRL, "device_id:%d device_model_id:%d n_cmd_type:%d n_cmd_id:%d",
       static_cast<int>(p_pack->n_device_id), static_cast<int>(p_pack->n_device_model_id),
       static_cast<int>(p_pack->n_cmd_type), static_cast<int>(p_pack->n_cmd_id));
  if (st_frame.b_array_check) {
    if (!mio_json_isarray(p_params)) {
      LOGE(LOG_CENTRAL_CTRL, "p_in_data not cJSON_Array");
      LOGI(LOG_DEVICE, "end:%d", ORDER_ERR_NOT_ARRAY);
      return ORDER_ERR_NOT_ARRAY;
    }
    const int n_items = mio_json_getarraysize(p_params);
    // An empty list never reaches a builder unless the driver says so: the
    // contract most callers rely on is "a non-empty array".
    const bool b_refuse_empty = st_frame.b_empty_array_check && n_items == 0;
    // A refused list has its count logged even when the frame does not ask for counts, so the
    // refusal can be explained from the log.
    if (st_frame.b_item_num_log || b_refuse_empty) LOGI(LOG_CENTRAL_CTRL, "n_item_num = %d", n_items);
    if (b_refuse_empty) {
      if (st_frame.b_empty_array_error_log) LOGE(LOG_CENTRAL_CTRL, "n_item_num = %d", n_items);
      LOGI(LOG_DEVICE, "end:%d", ORDER_ERR_NOT_ARRAY);
      return ORDER_ERR_NOT_ARRAY;
    }
  }
  int32_t n_ret = 0;
  bool b_found = false;
  for (uint32_t i = 0; i < st_frame.n_rows; ++i) {
    const match_command_t& r = st_frame.p_table[i];
    // A row without a builder is passed over, so a later row with the same type and id can still
    // match. The first row that has one ends the search.
    if (r.n_command_type == p_pack->n_cmd_type && r.n_command_id == p_pack->n_cmd_id && r.get_data_process_func) {
      n_ret = r.get_data_process_func(p_pack, p_params);
      b_found = true;
      break;
    }
  }
  if (!b_found) {
    LOGE(LOG_DEVICE, " deviceId does not match [cmd_type:%d] [cmd_id:%d]", static_cast<int>(p_pack->n_cmd_type),
         static_cast<int>(p_pack->n_cmd_id));
    // A miss returns 0, so the return value does not show it. The mark in e_result does, unless
    // the frame sets b_miss_queued.
    if (!st_frame.b_miss_queued) p_pack->e_result = PACK_MATCH_ERROR;
  }
  // A builder that dumps its own packet is not dumped twice. After a miss no builder has run, so
  // the dump is made here in either case.
  if (!st_frame.b_builder_dumps || !b_found) driver_dump("\np_send_pack:", p_pack->str_data_buf);
  LOGI(LOG_DEVICE, "end:%d", n_ret);
  return n_ret;
}

int32_t driver_frame_unpack(const driver_frame_t& st_frame, send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  LOGI(LOG_DEVICE, "start");
  LOGI(LOG_DEVICE, "deviceId:%d e_type:%d n_cmd_type:%d n_cmd_id:%d ", static_cast<int>(p_send->n_device_id),
       static_cast<int>(p_send->e_type), static_cast<int>(p_send->n_cmd_type), static_cast<int>(p_send->n_cmd_id));
  if (st_frame.b_recv_text_log) {
    LOGI(LOG_DEVICE, "recv_data:\n%s", p_recv->str_data_buf.c_str());
    LOGI(LOG_DEVICE, "packet length [%d]", static_cast<int>(p_recv->n_pack_len));
  } else {
    driver_dump(st_frame.p_recv_heading, p_recv->str_data_buf);
  }
  // A short reply is not an error to the caller: 0 is returned, no parser runs, and the packet's
  // e_result is left as it was.
  if (p_recv->n_pack_len < st_frame.n_min_reply_len) {
    LOGE(LOG_DEVICE, " packet length does not match [recv_len:%d  need_len:>=%d]", static_cast<int>(p_recv->n_pack_len),
         static_cast<int>(st_frame.n_min_reply_len));
    LOGI(LOG_DEVICE, "end:%d", 0);
    return 0;
  }
  int32_t n_ret = 0;
  bool b_found = false;
  for (uint32_t i = 0; i < st_frame.n_rows; ++i) {
    const match_command_t& r = st_frame.p_table[i];
    // The search uses the type and id of the sent packet; the reply's content plays no part in
    // choosing the parser.
    if (r.n_command_type == p_send->n_cmd_type && r.n_command_id == p_send->n_cmd_id && r.unpack_process_func) {
      n_ret = r.unpack_process_func(p_send, p_recv);
      b_found = true;
      break;
    }
  }
  // Unlike a miss in driver_frame_get, this one is logged without changing e_result, and 0 is
  // returned.
  if (!b_found)
    LOGE(LOG_DEVICE, " deviceId does not match [cmd_type:%d] [cmd_id:%d]", static_cast<int>(p_send->n_cmd_type),
         static_cast<int>(p_send->n_cmd_id));
  // The device needs a pause after such an offer; the engine holds its next
  // packet back instead of this loop sleeping with the queue locks held.
  if (st_frame.n_unpack_pause_ms && p_send->n_ack_state == 1 && p_send->n_sync_flag == 1)
    order_device_send_pause(p_send->n_device_id, st_frame.n_unpack_pause_ms);
  LOGI(LOG_DEVICE, "end:%d", n_ret);
  return n_ret;
}

// ---- sends ----

int32_t driver_frame_send_wait(const driver_frame_t& st_frame, send_pack_data_t* p_pack, cJSON* p_params,
                               uint32_t n_index) {
  if (!p_pack) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
    return ORDER_ERR_NULL;
  }
  // Declared at function level so that the substitute list outlives the call to
  // pack_send_data_common below. A frame that does check the list gets its null passed on.
  mio_json_ptr p_empty;
  if (!p_params && !st_frame.b_array_check) {
    p_empty.reset(cJSON_CreateArray());
    p_params = p_empty.get();
  }
  if (st_frame.b_send_detail_log)
    LOGI(LOG_DEVICE, "deviceId:%d e_type:%d n_cmd_type:%d n_cmd_id:%d ", static_cast<int>(p_pack->n_device_id),
         static_cast<int>(p_pack->e_type), static_cast<int>(p_pack->n_cmd_type), static_cast<int>(p_pack->n_cmd_id));
  return pack_send_data_common(p_pack, p_params, n_index);
}

int32_t driver_frame_send_fire(const driver_frame_t& st_frame, send_pack_data_t* p_pack, cJSON* p_params,
                               uint32_t n_index) {
  LOGI(LOG_DEVICE, "start");
  int32_t n_ret = pack_build_insert(p_pack, p_params, n_index, true);
  // A packet that could not be built or inserted produces no result report from here; the caller
  // just gets the code.
  if (n_ret < 0) return n_ret;
  if (st_frame.b_send_detail_log)
    LOGI(LOG_DEVICE, "deviceId:%d e_type:%d n_cmd_type:%d n_cmd_id:%d ", static_cast<int>(p_pack->n_device_id),
         static_cast<int>(p_pack->e_type), static_cast<int>(p_pack->n_cmd_type), static_cast<int>(p_pack->n_cmd_id));
  // No reply is waited for, so the successful insertion itself counts as the match.
  p_pack->e_result = PACK_MATCH_SUCCEES;
  // This has to run before the synchronous answer below. It moves p_param and p_result_data out of
  // the packet, and would take along anything the answer had left there.
  driver_push_result(p_pack, 0);
  // A synchronous caller is answered at once.
  if (p_pack->n_sync_flag == 1) order_pack_leave_success(p_pack);
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

// Pushes one command result as JSON, with n_code under both "code" and "cmdResult". The packet
// gives up its parameter and result lists to the report, so a caller cannot read them afterwards.
void driver_push_result(send_pack_data_t* p_pack, int n_code) {
  mio_json_ptr p_report(cJSON_CreateObject());
  cJSON* p_info = cJSON_CreateObject();
  if (!p_report || !p_info) {
    // p_info is not attached yet and must be freed by hand. On this return the packet still owns
    // both of its lists.
    cJSON_Delete(p_info);
    LOGE(LOG_DEVICE, "json create err");
    return;
  }
  cJSON* p_report_raw = p_report.get();
  cJSON_AddNumberToObject(p_report_raw, "orderId", p_pack->n_order_id);
  cJSON_AddNumberToObject(p_report_raw, "code", n_code);
  cJSON_AddNumberToObject(p_report_raw, "cmdResult", n_code);
  cJSON_AddStringToObject(p_report_raw, "deviceId", p_pack->str_vi_device_id.c_str());
  cJSON_AddStringToObject(p_report_raw, "seqId", p_pack->str_seqId.c_str());
  cJSON_AddNumberToObject(p_info, "cmdType", p_pack->n_cmd_type);
  cJSON_AddNumberToObject(p_info, "cmdId", p_pack->n_cmd_id);
  // The list is moved, not copied. When the packet has none, the key is left out of cmdInfo
  // altogether.
  if (p_pack->p_param) cJSON_AddItemToObject(p_info, "reqParaList", p_pack->p_param);
  if (p_pack->p_result_data) cJSON_AddItemToObject(p_info, "respParaList", p_pack->p_result_data);
  // Both lists now belong to the report tree and die with it at the reset below. Pointers left in
  // the packet would dangle and could be freed a second time.
  p_pack->p_param = nullptr;
  p_pack->p_result_data = nullptr;
  cJSON_AddItemToObject(p_report_raw, "cmdInfo", p_info);
  driver_push_json(p_report_raw, ORDER_REPORT_CMD_RESULT);
  p_report.reset();
  heap_trim();
}

// Takes ownership of p_json on every path, the failing ones included. A null tree is reported as
// out of memory, so a caller may pass on a creation result without testing it.
int32_t driver_store_json(send_pack_data_t* p_pack, cJSON* p_json) {
  mio_json_ptr p_owned(p_json);
  char* p_text = p_owned ? cJSON_PrintUnformatted(p_owned.get()) : nullptr;
  if (!p_text) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
    return ORDER_ERR_NO_MEMORY;
  }
  // The text is appended, and the length is then taken from the whole buffer, so anything already
  // there is counted as well.
  p_pack->str_data_buf += p_text;
  p_pack->n_pack_len = static_cast<uint32_t>(p_pack->str_data_buf.size());
  // The text was allocated by cJSON and has to go back through cJSON_free. Text and tree are both
  // released before heap_trim runs.
  cJSON_free(p_text);
  p_owned.reset();
  heap_trim();
  return 0;
}

// Reads "val" of item n_item. A missing item or "val" gives ORDER_ERR_NULL and a value of another
// type ORDER_ERR_NOT_ARRAY. In both cases *p_val keeps its old value, and numbers beyond the int
// range are clamped.
int32_t driver_param_int(const cJSON* p_params, int n_item, int* p_val) {
  cJSON* p_val_node = mio_json_getobjectitem(mio_json_getarrayitem(p_params, n_item), "val");
  if (!p_val_node) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
    return ORDER_ERR_NULL;
  }
  if (!mio_json_isnumber(p_val_node)) {
    LOGE(LOG_CENTRAL_CTRL, "p_arg_data_%d->type not cJSON_Number", n_item);
    return ORDER_ERR_NOT_ARRAY;
  }
  *p_val = static_cast<int>(mio_json_number_clamp(p_val_node, INT_MIN, INT_MAX, 0));
  return 0;
}

// The string handed back lies inside the parameter tree. It must not be freed, and it is valid no
// longer than p_params is.
int32_t driver_param_string(const cJSON* p_params, int n_item, const char** pp_val) {
  cJSON* p_val_node = mio_json_getobjectitem(mio_json_getarrayitem(p_params, n_item), "val");
  if (!p_val_node) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
    return ORDER_ERR_NULL;
  }
  if (!mio_json_isstring(p_val_node)) {
    LOGE(LOG_CENTRAL_CTRL, "p_arg_data_%d->type not cJSON_String", n_item);
    return ORDER_ERR_NOT_ARRAY;
  }
  *pp_val = p_val_node->valuestring;
  return 0;
}

// ---- results and reports ----

int32_t driver_answered(send_pack_iter_t p_send, cJSON* p_list) {
  LOGI(LOG_DEVICE, "match packId:%d success", static_cast<int>(p_send->n_pack_id));
  // The match is recorded before the list is tested: the device did answer, even if the result
  // list could not be allocated. The packet takes over a list that is not null.
  p_send->e_result = PACK_MATCH_SUCCEES;
  if (!p_list) return ORDER_ERR_NO_MEMORY;
  p_send->p_result_data = p_list;
  return 0;
}

// Builds one {"valType","val","valDesc"} object, which the caller owns. cJSON copies the
// description, so p_desc need not outlive the call. A member that cannot be added frees the object
// and gives null.
cJSON* driver_value_item(int n_type, double f_val, const char* p_desc) {
  cJSON* p_item = cJSON_CreateObject();
  if (!p_item) return nullptr;
  if (!cJSON_AddNumberToObject(p_item, "valType", n_type) || !cJSON_AddNumberToObject(p_item, "val", f_val) ||
      !cJSON_AddStringToObject(p_item, "valDesc", p_desc)) {
    cJSON_Delete(p_item);
    return nullptr;
  }
  return p_item;
}

// Wraps a single value item in an array that the caller owns, or returns null. For (5, 1, "4.2")
// the result is [{"valType":5,"val":1,"valDesc":"4.2"}].
cJSON* driver_one_item_list(int n_type, double f_val, const char* p_desc) {
  mio_json_ptr p_list(cJSON_CreateArray());
  if (!p_list) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
    return nullptr;
  }
  cJSON* p_item = driver_value_item(n_type, f_val, p_desc);
  if (!p_item) {
    LOGE(LOG_DEVICE, "p_data is null");
    return nullptr;
  }
  cJSON_AddItemToArray(p_list.get(), p_item);
  return p_list.release();
}

cJSON* driver_success_list() { return driver_one_item_list(5, 0, "success"); }

// Wraps a value list as one entry of a monitor set. It takes p_list even when it fails, and a null
// p_list gives null, so callers can nest the list builder directly in the call.
cJSON* driver_monitor_item(device_bind_iter_t it, uint32_t n_cmd_type, uint32_t n_cmd_id, cJSON* p_list) {
  mio_json_ptr p_owned(p_list);
  mio_json_ptr p_entry(cJSON_CreateObject());
  cJSON* p_info = cJSON_CreateObject();
  if (!p_owned || !p_entry || !p_info) {
    cJSON_Delete(p_info);
    return nullptr;
  }
  cJSON_AddStringToObject(p_entry.get(), "deviceId", it->str_vi_device_id.c_str());
  cJSON_AddNumberToObject(p_entry.get(), "devModelid", it->n_device_model_id);
  cJSON_AddItemToObject(p_entry.get(), "cmdInfo", p_info);
  cJSON_AddNumberToObject(p_info, "cmdType", n_cmd_type);
  cJSON_AddNumberToObject(p_info, "cmdId", n_cmd_id);
  // A cJSON node can have just one parent, so the second key needs a deep copy. It must be made
  // before the release below, which empties p_owned. The two lists can then be changed
  // independently, which channel8_body relies on.
  cJSON_AddItemToObject(p_info, "resParaList", cJSON_Duplicate(p_owned.get(), 1));
  cJSON_AddItemToObject(p_info, "respParaList", p_owned.release());
  return p_entry.release();
}

// Prints the tree and pushes the text under n_code. The tree stays with the caller, as in
// driver_push_result, which frees its own after the call.
int32_t driver_push_json(const cJSON* p_json, uint32_t n_code, bool b_formatted) {
  char* p_text = b_formatted ? cJSON_Print(p_json) : cJSON_PrintUnformatted(p_json);
  if (!p_text) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
    return ORDER_ERR_NO_MEMORY;
  }
  order_push_report(p_text, n_code);
  LOGD(LOG_DEVICE, "report: \n%s", p_text);
  // The debug line above still reads the text after the push, so it is freed after both.
  cJSON_free(p_text);
  heap_trim();
  return 0;
}

void driver_dump(const char* p_heading, const std::string& str_bytes) {
  // Pointer and size are passed together, so zero bytes inside a binary packet do not cut the dump
  // short.
  LOG_DUMP(p_heading, str_bytes.data(), str_bytes.size());
}

std::string driver_hex(const char* p_hex) {
  std::string str_text = p_hex;
  std::string str_out;
  str_convert_data_process(&str_text, &str_out);
  return str_out;
}

// ---- parameters ----

// ---- probes ----

namespace {

cJSON* probe_params(bool b_type) {
  mio_json_ptr p_list(cJSON_CreateArray());
  cJSON* p_channel = driver_value_item(0, 1, "Channel");
  // "is_key" is added while the item is still loose. Whichever of the three steps fails, the item
  // is deleted by hand, and deleting a null one does nothing.
  if (!p_list || !p_channel || !cJSON_AddNumberToObject(p_channel, "is_key", 1)) {
    cJSON_Delete(p_channel);
    return nullptr;
  }
  cJSON_AddItemToArray(p_list.get(), p_channel);
  if (b_type) {
    cJSON* p_kind = driver_value_item(0, 1, "type");
    // The channel item is already in the list, so returning here frees both.
    if (!p_kind) return nullptr;
    cJSON_AddItemToArray(p_list.get(), p_kind);
  }
  return p_list.release();
}

}  // namespace

// The two variants share the channel item; the second adds a "type" item of value 1. Each call
// makes a new list, which driver_frame_probe frees.
cJSON* driver_probe_params_p1() { return probe_params(false); }
cJSON* driver_probe_params_p2() { return probe_params(true); }

int32_t driver_frame_probe(device_bind_iter_t it, uint32_t n_cmd_type, uint32_t n_cmd_id, cJSON* (*p_params_fn)()) {
  LOGI(LOG_DEVICE, "start");
  // Saved before the probe so that the log line below can show the state on both sides of it.
  const bool b_old = it->b_online_state;
  // Without a parameter function an empty array is used, so a null here means that building the
  // list failed.
  mio_json_ptr p_params(p_params_fn ? p_params_fn() : cJSON_CreateArray());
  if (!p_params) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
    return ORDER_ERR_NO_MEMORY;
  }
  const int32_t n_ret = order_device_online_probe(it, n_cmd_type, n_cmd_id, DRIVER_PROBE_TIMEOUT_MS, p_params.get());
  // With a busy channel the state line is skipped, but the code still goes back to the caller.
  if (n_ret != ORDER_ERR_CHANNEL_BUSY)
    LOGI(LOG_DEVICE, "deviceId:%s old_state:%d new_state:%d", it->str_vi_device_id.c_str(), b_old,
         static_cast<int>(it->b_online_state));
  p_params.reset();
  heap_trim();
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

// ---- the data-monitor cycle ----

int32_t driver_frame_poll(device_bind_iter_t it, uint32_t n_cmd_type, uint32_t n_cmd_id, uint32_t n_timeout_ms,
                          cJSON* p_params, cJSON** p_result) {
  // The packet lives on the stack for this one poll. It takes its model and its device id string
  // from the bound device.
  send_pack_data_t st_pack;
  st_pack.n_device_model_id = it->n_device_model_id;
  st_pack.str_vi_device_id = it->str_vi_device_id;
  st_pack.n_cmd_type = n_cmd_type;
  st_pack.n_cmd_id = n_cmd_id;
  st_pack.n_timeout_ms = n_timeout_ms;
  // With both flags at 1 the packet has the values that driver_frame_unpack tests before it holds
  // back the device's next packet.
  st_pack.n_ack_state = 1;
  st_pack.n_sync_flag = 1;
  const int32_t n_ret = order_monitor_data_send_data(&st_pack, p_params);
  // The caller owns what the poll leaves in the packet.
  *p_result = st_pack.p_result_data;
  // This frees the list held by the packet. The p_params argument stays with the caller, and
  // driver_frame_monitor frees it after the poll.
  cJSON_Delete(st_pack.p_param);
  return n_ret;
}

int32_t driver_frame_monitor(const driver_monitor_t& st_monitor, device_bind_iter_t it, uint32_t n_operate_type) {
  LOGI(LOG_DEVICE, "start");
  LOGI(LOG_DEVICE, "vi_id:%s deviceId:%d", it->str_vi_device_id.c_str(), static_cast<int>(it->n_device_id));
  // Type 1 ends the monitoring: the cache is given back and ORDER_ERR_OFFLINE is the normal
  // answer. Any other type runs one poll cycle.
  if (n_operate_type == 1) {
    order_monitor_data_release(it);
    if (it->p_monitor_info && st_monitor.p_cache_free) st_monitor.p_cache_free(it->p_monitor_info);
    // Clearing the pointer prevents a second free, and lets a later cycle create a new cache.
    it->p_monitor_info = nullptr;
    heap_trim();
    LOGI(LOG_DEVICE, "end ret :%d", ORDER_ERR_OFFLINE);
    return ORDER_ERR_OFFLINE;
  }
  // Any negative result ends the cycle before a cache is made or a packet sent. Being offline is
  // logged as information, the rest as errors.
  int32_t n_ret = order_monitor_poll_check(it);
  if (n_ret == ORDER_ERR_OFFLINE) {
    LOGI(LOG_DEVICE, "p_device_iter->b_online_state is %d", static_cast<int>(it->b_online_state));
  } else if (n_ret < 0) {
    LOGE(LOG_DEVICE, "error code %d", n_ret);
  }
  if (n_ret < 0) {
    LOGI(LOG_DEVICE, "end ret :%d", n_ret);
    return n_ret;
  }
  // The cache is created by the first cycle that gets this far and kept in the device entry,
  // because later cycles compare against it. A monitor without p_cache_new goes on with a null
  // pointer.
  if (!it->p_monitor_info && st_monitor.p_cache_new) {
    it->p_monitor_info = st_monitor.p_cache_new();
    if (!it->p_monitor_info) {
      LOGE(LOG_DEVICE, "error code %d", -1);
      return -1;
    }
  }
  mio_json_ptr p_params;
  if (st_monitor.p_params_fn) {
    p_params.reset(st_monitor.p_params_fn());
    if (!p_params) {
      LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
      return ORDER_ERR_NO_MEMORY;
    }
  }
  cJSON* p_result_raw = nullptr;
  n_ret = driver_frame_poll(it, st_monitor.n_cmd_type, st_monitor.n_cmd_id, st_monitor.n_timeout_ms, p_params.get(),
                            &p_result_raw);
  // Taken over before n_ret is looked at, so a result left by a failed poll is freed too.
  mio_json_ptr p_result(p_result_raw);
  if (n_ret < 0) {
    LOGE(LOG_DEVICE, "order_monitor_data_send_data error n_ret:%d", n_ret);
  } else if (st_monitor.p_body) {
    // The body borrows the result, which may be null, and must not free it. A negative return
    // replaces the poll's code; otherwise the poll's code is what the caller gets.
    int32_t n_body = st_monitor.p_body(it, p_result.get());
    if (n_body < 0) n_ret = n_body;
  }
  p_result.reset();
  p_params.reset();
  heap_trim();
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

// ---- the eight-channel body ----

cJSON* driver_state_list(const uint8_t (&arr_states)[8]) {
  mio_json_ptr p_list(cJSON_CreateArray());
  for (int i = 0; p_list && i < 8; ++i) {
    cJSON* p_item = driver_value_item(5, arr_states[i], "type");
    if (!p_item) break;
    cJSON_AddItemToArray(p_list.get(), p_item);
  }
  // A failed item ends the loop early and a failed array skips it, so this one count catches both.
  // A partial list is freed and null returned.
  if (mio_json_getarraysize(p_list.get()) != 8) {
    LOGE(LOG_DEVICE, "p_data is null");
    return nullptr;
  }
  return p_list.release();
}

// The nothrow form returns null instead of throwing, and driver_frame_monitor tests for that.
void* driver_channel8_cache_new() { return new (std::nothrow) device_channel8_monitor_data_t(); }
// The cast back to the real type is required, since deleting through a void pointer is undefined.
void driver_channel8_cache_free(void* p_cache) { delete static_cast<device_channel8_monitor_data_t*>(p_cache); }

namespace {

// [{"valType":5,"val":c,"valDesc":"channel","is_key":1},
//  {"valType":5,"val":state,"valDesc":"type"}], or null.
cJSON* channel_state_list(int n_channel, int n_state) {
  mio_json_ptr p_list(cJSON_CreateArray());
  cJSON* p_channel = driver_value_item(5, n_channel, "channel");
  if (!p_list || !p_channel || !cJSON_AddNumberToObject(p_channel, "is_key", 1)) {
    cJSON_Delete(p_channel);
    return nullptr;
  }
  cJSON_AddItemToArray(p_list.get(), p_channel);
  cJSON* p_state = driver_value_item(5, n_state, "type");
  if (!p_state) return nullptr;
  cJSON_AddItemToArray(p_list.get(), p_state);
  return p_list.release();
}

int32_t channel8_body(device_bind_iter_t it, cJSON* p_result, bool b_request_on) {
  auto* p_cache = static_cast<device_channel8_monitor_data_t*>(it->p_monitor_info);
  mio_json_ptr p_set(cJSON_CreateArray());
  // The error returns from here on drop p_set with the entries gathered so far, so a partial set
  // does not reach order_monitor_report.
  if (!p_set || !p_cache) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
    return ORDER_ERR_NO_MEMORY;
  }
  // A poll answered without a list stores an empty set.
  for (int i = 0; p_result && i < 8; ++i) {
    int32_t n_val = 0;
    cJSON* p_node = mio_json_getobjectitem(mio_json_getarrayitem(p_result, i), "val");
    if (!p_node) {
      LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
      return ORDER_ERR_NULL;
    }
    if (!mio_json_isnumber(p_node)) {
      LOGE(LOG_CENTRAL_CTRL, "p_arg_data_0->type not cJSON_Number");
      return ORDER_ERR_NOT_ARRAY;
    }
    n_val = static_cast<int32_t>(mio_json_number_clamp(p_node, INT32_MIN, INT32_MAX, 0));
    LOGI(LOG_DEVICE, "channel:%d state:%d", i, n_val);
    // The low byte is what is kept: 256 becomes 0 and -1 becomes 255. The log line above shows the
    // full number and counts channels from 0, while the reported channels start at 1.
    const uint8_t n_state = static_cast<uint8_t>(n_val & 0xFF);
    // The comparison decides just whether the change is logged. The entry below is built for a
    // channel whether its state changed or not.
    if (n_state != p_cache->arr_channel_old_state[i]) {
      p_cache->arr_channel_old_state[i] = n_state;
      LOGI(LOG_DEVICE, "channel:%d new_state:%d", i + 1, n_val);
    }
    // For i = 2 and state 1 the entry says channel 3, type 1, under command type 0 and id 2. A
    // failed channel_state_list arrives as null and comes back as a null entry.
    cJSON* p_entry = driver_monitor_item(it, 0, 2, channel_state_list(i + 1, n_state));
    if (p_entry && b_request_on) {
      // Item 1 of the list is the "type" item. Setting its value to 1 touches resParaList alone;
      // respParaList is a separate copy and keeps the state that was read.
      cJSON* p_type = mio_json_getarrayitem(
          mio_json_getobjectitem(mio_json_getobjectitem(p_entry, "cmdInfo"), "resParaList"), 1);
      cJSON_SetNumberValue(mio_json_getobjectitem(p_type, "val"), 1);
    }
    if (!p_entry) {
      LOGE(LOG_DEVICE, "p_data is null");
      return ORDER_ERR_NO_MEMORY;
    }
    cJSON_AddItemToArray(p_set.get(), p_entry);
  }
  // The stored set is what changes are found against: a change read in a
  // cycle that failed later is reported by the next complete one.
  order_monitor_report(it, p_set.release());
  return 0;
}

}  // namespace

int32_t driver_channel8_body(device_bind_iter_t it, cJSON* p_result) { return channel8_body(it, p_result, false); }

int32_t driver_channel8_body_request_on(device_bind_iter_t it, cJSON* p_result) {
  return channel8_body(it, p_result, true);
}

// ---- Modbus RTU ----

namespace {

// The high/low byte table pair of CRC-16/MODBUS, generated from
// the reflected polynomial (entry i of the word table split in its bytes).
struct crc_tables_t {
  uint8_t hi[256];
  uint8_t lo[256];
};
constexpr crc_tables_t make_crc_tables() {
  crc_tables_t t{};
  for (int i = 0; i < 256; ++i) {
    uint16_t w = static_cast<uint16_t>(i);
    // Eight shift steps turn the index into its table word. Index 1 runs through A001, F001, D801,
    // CC01, C601, C301 and C181 to C0C1.
    for (int k = 0; k < 8; ++k) w = (w & 1) ? static_cast<uint16_t>((w >> 1) ^ 0xA001) : static_cast<uint16_t>(w >> 1);
    // The table called hi takes the low byte of the word and lo the high byte. Index 1 with the
    // word C0C1 gives hi C1 and lo C0, as the assertions below check.
    t.hi[i] = static_cast<uint8_t>(w & 0xFF);
    t.lo[i] = static_cast<uint8_t>(w >> 8);
  }
  return t;
}
constexpr crc_tables_t kCrcTables = make_crc_tables();
constexpr const uint8_t (&auchCRCHi)[256] = kCrcTables.hi;
constexpr const uint8_t (&auchCRCLo)[256] = kCrcTables.lo;
static_assert(auchCRCHi[1] == 0xC1 && auchCRCHi[2] == 0x81 && auchCRCHi[3] == 0x40, "Modbus table");
static_assert(auchCRCLo[1] == 0xC0 && auchCRCLo[2] == 0xC1 && auchCRCLo[3] == 0x01, "Modbus table");

}  // namespace

uint16_t CRC16_Check(const uint8_t* p_message, uint8_t n_length) {
  // Both halves start at FF, so a message of length 0 returns FFFF. The uint8_t length limits a
  // message to 255 bytes.
  uint8_t uchCRCHi = 0xFF;
  uint8_t uchCRCLo = 0xFF;
  for (uint8_t i = 0; i < n_length; ++i) {
    const uint8_t uIndex = uchCRCLo ^ p_message[i];
    // The low half needs the old high half, so these two assignments cannot be swapped. For the
    // single byte 01 the index is FE, the low half becomes FF ^ 81 = 7E and the high half 80.
    uchCRCLo = uchCRCHi ^ auchCRCHi[uIndex];
    uchCRCHi = auchCRCLo[uIndex];
  }
  // The byte 01 thus returns 807E. Modbus RTU sends the low byte of the check first, so code that
  // appends it to a frame writes 7E and then 80.
  return static_cast<uint16_t>(uchCRCHi << 8 | uchCRCLo);
}

uint16_t modbus_rtu_check(const uint8_t* p_data, uint8_t n_length) { return CRC16_Check(p_data, n_length); }
