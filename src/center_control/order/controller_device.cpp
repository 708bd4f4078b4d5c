// LED display controller driver: 55 AA register frames (register_frame.h)
// for eight models in two families. The default family (0x6207, 0x620F,
// 0x640F, 0x6208, 0x6214, 0x6212) has one command table; 0x6124 and 0x6126
// have one each, differing in the layer-source builder, and share one reply
// router. Every frame is written as hex text and converted on use. Each
// family has a data monitor that polls its queries one after another and
// reports the set through order_monitor_report.
#include "heap_trim.h"

#include <climits>
#include <new>

#include "order/controller_device.h"
#include "order/driver_frame.h"
#include "order/order_drivers.h"
#include "order/register_frame.h"
#include "sdk_log.h"

namespace {

// A controller needs this long after answering a waiting command.
constexpr uint32_t LED_REPLY_PAUSE_MS = 50;
constexpr uint32_t LED_PROBE_TIMEOUT_MS = 1000;
// Type 7 is the query group in all three command tables, and the ids below are the second column
// of its rows. Id 0 has a row in each table, while id 4 has one in the function_1 and function_2
// tables only, so the two families probe their devices with different ids.
constexpr uint32_t LED_QUERY_TYPE = 7;
constexpr uint32_t LED_QUERY_DISPLAY_MODE = 0;
constexpr uint32_t LED_QUERY_DEVICE_INFO = 4;
// Both the limit for a layer id and the size of kGetSourceHex, so the id check in layer_val also
// keeps the array index in range. Models without 3D are polled for three layers, see layers_of.
constexpr int LED_LAYERS = 6;
// Register of layer 0's source. Layer n lies n steps of 0x30 higher: layer 5 gives 0x13020012 +
// 0xF0 = 0x13020102, which goes out low byte first as 02 01 02 13, the register bytes in the last
// entry of kGetSourceHex.
constexpr uint32_t LED_SOURCE_REGISTER = 0x13020012;
constexpr uint32_t LED_SOURCE_LAYER_STEP = 0x30;
// 18 header bytes, one data byte and two checksum bytes make 21. The device info reply carries two
// data bytes and so needs 22.
constexpr size_t LED_QUERY_REPLY_LEN = 21;
constexpr size_t LED_DEVICE_INFO_REPLY_LEN = 22;
// The first 12 bytes end just before the register at byte 12, so a comparison of this length does
// not look at which register answered.
constexpr size_t LED_SOURCE_PREFIX_LEN = 12;

// ---- templates ----

const char* const kLuminanceHex = "55 aa 00 00 fe ff 01 ff ff ff 01 00 01 00 00 02 01 00 00 00 00";
// Compared as a whole frame. It does not repeat the level that was written, so one reference
// serves all luminance values.
const char* const kLuminanceAckHex = "aa 55 00 00 ff fe 01 ff ff ff 01 00 01 00 00 02 00 00 54 5a";

// These three frames differ in byte 18, which is 3, 4 or 5. The default monitor passes the same
// three codes to set_mode when it reads the mode register back, so the two places must change
// together.
const char* const kNormalHex = "55 aa 00 00 fe 00 00 00 00 00 01 00 04 00 00 13 02 00 03 00 70 56";
const char* const kFreezeHex = "55 aa 00 00 fe 00 00 00 00 00 01 00 04 00 00 13 02 00 04 00 71 56";
const char* const kFtbHex = "55 aa 00 00 fe 00 00 00 00 00 01 00 04 00 00 13 02 00 05 00 72 56";
// Byte 18 stays 06 and byte 19 takes the pattern code. The monitor has no mapping for a 6 in the
// mode register, so a test pattern on screen is reported as LED_MODE_UNKNOWN.
const char* const kTestPatternHex = "55 aa 00 00 fe 00 00 00 00 00 01 00 04 00 00 13 02 00 06 00 00 00";
const char* const kTestScreenAckHex = "aa 55 00 00 00 fe 00 00 00 00 01 00 04 00 00 13 00 00 6b 56";
// Differs from the frame above in byte 2, 02 in place of 00, and therefore in the checksum. The
// parser accepts either one.
const char* const kTestScreenAck02Hex = "aa 55 02 00 00 fe 00 00 00 00 01 00 04 00 00 13 00 00 6d 56";
const char* const k3dHex = "55 AA 00 00 FE 00 00 FF FF FF 01 00 39 00 00 02 01 00 AA 00 00";
// The last two bytes are zeros instead of a checksum, so this reference suits the register
// comparison of ack_register but not a whole-frame comparison. The same holds for kEyeAckHex.
const char* const k3dAckHex = "AA 55 00 00 FE 00 00 FF FF FF 01 00 39 00 00 02 00 00 00 00";
const char* const kEyeHex = "55 AA 00 00 FE 00 00 FF FF FF 01 00 41 00 00 02 01 00 AA 00 00";
const char* const kEyeAckHex = "AA 55 00 00 FE 00 00 FF FF FF 01 00 41 00 00 02 00 00 00 00";
// Open and close differ in byte 3 as well, 71 against 72, while the reference reply carries 71.
// Matching by register instead of by whole frame lets the one reference serve both commands.
const char* const kBkgOpenHex = "55 aa 00 71 fe 00 00 00 00 00 01 00 00 90 41 13 01 00 01 ab 57";
const char* const kBkgCloseHex = "55 aa 00 72 fe 00 00 00 00 00 01 00 00 90 41 13 01 00 00 ab 57";
const char* const kBkgAckHex = "Aa 55 00 71 00 fe 00 00 00 00 01 00 00 90 41 13 00 00 a9 57";
const char* const kOsdOpenHex = "55 aa 00 3a fe 00 00 00 00 00 01 00 00 10 41 13 01 00 01 f4 56";
const char* const kOsdCloseHex = "55 aa 00 3b fe 00 00 00 00 00 01 00 00 10 41 13 01 00 00 f4 56";
const char* const kOsdAckHex = "Aa 55 00 3a 00 fe 00 00 00 00 01 00 00 10 41 13 00 00 f2 56";
// Bytes 12 to 15 are left blank for the layer's register, which has to be written before the frame
// is sealed. Of the three data bytes the builder sets the first; the other two stay 0.
const char* const kSwitchSourceHex = "55 aa 00 00 fe 00 00 00 00 00 01 00 00 00 00 00 03 00 00 00 00 00 00";
const char* const kSwitchSourceAckHex = "aa 55 00 00 00 fe 00 00 00 00 01 00";
const char* const kSceneHex = "55 aa 00 00 fe 00 00 00 00 00 01 00 00 01 51 13 01 00 00 00 00";
const char* const kSceneAckHex = "aa 55 00 00 00 fe 00 00 00 00 01 00 00 01 51 13 00 00 b9 56";

// Reads have 00 at byte 10 where writes have 01. They name the number of bytes wanted in bytes 16
// and 17, low byte first, and carry no data of their own.
const char* const kGetModeHex = "55 AA 00 00 FE 00 00 00 00 00 00 00 04 00 00 13 01 00 00 00";
const char* const kGetPresetHex = "55 aa 00 1d fe 00 00 00 00 00 00 00 00 01 51 13 01 00 00 00";
const char* const kGet3dHex = "55 aa 00 80 fe 00 00 00 00 00 00 00 39 00 00 02 01 00 00 00";
// One read frame per layer, indexed by layer id. The registers are the ones the switch-source
// command writes: entry 1 holds 42 00 02 13, which is 0x13020012 + 0x30. An entry out of order
// would report another layer's source.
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

// Asks for two data bytes. It ends in a finished checksum and is sent through fixed_frame, so an
// edit to any byte here needs a new checksum written by hand.
const char* const kGetDeviceInfoHex = "55 aa 00 00 fe 00 00 00 00 00 00 00 02 00 00 00 02 00 57 56";
const char* const kGetDeviceInfoReplyHex = "aa 55 00 00 00 fe 00 00 00 00 00 00 02 00 00 00 02 00 24 61 dc 56";

// Test-pattern codes by pattern index: three runs of consecutive codes.
constexpr uint8_t arr_type[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x10, 0x11, 0x12,
                                0x13, 0x14, 0x15, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27};
// Taken from the array, so a code added there widens the accepted index range by itself. With the
// present 22 codes, index 7 gives 0x07, index 8 gives 0x10, index 14 gives 0x20 and index 21 gives
// 0x27.
constexpr int LED_PATTERNS = static_cast<int>(sizeof(arr_type));

// ---- builder helpers ----

void store_frame(send_pack_data_t* p_pack, const std::string& str_frame) {
  // Frames are full of zero bytes, so the length has to come from the string's size and not from a
  // search for a terminator. Buffer and length are set together here so that they cannot drift
  // apart.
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
  // The type is tested before the conversion, so a number sent as a string is refused and not
  // converted. The INT_MIN and INT_MAX bounds below keep the cast to int defined, since converting
  // a double beyond the int range is undefined behaviour. On failure *p_val keeps the caller's
  // value.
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
  // Two log lines, one naming the value and one giving the code. The code is the same -18 that
  // item_val returns for a value of the wrong type, so a caller can tell the two cases apart by
  // the log but not by the result.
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
  // The checksum in the template goes out unchanged, so this suits only templates whose last two
  // bytes are already right. One that ends in 00 00 belongs in sealed_frame.
  store_frame(p_pack, driver_hex(p_hex));
  return end_builder(0);
}

// A template whose checksum the builder computes.
int32_t sealed_frame(send_pack_data_t* p_pack, const char* p_hex) {
  LOGI(LOG_DEVICE, "start");
  std::string str_frame = driver_hex(p_hex);
  // Sealing is the last change made to the frame. A byte altered afterwards would leave a checksum
  // that no longer fits the contents.
  register_frame_seal(&str_frame);
  store_frame(p_pack, str_frame);
  return end_builder(0);
}

// One data byte at offset 18 of a template chosen by the caller, sealed.
int32_t byte_frame(send_pack_data_t* p_pack, const char* p_hex, uint8_t n_byte) {
  std::string str_frame = driver_hex(p_hex);
  // The data byte has to be in place before the seal, because the checksum covers it. For
  // templates with more than one data byte the remaining ones keep the template's values.
  str_frame[REGISTER_FRAME_DATA_OFFSET] = static_cast<char>(n_byte);
  register_frame_seal(&str_frame);
  store_frame(p_pack, str_frame);
  return end_builder(0);
}

// ---- parser helpers ----

// Accepts the reply for the sent packet with p_list as its result (null:
// the list could not be made, -5).
int32_t accept(send_pack_iter_t p_send, cJSON* p_list, bool b_match_line = true) {
  // Parsers that have already logged the match, or that log none, pass false for b_match_line.
  if (b_match_line) LOGI(LOG_DEVICE, "match packId:%d success", static_cast<int>(p_send->n_pack_id));
  // Set before the list is tested: the reply does belong to this command even when memory for the
  // result has run out. The packet then counts as matched, has no result list, and the -5 tells
  // the caller why.
  p_send->e_result = PACK_MATCH_SUCCEES;
  if (!p_list) return ORDER_ERR_NO_MEMORY;
  p_send->p_result_data = p_list;
  return 0;
}

// Returns a list the caller owns, or null. The array sits in a mio_json_ptr until the end, so both
// failure paths free it without further code.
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
  // The item belongs to the array from here on and must not be deleted separately. Ownership of
  // the whole list leaves this function with release().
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
  // The comparison covers the whole reply, checksum included, so a device that reports another
  // status in its answer does not match and the command stays unanswered. A command with two
  // acceptable answers passes the second one as p_ref2.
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
  // The length test comes first so that the later tests have the bytes they look at. The reference
  // supplies just its size and its register; status and checksum are taken from the reply itself,
  // which is why a reference with an unfinished checksum works here.
  if (register_reply_min_len(str_got, str_ref.size()) && register_reply_address(str_got, str_ref) &&
      register_reply_checksum(str_got))
    return end_parser(accept(p_send, driver_success_list()));
  return end_parser(0);
}

