// Online-state probing of the bound devices, and the online rule that every
// driver's state-monitor function ends in.
#include <cjson/cJSON.h>
#include <unistd.h>

#include <algorithm>

#include "device/device.h"
#include "order/order.h"
#include "order/order_engine_internal.h"
#include "sdk_log.h"

namespace {

constexpr uint32_t PROBE_PERIOD_MS = 3000;
constexpr uint32_t BACKUP_WAIT_MS = 500;

bool is_net(order_pack_type_e e) { return e == PACK_NET_TCP || e == PACK_NET_UDP; }

bool has_bound_devices() {
  std::lock_guard<std::mutex> gd(g_device_operation_lock);
  return !device_bind_list.empty();
}

void push_online_report(const std::string& str_vi, bool b_online) {
  cJSON* p_obj = cJSON_CreateObject();
  if (!p_obj) return;
  cJSON_AddStringToObject(p_obj, "deviceId", str_vi.c_str());
  cJSON_AddNumberToObject(p_obj, "state", b_online ? 1 : 0);
  char* p_text = cJSON_PrintUnformatted(p_obj);
  cJSON_Delete(p_obj);
  if (!p_text) return;
  LOGI(LOG_DEVICE, "report: %s", p_text);
  order_push_report(p_text, ORDER_REPORT_ONLINE_STATE);
  cJSON_free(p_text);
}

// The bound device a probe copy was taken of; both engine locks held.
device_bind_iter_t find_live(int32_t n_id, const std::string& str_vi) {
  return std::find_if(device_bind_list.begin(), device_bind_list.end(), [&](const device_bind_data_t& b) {
    return b.n_device_id == n_id && b.str_vi_device_id == str_vi;
  });
}

// The monitor copies follow the bound device's online flag.
void copies_online(int32_t n_id, const std::string& str_vi, bool b_online) {
  std::lock_guard<std::mutex> gm(g_device_monitor_lock);
  for (device_bind_data_t& m : device_monitor_list) {
    if (m.n_device_id == n_id && m.str_vi_device_id == str_vi) m.b_online_state = b_online;
  }
}

}  // namespace

bool order_acting_backup() { return Device::get_instance()->st_mode_data.acting_backup(); }

int32_t order_device_online_apply(device_bind_iter_t it, int32_t n_result) {
  // A busy channel says nothing about the device.
  if (n_result == ORDER_ERR_CHANNEL_BUSY) return 0;
  const int32_t n_id = it->n_device_id;
  const std::string str_vi = it->str_vi_device_id;
  bool b_old = false;
  bool b_now = false;
  bool b_found = false;
  {
    std::lock_guard<std::mutex> gd(g_device_operation_lock);
    std::lock_guard<std::mutex> gs(g_send_pack_operation_lock);
    auto live = find_live(n_id, str_vi);
    if (live != device_bind_list.end()) {
      b_found = true;
      b_old = live->b_online_state;
      if (n_result < 0) {
        if (++live->n_online_count > 1) {
          live->b_online_state = false;
          live->n_online_count = 0;
          if (live->p_device_state) __atomic_store_n(live->p_device_state, DEVICE_OFFLINE, __ATOMIC_RELEASE);
        }
      } else {
        live->b_online_state = true;
        live->n_online_count = 0;
        if (live->p_device_state) __atomic_store_n(live->p_device_state, DEVICE_ONLINE, __ATOMIC_RELEASE);
      }
      b_now = live->b_online_state;
      if (&*live != &*it) {
        it->b_online_state = b_now;
        it->n_online_count = live->n_online_count;
      }
    }
  }
  // Unbound meanwhile: its state is nobody's concern any more.
  if (!b_found) return 0;
  copies_online(n_id, str_vi, b_now);
  if (b_now != b_old) push_online_report(str_vi, b_now);
  return 0;
}

int32_t order_device_online_set(device_bind_iter_t it, bool b_online) {
  const int32_t n_id = it->n_device_id;
  const std::string str_vi = it->str_vi_device_id;
  it->b_online_state = b_online;
  bool b_found = false;
  {
    std::lock_guard<std::mutex> gd(g_device_operation_lock);
    std::lock_guard<std::mutex> gs(g_send_pack_operation_lock);
    auto live = find_live(n_id, str_vi);
    if (live != device_bind_list.end()) {
      b_found = true;
      live->b_online_state = b_online;
      live->n_online_count = 0;
      if (live->p_device_state)
        __atomic_store_n(live->p_device_state, b_online ? DEVICE_ONLINE : DEVICE_OFFLINE, __ATOMIC_RELEASE);
    }
  }
  if (!b_found) return ORDER_ERR_NOT_FOUND;
  copies_online(n_id, str_vi, b_online);
  return 0;
}

