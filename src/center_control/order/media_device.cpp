// Media player driver: the "CC 55 CC 55" frames of programme play, pause,
// stop and switch, volume, voice on and off (no answer) and previous and
// next presentation page (answered); the players of the REST model, one
// HTTPS request per command made in the caller's thread, each with a fresh
// RSA-encrypted client token; and the TCP variant (media_tcp.h), which no
// model row installs.
#include <arpa/inet.h>
#include "heap_trim.h"
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <curl/curl.h>

#include <fstream>
#include <sstream>
#include <websocketpp/base64/base64.hpp>

#include "board_root.h"
#include "http/https_request.h"
#include "order/driver_frame.h"
#include "order/media_tcp.h"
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

// Voice and page commands read no parameter: an empty list is a command too
// (play, pause, stop, switch and volume then answer -1000).
constexpr driver_frame_t kMediaFrame = [] {
  driver_frame_t f = driver_frame("media player", media_match_pack_data_default_func);
  f.b_empty_array_check = false;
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
  const char* p_name = nullptr;
  int32_t n_ret = driver_param_string(p_params, 0, &p_name);
  if (n_ret == 0) {
    LOGI(LOG_DEVICE, "name:%s", p_name);
    n_ret = store_body(p_pack, cJSON_CreateString(p_name), "name");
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
    heap_trim();
  }
  LOGD(LOG_DEVICE, "end:%d", n_ret);
  return n_ret;
}

// The request is made here and judged at once: nothing is queued, and the
// result is reported (and left for a synchronous caller) by the driver.
// Method and path go by the command id alone: a (type, id) the table lacks
// sends its id's request with the empty body get-data left, and an id
// without a path sends nothing and counts as failed.
int32_t pack_send_data_media_func1_http(send_pack_data_t* p_pack, cJSON* p_params, uint32_t) {
  LOGI(LOG_DEVICE, "start");
  if (!p_pack || !p_params) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
    return ORDER_ERR_NULL;
  }
  int32_t n_ret = get_data_process_media_func1_http(p_pack, p_params);
  if (n_ret < 0) {
    LOGE(LOG_DEVICE, "error code %d", n_ret);
    return n_ret;
  }
  if (p_pack->n_cmd_id < sizeof(kHttpRoutes) / sizeof(kHttpRoutes[0])) {
    const media_http_route_t& st_route = kHttpRoutes[p_pack->n_cmd_id];
    const std::string str_url = "https://" + p_pack->str_ip_info + ":" + MEDIA_HTTPS_PORT + st_route.p_path;
    n_ret = http_send_data(str_url, p_pack->str_data_buf, st_route.p_method);
  } else {
    LOGE(LOG_DEVICE, "no request for cmd_id:%d", static_cast<int>(p_pack->n_cmd_id));
    n_ret = -1;
  }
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

// ---- TCP variant ----
//
// A player reached over a TCP channel: every frame starts with the 24-byte
// qrx header, every command is answered, and the player is logged in by a
// register exchange carrying its serial number, learnt over UDP first.

namespace {

constexpr size_t QRX_MIN_REPLY_LEN = 22;
constexpr uint32_t QRX_REGISTER_TIMEOUT_MS = 300;
constexpr int QRX_QUERY_WAIT_MS = 300;
constexpr size_t QRX_DATAGRAM_MAX = 65534;
constexpr uint32_t QRX_MONITOR_PAUSE_MS = 1000;
constexpr uint32_t QRX_REPLY_PAUSE_MS = 50;
constexpr int32_t QRX_ERR_SOCKET = -4000;
constexpr int32_t QRX_ERR_BIND = -4002;

uint32_t le32(const std::string& s, size_t n_at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[n_at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[n_at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[n_at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[n_at + 3])) << 24;
}
uint16_t le16(const std::string& s, size_t n_at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[n_at]) | static_cast<uint8_t>(s[n_at + 1]) << 8);
}

