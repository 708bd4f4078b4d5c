// Paperless presentation system driver (paperless_system.h).
#include "order/paperless_system.h"

#include <cstdio>
#include <string>

#include "order/driver_frame.h"
#include "order/order_drivers.h"
#include "sdk_log.h"

namespace {

// "%08X" of a 32-bit id as four byte tokens.
std::string id_tokens(int n_id) {
  char buf[16];
  snprintf(buf, sizeof(buf), "%08X", static_cast<unsigned int>(n_id));
  LOGI(LOG_DEVICE, "str_temp:%s", buf);
  std::string out;
  for (int i = 0; i < 8; i += 2) out += std::string(buf + i, 2) + " ";
  return out;
}

// Room id, device id and action (0 or 1, whose codes the row gives).
int32_t paperless_frame(send_pack_data_t* p_pack, cJSON* p_params, uint8_t n_code_0, uint8_t n_code_1) {
  LOGI(LOG_DEVICE, "start");
  int v[3] = {};
  int32_t n_ret = 0;
  for (int i = 0; i < 3 && n_ret == 0; ++i) n_ret = driver_param_int(p_params, i, &v[i]);
  if (n_ret == 0) {
    LOGI(LOG_DEVICE, "room id:%d device id:%d action:%d", v[0], v[1], v[2]);
    // Any other action would go out as a frame without its action code.
    if (v[2] != 0 && v[2] != 1) {
      LOGE(LOG_CENTRAL_CTRL, "action:%d error", v[2]);
      n_ret = ORDER_ERR_NOT_ARRAY;
    }
  }
  if (n_ret == 0) {
    char code[4];
    snprintf(code, sizeof(code), "%02X", v[2] == 0 ? n_code_0 : n_code_1);
    std::string str_text = "4E 4F " + id_tokens(v[0]) + id_tokens(v[1]) + code;
    LOGI(LOG_DEVICE, "str_base_data:%s", str_text.c_str());
    str_convert_data_process(&str_text, &p_pack->str_data_buf);
    p_pack->n_pack_len = static_cast<uint32_t>(p_pack->str_data_buf.size());
  }
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

int32_t paperless_system_screen_action_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return paperless_frame(p_pack, p_params, 0x01, 0x02);
}

int32_t paperless_system_power_action_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return paperless_frame(p_pack, p_params, 0x05, 0x04);
}

const match_command_t paperless_system_match_pack_data_default_func[] = {
    {0, 0, paperless_system_screen_action_on_func_default, nullptr},
    {0, 1, paperless_system_power_action_on_func_default, nullptr},
};

// An empty list reaches the builders, which answer -1000 for it.
constexpr driver_frame_t kPaperlessFrame = [] {
  driver_frame_t f = driver_frame("paperless system", paperless_system_match_pack_data_default_func);
  f.b_empty_array_check = false;
  return f;
}();

}  // namespace

int32_t pack_send_data_func_paperless_system(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index) {
  return driver_frame_send_fire(kPaperlessFrame, p_pack, p_params, n_index);
}

int32_t get_data_process_func_paperless_system(send_pack_data_t* p_pack, cJSON* p_params) {
  return driver_frame_get(kPaperlessFrame, p_pack, p_params);
}

// Looks for the text "4E 4F", not for the bytes.
int32_t paperless_system_unpack_check_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  if (p_recv->str_data_buf.find("4E 4F") == std::string::npos) {
    LOGI(LOG_DEVICE, "packet  not match");
    return 0;
  }
  LOGI(LOG_DEVICE, "match packId:%d success", static_cast<int>(p_send->n_pack_id));
  p_send->e_result = PACK_MATCH_SUCCEES;
  p_send->p_result_data = driver_one_item_list(5, 1, "4.2");
  return p_send->p_result_data ? 0 : ORDER_ERR_NO_MEMORY;
}

int32_t unpack_process_func_paperless_system(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return driver_frame_unpack(kPaperlessFrame, p_send, p_recv);
}

namespace {

constexpr order_driver_ops_t kPaperlessOps = {pack_send_data_func_paperless_system,
                                              get_data_process_func_paperless_system,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr};
constexpr order_driver_model_t kPaperlessSystemModels[] = {
    {0xF00518, &kPaperlessOps}, {0xF00519, &kPaperlessOps}, {0xF0051A, &kPaperlessOps},
    {0xF0051B, &kPaperlessOps}, {0xF0051C, &kPaperlessOps},
};

}  // namespace

extern const order_driver_t order_driver_paperless_system =
    order_driver("paperless presentation system", kPaperlessSystemModels);
