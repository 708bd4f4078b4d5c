#include "order/order.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "board_root.h"
#include "http/report_bus.h"
#include "order/order_engine_internal.h"
#include "sdk_log.h"
#include "shell_run.h"
#include "thread/threadpool.h"
#include "thread/lock_check.h"
#include "unix/unix_socket.h"

#define ORDER_CONFIG_DIR "/userdata/iot/conf/device"
#define ORDER_CONFIG_FACTORY_DIR "/usr/process/etc/pexol7100/default/order_config_file/"

std::list<device_bind_data_t> device_bind_list;
std::mutex g_device_operation_lock;
std::atomic<uint8_t> g_n_device_operation_flag{0};
std::vector<int> order_device_bind_id;
std::list<device_bind_data_t> device_monitor_list;
std::mutex g_device_monitor_lock;
std::list<monitor_process_manage_t> device_monitor_process_list;
std::mutex g_device_monitor_operation_lock;
std::list<send_pack_data_t> send_pack_list;
std::mutex g_send_pack_operation_lock;
std::list<unpack_pack_data_t> recv_pack_list;
std::mutex g_recv_pack_operation_lock;
uint32_t g_pack_id = 0;
std::mutex g_pack_id_lock;
std::mutex g_splice_init_monitor_lock;

// Never destroyed: the SDK's receive threads and the engine loops may still
// notify them while the process runs its exit handlers.
thread_waker& g_send_waker = *new thread_waker;
thread_waker& g_send_lane_waker = *new thread_waker;
std::atomic<bool> g_send_lead_busy{false};
thread_waker& g_match_waker = *new thread_waker;
thread_waker& g_monitor_waker = *new thread_waker;
waker_value<uint8_t> g_monitor_info_init_flag{g_monitor_waker, 0};
waker_value<uint8_t> g_monitor_list_operation_flag{g_monitor_waker, 0};
std::atomic<bool> g_order_loops_stop{false};

namespace {

// Bound devices by vi id, and how many are bound with engine id -1 (which
// the bound list's equality matches to any vi id, so a lookup then walks
// the list as it always did). Send lock.
std::unordered_map<std::string, device_bind_iter_t> g_bound_by_vi;
size_t g_n_bound_without_id = 0;

device_bind_iter_t bound_by_key(const std::string& str_vi, int32_t n_device_id) {
  if (n_device_id == -1 && g_n_bound_without_id == 0) {
    auto it = g_bound_by_vi.find(str_vi);
    return it == g_bound_by_vi.end() ? device_bind_list.end() : it->second;
  }
  device_bind_data_t st_key;
  st_key.str_vi_device_id = str_vi;
  st_key.n_device_id = n_device_id;
  return std::find(device_bind_list.begin(), device_bind_list.end(), st_key);
}

// Queued packets by device (order_queued_of). Send lock.
std::unordered_map<uint32_t, std::vector<send_pack_iter_t>> g_queued_by_device;

uint64_t monotonic_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

std::atomic<order_clock_fn_t> g_clock_fn{nullptr};
std::atomic<order_sdk_send_fn_t> g_sdk_fn{nullptr};
std::atomic<order_report_fn_t> g_report_fn{nullptr};

int32_t default_sdk_send(const int8_t* p_data, uint32_t n_len, uint32_t n_tag, int8_t* p_reply) {
  return send_to_sdk_sync(p_data, n_len, static_cast<Socket_Tag>(n_tag), p_reply);
}

void free_json(cJSON** pp) {
  if (*pp) {
    cJSON_Delete(*pp);
    *pp = nullptr;
  }
}

bool is_uart(order_pack_type_e e) { return e == PACK_UART_485 || e == PACK_UART_232 || e == PACK_UART_422; }

}  // namespace

// ---- clock and seams ----

uint64_t order_now_ms() {
  order_clock_fn_t p_fn = g_clock_fn.load();
  return p_fn ? p_fn() : monotonic_ms();
}

void order_engine_set_clock(order_clock_fn_t p_fn) {
  g_clock_fn.store(p_fn);
  order_engine_clock_changed();
}

