// LED display controller driver: 55 AA register frames (register_frame.h)
// for eight models in two families. The default family (0x6207, 0x620F,
// 0x640F, 0x6208, 0x6214, 0x6212) has one command table; 0x6124 and 0x6126
// have one each, differing in the layer-source builder, and share one reply
// router. Every frame is written as hex text and converted on use.
#include <malloc.h>

#include <climits>

#include "order/driver_frame.h"
#include "order/order_drivers.h"
#include "order/register_frame.h"
#include "sdk_log.h"

namespace {

// A controller needs this long after answering a waiting command.
constexpr uint32_t LED_REPLY_PAUSE_MS = 50;
constexpr uint32_t LED_PROBE_TIMEOUT_MS = 1000;
constexpr uint32_t LED_QUERY_TYPE = 7;
constexpr uint32_t LED_QUERY_DISPLAY_MODE = 0;
constexpr uint32_t LED_QUERY_DEVICE_INFO = 4;
constexpr int LED_LAYERS = 6;
constexpr uint32_t LED_SOURCE_REGISTER = 0x13020012;
constexpr uint32_t LED_SOURCE_LAYER_STEP = 0x30;
constexpr size_t LED_QUERY_REPLY_LEN = 21;
constexpr size_t LED_DEVICE_INFO_REPLY_LEN = 22;
constexpr size_t LED_SOURCE_PREFIX_LEN = 12;

// ---- templates ----

const char* const kLuminanceHex = "55 aa 00 00 fe ff 01 ff ff ff 01 00 01 00 00 02 01 00 00 00 00";
const char* const kLuminanceAckHex = "aa 55 00 00 ff fe 01 ff ff ff 01 00 01 00 00 02 00 00 54 5a";

const char* const kNormalHex = "55 aa 00 00 fe 00 00 00 00 00 01 00 04 00 00 13 02 00 03 00 70 56";
const char* const kFreezeHex = "55 aa 00 00 fe 00 00 00 00 00 01 00 04 00 00 13 02 00 04 00 71 56";
const char* const kFtbHex = "55 aa 00 00 fe 00 00 00 00 00 01 00 04 00 00 13 02 00 05 00 72 56";
const char* const kTestPatternHex = "55 aa 00 00 fe 00 00 00 00 00 01 00 04 00 00 13 02 00 06 00 00 00";
const char* const kTestScreenAckHex = "aa 55 00 00 00 fe 00 00 00 00 01 00 04 00 00 13 00 00 6b 56";
const char* const kTestScreenAck02Hex = "aa 55 02 00 00 fe 00 00 00 00 01 00 04 00 00 13 00 00 6d 56";
const char* const k3dHex = "55 AA 00 00 FE 00 00 FF FF FF 01 00 39 00 00 02 01 00 AA 00 00";
const char* const k3dAckHex = "AA 55 00 00 FE 00 00 FF FF FF 01 00 39 00 00 02 00 00 00 00";
const char* const kEyeHex = "55 AA 00 00 FE 00 00 FF FF FF 01 00 41 00 00 02 01 00 AA 00 00";
const char* const kEyeAckHex = "AA 55 00 00 FE 00 00 FF FF FF 01 00 41 00 00 02 00 00 00 00";
const char* const kBkgOpenHex = "55 aa 00 71 fe 00 00 00 00 00 01 00 00 90 41 13 01 00 01 ab 57";
const char* const kBkgCloseHex = "55 aa 00 72 fe 00 00 00 00 00 01 00 00 90 41 13 01 00 00 ab 57";
const char* const kBkgAckHex = "Aa 55 00 71 00 fe 00 00 00 00 01 00 00 90 41 13 00 00 a9 57";
const char* const kOsdOpenHex = "55 aa 00 3a fe 00 00 00 00 00 01 00 00 10 41 13 01 00 01 f4 56";
const char* const kOsdCloseHex = "55 aa 00 3b fe 00 00 00 00 00 01 00 00 10 41 13 01 00 00 f4 56";
const char* const kOsdAckHex = "Aa 55 00 3a 00 fe 00 00 00 00 01 00 00 10 41 13 00 00 f2 56";
const char* const kSwitchSourceHex = "55 aa 00 00 fe 00 00 00 00 00 01 00 00 00 00 00 03 00 00 00 00 00 00";
const char* const kSwitchSourceAckHex = "aa 55 00 00 00 fe 00 00 00 00 01 00";
const char* const kSceneHex = "55 aa 00 00 fe 00 00 00 00 00 01 00 00 01 51 13 01 00 00 00 00";
const char* const kSceneAckHex = "aa 55 00 00 00 fe 00 00 00 00 01 00 00 01 51 13 00 00 b9 56";

const char* const kGetModeHex = "55 AA 00 00 FE 00 00 00 00 00 00 00 04 00 00 13 01 00 00 00";
const char* const kGetPresetHex = "55 aa 00 1d fe 00 00 00 00 00 00 00 00 01 51 13 01 00 00 00";
const char* const kGet3dHex = "55 aa 00 80 fe 00 00 00 00 00 00 00 39 00 00 02 01 00 00 00";
const char* const kGetSourceHex[LED_LAYERS] = {
    "55 aa 00 db fe 00 00 00 00 00 00 00 12 00 02 13 01 00 56 57",
    "55 aa 00 dc fe 00 00 00 00 00 00 00 42 00 02 13 01 00 87 57",
    "55 aa 00 dd fe 00 00 00 00 00 00 00 72 00 02 13 01 00 b8 57",
    "55 aa 00 de fe 00 00 00 00 00 00 00 a2 00 02 13 01 00 e9 57",
    "55 aa 00 e0 fe 00 00 00 00 00 00 00 d2 00 02 13 01 00 1b 58",
    "55 aa 00 e4 fe 00 00 00 00 00 00 00 02 01 02 13 01 00 50 57",
};
// Sample replies of one data byte; their length and register are what count.
const char* const kGetModeReplyHex = "aa 55 00 00 00 fe 00 00 00 00 00 00 04 00 00 13 01 00 03 6e 56";
const char* const kGetPresetReplyHex = "aa 55 00 1d 00 fe 00 00 00 00 00 00 00 01 51 13 01 00 01 d7 56";
const char* const kGet3dReplyHex = "aa 55 00 80 00 fe 00 00 00 00 00 00 39 00 00 02 01 00 28 37 57";

const char* const kGetDeviceInfoHex = "55 aa 00 00 fe 00 00 00 00 00 00 00 02 00 00 00 02 00 57 56";
const char* const kGetDeviceInfoReplyHex = "aa 55 00 00 00 fe 00 00 00 00 00 00 02 00 00 00 02 00 24 61 dc 56";

// Test-pattern codes by pattern index: three runs of consecutive codes.
constexpr uint8_t arr_type[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x10, 0x11, 0x12,
                                0x13, 0x14, 0x15, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27};
constexpr int LED_PATTERNS = static_cast<int>(sizeof(arr_type));

// ---- builder helpers ----

void store_frame(send_pack_data_t* p_pack, const std::string& str_frame) {
  p_pack->str_data_buf = str_frame;
  p_pack->n_pack_len = static_cast<uint32_t>(str_frame.size());
}

// Item i's "val" as a whole number: 0, -1000 (missing) or -18 (not a number).
int32_t item_val(cJSON* p_params, int n_item, int* p_val) {
  cJSON* p_val_node = mio_json_getobjectitem(mio_json_getarrayitem(p_params, n_item), "val");
  if (!p_val_node) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
    return ORDER_ERR_NULL;
  }
  if (!mio_json_isnumber(p_val_node)) {
    LOGE(LOG_CENTRAL_CTRL, "p_arg_data_%d->type not cJSON_Number", n_item);
    return ORDER_ERR_NOT_ARRAY;
  }
  *p_val = static_cast<int>(mio_json_number_clamp(p_val_node, INT_MIN, INT_MAX, 0));
  return 0;
}

