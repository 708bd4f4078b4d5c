// Heartbeat loops, take-over and hand-back, and the mode routes.
//
// Who drives is decided in one place (backup_rule.cpp), once per heartbeat
// cycle on the loop's thread; the handlers, the pull and the hand-back wait
// only record what happened for it. The loop itself sends nothing on the
// sync channel: the pull and the recover run on threads of their own, so a
// 30 s packing wait never stops the heartbeats that find a peer lost.
//
// One loop and one pair of receive threads act at a time: each switch-on or
// change raises the generation; older threads end at their next check
// without their exit step, touching no flag, counter or role.
#include <unistd.h>

#include <algorithm>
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

namespace {

std::atomic<uint64_t> g_gen{0};

// The redundancy's threads that run now (backup_threads_running()).
std::atomic<int> g_n_threads{0};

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

// A JSON number taken as a signed 32-bit value and widened with its sign.
uint64_t count_of(const cJSON* p_item) {
  const int32_t n = static_cast<int32_t>(mio_json_number_clamp(p_item, INT32_MIN, INT32_MAX, 0));
  return static_cast<uint64_t>(static_cast<int64_t>(n));
}

// A time or id of the heartbeat: a whole number of ms, 0 when absent.
uint64_t stamp_of(const cJSON* p_body, const char* p_key) {
  const cJSON* p = cJSON_GetObjectItemCaseSensitive(p_body, p_key);
  return cJSON_IsNumber(p) && p->valuedouble >= 1 && p->valuedouble < 9e15 ? static_cast<uint64_t>(p->valuedouble) : 0;
}

// The recover goes on a thread of its own: on the loop it would wait behind
// a pull's packing on the sync channel. One at a time; a lost one costs
// nothing, the peer's heartbeat tells the same.
std::atomic<bool> g_recover_sending{false};

void send_recover() {
  bool b_idle = false;
  if (!g_recover_sending.compare_exchange_strong(b_idle, true)) return;
  try {
    std::thread([] {
      const backup_thread_count_t st_count;
      LOGI(LOG_CENTRAL_CTRL, "send recover master mode...");
      std::vector<int8_t> reply(BACKUP_BUF_LEN);
      Device::backup_sync_send(nullptr, 0, BACKUP_URI_RECOVER, reply.data());
      g_recover_sending = false;
    }).detach();
  } catch (...) {
    g_recover_sending = false;
    LOGE(LOG_TRANSFER, "error code %d", -1);
  }
}

void clear_sync_file() {
  const int n = shell_run({"/usr/bin/sysconfig", "set", "sync_file"});
  if (n != 0) LOGE(LOG_CENTRAL_CTRL, "sync_file not cleared (status %d)", n);
}

// 1 when "sync_file" reads 1, 0 for another value, -1 when unreadable.
int sync_file_flag() {
  char arr[SYS_ENV_BUF_LEN] = {0};
  if (get_sys_env("sync_file", arr) != 0) return -1;
  const int n = atoi(arr);
  LOGI(LOG_CENTRAL_CTRL, "n_flag:%d", n);
  return n == 1 ? 1 : 0;
}

void log_state(const char* p_head) {
  const device_mode_data_t& m = mode();
  LOGI(LOG_CENTRAL_CTRL, "%s n_connect_state:%d n_current_real_mode:%d n_self_count:%llu n_other_count:%llu ", p_head,
       m.n_connect_state.load(), m.n_current_real_mode.load(), static_cast<unsigned long long>(m.n_self_count.load()),
       static_cast<unsigned long long>(m.n_other_count.load()));
}

// ---- The pull, off the loop's thread ----

// Whether the loop's last decision still takes a pull's result, and the
// result of a pull that ended without installing.
std::atomic<uint8_t> g_pull_wanted{0};
std::atomic<bool> g_pull_ended{false};
std::atomic<int32_t> g_pull_result{0};

bool pull_wanted(uint64_t n_gen) {
  const device_mode_data_t& m = mode();
  return current(n_gen) && m.n_mode_flag == 1 && m.n_connect_state == 1 && g_pull_wanted == 1;
}

// The peer packs (up to 30 s), then the download and the install. A result
// the current state no longer takes installs nothing and stays owed.
void pull_job(uint64_t n_gen) {
  const backup_thread_count_t st_count;
  device_mode_data_t& m = mode();
  // A write that runs here meanwhile (this unit may drive while it pulls
  // for the peer's writes) would be undone by the install. This unit's own
  // mark stays until the install, which keeps those writes aside.
  const uint64_t n_writes = m.st_mark.n_writes;
  std::vector<int8_t> reply(BACKUP_BUF_LEN + 1);
  int32_t n = Device::backup_sync_send(nullptr, 0, BACKUP_URI_FILE_SYNC, reply.data());
  // The packing's answer names the peer's mark its archive holds.
  uint64_t n_packed = 0;
  if (n > 0) {
    mio_json_ptr p_reply(cJSON_ParseWithLength(reinterpret_cast<const char*>(reply.data()), static_cast<size_t>(n)));
    const cJSON* p_packed = p_reply ? cJSON_GetObjectItemCaseSensitive(p_reply.get(), "packed") : nullptr;
    if (cJSON_IsNumber(p_packed) && p_packed->valuedouble > 0) n_packed = static_cast<uint64_t>(p_packed->valuedouble);
  }
  if (n < 0) {
    LOGE(LOG_CENTRAL_CTRL, "#### backup_sync_send error");
  } else if (!pull_wanted(n_gen)) {
    LOGI(LOG_CENTRAL_CTRL, "configuration pull: packed too late for this unit's state, nothing installed");
    n = -1;
  } else {
    n = Device::backup_get_conf_file(backup_peer_ip());
    if (n < 0) {
      LOGE(LOG_CENTRAL_CTRL, "backup_get_conf_file error");
    } else if (!pull_wanted(n_gen)) {
      LOGI(LOG_CENTRAL_CTRL, "configuration pull: downloaded too late for this unit's state, nothing installed");
      n = -1;
    } else {
      // Nor while a client's write runs here, begun in charge or not: its
      // mirror or mark is not done, or it would be answered and undone.
      n = backup_conf_install(n_packed, static_cast<int64_t>(n_writes));  // on success the process ends
    }
  }
  if (current(n_gen)) {
    g_pull_result = n;
    g_pull_ended = true;
  }
  // The loop's wait ends on it; the pull's last act frees the next pull.
  backup_waker().notify();
  m.n_pulling = 0;
}

// One pull at a time, also across generations.
void start_pull(uint64_t n_gen) {
  uint8_t n_idle = 0;
  if (!mode().n_pulling.compare_exchange_strong(n_idle, 1)) return;
  g_pull_wanted = 1;
  try {
    std::thread(pull_job, n_gen).detach();
  } catch (...) {
    mode().n_pulling = 0;
    LOGE(LOG_TRANSFER, "error code %d", -1);
  }
}

// ---- The hand-back wait ----

// The timer runs out: the loop's next decision hands back. The wait flag
// clears 3 s later.
void handback_wait(uint64_t n_gen) {
  const backup_thread_count_t st_count;
  LOGI(LOG_CENTRAL_CTRL, "start!");
  device_mode_data_t& m = mode();
  const backup_timing_t& t = backup_timing();
  const bool b_running = Trigger::get_timeline_run_state() == 1;
  bool b_on = pause_ms(n_gen, b_running ? t.n_handback_busy_ms : t.n_handback_ms);
  while (b_on && Trigger::get_timeline_run_state() == 1) {
    LOGI(LOG_CENTRAL_CTRL, "wait timeline run done ...");
    b_on = pause_ms(n_gen, 1000);
  }
  if (!b_on || !current(n_gen) || m.n_mode_flag == 0) {
    if (current(n_gen)) m.n_wait_timer = 0;
    return;
  }
  m.n_wait_due = 1;
  m.n_wait_timer = 0;
  backup_waker().notify();
  if (!pause_ms(n_gen, t.n_handback_after_ms)) return;
  m.n_wait_timeline_flag = 0;
  LOGI(LOG_CENTRAL_CTRL, "recover master mode ...");
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", 0);
}

// Claimed at submission: two triggers start one wait. False when one runs.
bool start_handback(uint64_t n_gen) {
  device_mode_data_t& m = mode();
  uint8_t n_free = 0;
  if (!m.n_wait_timeline_flag.compare_exchange_strong(n_free, 1)) return false;
  m.n_wait_timer = 1;
  try {
    std::thread(Device::device_wait_timeline_run_done, n_gen).detach();
  } catch (...) {
    m.n_wait_timer = 0;
    m.n_wait_timeline_flag = 0;
    LOGE(LOG_TRANSFER, "error code %d", -1);
  }
  return true;
}

// ---- Carrying out the decision ----

// The acting role, reported whenever it changes. A configured master
// standing by keeps its configured role (the hold); one held for the
// hand-back reads configured role 1 until it drives again.
void apply_role(bool b_drive, const char* p_why) {
  device_mode_data_t& m = mode();
  const bool b_handback_hold = m.n_set_mode == 0 && m.n_device_mode == 1;
  if (b_drive) {
    if (m.n_current_real_mode == 0 && m.n_hold == 0 && !b_handback_hold) return;
    m.n_device_mode = m.n_set_mode.load();
    m.n_hold = 0;
    m.n_current_real_mode = 0;
    LOGI(LOG_CENTRAL_CTRL, "acting as master%s%s", *p_why ? ": " : "", p_why);
  } else {
    if (m.acting_backup()) return;
    if (m.n_set_mode == 0) m.n_hold = 1;
    m.n_current_real_mode = 1;
    LOGI(LOG_CENTRAL_CTRL, "standing by%s%s", *p_why ? ": " : "", p_why);
  }
  Device::report_device_mode();
}

void pull_ended(backup_rule_t& rule);

// What one cycle that reached the decision saw, the decision, and what it
// says done.
void decide(bool b_master, uint64_t n_gen, backup_rule_t& rule, bool& b_owed_seen, bool b_answered) {
  device_mode_data_t& m = mode();
  // A pull ends by telling its result, then freeing the next pull: read
  // this way round, one that no longer runs has told its end, which is
  // taken now (a pull just ended is not started again before its pause).
  const bool b_pull_running = m.n_pulling == 1;
  pull_ended(rule);
  backup_mark_store_owed();
  // The peer has installed the writes this unit marked it for.
  backup_mark_taken(m.n_peer_took);
  backup_rule_t::cycle_t in;
  in.n_now = backup_link_now_ms();
  in.b_connected = m.n_connect_state == 1;
  in.b_answered = b_answered;
  in.n_self = m.n_self_count;
  in.n_other = m.n_other_count;
  in.n_peer_role = m.n_peer_real_mode;
  in.n_peer_set_mode = m.n_peer_set_mode;
  backup_dotted_ipv4(backup_own_ip(), &in.n_own_addr);
  backup_dotted_ipv4(backup_peer_ip(), &in.n_peer_addr);
  in.b_own_mark = m.st_mark.marked();
  in.n_own_mark_at = m.st_mark.n_at;
  // The two ages as of this cycle, on this unit's monotonic clock; writes
  // closer than a heartbeat cycle are a tie.
  const int64_t n_mono = static_cast<int64_t>(in.n_now);
  in.b_mark_ages = m.n_peer_tells_age == 1;
  in.n_own_mark_age = m.st_mark.age(n_mono);
  in.n_peer_mark_age = backup_stamp_age(m.n_peer_behind_stamp, n_mono);
  // Beside a peer with the lower address, the difference it judged.
  const uint64_t n_apart_for = m.n_peer_apart_for;
  backup_ages_judged(&in.n_own_mark_age, &in.n_peer_mark_age,
                     in.b_mark_ages && in.n_peer_addr != 0 && in.n_peer_addr < in.n_own_addr && n_apart_for != 0 &&
                         n_apart_for == m.st_mark.n_id,
                     m.n_peer_marks_apart);
  in.n_mark_tie_ms = backup_timing().n_heartbeat_wait_ms + backup_timing().n_heartbeat_cycle_ms;
  // A mark of the peer that this unit's last install held is done with.
  in.b_peer_mark = m.st_mark.peer_open(m.n_peer_behind == 1, m.n_peer_behind_id);
  in.n_peer_mark_at = m.n_peer_behind_at;
  in.b_driving = !m.acting_backup();
  in.b_pull_running = b_pull_running;
  in.b_wait_running = m.n_wait_timer == 1;
  in.b_wait_due = m.n_wait_due.exchange(0) == 1;
  in.b_recover_master = m.n_recover_came.exchange(0) == 1;
  if (rule.first_contact_pending() && b_answered) {
    log_state(b_master ? "#### heartbeat" : "#### first heartbeat");
    in.n_sync_file = sync_file_flag();
    if (in.n_sync_file < 0 && !b_master) LOGI(LOG_CENTRAL_CTRL, "n_flag:%d", 0);
  }
  const backup_rule_t::out_t o = rule.cycle(in);
  if (o.b_changed) {
    log_state("#### heartbeat");
    if (!b_master && !in.b_connected)
      LOGI(LOG_CENTRAL_CTRL, "old n_current_real_mode:%d", m.n_current_real_mode.load());
  }
  if (o.b_clear_sync_file) clear_sync_file();
  if (o.b_started_on) backup_pull_started_on();
  if (o.b_adopt_count) {
    // A later run on a configuration pulled for this counter.
    m.n_self_count = o.n_new_self;
    LOGI(LOG_CENTRAL_CTRL, "runs on the peer's configuration of counter %llu: counter taken over",
         static_cast<unsigned long long>(o.n_new_self));
  }
  if (o.b_first_contact && b_master && in.n_sync_file < 0) LOGI(LOG_CENTRAL_CTRL, "#### backup config file");
  if (o.b_handback_hold) {
    // Started on the peer's configuration: hold, and ask for the hand-back.
    m.n_self_count = o.n_new_self;
    m.n_hold = 0;
    m.n_device_mode = 1;
    m.n_current_real_mode = 1;
    LOGI(LOG_CENTRAL_CTRL, "started on the peer's configuration: holding for the hand-back");
    Device::report_device_mode();
    send_recover();
  }
  if (o.b_wait_busy) LOGI(LOG_CENTRAL_CTRL, "#### wait timeline done");
  if (o.b_gave_up) LOGI(LOG_CENTRAL_CTRL, "configuration pull: no more tries");
  if (!rule.pull_owed()) m.n_retry_owed = 0;
  // Stored as it changes here, before the pull starts: the install clears
  // the store itself, and a cycle during its last moments must not set it
  // again.
  if (o.b_pull_for_drop) backup_pull_for_drop();
  if (o.d.b_pull && !m.n_pulling) {
    b_owed_seen = rule.mark_pull_begun();
    backup_pull_begins(o.b_mark_interval, b_owed_seen, o.n_pull_for);
  } else if (rule.mark_pull_begun() != b_owed_seen) {
    b_owed_seen = rule.mark_pull_begun();
    backup_owed_change(b_owed_seen);
  }
  g_pull_wanted = o.b_pull_wanted ? 1 : 0;
  if (o.d.b_start_wait) start_handback(n_gen);
  apply_role(o.d.b_drive, o.d.p_why);
  if (o.d.b_send_recover && in.b_connected) {
    m.n_old_mode = 1;
    send_recover();
  }
  if (o.d.b_pull) {
    if (o.b_retry) LOGI(LOG_CENTRAL_CTRL, "configuration pull: trying again");
    else if (o.b_for_mark) LOGI(LOG_CENTRAL_CTRL, "the two units' writes differ: configuration pull");
    start_pull(n_gen);
  }
}

// A pull that ended without installing: owed again after the retry pause.
void pull_ended(backup_rule_t& rule) {
  if (!g_pull_ended.exchange(false)) return;
  const int32_t n = g_pull_result;
  if (n >= 0) {
    rule.pull_done();
    mode().n_retry_owed = 0;
    return;
  }
  const uint32_t n_ms = rule.pull_failed(backup_link_now_ms());
  mode().n_retry_owed = n_ms ? 1 : 0;
  if (n_ms) LOGI(LOG_CENTRAL_CTRL, "configuration pull failed (%d): next try in %u ms", n, n_ms);
}

// The heartbeat request: the counter, the acting role, the configured role
// as stored, while this unit holds a mark for the peer "behind" with the
// mark's time, id and age, and the id of the peer's mark its last install
// held.
// A peer that knows only "modeCount" ignores the rest.
std::string heartbeat_body() {
  const device_mode_data_t& m = mode();
  std::string str = "{\"modeCount\":" + std::to_string(m.n_self_count.load()) +
                    ",\"realMode\":" + (m.acting_backup() ? "1" : "0") +
                    ",\"storedMode\":" + std::to_string(m.n_set_mode.load());
  const backup_mark_t& st = m.st_mark;
  if (st.marked()) {
    // The latest missed write's time (left out when unknown) and the
    // mark's id, which the peer names back once it has installed it.
    str += ",\"behind\":1";
    if (st.n_at.load() != 0) str += ",\"behindAt\":" + std::to_string(st.n_at.load());
    str += ",\"behindId\":" + std::to_string(st.n_id.load());
    // Its age in ms (-1 unknown): what the peer compares, whatever its
    // clock says; and, the peer's mark known, the judgement of the two
    // (the peer follows it when this unit's address is the lower).
    const int64_t n_mono = static_cast<int64_t>(backup_link_now_ms());
    str += ",\"behindAge\":" + std::to_string(st.age(n_mono));
    int64_t n_apart = 0;
    if (m.n_peer_tells_age == 1 && st.peer_open(m.n_peer_behind == 1, m.n_peer_behind_id) &&
        backup_marks_apart(st.age(n_mono), backup_stamp_age(m.n_peer_behind_stamp, n_mono), &n_apart))
      str += ",\"marksApart\":" + std::to_string(n_apart) + ",\"apartFor\":" + std::to_string(m.n_peer_behind_id.load());
  }
  if (st.n_took.load() != 0) str += ",\"took\":" + std::to_string(st.n_took.load());
  return str + "}";
}

void heartbeat_loop(bool b_master, uint64_t n_gen) {
  const backup_thread_count_t st_count;
  LOGI(LOG_CENTRAL_CTRL, "start!");
  device_mode_data_t& m = mode();
  const backup_timing_t& t = backup_timing();
  backup_rule_t rule(m.n_set_mode == 1, backup_link_now_ms(), t.n_pull_retry_ms, BACKUP_PULL_RETRY_MAX_MS,
                     t.n_behind_pull_ms, m.st_mark.stored(backup_wall_ms()));
  bool b_owed_seen = m.st_mark.n_owed == 1;
  uint32_t n_fail = 0;
  std::vector<int8_t> reply(BACKUP_BUF_LEN + 1);
  for (;;) {
    if (!current(n_gen)) return;
    if (m.n_mode_flag == 0) {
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
    pull_ended(rule);
    const std::string str_body = heartbeat_body();
    std::fill(reply.begin(), reply.end(), 0);
    const int32_t n = Device::backup_heartbeat_send(reinterpret_cast<const int8_t*>(str_body.data()),
                                                    static_cast<uint32_t>(str_body.size()), BACKUP_URI_HEARTBEAT,
                                                    reply.data());
    if (!current(n_gen)) return;
    bool b_answered = false;
    if (n < 0) {
      if (n_fail < 5) {
        // Retried at once; the peer's own heartbeats may still have come
        // meanwhile (a one-way loss), and what they tell is decided on.
        n_fail++;
        decide(b_master, n_gen, rule, b_owed_seen, false);
        continue;
      }
      // The peer's configured role may change while it is not heard (a
      // change of role posted to it meanwhile): unknown from the loss
      // until its next heartbeat tells it again.
      if (m.n_connect_state.exchange(0) == 1) m.n_peer_set_mode = BACKUP_ROLE_UNKNOWN;
    } else {
      n_fail = 0;
      m.n_connect_state = 1;
      b_answered = true;
      mio_json_ptr p_reply(cJSON_ParseWithLength(reinterpret_cast<const char*>(reply.data()), static_cast<size_t>(n)));
      const cJSON* p_count = p_reply ? cJSON_GetObjectItemCaseSensitive(p_reply.get(), "modeCount") : nullptr;
      if (cJSON_IsNumber(p_count)) m.n_other_count = count_of(p_count);
    }
    decide(b_master, n_gen, rule, b_owed_seen, b_answered);
    if (!current(n_gen)) return;
    pause_ms(n_gen, t.n_heartbeat_cycle_ms);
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
  m.n_wait_timer = 0;
  m.n_wait_due = 0;
  m.n_recover_came = 0;
  m.n_hold = 0;
  m.n_peer_real_mode = BACKUP_ROLE_UNKNOWN;
  m.n_peer_heard = 0;
  m.n_peer_set_mode = BACKUP_ROLE_UNKNOWN;
  m.n_peer_behind = 0;
  m.n_peer_behind_at = 0;
  m.n_peer_behind_id = 0;
  m.n_peer_took = 0;
  m.n_peer_tells_age = 0;
  m.n_peer_behind_stamp = BACKUP_STAMP_UNKNOWN;
  m.n_peer_marks_apart = 0;
  m.n_peer_apart_for = 0;
  m.n_retry_owed = 0;
  g_pull_ended = false;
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

int backup_threads_running() { return g_n_threads.load(); }

backup_thread_count_t::backup_thread_count_t() { g_n_threads++; }

backup_thread_count_t::~backup_thread_count_t() { g_n_threads--; }

int32_t Device::backup_loop_start() {
  const uint64_t n_gen = g_gen.load();
  const bool b_master = get_instance()->st_mode_data.n_set_mode == 0;
  try {
    std::thread(b_master ? heartbeat_process_master_device_create : heartbeat_process_backup_device_create, n_gen)
        .detach();
  } catch (...) {
    LOGE(LOG_TRANSFER, "error code %d", -1);
    return -1;
  }
  return 0;
}

int32_t Device::heartbeat_process_master_device_create(uint64_t n_gen) {
  heartbeat_loop(true, n_gen);
  return 0;
}

int32_t Device::heartbeat_process_backup_device_create(uint64_t n_gen) {
  heartbeat_loop(false, n_gen);
  return 0;
}

int32_t Device::device_wait_timeline_run_done(uint64_t n_gen) {
  handback_wait(n_gen);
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
    m.n_peer_heard = 1;
    const cJSON* p_set = cJSON_GetObjectItemCaseSensitive(p_body.get(), "storedMode");
    const double f_set = cJSON_IsNumber(p_set) ? p_set->valuedouble : -1;
    m.n_peer_set_mode = f_set == 0 ? 0 : f_set == 1 ? 1 : BACKUP_ROLE_UNKNOWN;
    const cJSON* p_behind = cJSON_GetObjectItemCaseSensitive(p_body.get(), "behind");
    const bool b_behind = cJSON_IsNumber(p_behind) && p_behind->valuedouble == 1;
    const uint64_t n_id = b_behind ? stamp_of(p_body.get(), "behindId") : 0;
    // The mark's age, made a stamp on this unit's clock as it comes; a
    // peer that tells none is compared by the wall times.
    const cJSON* p_age = b_behind ? cJSON_GetObjectItemCaseSensitive(p_body.get(), "behindAge") : nullptr;
    const int64_t n_age = cJSON_IsNumber(p_age) && p_age->valuedouble >= 0 && p_age->valuedouble < 9e15
                              ? static_cast<int64_t>(p_age->valuedouble)
                              : -1;
    m.n_peer_behind_stamp = backup_peer_stamp(m.n_peer_behind_stamp, m.n_peer_behind_id, n_id, n_age,
                                              static_cast<int64_t>(backup_link_now_ms()));
    m.n_peer_tells_age = cJSON_IsNumber(p_age) ? 1 : 0;
    const cJSON* p_apart = b_behind ? cJSON_GetObjectItemCaseSensitive(p_body.get(), "marksApart") : nullptr;
    const bool b_apart = cJSON_IsNumber(p_apart) && p_apart->valuedouble > -9e15 && p_apart->valuedouble < 9e15;
    m.n_peer_marks_apart = b_apart ? static_cast<int64_t>(p_apart->valuedouble) : 0;
    m.n_peer_apart_for = b_apart ? stamp_of(p_body.get(), "apartFor") : 0;
    m.n_peer_behind_at = b_behind ? stamp_of(p_body.get(), "behindAt") : 0;
    m.n_peer_behind_id = n_id;
    m.n_peer_took = stamp_of(p_body.get(), "took");
    m.n_peer_behind = b_behind ? 1 : 0;
  }
  str_reply.clear();
  reply_print(p_obj.get(), str_reply);
  return n_ret;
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
  cJSON_AddNumberToObject(p_item, "settingsFit", backup_settings_misfit_now().empty() ? 1 : 0);
  cJSON_AddStringToObject(p_item, "sn", get_device_sn().c_str());
  cJSON_AddNumberToObject(p_item, "n_connect_state", m.n_connect_state.load());
  cJSON_AddNumberToObject(p_item, "n_self_count", static_cast<double>(m.n_self_count.load()));
  cJSON_AddNumberToObject(p_item, "n_other_count", static_cast<double>(m.n_other_count.load()));
  // The kept copy of a configuration whose writes the peer missed, since
  // the last settings change ("" none).
  cJSON_AddStringToObject(p_item, "replacedConf", backup_replaced().c_str());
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

int Device::device_master_mode_recover(const std::string& str_body, std::string& str_reply) {
  (void)str_body;
  (void)str_reply;
  LOGI(LOG_CENTRAL_CTRL, "start!");
  device_mode_data_t& m = get_instance()->st_mode_data;
  const std::string str_own = backup_own_ip();
  if (str_own.empty()) {
    LOGE(LOG_CENTRAL_CTRL, "no network port: recover ignored");
  } else if (str_own != m.backup_ip()) {
    // The master's side: the loop's next decision takes it.
    m.n_recover_came = 1;
    backup_waker().notify();
  } else if (!start_handback(g_gen.load())) {
    LOGE(LOG_CENTRAL_CTRL, "n_wait_timeline_flag:%d", 1);
  }
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", 0);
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
    m.n_set_mode = 0;
    m.set_ips("", "");
    m.n_current_real_mode = 0;
  }
  // Switched off, the stored roles are zero whatever an ending loop does now.
  cJSON_AddNumberToObject(p_obj.get(), "isEnable", m.n_mode_flag.load());
  cJSON_AddNumberToObject(p_obj.get(), "mode", b_off ? 0 : m.n_set_mode.load());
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
  // Read against the stored settings: a master held for the hand-back
  // reads configured role 1 in n_device_mode, 0 as stored.
  const uint8_t n_old_flag = m.n_mode_flag, n_old_mode = m.n_set_mode;
  const backup_settings_post_t post = backup_settings_read(str_body, backup_settings_of(m), backup_own_ips());
  int32_t n_ret = post.n_code;
  if (n_ret == -18) LOGE(LOG_DEVICE, "p_in_data not cJSON_Array");
  else if (n_ret != 0) LOGE(LOG_DEVICE, "settings refused: %s", post.str_why.c_str());
  else LOGI(LOG_DEVICE, "n_item_num = %d", post.n_items);
  if (n_ret != 0) LOGE(LOG_DEVICE, "error code %d", n_ret);
  if (n_ret == 0 && !post.b_empty && !post.b_same) {
    m.n_mode_flag = post.st.n_flag;
    if (post.b_enable) {
      m.n_set_mode = post.st.n_mode;
      m.n_device_mode = post.st.n_mode;
      m.n_hold = 0;
      m.set_ips(post.st.str_master, post.st.str_backup);
      m.n_current_real_mode = post.st.n_mode;
    }
    // The marks are about the peer: a change of role keeps them.
    if (!post.b_keep_marks)
      backup_marks_drop(m.n_mode_flag == 1 ? "the peer's address changed" : "redundancy switched off");
    // The kept copy's notice lasts until the next applied settings change.
    backup_replaced_clear();
    backup_peer_filter_update();
    backup_waker().notify();
  }
  LOGI(LOG_DEVICE, "n_mode_flag:%d", m.n_mode_flag.load());
  LOGI(LOG_DEVICE, "n_device_mode:%d", m.n_device_mode.load());
  LOGI(LOG_DEVICE, "str_master_ip:%s", m.master_ip().c_str());
  LOGI(LOG_DEVICE, "str_backup_ip:%s", m.backup_ip().c_str());
  LOGI(LOG_DEVICE, "n_current_real_mode:%d", m.n_current_real_mode.load());
  if (n_ret == 0 && !post.b_empty && n_old_flag == 1 && n_old_mode == 0 && m.n_mode_flag == 0) {
    LOGI(LOG_CENTRAL_CTRL, "#### transmit close backup mode...");
    std::vector<int8_t> reply(BACKUP_BUF_LEN);
    backup_sync_send(reinterpret_cast<const int8_t*>(str_body.data()), static_cast<uint32_t>(str_body.size()),
                     BACKUP_URI_MODE_SET, reply.data());
  }
  if (n_ret == 0 && (post.b_empty || post.b_same)) {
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
      m.n_device_mode = m.n_set_mode.load();
      m.n_current_real_mode = m.n_set_mode.load();
      m.n_hold = 0;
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