void order_engine_clock_changed() {
  {
    queue_lock_guard g(g_send_pack_operation_lock);
    order_wake_all_waiters();
  }
  g_send_waker.notify();
  g_send_lane_waker.notify();
  g_match_waker.notify();
}

void order_send_notify() {
  g_send_waker.notify();
  if (g_send_lead_busy.load()) g_send_lane_waker.notify();
}

void order_engine_set_sdk_sender(order_sdk_send_fn_t p_fn) { g_sdk_fn.store(p_fn); }
order_sdk_send_fn_t order_sdk_sender() {
  order_sdk_send_fn_t p_fn = g_sdk_fn.load();
  return p_fn ? p_fn : default_sdk_send;
}

void order_engine_set_report_sink(order_report_fn_t p_fn) { g_report_fn.store(p_fn); }
void order_push_report(const std::string& str_text, uint32_t n_code) {
  order_report_fn_t p_fn = g_report_fn.load();
  if (p_fn) {
    p_fn(str_text, n_code);
    return;
  }
  web_socket_send(str_text.data(), static_cast<uint32_t>(str_text.size()), n_code);
}

void order_engine_loops_stop() {
  g_order_loops_stop.store(true);
  g_send_waker.stop();
  g_send_lane_waker.stop();
  g_match_waker.stop();
}

void order_engine_reset() {
  std::lock_guard<std::mutex> gd(g_device_operation_lock);
  std::lock_guard<std::mutex> gr(g_recv_pack_operation_lock);
  std::lock_guard<std::mutex> gs(g_send_pack_operation_lock);
  for (send_pack_data_t& st : send_pack_list) {
    free_json(&st.p_param);
    free_json(&st.p_result_data);
  }
  send_pack_list.clear();
  g_queued_by_device.clear();
  order_send_lanes_reset();
  recv_pack_list.clear();
  device_bind_list.clear();
  g_bound_by_vi.clear();
  g_n_bound_without_id = 0;
  {
    std::lock_guard<std::mutex> g(g_pack_id_lock);
    g_pack_id = 0;
  }
  g_order_loops_stop.store(false);
  g_send_waker.restart();
  g_send_lane_waker.restart();
  g_match_waker.restart();
}

// ---- start-up ----

int32_t pack_match_init() {
  LOGI(LOG_DEVICE, "start");
  // Bound devices first, then the managers, then probing and monitors.
  order_devices_start_init();
  Threadpool::get_instance()->submit(pack_match_manager_process);
  Threadpool::get_instance()->submit(send_pack_manager_process);
  order_devices_start_loops();

  // The factory order configuration is copied over the device folder on
  // every start (same-named files replaced).
  const std::string str_dir = board_path(ORDER_CONFIG_DIR);
  shell_run({"mkdir", "-p", str_dir});
  const std::string str_factory = board_path(ORDER_CONFIG_FACTORY_DIR);
  shell_run({"cp", "-r", str_factory, str_dir + "/."});
  LOGI(LOG_DEVICE, "end:%d", 0);
  return 0;
}

uint32_t get_pack_id() {
  std::lock_guard<std::mutex> g(g_pack_id_lock);
  uint32_t n_id = g_pack_id;
  g_pack_id = (g_pack_id < 0xFFFFFFFFu) ? g_pack_id + 1 : 0;
  return n_id;
}

int32_t get_pack_timeout_data(send_pack_data_t* p_pack) {
  LOGI(LOG_DEVICE, "start");
  if (!p_pack) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
    return ORDER_ERR_NULL;
  }
  uint64_t n_deadline = order_now_ms() + p_pack->n_timeout_ms;
  p_pack->st_ts.tv_sec = static_cast<time_t>(n_deadline / 1000u);
  p_pack->st_ts.tv_nsec = static_cast<long>((n_deadline % 1000u) * 1000000u);
  LOGI(LOG_DEVICE, "end:%d", 0);
  return 0;
}

