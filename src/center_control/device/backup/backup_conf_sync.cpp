// Configuration sync between the two units: the packing route (with the
// clock message), and the pull that downloads the peer's archive from its
// web server on TCP 8080, checks it, installs it and ends the process.
#include <curl/curl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "board_root.h"
#include "cJSON.h"
#include "device/backup/backup.h"
#include "device/conf_archive.h"
#include "device/device.h"
#include "http/http_upload.h"
#include "mac/DAT_ProtocolQuorvel.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "shell_run.h"

namespace fs = std::filesystem;

namespace {

#define CONF_DIR "/userdata/iot/conf"
#define IOT_DIR "/userdata/iot"
#define IOT_BF_DIR "/userdata/iot_bf"
#define FILE_DIR "/userdata/iot/file"
#define CONF_IOT "/userdata/iot/file/conf.iot"
#define CUSTOM_DEFAULT "/usr/process/etc/iot/default/custom_file.json"
#define SYNC_FILE "/userdata/iot/file/sync_file"
#define CONF_BF "/userdata/iot/conf.bf"
#define CONF_BAK "/userdata/iot/conf_bak"
#define CONF_NEW "/userdata/iot/conf.new"
#define KEPT_WORK "/userdata/iot_export"

std::mutex g_fault_lock;
std::string g_pack_fault;
std::string g_pull_fault;
std::atomic<backup_end_fn> g_end_hook{nullptr};

bool fault(const std::string& str_which, bool b_pack) {
  std::lock_guard<std::mutex> g(g_fault_lock);
  return (b_pack ? g_pack_fault : g_pull_fault) == str_which;
}

int run(const std::vector<std::string>& argv, std::string* p_out = nullptr) {
  const int n = shell_run(argv, "", p_out);
  if (n != 0) LOGE(LOG_CENTRAL_CTRL, "%s: status %d", argv[0].c_str(), n);
  return n;
}

void remove_all(const std::string& str_path) {
  std::error_code ec;
  fs::remove_all(str_path, ec);
}

void end_process() {
  backup_end_fn p_fn = g_end_hook.load();
  if (p_fn) {
    p_fn();
    return;
  }
  kill(getpid(), SIGKILL);
}

std::vector<std::string> lines_of(const std::string& str_text) {
  std::vector<std::string> out;
  std::istringstream in(str_text);
  std::string str_line;
  while (std::getline(in, str_line)) out.push_back(str_line);
  return out;
}

// A member may only be the folder "conf" or lie under it, as a folder or a
// regular file: no absolute path, no "..", no link or device.
bool member_allowed(const std::string& str_name, char c_type) {
  if (c_type != 'd' && c_type != '-') return false;
  if (str_name != "conf" && str_name != "conf/" && str_name.compare(0, 5, "conf/") != 0) return false;
  std::istringstream in(str_name);
  std::string str_part;
  while (std::getline(in, str_part, '/'))
    if (str_part == "..") return false;
  return true;
}

// Checks every member of the gzip tar at str_archive.
bool archive_allowed(const std::string& str_archive) {
  std::string str_names, str_long;
  if (shell_run({"tar", "-tzf", str_archive}, "", &str_names) != 0) return false;
  if (shell_run({"tar", "-tvzf", str_archive}, "", &str_long) != 0) return false;
  const std::vector<std::string> names = lines_of(str_names);
  const std::vector<std::string> longs = lines_of(str_long);
  if (names.empty() || names.size() != longs.size()) return false;
  for (size_t i = 0; i < names.size(); i++) {
    if (longs[i].empty() || !member_allowed(names[i], longs[i][0])) {
      LOGE(LOG_CENTRAL_CTRL, "archive member refused: %s", names[i].c_str());
      return false;
    }
  }
  return true;
}

// The model id of an unpacked "device.json", or -1.
int64_t model_of(const std::string& str_file) {
  std::ifstream in(str_file, std::ios::binary);
  if (!in) return -1;
  std::stringstream ss;
  ss << in.rdbuf();
  mio_json_ptr p_json(cJSON_Parse(ss.str().c_str()));
  if (!cJSON_IsObject(p_json.get())) return -1;
  const cJSON* p_model = cJSON_GetObjectItemCaseSensitive(p_json.get(), "modelid");
  if (!cJSON_IsNumber(p_model)) return -1;
  LOGI(LOG_CENTRAL_CTRL, "n_modelid : %d", p_model->valueint);
  return static_cast<int64_t>(p_model->valuedouble);
}

// The index of a kept copy's name "conf-<n>.iot", 0 for another name.
uint64_t kept_index(const std::string& str_name) {
  if (str_name.size() < 10 || str_name.compare(0, 5, "conf-") != 0 ||
      str_name.compare(str_name.size() - 4, 4, ".iot") != 0)
    return 0;
  uint64_t n = 0;
  for (size_t i = 5; i + 4 < str_name.size(); i++) {
    if (str_name[i] < '0' || str_name[i] > '9' || n > UINT64_MAX / 10 - 10) return 0;
    n = n * 10 + static_cast<uint64_t>(str_name[i] - '0');
  }
  return n;
}

// The indexes of the kept copies there now, oldest first.
std::vector<uint64_t> kept_indexes() {
  std::vector<uint64_t> kept;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(board_path(BACKUP_KEPT_DIR), ec)) {
    const uint64_t n = kept_index(e.path().filename().string());
    if (n != 0) kept.push_back(n);
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

std::string kept_path(uint64_t n) { return std::string(BACKUP_KEPT_DIR) + "/conf-" + std::to_string(n) + ".iot"; }

// The live configuration packed as a project file (the export's format)
// into the kept folder under the next index; the oldest beyond the last
// few go, each told, since the writes it held go with it. Its path as the
// system names it, or "" when it fails. Numbered, not named by the clock:
// the packer sets this unit's clock at each pull.
std::string keep_replaced() {
  const std::string str_dir = board_path(BACKUP_KEPT_DIR);
  std::error_code ec;
  fs::create_directories(str_dir, ec);
  const std::vector<uint64_t> kept = kept_indexes();
  const uint64_t n_next = kept.empty() ? 1 : kept.back() + 1;
  const std::string str_work = conf_work_folder(board_path(KEPT_WORK));
  if (str_work.empty()) return "";
  const std::string str_name = "conf-" + std::to_string(n_next) + ".iot";
  const bool b_ok = conf_archive_pack(str_work, true) == 0 &&
                    std::rename((str_work + "/conf.iot").c_str(), (str_dir + "/" + str_name).c_str()) == 0;
  conf_work_remove(str_work);
  if (!b_ok) return "";
  for (size_t i = 0; i + BACKUP_KEPT_MAX < kept.size() + 1; i++) {
    remove_all(board_path(kept_path(kept[i])));
    LOGE(LOG_CENTRAL_CTRL, "kept copy %s removed (the newest %d are kept): the writes it held are gone",
         kept_path(kept[i]).c_str(), BACKUP_KEPT_MAX);
  }
  run({"sync"});
  return kept_path(n_next);
}

// Unpacks and checks the archive beside the configuration and puts it in
// place; on any failure the configuration stays as it was. A configuration
// that holds writes the peer missed is kept aside first (*p_kept). 0 or -3.
int32_t install_archive(std::string* p_kept) {
  const std::string str_bf = board_path(CONF_BF);
  const std::string str_new = board_path(CONF_NEW);
  const std::string str_conf = board_path(CONF_DIR);
  const std::string str_bak = board_path(CONF_BAK);
  if (!archive_allowed(str_bf)) return -3;
  remove_all(str_new);
  std::error_code ec;
  fs::create_directories(str_new, ec);
  if (ec || run({"tar", "-xzf", str_bf, "-C", str_new, "--no-same-owner"}) != 0) {
    remove_all(str_new);
    return -3;
  }
  run({"sync"});
  const std::string str_unpacked = str_new + "/conf";
  if (model_of(str_unpacked + "/device/device.json") != BACKUP_MODEL_ID) {
    remove_all(str_new);
    return -3;
  }
  // The unit keeps its own customisation, copied over the unpacked one: a
  // file the own folder lacks (the peer's default custom_file.json) stays.
  const std::string str_own_custom = str_conf + "/custom";
  if (fs::exists(str_own_custom, ec)) {
    if (fault("copy_custom", false) || run({"cp", "-rf", str_own_custom, str_unpacked + "/."}) != 0) {
      remove_all(str_new);
      return -3;
    }
  }
  if (Device::get_instance()->st_mode_data.st_mark.keeps_aside()) {
    *p_kept = keep_replaced();
    if (p_kept->empty()) {
      LOGE(LOG_CENTRAL_CTRL, "the configuration holding writes the peer missed or may lack could not be kept aside: "
           "nothing installed");
      remove_all(str_new);
      return -3;
    }
  }
  remove_all(str_bak);
  if (std::rename(str_conf.c_str(), str_bak.c_str()) != 0) {
    remove_all(str_new);
    return -3;
  }
  if (fault("rename", false) || std::rename(str_unpacked.c_str(), str_conf.c_str()) != 0) {
    std::rename(str_bak.c_str(), str_conf.c_str());
    remove_all(str_new);
    return -3;
  }
  remove_all(str_new);
  run({"sync"});
  return 0;
}

}  // namespace

std::vector<std::string> backup_kept_copies() {
  std::vector<std::string> out;
  for (const uint64_t n : kept_indexes()) out.push_back(kept_path(n));
  return out;
}

void backup_kept_note() {
  for (const std::string& str_kept : backup_kept_copies())
    LOGE(LOG_CENTRAL_CTRL, BACKUP_KEPT_LINE, "missed or may lack", str_kept.c_str());
}

void backup_set_end_hook(backup_end_fn p_fn) { g_end_hook.store(p_fn); }

void backup_set_pull_fault(const std::string& str_step) {
  std::lock_guard<std::mutex> g(g_fault_lock);
  g_pull_fault = str_step;
}

void backup_set_pack_fault(const std::string& str_step) {
  std::lock_guard<std::mutex> g(g_fault_lock);
  g_pack_fault = str_step;
}

size_t backup_conf_file_write_func(void* p_data, size_t n_size, size_t n_count, void* p_file) {
  const size_t n = fwrite(p_data, n_size, n_count, static_cast<FILE*>(p_file));
  LOGD(LOG_CENTRAL_CTRL, "len:%d", static_cast<int>(n));
  return n;
}

int32_t Device::data_time_sync() {
  LOGI(LOG_CENTRAL_CTRL, "start!");
  mio_json_ptr p_root(cJSON_CreateObject());
  cJSON* p_time = cJSON_CreateObject();
  if (!p_root || !p_time) {
    cJSON_Delete(p_time);
    return -5;
  }
  cJSON_AddNumberToObject(p_root.get(), "nodeId", 0);
  struct tm st_tm {};
  const int32_t n_time = get_sys_time(&st_tm);
  if (n_time < 0) {
    cJSON_Delete(p_time);
    return n_time;
  }
  int32_t n_zone = 0;
  {
    Device* p_dev = get_instance();
    std::lock_guard<std::mutex> g(p_dev->device_file_lock);
    n_zone = p_dev->st_device_info.timezone;
  }
  cJSON_AddNumberToObject(p_time, "timestamp", static_cast<double>(mktime(&st_tm)));
  cJSON_AddNumberToObject(p_time, "timezone", n_zone);
  cJSON_AddItemToObject(p_root.get(), "time", p_time);
  mio_json_text p_text(cJSON_PrintUnformatted(p_root.get()));
  if (!p_text) return -5;
  const std::string str_text(p_text.get());
  std::vector<int8_t> reply(BACKUP_BUF_LEN);
  const int32_t n_ret = backup_sync_send(reinterpret_cast<const int8_t*>(str_text.data()),
                                         static_cast<uint32_t>(str_text.size()), BACKUP_URI_CLOCK_SYNC, reply.data());
  if (n_ret < 0) LOGE(LOG_CENTRAL_CTRL, "backup_sync_send error :%d", n_ret);
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_ret);
  return n_ret;
}

