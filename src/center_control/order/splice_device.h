// Video splicer driver: JSON "cmd" commands over the device's channel.
// Every request is [{"cmd":<code>, ...}] and every answer repeats the code
// with "ack" "Ok". Builders and parsers are one data-driven builder and one
// parameterised parser behind the named functions below; the watch records
// keep what the data monitor last saw of each watched screen and layer.
#pragma once
#include <cstdint>
#include <list>

#include "mio_json.h"
#include "order/order.h"

// ---- command descriptions ----

typedef enum splice_arg_kind_e : uint8_t {
  SPLICE_ARG_NUMBER = 0,
  SPLICE_ARG_TEXT = 1,
} splice_arg_kind_e;

// One argument, in taking order: the item it is read from, its kind, the
// number its type message names (-1: no message), its log label (a printf
// format with one conversion; null: not logged).
typedef struct splice_arg_stru_t {
  uint8_t n_index;
  splice_arg_kind_e e_kind;
  int8_t n_msg;
  const char* p_label;
  // A URL logged with its user-info part ("user:password@") masked.
  bool b_mask_userinfo;
} splice_arg_t;

typedef enum splice_out_kind_e : uint8_t {
  SPLICE_OUT_ARG = 0,    // the argument n_arg (taking order), transformed
  SPLICE_OUT_CONST = 1,  // the number n_arg
  SPLICE_OUT_OPEN = 2,   // a nested object under p_key; later members go in it
  SPLICE_OUT_CLOSE = 3,  // back to the parent
} splice_out_kind_e;

typedef enum splice_xform_e : uint8_t {
  SPLICE_X_NONE = 0,
  SPLICE_X_LOW_BYTE = 1,     // v AND 0xFF
  SPLICE_X_SECOND_BYTE = 2,  // (v >> 8) AND 0xFF
  SPLICE_X_ZERO_IS_ONE = 3,  // 1 for 0, else 0
  SPLICE_X_PLUS_ONE = 4,     // v + 1, in 64 bits
} splice_xform_e;

typedef struct splice_out_stru_t {
  splice_out_kind_e e_kind;
  const char* p_key;
  int32_t n_arg;
  splice_xform_e e_xform;
} splice_out_t;

typedef struct splice_cmd_desc_stru_t {
  const char* p_code;
  const splice_arg_t* p_args;
  uint32_t n_args;
  const splice_out_t* p_out;
  uint32_t n_out;
  // The request carries secrets: no "pack:" line and no raw dump of it.
  bool b_secret;
} splice_cmd_desc_t;

typedef enum splice_reply_form_e : uint8_t {
  SPLICE_REPLY_PLAIN = 0,       // [{"valType":5,"val":0,"valDesc":"success"}]
  SPLICE_REPLY_ECHOED = 1,      // element 0 copied, the three members appended
  SPLICE_REPLY_WHOLE = 2,       // [{"valType":11,"val":<reply>,"valDesc":"ScreenInfo"}]
  SPLICE_REPLY_ELEMENT0 = 3,    // the same with element 0 alone as "val"
  SPLICE_REPLY_FIELDS = 4,      // one entry per field of element 0, all required
} splice_reply_form_e;

typedef struct splice_field_stru_t {
  const char* p_name;
  int n_val_type;
} splice_field_t;

typedef struct splice_reply_desc_stru_t {
  const char* p_code;
  splice_reply_form_e e_form;
  const splice_field_t* p_fields;
  uint32_t n_fields;
} splice_reply_desc_t;

// The builder of a description: request text and length into the packet;
// 0, -1000 (item or "val" missing), -18 (wrong type), -5 (node not made).
int32_t splice_build_request(const splice_cmd_desc_t& st_desc, send_pack_data_t* p_pack, mio_json* p_in_data);
// The parser of a description: on acceptance the result list in
// p_result_data and e_result PACK_MATCH_SUCCEES, 0; else the packet is left
// as it was and -5, -3 or -2.
int32_t splice_parse_reply(const splice_reply_desc_t& st_desc, send_pack_iter_t p_send, recv_pack_iter_t p_recv);
// A text as it may be logged: control characters as \n, \r, \t or \xNN,
// everything else (a backslash too) as it stands.
std::string splice_log_text(const char* p_text);
// A URL with its user-info part ("user:password@") as "***@".
std::string splice_mask_userinfo(const std::string& str_url);

// A splicer model of the test rows (test hooks only): the commands without
// a row of the shipped table, under the (type, id)s of kSpliceTestTable.
#define SPLICE_TEST_MODEL 0x7E5722u

// ---- the command table and the row functions ----