// A value outside what the register can take: refused before anything is
// built, as every driver refuses an out-of-range value.
int32_t out_of_range(const char* p_what, int n_val) {
  LOGE(LOG_CENTRAL_CTRL, "%s out of range:%d", p_what, n_val);
  LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NOT_ARRAY);
  return ORDER_ERR_NOT_ARRAY;
}

int32_t end_builder(int32_t n_ret) {
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

// A frame sent as its template holds it.
int32_t fixed_frame(send_pack_data_t* p_pack, const char* p_hex) {
  LOGI(LOG_DEVICE, "start");
  store_frame(p_pack, driver_hex(p_hex));
  return end_builder(0);
}

// A template whose checksum the builder computes.
int32_t sealed_frame(send_pack_data_t* p_pack, const char* p_hex) {
  LOGI(LOG_DEVICE, "start");
  std::string str_frame = driver_hex(p_hex);
  register_frame_seal(&str_frame);
  store_frame(p_pack, str_frame);
  return end_builder(0);
}

// One data byte at offset 18 of a template chosen by the caller, sealed.
int32_t byte_frame(send_pack_data_t* p_pack, const char* p_hex, uint8_t n_byte) {
  std::string str_frame = driver_hex(p_hex);
  str_frame[REGISTER_FRAME_DATA_OFFSET] = static_cast<char>(n_byte);
  register_frame_seal(&str_frame);
  store_frame(p_pack, str_frame);
  return end_builder(0);
}

// ---- parser helpers ----

// Accepts the reply for the sent packet with p_list as its result (null:
// the list could not be made, -5).
int32_t accept(send_pack_iter_t p_send, cJSON* p_list, bool b_match_line = true) {
  if (b_match_line) LOGI(LOG_DEVICE, "match packId:%d success", static_cast<int>(p_send->n_pack_id));
  p_send->e_result = PACK_MATCH_SUCCEES;
  if (!p_list) return ORDER_ERR_NO_MEMORY;
  p_send->p_result_data = p_list;
  return 0;
}

cJSON* value_list(double f_val, const char* p_desc) {
  mio_json_ptr p_list(cJSON_CreateArray());
  if (!p_list) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
    return nullptr;
  }
  cJSON* p_item = driver_value_item(5, f_val, p_desc);
  if (!p_item) {
    LOGE(LOG_DEVICE, "p_data is null");
    return nullptr;
  }
  cJSON_AddItemToArray(p_list.get(), p_item);
  return p_list.release();
}

