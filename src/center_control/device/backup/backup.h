// Master/backup redundancy: the mode record every subsystem tests, and the
// UDP link between the two units (heartbeat channel 18105, sync channel
// 18106; one SDK frame per datagram, request and reply).
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "device/backup/backup_mark.h"
#include "device/backup/backup_rule.h"
#include "device/backup/backup_settings.h"
#include "http/sdk_socket_protocol.h"
#include "thread/waker.h"
#include "unix/sdk_frame.h"

#define BACKUP_HEARTBEAT_PORT 18105
#define BACKUP_SYNC_PORT 18106
#define BACKUP_BUF_LEN 65535
// The largest request body: one IPv4 datagram less the frame's 40 bytes
// (a longer frame would be built but never sent).
#define BACKUP_DATA_MAX (PROTO_UDP_PAYLOAD_MAX - SDK_FRAME_MIN_LEN)
#define BACKUP_ERR_SEND (-4000)
#define BACKUP_ERR_TIMEOUT (-4001)
#define BACKUP_ERR_BIND (-4002)
#define BACKUP_MODEL_ID 29214
// The longest pause between two tries of a failed configuration pull.
#define BACKUP_PULL_RETRY_MAX_MS 600000u

// This unit's mark for its peer, beside the settings (outside "conf", so a
// pull neither packs nor installs it).
#define BACKUP_MARK_PATH "/userdata/iot/device_mode_behind.json"
// Where an install keeps the configuration it replaces while that held
// writes the peer missed (project files "conf-<n>.iot", the last few).
#define BACKUP_KEPT_DIR "/userdata/conf_replaced"
#define BACKUP_KEPT_MAX 5
// The ERROR line that names a kept copy, after the install and at each start.
#define BACKUP_KEPT_LINE "writes of this unit that the peer %s were replaced by the peer's configuration: kept as %s"

#define BACKUP_URI_HEARTBEAT "/quelm/v1/centralctrl/device_heartbeat"
#define BACKUP_URI_FILE_SYNC "/quelm/v1/centralctrl/device_data_file_sync"
#define BACKUP_URI_CLOCK_SYNC "/quelm/v1/node/clock_sync"
#define BACKUP_URI_MONITOR "/quelm/v1/centralctrl/sync_order_monitor_data"
#define BACKUP_URI_THRESHOLD "/quelm/v1/centralctrl/sync_order_threshold_data"
#define BACKUP_URI_RECOVER "/quelm/v1/centralctrl/device_master_recover"
#define BACKUP_URI_MODE_SET "/quelm/v1/centralctrl/device_mode_set"

// The acting role as one client request saw it when it began: the shield,
// its mirror, its mark and its count go by it, whatever the loop makes of
// the role while the request runs.
struct backup_role_t {
  bool b_acting_backup = false;  // the output hold: shielded paths refused
  bool b_in_charge = false;      // driving with redundancy on: counts its writes for the peer
  bool b_mirrors = false;        // acting master with the peer connected
};

