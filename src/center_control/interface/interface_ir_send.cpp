// Infrared sending: one code at a time or repeated, the send-state report
// and the send and list routes.
//
// A repeat runs on a thread of its own per port (no pool worker is held),
// sharing a small record with the requests: its stop flag and send state.
// The thread takes no interface_operation_lock; a request that stops a
// repeat (or the port being dropped) sets the flag, wakes it and waits
// until it has ended, which is at most one send away, so a new repeat never
// overlaps an old one and nothing is sent after a stop.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "interface/interface.h"
#include "interface/interface_port_request.h"
#include "kpx_central_ctrl.pb.h"
#include "kpx_public.pb.h"
#include "mio_json.h"
#include "sdk_log.h"

#define IR_SEND_STATE_REPORT 0x63415u
#define IR_SEND_OBJ_URI "/quelm/v1/interface/irsend-obj"
#define IR_REPEAT_STEPS 10

namespace {

struct ir_repeat_t {
  std::mutex m;
  std::condition_variable cv;
  bool b_stop = false;
  bool b_done = false;
  comm_state_t st_comm;
};

// Running repeats by port id; guarded by interface_operation_lock.
std::map<uint32_t, std::shared_ptr<ir_repeat_t>> g_repeats;

void repeat_loop(std::shared_ptr<ir_repeat_t> p_rep, uint32_t n_port, mio_json_ptr p_code) {
  // One step of the repeat's pause, in ms (a code's send time); the pause is
  // ten steps.
  const uint32_t n_bytes =
      static_cast<uint32_t>(Interface::port_data_decode(mio_json_getobjectitemstr(p_code.get(), "data")).size());
  const uint32_t n_pause = 15 * n_bytes / 100 + 5;
  std::unique_lock<std::mutex> lk(p_rep->m);
  while (!p_rep->b_stop) {
    p_rep->st_comm = {0, 1};
    lk.unlock();
    Interface::ir_state_change(n_port, {0, 1});
    const int32_t n_ret = Interface::ir_send_data(n_port, p_code.get());
    LOGD(LOG_CENTRAL_CTRL, "ir repeat n_ret %d", n_ret);
    lk.lock();
    p_rep->st_comm = {0, 0};
    lk.unlock();
    Interface::ir_state_change(n_port, {0, 0});
    lk.lock();
    p_rep->cv.wait_for(lk, std::chrono::milliseconds(IR_REPEAT_STEPS * n_pause), [&] { return p_rep->b_stop; });
  }
  p_rep->b_done = true;
  p_rep->cv.notify_all();
}

// Stops the port's repeat and waits for its end; the caller holds
// interface_operation_lock.
void repeat_stop(uint32_t n_port) {
  auto it = g_repeats.find(n_port);
  if (it == g_repeats.end()) return;
  std::shared_ptr<ir_repeat_t> p_rep = it->second;
  g_repeats.erase(it);
  std::unique_lock<std::mutex> lk(p_rep->m);
  p_rep->b_stop = true;
  p_rep->cv.notify_all();
  p_rep->cv.wait(lk, [&] { return p_rep->b_done; });
}

void repeat_start(uint32_t n_port, cJSON* p_code) {
  auto p_rep = std::make_shared<ir_repeat_t>();
  g_repeats[n_port] = p_rep;
  std::thread(repeat_loop, p_rep, n_port, mio_json_ptr(p_code)).detach();
}

comm_state_t send_state(uint32_t n_port, const ir_info_t& st_ir) {
  auto it = g_repeats.find(n_port);
  if (it == g_repeats.end()) return st_ir.st_comm_state;
  std::lock_guard<std::mutex> lk(it->second->m);
  return it->second->st_comm;
}

const ir_file_t* stored_code(const std::string& str_id) {
  for (const ir_file_t& st : Interface::get_instance()->ir_file_info)
    if (st.n_file_id == str_id) return &st;
  return nullptr;
}

// Shared steps of both sends once the port and the code are known.
int32_t ir_send_code(uint32_t n_port, ir_info_t* p_ir, const cJSON* p_item, const cJSON* p_code) {
  int n_mode = mio_json_getobjectitemint(p_item, "mode");
  p_ir->n_mode = static_cast<uint32_t>(n_mode);
  repeat_stop(n_port);
  p_ir->e_state = CH_IDLE_STATE;
  if (n_mode == 1) {
    cJSON* p_copy = mio_json_copy(p_code);
    if (p_copy == nullptr) {
      LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
      return -5;
    }
    p_ir->e_state = CH_BUSY_STATE;
    repeat_start(n_port, p_copy);
    return 0;
  }
  int32_t n_ret = 0;
  if (n_mode == 0) {
    p_ir->st_comm_state = {0, 1};
    Interface::ir_state_change(n_port, p_ir->st_comm_state);
    const int32_t n_sent = Interface::ir_send_data(n_port, p_code);
    LOGI(LOG_CENTRAL_CTRL, "ir send n_ret %d", n_sent);
    // A refused or unanswered send is the item's result.
    if (n_sent < 0) n_ret = n_sent;
  }
  p_ir->st_comm_state = {0, 0};
  Interface::ir_state_change(n_port, p_ir->st_comm_state);
  return n_ret;
}

// The port of a send, or null with *p_ret its refusal.
ir_info_t* send_port(uint32_t n_port, int32_t n_disabled, int32_t* p_ret) {
  interface_info_t* p_slot = Interface::port_slot_find(interface_port_slot(n_port));
  if (p_slot == nullptr) {
    LOGE(LOG_CENTRAL_CTRL, "not find n_slot:%d", interface_port_slot(n_port));
    *p_ret = -3;
    return nullptr;
  }
  ir_info_t* p_ir = port_find(p_slot, &interface_info_t::ir_info, interface_port_connector(n_port));
  if (p_ir == nullptr) {
    LOGE(LOG_CENTRAL_CTRL, "not find n_connector:%d", interface_port_connector(n_port));
    *p_ret = -3;
    return nullptr;
  }
  const cJSON* p_enable = mio_json_getobjectitem(p_ir->p_json, "isEnable");
  if (p_enable != nullptr && mio_json_getobjectitemint(p_ir->p_json, "isEnable") == 0) {
    LOGE(LOG_CENTRAL_CTRL, "error ir mode not enable...");
    *p_ret = n_disabled;
    return nullptr;
  }
  return p_ir;
}

bool body_is_json(const std::string& str_body) {
  mio_json_ptr p_req(mio_json_parse(str_body.c_str()));
  if (p_req != nullptr) return true;
  LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
  return false;
}

}  // namespace

