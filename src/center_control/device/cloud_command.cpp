// The platform's own commands over the cloud WebSocket (0xF0300 to
// 0xF0308) and the start-up of the cloud link.
#include <dirent.h>
#include "heap_trim.h"
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "board_root.h"
#include "device/cloud.h"
#include "device/cloud_api.h"
#include "http/cloud_ws_client.h"
#include "http/route_table.h"
#include "sdk_log.h"
#include "shell_run.h"

namespace {

// Sends a compact JSON text to the platform under a command code: the
// send's result (0 or -1), or -3 when the text cannot be built.
int32_t send_object(const mio_json* p_obj, uint32_t n_code) {
  if (p_obj == nullptr) return -3;
  const std::string str_text = cloud_json_print(p_obj);
  if (str_text.empty()) return -3;
  return web_socket_client_send(reinterpret_cast<const int8_t*>(str_text.data()),
                                static_cast<uint32_t>(str_text.size()), n_code);
}

// Sends {p_key: str_value} under a command code: as send_object.
int32_t send_text_object(const char* p_key, const std::string& str_value, uint32_t n_code) {
  mio_json_ptr p_obj(mio_json_createobject());
  if (!p_obj) return -3;
  mio_json_additemtoobject(p_obj.get(), p_key, mio_json_createstring(str_value.c_str()));
  const int32_t n_ret = send_object(p_obj.get(), n_code);
  p_obj.reset();
  heap_trim();
  return n_ret;
}

// {"md5", "fileName"} of the cached file.
mio_json* md5_object() {
  Cloud* p = Cloud::get_instance();
  mio_json* p_obj = mio_json_createobject();
  if (p_obj == nullptr) return nullptr;
  mio_json_additemtoobject(p_obj, "md5", mio_json_createstring(p->text(&Cloud::str_md5).c_str()));
  mio_json_additemtoobject(p_obj, "fileName", mio_json_createstring(p->text(&Cloud::str_filename).c_str()));
  return p_obj;
}

// Deletes the settings file and every file whose name begins with its
// path (its ".bak"), listing the folder.
void remove_settings_files() {
  const std::string str_conf = CLOUD_CONF_PATH;
  const size_t n_slash = str_conf.rfind('/');
  const std::string str_dir = board_path(str_conf.substr(0, n_slash));
  const std::string str_prefix = str_conf.substr(n_slash + 1);
  DIR* p_dir = opendir(str_dir.c_str());
  if (p_dir == nullptr) return;
  while (dirent* p_ent = readdir(p_dir)) {
    if (std::strncmp(p_ent->d_name, str_prefix.c_str(), str_prefix.size()) == 0)
      unlink((str_dir + "/" + p_ent->d_name).c_str());
  }
  closedir(p_dir);
}

void sleep_ms(int n_ms) { std::this_thread::sleep_for(std::chrono::milliseconds(n_ms)); }

}  // namespace

int32_t Cloud::deivce_cloud_register(const int8_t* p_recv, uint32_t n_len, int8_t** p_data) {
  // The token is never logged.
  return send_text_object("token", get_instance()->text(&Cloud::str_token), EN_CLOUD_TAG_DEVICE_REGISTER);
}

int32_t Cloud::deivce_cloud_remove_bind(const int8_t* p_recv, uint32_t n_len, int8_t** p_data) {
  Cloud* p = get_instance();
  LOGI(LOG_DEVICE, "remove bind");
  p->n_cloud_status = 0;
  p->n_cloud_register_status = 0;
  p->n_communication_flag = 0;
  client_close();
  remove_settings_files();
  shell_run({"sync"});
  could_get_device_info();
  report_could_login_info(COULD_STATUS_NO_BINGD, 0, "");
  return 0;
}

int32_t Cloud::deivce_cloud_report_md5(const int8_t* p_recv, uint32_t n_len, int8_t** p_data) {
  Cloud* p = get_instance();
  std::string str_name;
  char arr_md5[CLOUD_MD5_BUF_LEN] = {0};
  const int32_t n_md5 = cached_file_md5(&str_name, arr_md5);
  if (n_md5 == 1) {
    p->set_text(&Cloud::str_md5, "");
    return 0;
  }
  if (n_md5 < 0) {
    p->n_vi_conf_file_status = 0;
    p->set_text(&Cloud::str_md5, "");
    return n_md5;
  }
  p->n_vi_conf_file_status = 1;
  {
    std::lock_guard<std::mutex> lk(p->text_lock);
    p->str_md5 = arr_md5;
    p->str_filename = str_name;
  }
  mio_json_ptr p_obj(md5_object());
  const int32_t n_ret = send_object(p_obj.get(), EN_CLOUD_TAG_REPORT_MD5);
  p_obj.reset();
  heap_trim();
  return n_ret;
}