// Redundancy state. Flags and counters are atomics read without a lock by
// many threads; the two addresses sit behind their own lock and are read as
// copies, since the sender threads address every datagram anew while
// device_mode_set may replace them.
typedef struct device_mode_stru_t {
  std::atomic<uint8_t> n_mode_flag{0};          // 1: redundancy enabled
  std::atomic<uint8_t> n_device_mode{0};        // configured: 0 master, 1 backup
  std::atomic<uint8_t> n_current_real_mode{0};  // acting: 0 master, 1 backup
  std::atomic<uint8_t> n_old_mode{0};
  std::atomic<uint8_t> n_connect_state{0};      // 1: the peer answers
  std::atomic<uint8_t> n_recv_create_flag{0};   // 1 while the receive threads run
  std::string str_master_ip;                    // under ip_lock
  std::string str_backup_ip;                    // under ip_lock
  std::atomic<int32_t> n_heartbeat_fd{-1};
  std::mutex send_heartbeat_lock;
  std::mutex st_send_heartbeat_wait_lock;
  std::condition_variable st_send_heartbeat_wait_signal;
  uint32_t n_heartbeat_seqid = 0;  // under the wait lock
  int8_t arr_heartbeat_buf[BACKUP_BUF_LEN] = {};
  uint32_t n_heartbeat_recv_len = 0;
  std::atomic<int32_t> n_sync_fd{-1};
  std::mutex send_sync_lock;
  std::mutex st_send_sync_wait_lock;
  std::condition_variable st_send_sync_wait_signal;
  uint32_t n_sync_seqid = 0;
  int8_t arr_sync_buf[BACKUP_BUF_LEN] = {};
  uint32_t n_sync_recv_len = 0;
  std::atomic<uint64_t> n_self_count{0};
  std::atomic<uint64_t> n_other_count{0};
  std::atomic<uint8_t> n_wait_timeline_flag{0};
  std::atomic<uint8_t> n_wait_master_recover{0};
  // Beyond the board's record: whether the reply for the awaited id has
  // been stored (the sender's wake-up predicate), per channel.
  bool b_heartbeat_reply = false;
  bool b_sync_reply = false;
  mutable std::mutex ip_lock;
  // The configured role as the settings store it (n_device_mode also reads
  // 1 while a configured master holds for the hand-back).
  std::atomic<uint8_t> n_set_mode{0};
  // 1: a configured master standing by (acting backup, configured role
  // kept) while its peer is the one to drive.
  std::atomic<uint8_t> n_hold{0};
  // The peer's acting role as its heartbeat requests tell it ("realMode":
  // 0 master, 1 backup), BACKUP_ROLE_UNKNOWN while they do not.
  std::atomic<uint8_t> n_peer_real_mode{BACKUP_ROLE_UNKNOWN};
  // 1 once a heartbeat request of the peer came in this generation.
  std::atomic<uint8_t> n_peer_heard{0};
  // The peer's configured role as its settings store it ("storedMode"),
  // BACKUP_ROLE_UNKNOWN while its heartbeats do not tell it.
  std::atomic<uint8_t> n_peer_set_mode{BACKUP_ROLE_UNKNOWN};
  // The peer's heartbeat says it holds a mark for this unit: this unit
  // missed some of the peer's writes; that mark's time and id (0 untold),
  // and the id of this unit's mark the peer's last install held.
  std::atomic<uint8_t> n_peer_behind{0};
  std::atomic<uint64_t> n_peer_behind_at{0};
  std::atomic<uint64_t> n_peer_behind_id{0};
  std::atomic<uint64_t> n_peer_took{0};
  // Whether the peer's heartbeat tells its mark's age ("behindAge"), and
  // that mark's latest missed write on this unit's monotonic clock
  // (BACKUP_STAMP_UNKNOWN while its age is unknown).
  std::atomic<uint8_t> n_peer_tells_age{0};
  std::atomic<int64_t> n_peer_behind_stamp{BACKUP_STAMP_UNKNOWN};
  // The peer's judgement of the two marks ("marksApart": how much newer its
  // write is, ms) and the id of this unit's mark it was about (0 none).
  std::atomic<int64_t> n_peer_marks_apart{0};
  std::atomic<uint64_t> n_peer_apart_for{0};
  // This unit's mark for its peer, stored in BACKUP_MARK_PATH.
  backup_mark_t st_mark;
  // 1 while a failed configuration pull is owed another try.
  std::atomic<uint8_t> n_retry_owed{0};
  // 1 from the packing request of a pull until it ends: the peer's mirrored
  // writes are neither run nor answered meanwhile.
  std::atomic<uint8_t> n_pulling{0};
  // Events for the loop's next decision: a recover came on the master's
  // side (1), the hand-back wait's timer ran out, and whether that timer
  // runs.
  std::atomic<uint8_t> n_recover_came{0};
  std::atomic<uint8_t> n_wait_due{0};
  std::atomic<uint8_t> n_wait_timer{0};

  device_mode_stru_t() = default;
  device_mode_stru_t(const device_mode_stru_t&) = delete;
  // Copies the settings and state, not the channels.
  device_mode_stru_t& operator=(const device_mode_stru_t& o);
  ~device_mode_stru_t() = default;

  std::string master_ip() const;
  std::string backup_ip() const;
  void set_ips(const std::string& str_master, const std::string& str_backup);
  // The three derived roles from one read of each flag.
  backup_role_t role_now() const {
    const uint8_t n_flag = n_mode_flag, n_mode = n_device_mode, n_real = n_current_real_mode, n_held = n_hold,
                  n_connect = n_connect_state;
    backup_role_t r;
    // Acting backup: the output hold. A configured master holds so too.
    r.b_acting_backup = n_flag == 1 && n_real == 1 && (n_mode == 1 || n_held == 1);
    // Either role driving with redundancy on: it marks a peer that missed a
    // write.
    r.b_in_charge = n_flag == 1 && !r.b_acting_backup;
    // Acting master with the peer connected: it mirrors requests.
    r.b_mirrors = r.b_in_charge && n_connect == 1 && (n_mode == 0 || (n_mode == 1 && n_real == 0));
    return r;
  }
  bool acting_backup() const { return role_now().b_acting_backup; }
  bool acting_master_connected() const { return role_now().b_mirrors; }
  bool in_charge() const { return role_now().b_in_charge; }
  // The configured master acting as master (not holding): it pushes the
  // monitor data.
  bool configured_master_in_charge() const { return n_mode_flag == 1 && n_device_mode == 0 && !acting_backup(); }
} device_mode_data_t;