int32_t Interface::ir_state_change(uint32_t n_port_id, comm_state_t st_state) {
  return report_push_one(mio_json_ptr(port_state_obj("irId", n_port_id, st_state)), IR_SEND_STATE_REPORT);
}

int32_t Interface::ir_send_data(uint32_t n_port_id, const cJSON* p_code) {
  ApiIrDataPb msg;
  msg.mutable_interface()->set_slot(interface_port_slot(n_port_id));
  msg.mutable_interface()->set_connector(interface_port_connector(n_port_id));
  msg.set_data(port_data_decode(mio_json_getobjectitemstr(p_code, "data")));
  return sdk_request(msg, SOCKET_IR_SEND);
}

int32_t Interface::ir_send_id(uint32_t n_port_id, cJSON* p_item) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  int32_t n_ret = 0;
  ir_info_t* p_ir = send_port(n_port_id, -3, &n_ret);
  if (p_ir != nullptr) {
    const ir_file_t* p_code = stored_code(port_text(p_item, "irFileId"));
    if (p_code != nullptr) n_ret = ir_send_code(n_port_id, p_ir, p_item, p_code->p_json);
  }
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_ret);
  return n_ret;
}

int32_t Interface::ir_send_obj(uint32_t n_port_id, cJSON* p_item) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  const cJSON* p_key = mio_json_getobjectitem(p_item, "irFileIdObj");
  if (p_key == nullptr) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return -5;
  }
  int32_t n_ret = 0;
  ir_info_t* p_ir = send_port(n_port_id, -5000, &n_ret);
  if (p_ir != nullptr) {
    if (mio_json_getobjectitem(p_item, "data") != nullptr) {
      LOGI(LOG_CENTRAL_CTRL, "ir_send_obj  with data\n");
      n_ret = ir_send_code(n_port_id, p_ir, p_item, p_item);
    } else {
      const ir_file_t* p_code = stored_code(port_text(p_key, "keyNum"));
      if (p_code != nullptr) n_ret = ir_send_code(n_port_id, p_ir, p_item, p_code->p_json);
    }
  }
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_ret);
  return n_ret;
}