int32_t end_parser(int32_t n_ret) {
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

// A write acknowledged by one of these whole frames.
int32_t ack_equal(send_pack_iter_t p_send, recv_pack_iter_t p_recv, const char* p_ref, const char* p_ref2 = nullptr) {
  LOGI(LOG_DEVICE, "start");
  const std::string& str_got = p_recv->str_data_buf;
  if (register_reply_equal(str_got, driver_hex(p_ref)) || (p_ref2 && register_reply_equal(str_got, driver_hex(p_ref2))))
    return end_parser(accept(p_send, driver_success_list()));
  return end_parser(0);
}

// A write acknowledged by any reply naming its register with its own
// checksum.
int32_t ack_register(send_pack_iter_t p_send, recv_pack_iter_t p_recv, const char* p_ref) {
  LOGI(LOG_DEVICE, "start");
  const std::string& str_got = p_recv->str_data_buf;
  const std::string str_ref = driver_hex(p_ref);
  if (register_reply_min_len(str_got, str_ref.size()) && register_reply_address(str_got, str_ref) &&
      register_reply_checksum(str_got))
    return end_parser(accept(p_send, driver_success_list()));
  return end_parser(0);
}

// A read's reply: at least n_min bytes, the register of str_ref from byte
// n_first on, its own checksum; the value is byte 18.
bool read_reply(recv_pack_iter_t p_recv, const std::string& str_ref, size_t n_min, size_t n_first, uint8_t* p_val) {
  const std::string& str_got = p_recv->str_data_buf;
  if (!register_reply_min_len(str_got, n_min) || !register_reply_address(str_got, str_ref, n_first) ||
      !register_reply_checksum(str_got))
    return false;
  *p_val = static_cast<uint8_t>(str_got[REGISTER_FRAME_DATA_OFFSET]);
  return true;
}

// ---- luminance, all tables ----

int32_t controller_pack_set_screen_luminance_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  int n_val = 0;
  int32_t n_ret = item_val(p_params, 0, &n_val);
  if (n_ret < 0) return end_builder(n_ret);
  LOGI(LOG_DEVICE, "luminance:%d", n_val);
  // 101 % would wrap to 0x01, nearly dark.
  if (n_val < 0 || n_val > 100) return end_builder(out_of_range("luminance", n_val));
  const uint32_t n_byte = static_cast<uint32_t>(n_val) * 255u / 100u;
  return byte_frame(p_pack, kLuminanceHex, static_cast<uint8_t>(n_byte & 0xFF));
}