// ---- The link ----

// Sockets and channel set-up at start-up, enabled or not: 0, or -4002 when
// a socket cannot be bound (both are then closed and every send fails).
int32_t backup_transfer_init();
int32_t backup_udp_init();
// A request frame into p_frame (BACKUP_BUF_LEN bytes): total length (len +
// 40), the sequence id used in *p_seqid; 0 for data over BACKUP_DATA_MAX.
uint32_t backup_packet_data(int8_t* p_frame, const int8_t* p_data, uint32_t n_len, uint32_t n_code,
                            uint32_t* p_seqid);
// The shared sequence counter of both channels (tests set it).
uint32_t backup_take_seqid();
void backup_seqid_set(uint32_t n_value);
// 0 passes (type 1 reply, 0 request; id bits 0-30), 3 no buffer, 4 fails.
int32_t device_data_packet_check_process(const int8_t* p_buf, uint16_t n_len, uint8_t* p_type,
                                         uint32_t* p_seqid);
// Receive threads (argument ignored, result 0).
void* backup_udp_heartbeat_recv_manage(void* p_arg);
void* backup_udp_sync_recv_manage(void* p_arg);
// A detached thread: 0, or the thread start's error (logged).
int32_t backup_thread_start(void* (*p_fn)(void*));
// Starts both receive threads detached: 0, or the thread start's error.
int32_t backup_recv_threads_start();

// The unit's own eth0 address (entry 0 of the network list, copied under
// its lock), "" while the list is empty.
std::string backup_own_ip();
// The network list's addresses, the own one first.
std::vector<std::string> backup_own_ips();
// The peer's address for the next datagram.
std::string backup_peer_ip();
// Why the stored settings do not fit this unit now ("" when they do, or
// redundancy is off), and the ERROR line each time they stop fitting (they
// run as they are).
std::string backup_settings_misfit_now();
void backup_settings_note();
// Sets both sockets' filter to the peer's source address, or to take
// nothing while redundancy is off or the peer's address is not dotted IPv4
// text. Called wherever the peer may change: settings, the start of the
// receive threads, the own address.
void backup_peer_filter_update();

// Monotonic milliseconds of the link's waits; tests inject a clock.
typedef uint64_t (*backup_clock_fn)();
void backup_link_set_clock(backup_clock_fn p_fn);
uint64_t backup_link_now_ms();
// The longest slice a sender sleeps before it looks at the clock again.
#define BACKUP_WAIT_SLICE_MS 10

