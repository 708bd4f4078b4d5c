// Power sequencer driver: eight switched channels behind 55 BB requests and
// BB 55 replies with a 16-bit byte sum. All off, all on, one channel on or
// off, the state of one channel (the probe) and of all eight (the poll,
// reported through the eight-channel body).
#include <climits>

#include "order/driver_frame.h"
#include "order/order_drivers.h"
#include "sdk_log.h"

namespace {

constexpr uint32_t POWER_CMD_TYPE = 0;
constexpr uint32_t POWER_CMD_STATE = 3;
constexpr uint32_t POWER_CMD_ALL_STATE = 4;
constexpr size_t POWER_CASCADE_BYTE = 12;
constexpr size_t POWER_CHANNEL_BYTE = 30;
constexpr size_t POWER_HEAD_LEN = 7;
constexpr size_t POWER_STATE_REPLY_LEN = 34;
constexpr size_t POWER_ALL_STATE_REPLY_LEN = 104;

const char* const kAllOffHex =
    "55 bb 00 00 00 01 96 01 1f 00 61 01 00 00 ff ff ff ff ff ff ff ff 04 00 00 f1 00 00 09 00 ff 00 00 00 00 00 00 00 "
    "00 1e 0c";
const char* const kAllOffReplyHex =
    "bb 55 00 00 00 01 96 01 1f 00 61 01 00 00 ff ff ff ff ff ff ff ff 04 00 00 f1 00 00 09 00 ff 00 00 00 00 00 00 00 "
    "00 1e 0c";
const char* const kAllOnHex =
    "55 bb 00 00 00 01 95 01 1f 00 61 01 00 00 ff ff ff ff ff ff ff ff 04 00 00 f1 00 00 09 00 ff 00 00 00 00 00 00 00 "
    "01 1e 0c";
const char* const kAllOnReplyHex =
    "bb 55 00 00 00 01 95 01 1f 00 61 01 00 00 ff ff ff ff ff ff ff ff 04 00 00 f1 00 00 09 00 ff 00 00 00 00 00 00 00 "
    "01 1e 0c";
const char* const kSwitchOnHex =
    "55 bb 00 00 00 01 2c 00 18 00 61 01 00 00 00 00 00 00 00 00 00 00 00 00 00 f1 00 00 02 00 01 01 ac 02";
const char* const kSwitchOffHex =
    "55 bb 00 00 00 01 2c 00 18 00 61 01 00 00 00 00 00 00 00 00 00 00 00 00 00 f1 00 00 02 00 01 00 ac 02";
const char* const kSwitchOnReplyHex =
    "bb 55 00 00 00 01 2c 00 18 00 61 01 00 00 00 00 00 00 00 00 00 00 00 00 00 f1 00 00 02 00 01 01 ac 02";
const char* const kSwitchOffReplyHex =
    "bb 55 00 00 00 01 2c 00 18 00 61 01 00 00 00 00 00 00 00 00 00 00 00 00 00 f1 00 00 02 00 01 00 ac 02";
const char* const kStateHex =
    "55 bb 00 00 00 01 29 00 17 00 41 01 00 00 00 00 00 00 00 00 00 00 00 00 00 f1 00 00 01 00 01 86 02";
const char* const kStateReplyHex =
    "BB 55 00 00 00 01 29 00 18 00 C1 01 00 00 00 00 00 00 00 00 00 00 00 00 00 F1 00 00 02 00 01 01 09 03";
const char* const kAllStateHex =
    "55 bb 00 00 00 01 29 00 56 00 41 01 00 00 00 00 00 00 00 00 00 00 00 00 00 f1 00 00 01 00 00 00 00 00 f1 00 00 01 "
    "00 01 00 00 00 f1 00 00 01 00 02 00 00 00 f1 00 00 01 00 03 00 00 00 f1 00 00 01 00 04 00 00 00 f1 00 00 01 00 05 "
    "00 00 00 f1 00 00 01 00 06 00 00 00 f1 00 00 01 00 07 7e 09";
const char* const kAllStateReplyHex =
    "BB 55 00 00 00 01 29 00 5E 00 C1 01 00 00 00 00 00 00 00 00 00 00 00 00 00 F1 00 00 02 00 00 00 00 00 00 F1 00 00 "
    "02 00 01 01 00 00 00 F1 00 00 02 00 02 00 00 00 00 F1 00 00 02 00 03 01 00 00 00 F1 00 00 02 00 04 00 00 00 00 F1 "
    "00 00 02 00 05 01 00 00 00 F1 00 00 02 00 06 00 00 00 00 F1 00 00 02 00 07 01 12 0A";

// ---- frames ----

// The sum of bytes 0 to n-3 into bytes n-2 (low) and n-1 (high).
void power_sum(std::string* p_frame) {
  const size_t n = p_frame->size();
  uint16_t n_sum = 0;
  for (size_t i = 0; i + 2 < n; ++i) n_sum = static_cast<uint16_t>(n_sum + static_cast<uint8_t>((*p_frame)[i]));
  (*p_frame)[n - 2] = static_cast<char>(n_sum & 0xFF);
  (*p_frame)[n - 1] = static_cast<char>(n_sum >> 8);
}

void store_frame(send_pack_data_t* p_pack, const std::string& str_frame) {
  p_pack->str_data_buf = str_frame;
  p_pack->n_pack_len = static_cast<uint32_t>(str_frame.size());
}

// The template with the cascade id in byte 12 and its sum.
std::string addressed_frame(const send_pack_data_t* p_pack, const char* p_hex) {
  std::string str_frame = driver_hex(p_hex);
  LOGI(LOG_DEVICE, "n_cascadeId:%d", static_cast<int>(p_pack->n_cascadeId));
  str_frame[POWER_CASCADE_BYTE] = static_cast<char>(p_pack->n_cascadeId & 0xFF);
  return str_frame;
}

// Channel (item 0, 1 to 8) and type (item 1, 0 or 1).
int32_t channel_and_type(cJSON* p_params, int32_t* p_channel, int32_t* p_type) {
  int32_t n_ret = driver_param_int(p_params, 0, p_channel);
  if (n_ret < 0) return n_ret;
  LOGI(LOG_DEVICE, "channel:%d", *p_channel);
  if (*p_channel < 1 || *p_channel > 8) {
    LOGE(LOG_DEVICE, "error channel:%d", *p_channel);
    return ORDER_ERR_NOT_ARRAY;
  }
  n_ret = driver_param_int(p_params, 1, p_type);
  if (n_ret < 0) return n_ret;
  LOGI(LOG_DEVICE, "type:%d", *p_type);
  if (*p_type < 0 || *p_type > 1) {
    LOGE(LOG_DEVICE, "error type:%d", *p_type);
    return ORDER_ERR_NOT_ARRAY;
  }
  return 0;
}

// ---- builders ----

int32_t all_frame(send_pack_data_t* p_pack, const char* p_hex) {
  std::string str_frame = addressed_frame(p_pack, p_hex);
  power_sum(&str_frame);
  store_frame(p_pack, str_frame);
  return 0;
}

int32_t power_pack_set_all_power_off_func_default(send_pack_data_t* p_pack, cJSON*) {
  return all_frame(p_pack, kAllOffHex);
}

int32_t power_pack_set_all_power_on_func_default(send_pack_data_t* p_pack, cJSON*) {
  return all_frame(p_pack, kAllOnHex);
}

int32_t power_pack_power_control_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  int32_t n_channel = 0, n_type = 0;
  int32_t n_ret = channel_and_type(p_params, &n_channel, &n_type);
  if (n_ret < 0) return n_ret;
  std::string str_frame = addressed_frame(p_pack, n_type == 1 ? kSwitchOnHex : kSwitchOffHex);
  str_frame[POWER_CHANNEL_BYTE] = static_cast<char>(n_channel - 1);
  power_sum(&str_frame);
  store_frame(p_pack, str_frame);
  // The parser reads the switch value back from the queued copy.
  if (!p_pack->p_param) p_pack->p_param = cJSON_Duplicate(p_params, 1);
  return 0;
}

