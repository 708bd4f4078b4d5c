// The helpers the COM, IO, relay and CAN port files share.
#include "interface/interface_port_request.h"

#include "device/device_order.h"

#include <google/protobuf/message_lite.h>
#include <malloc.h>
#include <pthread.h>
#include <strings.h>

#include <cstring>
#include <string>

#include "device/device.h"
#include "device/device_order.h"

void port_add_num(cJSON* p_obj, const char* p_key, double d) {
  mio_json_additemtoobject(p_obj, p_key, mio_json_createnumber(d));
}

cJSON* port_stored_copy(const cJSON* p_obj, const char* p_key) {
  cJSON* p_item = mio_json_getobjectitem(p_obj, p_key);
  return p_item ? mio_json_copy(p_item) : cJSON_CreateNull();
}

const char* port_text(const cJSON* p_obj, const char* p_key) {
  if (!mio_json_isstring(mio_json_getobjectitem(p_obj, p_key))) return "";
  const char* p_text = mio_json_getobjectitemstr(p_obj, p_key);
  return p_text ? p_text : "";
}

int port_query_id(const std::string& str_body, const char* p_key) {
  mio_json_ptr p_req(mio_json_parse(str_body.c_str()));
  return mio_json_getobjectitemint(p_req.get(), p_key);
}

cJSON* port_comm_state(const comm_state_t& st) {
  cJSON* p_state = mio_json_createobject();
  if (p_state == nullptr) return nullptr;
  port_add_num(p_state, "commDir", st.n_dir);
  port_add_num(p_state, "commState", st.n_state);
  return p_state;
}

cJSON* port_state_obj(const char* p_key, uint32_t n_id, const comm_state_t& st) {
  mio_json_ptr p_obj(mio_json_createobject());
  mio_json_ptr p_state(port_comm_state(st));
  if (p_obj == nullptr || p_state == nullptr) return nullptr;
  port_add_num(p_obj.get(), p_key, n_id);
  mio_json_additemtoobject(p_obj.get(), "commState", p_state.release());
  return p_obj.release();
}

cJSON* port_list_entry(const char* p_key, uint32_t n_port, uint32_t n_slot, uint32_t n_connector,
                       const char* p_section, cJSON** pp_section) {
  mio_json_ptr p_el(mio_json_createobject());
  mio_json_ptr p_obj(mio_json_createobject());
  mio_json_ptr p_sec(mio_json_createobject());
  if (p_el == nullptr || p_obj == nullptr || p_sec == nullptr) return nullptr;
  port_add_num(p_el.get(), p_key, n_port);
  port_add_num(p_obj.get(), "nodeId", 0);
  port_add_num(p_obj.get(), "slotId", n_slot);
  port_add_num(p_obj.get(), "index", n_connector);
  mio_json_additemtoobject(p_el.get(), (std::string(p_key) + "Obj").c_str(), p_obj.release());
  *pp_section = p_sec.get();
  mio_json_additemtoobject(p_el.get(), p_section, p_sec.release());
  return p_el.release();
}

cJSON* port_level_obj(const char* p_key, uint32_t n_port, const cJSON* p_json) {
  cJSON* p_obj = mio_json_createobject();
  if (p_obj == nullptr) return nullptr;
  port_add_num(p_obj, p_key, n_port);
  mio_json_additemtoobject(p_obj, "state", port_stored_copy(p_json, "state"));
  return p_obj;
}

cJSON* port_read_obj(const char* p_key, uint32_t n_port, cJSON* p_mode, uint32_t n_recv) {
  mio_json_ptr p_owned_mode(p_mode);
  cJSON* p_obj = mio_json_createobject();
  if (p_obj == nullptr) return nullptr;
  port_add_num(p_obj, p_key, n_port);
  mio_json_additemtoobject(p_obj, "dataMode", p_owned_mode.release());
  mio_json_additemtoobject(p_obj, "dataString", mio_json_createstring("test"));
  port_add_num(p_obj, "state", n_recv);
  return p_obj;
}

