// Heartbeat loops, take-over and hand-back, and the mode routes.
//
// One loop and one pair of receive threads act at a time: each switch-on or
// change raises the generation; older threads end at their next check
// without their exit step, touching no flag, counter or role.
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cJSON.h"
#include "device/backup/backup.h"
#include "device/device.h"
#include "handler_common.h"
#include "mac/DAT_ProtocolQuorvel.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "shell_run.h"
#include "trigger_event/trigger.h"

#define BACKUP_URI_RECOVER "/quelm/v1/centralctrl/device_master_recover"
#define BACKUP_URI_MODE_SET "/quelm/v1/centralctrl/device_mode_set"

namespace {

std::atomic<uint64_t> g_gen{0};

bool current(uint64_t n_gen) { return g_gen.load() == n_gen; }

device_mode_data_t& mode() { return Device::get_instance()->st_mode_data; }

// Sleeps n_ms, at most 1 s at a time; a mode change, a switch-off or a
// newer generation ends it early. False when the caller is superseded.
bool pause_ms(uint64_t n_gen, uint32_t n_ms) {
  const uint64_t n_end = backup_link_now_ms() + n_ms;
  for (;;) {
    if (!current(n_gen)) return false;
    const uint64_t n_seen = backup_waker().gen();
    if (mode().n_mode_flag == 0) return true;
    const uint64_t n_now = backup_link_now_ms();
    if (n_now >= n_end) return true;
    backup_waker().wait_for(n_seen, std::min<uint64_t>(n_end - n_now, 1000));
  }
}

bool dotted_ipv4(const std::string& str_ip) {
  in_addr st{};
  return inet_pton(AF_INET, str_ip.c_str(), &st) == 1;
}

// A JSON number taken as a signed 32-bit value and widened with its sign.
uint64_t count_of(const cJSON* p_item) {
  const int32_t n = static_cast<int32_t>(mio_json_number_clamp(p_item, INT32_MIN, INT32_MAX, 0));
  return static_cast<uint64_t>(static_cast<int64_t>(n));
}

void send_recover() {
  LOGI(LOG_CENTRAL_CTRL, "send recover master mode...");
  std::vector<int8_t> reply(BACKUP_BUF_LEN);
  Device::backup_sync_send(nullptr, 0, BACKUP_URI_RECOVER, reply.data());
}

void clear_sync_file() { shell_run({"/usr/bin/sysconfig", "set", "sync_file"}); }

// 1 when "sync_file" reads 1, 0 for another value, -1 when unreadable.
int sync_file_flag() {
  char arr[SYS_ENV_BUF_LEN] = {0};
  if (get_sys_env("sync_file", arr) != 0) return -1;
  const int n = atoi(arr);
  LOGI(LOG_CENTRAL_CTRL, "n_flag:%d", n);
  return n == 1 ? 1 : 0;
}

// One loop run's own state; a new run (a new generation) starts afresh.
struct loop_t {
  uint32_t n_fail = 0;
  bool b_first = true;
  bool b_pulled = false;          // a pull ran in this cycle
  bool b_retry = false;           // a failed pull is owed another try
  uint32_t n_retry_ms = 0;        // the pause before it
  uint64_t n_retry_at = 0;        // when it is due (link clock)
  uint64_t n_behind_pull_at = 0;  // the earliest pull for the master's writes
};

// The configuration pull: the peer packs, then the download and install.
// On success the process ends; otherwise the failure's result (negative).
int32_t pull_step(uint64_t n_gen) {
  std::vector<int8_t> reply(BACKUP_BUF_LEN);
  const int32_t n = Device::backup_sync_send(nullptr, 0, BACKUP_URI_FILE_SYNC, reply.data());
  // A late answer to a superseded loop installs nothing.
  if (!current(n_gen)) return 0;
  if (n < 0) {
    LOGE(LOG_CENTRAL_CTRL, "#### backup_sync_send error");
    return n;
  }
  return device_conf_file_sync_process();
}

void retry_drop(loop_t& st) {
  st.b_retry = false;
  mode().n_retry_owed = 0;
}

// A retry stays owed only while this unit stands by beside a connected
// peer, and not once its own configuration is the newer (an operator's
// master_mode_switch here).
bool retry_allowed() {
  const device_mode_data_t& m = mode();
  return m.acting_backup() && m.n_connect_state == 1 && m.n_self_count <= m.n_other_count;
}

// A pull whose failure is tried again later, after a pause that doubles:
// each try makes the peer copy and pack its configuration.
void pull(uint64_t n_gen, loop_t& st) {
  st.b_pulled = true;
  const int32_t n = pull_step(n_gen);
  if (!current(n_gen)) return;
  if (n >= 0 || !retry_allowed()) {
    retry_drop(st);
    return;
  }
  const uint32_t n_first = backup_timing().n_pull_retry_ms;
  st.n_retry_ms = st.b_retry ? std::min(std::max(st.n_retry_ms, n_first) * 2u, BACKUP_PULL_RETRY_MAX_MS) : n_first;
  st.n_retry_at = backup_link_now_ms() + st.n_retry_ms;
  st.b_retry = true;
  mode().n_retry_owed = 1;
  LOGI(LOG_CENTRAL_CTRL, "configuration pull failed (%d): next try in %u ms", n, st.n_retry_ms);
}

void retry_step(uint64_t n_gen, loop_t& st) {
  if (!st.b_retry) return;
  if (!retry_allowed()) {
    LOGI(LOG_CENTRAL_CTRL, "configuration pull: no more tries");
    retry_drop(st);
    return;
  }
  if (st.b_pulled || backup_link_now_ms() < st.n_retry_at) return;
  LOGI(LOG_CENTRAL_CTRL, "configuration pull: trying again");
  pull(n_gen, st);
}

// The standing-by backup whose master says a write did not reach it pulls,
// on this thread (in the heartbeat handler it would hold the heartbeat
// receive thread), at most once an interval.
void behind_step(uint64_t n_gen, loop_t& st) {
  const device_mode_data_t& m = mode();
  if (m.n_peer_behind != 1 || !m.acting_backup() || m.n_connect_state != 1 || st.b_retry || st.b_pulled) return;
  const uint64_t n_now = backup_link_now_ms();
  if (n_now < st.n_behind_pull_at) return;
  st.n_behind_pull_at = n_now + backup_timing().n_behind_pull_ms;
  LOGI(LOG_CENTRAL_CTRL, "the master's writes did not all reach this unit: configuration pull");
  pull(n_gen, st);
}

void handback_wait(uint64_t n_gen) {
  LOGI(LOG_CENTRAL_CTRL, "start!");
  device_mode_data_t& m = mode();
  const backup_timing_t& t = backup_timing();
  const bool b_running = Trigger::get_timeline_run_state() == 1;
  if (!pause_ms(n_gen, b_running ? t.n_handback_busy_ms : t.n_handback_ms)) return;
  while (Trigger::get_timeline_run_state() == 1) {
    LOGI(LOG_CENTRAL_CTRL, "wait timeline run done ...");
    if (!pause_ms(n_gen, 1000)) return;
  }
  if (!current(n_gen) || m.n_mode_flag == 0) return;
  // Handing back to a master that is not there would leave nobody in charge.
  if (m.n_device_mode == 1 && m.n_connect_state == 1) {
    m.n_current_real_mode = 1;
    m.n_old_mode = 1;
    send_recover();
  }
  if (!pause_ms(n_gen, t.n_handback_after_ms)) return;
  m.n_wait_timeline_flag = 0;
  LOGI(LOG_CENTRAL_CTRL, "recover master mode ...");
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", 0);
}

// Claimed at submission: two triggers start one wait.
void start_handback(uint64_t n_gen) {
  uint8_t n_free = 0;
  if (!mode().n_wait_timeline_flag.compare_exchange_strong(n_free, 1)) {
    LOGE(LOG_CENTRAL_CTRL, "n_wait_timeline_flag:%d", 1);
    return;
  }
  std::thread(handback_wait, n_gen).detach();
}

void log_state(const char* p_head) {
  const device_mode_data_t& m = mode();
  LOGI(LOG_CENTRAL_CTRL, "%s n_connect_state:%d n_current_real_mode:%d n_self_count:%llu n_other_count:%llu ", p_head,
       m.n_connect_state.load(), m.n_current_real_mode.load(), static_cast<unsigned long long>(m.n_self_count.load()),
       static_cast<unsigned long long>(m.n_other_count.load()));
}

bool peer_acts_master() { return mode().n_peer_real_mode == 0; }

// The configured master acts as master again (configured role kept).
void drive_again() {
  device_mode_data_t& m = mode();
  m.n_current_real_mode = 0;
  m.n_hold = 0;
  Device::report_device_mode();
}

// The master's pull. A peer that says it acts as master is left to drive
// meanwhile: should the pull fail, one unit drives, not two. A peer that
// stands by (it may hold the higher counter too) or does not tell is not:
// then nobody would drive.
void master_pull(uint64_t n_gen, loop_t& st) {
  device_mode_data_t& m = mode();
  if (m.n_hold == 0 && peer_acts_master()) {
    LOGI(LOG_CENTRAL_CTRL, "the peer drives with the newer configuration: holding for the pull");
    m.n_hold = 1;
    m.n_current_real_mode = 1;
    Device::report_device_mode();
  }
  pull(n_gen, st);
}

// Every cycle (a master frozen for a while never sees its peer lost): the
// hold lasts while the connected peer says it acts as master.
void master_hold_step(uint64_t n_gen, loop_t& st) {
  device_mode_data_t& m = mode();
  if (m.n_hold == 1) {
    if (m.n_connect_state == 1 && peer_acts_master()) return;
    LOGI(LOG_CENTRAL_CTRL, "the peer no longer drives: acting as master again");
    retry_drop(st);
    drive_again();
    return;
  }
  if (!st.b_pulled && m.n_device_mode == 0 && m.n_connect_state == 1 && peer_acts_master() &&
      m.n_self_count < m.n_other_count)
    master_pull(n_gen, st);
}

void master_first_contact(uint64_t n_gen, loop_t& st) {
  device_mode_data_t& m = mode();
  log_state("#### heartbeat");
  const int n_flag = sync_file_flag();
  if (n_flag == 1) {
    // Started on the peer's configuration: hold and ask for the hand-back.
    clear_sync_file();
    m.n_device_mode = 1;
    m.n_current_real_mode = 1;
    send_recover();
    m.n_self_count = m.n_other_count.load();
  } else if (n_flag < 0) {
    if (m.n_self_count < m.n_other_count) master_pull(n_gen, st);
    LOGI(LOG_CENTRAL_CTRL, "#### backup config file");
  }
}

void master_change(uint64_t n_gen, loop_t& st) {
  device_mode_data_t& m = mode();
  if (m.n_connect_state == 1) {
    if (!st.b_pulled && m.n_self_count < m.n_other_count) master_pull(n_gen, st);
  } else if (m.n_device_mode == 1) {
    // Held for a hand-back whose backup is gone: nobody would drive.
    m.n_device_mode = 0;
    m.n_current_real_mode = 0;
    Device::report_device_mode();
  }
}

// The backup's pull. Acting as master, it first stands by: a pull that
// fails leaves the configured master the one master.
void backup_pull(uint64_t n_gen, loop_t& st) {
  device_mode_data_t& m = mode();
  if (m.n_current_real_mode == 0 && m.n_self_count < m.n_other_count) {
    LOGI(LOG_CENTRAL_CTRL, "the peer is back with the newer configuration: standing by for the pull");
    m.n_current_real_mode = 1;
    Device::report_device_mode();
  }
  pull(n_gen, st);
}

void backup_first_contact(uint64_t n_gen, loop_t& st) {
  device_mode_data_t& m = mode();
  log_state("#### first heartbeat");
  const int n_flag = sync_file_flag();
  if (n_flag == 1) {
    clear_sync_file();
  } else if (n_flag < 0) {
    LOGI(LOG_CENTRAL_CTRL, "n_flag:%d", 0);
    if (m.n_self_count <= m.n_other_count) backup_pull(n_gen, st);
  }
}

void backup_change(uint64_t n_gen, loop_t& st) {
  device_mode_data_t& m = mode();
  if (m.n_connect_state == 1) {
    const uint64_t n_self = m.n_self_count, n_other = m.n_other_count;
    if (n_self < n_other) {
      if (!st.b_pulled) backup_pull(n_gen, st);
    } else if (n_self == n_other) {
      if (m.n_wait_timeline_flag == 0) start_handback(n_gen);
      else LOGI(LOG_CENTRAL_CTRL, "#### wait timeline done");
    }
    return;
  }
  LOGI(LOG_CENTRAL_CTRL, "old n_current_real_mode:%d", m.n_current_real_mode.load());
  if (m.n_current_real_mode != 0) {
    m.n_current_real_mode = 0;
    Device::report_device_mode();
  }
}

// The heartbeat request: the counter, the acting role and, from a master
// whose backup missed a write, "behind". A peer that knows only
// "modeCount" ignores the rest.
std::string heartbeat_body() {
  const device_mode_data_t& m = mode();
  std::string str = "{\"modeCount\":" + std::to_string(m.n_self_count.load()) +
                    ",\"realMode\":" + (m.acting_backup() ? "1" : "0");
  if (m.n_behind == 1 && m.configured_master_in_charge()) str += ",\"behind\":1";
  return str + "}";
}

void heartbeat_loop(bool b_master, uint64_t n_gen) {
  LOGI(LOG_CENTRAL_CTRL, "start!");
  device_mode_data_t& m = mode();
  loop_t st;
  st.n_behind_pull_at = backup_link_now_ms() + backup_timing().n_behind_pull_ms;
  std::vector<int8_t> reply(BACKUP_BUF_LEN + 1);
  for (;;) {
    if (!current(n_gen)) return;
    if (m.n_mode_flag == 0) {
      retry_drop(st);
      if (b_master) {
        m.n_current_real_mode = 0;
        m.n_hold = 0;
        Device::report_device_mode();
      } else {
        // Reported as the backup it was; the shared role is not flipped for
        // it, a settings save running now would store the passing value.
        Device::report_device_mode(1);
        m.n_current_real_mode = 0;
      }
      LOGI(LOG_CENTRAL_CTRL, "#### exit");
      return;
    }
    st.b_pulled = false;
    const uint8_t n_prev = m.n_connect_state;
    const std::string str_body = heartbeat_body();
    std::fill(reply.begin(), reply.end(), 0);
    const int32_t n = Device::backup_heartbeat_send(reinterpret_cast<const int8_t*>(str_body.data()),
                                                    static_cast<uint32_t>(str_body.size()), BACKUP_URI_HEARTBEAT,
                                                    reply.data());
    if (!current(n_gen)) return;
    if (n < 0) {
      if (st.n_fail < 5) {
        st.n_fail++;
        continue;
      }
      m.n_connect_state = 0;
    } else {
      st.n_fail = 0;
      m.n_connect_state = 1;
      mio_json_ptr p_reply(cJSON_ParseWithLength(reinterpret_cast<const char*>(reply.data()), static_cast<size_t>(n)));
      const cJSON* p_count = p_reply ? cJSON_GetObjectItemCaseSensitive(p_reply.get(), "modeCount") : nullptr;
      if (cJSON_IsNumber(p_count)) m.n_other_count = count_of(p_count);
    }
    if (st.b_first && m.n_connect_state == 1) {
      st.b_first = false;
      if (b_master) master_first_contact(n_gen, st);
      else backup_first_contact(n_gen, st);
      if (!current(n_gen)) return;
    }
    if (m.n_connect_state != n_prev) {
      log_state("#### heartbeat");
      if (b_master) master_change(n_gen, st);
      else backup_change(n_gen, st);
      if (!current(n_gen)) return;
    }
    if (b_master) master_hold_step(n_gen, st);
    retry_step(n_gen, st);
    if (!b_master) behind_step(n_gen, st);
    pause_ms(n_gen, backup_timing().n_heartbeat_cycle_ms);
  }
}

// The receive threads and the loop of the configured role, as a new
// generation.
int32_t start_generation() {
  device_mode_data_t& m = mode();
  g_gen++;
  m.n_self_count = 0;
  m.n_other_count = 0;
  m.n_wait_timeline_flag = 0;
  m.n_hold = 0;
  m.n_peer_real_mode = BACKUP_ROLE_UNKNOWN;
  m.n_peer_behind = 0;
  m.n_retry_owed = 0;
  backup_waker().notify();
  const int32_t n_ret = backup_recv_threads_start();
  if (n_ret != 0) return n_ret;
  return Device::backup_loop_start();
}

bool mode_reply(std::string& str_reply, int32_t n_code) {
  mio_json_ptr p_obj(cJSON_CreateObject());
  if (!p_obj) return false;
  cJSON_AddArrayToObject(p_obj.get(), "data");
  cJSON_AddNumberToObject(p_obj.get(), "code", n_code);
  cJSON_AddStringToObject(p_obj.get(), "message", "ok");
  return reply_print(p_obj.get(), str_reply);
}

}  // namespace