int32_t order_device_online_probe(device_bind_iter_t it, uint32_t n_cmd_type, uint32_t n_cmd_id,
                                  uint32_t n_timeout_ms, cJSON* p_params) {
  send_pack_data_t st_pack;
  st_pack.n_device_model_id = it->n_device_model_id;
  st_pack.str_vi_device_id = it->str_vi_device_id;
  st_pack.n_cmd_type = n_cmd_type;
  st_pack.n_cmd_id = n_cmd_id;
  st_pack.n_timeout_ms = n_timeout_ms;
  st_pack.n_ack_state = 1;
  st_pack.n_sync_flag = 1;
  cJSON* p_empty = p_params ? nullptr : cJSON_CreateArray();
  int32_t n_ret = order_monitor_data_send_data(&st_pack, p_params ? p_params : p_empty);
  cJSON_Delete(p_empty);
  if (st_pack.p_result_data) cJSON_Delete(st_pack.p_result_data);
  if (st_pack.p_param) cJSON_Delete(st_pack.p_param);
  // A device that answers is there, even when its answer is a failure:
  // only a probe nobody answered counts against it.
  if (n_ret == 0 && st_pack.e_result == PACK_MATCH_TIMEOUT) n_ret = -static_cast<int32_t>(st_pack.e_result);
  order_device_online_apply(it, n_ret);
  return n_ret;
}

int32_t device_state_monitor_pass() {
  // Snapshot under the lock; the probes run without it, so binding,
  // unbinding and the list routes never wait for a pass.
  std::list<device_bind_data_t> arr_copy;
  {
    std::lock_guard<std::mutex> gd(g_device_operation_lock);
    // The send loops write a record's channel state under the send lock.
    std::lock_guard<std::mutex> gs(g_send_pack_operation_lock);
    for (const device_bind_data_t& st : device_bind_list) {
      arr_copy.push_back(st);
      device_bind_data_t& c = arr_copy.back();
      // The copy shares nothing that the monitor-list loop may free.
      c.p_device_state = nullptr;
      c.p_monitor_data = nullptr;
      c.p_monitor_list_info = nullptr;
      c.p_monitor_info = nullptr;
    }
  }
  int32_t n_probed = 0;
  for (auto it = arr_copy.begin(); it != arr_copy.end(); ++it) {
    if (order_acting_backup()) {
      order_monitor_pause(BACKUP_WAIT_MS);
      LOGI(LOG_DEVICE, "#### backup mode , stop run...");
      continue;
    }
    if (g_n_device_operation_flag.load() == 1) {
      LOGI(LOG_DEVICE, "g_n_device_operation_flag:%d", 1);
      break;
    }
    // A device that could not be reached when connected is connected again
    // on every pass until it works.
    if (is_net(it->e_type) && order_device_connect_pending(it->n_device_id)) {
      bool b_bound;
      {
        std::lock_guard<std::mutex> gd(g_device_operation_lock);
        b_bound = std::any_of(device_bind_list.begin(), device_bind_list.end(),
                              [&](const device_bind_data_t& b) { return b.n_device_id == it->n_device_id; });
      }
      int32_t n_connect = b_bound ? order_device_connect(*it, true) : -1;
      // Without a probe nothing else would ever set it online again.
      const match_pack_process_t* p_row = match_pack_find_row(it->n_device_model_id, nullptr);
      if (n_connect >= 0 && (!p_row || !p_row->device_state_monitor_process_func)) order_device_online_apply(it, 0);
    }
    uint32_t n_index = 0;
    const match_pack_process_t* p_row = match_pack_find_row(it->n_device_model_id, &n_index);
    if (!p_row || !p_row->device_state_monitor_process_func) continue;
    p_row->device_state_monitor_process_func(it, n_index);
    ++n_probed;
  }
  return n_probed;
}

void device_state_monitor_process() {
  LOGI(LOG_DEVICE, "start");
  for (;;) {
    // Every binding wakes it (device_bind_list_insert).
    if (!g_monitor_waker.wait_until_ready(has_bound_devices)) return;
    if (order_acting_backup()) {
      if (!order_monitor_pause(BACKUP_WAIT_MS)) return;
      LOGI(LOG_DEVICE, "#### backup mode , stop run...");
      continue;
    }
    device_state_monitor_pass();
    if (!g_monitor_waker.sleep_for(PROBE_PERIOD_MS)) return;
  }
}
