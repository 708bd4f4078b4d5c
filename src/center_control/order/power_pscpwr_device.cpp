// PSC power controller driver: eight ports behind fixed six-byte frames
// 55 01 00 port op AA without a checksum; every reply carries the port
// states in byte 2. Probed and polled with the state read, monitored on the
// eight-channel body.
#include "order/driver_frame.h"
#include "order/order_drivers.h"
#include "sdk_log.h"

namespace {

constexpr uint32_t PSC_CMD_TYPE = 0;
constexpr uint32_t PSC_CMD_READ = 3;
constexpr size_t PSC_PORT_BYTE = 3;
constexpr size_t PSC_OP_BYTE = 4;

int32_t fixed_frame(send_pack_data_t* p_pack, const char* p_hex) {
  p_pack->str_data_buf = driver_hex(p_hex);
  p_pack->n_pack_len = static_cast<uint32_t>(p_pack->str_data_buf.size());
  return 0;
}

int32_t pscpwr_pack_set_all_power_on_func_default(send_pack_data_t* p_pack, cJSON*) {
  return fixed_frame(p_pack, "55 01 00 10 F0 AA");
}

int32_t pscpwr_pack_set_all_power_off_func_default(send_pack_data_t* p_pack, cJSON*) {
  return fixed_frame(p_pack, "55 01 00 10 f1 AA");
}

int32_t pscpwr_pack_get_power_all_state_func_default(send_pack_data_t* p_pack, cJSON*) {
  return fixed_frame(p_pack, "55 01 00 10 FA AA");
}

// Port 0 to 8 (tested after both items are read), switch 1 on, else off.
int32_t pscpwr_pack_set_port_on_off_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  std::string str_frame = driver_hex("55 01 00 00 F0 AA");
  int32_t n_port = 0, n_switch = 0;
  int32_t n_ret = driver_param_int(p_params, 0, &n_port);
  if (n_ret < 0) return n_ret;
  LOGI(LOG_DEVICE, "channel:%d", n_port);
  n_ret = driver_param_int(p_params, 1, &n_switch);
  if (n_ret < 0) return n_ret;
  LOGI(LOG_DEVICE, "switch:%d", n_switch);
  if (n_port < 0 || n_port > 8) {
    LOGE(LOG_DEVICE, "error channel:%d", n_port);
    return ORDER_ERR_NOT_ARRAY;
  }
  str_frame[PSC_PORT_BYTE] = static_cast<char>(n_port);
  str_frame[PSC_OP_BYTE] = static_cast<char>(n_switch == 1 ? 0xF0 : 0xF1);
  p_pack->str_data_buf = str_frame;
  p_pack->n_pack_len = static_cast<uint32_t>(str_frame.size());
  return 0;
}

// Any well-framed reply answers whichever command waits: all four carry
// the port states.
int32_t pscpwr_unpack_all_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  const std::string str_template = driver_hex("55 01 00 00 F5 AA");
  const std::string& str_got = p_recv->str_data_buf;
  if (str_got.size() != str_template.size() || str_got[0] != str_template[0] || str_got[1] != str_template[1] ||
      str_got[5] != str_template[5])
    return 0;
  const uint8_t n_bits = static_cast<uint8_t>(str_got[2]);
  LOGI(LOG_DEVICE, "PSC port open state :%d ", n_bits);
  uint8_t arr_states[8];
  for (int i = 0; i < 8; ++i) arr_states[i] = static_cast<uint8_t>((n_bits >> i) & 1);
  return driver_answered(p_send, driver_state_list(arr_states));
}

const match_command_t pscpwr_match_pack_data_default_func[] = {
    {PSC_CMD_TYPE, 0, pscpwr_pack_set_all_power_on_func_default, pscpwr_unpack_all_func_default},
    {PSC_CMD_TYPE, 1, pscpwr_pack_set_all_power_off_func_default, pscpwr_unpack_all_func_default},
    {PSC_CMD_TYPE, 2, pscpwr_pack_set_port_on_off_func_default, pscpwr_unpack_all_func_default},
    {PSC_CMD_TYPE, PSC_CMD_READ, pscpwr_pack_get_power_all_state_func_default, pscpwr_unpack_all_func_default},
};

// All on, all off and the state read take no parameter: an empty list is a
// command too.
constexpr driver_frame_t kPscFrame = [] {
  driver_frame_t f = driver_frame("power controller (PSC)", pscpwr_match_pack_data_default_func);
  f.b_empty_array_check = false;
  return f;
}();

int32_t pack_send_data_func_pscpwr(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index) {
  return driver_frame_send_wait(kPscFrame, p_pack, p_params, n_index);
}

int32_t get_data_process_func_pscpwr(send_pack_data_t* p_pack, cJSON* p_params) {
  return driver_frame_get(kPscFrame, p_pack, p_params);
}

int32_t unpack_process_func_pscpwr(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return driver_frame_unpack(kPscFrame, p_send, p_recv);
}

int32_t device_state_monitor_process_func_pscpwr(device_bind_iter_t it, uint32_t) {
  return driver_frame_probe(it, PSC_CMD_TYPE, PSC_CMD_READ, driver_probe_params_p1);
}

constexpr driver_monitor_t kPscMonitor = {PSC_CMD_TYPE,           PSC_CMD_READ,              DRIVER_POLL_TIMEOUT_MS,
                                          driver_probe_params_p1, driver_channel8_cache_new, driver_channel8_cache_free,
                                          driver_channel8_body};

int32_t device_monitor_process_func_pscpwr(device_bind_iter_t it, uint32_t n_operate_type) {
  return driver_frame_monitor(kPscMonitor, it, n_operate_type);
}

constexpr order_driver_ops_t kPscpwrOps = {pack_send_data_func_pscpwr,         get_data_process_func_pscpwr,
                                           device_monitor_process_func_pscpwr, unpack_process_func_pscpwr,
                                           device_state_monitor_process_func_pscpwr, nullptr};
constexpr order_driver_model_t kPscpwrModels[] = {
    {0xF00528, &kPscpwrOps}, {0xF00529, &kPscpwrOps},
};

}  // namespace

extern const order_driver_t order_driver_pscpwr = order_driver("power controller (PSC)", kPscpwrModels);
