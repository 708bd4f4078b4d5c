#include "device/cloud.h"

#include "heap_trim.h"

#include <cctype>
#include <cstring>
#include <websocketpp/base64/base64.hpp>

#include "board_root.h"
#include "device/cloud_api.h"
#include "device/device.h"
#include "http/cloud_ws_client.h"
#include "http/https_request.h"
#include "mac/DAT_ProtocolQuorvel.h"
#include "mio_file.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "shell_run.h"
#include "test_hooks.h"

#define CLOUD_PATH_LOGIN "v1/drovask-service/loginidentity/authenticate/username"
#define CLOUD_PATH_DEVICES "v1/drovask-service/devices/"

Cloud* Cloud::get_instance() {
  static Cloud s_cloud;
  return &s_cloud;
}

std::string Cloud::text(const std::string Cloud::*p_member) {
  std::lock_guard<std::mutex> lk(text_lock);
  return this->*p_member;
}

void Cloud::set_text(std::string Cloud::*p_member, const std::string& str_value) {
  std::lock_guard<std::mutex> lk(text_lock);
  this->*p_member = str_value;
}

std::string cloud_json_text(const mio_json* p_obj, const char* p_key) {
  const char* p = mio_json_getobjectitemstr(p_obj, p_key);
  return p ? p : "";
}

std::string cloud_json_print(const mio_json* p_obj) {
  mio_json_text p_text(mio_json_printunformatted(p_obj));
  return p_text ? std::string(p_text.get()) : std::string();
}

std::string cloud_api_address(const std::string& str_base, const char* p_form, const std::string& str_path) {
  return str_base + p_form + websocketpp::base64_encode(str_path);
}

std::vector<std::string> cloud_api_headers(bool b_post) {
  return {b_post ? "Action: 2" : "Action: 1", "sourceApp: VOZ-AZE", "Content-Type: application/json",
          "Accept: application/json, text/plain, */*", "Connection: keep-alive"};
}

long cloud_api_perform(https_request_t& st_req, https_reply_t* p_reply) {
  // Tests lower the time-out to meet a stalled answer sooner.
  static const long s_n_timeout_s = test_hook_bound("CTRLHUB_TEST_CLOUD_API_TIMEOUT_S", CLOUD_API_TIMEOUT_S);
  st_req.n_connect_timeout_s = CLOUD_API_TIMEOUT_S;
  st_req.n_timeout_s = s_n_timeout_s;
  st_req.n_low_speed_time_s = CLOUD_API_TIMEOUT_S;
  const long n_status = https_perform(st_req, p_reply);
  // A cut, stalled or oversized answer says nothing: the callers retry and
  // keep the settings, as without an answer.
  return p_reply->b_whole ? n_status : 0;
}

long cloud_api_get_sn(const char* p_form, const std::string& str_path, const std::string& str_auth,
                      https_reply_t* p_reply) {
  Cloud* p = Cloud::get_instance();
  https_request_t st_req;
  st_req.str_url = cloud_api_address(p->text(&Cloud::str_httpurl), p_form, str_path + p->text(&Cloud::arr_sn));
  st_req.headers = cloud_api_headers(false);
  if (!str_auth.empty()) st_req.headers.insert(st_req.headers.begin(), "Authorization:" + str_auth);
  const long n_status = cloud_api_perform(st_req, p_reply);
  LOGI(LOG_DEVICE, "res:%d", p_reply->n_curl);
  return n_status;
}

namespace {


// The settings file's members and their kinds; a file of another shape
// counts as damaged (the ".bak" serves).
bool cloud_conf_shape(const cJSON* p_json) {
  using rule = json_member_rule;
  return json_members_fit(p_json, {{"data", rule::ARRAY, false}});
}

}  // namespace

