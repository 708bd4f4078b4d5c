// Multimedia player driver (QZ series): play, pause, stop and volume, each
// one 55 AA register write from a fixed template; any frame holding the
// reply head AA 55 00 acknowledges the waiting command.
#include "order/driver_frame.h"
#include "order/order_drivers.h"
#include "order/register_frame.h"
#include "sdk_log.h"

namespace {

// Up to the data; the last data byte of play and set volume carries the
// argument, the checksum is sealed after it.
const char* const kPlayHex = "55 AA 00 01 FC 00 08 00 00 00 01 00 0C 00 00 00 02 00 02 00";
const char* const kSetVolumeHex = "55 AA 00 01 FC 00 08 00 00 00 01 00 06 00 00 00 01 00 00";
const char* const kStopHex = "55 AA 00 01 FC 00 08 00 00 00 01 00 0C 00 00 00 01 00 05";
// By action value.
const char* const kPauseHex[] = {
    "55 AA 00 01 FC 00 08 00 00 00 01 00 0C 00 00 00 01 00 03",
    "55 AA 00 01 FC 00 08 00 00 00 01 00 0C 00 00 00 01 00 04",
};
const char* const kVolumeActionHex[] = {
    "55 AA 00 01 FC 00 07 00 00 00 01 00 06 00 00 00 01 00 00",
    "55 AA 00 01 FC 00 07 00 00 00 01 00 07 00 00 00 01 00 00",
    "55 AA 00 01 FC 00 08 00 00 00 01 00 05 00 00 00 01 00 00",
    "55 AA 00 01 FC 00 08 00 00 00 01 00 05 00 00 00 01 00 01",
};
const char* const kReplyHeadHex = "aa 55 00";

// The template, its last data byte set to n_arg when asked, sealed.
int32_t store_frame(send_pack_data_t* p_pack, const char* p_hex, const int* p_arg = nullptr) {
  std::string str_frame = driver_hex(p_hex);
  if (p_arg) str_frame.back() = static_cast<char>(*p_arg & 0xFF);
  str_frame.append(2, '\0');
  register_frame_seal(&str_frame);
  p_pack->str_data_buf = str_frame;
  p_pack->n_pack_len = static_cast<uint32_t>(str_frame.size());
  return 0;
}

// The argument of element 0, logged with p_log_fmt.
int32_t read_argument(cJSON* p_params, const char* p_log_fmt, int* p_arg) {
  const int32_t n_ret = driver_param_int(p_params, 0, p_arg);
  if (n_ret == 0) LOGI(LOG_DEVICE, p_log_fmt, *p_arg);
  return n_ret;
}

// An action picks one of n templates; any other value is refused, as every
// builder refuses an action it has no template for.
int32_t store_action_frame(send_pack_data_t* p_pack, cJSON* p_params, const char* p_log_fmt,
                           const char* const* p_templates, int n_templates) {
  int n_action = 0;
  int32_t n_ret = read_argument(p_params, p_log_fmt, &n_action);
  if (n_ret < 0) return n_ret;
  if (n_action < 0 || n_action >= n_templates) {
    LOGE(LOG_DEVICE, "error action:%d", n_action);
    return ORDER_ERR_NOT_ARRAY;
  }
  return store_frame(p_pack, p_templates[n_action]);
}

int32_t multimedia_player_QZ_program_play_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  int n_program = 0;
  const int32_t n_ret = read_argument(p_params, "program Play ID:%d ", &n_program);
  return n_ret < 0 ? n_ret : store_frame(p_pack, kPlayHex, &n_program);
}

int32_t multimedia_player_QZ_program_pause_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return store_action_frame(p_pack, p_params, "action:%d", kPauseHex, 2);
}

int32_t multimedia_player_QZ_program_stop_on_func_default(send_pack_data_t* p_pack, cJSON*) {
  return store_frame(p_pack, kStopHex);
}

int32_t multimedia_player_QZ_set_volume_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  int n_volume = 0;
  const int32_t n_ret = read_argument(p_params, "Volume :%d ", &n_volume);
  return n_ret < 0 ? n_ret : store_frame(p_pack, kSetVolumeHex, &n_volume);
}

int32_t multimedia_player_QZ_control_volume_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return store_action_frame(p_pack, p_params, "Volume action:%d ", kVolumeActionHex, 4);
}

// The reply head anywhere in the received bytes acknowledges.
int32_t multimedia_player_QZ_unpack_check_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  if (p_recv->str_data_buf.find(driver_hex(kReplyHeadHex)) == std::string::npos) {
    LOGI(LOG_DEVICE, "packet  not match");
    return 0;
  }
  return driver_answered(p_send, driver_one_item_list(5, 1, "4.2"));
}

const match_command_t multimedia_player_QZ_match_pack_data_default_func[] = {
    {0, 0, multimedia_player_QZ_program_play_on_func_default, multimedia_player_QZ_unpack_check_func_default},
    {0, 1, multimedia_player_QZ_program_pause_on_func_default, multimedia_player_QZ_unpack_check_func_default},
    {0, 2, multimedia_player_QZ_program_stop_on_func_default, multimedia_player_QZ_unpack_check_func_default},
    {0, 3, multimedia_player_QZ_program_play_on_func_default, multimedia_player_QZ_unpack_check_func_default},
    {0, 4, multimedia_player_QZ_set_volume_on_func_default, multimedia_player_QZ_unpack_check_func_default},
    {0, 5, multimedia_player_QZ_control_volume_on_func_default, multimedia_player_QZ_unpack_check_func_default},
};

// Stop reads no parameter: an empty list is a command too.
constexpr driver_frame_t kMultimediaFrame = [] {
  driver_frame_t f = driver_frame("multimedia player", multimedia_player_QZ_match_pack_data_default_func);
  f.b_empty_array_check = false;
  return f;
}();

int32_t pack_send_data_func_multimedia_player(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index) {
  return driver_frame_send_wait(kMultimediaFrame, p_pack, p_params, n_index);
}

int32_t get_data_process_func_multimedia_player(send_pack_data_t* p_pack, cJSON* p_params) {
  return driver_frame_get(kMultimediaFrame, p_pack, p_params);
}

int32_t unpack_process_func_multimedia_player(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return driver_frame_unpack(kMultimediaFrame, p_send, p_recv);
}

constexpr order_driver_ops_t kMultimediaOps = {pack_send_data_func_multimedia_player,
                                               get_data_process_func_multimedia_player,
                                               nullptr,
                                               unpack_process_func_multimedia_player,
                                               nullptr,
                                               nullptr};
constexpr order_driver_model_t kMultimediaPlayerModels[] = {
    {0xF0051D, &kMultimediaOps}, {0xF0051E, &kMultimediaOps}, {0xF0051F, &kMultimediaOps},
    {0xF00520, &kMultimediaOps},
};

}  // namespace

extern const order_driver_t order_driver_multimedia_player = order_driver("multimedia player", kMultimediaPlayerModels);
