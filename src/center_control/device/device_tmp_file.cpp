// The auxiliary file: the front end's own project file, kept in
// "/userdata/iot/tmpfile/" under the name in the board variable
// "vi_file_name" (the cloud link's cached project file). An import copies
// the new file in beside the old one first; only a whole copy is renamed to
// its name and named in the variable, and only then do the other files go,
// so a failed import leaves the old file and variable as they were.
#include <dirent.h>
#include <fcntl.h>
#include "heap_trim.h"
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "board_root.h"
#include "device/cloud.h"
#include "device/conf_archive.h"
#include "device/device.h"
#include "device/device_file_transfer.h"
#include "handler_common.h"
#include "http/http_upload.h"
#include "interface/interface.h"
#include "kpx_device.pb.h"
#include "mac/DAT_ProtocolQuorvel.h"
#include "mio_file.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "shell_run.h"

#define TMPFILE_DIR "/userdata/iot/tmpfile"
#define TMPFILE_VAR "vi_file_name"
#define TMPFILE_WORK "/userdata/iot_export"
#define AUX_TYPE 3

namespace {

void sleep_ms(int n_ms) { std::this_thread::sleep_for(std::chrono::milliseconds(n_ms)); }

// The stored name when it names a plain file of the folder; "" otherwise.
std::string stored_name() {
  char arr_name[SYS_ENV_BUF_LEN] = {0};
  if (get_sys_env(TMPFILE_VAR, arr_name) != 0) return "";
  const std::string str_name = arr_name;
  if (str_name.size() > CLOUD_VI_FILE_NAME_MAX || !Cloud::cached_file_name_ok(str_name)) return "";
  return str_name;
}

// Opens the auxiliary file under the cached-file lock; a replacement that
// comes later does not change what the descriptor reads. *p_name is "" when
// no usable name is stored; the descriptor, or -1.
int open_aux(std::string* p_name) {
  Cloud* p_cloud = Cloud::get_instance();
  std::lock_guard<std::mutex> lock(p_cloud->cached_file_lock);
  *p_name = stored_name();
  if (p_name->empty()) return -1;
  const std::string str_path = board_path(TMPFILE_DIR) + "/" + *p_name;
  return open(str_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

// Copies the source (a board path, or a client path when b_client) to a new
// temporary file in the folder: its path, or "".
std::string copy_to_temp(const std::string& str_dir, const std::string& str_src, bool b_client) {
  std::string str_tmp = str_dir + "/.import.XXXXXX";
  const int fd = mkostemp(&str_tmp[0], O_CLOEXEC);
  if (fd < 0) return "";
  close(fd);
  const int32_t n_copy = b_client ? client_copy_in(str_src.c_str(), str_tmp)
                                  : mio_copyfile(str_src.c_str(), str_tmp.c_str());
  if (n_copy != 0) {
    unlink(str_tmp.c_str());
    return "";
  }
  chmod(str_tmp.c_str(), 0644);
  return str_tmp;
}

// Removes everything in the folder but str_keep and hidden names (as the
// shell's "*" does; temporary files of other writers are hidden), never
// following a link.
void remove_others(const std::string& str_dir, const std::string& str_keep) {
  DIR* p_dir = opendir(str_dir.c_str());
  if (!p_dir) return;
  std::vector<std::string> names;
  while (struct dirent* p_ent = readdir(p_dir)) {
    const std::string str_name = p_ent->d_name;
    if (str_name.empty() || str_name[0] == '.' || str_name == str_keep) continue;
    names.push_back(str_name);
  }
  closedir(p_dir);
  for (const auto& str_name : names) {
    const std::string str_path = str_dir + "/" + str_name;
    struct stat st;
    if (lstat(str_path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      shell_run({"rm", "-rf", str_path});
    else
      unlink(str_path.c_str());
  }
}

// One auxiliary import at a time, whoever asks (HTTP, cloud, peer).
std::mutex g_import_lock;

int32_t import_file(const std::string& str_src, bool b_client, const std::string& str_name) {
  std::lock_guard<std::mutex> import_lock(g_import_lock);
  const std::string str_dir = board_path(TMPFILE_DIR);
  mio_createdirectory(str_dir.c_str());
  const std::string str_tmp = copy_to_temp(str_dir, str_src, b_client);
  if (str_tmp.empty()) {
    LOGE(LOG_DEVICE, "auxiliary file not copied");
    return -3;
  }
  const std::string str_final = str_dir + "/" + str_name;
  Cloud* p_cloud = Cloud::get_instance();
  std::lock_guard<std::mutex> lock(p_cloud->cached_file_lock);
  const std::string str_old = stored_name();
  if (rename(str_tmp.c_str(), str_final.c_str()) != 0) {
    LOGE(LOG_DEVICE, "auxiliary file not renamed");
    unlink(str_tmp.c_str());
    return -3;
  }
  if (set_sys_env(TMPFILE_VAR, str_name.c_str()) != 0) {
    LOGE(LOG_DEVICE, "vi_file_name not stored");
    if (str_name != str_old) unlink(str_final.c_str());
    return -3;
  }
  shell_run({"sync"});
  remove_others(str_dir, str_name);
  shell_run({"sync"});
  return 0;
}

// "YYYYMMDDhhmmss" of the SDK's system time, else of the service's clock.
std::string export_stamp() {
  struct tm st_tm {};
  if (Device::get_sys_time(&st_tm) < 0) {
    const time_t n_now = time(nullptr);
    localtime_r(&n_now, &st_tm);
  }
  char arr[64];
  snprintf(arr, sizeof arr, "%04d%02d%02d%02d%02d%02d", (st_tm.tm_year + 1900) % 10000, (st_tm.tm_mon + 1) % 100,
           st_tm.tm_mday % 100, st_tm.tm_hour % 100, st_tm.tm_min % 100, st_tm.tm_sec % 100);
  return arr;
}

// Infrared code list, a project file of the whole live configuration and
// the auxiliary file, into the client's folder. Pushes the steps; 0 or -3.
int32_t export_folder(const char* p_dir) {
  file_rate_push(0, 2, 1, 1);
  if (!client_folder_ok(p_dir)) {
    LOGE(LOG_DEVICE, "dir is not exit %s", p_dir);
    file_rate_push(0, 2, 1, 4);
    return -3;
  }
  file_rate_push(30, 2, 1, 1);
  int32_t n_step = 30;
  const std::string str_stamp = export_stamp();
  Device* p_dev = Device::get_instance();
  std::string str_ip;
  std::string str_dev_name;
  {
    std::lock_guard<std::mutex> guard(p_dev->st_ethinfo_lock);
    if (!p_dev->st_ethinfo.empty()) str_ip = p_dev->st_ethinfo.front().ip;
  }
  {
    std::lock_guard<std::mutex> guard(p_dev->device_file_lock);
    str_dev_name = p_dev->st_device_info.name;
  }
  // A "/" of the device name would name a folder.
  for (char& c : str_dev_name)
    if (c == '/') c = '_';
  int32_t n_code = 0;
  const std::string str_work = conf_work_folder(board_path(TMPFILE_WORK));
  if (str_work.empty()) n_code = -3;
  if (n_code == 0) {
    const std::string str_ir = str_work + "/ir";
    // the exporter takes a board path; the work folder lies under the root
    const std::string str_ir_board = str_ir.substr(board_root().size());
    if (Interface::export_ir_data_to_file(str_ir_board.c_str()) < 0 ||
        client_copy_to_folder(str_ir, p_dir, str_ip + "_command" + str_stamp + ".ir") != 0)
      n_code = -3;
  }
  if (n_code == 0 && conf_archive_pack(str_work, false) != 0) n_code = -3;
  if (n_code == 0) {
    file_rate_push(40, 2, 1, 1);
    n_step = 40;
    if (client_copy_to_folder(str_work + "/conf.iot", p_dir, str_dev_name + "_" + str_stamp + ".tprj") != 0)
      n_code = -3;
  }
  if (n_code == 0) {
    file_rate_push(50, 2, 1, 1);
    n_step = 50;
    std::string str_name;
    const int n_aux = open_aux(&str_name);
    if (n_aux >= 0) {
      if (client_copy_fd_to_folder(n_aux, p_dir, str_name) != 0) n_code = -3;
      close(n_aux);
    }
  }
  if (!str_work.empty()) conf_work_remove(str_work);
  if (n_code != 0) {
    file_rate_push(n_step, 2, 1, 4);
    return -3;
  }
  shell_run({"sync"});
  file_rate_push(60, 2, 1, 1);
  return 0;
}

}  // namespace

int Device::set_tmp_file_in(const std::string& str_body, std::string& str_reply) {
  (void)str_body;
  mio_createdirectory(board_path(TMPFILE_DIR).c_str());
  mio_json_ptr p_conf(staged_config());
  int32_t n_code = p_conf ? 0 : -3;
  const int n_type = p_conf ? mio_json_getobjectitemint(p_conf.get(), "type") : -1;
  if (n_code == 0 && n_type == 2) file_rate_push(10, 1, AUX_TYPE, 1);
  std::string str_src;
  std::string str_name_text;
  if (n_code == 0) {
    if (n_type == 1) {
      const char* p_name = mio_json_getobjectitemstr(p_conf.get(), "fileName");
      if (!p_name || !upload_staged_part("file")) {
        n_code = -3;
      } else {
        str_src = board_path(STAGED_FILE_PATH);
        str_name_text = p_name;
      }
    } else if (n_type == 2) {
      file_rate_push(20, 1, AUX_TYPE, 1);
      const char* p_path = mio_json_getobjectitemstr(p_conf.get(), "path");
      if (!p_path) {
        n_code = -3;
      } else {
        str_src = p_path;
        str_name_text = p_path;
        file_rate_push(40, 1, AUX_TYPE, 1);
      }
    } else {
      n_code = -3;
    }
  }
  p_conf.reset();
  if (n_code == 0) {
    const std::string str_name = plain_file_name(str_name_text);
    // The cloud download refuses such names too.
    if (str_name.empty() || !sys_env_fits(TMPFILE_VAR, str_name.c_str())) {
      LOGE(LOG_DEVICE, "file name refused");
      n_code = -3;
    } else {
      n_code = import_file(str_src, n_type == 2, str_name);
    }
  }
  reply_code(n_code, str_reply);
  if (n_type == 2) {
    if (n_code == 0)
      file_rate_push(100, 1, AUX_TYPE, 2);
    else
      file_rate_push(40, 1, AUX_TYPE, 4);
  }
  file_rate_finish(AUX_TYPE, n_code == 0, 40);
  heap_trim();
  return n_code;
}

int Device::set_tmp_file_out(const std::string& str_body, std::string& str_reply) {
  int32_t n_code = 0;
  mio_json_ptr p_body(mio_json_parse(str_body.c_str()));
  const int n_type = p_body ? mio_json_getobjectitemint(p_body.get(), "type") : -1;
  const char* p_path = p_body ? mio_json_getobjectitemstr(p_body.get(), "path") : nullptr;
  if (!p_body || !(n_type == 1 || (n_type == 2 && p_path))) n_code = -3;
  int n_first = -1;
  if (n_code == 0) {
    cJSON* p_first = mio_json_getarrayitem(mio_json_getobjectitem(p_body.get(), "content"), 0);
    if (cJSON_IsNumber(p_first)) n_first = static_cast<int>(mio_json_number_clamp(p_first, -1, 1000, -1));
  }
  std::string str_bytes;
  if (n_code == 0 && n_first == 3) {
    if (n_type == 2) n_code = export_folder(p_path);
    if (n_code == 0) {
      sleep_ms(50);
      file_rate_push(100, 2, 1, 2);
    }
  } else if (n_code == 0) {
    file_rate_push(0, 2, AUX_TYPE, 1);
    std::string str_name;
    const int n_aux = open_aux(&str_name);
    if (str_name.empty()) {
      LOGE(LOG_DEVICE, "get vi_file_name error...");
      sleep_ms(50);
      file_rate_push(100, 2, AUX_TYPE, 2);
    } else {
      file_rate_push(30, 2, AUX_TYPE, 1);
      if (n_type == 1) {
        const int32_t n_read = n_aux >= 0 ? reply_fd_bytes(n_aux, str_bytes) : -3;
        if (n_read == -4) {
          sleep_ms(50);
          file_rate_push(100, 2, AUX_TYPE, 2);
        }
        if (n_read != 0) n_code = -3;
      } else {
        n_code = n_aux >= 0 ? client_copy_fd_out(n_aux, p_path) : -3;
        if (n_code != 0) file_rate_push(30, 2, AUX_TYPE, 4);
      }
      if (n_code == 0) {
        sleep_ms(50);
        file_rate_push(100, 2, AUX_TYPE, 2);
      }
    }
    if (n_aux >= 0) close(n_aux);
  }
  p_body.reset();
  if (n_code != 0)
    reply_code(n_code, str_reply);
  else if (n_type == 1)
    str_reply.append(str_bytes);
  else
    reply_data(nullptr, 0, str_reply);
  heap_trim();
  return n_code;
}

int Device::get_tmp_file_rate(const std::string& str_body, std::string& str_reply) {
  (void)str_body;
  return file_rate_reply(true, str_reply);
}