int32_t Cloud::get_md5sum_value(const char* p_file_name, char* p_value) {
  if (p_file_name == nullptr || p_value == nullptr) return CLOUD_ERR_ARG;
  if (!mio_fileexist(p_file_name)) {
    LOGE(LOG_DEVICE, "not find file %s", p_file_name);
    return CLOUD_ERR_NO_FILE;
  }
  std::string str_out;
  if (shell_run({"md5sum", p_file_name}, "", &str_out) < 0) {
    LOGE(LOG_DEVICE, "popen err");
    return CLOUD_ERR_NO_FILE;
  }
  if (str_out.size() > 10240) str_out.resize(10240);
  // GNU md5sum marks a name holding a backslash or a line break with one
  // leading "\"; the digest follows.
  size_t n_at = (!str_out.empty() && str_out[0] == '\\') ? 1 : 0;
  std::string str_md5 = str_out.substr(n_at, 32);
  bool b_ok = str_md5.size() == 32 &&
              (str_out.size() == n_at + 32 || std::isspace(static_cast<unsigned char>(str_out[n_at + 32])));
  for (char c : str_md5)
    if (!std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c))) b_ok = false;
  if (!b_ok) {
    LOGE(LOG_DEVICE, "md5sum gave no digest for %s", p_file_name);
    return CLOUD_ERR_NO_FILE;
  }
  std::memcpy(p_value, str_md5.data(), 32);
  p_value[32] = '\0';
  LOGI(LOG_DEVICE, "file %s md5 %s", p_file_name, p_value);
  return 0;
}

int32_t Cloud::could_get_device_info() {
  Cloud* p = get_instance();
  Device* p_dev = Device::get_instance();
  uint32_t n_model = 0;
  {
    std::lock_guard<std::mutex> lk(p_dev->device_file_lock);
    n_model = p_dev->st_device_info.n_modelid;
  }
  const std::string str_sn = Device::get_device_sn();
  p->n_modelid = n_model;
  {
    std::lock_guard<std::mutex> lk(p->text_lock);
    p->arr_sn = str_sn;
    for (std::string Cloud::*m : {&Cloud::str_username, &Cloud::str_httpurl, &Cloud::str_password,
                                  &Cloud::str_websocketurl, &Cloud::str_node, &Cloud::str_en, &Cloud::str_zh_cn,
                                  &Cloud::str_icon, &Cloud::str_key, &Cloud::str_token})
      (p->*m).clear();
  }
  p->n_cloud_status = 0;
  p->n_vi_conf_file_status = 0;
  p->n_cloud_register_status = 0;

  std::string str_name, str_path;
  char arr_md5[CLOUD_MD5_BUF_LEN] = {0};
  const int32_t n_md5 = cached_file_md5(&str_name, arr_md5);
  if (n_md5 == 1) {
    LOGE(LOG_DEVICE, "get vi_file_name errer...");
  } else {
    str_path = std::string(CLOUD_TMPFILE_DIR) + str_name;
    if (n_md5 == 0) {
      p->set_text(&Cloud::str_md5, arr_md5);
      p->n_vi_conf_file_status = 1;
    } else {
      p->n_vi_conf_file_status = 0;
      LOGE(LOG_DEVICE, "sdk_get_md5sum_value err...");
    }
  }
  p->set_text(&Cloud::str_filename, str_path);

  // The file holds the password and the token: private, and never logged.
  mio_json_ptr p_root(p->read_data_from_json(CLOUD_CONF_PATH, CLOUD_CONF_BAK_PATH, nullptr,
                                             JSON_FILE_MODE_PRIVATE, cloud_conf_shape));
  if (!p_root) {
    LOGE(LOG_DEVICE, "error code %d", -1);
    return -1;
  }
  mio_json* p_data = mio_json_getarrayitem(mio_json_getobjectitem(p_root.get(), "data"), 0);
  if (p_data == nullptr) {
    LOGE(LOG_DEVICE, "error code %d", -1);
    return -1;
  }
  const mio_json* p_state = mio_json_getobjectitem(p_data, "state");
  const int n_state = mio_json_isnumber(p_state) ? mio_json_number_clamp(p_state, INT32_MIN, INT32_MAX, 0) : 0;
  if (n_state == COULD_STATUS_REGISTER) {
    p->n_cloud_status = 1;
    p->n_cloud_register_status = 1;
  } else {
    p->n_cloud_status = 0;
    p->n_cloud_register_status = 0;
  }
  const mio_json* p_token_status = mio_json_getobjectitem(p_data, "report_token_status");
  p->n_report_token_flag =
      (mio_json_isnumber(p_token_status) && mio_json_number_clamp(p_token_status, 0, 255, 0) == 1) ? 1 : 0;
  const mio_json* p_labels = mio_json_getobjectitem(p_data, "labels");
  if (p_labels == nullptr) {
    LOGE(LOG_DEVICE, "error code %d", -1);
    return -1;
  }
  {
    std::lock_guard<std::mutex> lk(p->text_lock);
    p->str_en = cloud_json_text(p_labels, "en");
    p->str_zh_cn = cloud_json_text(p_labels, "zh_cn");
    p->str_node = cloud_json_text(p_data, "node");
    p->str_websocketurl = cloud_json_text(p_data, "bind_host");
    p->str_httpurl = cloud_json_text(p_data, "platform_host");
    p->str_key = cloud_json_text(p_data, "key");
    p->str_icon = cloud_json_text(p_data, "icon");
    p->str_username = cloud_json_text(p_data, "username");
    p->str_password = cloud_json_text(p_data, "password");
    p->str_token = cloud_json_text(p_data, "token");
  }
  p_root.reset();
  heap_trim();
  return 0;
}