// A read's reply: at least n_min bytes, the register of str_ref from byte
// n_first on, its own checksum; the value is byte 18.
bool read_reply(recv_pack_iter_t p_recv, const std::string& str_ref, size_t n_min, size_t n_first, uint8_t* p_val) {
  const std::string& str_got = p_recv->str_data_buf;
  // The order matters: the length is tested before byte 18 is read further down, and || stops at
  // the first failed test. The reply cannot be compared from byte 0 when str_ref is a request,
  // because a request starts 55 aa and a reply aa 55, hence n_first.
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
  // Percent to register byte, multiplied before dividing because 50 / 100 would already be 0 in
  // whole numbers. 50 gives 12750 / 100 = 127 (0x7F), 1 gives 2 and 100 gives 255. The fraction is
  // dropped, so reading the register back does not yield the exact percentage.
  const uint32_t n_byte = static_cast<uint32_t>(n_val) * 255u / 100u;
  return byte_frame(p_pack, kLuminanceHex, static_cast<uint8_t>(n_byte & 0xFF));
}

int32_t controller_unpack_set_screen_luminance_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  // Shared by all three command tables, so a change to this match affects all eight models.
  return ack_equal(p_send, p_recv, kLuminanceAckHex);
}

// ---- set commands of the default table ----

int32_t controller_pack_set_test_screen_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  int n_mode = 0;
  int32_t n_ret = item_val(p_params, 0, &n_mode);
  if (n_ret < 0) return end_builder(n_ret);
  // 0 selects normal, 1 freeze, and every other number the third frame. All three templates carry
  // their own checksum, so nothing is sealed here.
  const char* p_hex = n_mode == 0 ? kNormalHex : n_mode == 1 ? kFreezeHex : kFtbHex;
  store_frame(p_pack, driver_hex(p_hex));
  return end_builder(0);
}

int32_t controller_pack_set_test_screen_new_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  int n_mode = 0;
  int32_t n_ret = item_val(p_params, 0, &n_mode);
  if (n_ret < 0) return end_builder(n_ret);
  // Must come before the log line below, which already indexes arr_type. Index 22 is the first one
  // refused.
  if (n_mode < 0 || n_mode >= LED_PATTERNS) return end_builder(out_of_range("test pattern", n_mode));
  LOGI(LOG_DEVICE, "type:%d arr_type[n_mode]:%d", n_mode, arr_type[n_mode]);
  std::string str_frame = driver_hex(kTestPatternHex);
  // The code goes into the second data byte, since the first holds the 06 that selects a test
  // pattern. Index 9 puts 0x11 at byte 19.
  str_frame[REGISTER_FRAME_DATA_OFFSET + 1] = static_cast<char>(arr_type[n_mode]);
  register_frame_seal(&str_frame);
  store_frame(p_pack, str_frame);
  return end_builder(0);
}

int32_t controller_unpack_set_test_screen_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  // Both mode builders, ids 1 and 2, write the same register and so share this parser. The two
  // references differ in their status byte.
  return ack_equal(p_send, p_recv, kTestScreenAckHex, kTestScreenAck02Hex);
}

int32_t controller_pack_set_screen_3D_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  int n_enable = 0;
  int32_t n_ret = item_val(p_params, 0, &n_enable);
  if (n_ret < 0) return end_builder(n_ret);
  LOGI(LOG_DEVICE, "enable:%d", n_enable);
  // On is 0xA8 and off is 0x28. The 3D query compares with the same 0xA8, so changing the code
  // here means changing it in controller_unpack_get_3d_state_func_default too. Any number other
  // than 1 turns 3D off.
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
  // Mode 0 writes 0x64 and every other number 0x32. The template's AA at the data byte is merely a
  // placeholder that byte_frame overwrites.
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
  // 1 selects the open frame and any other number the close frame. Sealing recomputes the checksum
  // the templates already hold, so their data can be edited without working out new last bytes.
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
  // Checked here for both the switch command and the source query. Without it the query would
  // index past kGetSourceHex, and the switch would compute an address outside the layer block.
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
  // The second item is read only if the first was good, so the error returned is that of the first
  // item that failed and no frame is stored.
  if (n_ret == 0) n_ret = item_val(p_params, 1, &n_source_id);
  if (n_ret < 0) return end_builder(n_ret);
  LOGI(LOG_DEVICE, "n_source_id:%d", n_source_id);
  std::string str_frame = driver_hex(kSwitchSourceHex);
  // The same address the source query reads. Layer 2 gives 0x13020012 + 0x60 = 0x13020072, stored
  // as 72 00 02 13.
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
  // Looser than the other acknowledgements: the compared part stops before the register, so a
  // reply to a write of another register with the same first 12 bytes matches as well. It relies
  // on the command that is waiting being the one the reply belongs to.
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
  // The low byte alone is sent, so scene 256 would select the same scene as 0.
  return byte_frame(p_pack, kSceneHex, static_cast<uint8_t>(n_scene_id & 0xFF));
}

int32_t controller_unpack_loading_scene_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return ack_equal(p_send, p_recv, kSceneAckHex);
}

// ---- queries of the default table ----

int32_t controller_pack_get_display_mode_func_default(send_pack_data_t* p_pack, cJSON*) {
  // The three reads below go through sealed_frame because the last two bytes of their templates
  // are zeros.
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
  // Unlike the other reads, this one needs a parameter: item 0 carries the layer. The monitor
  // supplies it through the n_layer argument of monitor_query.
  std::string str_frame = driver_hex(kGetSourceHex[n_layer_id]);
  register_frame_seal(&str_frame);
  store_frame(p_pack, str_frame);
  return end_builder(0);
}

int32_t query_reply(send_pack_iter_t p_send, recv_pack_iter_t p_recv, const std::string& str_ref, size_t n_min,
                    const char* p_desc, const char* p_value_log) {
  LOGI(LOG_DEVICE, "start");
  uint8_t n_val = 0;
  // A reply that does not fit returns 0 with e_result untouched: it is not an error, the command
  // simply goes on waiting for its own answer.
  if (!read_reply(p_recv, str_ref, n_min, REGISTER_FRAME_ADDRESS_OFFSET, &n_val)) return end_parser(0);
  // p_value_log is used as a format string and must contain exactly one %d for the byte; null
  // leaves the line out.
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
  // The sent frame itself is the reference, so the register comparison follows the layer without a
  // table of replies. If layer 3 was asked, the request holds a2 00 02 13 and a reply naming 72 00
  // 02 13 is passed over.
  return query_reply(p_send, p_recv, p_send->str_data_buf, LED_QUERY_REPLY_LEN, "soureType", "soure type:%d");
}

int32_t controller_unpack_get_3d_state_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  LOGI(LOG_DEVICE, "start");
  uint8_t n_byte = 0;
  if (!read_reply(p_recv, driver_hex(kGet3dReplyHex), LED_QUERY_REPLY_LEN, REGISTER_FRAME_ADDRESS_OFFSET, &n_byte))
    return end_parser(0);
  // The raw byte becomes a flag here: 0xA8 is 1 and anything else, such as the 0x28 written for
  // off, is 0. The monitor therefore caches 0 or 1, not the register value.
  const int n_state = n_byte == 0xA8 ? 1 : 0;
  LOGI(LOG_DEVICE, "3D state:%d", n_state);
  return end_parser(accept(p_send, value_list(n_state, "state")));
}

// ---- queries of the function_1 table ----

int32_t controller_pack_get_device_info_func_1(send_pack_data_t* p_pack, cJSON*) {
  return fixed_frame(p_pack, kGetDeviceInfoHex);
}

int32_t controller_unpack_get_device_info_func_1(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  // Needs both data bytes to be present but hands on just the first, at byte 18. For the online
  // probe the arrival of a matching reply is what counts.
  return query_reply(p_send, p_recv, driver_hex(kGetDeviceInfoReplyHex), LED_DEVICE_INFO_REPLY_LEN, "deviceInfo",
                     nullptr);
}

// ---- queries of the function_1 table ----

const char* const kF1GetModeHex = "55 aa 00 88 fe 00 00 00 00 00 00 00 02 00 c0 02 01 00 a0 57";
// The requests of this group end in finished checksums and go through fixed_frame unsealed, unlike
// those of the default table.
const char* const kF1GetPresetHex = "55 aa 00 83 fe 00 00 00 00 00 00 00 01 00 c0 02 01 00 9a 57";
const char* const kF1GetSourceHex = "55 aa 00 7e fe 00 00 00 00 00 00 00 00 00 c0 02 01 00 94 57";
const char* const kF1GetLuminanceHex = "55 aa 00 79 fe 00 00 00 00 00 00 00 00 00 b0 02 01 00 7f 57";
// These references give the register and the expected size. The data byte and checksum shown in
// them are not compared, since read_reply checks the reply's own checksum.
const char* const kF1GetModeReplyHex = "aa 55 00 88 00 fe 00 00 00 00 00 00 02 00 c0 02 01 00 bb 5b 58";
const char* const kF1GetPresetReplyHex = "aa 55 00 83 00 fe 00 00 00 00 00 00 01 00 c0 02 01 00 04 9e 57";
const char* const kF1GetSourceReplyHex = "aa 55 00 7e 00 fe 00 00 00 00 00 00 00 00 c0 02 01 00 03 97 57";
const char* const kF1GetLuminanceReplyHex = "aa 55 00 79 00 fe 00 00 00 00 00 00 00 00 b0 02 01 00 64 e3 57";

int32_t controller_pack_get_display_mode_func_1(send_pack_data_t* p_pack, cJSON*) {
  return fixed_frame(p_pack, kF1GetModeHex);
}
int32_t controller_pack_get_preset_id_func_1(send_pack_data_t* p_pack, cJSON*) {
  return fixed_frame(p_pack, kF1GetPresetHex);
}
int32_t controller_pack_get_source_func_1(send_pack_data_t* p_pack, cJSON*) {
  return fixed_frame(p_pack, kF1GetSourceHex);
}
int32_t controller_pack_get_luminance_func_1(send_pack_data_t* p_pack, cJSON*) {
  return fixed_frame(p_pack, kF1GetLuminanceHex);
}

int32_t controller_unpack_get_display_mode_func_1(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  // The byte arrives as 0 to 255 because read_reply converts it to uint8_t. The monitor depends on
  // this: 0xDD has to come out as 221, where a signed char would give -35 and set_mode would not
  // recognise it.
  return query_reply(p_send, p_recv, driver_hex(kF1GetModeReplyHex), LED_QUERY_REPLY_LEN, "mode", nullptr);
}
int32_t controller_unpack_get_preset_id_func_1(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return query_reply(p_send, p_recv, driver_hex(kF1GetPresetReplyHex), LED_QUERY_REPLY_LEN, "presetId",
                     "preset_id:%d");
}
int32_t controller_unpack_get_source_func_1(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  // This family answers with a single source, so the request takes no layer, unlike the query of
  // the same id in the default table.
  return query_reply(p_send, p_recv, driver_hex(kF1GetSourceReplyHex), LED_QUERY_REPLY_LEN, "sourceId",
                     "sourceId:%d");
}
// The raw register byte 0 to 255, not percent.
int32_t controller_unpack_get_luminance_func_1(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return query_reply(p_send, p_recv, driver_hex(kF1GetLuminanceReplyHex), LED_QUERY_REPLY_LEN, "luminance",
                     "luminance:%d");
}

