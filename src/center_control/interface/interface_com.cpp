// COM ports: line settings and work mode, sending bytes, the communication
// state report and the five COM routes.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <cstring>
#include <string>

#include "http/report_bus.h"
#include "interface/interface.h"
#include "interface/interface_port_request.h"
#include "kpx_central_ctrl.pb.h"
#include "kpx_public.pb.h"
#include "mio_json.h"
#include "sdk_log.h"

#define COM_CONFIG_REPORT 0x63101u
#define COM_STATE_REPORT 0x63104u
#define COM_SEND_URI "/quelm/v1/interface/com-send"
#define UART_DMX_POLLING_MS 200
#define UART_SET_TIMEOUT 150

namespace {

// One COM config item under the locks.
port_step com_config_item(cJSON* p_item) {
  cJSON* p_config = mio_json_getobjectitem(p_item, "config");
  if (!mio_json_isobject(p_config)) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return port_stop(-5);
  }
  uint32_t n_id = 0;
  interface_info_t* p_slot = nullptr;
  com_info_t* p_com = port_of_item(p_item, "comId", &interface_info_t::com_info, &n_id, &p_slot);
  if (p_com == nullptr) return port_result(0);

  const int n_stored_mode = mio_json_getobjectitemint(p_com->p_json, "workmode");
  cJSON* p_new_mode = mio_json_getobjectitem(p_config, "workMode");
  const int n_new_mode =
      mio_json_isnumber(p_new_mode) ? mio_json_getobjectitemint(p_config, "workMode") : n_stored_mode;
  if (n_new_mode == UART_MODE_DMX && n_stored_mode == UART_MODE_DMX) {
    LOGI(LOG_CENTRAL_CTRL, "It's already dmx mode");
    return port_result(0);
  }
  // Built on a copy: the stored port changes only once the SDK took it.
  cJSON* p_stage = mio_json_copy(p_com->p_json);
  if (p_stage == nullptr) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return port_stop(-5);
  }
  static const char* const arr_keys[][2] = {{"workmode", "workMode"}, {"rate", "rate"},
                                            {"databit", "dataBit"},   {"stopbit", "stopBit"},
                                            {"paritybit", "parityBit"}};
  // The line settings are enumerations (the rate a 32-bit count): a value
  // outside them is refused, not stored and sent.
  static const long long arr_max[] = {2, UINT32_MAX, 4, 2, 4};
  for (size_t i = 0; i < sizeof(arr_keys) / sizeof(arr_keys[0]); ++i) {
    cJSON* p_val = mio_json_getobjectitem(p_config, arr_keys[i][1]);
    if (!mio_json_isnumber(p_val)) continue;
    if (!mio_json_isinteger_in(p_val, 0, arr_max[i])) {
      LOGE(LOG_CENTRAL_CTRL, "%s out of range, error code %d", arr_keys[i][1], -5);
      mio_json_delete(p_stage);
      return port_refuse(-5);
    }
    Interface::port_obj_set(p_stage, arr_keys[i][0], mio_json_copy(p_val));
  }
  const char* p_name = mio_json_getobjectitemstr(p_item, "name");
  if (p_name == nullptr) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    mio_json_delete(p_stage);
    return port_stop(-5);
  }
  Interface::port_obj_set(p_stage, "name", mio_json_createstring(p_name));
  cJSON* p_val = mio_json_getobjectitem(p_item, "isSlave");
  if (mio_json_isnumber(p_val)) Interface::port_obj_set(p_stage, "isslave", mio_json_copy(p_val));
  p_val = mio_json_getobjectitem(p_item, "timeOut");
  if (mio_json_isnumber(p_val)) Interface::port_obj_set(p_stage, "timeout", mio_json_copy(p_val));

  const int32_t n_ret = Interface::com_ctrl(n_id, p_stage);
  if (n_ret < 0) {
    mio_json_delete(p_stage);
    return port_result(n_ret);
  }
  std::swap(p_com->p_json->child, p_stage->child);
  mio_json_delete(p_stage);
  return port_result(Interface::write_json_to_file(*p_slot));
}

}  // namespace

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
  int32_t n_ret = sdk_request(msg, SOCKET_UART_SET);
  LOGI(LOG_CENTRAL_CTRL, "n_ret %d", n_ret);
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_ret);
  return n_ret;
}

int32_t Interface::com_state_change(uint32_t n_com_id, comm_state_t st_state) {
  return report_push_one(mio_json_ptr(port_state_obj("comId", n_com_id, st_state)), COM_STATE_REPORT);
}

