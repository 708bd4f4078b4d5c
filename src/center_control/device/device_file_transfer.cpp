#include "device/device_file_transfer.h"

#include <malloc.h>

#include <mutex>
#include <new>
#include <string>

#include "board_root.h"
#include "device/device.h"
#include "handler_common.h"
#include "http/http_upload.h"
#include "mio_file.h"
#include "mio_json.h"
#include "sdk_log.h"

void file_rate_push(int32_t n_percent, int32_t n_mode, int32_t n_type, int32_t n_state) {
  Device::report_file_export_rate(n_percent, n_percent, n_mode, n_type, n_state, FILE_RATE_REPORT_CODE);
}

void file_rate_finish(int32_t n_type, bool b_ok, int32_t n_fail_percent) {
  Device* p_dev = Device::get_instance();
  std::lock_guard<std::mutex> lock(p_dev->st_file_ctl_state_lock);
  device_file_ctl_state_t& st = p_dev->st_file_ctl_state;
  if (st.state != 1) return;
  st.mode = 1;
  st.percent = st.subpercent = b_ok ? 100 : n_fail_percent;
  st.type = n_type;
  st.state = b_ok ? 2 : 4;
}

int file_rate_reply(bool b_all, std::string& str_reply) {
  Device* p_dev = Device::get_instance();
  mio_json_ptr p_data(mio_json_createobject());
  if (!p_data) return reply_code(-5, str_reply);
  cJSON* p = p_data.get();
  {
    std::lock_guard<std::mutex> lock(p_dev->st_file_ctl_state_lock);
    const device_file_ctl_state_t& st = p_dev->st_file_ctl_state;
    if (b_all) {
      mio_json_additemtoobject(p, "percent", mio_json_createnumber(st.percent));
      mio_json_additemtoobject(p, "subpercent", mio_json_createnumber(st.subpercent));
      mio_json_additemtoobject(p, "mode", mio_json_createnumber(st.mode));
      mio_json_additemtoobject(p, "type", mio_json_createnumber(st.type));
      mio_json_additemtoobject(p, "state", mio_json_createnumber(st.state));
    } else if (st.type == 2) {
      mio_json_additemtoobject(p, "percent", mio_json_createnumber(st.percent));
      mio_json_additemtoobject(p, "type", mio_json_createnumber(st.mode));
      mio_json_additemtoobject(p, "state", mio_json_createnumber(st.state));
    }
  }
  return reply_data(std::move(p_data), 0, str_reply) ? 0 : -5;
}

cJSON* staged_config() {
  // A part left behind by an earlier upload is not this request's.
  if (!upload_staged_part("config")) return nullptr;
  return mio_json_fromfile(board_path(STAGED_CONFIG_PATH).c_str());
}

int32_t reply_file_bytes(const std::string& str_path, std::string& str_reply) {
  FILE* fp = mio_openreadfile(str_path.c_str());
  if (!fp) return -3;
  const long n_size = mio_getfilesize(str_path.c_str());
  if (n_size < 0) {
    mio_closefile(fp);
    return -3;
  }
  int32_t n_ret = 0;
  try {
    std::string str_data(static_cast<size_t>(n_size), '\0');
    const long n_got = n_size > 0 ? mio_readcharfromsd(fp, 0, &str_data[0], str_data.size()) : 0;
    if (n_got != n_size) {
      n_ret = -3;
    } else {
      str_reply.append(str_data);
    }
  } catch (const std::bad_alloc&) {
    LOGE(LOG_TRANSFER, "Memory error");
    n_ret = -4;
  }
  mio_closefile(fp);
  malloc_trim(0);
  return n_ret;
}

std::string plain_file_name(const std::string& str_text) {
  const size_t n_slash = str_text.rfind('/');
  std::string str_name = n_slash == std::string::npos ? str_text : str_text.substr(n_slash + 1);
  if (str_name == "." || str_name == "..") return "";
  return str_name;
}

// Client paths are not accepted yet.
int32_t client_copy_in(const char*, const std::string&) { return -3; }
int32_t client_copy_out(const std::string&, const char*) { return -3; }
int32_t client_copy_to_folder(const std::string&, const char*, const std::string&) { return -3; }
bool client_folder_ok(const char*) { return false; }
