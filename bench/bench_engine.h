// The order-device engine for a benchmark: its send and match loops over
// devices bound here, the SDK played by a sender that answers in process
// (through the reply intake), the loopback floor row set. At the end every
// monitor copy is released, the loops stop and the engine is emptied.
#pragma once
#include <cjson/cJSON.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_loop_row.h"
#include "order/order.h"

namespace bench {

class engine_loops {
 public:
  explicit engine_loops(order_sdk_send_fn_t p_sender, order_report_fn_t p_sink = drop_report) {
    order_engine_reset();
    order_engine_set_sdk_sender(p_sender);
    order_engine_set_report_sink(p_sink);
    order_model_table_set_test_row(&g_loop_row);
  }
  engine_loops(const engine_loops&) = delete;
  engine_loops& operator=(const engine_loops&) = delete;

  // Bound and online, without a monitor copy.
  void bind(const std::string& vi, int32_t id, uint32_t model) { device_bind_list_insert(record(vi, id, model)); }
  // Bound as binding leaves a device: online, with its monitor copy.
  void bind_monitored(const std::string& vi, int32_t id, uint32_t model) {
    device_bind_data_t d = record(vi, id, model);
    d.n_frist_report_flag = 1;
    d.p_device_state = new device_state_type_e(DEVICE_ONLINE);
    cells_.push_back(d.p_device_state);
    device_bind_list_insert(d);
    std::lock_guard<std::mutex> g(g_device_monitor_lock);
    device_monitor_list.push_back(d);
  }
  // The loops, once the devices are bound.
  void start() {
    send_ = std::thread(send_pack_manager_process);
    match_ = std::thread(pack_match_manager_process);
  }

  ~engine_loops() {
    {
      std::lock_guard<std::mutex> g(g_device_monitor_lock);
      for (auto it = device_monitor_list.begin(); it != device_monitor_list.end(); ++it) {
        const match_pack_process_t* p_row = match_pack_find_row(it->n_device_model_id, nullptr);
        if (p_row && p_row->device_data_monitor_process_func) p_row->device_data_monitor_process_func(it, 1);
      }
      device_monitor_list.clear();
    }
    order_engine_loops_stop();
    if (send_.joinable()) send_.join();
    if (match_.joinable()) match_.join();
    order_engine_reset();
    order_engine_set_sdk_sender(nullptr);
    order_engine_set_report_sink(nullptr);
    order_model_table_set_test_row(nullptr);
    for (device_state_type_e* c : cells_) delete c;
  }

 private:
  static device_bind_data_t record(const std::string& vi, int32_t id, uint32_t model) {
    device_bind_data_t d;
    d.str_vi_device_id = vi;
    d.n_device_id = id;
    d.n_device_model_id = model;
    d.e_type = PACK_NET_TCP;
    d.str_ip_info = "127.0.0.1";
    d.str_port_info = "5000";
    d.b_online_state = true;
    d.b_communication_channel_state = true;
    return d;
  }

  std::thread send_, match_;
  std::vector<device_state_type_e*> cells_;
};

// One synchronous command as a client sends it; its result freed.
inline int32_t sync_command(const std::string& vi, uint32_t type, uint32_t id, cJSON* params) {
  send_pack_data_t p;
  p.str_vi_device_id = vi;
  p.n_device_id = static_cast<uint32_t>(-1);
  p.n_cmd_type = type;
  p.n_cmd_id = id;
  p.n_timeout_ms = 5000;
  p.n_sync_flag = 1;
  int32_t r = order_send_data(&p, params);
  cJSON_Delete(p.p_result_data);
  return r;
}

}  // namespace bench
