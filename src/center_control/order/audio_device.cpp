// Audio processor driver (audio_device.h).
#include "order/audio_device.h"

#include "heap_trim.h"

#include <initializer_list>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "order/driver_frame.h"
#include "order/order_drivers.h"
#include "sdk_log.h"

namespace {

constexpr uint32_t AUDIO_CMD_TYPE_LEVEL = 6;
constexpr uint32_t AUDIO_CMD_INPUT_LEVEL = 2;
constexpr uint32_t AUDIO_CMD_OUTPUT_LEVEL = 3;
constexpr uint32_t AUDIO_CMD_INPUT_MUTES = 4;
constexpr uint32_t AUDIO_CMD_OUTPUT_MUTES = 5;
constexpr uint32_t AUDIO_PROBE_TIMEOUT_MS = 2000;
constexpr uint32_t AUDIO_INPUT_LEVEL_TIMEOUT_MS = 1500;
constexpr uint32_t AUDIO_QUERY_TIMEOUT_MS = 1000;
// Bytes a readback reply needs: the device may leave out its check byte.
constexpr size_t AUDIO_REPLY_MIN_LEN = 7;
constexpr int RESULT_VAL_TYPE = 5;

// ---- frames ----

// The check byte: low 8 bits of the sum of bytes 2 up to the one before it.
void frame_store(send_pack_data_t* p_pack, std::string str_frame) {
  uint16_t n_sum = 0;
  for (size_t i = 2; i + 1 < str_frame.size(); ++i) n_sum = static_cast<uint16_t>(n_sum + static_cast<uint8_t>(str_frame[i]));
  str_frame.back() = static_cast<char>(n_sum & 0xFF);
  p_pack->str_data_buf = std::move(str_frame);
  p_pack->n_pack_len = static_cast<uint32_t>(p_pack->str_data_buf.size());
}

void put_byte(std::string& str_frame, int n_at, int n_val) {
  str_frame[n_at] = static_cast<char>(static_cast<uint32_t>(n_val) & 0xFF);
}

// A 16-bit value, high byte first.
void put_word(std::string& str_frame, int n_at, int n_val) {
  const uint32_t u = static_cast<uint32_t>(n_val);
  str_frame[n_at] = static_cast<char>((u >> 8) & 0xFF);
  str_frame[n_at + 1] = static_cast<char>(u & 0xFF);
}

// Item k's value, logged under its label.
int32_t read_item(cJSON* p_params, int n_item, const char* p_label, int* p_val) {
  int32_t n_ret = driver_param_int(p_params, n_item, p_val);
  if (n_ret == 0) LOGI(LOG_DEVICE, p_label, *p_val);
  return n_ret;
}

int32_t builder_end(int32_t n_ret) {
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

// Item k of the parameters goes to the frame as field k says.
struct field_t {
  const char* p_label;
  int n_byte;
  bool b_word;
};

int32_t build_frame(send_pack_data_t* p_pack, cJSON* p_params, const char* p_hex, std::initializer_list<field_t> fields) {
  LOGI(LOG_DEVICE, "start");
  std::string str_frame = driver_hex(p_hex);
  int n_item = 0;
  for (const field_t& f : fields) {
    int n_val = 0;
    int32_t n_ret = read_item(p_params, n_item++, f.p_label, &n_val);
    if (n_ret < 0) return builder_end(n_ret);
    if (f.b_word)
      put_word(str_frame, f.n_byte, n_val);
    else
      put_byte(str_frame, f.n_byte, n_val);
  }
  frame_store(p_pack, std::move(str_frame));
  return builder_end(0);
}

// The range frames: first and last channel in bytes 4 and 5.
int32_t range_frame(send_pack_data_t* p_pack, cJSON* p_params, const char* p_hex) {
  return build_frame(p_pack, p_params, p_hex, {{"startChannel:%d", 4, false}, {"endChannel:%d", 5, false}});
}
// The same with a third value in byte 6.
int32_t range_value_frame(send_pack_data_t* p_pack, cJSON* p_params, const char* p_hex, const char* p_label) {
  return build_frame(p_pack, p_params, p_hex,
                     {{"startChannel:%d", 4, false}, {"endChannel:%d", 5, false}, {p_label, 6, false}});
}
// Processing of one input channel: the channel in byte 4.
int32_t input_processing_frame(send_pack_data_t* p_pack, cJSON* p_params, const char* p_hex) {
  return build_frame(p_pack, p_params, p_hex, {{"inputChannel:%d", 4, false}});
}

// Items 0 and 1 of the mute and volume controls: the interface type (0
// inputs, 1 outputs) and the channel (1 to 16), each refused right after it
// is read; the two controls log the refusals differently.
int32_t read_interface_channel(cJSON* p_params, int* p_interface, int* p_channel, bool b_volume) {
  const int n_tag = b_volume ? LOG_CENTRAL_CTRL : LOG_DEVICE;
  const char* p_prefix = b_volume ? "error " : "";
  int32_t n_ret = read_item(p_params, 0, "interface_type:%d", p_interface);
  if (n_ret < 0) return n_ret;
  if (*p_interface != 0 && *p_interface != 1) {
    LOGE(n_tag, "%sinterface_type:%d", p_prefix, *p_interface);
    return ORDER_ERR_NOT_ARRAY;
  }
  if ((n_ret = read_item(p_params, 1, "Channel:%d", p_channel)) < 0) return n_ret;
  if (*p_channel < 1 || *p_channel > AUDIO_CHANNELS) {
    LOGE(n_tag, "%sChannel:%d", p_prefix, *p_channel);
    return ORDER_ERR_NOT_ARRAY;
  }
  return 0;
}

// ---- results ----

// [{"valType":5,"val":v,"valDesc":d}, ...] into the answered packet.
int32_t leave_result(send_pack_iter_t p_send, const std::vector<std::pair<int, std::string>>& items) {
  mio_json_ptr p_list(cJSON_CreateArray());
  if (!p_list) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
    return ORDER_ERR_NO_MEMORY;
  }
  for (const auto& kv : items) {
    cJSON* p_item = driver_value_item(RESULT_VAL_TYPE, kv.first, kv.second.c_str());
    if (!p_item) {
      LOGE(LOG_DEVICE, "p_data is null");
      return ORDER_ERR_NO_MEMORY;
    }
    cJSON_AddItemToArray(p_list.get(), p_item);
  }
  p_send->p_result_data = p_list.release();
  heap_trim();
  return 0;
}

// A readback reply: at least 7 bytes whose first four are the query's.
bool reply_head_matches(const std::string& str_got, const char* p_ref_hex) {
  const std::string str_ref = driver_hex(p_ref_hex);
  if (str_got.size() < AUDIO_REPLY_MIN_LEN) return false;
  return str_got.compare(0, 4, str_ref, 0, 4) == 0;
}

uint8_t byte_at(const std::string& str, size_t n) { return static_cast<uint8_t>(str[n]); }

void matched(send_pack_iter_t p_send) {
  LOGI(LOG_DEVICE, "match packId:%d success", static_cast<int>(p_send->n_pack_id));
  p_send->e_result = PACK_MATCH_SUCCEES;
}

int32_t level_reply(send_pack_iter_t p_send, recv_pack_iter_t p_recv, const char* p_ref_hex) {
  LOGI(LOG_DEVICE, "start");
  const std::string& str_got = p_recv->str_data_buf;
  if (!reply_head_matches(str_got, p_ref_hex)) return builder_end(0);
  const int n_channel = byte_at(str_got, 4);
  const int n_level = static_cast<int16_t>(static_cast<uint16_t>(byte_at(str_got, 5) << 8 | byte_at(str_got, 6)));
  LOGI(LOG_DEVICE, "Channel:%d", n_channel);
  LOGI(LOG_DEVICE, "Volume:%d", n_level);
  matched(p_send);
  return builder_end(leave_result(p_send, {{n_channel, "Channel"}, {n_level, "Volume"}}));
}

int32_t mute_reply(send_pack_iter_t p_send, recv_pack_iter_t p_recv, const char* p_ref_hex) {
  LOGI(LOG_DEVICE, "start");
  const std::string& str_got = p_recv->str_data_buf;
  if (!reply_head_matches(str_got, p_ref_hex)) return builder_end(0);
  const uint32_t n_state = static_cast<uint32_t>(byte_at(str_got, 5) << 8 | byte_at(str_got, 6));
  LOGI(LOG_DEVICE, "n_state_value:%d", static_cast<int>(n_state));
  matched(p_send);
  std::vector<std::pair<int, std::string>> items;
  for (int i = 1; i <= AUDIO_CHANNELS; ++i)
    items.emplace_back(static_cast<int>((n_state >> (i - 1)) & 1u), "Channel_mute_" + std::to_string(i));
  return builder_end(leave_result(p_send, items));
}

}  // namespace