int32_t controller_unpack_set_screen_luminance_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return ack_equal(p_send, p_recv, kLuminanceAckHex);
}

// ---- set commands of the default table ----

int32_t controller_pack_set_test_screen_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  int n_mode = 0;
  int32_t n_ret = item_val(p_params, 0, &n_mode);
  if (n_ret < 0) return end_builder(n_ret);
  const char* p_hex = n_mode == 0 ? kNormalHex : n_mode == 1 ? kFreezeHex : kFtbHex;
  store_frame(p_pack, driver_hex(p_hex));
  return end_builder(0);
}

int32_t controller_pack_set_test_screen_new_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  int n_mode = 0;
  int32_t n_ret = item_val(p_params, 0, &n_mode);
  if (n_ret < 0) return end_builder(n_ret);
  if (n_mode < 0 || n_mode >= LED_PATTERNS) return end_builder(out_of_range("test pattern", n_mode));
  LOGI(LOG_DEVICE, "type:%d arr_type[n_mode]:%d", n_mode, arr_type[n_mode]);
  std::string str_frame = driver_hex(kTestPatternHex);
  str_frame[REGISTER_FRAME_DATA_OFFSET + 1] = static_cast<char>(arr_type[n_mode]);
  register_frame_seal(&str_frame);
  store_frame(p_pack, str_frame);
  return end_builder(0);
}

int32_t controller_unpack_set_test_screen_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return ack_equal(p_send, p_recv, kTestScreenAckHex, kTestScreenAck02Hex);
}

int32_t controller_pack_set_screen_3D_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  int n_enable = 0;
  int32_t n_ret = item_val(p_params, 0, &n_enable);
  if (n_ret < 0) return end_builder(n_ret);
  LOGI(LOG_DEVICE, "enable:%d", n_enable);
  return byte_frame(p_pack, k3dHex, n_enable == 1 ? 0xA8 : 0x28);
}

int32_t controller_unpack_set_screen_3D_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return ack_register(p_send, p_recv, k3dAckHex);
}

int32_t controller_pack_set_3D_eye_priority_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  int n_mode = 0;
  int32_t n_ret = item_val(p_params, 0, &n_mode);
  if (n_ret < 0) return end_builder(n_ret);
  LOGI(LOG_DEVICE, "mdoe:%d", n_mode);
  return byte_frame(p_pack, kEyeHex, n_mode == 0 ? 0x64 : 0x32);
}

int32_t controller_unpack_set_3D_eye_priority_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return ack_register(p_send, p_recv, kEyeAckHex);
}

int32_t open_close_frame(send_pack_data_t* p_pack, cJSON* p_params, const char* p_open, const char* p_close) {
  LOGI(LOG_DEVICE, "start");
  int n_enable = 0;
  int32_t n_ret = item_val(p_params, 0, &n_enable);
  if (n_ret < 0) return end_builder(n_ret);
  LOGI(LOG_DEVICE, "enable:%d", n_enable);
  std::string str_frame = driver_hex(n_enable == 1 ? p_open : p_close);
  register_frame_seal(&str_frame);
  store_frame(p_pack, str_frame);
  return end_builder(0);
}

int32_t controller_pack_set_screen_bkg_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return open_close_frame(p_pack, p_params, kBkgOpenHex, kBkgCloseHex);
}

int32_t controller_unpack_set_screen_bkg_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return ack_register(p_send, p_recv, kBkgAckHex);
}

int32_t controller_pack_set_screen_osd_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return open_close_frame(p_pack, p_params, kOsdOpenHex, kOsdCloseHex);
}

int32_t controller_unpack_set_screen_osd_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return ack_register(p_send, p_recv, kOsdAckHex);
}

// The layer of item 0, logged and checked: the layer becomes a register
// address, so one outside 0 to 5 would write another register.
int32_t layer_val(cJSON* p_params, int* p_layer) {
  int32_t n_ret = item_val(p_params, 0, p_layer);
  if (n_ret < 0) return n_ret;
  LOGI(LOG_DEVICE, "layer_id:%d", *p_layer);
  if (*p_layer < 0 || *p_layer >= LED_LAYERS) {
    LOGE(LOG_CENTRAL_CTRL, "error n_layer_id");
    return ORDER_ERR_NOT_ARRAY;
  }
  return 0;
}

