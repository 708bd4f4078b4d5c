// Infrared learning: one run for the whole unit, switched on at one port,
// ended by a code from that port, a time-out or a new request.
//
// Everything about the run is guarded by interface_operation_lock. The
// request arms the run itself (after the switch-on and the short pause), so
// a busy pool can neither lose an early key nor re-arm a stopped run. Each
// armed run takes a number from a counter that never restarts; the time-out
// acts only while its number is still the run's, so a stale time-out does
// nothing and a run ends exactly once.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <websocketpp/base64/base64.hpp>

#include "interface/interface.h"
#include "interface/interface_port_request.h"
#include "interface/ir_timing.h"
#include "kpx_central_ctrl.pb.h"
#include "kpx_public.pb.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "thread/threadpool.h"
#include "thread/timer.h"

#define IR_LEARN_STATE_REPORT 0x63412u
#define IR_LEARN_SWITCH_WAIT_MS 50
#define IR_LEARN_STEP_MS 10

namespace {

// Guarded by interface_operation_lock.
struct learn_run_t {
  uint64_t n_generation = 0;  // of the armed run; 0 none yet
  uint32_t n_port = 0;        // where learning was last switched on
  bool b_port_on = false;     // learning left on there (waiting or timed out)
};
learn_run_t g_run;
std::atomic<uint64_t> g_learn_counter{0};

const char* const k_learn_texts[5][2] = {{"devtype", "devType"},
                                         {"devmanufacturer", "devManufacturer"},
                                         {"devmodel", "devModel"},
                                         {"keynum", "keyNum"},
                                         {"keyname", "keyName"}};

ir_info_t* find_ir(uint32_t n_port) { return port_by_id(&interface_info_t::ir_info, n_port); }

// Time-out of the run numbered n_generation (pool task).
void learn_timeout(uint32_t n_port, uint64_t n_generation) {
  Interface* p_intf = Interface::get_instance();
  std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
  ir_learn_info_t& st_info = p_intf->ir_learn_info;
  if (g_run.n_generation != n_generation || st_info.e_state != CH_BUSY_STATE) return;
  st_info.n_learn_state = IR_LEARN_TIMEOUT;
  st_info.e_state = CH_TIMEOUT_STATE;
  // Learning stays switched on at the port; the next request switches it off.
  Interface::ir_learn_state_change(n_port, IR_LEARN_TIMEOUT);
}

}  // namespace

int32_t Interface::ir_learn_state_change(uint32_t n_port_id, uint32_t n_state) {
  cJSON* p_obj = mio_json_createobject();
  if (p_obj) {
    port_add_num(p_obj, "irId", n_port_id);
    port_add_num(p_obj, "state", n_state);
    port_add_num(p_obj, "irCalibrationState", get_instance()->ir_learn_info.n_calibration_state);
  }
  return report_push_one(mio_json_ptr(p_obj), IR_LEARN_STATE_REPORT);
}

int32_t Interface::ir_learn_send(uint32_t n_port_id, ir_learn_info_t& st_info) {
  ApiIrLearnPb msg;
  msg.mutable_interface()->set_slot(interface_port_slot(n_port_id));
  msg.mutable_interface()->set_connector(interface_port_connector(n_port_id));
  msg.set_learn_switch(st_info.n_enable != 0);
  if (st_info.n_enable == 0) {
    st_info.n_learn_state = IR_LEARN_STOP;
    ir_learn_state_change(n_port_id, IR_LEARN_STOP);
  } else if (st_info.n_enable == 1) {
    st_info.n_learn_state = IR_LEARN_ING;
    ir_learn_state_change(n_port_id, IR_LEARN_ING);
  }
  const int32_t n_ret = sdk_request(msg, SOCKET_IR_SET);
  LOGI(LOG_CENTRAL_CTRL, "ir learn switch %d n_ret %d", st_info.n_enable != 0 ? 1 : 0, n_ret);
  if (n_ret >= 0 && g_run.n_port == n_port_id && st_info.n_enable == 0) g_run.b_port_on = false;
  return n_ret;
}