// ---- Timing table (shortened by tests) ----
typedef struct backup_timing_stru_t {
  uint32_t n_push_first_ms;  // push thread: first push after start-up
  uint32_t n_push_cycle_ms;  // push thread: pause between pushes
  uint32_t n_heartbeat_wait_ms;
  uint32_t n_sync_wait_ms;
  uint32_t n_file_sync_wait_ms;
  uint32_t n_download_limit_ms;  // connect and transfer limit of the pull
  uint32_t n_heartbeat_cycle_ms;  // pause after an answered heartbeat
  uint32_t n_handback_ms;         // hand-back wait with no timeline running
  uint32_t n_handback_busy_ms;    // the same with a timeline running
  uint32_t n_handback_after_ms;   // after the recover message
  uint32_t n_pull_retry_ms;       // first pause after a failed pull (then doubled)
  uint32_t n_behind_pull_ms;      // the least time between pulls for the master's writes
} backup_timing_t;
// The table: the board's values, or with test hooks on those of
// "<root>/usr/process/stand-in/redundancy_timing.json" ({"push_first_ms":...}).
const backup_timing_t& backup_timing();

// ---- Heartbeat loops ----
// Notified at every mode change; the loops' and the hand-back's waits end
// early on it.
thread_waker& backup_waker();
// Raised at every switch-on or change: older loops and receive threads end.
uint64_t backup_generation();
// The redundancy's own threads still running (the receive threads, the
// loop, the hand-back wait, a pull, the recover): 0 once a switched-off
// unit has ended. Each counts itself while it lives.
int backup_threads_running();
struct backup_thread_count_t {
  backup_thread_count_t();
  ~backup_thread_count_t();
};

// ---- Mirror of operator requests ----
// One client request, HTTP or a cloud frame, from its start to its end: the
// role it began in (one snapshot, for the shield, the mirror, the mark and
// the count), and, for a write (not GET), its place among the writes an
// install waits for. A write that comes while an install runs waits here.
class backup_write_scope {
 public:
  explicit backup_write_scope(bool b_write);
  ~backup_write_scope();
  backup_write_scope(const backup_write_scope&) = delete;
  backup_write_scope& operator=(const backup_write_scope&) = delete;
  const backup_role_t& role() const { return m_role; }

 private:
  bool m_b_write;
  backup_role_t m_role;
};
// The install of a pull begins (false while a client's write runs) and, when
// it does not end the process, ends.
bool backup_install_begin();
void backup_install_end();
// Called by the HTTP server and the cloud link for each request they ran
// (the cloud link for each block of a frame, as it queues it), with the
// role the request began in: a unit that mirrors sends a non-GET request of
// a mirrored route to the peer; a unit in charge counts it and marks its
// peer when it was not mirrored with an answer (-4000, -4001, no peer
// connected, or the channel held past the mirror's wait). An upload whose
// result a pull carries (ROUTE_FLAG_UPLOAD_PULLED) is not sent: its staged
// parts cannot travel, so the unit in charge marks the peer once it
// answered 0 here. Uploads each unit keeps for itself are neither sent nor
// counted. A write a unit not in charge answered 0 is an unshared write
// (the record beside the mark). p_reply: the local answer, nullptr while it
// is not known (a cloud request, mirrored before it runs). The client's
// answer never depends on it.
void backup_mirror_request(const backup_role_t& role, bool b_get, const std::string& str_uri, const int8_t* p_data,
                           uint32_t n_len, const std::string* p_reply);
