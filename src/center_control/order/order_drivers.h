// Functions of the device drivers named by the model table.
#pragma once
#include "order/order.h"

// LED display controller (controller_device.cpp)
int32_t pack_send_data_func_controller(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index);
int32_t get_data_process_func_controller_function_1(send_pack_data_t* p_pack, cJSON* p_params);
int32_t get_data_process_func_controller_function_2(send_pack_data_t* p_pack, cJSON* p_params);
int32_t get_data_process_func_controller(send_pack_data_t* p_pack, cJSON* p_params);
int32_t device_monitor_process_func_controller_function_1(device_bind_iter_t it, uint32_t n_flag);
int32_t device_monitor_process_func_controller_default(device_bind_iter_t it, uint32_t n_flag);
int32_t unpack_process_func_controller_function_1(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t unpack_process_func_controller(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t device_state_monitor_process_func_controller_function_1(device_bind_iter_t it, uint32_t n_index);
int32_t device_state_monitor_process_func_controller_default(device_bind_iter_t it, uint32_t n_index);

// video splicer (splice_device.cpp)
int32_t pack_send_data_func_splice(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index);
int32_t get_data_process_func_splice(send_pack_data_t* p_pack, cJSON* p_params);
int32_t device_monitor_process_func_splice(device_bind_iter_t it, uint32_t n_flag);
int32_t unpack_process_func_splice(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t device_state_monitor_process_func_splice(device_bind_iter_t it, uint32_t n_index);
int32_t device_monitor_order_init_process_func_splice(device_bind_iter_t it, cJSON* p_item);

// audio processor (audio_device.cpp)
int32_t pack_send_data_func_audio(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index);
int32_t get_data_process_func_audio(send_pack_data_t* p_pack, cJSON* p_params);
int32_t device_monitor_process_func_audio(device_bind_iter_t it, uint32_t n_flag);
int32_t unpack_process_func_audio(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t device_state_monitor_process_func_audio(device_bind_iter_t it, uint32_t n_index);

// media player (media_device.cpp)
int32_t pack_send_data_func_media(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index);
int32_t get_data_process_func_media(send_pack_data_t* p_pack, cJSON* p_params);
int32_t unpack_process_func_media(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t pack_send_data_media_func1_http(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index);
int32_t get_data_process_media_func1_http(send_pack_data_t* p_pack, cJSON* p_params);

// power sequencer (power_device.cpp)
int32_t pack_send_data_func_power(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index);
int32_t get_data_process_func_power(send_pack_data_t* p_pack, cJSON* p_params);
int32_t device_monitor_process_func_power(device_bind_iter_t it, uint32_t n_flag);
int32_t unpack_process_func_power(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t device_state_monitor_process_func_power(device_bind_iter_t it, uint32_t n_index);

// multi-function card (multi_function_card_device.cpp)
int32_t pack_send_data_func_multi(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index);
int32_t get_data_process_func_multi(send_pack_data_t* p_pack, cJSON* p_params);
int32_t device_monitor_process_func_multi(device_bind_iter_t it, uint32_t n_flag);
int32_t unpack_process_func_multi(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t device_state_monitor_process_func_multi(device_bind_iter_t it, uint32_t n_index);

// PC power control (virtual_power_ctl_device.cpp)
int32_t pack_send_data_func_virtual_power(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index);
int32_t device_monitor_process_func_virtual_power(device_bind_iter_t it, uint32_t n_flag);
int32_t device_monitor_order_init_process_func_virtual_power(device_bind_iter_t it, cJSON* p_item);

// video matrix (video_matrix_device.cpp)
int32_t pack_send_data_func_video_matrix(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index);
int32_t get_data_process_func_video_matrix(send_pack_data_t* p_pack, cJSON* p_params);

// environmental sensor (environmental_sense_device.cpp)
int32_t pack_send_data_func_environmental_sensor(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index);
int32_t get_data_process_func_environmental_sensor(send_pack_data_t* p_pack, cJSON* p_params);
int32_t device_monitor_process_func_environmental_sensor(device_bind_iter_t it, uint32_t n_flag);
int32_t unpack_process_func_environmental_sensor(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t device_state_monitor_process_func_environmental_sensor(device_bind_iter_t it, uint32_t n_index);

// relay and dimming module (peripherals_device.cpp)
int32_t pack_send_data_func_relay_module(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index);
int32_t get_data_process_func_relay_module(send_pack_data_t* p_pack, cJSON* p_params);
int32_t unpack_process_func_relay_module(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t pack_send_data_func_dimming_module(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index);
int32_t get_data_process_func_dimming_module(send_pack_data_t* p_pack, cJSON* p_params);
int32_t unpack_process_func_dimming_module(send_pack_iter_t p_send, recv_pack_iter_t p_recv);

// conference camera (conference_camera.cpp)
int32_t pack_send_data_func_conference_camera_module(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index);
int32_t get_data_process_func_conference_camera_module(send_pack_data_t* p_pack, cJSON* p_params);

// distributed AV system (distributed_system.cpp)
int32_t pack_send_data_func_distributed_system(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index);
int32_t get_data_process_func_distributed_system(send_pack_data_t* p_pack, cJSON* p_params);
int32_t unpack_process_func_distributed_system(send_pack_iter_t p_send, recv_pack_iter_t p_recv);

// paperless presentation system (paperless_system.cpp)
int32_t pack_send_data_func_paperless_system(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index);
int32_t get_data_process_func_paperless_system(send_pack_data_t* p_pack, cJSON* p_params);
int32_t unpack_process_func_paperless_system(send_pack_iter_t p_send, recv_pack_iter_t p_recv);

// multimedia player (multimedia_payer.cpp)
int32_t pack_send_data_func_multimedia_player(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index);
int32_t get_data_process_func_multimedia_player(send_pack_data_t* p_pack, cJSON* p_params);
int32_t unpack_process_func_multimedia_player(send_pack_iter_t p_send, recv_pack_iter_t p_recv);

// temperature and humidity sensor (temperature_humidity_device.cpp)
int32_t pack_send_data_func_temperature_humidity(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index);
int32_t get_data_process_func_temperature_humidity(send_pack_data_t* p_pack, cJSON* p_params);
int32_t device_monitor_process_func_temperature_humidity(device_bind_iter_t it, uint32_t n_flag);
int32_t unpack_process_func_temperature_humidity(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t device_state_monitor_process_func_temperature_humidity(device_bind_iter_t it, uint32_t n_index);

// power controller (power_pscpwr_device.cpp)
int32_t pack_send_data_func_pscpwr(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index);
int32_t get_data_process_func_pscpwr(send_pack_data_t* p_pack, cJSON* p_params);
int32_t device_monitor_process_func_pscpwr(device_bind_iter_t it, uint32_t n_flag);
int32_t unpack_process_func_pscpwr(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t device_state_monitor_process_func_pscpwr(device_bind_iter_t it, uint32_t n_index);

// 8-channel relay module (relayModule_elc8_device.cpp)
int32_t pack_send_data_func_relay_elc8(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index);
int32_t get_data_process_func_relay_elc8(send_pack_data_t* p_pack, cJSON* p_params);
int32_t device_monitor_process_func_relay_elc8(device_bind_iter_t it, uint32_t n_flag);
int32_t unpack_process_func_relay_elc8(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t device_state_monitor_process_func_relay_elc8(device_bind_iter_t it, uint32_t n_index);

// presence sensor (humanSensing_hbs1_device.cpp)
int32_t device_monitor_process_func_human_hbs1(device_bind_iter_t it, uint32_t n_flag);
int32_t unpack_process_func_human_hbs1(send_pack_iter_t p_send, recv_pack_iter_t p_recv);

// DALI lighting gateway (light_adj_dali64_device.cpp)
int32_t pack_send_data_func_lightadj(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index);
int32_t get_data_process_func_lightadj(send_pack_data_t* p_pack, cJSON* p_params);
int32_t unpack_process_func_lightadj(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
