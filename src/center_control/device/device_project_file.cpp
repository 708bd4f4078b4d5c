// Project files: the whole configuration folder exported as "conf.iot" and
// imported from one. An import is unpacked into a fresh folder beside the
// live one and checked there; only a good archive replaces the live folder,
// which is kept as "conf_bak". Each export packs in a work folder of its
// own, so exports running at once never share or remove each other's files.
#include "heap_trim.h"
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board_root.h"
#include "device/backup/backup.h"
#include "device/conf_archive.h"
#include "device/device.h"
#include "device/device_file_transfer.h"
#include "handler_common.h"
#include "http/http_upload.h"
#include "mio_file.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "shell_run.h"

#define IOT_DIR "/userdata/iot"
#define CONF_DIR "/userdata/iot/conf"
#define CONF_BAK_DIR "/userdata/iot/conf_bak"
#define CONF_IMPORT_COPY "/userdata/iot/conf.iot"
#define CONF_IMPORT_WORK "/userdata/iot/conf_import"
#define CONF_EXPORT_WORK "/userdata/iot_export"
#define PROJECT_TYPE 2

namespace {

// One import at a time, whoever asks (HTTP, cloud, peer).
std::mutex g_import_lock;

void push(int32_t n_percent, int32_t n_mode, int32_t n_state) {
  file_rate_push(n_percent, n_mode, PROJECT_TYPE, n_state);
}

void sleep_ms(int n_ms) { std::this_thread::sleep_for(std::chrono::milliseconds(n_ms)); }

bool folder_exists(const std::string& str_path) {
  struct stat st;
  return lstat(str_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The archive copy at CONF_IMPORT_COPY replaces the live folder: 0 or -3.
int32_t install_archive() {
  const std::string str_work = conf_work_folder(board_path(CONF_IMPORT_WORK));
  if (str_work.empty()) return -3;
  const std::string str_new = str_work + "/conf";
  const std::string str_conf = board_path(CONF_DIR);
  const std::string str_bak = board_path(CONF_BAK_DIR);
  int32_t n_code = 0;
  conf_unpack_result_t st_res;
  if (conf_archive_unpack(board_path(CONF_IMPORT_COPY).c_str(), str_work.c_str(), &st_res) != 0 ||
      !folder_exists(str_new)) {
    LOGE(LOG_DEVICE, "file ERRO");
    n_code = -3;
  } else if (!conf_folder_of_model(str_new)) {
    LOGE(LOG_DEVICE, "file ERRO");
    n_code = -3;
  }
  if (n_code == 0) {
    shell_run({"rm", "-rf", str_bak});
    if (folder_exists(str_bak) || (folder_exists(str_conf) && rename(str_conf.c_str(), str_bak.c_str()) != 0)) {
      LOGE(LOG_DEVICE, "old configuration not moved aside");
      n_code = -3;
    } else if (rename(str_new.c_str(), str_conf.c_str()) != 0) {
      LOGE(LOG_DEVICE, "new configuration not moved in");
      rename(str_bak.c_str(), str_conf.c_str());
      n_code = -3;
    } else if (folder_exists(str_bak + "/custom") &&
               shell_run({"cp", "-rf", str_bak + "/custom", str_conf + "/."}) != 0) {
      // The unit's own customisation must survive the import.
      LOGE(LOG_DEVICE, "customisation not kept: configuration put back");
      shell_run({"rm", "-rf", str_conf});
      rename(str_bak.c_str(), str_conf.c_str());
      n_code = -3;
    }
  }
  conf_work_remove(str_work);
  shell_run({"sync"});
  LOGI(LOG_DEVICE, "import: %u members written, %zu left out, result %d", st_res.n_written, st_res.skipped.size(),
       n_code);
  return n_code;
}

}  // namespace

int Device::set_file_in(const std::string& str_body, std::string& str_reply) {
  (void)str_body;
  mio_json_ptr p_conf(staged_config());
  int32_t n_code = p_conf ? 0 : -3;
  const int n_type = p_conf ? mio_json_getobjectitemint(p_conf.get(), "type") : -1;
  if (n_type == 2) push(0, 1, 1);
  if (n_code == 0) {
    std::lock_guard<std::mutex> lock(g_import_lock);
    if (n_type == 1) {
      if (!upload_staged_part("file") ||
          mio_copyfile(board_path(STAGED_FILE_PATH).c_str(), board_path(CONF_IMPORT_COPY).c_str()) != 0)
        n_code = -3;
    } else if (n_type == 2) {
      push(20, 1, 1);
      const char* p_path = mio_json_getobjectitemstr(p_conf.get(), "path");
      if (!p_path) n_code = -3;
      // The archive is taken from the path only after these two steps.
      if (n_code == 0) {
        push(40, 1, 1);
        push(60, 1, 1);
        // Besides removable storage: the configurations a pull kept aside,
        // so that one can be brought back.
        const std::vector<std::string> kept = backup_kept_copies();
        std::vector<const char*> also;
        for (const std::string& str_kept : kept) also.push_back(str_kept.c_str());
        also.push_back(nullptr);
        if (client_copy_in(p_path, board_path(CONF_IMPORT_COPY), also.data()) != 0) n_code = -3;
      }
    } else {
      n_code = -3;
    }
    if (n_code == 0) n_code = install_archive();
    if (n_code == 0) device_reboot(1);
  }
  p_conf.reset();
  reply_code(n_code, str_reply);
  if (n_type == 2) {
    if (n_code == 0) {
      sleep_ms(50);
      push(100, 1, 2);
    } else {
      push(80, 1, 4);
    }
  }
  file_rate_finish(PROJECT_TYPE, n_code == 0, 80);
  heap_trim();
  return n_code;
}

int Device::set_file_out(const std::string& str_body, std::string& str_reply) {
  push(10, 2, 1);
  int32_t n_step = 10;
  int32_t n_code = 0;
  mio_json_ptr p_body(mio_json_parse(str_body.c_str()));
  const int n_type = p_body ? mio_json_getobjectitemint(p_body.get(), "type") : -1;
  if (!p_body || n_type < 0) n_code = -3;
  if (n_code == 0) {
    push(40, 2, 1);
    n_step = 40;
  }
  const char* p_path = p_body ? mio_json_getobjectitemstr(p_body.get(), "path") : nullptr;
  if (n_code == 0 && !(n_type == 1 || (n_type == 2 && p_path))) n_code = -3;
  std::string str_work;
  if (n_code == 0) {
    str_work = conf_work_folder(board_path(CONF_EXPORT_WORK));
    if (str_work.empty() || conf_archive_pack(str_work, true) != 0) n_code = -3;
  }
  if (n_code == 0) {
    push(70, 2, 1);
    n_step = 70;
  }
  std::string str_bytes;
  if (n_code == 0) {
    const std::string str_archive = str_work + "/conf.iot";
    if (n_type == 1)
      n_code = reply_file_bytes(str_archive, str_bytes) == 0 ? 0 : -3;
    else
      n_code = client_copy_out(str_archive, p_path);
  }
  if (!str_work.empty()) conf_work_remove(str_work);
  p_body.reset();
  if (n_code != 0) {
    reply_code(-3, str_reply);
    push(n_step, 2, 4);
  } else {
    if (n_type == 1)
      str_reply.append(str_bytes);
    else
      reply_code(0, str_reply);
    sleep_ms(50);
    push(100, 2, 2);
  }
  heap_trim();
  return n_code == 0 ? 0 : -3;
}

int Device::get_file_rate(const std::string& str_body, std::string& str_reply) {
  (void)str_body;
  return file_rate_reply(false, str_reply);
}
