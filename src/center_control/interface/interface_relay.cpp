// Relay ports: level commands, timed pulses, the level report and the
// three relay routes.
//
// A pulse switches on from a pool task, then waits on the pulse timer (one
// thread for every pulse, so long pulses hold no pool worker) and switches
// off from another pool task. Every command for a relay takes a new number
// from one counter that never restarts; each step of a pulse checks, under
// interface_operation_lock, that its number is still the relay's latest, so
// a newer command always wins and at most one pulse of a relay acts.
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/report_bus.h"
#include "interface/interface.h"
#include "kpx_central_ctrl.pb.h"
#include "kpx_public.pb.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "thread/threadpool.h"
#include "unix/unix_socket.h"

#define RELAY_STATE_REPORT 0x63302u
#define RELAY_CTRL_URI "/quelm/v1/interface/relay-ctrl"
#define RELAY_COMMAND_WAIT_MS 50
#define RELAY_PULSE_STEP_MS 10

namespace {

thread_local int8_t t_arr_reply[SDK_FRAME_DATA_MAX];

// Latest command number per relay port id; guarded by
// interface_operation_lock. Kept across a card going offline and back.
std::map<uint32_t, uint64_t> g_relay_latest;
std::atomic<uint64_t> g_relay_counter{0};

relay_info_t* find_relay(interface_info_t* p_slot, uint32_t n_connector) {
  if (p_slot == nullptr) return nullptr;
  for (relay_info_t& r : p_slot->relay_info)
    if (r.n_connector_id == n_connector) return &r;
  return nullptr;
}

void add_num(cJSON* p_obj, const char* p_key, double d) {
  mio_json_additemtoobject(p_obj, p_key, mio_json_createnumber(d));
}

cJSON* stored_copy(const cJSON* p_obj, const char* p_key) {
  cJSON* p_item = mio_json_getobjectitem(p_obj, p_key);
  return p_item ? mio_json_copy(p_item) : cJSON_CreateNull();
}

int32_t relay_send(uint32_t n_id, uint32_t n_mode, uint32_t n_state) {
  ApiRelayInfoPb msg;
  msg.mutable_interface()->set_slot(interface_port_slot(n_id));
  msg.mutable_interface()->set_connector(interface_port_connector(n_id));
  msg.set_mode(static_cast<RelayModeEnum>(n_mode));
  msg.set_state(n_state);
  std::string str_data;
  msg.SerializeToString(&str_data);
  return send_to_sdk_sync(reinterpret_cast<const int8_t*>(str_data.data()),
                          static_cast<uint32_t>(str_data.size()), SOCKET_RELAY_SET, t_arr_reply);
}

// The pulse timer: runs each due job on its own thread, which only hands it
// on to the pool.
class pulse_timer {
 public:
  static pulse_timer& get() {
    // Never destroyed: pulses may still be waiting when the process ends.
    static pulse_timer* s_timer = new pulse_timer();
    return *s_timer;
  }
  void add(uint32_t n_delay_ms, std::function<void()> fn) {
    std::lock_guard<std::mutex> lk(m_lock);
    m_jobs.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(n_delay_ms), std::move(fn));
    m_wake.notify_one();
  }

 private:
  pulse_timer() { std::thread([this] { run(); }).detach(); }
  void run() {
    std::unique_lock<std::mutex> lk(m_lock);
    for (;;) {
      if (m_jobs.empty()) {
        m_wake.wait(lk);
        continue;
      }
      const auto due = m_jobs.begin()->first;
      if (std::chrono::steady_clock::now() < due) {
        m_wake.wait_until(lk, due);
        continue;
      }
      std::function<void()> fn = std::move(m_jobs.begin()->second);
      m_jobs.erase(m_jobs.begin());
      lk.unlock();
      fn();
      lk.lock();
    }
  }
  std::mutex m_lock;
  std::condition_variable m_wake;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> m_jobs;
};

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
  interface_info_t* p_slot = Interface::port_slot_find(interface_port_slot(n_id));
  relay_info_t* p_relay = find_relay(p_slot, interface_port_connector(n_id));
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

int get_query_id(const std::string& str_body, const char* p_key) {
  cJSON* p_req = mio_json_parse(str_body.c_str());
  int n_id = mio_json_getobjectitemint(p_req, p_key);
  mio_json_delete(p_req);
  return n_id;
}

}  // namespace

