// The helpers the COM, IO, relay and CAN port files share.
#include "interface/interface_port_request.h"

#include <google/protobuf/message_lite.h>
#include <malloc.h>
#include <pthread.h>
#include <strings.h>

#include <cstring>
#include <string>

#include "device/device.h"
#include "http/report_bus.h"

#define PORT_ITEM_MAX 1024

namespace {

thread_local int8_t t_arr_reply[SDK_FRAME_DATA_MAX];

// Appends {"data": .., "code": .., "message": "ok"} and frees p_data.
void reply_append(cJSON* p_data, int32_t n_code, std::string& str_reply) {
  cJSON* p_reply = mio_json_createobject();
  if (p_reply == nullptr) {
    mio_json_delete(p_data);
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return;
  }
  mio_json_additemtoobject(p_reply, "data", p_data);
  port_add_num(p_reply, "code", n_code);
  mio_json_additemtoobject(p_reply, "message", mio_json_createstring("ok"));
  char* p_text = mio_json_printunformatted(p_reply);
  if (p_text) str_reply.append(p_text);
  mio_json_free(p_text);
  mio_json_delete(p_reply);
  malloc_trim(0);
}

}  // namespace

void port_add_num(cJSON* p_obj, const char* p_key, double d) {
  mio_json_additemtoobject(p_obj, p_key, mio_json_createnumber(d));
}

cJSON* port_stored_copy(const cJSON* p_obj, const char* p_key) {
  cJSON* p_item = mio_json_getobjectitem(p_obj, p_key);
  return p_item ? mio_json_copy(p_item) : cJSON_CreateNull();
}

int port_query_id(const std::string& str_body, const char* p_key) {
  cJSON* p_req = mio_json_parse(str_body.c_str());
  int n_id = mio_json_getobjectitemint(p_req, p_key);
  mio_json_delete(p_req);
  return n_id;
}

cJSON* port_comm_state(const comm_state_t& st) {
  cJSON* p_state = mio_json_createobject();
  if (p_state == nullptr) return nullptr;
  port_add_num(p_state, "commDir", st.n_dir);
  port_add_num(p_state, "commState", st.n_state);
  return p_state;
}

cJSON* port_state_obj(const char* p_key, uint32_t n_id, const comm_state_t& st) {
  cJSON* p_obj = mio_json_createobject();
  cJSON* p_state = port_comm_state(st);
  if (p_obj == nullptr || p_state == nullptr) {
    mio_json_delete(p_obj);
    mio_json_delete(p_state);
    return nullptr;
  }
  port_add_num(p_obj, p_key, n_id);
  mio_json_additemtoobject(p_obj, "commState", p_state);
  return p_obj;
}

cJSON* port_list_entry(const char* p_key, uint32_t n_port, uint32_t n_slot, uint32_t n_connector,
                       const char* p_section, cJSON** pp_section) {
  cJSON* p_el = mio_json_createobject();
  cJSON* p_obj = mio_json_createobject();
  cJSON* p_sec = mio_json_createobject();
  if (p_el == nullptr || p_obj == nullptr || p_sec == nullptr) {
    for (cJSON* p : {p_el, p_obj, p_sec}) mio_json_delete(p);
    return nullptr;
  }
  port_add_num(p_el, p_key, n_port);
  port_add_num(p_obj, "nodeId", 0);
  port_add_num(p_obj, "slotId", n_slot);
  port_add_num(p_obj, "index", n_connector);
  mio_json_additemtoobject(p_el, (std::string(p_key) + "Obj").c_str(), p_obj);
  mio_json_additemtoobject(p_el, p_section, p_sec);
  *pp_section = p_sec;
  return p_el;
}

cJSON* port_level_obj(const char* p_key, uint32_t n_port, const cJSON* p_json) {
  cJSON* p_obj = mio_json_createobject();
  if (p_obj == nullptr) return nullptr;
  port_add_num(p_obj, p_key, n_port);
  mio_json_additemtoobject(p_obj, "state", port_stored_copy(p_json, "state"));
  return p_obj;
}

cJSON* port_read_obj(const char* p_key, uint32_t n_port, cJSON* p_mode, uint32_t n_recv) {
  cJSON* p_obj = mio_json_createobject();
  if (p_obj == nullptr) {
    mio_json_delete(p_mode);
    return nullptr;
  }
  port_add_num(p_obj, p_key, n_port);
  mio_json_additemtoobject(p_obj, "dataMode", p_mode);
  mio_json_additemtoobject(p_obj, "dataString", mio_json_createstring("test"));
  port_add_num(p_obj, "state", n_recv);
  return p_obj;
}

int32_t port_report(cJSON* p_obj, uint32_t n_report, bool b_log) {
  cJSON* p_arr = mio_json_createarray();
  if (p_arr == nullptr || p_obj == nullptr) {
    mio_json_delete(p_arr);
    mio_json_delete(p_obj);
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return -5;
  }
  mio_json_additemtoarray(p_arr, p_obj);
  char* p_text = mio_json_printunformatted(p_arr);
  int32_t n_ret = 0;
  if (p_text) {
    n_ret = web_socket_send(p_text, static_cast<uint32_t>(strlen(p_text)), n_report);
    if (b_log) LOGI(LOG_CENTRAL_CTRL, "report :\n%s\n", p_text);
  }
  mio_json_free(p_text);
  mio_json_delete(p_arr);
  malloc_trim(0);
  return n_ret;
}