extern const match_command_t splice_match_pack_data_default_func[15];

int32_t pack_send_data_func_splice(send_pack_data_t* p_pack, mio_json* p_in_data, uint32_t n_index);
int32_t get_data_process_func_splice(send_pack_data_t* p_pack, mio_json* p_in_data);
int32_t unpack_process_func_splice(send_pack_iter_t p_send_pack, recv_pack_iter_t p_unpack);

// ---- builders and parsers ----

#define SPLICE_COMMAND(builder, parser)                                   \
  int32_t builder(send_pack_data_t* p_pack_data, mio_json* p_in_data); \
  int32_t parser(send_pack_iter_t p_send_pack, recv_pack_iter_t p_unpack)

SPLICE_COMMAND(splice_pack_preset_play_func_default, splice_unpack_preset_play_func_default);
SPLICE_COMMAND(splice_pack_get_preset_info_func_default, splice_unpack_get_preset_info_func_default);
SPLICE_COMMAND(splice_pack_preset_creat_func_default, splice_unpack_preset_creat_func_default);
SPLICE_COMMAND(splice_pack_preset_del_func_default, splice_unpack_preset_del_func_default);
SPLICE_COMMAND(splice_pack_get_screen_list_func_default, splice_unpack_get_screen_list_func_default);
SPLICE_COMMAND(splice_pack_get_screen_detail_info_func_default, splice_unpack_get_screen_detail_info_func_default);
SPLICE_COMMAND(splice_pack_get_screen_info_func_default, splice_unpack_get_screen_info_func_default);
SPLICE_COMMAND(splice_pack_screen_layer_list_func_default, splice_unpack_screen_layer_list_func_default);
SPLICE_COMMAND(splice_pack_get_layer_detail_info_func_default, splice_unpack_get_layer_detail_info_func_default);
SPLICE_COMMAND(splice_pack_layer_cut_source_func_default, splice_unpack_layer_cut_source_func_default);
SPLICE_COMMAND(splice_pack_set_black_bright_func_default, splice_unpack_set_black_bright_func_default);
SPLICE_COMMAND(splice_pack_brightness_ctl_func_default, splice_unpack_brightness_ctl_func_default);
SPLICE_COMMAND(splice_pack_set_screen_freeze_func_default, splice_unpack_set_screen_freeze_func_default);
SPLICE_COMMAND(splice_pack_set_screen_bkg_func_default, splice_unpack_set_screen_bkg_func_default);
SPLICE_COMMAND(splice_pack_ste_screen_picture_OSD_func_default, splice_unpack_ste_screen_picture_OSD_func_default);
SPLICE_COMMAND(splice_pack_set_screen_clear_func_default, splice_unpack_set_screen_clear_func_default);
SPLICE_COMMAND(splice_pack_ste_screen_text_OSD_func_default, splice_unpack_ste_screen_text_OSD_func_default);
SPLICE_COMMAND(splice_pack_set_screen_3d_func_default, splice_unpack_set_screen_3d_func_default);
SPLICE_COMMAND(splice_pack_set_screen_HDR_func_default, splice_unpack_set_screen_HDR_func_default);
SPLICE_COMMAND(splice_pack_screen_brightness_curing_func_default, splice_unpack_screen_brightness_curing_func_default);
SPLICE_COMMAND(splice_pack_set_preset_poll_func_default, splice_unpack_set_preset_poll_func_default);
// Without a table row.
SPLICE_COMMAND(splice_pack_get_device_state_func_default, splice_unpack_get_device_state_func_default);
SPLICE_COMMAND(splice_pack_get_slot_info_func_default, splice_unpack_get_slot_info_func_default);
SPLICE_COMMAND(splice_pack_get_interfaceInfo_info_func_default, splice_unpack_get_interfaceInfo_info_func_default);
SPLICE_COMMAND(splice_pack_layer_create_func_default, splice_unpack_layer_create_func_default);
SPLICE_COMMAND(splice_pack_layer_close_func_default, splice_unpack_layer_close_func_default);
SPLICE_COMMAND(splice_pack_factory_reset_func_default, splice_unpack_factory_reset_func_default);
SPLICE_COMMAND(splice_pack_set_layer_Info_func_default, splice_unpack_set_layer_Info_func_default);
SPLICE_COMMAND(splice_pack_layer_order_ctl_func_default, splice_unpack_layer_order_ctl_func_default);
SPLICE_COMMAND(splice_pack_set_layer_flip_func_default, splice_unpack_set_layer_flip_func_default);
SPLICE_COMMAND(splice_pack_creat_source_corp_func_default, splice_unpack_creat_source_corp_func_default);
SPLICE_COMMAND(splice_pack_mvr_layer_creat_func_default, splice_unpack_mvr_layer_creat_func_default);
SPLICE_COMMAND(splice_pack_mvr_layer_del_func_default, splice_unpack_mvr_layer_del_func_default);
SPLICE_COMMAND(splice_pack_mvr_layer_move_func_default, splice_unpack_mvr_layer_move_func_default);
SPLICE_COMMAND(splice_pack_set_screen_quality_func_default, splice_unpack_set_screen_quality_func_default);
SPLICE_COMMAND(splice_pack_set_all_screen_quality_func_default, splice_unpack_set_all_screen_quality_func_default);
SPLICE_COMMAND(splice_pack_set_ipc_mode_func_default, splice_unpack_set_ipc_mode_func_default);
SPLICE_COMMAND(splice_pack_pan_tilt_ctl_func_default, splice_unpack_pan_tilt_ctl_func_default);
SPLICE_COMMAND(splice_pack_creat_ipc_source_func_default, splice_unpack_creat_ipc_source_func_default);
SPLICE_COMMAND(splice_pack_ipc_source_del_func_default, splice_unpack_ipc_source_del_func_default);
SPLICE_COMMAND(splice_pack_creat_splice_source_func_default, splice_unpack_creat_splice_source_func_default);
SPLICE_COMMAND(splice_pack_splice_source_del_func_default, splice_unpack_splice_source_del_func_default);