int Device::backup_conf_file_sync(const std::string& str_body, std::string& str_reply) {
  (void)str_body;
  LOGI(LOG_CENTRAL_CTRL, "start");
  device_mode_data_t& m = get_instance()->st_mode_data;
  // Writes counted from here on may be missing from the archive.
  const uint64_t n_writes = m.st_mark.pack_begin();
  const std::string str_file = board_path(FILE_DIR);
  const std::string str_iot = board_path(IOT_DIR);
  const std::string str_bf = board_path(IOT_BF_DIR);
  const std::string str_conf_iot = board_path(CONF_IOT);
  const std::string str_tmp = str_conf_iot + ".tmp";
  run({"mkdir", "-p", str_file});
  // A unit without redundancy has no peer to send its clock to.
  if (m.n_mode_flag == 1) data_time_sync();
  remove_all(str_bf);
  bool b_ok = !fault("copy", true) && run({"cp", "-r", str_iot, str_bf}) == 0;
  if (b_ok) {
    remove_all(str_bf + "/conf/file/file");
    std::error_code ec;
    const std::string str_custom = str_bf + "/conf/custom";
    for (const fs::directory_entry& e : fs::directory_iterator(str_custom, ec)) remove_all(e.path().string());
    // A unit without the default file still packs.
    run({"cp", board_path(CUSTOM_DEFAULT), str_custom + "/."});
    remove_all(str_tmp);
    LOGI(LOG_CENTRAL_CTRL, "cd /userdata/iot_bf/ && tar -czvf /userdata/iot/file/conf.iot conf");
    b_ok = !fault("tar", true) && run({"tar", "-czf", str_tmp, "-C", str_bf, "conf"}) == 0;
  }
  if (b_ok) b_ok = !fault("rename", true) && std::rename(str_tmp.c_str(), str_conf_iot.c_str()) == 0;
  if (!b_ok) {
    // No archive is better than a stale one: the peer then gets a 404.
    LOGE(LOG_CENTRAL_CTRL, "packing failed, conf.iot removed");
    remove_all(str_tmp);
    remove_all(str_conf_iot);
  }
  // Group-writable, never world-writable: the peer installs what lies here.
  const std::vector<std::string> modes = {board_path("/userdata"), str_iot, str_file};
  for (const std::string& p : modes) run({"chmod", "0775", p});
  if (b_ok) run({"chmod", "0775", str_conf_iot});
  remove_all(str_bf);
  // Packed for the peer's pull with every write counted so far: the answer
  // names the mark it holds, and the peer names it back once installed,
  // which clears the mark. A peer whose heartbeats came without its role
  // tells neither: the packing clears it, as before (not one that has sent
  // none yet: its pull may come before its first heartbeat does).
  if (request_source() == REQUEST_SOURCE_PEER) {
    if (m.n_peer_heard == 1 && m.n_peer_real_mode == BACKUP_ROLE_UNKNOWN) {
      if (m.st_mark.pack_end(n_writes, b_ok)) backup_mark_change(false, "packed for its pull");
    } else if (const uint64_t n_id = m.st_mark.pack_id(n_writes, b_ok)) {
      str_reply += "{\"packed\":" + std::to_string(n_id) + "}";
    }
  }
  LOGI(LOG_CENTRAL_CTRL, "end:%d", 0);
  return 0;
}