thread_waker& backup_waker() {
  static thread_waker s_waker;
  return s_waker;
}

uint64_t backup_generation() { return g_gen.load(); }

int32_t Device::backup_loop_start() {
  const uint64_t n_gen = g_gen.load();
  const bool b_master = get_instance()->st_mode_data.n_device_mode == 0;
  try {
    std::thread(heartbeat_loop, b_master, n_gen).detach();
  } catch (...) {
    LOGE(LOG_TRANSFER, "error code %d", -1);
    return -1;
  }
  return 0;
}

int32_t Device::heartbeat_process_master_device_create() {
  heartbeat_loop(true, g_gen.load());
  return 0;
}

int32_t Device::heartbeat_process_backup_device_create() {
  heartbeat_loop(false, g_gen.load());
  return 0;
}

int32_t Device::device_wait_timeline_run_done() {
  handback_wait(g_gen.load());
  return 0;
}

int Device::device_mode_sync_heartbeat_process(const std::string& str_body, std::string& str_reply) {
  device_mode_data_t& m = get_instance()->st_mode_data;
  mio_json_ptr p_obj(cJSON_CreateObject());
  if (!p_obj) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    str_reply.clear();
    return -5;
  }
  int32_t n_ret = 0;
  mio_json_ptr p_body(cJSON_Parse(str_body.c_str()));
  const cJSON* p_count = p_body ? cJSON_GetObjectItemCaseSensitive(p_body.get(), "modeCount") : nullptr;
  if (!cJSON_IsNumber(p_count)) {
    LOGE(LOG_DEVICE, "error code %d", -5);
    n_ret = -5;
  } else {
    m.n_other_count = count_of(p_count);
    cJSON_AddNumberToObject(p_obj.get(), "modeCount", static_cast<double>(m.n_self_count.load()));
    // Beside the counter: the peer's acting role (a peer that does not send
    // it stays unknown) and its mark for writes this unit missed.
    const cJSON* p_real = cJSON_GetObjectItemCaseSensitive(p_body.get(), "realMode");
    const double f_real = cJSON_IsNumber(p_real) ? p_real->valuedouble : -1;
    m.n_peer_real_mode = f_real == 0 ? 0 : f_real == 1 ? 1 : BACKUP_ROLE_UNKNOWN;
    const cJSON* p_behind = cJSON_GetObjectItemCaseSensitive(p_body.get(), "behind");
    m.n_peer_behind = cJSON_IsNumber(p_behind) && p_behind->valuedouble == 1 ? 1 : 0;
  }
  str_reply.clear();
  reply_print(p_obj.get(), str_reply);
  return n_ret;
}

