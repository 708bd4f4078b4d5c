// Relay ports: level commands, timed pulses, the level report and the
// three relay routes.
//
// A pulse switches on from a pool task, then waits on the service timer
// (thread/timer.h: one thread for every timed job, so long pulses hold no
// pool worker) and switches off from another pool task. Every command for a relay takes a new number
// from one counter that never restarts; each step of a pulse checks, under
// interface_operation_lock, that its number is still the relay's latest, so
// a newer command always wins and at most one pulse of a relay acts.
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/report_bus.h"
#include "interface/interface.h"
#include "interface/interface_port_request.h"
#include "kpx_central_ctrl.pb.h"
#include "kpx_public.pb.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "thread/threadpool.h"
#include "thread/timer.h"

#define RELAY_STATE_REPORT 0x63302u
#define RELAY_CTRL_URI "/quelm/v1/interface/relay-ctrl"
#define RELAY_COMMAND_WAIT_MS 50
#define RELAY_PULSE_STEP_MS 10

namespace {

// Latest command number per relay port id; guarded by
// interface_operation_lock. Kept across a card going offline and back.
std::map<uint32_t, uint64_t> g_relay_latest;
std::atomic<uint64_t> g_relay_counter{0};

relay_info_t* find_relay(uint32_t n_id, interface_info_t** pp_slot = nullptr) {
  return port_by_id(&interface_info_t::relay_info, n_id, pp_slot);
}

int32_t relay_send(uint32_t n_id, uint32_t n_mode, uint32_t n_state) {
  ApiRelayInfoPb msg;
  msg.mutable_interface()->set_slot(interface_port_slot(n_id));
  msg.mutable_interface()->set_connector(interface_port_connector(n_id));
  msg.set_mode(static_cast<RelayModeEnum>(n_mode));
  msg.set_state(n_state);
  return sdk_request(msg, SOCKET_RELAY_SET);
}

// Whether the pulse numbered n_generation still owns the relay; the caller
// holds interface_operation_lock.
bool pulse_current(uint32_t n_id, uint64_t n_generation) {
  auto it = g_relay_latest.find(n_id);
  return it != g_relay_latest.end() && it->second == n_generation;
}

// Switch-off of a pulse (pool task).
void relay_pulse_off(uint32_t n_id, uint64_t n_generation) {
  Interface* p_this = Interface::get_instance();
  std::lock_guard<std::mutex> lk(p_this->interface_operation_lock);
  if (!pulse_current(n_id, n_generation)) return;  // a newer command took the relay
  interface_info_t* p_slot = nullptr;
  relay_info_t* p_relay = find_relay(n_id, &p_slot);
  if (p_relay == nullptr) {
    LOGD(LOG_CENTRAL_CTRL, "relay_delay_close");
    return;
  }
  int32_t n_ret = relay_send(n_id, RELAY_MODE_CONTROL, 0);
  LOGI(LOG_CENTRAL_CTRL, "relay 0 n_ret %d\n", n_ret);
  Interface::port_obj_set(p_relay->p_json, "state", mio_json_createnumber(0));
  n_ret = Interface::write_json_to_file(*p_slot);
  if (n_ret < 0) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
    return;
  }
  Interface::relay_state_change(n_id, 0);
}

void pulse_submit_off(uint32_t n_id, uint64_t n_generation) {
  Threadpool::get_instance()->submit([n_id, n_generation] { relay_pulse_off(n_id, n_generation); });
}

}  // namespace

int32_t Interface::relay_ctrl(uint32_t n_relay_id, cJSON* p_json, uint32_t n_save) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  int n_mode = mio_json_getobjectitemint(p_json, "mode");
  if (n_mode < 0) n_mode = RELAY_MODE_CONTROL;
  const int n_state = mio_json_getobjectitemint(p_json, "state");
  LOGI(LOG_CENTRAL_CTRL, "n_relay_id %d n_mode %d state %d ", n_relay_id, n_mode, n_state);
  interface_info_t* p_slot = nullptr;
  relay_info_t* p_relay = find_relay(n_relay_id, &p_slot);
  if (p_relay == nullptr) return 0;

  // This command now owns the relay: a running pulse stops at its next step.
  const uint64_t n_generation = ++g_relay_counter;
  g_relay_latest[n_relay_id] = n_generation;
  p_relay->e_state = CH_IDLE_STATE;
  std::this_thread::sleep_for(std::chrono::milliseconds(RELAY_COMMAND_WAIT_MS));

  if (n_mode == RELAY_MODE_DELAY) {
    cJSON* p_cmd = mio_json_copy(p_json);
    if (p_cmd == nullptr) {
      LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
      return -5;
    }
    Threadpool::get_instance()->submit([p_cmd, n_generation] { relay_delay_close(p_cmd, n_generation); });
    return 0;
  }

  const int32_t n_sdk = relay_send(n_relay_id, static_cast<uint32_t>(n_mode), static_cast<uint32_t>(n_state));
  LOGI(LOG_CENTRAL_CTRL, "n_ret %d\n", n_sdk);
  // A refused command that would be saved changes nothing.
  if (port_set_refused(n_sdk, n_save)) return n_sdk;
  port_obj_set(p_relay->p_json, "state", mio_json_createnumber(n_state));
  return port_set_finish(n_sdk, n_save, *p_slot, relay_state_change, n_relay_id, static_cast<uint32_t>(n_state));
}