// The header as wire bytes (the struct is packed; fields are stored
// little-endian whatever the host).
std::string qrx_header_bytes(const qrx_data_t& st) {
  std::string s(sizeof(qrx_data_t), '\0');
  auto put16 = [&](size_t n_at, uint16_t v) {
    s[n_at] = static_cast<char>(v & 0xFF);
    s[n_at + 1] = static_cast<char>(v >> 8);
  };
  auto put32 = [&](size_t n_at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[n_at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const qrx_head_data_t& h = st.st_head_data;
  put32(0, h.Flag);
  put32(4, h.Sequence);
  put16(8, h.Type);
  put16(10, h.Arg1);
  s[12] = static_cast<char>(h.Arg2_Action);
  s[13] = static_cast<char>(h.Arg2_Type);
  put16(14, h.Arg2_Param);
  put32(16, h.Length);
  put16(20, h.Reserved);
  put16(22, st.Checksum);
  return s;
}

// One command frame: header (code, action, type), body, checksum. The
// register frame's body holds the password, so only its header is dumped.
void qrx_store_frame(send_pack_data_t* p_pack, uint16_t n_arg1, uint8_t n_action, uint8_t n_type,
                     const std::string& str_body, bool b_dump_body) {
  qrx_data_t st{};
  st.st_head_data.Flag = QRX_FLAG;
  st.st_head_data.Type = QRX_TYPE_COMMAND;
  st.st_head_data.Arg1 = n_arg1;
  st.st_head_data.Arg2_Action = n_action;
  st.st_head_data.Arg2_Type = n_type;
  st.st_head_data.Length = static_cast<uint32_t>(str_body.size());
  LOGI(LOG_DEVICE, "data_len :0x%08x", st.st_head_data.Length);
  media_pack_check_sum(&st);
  const std::string str_head = qrx_header_bytes(st);
  p_pack->str_data_buf = str_head + str_body;
  p_pack->n_pack_len = static_cast<uint32_t>(p_pack->str_data_buf.size());
  driver_dump("\np_send_pack:", b_dump_body ? p_pack->str_data_buf : str_head);
}

// The compact JSON text of an object, visible ASCII only; -5 when it cannot
// be printed.
int32_t qrx_body_text(const cJSON* p_obj, std::string* p_out) {
  mio_json_text p_text(p_obj ? cJSON_Print(p_obj) : nullptr);
  if (!p_text) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
    return ORDER_ERR_NO_MEMORY;
  }
  *p_out = removeInvisibleChars(p_text.get());
  return 0;
}

// A frame whose body is the one-member object {key: value}; takes p_value.
int32_t qrx_member_frame(send_pack_data_t* p_pack, const char* p_key, cJSON* p_value, uint16_t n_arg1,
                         uint8_t n_action, uint8_t n_type) {
  int32_t n_ret = 0;
  mio_json_ptr p_obj(cJSON_CreateObject());
  std::string str_body;
  if (!p_obj || !p_value) {
    cJSON_Delete(p_value);
    n_ret = ORDER_ERR_NO_MEMORY;
    LOGE(LOG_DEVICE, "error code %d", n_ret);
  } else {
    cJSON_AddItemToObject(p_obj.get(), p_key, p_value);
    if ((n_ret = qrx_body_text(p_obj.get(), &str_body)) == 0)
      qrx_store_frame(p_pack, n_arg1, n_action, n_type, str_body, true);
  }
  p_obj.reset();
  heap_trim();
  return n_ret;
}

int32_t media_pack_set_volume_func_func1(send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  int32_t n_val = 0;
  int32_t n_ret = driver_param_int(p_params, 0, &n_val);
  if (n_ret == 0) {
    LOGI(LOG_DEVICE, "volume:%d", n_val);
    n_ret = qrx_member_frame(p_pack, "ratio", cJSON_CreateNumber(n_val), 0x26, 4, 0);
  }
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

int32_t media_pack_set_program_switch_func_func1(send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  const char* p_name = nullptr;
  int32_t n_ret = driver_param_string(p_params, 0, &p_name);
  if (n_ret == 0) n_ret = qrx_member_frame(p_pack, "name", cJSON_CreateString(p_name), 0x1E, 9, 4);
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

int32_t qrx_bare_frame(send_pack_data_t* p_pack, uint16_t n_arg1, uint8_t n_action, uint8_t n_type) {
  LOGI(LOG_DEVICE, "start");
  qrx_store_frame(p_pack, n_arg1, n_action, n_type, std::string(), true);
  LOGI(LOG_DEVICE, "end ret :%d", 0);
  return 0;
}
int32_t media_pack_pause_func_func1(send_pack_data_t* p_pack, cJSON*) { return qrx_bare_frame(p_pack, 0x1E, 0x0C, 4); }
int32_t media_pack_recover_play_func_func1(send_pack_data_t* p_pack, cJSON*) {
  return qrx_bare_frame(p_pack, 0x1E, 0x0A, 4);
}
int32_t media_pack_stop_func_func1(send_pack_data_t* p_pack, cJSON*) { return qrx_bare_frame(p_pack, 0x1E, 0x0B, 4); }
int32_t media_pack_heartbeat_func_func1(send_pack_data_t* p_pack, cJSON*) { return qrx_bare_frame(p_pack, 3, 0, 0); }

struct qrx_login_t {
  std::string str_user;
  std::string str_password;
};

// The bound player's own login when its binding named a user, else the
// unit's setting.
qrx_login_t qrx_login_of(uint32_t n_device_id) {
  qrx_login_t st{media_login_default_user(), media_login_default_password()};
  std::lock_guard<std::mutex> gd(g_device_operation_lock);
  for (const device_bind_data_t& d : device_bind_list) {
    if (static_cast<uint32_t>(d.n_device_id) == n_device_id && !d.str_usr_name.empty()) {
      st.str_user = d.str_usr_name;
      st.str_password = d.str_password;
      break;
    }
  }
  return st;
}

int32_t media_pack_register_func_func1(send_pack_data_t* p_pack, cJSON*) {
  LOGI(LOG_DEVICE, "start");
  LOGI(LOG_DEVICE, "p_pack_data->sn:%s", p_pack->str_sn.c_str());
  const qrx_login_t st_login = qrx_login_of(p_pack->n_device_id);
  int32_t n_ret = 0;
  mio_json_ptr p_obj(cJSON_CreateObject());
  cJSON* p_source = cJSON_CreateObject();
  cJSON* p_root = p_obj.get();
  if (!p_root || !p_source || !cJSON_AddNumberToObject(p_source, "type", 1) ||
      !cJSON_AddNumberToObject(p_source, "platform", 1) ||
      !cJSON_AddStringToObject(p_root, "sn", p_pack->str_sn.c_str()) || !cJSON_AddStringToObject(p_root, "mac", "") ||
      !cJSON_AddStringToObject(p_root, "username", st_login.str_user.c_str()) ||
      !cJSON_AddStringToObject(p_root, "password", st_login.str_password.c_str()) ||
      !cJSON_AddNumberToObject(p_root, "loginType", 0)) {
    cJSON_Delete(p_source);
    n_ret = ORDER_ERR_NO_MEMORY;
    LOGE(LOG_DEVICE, "error code %d", n_ret);
  } else {
    cJSON_AddItemToObject(p_root, "source", p_source);
    std::string str_body;
    if ((n_ret = qrx_body_text(p_root, &str_body)) == 0) qrx_store_frame(p_pack, 0, 0, 0, str_body, false);
  }
  p_obj.reset();
  heap_trim();
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

// The reply checks shared by every parser: an answer of the request's
// code (and action, but for the register exchange) with status 0 ends the
// packet; status non-zero or a refused login ends it with an error;
// anything else leaves it waiting.
int32_t qrx_reply(send_pack_iter_t p_send, recv_pack_iter_t p_recv, uint16_t n_arg1, uint8_t n_action,
                  bool b_register) {
  LOGI(LOG_DEVICE, "start");
  const std::string& r = p_recv->str_data_buf;
  int32_t n_ret = 0;
  if (r.size() < QRX_MIN_REPLY_LEN) {
    LOGI(LOG_DEVICE, "p_unpack->str_data_buf.size() err len:%d", static_cast<int>(r.size()));
    LOGI(LOG_DEVICE, "end ret :%d", n_ret);
    return n_ret;
  }
  const uint32_t n_length = le32(r, 16);
  if (b_register && le32(r, 4) != 0) {
    LOGI(LOG_DEVICE, "n_label err:%08x", le32(r, 4));
    LOGI(LOG_DEVICE, "end ret :%d", n_ret);
    return n_ret;
  }
  // 64 bits: a Length near 4 GB must not wrap onto the received size.
  const uint64_t n_expected = sizeof(qrx_data_t) + static_cast<uint64_t>(n_length);
  if (r.size() != n_expected) {
    LOGI(LOG_DEVICE, "err sum_len:%llu", static_cast<unsigned long long>(n_expected));
    LOGI(LOG_DEVICE, "end ret :%d", n_ret);
    return n_ret;
  }
  const uint16_t n_what = le16(r, 10);
  const uint16_t n_param = le16(r, 12);
  const uint8_t n_got_action = static_cast<uint8_t>(r[14]);
  const uint8_t n_status = static_cast<uint8_t>(r[15]);
  LOGI(LOG_DEVICE, "n_what:0x%04x, n_Action:0x%04x n_Type:0x%02x n_Param:0x%02x", n_what, n_got_action, n_status,
       n_param);
  LOGI(LOG_DEVICE, "n_data_len:0x:%08x", n_length);
  if (n_what != n_arg1 || (!b_register && n_got_action != n_action)) {
    LOGI(LOG_DEVICE, "n_what err :%04x", n_what);
  } else if (n_status != 0) {
    LOGI(LOG_DEVICE, "args err...");
    p_send->e_result = PACK_MATCH_ERROR;
  } else {
    bool b_accept = true;
    if (b_register) {
      mio_json_ptr p_body(cJSON_ParseWithLength(r.data() + sizeof(qrx_data_t), n_length));
      cJSON* p_logined = mio_json_getobjectitem(p_body.get(), "logined");
      if (!p_logined) {
        n_ret = ORDER_ERR_NO_MEMORY;
        LOGE(LOG_DEVICE, "error code %d", n_ret);
        b_accept = false;
      } else if (!cJSON_IsTrue(p_logined)) {
        LOGI(LOG_DEVICE, "p_logined->type err...");
        p_send->e_result = PACK_MATCH_ERROR;
        b_accept = false;
      }
      p_body.reset();
      heap_trim();
    }
    if (b_accept) n_ret = driver_answered(p_send, driver_success_list());
  }
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

int32_t media_unpack_set_volume_func_func1(send_pack_iter_t s, recv_pack_iter_t r) { return qrx_reply(s, r, 0x26, 4, false); }
int32_t media_unpack_set_program_switch_func_func1(send_pack_iter_t s, recv_pack_iter_t r) {
  return qrx_reply(s, r, 0x1E, 9, false);
}
int32_t media_unpack_pause_func_func1(send_pack_iter_t s, recv_pack_iter_t r) { return qrx_reply(s, r, 0x1E, 0x0C, false); }
int32_t media_unpack_recover_play_func_func1(send_pack_iter_t s, recv_pack_iter_t r) {
  return qrx_reply(s, r, 0x1E, 0x0A, false);
}
int32_t media_unpack_stop_func_func1(send_pack_iter_t s, recv_pack_iter_t r) { return qrx_reply(s, r, 0x1E, 0x0B, false); }
int32_t media_unpack_heartbeat_func_func1(send_pack_iter_t s, recv_pack_iter_t r) { return qrx_reply(s, r, 3, 0, false); }
int32_t media_unpack_register_func_func1(send_pack_iter_t s, recv_pack_iter_t r) { return qrx_reply(s, r, 0, 0, true); }

const match_command_t media_match_pack_data_func1[] = {
    {0, 0, media_pack_set_volume_func_func1, media_unpack_set_volume_func_func1},
    {0, 1, media_pack_set_program_switch_func_func1, media_unpack_set_program_switch_func_func1},
    {0, 2, media_pack_pause_func_func1, media_unpack_pause_func_func1},
    {0, 3, media_pack_recover_play_func_func1, media_unpack_recover_play_func_func1},
    {0, 4, media_pack_stop_func_func1, media_unpack_stop_func_func1},
    {0, 20, media_pack_heartbeat_func_func1, media_unpack_heartbeat_func_func1},
    {0, QRX_CMD_REGISTER, media_pack_register_func_func1, media_unpack_register_func_func1},
};

constexpr driver_frame_t kMediaTcpFrame = [] {
  driver_frame_t f = driver_frame("media player tcp", media_match_pack_data_func1);
  f.b_empty_array_check = false;
  f.b_builder_dumps = true;
  f.n_unpack_pause_ms = QRX_REPLY_PAUSE_MS;
  return f;
}();

// A state cell of a device being unbound stays deleted.
void qrx_mark_online(device_bind_iter_t it) {
  {
    std::lock_guard<std::mutex> gm(g_device_monitor_lock);
    it->b_online_state = true;
  }
  if (!it->p_device_state) return;
  device_state_type_e e_old = __atomic_load_n(it->p_device_state, __ATOMIC_ACQUIRE);
  while (e_old != DEVICE_DEL &&
         !__atomic_compare_exchange_n(it->p_device_state, &e_old, DEVICE_ONLINE, false, __ATOMIC_ACQ_REL,
                                      __ATOMIC_ACQUIRE)) {
  }
}

// The learnt serial number goes to the bound device (and, from the
// monitor, to its own copy).
void qrx_store_sn(device_bind_iter_t it, const std::string& str_sn) {
  std::lock_guard<std::mutex> gd(g_device_operation_lock);
  for (device_bind_data_t& d : device_bind_list)
    if (d.n_device_id == it->n_device_id || d.str_vi_device_id == it->str_vi_device_id) d.str_sn = str_sn;
}

}  // namespace

const char* media_login_default_user() { return CTRLHUB_MEDIA_LOGIN_USER; }
const char* media_login_default_password() { return CTRLHUB_MEDIA_LOGIN_PASSWORD; }

std::string removeInvisibleChars(const std::string& str_text) {
  std::string str_out;
  str_out.reserve(str_text.size());
  for (char c : str_text)
    if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7E) str_out += c;
  return str_out;
}

int32_t media_pack_check_sum(qrx_data_t* p_data) {
  const std::string s = qrx_header_bytes(*p_data);
  uint16_t n_sum = 0;
  for (size_t i = 0; i < sizeof(qrx_head_data_t); ++i) n_sum = static_cast<uint16_t>(n_sum + static_cast<uint8_t>(s[i]));
  p_data->Checksum = n_sum;
  LOGI(LOG_DEVICE, "Checksum:0x%04x", n_sum);
  return 0;
}

int32_t get_data_process_media_func1(send_pack_data_t* p_pack, cJSON* p_params) {
  return driver_frame_get(kMediaTcpFrame, p_pack, p_params);
}

int32_t unpack_process_media_func1(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return driver_frame_unpack(kMediaTcpFrame, p_send, p_recv);
}

// Every command is answered; an asynchronous one ends in the engine, by its
// answer or its deadline.
int32_t pack_send_data_media_func1(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index) {
  LOGI(LOG_DEVICE, "start");
  if (!p_pack || !p_params) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
    return ORDER_ERR_NULL;
  }
  if (p_pack->str_sn.empty()) {
    LOGE(LOG_DEVICE, "p_pack_data->str_sn is null");
    LOGI(LOG_DEVICE, "end ret :%d", ORDER_ERR_OFFLINE);
    return ORDER_ERR_OFFLINE;
  }
  p_pack->n_ack_state = 1;
  int32_t n_ret = pack_send_data_common(p_pack, p_params, n_index);
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

int32_t qrx310k_register_func(std::string str_vi_device_id, uint32_t n_device_id, order_pack_type_e e_type,
                              std::string str_sn) {
  LOGI(LOG_DEVICE, "start");
  send_pack_data_t st_pack;
  st_pack.n_device_model_id = QRX_MODEL_ID;
  st_pack.str_vi_device_id = str_vi_device_id;
  st_pack.n_device_id = n_device_id;
  st_pack.e_type = e_type;
  st_pack.str_sn = str_sn;
  st_pack.n_cmd_type = 0;
  st_pack.n_cmd_id = QRX_CMD_REGISTER;
  st_pack.n_timeout_ms = QRX_REGISTER_TIMEOUT_MS;
  st_pack.n_ack_state = 1;
  st_pack.n_sync_flag = 1;
  st_pack.b_send_state = false;
  get_pack_timeout_data(&st_pack);
  int32_t n_ret = media_pack_register_func_func1(&st_pack, nullptr);
  // The queued copy's place comes with the insert: only this caller, its
  // waiter, takes it out.
  send_pack_iter_t it;
  if (n_ret == 0) n_ret = send_pack_insert(&st_pack, &it);
  if (n_ret == 0) n_ret = wait_pack_match_process(&st_pack, it);
  if (st_pack.p_result_data) cJSON_Delete(st_pack.p_result_data);
  st_pack.p_result_data = nullptr;
  heap_trim();
  LOGI(LOG_DEVICE, "end :%d", n_ret);
  return n_ret;
}

int32_t get_device_sn_info_func1(std::string str_ip, std::string* p_sn) {
  LOGI(LOG_DEVICE, "start!");
  int32_t n_ret = 0;
  const int n_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (n_fd < 0) {
    LOGE(LOG_DEVICE, "socket errr");
    LOGI(LOG_DEVICE, "end ret :%d", QRX_ERR_SOCKET);
    return QRX_ERR_SOCKET;
  }
  const int n_on = 1;
  const char arr_dev[] = "eth0";
  sockaddr_in st_local{};
  st_local.sin_family = AF_INET;
  st_local.sin_addr.s_addr = htonl(INADDR_ANY);
  st_local.sin_port = htons(QRX_QUERY_LOCAL_PORT);
  sockaddr_in st_peer{};
  st_peer.sin_family = AF_INET;
  st_peer.sin_port = htons(QRX_QUERY_PLAYER_PORT);
  setsockopt(n_fd, SOL_SOCKET, SO_REUSEADDR, &n_on, sizeof(n_on));
  if (setsockopt(n_fd, SOL_SOCKET, SO_BINDTODEVICE, arr_dev, sizeof(arr_dev)) != 0 ||
      setsockopt(n_fd, SOL_SOCKET, SO_BROADCAST, &n_on, sizeof(n_on)) != 0 ||
      bind(n_fd, reinterpret_cast<sockaddr*>(&st_local), sizeof(st_local)) != 0) {
    LOGE(LOG_DEVICE, "bind fail.\n");
    n_ret = QRX_ERR_BIND;
  } else if (inet_pton(AF_INET, str_ip.c_str(), &st_peer.sin_addr) != 1) {
    LOGE(LOG_DEVICE, "socket send err %d", -1);
    n_ret = QRX_ERR_SOCKET;
  } else {
    qrx_data_t st{};
    st.st_head_data.Flag = QRX_FLAG;
    st.st_head_data.Sequence = 0xFFFFFFFFu;
    st.st_head_data.Type = QRX_TYPE_QUERY;
    st.st_head_data.Arg1 = QRX_ARG1_QUERY;
    // The query's checksum is the low byte of the byte sum, high byte 0.
    media_pack_check_sum(&st);
    st.Checksum &= 0xFF;
    const std::string str_query = qrx_header_bytes(st);
    driver_dump("\nsn query:", str_query);
    const ssize_t n_sent = sendto(n_fd, str_query.data(), str_query.size(), 0,
                                  reinterpret_cast<sockaddr*>(&st_peer), sizeof(st_peer));
    if (n_sent != static_cast<ssize_t>(str_query.size())) {
      LOGE(LOG_DEVICE, "socket send err %d", static_cast<int>(n_sent));
      n_ret = QRX_ERR_SOCKET;
    } else {
      n_ret = QRX_ERR_SOCKET;
      std::string str_reply;
      bool b_got = false;
      const auto t_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(QRX_QUERY_WAIT_MS);
      // Datagrams of other senders are dropped; the wait is one 300 ms limit.
      while (!b_got) {
        const auto n_left =
            std::chrono::duration_cast<std::chrono::milliseconds>(t_end - std::chrono::steady_clock::now()).count();
        if (n_left <= 0) break;
        pollfd st_poll{n_fd, POLLIN, 0};
        const int n_ready = poll(&st_poll, 1, static_cast<int>(n_left));
        if (n_ready < 0 && errno == EINTR) continue;
        if (n_ready < 0) {
          LOGE(LOG_DEVICE, "Error reading from file/socket");
          break;
        }
        if (n_ready == 0) break;
        str_reply.assign(QRX_DATAGRAM_MAX, '\0');
        sockaddr_in st_from{};
        socklen_t n_from = sizeof(st_from);
        const ssize_t n_read = recvfrom(n_fd, &str_reply[0], str_reply.size(), 0,
                                        reinterpret_cast<sockaddr*>(&st_from), &n_from);
        if (n_read <= 0) {
          LOGE(LOG_DEVICE, "server disconnect");
          break;
        }
        if (st_from.sin_addr.s_addr != st_peer.sin_addr.s_addr) continue;
        str_reply.resize(static_cast<size_t>(n_read));
        b_got = true;
      }
      if (b_got) {
        if (str_reply.size() < QRX_MIN_REPLY_LEN) {
          LOGE(LOG_DEVICE, "err len:%d", static_cast<int>(str_reply.size()));
          n_ret = ORDER_ERR_NO_MEMORY;
        } else if (le32(str_reply, 0) != QRX_FLAG) {
          LOGE(LOG_DEVICE, "head check err");
          n_ret = ORDER_ERR_NO_MEMORY;
        } else {
          // The body is cut to what the datagram holds.
          const size_t n_at = std::min(str_reply.size(), sizeof(qrx_data_t));
          const size_t n_body = std::min<uint64_t>(le32(str_reply, 16), str_reply.size() - n_at);
          mio_json_ptr p_body(cJSON_ParseWithLength(str_reply.data() + n_at, n_body));
          cJSON* p_sn_node = mio_json_getobjectitem(p_body.get(), "sn");
          if (!mio_json_isstring(p_sn_node) || !mio_json_getobjectitem(p_body.get(), "logined")) {
            n_ret = ORDER_ERR_NO_MEMORY;
            LOGE(LOG_DEVICE, "error code %d", n_ret);
          } else {
            *p_sn = p_sn_node->valuestring;
            LOGI(LOG_DEVICE, "sn:%s", p_sn->c_str());
            n_ret = static_cast<int32_t>(str_query.size());
          }
          p_body.reset();
          heap_trim();
        }
      }
    }
  }
  close(n_fd);
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

int32_t device_monitor_process_order_media_func1(device_bind_iter_t it, uint32_t n_operate_type) {
  LOGI(LOG_DEVICE, "vi_id:%s deviceId:%d", it->str_vi_device_id.c_str(), static_cast<int>(it->n_device_id));
  // The release runs under the engine's monitor-list lock: no pause there.
  if (n_operate_type == 1) {
    const int32_t n_ret = order_monitor_data_release(it);
    LOGI(LOG_DEVICE, "end:%d", n_ret);
    return n_ret;
  }
  qrx_mark_online(it);
  int32_t n_ret = 0;
  std::string str_sn;
  {
    std::lock_guard<std::mutex> gm(g_device_monitor_lock);
    str_sn = it->str_sn;
  }
  if (str_sn.empty()) {
    n_ret = get_device_sn_info_func1(it->str_ip_info, &str_sn);
    if (n_ret >= 0) {
      LOGI(LOG_DEVICE, "sn:%s", str_sn.c_str());
      {
        std::lock_guard<std::mutex> gm(g_device_monitor_lock);
        it->str_sn = str_sn;
      }
      qrx_store_sn(it, str_sn);
    }
  }
  if (n_ret >= 0) n_ret = qrx310k_register_func(it->str_vi_device_id, static_cast<uint32_t>(it->n_device_id), it->e_type, str_sn);
  order_monitor_pause(QRX_MONITOR_PAUSE_MS);
  LOGI(LOG_DEVICE, "end:%d", n_ret);
  return n_ret;
}

// One failed exchange makes the player offline, one answered exchange
// online; no online-state report.
int32_t device_state_monitor_process_media_func1(device_bind_iter_t it, uint32_t) {
  order_device_online_set(it, true);
  int32_t n_ret = 0;
  if (it->str_sn.empty()) {
    std::string str_sn;
    n_ret = get_device_sn_info_func1(it->str_ip_info, &str_sn);
    if (n_ret < 0) {
      order_device_online_set(it, false);
      LOGI(LOG_DEVICE, "end:%d", n_ret);
      return n_ret;
    }
    LOGI(LOG_DEVICE, "sn:%s", str_sn.c_str());
    it->str_sn = str_sn;
    qrx_store_sn(it, str_sn);
  }
  n_ret = qrx310k_register_func(it->str_vi_device_id, static_cast<uint32_t>(it->n_device_id), it->e_type, it->str_sn);
  if (n_ret < 0) order_device_online_set(it, false);
  LOGI(LOG_DEVICE, "end:%d", n_ret);
  return n_ret;
}