int32_t Interface::relay_ctrl(uint32_t n_relay_id, cJSON* p_json, uint32_t n_save) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  int n_mode = mio_json_getobjectitemint(p_json, "mode");
  if (n_mode < 0) n_mode = RELAY_MODE_CONTROL;
  const int n_state = mio_json_getobjectitemint(p_json, "state");
  LOGI(LOG_CENTRAL_CTRL, "n_relay_id %d n_mode %d state %d ", n_relay_id, n_mode, n_state);
  interface_info_t* p_slot = port_slot_find(interface_port_slot(n_relay_id));
  relay_info_t* p_relay = find_relay(p_slot, interface_port_connector(n_relay_id));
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
  if (n_save != 0 && n_sdk < 0) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", n_sdk);
    return n_sdk;
  }
  port_obj_set(p_relay->p_json, "state", mio_json_createnumber(n_state));
  int32_t n_ret = n_sdk < 0 ? n_sdk : 0;
  if (n_save != 0) {
    n_ret = write_json_to_file(*p_slot);
    if (n_ret < 0) {
      LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
      return n_ret;
    }
  }
  relay_state_change(n_relay_id, static_cast<uint32_t>(n_state));
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_ret);
  return n_ret;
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
    relay_info_t* p_relay = find_relay(port_slot_find(interface_port_slot(n_id)), interface_port_connector(n_id));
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
  pulse_timer::get().add(n_wait, [n_id, n_generation] { pulse_submit_off(n_id, n_generation); });
}

int32_t Interface::relay_state_change(uint32_t n_relay_id, uint32_t n_state) {
  cJSON* p_arr = mio_json_createarray();
  cJSON* p_obj = mio_json_createobject();
  if (p_arr == nullptr || p_obj == nullptr) {
    mio_json_delete(p_arr);
    mio_json_delete(p_obj);
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return -5;
  }
  add_num(p_obj, "relayId", n_relay_id);
  add_num(p_obj, "state", n_state);
  mio_json_additemtoarray(p_arr, p_obj);
  LOGD(LOG_CENTRAL_CTRL, "relay state %d", n_state);
  char* p_text = mio_json_printunformatted(p_arr);
  if (p_text) web_socket_send(p_text, static_cast<uint32_t>(strlen(p_text)), RELAY_STATE_REPORT);
  mio_json_free(p_text);
  mio_json_delete(p_arr);
  malloc_trim(0);
  return 0;
}

int Interface::get_relay_list(const std::string& str_body, std::string& str_reply) {
  const int n_id = get_query_id(str_body, "relayId");
  cJSON* p_list = mio_json_createarray();
  int32_t n_code = p_list ? 0 : -5;
  {
    std::lock_guard<std::mutex> lk(get_instance()->interface_operation_lock);
    for (interface_info_t& info : get_instance()->interface_info) {
      for (relay_info_t& r : info.relay_info) {
        if (n_code != 0) break;
        const uint32_t n_port = interface_port_id(info.n_slot_id, r.n_connector_id);
        if (n_id >= 0 && static_cast<uint32_t>(n_id) != n_port) continue;
        cJSON* p_el = mio_json_createobject();
        cJSON* p_obj = mio_json_createobject();
        cJSON* p_info = mio_json_createobject();
        if (!p_el || !p_obj || !p_info) {
          for (cJSON* p : {p_el, p_obj, p_info}) mio_json_delete(p);
          n_code = -5;
          LOGE(LOG_CENTRAL_CTRL, "error code %d", n_code);
          break;
        }
        add_num(p_el, "relayId", n_port);
        add_num(p_obj, "nodeId", 0);
        add_num(p_obj, "slotId", info.n_slot_id);
        add_num(p_obj, "index", r.n_connector_id);
        mio_json_additemtoobject(p_el, "relayIdObj", p_obj);
        mio_json_additemtoobject(p_info, "state", stored_copy(r.p_json, "state"));
        mio_json_additemtoobject(p_el, "portInfo", p_info);
        mio_json_additemtoobject(p_el, "name", stored_copy(r.p_json, "name"));
        mio_json_additemtoarray(p_list, p_el);
      }
    }
  }
  port_list_reply(p_list, n_code, str_reply);
  return n_code;
}

