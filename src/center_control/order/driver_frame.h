// The frame every table-driven device driver is built on: get-data and the
// reply router over the driver's command table, the fire-and-forget send,
// the result and report helpers, the probe parameter lists, the
// data-monitor cycle and the Modbus RTU checksum. A driver file holds its
// command table, its builders and parsers, one driver_frame_t with its
// departures and thin row functions that call into this file.
#pragma once
#include <cstdint>
#include <string>

#include "mio_json.h"
#include "order/order.h"
#include "order/order_engine_internal.h"

// ---- the command table and its departures ----

typedef struct driver_frame_stru_t {
  const char* p_name;
  const match_command_t* p_table;
  uint32_t n_rows;
  // Get-data refuses parameters that are not an array (or an empty one)
  // with -18; the sensors' lookups hand any node, null included, to the
  // builder.
  bool b_array_check;
  // Get-data logs "n_item_num = %d" after the array test.
  bool b_item_num_log;
  // Send logs "deviceId:%d e_type:%d n_cmd_type:%d n_cmd_id:%d " after
  // "pack_id:%d deviceId:%s".
  bool b_send_detail_log;
  // Each offer of a received packet to a synchronous acknowledged packet
  // keeps the device's next packet back this long (0: none).
  uint32_t n_unpack_pause_ms;
  // An empty array reaches the builder (a command that reads no item).
  bool b_empty_ok;
} driver_frame_t;

template <uint32_t N>
constexpr driver_frame_t driver_frame(const char* p_name, const match_command_t (&arr_table)[N]) {
  return {p_name, arr_table, N, true, true, false, 0, false};
}

// Get-data: -1000 for a null pack (or null parameters where the array is
// checked), -18 for parameters that are not a non-empty array (an empty one
// passes where the frame allows it); else the builder's result. A
// (type, id) in no row marks e_result PACK_MATCH_ERROR and gives 0
// (send_pack_insert then refuses it with -3).
int32_t driver_frame_get(const driver_frame_t& st_frame, send_pack_data_t* p_pack, cJSON* p_params);
// The reply router: the parser of the sent packet's (type, id), or 0 when
// no row has one (the packet stays open).
int32_t driver_frame_unpack(const driver_frame_t& st_frame, send_pack_iter_t p_send, recv_pack_iter_t p_recv);

// The waiting send (pack_send_data_common), with the frame's extra line.
// Null parameters are passed on as [] where the frame checks no array.
int32_t driver_frame_send_wait(const driver_frame_t& st_frame, send_pack_data_t* p_pack, cJSON* p_params,
                               uint32_t n_index);
// The fire-and-forget send: builds, queues with n_ack_state 0 (set after
// the builder), pushes the immediate 0xf0604 report (unformatted, keys
// "orderId", "code", "cmdResult", "deviceId", "seqId", "cmdInfo") whatever
// "sync" says, and leaves a synchronous caller the success list.
int32_t driver_frame_send_fire(const driver_frame_t& st_frame, send_pack_data_t* p_pack, cJSON* p_params,
                               uint32_t n_index);

// Item k's "val" as the integer the node carries (fraction dropped): 0;
// -1000 when the item or its "val" is missing; -18 with
// "p_arg_data_<k>->type not cJSON_Number" when it is no number.
int32_t driver_param_int(const cJSON* p_params, int n_item, int* p_val);

// ---- results and reports ----

// [{"valType":5,"val":0,"valDesc":"success"}], or null.
cJSON* driver_success_list();
// [{"valType":5,"val":f_val,"valDesc":p_desc}], or null (logged).
cJSON* driver_result_list(double f_val, const char* p_desc);
// {"valType": n_type, "val": f_val, "valDesc": p_desc}, or null.
cJSON* driver_value_item(int n_type, double f_val, const char* p_desc);
// Prints p_json (formatted or not), pushes it under n_code through
// order_push_report and logs it at DEBUG. -5 when it cannot be printed.
int32_t driver_push_json(const cJSON* p_json, uint32_t n_code, bool b_formatted = false);
// Logs the bytes of a packet on the dump category.
void driver_dump(const char* p_heading, const std::string& str_bytes);
// The fixed hex text as bytes.
std::string driver_hex(const char* p_hex);

// ---- probes ----

// Probe and poll parameter lists: P1 = [{"valType":0,"val":1,
// "valDesc":"Channel","is_key":1}], P2 = P1 plus {"valType":0,"val":1,
// "valDesc":"type"}. Null when a node cannot be made.
cJSON* driver_probe_params_p1();
cJSON* driver_probe_params_p2();

// ---- the data-monitor cycle ----

typedef struct driver_monitor_stru_t {
  uint32_t n_cmd_type;
  uint32_t n_cmd_id;
  uint32_t n_timeout_ms;
  // The poll's parameters (null function: none are passed).
  cJSON* (*p_params_fn)();
  // The driver's cache in p_monitor_info: made zeroed on the first cycle,
  // freed by the release.
  void* (*p_cache_new)();
  void (*p_cache_free)(void* p_cache);
  // Evaluates a successful poll's result list (null when the answer had
  // none) and reports; its result is the cycle's when negative.
  int32_t (*p_body)(device_bind_iter_t it, cJSON* p_result);
} driver_monitor_t;

// A synchronous acknowledged poll of the device for
// order_monitor_data_send_data.
send_pack_data_t driver_poll_pack(device_bind_iter_t it, uint32_t n_cmd_type, uint32_t n_cmd_id, uint32_t n_timeout_ms);

// One cycle (n_operate_type 0) or the release (1, -65): the poll check
// (-1, -65), the cache (-1), one poll through order_monitor_data_send_data,
// the body on success, every list freed on every path. A failed poll
// ("order_monitor_data_send_data error n_ret:%d") reports nothing and
// returns its code.
int32_t driver_frame_monitor(const driver_monitor_t& st_monitor, device_bind_iter_t it, uint32_t n_operate_type);

// ---- Modbus RTU ----

// CRC-16/MODBUS (reflected 0xA001, initial 0xFFFF) of the first n_length
// bytes; the low byte goes first on the wire.
uint16_t CRC16_Check(const uint8_t* p_message, uint8_t n_length);
// The same checksum under the name the temperature and humidity sensor uses.
uint16_t modbus_rtu_check(const uint8_t* p_data, uint8_t n_length);