int32_t Cloud::deivce_cloud_read_file_md5(const int8_t* p_recv, uint32_t n_len, int8_t** p_data) {
  Cloud* p = get_instance();
  if (p->n_cloud_register_status != COULD_STATUS_REGISTER) return 0;
  p->set_text(&Cloud::str_md5, "");
  if (p_data == nullptr) return -3;
  if (p->n_vi_conf_file_status != 1 || p->n_cloud_status != 1) return 0;
  std::string str_name;
  char arr_md5[CLOUD_MD5_BUF_LEN] = {0};
  const int32_t n_md5 = cached_file_md5(&str_name, arr_md5);
  if (n_md5 == 0) {
    p->n_vi_conf_file_status = 1;
    p->set_text(&Cloud::str_md5, arr_md5);
  } else if (n_md5 < 0) {
    p->n_vi_conf_file_status = 0;
  }
  p->set_text(&Cloud::str_filename, n_md5 == 1 ? std::string() : str_name);
  mio_json_ptr p_obj(md5_object());
  if (!p_obj) return -3;
  const std::string str_text = cloud_json_print(p_obj.get());
  p_obj.reset();
  if (str_text.empty()) return -3;
  int8_t* p_buf = static_cast<int8_t*>(std::malloc(str_text.size()));
  if (p_buf == nullptr) return -5;
  std::memcpy(p_buf, str_text.data(), str_text.size());
  *p_data = p_buf;
  heap_trim();
  return static_cast<int32_t>(str_text.size());
}

int32_t Cloud::deivce_cloud_file_send_end(const int8_t* p_recv, uint32_t n_len, int8_t** p_data) {
  if (p_recv == nullptr) return -3;
  return send_text_object("key", std::string(reinterpret_cast<const char*>(p_recv), n_len), EN_CLOUD_TAG_FILE_SEND_END);
}

int32_t Cloud::deivce_cloud_init() {
  Cloud* p = get_instance();
  // The thread and task flags are 0 at process start; a login posted since
  // (HTTP is served already) owns them, so they are left as they are.
  p->e_bind_status = BIND_NO;
  p->set_text(&Cloud::str_bind_name, "");

  int n_status = 0;
  bind_status e_bind = BIND_NO;
  if (p->text(&Cloud::str_httpurl).empty()) {
    // No platform stored: no query could reach one.
    LOGI(LOG_DEVICE, "no platform address, bind state not queried");
  } else {
    for (int i = 0; i < 5; i++) {
      n_status = could_bind_query(&e_bind, nullptr);
      if (n_status == 200) {
        LOGI(LOG_DEVICE, e_bind == BIND_OK ? "device is bind" : "device not bind");
        break;
      }
      LOGE(LOG_DEVICE, "get bind info error code:%d, %d left", n_status, 4 - i);
      sleep_ms(1000);
    }
  }
  // A login task running by now keeps the settings it was given.
  if (n_status == 200 && p->n_register_process_flag == COULD_BIND_PROCESS_CREATE_NO) {
    if (p->n_cloud_status == 1 && e_bind == BIND_NO) {
      p->n_cloud_status = 0;
      deivce_cloud_remove_bind(nullptr, 0, nullptr);
    } else if (p->n_cloud_status != 1 && e_bind == BIND_OK) {
      p->n_report_token_flag = 1;
      sync_cluld_info_to_file();
    }
  }
  if (p->n_cloud_status == 1) could_websocket_init(p->text(&Cloud::str_websocketurl));
  if (!p->text(&Cloud::str_username).empty() && (p->n_report_token_flag == 1 || p->n_cloud_status != 1))
    could_login_task_queue();
  if (p->n_cloud_status == 1) could_file_info_sync();
  heap_trim();
  return 0;
}