// ---- the command table ----

int32_t audio_pack_set_sound_mix_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return build_frame(p_pack, p_params, "A5 AB 04 35 00 00 00 00",
                     {{"inputChannel:%d", 4, false}, {"outputChannel:%d", 5, false}});
}

int32_t audio_pack_cancel_sound_mix_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return build_frame(p_pack, p_params, "A5 AB 04 36 00 00 00 00",
                     {{"inputChannel:%d", 4, false}, {"outputChannel:%d", 5, false}});
}

int32_t audio_pack_preset_load_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return build_frame(p_pack, p_params, "A5 AB 01 30 01 00 00 00", {{"presetId:%d", 5, false}});
}

int32_t audio_pack_mute_control_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  int n_interface = 0;
  int n_channel = 0;
  int n_action = 0;
  int32_t n_ret = read_interface_channel(p_params, &n_interface, &n_channel, false);
  if (n_ret < 0) return builder_end(n_ret);
  if ((n_ret = read_item(p_params, 2, "cmd_type:%d", &n_action)) < 0) return builder_end(n_ret);
  if (n_action != 0 && n_action != 1) {
    LOGE(LOG_DEVICE, "cmd_type:%d", n_action);
    return builder_end(ORDER_ERR_NOT_ARRAY);
  }
  static const char* const kTemplates[2][2] = {{"A5 AB 02 32 00 00 00 00", "A5 AB 02 31 00 00 00 00"},
                                               {"A5 AB 03 32 00 00 00 00", "A5 AB 03 31 00 00 00 00"}};
  std::string str_frame = driver_hex(kTemplates[n_interface][n_action]);
  // The frame names a range of channels; this one is a single channel.
  put_byte(str_frame, 4, n_channel);
  put_byte(str_frame, 5, n_channel);
  frame_store(p_pack, std::move(str_frame));
  if (!p_pack->p_param) p_pack->p_param = mio_json_copy(p_params);
  return builder_end(0);
}

