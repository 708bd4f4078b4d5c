// Video matrix driver: ASCII switch commands ending in a full stop
// ("2x5.", "12x1,3.", "3all.", "all1."), sent once without an answer and
// reported at once.
#include <string>

#include "order/driver_frame.h"
#include "order/order_drivers.h"
#include "sdk_log.h"

namespace {

void store_text(send_pack_data_t* p_pack, const std::string& str_text) {
  p_pack->str_data_buf = str_text;
  p_pack->n_pack_len = static_cast<uint32_t>(str_text.size());
}

int32_t builder_end(int32_t n_ret) {
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

int32_t power_pack_switch_channel_video_matrix_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  int n_in = 0;
  int n_out = 0;
  int32_t n_ret = driver_param_int(p_params, 0, &n_in);
  if (n_ret == 0) n_ret = driver_param_int(p_params, 1, &n_out);
  if (n_ret < 0) return builder_end(n_ret);
  LOGI(LOG_DEVICE, "in:%d out:%d", n_in, n_out);
  store_text(p_pack, std::to_string(n_in) + "x" + std::to_string(n_out) + ".");
  return builder_end(0);
}

// The output list is the client's string as it stands.
int32_t power_pack_switch_multi_channel_video_matrix_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  int n_in = 0;
  int32_t n_ret = driver_param_int(p_params, 0, &n_in);
  if (n_ret < 0) return builder_end(n_ret);
  cJSON* p_list = mio_json_getobjectitem(mio_json_getarrayitem(p_params, 1), "val");
  if (!p_list) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
    return builder_end(ORDER_ERR_NULL);
  }
  if (!mio_json_isstring(p_list)) {
    LOGE(LOG_CENTRAL_CTRL, "p_arg_data_1->type not cJSON_Number");
    return builder_end(ORDER_ERR_NOT_ARRAY);
  }
  LOGI(LOG_DEVICE, "in:%d out:%s", n_in, p_list->valuestring);
  store_text(p_pack, std::to_string(n_in) + "x" + p_list->valuestring + ".");
  return builder_end(0);
}

int32_t power_pack_direct_channel_video_matrix_on_func_default(send_pack_data_t* p_pack, cJSON*) {
  LOGI(LOG_DEVICE, "start");
  store_text(p_pack, "all1.");
  return builder_end(0);
}

int32_t power_pack_switch_all_channel_video_matrix_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  int n_in = 0;
  int32_t n_ret = driver_param_int(p_params, 0, &n_in);
  if (n_ret < 0) return builder_end(n_ret);
  LOGI(LOG_DEVICE, "in:%d", n_in);
  store_text(p_pack, std::to_string(n_in) + "all.");
  return builder_end(0);
}

const match_command_t video_matrix_match_pack_data_default_func[] = {
    {0, 0, power_pack_switch_channel_video_matrix_on_func_default, nullptr},
    {0, 1, power_pack_switch_multi_channel_video_matrix_on_func_default, nullptr},
    {0, 2, power_pack_direct_channel_video_matrix_on_func_default, nullptr},
    {0, 3, power_pack_switch_all_channel_video_matrix_on_func_default, nullptr},
};

// The direct channel reads no parameter: an empty list is a command too.
constexpr driver_frame_t kVideoMatrixFrame = [] {
  driver_frame_t f = driver_frame("video matrix", video_matrix_match_pack_data_default_func);
  f.b_empty_array_check = false;
  return f;
}();

int32_t pack_send_data_func_video_matrix(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index) {
  return driver_frame_send_fire(kVideoMatrixFrame, p_pack, p_params, n_index);
}

int32_t get_data_process_func_video_matrix(send_pack_data_t* p_pack, cJSON* p_params) {
  return driver_frame_get(kVideoMatrixFrame, p_pack, p_params);
}

constexpr order_driver_ops_t kVideoMatrixOps = {pack_send_data_func_video_matrix, get_data_process_func_video_matrix,
                                                nullptr, nullptr, nullptr, nullptr};
constexpr order_driver_model_t kVideoMatrixModels[] = {
    {0xF004EE, &kVideoMatrixOps}, {0xF004EF, &kVideoMatrixOps}, {0xF004F0, &kVideoMatrixOps},
};

}  // namespace

extern const order_driver_t order_driver_video_matrix = order_driver("video matrix", kVideoMatrixModels);