int32_t Interface::com_send_data(uint32_t n_com_id, cJSON* p_json) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  com_info_t* p_com = port_by_id(&interface_info_t::com_info, n_com_id);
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
    n_ret = sdk_request(msg, SOCKET_UART_SEND);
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
  static const port_put_form k_form = {
      nullptr, false, true, nullptr, [](const std::string& str_request, bool b_stopped) {
        if (b_stopped) return;
        web_socket_send(str_request.data(), static_cast<uint32_t>(str_request.size()), COM_CONFIG_REPORT);
        LOGI(LOG_CENTRAL_CTRL, "report :\n%s\n", str_request.c_str());
      }};
  return port_put_request(str_body, str_reply, k_form, com_config_item);
}

int Interface::put_com_send(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  static const port_put_form k_form = {COM_SEND_URI, false, false, nullptr, nullptr};
  return port_put_request(str_body, str_reply, k_form, [](cJSON* p_item) {
    uint32_t n_id = 0;
    const int32_t n_ret = port_command_target(p_item, "comId", &interface_info_t::com_info, &n_id);
    if (n_ret < 0) return port_result(n_ret);
    return port_result(com_send_data(n_id, p_item));
  });
}

int Interface::get_com_state(const std::string& str_body, std::string& str_reply) {
  return port_state_request(&interface_info_t::com_info, str_body, "comId", str_reply,
                            [](uint32_t n_port, interface_info_t&, com_info_t& com) {
                              return port_state_obj("comId", n_port, com.st_comm_state);
                            });
}

int Interface::get_com_read(const std::string& str_body, std::string& str_reply) {
  return port_state_request(&interface_info_t::com_info, str_body, "comId", str_reply,
                            [](uint32_t n_port, interface_info_t&, com_info_t& com) {
                              return port_read_obj("comId", n_port, port_stored_copy(com.p_json, "datamode"),
                                                   com.recv_state);
                            });
}

int Interface::get_com_list(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  // A query selects the port of its "comId"; no query selects every port.
  mio_json_ptr p_req(mio_json_parse(str_body.c_str()));
  const port_pick pick = {p_req == nullptr, static_cast<uint32_t>(mio_json_getobjectitemint(p_req.get(), "comId"))};
  p_req.reset();
  const int n_code = port_list_request(
      &interface_info_t::com_info, pick, true, str_reply, [](uint32_t n_port, interface_info_t& info, com_info_t& com) {
        cJSON* p_cfg = nullptr;
        cJSON* p_el = port_list_entry("comId", n_port, info.n_slot_id, com.n_connector_id, "config", &p_cfg);
        cJSON* p_state = port_comm_state(com.st_comm_state);
        if (!p_el || !p_state) {
          for (cJSON* p : {p_el, p_state}) mio_json_delete(p);
          return static_cast<cJSON*>(nullptr);
        }
        mio_json_additemtoobject(p_cfg, "workMode", port_stored_copy(com.p_json, "workmode"));
        mio_json_additemtoobject(p_cfg, "rate", port_stored_copy(com.p_json, "rate"));
        mio_json_additemtoobject(p_cfg, "dataBit", port_stored_copy(com.p_json, "databit"));
        mio_json_additemtoobject(p_cfg, "stopBit", port_stored_copy(com.p_json, "stopbit"));
        mio_json_additemtoobject(p_cfg, "parityBit", port_stored_copy(com.p_json, "paritybit"));
        mio_json_additemtoobject(p_el, "name", port_stored_copy(com.p_json, "name"));
        mio_json_additemtoobject(p_el, "isSlave", port_stored_copy(com.p_json, "isslave"));
        mio_json_additemtoobject(p_el, "timeOut", port_stored_copy(com.p_json, "timeout"));
        mio_json_additemtoobject(p_el, "commState", p_state);
        return p_el;
      });
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_code);
  return n_code;
}

cJSON* Interface::get_default_json(uint32_t n_slot, uint32_t n_modelid) {
  (void)n_slot;
  char arr_default[INTERFACE_PATH_LEN];
  snprintf(arr_default, sizeof(arr_default), INTERFACE_DEFAULT_PATH, INTERFACE_DEFAULT_DIR, n_modelid);
  return get_instance()->read_data_from_json(arr_default, nullptr, nullptr);
}

int32_t Interface::reset_com_config() {
  LOGD(LOG_CENTRAL_CTRL, "start ");
  const int32_t n_ret = port_reload(&interface_info_t::com_info, com_data_init_form_json, get_default_json);
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_ret);
  return n_ret;
}

int32_t Interface::init_com_config() {
  LOGD(LOG_CENTRAL_CTRL, "start ");
  int32_t n_ret = 0;
  {
    Interface* p_intf = get_instance();
    std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
    for (interface_info_t& info : p_intf->interface_info)
      for (com_info_t& com : info.com_info) {
        n_ret = com_ctrl(interface_port_id(info.n_slot_id, com.n_connector_id), com.p_json);
        LOGD(LOG_CENTRAL_CTRL, "n_ret %d\n", n_ret);
      }
  }
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_ret);
  return n_ret;
}

int32_t Interface::reinit_com_interface() { return port_reinit(reset_com_config, init_com_config); }