int32_t audio_pack_volume_control_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  int n_interface = 0;
  int n_channel = 0;
  int n_volume = 0;
  int32_t n_ret = read_interface_channel(p_params, &n_interface, &n_channel, true);
  if (n_ret < 0) return builder_end(n_ret);
  if ((n_ret = read_item(p_params, 2, "volume:%d", &n_volume)) < 0) return builder_end(n_ret);
  std::string str_frame = driver_hex(n_interface == 0 ? "A5 AB 02 37 00 00 00 00" : "A5 AB 03 37 00 00 00 00");
  put_byte(str_frame, 4, n_channel);
  put_word(str_frame, 5, n_volume);
  frame_store(p_pack, std::move(str_frame));
  return builder_end(0);
}

int32_t audio_pack_get_input_volume_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return build_frame(p_pack, p_params, "A5 AB 02 B7 00 00 00 00", {{"Channel:%d", 4, false}});
}

int32_t audio_pack_get_output_volume_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return build_frame(p_pack, p_params, "A5 AB 03 B7 00 00 00 00", {{"Channel:%d", 4, false}});
}

int32_t audio_pack_get_input_mute_state_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return build_frame(p_pack, p_params, "A5 AB 02 B1 00 00 00 00", {});
}

int32_t audio_pack_get_output_mute_state_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return build_frame(p_pack, p_params, "A5 AB 03 B1 00 00 00 00", {});
}

// A set command is done when the device sends back exactly its frame.
int32_t audio_unpack_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  LOGI(LOG_DEVICE, "start");
  if (p_send->str_data_buf != p_recv->str_data_buf) return builder_end(0);
  matched(p_send);
  cJSON* p_list = driver_success_list();
  if (!p_list) return builder_end(ORDER_ERR_NO_MEMORY);
  p_send->p_result_data = p_list;
  return builder_end(0);
}

int32_t audio_unpack_set_sound_mix_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return audio_unpack_func_default(p_send, p_recv);
}
int32_t audio_unpack_cancel_sound_mix_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return audio_unpack_func_default(p_send, p_recv);
}
int32_t audio_unpack_preset_load_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return audio_unpack_func_default(p_send, p_recv);
}

int32_t audio_unpack_get_input_volume_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return level_reply(p_send, p_recv, "A5 AB 02 B7 00 00 00 00");
}
int32_t audio_unpack_get_output_volume_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return level_reply(p_send, p_recv, "A5 AB 03 B7 00 00 00 00");
}
int32_t audio_unpack_get_input_mute_state_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return mute_reply(p_send, p_recv, "A5 AB 02 B1 00 00 00 00");
}
int32_t audio_unpack_get_output_mute_state_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return mute_reply(p_send, p_recv, "A5 AB 03 B1 00 00 00 00");
}

// ---- power, sensitivity, presets, channel ranges and volume steps ----

int32_t audio_pack_set_power_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return range_frame(p_pack, p_params, "A5 AB 02 3B 00 00 00 00");
}
int32_t audio_pack_set_power_off_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return range_frame(p_pack, p_params, "A5 AB 02 3C 00 00 00 00");
}