int Device::device_master_mode_recover(const std::string& str_body, std::string& str_reply) {
  (void)str_body;
  (void)str_reply;
  LOGI(LOG_CENTRAL_CTRL, "start!");
  device_mode_data_t& m = get_instance()->st_mode_data;
  const std::string str_own = backup_own_ip();
  if (str_own.empty()) {
    LOGE(LOG_CENTRAL_CTRL, "no network port: recover ignored");
  } else if (str_own != m.backup_ip()) {
    m.n_device_mode = 0;
    m.n_current_real_mode = 0;
    m.n_hold = 0;
    report_device_mode();
  } else {
    start_handback(g_gen.load());
  }
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", 0);
  return 0;
}

int Device::get_device_mode(const std::string& str_body, std::string& str_reply) {
  (void)str_body;
  LOGI(LOG_CENTRAL_CTRL, "start!");
  const device_mode_data_t& m = get_instance()->st_mode_data;
  mio_json_ptr p_obj(cJSON_CreateObject());
  cJSON* p_item = cJSON_CreateObject();
  if (!p_obj || !p_item) {
    cJSON_Delete(p_item);
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return -5;
  }
  cJSON_AddItemToArray(cJSON_AddArrayToObject(p_obj.get(), "data"), p_item);
  cJSON_AddNumberToObject(p_item, "isEnable", m.n_mode_flag.load());
  cJSON_AddNumberToObject(p_item, "setMode", m.n_device_mode.load());
  cJSON_AddNumberToObject(p_item, "realMode", m.n_current_real_mode.load());
  cJSON_AddStringToObject(p_item, "masterIp", m.master_ip().c_str());
  cJSON_AddStringToObject(p_item, "backupIp", m.backup_ip().c_str());
  cJSON_AddStringToObject(p_item, "sn", get_device_sn().c_str());
  cJSON_AddNumberToObject(p_item, "n_connect_state", m.n_connect_state.load());
  cJSON_AddNumberToObject(p_item, "n_self_count", static_cast<double>(m.n_self_count.load()));
  cJSON_AddNumberToObject(p_item, "n_other_count", static_cast<double>(m.n_other_count.load()));
  cJSON_AddNumberToObject(p_obj.get(), "code", 0);
  cJSON_AddStringToObject(p_obj.get(), "message", "ok");
  reply_print(p_obj.get(), str_reply);
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", 0);
  return 0;
}