// Counts again a mirrored write that has run here only after its mirror
// (a cloud request): a packing that began before it did not hold it.
void backup_write_ran(const backup_role_t& role, const std::string& str_uri);
// The mark and what the loop keeps beside it ("/userdata/iot/
// device_mode_behind.json"): read at start-up (a file that cannot be read
// reads as marked), and each change stored as it is made.
void backup_mark_load();
// b_on: a write the peer missed, now (marks, or moves the mark's time on);
// else the mark clears.
void backup_mark_change(bool b_on, const char* p_why);
// The peer's heartbeat names the mark its last install held: this mark
// clears when that is it.
void backup_mark_taken(uint64_t n_peer_took);
// This unit's pull for a mark has begun and not installed.
void backup_owed_change(bool b_on);
// A pull begins for the peer's counter n_for (b_mark: it begins a mark
// interval; b_owed: a pull for a mark is owed).
void backup_pull_begins(bool b_mark, bool b_owed, uint64_t n_for);
// The counter a begun pull was for is void.
void backup_pull_for_drop();
// A run has started on the configuration the stored pull installed.
void backup_pull_started_on();
// An install is done: mark and owed pull clear; n_peer_id is the id of the
// peer's mark its packing held (0 none); str_kept the kept copy of the
// replaced configuration ("" none).
void backup_pull_installed(uint64_t n_peer_id, const std::string& str_kept);
// The settings no longer name that peer (another address, or redundancy
// off): the marks both ways go with what the loop kept of its pulls, with
// an ERROR line naming why when a record of missed writes goes.
void backup_marks_drop(const char* p_why);
// A failed store of the mark's file is tried again (each heartbeat cycle):
// until it is stored a restart loses what it records.
void backup_mark_store_owed();
// The kept copy an install made ("" none), told by device_mode_get until
// the next settings change clears it.
std::string backup_replaced();
void backup_replaced_clear();
// Wall-clock ms: the times of missed writes as stored (and compared beside
// a peer that tells no age); their ages run on backup_link_now_ms().
uint64_t backup_wall_ms();
// While this unit's pull runs: true for a request of the peer that is an
// operator's mirrored write (anything but what the link and the packing
// send), which is then neither run nor answered.
bool backup_pull_refuses(uint32_t n_code);
// The same for a unit whose pull runs or not (the pair simulation asks it).
bool backup_pull_refuses_while(bool b_pulling, uint32_t n_code);

// ---- Configuration sync ----
// The pull: the download from the peer, then the install: -3 refused, the
// download's error; on success the process ends.
int32_t device_conf_file_sync_process();
// The install of a downloaded archive alone: -3 refused; -1 while a
// client's write runs here, or when one was counted since the pull began
// (n_writes_then, -1 unchecked); on success the process ends. n_peer_id:
// the id of the peer's mark its packing held (the packing's answer, 0
// none). Before it replaces a configuration that holds writes the peer
// missed or may lack (this unit marked, or holding unshared writes), it
// keeps that configuration as a project file in BACKUP_KEPT_DIR; -3 when
// it cannot.
int32_t backup_conf_install(uint64_t n_peer_id = 0, int64_t n_writes_then = -1);
// The kept copies there now ("/userdata/conf_replaced/conf-<n>.iot" as the
// system names them, oldest first): the only board files a project-file
// import takes by path; and their ERROR lines at start-up.
std::vector<std::string> backup_kept_copies();
void backup_kept_note();
// Test seams of the pull: what ends the process (default SIGKILL to itself),
// and a step made to fail ("copy_custom", "rename", "" none).
typedef void (*backup_end_fn)();
void backup_set_end_hook(backup_end_fn p_fn);
void backup_set_pull_fault(const std::string& str_step);
// Packing seam: "copy", "tar", "rename" made to fail, "" none.
void backup_set_pack_fault(const std::string& str_step);
size_t backup_conf_file_write_func(void* p_data, size_t n_size, size_t n_count, void* p_file);

// ---- Monitor and threshold sync ----
void* backup_sync_order_init_data_process(void* p_arg);
int32_t backup_get_order_device_monitor_data(const std::string& str_a, const std::string& str_b);
int32_t backup_get_threshold_data();

// Test hook socket "<root>/tmp/ctrlhub_backup_hook" (test hooks only).
void backup_test_hook_start();
