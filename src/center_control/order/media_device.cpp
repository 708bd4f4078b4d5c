// Media player driver: the "CC 55 CC 55" frames of programme play, pause,
// stop and switch, volume, voice on and off (no answer) and previous and
// next presentation page (answered). The HTTPS variant is not written yet:
// its row uses the shared not-built functions.
#include "heap_trim.h"

#include "order/driver_frame.h"
#include "order/order_drivers.h"
#include "sdk_log.h"

namespace {

// Offset of the parameter byte in the programme and volume frames.
constexpr size_t MEDIA_PARAM_OFFSET = 16;
constexpr size_t MEDIA_PAGE_REPLY_LEN = 17;
constexpr uint8_t MEDIA_CODE_PREVIOUS_PAGE = 0x1E;
constexpr uint8_t MEDIA_CODE_NEXT_PAGE = 0x1F;
// A player needs this long after answering a page command.
constexpr uint32_t MEDIA_REPLY_PAUSE_MS = 50;

const char* const kPlayHex = "CC 55 CC 55 01 00 00 01 02 00 08 00 0F 01 04 00 00 00 00 00";
const char* const kPauseHex = "CC 55 CC 55 01 00 00 01 02 00 08 00 85 00 04 00 00 00 00 00";
const char* const kStopHex = "CC 55 CC 55 01 00 00 01 02 00 08 00 10 01 04 00 00 00 00 00";
const char* const kSwitchHex = "CC 55 CC 55 01 00 00 01 02 00 08 00 84 00 04 00 00 00 00 00";
const char* const kVolumeHex = "CC 55 CC 55 01 00 00 01 02 00 05 00 08 01 01 00 00";
const char* const kVoiceOffHex = "CC 55 CC 55 01 00 00 01 02 00 04 00 07 01 00 00";
const char* const kVoiceOnHex = "CC 55 CC 55 01 00 00 01 02 00 04 00 06 01 00 00";
// Header, then "QVServer" and 28 zero bytes.
#define MEDIA_PAGE_TAIL                                                                                     \
  " 51 56 53 65 72 76 65 72 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00" \
  " 00 00"
const char* const kPreviousPageHex = "CC 55 CC 55 01 00 00 01 02 00 28 00 1E 01 24 00" MEDIA_PAGE_TAIL;
const char* const kNextPageHex = "CC 55 CC 55 01 00 00 01 02 00 28 00 1F 01 24 00" MEDIA_PAGE_TAIL;

void store_frame(send_pack_data_t* p_pack, const std::string& str_frame) {
  p_pack->str_data_buf = str_frame;
  p_pack->n_pack_len = static_cast<uint32_t>(str_frame.size());
}

// Play, pause, stop and switch: the programme number less one, low byte.
int32_t program_frame(send_pack_data_t* p_pack, cJSON* p_params, const char* p_hex) {
  LOGI(LOG_DEVICE, "start");
  std::string str_frame = driver_hex(p_hex);
  int32_t n_val = 0;
  int32_t n_ret = driver_param_int(p_params, 0, &n_val);
  if (n_ret == 0) {
    LOGI(LOG_DEVICE, "programId:%d", n_val);
    str_frame[MEDIA_PARAM_OFFSET] = static_cast<char>((n_val - 1) & 0xFF);
    store_frame(p_pack, str_frame);
    p_pack->n_ack_state = 0;
  }
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

int32_t media_pack_set_program_play_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return program_frame(p_pack, p_params, kPlayHex);
}
int32_t media_pack_set_program_pause_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return program_frame(p_pack, p_params, kPauseHex);
}
int32_t media_pack_set_program_stop_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return program_frame(p_pack, p_params, kStopHex);
}
int32_t media_pack_set_program_switch_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return program_frame(p_pack, p_params, kSwitchHex);
}

int32_t media_pack_set_volume_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  std::string str_frame = driver_hex(kVolumeHex);
  int32_t n_val = 0;
  int32_t n_ret = driver_param_int(p_params, 0, &n_val);
  if (n_ret == 0) {
    LOGI(LOG_DEVICE, "volume:%d", n_val);
    str_frame[MEDIA_PARAM_OFFSET] = static_cast<char>(n_val & 0xFF);
    store_frame(p_pack, str_frame);
    p_pack->n_ack_state = 0;
  }
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