int Device::backup_master_mode_handshake(const std::string& str_body, std::string& str_reply) {
  (void)str_body;
  LOGI(LOG_DEVICE, "start");
  device_mode_data_t& m = get_instance()->st_mode_data;
  const uint64_t n_self = m.n_self_count, n_other = m.n_other_count;
  m.n_self_count = std::max(n_self, n_other) + 1;
  LOGI(LOG_DEVICE, "n_self_count:%llu", static_cast<unsigned long long>(m.n_self_count.load()));
  mode_reply(str_reply, 0);
  LOGI(LOG_DEVICE, "end ret :%d", 0);
  return 0;
}

int32_t Device::sync_device_mode_to_file() {
  LOGI(LOG_DEVICE, "start");
  Device* p_dev = get_instance();
  device_mode_data_t& m = p_dev->st_mode_data;
  mio_json_ptr p_obj(cJSON_CreateObject());
  if (!p_obj) {
    LOGE(LOG_DEVICE, "error code %d", -5);
    return -5;
  }
  const bool b_off = m.n_mode_flag == 0;
  if (b_off) {
    m.n_device_mode = 0;
    m.set_ips("", "");
    m.n_current_real_mode = 0;
  }
  // Switched off, the stored roles are zero whatever an ending loop does now.
  cJSON_AddNumberToObject(p_obj.get(), "isEnable", m.n_mode_flag.load());
  cJSON_AddNumberToObject(p_obj.get(), "mode", b_off ? 0 : m.n_device_mode.load());
  cJSON_AddStringToObject(p_obj.get(), "masterIp", b_off ? "" : m.master_ip().c_str());
  cJSON_AddStringToObject(p_obj.get(), "backupIp", b_off ? "" : m.backup_ip().c_str());
  cJSON_AddNumberToObject(p_obj.get(), "n_current_real_mode", b_off ? 0 : m.n_current_real_mode.load());
  const int n_ret = p_dev->write_data_to_json(p_obj.get(), DEVICE_MODE_PATH, DEVICE_MODE_BAK_PATH);
  LOGI(LOG_DEVICE, "end:");
  return n_ret < 0 ? n_ret : 0;
}

