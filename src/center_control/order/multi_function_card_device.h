// Multi-function card: eight switched power channels behind 55 AA register
// writes and one eight-register read. The one-channel on and off forms are
// kept beside the command table for callers that name the switch direction
// themselves; no row selects them.
#pragma once
#include <cstdint>

#include "mio_json.h"
#include "order/driver_frame.h"
#include "order/order.h"

// The card's monitor cache: the last state read for channels 1 to 8.
typedef device_channel8_monitor_data_t device_multi_monitor_data_t;

int32_t multi_pack_set_power_on_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t multi_unpack_set_power_on_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t multi_pack_set_power_off_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t multi_unpack_set_power_off_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