namespace {

// Heap wait objects of a synchronous acknowledged packet; the condition
// variable waits on CLOCK_MONOTONIC.
bool make_wait_objects(send_pack_data_t* p_pack) {
  pthread_mutex_t* p_lock = new (std::nothrow) pthread_mutex_t;
  pthread_cond_t* p_cond = new (std::nothrow) pthread_cond_t;
  if (!p_lock || !p_cond) {
    delete p_lock;
    delete p_cond;
    return false;
  }
  pthread_condattr_t st_attr;
  pthread_condattr_init(&st_attr);
  pthread_condattr_setclock(&st_attr, CLOCK_MONOTONIC);
  bool b_ok = pthread_mutex_init(p_lock, nullptr) == 0;
  if (b_ok && pthread_cond_init(p_cond, &st_attr) != 0) {
    pthread_mutex_destroy(p_lock);
    b_ok = false;
  }
  pthread_condattr_destroy(&st_attr);
  if (!b_ok) {
    delete p_lock;
    delete p_cond;
    return false;
  }
  p_pack->st_wait_lock = p_lock;
  p_pack->st_wait_signal = p_cond;
  return true;
}

}  // namespace

int32_t send_pack_insert(send_pack_data_t* p_pack, send_pack_iter_t* p_queued) {
  LOGI(LOG_DEVICE, "start");
  if (!p_pack) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
    return ORDER_ERR_NULL;
  }
  // The builder found no row for this command: nothing sensible to send.
  if (p_pack->e_result == PACK_MATCH_ERROR) {
    LOGE(LOG_DEVICE, "unknown command deviceId:%s cmd_type:%u cmd_id:%u", p_pack->str_vi_device_id.c_str(),
         p_pack->n_cmd_type, p_pack->n_cmd_id);
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NOT_FOUND);
    return ORDER_ERR_NOT_FOUND;
  }
  p_pack->n_pack_enqueue_time = order_now_ms();
  p_pack->n_pack_id = get_pack_id();
  p_pack->e_result = PACK_MATCH_WAIT;
  p_pack->st_wait_signal = nullptr;
  p_pack->st_wait_lock = nullptr;
  p_pack->n_wait_done = 0;
  p_pack->b_send_state = false;
  if (p_pack->n_ack_state == 1 && p_pack->n_sync_flag == 1 && !make_wait_objects(p_pack)) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
    return ORDER_ERR_NULL;
  }
  // The queue's node is made here and only linked in under the lock.
  std::list<send_pack_data_t> arr_node(1, *p_pack);
  send_pack_data_t& st_copy = arr_node.front();
  st_copy.p_result_data = nullptr;
  st_copy.p_param = p_pack->p_param ? cJSON_Duplicate(p_pack->p_param, 1) : nullptr;
  LOGI(LOG_DEVICE, "insert_list deviceId:%d device_model_id:%d communication_type:%d packId:%d ",
       static_cast<int>(p_pack->n_device_id), static_cast<int>(p_pack->n_device_model_id),
       static_cast<int>(p_pack->e_type), static_cast<int>(p_pack->n_pack_id));
  {
    queue_lock_guard g(g_send_pack_operation_lock);
    const send_pack_iter_t it = arr_node.begin();
    send_pack_list.splice(send_pack_list.end(), arr_node);
    g_queued_by_device[it->n_device_id].push_back(it);
    if (p_queued) *p_queued = it;
  }
  order_send_notify();
  LOGI(LOG_DEVICE, "end:%d", 0);
  return 0;
}

int32_t recv_pack_insert(unpack_pack_data_t* p_pack) {
  LOGI(LOG_DEVICE, "start");
  if (!p_pack) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
    return ORDER_ERR_NULL;
  }
  p_pack->n_pack_enqueue_time = order_now_ms();
  {
    queue_lock_guard g(g_recv_pack_operation_lock);
    recv_pack_list.push_back(*p_pack);
  }
  g_match_waker.notify();
  LOGI(LOG_DEVICE, "end:%d", 0);
  return 0;
}

// ---- bound devices ----

device_bind_iter_t order_find_bound_by_vi(const std::string& str_vi) {
  assert_held(g_send_pack_operation_lock);
  return bound_by_key(str_vi, -1);
}