int32_t port_command_id(const cJSON* p_item, const char* p_key, uint32_t* p_id) {
  const cJSON* p_val = mio_json_getobjectitem(p_item, p_key);
  if (p_val == nullptr) return -5;
  if (!mio_json_isnumber(p_val)) return -18;
  *p_id = static_cast<uint32_t>(mio_json_getobjectitemint(p_item, p_key));
  return 0;
}

bool port_set_refused(int32_t n_sdk, uint32_t n_save) {
  if (n_save == 0 || n_sdk >= 0) return false;
  LOGE(LOG_CENTRAL_CTRL, "error code %d", n_sdk);
  return true;
}

int32_t port_set_finish(int32_t n_sdk, uint32_t n_save, interface_info_t& st_slot,
                        int32_t (*pf_report)(uint32_t, uint32_t), uint32_t n_id, uint32_t n_state) {
  int32_t n_ret = sdk_result(n_sdk);
  if (n_save != 0) {
    n_ret = Interface::write_json_to_file(st_slot);
    if (n_ret < 0) {
      LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
      return n_ret;
    }
  }
  pf_report(n_id, n_state);
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_ret);
  return n_ret;
}

port_locks::port_locks(bool b_cards) : m_cards(b_cards) {
  if (m_cards) pthread_mutex_lock(&Device::get_instance()->st_subcard_info_lock);
  Interface::get_instance()->interface_operation_lock.lock();
}

port_locks::~port_locks() {
  Interface::get_instance()->interface_operation_lock.unlock();
  if (m_cards) pthread_mutex_unlock(&Device::get_instance()->st_subcard_info_lock);
}

void port_put_run::take(int i, const port_step& st) {
  n_last = st.n_ret;
  switch (st.e_kind) {
    case port_step::RESULT:
      results[i] = st.n_ret;
      if (st.n_ret < 0) n_code = st.n_ret;
      break;
    case port_step::OWN:
      results[i] = st.n_ret;
      break;
    case port_step::REFUSE:
      results[i] = st.n_ret;
      if (st.n_ret < 0) n_code = st.n_ret;
      b_stopped = true;
      break;
    case port_step::STOP:
      b_stopped = true;
      break;
  }
}

bool port_put_begin(const std::string& str_body, const port_put_form& form, mio_json_ptr* p_items,
                    int32_t* p_ret, std::string& str_reply) {
  if (parse_item_array(str_body, PORT_ITEM_MAX, p_items) != 0) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    Interface::port_put_reply(nullptr, -5, str_reply);
    *p_ret = -5;
    return true;
  }
  if (form.p_async_uri && Interface::port_put_async(str_body, form.p_async_uri, p_items->get(), str_reply)) {
    p_items->reset();
    *p_ret = 0;
    return true;
  }
  return false;
}

int32_t port_put_finish(mio_json_ptr p_items, port_put_run& run, const port_put_form& form,
                        std::string& str_reply) {
  if (form.b_config && run.b_stopped) run.n_code = run.n_last;
  cJSON* p_data = mio_json_createarray();
  for (int i = 0; i < run.n_num && p_data; ++i) {
    const char* p_seq = mio_json_getobjectitemstr(mio_json_getarrayitem(p_items.get(), i), "seqId");
    if (form.b_config && p_seq == nullptr) continue;
    cJSON* p_entry = mio_json_createobject();
    if (p_entry == nullptr) break;
    if (form.b_config) {
      mio_json_additemtoobject(p_entry, "seqId", mio_json_createstring(p_seq));
      port_add_num(p_entry, "code", run.results[i]);
    } else {
      port_add_num(p_entry, "code", run.results[i]);
      if (p_seq) mio_json_additemtoobject(p_entry, "seqId", mio_json_createstring(p_seq));
    }
    mio_json_additemtoarray(p_data, p_entry);
  }
  p_items.reset();
  Interface::port_put_reply(p_data, run.n_code, str_reply);
  const int32_t n_ret = form.b_config ? run.n_code : run.n_last;
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_ret);
  return n_ret;
}

int32_t port_reinit(int32_t (*pf_reload)(), int32_t (*pf_push)()) {
  int32_t n_ret = pf_reload();
  if (n_ret >= 0) n_ret = pf_push();
  if (n_ret < 0) LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
  return n_ret;
}

// ---- the shared members of Interface ----

