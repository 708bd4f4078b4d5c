// Order-device engine: bound external devices, their send and receive
// queues, the send and match managers, the model table that selects a
// device's driver, and the entry points through which commands reach it.
//
// Locks, always taken in this order: g_device_operation_lock, then
// g_recv_pack_operation_lock, then g_send_pack_operation_lock; functions
// documented as "lock held" check it in debug builds (assert_held,
// thread/lock_check.h);
// g_device_monitor_lock before g_device_monitor_operation_lock. A packet's
// wait mutex is only ever taken last (inside the send lock, briefly, by the
// code that ends the packet) or alone (by its waiting caller).
#pragma once
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "thread/waker.h"

struct cJSON;

// ---- enumerations ----

typedef enum order_pack_type_e : int32_t {
  PACK_UART_485 = 0,
  PACK_UART_232 = 1,
  PACK_UART_422 = 2,
  PACK_NET_TCP = 3,
  PACK_NET_UDP = 4,
  PACK_RELAY = 5,
  PACK_IO = 6,
  PACK_IR = 7,
  PACK_CAN = 8,
  PACK_MODBUS = 9,
  PACK_HTTP = 10,
} order_pack_type_e;

typedef enum pack_match_result_type_e : int32_t {
  PACK_MATCH_SUCCEES = 0,
  PACK_MATCH_WAIT = 1,
  PACK_MATCH_TIMEOUT = 2,
  PACK_MATCH_ERROR = 3,
} pack_match_result_type_e;

typedef enum device_state_type_e : int32_t {
  DEVICE_OFFLINE = 0,
  DEVICE_ONLINE = 1,
  DEVICE_DEL = 2,
} device_state_type_e;

typedef enum device_monitor_type_e : int32_t {
  MONITOR_NO = 0,
  MONITOR_YES = 1,
} device_monitor_type_e;

// Result codes of the engine.
#define ORDER_ERR_NULL (-1000)
#define ORDER_ERR_NOT_BOUND (-2)
#define ORDER_ERR_NOT_FOUND (-3)
#define ORDER_ERR_NO_MEMORY (-5)
#define ORDER_ERR_NOT_ARRAY (-18)
#define ORDER_ERR_OFFLINE (-65)
#define ORDER_ERR_NO_PACK (-68)
#define ORDER_ERR_CHANNEL_BUSY (-9000)
#define ORDER_ERR_TIMEOUT (-4001)
#define ORDER_ERR_NOT_STORED (-6)  // done, but the bound-device file could not be written: undone

// Report code of a command result.
#define ORDER_REPORT_CMD_RESULT 0xf0604u

// ---- records ----

// One bound device. Equal when the engine id or the vi id is equal; a search
// by vi id sets the key's engine id to -1. Copies share the JSON, the
// monitor cache and the state cell; the destructor frees none of them.
typedef struct device_bind_data_stru_t {
  std::string str_vi_device_id;
  int32_t n_device_id = 0;
  uint32_t n_device_model_id = 0;
  uint32_t n_device_type = 0;
  order_pack_type_e e_type = PACK_UART_485;
  device_monitor_type_e e_monitor_state = MONITOR_NO;
  bool b_online_state = false;
  bool b_communication_channel_state = true;
  uint32_t n_slot = 0;
  uint32_t n_connctor = 0;
  uint32_t n_cascadeId = 0;
  std::string str_ip_info;
  std::string str_port_info;
  std::string str_usr_name;
  std::string str_password;
  std::string str_sn;
  std::string str_mac;
  cJSON* p_monitor_list_info = nullptr;
  uint8_t n_monitor_list_clear_flag = 0;
  cJSON* p_monitor_data = nullptr;
  void* p_monitor_info = nullptr;
  // Owns p_monitor_info for a driver whose state received packets point
  // into (copied with it by recv_uart_pack_check), so that a packet queued
  // before the release never writes into freed state.
  std::shared_ptr<void> p_monitor_owner;
  uint8_t n_online_count = 0;
  uint8_t n_frist_report_flag = 0;
  uint8_t n_monitor_run_flag = 0;
  device_state_type_e* p_device_state = nullptr;
  // Engine clock (ms) before which the send manager hands no packet of this
  // device to the SDK; set by the driver's reply router through
  // order_device_send_pause. Guarded by g_send_pack_operation_lock.
  uint64_t n_send_not_before_ms = 0;

  bool operator==(const device_bind_data_stru_t& o) const {
    return n_device_id == o.n_device_id || str_vi_device_id == o.str_vi_device_id;
  }
} device_bind_data_t;