void Interface::ir_repeat_stop_slot(uint32_t n_slot) {
  std::vector<uint32_t> v_ports;
  for (const auto& kv : g_repeats)
    if (interface_port_slot(kv.first) == n_slot) v_ports.push_back(kv.first);
  for (uint32_t n_port : v_ports) repeat_stop(n_port);
}

int Interface::put_ir_ctrl_id(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  if (!body_is_json(str_body)) return -5;
  static const port_put_form k_form = {nullptr, false, true, nullptr, nullptr};
  return port_put_request(str_body, str_reply, k_form, [](cJSON* p_item) {
    const int n_id = mio_json_getobjectitemint(p_item, "irId");
    LOGI(LOG_CENTRAL_CTRL, "irId = %d", n_id);
    return port_result(ir_send_id(static_cast<uint32_t>(n_id), p_item));
  });
}

int Interface::put_ir_ctrl_obj(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  if (!body_is_json(str_body)) return -5;
  static const port_put_form k_form = {IR_SEND_OBJ_URI, false, false, nullptr, nullptr};
  return port_put_request(str_body, str_reply, k_form, [](cJSON* p_item) {
    const int n_id = mio_json_getobjectitemint(p_item, "irId");
    LOGI(LOG_CENTRAL_CTRL, "irId = %d", n_id);
    return port_result(ir_send_obj(static_cast<uint32_t>(n_id), p_item));
  });
}

int Interface::get_ir_state(const std::string& str_body, std::string& str_reply) {
  return port_state_request(&interface_info_t::ir_info, str_body, "irId", str_reply,
                            [](uint32_t n_port, interface_info_t&, ir_info_t& ir) {
                              return port_state_obj("irId", n_port, send_state(n_port, ir));
                            });
}

int Interface::get_ir_list(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  mio_json_ptr p_req(mio_json_parse(str_body.c_str()));
  const port_pick pick = {p_req == nullptr, static_cast<uint32_t>(mio_json_getobjectitemint(p_req.get(), "irId"))};
  p_req.reset();
  cJSON* p_list = mio_json_createarray();
  int32_t n_code = p_list ? 0 : -5;
  if (p_list) {
    port_locks lk(true);
    for (interface_info_t& info : get_instance()->interface_info) {
      if (!port_slot_listed(info.n_slot_id)) continue;
      for (ir_info_t& ir : info.ir_info) {
        const uint32_t n_port = interface_port_id(info.n_slot_id, ir.n_connector_id);
        if (!pick.takes(n_port)) continue;
        if (mio_json_getobjectitem(ir.p_json, "isEnable") != nullptr &&
            mio_json_getobjectitemint(ir.p_json, "isEnable") == 0) {
          LOGI(LOG_CENTRAL_CTRL, "not ir_mode id:%d", n_port);
          continue;
        }
        cJSON* p_info = nullptr;
        cJSON* p_el = port_list_entry("irId", n_port, info.n_slot_id, ir.n_connector_id, "info", &p_info);
        cJSON* p_state = port_comm_state(send_state(n_port, ir));
        if (!p_el || !p_state) {
          for (cJSON* p : {p_el, p_state}) mio_json_delete(p);
          n_code = -5;
          break;
        }
        port_add_num(p_info, "workMode", mio_json_getobjectitemint(ir.p_json, "workmode"));
        mio_json_additemtoobject(p_el, "name", port_stored_copy(ir.p_json, "name"));
        mio_json_additemtoobject(p_el, "commState", p_state);
        mio_json_additemtoarray(p_list, p_el);
      }
      if (n_code < 0) break;
    }
  }
  port_list_reply(p_list, n_code, str_reply);
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_code);
  return n_code;
}
