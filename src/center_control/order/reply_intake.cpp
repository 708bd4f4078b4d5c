// Reports of the device-control process that carry devices' answers.
#include "kpx_central_ctrl.pb.h"
#include "order/order.h"
#include "sdk_log.h"

// Null or zero-length input skips the parse and leaves the message at its defaults, so the online
// state reads false and nothing is queued; the caller still gets 0.
int32_t order_device_report_intake(const int8_t* p_data, uint32_t n_len) {
  ApiDeviceCtrlPb st_msg;
  if (p_data && n_len) st_msg.ParseFromArray(p_data, static_cast<int>(n_len));
  LOGI(LOG_DEVICE, "deviceId %d recv_data_len %d onlineState:%d", static_cast<int>(st_msg.deviceid()),
       static_cast<int>(st_msg.data().size()), static_cast<int>(st_msg.online_state()));
  // An answer is queued when the message says online and recv_pack_in_list_check accepts its
  // device id; otherwise it is dropped after the log line.
  if (st_msg.online_state() && recv_pack_in_list_check(st_msg.deviceid())) {
    unpack_pack_data_t st_recv;
    st_recv.n_device_id = st_msg.deviceid();
    data_convert_str_process(&st_recv.str_data_buf, reinterpret_cast<const unsigned char*>(st_msg.data().data()),
                             static_cast<uint32_t>(st_msg.data().size()));
    // The length is that of the converted text, not of the received bytes.
    st_recv.n_pack_len = static_cast<uint32_t>(st_recv.str_data_buf.size());
    st_recv.n_pack_process_id = 0;
    recv_pack_insert(&st_recv);
  }
  LOGI(LOG_DEVICE, "end %d", 0);
  return 0;
}

// Unlike the device report, no online state is asked for: recv_uart_pack_check gets slot,
// connector and pack, and its answer decides the insert.
int32_t order_uart_report_intake(const int8_t* p_data, uint32_t n_len) {
  ApiUartDataPb st_msg;
  if (p_data && n_len) st_msg.ParseFromArray(p_data, static_cast<int>(n_len));
  unpack_pack_data_t st_recv;
  data_convert_str_process(&st_recv.str_data_buf, reinterpret_cast<const unsigned char*>(st_msg.data().data()),
                           static_cast<uint32_t>(st_msg.data().size()));
  st_recv.n_pack_len = static_cast<uint32_t>(st_recv.str_data_buf.size());
  st_recv.n_pack_process_id = 0;
  if (recv_uart_pack_check(st_msg.interface().slot(), st_msg.interface().connector(), &st_recv))
    recv_pack_insert(&st_recv);
  return 0;
}