int32_t port_sdk_send(const google::protobuf::MessageLite& msg, Socket_Tag e_tag) {
  std::string str_data;
  msg.SerializeToString(&str_data);
  return send_to_sdk_sync(reinterpret_cast<const int8_t*>(str_data.data()),
                          static_cast<uint32_t>(str_data.size()), e_tag, t_arr_reply);
}

const int8_t* port_sdk_reply() { return t_arr_reply; }

bool port_set_refused(int32_t n_sdk, uint32_t n_save) {
  if (n_save == 0 || n_sdk >= 0) return false;
  LOGE(LOG_CENTRAL_CTRL, "error code %d", n_sdk);
  return true;
}

int32_t port_set_finish(int32_t n_sdk, uint32_t n_save, interface_info_t& st_slot,
                        int32_t (*pf_report)(uint32_t, uint32_t), uint32_t n_id, uint32_t n_state) {
  int32_t n_ret = port_sdk_result(n_sdk);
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
    case port_step::STOP:
      b_stopped = true;
      break;
  }
}

bool port_put_begin(const std::string& str_body, const port_put_form& form, cJSON** pp_items,
                    int32_t* p_ret, std::string& str_reply) {
  if (Interface::port_put_items(str_body, pp_items) != 0) {
    Interface::port_put_reply(nullptr, -5, str_reply);
    *p_ret = -5;
    return true;
  }
  if (form.p_async_uri && Interface::port_put_async(str_body, form.p_async_uri, *pp_items, str_reply)) {
    mio_json_delete(*pp_items);
    *pp_items = nullptr;
    *p_ret = 0;
    return true;
  }
  return false;
}

int32_t port_put_finish(cJSON* p_items, port_put_run& run, const port_put_form& form, std::string& str_reply) {
  if (form.b_config && run.b_stopped) run.n_code = run.n_last;
  cJSON* p_data = mio_json_createarray();
  for (int i = 0; i < run.n_num && p_data; ++i) {
    const char* p_seq = mio_json_getobjectitemstr(mio_json_getarrayitem(p_items, i), "seqId");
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
  mio_json_delete(p_items);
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

int32_t Interface::port_put_items(const std::string& str_body, cJSON** pp_items) {
  *pp_items = nullptr;
  cJSON* p_items = mio_json_parse(str_body.c_str());
  if (!mio_json_isarray(p_items)) {
    mio_json_delete(p_items);
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return -5;
  }
  // One result per item: a longer request is refused whole.
  if (mio_json_getarraysize(p_items) > PORT_ITEM_MAX) {
    mio_json_delete(p_items);
    LOGE(LOG_CENTRAL_CTRL, "error item num over %d, error code %d", PORT_ITEM_MAX, -5);
    return -5;
  }
  *pp_items = p_items;
  return 0;
}

void Interface::port_put_reply(cJSON* p_data, int32_t n_code, std::string& str_reply) {
  if (p_data == nullptr) p_data = mio_json_createarray();
  if (p_data == nullptr) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return;
  }
  reply_append(p_data, n_code, str_reply);
}

bool Interface::port_put_async(const std::string& str_body, const char* p_url, cJSON* p_items,
                               std::string& str_reply) {
  uint8_t n_flag = 0;
  uint32_t n_id = 0;
  Device::add_order_process(str_body, p_url, &n_flag, &n_id);
  if (n_flag != 1) return false;
  cJSON* p_data = mio_json_createarray();
  int n_num = mio_json_getarraysize(p_items);
  for (int i = 0; i < n_num && p_data; ++i) {
    cJSON* p_item = mio_json_getarrayitem(p_items, i);
    cJSON* p_entry = mio_json_createobject();
    if (p_entry == nullptr) break;
    port_add_num(p_entry, "code", 0);
    const char* p_seq = mio_json_getobjectitemstr(p_item, "seqId");
    if (p_seq) mio_json_additemtoobject(p_entry, "seqId", mio_json_createstring(p_seq));
    port_add_num(p_entry, "orderId", n_id);
    mio_json_additemtoarray(p_data, p_entry);
  }
  port_put_reply(p_data, 0, str_reply);
  return true;
}

void Interface::port_list_reply(cJSON* p_list, int32_t n_code, std::string& str_reply) {
  cJSON* p_data = mio_json_createobject();
  if (p_list == nullptr) p_list = mio_json_createarray();
  if (p_data == nullptr || p_list == nullptr) {
    mio_json_delete(p_data);
    mio_json_delete(p_list);
    port_put_reply(nullptr, -5, str_reply);
    return;
  }
  mio_json_additemtoobject(p_data, "list", p_list);
  if (n_code == 0) {
    for (const char* p_key : {"count", "page", "totalCount", "totalPage"}) port_add_num(p_data, p_key, 0);
  }
  reply_append(p_data, n_code, str_reply);
}
