// DALI lighting gateway driver: fixed 55 AA frames with the light's short
// address and one value byte, sent once without an answer and reported at
// once; what the gateway sends back ends no command.
#include <string>

#include "order/driver_frame.h"
#include "order/order_drivers.h"
#include "sdk_log.h"

namespace {

constexpr int DALI_SHORT_ADDRESSES = 64;
constexpr int DALI_ADDRESS_OFFSET = 8;
constexpr uint8_t DALI_SHORT_ADDRESS_MARK = 0x02;
constexpr int DALI_ONE_BYTE_DATA = 14;
constexpr int DALI_FOUR_BYTE_DATA = 17;

// Light id (item 0) and value (item 1) into the template: the id's short
// address when below 64, the value byte from value_of.
int32_t dali_frame(send_pack_data_t* p_pack, cJSON* p_params, const char* p_hex, int n_value_at,
                   uint8_t (*value_of)(int), const char* p_log) {
  LOGI(LOG_DEVICE, "start");
  std::string str_frame = driver_hex(p_hex);
  int n_id = 0;
  int n_value = 0;
  int32_t n_ret = driver_param_int(p_params, 0, &n_id);
  if (n_ret == 0) n_ret = driver_param_int(p_params, 1, &n_value);
  if (n_ret == 0) {
    LOGI(LOG_DEVICE, p_log, n_id, n_value);
    if (n_id < DALI_SHORT_ADDRESSES) {
      str_frame[DALI_ADDRESS_OFFSET] = static_cast<char>(DALI_SHORT_ADDRESS_MARK);
      str_frame[DALI_ADDRESS_OFFSET + 1] = static_cast<char>(static_cast<uint32_t>(n_id) & 0xFF);
    }
    str_frame[n_value_at] = static_cast<char>(value_of(n_value));
    p_pack->str_data_buf = str_frame;
    p_pack->n_pack_len = static_cast<uint32_t>(str_frame.size());
  }
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

uint8_t low_byte(int n) { return static_cast<uint8_t>(static_cast<uint32_t>(n) & 0xFF); }
uint8_t switch_on(int n) { return n == 1 ? 0x01 : 0x00; }
uint8_t add_or_delete(int n) { return n == 1 ? 0x00 : 0x01; }

int32_t lightadj_pack_set_light_on_off_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return dali_frame(p_pack, p_params, "55 AA 02 AA 01 08 00 07 00 00 01 01 00 01 01 AA", DALI_ONE_BYTE_DATA, switch_on,
                    "light adj dali64  id:%d switch:%d");
}
int32_t lightadj_pack_set_light_val_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return dali_frame(p_pack, p_params, "55 AA 02 AA 01 08 00 0A 00 00 03 02 00 04 00 00 00 FE AA", DALI_FOUR_BYTE_DATA,
                    low_byte, "light adj dali64 id:%d value:%d");
}
int32_t lightadj_pack_set_temp_val_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return dali_frame(p_pack, p_params, "55 AA 02 AA 01 08 00 0A 00 00 04 02 00 04 00 00 00 FE AA", DALI_FOUR_BYTE_DATA,
                    low_byte, "light adj dali64 id:%d value:%d");
}
int32_t lightadj_pack_set_light_add_del_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return dali_frame(p_pack, p_params, "55 AA 02 AA 01 08 00 07 00 00 02 04 00 01 01 AA", DALI_ONE_BYTE_DATA,
                    add_or_delete, "light adj dali64 id:%d value:%d");
}
int32_t lightadj_pack_set_light_scene_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return dali_frame(p_pack, p_params, "55 AA 02 AA 01 08 00 07 00 00 06 04 00 01 01 AA", DALI_ONE_BYTE_DATA, low_byte,
                    "light adj dali64 id:%d value:%d");
}

const match_command_t lightadj_match_pack_data_default_func[] = {
    {0, 0, lightadj_pack_set_light_on_off_func_default, nullptr},
    {0, 1, lightadj_pack_set_light_val_func_default, nullptr},
    {0, 2, lightadj_pack_set_temp_val_func_default, nullptr},
    {0, 3, lightadj_pack_set_light_add_del_func_default, nullptr},
    {0, 4, lightadj_pack_set_light_scene_func_default, nullptr},
};

constexpr driver_frame_t kLightadjFrame = [] {
  driver_frame_t f = driver_frame("DALI lighting gateway", lightadj_match_pack_data_default_func);
  f.b_send_detail_log = true;
  // An empty list reaches the builders, which answer -1000 for it.
  f.b_empty_array_check = false;
  return f;
}();

}  // namespace

int32_t pack_send_data_func_lightadj(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index) {
  return driver_frame_send_fire(kLightadjFrame, p_pack, p_params, n_index);
}

int32_t get_data_process_func_lightadj(send_pack_data_t* p_pack, cJSON* p_params) {
  return driver_frame_get(kLightadjFrame, p_pack, p_params);
}

// No row has a parser: every offer is logged as a miss and changes nothing.
int32_t unpack_process_func_lightadj(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return driver_frame_unpack(kLightadjFrame, p_send, p_recv);
}

namespace {

constexpr order_driver_ops_t kLightAdjOps = {pack_send_data_func_lightadj, get_data_process_func_lightadj, nullptr,
                                             unpack_process_func_lightadj, nullptr, nullptr};
constexpr order_driver_model_t kLightadjModels[] = {
    {0xF0052D, &kLightAdjOps},
};

}  // namespace

extern const order_driver_t order_driver_lightadj = order_driver("DALI lighting gateway", kLightadjModels);