int32_t controller_pack_switch_source_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  int n_layer_id = 0;
  int n_source_id = 0;
  int32_t n_ret = layer_val(p_params, &n_layer_id);
  if (n_ret == 0) n_ret = item_val(p_params, 1, &n_source_id);
  if (n_ret < 0) return end_builder(n_ret);
  LOGI(LOG_DEVICE, "n_source_id:%d", n_source_id);
  std::string str_frame = driver_hex(kSwitchSourceHex);
  register_frame_set_address(&str_frame, LED_SOURCE_REGISTER + LED_SOURCE_LAYER_STEP * static_cast<uint32_t>(n_layer_id));
  str_frame[REGISTER_FRAME_DATA_OFFSET] = static_cast<char>(n_source_id & 0xFF);
  register_frame_seal(&str_frame);
  store_frame(p_pack, str_frame);
  return end_builder(0);
}

// Any reply that starts with the acknowledgement's 12 bytes and carries its
// own checksum, whatever register it names.
int32_t controller_unpack_switch_source_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  LOGI(LOG_DEVICE, "start");
  const std::string& str_got = p_recv->str_data_buf;
  if (str_got.size() >= LED_SOURCE_PREFIX_LEN &&
      register_reply_prefix(str_got, driver_hex(kSwitchSourceAckHex), LED_SOURCE_PREFIX_LEN, true) &&
      register_reply_checksum(str_got))
    return end_parser(accept(p_send, driver_success_list(), false));
  return end_parser(0);
}

int32_t controller_pack_loading_scene_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  int n_scene_id = 0;
  int32_t n_ret = item_val(p_params, 0, &n_scene_id);
  if (n_ret < 0) return end_builder(n_ret);
  return byte_frame(p_pack, kSceneHex, static_cast<uint8_t>(n_scene_id & 0xFF));
}

int32_t controller_unpack_loading_scene_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return ack_equal(p_send, p_recv, kSceneAckHex);
}

// ---- queries of the default table ----

int32_t controller_pack_get_display_mode_func_default(send_pack_data_t* p_pack, cJSON*) {
  return sealed_frame(p_pack, kGetModeHex);
}
int32_t controller_pack_get_preset_id_func_default(send_pack_data_t* p_pack, cJSON*) {
  return sealed_frame(p_pack, kGetPresetHex);
}
int32_t controller_pack_get_3d_state_func_default(send_pack_data_t* p_pack, cJSON*) {
  return sealed_frame(p_pack, kGet3dHex);
}

int32_t controller_pack_get_source_id_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  int n_layer_id = 0;
  int32_t n_ret = layer_val(p_params, &n_layer_id);
  if (n_ret < 0) return end_builder(n_ret);
  std::string str_frame = driver_hex(kGetSourceHex[n_layer_id]);
  register_frame_seal(&str_frame);
  store_frame(p_pack, str_frame);
  return end_builder(0);
}

int32_t query_reply(send_pack_iter_t p_send, recv_pack_iter_t p_recv, const std::string& str_ref, size_t n_min,
                    const char* p_desc, const char* p_value_log) {
  LOGI(LOG_DEVICE, "start");
  uint8_t n_val = 0;
  if (!read_reply(p_recv, str_ref, n_min, REGISTER_FRAME_ADDRESS_OFFSET, &n_val)) return end_parser(0);
  if (p_value_log) LOGI(LOG_DEVICE, p_value_log, n_val);
  return end_parser(accept(p_send, value_list(n_val, p_desc)));
}

int32_t controller_unpack_get_display_mode_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return query_reply(p_send, p_recv, driver_hex(kGetModeReplyHex), LED_QUERY_REPLY_LEN, "mode", "n_mode:%d");
}
int32_t controller_unpack_get_preset_id_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return query_reply(p_send, p_recv, driver_hex(kGetPresetReplyHex), LED_QUERY_REPLY_LEN, "presetId", "presetId:%d");
}
// The reply must name the layer that was asked: a late reply for another
// layer is not this layer's source.
int32_t controller_unpack_get_source_id_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return query_reply(p_send, p_recv, p_send->str_data_buf, LED_QUERY_REPLY_LEN, "soureType", "soure type:%d");
}