void Interface::ir_learn_run_reset() {
  ir_learn_info_t& st_info = get_instance()->ir_learn_info;
  ++g_learn_counter;
  g_run.n_generation = g_learn_counter;
  if (st_info.e_state == CH_BUSY_STATE) {
    st_info.n_learn_state = IR_LEARN_STOP;
    ir_learn_state_change(g_run.n_port, IR_LEARN_STOP);
  }
  st_info.e_state = CH_IDLE_STATE;
  g_run.b_port_on = false;
}

int Interface::post_ir_learn(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  Interface* p_intf = get_instance();
  std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
  mio_json_ptr p_req(mio_json_parse(str_body.c_str()));
  if (p_req == nullptr) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return -5;
  }
  ir_learn_info_t& st_info = p_intf->ir_learn_info;
  uint32_t n_port = 0;
  int32_t n_code = 0;
  if (p_intf->ir_file_info.size() >= IR_FILE_MAX) {
    LOGE(LOG_CENTRAL_CTRL, "over ir_file num");
    n_code = -3;
  } else {
    // A port the unit does not have is refused, not answered 0.
    n_code = port_command_target(p_req.get(), "irId", &interface_info_t::ir_info, &n_port);
  }
  if (n_code == 0) {
    // Learning left on elsewhere (or still waiting here) is switched off
    // where it runs, not on the port of this request.
    if (st_info.e_state == CH_BUSY_STATE || (g_run.b_port_on && g_run.n_port != n_port)) {
      st_info.n_enable = 0;
      const int32_t n_off = ir_learn_send(g_run.n_port, st_info);
      LOGI(LOG_CENTRAL_CTRL, "ir learn stop n_ret %d", n_off);
      g_run.b_port_on = false;
    }
    st_info.e_state = CH_IDLE_STATE;
    g_run.n_generation = ++g_learn_counter;
    st_info.n_enable = static_cast<uint32_t>(mio_json_getobjectitemint(p_req.get(), "enable"));
    st_info.n_timeout = mio_json_getobjectitemint(p_req.get(), "timeout");
    st_info.n_liststate = mio_json_getobjectitemint(p_req.get(), "liststate");
    const cJSON* p_key = mio_json_getobjectitem(p_req.get(), "irInfo");
    if (p_key == nullptr) {
      LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
      n_code = -5;
    } else {
      st_info.ir_file.n_file_id = port_text(p_key, "keyNum");
      if (st_info.ir_file.p_json == nullptr) ir_learn_entry_clear();
      for (const auto& keys : k_learn_texts)
        port_obj_set(st_info.ir_file.p_json, keys[0], mio_json_createstring(port_text(p_key, keys[1])));
      const int32_t n_ret = ir_learn_send(n_port, st_info);
      if (n_ret < 0) {
        LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
        n_code = n_ret;
      } else if (st_info.n_enable != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(IR_LEARN_SWITCH_WAIT_MS));
        st_info.n_learn_state = IR_LEARN_ING;
        st_info.e_state = CH_BUSY_STATE;
        g_run.n_port = n_port;
        g_run.b_port_on = true;
        const uint64_t n_generation = g_run.n_generation;
        // Rounded up to whole 10 ms steps; none at all ends the run at once.
        const int32_t n_timeout = st_info.n_timeout;
        const uint32_t n_wait =
            n_timeout > 0 ? (static_cast<uint32_t>(n_timeout) + IR_LEARN_STEP_MS - 1) / IR_LEARN_STEP_MS *
                                IR_LEARN_STEP_MS
                          : 0;
        auto job = [n_port, n_generation] {
          Threadpool::get_instance()->submit([n_port, n_generation] { learn_timeout(n_port, n_generation); });
        };
        if (n_wait == 0)
          job();
        else
          service_timer_add(n_wait, job);
      }
    }
  }
  cJSON* p_reply = mio_json_createobject();
  if (p_reply) {
    mio_json_additemtoobject(p_reply, "data", mio_json_createobject());
    port_add_num(p_reply, "code", n_code);
    mio_json_additemtoobject(p_reply, "message", mio_json_createstring("ok"));
    char* p_text = mio_json_printunformatted(p_reply);
    if (p_text) str_reply.append(p_text);
    mio_json_free(p_text);
    mio_json_delete(p_reply);
  }
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_code);
  return n_code;
}

