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

// Timeouts of a member's online probe and of its monitor poll.
constexpr uint32_t DRIVER_PROBE_TIMEOUT_MS = 2000;
constexpr uint32_t DRIVER_POLL_TIMEOUT_MS = 3000;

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
  // With the array test, an empty array is refused too (-18); without it
  // the builders get [] (a builder that needs an item answers -1000).
  bool b_empty_array_check;
  // The refusal of an empty array writes its "n_item_num = %d" line at
  // ERROR as well.
  bool b_empty_array_error_log;
  // The router drops a received block shorter than this without offering
  // it (and without the pause): " packet length does not match ..." (0: none).
  uint32_t n_min_reply_len;
  // First line of the router's dump of a received block.
  const char* p_recv_heading;
  // The builders dump their own requests (some requests carry secrets and
  // are never dumped); get-data dumps only the empty text of a table miss.
  bool b_builder_dumps;
  // The router logs the received text ("recv_data:") and its length at INFO
  // instead of dumping its bytes.
  bool b_recv_text_log;
  // A (type, id) in no row is queued as a request of zero length, which no
  // parser answers: it ends at its deadline (-4001 for a synchronous
  // caller, a timeout report otherwise) instead of being refused with -3.
  bool b_miss_queued;
} driver_frame_t;

template <uint32_t N>
constexpr driver_frame_t driver_frame(const char* p_name, const match_command_t (&arr_table)[N]) {
  return {p_name, arr_table, N, true, true, false, 0, true, false, 0, "\np_recv_pack:\n", false, false, false};
}

// Get-data: -1000 for a null pack (or null parameters where the array is
// checked), -18 for parameters that are not a non-empty array (an empty one
// passes where the frame allows it); else the builder's result. A
// (type, id) in no row gives 0 and marks e_result PACK_MATCH_ERROR
// (send_pack_insert then refuses it with -3), unless the frame queues such
// a command (b_miss_queued): its request then stays empty.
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

// The immediate 0xf0604 of a command ended by its driver (unformatted,
// "orderId", "code" and "cmdResult" n_code, "deviceId", "seqId",
// "cmdInfo" with "reqParaList" and "respParaList" where the packet has
// them); consumes the packet's p_param and p_result_data.
void driver_push_result(send_pack_data_t* p_pack, int n_code);

// Item k's "val" as the integer the node carries (fraction dropped): 0;
// -1000 when the item or its "val" is missing; -18 with
// "p_arg_data_<k>->type not cJSON_Number" when it is no number.
int32_t driver_param_int(const cJSON* p_params, int n_item, int* p_val);
// Item k's "val" as text (the node's own): 0; -1000 when missing; -18
// with "p_arg_data_<k>->type not cJSON_String" when it is no text.
int32_t driver_param_string(const cJSON* p_params, int n_item, const char** pp_val);

// ---- results and reports ----

// A parser's match: logs "match packId:%d success", sets e_result
// PACK_MATCH_SUCCEES and gives the packet p_list as its result list; 0, or
// -5 when p_list is null (the packet is answered without a list).
int32_t driver_answered(send_pack_iter_t p_send, cJSON* p_list);

// [{"valType":5,"val":0,"valDesc":"success"}], or null.
cJSON* driver_success_list();
// [{"valType": n_type, "val": f_val, "valDesc": p_desc}], or null (logged
// as "error code %d" or "p_data is null").
cJSON* driver_one_item_list(int n_type, double f_val, const char* p_desc);
// {"valType": n_type, "val": f_val, "valDesc": p_desc}, or null.
cJSON* driver_value_item(int n_type, double f_val, const char* p_desc);
// A monitor item {"deviceId", "devModelid", "cmdInfo": {"cmdType", "cmdId",
// "resParaList": L, "respParaList": L}} (two copies of L, which it takes),
// or null.
cJSON* driver_monitor_item(device_bind_iter_t it, uint32_t n_cmd_type, uint32_t n_cmd_id, cJSON* p_list);
// Prints p_json (formatted or not), pushes it under n_code through
// order_push_report and logs it at DEBUG. -5 when it cannot be printed.
int32_t driver_push_json(const cJSON* p_json, uint32_t n_code, bool b_formatted = false);
// Appends the unformatted text of p_json (which it takes and frees) to the
// packet's str_data_buf and sets n_pack_len; 0, or -5 ("error code %d").
int32_t driver_store_json(send_pack_data_t* p_pack, cJSON* p_json);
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

// The online probe of a table member (2000 ms, parameters from p_params_fn,
// -5 without a send when they cannot be made), ending in
// order_device_online_probe; logs the states before and after it except
// for a busy channel.
int32_t driver_frame_probe(device_bind_iter_t it, uint32_t n_cmd_type, uint32_t n_cmd_id, cJSON* (*p_params_fn)());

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

// One synchronous acknowledged poll of a monitor copy through
// order_monitor_data_send_data; *p_result gets the result list the packet
// was left with (the caller's, null when none). The send's result.
int32_t driver_frame_poll(device_bind_iter_t it, uint32_t n_cmd_type, uint32_t n_cmd_id, uint32_t n_timeout_ms,
                          cJSON* p_params, cJSON** p_result);

// One cycle (n_operate_type 0) or the release (1, -65): the poll check
// (-1, -65), the cache (-1), one poll through order_monitor_data_send_data,
// the body on success, every list freed on every path. A failed poll
// ("order_monitor_data_send_data error n_ret:%d") reports nothing and
// returns its code.
int32_t driver_frame_monitor(const driver_monitor_t& st_monitor, device_bind_iter_t it, uint32_t n_operate_type);

// ---- the eight-channel body ----

// Eight items {"valType":5,"val":state,"valDesc":"type"}, channel 1 first,
// or null ("p_data is null").
cJSON* driver_state_list(const uint8_t (&arr_states)[8]);

// Monitor cache of the eight-channel members: the last state of channels 1
// to 8, all 0 (off) when made.
typedef struct device_channel8_monitor_info_stru_t {
  uint8_t arr_channel_old_state[8];
} device_channel8_monitor_data_t;
void* driver_channel8_cache_new();
void driver_channel8_cache_free(void* p_cache);

// The body of the eight-channel members: item i of the poll's result is the
// state of channel i + 1; the set of eight items shaped as command 0/2
// ({"deviceId", "devModelid", "cmdInfo": {"cmdType":0, "cmdId":2,
// "resParaList": L, "respParaList": L}}, "is_key" on the channel) goes to
// order_monitor_report. A missing item or "val" (-1000) or a "val" that is
// not a number (-18) ends the cycle: the cache keeps the channels read
// before it, the stored set stays, nothing is reported.
int32_t driver_channel8_body(device_bind_iter_t it, cJSON* p_result);
// The same with the request's "type" item always 1: the multi-function
// card reports each channel as the command that switches it on.
int32_t driver_channel8_body_request_on(device_bind_iter_t it, cJSON* p_result);

// ---- Modbus RTU ----

// CRC-16/MODBUS (reflected 0xA001, initial 0xFFFF) of the first n_length
// bytes; the low byte goes first on the wire.
uint16_t CRC16_Check(const uint8_t* p_message, uint8_t n_length);
// The same checksum under the name the temperature and humidity sensor uses.
uint16_t modbus_rtu_check(const uint8_t* p_data, uint8_t n_length);