void order_bound_append(const device_bind_data_t& st) {
  assert_held(g_send_pack_operation_lock);
  device_bind_list.push_back(st);
  g_bound_by_vi.emplace(st.str_vi_device_id, std::prev(device_bind_list.end()));
  if (st.n_device_id == -1) ++g_n_bound_without_id;
  order_send_notify();
  g_monitor_waker.notify();
}

void order_bound_erase(device_bind_iter_t it) {
  assert_held(g_send_pack_operation_lock);
  const std::string str_vi = it->str_vi_device_id;
  if (it->n_device_id == -1 && g_n_bound_without_id > 0) --g_n_bound_without_id;
  auto it_vi = g_bound_by_vi.find(str_vi);
  const bool b_indexed = it_vi != g_bound_by_vi.end() && it_vi->second == it;
  device_bind_list.erase(it);
  if (!b_indexed) return;
  // Another entry of the same vi id, if one was ever appended, is the one
  // a walk would find now.
  g_bound_by_vi.erase(it_vi);
  auto it_next = std::find_if(device_bind_list.begin(), device_bind_list.end(),
                              [&](const device_bind_data_t& st) { return st.str_vi_device_id == str_vi; });
  if (it_next != device_bind_list.end()) g_bound_by_vi.emplace(str_vi, it_next);
}

const std::vector<send_pack_iter_t>* order_queued_of(uint32_t n_device_id) {
  assert_held(g_send_pack_operation_lock);
  auto it = g_queued_by_device.find(n_device_id);
  return it == g_queued_by_device.end() || it->second.empty() ? nullptr : &it->second;
}

void order_send_pack_erase(send_pack_iter_t it, std::list<send_pack_data_t>* p_out) {
  assert_held(g_send_pack_operation_lock);
  // A device's entry stays when its last packet goes: its next command
  // reuses it instead of allocating under the lock.
  auto it_dev = g_queued_by_device.find(it->n_device_id);
  if (it_dev != g_queued_by_device.end()) {
    std::vector<send_pack_iter_t>& arr = it_dev->second;
    arr.erase(std::remove(arr.begin(), arr.end(), it), arr.end());
  }
  if (p_out)
    p_out->splice(p_out->end(), send_pack_list, it);
  else
    send_pack_list.erase(it);
}

device_bind_iter_t order_find_bound_by_id(uint32_t n_device_id) {
  assert_held(g_send_pack_operation_lock);
  return std::find_if(device_bind_list.begin(), device_bind_list.end(), [&](const device_bind_data_t& st) {
    return static_cast<uint32_t>(st.n_device_id) == n_device_id;
  });
}

int32_t order_channel_state_set(const std::string& str_vi_device_id, bool b_state) {
  device_bind_iter_t it = order_find_bound_by_vi(str_vi_device_id);
  if (it == device_bind_list.end()) {
    LOGE(LOG_DEVICE, "not find deviceId:%s", str_vi_device_id.c_str());
    return ORDER_ERR_NOT_FOUND;
  }
  it->b_communication_channel_state = b_state;
  // A freed channel may let the device's next packet go.
  if (b_state) order_send_notify();
  return 0;
}

void order_channel_state_log(const std::string& str_vi_device_id, bool b_state) {
  LOGI(LOG_DEVICE, "update_deivce_communication_channel_state [%s] [%d]", str_vi_device_id.c_str(),
       static_cast<int>(b_state));
}

int32_t update_deivce_communication_channel_state(std::string str_vi_device_id, bool b_state) {
  const int32_t n_ret = order_channel_state_set(str_vi_device_id, b_state);
  if (n_ret == 0) order_channel_state_log(str_vi_device_id, b_state);
  return n_ret;
}

int32_t get_deivce_communication_channel_state(std::string str_vi_device_id, bool* p_state) {
  device_bind_iter_t it = order_find_bound_by_vi(str_vi_device_id);
  if (it == device_bind_list.end()) {
    LOGE(LOG_DEVICE, "not find deviceId:%s", str_vi_device_id.c_str());
    return ORDER_ERR_NOT_FOUND;
  }
  if (p_state) *p_state = it->b_communication_channel_state;
  return 0;
}