int Interface::get_ir_learn_state(const std::string& str_body, std::string& str_reply) {
  return port_state_request(&interface_info_t::ir_info, str_body, "irId", str_reply,
                            [](uint32_t n_port, interface_info_t&, ir_info_t&) {
                              const ir_learn_info_t& st = get_instance()->ir_learn_info;
                              cJSON* p_obj = mio_json_createobject();
                              if (p_obj == nullptr) return p_obj;
                              port_add_num(p_obj, "irId", n_port);
                              port_add_num(p_obj, "state", st.n_learn_state);
                              port_add_num(p_obj, "irCalibrationState", st.n_calibration_state);
                              return p_obj;
                            });
}

int32_t Interface::ir_data_received(int8_t* p_data, uint32_t n_len) {
  ApiIrDataPb st_msg;
  if (p_data) st_msg.ParseFromArray(p_data, static_cast<int>(n_len));
  const uint32_t n_slot = st_msg.interface().slot();
  const uint32_t n_connector = st_msg.interface().connector();
  const uint32_t n_port = interface_port_id(n_slot, n_connector);
  std::string str_code = st_msg.data();
  LOGI(LOG_CENTRAL_CTRL, "slot:%d connector:%d len:%d", n_slot, n_connector, static_cast<int>(str_code.size()));

  // Normalised in a buffer of the code's own size, however long it is.
  int32_t n_calibration = 0;
  if (!str_code.empty()) {
    std::vector<uint8_t> v_buf(str_code.begin(), str_code.end());
    if (ir_data_process_func(v_buf.data(), static_cast<uint32_t>(v_buf.size())) == 0)
      str_code.assign(v_buf.begin(), v_buf.end());
    else
      n_calibration = 1;
  }
  const std::string str_text = websocketpp::base64_encode(
      reinterpret_cast<const unsigned char*>(str_code.data()), static_cast<unsigned int>(str_code.size()));

  Interface* p_intf = get_instance();
  std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
  ir_learn_info_t& st_info = p_intf->ir_learn_info;
  st_info.n_calibration_state = n_calibration;
  if (find_ir(n_port) == nullptr) return 0;
  if (st_info.ir_file.p_json == nullptr) ir_learn_entry_clear();
  port_obj_set(st_info.ir_file.p_json, "data", mio_json_createstring(str_text.c_str()));

  int32_t n_ret = 0;
  if (st_info.e_state == CH_BUSY_STATE && n_port != g_run.n_port) {
    // Another port's code leaves the run waiting for its own.
    LOGI(LOG_CENTRAL_CTRL, "ir code of port %d, learning on %d", n_port, g_run.n_port);
    return 0;
  }
  if (st_info.e_state == CH_BUSY_STATE) {
    std::vector<ir_file_t>& v_list = p_intf->ir_file_info;
    ir_file_undo undo(v_list);
    for (auto it = v_list.begin(); it != v_list.end(); ++it)
      if (it->n_file_id == st_info.ir_file.n_file_id) {
        mio_json_delete(it->p_json);
        v_list.erase(it);
        break;
      }
    ir_file_t st_code;
    st_code.n_file_id = st_info.ir_file.n_file_id;
    st_code.p_json = mio_json_copy(st_info.ir_file.p_json);
    if (st_code.p_json != nullptr) v_list.push_back(st_code);
    const int32_t n_save = ir_file_commit(undo);
    if (n_save < 0) LOGE(LOG_CENTRAL_CTRL, "error code %d", n_save);
    const bool b_list = st_info.n_liststate == 1;
    // A code that could not be stored ends the run as a failed one.
    if (!str_code.empty() && n_save == 0)
      st_info.n_learn_state = b_list ? IR_LEARN_SUCESS_NEXT : IR_LEARN_SUCESS;
    else
      st_info.n_learn_state = b_list ? IR_LEARN_ERR_NEXT : IR_LEARN_TIMEOUT;
    n_ret = ir_learn_state_change(n_port, static_cast<uint32_t>(st_info.n_learn_state));
  }
  st_info.e_state = CH_IDLE_STATE;
  return n_ret;
}
