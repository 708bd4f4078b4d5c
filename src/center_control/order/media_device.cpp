// Media player driver: the "CC 55 CC 55" frames of programme play, pause,
// stop and switch, volume, voice on and off (no answer) and previous and
// next presentation page (answered); and the players of the REST model,
// one HTTPS request per command made in the caller's thread, each with a
// fresh RSA-encrypted client token.
#include <malloc.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <time.h>

#include <curl/curl.h>

#include <fstream>
#include <sstream>
#include <websocketpp/base64/base64.hpp>

#include "board_root.h"
#include "http/https_request.h"
#include "order/driver_frame.h"
#include "order/order_drivers.h"
#include "sdk_log.h"

// Settings of the REST players: their RSA public key (PEM) and the CA file
// their certificates are checked against (the system store without it).
#define MEDIA_PLAYER_KEY_SETTING "/usr/process/etc/media_player_key.pem"
#define MEDIA_PLAYER_CA_SETTING "/usr/process/etc/media_player_ca.pem"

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
  malloc_trim(0);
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

// ---- the REST players ----

constexpr const char* MEDIA_HTTPS_PORT = "16674";
// The answer examined: its first 4095 bytes.
constexpr size_t MEDIA_HTTPS_ANSWER_MAX = 4095;
constexpr size_t MEDIA_CIPHER_MAX = 4096;

// Method and path of each command id.
struct media_http_route_t {
  const char* p_method;
  const char* p_path;
};
const media_http_route_t kHttpRoutes[] = {
    {"POST", "/terminal/core/v1/volume"},
    {"PUT", "/terminal/core/v1/play/start/play/byname"},
    {"PUT", "/terminal/core/v1/play/player/pause"},
    {"PUT", "/terminal/core/v1/play/player/resume"},
    {"PUT", "/terminal/core/v1/play/player/stop"},
};

// A one-member object printed unformatted into the packet's body.
int32_t store_body(send_pack_data_t* p_pack, cJSON* p_member, const char* p_key) {
  mio_json_ptr p_obj(cJSON_CreateObject());
  if (!p_obj || !p_member) {
    cJSON_Delete(p_member);
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
    return ORDER_ERR_NO_MEMORY;
  }
  cJSON_AddItemToObject(p_obj.get(), p_key, p_member);
  p_pack->str_data_buf.clear();
  return driver_store_json(p_pack, p_obj.release());
}