// ---- set commands of the function_1 and function_2 tables ----

const char* const kF1ScreenControlHex[] = {
    "55 aa 00 00 fe 00 00 00 00 00 01 00 50 00 20 02 01 00 00 c7 56",
    "55 aa 00 00 fe 00 00 00 00 00 01 00 50 00 20 02 01 00 01 c8 56",
    "55 aa 00 00 fe 00 00 00 00 00 01 00 50 00 20 02 01 00 02 c9 56",
};
// Writes the same register as the screen control frames, but with three data bytes. The 03 at byte
// 18 marks a test pattern, where screen control has 00, 01 or 02, and the next two bytes choose
// the pattern.
const char* const kF1TestScreenHex = "55 aa 00 00 fe 00 00 00 00 00 01 00 50 00 20 02 03 00 03 00 00 00 00";
const char* const kF1LoadTemplateHex = "55 aa 00 00 fe ff 00 00 00 00 01 00 70 00 20 02 01 00 00 00 00";
const char* const kF1LayerOffsetHex = "55 aa 00 00 fe ff 00 00 00 00 01 00 01 00 20 02 04 00 00 00 00 00 00 00";
// Shared by screen control and test screen, because both write register 50 00 20 02 and an
// acknowledgement carries no data to tell them apart.
const char* const kF1ScreenAckHex = "aa 55 00 00 00 fe 00 00 00 00 01 00 50 00 20 02 00 00 c6 56";
const char* const kF1SourceAckHex = "aa 55 00 00 00 fe 00 00 00 00 01 00 2d 00 20 02 00 00 a3 56";
const char* const kF1TemplateAckHex = "aa 55 00 00 ff fe 00 00 00 00 01 00 70 00 20 02 00 00 e5 57";
const char* const kF1OffsetAckHex = "aa 55 00 00 ff fe 00 00 00 00 01 00 01 00 20 02 00 00 76 57";
// Layer source frames by source type; the two models differ in type 3.
const char* const kF1SourceHex[] = {
    "55 aa 00 00 fe 00 00 00 00 00 01 00 2d 00 20 02 01 00 a0 44 57",
    "55 aa 00 00 fe 00 00 00 00 00 01 00 2d 00 20 02 01 00 10 b4 56",
    "55 aa 00 00 fe 00 00 00 00 00 01 00 2d 00 20 02 01 00 00 a4 56",
    "55 aa 00 00 fe 00 00 00 00 00 01 00 2d 00 20 02 01 00 B0 54 57",
    "55 aa 00 00 fe 00 00 00 00 00 01 00 2d 00 20 02 01 00 71 15 57",
};
// Takes the place of entry 3 above for model 0x6126. The difference is the data byte, 72 against
// B0, and the checksum that follows from it.
const char* const kF2SourceType3Hex = "55 aa 00 00 fe 00 00 00 00 00 01 00 2d 00 20 02 01 00 72 16 57";

int32_t controller_pack_screen_control_func_function_1(send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  int n_type = 0;
  int32_t n_ret = item_val(p_params, 0, &n_type);
  if (n_ret < 0) return end_builder(n_ret);
  // The cast folds both range checks into one: a negative type turns into a huge unsigned number,
  // -1 into 4294967295, and fails the same test as 3 does. The test protects the array index
  // below.
  if (static_cast<uint32_t>(n_type) > 2) {
    LOGE(LOG_DEVICE, "n_control_type err:%d", n_type);
    return end_builder(ORDER_ERR_NOT_FOUND);
  }
  store_frame(p_pack, driver_hex(kF1ScreenControlHex[n_type]));
  return end_builder(0);
}

int32_t controller_unpack_screen_control_func_function_1(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return ack_equal(p_send, p_recv, kF1ScreenAckHex);
}

int32_t controller_pack_set_test_screen_func_function_1(send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  int n_type = 0;
  int32_t n_ret = item_val(p_params, 0, &n_type);
  if (n_ret < 0) return end_builder(n_ret);
  LOGI(LOG_DEVICE, "type:%d", n_type);
  std::string str_frame = driver_hex(kF1TestScreenHex);
  // The eight types form two groups of four, told apart by byte 19, and byte 20 numbers them
  // within the group. The first group counts from 1: type 2 gives 03 00 03 as the three data
  // bytes.
  if (n_type >= 0 && n_type <= 3) {
    str_frame[19] = 0x00;
    str_frame[20] = static_cast<char>(n_type + 1);
  } else if (n_type >= 4 && n_type <= 7) {
    // The second group counts from 0: type 4 gives 03 02 00 and type 6 gives 03 02 02.
    str_frame[19] = 0x02;
    str_frame[20] = static_cast<char>(n_type - 4);
  }
  register_frame_seal(&str_frame);
  store_frame(p_pack, str_frame);
  return end_builder(0);
}

int32_t controller_unpack_set_test_screen_func_function_1(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return ack_equal(p_send, p_recv, kF1ScreenAckHex);
}

int32_t layer_source_frame(send_pack_data_t* p_pack, cJSON* p_params, const char* p_type3_hex) {
  LOGI(LOG_DEVICE, "start");
  int n_type = 0;
  int32_t n_ret = item_val(p_params, 0, &n_type);
  if (n_ret < 0) return end_builder(n_ret);
  LOGI(LOG_DEVICE, "source_type:%d", n_type);
  // The unsigned cast refuses negative types along with those above 4, so the index into
  // kF1SourceHex stays within its five entries.
  if (static_cast<uint32_t>(n_type) > 4) return end_builder(ORDER_ERR_NOT_FOUND);
  // The caller supplies the frame for type 3, the one entry in which the two models differ. The
  // frames hold finished checksums and are stored as they are.
  store_frame(p_pack, driver_hex(n_type == 3 ? p_type3_hex : kF1SourceHex[n_type]));
  return end_builder(0);
}

int32_t controller_pack_layer_source_ctl_func_function_1(send_pack_data_t* p_pack, cJSON* p_params) {
  // Passes the table's own entry, so for 0x6124 all five types come from kF1SourceHex.
  return layer_source_frame(p_pack, p_params, kF1SourceHex[3]);
}
int32_t controller_pack_layer_source_ctl_func_function_2(send_pack_data_t* p_pack, cJSON* p_params) {
  return layer_source_frame(p_pack, p_params, kF2SourceType3Hex);
}

// Serves both models. The source byte is not part of the acknowledgement, so the different type 3
// frame needs no parser of its own.
int32_t controller_unpack_layer_source_ctl_func_function_1(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return ack_equal(p_send, p_recv, kF1SourceAckHex);
}

int32_t controller_pack_load_template_func_function_1(send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  int n_id = 0;
  int32_t n_ret = item_val(p_params, 0, &n_id);
  if (n_ret < 0) return end_builder(n_ret);
  LOGI(LOG_DEVICE, "id:%d", n_id);
  // The low byte of the id is written; an id above 255 is reduced, so 257 selects the same
  // template as 1.
  return byte_frame(p_pack, kF1LoadTemplateHex, static_cast<uint8_t>(n_id & 0xFF));
}

int32_t controller_unpack_load_template_func_function_1(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return ack_equal(p_send, p_recv, kF1TemplateAckHex);
}

}  // namespace

// The layer offset is in no command table yet.
int32_t controller_pack_layer_offset_func_function_1(send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  int n_x = 0;
  int n_y = 0;
  int32_t n_ret = item_val(p_params, 0, &n_x);
  if (n_ret == 0) n_ret = item_val(p_params, 1, &n_y);
  if (n_ret < 0) return end_builder(n_ret);
  LOGI(LOG_DEVICE, "x_offset:%d y_offset:%d", n_x, n_y);
  std::string str_frame = driver_hex(kF1LayerOffsetHex);
  // Both offsets go out as 16 bits, low byte first, x before y. An x of 300 (0x012C) becomes 2C at
  // byte 18 and 01 at byte 19; bits above the lower 16 are dropped.
  str_frame[18] = static_cast<char>(n_x & 0xFF);
  str_frame[19] = static_cast<char>((n_x >> 8) & 0xFF);
  str_frame[20] = static_cast<char>(n_y & 0xFF);
  str_frame[21] = static_cast<char>((n_y >> 8) & 0xFF);
  register_frame_seal(&str_frame);
  store_frame(p_pack, str_frame);
  return end_builder(0);
}

int32_t controller_unpack_layer_offset_func_function_1(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return ack_equal(p_send, p_recv, kF1OffsetAckHex);
}

namespace {

// ---- further register commands of the default models (in no table) ----

// Main and backup mode, one frame per register, by n_pack_index 0, 1, other.
const char* const kMainModeHex[] = {
    "55 aa 00 00 fe 00 00 00 00 00 01 00 18 00 00 02 04 00 00 00 00 00 72 56",
    "55 aa 00 00 fe 00 00 00 00 00 01 00 98 00 00 02 04 00 00 00 00 00 f2 56",
    "55 AA 00 00 FE 00 00 00 00 00 01 00 00 01 00 02 02 00 00 00 59 56",
};
// Same registers in the same order as kMainModeHex, with 80 in each data byte instead of 00. The
// third register takes two data bytes and the first two take four.
const char* const kBackupModeHex[] = {
    "55 aa 00 00 fe 00 00 00 00 00 01 00 18 00 00 02 04 00 80 80 80 80 72 58",
    "55 aa 00 00 fe 00 00 00 00 00 01 00 98 00 00 02 04 00 80 80 80 80 f2 58",
    "55 aa 00 00 fe 00 00 00 00 00 01 00 00 01 00 02 02 00 80 80 59 57",
};
// Replies for the first two registers. The third has two accepted forms, which follow as separate
// constants.
const char* const kModeAckHex[] = {
    "aa 55 00 00 00 fe 00 00 00 00 01 00 18 00 00 02 00 00 6e 56",
    "aa 55 00 00 00 fe 00 00 00 00 01 00 98 00 00 02 00 00 ee 56",
};
const char* const kModeAck2StatusHex = "aa 55 02 00 00 fe 00 00 00 00 01 00 00 01 00 02 00 00 59 56";
const char* const kModeAck2Hex = "aa 55 00 00 00 fe 00 00 00 00 01 00 00 01 00 02 00 00 57 56";
const char* const kFactoryResetHex = "55 aa 00 00 fe 00 00 00 00 00 01 00 02 00 00 01 01 00 00 58 56";
const char* const kFactoryResetAckHex = "aa 55 00 00 00 fe 00 00 00 00 01 00 02 00 00 01 00 00 57 56";
const char* const kAudioHex = "55 aa 00 00 fe 00 00 00 00 00 01 00 9f 00 00 13 01 00 00 00 00";
const char* const kAudioAckHex = "aa 55 00 00 00 fe 00 00 00 00 01 00 9f 00 00 13 00 00 06 57";
const char* const kSaveSceneHex = "55 aa 00 00 fe 00 00 00 00 00 01 00 02 01 51 13 01 00 00 00 00";
const char* const kSaveSceneAckHex = "aa 55 00 00 00 fe 00 00 00 00 01 00 02 01 51 13 00 00 bb 56";
const char* const kDeleteSceneHex = "55 aa 00 00 fe 00 00 00 00 00 01 00 04 01 51 13 02 00 00 00 00 00";
const char* const kDeleteSceneAckHex = "aa 55 00 00 00 fe 00 00 00 00 01 00 04 01 51 13 00 00 bd 56";

// Keeps the index inside the three-entry frame arrays: 0 and 1 stand for themselves, and 2 or
// anything higher gives 2. Builder and parser both go through this function, so the
// acknowledgement expected is the one for the register that was written.
size_t mode_register(uint32_t n_pack_index) { return n_pack_index < 2 ? n_pack_index : 2; }

// A write of item 0's low byte at offset 18, sealed; the value logged with
// p_log when given.
int32_t one_value_frame(send_pack_data_t* p_pack, cJSON* p_params, const char* p_hex, const char* p_log = nullptr) {
  LOGI(LOG_DEVICE, "start");
  int n_val = 0;
  int32_t n_ret = item_val(p_params, 0, &n_val);
  if (n_ret < 0) return end_builder(n_ret);
  if (p_log) LOGI(LOG_DEVICE, p_log, n_val);
  // Values outside a byte are reduced to their low 8 bits without an error, in contrast to
  // luminance and test patterns, which are range-checked first. Each command built on this helper
  // inherits that.
  return byte_frame(p_pack, p_hex, static_cast<uint8_t>(n_val & 0xFF));
}

}  // namespace