int32_t power_pack_get_power_state_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  int32_t n_channel = 0, n_type = 0;
  int32_t n_ret = channel_and_type(p_params, &n_channel, &n_type);
  if (n_ret < 0) return n_ret;
  std::string str_frame = addressed_frame(p_pack, kStateHex);
  str_frame[POWER_CHANNEL_BYTE] = static_cast<char>(n_channel - 1);
  power_sum(&str_frame);
  store_frame(p_pack, str_frame);
  return 0;
}

// At cascade id 0 the template as it stands; a cascaded sequencer is asked
// with its id in byte 12 like every other request, or another one on the
// same line would answer for it.
int32_t power_pack_get_power_all_state_func_default(send_pack_data_t* p_pack, cJSON*) {
  std::string str_frame = driver_hex(kAllStateHex);
  if (p_pack->n_cascadeId & 0xFF) {
    str_frame = addressed_frame(p_pack, kAllStateHex);
    power_sum(&str_frame);
  }
  store_frame(p_pack, str_frame);
  return 0;
}

// ---- parsers ----

// The reply's first seven bytes against its template and its byte 12
// against the request's: a cascaded sequencer answers with its own id.
bool reply_head_matches(send_pack_iter_t p_send, const std::string& str_got, const char* p_template_hex) {
  const std::string str_template = driver_hex(p_template_hex);
  if (str_got.size() <= POWER_CASCADE_BYTE || str_got.compare(0, POWER_HEAD_LEN, str_template, 0, POWER_HEAD_LEN) != 0)
    return false;
  return p_send->str_data_buf.size() > POWER_CASCADE_BYTE &&
         str_got[POWER_CASCADE_BYTE] == p_send->str_data_buf[POWER_CASCADE_BYTE];
}