// One command packet: the caller's record and the queued copy. Equal when
// the packet id is equal. Copies share p_param, p_result_data and the wait
// objects; the destructor frees none of them.
typedef struct send_pack_data_stru_t {
  uint32_t n_device_model_id = 0;
  std::string str_vi_device_id;
  uint32_t n_device_id = 0;
  uint32_t n_device_type = 0;
  uint32_t n_cmd_type = 0;
  uint32_t n_cmd_id = 0;
  order_pack_type_e e_type = PACK_UART_485;
  uint32_t n_timeout_ms = 0;
  // Deadline on the engine clock (monotonic, see order_now_ms), not the
  // wall clock: setting the time never shortens or stretches a wait.
  timespec st_ts = {0, 0};
  uint8_t n_ack_state = 0;
  uint8_t n_sync_flag = 0;
  std::string str_seqId;
  uint32_t n_order_id = 0;
  bool b_send_state = false;
  uint32_t n_slot = 0;
  uint32_t n_connctor = 0;
  uint32_t n_cascadeId = 0;
  std::string str_ip_info;
  std::string str_port_info;
  uint32_t n_pack_len = 0;
  std::string str_data_buf;
  cJSON* p_param = nullptr;
  cJSON* p_result_data = nullptr;
  std::string str_sn;
  uint32_t n_pack_id = 0;
  uint32_t n_pack_index = 0;
  // Engine clock (ms) at enqueue; 64 bits, so deadlines never wrap.
  uint64_t n_pack_enqueue_time = 0;
  std::string str_result_data;
  pack_match_result_type_e e_result = PACK_MATCH_WAIT;
  pthread_cond_t* st_wait_signal = nullptr;
  pthread_mutex_t* st_wait_lock = nullptr;
  // 1 once the packet has been ended for its waiting caller; written and
  // read under st_wait_lock only.
  uint8_t n_wait_done = 0;
  // 1 from the moment the match marks it done (send lock held) until its
  // wake-up has been sent, with the send lock let go; the caller frees the
  // wait objects only once it is 0. Set and cleared with __atomic builtins.
  uint8_t n_wake_pending = 0;
  // Set with the match that ends a waited-for packet (before n_wait_done):
  // whether the device's channel was freed, for the lines its caller writes.
  bool b_end_channel_freed = false;

  bool operator==(const send_pack_data_stru_t& o) const { return n_pack_id == o.n_pack_id; }
} send_pack_data_t;

// One received packet.
typedef struct unpack_func_process_stru_t {
  uint32_t n_device_id = 0;
  uint32_t n_device_model_id = 0;
  order_pack_type_e e_type = PACK_UART_485;
  uint64_t n_pack_enqueue_time = 0;
  uint32_t n_pack_process_id = 0;
  uint8_t n_trigger_flag = 0;
  void* p_monitor_info = nullptr;
  std::shared_ptr<void> p_monitor_owner;
  uint32_t n_slot = 0;
  uint32_t n_connctor = 0;
  std::string str_ip_info;
  std::string str_port_info;
  uint32_t n_pack_len = 0;
  std::string str_data_buf;
} unpack_pack_data_t;

typedef std::list<send_pack_data_t>::iterator send_pack_iter_t;
typedef std::list<unpack_pack_data_t>::iterator recv_pack_iter_t;
typedef std::list<device_bind_data_t>::iterator device_bind_iter_t;