int32_t Device::backup_get_conf_file(const std::string& str_ip) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  const std::string str_path = board_path(SYNC_FILE);
  remove_all(str_path);
  if (!backup_dotted_ipv4(str_ip)) {
    LOGE(LOG_CENTRAL_CTRL, "peer address %s is no IPv4 address", str_ip.c_str());
    return -1003;
  }
  const std::string str_url = "http://" + str_ip + ":8080/quelm/v1/node/sync_file_get";
  LOGI(LOG_CENTRAL_CTRL, "url:%s", str_url.c_str());
  FILE* p_file = fopen(str_path.c_str(), "wb");
  if (!p_file) {
    LOGE(LOG_CENTRAL_CTRL, "Error opening file");
    return -1;
  }
  CURL* p_curl = curl_easy_init();
  if (!p_curl) {
    fclose(p_file);
    return -1;
  }
  const long n_limit = static_cast<long>(backup_timing().n_download_limit_ms);
  curl_slist* p_headers = nullptr;
  p_headers = curl_slist_append(p_headers, "Action: 1");
  p_headers = curl_slist_append(p_headers, "Content-Type: application/json");
  p_headers = curl_slist_append(p_headers, "Accept: application/json, text/plain, */*");
  p_headers = curl_slist_append(p_headers, "Connection: keep-alive");
  curl_easy_setopt(p_curl, CURLOPT_URL, str_url.c_str());
  curl_easy_setopt(p_curl, CURLOPT_CUSTOMREQUEST, "GET");
  curl_easy_setopt(p_curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(p_curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(p_curl, CURLOPT_REDIR_PROTOCOLS_STR, "http");
  curl_easy_setopt(p_curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(p_curl, CURLOPT_HTTPHEADER, p_headers);
  curl_easy_setopt(p_curl, CURLOPT_CONNECTTIMEOUT_MS, n_limit);
  curl_easy_setopt(p_curl, CURLOPT_TIMEOUT_MS, n_limit);
  curl_easy_setopt(p_curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(p_curl, CURLOPT_LOW_SPEED_TIME, 1L);
  curl_easy_setopt(p_curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(p_curl, CURLOPT_WRITEFUNCTION, backup_conf_file_write_func);
  curl_easy_setopt(p_curl, CURLOPT_WRITEDATA, p_file);
  const CURLcode e_res = curl_easy_perform(p_curl);
  LOGI(LOG_CENTRAL_CTRL, "res:%d", static_cast<int>(e_res));
  int32_t n_ret = 0;
  if (e_res == CURLE_OK) {
    LOGI(LOG_CENTRAL_CTRL, "result ok");
  } else {
    LOGE(LOG_CENTRAL_CTRL, "result err code:%d", static_cast<int>(e_res));
    n_ret = -1;
  }
  long n_code = 0;
  curl_easy_getinfo(p_curl, CURLINFO_RESPONSE_CODE, &n_code);
  LOGI(LOG_CENTRAL_CTRL, "http_code:%ld", n_code);
  if (n_code != 200) n_ret = -1003;
  curl_slist_free_all(p_headers);
  curl_easy_cleanup(p_curl);
  fclose(p_file);
  LOGI(LOG_CENTRAL_CTRL, "end:%d", n_ret);
  return n_ret;
}

int32_t backup_conf_install(uint64_t n_peer_id, int64_t n_writes_then) {
  // From here no client's write runs until the process ends (or the install
  // fails): one would write into the folder being replaced.
  if (!backup_install_begin()) {
    LOGI(LOG_CENTRAL_CTRL, "configuration pull: a write runs here, nothing installed");
    return -1;
  }
  const backup_mark_t& st_mark = Device::get_instance()->st_mode_data.st_mark;
  if (n_writes_then >= 0 && st_mark.n_writes.load() != static_cast<uint64_t>(n_writes_then)) {
    backup_install_end();
    LOGI(LOG_CENTRAL_CTRL, "configuration pull: a write ran here meanwhile, nothing installed");
    return -1;
  }
  const bool b_marked = st_mark.marked();
  run({"sync"});
  const std::string str_bf = board_path(CONF_BF);
  remove_all(str_bf);
  std::string str_kept;
  if (run({"cp", board_path(SYNC_FILE), str_bf}) != 0 || install_archive(&str_kept) != 0) {
    backup_install_end();
    LOGE(LOG_CENTRAL_CTRL, "file ERRO");
    return -3;
  }
  // What is pending belongs to the replaced configuration, and so does a
  // mark for writes the peer missed: those are in the kept copy.
  Device::vi_cache_discard();
  backup_pull_installed(n_peer_id, str_kept);
  if (!str_kept.empty())
    LOGE(LOG_CENTRAL_CTRL, BACKUP_KEPT_LINE,
         b_marked ? "missed" : "may lack (taken while it did not drive, or without the peer)", str_kept.c_str());
  // Read back: a board store that answers and keeps nothing fails too (the
  // stored counter the pull was for then stands for it).
  char arr_flag[SYS_ENV_BUF_LEN] = {0};
  const int32_t n_env = set_sys_env("sync_file", "1");
  if (n_env != 0 || get_sys_env("sync_file", arr_flag) != 0 || std::strcmp(arr_flag, "1") != 0)
    LOGE(LOG_CENTRAL_CTRL, "sync_file 1 not stored (%d)", n_env);
  run({"sync"});
  run({"killall", "-9", "lcdrun.sh"});
  run({"killall", "-9", "Lcd"});
  usleep(200 * 1000);
  LOGI(LOG_CENTRAL_CTRL, "configuration installed, the process ends");
  end_process();
  // Only a test's hook returns here.
  backup_install_end();
  return 0;
}

int32_t device_conf_file_sync_process() {
  LOGI(LOG_CENTRAL_CTRL, "start!");
  // From the peer, whichever role this unit holds now: a master held for
  // the hand-back reads "mode" 1 and would name its own address.
  const int32_t n_get = Device::backup_get_conf_file(backup_peer_ip());
  if (n_get < 0) {
    LOGE(LOG_CENTRAL_CTRL, "backup_get_conf_file error");
    return n_get;
  }
  return backup_conf_install();
}