#undef SPLICE_COMMAND

// ---- probe, watch lists and monitor ----

// The online probe: a synchronous "R0400", 2000 ms.
int32_t device_state_monitor_process_func_splice(device_bind_iter_t p_device_iter, uint32_t n_index);
// One monitor order of a list being applied (g_device_monitor_lock held).
int32_t device_monitor_order_init_process_func_splice(device_bind_iter_t p_device_iter, mio_json* p_data);
// n_operate_type 1: the release (-65); else one poll cycle and its report.
int32_t device_monitor_process_func_splice(device_bind_iter_t p_device_iter, uint32_t n_operate_type);
// The report of a cycle (g_splice_init_monitor_lock held).
int32_t monitor_data_process_func_splice(device_bind_iter_t p_device_iter);

// ---- watch records ----

// A watched layer: the "source" members of its last layer detail, each the
// low 8 bits, and their values at the last comparison.
typedef struct splice_layer_info_stru_t {
  uint16_t n_layer_id = 0;
  uint8_t sourceType = 0;
  uint8_t interfaceType = 0;
  uint8_t inputId = 0;
  uint8_t streamId = 0;
  uint8_t slotId = 0;
  uint8_t cropId = 0;
  uint8_t templateId = 0;
  uint8_t sourceType_old = 0;
  uint8_t interfaceType_old = 0;
  uint8_t inputId_old = 0;
  uint8_t streamId_old = 0;
  uint8_t slotId_old = 0;
  uint8_t cropId_old = 0;
  uint8_t templateId_old = 0;

  bool operator==(const splice_layer_info_stru_t& o) const { return n_layer_id == o.n_layer_id; }
} splice_layer_info_t;

// A watched screen: its states from the last screen detail and their values
// at the last comparison; its watched layers in the order they were added.
typedef struct splice_screen_info_stru_t {
  uint32_t n_screen_id = 0;
  uint8_t n_freeze_enable = 0;
  uint8_t n_ftb_enable = 0;
  uint8_t n_bkg_enable = 0;
  uint8_t n_osd_image_enable = 0;
  uint8_t n_osd_enable = 0;
  uint8_t n_screen3D_enable = 0;
  uint8_t n_screenHDR_enable = 0;
  uint8_t n_brightness = 0;
  uint8_t n_freeze_enable_old = 0;
  uint8_t n_ftb_enable_old = 0;
  uint8_t n_bkg_enable_old = 0;
  uint8_t n_osd_image_enable_old = 0;
  uint8_t n_osd_enable_old = 0;
  uint8_t n_screen3D_enable_old = 0;
  uint8_t n_screenHDR_enable_old = 0;
  uint8_t n_brightness_old = 0;
  std::list<splice_layer_info_t> layer_info;

  bool operator==(const splice_screen_info_stru_t& o) const { return n_screen_id == o.n_screen_id; }
} device_splice_screen_data_t;

// The watch state of one splicer (held in p_monitor_info).
typedef struct splice_monitor_info_stru_t {
  std::list<device_splice_screen_data_t> screen_info;
} device_splice_monitor_data_t;
