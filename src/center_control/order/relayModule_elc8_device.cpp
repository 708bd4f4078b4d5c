// Eight-channel relay module driver: B2 frames with module id FF (all
// relays, one relay, the state query) and FE replies whose byte 5 names the
// command answered. Probed and polled with the query, monitored on the
// eight-channel body.
#include "order/b2_frame.h"
#include "order/driver_frame.h"
#include "order/order_drivers.h"
#include "sdk_log.h"

int ELC8_check_computation(const std::string& str_data) {
  if (str_data.size() != B2_FRAME_LEN) return -1;
  return b2_sum(str_data);
}

namespace {

constexpr uint32_t ELC8_CMD_TYPE = 0;
constexpr uint32_t ELC8_CMD_QUERY = 3;
constexpr uint8_t ELC8_SWITCH = 0xA1;
constexpr uint8_t ELC8_QUERY = 0xA9;

int32_t fixed_frame(send_pack_data_t* p_pack, const char* p_hex) {
  p_pack->str_data_buf = driver_hex(p_hex);
  p_pack->n_pack_len = static_cast<uint32_t>(p_pack->str_data_buf.size());
  return 0;
}

int32_t relay_elc8_pack_set_all_power_on_func_default(send_pack_data_t* p_pack, cJSON*) {
  return fixed_frame(p_pack, "B2 FF A1 FF 00 01 A0 2B");
}

int32_t relay_elc8_pack_set_all_power_off_func_default(send_pack_data_t* p_pack, cJSON*) {
  return fixed_frame(p_pack, "B2 FF A1 FF 00 00 9F 2B");
}

int32_t relay_elc8_pack_get_power_all_state_func_default(send_pack_data_t* p_pack, cJSON*) {
  return fixed_frame(p_pack, "B2 FF A9 00 00 00 A8 2B");
}

// Relay 1 to 8; switch 1 on, any other number off.
int32_t relay_elc8_pack_set_port_on_off_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  std::string str_frame = driver_hex("B2 FF A1 01 00 01 A2 2B");
  int32_t arr[2] = {0, 0};
  int32_t n_ret = b2_params(p_params, 2, arr);
  if (n_ret < 0) return n_ret;
  LOGI(LOG_DEVICE, "channel:%d switch:%d", arr[0], arr[1]);
  if (arr[0] < 1 || arr[0] > 8) {
    LOGE(LOG_DEVICE, "error channel:%d", arr[0]);
    return ORDER_ERR_NOT_ARRAY;
  }
  str_frame[B2_MASK] = static_cast<char>(b2_channel_mask(arr[0]));
  str_frame[B2_VAL] = static_cast<char>(arr[1] == 1 ? 0x01 : 0x00);
  str_frame[B2_SUM] = static_cast<char>(ELC8_check_computation(str_frame));
  p_pack->str_data_buf = str_frame;
  p_pack->n_pack_len = static_cast<uint32_t>(str_frame.size());
  return 0;
}

// Any switch answer ends the switch command in flight; bytes after the
// eighth and the checksum are not looked at.
int32_t relay_elc8_unpack_get_back_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  const std::string& str_got = p_recv->str_data_buf;
  LOGI(LOG_DEVICE, "the size max %d %d ", static_cast<int>(str_got.size()), static_cast<int>(B2_FRAME_LEN));
  if (str_got.size() < B2_FRAME_LEN || static_cast<uint8_t>(str_got[0]) != 0xFE ||
      static_cast<uint8_t>(str_got[5]) != ELC8_SWITCH || static_cast<uint8_t>(str_got[7]) != 0xEF)
    return 0;
  return driver_answered(p_send, driver_one_item_list(5, 1, "type"));
}

int32_t relay_elc8_unpack_get_power_all_state_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  const std::string& str_got = p_recv->str_data_buf;
  if (str_got.size() != B2_FRAME_LEN || static_cast<uint8_t>(str_got[0]) != 0xFE ||
      static_cast<uint8_t>(str_got[5]) != ELC8_QUERY || static_cast<uint8_t>(str_got[7]) != 0xEF ||
      static_cast<uint8_t>(str_got[B2_SUM]) != ELC8_check_computation(str_got))
    return 0;
  const uint8_t n_bits = static_cast<uint8_t>(str_got[3]);
  LOGI(LOG_DEVICE, "PSC port open state :%d ", n_bits);
  uint8_t arr_states[8];
  for (int i = 0; i < 8; ++i) arr_states[i] = static_cast<uint8_t>((n_bits >> i) & 1);
  return driver_answered(p_send, driver_state_list(arr_states));
}

const match_command_t relay_elc8_match_pack_data_default_func[] = {
    {ELC8_CMD_TYPE, 0, relay_elc8_pack_set_all_power_on_func_default, relay_elc8_unpack_get_back_func_default},
    {ELC8_CMD_TYPE, 1, relay_elc8_pack_set_all_power_off_func_default, relay_elc8_unpack_get_back_func_default},
    {ELC8_CMD_TYPE, 2, relay_elc8_pack_set_port_on_off_func_default, relay_elc8_unpack_get_back_func_default},
    {ELC8_CMD_TYPE, ELC8_CMD_QUERY, relay_elc8_pack_get_power_all_state_func_default,
     relay_elc8_unpack_get_power_all_state_func_default},
};

// The eight-channel relay module's lookup logs no item count; all on, all off
// and the state read take no parameter, so an empty list is a command too.
constexpr driver_frame_t kElc8Frame = [] {
  driver_frame_t f = driver_frame("8-channel relay module", relay_elc8_match_pack_data_default_func);
  f.b_item_num_log = false;
  f.b_empty_array_check = false;
  return f;
}();

int32_t pack_send_data_func_relay_elc8(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index) {
  return driver_frame_send_wait(kElc8Frame, p_pack, p_params, n_index);
}

int32_t get_data_process_func_relay_elc8(send_pack_data_t* p_pack, cJSON* p_params) {
  return driver_frame_get(kElc8Frame, p_pack, p_params);
}

int32_t unpack_process_func_relay_elc8(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return driver_frame_unpack(kElc8Frame, p_send, p_recv);
}

int32_t device_state_monitor_process_func_relay_elc8(device_bind_iter_t it, uint32_t) {
  return driver_frame_probe(it, ELC8_CMD_TYPE, ELC8_CMD_QUERY, driver_probe_params_p1);
}

constexpr driver_monitor_t kElc8Monitor = {ELC8_CMD_TYPE,          ELC8_CMD_QUERY,            DRIVER_POLL_TIMEOUT_MS,
                                           driver_probe_params_p1, driver_channel8_cache_new, driver_channel8_cache_free,
                                           driver_channel8_body};

int32_t device_monitor_process_func_relay_elc8(device_bind_iter_t it, uint32_t n_operate_type) {
  return driver_frame_monitor(kElc8Monitor, it, n_operate_type);
}

constexpr order_driver_ops_t kElc8Ops = {pack_send_data_func_relay_elc8,         get_data_process_func_relay_elc8,
                                         device_monitor_process_func_relay_elc8, unpack_process_func_relay_elc8,
                                         device_state_monitor_process_func_relay_elc8, nullptr};
constexpr order_driver_model_t kRelayElc8Models[] = {
    {0xF0052A, &kElc8Ops},
};

}  // namespace

extern const order_driver_t order_driver_relay_elc8 = order_driver("8-channel relay module", kRelayElc8Models);