mio_json* cloud_settings_object(int n_state, bool b_file) {
  Cloud* p = Cloud::get_instance();
  mio_json* p_obj = mio_json_createobject();
  mio_json* p_labels = mio_json_createobject();
  if (p_obj == nullptr || p_labels == nullptr) {
    mio_json_delete(p_obj);
    mio_json_delete(p_labels);
    return nullptr;
  }
  mio_json_additemtoobject(p_obj, "state", mio_json_createnumber(n_state));
  if (b_file) mio_json_additemtoobject(p_obj, "report_token_status", mio_json_createnumber(p->n_report_token_flag.load()));
  std::lock_guard<std::mutex> lk(p->text_lock);
  mio_json_additemtoobject(p_labels, "en", mio_json_createstring(p->str_en.c_str()));
  mio_json_additemtoobject(p_labels, "zh_cn", mio_json_createstring(p->str_zh_cn.c_str()));
  mio_json_additemtoobject(p_obj, "labels", p_labels);
  mio_json_additemtoobject(p_obj, "node", mio_json_createstring(p->str_node.c_str()));
  mio_json_additemtoobject(p_obj, "bind_host", mio_json_createstring(p->str_websocketurl.c_str()));
  mio_json_additemtoobject(p_obj, "platform_host", mio_json_createstring(p->str_httpurl.c_str()));
  mio_json_additemtoobject(p_obj, "key", mio_json_createstring(p->str_key.c_str()));
  mio_json_additemtoobject(p_obj, "icon", mio_json_createstring(p->str_icon.c_str()));
  mio_json_additemtoobject(p_obj, "username", mio_json_createstring(p->str_username.c_str()));
  if (b_file) {
    mio_json_additemtoobject(p_obj, "password", mio_json_createstring(p->str_password.c_str()));
    mio_json_additemtoobject(p_obj, "token", mio_json_createstring(p->str_token.c_str()));
  }
  return p_obj;
}

mio_json* cloud_settings_envelope(int n_code, mio_json* p_item) {
  mio_json* p_root = mio_json_createobject();
  mio_json* p_array = mio_json_createarray();
  if (p_root == nullptr || p_array == nullptr || p_item == nullptr) {
    mio_json_delete(p_root);
    mio_json_delete(p_array);
    mio_json_delete(p_item);
    return nullptr;
  }
  mio_json_additemtoobject(p_root, "code", mio_json_createnumber(n_code));
  mio_json_additemtoobject(p_root, "massage", mio_json_createstring(""));
  mio_json_additemtoarray(p_array, p_item);
  mio_json_additemtoobject(p_root, "data", p_array);
  return p_root;
}

int32_t Cloud::sync_cluld_info_to_file() {
  Cloud* p = get_instance();
  mio_json_ptr p_root(cloud_settings_envelope(0, cloud_settings_object(p->n_cloud_register_status.load(), true)));
  if (!p_root) {
    LOGE(LOG_DEVICE, "error code %d", -3);
    return -3;
  }
  // Writers of this file are the login paths and the start-up: one at a time.
  static std::mutex s_write_lock;
  std::lock_guard<std::mutex> lk(s_write_lock);
  const int n_write = p->write_data_to_json(p_root.get(), CLOUD_CONF_PATH, CLOUD_CONF_BAK_PATH, JSON_FILE_MODE_PRIVATE);
  p_root.reset();
  heap_trim();
  if (n_write != JSON_WRITE_OK) {
    LOGE(LOG_DEVICE, "save of %s failed: %d", CLOUD_CONF_PATH, n_write);
    return -3;
  }
  return 0;
}

