// Relay module and dimming module drivers and the B2 frame codec
// (b2_frame.h). Neither module is probed or monitored.
#include "order/b2_frame.h"
#include "order/driver_frame.h"
#include "order/order_drivers.h"
#include "sdk_log.h"

// ---- the B2 codec ----

uint8_t b2_channel_mask(int32_t n_channel) {
  const uint32_t n_shift = static_cast<uint32_t>(n_channel - 1) & 31u;
  return static_cast<uint8_t>((1u << n_shift) & 0xFFu);
}

uint8_t b2_sum(const std::string& str_frame) {
  uint8_t n_sum = 0;
  for (size_t i = B2_ID; i <= B2_VAL && i < str_frame.size(); ++i)
    n_sum = static_cast<uint8_t>(n_sum + static_cast<uint8_t>(str_frame[i]));
  return n_sum;
}

int32_t b2_params(cJSON* p_params, int n_count, int32_t* p_vals) {
  for (int i = 0; i < n_count; ++i) {
    int32_t n_ret = driver_param_int(p_params, i, &p_vals[i]);
    if (n_ret < 0) return n_ret;
  }
  return 0;
}

void b2_store(send_pack_data_t* p_pack, std::string str_frame) {
  str_frame[B2_SUM] = static_cast<char>(b2_sum(str_frame));
  p_pack->str_data_buf = str_frame;
  p_pack->n_pack_len = static_cast<uint32_t>(str_frame.size());
}

int32_t module_preset_call_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  int32_t arr[2] = {0, 0};
  int32_t n_ret = b2_params(p_params, 2, arr);
  if (n_ret < 0) return n_ret;
  std::string str_frame = driver_hex("B2 65 A7 00 00 00 00 2B");
  LOGI(LOG_DEVICE, "id:%d preset_id:%d ", arr[0], arr[1]);
  str_frame[B2_ID] = static_cast<char>((arr[0] + B2_PRESET_ID_OFFSET) & 0xFF);
  str_frame[B2_VAL] = static_cast<char>(arr[1] & 0xFF);
  b2_store(p_pack, str_frame);
  return 0;
}

int32_t module_preset_set_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  int32_t arr[3] = {0, 0, 0};
  int32_t n_ret = b2_params(p_params, 3, arr);
  if (n_ret < 0) return n_ret;
  std::string str_frame = driver_hex("B2 00 00 00 00 00 00 2B");
  LOGI(LOG_DEVICE, "id:%d action:%d preset_id:%d", arr[0], arr[1], arr[2]);
  str_frame[B2_ID] = static_cast<char>((arr[0] + B2_PRESET_ID_OFFSET) & 0xFF);
  switch (arr[1]) {
    case RELAY_MODULE_PRESET_ENTRY:
      str_frame[B2_CMD] = static_cast<char>(0xA5);
      break;
    case RELAY_MODULE_PRESET_SAVE:
      str_frame[B2_CMD] = static_cast<char>(0xA6);
      str_frame[B2_VAL] = static_cast<char>(arr[2] & 0xFF);
      break;
    case RELAY_MODULE_PRESET_QUIT:
      str_frame[B2_CMD] = static_cast<char>(0xA8);
      break;
    default:
      LOGE(LOG_CENTRAL_CTRL, "relay module preset set action error!");
      return ORDER_ERR_NOT_ARRAY;
  }
  b2_store(p_pack, str_frame);
  return 0;
}

int32_t b2_reply_check(send_pack_iter_t p_send, recv_pack_iter_t p_recv, const char* p_template_hex,
                       bool b_any_packet) {
  const std::string str_template = driver_hex(p_template_hex);
  const std::string& str_got = p_recv->str_data_buf;
  if (!b_any_packet) {
    if (str_got.size() != str_template.size()) {
      LOGI(LOG_DEVICE, "n_data_num != str_convert_data.size()");
      return 0;
    }
    if (str_got[0] != str_template[0] || str_got[1] != str_template[1] || str_got[7] != str_template[7] ||
        static_cast<uint8_t>(str_got[B2_SUM]) != b2_sum(str_got)) {
      LOGI(LOG_DEVICE, "data check error");
      return 0;
    }
  }
  return driver_answered(p_send, driver_one_item_list(5, 1, "4.2"));
}

