// LED display controller driver (controller_device.cpp): the per-controller
// monitor cache both data monitors keep, and the entry points that no
// command table lists yet.
#pragma once
#include <cstdint>

#include "order/order.h"

// One controller's last read values and, as _old, the values last compared
// for its report.
typedef struct controller_screen_info_stru_t {
  uint8_t n_display_mode;  // 0 normal, 1 freeze, 2 fade to black, 3 not recognised
  uint8_t n_normal_enable;
  uint8_t n_freeze_enable;
  uint8_t n_ftb_enable;
  uint8_t n_bkg_enable;
  uint8_t n_osd_enable;
  uint8_t n_screen3D_enable;
  uint8_t n_screenHDR_enable;
  uint8_t n_brightness;  // raw register byte
  uint8_t n_preset_id;
  uint8_t n_display_mode_old;
  uint8_t n_normal_enable_old;
  uint8_t n_freeze_enable_old;
  uint8_t n_ftb_enable_old;
  uint8_t n_bkg_enable_old;
  uint8_t n_osd_enable_old;
  uint8_t n_screen3D_enable_old;
  uint8_t n_screenHDR_enable_old;
  uint8_t n_brightness_old;
  uint8_t n_preset_id_old;
  uint8_t arr_layer_source_id[6];
  uint8_t arr_layer_source_id_old[6];
} controller_screen_info_stru_t;
typedef controller_screen_info_stru_t device_controller_monitor_data_t;
static_assert(sizeof(controller_screen_info_stru_t) == 32, "monitor cache is 32 bytes");

// Report builders of the two families: the monitor set from the cache,
// through order_monitor_report. 0, or -5.
int32_t monitor_data_process_func_controller(device_bind_iter_t it);
int32_t monitor_data_process_controller_function_1(device_bind_iter_t it);

// The layer offset of 0x6124 and 0x6126: x and y, low 16 bits each.
int32_t controller_pack_layer_offset_func_function_1(send_pack_data_t* p_pack, cJSON* p_params);
int32_t controller_unpack_layer_offset_func_function_1(send_pack_iter_t p_send, recv_pack_iter_t p_recv);

// Further register commands of the default models, in no table yet:
// main/backup mode switch (the register by the packet's n_pack_index),
// factory reset, audio, save and delete scene.
int32_t controller_pack_mode_switch_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t controller_unpack_mode_switch_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t controller_pack_set_factory_reset_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t controller_unpack_set_factory_reset_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t controller_pack_set_audio_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t controller_unpack_set_audio_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t controller_pack_save_scene_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t controller_unpack_save_scene_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t controller_pack_delete_scene_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t controller_unpack_delete_scene_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);

// Further layout and template commands of 0x6124, in no table yet: the
// source-state read and screen cut, screen scaling, save and delete
// template.
int32_t controller_pack_get_source_state_func_function_1(send_pack_data_t* p_pack, cJSON* p_params);
int32_t controller_unpack_get_source_state_func_function_1(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t controller_pack_screen_cut_func_function_1(send_pack_data_t* p_pack, cJSON* p_params);
int32_t controller_unpack_screen_cut_func_function_1(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t controller_pack_screen_scaling_func_function_1(send_pack_data_t* p_pack, cJSON* p_params);
int32_t controller_unpack_screen_scaling_func_function_1(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t controller_pack_save_template_func_function_1(send_pack_data_t* p_pack, cJSON* p_params);
int32_t controller_unpack_save_template_func_function_1(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t controller_pack_delete_template_func_function_1(send_pack_data_t* p_pack, cJSON* p_params);
int32_t controller_unpack_delete_template_func_function_1(send_pack_iter_t p_send, recv_pack_iter_t p_recv);

// Further picture commands of 0x6124, in no table yet: contrast, U-disk
// control, save parameters, colour temperature write and read, and the
// screen-resolution read.
int32_t controller_pack_set_contrast_ctl_func_function_1(send_pack_data_t* p_pack, cJSON* p_params);
int32_t controller_unpack_set_contrast_ctl_func_function_1(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t controller_pack_udisk_ctl_func_function_1(send_pack_data_t* p_pack, cJSON* p_params);
int32_t controller_unpack_udisk_ctl_func_function_1(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t controller_pack_save_parameter_func_function_1(send_pack_data_t* p_pack, cJSON* p_params);
int32_t controller_unpack_save_parameter_func_function_1(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t controller_pack_color_temperature_ctl_func_function_1(send_pack_data_t* p_pack, cJSON* p_params);
int32_t controller_unpack_color_temperature_ctl_func_function_1(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t controller_pack_get_color_temperature_func_function_1(send_pack_data_t* p_pack, cJSON* p_params);
int32_t controller_unpack_get_color_temperature_func_function_1(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t controller_pack_get_screen_resolution_func_function_1(send_pack_data_t* p_pack, cJSON* p_params);
int32_t controller_unpack_get_screen_resolution_func_function_1(send_pack_iter_t p_send, recv_pack_iter_t p_recv);

// Window and resolution commands of the default models, in no table yet.
// The resolution list's parser takes the source index from item 0 of the
// packet's parameter copy.
int32_t controller_pack_set_resolution_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t controller_unpack_set_resolution_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t controller_pack_get_resolution_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t controller_unpack_get_resolution_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t controller_pack_set_window_arguments_func_default(send_pack_data_t* p_pack, cJSON* p_params);
int32_t controller_unpack_set_window_arguments_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
