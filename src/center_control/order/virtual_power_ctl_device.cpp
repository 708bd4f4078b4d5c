// Pc power control driver: not in the service yet. Its send functions refuse every
// command (-3, no driver function) so nothing is queued for it; its
// unpack leaves any packet open.
#include "order/order_drivers.h"

int32_t pack_send_data_func_virtual_power(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index) {
  return ORDER_ERR_NOT_FOUND;
}

int32_t device_monitor_process_func_virtual_power(device_bind_iter_t it, uint32_t n_flag) {
  // Nothing was allocated for the device, so there is nothing to release.
  return n_flag == 1 ? ORDER_ERR_OFFLINE : ORDER_ERR_NOT_FOUND;
}

int32_t device_monitor_order_init_process_func_virtual_power(device_bind_iter_t it, cJSON* p_item) {
  return ORDER_ERR_NOT_FOUND;
}