int Device::set_device_master_backup_mode(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_DEVICE, "start");
  Device* p_dev = get_instance();
  device_mode_data_t& m = p_dev->st_mode_data;
  const uint8_t n_old_flag = m.n_mode_flag, n_old_mode = m.n_device_mode;
  const std::string str_old_master = m.master_ip(), str_old_backup = m.backup_ip();
  int32_t n_ret = 0;
  mio_json_ptr p_body(cJSON_Parse(str_body.c_str()));
  // Every key is checked before anything changes.
  uint8_t n_flag = n_old_flag, n_mode = n_old_mode;
  std::string str_master = str_old_master, str_backup = str_old_backup;
  bool b_empty = false;
  if (!p_body) {
    LOGE(LOG_DEVICE, "error code %d", -5);
    n_ret = -5;
  } else if (!cJSON_IsArray(p_body.get())) {
    LOGE(LOG_DEVICE, "p_in_data not cJSON_Array");
    n_ret = -18;
  } else {
    LOGI(LOG_DEVICE, "n_item_num = %d", cJSON_GetArraySize(p_body.get()));
    const cJSON* p_item = cJSON_GetArrayItem(p_body.get(), 0);
    const cJSON* p_enable = p_item ? cJSON_GetObjectItemCaseSensitive(p_item, "isEnable") : nullptr;
    if (!p_item) {
      b_empty = true;
    } else if (!cJSON_IsNumber(p_enable)) {
      n_ret = -5;
    } else {
      n_flag = static_cast<uint8_t>(static_cast<uint32_t>(mio_json_number_clamp(p_enable, INT32_MIN, INT32_MAX, 0)) & 0xffu);
      if (mio_json_number_clamp(p_enable, INT32_MIN, INT32_MAX, 0) == 1) {
        const cJSON* p_mode = cJSON_GetObjectItemCaseSensitive(p_item, "mode");
        const cJSON* p_master = cJSON_GetObjectItemCaseSensitive(p_item, "masterIp");
        const cJSON* p_backup = cJSON_GetObjectItemCaseSensitive(p_item, "backupIp");
        // The addresses become datagram targets and a URL host.
        if (!cJSON_IsNumber(p_mode) || !cJSON_IsString(p_master) || !cJSON_IsString(p_backup) ||
            !dotted_ipv4(p_master->valuestring) || !dotted_ipv4(p_backup->valuestring)) {
          n_ret = -5;
        } else {
          n_mode = static_cast<uint8_t>(static_cast<uint32_t>(mio_json_number_clamp(p_mode, INT32_MIN, INT32_MAX, 0)) & 0xffu);
          str_master = p_master->valuestring;
          str_backup = p_backup->valuestring;
        }
      }
    }
    if (n_ret != 0) LOGE(LOG_DEVICE, "error code %d", n_ret);
  }
  if (n_ret == 0 && !b_empty) {
    m.n_mode_flag = n_flag;
    if (mio_json_number_clamp(cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(p_body.get(), 0), "isEnable"),
                              INT32_MIN, INT32_MAX, 0) == 1) {
      m.n_device_mode = n_mode;
      m.set_ips(str_master, str_backup);
      m.n_current_real_mode = n_mode;
    }
    backup_peer_filter_update();
    backup_waker().notify();
    LOGI(LOG_DEVICE, "n_mode_flag:%d", m.n_mode_flag.load());
    LOGI(LOG_DEVICE, "n_device_mode:%d", m.n_device_mode.load());
    LOGI(LOG_DEVICE, "str_master_ip:%s", m.master_ip().c_str());
    LOGI(LOG_DEVICE, "str_backup_ip:%s", m.backup_ip().c_str());
    LOGI(LOG_DEVICE, "n_current_real_mode:%d", m.n_current_real_mode.load());
    if (n_old_flag == 1 && n_old_mode == 0 && m.n_mode_flag == 0) {
      LOGI(LOG_CENTRAL_CTRL, "#### transmit close backup mode...");
      std::vector<int8_t> reply(BACKUP_BUF_LEN);
      backup_sync_send(reinterpret_cast<const int8_t*>(str_body.data()), static_cast<uint32_t>(str_body.size()),
                       BACKUP_URI_MODE_SET, reply.data());
    }
  }
  const bool b_same = m.n_mode_flag == n_old_flag && m.n_device_mode == n_old_mode && m.master_ip() == str_old_master &&
                      m.backup_ip() == str_old_backup;
  if (n_ret == 0 && (b_empty || b_same)) {
    LOGI(LOG_DEVICE, "### Already exist");
  } else if (n_ret == 0) {
    if (n_old_flag == 1 && m.n_mode_flag == 1 && m.n_recv_create_flag == 1) {
      LOGI(LOG_DEVICE, "info change dispose");
      m.n_mode_flag = 0;
      backup_waker().notify();
      usleep(500 * 1000);
      m.n_mode_flag = 1;
    }
    if (m.n_mode_flag == 1) {
      // The ending loop's exit step may have changed the acting role.
      m.n_current_real_mode = m.n_device_mode.load();
      m.n_connect_state = 1;
      n_ret = start_generation();
    } else {
      m.n_connect_state = 0;
    }
    if (n_ret == 0) n_ret = sync_device_mode_to_file();
  }
  mode_reply(str_reply, n_ret);
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}
