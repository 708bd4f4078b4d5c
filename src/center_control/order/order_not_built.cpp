// The shared functions of drivers not written yet (order_ops_not_built).
#include "order/order.h"

int32_t order_not_built_send(send_pack_data_t*, cJSON*, uint32_t) { return ORDER_ERR_NOT_FOUND; }

int32_t order_not_built_get(send_pack_data_t*, cJSON*) { return ORDER_ERR_NOT_FOUND; }

int32_t order_not_built_monitor(device_bind_iter_t, uint32_t n_flag) {
  // Nothing was allocated for the device, so there is nothing to release.
  return n_flag == 1 ? ORDER_ERR_OFFLINE : ORDER_ERR_NOT_FOUND;
}

int32_t order_not_built_unpack(send_pack_iter_t, recv_pack_iter_t) { return 0; }

int32_t order_not_built_state(device_bind_iter_t, uint32_t) { return ORDER_ERR_NOT_FOUND; }

int32_t order_not_built_parse(device_bind_iter_t, cJSON*) { return ORDER_ERR_NOT_FOUND; }