// One row of the model table. Any function may be null.
typedef struct match_pack_process_stru_t {
  uint32_t n_device_model_id;
  int32_t (*send_data_process_func)(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index);
  int32_t (*get_data_process_func)(send_pack_data_t* p_pack, cJSON* p_params);
  int32_t (*device_data_monitor_process_func)(device_bind_iter_t it, uint32_t n_flag);
  int32_t (*unpack_process_func)(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
  int32_t (*device_state_monitor_process_func)(device_bind_iter_t it, uint32_t n_index);
  int32_t (*device_monitor_parse_process_func)(device_bind_iter_t it, cJSON* p_item);
  // 1: order_send_data hands commands for an offline device to the send
  // function, which decides (PC power control: a powered-off PC is offline
  // and must still be woken). 0 in every other row.
  uint8_t n_send_offline = 0;
} match_pack_process_t;

// ---- driver descriptors ----
//
// Each driver file ends with its descriptor: one constant ops per kind of
// row it fills (the six functions of a model-table row, null where its
// models have none) and its model ids, each with the ops of its row. The
// model table (model_table.cpp) lists its rows in table order as {model id,
// driver}; nothing else names a driver function. A new driver is its file,
// its declaration in order_drivers.h and its rows in the table. The slot
// contract is under "entry points and the driver contract".
typedef struct order_driver_ops_stru_t {
  int32_t (*send_data_process_func)(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index);
  int32_t (*get_data_process_func)(send_pack_data_t* p_pack, cJSON* p_params);
  int32_t (*device_data_monitor_process_func)(device_bind_iter_t it, uint32_t n_flag);
  int32_t (*unpack_process_func)(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
  int32_t (*device_state_monitor_process_func)(device_bind_iter_t it, uint32_t n_index);
  int32_t (*device_monitor_parse_process_func)(device_bind_iter_t it, cJSON* p_item);
  uint8_t n_send_offline = 0;  // the row's n_send_offline
} order_driver_ops_t;

typedef struct order_driver_model_stru_t {
  uint32_t n_model_id;
  const order_driver_ops_t* p_ops;
} order_driver_model_t;

typedef struct order_driver_stru_t {
  const char* p_name;
  const order_driver_model_t* p_models;
  uint32_t n_models;
} order_driver_t;

template <uint32_t N>
constexpr order_driver_t order_driver(const char* p_name, const order_driver_model_t (&arr_models)[N]) {
  return {p_name, arr_models, N};
}

// The row of a model built from its driver's descriptor; a model the
// driver does not list gets a row with every slot null.
match_pack_process_t order_driver_row(uint32_t n_model_id, const order_driver_t& st_driver);

// One row of a driver's command table.
typedef struct match_command_stru_t {
  uint32_t n_command_type;
  uint32_t n_command_id;
  int32_t (*get_data_process_func)(send_pack_data_t* p_pack, cJSON* p_params);
  int32_t (*unpack_process_func)(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
} match_command_t;

typedef struct monitor_process_manage_stru_t {
  std::string str_vi_device_id;
  uint32_t n_device_model_id = 0;
  uint32_t n_device_count = 0;
  uint8_t n_process_creat_falg = 0;
  uint32_t n_process_count = 0;
  bool operator==(const monitor_process_manage_stru_t& o) const {
    return n_device_model_id == o.n_device_model_id;
  }
} monitor_process_manage_t;

// ---- model table ----

#define MATCH_PACK_TABLE_ROWS 111
extern const match_pack_process_t match_pack_data_process_func[MATCH_PACK_TABLE_ROWS];
#define MATCH_TIGGER_DEVICE_NUM 2
extern const uint32_t arr_match_tigger_device[MATCH_TIGGER_DEVICE_NUM];

// The row of a model (first match from row 0), or null; *p_index gets its
// index when not null.
const match_pack_process_t* match_pack_find_row(uint32_t n_model_id, uint32_t* p_index);
// The row with an index a send function received, or null.
const match_pack_process_t* match_pack_row_at(uint32_t n_index);

// ---- global state ----

extern std::list<device_bind_data_t> device_bind_list;
extern std::mutex g_device_operation_lock;
extern std::atomic<uint8_t> g_n_device_operation_flag;
extern std::vector<int> order_device_bind_id;
extern std::list<device_bind_data_t> device_monitor_list;
extern std::mutex g_device_monitor_lock;
extern std::list<monitor_process_manage_t> device_monitor_process_list;
extern std::mutex g_device_monitor_operation_lock;
// Every store wakes the loops waiting for these (thread/waker.h).
extern waker_value<uint8_t> g_monitor_info_init_flag;
extern waker_value<uint8_t> g_monitor_list_operation_flag;
extern std::list<send_pack_data_t> send_pack_list;
extern std::mutex g_send_pack_operation_lock;
extern std::list<unpack_pack_data_t> recv_pack_list;
extern std::mutex g_recv_pack_operation_lock;
extern uint32_t g_pack_id;
extern std::mutex g_pack_id_lock;
extern std::mutex g_splice_init_monitor_lock;

// ---- start-up, ids and queues ----

// Starts the engine's send and match managers on the pool; always 0.
int32_t pack_match_init();
uint32_t get_pack_id();
// Sets st_ts to now + n_timeout_ms on the engine clock; 0 or -1000.
int32_t get_pack_timeout_data(send_pack_data_t* p_pack);
// Stamps the caller's pack (id, enqueue time, wait objects for a
// synchronous acknowledged command, e_result PACK_MATCH_WAIT) and queues a
// copy with its own copy of p_param. 0; -1000 for a null pack or when the
// wait objects cannot be made; -3 (nothing queued) when the driver's
// builder marked the pack PACK_MATCH_ERROR: a command its table does not
// know.
// With p_queued, the queued copy's place is given back (taken under the
// same lock as the insert).
int32_t send_pack_insert(send_pack_data_t* p_pack, send_pack_iter_t* p_queued = nullptr);
int32_t recv_pack_insert(unpack_pack_data_t* p_pack);
// Channel-free flag of a bound device, by vi id; 0, or -3 when not bound.
// Call with g_send_pack_operation_lock held.
int32_t update_deivce_communication_channel_state(std::string str_vi_device_id, bool b_state);
int32_t get_deivce_communication_channel_state(std::string str_vi_device_id, bool* p_state);

// Every insert into and erase from device_bind_list goes through these: they
// take g_device_operation_lock and then g_send_pack_operation_lock, so the
// engine's searches under the send lock see a stable list. Insert: 0, or -2
// when a device with that engine id or vi id is bound. Erase: 0, or -3.
int32_t device_bind_list_insert(const device_bind_data_t& st_device);
int32_t device_bind_list_erase(const std::string& str_vi_device_id);
// Sets a bound device's online flag (under both locks): 0, or -3.
int32_t device_bind_list_set_online(const std::string& str_vi_device_id, bool b_online);

// A driver's reply router calls this (with g_send_pack_operation_lock held,
// as it is inside an unpack function) to keep the device's next packet back
// for n_pause_ms, instead of sleeping with the queue locks held. Every
// sender of the device (clients, probe, monitor) waits behind it.
int32_t order_device_send_pause(uint32_t n_device_id, uint32_t n_pause_ms);

// ---- send and match managers ----

// The loops; they return only after order_engine_loops_stop().
void send_pack_manager_process();
void pack_match_manager_process();
// The SDK request of one packet (a copy taken under the send lock): the
// result of the SDK request, or -3 for a transport the engine cannot send.
int32_t pack_send_to_sdk(const send_pack_data_t* p_pack);
// Builds the 0xf0604 report of a packet and releases its lists. The text is
// appended to p_out when given (pushed later, outside the queue locks),
// else pushed at once. Always 0.
int32_t pack_result_report_process(send_pack_iter_t it, std::vector<std::string>* p_out = nullptr);
// Waits for the end of the caller's synchronous acknowledged command, takes
// its results and removes its queued copy. 0, -4001 on timeout, -1000.
int32_t wait_pack_match_process(send_pack_data_t* p_pack, send_pack_iter_t it);

// ---- entry points and the driver contract ----
//
// send(pack, params, row): 1. null pack or params: -1000; 2. get-data of
// row `row` (match_pack_row_at); a negative result is returned; 3.
// send_pack_insert, whose -3 refuses a command the builder did not know;
// 4. the queued copy's place, taken under the lock of the insert (only its
// waiting caller removes it);
// 5. synchronous acknowledged: wait_pack_match_process, else 0.
// get-data: clears str_data_buf, -18 for params that are not an array (or
// an empty one, where the driver says so); a (type, id) in no row of the
// command table is logged and marks e_result PACK_MATCH_ERROR (so that step
// 3 refuses it). A builder may set n_ack_state 0 for a command without an
// answer; the engine then sends it once, never offers it to unpack, never
// reports it (the driver pushes its own result) and drops it.
// unpack(sent, received): runs with both queue locks held; takes neither;
// decides by setting the sent packet's e_result (PACK_MATCH_WAIT: not its
// answer). For arr_match_tigger_device models it is also called with
// send_pack_list.end() and n_trigger_flag 1, with the receive lock alone.

// Operator commands. -1000, -3 (not bound, no row, no send function), -65
// (offline), or the send function's result.
int32_t order_send_data(send_pack_data_t* p_pack, cJSON* p_params);
// Probes and polls: -1000, -9000 (not bound or channel busy), -3, or the
// send function's result.
int32_t order_monitor_data_send_data(send_pack_data_t* p_pack, cJSON* p_params);
// The online flag of the bound device with this vi id (false when none);
// for send functions of rows with n_send_offline.
bool order_bound_online(const std::string& str_vi);
// Steps 1 to 3 of a send function; with b_no_answer n_ack_state is 0
// whatever the builder set. 0 once queued.
int32_t pack_build_insert(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index, bool b_no_answer,
                          send_pack_iter_t* p_queued = nullptr);
// The waiting shape of a send function (steps 1 to 5 above).
int32_t pack_send_data_common(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index);

int32_t str_convert_data_process(std::string* p_str, std::string* p_out);
int32_t data_convert_str_process(std::string* p_out, const unsigned char* p_data, uint32_t n_len);

// ---- reply intake ----

bool recv_uart_pack_check(uint32_t n_slot, uint32_t n_connector, unpack_pack_data_t* p_out);
bool recv_pack_in_list_check(uint32_t n_device_id);

// ---- clock and seams ----

// Engine clock in milliseconds: CLOCK_MONOTONIC unless a test set another.
uint64_t order_now_ms();
typedef uint64_t (*order_clock_fn_t)();
void order_engine_set_clock(order_clock_fn_t p_fn);
// Wakes the loops and every waiting caller to look at the clock again.
void order_engine_clock_changed();
// True when deadline `n_deadline` has passed at `n_now`.
inline bool order_time_passed(uint64_t n_deadline, uint64_t n_now) {
  return static_cast<int64_t>(n_now - n_deadline) > 0;
}

typedef int32_t (*order_sdk_send_fn_t)(const int8_t* p_data, uint32_t n_len, uint32_t n_tag, int8_t* p_reply);
// The SDK request used by the send manager (null: send_to_sdk_sync).
void order_engine_set_sdk_sender(order_sdk_send_fn_t p_fn);
typedef void (*order_report_fn_t)(const std::string& str_text, uint32_t n_code);
// Where result reports go (null: web_socket_send).
void order_engine_set_report_sink(order_report_fn_t p_fn);
// Drivers push their reports and make their own SDK requests through these,
// so the test seams above see them.
void order_push_report(const std::string& str_text, uint32_t n_code);
order_sdk_send_fn_t order_sdk_sender();
// One extra model row searched after the table (tests only; null removes).
void order_model_table_set_test_row(const match_pack_process_t* p_row);
// One model row searched before the table, so a test driver can stand in
// for a model the table names (tests only; null removes). Its row index.
void order_model_table_set_front_row(const match_pack_process_t* p_row);
#define MATCH_PACK_FRONT_ROW_INDEX 0xFFFFFFF0u
// Called by a waiting caller whose wait ended without the match's wake-up
// (its deadline came), before it takes the send lock: tests end the packet
// there, as a match landing in that gap does (null: nothing).
typedef void (*order_wait_gap_fn_t)();
void order_engine_set_wait_gap_hook(order_wait_gap_fn_t p_fn);
// One pass of each loop: packets handed to the SDK / received packets
// looked at plus packets swept.
int32_t send_pack_manager_pass();
int32_t pack_match_manager_pass();
// Stops the loops (they return) and empties the queues and lists (tests).
void order_engine_loops_stop();
void order_engine_reset();

// Hand-over of the SDK's reports to the engine (the bodies of the
// REPORT_DEVICE_ORDER_DATA and REPORT_UART_DATA handlers): parse the
// report, attribute it to a bound device and queue it. Always 0.
int32_t order_device_report_intake(const int8_t* p_data, uint32_t n_len);
int32_t order_uart_report_intake(const int8_t* p_data, uint32_t n_len);

// ---- binding, online probing, monitors and ORDER events ----
// (order_bind.cpp, order_probe.cpp, order_monitor.cpp, order_event.cpp)

#define ORDER_DEVICE_LIST_PATH "/userdata/iot/conf/device/order_device_list.json"
#define ORDER_DEVICE_LIST_BAK_PATH "/userdata/iot/conf/device/order_device_list.json.bak"
#define ORDER_MONITOR_LIST_PATH "/userdata/iot/conf/device/monitor_order_list.json"
#define ORDER_MONITOR_LIST_BAK_PATH "/userdata/iot/conf/device/monitor_order_list.json.bak"
#define ORDER_REPORT_ONLINE_STATE 0xf0605u
#define ORDER_REPORT_MONITOR_DATA 0xf0606u

// A free engine id, or -1 after 100 collisions; g_device_operation_lock held.
int get_device_bind_id();
// True when the device would duplicate a bound one; g_device_operation_lock held.
bool find_bind_device(device_bind_data_t* p_device);
bool find_device_info(device_bind_data_t* p_device);
// 0 (engine id written back), -1 no free id, -2 duplicate or unknown model,
// -5, -1000, ORDER_ERR_NOT_STORED (the bind undone). The duplicate test,
// the id draw and the append are one step under g_device_operation_lock.
int32_t order_bind_device(device_bind_data_t* p_device);
// By vi id; 0 or the disconnect's result, -2 not bound, -1000.
int32_t order_unbind_device_from_id(device_bind_data_t* p_device);
// Writes the bound devices (those named in v_without left out): 0, or
// negative when the list could not be built or written.
int32_t sync_deive_order_info_to_json();
int32_t sync_deive_order_info_to_json(const std::vector<std::string>& v_without);
int32_t deive_order_start_init();
int32_t order_bind_device_start_init(device_bind_data_t* p_device);
// SOCKET_NET_DEVICE_CONNECT of a networked device: the SDK request's result.
int32_t order_device_connect(const device_bind_data_t& st_device, bool b_enable);
// True while a networked device's connect has failed; the probe loop retries it.
bool order_device_connect_pending(int32_t n_device_id);
// Start-up, called by pack_match_init: before the loops (test rows, restore)
// and after them (probe and monitor-list loops, monitor tasks, monitor orders).
int32_t order_devices_start_init();
int32_t order_devices_start_loops();

// True while the unit is the acting backup (the three mode flags are 1).
bool order_acting_backup();

// Online probing. The loop probes a copy of each bound device without any
// engine lock held; the driver's state-monitor function gets an iterator to
// that copy and ends in order_device_online_probe (or _apply), which writes
// the outcome back to the bound device and its monitor copy by engine id:
// -9000 changes nothing, two failures in a row give offline, one success
// online, each change pushes one 0xf0605. Call with no engine lock held.
void device_state_monitor_process();
int32_t device_state_monitor_pass();
int32_t order_device_online_apply(device_bind_iter_t it, int32_t n_result);
// For a driver with its own online rule: sets the bound device (and its
// state cell and monitor copies) online or offline at once, without a
// report or miss count. 0, or -3 when it is no longer bound.
int32_t order_device_online_set(device_bind_iter_t it, bool b_online);
// The probe's parameters are p_params (kept by the caller), [] when null.
int32_t order_device_online_probe(device_bind_iter_t it, uint32_t n_cmd_type, uint32_t n_cmd_id,
                                  uint32_t n_timeout_ms, cJSON* p_params = nullptr);

// Monitors: one task per model with a data-monitor function, each on a
// thread of its own; the monitor-list loop erases unbound copies.
int32_t add_device_monitor_process(uint32_t n_device_model_id);
void device_monitor_process_create(uint32_t n_device_model_id);
int32_t remove_device_monitor_process(uint32_t n_device_model_id);
void device_monitor_list_operation();
int32_t device_monitor_list_pass();
int32_t order_device_monitor_data_process(cJSON* p_array);
// A monitor-order list the route may take: -18 when an order's "cmdId" does
// not fit in 16 bits (the monitor report would name another command), else 0.
int32_t order_monitor_list_check(const cJSON* p_array);
int32_t order_monitor_data_cache_init();
// Monitor tasks now running (tests).
int32_t order_monitor_task_count();
// Pause between passes of the monitor tasks (default 500 ms; tests).
void order_monitor_set_period_ms(uint32_t n_ms);

// Device::str_order_monitor_md5, read and replaced under its own lock.
std::string order_monitor_md5_get();
// Stores the md5 when it differs; true then.
bool order_monitor_md5_replace(const std::string& str_md5);

// Monitor data of a monitor copy (p_monitor_data, p_monitor_list_info and
// n_frist_report_flag) is only touched through these, under one data lock,
// so readers never see it freed. Drivers follow the report rule with
// order_monitor_poll_check and order_monitor_report.
// 0 when the copy may be polled, -1 without a state cell, -65 offline.
int32_t order_monitor_poll_check(device_bind_iter_t it);
// Takes the whole new monitor set (array): stores it, pushes it whole as
// 0xf0606 when the first-report flag is raised (and lowers it), else only
// the items that changed. Items pushed.
int32_t order_monitor_report(device_bind_iter_t it, cJSON* p_set);
// The same for a driver that finds the changes itself: stores p_set, pushes
// it whole when the first-report flag is raised (and lowers it), else
// p_changes when it has items. Takes both; items pushed.
int32_t order_monitor_report_changes(device_bind_iter_t it, cJSON* p_set, cJSON* p_changes);
cJSON* order_monitor_data_copy(device_bind_iter_t it);
cJSON* order_monitor_list_info_copy(device_bind_iter_t it);
void order_monitor_list_info_replace(device_bind_iter_t it, cJSON* p_orders);
// Mode 1 of a data-monitor function: frees the copy's monitor JSON; -65.
int32_t order_monitor_data_release(device_bind_iter_t it);
// Copies of every monitor copy's data in list order (routes, redundancy).
cJSON* order_monitor_data_collect();
// Redundancy push: every monitor copy that has data, in list order, with
// its vi id, state and a copy of the data (the caller frees p_data).
typedef struct order_monitor_entry_stru_t {
  std::string str_vi;
  device_state_type_e e_state;
  cJSON* p_data;
} order_monitor_entry_t;
std::vector<order_monitor_entry_t> order_monitor_entries_collect();
// Redundancy: replaces the data and state of the copy with that vi id; 0 or -3.
int32_t order_monitor_data_replace(const std::string& str_vi, cJSON* p_data, device_state_type_e e_state);

// Driver contract addition: a driver that ends a command at once (no answer
// awaited, or served outside the queue) calls this on success, so that a
// synchronous caller gets [{"valType":5,"val":0,"valDesc":"success"}].
void order_pack_leave_success(send_pack_data_t* p_pack);

// ORDER event: sends the first well-formed item; takes the array. 0 or the
// command's negative result; -e_result when the device answered with a
// failure; -5, -18, -1.
int32_t order_device_do_event(cJSON* p_array);

// Extra model rows searched after the table (test hooks only).
void order_model_table_set_test_rows(const match_pack_process_t* p_rows, uint32_t n_rows);
// Rows of the test-only drivers (model_table.cpp), for the test hooks.
extern const match_pack_process_t match_pack_test_rows[];
extern const uint32_t match_pack_test_row_count;