int Interface::get_relay_sate(const std::string& str_body, std::string& str_reply) {
  const int n_id = get_query_id(str_body, "relayId");
  cJSON* p_data = mio_json_createarray();
  int32_t n_code = p_data ? 0 : -5;
  {
    std::lock_guard<std::mutex> lk(get_instance()->interface_operation_lock);
    for (interface_info_t& info : get_instance()->interface_info) {
      for (relay_info_t& r : info.relay_info) {
        if (n_code != 0) break;
        const uint32_t n_port = interface_port_id(info.n_slot_id, r.n_connector_id);
        if (n_id >= 0 && static_cast<uint32_t>(n_id) != n_port) continue;
        cJSON* p_obj = mio_json_createobject();
        if (p_obj == nullptr) {
          n_code = -5;
          break;
        }
        add_num(p_obj, "relayId", n_port);
        mio_json_additemtoobject(p_obj, "state", stored_copy(r.p_json, "state"));
        LOGD(LOG_CENTRAL_CTRL, "get relay state %d", mio_json_getobjectitemint(r.p_json, "state"));
        mio_json_additemtoarray(p_data, p_obj);
      }
    }
  }
  port_put_reply(p_data, n_code, str_reply);
  return n_code;
}

int Interface::put_relay_ctrl(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  cJSON* p_items = nullptr;
  if (port_put_items(str_body, &p_items) != 0) {
    port_put_reply(nullptr, -5, str_reply);
    return -5;
  }
  if (port_put_async(str_body, RELAY_CTRL_URI, p_items, str_reply)) {
    mio_json_delete(p_items);
    return 0;
  }
  const int n_num = mio_json_getarraysize(p_items);
  std::vector<int32_t> results(n_num, 0);
  int32_t n_code = 0;
  int32_t n_last = 0;
  {
    std::lock_guard<std::mutex> lk(get_instance()->interface_operation_lock);
    for (int i = 0; i < n_num; ++i) {
      cJSON* p_item = mio_json_getarrayitem(p_items, i);
      if (!mio_json_isobject(p_item)) {
        LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
        n_last = -5;
        break;
      }
      n_last = relay_ctrl(static_cast<uint32_t>(mio_json_getobjectitemint(p_item, "relayId")), p_item, 1);
      results[i] = n_last;
      if (n_last < 0) n_code = n_last;
    }
  }
  cJSON* p_data = mio_json_createarray();
  for (int i = 0; i < n_num && p_data; ++i) {
    cJSON* p_entry = mio_json_createobject();
    if (p_entry == nullptr) break;
    add_num(p_entry, "code", results[i]);
    const char* p_seq = mio_json_getobjectitemstr(mio_json_getarrayitem(p_items, i), "seqId");
    if (p_seq) mio_json_additemtoobject(p_entry, "seqId", mio_json_createstring(p_seq));
    mio_json_additemtoarray(p_data, p_entry);
  }
  mio_json_delete(p_items);
  port_put_reply(p_data, n_code, str_reply);
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_last);
  return n_last;
}

int32_t Interface::reset_relay_config() {
  Interface* p_this = get_instance();
  std::lock_guard<std::mutex> lk(p_this->interface_operation_lock);
  for (interface_info_t& info : p_this->interface_info) {
    cJSON* p_file = get_json_form_file(info.n_slot_id, info.n_modelid);
    if (p_file == nullptr) {
      LOGE(LOG_CENTRAL_CTRL, "error code %d", -1000);
      return -1000;
    }
    interface_info_t st_tmp;
    int32_t n_ret = relay_data_init_form_json(&st_tmp, p_file);
    mio_json_delete(p_file);
    if (n_ret < 0) {
      for (relay_info_t& r : st_tmp.relay_info) mio_json_delete(r.p_json);
      return n_ret;
    }
    for (relay_info_t& r : info.relay_info) mio_json_delete(r.p_json);
    info.relay_info = st_tmp.relay_info;
  }
  return 0;
}

int32_t Interface::init_relay_config() {
  Interface* p_this = get_instance();
  std::lock_guard<std::mutex> lk(p_this->interface_operation_lock);
  for (interface_info_t& info : p_this->interface_info)
    for (relay_info_t& r : info.relay_info) {
      int32_t n_ret = relay_ctrl(interface_port_id(info.n_slot_id, r.n_connector_id), r.p_json, 0);
      if (n_ret < 0) {
        LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
        return n_ret;
      }
    }
  return 0;
}

int32_t Interface::reinit_relay_interface() {
  int32_t n_ret = reset_relay_config();
  if (n_ret >= 0) n_ret = init_relay_config();
  if (n_ret < 0) LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
  return n_ret;
}