int32_t device_bind_list_insert(const device_bind_data_t& st_device) {
  std::lock_guard<std::mutex> gd(g_device_operation_lock);
  std::lock_guard<std::mutex> gs(g_send_pack_operation_lock);
  if (std::find(device_bind_list.begin(), device_bind_list.end(), st_device) != device_bind_list.end())
    return ORDER_ERR_NOT_BOUND;
  order_bound_append(st_device);
  return 0;
}

int32_t device_bind_list_erase(const std::string& str_vi_device_id) {
  std::lock_guard<std::mutex> gd(g_device_operation_lock);
  std::lock_guard<std::mutex> gs(g_send_pack_operation_lock);
  device_bind_iter_t it = order_find_bound_by_vi(str_vi_device_id);
  if (it == device_bind_list.end()) return ORDER_ERR_NOT_FOUND;
  order_bound_erase(it);
  order_send_notify();
  return 0;
}

int32_t device_bind_list_set_online(const std::string& str_vi_device_id, bool b_online) {
  std::lock_guard<std::mutex> gd(g_device_operation_lock);
  std::lock_guard<std::mutex> gs(g_send_pack_operation_lock);
  device_bind_iter_t it = order_find_bound_by_vi(str_vi_device_id);
  if (it == device_bind_list.end()) return ORDER_ERR_NOT_FOUND;
  it->b_online_state = b_online;
  return 0;
}

int32_t order_device_send_pause(uint32_t n_device_id, uint32_t n_pause_ms) {
  device_bind_iter_t it = order_find_bound_by_id(n_device_id);
  if (it == device_bind_list.end()) return ORDER_ERR_NOT_FOUND;
  it->n_send_not_before_ms = order_now_ms() + n_pause_ms;
  return 0;
}

// ---- entry points ----

namespace {

// Addressing of a bound device, copied under the send lock.
struct bound_copy_t {
  bool b_found = false;
  device_bind_data_t st;
};

bound_copy_t copy_bound(const std::string& str_vi, int32_t n_device_id, bool b_by_id_too) {
  bound_copy_t r;
  queue_lock_guard g(g_send_pack_operation_lock);
  device_bind_iter_t it = bound_by_key(str_vi, b_by_id_too ? n_device_id : -1);
  if (it != device_bind_list.end()) {
    r.b_found = true;
    r.st = *it;
  }
  return r;
}

void address_pack(send_pack_data_t* p_pack, const device_bind_data_t& st, cJSON* p_params) {
  p_pack->n_device_id = static_cast<uint32_t>(st.n_device_id);
  p_pack->n_device_model_id = st.n_device_model_id;
  p_pack->e_type = st.e_type;
  p_pack->n_slot = st.n_slot;
  p_pack->n_connctor = st.n_connctor;
  p_pack->n_cascadeId = st.n_cascadeId;
  p_pack->str_ip_info = st.str_ip_info;
  p_pack->str_port_info = st.str_port_info;
  p_pack->p_result_data = nullptr;
  p_pack->n_ack_state = 1;
  // A pack reused from an earlier command still carries its outcome.
  p_pack->e_result = PACK_MATCH_WAIT;
  if (!p_pack->p_param && p_params) p_pack->p_param = cJSON_Duplicate(p_params, 1);
}

int32_t call_send(send_pack_data_t* p_pack, cJSON* p_params, const char* str_vi) {
  uint32_t n_index = 0;
  const match_pack_process_t* p_row = match_pack_find_row(p_pack->n_device_model_id, &n_index);
  if (!p_row) {
    LOGE(LOG_DEVICE, "no find get_function");
    return ORDER_ERR_NOT_FOUND;
  }
  if (!p_row->send_data_process_func) {
    LOGE(LOG_DEVICE, "function is null deviceId:%d device_model_id:%d", static_cast<int>(p_pack->n_device_id),
         static_cast<int>(p_pack->n_device_model_id));
    return ORDER_ERR_NOT_FOUND;
  }
  LOGI(LOG_DEVICE, "deviceID:%s n_ack_state:%d n_sync_flag:%d", str_vi, p_pack->n_ack_state, p_pack->n_sync_flag);
  return p_row->send_data_process_func(p_pack, p_params, n_index);
}

}  // namespace

