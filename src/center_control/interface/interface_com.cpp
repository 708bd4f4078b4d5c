// COM ports: line settings and work mode, sending bytes, the communication
// state report and the five COM routes. Also the helpers the other control
// port files share.
#include <malloc.h>
#include <pthread.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "device/device.h"
#include "http/report_bus.h"
#include "interface/interface.h"
#include "kpx_central_ctrl.pb.h"
#include "kpx_public.pb.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "unix/unix_socket.h"

#define COM_CONFIG_REPORT 0x63101u
#define COM_STATE_REPORT 0x63104u
#define COM_SEND_URI "/quelm/v1/interface/com-send"
#define PORT_ITEM_MAX 1024
#define UART_DMX_POLLING_MS 200
#define UART_SET_TIMEOUT 150

namespace {

thread_local int8_t t_arr_reply[SDK_FRAME_DATA_MAX];

com_info_t* find_com(interface_info_t* p_slot, uint32_t n_connector) {
  if (p_slot == nullptr) return nullptr;
  for (com_info_t& com : p_slot->com_info)
    if (com.n_connector_id == n_connector) return &com;
  return nullptr;
}

int32_t sdk_send(const google::protobuf::MessageLite& msg, Socket_Tag e_tag) {
  std::string str_data;
  msg.SerializeToString(&str_data);
  return send_to_sdk_sync(reinterpret_cast<const int8_t*>(str_data.data()),
                          static_cast<uint32_t>(str_data.size()), e_tag, t_arr_reply);
}

void add_num(cJSON* p_obj, const char* p_key, double d) {
  mio_json_additemtoobject(p_obj, p_key, mio_json_createnumber(d));
}

// A stored number member as it is kept (number or null when missing).
cJSON* stored_copy(const cJSON* p_obj, const char* p_key) {
  cJSON* p_item = mio_json_getobjectitem(p_obj, p_key);
  return p_item ? mio_json_copy(p_item) : cJSON_CreateNull();
}

cJSON* com_state_obj(uint32_t n_id, const comm_state_t& st) {
  cJSON* p_obj = mio_json_createobject();
  cJSON* p_state = mio_json_createobject();
  if (p_obj == nullptr || p_state == nullptr) {
    mio_json_delete(p_obj);
    mio_json_delete(p_state);
    return nullptr;
  }
  add_num(p_obj, "comId", n_id);
  add_num(p_state, "commDir", st.n_dir);
  add_num(p_state, "commState", st.n_state);
  mio_json_additemtoobject(p_obj, "commState", p_state);
  return p_obj;
}

}  // namespace

// ---- shared helpers ----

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
  cJSON* p_reply = mio_json_createobject();
  if (p_data == nullptr) p_data = mio_json_createarray();
  if (p_reply == nullptr || p_data == nullptr) {
    mio_json_delete(p_reply);
    mio_json_delete(p_data);
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return;
  }
  mio_json_additemtoobject(p_reply, "data", p_data);
  add_num(p_reply, "code", n_code);
  mio_json_additemtoobject(p_reply, "message", mio_json_createstring("ok"));
  char* p_text = mio_json_printunformatted(p_reply);
  if (p_text) str_reply.append(p_text);
  mio_json_free(p_text);
  mio_json_delete(p_reply);
  malloc_trim(0);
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
    add_num(p_entry, "code", 0);
    const char* p_seq = mio_json_getobjectitemstr(p_item, "seqId");
    if (p_seq) mio_json_additemtoobject(p_entry, "seqId", mio_json_createstring(p_seq));
    add_num(p_entry, "orderId", n_id);
    mio_json_additemtoarray(p_data, p_entry);
  }
  port_put_reply(p_data, 0, str_reply);
  return true;
}

// ---- COM ports ----