// No command byte is known for it; borrowing the power-off bytes would
// switch the channels off, so it is refused like an unknown command.
int32_t audio_pack_set_input_sensitivity_func_default(send_pack_data_t*, cJSON*) {
  LOGI(LOG_DEVICE, "start");
  LOGE(LOG_DEVICE, "input sensitivity has no command byte");
  return builder_end(ORDER_ERR_NOT_FOUND);
}

int32_t audio_pack_preset_save_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return range_value_frame(p_pack, p_params, "A5 AB 01 40 00 00 00 00", "presetId:%d");
}
int32_t audio_pack_set_input_mute_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return range_frame(p_pack, p_params, "A5 AB 02 31 00 00 00 00");
}
int32_t audio_pack_set_cancel_input_mute_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return range_frame(p_pack, p_params, "A5 AB 02 32 00 00 00 00");
}
int32_t audio_pack_set_input_volume_sub_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return range_value_frame(p_pack, p_params, "A5 AB 02 34 00 00 00 00", "step:%d");
}
int32_t audio_pack_set_output_mute_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return range_frame(p_pack, p_params, "A5 AB 03 31 00 00 00 00");
}
int32_t audio_pack_set_cancel_output_mute_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return range_frame(p_pack, p_params, "A5 AB 03 32 00 00 00 00");
}
int32_t audio_pack_set_output_volume_add_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return range_value_frame(p_pack, p_params, "A5 AB 03 33 00 00 00 00", "step:%d");
}
int32_t audio_pack_set_output_volume_sub_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return range_value_frame(p_pack, p_params, "A5 AB 03 34 00 00 00 00", "step:%d");
}

#define AUDIO_ECHO_PARSER(name) \
  int32_t name(send_pack_iter_t p_send, recv_pack_iter_t p_recv) { return audio_unpack_func_default(p_send, p_recv); }
AUDIO_ECHO_PARSER(audio_unpack_set_power_on_func_default)
AUDIO_ECHO_PARSER(audio_unpack_set_power_off_func_default)
AUDIO_ECHO_PARSER(audio_unpack_set_input_sensitivity_func_default)
AUDIO_ECHO_PARSER(audio_unpack_preset_save_func_default)
AUDIO_ECHO_PARSER(audio_unpack_mute_control_func_default)
AUDIO_ECHO_PARSER(audio_unpack_set_input_mute_func_default)
AUDIO_ECHO_PARSER(audio_unpack_set_cancel_input_mute_func_default)
AUDIO_ECHO_PARSER(audio_unpack_set_input_volume_add_func_default)
AUDIO_ECHO_PARSER(audio_unpack_set_input_volume_sub_func_default)
AUDIO_ECHO_PARSER(audio_unpack_set_output_mute_func_default)
AUDIO_ECHO_PARSER(audio_unpack_set_cancel_output_mute_func_default)
AUDIO_ECHO_PARSER(audio_unpack_set_output_volume_add_func_default)
AUDIO_ECHO_PARSER(audio_unpack_set_output_volume_sub_func_default)
AUDIO_ECHO_PARSER(audio_unpack_set_mix_component_func_default)
AUDIO_ECHO_PARSER(audio_unpack_set_feedback_input_func_default)
AUDIO_ECHO_PARSER(audio_unpack_cancel_feedback_input_func_default)
AUDIO_ECHO_PARSER(audio_unpack_set_noise_input_func_default)
AUDIO_ECHO_PARSER(audio_unpack_cancel_noise_input_func_default)
#undef AUDIO_ECHO_PARSER

// ---- mixing, processing, levels, equaliser, DCA groups and the map ----

int32_t audio_pack_set_mix_component_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return build_frame(p_pack, p_params, "A5 AB 04 37 00 00 00 00",
                     {{"inputChannel:%d", 4, false}, {"outputChannel:%d", 5, false}, {"Component:%d", 6, false}});
}
int32_t audio_pack_set_feedback_input_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return input_processing_frame(p_pack, p_params, "A5 AB 06 35 00 01 00 00");
}
int32_t audio_pack_cancel_feedback_input_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return input_processing_frame(p_pack, p_params, "A5 AB 06 36 00 01 00 00");
}
int32_t audio_pack_set_noise_input_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return input_processing_frame(p_pack, p_params, "A5 AB 06 35 00 02 00 00");
}
int32_t audio_pack_cancel_noise_input_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return input_processing_frame(p_pack, p_params, "A5 AB 06 36 00 02 00 00");
}
int32_t audio_pack_set_echo_cancellation_local_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return input_processing_frame(p_pack, p_params, "A5 AB 06 35 00 03 00 00");
}
int32_t audio_pack_cancel_set_echo_cancellation_local_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return input_processing_frame(p_pack, p_params, "A5 AB 06 36 00 03 00 00");
}
int32_t audio_pack_set_echo_cancellation_remote_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return input_processing_frame(p_pack, p_params, "A5 AB 06 35 00 04 00 00");
}
int32_t audio_pack_cancel_set_echo_cancellation_remote_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return input_processing_frame(p_pack, p_params, "A5 AB 06 36 00 04 00 00");
}
int32_t audio_pack_set_input_volume_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return build_frame(p_pack, p_params, "A5 AB 02 37 00 00 00 00", {{"Channel:%d", 4, false}, {"volume:%d", 5, true}});
}
int32_t audio_pack_set_output_volume_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return build_frame(p_pack, p_params, "A5 AB 03 37 00 00 00 00", {{"Channel:%d", 4, false}, {"volume:%d", 5, true}});
}