bool reply_size_is(const std::string& str_got, size_t n_size) {
  if (str_got.size() == n_size) return true;
  LOGE(LOG_DEVICE, "p_unpack_size:%d base_size:%d", static_cast<int>(str_got.size()), static_cast<int>(n_size));
  return false;
}

int32_t all_reply(send_pack_iter_t p_send, recv_pack_iter_t p_recv, const char* p_template_hex) {
  if (!reply_head_matches(p_send, p_recv->str_data_buf, p_template_hex)) return 0;
  return driver_answered(p_send, driver_success_list());
}

int32_t power_unpack_set_all_power_off_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return all_reply(p_send, p_recv, kAllOffReplyHex);
}

int32_t power_unpack_set_all_power_on_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return all_reply(p_send, p_recv, kAllOnReplyHex);
}

int32_t power_unpack_power_control_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  if (!p_send->p_param) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
    return ORDER_ERR_NULL;
  }
  int32_t n_type = 0;
  const int32_t n_ret = driver_param_int(p_send->p_param, 1, &n_type);
  if (n_ret < 0) return n_ret;
  LOGI(LOG_DEVICE, "type:%d", n_type);
  if (n_type < 0 || n_type > 1) {
    LOGE(LOG_DEVICE, "error type:%d", n_type);
    return ORDER_ERR_NOT_ARRAY;
  }
  return all_reply(p_send, p_recv, n_type == 1 ? kSwitchOnReplyHex : kSwitchOffReplyHex);
}

int32_t power_unpack_get_power_state_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  const std::string& str_got = p_recv->str_data_buf;
  if (!reply_size_is(str_got, POWER_STATE_REPLY_LEN) || !reply_head_matches(p_send, str_got, kStateReplyHex)) return 0;
  // The reply must be for the channel that was asked.
  if (p_send->str_data_buf.size() <= POWER_CHANNEL_BYTE || str_got[POWER_CHANNEL_BYTE] != p_send->str_data_buf[POWER_CHANNEL_BYTE])
    return 0;
  mio_json_ptr p_list(cJSON_CreateArray());
  cJSON* p_channel = driver_value_item(5, static_cast<uint8_t>(str_got[POWER_CHANNEL_BYTE]) + 1, "channel");
  cJSON* p_state = driver_value_item(5, static_cast<uint8_t>(str_got[POWER_CHANNEL_BYTE + 1]), "type");
  if (!p_list || !p_channel || !p_state || !cJSON_AddNumberToObject(p_channel, "is_key", 1)) {
    cJSON_Delete(p_channel);
    cJSON_Delete(p_state);
    LOGE(LOG_DEVICE, "p_data is null");
    return driver_answered(p_send, nullptr);
  }
  cJSON_AddItemToArray(p_list.get(), p_channel);
  cJSON_AddItemToArray(p_list.get(), p_state);
  return driver_answered(p_send, p_list.release());
}