int32_t Interface::com_ctrl(uint32_t n_com_id, cJSON* p_json) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  if (p_json == nullptr) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return -5;
  }
  ApiUartInfoPb msg;
  msg.mutable_interface()->set_slot(interface_port_slot(n_com_id));
  msg.mutable_interface()->set_connector(interface_port_connector(n_com_id));
  msg.set_boundrate(static_cast<uint32_t>(mio_json_getobjectitemint(p_json, "rate")));
  msg.set_databit(static_cast<UartDataEnum>(mio_json_getobjectitemint(p_json, "databit")));
  msg.set_stopbit(static_cast<UartStopEnum>(mio_json_getobjectitemint(p_json, "stopbit")));
  msg.set_paritybit(static_cast<UartParityEnum>(mio_json_getobjectitemint(p_json, "paritybit")));
  msg.set_isslave(mio_json_getobjectitemint(p_json, "isslave") != 0);
  msg.set_timeout(UART_SET_TIMEOUT);  // the device-control process takes no other
  msg.set_uartmode(static_cast<UartModeEnum>(mio_json_getobjectitemint(p_json, "workmode")));
  int32_t n_ret = sdk_send(msg, SOCKET_UART_SET);
  LOGI(LOG_CENTRAL_CTRL, "n_ret %d", n_ret);
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_ret);
  return n_ret;
}

int32_t Interface::com_state_change(uint32_t n_com_id, comm_state_t st_state) {
  cJSON* p_arr = mio_json_createarray();
  cJSON* p_obj = com_state_obj(n_com_id, st_state);
  if (p_arr == nullptr || p_obj == nullptr) {
    mio_json_delete(p_arr);
    mio_json_delete(p_obj);
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return -5;
  }
  mio_json_additemtoarray(p_arr, p_obj);
  char* p_text = mio_json_printunformatted(p_arr);
  int32_t n_ret = 0;
  if (p_text) n_ret = web_socket_send(p_text, static_cast<uint32_t>(strlen(p_text)), COM_STATE_REPORT);
  mio_json_free(p_text);
  mio_json_delete(p_arr);
  malloc_trim(0);
  return n_ret;
}

int32_t Interface::com_send_data(uint32_t n_com_id, cJSON* p_json) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  com_info_t* p_com = find_com(port_slot_find(interface_port_slot(n_com_id)),
                               interface_port_connector(n_com_id));
  if (p_com == nullptr) {
    LOGI(LOG_CENTRAL_CTRL, "end ret :%d", 0);
    return 0;
  }
  p_com->st_comm_state = {0, 1};
  com_state_change(n_com_id, p_com->st_comm_state);

  int32_t n_ret = 0;
  bool b_sent = false;
  const char* p_text = mio_json_getobjectitemstr(p_json, "dataString");
  const int n_mode = mio_json_getobjectitemint(p_com->p_json, "workmode");
  if (p_text == nullptr) {
    n_ret = -5;
    LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
  } else if (n_mode != UART_MODE_DMX && mio_json_getobjectitemint(p_json, "portMode") == 1) {
    LOGE(LOG_CENTRAL_CTRL, "error workmode not dmx...");
    n_ret = -3;
  } else {
    ApiUartDataPb msg;
    msg.mutable_interface()->set_slot(interface_port_slot(n_com_id));
    msg.mutable_interface()->set_connector(interface_port_connector(n_com_id));
    msg.set_data(port_data_decode(p_text));
    msg.set_uartmode(static_cast<UartModeEnum>(n_mode));
    if (n_mode == UART_MODE_DMX) msg.set_pollingtime(UART_DMX_POLLING_MS);
    n_ret = sdk_send(msg, SOCKET_UART_SEND);
    LOGI(LOG_CENTRAL_CTRL, "n_ret %d", n_ret);
    b_sent = true;
  }

  // The lock is held throughout, so the record is still the same one.
  p_com->st_comm_state = {0, 0};
  int32_t n_rep = com_state_change(n_com_id, p_com->st_comm_state);
  // A refused or unanswered send is the result, not the report's 0.
  if (b_sent) n_ret = n_ret < 0 ? n_ret : n_rep;
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_ret);
  return n_ret;
}