// Byte 3 carries the type in bits 5 to 7 and the paragraph in bits 0 to 4.
int32_t audio_pack_set_input_equalization_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  int n_type = 0;
  int n_paragraph = 0;
  int n_channel = 0;
  int n_parameter = 0;
  int32_t n_ret = read_item(p_params, 0, "type:%d", &n_type);
  if (n_ret == 0) n_ret = read_item(p_params, 1, "paragraph:%d", &n_paragraph);
  if (n_ret == 0) n_ret = read_item(p_params, 2, "Channel:%d", &n_channel);
  if (n_ret == 0) n_ret = read_item(p_params, 3, "parameter:%d", &n_parameter);
  if (n_ret < 0) return builder_end(n_ret);
  std::string str_frame = driver_hex("A5 AB 08 00 00 00 00 00");
  put_byte(str_frame, 3, static_cast<int>((static_cast<uint32_t>(n_type) << 5) | static_cast<uint32_t>(n_paragraph)));
  put_byte(str_frame, 4, n_channel);
  put_word(str_frame, 5, n_parameter);
  frame_store(p_pack, std::move(str_frame));
  return builder_end(0);
}

int32_t audio_pack_set_input_volume_constraint_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return build_frame(p_pack, p_params, "A5 AB 02 41 00 00 00 00",
                     {{"Channel:%d", 4, false}, {"minVolume:%d", 5, false}, {"maxVolume:%d", 6, false}});
}
int32_t audio_pack_set_output_volume_constraint_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return build_frame(p_pack, p_params, "A5 AB 03 41 00 00 00 00",
                     {{"Channel:%d", 4, false}, {"minVolume:%d", 5, false}, {"maxVolume:%d", 6, false}});
}
int32_t audio_pack_dca_channel_manage_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return build_frame(p_pack, p_params, "A5 AB 10 01 00 00 01 00", {{"group:%d", 4, false}, {"Channel:%d", 5, false}});
}
int32_t audio_pack_dca_channel_del_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return build_frame(p_pack, p_params, "A5 AB 10 20 00 00 00 00", {{"group:%d", 4, false}});
}
int32_t audio_pack_dca_volume_control_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return build_frame(p_pack, p_params, "A5 AB 10 02 00 00 01 00",
                     {{"group:%d", 4, false}, {"type:%d", 5, false}, {"parameter:%d", 6, false}});
}
int32_t audio_pack_dca_mute_control_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return build_frame(p_pack, p_params, "A5 AB 10 04 00 00 00 00", {{"group:%d", 4, false}, {"parameter:%d", 5, false}});
}
int32_t audio_pack_get_Input_output_map_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return build_frame(p_pack, p_params, "A5 AB 04 B5 00 00 00 00",
                     {{"inputChannel:%d", 4, false}, {"outputChannel:%d", 5, false}});
}

// The map reply's state is its second-to-last byte: 00 routed (1), else 0.
int32_t audio_unpack_get_Input_output_map_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  LOGI(LOG_DEVICE, "start");
  const std::string& str_got = p_recv->str_data_buf;
  if (!reply_head_matches(str_got, "A5 AB 04 B5 00 00 00 00")) return builder_end(0);
  LOGI(LOG_DEVICE, "inputChannel:%d", byte_at(str_got, 4));
  LOGI(LOG_DEVICE, "outputChannel:%d", byte_at(str_got, 5));
  matched(p_send);
  const int n_state = byte_at(str_got, str_got.size() - 2) == 0x00 ? 1 : 0;
  return builder_end(leave_result(p_send, {{n_state, "state"}}));
}