int32_t voice_frame(send_pack_data_t* p_pack, const char* p_hex) {
  LOGI(LOG_DEVICE, "start");
  store_frame(p_pack, driver_hex(p_hex));
  p_pack->n_ack_state = 0;
  LOGI(LOG_DEVICE, "end ret :%d", 0);
  return 0;
}
int32_t media_pack_set_close_voice_func_default(send_pack_data_t* p_pack, cJSON*) {
  return voice_frame(p_pack, kVoiceOffHex);
}
int32_t media_pack_set_open_voice_func_default(send_pack_data_t* p_pack, cJSON*) {
  return voice_frame(p_pack, kVoiceOnHex);
}

// Page commands are answered: n_ack_state stays 1.
int32_t page_frame(send_pack_data_t* p_pack, const char* p_hex) {
  LOGI(LOG_DEVICE, "start");
  store_frame(p_pack, driver_hex(p_hex));
  LOGI(LOG_DEVICE, "end ret :%d", 0);
  return 0;
}
int32_t media_pack_set_ppt_previous_page_switch_func_default(send_pack_data_t* p_pack, cJSON*) {
  return page_frame(p_pack, kPreviousPageHex);
}
int32_t media_pack_set_ppt_next_page_switch_func_default(send_pack_data_t* p_pack, cJSON*) {
  return page_frame(p_pack, kNextPageHex);
}

// A page reply: 17 bytes, byte 11 zero and byte 12 the command's code;
// nothing else of it is looked at.
int32_t page_reply(send_pack_iter_t p_send, recv_pack_iter_t p_recv, uint8_t n_code) {
  LOGI(LOG_DEVICE, "start");
  int32_t n_ret = 0;
  const std::string& str_got = p_recv->str_data_buf;
  if (str_got.size() != MEDIA_PAGE_REPLY_LEN) {
    LOGI(LOG_DEVICE, "len err");
  } else if (static_cast<uint8_t>(str_got[11]) == 0x00 && static_cast<uint8_t>(str_got[12]) == n_code) {
    LOGI(LOG_DEVICE, "match packId:%d success", static_cast<int>(p_send->n_pack_id));
    p_send->e_result = PACK_MATCH_SUCCEES;
    p_send->p_result_data = driver_success_list();
    if (!p_send->p_result_data) n_ret = ORDER_ERR_NO_MEMORY;
  }
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}
int32_t media_unpack_set_ppt_previous_page_switch_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return page_reply(p_send, p_recv, MEDIA_CODE_PREVIOUS_PAGE);
}
int32_t media_unpack_set_ppt_next_page_switch_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return page_reply(p_send, p_recv, MEDIA_CODE_NEXT_PAGE);
}

const match_command_t media_match_pack_data_default_func[] = {
    {0, 0, media_pack_set_program_play_func_default, nullptr},
    {0, 1, media_pack_set_program_pause_func_default, nullptr},
    {0, 2, media_pack_set_program_stop_func_default, nullptr},
    {0, 3, media_pack_set_program_switch_func_default, nullptr},
    {0, 4, media_pack_set_volume_func_default, nullptr},
    {0, 5, media_pack_set_close_voice_func_default, nullptr},
    {0, 6, media_pack_set_open_voice_func_default, nullptr},
    {0, 7, media_pack_set_ppt_previous_page_switch_func_default,
     media_unpack_set_ppt_previous_page_switch_func_default},
    {0, 8, media_pack_set_ppt_next_page_switch_func_default, media_unpack_set_ppt_next_page_switch_func_default},
};

constexpr driver_frame_t kMediaFrame = [] {
  driver_frame_t f = driver_frame("media player", media_match_pack_data_default_func);
  f.n_unpack_pause_ms = MEDIA_REPLY_PAUSE_MS;
  return f;
}();

int32_t get_data_process_func_media(send_pack_data_t* p_pack, cJSON* p_params) {
  return driver_frame_get(kMediaFrame, p_pack, p_params);
}

int32_t unpack_process_func_media(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return driver_frame_unpack(kMediaFrame, p_send, p_recv);
}

