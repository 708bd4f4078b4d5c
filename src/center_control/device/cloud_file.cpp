// Project-file transfer with the cloud: the cached project file (named by
// the board variable "vi_file_name" in "/userdata/iot/tmpfile/"), its
// upload to object storage, update announcements and their downloads, the
// start-up synchronisation, and the upload of the vi cache file.
#include <fcntl.h>
#include "heap_trim.h"
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "board_root.h"
#include "device/cloud.h"
#include "device/cloud_api.h"
#include "handler_common.h"
#include "http/cloud_ws_client.h"
#include "http/https_request.h"
#include "http/route_table.h"
#include "mac/DAT_ProtocolQuorvel.h"
#include "mio_file.h"
#include "sdk_log.h"
#include "shell_run.h"
#include "test_hooks.h"
#include "thread/threadpool.h"

#define CLOUD_PATH_FILE_INFO "v1/drovask-service/project-file/device/"
#define CLOUD_PATH_FILE_POLICY "v1/drovask-service/project-file/file-post-data?sn="
#define CLOUD_DOWNLOAD_TIMEOUT_S 600
#define CLOUD_UPLOAD_LOW_SPEED_S 40

namespace {

// An upload policy; every key required.
struct upload_policy_t {
  std::string str_accessid, str_host, str_policy, str_signature, str_key;
};

bool parse_policy(const int8_t* p_recv, uint32_t n_len, upload_policy_t* p_out) {
  if (p_recv == nullptr) return false;
  mio_json_ptr p_root(mio_json_parse(std::string(reinterpret_cast<const char*>(p_recv), n_len).c_str()));
  if (!mio_json_isobject(p_root.get())) return false;
  for (const char* p_key : {"accessid", "host", "policy", "signature", "expire", "dir", "key"})
    if (!mio_json_isstring(mio_json_getobjectitem(p_root.get(), p_key))) return false;
  p_out->str_accessid = cloud_json_text(p_root.get(), "accessid");
  p_out->str_host = cloud_json_text(p_root.get(), "host");
  p_out->str_policy = cloud_json_text(p_root.get(), "policy");
  p_out->str_signature = cloud_json_text(p_root.get(), "signature");
  p_out->str_key = cloud_json_text(p_root.get(), "key");
  return true;
}

std::string base_name(const std::string& str_path) {
  const size_t n = str_path.rfind('/');
  return n == std::string::npos ? str_path : str_path.substr(n + 1);
}

// Posts a file (a board path) to the policy's storage address: the HTTP
// status (0 without an answer); *p_curl libcurl's result.
long storage_post(const upload_policy_t& st_policy, const std::string& str_file, bool b_status_part, int* p_curl) {
  https_request_t st_req;
  st_req.str_url = st_policy.str_host;
  st_req.b_https_only = false;
  st_req.n_timeout_s = 0;
  st_req.n_low_speed_time_s = CLOUD_UPLOAD_LOW_SPEED_S;
  // No header but the form's own (libcurl would add "Expect").
  st_req.headers = {"Expect:"};
  st_req.form.push_back({"key", st_policy.str_key, "", ""});
  st_req.form.push_back({"OSSAccessKeyId", st_policy.str_accessid, "", ""});
  st_req.form.push_back({"policy", st_policy.str_policy, "", ""});
  st_req.form.push_back({"signature", st_policy.str_signature, "", ""});
  if (b_status_part) st_req.form.push_back({"success_action_status", "200", "", ""});
  st_req.form.push_back({"file", "", board_path(str_file), base_name(str_file)});
  https_reply_t st_reply;
  const long n_status = https_perform(st_req, &st_reply);
  // The response is the storage's: logged, no secret in it.
  if (!st_reply.str_body.empty()) LOGI(LOG_DEVICE, "storage answer: %s", st_reply.str_body.c_str());
  *p_curl = st_reply.n_curl;
  return n_status;
}

// The temporary download file's progress line, once per whole percent.
struct download_progress_t {
  int n_last = -1;
  void operator()(long n_total, long n_now) {
    if (n_total <= 0) return;
    const int n_percent = static_cast<int>(100.0 * static_cast<double>(n_now) / static_cast<double>(n_total));
    if (n_percent == n_last) return;
    n_last = n_percent;
    LOGI(LOG_DEVICE, "download vi file %d%%", n_percent);
  }
};

// Downloads run one at a time, on one worker: a job that finds one
// running leaves its announcement to that one. Only the newest waits: an
// older pending file would be replaced by it at once. Newest goes by
// arrival: an announcement whose check ends after that of one that came
// later is out of date and dropped, whatever either check found. A running
// download whose announcement is no longer the newest decided one is
// stopped and installs nothing, whatever the newer one asked for; one that
// names the running download's file again takes its place for it instead,
// and the transfer goes on.
struct download_t {
  std::string str_name, str_url, str_md5;
  uint64_t n_arrival = 0;
  bool same_file(const download_t& o) const {
    return str_name == o.str_name && str_url == o.str_url && str_md5 == o.str_md5;
  }
};
std::mutex g_download_lock;
std::condition_variable g_download_checked;  // g_n_newest_checked grew
download_t g_download_pending;
bool g_b_download_pending = false;
bool g_b_downloading = false;
// The download under way, from its queueing until it is stopped, fails
// or is installed (g_b_running cleared in the same locked step).
download_t g_running;
bool g_b_running = false;
uint64_t g_n_newest_checked = 0;  // arrival stamp of the newest one decided
// Downloads installed so far: a check whose MD5 was taken before the last
// install compared against a file that is no longer the cached one.
uint64_t g_n_installs = 0;
download_t g_last_installed;

bool superseded_locked(uint64_t n_arrival) { return g_n_newest_checked > n_arrival; }

// Whether the running download is still wanted, asked by the download
// itself; once it is not, it stays so (it stops, and a repeat of its file
// downloads anew).
bool running_wanted_locked() {
  if (g_b_running && superseded_locked(g_running.n_arrival)) g_b_running = false;
  return g_b_running;
}

bool running_wanted() {
  std::lock_guard<std::mutex> lk(g_download_lock);
  return running_wanted_locked();
}

uint64_t installs_so_far() {
  std::lock_guard<std::mutex> lk(g_download_lock);
  return g_n_installs;
}

// A message's stamp leaves room below the next message's for a place per
// announcement in it (a frame holds fewer than 2^13 blocks).
#define CLOUD_ARRIVAL_PLACE_BITS 16
std::atomic<uint64_t> g_n_arrival{0};
thread_local uint64_t t_n_arrival = 0;  // stamp of the message served
thread_local uint64_t t_n_places = 0;   // places taken in it so far

long long cloud_download_max() {
  static const long s_n = test_hook_bound("CTRLHUB_TEST_CLOUD_DOWNLOAD_MAX", CLOUD_DOWNLOAD_MAX);
  return s_n;
}

int32_t download_one();

// Test hook: the check of an announcement of this file name ends only once
// one that came after it has been decided (at most 20 s later), as when
// its MD5 is the slower.
void slow_check_hook(const std::string& str_name, uint64_t n_arrival) {
  static const char* const s_p_name = test_hooks_enabled() ? std::getenv("CTRLHUB_TEST_CLOUD_SLOW_CHECK") : nullptr;
  if (s_p_name == nullptr || str_name != s_p_name) return;
  std::unique_lock<std::mutex> lk(g_download_lock);
  g_download_checked.wait_for(lk, std::chrono::seconds(20), [n_arrival] { return g_n_newest_checked > n_arrival; });
}

// Takes the outcome of an announcement's check (b_differs: its MD5 is not
// the cached file's, n_installs: installs before its MD5 was taken):
// queues the download job, or while one runs makes this the pending
// download; nothing for an announcement older than one already decided.
// One whose name is refused is no announcement at all: it decides nothing,
// whatever its MD5, and a running download goes on to install.
void download_queue(const download_t& st_job, bool b_differs, uint64_t n_installs) {
  const std::string& str_name = st_job.str_name;
  if (!Cloud::cached_file_name_ok(str_name)) {
    LOGE(LOG_DEVICE, "download name refused");
    return;
  }
  std::lock_guard<std::mutex> lk(g_download_lock);
  if (st_job.n_arrival < g_n_newest_checked) {
    LOGI(LOG_DEVICE, "announcement of %s older than one already checked, dropped", str_name.c_str());
    return;
  }
  if (n_installs != g_n_installs) {
    if (g_last_installed.same_file(st_job)) {
      // The file installed since its MD5 was taken is this one: the cached
      // file, whichever file the MD5 was taken of.
      b_differs = false;
    } else if (!b_differs) {
      // A download replaced the file its MD5 matched: this one is wanted again.
      LOGI(LOG_DEVICE, "the cached file %s was replaced during its check: downloaded again", str_name.c_str());
      b_differs = true;
    }
  }
  // Until the download itself has seen that it is superseded, it may be
  // named again.
  const bool b_repeat = b_differs && g_b_running && g_running.same_file(st_job);
  g_n_newest_checked = st_job.n_arrival;
  g_download_checked.notify_all();
  if (b_repeat) {
    // The running download is this file: it stays the newest and goes on.
    g_running.n_arrival = st_job.n_arrival;
    if (g_b_download_pending)
      LOGI(LOG_DEVICE, "pending download of %s dropped: a newer announcement names the running one",
           g_download_pending.str_name.c_str());
    g_b_download_pending = false;
    LOGI(LOG_DEVICE, "announcement of %s names the running download: it goes on", str_name.c_str());
    return;
  }
  if (!b_differs) {
    // The newest names the file the unit has: no older one may follow it.
    if (g_b_download_pending)
      LOGI(LOG_DEVICE, "pending download of %s dropped: a newer announcement names the cached file",
           g_download_pending.str_name.c_str());
    g_b_download_pending = false;
    return;
  }
  if (g_b_downloading) {
    if (g_b_download_pending)
      LOGI(LOG_DEVICE, "pending download of %s replaced by a newer announcement", g_download_pending.str_name.c_str());
    g_download_pending = st_job;
    g_b_download_pending = true;
    return;
  }
  g_b_downloading = true;
  g_running = st_job;
  g_b_running = true;
  Threadpool::get_instance()->submit(Cloud::deivce_cloud_download_vi_file);
}

}  // namespace

