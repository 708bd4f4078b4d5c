// Paperless presentation system driver: 11-byte 4E 4F frames (room id,
// device id, action code), sent once without an answer and reported at
// once.
#pragma once
#include <cstdint>

#include "order/order.h"

int32_t pack_send_data_func_paperless_system(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index);
int32_t get_data_process_func_paperless_system(send_pack_data_t* p_pack, cJSON* p_params);
// Neither is selected by any row: the system's answers are never read.
int32_t paperless_system_unpack_check_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t unpack_process_func_paperless_system(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