int32_t controller_pack_mode_switch_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  int n_mode = 0;
  int32_t n_ret = item_val(p_params, 0, &n_mode);
  if (n_ret < 0) return end_builder(n_ret);
  // Switching the mode takes one packet per register, and n_pack_index says which of them is being
  // built. The parameter is read again for each packet, so all of them must see the same mode.
  const size_t n_reg = mode_register(p_pack->n_pack_index);
  store_frame(p_pack, driver_hex(n_mode == 0 ? kMainModeHex[n_reg] : kBackupModeHex[n_reg]));
  return end_builder(0);
}

int32_t controller_unpack_mode_switch_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  // Reads the index from the sent packet, which has to keep the value it was built with until the
  // reply has arrived.
  const size_t n_reg = mode_register(p_send->n_pack_index);
  if (n_reg < 2) return ack_equal(p_send, p_recv, kModeAckHex[n_reg]);
  return ack_equal(p_send, p_recv, kModeAck2StatusHex, kModeAck2Hex);
}

int32_t controller_pack_set_factory_reset_func_default(send_pack_data_t* p_pack, cJSON*) {
  return fixed_frame(p_pack, kFactoryResetHex);
}
int32_t controller_unpack_set_factory_reset_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return ack_equal(p_send, p_recv, kFactoryResetAckHex);
}

int32_t controller_pack_set_audio_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return one_value_frame(p_pack, p_params, kAudioHex);
}
int32_t controller_unpack_set_audio_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return ack_equal(p_send, p_recv, kAudioAckHex);
}

int32_t controller_pack_save_scene_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return one_value_frame(p_pack, p_params, kSaveSceneHex);
}
int32_t controller_unpack_save_scene_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return ack_equal(p_send, p_recv, kSaveSceneAckHex);
}

int32_t controller_pack_delete_scene_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  // This register takes two data bytes. The helper fills the first with the scene number and the
  // second stays 0 as in the template.
  return one_value_frame(p_pack, p_params, kDeleteSceneHex);
}
int32_t controller_unpack_delete_scene_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return ack_equal(p_send, p_recv, kDeleteSceneAckHex);
}

namespace {

// A read reply of exactly the reference's length, its 18 header bytes and
// its own checksum.
bool read_reply_exact(const std::string& str_got, const char* p_ref) {
  const std::string str_ref = driver_hex(p_ref);
  // Stricter than read_reply: the length must be exact and all 18 header bytes must agree, not
  // just those from the register on. Data bytes are left out of the comparison, and the checksum
  // is verified on the reply itself.
  return register_reply_exact_len(str_got, str_ref.size()) &&
         register_reply_prefix(str_got, str_ref, REGISTER_FRAME_HEAD_LEN) && register_reply_checksum(str_got);
}

// [{"id","valType","val","valDesc"}, ...] of n values, or null.
cJSON* id_list(const double* p_vals, const char* const* p_descs, int n, int n_type) {
  mio_json_ptr p_list(cJSON_CreateArray());
  if (!p_list) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
    return nullptr;
  }
  for (int i = 0; i < n; ++i) {
    // The members are added before the item joins the array, so a half-built item can still be
    // deleted on its own. Items finished in earlier rounds are freed with p_list on return.
    cJSON* p_item = cJSON_CreateObject();
    if (!p_item || !cJSON_AddNumberToObject(p_item, "id", i) || !cJSON_AddNumberToObject(p_item, "valType", n_type) ||
        !cJSON_AddNumberToObject(p_item, "val", p_vals[i]) || !cJSON_AddStringToObject(p_item, "valDesc", p_descs[i])) {
      cJSON_Delete(p_item);
      LOGE(LOG_DEVICE, "p_data is null");
      return nullptr;
    }
    // Ids follow the order of p_vals, starting at 0. The item now belongs to the list.
    cJSON_AddItemToArray(p_list.get(), p_item);
  }
  return p_list.release();
}

// ---- further layout and template commands of 0x6124 (in no table) ----

const char* const kSourceStateHex = "55 aa 00 00 fe 00 00 00 00 00 00 00 ec 00 20 02 01 00 62 57";
const char* const kSourceStateReplyHex = "aa 55 00 00 00 fe 00 00 00 00 00 00 ec 00 20 02 01 00 01 63 57";
const char* const kScreenCutHex = "55 aa 00 00 fe ff 00 00 00 00 01 00 05 00 20 02 08 00 00 00 00 00 00 00 00 00 00 00";
const char* const kScreenCutAckHex = "aa 55 00 00 ff fe 00 00 00 00 01 00 05 00 20 02 00 00 7a 57";
const char* const kScalingHex = "55 aa 00 00 fe ff 00 00 00 00 01 00 00 00 20 02 01 00 00 00 00";
const char* const kScalingAckHex = "aa 55 00 00 ff fe 00 00 00 00 01 00 00 00 20 02 00 00 75 57";
const char* const kSaveTemplateHex = "55 aa 00 00 fe ff 00 00 00 00 01 00 71 00 20 02 01 00 00 00 00";
const char* const kSaveTemplateAckHex = "aa 55 00 00 ff fe 00 00 00 00 01 00 71 00 20 02 00 00 e6 57";
const char* const kDeleteTemplateHex = "55 aa 00 00 fe ff 00 00 00 00 01 00 72 00 20 02 01 00 00 00 00";
const char* const kDeleteTemplateAckHex = "aa 55 00 00 ff fe 00 00 00 00 01 00 72 00 20 02 00 00 e7 57";

}  // namespace

int32_t controller_pack_get_source_state_func_function_1(send_pack_data_t* p_pack, cJSON*) {
  return fixed_frame(p_pack, kSourceStateHex);
}

// Exactly 21 bytes, the reference's first 18 and the reply's own checksum;
// the list carries "id" first.
int32_t controller_unpack_get_source_state_func_function_1(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  LOGI(LOG_DEVICE, "start");
  const std::string& str_got = p_recv->str_data_buf;
  // Passing this test guarantees 21 bytes, so byte 18 can be read without a further length check.
  if (!read_reply_exact(str_got, kSourceStateReplyHex)) return end_parser(0);
  LOGI(LOG_DEVICE, "match packId:%d success", static_cast<int>(p_send->n_pack_id));
  const uint8_t n_state = static_cast<uint8_t>(str_got[REGISTER_FRAME_DATA_OFFSET]);
  LOGI(LOG_DEVICE, "source_state:%d", n_state);
  const double f_state = n_state;
  const char* const p_desc = "sourceState";
  // id_list takes arrays, hence the addresses of a single value and a single description. If it
  // returns null, accept still marks the packet as matched and answers -5. The match line was
  // logged above, so accept is told not to repeat it.
  int32_t n_ret = accept(p_send, id_list(&f_state, &p_desc, 1, 0), false);
  heap_trim();
  return end_parser(n_ret);
}

int32_t controller_pack_screen_cut_func_function_1(send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  std::string str_frame = driver_hex(kScreenCutHex);
  int arr_val[4] = {0, 0, 0, 0};
  // All four numbers are read before the template is changed or the packet is touched; one missing
  // item ends the command with nothing stored.
  for (int i = 0; i < 4; ++i) {
    int32_t n_ret = item_val(p_params, i, &arr_val[i]);
    if (n_ret < 0) return end_builder(n_ret);
  }
  LOGI(LOG_DEVICE, "width:%d height:%d x_offset:%d y_offset:%d", arr_val[0], arr_val[1], arr_val[2], arr_val[3]);
  for (int i = 0; i < 4; ++i) {
    // Each number takes two bytes, low byte first, in the order width, height, x, y from byte 18
    // on. A width of 1920 (0x0780) fills bytes 18 and 19 with 80 07, and the height starts at byte
    // 20.
    str_frame[REGISTER_FRAME_DATA_OFFSET + 2 * i] = static_cast<char>(arr_val[i] & 0xFF);
    str_frame[REGISTER_FRAME_DATA_OFFSET + 2 * i + 1] = static_cast<char>((arr_val[i] >> 8) & 0xFF);
  }
  register_frame_seal(&str_frame);
  store_frame(p_pack, str_frame);
  return end_builder(0);
}
int32_t controller_unpack_screen_cut_func_function_1(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return ack_equal(p_send, p_recv, kScreenCutAckHex);
}

int32_t controller_pack_screen_scaling_func_function_1(send_pack_data_t* p_pack, cJSON* p_params) {
  // The log argument is the format for the value and has to keep its single %d.
  return one_value_frame(p_pack, p_params, kScalingHex, "mode:%d");
}
int32_t controller_unpack_screen_scaling_func_function_1(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return ack_equal(p_send, p_recv, kScalingAckHex);
}

int32_t controller_pack_save_template_func_function_1(send_pack_data_t* p_pack, cJSON* p_params) {
  return one_value_frame(p_pack, p_params, kSaveTemplateHex, "id:%d");
}
int32_t controller_unpack_save_template_func_function_1(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return ack_equal(p_send, p_recv, kSaveTemplateAckHex);
}

int32_t controller_pack_delete_template_func_function_1(send_pack_data_t* p_pack, cJSON* p_params) {
  return one_value_frame(p_pack, p_params, kDeleteTemplateHex, "id:%d");
}
int32_t controller_unpack_delete_template_func_function_1(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return ack_equal(p_send, p_recv, kDeleteTemplateAckHex);
}

namespace {

// ---- further picture commands of 0x6124 (in no table) ----

const char* const kContrastHex = "55 aa 00 00 fe 00 00 00 00 00 01 00 02 00 05 13 01 00 00 00 00";
const char* const kContrastAckHex = "aa 55 00 00 00 fe 00 00 00 00 01 00 02 00 05 13 00 00 6e 56";
const char* const kUdiskHex = "55 aa 00 00 fe 00 00 00 00 00 01 00 00 01 20 02 01 00 00 00 00";
const char* const kUdiskAckHex = "AA 55 00 00 00 FE 00 00 00 00 01 00 00 01 20 02 00 00 77 56";
// Ends in a finished checksum and has a constant data byte, so this command takes no parameters
// and is sent unsealed.
const char* const kSaveParameterHex = "55 aa 00 00 fe ff 01 ff ff ff 01 00 11 00 00 01 01 00 00 64 5a";
const char* const kSaveParameterAckHex = "aa 55 00 00 ff fe 01 ff ff ff 01 00 11 00 00 01 00 00 63 5a";
const char* const kColorHex = "55 aa 00 00 fe ff 01 ff ff ff 01 00 02 00 00 02 03 00 00 00 00 00 00";
const char* const kColorAckHex = "AA 55 00 00 FF FE 01 FF FF FF 01 00 02 00 00 02 00 00 55 5A";
const char* const kGetColorHex = "55 aa 00 00 fe 00 01 00 00 00 00 00 02 00 00 02 03 00 5b 56";
// Three data bytes give a length of 23, and read_reply_exact takes the expected length from this
// constant. The zeros in the data and checksum places are never compared.
const char* const kGetColorReplyHex = "AA 55 00 00 00 FE 01 00 00 00 00 00 02 00 00 02 03 00 00 00 00 00 00";
const char* const kGetResolutionHex = "55 aa 00 00 fe 00 00 00 00 00 00 00 24 00 00 02 04 00 7d 56";
const char* const kGetResolutionReplyHex = "aa 55 00 00 00 fe 00 00 00 00 00 00 24 00 00 02 04 00 00 00 00 00 00 00";

}  // namespace

