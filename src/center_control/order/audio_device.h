// Audio processor driver: 8-byte A5 AB frames (group, command, three value
// bytes, check byte = low byte of the sum of bytes 2 to 6). Set commands are
// answered by the device echoing the frame; readbacks by a reply that starts
// with the query's header. Probed with the level query of input 1; the
// monitor reads the 16 input and 16 output levels and both mute masks.
#pragma once
#include <cstdint>

#include "order/order.h"

#define AUDIO_CHANNELS 16

// The monitor's cache of the values last seen; index i is channel i + 1.
typedef struct device_audio_monitor_info_stru_t {
  int32_t arr_input_mute_state_old_state[AUDIO_CHANNELS];
  int32_t arr_output_mute_state_old_state[AUDIO_CHANNELS];
  int32_t arr_input_volume_old_state[AUDIO_CHANNELS];
  int32_t arr_output_volume_old_state[AUDIO_CHANNELS];
} device_audio_monitor_data_t;

// ---- the row functions ----

int32_t pack_send_data_func_audio(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index);
int32_t get_data_process_func_audio(send_pack_data_t* p_pack, cJSON* p_params);
int32_t unpack_process_func_audio(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t device_state_monitor_process_func_audio(device_bind_iter_t it, uint32_t n_index);
int32_t device_monitor_process_func_audio(device_bind_iter_t it, uint32_t n_operate_type);

// ---- the command table's builders and parsers ----

int32_t audio_pack_set_sound_mix_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t audio_pack_cancel_sound_mix_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t audio_pack_preset_load_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t audio_pack_mute_control_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t audio_pack_volume_control_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t audio_pack_get_input_volume_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t audio_pack_get_output_volume_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t audio_pack_get_input_mute_state_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t audio_pack_get_output_mute_state_func_default(send_pack_data_t* p_pack, cJSON* p_params);

int32_t audio_unpack_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t audio_unpack_set_sound_mix_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t audio_unpack_cancel_sound_mix_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t audio_unpack_preset_load_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t audio_unpack_get_input_volume_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t audio_unpack_get_output_volume_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t audio_unpack_get_input_mute_state_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t audio_unpack_get_output_mute_state_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);

// ---- frames no table row reaches ----

int32_t audio_pack_set_power_on_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t audio_pack_set_power_off_func_default(send_pack_data_t* p_pack, cJSON* p_params);
// The device's byte for it is not known: -3, nothing built.
int32_t audio_pack_set_input_sensitivity_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t audio_pack_preset_save_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t audio_pack_set_input_mute_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t audio_pack_set_cancel_input_mute_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t audio_pack_set_input_volume_sub_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t audio_pack_set_output_mute_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t audio_pack_set_cancel_output_mute_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t audio_pack_set_output_volume_add_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t audio_pack_set_output_volume_sub_func_default(send_pack_data_t* p_pack, cJSON* p_params);

int32_t audio_unpack_set_power_on_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t audio_unpack_set_power_off_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t audio_unpack_set_input_sensitivity_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t audio_unpack_preset_save_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t audio_unpack_mute_control_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t audio_unpack_set_input_mute_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t audio_unpack_set_cancel_input_mute_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t audio_unpack_set_input_volume_add_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t audio_unpack_set_input_volume_sub_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t audio_unpack_set_output_mute_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t audio_unpack_set_cancel_output_mute_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t audio_unpack_set_output_volume_add_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t audio_unpack_set_output_volume_sub_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);

int32_t audio_pack_set_mix_component_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t audio_pack_set_feedback_input_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t audio_pack_cancel_feedback_input_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t audio_pack_set_noise_input_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t audio_pack_cancel_noise_input_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t audio_pack_set_echo_cancellation_local_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t audio_pack_cancel_set_echo_cancellation_local_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t audio_pack_set_echo_cancellation_remote_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t audio_pack_cancel_set_echo_cancellation_remote_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t audio_pack_set_input_volume_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t audio_pack_set_output_volume_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t audio_pack_set_input_equalization_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t audio_pack_set_input_volume_constraint_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t audio_pack_set_output_volume_constraint_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t audio_pack_dca_channel_manage_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t audio_pack_dca_channel_del_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t audio_pack_dca_volume_control_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t audio_pack_dca_mute_control_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t audio_pack_get_Input_output_map_func_default(send_pack_data_t* p_pack, cJSON* p_params);

int32_t audio_unpack_set_mix_component_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t audio_unpack_set_feedback_input_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t audio_unpack_cancel_feedback_input_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t audio_unpack_set_noise_input_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t audio_unpack_cancel_noise_input_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t audio_unpack_get_Input_output_map_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