// The immediate result of an asynchronous command without an answer, in the
// engine's key order.
void media_push_result(send_pack_data_t* p_pack) {
  mio_json_ptr p_report(cJSON_CreateObject());
  cJSON* p_info = cJSON_CreateObject();
  if (!p_report || !p_info) {
    cJSON_Delete(p_info);
    LOGE(LOG_DEVICE, "json create err");
    return;
  }
  cJSON* p_root = p_report.get();
  cJSON_AddNumberToObject(p_root, "orderId", p_pack->n_order_id);
  cJSON_AddNumberToObject(p_root, "code", 0);
  cJSON_AddStringToObject(p_root, "deviceId", p_pack->str_vi_device_id.c_str());
  cJSON_AddNumberToObject(p_root, "cmdResult", 0);
  cJSON_AddStringToObject(p_root, "seqId", p_pack->str_seqId.c_str());
  cJSON_AddNumberToObject(p_info, "cmdType", p_pack->n_cmd_type);
  cJSON_AddNumberToObject(p_info, "cmdId", p_pack->n_cmd_id);
  if (p_pack->p_param) cJSON_AddItemToObject(p_info, "reqParaList", p_pack->p_param);
  cJSON_AddItemToObject(p_info, "respParaList", p_pack->p_result_data);
  cJSON_AddItemToObject(p_root, "cmdInfo", p_info);
  // The report owns both lists now.
  p_pack->p_param = nullptr;
  p_pack->p_result_data = nullptr;
  driver_push_json(p_root, ORDER_REPORT_CMD_RESULT, true);
  p_report.reset();
  heap_trim();
}

// The mixed send: page commands wait (or are left to the engine), the
// others are done once queued.
int32_t pack_send_data_func_media(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index) {
  LOGI(LOG_DEVICE, "start");
  if (!p_pack || !p_params) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
    return ORDER_ERR_NULL;
  }
  p_pack->n_ack_state = 1;
  int32_t n_ret = pack_send_data_common(p_pack, p_params, n_index);
  LOGI(LOG_DEVICE, "p_pack_data->n_sync_flag:%d p_pack_data->n_ack_state:%d", p_pack->n_sync_flag,
       p_pack->n_ack_state);
  if (n_ret == 0 && p_pack->n_ack_state == 0) {
    p_pack->e_result = PACK_MATCH_SUCCEES;
    if (p_pack->n_sync_flag == 1) {
      mio_json_ptr p_list(cJSON_CreateArray());
      cJSON* p_item = cJSON_CreateObject();
      if (!p_list || !p_item) {
        cJSON_Delete(p_item);
        n_ret = ORDER_ERR_NO_MEMORY;
        if (p_list)
          LOGE(LOG_DEVICE, "p_data is null");
        else
          LOGE(LOG_DEVICE, "error code %d", n_ret);
      } else {
        cJSON_AddNumberToObject(p_item, "orderId", p_pack->n_order_id);
        cJSON_AddNumberToObject(p_item, "code", 0);
        cJSON_AddNumberToObject(p_item, "valType", 5);
        cJSON_AddNumberToObject(p_item, "val", 0);
        cJSON_AddStringToObject(p_item, "valDesc", "success");
        cJSON_AddItemToArray(p_list.get(), p_item);
        p_pack->p_result_data = p_list.release();
      }
    } else {
      p_pack->p_result_data = driver_success_list();
      if (p_pack->p_result_data)
        media_push_result(p_pack);
      else
        n_ret = ORDER_ERR_NO_MEMORY;
    }
  }
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

constexpr order_driver_ops_t kMediaOps = {pack_send_data_func_media, get_data_process_func_media, nullptr,
                                          unpack_process_func_media, nullptr,                     nullptr};
constexpr order_driver_ops_t kMediaHttpsOps = {order_not_built_send, order_not_built_get, nullptr, nullptr, nullptr, nullptr};
constexpr order_driver_model_t kMediaModels[] = {
    {0xF00200, &kMediaOps}, {0xF00201, &kMediaOps}, {0xF00202, &kMediaOps}, {0xF00208, &kMediaOps},
    {0xF00209, &kMediaOps}, {0xF0020A, &kMediaOps}, {0xF0020B, &kMediaOps}, {0xF00206, &kMediaOps},
    {0xF00205, &kMediaOps}, {0xF00207, &kMediaOps}, {0xF00203, &kMediaHttpsOps},
};

}  // namespace

extern const order_driver_t order_driver_media = order_driver("media player", kMediaModels);