uint64_t Cloud::arrival_stamp() { return ++g_n_arrival << CLOUD_ARRIVAL_PLACE_BITS; }

Cloud::arrival_scope::arrival_scope(uint64_t n_stamp) : n_outer(t_n_arrival), n_outer_places(t_n_places) {
  t_n_arrival = n_stamp;
  t_n_places = 0;
}

Cloud::arrival_scope::~arrival_scope() {
  t_n_arrival = n_outer;
  t_n_places = n_outer_places;
}

uint64_t Cloud::current_arrival() {
  if (t_n_arrival == 0) return arrival_stamp();
  const uint64_t n_last = (uint64_t{1} << CLOUD_ARRIVAL_PLACE_BITS) - 1;
  const uint64_t n_place = t_n_places < n_last ? t_n_places++ : n_last;
  return t_n_arrival + n_place;
}

std::string Cloud::cached_file_var() {
  char arr_name[SYS_ENV_BUF_LEN] = {0};
  return get_sys_env("vi_file_name", arr_name) == 0 ? std::string(arr_name) : std::string();
}

const std::string& cached_file_once::name() {
  if (!b_taken) {
    str_name = Cloud::cached_file_var();
    b_taken = true;
  }
  return str_name;
}

bool Cloud::cached_file_name_ok(const std::string& str_name) {
  if (str_name.empty() || str_name == "." || str_name == "..") return false;
  if (str_name.size() > CLOUD_VI_FILE_NAME_STORE_MAX) return false;
  // A line break cannot be stored (the variable is read back as one line).
  return str_name.find_first_of("/\n\r") == std::string::npos;
}

