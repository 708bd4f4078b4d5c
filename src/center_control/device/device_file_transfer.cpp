#include "device/device_file_transfer.h"

#include <fcntl.h>
#include "heap_trim.h"
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <mutex>
#include <new>
#include <string>

#include "board_root.h"
#include "client_path.h"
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
  // only into this request's own upload record, while it runs
  upload_progress_finish(1, n_type, b_ok ? 100 : n_fail_percent, b_ok ? 2 : 4);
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

int32_t reply_fd_bytes(int n_fd, std::string& str_reply) {
  struct stat st;
  if (n_fd < 0 || fstat(n_fd, &st) != 0 || !S_ISREG(st.st_mode)) return -3;
  int32_t n_ret = 0;
  try {
    std::string str_data(static_cast<size_t>(st.st_size), '\0');
    size_t n_done = 0;
    while (n_done < str_data.size()) {
      const ssize_t n = pread(n_fd, &str_data[n_done], str_data.size() - n_done, static_cast<off_t>(n_done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      n_done += static_cast<size_t>(n);
    }
    if (n_done != str_data.size())
      n_ret = -3;
    else
      str_reply.append(str_data);
  } catch (const std::bad_alloc&) {
    LOGE(LOG_TRANSFER, "Memory error");
    n_ret = -4;
  }
  heap_trim();
  return n_ret;
}

int32_t reply_file_bytes(const std::string& str_path, std::string& str_reply) {
  const int n_fd = open(str_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (n_fd < 0) return -3;
  const int32_t n_ret = reply_fd_bytes(n_fd, str_reply);
  close(n_fd);
  return n_ret;
}

std::string plain_file_name(const std::string& str_text) {
  const size_t n_slash = str_text.rfind('/');
  std::string str_name = n_slash == std::string::npos ? str_text : str_text.substr(n_slash + 1);
  if (str_name == "." || str_name == "..") return "";
  return str_name;
}

namespace {

bool copy_fd(int n_in, int n_out) {
  char arr_buf[65536];
  for (;;) {
    const ssize_t n = read(n_in, arr_buf, sizeof arr_buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t n_done = 0; n_done < n;) {
      const ssize_t w = write(n_out, arr_buf + n_done, static_cast<size_t>(n - n_done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      n_done += w;
    }
  }
}

// Copies n_in into the checked client file through a temporary file beside
// it, renamed over it once whole and synced: a full disk or a cut copy
// leaves the target as it was.
int32_t copy_to_client(int n_in, const client_path_t& st_dst) {
  const int n_dir = client_path_dir_open(st_dst);
  if (n_dir < 0) return -3;
  std::string str_tmp;
  int n_out = -1;
  for (int i = 0; i < 16 && n_out < 0; i++) {
    char arr_sfx[16];
    snprintf(arr_sfx, sizeof arr_sfx, ".%06x", static_cast<unsigned>(random()) & 0xffffffu);
    str_tmp = "." + st_dst.name.substr(0, 200) + arr_sfx;
    n_out = openat(n_dir, str_tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (n_out < 0 && errno != EEXIST) break;
  }
  if (n_out < 0) {
    close(n_dir);
    return -3;
  }
  bool b_ok = copy_fd(n_in, n_out);
  b_ok = fsync(n_out) == 0 && b_ok;
  b_ok = close(n_out) == 0 && b_ok;
  b_ok = b_ok && renameat(n_dir, str_tmp.c_str(), n_dir, st_dst.name.c_str()) == 0;
  if (!b_ok) {
    unlinkat(n_dir, str_tmp.c_str(), 0);
    LOGE(LOG_TRANSFER, "copy to %s failed", st_dst.real.c_str());
  }
  close(n_dir);
  return b_ok ? 0 : -3;
}

bool check_target(const char* p_client_dst, client_path_t* p_dst) {
  if (client_path_check(p_client_dst, client_path_kind::file_write, p_dst) == 0) return true;
  LOGE(LOG_TRANSFER, "path refused: %s", p_client_dst ? p_client_dst : "");
  return false;
}

// The client folder and a plain name as one checked target path.
bool check_folder_target(const char* p_client_dir, const std::string& str_name, client_path_t* p_dst) {
  if (!p_client_dir || str_name.find('/') != std::string::npos ||
      client_path_check(p_client_dir, client_path_kind::folder, nullptr) != 0)
    return false;
  // The whole name is checked again, so it obeys the same rule.
  std::string str_path = p_client_dir;
  while (str_path.size() > 1 && str_path.back() == '/') str_path.pop_back();
  str_path += "/" + str_name;
  return check_target(str_path.c_str(), p_dst);
}

int32_t copy_path_to_client(const std::string& str_src, const client_path_t& st_dst) {
  const int n_in = open(str_src.c_str(), O_RDONLY | O_CLOEXEC);
  if (n_in < 0) return -3;
  const int32_t n_ret = copy_to_client(n_in, st_dst);
  close(n_in);
  return n_ret;
}

}  // namespace

int32_t client_copy_in(const char* p_client_src, const std::string& str_dst, const char* const* also) {
  client_path_t st_src;
  if (client_path_check(p_client_src, client_path_kind::file_read, &st_src, also) != 0) {
    LOGE(LOG_TRANSFER, "path refused: %s", p_client_src ? p_client_src : "");
    return -3;
  }
  const int n_in = client_path_open(st_src, O_RDONLY);
  struct stat st;
  if (n_in < 0 || fstat(n_in, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (n_in >= 0) close(n_in);
    return -3;
  }
  const size_t n_slash = str_dst.rfind('/');
  std::string str_tmp = str_dst.substr(0, n_slash + 1) + ".copy.XXXXXX";
  const int n_out = mkostemp(&str_tmp[0], O_CLOEXEC);
  bool b_ok = n_out >= 0 && copy_fd(n_in, n_out);
  close(n_in);
  if (n_out >= 0) {
    b_ok = fchmod(n_out, 0644) == 0 && fsync(n_out) == 0 && b_ok;
    b_ok = close(n_out) == 0 && b_ok;
    b_ok = b_ok && rename(str_tmp.c_str(), str_dst.c_str()) == 0;
    if (!b_ok) unlink(str_tmp.c_str());
  }
  if (!b_ok) LOGE(LOG_TRANSFER, "copy of %s failed", p_client_src);
  return b_ok ? 0 : -3;
}

int32_t client_copy_out(const std::string& str_src, const char* p_client_dst) {
  client_path_t st_dst;
  return check_target(p_client_dst, &st_dst) ? copy_path_to_client(str_src, st_dst) : -3;
}

int32_t client_copy_fd_out(int n_src, const char* p_client_dst) {
  client_path_t st_dst;
  return check_target(p_client_dst, &st_dst) ? copy_to_client(n_src, st_dst) : -3;
}

int32_t client_copy_to_folder(const std::string& str_src, const char* p_client_dir, const std::string& str_name) {
  client_path_t st_dst;
  return check_folder_target(p_client_dir, str_name, &st_dst) ? copy_path_to_client(str_src, st_dst) : -3;
}

int32_t client_copy_fd_to_folder(int n_src, const char* p_client_dir, const std::string& str_name) {
  client_path_t st_dst;
  return check_folder_target(p_client_dir, str_name, &st_dst) ? copy_to_client(n_src, st_dst) : -3;
}

bool client_folder_ok(const char* p_client_dir) {
  return client_path_check(p_client_dir, client_path_kind::folder, nullptr) == 0;
}
