// Redundancy start-up, the mode report and the timing table.
#include "heap_trim.h"
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "board_root.h"
#include "cJSON.h"
#include "control_module.h"
#include "device/backup/backup.h"
#include "device/device.h"
#include "http/report_bus.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "test_hooks.h"

namespace {

const backup_timing_t k_board_timing = {10000, 5000, 100, 300, 30000, 1000, 100, 20000, 10000, 3000, 10000, 60000};

std::mutex g_timing_lock;
backup_timing_t g_timing = k_board_timing;
bool g_b_timing_read = false;

#define BACKUP_TIMING_FILE "/usr/process/stand-in/redundancy_timing.json"

void timing_read() {
  g_timing = k_board_timing;
  g_b_timing_read = true;
  if (!test_hooks_enabled()) return;
  const std::string str_path = board_path(BACKUP_TIMING_FILE);
  FILE* p_file = fopen(str_path.c_str(), "rb");
  if (!p_file) return;
  std::string str_text;
  char arr[4096];
  size_t n;
  while ((n = fread(arr, 1, sizeof(arr), p_file)) > 0) str_text.append(arr, n);
  fclose(p_file);
  mio_json_ptr p_json(cJSON_Parse(str_text.c_str()));
  if (!p_json) return;
  auto take = [&](const char* p_key, uint32_t* p_out) {
    const cJSON* p = cJSON_GetObjectItemCaseSensitive(p_json.get(), p_key);
    if (cJSON_IsNumber(p) && p->valuedouble >= 1 && p->valuedouble <= 600000)
      *p_out = static_cast<uint32_t>(p->valuedouble);
  };
  take("push_first_ms", &g_timing.n_push_first_ms);
  take("push_cycle_ms", &g_timing.n_push_cycle_ms);
  take("heartbeat_wait_ms", &g_timing.n_heartbeat_wait_ms);
  take("sync_wait_ms", &g_timing.n_sync_wait_ms);
  take("file_sync_wait_ms", &g_timing.n_file_sync_wait_ms);
  take("download_limit_ms", &g_timing.n_download_limit_ms);
  take("heartbeat_cycle_ms", &g_timing.n_heartbeat_cycle_ms);
  take("handback_ms", &g_timing.n_handback_ms);
  take("handback_busy_ms", &g_timing.n_handback_busy_ms);
  take("handback_after_ms", &g_timing.n_handback_after_ms);
  take("pull_retry_ms", &g_timing.n_pull_retry_ms);
  take("behind_pull_ms", &g_timing.n_behind_pull_ms);
}

// A JSON number as a one-byte flag: the low 8 bits of its integer value.
uint8_t low_byte(const cJSON* p_item) {
  return static_cast<uint8_t>(static_cast<uint32_t>(mio_json_number_clamp(p_item, INT32_MIN, INT32_MAX, 0)) & 0xffu);
}

// The redundancy settings cannot be used without all five members, with a
// flag whose low 8 bits are neither 0 nor 1, nor, enabled, with addresses
// that are not dotted IPv4 text (they become datagram targets and a URL
// host) or a role that is neither 0 nor 1. Members match in any letter
// case, as in the shape check (the platform's lookup).
bool mode_file_shape(const cJSON* p_json) {
  using rule = json_member_rule;
  if (!json_members_fit(p_json, {{"isEnable", rule::NUMBER, true},
                                 {"mode", rule::NUMBER, true},
                                 {"n_current_real_mode", rule::NUMBER, true},
                                 {"masterIp", rule::STRING, true},
                                 {"backupIp", rule::STRING, true}}))
    return false;
  // Enabled as start-up reads it: the low 8 bits of "isEnable" are 1.
  const uint8_t n_flag = low_byte(cJSON_GetObjectItem(p_json, "isEnable"));
  if (n_flag > 1) return false;
  if (n_flag == 0) return true;
  return low_byte(cJSON_GetObjectItem(p_json, "mode")) <= 1 &&
         backup_dotted_ipv4(cJSON_GetObjectItem(p_json, "masterIp")->valuestring) &&
         backup_dotted_ipv4(cJSON_GetObjectItem(p_json, "backupIp")->valuestring);
}

}  // namespace

// Until start-up has read the settings the record holds the start-up hold
// (enabled, no addresses): nothing to judge yet.
static std::atomic<bool> g_b_settings_read{false};

std::string backup_settings_misfit_now() {
  if (!g_b_settings_read.load()) return "";
  return backup_settings_misfit(backup_settings_of(Device::get_instance()->st_mode_data), backup_own_ips());
}

