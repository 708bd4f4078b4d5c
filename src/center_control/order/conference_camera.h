// Conference camera driver: VISCA command messages (header 0x80 + camera
// address, body, terminator FF), sent without waiting for an answer; the
// command's result is reported at once.
#pragma once
#include <cstdint>

#include "order/order.h"

// The enums here are unscoped with a fixed int32_t base: the enumerator names land in the
// surrounding scope, and a converted int32_t outside the list is still a valid value, so code that
// branches on one needs a path for unlisted numbers.
typedef enum camera_zoom_action_e : int32_t {
  CAMERA_ZOOM_STOP = 0,
  CAMERA_ZOOM_TELE = 1,
  CAMERA_ZOOM_WIDE = 2,
  CAMERA_ZOOM_DIRECT = 3,
} camera_zoom_action_e;

typedef enum camera_focus_action_e : int32_t {
  CAMERA_FOCUS_STOP = 0,
  CAMERA_FOCUS_FAR = 1,
  CAMERA_FOCUS_NEAR = 2,
  CAMERA_FOCUS_DIRECT = 3,
  CAMERA_FOCUS_AUTO_FOCUS = 4,
  CAMERA_FOCUS_MANUAL_FOCUS = 5,
} camera_focus_action_e;

typedef enum camera_wb_action_e : int32_t {
  CAMERA_WB_AUTO = 0,
  CAMERA_WB_INDOORMODE = 1,
  CAMERA_WB_OUTDOORMODE = 2,
  CAMERA_WB_ONEPUSHMODE = 3,
  CAMERA_WB_MANUAL = 4,
  CAMERA_WB_ONEPUSHTRIGGER = 5,
} camera_wb_action_e;

// The first four names carry no gain prefix although they share one scope with the other lists, so
// no other enum there can define CAMERA_RESET, CAMERA_UP, CAMERA_DOWN or CAMERA_DIRECT again.
typedef enum camera_gain_action_e : int32_t {
  CAMERA_RESET = 0,
  CAMERA_UP = 1,
  CAMERA_DOWN = 2,
  CAMERA_DIRECT = 3,
  CAMERA_GAIN_LIMIT = 4,
} camera_gain_action_e;

typedef enum camera_shutter_action_e : int32_t {
  CAMERA_SHUTTER_RESET = 0,
  CAMERA_SHUTTER_ADD = 1,
  CAMERA_SHUTTER_MINUS = 2,
  CAMERA_SHUTTER_DIRECT = 3,
} camera_shutter_action_e;

typedef enum camera_ae_action_e : int32_t {
  CAMERA_AE_AUTO = 0,
  CAMERA_AE_MANUAL = 1,
  CAMERA_AE_SHUTTER_PRIORITY = 2,
  CAMERA_AE_IRIS_PRIORITY = 3,
  CAMERA_AE_BRIGHT = 4,
  CAMERA_AE_CAM_SPOT_LIGHT = 5,
} camera_ae_action_e;

// On is 0 and off is 1, the reverse of a C truth value, so a bool converted directly would select
// the opposite action.
typedef enum camera_expcomp_action_e : int32_t {
  CAMERA_EXP_ON = 0,
  CAMERA_EXP_OFF = 1,
  CAMERA_EXP_RESET = 2,
  CAMERA_EXP_UP = 3,
  CAMERA_EXP_DOWN = 4,
  CAMERA_EXP_DIRECT = 5,
} camera_expcomp_action_e;

typedef enum camera_memory_action_e : int32_t {
  CAMERA_MEMORY_RESET = 0,
  CAMERA_MEMORY_SET = 1,
  CAMERA_MEMORY_RECALL = 2,
} camera_memory_action_e;

// The values combine as bits: H is 1, V is 2 and HV is 3, which equals 1 | 2.
typedef enum camera_flip_action_e : int32_t {
  CAMERA_FLIP_OFF = 0,
  CAMERA_FLIP_H = 1,
  CAMERA_FLIP_V = 2,
  CAMERA_FLIP_HV = 3,
} camera_flip_action_e;

// Stop is 8, not 0 as in the zoom and focus lists, so a zeroed value means a movement: up.
typedef enum camera_drive_action_e : int32_t {
  CAMERA_DRIVE_UP = 0,
  CAMERA_DRIVE_DOWN = 1,
  CAMERA_DRIVE_LEFT = 2,
  CAMERA_DRIVE_RIGHT = 3,
  CAMERA_DRIVE_UPLEFT = 4,
  CAMERA_DRIVE_UPRIGHT = 5,
  CAMERA_DRIVE_DOWNLEFT = 6,
  CAMERA_DRIVE_DOWNRIGHT = 7,
  CAMERA_DRIVE_STOP = 8,
  CAMERA_DRIVE_ABSOLUTEPOSITION = 9,
  CAMERA_DRIVE_RELATIVEPOSITION = 10,
  CAMERA_DRIVE_HOME = 11,
  CAMERA_DRIVE_RESET = 12,
} camera_drive_action_e;

typedef enum camera_Sensitivity_action_e : int32_t {
  CAMERA_HIGH = 0,
  CAMERA_NORMAL = 1,
  CAMERA_LOW = 2,
} camera_Sensitivity_action_e;

typedef enum camera_zone_action_e : int32_t {
  CAMERA_TOP = 0,
  CAMERA_CENTER = 1,
  CAMERA_BOTTOM = 2,
} camera_zone_action_e;

typedef enum camera_dvi_action_e : int32_t {
  CAMERA_HDMI = 0,
  CAMERA_DVI = 1,
} camera_dvi_action_e;

// Has the same parameters and result as pack_send_data_func_controller, the form a driver puts
// first in its order_driver_ops_t.
int32_t pack_send_data_func_conference_camera_module(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index);
int32_t get_data_process_func_conference_camera_module(send_pack_data_t* p_pack, cJSON* p_params);