int32_t power_unpack_get_power_all_state_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  const std::string& str_got = p_recv->str_data_buf;
  if (!reply_size_is(str_got, POWER_ALL_STATE_REPLY_LEN) || !reply_head_matches(p_send, str_got, kAllStateReplyHex))
    return 0;
  uint8_t arr_states[8];
  for (int k = 1; k <= 8; ++k) {
    arr_states[k - 1] = static_cast<uint8_t>(str_got[21 + 10 * k]);
    LOGI(LOG_DEVICE, "id:%d state:%d", k - 1, arr_states[k - 1]);
  }
  return driver_answered(p_send, driver_state_list(arr_states));
}

const match_command_t power_match_pack_data_default_func[] = {
    {POWER_CMD_TYPE, 0, power_pack_set_all_power_off_func_default, power_unpack_set_all_power_off_func_default},
    {POWER_CMD_TYPE, 1, power_pack_set_all_power_on_func_default, power_unpack_set_all_power_on_func_default},
    {POWER_CMD_TYPE, 2, power_pack_power_control_func_default, power_unpack_power_control_func_default},
    {POWER_CMD_TYPE, POWER_CMD_STATE, power_pack_get_power_state_func_default,
     power_unpack_get_power_state_func_default},
    {POWER_CMD_TYPE, POWER_CMD_ALL_STATE, power_pack_get_power_all_state_func_default,
     power_unpack_get_power_all_state_func_default},
};

// All off, all on and the state read take no parameter: an empty list is a
// command too.
constexpr driver_frame_t kPowerFrame = [] {
  driver_frame_t f = driver_frame("power sequencer", power_match_pack_data_default_func);
  f.b_empty_array_check = false;
  return f;
}();

// ---- row functions ----

int32_t pack_send_data_func_power(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index) {
  return driver_frame_send_wait(kPowerFrame, p_pack, p_params, n_index);
}

int32_t get_data_process_func_power(send_pack_data_t* p_pack, cJSON* p_params) {
  return driver_frame_get(kPowerFrame, p_pack, p_params);
}

int32_t unpack_process_func_power(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return driver_frame_unpack(kPowerFrame, p_send, p_recv);
}

int32_t device_state_monitor_process_func_power(device_bind_iter_t it, uint32_t) {
  return driver_frame_probe(it, POWER_CMD_TYPE, POWER_CMD_STATE, driver_probe_params_p2);
}

constexpr driver_monitor_t kPowerMonitor = {POWER_CMD_TYPE,          POWER_CMD_ALL_STATE,       DRIVER_POLL_TIMEOUT_MS,
                                            driver_probe_params_p2,  driver_channel8_cache_new, driver_channel8_cache_free,
                                            driver_channel8_body};

int32_t device_monitor_process_func_power(device_bind_iter_t it, uint32_t n_operate_type) {
  return driver_frame_monitor(kPowerMonitor, it, n_operate_type);
}

constexpr order_driver_ops_t kPowerOps = {pack_send_data_func_power,         get_data_process_func_power,
                                          device_monitor_process_func_power, unpack_process_func_power,
                                          device_state_monitor_process_func_power, nullptr};
constexpr order_driver_model_t kPowerModels[] = {
    {0x7213, &kPowerOps},
};

}  // namespace

extern const order_driver_t order_driver_power = order_driver("power sequencer", kPowerModels);