void backup_settings_note() {
  // Told once for each new reason, and once when they fit again.
  static std::mutex s_lock;
  static std::string s_why;
  static bool s_b_seen = false;
  const std::string str_why = backup_settings_misfit_now();
  std::lock_guard<std::mutex> g(s_lock);
  if (s_b_seen && str_why == s_why) return;
  const bool b_was_misfit = s_b_seen && !s_why.empty();
  s_b_seen = true;
  s_why = str_why;
  if (!str_why.empty())
    LOGE(LOG_CENTRAL_CTRL, "the redundancy settings do not fit this unit: %s (they run as they are)", str_why.c_str());
  else if (b_was_misfit)
    LOGI(LOG_CENTRAL_CTRL, "the redundancy settings fit this unit again");
}

const backup_timing_t& backup_timing() {
  std::lock_guard<std::mutex> g(g_timing_lock);
  if (!g_b_timing_read) timing_read();
  return g_timing;
}

int32_t Device::report_device_mode(int n_real_mode) {
  LOGI(LOG_CENTRAL_CTRL, "start!");
  const device_mode_data_t& m = get_instance()->st_mode_data;
  mio_json_ptr p_obj(cJSON_CreateObject());
  if (!p_obj) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return -5;
  }
  cJSON_AddNumberToObject(p_obj.get(), "setMode", m.n_device_mode.load());
  cJSON_AddNumberToObject(p_obj.get(), "realMode", n_real_mode < 0 ? m.n_current_real_mode.load() : n_real_mode);
  cJSON_AddNumberToObject(p_obj.get(), "startMode", 1);
  cJSON_AddStringToObject(p_obj.get(), "masterIp", m.master_ip().c_str());
  cJSON_AddStringToObject(p_obj.get(), "backupIp", m.backup_ip().c_str());
  cJSON_AddStringToObject(p_obj.get(), "sn", get_device_sn().c_str());
  mio_json_text p_text(cJSON_PrintUnformatted(p_obj.get()));
  if (!p_text) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return -5;
  }
  const std::string str_text(p_text.get());
  web_socket_send(str_text.data(), static_cast<uint32_t>(str_text.size()), 0xff001);
  LOGI(LOG_CENTRAL_CTRL, "report: %s", str_text.c_str());
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", 0);
  return 0;
}

int32_t Device::deive_mode_init() {
  LOGI(LOG_DEVICE, "start");
  Device* p_dev = get_instance();
  device_mode_data_t& st_mode = p_dev->st_mode_data;
  backup_transfer_init();
  const int32_t n_err = backup_thread_start(backup_sync_order_init_data_process);
  if (n_err != 0) return n_err;

  mio_json_ptr p_owned(p_dev->read_data_from_json(DEVICE_MODE_PATH, DEVICE_MODE_BAK_PATH, nullptr, 0, mode_file_shape));
  cJSON* p_json = p_owned.get();
  int32_t n_ret = 0;
  if (!p_json) {
    // No usable settings: redundancy off, the output hold ends.
    st_mode.n_mode_flag = 0;
    st_mode.n_device_mode = 0;
    st_mode.n_current_real_mode = 0;
    LOGE(LOG_TRIGGER, "p_in_obj json is null ...");
  } else {
    const cJSON* p_enable = cJSON_GetObjectItem(p_json, "isEnable");
    st_mode.set_ips(cJSON_GetObjectItem(p_json, "masterIp")->valuestring,
                    cJSON_GetObjectItem(p_json, "backupIp")->valuestring);
    st_mode.n_mode_flag = low_byte(p_enable);
    st_mode.n_device_mode = low_byte(cJSON_GetObjectItem(p_json, "mode"));
    st_mode.n_set_mode = st_mode.n_device_mode.load();
    st_mode.n_current_real_mode = low_byte(cJSON_GetObjectItem(p_json, "n_current_real_mode"));
    st_mode.n_connect_state = 0;
    st_mode.n_recv_create_flag = 0;
    LOGI(LOG_DEVICE, "n_mode_flag = %d , n_device_mode = %d ,n_current_real_mode = %d", st_mode.n_mode_flag.load(),
         st_mode.n_device_mode.load(), st_mode.n_current_real_mode.load());
    if (mio_json_number_clamp(p_enable, INT32_MIN, INT32_MAX, 0) == 0) {
      LOGI(LOG_DEVICE, "p_isEnable->valueint:%d", 0);
    } else if (st_mode.n_mode_flag == 1) {
      backup_mark_load();
      // Across the restart the latest missed write's age comes from its
      // wall time; from here on the monotonic clock counts it.
      st_mode.st_mark.restore_age(backup_wall_ms(), static_cast<int64_t>(backup_link_now_ms()));
      st_mode.n_connect_state = 1;
      n_ret = backup_recv_threads_start();
      if (n_ret == 0) n_ret = backup_loop_start();
    }
  }
  // Every kept copy still there holds writes that no unit runs on.
  backup_kept_note();
  // The settings read (or none): the sockets take the peer's datagrams only.
  g_b_settings_read = true;
  backup_peer_filter_update();
  p_owned.reset();
  heap_trim();
  LOGI(LOG_DEVICE, "end:%d", n_ret);
  return n_ret;
}