int32_t controller_pack_set_contrast_ctl_func_function_1(send_pack_data_t* p_pack, cJSON* p_params) {
  return one_value_frame(p_pack, p_params, kContrastHex, "contrast:%d");
}
int32_t controller_unpack_set_contrast_ctl_func_function_1(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return ack_equal(p_send, p_recv, kContrastAckHex);
}

int32_t controller_pack_udisk_ctl_func_function_1(send_pack_data_t* p_pack, cJSON* p_params) {
  return one_value_frame(p_pack, p_params, kUdiskHex, "mode:%d");
}
int32_t controller_unpack_udisk_ctl_func_function_1(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return ack_equal(p_send, p_recv, kUdiskAckHex);
}

int32_t controller_pack_save_parameter_func_function_1(send_pack_data_t* p_pack, cJSON*) {
  return fixed_frame(p_pack, kSaveParameterHex);
}
int32_t controller_unpack_save_parameter_func_function_1(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return ack_equal(p_send, p_recv, kSaveParameterAckHex);
}

int32_t controller_pack_color_temperature_ctl_func_function_1(send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  std::string str_frame = driver_hex(kColorHex);
  int arr_rgb[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    int32_t n_ret = item_val(p_params, i, &arr_rgb[i]);
    if (n_ret < 0) return end_builder(n_ret);
  }
  LOGI(LOG_DEVICE, "rgb-r:%d rgb-g:%d rgb-b:%d", arr_rgb[0], arr_rgb[1], arr_rgb[2]);
  // Items 0, 1 and 2 fill bytes 18, 19 and 20 as red, green and blue, each cut to its low byte.
  // The matching read takes them back from the same offsets.
  for (int i = 0; i < 3; ++i) str_frame[REGISTER_FRAME_DATA_OFFSET + i] = static_cast<char>(arr_rgb[i] & 0xFF);
  register_frame_seal(&str_frame);
  store_frame(p_pack, str_frame);
  return end_builder(0);
}
int32_t controller_unpack_color_temperature_ctl_func_function_1(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return ack_equal(p_send, p_recv, kColorAckHex);
}

int32_t controller_pack_get_color_temperature_func_function_1(send_pack_data_t* p_pack, cJSON*) {
  return fixed_frame(p_pack, kGetColorHex);
}
int32_t controller_unpack_get_color_temperature_func_function_1(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  LOGI(LOG_DEVICE, "start");
  const std::string& str_got = p_recv->str_data_buf;
  if (!read_reply_exact(str_got, kGetColorReplyHex)) return end_parser(0);
  LOGI(LOG_DEVICE, "match packId:%d success", static_cast<int>(p_send->n_pack_id));
  // The step through uint8_t is needed where char is signed: a byte of 0xFF would otherwise be
  // reported as -1 and not as 255.
  const double arr_rgb[3] = {static_cast<double>(static_cast<uint8_t>(str_got[18])),
                             static_cast<double>(static_cast<uint8_t>(str_got[19])),
                             static_cast<double>(static_cast<uint8_t>(str_got[20]))};
  LOGI(LOG_DEVICE, "n_rgb_r:%d n_rgb_g:%d n_rgb_b:%d", static_cast<int>(arr_rgb[0]), static_cast<int>(arr_rgb[1]),
       static_cast<int>(arr_rgb[2]));
  const char* const arr_desc[3] = {"rgb_r", "rgb_g", "rgb_b"};
  int32_t n_ret = accept(p_send, id_list(arr_rgb, arr_desc, 3, 0), false);
  heap_trim();
  return end_parser(n_ret);
}

int32_t controller_pack_get_screen_resolution_func_function_1(send_pack_data_t* p_pack, cJSON*) {
  return fixed_frame(p_pack, kGetResolutionHex);
}
int32_t controller_unpack_get_screen_resolution_func_function_1(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  LOGI(LOG_DEVICE, "start");
  const std::string& str_got = p_recv->str_data_buf;
  if (!read_reply_exact(str_got, kGetResolutionReplyHex)) return end_parser(0);
  LOGI(LOG_DEVICE, "match packId:%d success", static_cast<int>(p_send->n_pack_id));
  // Joins two bytes with the low one first. The shift binds more tightly than the |, so no extra
  // parentheses are needed: 80 07 gives 0x80 | 0x700 = 1920.
  auto u16 = [&](size_t k) {
    return static_cast<unsigned>(static_cast<uint8_t>(str_got[k])) |
           static_cast<unsigned>(static_cast<uint8_t>(str_got[k + 1])) << 8;
  };
  const double arr_size[2] = {static_cast<double>(u16(18)), static_cast<double>(u16(20))};
  LOGI(LOG_DEVICE, "Width:%d Height:%d ", static_cast<int>(arr_size[0]), static_cast<int>(arr_size[1]));
  const char* const arr_desc[2] = {"Width", "Height"};
  // Value type 2 here, where the single-byte readings use 0. The width becomes id 0 and the height
  // id 1.
  int32_t n_ret = accept(p_send, id_list(arr_size, arr_desc, 2, 2), false);
  heap_trim();
  return end_parser(n_ret);
}

namespace {

// ---- window and resolution commands of the default models (in no table) ----

const char* const kSetResolutionHex = "55 aa 00 00 fe 00 00 00 00 00 01 00 00 42 01 13 08 00 00 00 00 00 00 00 00 00 00 00";
const char* const kSetResolutionAckHex = "aa 55 00 00 00 fe 00 00 00 00 01 00 00 42 01 13 00 00 aa 56";
const char* const kGetResolutionListHex = "55 aa 00 00 fe 00 00 00 00 00 00 00 01 00 01 13 00 01 69 56";
// Only the 18 header bytes, for a prefix comparison. Bytes 16 and 17 read 00 01, low byte first,
// so a matching reply announces 256 data bytes, which is room for eight records of 32.
const char* const kGetResolutionListHead = "AA 55 00 00 00 FE 00 00 00 00 00 00 01 00 01 13 00 01";
const char* const kWindowHex =
    "55 aa 00 00 fe 00 00 00 00 00 01 00 00 00 00 00     30 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00     00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00     00 00 00 00";
const char* const kWindowAckPrefixHex = "aa 55 00 00 00 fe 00 00 00 00 01 00";
// Two below LED_SOURCE_REGISTER and spaced by the same 0x30, so the blocks of windows and the
// source registers of layers advance together.
constexpr uint32_t LED_WINDOW_REGISTER = 0x13020010;
constexpr size_t LED_SOURCE_RECORD_LEN = 32;

// Items 0 to n-1 as whole numbers; a string at any position is logged as
// position 0's, as these commands do.
int32_t items_val(cJSON* p_params, int n, int* p_vals) {
  // Stops at the first bad item. Entries of p_vals before it have been overwritten by then, so
  // callers must not use the array after a negative result.
  for (int i = 0; i < n; ++i) {
    cJSON* p_node = mio_json_getobjectitem(mio_json_getarrayitem(p_params, i), "val");
    if (!p_node) {
      LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
      return ORDER_ERR_NULL;
    }
    if (!mio_json_isnumber(p_node)) {
      LOGE(LOG_CENTRAL_CTRL, "p_arg_data_0->type not cJSON_Number");
      return ORDER_ERR_NOT_ARRAY;
    }
    p_vals[i] = static_cast<int>(mio_json_number_clamp(p_node, INT_MIN, INT_MAX, 0));
  }
  return 0;
}

// Low byte first, as for the other 16-bit values in these frames: 1080 (0x0438) is stored as 38
// 04. Higher bits are dropped, and the caller has to make sure that n_at + 1 lies inside the
// frame.
void put_le16(std::string* p_frame, size_t n_at, int n_val) {
  (*p_frame)[n_at] = static_cast<char>(n_val & 0xFF);
  (*p_frame)[n_at + 1] = static_cast<char>((n_val >> 8) & 0xFF);
}

void put_be32(std::string* p_frame, size_t n_at, int n_val) {
  // High byte first, the opposite of put_le16. The unsigned copy makes the shifts well defined for
  // negative numbers as well. 1920 is stored as 00 00 07 80, the shifts being 24, 16, 8 and 0.
  const uint32_t n = static_cast<uint32_t>(n_val);
  for (int k = 0; k < 4; ++k) (*p_frame)[n_at + k] = static_cast<char>((n >> (24 - 8 * k)) & 0xFF);
}

}  // namespace

int32_t controller_pack_set_resolution_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  std::string str_frame = driver_hex(kSetResolutionHex);
  int v[5] = {0, 0, 0, 0, 0};
  int32_t n_ret = items_val(p_params, 5, v);
  if (n_ret < 0) return end_builder(n_ret);
  // The first two values take one byte each and the other three two bytes each, low byte first, at
  // 20, 22 and 24. Together they fill the eight data bytes that the template announces.
  str_frame[18] = static_cast<char>(v[0] & 0xFF);
  str_frame[19] = static_cast<char>(v[1] & 0xFF);
  put_le16(&str_frame, 20, v[2]);
  put_le16(&str_frame, 22, v[3]);
  put_le16(&str_frame, 24, v[4]);
  register_frame_seal(&str_frame);
  store_frame(p_pack, str_frame);
  return end_builder(0);
}
int32_t controller_unpack_set_resolution_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return ack_equal(p_send, p_recv, kSetResolutionAckHex);
}

int32_t controller_pack_get_resolution_func_default(send_pack_data_t* p_pack, cJSON*) {
  return fixed_frame(p_pack, kGetResolutionListHex);
}