namespace {

// ---- relay module ----

constexpr uint32_t RELAY_CMD_TYPE = 0;
constexpr uint32_t RELAY_CMD_PRESET_CALL = 1;
constexpr uint32_t RELAY_CMD_PRESET_SET = 2;

int32_t relay_module_relay_control_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  int32_t arr[3] = {0, 0, 0};
  int32_t n_ret = b2_params(p_params, 3, arr);
  if (n_ret < 0) return n_ret;
  std::string str_frame = driver_hex("B2 00 A1 00 00 00 00 2B");
  LOGI(LOG_DEVICE, "id:%d channel:%d state:%d", arr[0], arr[1], arr[2]);
  str_frame[B2_ID] = static_cast<char>(arr[0] & 0xFF);
  str_frame[B2_MASK] = static_cast<char>(b2_channel_mask(arr[1]));
  str_frame[B2_VAL] = static_cast<char>(arr[2] & 0xFF);
  b2_store(p_pack, str_frame);
  return 0;
}

int32_t relay_module_preset_module_pause_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  int32_t arr[2] = {0, 0};
  int32_t n_ret = b2_params(p_params, 2, arr);
  if (n_ret < 0) return n_ret;
  std::string str_frame = driver_hex("B2 00 AF F0 00 00 00 2B");
  LOGI(LOG_DEVICE, "id:%d state", arr[0]);
  str_frame[B2_ID] = static_cast<char>((arr[0] + B2_PAUSE_ID_OFFSET) & 0xFF);
  str_frame[B2_ARG] = static_cast<char>(arr[1] & 0xFF);
  b2_store(p_pack, str_frame);
  return 0;
}

// Preset call and preset set end on any packet of the module.
int32_t relay_module_unpack_check_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  const bool b_any = p_send->n_cmd_id == RELAY_CMD_PRESET_CALL || p_send->n_cmd_id == RELAY_CMD_PRESET_SET;
  return b2_reply_check(p_send, p_recv, "FE 01 00 00 00 00 00 EF", b_any);
}

const match_command_t relay_module_match_pack_data_default_func[] = {
    {RELAY_CMD_TYPE, 0, relay_module_relay_control_on_func_default, relay_module_unpack_check_func_default},
    {RELAY_CMD_TYPE, RELAY_CMD_PRESET_CALL, module_preset_call_on_func_default, relay_module_unpack_check_func_default},
    {RELAY_CMD_TYPE, RELAY_CMD_PRESET_SET, module_preset_set_on_func_default, relay_module_unpack_check_func_default},
    {RELAY_CMD_TYPE, 3, relay_module_preset_module_pause_on_func_default, relay_module_unpack_check_func_default},
};

// An empty list reaches the builders, which answer -1000 for it.
constexpr driver_frame_t kRelayModuleFrame = [] {
  driver_frame_t f = driver_frame("relay module", relay_module_match_pack_data_default_func);
  f.b_empty_array_check = false;
  return f;
}();

int32_t pack_send_data_func_relay_module(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index) {
  return driver_frame_send_wait(kRelayModuleFrame, p_pack, p_params, n_index);
}

int32_t get_data_process_func_relay_module(send_pack_data_t* p_pack, cJSON* p_params) {
  return driver_frame_get(kRelayModuleFrame, p_pack, p_params);
}

int32_t unpack_process_func_relay_module(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return driver_frame_unpack(kRelayModuleFrame, p_send, p_recv);
}

constexpr order_driver_ops_t kRelayModuleOps = {pack_send_data_func_relay_module, get_data_process_func_relay_module,
                                                nullptr, unpack_process_func_relay_module, nullptr, nullptr};
constexpr order_driver_model_t kRelayModuleModels[] = {
    {0xF004FF, &kRelayModuleOps}, {0xF00500, &kRelayModuleOps}, {0xF00501, &kRelayModuleOps},
};

// ---- dimming module ----

constexpr uint32_t DIMMING_CMD_PRESET_CALL = 2;
constexpr uint32_t DIMMING_CMD_PRESET_SET = 3;

// Module id, channel and one value into ID, MASK and VAL of the template.
int32_t dimming_frame(send_pack_data_t* p_pack, cJSON* p_params, const char* p_hex, const char* p_line) {
  int32_t arr[3] = {0, 0, 0};
  int32_t n_ret = b2_params(p_params, 3, arr);
  if (n_ret < 0) return n_ret;
  std::string str_frame = driver_hex(p_hex);
  LOGI(LOG_DEVICE, p_line, arr[0], arr[1], arr[2]);
  str_frame[B2_ID] = static_cast<char>(arr[0] & 0xFF);
  str_frame[B2_MASK] = static_cast<char>(b2_channel_mask(arr[1]));
  str_frame[B2_VAL] = static_cast<char>(arr[2] & 0xFF);
  b2_store(p_pack, str_frame);
  return 0;
}