int32_t media_pack_set_volume_func_func1_http(send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  int32_t n_volume = 0;
  int32_t n_ret = driver_param_int(p_params, 0, &n_volume);
  if (n_ret == 0) {
    LOGI(LOG_DEVICE, "volume:%d", n_volume);
    n_ret = store_body(p_pack, cJSON_CreateNumber(n_volume), "ratio");
  }
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

int32_t media_pack_set_program_switch_func_func1_http(send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  int32_t n_ret = 0;
  cJSON* p_val = mio_json_getobjectitem(mio_json_getarrayitem(p_params, 0), "val");
  if (!p_val) {
    n_ret = ORDER_ERR_NULL;
    LOGE(LOG_DEVICE, "error code %d", n_ret);
  } else if (!cJSON_IsString(p_val)) {
    n_ret = ORDER_ERR_NOT_ARRAY;
    LOGE(LOG_CENTRAL_CTRL, "p_arg_data_0->type not cJSON_String");
  } else {
    LOGI(LOG_DEVICE, "name:%s", p_val->valuestring);
    n_ret = store_body(p_pack, cJSON_CreateString(p_val->valuestring), "name");
  }
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

// Pause, resume and stop: an empty body.
int32_t media_pack_empty_body_func1_http(send_pack_data_t* p_pack, cJSON*) {
  p_pack->str_data_buf.clear();
  p_pack->n_pack_len = 0;
  return 0;
}
int32_t media_pack_pause_func_func1_http(send_pack_data_t* p_pack, cJSON* p_params) {
  return media_pack_empty_body_func1_http(p_pack, p_params);
}
int32_t media_pack_recover_play_func_func1_http(send_pack_data_t* p_pack, cJSON* p_params) {
  return media_pack_empty_body_func1_http(p_pack, p_params);
}
int32_t media_pack_stop_func_func1_http(send_pack_data_t* p_pack, cJSON* p_params) {
  return media_pack_empty_body_func1_http(p_pack, p_params);
}

const match_command_t media_match_pack_data_func1_http[] = {
    {0, 0, media_pack_set_volume_func_func1_http, nullptr},
    {0, 1, media_pack_set_program_switch_func_func1_http, nullptr},
    {0, 2, media_pack_pause_func_func1_http, nullptr},
    {0, 3, media_pack_recover_play_func_func1_http, nullptr},
    {0, 4, media_pack_stop_func_func1_http, nullptr},
};

// Pause, resume and stop read nothing: an empty list is a command too.
constexpr driver_frame_t kMediaHttpFrame = [] {
  driver_frame_t f = driver_frame("media player https", media_match_pack_data_func1_http);
  f.b_empty_array_check = false;
  return f;
}();

int32_t get_data_process_media_func1_http(send_pack_data_t* p_pack, cJSON* p_params) {
  return driver_frame_get(kMediaHttpFrame, p_pack, p_params);
}

// The players' public key from its setting, or null.
EVP_PKEY* load_public_key() {
  std::ifstream st_in(board_path(MEDIA_PLAYER_KEY_SETTING), std::ios::binary);
  std::stringstream st_text;
  st_text << st_in.rdbuf();
  const std::string str_pem = st_text.str();
  BIO* p_bio = BIO_new_mem_buf(str_pem.data(), static_cast<int>(str_pem.size()));
  if (!p_bio) {
    LOGE(LOG_DEVICE, "Failed to create key BIO");
    return nullptr;
  }
  EVP_PKEY* p_key = PEM_read_bio_PUBKEY(p_bio, nullptr, nullptr, nullptr);
  BIO_free(p_bio);
  if (p_key && EVP_PKEY_base_id(p_key) != EVP_PKEY_RSA) {
    EVP_PKEY_free(p_key);
    p_key = nullptr;
  }
  if (!p_key) LOGE(LOG_DEVICE, "Failed to load public key");
  return p_key;
}

// RSA with PKCS#1 v1.5 padding (random, so no two tokens are alike).
bool rsa_encrypt(EVP_PKEY* p_key, const unsigned char* p_plain, size_t n_plain, unsigned char* p_cipher,
                 uint32_t* p_cipher_len) {
  EVP_PKEY_CTX* p_ctx = EVP_PKEY_CTX_new(p_key, nullptr);
  size_t n_out = 0;
  const bool b_ok = p_ctx && EVP_PKEY_encrypt_init(p_ctx) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(p_ctx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_encrypt(p_ctx, nullptr, &n_out, p_plain, n_plain) == 1 && n_out <= MEDIA_CIPHER_MAX &&
                    EVP_PKEY_encrypt(p_ctx, p_cipher, &n_out, p_plain, n_plain) == 1;
  EVP_PKEY_CTX_free(p_ctx);
  if (!b_ok) {
    LOGE(LOG_DEVICE, "RSA public encrypt failed");
    return false;
  }
  *p_cipher_len = static_cast<uint32_t>(n_out);
  return true;
}

// The X-Client token: Base64 of the encrypted "<monotonic ms>/4"; left
// empty when the key cannot be used. Never logged.
int32_t get_httpe_Client(std::string* p_client) {
  p_client->clear();
  timespec st_now{};
  clock_gettime(CLOCK_MONOTONIC, &st_now);
  const long long milliseconds =
      static_cast<long long>(st_now.tv_sec) * 1000 + static_cast<long long>(st_now.tv_nsec / 1000000);
  LOGI(LOG_DEVICE, "now_time_data:%lld", milliseconds);
  const std::string str_data = std::to_string(milliseconds) + "/4";
  EVP_PKEY* p_key = load_public_key();
  if (!p_key) {
    LOGE(LOG_DEVICE, "rsa == nullptr");
    return 0;
  }
  unsigned char ciphertext[MEDIA_CIPHER_MAX] = {0};
  uint32_t ciphertext_len = 0;
  if (!rsa_encrypt(p_key, reinterpret_cast<const unsigned char*>(str_data.data()), str_data.size(), ciphertext,
                   &ciphertext_len)) {
    LOGE(LOG_DEVICE, "rsa_encrypt err");
  } else {
    LOGI(LOG_DEVICE, "RSA encryption successful!");
    LOGI(LOG_DEVICE, "date_len:%d Ciphertext_length:%d", static_cast<int>(str_data.size()),
         static_cast<int>(ciphertext_len));
    *p_client = websocketpp::base64_encode(ciphertext, ciphertext_len);
  }
  EVP_PKEY_free(p_key);
  return 0;
}

// One request: 0 when the player took it (a 2xx status and no JSON answer
// with a nonzero "code"), else -1. Redirects are not followed.
int32_t http_send_data(const std::string& str_url, const std::string& str_send_data,
                       const std::string& str_http_type) {
  const size_t n_host = str_url.find("://") == std::string::npos ? 0 : str_url.find("://") + 3;
  const std::string str_host = "Host: " + str_url.substr(n_host, str_url.find('/', n_host) - n_host);
  std::string str_client;
  get_httpe_Client(&str_client);
  LOGI(LOG_DEVICE, "str_http_type:%s", str_http_type.c_str());
  LOGI(LOG_DEVICE, "str_url:%s", str_url.c_str());
  LOGI(LOG_DEVICE, "str_send_data:%s", str_send_data.c_str());
  LOGI(LOG_DEVICE, "str_host:%s", str_host.c_str());
  https_request_t st_req;
  st_req.str_url = str_url;
  st_req.str_method = str_http_type;
  st_req.str_body = str_send_data;
  st_req.headers.push_back(str_host);
  // Without a token the line is left out, as the player expects.
  if (!str_client.empty()) st_req.headers.push_back("X-Client: " + str_client);
  st_req.headers.push_back("Content-Type: application/json");
  st_req.headers.push_back("Connection: keep-alive");
  st_req.headers.push_back("Accept: */*");
  st_req.b_https_only = true;
  st_req.b_follow_redirects = false;
  st_req.n_connect_timeout_s = 1;
  st_req.n_timeout_s = 1;
  st_req.n_low_speed_time_s = 1;
  st_req.p_ca_setting = MEDIA_PLAYER_CA_SETTING;
  st_req.n_reply_max = MEDIA_HTTPS_ANSWER_MAX;
  https_reply_t st_reply;
  const long n_status = https_perform(st_req, &st_reply);
  int32_t n_ret = 0;
  // A long answer is cut (the write error): its first bytes are judged.
  const bool b_done = st_reply.n_curl == 0 || (st_reply.n_curl == 23 && !st_reply.b_whole);
  if (!b_done || n_status == 0) {
    LOGE(LOG_DEVICE, "curl_easy_perform() failed: %s res:%d", curl_easy_strerror(static_cast<CURLcode>(st_reply.n_curl)),
         st_reply.n_curl);
    n_ret = -1;
  } else if (n_status < 200 || n_status > 299) {
    LOGE(LOG_DEVICE, "http status:%ld", n_status);
    n_ret = -1;
  } else {
    LOGD(LOG_DEVICE, "date: %s", st_reply.str_body.c_str());
    mio_json_ptr p_answer(cJSON_Parse(st_reply.str_body.c_str()));
    if (p_answer) {
      const int n_code = mio_json_getobjectitemint(p_answer.get(), "code");
      if (n_code != 0) {
        LOGE(LOG_DEVICE, "error code:%d", n_code);
        n_ret = -1;
      }
    }
    p_answer.reset();
    malloc_trim(0);
  }
  LOGD(LOG_DEVICE, "end:%d", n_ret);
  return n_ret;
}

bool media_http_has_row(const send_pack_data_t* p_pack) {
  for (const match_command_t& r : media_match_pack_data_func1_http)
    if (r.n_command_type == p_pack->n_cmd_type && r.n_command_id == p_pack->n_cmd_id) return true;
  return false;
}

// The request is made here and judged at once: nothing is queued, and the
// result is reported (and left for a synchronous caller) by the driver.
int32_t pack_send_data_media_func1_http(send_pack_data_t* p_pack, cJSON* p_params, uint32_t) {
  LOGI(LOG_DEVICE, "start");
  if (!p_pack || !p_params) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
    return ORDER_ERR_NULL;
  }
  if (!media_http_has_row(p_pack)) {
    LOGE(LOG_DEVICE, " deviceId does not match [cmd_type:%d] [cmd_id:%d]", static_cast<int>(p_pack->n_cmd_type),
         static_cast<int>(p_pack->n_cmd_id));
    return ORDER_ERR_NOT_FOUND;
  }
  int32_t n_ret = get_data_process_media_func1_http(p_pack, p_params);
  if (n_ret < 0) {
    LOGE(LOG_DEVICE, "error code %d", n_ret);
    return n_ret;
  }
  const media_http_route_t& st_route = kHttpRoutes[p_pack->n_cmd_id];
  const std::string str_url = "https://" + p_pack->str_ip_info + ":" + MEDIA_HTTPS_PORT + st_route.p_path;
  n_ret = http_send_data(str_url, p_pack->str_data_buf, st_route.p_method);
  if (n_ret < 0) {
    p_pack->e_result = PACK_MATCH_ERROR;
    LOGE(LOG_DEVICE, "http_send_data error n_ret:%d", n_ret);
  } else {
    p_pack->e_result = PACK_MATCH_SUCCEES;
    LOGI(LOG_DEVICE, "http_send_data OK!!!");
    p_pack->p_result_data = driver_success_list();
    if (!p_pack->p_result_data) {
      LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
      return ORDER_ERR_NO_MEMORY;
    }
  }
  driver_push_result(p_pack, n_ret);
  cJSON_Delete(p_pack->p_result_data);
  p_pack->p_result_data = nullptr;
  if (n_ret == 0) order_pack_leave_success(p_pack);
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

constexpr order_driver_ops_t kMediaOps = {pack_send_data_func_media, get_data_process_func_media, nullptr,
                                          unpack_process_func_media, nullptr,                     nullptr};
constexpr order_driver_ops_t kMediaHttpsOps = {pack_send_data_media_func1_http, get_data_process_media_func1_http,
                                               nullptr, nullptr, nullptr, nullptr};
constexpr order_driver_model_t kMediaModels[] = {
    {0xF00200, &kMediaOps}, {0xF00201, &kMediaOps}, {0xF00202, &kMediaOps}, {0xF00208, &kMediaOps},
    {0xF00209, &kMediaOps}, {0xF0020A, &kMediaOps}, {0xF0020B, &kMediaOps}, {0xF00206, &kMediaOps},
    {0xF00205, &kMediaOps}, {0xF00207, &kMediaOps}, {0xF00203, &kMediaHttpsOps},
};

}  // namespace

extern const order_driver_t order_driver_media = order_driver("media player", kMediaModels);
