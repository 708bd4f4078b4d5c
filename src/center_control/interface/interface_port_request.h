// What the COM, IO, relay and CAN routes have in common: the PUT request
// that runs one step per item, the port walks behind the list and state
// replies, the locks, and small JSON helpers (replies, SDK requests and
// reports are handler_common's).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "handler_common.h"
#include "interface/interface.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "unix/unix_socket.h"

void port_add_num(cJSON* p_obj, const char* p_key, double d);
// A stored member as it is kept (null when missing).
cJSON* port_stored_copy(const cJSON* p_obj, const char* p_key);
// The text under p_key, "" when missing or not a text.
const char* port_text(const cJSON* p_obj, const char* p_key);
// The number under p_key of a query body (negative when absent).
int port_query_id(const std::string& str_body, const char* p_key);
// {"commDir": .., "commState": ..}, or null.
cJSON* port_comm_state(const comm_state_t& st);
// {p_key: n_id, "commState": {..}}, or null.
cJSON* port_state_obj(const char* p_key, uint32_t n_id, const comm_state_t& st);
// {p_key: n_port, p_key + "Obj": {"nodeId": 0, "slotId": .., "index": ..},
// p_section: {}}, the head of a list entry, with *pp_section the (still
// empty) section object; or null.
cJSON* port_list_entry(const char* p_key, uint32_t n_port, uint32_t n_slot, uint32_t n_connector,
                       const char* p_section, cJSON** pp_section);
// {p_key: n_port, "state": stored "state"}, or null.
cJSON* port_level_obj(const char* p_key, uint32_t n_port, const cJSON* p_json);
// {p_key: n_port, "dataMode": p_mode (taken), "dataString": "test",
// "state": n_recv}, or null.
cJSON* port_read_obj(const char* p_key, uint32_t n_port, cJSON* p_mode, uint32_t n_recv);

// A refused set that would be saved changes nothing: true (logged).
bool port_set_refused(int32_t n_sdk, uint32_t n_save);
// After a set the SDK took (or refused unsaved) and the port object holds
// the new level: saves the board's port file when asked, then reports
// n_state. With n_save the write's result (a failed write reports nothing),
// else the SDK result mapped to 0.
int32_t port_set_finish(int32_t n_sdk, uint32_t n_save, interface_info_t& st_slot,
                        int32_t (*pf_report)(uint32_t, uint32_t), uint32_t n_id, uint32_t n_state);

// Device::st_subcard_info_lock (when b_cards), then interface_operation_lock.
class port_locks {
 public:
  explicit port_locks(bool b_cards);
  ~port_locks();
  port_locks(const port_locks&) = delete;
  port_locks& operator=(const port_locks&) = delete;

 private:
  bool m_cards;
};

template <typename Port>
Port* port_find(interface_info_t* p_slot, std::vector<Port> interface_info_t::*p_ports, uint32_t n_connector) {
  if (p_slot == nullptr) return nullptr;
  for (Port& port : p_slot->*p_ports)
    if (port.n_connector_id == n_connector) return &port;
  return nullptr;
}

// The port of a port id, and its board in *pp_slot; the caller holds
// interface_operation_lock.
template <typename Port>
Port* port_by_id(std::vector<Port> interface_info_t::*p_ports, uint32_t n_id,
                 interface_info_t** pp_slot = nullptr) {
  interface_info_t* p_slot = Interface::port_slot_find(interface_port_slot(n_id));
  if (pp_slot) *pp_slot = p_slot;
  return port_find(p_slot, p_ports, interface_port_connector(n_id));
}

// The port an item's p_key names and its board; null for a negative id or
// a port not in the registry.
template <typename Port>
Port* port_of_item(const cJSON* p_item, const char* p_key, std::vector<Port> interface_info_t::*p_ports,
                   uint32_t* p_id, interface_info_t** pp_slot) {
  const int n_raw = mio_json_getobjectitemint(p_item, p_key);
  *p_id = static_cast<uint32_t>(n_raw);
  Port* p_port = port_by_id(p_ports, *p_id, pp_slot);
  return n_raw < 0 ? nullptr : p_port;
}

// The port id a command names under p_key: 0 with *p_id, -5 when the
// member is missing, -18 when it is not a number.
int32_t port_command_id(const cJSON* p_item, const char* p_key, uint32_t* p_id);