bool Cloud::cached_file_remove(const std::string& str_name) {
  if (str_name.empty() || str_name == "." || str_name == ".." || str_name.find('/') != std::string::npos) return false;
  const std::string str_path = board_path(std::string(CLOUD_TMPFILE_DIR) + str_name);
  struct stat st {};
  if (lstat(str_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return unlink(str_path.c_str()) == 0;
}

int32_t Cloud::cached_file_md5(std::string* p_name, char* p_md5) {
  Cloud* p = get_instance();
  std::lock_guard<std::mutex> lk(p->cached_file_lock);
  char arr_name[SYS_ENV_BUF_LEN] = {0};
  if (get_sys_env("vi_file_name", arr_name) != 0 || std::strlen(arr_name) > CLOUD_VI_FILE_NAME_MAX) {
    p_name->clear();
    return 1;
  }
  *p_name = arr_name;
  return get_md5sum_value(board_path(std::string(CLOUD_TMPFILE_DIR) + arr_name).c_str(), p_md5);
}

int32_t Cloud::deivce_cloud_upload_file(const int8_t* p_recv, uint32_t n_len, int8_t** p_data) {
  Cloud* p = get_instance();
  p->n_vi_file_updata_flag = 0;
  std::string str_file;
  {
    std::lock_guard<std::mutex> lk(p->cached_file_lock);
    char arr_name[SYS_ENV_BUF_LEN] = {0};
    if (get_sys_env("vi_file_name", arr_name) == 0 && std::strlen(arr_name) <= CLOUD_VI_FILE_NAME_MAX) {
      str_file = std::string(CLOUD_TMPFILE_DIR) + arr_name;
    } else {
      LOGE(LOG_DEVICE, "get vi_file_name errer...");
    }
  }
  upload_policy_t st_policy;
  if (p_data == nullptr || !parse_policy(p_recv, n_len, &st_policy)) {
    LOGE(LOG_DEVICE, "error code %d", -1);
    return 0;
  }
  int n_curl = 0;
  // Without a cached file the form cannot be built and nothing is posted.
  const long n_status = str_file.empty() ? 0 : storage_post(st_policy, str_file, false, &n_curl);
  LOGI(LOG_DEVICE, "res:%d http_code:%ld", n_curl, n_status);
  if (n_curl == 0 && n_status == 204) {
    LOGI(LOG_DEVICE, "send file success ...");
    if (deivce_cloud_file_send_end(reinterpret_cast<const int8_t*>(st_policy.str_key.data()),
                                   static_cast<uint32_t>(st_policy.str_key.size()), nullptr) < 0)
      LOGE(LOG_DEVICE, "deivce_cloud_file_send_end err ...");
    p->n_vi_file_updata_flag = 0;
  } else {
    LOGE(LOG_DEVICE, "send file err ...");
    p->n_vi_file_updata_flag = 1;
  }
  heap_trim();
  return 0;
}

int32_t Cloud::deivce_cloud_updata_vi_file(const int8_t* p_recv, uint32_t n_len, int8_t** p_data) {
  Cloud* p = get_instance();
  const uint64_t n_arrival = current_arrival();
  if (p_recv == nullptr) return -5;
  mio_json_ptr p_root(mio_json_parse(std::string(reinterpret_cast<const char*>(p_recv), n_len).c_str()));
  if (!p_root) return -5;
  const char* p_md5 = mio_json_getobjectitemstr(p_root.get(), "md5sum");
  const char* p_name = mio_json_getobjectitemstr(p_root.get(), "filename");
  const char* p_url = mio_json_getobjectitemstr(p_root.get(), "url");
  if (p_md5 == nullptr || p_name == nullptr || p_url == nullptr) return -1;
  const std::string str_md5 = p_md5, str_name = p_name, str_url = p_url;
  p_root.reset();
  {
    std::lock_guard<std::mutex> lk(p->text_lock);
    p->str_vi_url = str_url;
    p->str_filename = str_name;
    p->str_md5 = str_md5;
  }
  int32_t n_ret = 0;
  std::string str_local_name;
  char arr_local[CLOUD_MD5_BUF_LEN] = {0};
  const uint64_t n_installs = installs_so_far();
  const int32_t n_md5 = cached_file_md5(&str_local_name, arr_local);
  if (n_md5 == 0) {
    p->n_vi_conf_file_status = 1;
  } else if (n_md5 < 0) {
    p->n_vi_conf_file_status = 0;
    n_ret = n_md5;
    arr_local[0] = '\0';
  } else {
    LOGE(LOG_DEVICE, "get vi_file_name error...");
    arr_local[0] = '\0';
  }
  const bool b_differs = str_md5 != arr_local;
  if (b_differs)
    LOGI(LOG_DEVICE, "vi_file md5 is updata...");
  else
    LOGI(LOG_DEVICE, "vi_file md5 no updata...");
  slow_check_hook(str_name, n_arrival);
  download_queue({str_name, str_url, str_md5, n_arrival}, b_differs, n_installs);
  heap_trim();
  return n_ret;
}

int32_t Cloud::deivce_cloud_download_vi_file() {
  mio_createdirectory(board_path(CLOUD_TMPFILE_DIR).c_str());
  mio_createdirectory(board_path(CLOUD_DOWNLOAD_DIR).c_str());
  int32_t n_ret = 0;
  for (;;) {
    n_ret = download_one();
    std::lock_guard<std::mutex> lk(g_download_lock);
    g_b_running = false;
    if (!g_b_download_pending) {
      g_b_downloading = false;
      return n_ret;
    }
    g_running = std::move(g_download_pending);
    g_b_running = true;
    g_b_download_pending = false;
  }
}

namespace {

int32_t download_one() {
  download_t st_job;
  {
    std::lock_guard<std::mutex> lk(g_download_lock);
    st_job = g_running;
  }
  const std::string& str_name = st_job.str_name;
  if (!Cloud::cached_file_name_ok(str_name)) {
    LOGE(LOG_DEVICE, "download name refused");
    return 0;
  }
  Cloud* p = Cloud::get_instance();
  const std::string str_dir = board_path(CLOUD_TMPFILE_DIR);
  // The transfer goes to a file of its own, in a folder no announced name
  // reaches: the cached file stays whole until a complete download
  // replaces it.
  std::string str_tmp = board_path(CLOUD_DOWNLOAD_DIR) + CLOUD_DOWNLOAD_TEMP_PREFIX "XXXXXX";
  const int n_fd = mkstemp(&str_tmp[0]);
  FILE* p_file = n_fd >= 0 ? fdopen(n_fd, "wb") : nullptr;
  if (p_file == nullptr) {
    if (n_fd >= 0) {
      close(n_fd);
      unlink(str_tmp.c_str());
    }
    LOGE(LOG_DEVICE, "error code %d", -5);
    return -5;
  }
  https_request_t st_req;
  st_req.str_url = st_job.str_url;
  st_req.b_https_only = false;
  st_req.n_connect_timeout_s = 0;
  st_req.n_timeout_s = CLOUD_DOWNLOAD_TIMEOUT_S;
  st_req.n_low_speed_time_s = 0;
  st_req.p_sink = p_file;
  // A file this long is none the unit could use; more would fill /userdata.
  st_req.n_sink_max = cloud_download_max();
  download_progress_t st_progress;
  st_req.progress = [&st_progress](long n_total, long n_now) {
    st_progress(n_total, n_now);
    return running_wanted();
  };
  https_reply_t st_reply;
  const long n_status = https_perform(st_req, &st_reply);
  const bool b_written = std::fflush(p_file) == 0 && fsync(fileno(p_file)) == 0;
  mio_closefile(p_file);
  // libcurl takes an error page as a completed transfer: only a 2xx counts.
  const bool b_failed = st_reply.n_curl != 0 || n_status < 200 || n_status > 299 || !b_written;
  {
    // Stopped or failed, decided in one step with the end of the running
    // download: an announcement of its file that comes after it downloads
    // anew, one before it went with it.
    std::lock_guard<std::mutex> lk(g_download_lock);
    if (!running_wanted_locked()) {
      unlink(str_tmp.c_str());
      LOGI(LOG_DEVICE, "download of %s stopped: a newer announcement came", str_name.c_str());
      return 0;
    }
    if (b_failed) g_b_running = false;
  }
  if (b_failed) {
    if (!st_reply.b_whole) LOGE(LOG_DEVICE, "download vi file longer than %lld bytes, stopped", cloud_download_max());
    LOGE(LOG_DEVICE, "download vi file failed: res:%d http_code:%ld", st_reply.n_curl, n_status);
    unlink(str_tmp.c_str());
    return 0;
  }
  {
    std::lock_guard<std::mutex> lk(p->cached_file_lock);
    // Decided and installed as one step: a newer announcement either came
    // before (nothing installed) or its check sees this install.
    std::lock_guard<std::mutex> lk_order(g_download_lock);
    if (!running_wanted_locked()) {
      unlink(str_tmp.c_str());
      LOGI(LOG_DEVICE, "download of %s stopped: a newer announcement came", str_name.c_str());
      return 0;
    }
    g_b_running = false;
    const std::string str_new = str_dir + str_name;
    if (rename(str_tmp.c_str(), str_new.c_str()) != 0) {
      LOGE(LOG_DEVICE, "download vi file not stored");
      unlink(str_tmp.c_str());
      return 0;
    }
    chmod(str_new.c_str(), 0644);
    char arr_old[SYS_ENV_BUF_LEN] = {0};
    if (get_sys_env("vi_file_name", arr_old) == 0 && std::strlen(arr_old) <= CLOUD_VI_FILE_NAME_MAX) {
      if (str_name != arr_old && !Cloud::cached_file_remove(arr_old))
        LOGI(LOG_DEVICE, "previous vi file not removed");
    } else {
      LOGE(LOG_DEVICE, "get old vi_file_name error...");
    }
    set_sys_env("vi_file_name", str_name.c_str());
    g_n_installs++;
    g_last_installed = g_running;
  }
  shell_run({"sync"});
  LOGI(LOG_DEVICE, "download vi file done");
  return 0;
}

}  // namespace

int32_t Cloud::could_http_get_vi_file_info() {
  Cloud* p = get_instance();
  https_reply_t st_reply;
  const long n_status = cloud_api_get_sn(CLOUD_API_FORM_A, CLOUD_PATH_FILE_INFO, "", &st_reply);
  if (n_status != 0 && !st_reply.str_body.empty()) {
    mio_json_ptr p_reply(mio_json_parse(st_reply.str_body.c_str()));
    const char* p_md5 = mio_json_getobjectitemstr(p_reply.get(), "md5");
    const char* p_name = mio_json_getobjectitemstr(p_reply.get(), "name");
    const char* p_url = mio_json_getobjectitemstr(p_reply.get(), "url");
    if (p_md5 && p_name && p_url) {
      std::lock_guard<std::mutex> lk(p->text_lock);
      p->str_cloud_file_md5 = p_md5;
      p->str_cloud_file_name = p_name;
      p->str_cloud_file_url = p_url;
    }
  }
  heap_trim();
  return static_cast<int32_t>(n_status);
}

int32_t Cloud::could_file_info_sync() {
  Cloud* p = get_instance();
  mio_json_ptr p_obj(mio_json_createobject());
  if (!p_obj) return -5;
  {
    std::lock_guard<std::mutex> lk(p->text_lock);
    p->str_cloud_file_name.clear();
    p->str_cloud_file_md5.clear();
    p->str_cloud_file_url.clear();
  }
  could_http_get_vi_file_info();
  const std::string str_name = p->text(&Cloud::str_cloud_file_name);
  const std::string str_md5 = p->text(&Cloud::str_cloud_file_md5);
  const std::string str_url = p->text(&Cloud::str_cloud_file_url);
  if (!str_name.empty() && !str_md5.empty() && !str_url.empty()) {
    mio_json_additemtoobject(p_obj.get(), "filename", mio_json_createstring(str_name.c_str()));
    mio_json_additemtoobject(p_obj.get(), "md5sum", mio_json_createstring(str_md5.c_str()));
    mio_json_additemtoobject(p_obj.get(), "url", mio_json_createstring(str_url.c_str()));
    const std::string str_text = cloud_json_print(p_obj.get());
    deivce_cloud_updata_vi_file(reinterpret_cast<const int8_t*>(str_text.data()),
                                static_cast<uint32_t>(str_text.size()), nullptr);
  }
  p_obj.reset();
  heap_trim();
  return 0;
}

int32_t Cloud::could_http_get_vi_cache_file_path_info() {
  https_reply_t st_reply;
  const long n_status =
      cloud_api_get_sn(CLOUD_API_FORM_B, CLOUD_PATH_FILE_POLICY, get_instance()->text(&Cloud::str_token), &st_reply);
  // The policy is taken whole once the request has ended.
  if (n_status != 0 && !st_reply.str_body.empty())
    upload_vi_cache_file(reinterpret_cast<const int8_t*>(st_reply.str_body.data()),
                         static_cast<uint32_t>(st_reply.str_body.size()), nullptr);
  heap_trim();
  return static_cast<int32_t>(n_status);
}

int32_t Cloud::upload_vi_cache_file(const int8_t* p_recv, uint32_t n_len, int8_t** p_data) {
  Cloud* p = get_instance();
  p->n_vi_file_updata_flag = 0;
  upload_policy_t st_policy;
  if (!parse_policy(p_recv, n_len, &st_policy)) {
    LOGE(LOG_DEVICE, "error code %d", -1);
    return 0;
  }
  int n_curl = 0;
  const long n_status = storage_post(st_policy, CLOUD_VI_CACHE_FILE, true, &n_curl);
  LOGI(LOG_DEVICE, "res:%d http_code:%ld", n_curl, n_status);
  if (n_curl == 0 && n_status == 200) {
    LOGI(LOG_DEVICE, "send file success ...");
    mio_json_ptr p_obj(mio_json_createobject());
    if (!p_obj) {
      LOGE(LOG_DEVICE, "error code %d", -3);
    } else {
      mio_json_additemtoobject(p_obj.get(), "fileKey", mio_json_createstring(st_policy.str_key.c_str()));
      report_push(p_obj.get(), CLOUD_VI_CACHE_REPORT_CODE);
    }
  } else {
    LOGE(LOG_DEVICE, "send file err ...");
  }
  heap_trim();
  return 0;
}