namespace {

const match_command_t audio_match_pack_data_default_func[] = {
    {0, 0, audio_pack_set_sound_mix_func_default, audio_unpack_set_sound_mix_func_default},
    {0, 1, audio_pack_cancel_sound_mix_func_default, audio_unpack_cancel_sound_mix_func_default},
    {3, 0, audio_pack_preset_load_func_default, audio_unpack_preset_load_func_default},
    {6, 0, audio_pack_mute_control_func_default, audio_unpack_func_default},
    {6, 1, audio_pack_volume_control_func_default, audio_unpack_func_default},
    {6, 2, audio_pack_get_input_volume_func_default, audio_unpack_get_input_volume_func_default},
    {6, 3, audio_pack_get_output_volume_func_default, audio_unpack_get_output_volume_func_default},
    {6, 4, audio_pack_get_input_mute_state_func_default, audio_unpack_get_input_mute_state_func_default},
    {6, 5, audio_pack_get_output_mute_state_func_default, audio_unpack_get_output_mute_state_func_default},
};

constexpr driver_frame_t kAudioFrame = [] {
  driver_frame_t f = driver_frame("audio processor", audio_match_pack_data_default_func);
  f.b_empty_array_error_log = true;
  // A command in no row goes out empty and ends at its deadline.
  f.b_miss_queued = true;
  return f;
}();

// [{"valType":0,"val":c,"valDesc":"Channel"}], or null.
cJSON* channel_params(int n_channel) {
  mio_json_ptr p_list(cJSON_CreateArray());
  cJSON* p_item = p_list ? driver_value_item(0, n_channel, "Channel") : nullptr;
  if (!p_item) return nullptr;
  cJSON_AddItemToArray(p_list.get(), p_item);
  return p_list.release();
}

// ---- the monitor ----

// One synchronous readback of the monitor; *p_result gets its result list.
int32_t monitor_query(device_bind_iter_t it, uint32_t n_cmd_id, int n_channel, uint32_t n_timeout_ms,
                      mio_json_ptr* p_result) {
  mio_json_ptr p_params(channel_params(n_channel));
  if (!p_params) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", ORDER_ERR_NO_MEMORY);
    return ORDER_ERR_NO_MEMORY;
  }
  cJSON* p_result_raw = nullptr;
  int32_t n_ret = driver_frame_poll(it, AUDIO_CMD_TYPE_LEVEL, n_cmd_id, n_timeout_ms, p_params.get(), &p_result_raw);
  p_result->reset(p_result_raw);
  if (n_ret < 0) LOGE(LOG_DEVICE, "order_monitor_data_send_data error n_ret:%d", n_ret);
  return n_ret;
}

// {"valType":5,"val":v,"valDesc":d[,"is_key":1]}
cJSON* monitor_entry(int n_val, const char* p_desc, bool b_key) {
  cJSON* p_entry = driver_value_item(RESULT_VAL_TYPE, n_val, p_desc);
  if (p_entry && b_key && !cJSON_AddNumberToObject(p_entry, "is_key", 1)) {
    cJSON_Delete(p_entry);
    return nullptr;
  }
  return p_entry;
}

// One value of one channel in the shape of the command that sets it:
// volume control (cmdId 1) or mute control (cmdId 0).
cJSON* monitor_item(device_bind_iter_t it, int n_cmd_id, int n_interface, int n_channel, const char* p_value_desc,
                    int n_value) {
  mio_json_ptr p_item(cJSON_CreateObject());
  cJSON* p_info = cJSON_CreateObject();
  if (!p_item || !p_info || !cJSON_AddStringToObject(p_item.get(), "deviceId", it->str_vi_device_id.c_str()) ||
      !cJSON_AddNumberToObject(p_item.get(), "devModelid", it->n_device_model_id)) {
    cJSON_Delete(p_info);
    return nullptr;
  }
  cJSON_AddItemToObject(p_item.get(), "cmdInfo", p_info);
  cJSON* p_req = cJSON_CreateArray();
  cJSON* p_resp = cJSON_CreateArray();
  if (!cJSON_AddNumberToObject(p_info, "cmdType", AUDIO_CMD_TYPE_LEVEL) ||
      !cJSON_AddNumberToObject(p_info, "cmdId", n_cmd_id) || !p_req || !p_resp) {
    cJSON_Delete(p_req);
    cJSON_Delete(p_resp);
    return nullptr;
  }
  cJSON_AddItemToObject(p_info, "resParaList", p_req);
  cJSON_AddItemToObject(p_info, "respParaList", p_resp);
  cJSON* arr_entries[] = {monitor_entry(n_interface, "interface_type", true), monitor_entry(n_channel, "Channel", true),
                          monitor_entry(n_interface, "interface_type", true), monitor_entry(n_channel, "Channel", true),
                          monitor_entry(n_value, p_value_desc, false)};
  bool b_ok = true;
  for (cJSON* p : arr_entries) b_ok = b_ok && p;
  if (!b_ok) {
    for (cJSON* p : arr_entries) cJSON_Delete(p);
    return nullptr;
  }
  cJSON_AddItemToArray(p_req, arr_entries[0]);
  cJSON_AddItemToArray(p_req, arr_entries[1]);
  cJSON_AddItemToArray(p_resp, arr_entries[2]);
  cJSON_AddItemToArray(p_resp, arr_entries[3]);
  cJSON_AddItemToArray(p_resp, arr_entries[4]);
  return p_item.release();
}

