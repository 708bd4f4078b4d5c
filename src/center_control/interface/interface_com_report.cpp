// Bytes received on a COM port: handed to the order-device engine when a
// serial device waits or is monitored there, and, for a port in the
// registry, reported to the WebSocket clients between two state reports and
// offered to the COM triggers.
#include "heap_trim.h"

#include <cstring>
#include <mutex>
#include <string>
#include <websocketpp/base64/base64.hpp>

#include "handler_common.h"
#include "interface/interface.h"
#include "interface/interface_port_request.h"
#include "kpx_central_ctrl.pb.h"
#include "mio_json.h"
#include "order/order.h"
#include "sdk_log.h"
#include "trigger_event/trigger.h"
#include "trigger_event/trigger_seam.h"

#define COM_READ_REPORT_CODE 0x63103u
#define COM_STATE_REPORT_CODE 0x63104u

namespace {

int32_t local_com_state_change(uint32_t n_port_id, comm_state_t st_state) {
  mio_json_ptr p_arr(mio_json_createarray());
  mio_json_ptr p_obj(port_state_obj("comId", n_port_id, st_state));
  if (!p_arr || !p_obj || mio_json_additemtoarray(p_arr.get(), p_obj.get()) != 0) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return -5;
  }
  p_obj.release();
  const int32_t n_ret = report_push(p_arr.get(), COM_STATE_REPORT_CODE);
  return n_ret == -5 ? 0 : n_ret;
}

// The COM ports' own state report is taken when the service has it; until
// then it is built here.
template <typename T>
auto com_state(int, uint32_t n_id, comm_state_t st) -> decltype(T::com_state_change(n_id, st)) {
  return T::com_state_change(n_id, st);
}
template <typename T>
int32_t com_state(long, uint32_t n_id, comm_state_t st) {
  return local_com_state_change(n_id, st);
}
}  // namespace

int32_t Interface::com_data_received(int8_t* p_data, uint32_t n_len) {
  ApiUartDataPb st_msg;
  if (p_data) st_msg.ParseFromArray(p_data, static_cast<int>(n_len));
  const uint32_t n_slot = st_msg.interface().slot();
  const uint32_t n_connector = st_msg.interface().connector();
  std::string str_bytes = st_msg.data();
  const uint32_t n_port_id = (n_slot << 8) | n_connector;
  LOGI(LOG_CENTRAL_CTRL, "slot:%d connector:%d len:%d", n_slot, n_connector, static_cast<int>(str_bytes.size()));

  // The vi trigger lists take every report, whether the port is in the
  // registry or not.
  trigger_peripheral_data_t st_entry;
  st_entry.n_trigger_type = TRIGGER_UART;
  st_entry.n_com_interface_id = n_port_id;
  st_entry.str_com_recv_data = str_bytes;
  trigger_seam_peripheral(st_entry);
  peripheral_trigger_list_add(st_entry);

  // The engine takes the bytes when a serial device waits or is monitored
  // on that port.
  order_uart_report_intake(p_data, n_len);

  Interface* p_intf = get_instance();
  std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
  interface_info_t st_board_probe;
  st_board_probe.n_slot_id = n_slot;
  com_info_t st_port_probe;
  st_port_probe.n_connector_id = n_connector;
  com_info_t* p_port = nullptr;
  for (interface_info_t& st_info : p_intf->interface_info) {
    if (!(st_info == st_board_probe)) continue;
    for (com_info_t& st_com : st_info.com_info) {
      if (st_com == st_port_probe) {
        p_port = &st_com;
        break;
      }
    }
    break;
  }
  if (p_port == nullptr) return 0;

  p_port->st_comm_state = {1, 1};
  com_state<Interface>(0, n_port_id, p_port->st_comm_state);

  p_port->recv_state = 1;
  std::string str_b64 = websocketpp::base64_encode(reinterpret_cast<const unsigned char*>(str_bytes.data()),
                                                   static_cast<unsigned int>(str_bytes.size()));
  mio_json_ptr p_obj(mio_json_createobject());
  if (p_obj) {
    mio_json_additemtoobject(p_obj.get(), "comId", mio_json_createnumber(n_port_id));
    mio_json_additemtoobject(p_obj.get(), "dataMode", mio_json_createnumber(p_port->recv_state));
    mio_json_additemtoobject(p_obj.get(), "dataString", mio_json_createstring(str_b64.c_str()));
    mio_json_additemtoobject(p_obj.get(), "state", mio_json_createnumber(p_port->recv_state));
  }
  // [{"comId", "dataMode", "dataString", "state"}]
  if (report_push_one(std::move(p_obj), COM_READ_REPORT_CODE) != 0) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    heap_trim();
    return -5;
  }
  LOGI(LOG_CENTRAL_CTRL, "get uart data %s", str_b64.c_str());

  Trigger::uart_trigger_event(n_port_id, reinterpret_cast<int8_t*>(&str_bytes[0]),
                        static_cast<uint32_t>(str_bytes.size()));

  p_port->st_comm_state = {1, 0};
  int32_t n_ret = com_state<Interface>(0, n_port_id, p_port->st_comm_state);
  heap_trim();
  return n_ret;
}