// Whether a command (relay-ctrl, com-send, can-send, ir-learn) names a port
// of the kind in the registry: 0 with *p_id, else port_command_id's code or
// -3 (logged). The routes answer it; the event actions and start-up pushes
// call the port operations directly and keep their 0 for a missing port.
// The caller holds interface_operation_lock.
template <typename Port>
int32_t port_command_target(const cJSON* p_item, const char* p_key, std::vector<Port> interface_info_t::*p_ports,
                            uint32_t* p_id) {
  int32_t n_ret = port_command_id(p_item, p_key, p_id);
  if (n_ret == 0 && port_of_item(p_item, p_key, p_ports, p_id, nullptr) == nullptr) n_ret = -3;
  if (n_ret < 0) LOGE(LOG_CENTRAL_CTRL, "%s: no port, error code %d", p_key, n_ret);
  return n_ret;
}

// ---- PUT requests: one step per item of the body's array ----

// One result per item: a longer request is refused whole.
#define PORT_ITEM_MAX 1024

// What the step of one item gave.
struct port_step {
  enum kind_t {
    RESULT,  // the item's code, and the request's when negative
    OWN,     // the item's code only
    STOP,    // ends the request here (the item's code stays 0); answers n_ret
    REFUSE,  // ends the request here with n_ret as the item's code too
  };
  kind_t e_kind;
  int32_t n_ret;
};
inline port_step port_result(int32_t n_ret) { return {port_step::RESULT, n_ret}; }
inline port_step port_own(int32_t n_ret) { return {port_step::OWN, n_ret}; }
inline port_step port_stop(int32_t n_ret) { return {port_step::STOP, n_ret}; }
inline port_step port_refuse(int32_t n_ret) { return {port_step::REFUSE, n_ret}; }

struct port_put_form {
  // Route under which the request may be queued; null: it always runs now.
  const char* p_async_uri;
  // Also Device::st_subcard_info_lock, taken first.
  bool b_cards;
  // A configuration: entries {"seqId", "code"} only for items with a
  // "seqId", and the route answers the request's code. Otherwise entries
  // {"code"[, "seqId"]} for every item, and it answers the last step's.
  bool b_config;
  // Under the locks, before the first item and after the last.
  void (*pf_before)(const std::string& str_body);
  void (*pf_after)(const std::string& str_body, bool b_stopped);
};

// Results of the items run so far.
struct port_put_run {
  explicit port_put_run(int n) : n_num(n), results(n > 0 ? n : 0, 0) {}
  void take(int i, const port_step& st);
  int n_num;
  std::vector<int32_t> results;
  int32_t n_code = 0;
  int32_t n_last = 0;
  bool b_stopped = false;
};

// Refused body: answered -5, true. Queued: answered, *p_ret 0, true.
bool port_put_begin(const std::string& str_body, const port_put_form& form, mio_json_ptr* p_items,
                    int32_t* p_ret, std::string& str_reply);
// Appends the reply; the route's result.
int32_t port_put_finish(mio_json_ptr p_items, port_put_run& run, const port_put_form& form,
                        std::string& str_reply);

// Runs step(p_item) -> port_step for each item under the locks of the form.
template <typename Step>
int port_put_request(const std::string& str_body, std::string& str_reply, const port_put_form& form, Step step) {
  mio_json_ptr p_items;
  int32_t n_ret = -5;
  if (port_put_begin(str_body, form, &p_items, &n_ret, str_reply)) return n_ret;
  port_put_run run(mio_json_getarraysize(p_items.get()));
  {
    port_locks lk(form.b_cards);
    if (form.pf_before) form.pf_before(str_body);
    for (int i = 0; i < run.n_num && !run.b_stopped; ++i)
      run.take(i, step(mio_json_getarrayitem(p_items.get(), i)));
    if (form.pf_after) form.pf_after(str_body, run.b_stopped);
  }
  return port_put_finish(std::move(p_items), run, form, str_reply);
}

// ---- walks of the list and state replies ----

// The ports a query selects.
struct port_pick {
  // Every port for a negative id.
  static port_pick by_id(int n_id) { return {n_id < 0, static_cast<uint32_t>(n_id)}; }
  bool takes(uint32_t n_port) const { return b_all || n_port == n_id; }
  bool b_all;
  uint32_t n_id;
};