int32_t controller_unpack_get_3d_state_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  LOGI(LOG_DEVICE, "start");
  uint8_t n_byte = 0;
  if (!read_reply(p_recv, driver_hex(kGet3dReplyHex), LED_QUERY_REPLY_LEN, REGISTER_FRAME_ADDRESS_OFFSET, &n_byte))
    return end_parser(0);
  const int n_state = n_byte == 0xA8 ? 1 : 0;
  LOGI(LOG_DEVICE, "3D state:%d", n_state);
  return end_parser(accept(p_send, value_list(n_state, "state")));
}

// ---- queries of the function_1 table ----

int32_t controller_pack_get_device_info_func_1(send_pack_data_t* p_pack, cJSON*) {
  return fixed_frame(p_pack, kGetDeviceInfoHex);
}

int32_t controller_unpack_get_device_info_func_1(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return query_reply(p_send, p_recv, driver_hex(kGetDeviceInfoReplyHex), LED_DEVICE_INFO_REPLY_LEN, "deviceInfo",
                     nullptr);
}

// ---- command tables ----

const match_command_t controller_match_pack_data_default_func[] = {
    {0, 0, controller_pack_set_screen_luminance_func_default, controller_unpack_set_screen_luminance_func_default},
    {0, 1, controller_pack_set_test_screen_func_default, controller_unpack_set_test_screen_func_default},
    {0, 2, controller_pack_set_test_screen_new_func_default, controller_unpack_set_test_screen_func_default},
    {0, 3, controller_pack_set_screen_3D_func_default, controller_unpack_set_screen_3D_func_default},
    {0, 4, controller_pack_set_3D_eye_priority_func_default, controller_unpack_set_3D_eye_priority_func_default},
    {0, 5, controller_pack_set_screen_bkg_func_default, controller_unpack_set_screen_bkg_func_default},
    {0, 6, controller_pack_set_screen_osd_func_default, controller_unpack_set_screen_osd_func_default},
    {2, 0, controller_pack_switch_source_func_default, controller_unpack_switch_source_func_default},
    {3, 0, controller_pack_loading_scene_func_default, controller_unpack_loading_scene_func_default},
    {7, 0, controller_pack_get_display_mode_func_default, controller_unpack_get_display_mode_func_default},
    {7, 1, controller_pack_get_preset_id_func_default, controller_unpack_get_preset_id_func_default},
    {7, 2, controller_pack_get_source_id_func_default, controller_unpack_get_source_id_func_default},
    {7, 3, controller_pack_get_3d_state_func_default, controller_unpack_get_3d_state_func_default},
};

// Rows without functions yet are answered as unlisted commands.
const match_command_t controller_match_pack_data_function_1_func[] = {
    {0, 0, controller_pack_set_screen_luminance_func_default, controller_unpack_set_screen_luminance_func_default},
    {0, 1, nullptr, nullptr},
    {0, 2, nullptr, nullptr},
    {2, 0, nullptr, nullptr},
    {3, 0, nullptr, nullptr},
    {7, 0, nullptr, nullptr},
    {7, 1, nullptr, nullptr},
    {7, 2, nullptr, nullptr},
    {7, 3, nullptr, nullptr},
    {7, 4, controller_pack_get_device_info_func_1, controller_unpack_get_device_info_func_1},
};

const match_command_t controller_match_pack_data_function_2_func[] = {
    {0, 0, controller_pack_set_screen_luminance_func_default, controller_unpack_set_screen_luminance_func_default},
    {0, 1, nullptr, nullptr},
    {0, 2, nullptr, nullptr},
    {2, 0, nullptr, nullptr},
    {3, 0, nullptr, nullptr},
    {7, 0, nullptr, nullptr},
    {7, 1, nullptr, nullptr},
    {7, 2, nullptr, nullptr},
    {7, 3, nullptr, nullptr},
    {7, 4, controller_pack_get_device_info_func_1, controller_unpack_get_device_info_func_1},
};

// The probe and the monitors send [], so an empty list reaches the
// builders; replies under 20 bytes never reach a parser; a controller
// needs 50 ms after each reply offered to a waiting command.
constexpr driver_frame_t led_frame(driver_frame_t f, const char* p_recv_heading) {
  f.b_empty_array_check = false;
  f.n_unpack_pause_ms = LED_REPLY_PAUSE_MS;
  f.n_min_reply_len = REGISTER_FRAME_MIN_LEN;
  f.p_recv_heading = p_recv_heading;
  return f;
}
constexpr driver_frame_t kDefaultFrame =
    led_frame(driver_frame("LED controller", controller_match_pack_data_default_func), "\np_recv_pack:\n");