int32_t order_send_data(send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  if (!p_pack || !p_params) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
    return ORDER_ERR_NULL;
  }
  int32_t n_ret = 0;
  bound_copy_t st_dev = copy_bound(p_pack->str_vi_device_id, static_cast<int32_t>(p_pack->n_device_id), true);
  if (!st_dev.b_found) {
    LOGE(LOG_DEVICE, "Not bind deviceID:%s", p_pack->str_vi_device_id.c_str());
    n_ret = ORDER_ERR_NOT_FOUND;
  } else {
    address_pack(p_pack, st_dev.st, p_params);
    p_pack->str_sn = st_dev.st.str_sn;
    const match_pack_process_t* p_row = match_pack_find_row(p_pack->n_device_model_id, nullptr);
    if (!st_dev.st.b_online_state && !(p_row && p_row->n_send_offline)) {
      LOGE(LOG_DEVICE, "offline deviceID:%s", p_pack->str_vi_device_id.c_str());
      n_ret = ORDER_ERR_OFFLINE;
    } else {
      get_pack_timeout_data(p_pack);
      n_ret = call_send(p_pack, p_params, p_pack->str_vi_device_id.c_str());
    }
  }
  free_json(&p_pack->p_param);
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

bool order_bound_online(const std::string& str_vi) {
  bound_copy_t st_dev = copy_bound(str_vi, -1, false);
  return st_dev.b_found && st_dev.st.b_online_state;
}

int32_t order_monitor_data_send_data(send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  if (!p_pack) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
    return ORDER_ERR_NULL;
  }
  int32_t n_ret = 0;
  bound_copy_t st_dev = copy_bound(p_pack->str_vi_device_id, -1, false);
  if (!st_dev.b_found) {
    LOGI(LOG_DEVICE, "ERROR get_deivce_communication_channel_state deviceId:%s", p_pack->str_vi_device_id.c_str());
    n_ret = ORDER_ERR_CHANNEL_BUSY;
  } else if (!st_dev.st.b_communication_channel_state) {
    // A probe or poll never waits behind another command of the device.
    LOGI(LOG_DEVICE, "Channel occupied deviceId:%s", p_pack->str_vi_device_id.c_str());
    n_ret = ORDER_ERR_CHANNEL_BUSY;
  } else {
    address_pack(p_pack, st_dev.st, p_params);
    get_pack_timeout_data(p_pack);
    n_ret = call_send(p_pack, p_params, p_pack->str_vi_device_id.c_str());
  }
  free_json(&p_pack->p_param);
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

int32_t pack_build_insert(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index, bool b_no_answer,
                          send_pack_iter_t* p_queued) {
  if (!p_pack || !p_params) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
    return ORDER_ERR_NULL;
  }
  p_pack->p_result_data = nullptr;
  const match_pack_process_t* p_row = match_pack_row_at(n_index);
  if (!p_row || !p_row->get_data_process_func) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NOT_FOUND);
    return ORDER_ERR_NOT_FOUND;
  }
  int32_t n_ret = p_row->get_data_process_func(p_pack, p_params);
  if (n_ret < 0) {
    LOGE(LOG_DEVICE, "error code %d", n_ret);
    return n_ret;
  }
  if (b_no_answer) p_pack->n_ack_state = 0;
  n_ret = send_pack_insert(p_pack, p_queued);
  if (n_ret < 0) {
    LOGE(LOG_DEVICE, "error code %d", n_ret);
    return n_ret;
  }
  LOGI(LOG_DEVICE, "pack_id:%d deviceId:%s", static_cast<int>(p_pack->n_pack_id), p_pack->str_vi_device_id.c_str());
  return 0;
}