// Appends make(n_port, board, port) for each picked port of the kind to
// p_arr; a null entry ends the walk with -5. b_listed: only the ports of
// listed boards, under st_subcard_info_lock too.
template <typename Port, typename Make>
int32_t port_collect(std::vector<Port> interface_info_t::*p_ports, port_pick pick, bool b_listed, cJSON* p_arr,
                     Make make) {
  if (p_arr == nullptr) return -5;
  port_locks lk(b_listed);
  for (interface_info_t& info : Interface::get_instance()->interface_info) {
    if (b_listed && !Interface::port_slot_listed(info.n_slot_id)) continue;
    for (Port& port : info.*p_ports) {
      const uint32_t n_port = interface_port_id(info.n_slot_id, port.n_connector_id);
      if (!pick.takes(n_port)) continue;
      cJSON* p_obj = make(n_port, info, port);
      if (p_obj == nullptr) {
        LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
        return -5;
      }
      mio_json_additemtoarray(p_arr, p_obj);
    }
  }
  return 0;
}

// The state reply of the ports the query's p_key picks.
template <typename Port, typename Make>
int port_state_request(std::vector<Port> interface_info_t::*p_ports, const std::string& str_body, const char* p_key,
                       std::string& str_reply, Make make) {
  cJSON* p_data = mio_json_createarray();
  const int32_t n_code =
      port_collect(p_ports, port_pick::by_id(port_query_id(str_body, p_key)), false, p_data, make);
  Interface::port_put_reply(p_data, n_code, str_reply);
  return n_code;
}

// The list reply of the picked ports of listed boards (b_listed) or of all.
template <typename Port, typename Make>
int port_list_request(std::vector<Port> interface_info_t::*p_ports, port_pick pick, bool b_listed,
                      std::string& str_reply, Make make) {
  cJSON* p_list = mio_json_createarray();
  const int32_t n_code = port_collect(p_ports, pick, b_listed, p_list, make);
  Interface::port_list_reply(p_list, n_code, str_reply);
  return n_code;
}

// ---- reloading and pushing the stored configuration ----

// Replaces every board's ports of the kind with those of its port file
// (under interface_operation_lock): 0, -1000 without a file, or the
// loader's failure (that board and the rest unchanged).
// pf_read: where a board's settings come from (its port file by default).
template <typename Port>
int32_t port_reload(std::vector<Port> interface_info_t::*p_ports,
                    int32_t (*pf_load)(interface_info_t*, cJSON*),
                    cJSON* (*pf_read)(uint32_t, uint32_t) = Interface::get_json_form_file) {
  Interface* p_this = Interface::get_instance();
  std::lock_guard<std::mutex> lk(p_this->interface_operation_lock);
  for (interface_info_t& info : p_this->interface_info) {
    mio_json_ptr p_file(pf_read(info.n_slot_id, info.n_modelid));
    if (p_file == nullptr) {
      LOGE(LOG_CENTRAL_CTRL, "error code %d", -1000);
      return -1000;
    }
    interface_info_t st_tmp;
    int32_t n_ret = pf_load(&st_tmp, p_file.get());
    p_file.reset();
    if (n_ret < 0) {
      for (Port& port : st_tmp.*p_ports) mio_json_delete(port.p_json);
      return n_ret;
    }
    for (Port& port : info.*p_ports) mio_json_delete(port.p_json);
    info.*p_ports = st_tmp.*p_ports;
  }
  return 0;
}

// push(port id, port) for every port of the kind under the locks, up to
// the first failure: 0 or that failure.
template <typename Port, typename Push>
int32_t port_push_each(std::vector<Port> interface_info_t::*p_ports, bool b_cards, Push push) {
  port_locks lk(b_cards);
  for (interface_info_t& info : Interface::get_instance()->interface_info)
    for (Port& port : info.*p_ports) {
      const int32_t n_ret = push(interface_port_id(info.n_slot_id, port.n_connector_id), port);
      if (n_ret < 0) {
        LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
        return n_ret;
      }
    }
  return 0;
}

// Runs reload, then (when it did not fail) push; logs a failure.
int32_t port_reinit(int32_t (*pf_reload)(), int32_t (*pf_push)());