// The record of the source asked for (item 0 of the packet's parameters)
// out of the reply's 32-byte records.
int32_t controller_unpack_get_resolution_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  LOGI(LOG_DEVICE, "start");
  const std::string& str_got = p_recv->str_data_buf;
  // A reply that fails either test is left alone with result 0. The checks on the parameters come
  // afterwards, so their errors can arise only once the reply has been recognised.
  if (!register_reply_prefix(str_got, driver_hex(kGetResolutionListHead), REGISTER_FRAME_HEAD_LEN) ||
      !register_reply_checksum(str_got))
    return end_parser(0);
  // The reply lists all sources, so the parser has to go back to the packet's own parameters to
  // learn which one was asked for. They must therefore still be attached to the packet at this
  // point.
  cJSON* p_param = p_send->p_param;
  if (!p_param) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
    return end_parser(ORDER_ERR_NULL);
  }
  if (!mio_json_isarray(p_param)) {
    LOGE(LOG_CENTRAL_CTRL, "p_in_data not cJSON_Array");
    return end_parser(ORDER_ERR_NOT_ARRAY);
  }
  const int n_items = mio_json_getarraysize(p_param);
  LOGI(LOG_CENTRAL_CTRL, "n_item_num = %d", n_items);
  if (n_items == 0) {
    LOGE(LOG_CENTRAL_CTRL, "n_item_num = %d", n_items);
    return end_parser(ORDER_ERR_NOT_ARRAY);
  }
  int n_index = 0;
  int32_t n_ret = item_val(p_param, 0, &n_index);
  if (n_ret < 0) return end_parser(n_ret);
  const uint32_t n_source_id = static_cast<uint32_t>(n_index);
  // 20 is the 18 header bytes plus the two checksum bytes. A reply of 276 bytes gives 256 / 32 = 8
  // records. The subtraction counts on the rule that replies under 20 bytes do not reach a parser,
  // since a smaller size would wrap around.
  const uint32_t n_source_num = static_cast<uint32_t>((str_got.size() - 20) / LED_SOURCE_RECORD_LEN);
  LOGI(LOG_DEVICE, "n_source_num:%d", static_cast<int>(n_source_num));
  unsigned n_interlaced = 0, n_state = 0, n_width = 0, n_height = 0, n_frame = 0;
  auto u8 = [&](size_t k) { return static_cast<unsigned>(static_cast<uint8_t>(str_got[k])); };
  // At most one round does any work. If the reply has no record for the source, the readings keep
  // their initial 0, and the command still succeeds with zeros listed after the source number.
  for (uint32_t i = 0; i < n_source_num; ++i) {
    if (i != n_source_id) continue;
    // Source 1 starts at 18 + 32 = 50. Its 16-bit readings have the low byte first: with 80 07 at
    // bytes 53 and 54 the width is 128 + 256 * 7 = 1920.
    const size_t r = REGISTER_FRAME_DATA_OFFSET + LED_SOURCE_RECORD_LEN * i;
    n_interlaced = u8(r + 1);
    n_state = u8(r + 2);
    n_width = u8(r + 3) + 256 * u8(r + 4);
    n_height = u8(r + 5) + 256 * u8(r + 6);
    n_frame = u8(r + 7) + 256 * u8(r + 8);
    LOGI(LOG_DEVICE, "sourceId:%d state:%d interlaced:%d Width:%d Height:%d Frame:%d", static_cast<int>(i),
         n_state, n_interlaced, n_width, n_height, n_frame);
  }
  LOGI(LOG_DEVICE, "match packId:%d success", static_cast<int>(p_send->n_pack_id));
  // As in accept, the packet counts as matched before the list exists, so running out of memory
  // below yields a matched packet with no result and -5.
  p_send->e_result = PACK_MATCH_SUCCEES;
  mio_json_ptr p_list(cJSON_CreateArray());
  if (!p_list) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
    return end_parser(ORDER_ERR_NO_MEMORY);
  }
  const double arr_val[5] = {static_cast<double>(n_source_id), static_cast<double>(n_state),
                             static_cast<double>(n_width), static_cast<double>(n_height), static_cast<double>(n_frame)};
  const char* const arr_desc[5] = {"CardNo", "state", "Width", "Height", "Frame"};
  for (int i = 0; i < 5; ++i) {
    // On failure the list and the items already in it are freed by p_list, and p_result_data is
    // not set.
    cJSON* p_item = driver_value_item(5, arr_val[i], arr_desc[i]);
    if (!p_item) {
      LOGE(LOG_DEVICE, "p_data is null");
      return end_parser(ORDER_ERR_NO_MEMORY);
    }
    cJSON_AddItemToArray(p_list.get(), p_item);
  }
  p_send->p_result_data = p_list.release();
  return end_parser(0);
}

int32_t controller_pack_set_window_arguments_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  std::string str_frame = driver_hex(kWindowHex);
  int v[10] = {0};
  // Ten items in a fixed order, all required. The log line below names them by position, and the
  // offsets further down rely on the same positions.
  int32_t n_ret = items_val(p_params, 10, v);
  if (n_ret < 0) return end_builder(n_ret);
  LOGI(LOG_DEVICE,
       "Switch=%d WindowNo=%d CardNo=%d Priority=%d Source=%d StartX=%d StartY=%d Width=%d Height=%d Opacity=%d", v[0],
       v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]);
  // The window number chooses the register block and is also written as the second data byte.
  // Window 1 gives 0x13020010 + 0x30 = 0x13020040.
  register_frame_set_address(&str_frame, LED_WINDOW_REGISTER + LED_SOURCE_LAYER_STEP * static_cast<uint32_t>(v[1]));
  for (int i = 0; i < 5; ++i) str_frame[REGISTER_FRAME_DATA_OFFSET + i] = static_cast<char>(v[i] & 0xFF);
  // The size goes out before the start position, so the items are not taken in order here: 7 and 8
  // come first, then 5 and 6. Each takes four bytes, high byte first, at 23, 27, 31 and 35.
  put_be32(&str_frame, 23, v[7]);
  put_be32(&str_frame, 27, v[8]);
  // The start position has no place in the record as documented; it goes
  // after the size, in the same form.
  put_be32(&str_frame, 31, v[5]);
  put_be32(&str_frame, 35, v[6]);
  // Opacity has its own place well behind the position; the bytes between them, 39 to 64, keep the
  // template's zeros.
  str_frame[65] = static_cast<char>(v[9] & 0xFF);
  register_frame_seal(&str_frame);
  store_frame(p_pack, str_frame);
  return end_builder(0);
}

// Any reply of the acknowledgement's 12 bytes and its own checksum.
int32_t controller_unpack_set_window_arguments_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  LOGI(LOG_DEVICE, "start");
  const std::string& str_got = p_recv->str_data_buf;
  // The register in the template is blank until the window is known, and the reference ends before
  // that field, so one constant serves all windows. The price is that the reply is not checked for
  // the window it names.
  if (register_reply_prefix(str_got, driver_hex(kWindowAckPrefixHex), LED_SOURCE_PREFIX_LEN) &&
      register_reply_checksum(str_got))
    return end_parser(accept(p_send, driver_success_list(), false));
  return end_parser(0);
}

namespace {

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

// Each row holds type, id, builder and parser. Id 3 of type 7 reads the luminance here but the 3D
// state in the default table, so a query id has a meaning only together with the model.
const match_command_t controller_match_pack_data_function_1_func[] = {
    {0, 0, controller_pack_set_screen_luminance_func_default, controller_unpack_set_screen_luminance_func_default},
    {0, 1, controller_pack_screen_control_func_function_1, controller_unpack_screen_control_func_function_1},
    {0, 2, controller_pack_set_test_screen_func_function_1, controller_unpack_set_test_screen_func_function_1},
    {2, 0, controller_pack_layer_source_ctl_func_function_1, controller_unpack_layer_source_ctl_func_function_1},
    {3, 0, controller_pack_load_template_func_function_1, controller_unpack_load_template_func_function_1},
    {7, 0, controller_pack_get_display_mode_func_1, controller_unpack_get_display_mode_func_1},
    {7, 1, controller_pack_get_preset_id_func_1, controller_unpack_get_preset_id_func_1},
    {7, 2, controller_pack_get_source_func_1, controller_unpack_get_source_func_1},
    {7, 3, controller_pack_get_luminance_func_1, controller_unpack_get_luminance_func_1},
    {7, 4, controller_pack_get_device_info_func_1, controller_unpack_get_device_info_func_1},
};

// Must stay equal to the function_1 table in all its parsers, because replies for this table's
// model are routed through kFunction1Frame. A row whose parser differs, or one added here alone,
// would need a router of its own.
const match_command_t controller_match_pack_data_function_2_func[] = {
    {0, 0, controller_pack_set_screen_luminance_func_default, controller_unpack_set_screen_luminance_func_default},
    {0, 1, controller_pack_screen_control_func_function_1, controller_unpack_screen_control_func_function_1},
    {0, 2, controller_pack_set_test_screen_func_function_1, controller_unpack_set_test_screen_func_function_1},
    {2, 0, controller_pack_layer_source_ctl_func_function_2, controller_unpack_layer_source_ctl_func_function_1},
    {3, 0, controller_pack_load_template_func_function_1, controller_unpack_load_template_func_function_1},
    {7, 0, controller_pack_get_display_mode_func_1, controller_unpack_get_display_mode_func_1},
    {7, 1, controller_pack_get_preset_id_func_1, controller_unpack_get_preset_id_func_1},
    {7, 2, controller_pack_get_source_func_1, controller_unpack_get_source_func_1},
    {7, 3, controller_pack_get_luminance_func_1, controller_unpack_get_luminance_func_1},
    {7, 4, controller_pack_get_device_info_func_1, controller_unpack_get_device_info_func_1},
};

// The probe and the monitors send [], so an empty list reaches the
// builders; replies under 20 bytes never reach a parser; a controller
// needs 50 ms after each reply offered to a waiting command; a command in
// no row goes out as an empty frame and ends at its deadline.
constexpr driver_frame_t led_frame(driver_frame_t f, const char* p_recv_heading) {
  // Queries without parameters are sent with an empty array. With this check on, the probes and
  // most monitor queries would be turned down before their builder ran.
  f.b_empty_array_check = false;
  f.b_miss_queued = true;
  f.n_unpack_pause_ms = LED_REPLY_PAUSE_MS;
  // The parsers lean on this limit: the resolution parser subtracts 20 from the reply's size
  // without testing it first.
  f.n_min_reply_len = REGISTER_FRAME_MIN_LEN;
  f.p_recv_heading = p_recv_heading;
  return f;
}
constexpr driver_frame_t kDefaultFrame =
    led_frame(driver_frame("LED controller", controller_match_pack_data_default_func), "\np_recv_pack:\n");
// Used for building the commands of 0x6124 and for routing the replies of both 0x6124 and 0x6126,
// whereas kFunction2Frame is used for building alone.
constexpr driver_frame_t kFunction1Frame =
    led_frame(driver_frame("LED controller function_1", controller_match_pack_data_function_1_func), "\np_recv_pack:");
constexpr driver_frame_t kFunction2Frame =
    led_frame(driver_frame("LED controller function_2", controller_match_pack_data_function_2_func), "\np_recv_pack:");

// ---- data monitors ----

constexpr uint32_t LED_MODE_TIMEOUT_MS = 2000;
constexpr uint32_t LED_QUERY_TIMEOUT_MS = 1000;
// A value of the reported mode, next to 0 normal, 1 freeze and 2 for the third state. It is
// unrelated to the register code 3, which means normal in the default family.
constexpr uint8_t LED_MODE_UNKNOWN = 3;

// {"valType":0,"val","valDesc"} with "is_key":1 for a key entry.
cJSON* monitor_value(double f_val, const char* p_desc, bool b_key = false) {
  cJSON* p_item = driver_value_item(0, f_val, p_desc);
  // A key entry tells which layer an item speaks about. If the flag cannot be added the item is
  // dropped completely, since without it the entry would pass for an ordinary value.
  if (p_item && b_key && !cJSON_AddNumberToObject(p_item, "is_key", 1)) {
    cJSON_Delete(p_item);
    return nullptr;
  }
  return p_item;
}

// One report item: {"deviceId","devModelid","cmdInfo":{"cmdType","cmdId",
// "resParaList": L,"respParaList": L}}, both lists copies of one array.
// Takes p_list; null when a node cannot be made.
cJSON* monitor_item(device_bind_iter_t it, uint32_t n_type, uint32_t n_id, cJSON* p_list) {
  // Ownership of p_list is taken at once, so the caller has nothing to free whatever the outcome.
  mio_json_ptr p_owned(p_list);
  mio_json_ptr p_entry(cJSON_CreateObject());
  cJSON* p_info = cJSON_CreateObject();
  // A deep copy is needed because a cJSON node can hang in one tree only; adding the same array
  // under both names would corrupt the links and free it twice.
  cJSON* p_copy = p_list ? cJSON_Duplicate(p_list, 1) : nullptr;
  // p_info and p_copy are still loose at this point and have to be deleted by hand, while p_entry
  // and p_owned free themselves. cJSON_Delete accepts null, so it does not matter which of the
  // allocations failed.
  if (!p_entry || !p_info || !p_list || !p_copy) {
    cJSON_Delete(p_info);
    cJSON_Delete(p_copy);
    return nullptr;
  }
  cJSON_AddStringToObject(p_entry.get(), "deviceId", it->str_vi_device_id.c_str());
  cJSON_AddNumberToObject(p_entry.get(), "devModelid", it->n_device_model_id);
  cJSON_AddItemToObject(p_entry.get(), "cmdInfo", p_info);
  cJSON_AddNumberToObject(p_info, "cmdType", n_type);
  cJSON_AddNumberToObject(p_info, "cmdId", n_id);
  cJSON_AddItemToObject(p_info, "resParaList", p_copy);
  cJSON_AddItemToObject(p_info, "respParaList", p_owned.release());
  return p_entry.release();
}

// A list of the given entries (any null: null).
cJSON* monitor_list(cJSON* p_a, cJSON* p_b = nullptr, bool b_two = false) {
  mio_json_ptr p_list(cJSON_CreateArray());
  // b_two separates a second entry that was never wanted from one that could not be made; both
  // arrive as a null p_b. Either entry handed in is freed on failure, so callers can nest the
  // constructor calls.
  if (!p_list || !p_a || (b_two && !p_b)) {
    cJSON_Delete(p_a);
    cJSON_Delete(p_b);
    return nullptr;
  }
  cJSON_AddItemToArray(p_list.get(), p_a);
  if (p_b) cJSON_AddItemToArray(p_list.get(), p_b);
  return p_list.release();
}

// The item of one value into the full set; the compared member follows the
// value. False when a node cannot be made.
bool add_item(cJSON* p_set, cJSON* p_item, uint8_t n_value, uint8_t* p_old, int* p_changed) {
  if (!p_item) return false;
  // The item joins the set whether or not its value changed, so the set is complete in each cycle.
  // The comparison below only keeps track of changes.
  cJSON_AddItemToArray(p_set, p_item);
  if (n_value != *p_old) {
    *p_changed = 1;
    *p_old = n_value;
  }
  return true;
}

// Stores the set and pushes what the report rule says (all after the
// first-report flag, else the items that changed).
int32_t monitor_push(device_bind_iter_t it, cJSON* p_set, bool b_ok, int n_changed) {
  LOGI(LOG_DEVICE, "n_report_data_flag:%d", n_changed);
  if (!b_ok) {
    // The set arrives without an owner, so it has to be freed here on the failure path. A partly
    // built set is discarded as a whole and not reported with items missing.
    cJSON_Delete(p_set);
    LOGE(LOG_CENTRAL_CTRL, "error code %d", ORDER_ERR_NO_MEMORY);
    LOGI(LOG_DEVICE, "end ret :%d", ORDER_ERR_NO_MEMORY);
    return ORDER_ERR_NO_MEMORY;
  }
  // The set is handed over here and this function does not free it afterwards. n_changed has no
  // part in the decision what to send; it appears in the log line above.
  order_monitor_report(it, p_set);
  heap_trim();
  LOGI(LOG_DEVICE, "end ret :%d", 0);
  return 0;
}

// One query of a cycle: *p_has is true and *p_val item 0's "val" when the
// answer came with a result list. The query's result, or -1000 / -18 for a
// list without a usable "val", -5 when the parameters cannot be made.
int32_t monitor_query(device_bind_iter_t it, uint32_t n_id, uint32_t n_timeout_ms, int n_layer, bool* p_has,
                      int* p_val) {
  *p_has = false;
  mio_json_ptr p_params(cJSON_CreateArray());
  // A negative n_layer means no parameter and leaves the array empty. If the layer item cannot be
  // made the array is dropped too, so both allocation failures end in the one test below.
  if (p_params && n_layer >= 0) {
    cJSON* p_layer = driver_value_item(0, n_layer, "layer_id");
    if (p_layer)
      cJSON_AddItemToArray(p_params.get(), p_layer);
    else
      p_params.reset();
  }
  if (!p_params) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", ORDER_ERR_NO_MEMORY);
    return ORDER_ERR_NO_MEMORY;
  }
  send_pack_data_t st_pack;
  st_pack.n_device_model_id = it->n_device_model_id;
  st_pack.str_vi_device_id = it->str_vi_device_id;
  // Each monitor query is of type 7, so n_id selects the row within the table of the device's
  // model.
  st_pack.n_cmd_type = LED_QUERY_TYPE;
  st_pack.n_cmd_id = n_id;
  st_pack.n_timeout_ms = n_timeout_ms;
  // Acknowledgement and synchronous flags are both set, because the result list is read directly
  // after the call. That is also why the queries of a cycle follow one another and do not overlap.
  st_pack.n_ack_state = 1;
  st_pack.n_sync_flag = 1;
  int32_t n_ret = order_monitor_data_send_data(&st_pack, p_params.get());
  // Both trees left in the packet are taken over here and the packet's pointers cleared, so each
  // has a single owner. p_params is passed as a plain pointer and stays owned by this function, so
  // st_pack.p_param has to be a different tree.
  mio_json_ptr p_result(st_pack.p_result_data);
  mio_json_ptr p_param_left(st_pack.p_param);
  st_pack.p_result_data = nullptr;
  st_pack.p_param = nullptr;
  // Success without a result list leaves *p_has false and the result 0. The caller then keeps the
  // value cached from an earlier cycle and carries on.
  if (n_ret == 0 && p_result) {
    cJSON* p_node = mio_json_getobjectitem(mio_json_getarrayitem(p_result.get(), 0), "val");
    if (!p_node) {
      LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
      n_ret = ORDER_ERR_NULL;
    } else if (!mio_json_isnumber(p_node)) {
      LOGE(LOG_CENTRAL_CTRL, "p_arg_data_0->type not cJSON_Number");
      n_ret = ORDER_ERR_NOT_ARRAY;
    } else {
      *p_val = static_cast<int>(mio_json_number_clamp(p_node, INT_MIN, INT_MAX, 0));
      *p_has = true;
    }
  }
  // The trees are released by hand ahead of their scope so that heap_trim runs after their memory
  // has been given back.
  p_result.reset();
  p_param_left.reset();
  p_params.reset();
  heap_trim();
  return n_ret;
}