// Appends the item to the set and, when it changed, pushes it alone.
int32_t monitor_take(cJSON* p_set, cJSON* p_item, bool b_changed) {
  if (!p_item) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", ORDER_ERR_NO_MEMORY);
    return ORDER_ERR_NO_MEMORY;
  }
  mio_json_ptr p_one;
  if (b_changed) {
    p_one.reset(cJSON_CreateArray());
    cJSON* p_copy = p_one ? cJSON_Duplicate(p_item, 1) : nullptr;
    if (!p_copy) {
      cJSON_Delete(p_item);
      LOGE(LOG_CENTRAL_CTRL, "error code %d", ORDER_ERR_NO_MEMORY);
      return ORDER_ERR_NO_MEMORY;
    }
    cJSON_AddItemToArray(p_one.get(), p_copy);
  }
  cJSON_AddItemToArray(p_set, p_item);
  if (p_one) return driver_push_json(p_one.get(), ORDER_REPORT_MONITOR_DATA);
  return 0;
}

// The "val" of a result item as an integer: -1000 missing, -18 no number.
int32_t result_val(const cJSON* p_result, int n_item, int* p_val) {
  cJSON* p_val_node = mio_json_getobjectitem(mio_json_getarrayitem(p_result, n_item), "val");
  if (!p_val_node) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
    return ORDER_ERR_NULL;
  }
  if (!mio_json_isnumber(p_val_node)) {
    LOGE(LOG_DEVICE, "p_arg_data_0->type not cJSON_Number");
    return ORDER_ERR_NOT_ARRAY;
  }
  *p_val = static_cast<int>(mio_json_number_clamp(p_val_node, INT32_MIN, INT32_MAX, 0));
  return 0;
}

// The 16 levels of one group.
int32_t monitor_levels(device_bind_iter_t it, cJSON* p_set, uint32_t n_cmd_id, uint32_t n_timeout_ms, int n_interface,
                       int32_t* arr_old) {
  for (int c = 1; c <= AUDIO_CHANNELS; ++c) {
    mio_json_ptr p_result;
    int32_t n_ret = monitor_query(it, n_cmd_id, c, n_timeout_ms, &p_result);
    if (n_ret < 0) return n_ret;
    if (!p_result) continue;
    // A late reply for another channel can answer this query: its level is
    // not this channel's.
    int n_named = 0;
    if (result_val(p_result.get(), 0, &n_named) != 0 || n_named != c) {
      LOGE(LOG_DEVICE, "reply names Channel:%d, asked Channel:%d", n_named, c);
      continue;
    }
    int n_level = 0;
    if ((n_ret = result_val(p_result.get(), 1, &n_level)) < 0) return n_ret;
    const bool b_changed = n_level != arr_old[c - 1];
    if (b_changed) arr_old[c - 1] = n_level;
    n_ret = monitor_take(p_set, monitor_item(it, 1, n_interface, c, "volume", n_level), b_changed);
    if (n_ret < 0) return n_ret;
  }
  return 0;
}

// The 16 mute bits of one group.
int32_t monitor_mutes(device_bind_iter_t it, cJSON* p_set, uint32_t n_cmd_id, int n_interface, int32_t* arr_old) {
  mio_json_ptr p_result;
  int32_t n_ret = monitor_query(it, n_cmd_id, 0, AUDIO_QUERY_TIMEOUT_MS, &p_result);
  if (n_ret < 0) return n_ret;
  if (!p_result) return 0;
  int arr_bits[AUDIO_CHANNELS];
  for (int i = 0; i < AUDIO_CHANNELS; ++i)
    if ((n_ret = result_val(p_result.get(), i, &arr_bits[i])) < 0) return n_ret;
  bool arr_changed[AUDIO_CHANNELS];
  for (int i = 0; i < AUDIO_CHANNELS; ++i) {
    arr_changed[i] = arr_bits[i] != arr_old[i];
    if (arr_changed[i]) arr_old[i] = arr_bits[i];
  }
  for (int i = 0; i < AUDIO_CHANNELS; ++i) {
    n_ret = monitor_take(p_set, monitor_item(it, 0, n_interface, i + 1, "cmd_type", arr_bits[i]), arr_changed[i]);
    if (n_ret < 0) return n_ret;
  }
  return 0;
}