int Interface::put_com_config(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  Interface* p_this = get_instance();
  cJSON* p_items = nullptr;
  if (port_put_items(str_body, &p_items) != 0) {
    port_put_reply(nullptr, -5, str_reply);
    return -5;
  }
  const int n_num = mio_json_getarraysize(p_items);
  std::vector<int32_t> results(n_num, 0);
  int32_t n_code = 0;
  bool b_stop = false;
  {
    std::lock_guard<std::mutex> lk(p_this->interface_operation_lock);
    for (int i = 0; i < n_num && !b_stop; ++i) {
      cJSON* p_item = mio_json_getarrayitem(p_items, i);
      cJSON* p_config = mio_json_getobjectitem(p_item, "config");
      if (!mio_json_isobject(p_config)) {
        LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
        b_stop = true;
        break;
      }
      const int n_id_raw = mio_json_getobjectitemint(p_item, "comId");
      const uint32_t n_id = static_cast<uint32_t>(n_id_raw);
      interface_info_t* p_slot = port_slot_find(interface_port_slot(n_id));
      com_info_t* p_com = find_com(p_slot, interface_port_connector(n_id));
      if (n_id_raw < 0 || p_com == nullptr) continue;

      const int n_stored_mode = mio_json_getobjectitemint(p_com->p_json, "workmode");
      cJSON* p_new_mode = mio_json_getobjectitem(p_config, "workMode");
      const int n_new_mode =
          mio_json_isnumber(p_new_mode) ? mio_json_getobjectitemint(p_config, "workMode") : n_stored_mode;
      if (n_new_mode == UART_MODE_DMX && n_stored_mode == UART_MODE_DMX) {
        LOGI(LOG_CENTRAL_CTRL, "It's already dmx mode");
        continue;
      }
      // Built on a copy: the stored port changes only once the SDK took it.
      cJSON* p_stage = mio_json_copy(p_com->p_json);
      if (p_stage == nullptr) {
        LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
        b_stop = true;
        break;
      }
      static const char* const arr_keys[][2] = {{"workmode", "workMode"}, {"rate", "rate"},
                                                {"databit", "dataBit"},   {"stopbit", "stopBit"},
                                                {"paritybit", "parityBit"}};
      for (const auto& key : arr_keys) {
        cJSON* p_val = mio_json_getobjectitem(p_config, key[1]);
        if (mio_json_isnumber(p_val)) port_obj_set(p_stage, key[0], mio_json_copy(p_val));
      }
      const char* p_name = mio_json_getobjectitemstr(p_item, "name");
      if (p_name == nullptr) {
        LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
        mio_json_delete(p_stage);
        b_stop = true;
        break;
      }
      port_obj_set(p_stage, "name", mio_json_createstring(p_name));
      cJSON* p_val = mio_json_getobjectitem(p_item, "isSlave");
      if (mio_json_isnumber(p_val)) port_obj_set(p_stage, "isslave", mio_json_copy(p_val));
      p_val = mio_json_getobjectitem(p_item, "timeOut");
      if (mio_json_isnumber(p_val)) port_obj_set(p_stage, "timeout", mio_json_copy(p_val));

      int32_t n_ret = com_ctrl(n_id, p_stage);
      if (n_ret < 0) {
        mio_json_delete(p_stage);
        results[i] = n_ret;
        n_code = n_ret;
        continue;
      }
      std::swap(p_com->p_json->child, p_stage->child);
      mio_json_delete(p_stage);
      n_ret = write_json_to_file(*p_slot);
      results[i] = n_ret;
      if (n_ret < 0) n_code = n_ret;
    }
    if (!b_stop) {
      web_socket_send(str_body.data(), static_cast<uint32_t>(str_body.size()), COM_CONFIG_REPORT);
      LOGI(LOG_CENTRAL_CTRL, "report :\n%s\n", str_body.c_str());
    }
  }
  if (b_stop) n_code = -5;
  cJSON* p_data = mio_json_createarray();
  for (int i = 0; i < n_num && p_data; ++i) {
    const char* p_seq = mio_json_getobjectitemstr(mio_json_getarrayitem(p_items, i), "seqId");
    if (p_seq == nullptr) continue;
    cJSON* p_entry = mio_json_createobject();
    if (p_entry == nullptr) break;
    mio_json_additemtoobject(p_entry, "seqId", mio_json_createstring(p_seq));
    add_num(p_entry, "code", results[i]);
    mio_json_additemtoarray(p_data, p_entry);
  }
  mio_json_delete(p_items);
  port_put_reply(p_data, n_code, str_reply);
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_code);
  return n_code;
}