int Cloud::could_http_register(const std::string& username, const std::string& password,
                               const std::string& domain, const std::string& url) {
  mio_json_ptr p_body(mio_json_createobject());
  if (!p_body) return 0;
  mio_json_additemtoobject(p_body.get(), "username", mio_json_createstring(username.c_str()));
  mio_json_additemtoobject(p_body.get(), "password", mio_json_createstring(password.c_str()));
  mio_json_additemtoobject(p_body.get(), "domain", mio_json_createstring(domain.c_str()));
  mio_json_text p_text(mio_json_printunformatted(p_body.get()));
  if (p_text == nullptr) return 0;
  https_request_t st_req;
  st_req.str_url = cloud_api_address(url, CLOUD_API_FORM_A, CLOUD_PATH_LOGIN);
  st_req.str_method = "POST";
  st_req.str_body = p_text.get();
  st_req.headers = cloud_api_headers(true);
  https_reply_t st_reply;
  const long n_status = cloud_api_perform(st_req, &st_reply);
  // The body holds the password and the reply the token: neither is logged.
  if (st_reply.n_curl == 0) {
    LOGI(LOG_DEVICE, "---result ok");
  } else {
    LOGE(LOG_DEVICE, "---result err code : %d", st_reply.n_curl);
  }
  // Only a delivered body sets the token (cleared when it holds none).
  if (n_status != 0 && !st_reply.str_body.empty()) {
    Cloud* p = get_instance();
    std::string str_token;
    mio_json_ptr p_reply(st_reply.b_whole ? mio_json_parse(st_reply.str_body.c_str()) : nullptr);
    const mio_json* p_outer = mio_json_getobjectitem(p_reply.get(), "token");
    const char* p_inner = mio_json_isobject(p_outer) ? mio_json_getobjectitemstr(p_outer, "token") : nullptr;
    if (p_inner) str_token = p_inner;
    p->set_text(&Cloud::str_token, str_token);
  }
  heap_trim();
  return static_cast<int>(n_status);
}

int Cloud::could_http_get_device_bind_info() {
  Cloud* p = get_instance();
  https_reply_t st_reply;
  long n_status = cloud_api_get_sn(CLOUD_API_FORM_A, CLOUD_PATH_DEVICES, "", &st_reply);
  bool b_stated = false;
  if (n_status != 0 && !st_reply.str_body.empty()) {
    mio_json_ptr p_reply(mio_json_parse(st_reply.str_body.c_str()));
    const mio_json* p_binded = mio_json_getobjectitem(p_reply.get(), "binded");
    const mio_json* p_sn = mio_json_getobjectitem(p_reply.get(), "sn");
    if (p_binded && p_sn) {
      b_stated = true;
      const bool b_bound = cJSON_IsTrue(p_binded) || (mio_json_isnumber(p_binded) && p_binded->valuedouble != 0);
      p->e_bind_status = b_bound ? BIND_OK : BIND_NO;
      LOGI(LOG_DEVICE, "bind state %d for sn %s", b_bound ? 1 : 0, mio_json_isstring(p_sn) ? p_sn->valuestring : "");
      const char* p_name = mio_json_getobjectitemstr(p_reply.get(), "username");
      if (p_name) {
        std::lock_guard<std::mutex> lk(p->text_lock);
        p->str_bind_name += p_name;
      }
    }
  }
  // Only an answer that states the bind state may unbind the unit: a 200
  // without it counts as no answer.
  if (n_status == 200 && !b_stated) {
    LOGE(LOG_DEVICE, "bind state answer without \"binded\" and \"sn\", taken as none");
    n_status = 0;
  }
  heap_trim();
  return static_cast<int>(n_status);
}

int Cloud::could_bind_query(bind_status* p_bind, std::string* p_name) {
  Cloud* p = get_instance();
  std::lock_guard<std::mutex> lk(p->bind_lock);
  p->e_bind_status = BIND_NO;
  p->set_text(&Cloud::str_bind_name, "");
  const int n_status = could_http_get_device_bind_info();
  if (p_bind) *p_bind = static_cast<bind_status>(p->e_bind_status.load());
  if (p_name) *p_name = p->text(&Cloud::str_bind_name);
  return n_status;
}

int32_t Cloud::could_websocket_init(const std::string& str_address) {
  web_client_init(str_address);
  return 0;
}
