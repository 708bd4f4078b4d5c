// Log export: the log folder packed into a plain tar archive, at the
// default place or at a path on removable storage that the client names,
// with its progress.
#include <dirent.h>
#include <fcntl.h>
#include "heap_trim.h"
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board_root.h"
#include "client_path.h"
#include "device/device.h"
#include "handler_common.h"
#include "mio_file.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "shell_run.h"
#include "test_hooks.h"
#include "thread/threadpool.h"

#define LOG_ARCHIVE_PATH "/userdata/log.tar.gz"
#define LOG_FOLDER "/userdata/log/"
// Test seam: while this file exists the export waits before it runs tar.
#define LOG_EXPORT_HOLD "/tmp/ctrlhub_compress_hold"

namespace {

// The checked request: where the archive goes.
struct log_request {
  int n_type = 0;          // 0 the default archive, 1 the client's path
  client_path_t st_path;   // n_type 1
};

// Steps 2 to 4 of the request check: 0 or -3.
int check_request(const mio_json* p_json, log_request* p_req) {
  if (!mio_json_isobject(p_json)) return -3;
  const int n_type = mio_json_getobjectitemint(p_json, "compressType");
  const int n_all = mio_json_getobjectitemint(p_json, "isAllCompress");
  if (n_all == 0) {
    const mio_json* p_types = mio_json_getobjectitem(p_json, "logTypes");
    if (!mio_json_isarray(p_types)) return -3;
    for (int i = 0; i < mio_json_getarraysize(p_types); i++)
      if (!mio_json_isinteger_in(mio_json_getarrayitem(p_types, i), INT32_MIN, INT32_MAX)) return -3;
  } else if (n_all != 1) {
    return -3;
  }
  // Every log type is in the one folder: the archive holds all of it.
  if (n_type == 1) {
    const char* p_path = mio_json_getobjectitemstr(p_json, "compressPath");
    if (!p_path || client_path_check(p_path, client_path_kind::file_write, &p_req->st_path) != 0) return -3;
  } else if (n_type != 0) {
    return -3;
  }
  p_req->n_type = n_type;
  return 0;
}

// The entries of the log folder whose names do not begin with a dot.
std::vector<std::string> log_entries() {
  std::vector<std::string> v_names;
  DIR* p_dir = opendir(board_path(LOG_FOLDER).c_str());
  if (!p_dir) return v_names;
  while (dirent* p_ent = readdir(p_dir)) {
    if (p_ent->d_name[0] != '.') v_names.emplace_back(p_ent->d_name);
  }
  closedir(p_dir);
  std::sort(v_names.begin(), v_names.end());
  return v_names;
}

void wait_test_hold() {
  if (!test_hooks_enabled()) return;
  const std::string str_hold = board_path(LOG_EXPORT_HOLD);
  while (access(str_hold.c_str(), F_OK) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// tar into a descriptor opened here, so a name is never followed as a
// link: 0, or -1 when the archive could not be made.
int32_t write_archive(const log_request& st_req) {
  // Made by the logger when the log is there; an empty folder still packs.
  if (mio_createdirectory(board_path(LOG_FOLDER).c_str()) != 0) {
    LOGE(LOG_DEVICE, "cannot create the log folder %s", LOG_FOLDER);
    return -1;
  }
  const int n_flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  const int n_fd = st_req.n_type == 1
                       ? client_path_open(st_req.st_path, n_flags)
                       : open(board_path(LOG_ARCHIVE_PATH).c_str(), n_flags | O_NOFOLLOW, 0644);
  if (n_fd < 0) {
    LOGE(LOG_DEVICE, "cannot open the log archive: %s", strerror(errno));
    return -1;
  }
  std::vector<std::string> argv = {"tar", "-cvf", "-"};
  const std::vector<std::string> v_names = log_entries();
  // An empty folder still gives an (empty) archive: no names from the
  // empty standard input.
  if (v_names.empty()) argv.insert(argv.end(), {"-T", "-"});
  argv.emplace_back("--");
  argv.insert(argv.end(), v_names.begin(), v_names.end());
  const int n_status = shell_run_io(argv, board_path(LOG_FOLDER), -1, n_fd);
  const int n_close = close(n_fd);
  // Status 1 is a file that changed while it was read: a log still being
  // written, as normal.
  if (n_status < 0 || n_status >= 2 || n_close != 0) {
    LOGE(LOG_DEVICE, "tar status %d", n_status);
    return -1;
  }
  return 0;
}

}  // namespace

int Device::get_device_log(const std::string& str_body, std::string& str_reply) {
  (void)str_body;
  str_reply.append(LOG_ARCHIVE_PATH);
  return 0;
}

int Device::get_log_rate(const std::string& str_body, std::string& str_reply) {
  (void)str_body;
  Device* p_dev = get_instance();
  int32_t n_state = 0, n_rate = 0;
  {
    std::lock_guard<std::mutex> lk(p_dev->log_lock);
    n_state = p_dev->log_state;
    n_rate = p_dev->log_rate;
  }
  mio_json_ptr p_reply(mio_json_createobject());
  mio_json* p_data = mio_json_createobject();
  if (!p_reply || mio_json_additemtoobject(p_reply.get(), "data", p_data) != 0) {
    if (!p_reply) mio_json_delete(p_data);
    return reply_take(nullptr, -19, str_reply);
  }
  mio_json_additemtoobject(p_data, "nodeId", mio_json_createnumber(0));
  mio_json_additemtoobject(p_data, "status", mio_json_createnumber(n_state));
  mio_json_additemtoobject(p_data, "progress", mio_json_createnumber(n_rate));
  mio_json_additemtoobject(p_reply.get(), "code", mio_json_createnumber(0));
  mio_json_additemtoobject(p_reply.get(), "message", mio_json_createstring(""));
  return reply_take(std::move(p_reply), 0, str_reply);
}

int Device::compress_log(const std::string& str_body, std::string& str_reply) {
  Device* p_dev = get_instance();
  mio_json_ptr p_body(mio_json_parse(str_body.c_str()));
  log_request st_req;
  int n_ret = p_body ? check_request(p_body.get(), &st_req) : -3;
  uint32_t n_run = 0;
  if (n_ret == 0) {
    std::lock_guard<std::mutex> lk(p_dev->log_lock);
    // Two tar runs would write one archive.
    if (p_dev->log_running) {
      n_ret = -3;
    } else {
      p_dev->log_running = true;
      p_dev->log_rate = 0;
      p_dev->log_state = 1;
      n_run = ++p_dev->log_run;
    }
  }
  if (n_ret == 0) {
    mio_json* p_copy = mio_json_copy(p_body.get());
    Threadpool::get_instance()->submit([p_copy] { do_compress_log(p_copy); });
    Threadpool::get_instance()->submit([n_run] { compress_log_rate(n_run); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  p_body.reset();
  heap_trim();
  return reply_code(n_ret, str_reply);
}

void Device::do_compress_log(cJSON* p_json) {
  Device* p_dev = get_instance();
  log_request st_req;
  int32_t n_ret = check_request(p_json, &st_req);
  mio_json_delete(p_json);
  heap_trim();
  if (n_ret == 0) {
    wait_test_hold();
    n_ret = write_archive(st_req);
  }
  std::lock_guard<std::mutex> lk(p_dev->log_lock);
  p_dev->log_rate = 100;
  p_dev->log_state = n_ret == 0 ? 2 : -1;
  p_dev->log_running = false;
}

void Device::compress_log_rate(uint32_t n_run) {
  Device* p_dev = get_instance();
  for (int32_t n_value = 9; n_value <= 100; n_value += 10) {
    {
      std::lock_guard<std::mutex> lk(p_dev->log_lock);
      // A finished export (or a later one) is never overwritten.
      if (p_dev->log_rate == 100 || p_dev->log_run != n_run) return;
      p_dev->log_rate = n_value;
      p_dev->log_state = 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}