int32_t pack_send_data_common(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index) {
  LOGI(LOG_DEVICE, "start");
  send_pack_iter_t it;
  int32_t n_ret = pack_build_insert(p_pack, p_params, n_index, false, &it);
  if (n_ret < 0) return n_ret;
  // Only a packet that waits for its answer is waited for: one sent without
  // an answer may already be sent and swept, which is no failure. Its
  // queued copy stays until this caller takes it out.
  if (p_pack->n_sync_flag == 1 && p_pack->n_ack_state == 1) {
    n_ret = wait_pack_match_process(p_pack, it);
    if (n_ret < 0) LOGE(LOG_DEVICE, "error code %d", n_ret);
  }
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

// ---- byte helpers ----

int32_t str_convert_data_process(std::string* p_str, std::string* p_out) {
  LOGI(LOG_DEVICE, "start");
  if (!p_str || !p_out) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
    return ORDER_ERR_NULL;
  }
  p_out->clear();
  const std::string& s = *p_str;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    if (i >= s.size()) break;
    size_t j = s.find(' ', i);
    if (j == std::string::npos) j = s.size();
    std::string str_token = s.substr(i, j - i);
    unsigned long n_val = std::strtoul(str_token.c_str(), nullptr, 16);
    p_out->push_back(static_cast<char>(n_val & 0xFFu));
    i = j;
  }
  LOGI(LOG_DEVICE, "end : %d", 0);
  return 0;
}

int32_t data_convert_str_process(std::string* p_out, const unsigned char* p_data, uint32_t n_len) {
  if (!p_out || (!p_data && n_len > 0)) return ORDER_ERR_NULL;
  p_out->clear();
  if (n_len) p_out->assign(reinterpret_cast<const char*>(p_data), n_len);
  return 0;
}

// ---- reply intake ----

bool recv_uart_pack_check(uint32_t n_slot, uint32_t n_connector, unpack_pack_data_t* p_out) {
  LOGI(LOG_DEVICE, "start");
  if (!p_out) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
    return false;
  }
  bool b_state = false;
  {
    queue_lock_guard g(g_send_pack_operation_lock);
    for (const send_pack_data_t& st : send_pack_list) {
      if (st.n_slot == n_slot && st.n_connctor == n_connector && is_uart(st.e_type)) {
        p_out->n_device_id = st.n_device_id;
        b_state = true;
        break;
      }
    }
  }
  if (!b_state) {
    std::lock_guard<std::mutex> g(g_device_monitor_lock);
    if (g_n_device_operation_flag.load() == 1) {
      LOGI(LOG_DEVICE, "tigger device g_n_device_operation_flag:%d", 1);
    } else {
      for (const device_bind_data_t& st : device_monitor_list) {
        if (st.n_slot == n_slot && st.n_connctor == n_connector && is_uart(st.e_type)) {
          p_out->n_device_id = static_cast<uint32_t>(st.n_device_id);
          p_out->n_device_model_id = st.n_device_model_id;
          p_out->p_monitor_info = st.p_monitor_info;
          p_out->p_monitor_owner = st.p_monitor_owner;
          b_state = true;
          break;
        }
      }
    }
  }
  if (!b_state) LOGI(LOG_DEVICE, "send_pack_list and tigger no find slot:%d connector:%d", n_slot, n_connector);
  LOGI(LOG_TRIGGER, "end b_state:%d", static_cast<int>(b_state));
  return b_state;
}

bool recv_pack_in_list_check(uint32_t n_device_id) {
  LOGI(LOG_DEVICE, "start");
  bool b_state = false;
  {
    queue_lock_guard g(g_send_pack_operation_lock);
    if (send_pack_list.empty()) {
      LOGE(LOG_DEVICE, "send_pack_list.size() is 0");
    } else {
      b_state = order_queued_of(n_device_id) != nullptr;
      if (!b_state) LOGE(LOG_DEVICE, "send_pack_list no find deviceId:%d", static_cast<int>(n_device_id));
    }
  }
  LOGI(LOG_TRIGGER, "end : %d", static_cast<int>(b_state));
  return b_state;
}
