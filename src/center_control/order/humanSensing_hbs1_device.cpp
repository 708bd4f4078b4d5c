// Presence sensor driver: not in the service yet. Its monitor has nothing
// to release and its unpack ignores every packet.
#include "order/order_drivers.h"

int32_t device_monitor_process_func_human_hbs1(device_bind_iter_t it, uint32_t n_flag) {
  // Nothing was allocated for the device, so there is nothing to release.
  return n_flag == 1 ? ORDER_ERR_OFFLINE : ORDER_ERR_NOT_FOUND;
}

int32_t unpack_process_func_human_hbs1(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return 0;
}