// Release (flag 1) and the start of a cycle shared by both families: the
// poll check and the zeroed cache. *p_cache is null when the cycle must end
// with the result.
int32_t monitor_begin(device_bind_iter_t it, uint32_t n_operate_type, device_controller_monitor_data_t** p_cache) {
  *p_cache = nullptr;
  LOGI(LOG_DEVICE, "start");
  LOGI(LOG_DEVICE, "vi_id:%s deviceId:%d", it->str_vi_device_id.c_str(), static_cast<int>(it->n_device_id));
  // On release the result is always ORDER_ERR_OFFLINE and *p_cache stays null, so the caller stops
  // without sending a query.
  if (n_operate_type == 1) {
    order_monitor_data_release(it);
    // The cast restores the type the cache was created with, as delete needs it. Clearing the
    // pointer afterwards makes a second release harmless, since deleting null does nothing, and
    // lets a later cycle start with a new cache.
    delete static_cast<device_controller_monitor_data_t*>(it->p_monitor_info);
    it->p_monitor_info = nullptr;
    heap_trim();
    return ORDER_ERR_OFFLINE;
  }
  int32_t n_ret = order_monitor_poll_check(it);
  if (n_ret == ORDER_ERR_OFFLINE) {
    LOGI(LOG_DEVICE, "p_device_iter->b_online_state is %d", static_cast<int>(it->b_online_state));
    return n_ret;
  }
  if (n_ret < 0) {
    LOGE(LOG_DEVICE, "error code %d", n_ret);
    return n_ret;
  }
  // Created in the first cycle that passes the poll check and kept on the device from then on, so
  // the old values can be compared with the next readings. Current and old members both start at
  // 0, so a first reading of 0 does not count as a change.
  if (!it->p_monitor_info) it->p_monitor_info = new (std::nothrow) device_controller_monitor_data_t();
  if (!it->p_monitor_info) {
    LOGE(LOG_DEVICE, "error code %d", -1);
    return -1;
  }
  *p_cache = static_cast<device_controller_monitor_data_t*>(it->p_monitor_info);
  return 0;
}

int32_t monitor_end(int32_t n_ret) {
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

// Sets the display mode and its three flags; a code the mapping does not
// know is mode 3 with all flags 0.
void set_mode(device_controller_monitor_data_t* p_cache, int n_value, int n_normal, int n_freeze, int n_ftb) {
  // At most one flag is set, provided the three codes differ, as they do in both callers. The
  // default family passes 3, 4, 5: a reading of 4 sets the freeze flag and mode 1, and a reading
  // of 6 ends as mode 3.
  p_cache->n_normal_enable = n_value == n_normal;
  p_cache->n_freeze_enable = n_value == n_freeze;
  p_cache->n_ftb_enable = n_value == n_ftb;
  if (p_cache->n_normal_enable)
    p_cache->n_display_mode = 0;
  else if (p_cache->n_freeze_enable)
    p_cache->n_display_mode = 1;
  else if (p_cache->n_ftb_enable)
    p_cache->n_display_mode = 2;
  else {
    p_cache->n_display_mode = LED_MODE_UNKNOWN;
    LOGE(LOG_DEVICE, "error mode:%d", LED_MODE_UNKNOWN);
  }
}

// Decides three things for the default family: whether the 3D state is queried, whether it is
// reported, and, through layers_of, how many layers there are. A new model with 3D has to be added
// here as well as to kControllerModels.
bool has_3d(uint32_t n_model) { return n_model == 0x6208 || n_model == 0x6214 || n_model == 0x6212; }
int layers_of(uint32_t n_model) { return has_3d(n_model) ? LED_LAYERS : 3; }

// An item of one value, compared with its member.
bool add_value(cJSON* p_set, device_bind_iter_t it, uint32_t n_type, uint32_t n_id, uint8_t n_value,
               const char* p_desc, uint8_t* p_old, int* p_changed) {
  // The calls nest from the inside out, value, list, item, and each takes ownership of its
  // argument and passes null on. A failed allocation at any depth therefore reaches add_item as a
  // null item and comes back as false without a leak.
  return add_item(p_set, monitor_item(it, n_type, n_id, monitor_list(monitor_value(n_value, p_desc))), n_value, p_old,
                  p_changed);
}

// The default family: display mode, preset, 3D where the model has it, a
// keyed item per layer.
bool default_items(cJSON* p, device_bind_iter_t it, device_controller_monitor_data_t* c, int* p_changed) {
  // The type and id of each item are those of the command that sets the value, not of the query
  // that read it: the display mode is reported as 0/1 and the preset as 3/0. Each && stops the
  // build at the first failure.
  bool b_ok = add_value(p, it, 0, 1, c->n_display_mode, "displayMode", &c->n_display_mode_old, p_changed) &&
              add_value(p, it, 3, 0, c->n_preset_id, "presetId", &c->n_preset_id_old, p_changed);
  if (b_ok && has_3d(it->n_device_model_id))
    b_ok = add_value(p, it, 0, 3, c->n_screen3D_enable, "enable", &c->n_screen3D_enable_old, p_changed);
  // Uses the same layer count as the query loop in the monitor, so a layer is reported only if it
  // was asked for. The loop also ends as soon as an item fails.
  for (int i = 0; b_ok && i < layers_of(it->n_device_model_id); ++i) {
    cJSON* p_list =
        monitor_list(monitor_value(i, "layerID", true), monitor_value(c->arr_layer_source_id[i], "sourceId"), true);
    b_ok = add_item(p, monitor_item(it, 2, 0, p_list), c->arr_layer_source_id[i], &c->arr_layer_source_id_old[i],
                    p_changed);
  }
  return b_ok;
}

// 0x6124 and 0x6126: four items of one value each.
bool function_1_items(cJSON* p, device_bind_iter_t it, device_controller_monitor_data_t* c, int* p_changed) {
  // Brightness is the raw register byte, as the luminance query returns it: a display set to 50
  // percent is reported as 127. The source uses entry 0 of the layer array, the only one this
  // family fills.
  return add_value(p, it, 0, 1, c->n_display_mode, "displayMode", &c->n_display_mode_old, p_changed) &&
         add_value(p, it, 3, 0, c->n_preset_id, "presetId", &c->n_preset_id_old, p_changed) &&
         add_value(p, it, 0, 0, c->n_brightness, "brightness", &c->n_brightness_old, p_changed) &&
         add_value(p, it, 2, 0, c->arr_layer_source_id[0], "sourceType", &c->arr_layer_source_id_old[0], p_changed);
}

typedef bool (*items_fn_t)(cJSON*, device_bind_iter_t, device_controller_monitor_data_t*, int*);

int32_t build_report(device_bind_iter_t it, items_fn_t p_items) {
  LOGI(LOG_DEVICE, "start");
  auto* p_cache = static_cast<device_controller_monitor_data_t*>(it->p_monitor_info);
  mio_json_ptr p_set(cJSON_CreateArray());
  int n_changed = 0;
  // The tests run from left to right, so p_items is called only with a cache and a set that exist.
  // The result is stored before release() in the next line gives up the set.
  const bool b_ok = p_cache && p_set && p_items(p_set.get(), it, p_cache, &n_changed);
  // Called on the failure path too, because monitor_push frees the set and logs the end of the
  // report in either case.
  return monitor_push(it, p_set.release(), b_ok, n_changed);
}

}  // namespace