constexpr driver_frame_t kFunction1Frame =
    led_frame(driver_frame("LED controller function_1", controller_match_pack_data_function_1_func), "\np_recv_pack:");
constexpr driver_frame_t kFunction2Frame =
    led_frame(driver_frame("LED controller function_2", controller_match_pack_data_function_2_func), "\np_recv_pack:");

// ---- row functions ----

int32_t pack_send_data_func_controller(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index) {
  return driver_frame_send_wait(kDefaultFrame, p_pack, p_params, n_index);
}

int32_t get_data_process_func_controller(send_pack_data_t* p_pack, cJSON* p_params) {
  return driver_frame_get(kDefaultFrame, p_pack, p_params);
}
int32_t get_data_process_func_controller_function_1(send_pack_data_t* p_pack, cJSON* p_params) {
  return driver_frame_get(kFunction1Frame, p_pack, p_params);
}
int32_t get_data_process_func_controller_function_2(send_pack_data_t* p_pack, cJSON* p_params) {
  return driver_frame_get(kFunction2Frame, p_pack, p_params);
}

int32_t unpack_process_func_controller(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return driver_frame_unpack(kDefaultFrame, p_send, p_recv);
}
// Replies of 0x6126 come here too: its table differs only in a builder.
int32_t unpack_process_func_controller_function_1(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return driver_frame_unpack(kFunction1Frame, p_send, p_recv);
}

int32_t device_state_monitor_process_func_controller_default(device_bind_iter_t it, uint32_t) {
  LOGI(LOG_DEVICE, "start");
  const bool b_old = it->b_online_state;
  const int32_t n_ret = order_device_online_probe(it, LED_QUERY_TYPE, LED_QUERY_DISPLAY_MODE, LED_PROBE_TIMEOUT_MS);
  LOGI(LOG_DEVICE, "deviceId:%s old_state:%d new_state:%d", it->str_vi_device_id.c_str(), b_old,
       static_cast<int>(it->b_online_state));
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

int32_t device_state_monitor_process_func_controller_function_1(device_bind_iter_t it, uint32_t) {
  LOGI(LOG_DEVICE, "start");
  const bool b_old = it->b_online_state;
  const int32_t n_ret = order_device_online_probe(it, LED_QUERY_TYPE, LED_QUERY_DEVICE_INFO, LED_PROBE_TIMEOUT_MS);
  if (n_ret != ORDER_ERR_CHANNEL_BUSY)
    LOGI(LOG_DEVICE, "deviceId:%s old_state:%d new_state:%d", it->str_vi_device_id.c_str(), b_old,
         static_cast<int>(it->b_online_state));
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

constexpr order_driver_ops_t kDefaultOps = {pack_send_data_func_controller,
                                            get_data_process_func_controller,
                                            order_not_built_monitor,
                                            unpack_process_func_controller,
                                            device_state_monitor_process_func_controller_default,
                                            nullptr};
constexpr order_driver_ops_t kFunction1Ops = {pack_send_data_func_controller,
                                              get_data_process_func_controller_function_1,
                                              order_not_built_monitor,
                                              unpack_process_func_controller_function_1,
                                              device_state_monitor_process_func_controller_function_1,
                                              nullptr};
constexpr order_driver_ops_t kFunction2Ops = {pack_send_data_func_controller,
                                              get_data_process_func_controller_function_2,
                                              order_not_built_monitor,
                                              unpack_process_func_controller_function_1,
                                              device_state_monitor_process_func_controller_function_1,
                                              nullptr};
constexpr order_driver_model_t kControllerModels[] = {
    {0x6124, &kFunction1Ops}, {0x6126, &kFunction2Ops}, {0x6207, &kDefaultOps},
    {0x620F, &kDefaultOps},   {0x640F, &kDefaultOps},   {0x6208, &kDefaultOps},
    {0x6214, &kDefaultOps},   {0x6212, &kDefaultOps},
};

}  // namespace

extern const order_driver_t order_driver_controller = order_driver("LED display controller", kControllerModels);
