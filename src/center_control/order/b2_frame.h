// The B2 frame family of the relay, dimming and eight-channel relay
// modules: 8-byte requests B2 ID CMD MASK ARG VAL SUM 2B, SUM the low byte
// of bytes 1 to 5, answered by FE KIND .. SUM EF. The codec and the two
// preset builders shared by the relay and dimming modules live in
// peripherals_device.cpp.
#pragma once
#include <cstdint>
#include <string>

#include "mio_json.h"
#include "order/order.h"

typedef enum relay_module_preset_action_e : int32_t {
  RELAY_MODULE_PRESET_ENTRY = 0,
  RELAY_MODULE_PRESET_SAVE = 1,
  RELAY_MODULE_PRESET_QUIT = 2,
} relay_module_preset_action_e;

constexpr size_t B2_FRAME_LEN = 8;
constexpr size_t B2_ID = 1;
constexpr size_t B2_CMD = 2;
constexpr size_t B2_MASK = 3;
constexpr size_t B2_ARG = 4;
constexpr size_t B2_VAL = 5;
constexpr size_t B2_SUM = 6;
// Module id offsets of the preset commands and of the pause command.
constexpr int32_t B2_PRESET_ID_OFFSET = 100;
constexpr int32_t B2_PAUSE_ID_OFFSET = 64;

// Low 8 bits of 1 << ((channel - 1) & 31): channels 1 to 8 give 0x01 to
// 0x80, 0 and 9 to 32 give 0.
uint8_t b2_channel_mask(int32_t n_channel);
// The sum of bytes 1 to 5, low byte (the frame must hold 8 bytes).
uint8_t b2_sum(const std::string& str_frame);
// Items 0 to n_count - 1 of p_params as integers, all read before any
// byte is written: 0, -1000 or -18 (driver_param_int).
int32_t b2_params(cJSON* p_params, int n_count, int32_t* p_vals);
// The frame with its SUM into the packet.
void b2_store(send_pack_data_t* p_pack, std::string str_frame);

// Preset call (module id, preset) and preset set (module id, action,
// preset), shared by the relay and dimming modules.
int32_t module_preset_call_on_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t module_preset_set_on_func_default(send_pack_data_t* p_pack, cJSON* p_params);

// Builders that no command row selects: the relay module's state query
// (module id) and the dimming module's starting point (module id,
// channel, point).
int32_t relay_module_inquire_state_on_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t dimming_module_dimming_starting_point_on_func_default(send_pack_data_t* p_pack, cJSON* p_params);

// The FE reply check against its template (length, bytes 0, 1, 7 and
// SUM); with b_any_packet any packet is the answer. The answer ends the
// packet with [{"valType":5,"val":1,"valDesc":"4.2"}]; 0, or -5 when that
// list cannot be made.
int32_t b2_reply_check(send_pack_iter_t p_send, recv_pack_iter_t p_recv, const char* p_template_hex,
                       bool b_any_packet);

// The eight-channel relay module's checksum (relayModule_elc8_device.cpp):
// b2_sum of an eight-byte frame, -1 for any other length.
int ELC8_check_computation(const std::string& str_data);