int32_t dimming_module_dimming_value_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return dimming_frame(p_pack, p_params, "B2 00 A2 00 00 00 00 2B", "id:%d channel:%d dimming:%d");
}

int32_t dimming_module_dimming_control_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return dimming_frame(p_pack, p_params, "B2 00 A3 00 00 00 00 2B", "id:%d channel:%d dimming_control:%d");
}

// The control command with the fixed value 02.
int32_t dimming_module_dimming_invert_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  int32_t arr[2] = {0, 0};
  int32_t n_ret = b2_params(p_params, 2, arr);
  if (n_ret < 0) return n_ret;
  std::string str_frame = driver_hex("B2 00 A3 00 00 02 00 2B");
  LOGI(LOG_DEVICE, "id:%d channel:%d ", arr[0], arr[1]);
  str_frame[B2_ID] = static_cast<char>(arr[0] & 0xFF);
  str_frame[B2_MASK] = static_cast<char>(b2_channel_mask(arr[1]));
  b2_store(p_pack, str_frame);
  return 0;
}

int32_t dimming_module_unpack_check_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  const bool b_any = p_send->n_cmd_id == DIMMING_CMD_PRESET_CALL || p_send->n_cmd_id == DIMMING_CMD_PRESET_SET;
  return b2_reply_check(p_send, p_recv, "FE 02 00 00 00 00 00 EF", b_any);
}

const match_command_t dimming_module_match_pack_data_default_func[] = {
    {RELAY_CMD_TYPE, 0, dimming_module_dimming_value_on_func_default, dimming_module_unpack_check_func_default},
    {RELAY_CMD_TYPE, 1, dimming_module_dimming_control_on_func_default, dimming_module_unpack_check_func_default},
    {RELAY_CMD_TYPE, DIMMING_CMD_PRESET_CALL, module_preset_call_on_func_default,
     dimming_module_unpack_check_func_default},
    {RELAY_CMD_TYPE, DIMMING_CMD_PRESET_SET, module_preset_set_on_func_default,
     dimming_module_unpack_check_func_default},
    {RELAY_CMD_TYPE, 4, dimming_module_dimming_invert_on_func_default, dimming_module_unpack_check_func_default},
};

// The dimming module's send logs the packet's port and command too; an
// empty list reaches the builders, which answer -1000 for it.
constexpr driver_frame_t kDimmingFrame = [] {
  driver_frame_t f = driver_frame("dimming module", dimming_module_match_pack_data_default_func);
  f.b_send_detail_log = true;
  f.b_empty_array_check = false;
  return f;
}();

int32_t pack_send_data_func_dimming_module(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index) {
  return driver_frame_send_wait(kDimmingFrame, p_pack, p_params, n_index);
}

int32_t get_data_process_func_dimming_module(send_pack_data_t* p_pack, cJSON* p_params) {
  return driver_frame_get(kDimmingFrame, p_pack, p_params);
}

int32_t unpack_process_func_dimming_module(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return driver_frame_unpack(kDimmingFrame, p_send, p_recv);
}

constexpr order_driver_ops_t kDimmingOps = {pack_send_data_func_dimming_module, get_data_process_func_dimming_module,
                                            nullptr, unpack_process_func_dimming_module, nullptr, nullptr};
constexpr order_driver_model_t kDimmingModuleModels[] = {
    {0xF00502, &kDimmingOps}, {0xF00503, &kDimmingOps},
};

}  // namespace

// The relay module's state query; no command row selects it.
int32_t relay_module_inquire_state_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  int32_t n_id = 0;
  int32_t n_ret = b2_params(p_params, 1, &n_id);
  if (n_ret < 0) return n_ret;
  std::string str_frame = driver_hex("B2 00 A9 00 00 00 00 2B");
  LOGI(LOG_DEVICE, "id:%d ", n_id);
  str_frame[B2_ID] = static_cast<char>(n_id & 0xFF);
  b2_store(p_pack, str_frame);
  return 0;
}

// The dimming module's starting point; no command row selects it.
int32_t dimming_module_dimming_starting_point_on_func_default(send_pack_data_t* p_pack,
                                                                              cJSON* p_params) {
  return dimming_frame(p_pack, p_params, "B2 00 A4 00 00 00 00 2B", "id:%d channel:%d dimming_control:%d");
}

extern const order_driver_t order_driver_relay_module = order_driver("relay module", kRelayModuleModels);
extern const order_driver_t order_driver_dimming_module = order_driver("dimming module", kDimmingModuleModels);