int32_t monitor_data_process_func_controller(device_bind_iter_t it) { return build_report(it, default_items); }

int32_t monitor_data_process_controller_function_1(device_bind_iter_t it) {
  return build_report(it, function_1_items);
}

namespace {

int32_t device_monitor_process_func_controller_default(device_bind_iter_t it, uint32_t n_operate_type) {
  device_controller_monitor_data_t* p_cache = nullptr;
  // A null cache covers release, offline, poll errors and lack of memory alike, so one test is
  // enough here and n_ret carries the reason.
  int32_t n_ret = monitor_begin(it, n_operate_type, &p_cache);
  if (!p_cache) return monitor_end(n_ret);
  bool b_has = false;
  int n_val = 0;
  // The display mode may fail; the cycle goes on without it.
  n_ret = monitor_query(it, 0, LED_MODE_TIMEOUT_MS, -1, &b_has, &n_val);
  // These three codes come from missing or unusable values and from lack of memory, and end the
  // cycle. Other errors, such as the send's own result, leave b_has false, and the mode of the
  // previous cycle stays in the cache.
  if (n_ret == ORDER_ERR_NULL || n_ret == ORDER_ERR_NOT_ARRAY || n_ret == ORDER_ERR_NO_MEMORY) return monitor_end(n_ret);
  if (b_has) {
    LOGI(LOG_DEVICE, "mode:%d", n_val);
    // The codes are those written by the normal, freeze and third-state frames in byte 18.
    set_mode(p_cache, n_val, 3, 4, 5);
  }
  n_ret = monitor_query(it, 1, LED_QUERY_TIMEOUT_MS, -1, &b_has, &n_val);
  // From here on any error ends the cycle before the report is built. Readings already taken
  // remain in the cache and are compared in the next cycle that completes.
  if (n_ret < 0) return monitor_end(n_ret);
  if (b_has) {
    LOGI(LOG_DEVICE, "n_preset_id:%d", n_val);
    p_cache->n_preset_id = static_cast<uint8_t>(n_val & 0xFF);
  }
  // A cycle takes nine queries on a 3D model: mode, preset, 3D and six layers. The others need
  // five, because the 3D query is skipped and three layers are read.
  if (has_3d(it->n_device_model_id)) {
    n_ret = monitor_query(it, 3, LED_QUERY_TIMEOUT_MS, -1, &b_has, &n_val);
    if (n_ret < 0) return monitor_end(n_ret);
    if (b_has) {
      LOGI(LOG_DEVICE, "n_screen3D_enable:%d", n_val);
      p_cache->n_screen3D_enable = static_cast<uint8_t>(n_val & 0xFF);
    }
  }
  for (int i = 0; i < layers_of(it->n_device_model_id); ++i) {
    // Query id 2 with the layer as parameter. b_has is reset inside the call, so a value from one
    // layer is not stored for the next when an answer has no list.
    n_ret = monitor_query(it, 2, LED_QUERY_TIMEOUT_MS, i, &b_has, &n_val);
    if (n_ret < 0) return monitor_end(n_ret);
    if (b_has) {
      LOGI(LOG_DEVICE, "layer_id:%d source_id:%d", i, n_val);
      p_cache->arr_layer_source_id[i] = static_cast<uint8_t>(n_val & 0xFF);
    }
  }
  LOGI(LOG_DEVICE, "n_display_mode:%d", p_cache->n_display_mode);
  // Reached only when no query has ended the cycle early, so the report compares a complete set of
  // readings.
  monitor_data_process_func_controller(it);
  return monitor_end(n_ret);
}

int32_t device_monitor_process_func_controller_function_1(device_bind_iter_t it, uint32_t n_operate_type) {
  device_controller_monitor_data_t* p_cache = nullptr;
  int32_t n_ret = monitor_begin(it, n_operate_type, &p_cache);
  if (!p_cache) return monitor_end(n_ret);
  bool b_has = false;
  int n_val = 0;
  n_ret = monitor_query(it, 0, LED_MODE_TIMEOUT_MS, -1, &b_has, &n_val);
  // In this family a failed mode query ends the cycle, unlike in the default monitor, which goes
  // on without the mode.
  if (n_ret < 0) return monitor_end(n_ret);
  if (b_has) {
    // This family has its own codes: 0x00 is normal, 0xDD freeze and 0xCC the third state. 0xBB,
    // for example, matches none of them and gives mode 3 with all flags 0.
    set_mode(p_cache, n_val, 0x00, 0xDD, 0xCC);
    LOGI(LOG_DEVICE, "n_normal_enable:%d n_freeze_enable:%d n_ftb_enable:%d", p_cache->n_normal_enable,
         p_cache->n_freeze_enable, p_cache->n_ftb_enable);
  }
  n_ret = monitor_query(it, 1, LED_QUERY_TIMEOUT_MS, -1, &b_has, &n_val);
  if (n_ret < 0) return monitor_end(n_ret);
  if (b_has) {
    LOGI(LOG_DEVICE, "n_preset_id:%d", n_val);
    p_cache->n_preset_id = static_cast<uint8_t>(n_val & 0xFF);
  }
  // Id 3 is the luminance query in this family's tables; the same id reads the 3D state in the
  // default table.
  n_ret = monitor_query(it, 3, LED_QUERY_TIMEOUT_MS, -1, &b_has, &n_val);
  if (n_ret < 0) return monitor_end(n_ret);
  if (b_has) {
    LOGI(LOG_DEVICE, "n_brightness:%d", n_val);
    p_cache->n_brightness = static_cast<uint8_t>(n_val & 0xFF);
  }
  n_ret = monitor_query(it, 2, LED_QUERY_TIMEOUT_MS, -1, &b_has, &n_val);
  if (n_ret < 0) return monitor_end(n_ret);
  if (b_has) {
    // Source 5 is reported as 4; a 4 read keeps the value last compared.
    if (n_val == 5) {
      p_cache->arr_layer_source_id[0] = 4;
      LOGI(LOG_DEVICE, "layer_id:%d source_id:%d", 0, 4);
    } else if (n_val == 4) {
      // Copying the old value back means the comparison in add_item finds no change. With 2
      // reported last, a reading of 4 is stored and reported as 2 again.
      p_cache->arr_layer_source_id[0] = p_cache->arr_layer_source_id_old[0];
    } else {
      p_cache->arr_layer_source_id[0] = static_cast<uint8_t>(n_val & 0xFF);
      LOGI(LOG_DEVICE, "layer_id:%d source_id:%d", 0, n_val);
    }
  }
  LOGI(LOG_DEVICE, "n_display_mode:%d", p_cache->n_display_mode);
  monitor_data_process_controller_function_1(it);
  return monitor_end(n_ret);
}

// ---- row functions ----

int32_t pack_send_data_func_controller(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index) {
  // All three ops tables use this function, so what kDefaultFrame says about sending applies to
  // 0x6124 and 0x6126 as well, although their commands are built from other tables.
  return driver_frame_send_wait(kDefaultFrame, p_pack, p_params, n_index);
}

int32_t get_data_process_func_controller(send_pack_data_t* p_pack, cJSON* p_params) {
  return driver_frame_get(kDefaultFrame, p_pack, p_params);
}
int32_t get_data_process_func_controller_function_1(send_pack_data_t* p_pack, cJSON* p_params) {
  // The builder has to come from the table of the model at hand. With kDefaultFrame, query 7/3
  // would build a read of the 3D register in place of the luminance.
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
  // Saved beforehand because the probe may change b_online_state, and the log line shows the state
  // before and after.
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
  // Probes with the device info query, which this family's tables have at 7/4; the default table
  // has no such row and is probed with the display mode.
  const int32_t n_ret = order_device_online_probe(it, LED_QUERY_TYPE, LED_QUERY_DEVICE_INFO, LED_PROBE_TIMEOUT_MS);
  // A busy channel says nothing about the device, so no state line is logged for it. The result is
  // still returned to the caller.
  if (n_ret != ORDER_ERR_CHANNEL_BUSY)
    LOGI(LOG_DEVICE, "deviceId:%s old_state:%d new_state:%d", it->str_vi_device_id.c_str(), b_old,
         static_cast<int>(it->b_online_state));
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

// The members are filled by position: send, build, monitor, unpack, online check, and an empty
// last place. Several of them have the same signature, so two swapped entries could compile
// without an error.
constexpr order_driver_ops_t kDefaultOps = {pack_send_data_func_controller,
                                            get_data_process_func_controller,
                                            device_monitor_process_func_controller_default,
                                            unpack_process_func_controller,
                                            device_state_monitor_process_func_controller_default,
                                            nullptr};
constexpr order_driver_ops_t kFunction1Ops = {pack_send_data_func_controller,
                                              get_data_process_func_controller_function_1,
                                              device_monitor_process_func_controller_function_1,
                                              unpack_process_func_controller_function_1,
                                              device_state_monitor_process_func_controller_function_1,
                                              nullptr};
// Differs from kFunction1Ops in the build function alone. Monitor, unpacking and online check are
// shared, which works as long as the two tables agree in their queries and parsers.
constexpr order_driver_ops_t kFunction2Ops = {pack_send_data_func_controller,
                                              get_data_process_func_controller_function_2,
                                              device_monitor_process_func_controller_function_1,
                                              unpack_process_func_controller_function_1,
                                              device_state_monitor_process_func_controller_function_1,
                                              nullptr};
// Ties each model id to its ops table. An id added here also needs a look at has_3d, because the
// default monitor treats a model not named there as one with three layers and no 3D.
constexpr order_driver_model_t kControllerModels[] = {
    {0x6124, &kFunction1Ops}, {0x6126, &kFunction2Ops}, {0x6207, &kDefaultOps},
    {0x620F, &kDefaultOps},   {0x640F, &kDefaultOps},   {0x6208, &kDefaultOps},
    {0x6214, &kDefaultOps},   {0x6212, &kDefaultOps},
};

}  // namespace

// A const object at namespace scope has internal linkage by default; extern makes this one visible
// to other source files. It stands outside the unnamed namespace for the same reason.
extern const order_driver_t order_driver_controller = order_driver("LED display controller", kControllerModels);
