// Raw network send: bytes from the unit's own network port to a host, over
// UDP, TCP or Art-Net, without a bound device.
#include <cstdlib>
#include <string>

#include "device/device.h"
#include "http/report_bus.h"
#include "interface/interface_port_request.h"
#include "kpx_central_ctrl.pb.h"
#include "kpx_public.pb.h"

#define NET_SEND_URI "/quelm/v1/centralctrl/net-send"
#define NET_SEND_REPORT_CODE 0x63801u

namespace {

// The element's members in the order they are checked: 0 with *p_st
// filled, or -2 for the first one missing or of another type.
int32_t net_element(const cJSON* p_el, net_pack_data_t* p_st) {
  struct member_t {
    const char* p_key;
    bool b_text;
    const char* p_log;
  };
  static const member_t k_members[] = {
      {"dataType", false, "p_dataType error"}, {"ip", true, "p_ip error"},
      {"port", true, "p_port error"},          {"netType", false, "p_netType error"},
      {"dataString", true, "p_dataString error"}, {"waitType", true, "p_waitType error"},
  };
  for (const member_t& m : k_members) {
    cJSON* p_item = mio_json_getobjectitem(p_el, m.p_key);
    const bool b_fits = m.b_text ? (cJSON_IsString(p_item) && p_item->valuestring) : cJSON_IsNumber(p_item);
    if (!b_fits) {
      LOGE(LOG_CENTRAL_CTRL, "%s", m.p_log);
      return -2;
    }
  }
  p_st->strIp = mio_json_getobjectitemstr(p_el, "ip");
  p_st->n_port = static_cast<uint32_t>(atoi(mio_json_getobjectitemstr(p_el, "port")));
  p_st->n_netType = static_cast<uint32_t>(
      mio_json_number_clamp(mio_json_getobjectitem(p_el, "netType"), INT32_MIN, INT32_MAX, 0));
  p_st->dataString = mio_json_getobjectitemstr(p_el, "dataString");
  p_st->n_waitType = static_cast<uint32_t>(atoi(mio_json_getobjectitemstr(p_el, "waitType")));
  return 0;
}

}  // namespace

int32_t Device::send_sdk_net_pack(const net_pack_data_t& st_data) {
  LOGD(LOG_CENTRAL_CTRL, "start");
  LOGI(LOG_CENTRAL_CTRL, "ip:%s port:%d net_type:%d data_len:%d", st_data.strIp.c_str(),
       static_cast<int>(st_data.n_port), static_cast<int>(st_data.n_netType),
       static_cast<int>(st_data.dataString.size()));
  ApiNetDataPb st_msg;
  st_msg.mutable_interface()->set_slot(DEVICE_MAIN_SLOT);
  st_msg.mutable_interface()->set_connector(0);
  st_msg.set_mode(static_cast<NetCommModeEnum>(st_data.n_netType));
  st_msg.set_ipaddr(st_data.strIp);
  st_msg.set_portnum(st_data.n_port);
  st_msg.set_data(Interface::port_data_decode(st_data.dataString.c_str()));
  st_msg.set_waitmode(static_cast<NetWaitModeEnum>(st_data.n_waitType));
  const int32_t n_ret = sdk_request(st_msg, SOCKET_NET_SEND);
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_ret);
  return n_ret;
}

int Device::net_pack_data_send(const std::string& in_data, std::string& out_data) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  mio_json_ptr p_items;
  const int32_t n_parse = parse_item_array(in_data, PORT_ITEM_MAX, &p_items);
  if (n_parse != 0) {
    // Not JSON or more elements than results are kept for: -5; not an
    // array: -3. Nothing is queued, sent or reported.
    const int32_t n_code = n_parse == -18 ? -3 : -5;
    if (n_code == -3) LOGE(LOG_CENTRAL_CTRL, "p_in_data->type != cJSON_Array");
    Interface::port_put_reply(nullptr, n_code, out_data);
    LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_code);
    return n_code;
  }
  port_put_run run(mio_json_getarraysize(p_items.get()));
  LOGI(LOG_CENTRAL_CTRL, "n_item_num = %d", run.n_num);
  if (Interface::port_put_async(in_data, NET_SEND_URI, p_items.get(), out_data)) return 0;
  int32_t n_code = 0;
  for (int i = 0; i < run.n_num; ++i) {
    net_pack_data_t st_data;
    int32_t n_ret = net_element(mio_json_getarrayitem(p_items.get(), i), &st_data);
    if (n_ret == 0) {
      // The SDK's result as it came: its reply's length (0 or more) or its
      // negative code.
      n_ret = send_sdk_net_pack(st_data);
      n_code = n_ret;
    }
    run.take(i, port_own(n_ret));
  }
  web_socket_send(in_data.data(), static_cast<uint32_t>(in_data.size()), NET_SEND_REPORT_CODE);
  LOGD(LOG_CENTRAL_CTRL, "report :\n%s\n", in_data.c_str());
  run.n_code = n_code;
  run.n_last = n_code;
  return port_put_finish(std::move(p_items), run, port_put_form{nullptr, false, false, nullptr, nullptr}, out_data);
}