void Interface::relay_delay_close(cJSON* p_json, uint64_t n_generation) {
  const int n_id_raw = mio_json_getobjectitemint(p_json, "relayId");
  const uint32_t n_id = static_cast<uint32_t>(n_id_raw);
  const uint32_t n_len = static_cast<uint32_t>(mio_json_getobjectitemint(p_json, "state"));
  LOGI(LOG_CENTRAL_CTRL, "n_mode %d  n_state %d", mio_json_getobjectitemint(p_json, "mode"),
       static_cast<int>(n_len));
  mio_json_delete(p_json);
  {
    std::lock_guard<std::mutex> lk(get_instance()->interface_operation_lock);
    relay_info_t* p_relay = find_relay(n_id);
    if (n_id_raw < 0 || p_relay == nullptr) {
      LOGD(LOG_CENTRAL_CTRL, "relay_delay_close");
      return;
    }
    if (!pulse_current(n_id, n_generation)) return;
    p_relay->e_state = CH_BUSY_STATE;
    int32_t n_ret = relay_send(n_id, RELAY_MODE_CONTROL, 1);
    LOGI(LOG_CENTRAL_CTRL, "relay 1 n_ret %d\n", n_ret);
    relay_state_change(n_id, 1);
  }
  // As many 10 ms steps as the length holds whole.
  const uint32_t n_wait = (n_len / RELAY_PULSE_STEP_MS) * RELAY_PULSE_STEP_MS;
  if (n_wait == 0) {
    relay_pulse_off(n_id, n_generation);
    return;
  }
  service_timer_add(n_wait, [n_id, n_generation] { pulse_submit_off(n_id, n_generation); });
}

int32_t Interface::relay_state_change(uint32_t n_relay_id, uint32_t n_state) {
  cJSON* p_obj = mio_json_createobject();
  if (p_obj) {
    port_add_num(p_obj, "relayId", n_relay_id);
    port_add_num(p_obj, "state", n_state);
  }
  LOGD(LOG_CENTRAL_CTRL, "relay state %d", n_state);
  return report_push_one(mio_json_ptr(p_obj), RELAY_STATE_REPORT);
}

int Interface::get_relay_list(const std::string& str_body, std::string& str_reply) {
  return port_list_request(&interface_info_t::relay_info, port_pick::by_id(port_query_id(str_body, "relayId")), false,
                           str_reply, [](uint32_t n_port, interface_info_t& info, relay_info_t& r) {
                             cJSON* p_info = nullptr;
                             cJSON* p_el = port_list_entry("relayId", n_port, info.n_slot_id, r.n_connector_id,
                                                           "portInfo", &p_info);
                             if (p_el == nullptr) return p_el;
                             mio_json_additemtoobject(p_info, "state", port_stored_copy(r.p_json, "state"));
                             mio_json_additemtoobject(p_el, "name", port_stored_copy(r.p_json, "name"));
                             return p_el;
                           });
}

int Interface::get_relay_sate(const std::string& str_body, std::string& str_reply) {
  return port_state_request(&interface_info_t::relay_info, str_body, "relayId", str_reply,
                            [](uint32_t n_port, interface_info_t&, relay_info_t& r) {
                              LOGD(LOG_CENTRAL_CTRL, "get relay state %d", mio_json_getobjectitemint(r.p_json, "state"));
                              return port_level_obj("relayId", n_port, r.p_json);
                            });
}

int Interface::put_relay_ctrl(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  static const port_put_form k_form = {RELAY_CTRL_URI, false, false, nullptr, nullptr};
  return port_put_request(str_body, str_reply, k_form, [](cJSON* p_item) {
    if (!mio_json_isobject(p_item)) {
      LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
      return port_stop(-5);
    }
    uint32_t n_id = 0;
    const int32_t n_ret = port_command_target(p_item, "relayId", &interface_info_t::relay_info, &n_id);
    if (n_ret < 0) return port_result(n_ret);
    return port_result(relay_ctrl(n_id, p_item, 1));
  });
}

int32_t Interface::reset_relay_config() {
  return port_reload(&interface_info_t::relay_info, relay_data_init_form_json);
}

int32_t Interface::init_relay_config() {
  return port_push_each(&interface_info_t::relay_info, false, [](uint32_t n_port, relay_info_t& r) {
    return relay_ctrl(n_port, r.p_json, 0);
  });
}

int32_t Interface::reinit_relay_interface() { return port_reinit(reset_relay_config, init_relay_config); }