std::string Interface::port_data_decode(const char* p_text) {
  std::string str_out;
  if (p_text == nullptr) return str_out;
  uint32_t n_acc = 0;
  int n_bits = 0;
  for (const char* p = p_text; *p != '\0'; ++p) {
    const char c = *p;
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else break;  // "=" or a character outside the alphabet ends the data
    n_acc = (n_acc << 6) | static_cast<uint32_t>(v);
    n_bits += 6;
    if (n_bits >= 8) {
      n_bits -= 8;
      str_out.push_back(static_cast<char>((n_acc >> n_bits) & 0xFF));
    }
  }
  return str_out;
}

interface_info_t* Interface::port_slot_find(uint32_t n_slot) {
  for (interface_info_t& info : get_instance()->interface_info)
    if (info.n_slot_id == n_slot) return &info;
  return nullptr;
}

bool Interface::port_slot_listed(uint32_t n_slot) {
  for (const device_info_t& card : Device::get_instance()->subcard_info)
    if (card.n_slot == n_slot) return card.e_status == CARD_ONLINE;
  return true;  // the unit's own board
}

void Interface::port_obj_set(cJSON* p_obj, const char* p_key, cJSON* p_item) {
  if (p_obj == nullptr || p_item == nullptr) {
    mio_json_delete(p_item);
    return;
  }
  for (cJSON* p = p_obj->child; p != nullptr; p = p->next) {
    if (p->string != nullptr && strcasecmp(p->string, p_key) == 0) {
      const std::string str_key(p->string);
      if (!cJSON_ReplaceItemInObjectCaseSensitive(p_obj, str_key.c_str(), p_item)) mio_json_delete(p_item);
      return;
    }
  }
  if (mio_json_additemtoobject(p_obj, p_key, p_item) != 0) mio_json_delete(p_item);
}

void Interface::port_put_reply(cJSON* p_data, int32_t n_code, std::string& str_reply) {
  mio_json_ptr p_owned = json_or_array(mio_json_ptr(p_data));
  if (p_owned == nullptr) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return;
  }
  reply_data(std::move(p_owned), n_code, str_reply);
}

bool Interface::port_put_async(const std::string& str_body, const char* p_url, cJSON* p_items,
                               std::string& str_reply) {
  uint8_t n_flag = 0;
  uint32_t n_id = 0;
  // A full queue answers at once: the request neither queues nor runs.
  const bool b_full = Device::add_order_process(str_body, p_url, &n_flag, &n_id) == DEVICE_ORDER_ERR_FULL;
  if (n_flag != 1 && !b_full) return false;
  const int32_t n_code = b_full ? DEVICE_ORDER_ERR_FULL : 0;
  cJSON* p_data = mio_json_createarray();
  int n_num = mio_json_getarraysize(p_items);
  for (int i = 0; i < n_num && p_data; ++i) {
    cJSON* p_item = mio_json_getarrayitem(p_items, i);
    cJSON* p_entry = mio_json_createobject();
    if (p_entry == nullptr) break;
    port_add_num(p_entry, "code", n_code);
    const char* p_seq = mio_json_getobjectitemstr(p_item, "seqId");
    if (p_seq) mio_json_additemtoobject(p_entry, "seqId", mio_json_createstring(p_seq));
    if (!b_full) port_add_num(p_entry, "orderId", n_id);
    mio_json_additemtoarray(p_data, p_entry);
  }
  port_put_reply(p_data, n_code, str_reply);
  return true;
}

void Interface::port_list_reply(cJSON* p_list, int32_t n_code, std::string& str_reply) {
  mio_json_ptr p_owned_list = json_or_array(mio_json_ptr(p_list));
  mio_json_ptr p_data(mio_json_createobject());
  if (p_data == nullptr || p_owned_list == nullptr) {
    port_put_reply(nullptr, -5, str_reply);
    return;
  }
  mio_json_additemtoobject(p_data.get(), "list", p_owned_list.release());
  if (n_code == 0) {
    for (const char* p_key : {"count", "page", "totalCount", "totalPage"}) port_add_num(p_data.get(), p_key, 0);
  }
  reply_data(std::move(p_data), n_code, str_reply);
}