int32_t monitor_pass(device_bind_iter_t it) {
  auto* p_cache = static_cast<device_audio_monitor_data_t*>(it->p_monitor_info);
  mio_json_ptr p_set(cJSON_CreateArray());
  if (!p_set) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", ORDER_ERR_NO_MEMORY);
    return ORDER_ERR_NO_MEMORY;
  }
  int32_t n_ret = monitor_levels(it, p_set.get(), AUDIO_CMD_INPUT_LEVEL, AUDIO_INPUT_LEVEL_TIMEOUT_MS, 0,
                                 p_cache->arr_input_volume_old_state);
  if (n_ret == 0)
    n_ret = monitor_levels(it, p_set.get(), AUDIO_CMD_OUTPUT_LEVEL, AUDIO_QUERY_TIMEOUT_MS, 1,
                           p_cache->arr_output_volume_old_state);
  if (n_ret == 0)
    n_ret = monitor_mutes(it, p_set.get(), AUDIO_CMD_INPUT_MUTES, 0, p_cache->arr_input_mute_state_old_state);
  if (n_ret == 0)
    n_ret = monitor_mutes(it, p_set.get(), AUDIO_CMD_OUTPUT_MUTES, 1, p_cache->arr_output_mute_state_old_state);
  // A pass that ends early keeps the previous set and a pending whole-set
  // report for the next complete one.
  if (n_ret < 0) return n_ret;
  order_monitor_report_changes(it, p_set.release(), nullptr);
  return 0;
}

}  // namespace

// ---- the row functions ----

int32_t pack_send_data_func_audio(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index) {
  return driver_frame_send_wait(kAudioFrame, p_pack, p_params, n_index);
}

int32_t get_data_process_func_audio(send_pack_data_t* p_pack, cJSON* p_params) {
  return driver_frame_get(kAudioFrame, p_pack, p_params);
}

int32_t unpack_process_func_audio(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return driver_frame_unpack(kAudioFrame, p_send, p_recv);
}

int32_t device_state_monitor_process_func_audio(device_bind_iter_t it, uint32_t) {
  LOGI(LOG_DEVICE, "start");
  mio_json_ptr p_params(channel_params(1));
  if (!p_params) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
    return ORDER_ERR_NO_MEMORY;
  }
  const int32_t n_ret =
      order_device_online_probe(it, AUDIO_CMD_TYPE_LEVEL, AUDIO_CMD_INPUT_LEVEL, AUDIO_PROBE_TIMEOUT_MS, p_params.get());
  p_params.reset();
  heap_trim();
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

int32_t device_monitor_process_func_audio(device_bind_iter_t it, uint32_t n_operate_type) {
  LOGI(LOG_DEVICE, "start");
  if (n_operate_type == 1) {
    order_monitor_data_release(it);
    delete static_cast<device_audio_monitor_data_t*>(it->p_monitor_info);
    it->p_monitor_info = nullptr;
    heap_trim();
    return builder_end(ORDER_ERR_OFFLINE);
  }
  int32_t n_ret = order_monitor_poll_check(it);
  if (n_ret == ORDER_ERR_OFFLINE) {
    LOGI(LOG_DEVICE, "p_device_iter->b_online_state is %d", static_cast<int>(it->b_online_state));
    return builder_end(n_ret);
  }
  if (n_ret < 0) {
    LOGE(LOG_DEVICE, "error code %d", n_ret);
    return builder_end(n_ret);
  }
  if (!it->p_monitor_info) {
    it->p_monitor_info = new (std::nothrow) device_audio_monitor_data_t();
    if (!it->p_monitor_info) {
      LOGE(LOG_DEVICE, "error code %d", -1);
      return builder_end(-1);
    }
  }
  n_ret = monitor_pass(it);
  heap_trim();
  return builder_end(n_ret);
}

namespace {

constexpr order_driver_ops_t kAudioOps = {pack_send_data_func_audio,         get_data_process_func_audio,
                                          device_monitor_process_func_audio, unpack_process_func_audio,
                                          device_state_monitor_process_func_audio, nullptr};
constexpr order_driver_model_t kAudioModels[] = {
    {0xF00204, &kAudioOps}, {0x180060, &kAudioOps}, {0x180061, &kAudioOps}, {0x180062, &kAudioOps},
    {0xF004F1, &kAudioOps}, {0xF004F2, &kAudioOps}, {0xF004F3, &kAudioOps}, {0xF004F4, &kAudioOps},
    {0xF004F5, &kAudioOps}, {0xF004F6, &kAudioOps}, {0xF004F7, &kAudioOps}, {0xF004F8, &kAudioOps},
    {0xF004F9, &kAudioOps}, {0xF004FA, &kAudioOps}, {0xF004FB, &kAudioOps}, {0xF004FC, &kAudioOps},
    {0xF004FD, &kAudioOps},
};

}  // namespace

extern const order_driver_t order_driver_audio = order_driver("audio processor", kAudioModels);