int Interface::put_com_send(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  cJSON* p_items = nullptr;
  if (port_put_items(str_body, &p_items) != 0) {
    port_put_reply(nullptr, -5, str_reply);
    return -5;
  }
  if (port_put_async(str_body, COM_SEND_URI, p_items, str_reply)) {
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
      n_last = com_send_data(static_cast<uint32_t>(mio_json_getobjectitemint(p_item, "comId")), p_item);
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

namespace {

// Walks every registry slot's COM ports matching the id (negative: all).
template <typename F>
void walk_com(int n_id, F f) {
  for (interface_info_t& info : Interface::get_instance()->interface_info)
    for (com_info_t& com : info.com_info) {
      const uint32_t n_port = interface_port_id(info.n_slot_id, com.n_connector_id);
      if (n_id < 0 || static_cast<uint32_t>(n_id) == n_port) f(n_port, com);
    }
}

int get_query_id(const std::string& str_body, const char* p_key) {
  cJSON* p_req = mio_json_parse(str_body.c_str());
  int n_id = mio_json_getobjectitemint(p_req, p_key);
  mio_json_delete(p_req);
  return n_id;
}

}  // namespace

int Interface::get_com_state(const std::string& str_body, std::string& str_reply) {
  const int n_id = get_query_id(str_body, "comId");
  cJSON* p_data = mio_json_createarray();
  int32_t n_code = 0;
  {
    std::lock_guard<std::mutex> lk(get_instance()->interface_operation_lock);
    walk_com(n_id, [&](uint32_t n_port, com_info_t& com) {
      if (n_code != 0 || p_data == nullptr) return;
      cJSON* p_obj = com_state_obj(n_port, com.st_comm_state);
      if (p_obj == nullptr) n_code = -5;
      else mio_json_additemtoarray(p_data, p_obj);
    });
  }
  port_put_reply(p_data, p_data ? n_code : -5, str_reply);
  return n_code;
}

int Interface::get_com_read(const std::string& str_body, std::string& str_reply) {
  const int n_id = get_query_id(str_body, "comId");
  cJSON* p_data = mio_json_createarray();
  int32_t n_code = 0;
  {
    std::lock_guard<std::mutex> lk(get_instance()->interface_operation_lock);
    walk_com(n_id, [&](uint32_t n_port, com_info_t& com) {
      if (n_code != 0 || p_data == nullptr) return;
      cJSON* p_obj = mio_json_createobject();
      if (p_obj == nullptr) {
        n_code = -5;
        return;
      }
      add_num(p_obj, "comId", n_port);
      mio_json_additemtoobject(p_obj, "dataMode", stored_copy(com.p_json, "datamode"));
      mio_json_additemtoobject(p_obj, "dataString", mio_json_createstring("test"));
      add_num(p_obj, "state", com.recv_state);
      mio_json_additemtoarray(p_data, p_obj);
    });
  }
  port_put_reply(p_data, p_data ? n_code : -5, str_reply);
  return n_code;
}

int Interface::get_com_list(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  // A query selects the port of its "comId"; no query selects every port.
  cJSON* p_req = mio_json_parse(str_body.c_str());
  const bool b_all = p_req == nullptr;
  const int n_id = mio_json_getobjectitemint(p_req, "comId");
  mio_json_delete(p_req);

  cJSON* p_list = mio_json_createarray();
  int32_t n_code = p_list ? 0 : -5;
  Device* p_dev = Device::get_instance();
  pthread_mutex_lock(&p_dev->st_subcard_info_lock);
  {
    std::lock_guard<std::mutex> lk(get_instance()->interface_operation_lock);
    for (interface_info_t& info : get_instance()->interface_info) {
      if (n_code != 0) break;
      if (!port_slot_listed(info.n_slot_id)) continue;
      for (com_info_t& com : info.com_info) {
        const uint32_t n_port = interface_port_id(info.n_slot_id, com.n_connector_id);
        if (!b_all && static_cast<uint32_t>(n_id) != n_port) continue;
        cJSON* p_el = mio_json_createobject();
        cJSON* p_obj = mio_json_createobject();
        cJSON* p_cfg = mio_json_createobject();
        cJSON* p_state = com_state_obj(n_port, com.st_comm_state);
        if (!p_el || !p_obj || !p_cfg || !p_state) {
          mio_json_delete(p_el);
          mio_json_delete(p_obj);
          mio_json_delete(p_cfg);
          mio_json_delete(p_state);
          n_code = -5;
          LOGE(LOG_CENTRAL_CTRL, "error code %d", n_code);
          break;
        }
        add_num(p_el, "comId", n_port);
        add_num(p_obj, "nodeId", 0);
        add_num(p_obj, "slotId", info.n_slot_id);
        add_num(p_obj, "index", com.n_connector_id);
        mio_json_additemtoobject(p_el, "comIdObj", p_obj);
        mio_json_additemtoobject(p_cfg, "workMode", stored_copy(com.p_json, "workmode"));
        mio_json_additemtoobject(p_cfg, "rate", stored_copy(com.p_json, "rate"));
        mio_json_additemtoobject(p_cfg, "dataBit", stored_copy(com.p_json, "databit"));
        mio_json_additemtoobject(p_cfg, "stopBit", stored_copy(com.p_json, "stopbit"));
        mio_json_additemtoobject(p_cfg, "parityBit", stored_copy(com.p_json, "paritybit"));
        mio_json_additemtoobject(p_el, "config", p_cfg);
        mio_json_additemtoobject(p_el, "name", stored_copy(com.p_json, "name"));
        mio_json_additemtoobject(p_el, "isSlave", stored_copy(com.p_json, "isslave"));
        mio_json_additemtoobject(p_el, "timeOut", stored_copy(com.p_json, "timeout"));
        cJSON* p_cs = mio_json_copy(mio_json_getobjectitem(p_state, "commState"));
        mio_json_delete(p_state);
        mio_json_additemtoobject(p_el, "commState", p_cs);
        mio_json_additemtoarray(p_list, p_el);
      }
    }
  }
  pthread_mutex_unlock(&p_dev->st_subcard_info_lock);
  Interface::port_list_reply(p_list, n_code, str_reply);
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_code);
  return n_code;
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
    for (const char* p_key : {"count", "page", "totalCount", "totalPage"}) add_num(p_data, p_key, 0);
  }
  cJSON* p_reply = mio_json_createobject();
  if (p_reply == nullptr) {
    mio_json_delete(p_data);
    return;
  }
  mio_json_additemtoobject(p_reply, "data", p_data);
  add_num(p_reply, "code", n_code);
  mio_json_additemtoobject(p_reply, "message", mio_json_createstring("ok"));
  char* p_text = mio_json_printunformatted(p_reply);
  if (p_text) str_reply.append(p_text);
  mio_json_free(p_text);
  mio_json_delete(p_reply);
  malloc_trim(0);
}
