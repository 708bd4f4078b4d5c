// The UDP link between the two units of a redundant pair: sockets, frames,
// the two blocking senders and the two receive threads.
#include <arpa/inet.h>
#include <linux/filter.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

#include "device/backup/backup.h"
#include "device/device.h"
#include "http/route_table.h"
#include "http/sdk_socket_protocol.h"
#include "log_limit.h"
#include "sdk_log.h"
#include "unix/sdk_frame.h"

// ---- The record ----

device_mode_stru_t& device_mode_stru_t::operator=(const device_mode_stru_t& o) {
  if (this == &o) return *this;
  n_mode_flag = o.n_mode_flag.load();
  n_device_mode = o.n_device_mode.load();
  n_current_real_mode = o.n_current_real_mode.load();
  n_old_mode = o.n_old_mode.load();
  n_connect_state = o.n_connect_state.load();
  set_ips(o.master_ip(), o.backup_ip());
  n_self_count = o.n_self_count.load();
  n_other_count = o.n_other_count.load();
  n_wait_timeline_flag = o.n_wait_timeline_flag.load();
  n_wait_master_recover = o.n_wait_master_recover.load();
  n_hold = o.n_hold.load();
  n_set_mode = o.n_set_mode.load();
  return *this;
}

std::string device_mode_stru_t::master_ip() const {
  std::lock_guard<std::mutex> g(ip_lock);
  return str_master_ip;
}

std::string device_mode_stru_t::backup_ip() const {
  std::lock_guard<std::mutex> g(ip_lock);
  return str_backup_ip;
}

void device_mode_stru_t::set_ips(const std::string& str_master, const std::string& str_backup) {
  std::lock_guard<std::mutex> g(ip_lock);
  str_master_ip = str_master;
  str_backup_ip = str_backup;
}

namespace {

std::atomic<uint32_t> g_n_backup_heartbeat_lable{0};

uint64_t steady_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}
std::atomic<backup_clock_fn> g_clock{nullptr};

// One channel's part of the record.
struct channel_t {
  std::atomic<int32_t>& n_fd;
  std::mutex& send_lock;
  std::mutex& wait_lock;
  std::condition_variable& signal;
  uint32_t& n_seqid;
  int8_t* p_buf;
  uint32_t& n_recv_len;
  bool& b_reply;
  uint16_t n_port;
  bool b_sync;
};

channel_t heartbeat_channel() {
  device_mode_data_t& m = Device::get_instance()->st_mode_data;
  return {m.n_heartbeat_fd, m.send_heartbeat_lock, m.st_send_heartbeat_wait_lock,
          m.st_send_heartbeat_wait_signal, m.n_heartbeat_seqid, m.arr_heartbeat_buf,
          m.n_heartbeat_recv_len, m.b_heartbeat_reply, BACKUP_HEARTBEAT_PORT, false};
}

channel_t sync_channel() {
  device_mode_data_t& m = Device::get_instance()->st_mode_data;
  return {m.n_sync_fd, m.send_sync_lock, m.st_send_sync_wait_lock, m.st_send_sync_wait_signal,
          m.n_sync_seqid, m.arr_sync_buf, m.n_sync_recv_len, m.b_sync_reply, BACKUP_SYNC_PORT, true};
}

std::atomic<Device::backup_sync_hook_fn> g_backup_sync_hook{nullptr};

// Dropped datagrams are counted, not logged one by one: anyone on the LAN
// can send them, and a line each would soon push every other line out of
// the log. One note per kind, both channels.
log_limit g_bad_magic_note;
log_limit g_bad_length_note;
log_limit g_stranger_note;
log_limit g_reply_past_note;
log_limit g_unknown_reply_note;
log_limit g_refused_note;
log_limit g_busy_note;

const char* channel_name(bool b_sync) { return b_sync ? "sync" : "heartbeat"; }

// The most datagrams one receive cycle takes in a row.
constexpr int BACKUP_DRAIN_MAX = 256;
// The receive queue each socket asks for (the kernel caps it at
// net.core.rmem_max): room for a stall of the receive thread under a flood.
constexpr int BACKUP_RCVBUF_BYTES = 1 << 20;

// The socket filter of both channels: only datagrams whose IPv4 source is
// the peer's take a place in the queue. A stranger's flood near line rate
// filled the queue however fast the thread drained it, and the kernel
// dropped the peer's answers with the junk (a backup taking over from a
// master that answered). On a UDP socket offset 0 is the UDP header; the
// IPv4 header is reached through SKF_NET_OFF, and a word load gives the
// address in host order. Without a peer the filter takes nothing.
int attach_peer_filter(int n_fd, const in_addr* p_peer) {
  sock_filter arr_peer[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(SKF_NET_OFF + 12)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, p_peer ? ntohl(p_peer->s_addr) : 0, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),
      BPF_STMT(BPF_RET | BPF_K, 0),
  };
  sock_filter arr_none[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
  sock_fprog st_prog{};
  st_prog.len = p_peer ? 4 : 1;
  st_prog.filter = p_peer ? arr_peer : arr_none;
  return setsockopt(n_fd, SOL_SOCKET, SO_ATTACH_FILTER, &st_prog, sizeof(st_prog));
}

std::mutex g_filter_lock;

// Sets up one socket: reuse, eth0, broadcast, reuse, a filter that takes
// nothing until the settings are read, then the bind. The device binding
// needs eth0 and the right to bind; without them the socket still serves
// every address of the unit.
int udp_setup(int n_fd, uint16_t n_port, const char* p_name) {
  int n_on = 1;
  setsockopt(n_fd, SOL_SOCKET, SO_REUSEADDR, &n_on, sizeof(n_on));
  if (setsockopt(n_fd, SOL_SOCKET, SO_BINDTODEVICE, "eth0", 5) != 0)
    LOGD(LOG_CENTRAL_CTRL, "%s socket not bound to eth0: errno %d", p_name, errno);
  setsockopt(n_fd, SOL_SOCKET, SO_BROADCAST, &n_on, sizeof(n_on));
  setsockopt(n_fd, SOL_SOCKET, SO_REUSEADDR, &n_on, sizeof(n_on));
  if (attach_peer_filter(n_fd, nullptr) != 0)
    LOGE(LOG_CENTRAL_CTRL, "%s socket filter not attached: errno %d", p_name, errno);
  int n_rcvbuf = BACKUP_RCVBUF_BYTES;
  setsockopt(n_fd, SOL_SOCKET, SO_RCVBUF, &n_rcvbuf, sizeof(n_rcvbuf));
  socklen_t n_opt = sizeof(n_rcvbuf);
  if (getsockopt(n_fd, SOL_SOCKET, SO_RCVBUF, &n_rcvbuf, &n_opt) == 0)
    LOGI(LOG_CENTRAL_CTRL, "%s socket receive buffer %d bytes", p_name, n_rcvbuf);
  sockaddr_in st_addr{};
  st_addr.sin_family = AF_INET;
  st_addr.sin_port = htons(n_port);
  st_addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(n_fd, reinterpret_cast<sockaddr*>(&st_addr), sizeof(st_addr)) != 0) {
    LOGE(LOG_CENTRAL_CTRL, "%s ip=%s bind fail", p_name, "0.0.0.0");
    return BACKUP_ERR_BIND;
  }
  return 0;
}

// The peer is lost (six unanswered heartbeats) or redundancy is off: a
// packing request waits no more for its answer.
bool peer_gone() {
  const device_mode_data_t& m = Device::get_instance()->st_mode_data;
  return m.n_mode_flag == 0 || m.n_connect_state == 0;
}

// Takes the channel's send lock, waiting at most n_wait_ms on the link's
// monotonic clock (UINT32_MAX: as long as it takes). The lock is held by
// one exchange at a time and seldom for long: a held one is looked at
// again each millisecond.
bool take_channel(std::unique_lock<std::mutex>& lk, uint32_t n_wait_ms) {
  if (n_wait_ms == UINT32_MAX) {
    lk.lock();
    return true;
  }
  const uint64_t n_deadline = backup_link_now_ms() + n_wait_ms;
  for (;;) {
    if (lk.try_lock()) return true;
    if (backup_link_now_ms() >= n_deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Waits (lock held) until the reply for n_seqid is stored or the deadline
// passes on the link's monotonic clock (b_until_gone: or the peer is lost).
// A wake-up without that reply, or a move of the wall clock, changes
// nothing.
bool wait_reply(channel_t& ch, std::unique_lock<std::mutex>& lk, uint32_t n_seqid, uint32_t n_wait_ms,
                bool b_until_gone) {
  const uint64_t n_deadline = backup_link_now_ms() + n_wait_ms;
  for (;;) {
    if (ch.b_reply && ch.n_seqid == n_seqid) return true;
    const uint64_t n_now = backup_link_now_ms();
    if (n_now >= n_deadline) return false;
    if (b_until_gone && peer_gone()) {
      LOGE(LOG_TRANSFER, "request %u: the peer was lost before it answered", n_seqid);
      return false;
    }
    const uint64_t n_left = std::min<uint64_t>(n_deadline - n_now, BACKUP_WAIT_SLICE_MS);
    ch.signal.wait_for(lk, std::chrono::milliseconds(n_left));
  }
}

int32_t exchange(channel_t ch, const int8_t* p_data, uint32_t n_len, const std::string& str_uri,
                 int8_t* p_reply, uint32_t n_wait_ms) {
  uint32_t n_tag = 0;
  if (get_table_tag(str_uri, &n_tag) != 0) {
    LOGE(LOG_TRANSFER, "get_table_tag error");
    return 0;
  }
  if (ch.b_sync) {
    Device::backup_sync_hook_fn p_hook = g_backup_sync_hook.load();
    if (p_hook != nullptr) p_hook(p_data, n_len, str_uri, n_tag);
    LOGI(LOG_TRANSFER, "send start send_tag 0x:%08x", n_tag);
  }
  // A cut body would run as a corrupt request on the peer.
  if (n_len > BACKUP_DATA_MAX || (n_len > 0 && p_data == nullptr)) {
    LOGE(LOG_TRANSFER, "send data len error n_ret:%d", -1);
    return BACKUP_ERR_SEND;
  }
  // A packing request holds the channel up to its 30 s: a request waiting
  // behind it gives up within its own wait (a mirror then marks the peer, as
  // for one unanswered), so the HTTP requests waiting behind a mirror do not
  // wait out the pull. The packing request itself waits its turn, and no
  // longer than the peer is there.
  const bool b_pull = ch.b_sync && str_uri == BACKUP_URI_FILE_SYNC;
  std::unique_lock<std::mutex> send_guard(ch.send_lock, std::defer_lock);
  if (!take_channel(send_guard, b_pull ? UINT32_MAX : n_wait_ms)) {
    uint64_t n_count = 0;
    if (g_busy_note.note(&n_count))
      LOGI(LOG_TRANSFER, "%s channel held by another request: 0x%08x not sent (%lu such since the last note)",
           channel_name(ch.b_sync), n_tag, static_cast<unsigned long>(n_count));
    return BACKUP_ERR_TIMEOUT;
  }
  std::vector<int8_t> frame(BACKUP_BUF_LEN);
  uint32_t n_seqid = 0;
  const uint32_t n_frame = backup_packet_data(frame.data(), p_data, n_len, n_tag, &n_seqid);
  std::unique_lock<std::mutex> lk(ch.wait_lock);
  ch.n_seqid = n_seqid;
  ch.b_reply = false;
  const std::string str_peer = backup_peer_ip();
  if (ch.b_sync) {
    LOGI(LOG_TRANSFER, "send pack_seqid:%u data_len:%u", n_seqid, n_len);
    LOGI(LOG_TRANSFER, "device.ip:%s", backup_own_ip().c_str());
  }
  const int32_t n_sent = backup_send_data(ch.n_fd.load(), frame.data(), n_frame, str_peer.c_str(), ch.n_port);
  int32_t n_ret;
  if (n_sent != static_cast<int32_t>(n_frame)) {
    LOGE(LOG_TRANSFER, "send data len error n_ret:%d", n_sent);
    n_ret = BACKUP_ERR_SEND;
  } else if (!wait_reply(ch, lk, n_seqid, n_wait_ms, b_pull)) {
    n_ret = BACKUP_ERR_TIMEOUT;
  } else {
    n_ret = static_cast<int32_t>(ch.n_recv_len);
    if (p_reply && ch.n_recv_len) std::memcpy(p_reply, ch.p_buf, ch.n_recv_len);
  }
  lk.unlock();
  if (ch.b_sync) LOGI(LOG_TRANSFER, "end lable:%u n_ret:%d", n_seqid & 0xffff, n_ret);
  return n_ret;
}

// One datagram from the peer: the frame check, then the reply to its
// waiting sender or the request to its route.
void peer_datagram(channel_t& ch, bool b_sync, int8_t* p_buf, ssize_t n) {
  uint8_t n_type = 0;
  uint32_t n_seqid = 0;
  if (device_data_packet_check_process(p_buf, static_cast<uint16_t>(n), &n_type, &n_seqid) != 0) return;
  if (n_type != 1) {
    uint32_t n_code = 0;
    uint64_t n_count = 0;
    // The first block's code: the peer sends one block a request.
    if (b_sync && n >= SDK_FRAME_MIN_LEN) std::memcpy(&n_code, p_buf + SDK_FRAME_HEAD_LEN + SDK_FRAME_BODY_LEN, 4);
    if (b_sync && backup_pull_refuses(n_code)) {
      // Run now, the write would be overwritten by the install; unanswered,
      // the peer marks this unit and it pulls again.
      if (g_refused_note.note(&n_count))
        LOGI(LOG_TRANSFER, "sync channel: request 0x%08x of the peer refused while this unit pulls (%lu such "
             "since the last note)", n_code, static_cast<unsigned long>(n_count));
      return;
    }
    if (b_sync) backup_sync_pack_protocol_process(p_buf, static_cast<int32_t>(n), 0);
    else backup_heartbeat_pack_protocol_process(p_buf, static_cast<int32_t>(n), 0);
    return;
  }
  uint16_t n_data_len = 0;
  std::memcpy(&n_data_len, p_buf + 38, 2);
  uint64_t n_count = 0;
  if (static_cast<size_t>(n_data_len) + SDK_FRAME_MIN_LEN > static_cast<size_t>(n)) {
    if (g_reply_past_note.note(&n_count))
      LOGE(LOG_TCP, "%s channel: reply n_data_len %u past its %zd bytes, dropped (%lu such since the last "
           "note)", channel_name(b_sync), n_data_len, n, static_cast<unsigned long>(n_count));
    return;
  }
  bool b_awaited = false;
  {
    std::lock_guard<std::mutex> g(ch.wait_lock);
    b_awaited = n_seqid == ch.n_seqid && !ch.b_reply;
    if (b_awaited) {
      std::memset(ch.p_buf, 0, BACKUP_BUF_LEN);
      if (n_data_len) std::memcpy(ch.p_buf, p_buf + SDK_FRAME_MIN_LEN, n_data_len);
      ch.n_recv_len = n_data_len;
      ch.b_reply = true;
      ch.signal.notify_all();
    }
  }
  if (!b_awaited && g_unknown_reply_note.note(&n_count))
    LOGE(LOG_TRANSFER, "%s channel: n_seq_id error, reply %u dropped (%lu such since the last note)",
         channel_name(b_sync), n_seqid, static_cast<unsigned long>(n_count));
}

void stranger_datagram(bool b_sync, const sockaddr_in& st_from) {
  uint64_t n_count = 0;
  if (!g_stranger_note.note(&n_count)) return;
  char arr_from[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &st_from.sin_addr, arr_from, sizeof(arr_from));
  LOGE(LOG_TCP, "%s channel: datagram from %s dropped: not the peer (%lu such since the last note)",
       channel_name(b_sync), arr_from, static_cast<unsigned long>(n_count));
}

// Each cycle takes every datagram queued (up to BACKUP_DRAIN_MAX, then the
// flags and the peer's address are looked at again) and sleeps only in the
// wait for the next one. One datagram a cycle with a pause after it was
// about 6,000 a second: a stranger's flood beyond that filled the queue,
// and the kernel dropped the peer's heartbeat answers with the junk (the
// socket filter now keeps such floods out of the queue altogether).
void receive_loop(bool b_sync) {
  Device* p_dev = Device::get_instance();
  device_mode_data_t& m = p_dev->st_mode_data;
  channel_t ch = b_sync ? sync_channel() : heartbeat_channel();
  const uint64_t n_gen = backup_generation();
  const backup_thread_count_t st_count;
  m.n_recv_create_flag = 1;
  std::vector<int8_t> buf(BACKUP_BUF_LEN);
  // How far the buffer holds bytes of earlier datagrams: the peer's frames
  // are handed on with zeros after their bytes, as a cleared buffer would.
  size_t n_dirty = 0;
  for (;;) {
    // A newer pair of threads acts: end without touching the record.
    if (backup_generation() != n_gen) return;
    if (m.n_mode_flag == 0) {
      LOGI(LOG_TRANSFER, "#### heartbeat exit");
      m.n_recv_create_flag = 0;
      m.n_self_count = 0;
      m.n_other_count = 0;
      return;
    }
    const int n_fd = ch.n_fd.load();
    if (n_fd < 0) {
      // No socket since start-up: nothing can arrive.
      usleep(BACKUP_WAIT_SLICE_MS * 1000);
      continue;
    }
    fd_set st_set;
    FD_ZERO(&st_set);
    FD_SET(n_fd, &st_set);
    timeval st_tv{0, 10 * 1000};
    const int n_sel = select(n_fd + 1, &st_set, nullptr, nullptr, &st_tv);
    if (n_sel < 0) {
      if (errno != EINTR) LOGE(LOG_TCP, "select error");
      usleep(100);
      continue;
    }
    if (n_sel == 0) continue;
    // The peer's address, worked out once a cycle and again after each of
    // the peer's own datagrams (a request may change the settings).
    in_addr st_peer{};
    bool b_peer = inet_pton(AF_INET, backup_peer_ip().c_str(), &st_peer) == 1;
    for (int k = 0; k < BACKUP_DRAIN_MAX; ++k) {
      sockaddr_in st_from{};
      socklen_t n_from = sizeof(st_from);
      const ssize_t n = recvfrom(n_fd, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&st_from),
                                 &n_from);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          LOGE(LOG_TCP, "fd %d errno %d", n_fd, errno);
          usleep(100);  // an error that stays must not spin the thread
        }
        break;
      }
      n_dirty = std::max(n_dirty, static_cast<size_t>(n));
      // First of all: the socket's filter keeps strangers out, but what
      // was queued before the peer changed is still here.
      if (!b_peer || n_from < sizeof(sockaddr_in) || st_from.sin_family != AF_INET ||
          st_from.sin_addr.s_addr != st_peer.s_addr) {
        stranger_datagram(b_sync, st_from);
        continue;
      }
      std::memset(buf.data() + n, 0, n_dirty - static_cast<size_t>(n));
      n_dirty = static_cast<size_t>(n);
      peer_datagram(ch, b_sync, buf.data(), n);
      if (backup_generation() != n_gen || m.n_mode_flag == 0) break;
      b_peer = inet_pton(AF_INET, backup_peer_ip().c_str(), &st_peer) == 1;
    }
  }
}

}  // namespace

// ---- Refusal while pulling ----

bool backup_pull_refuses(uint32_t n_code) {
  return backup_pull_refuses_while(Device::get_instance()->st_mode_data.n_pulling == 1, n_code);
}

bool backup_pull_refuses_while(bool b_pulling, uint32_t n_code) {
  if (!b_pulling) return false;
  // What the link and the packing send: the pull's own business.
  static const std::vector<uint32_t> s_link = [] {
    std::vector<uint32_t> out;
    for (const char* p : {BACKUP_URI_HEARTBEAT, BACKUP_URI_FILE_SYNC, BACKUP_URI_CLOCK_SYNC, BACKUP_URI_MONITOR,
                          BACKUP_URI_THRESHOLD, BACKUP_URI_RECOVER, BACKUP_URI_MODE_SET}) {
      uint32_t n_tag = 0;
      if (get_table_tag(p, &n_tag) == 0) out.push_back(n_tag);
    }
    return out;
  }();
  return std::find(s_link.begin(), s_link.end(), n_code) == s_link.end();
}

// ---- Sequence ids ----

uint32_t backup_take_seqid() {
  uint32_t n_old = g_n_backup_heartbeat_lable.load();
  uint32_t n_new;
  do {
    n_new = n_old > 0x7FFFFFFEu ? 0 : n_old + 1;
  } while (!g_n_backup_heartbeat_lable.compare_exchange_weak(n_old, n_new));
  return (n_old > 0x7FFFFFFEu ? 0 : n_old) & 0x7FFFFFFFu;
}

void backup_seqid_set(uint32_t n_value) { g_n_backup_heartbeat_lable = n_value; }

uint32_t backup_packet_data(int8_t* p_frame, const int8_t* p_data, uint32_t n_len, uint32_t n_code,
                            uint32_t* p_seqid) {
  if (p_frame == nullptr || n_len > BACKUP_DATA_MAX) return 0;
  const uint32_t n_seqid = backup_take_seqid();
  const sdk_frame_block_t st_block{n_code, p_data, n_len};
  const int32_t n_total = sdk_frame_write_seq(p_frame, SDK_DST_NONE, n_seqid, &st_block, 1);
  if (n_total < 0) return 0;
  if (p_seqid) *p_seqid = n_seqid;
  return static_cast<uint32_t>(n_total);
}

// ---- Clock ----

void backup_link_set_clock(backup_clock_fn p_fn) { g_clock.store(p_fn); }

uint64_t backup_link_now_ms() {
  backup_clock_fn p_fn = g_clock.load();
  return p_fn ? p_fn() : steady_ms();
}

// ---- Addresses ----

std::vector<std::string> backup_own_ips() {
  std::vector<std::string> out;
  for (const net_info_t& e : Device::ethinfo_copy()) out.push_back(e.ip);
  return out;
}

std::string backup_own_ip() {
  const std::vector<net_info_t> list = Device::ethinfo_copy();
  return list.empty() ? std::string() : list[0].ip;
}

std::string backup_peer_ip() {
  const device_mode_data_t& m = Device::get_instance()->st_mode_data;
  const std::string str_own = backup_own_ip();
  std::lock_guard<std::mutex> g(m.ip_lock);
  return backup_peer_of(str_own, m.str_master_ip, m.str_backup_ip);
}

// ---- Peer filter ----

void backup_peer_filter_update() {
  device_mode_data_t& m = Device::get_instance()->st_mode_data;
  // Under one lock, so that the last change made is the one in force.
  std::lock_guard<std::mutex> g(g_filter_lock);
  const std::string str_peer = backup_peer_ip();
  in_addr st_peer{};
  const bool b_peer = m.n_mode_flag == 1 && inet_pton(AF_INET, str_peer.c_str(), &st_peer) == 1;
  for (const int n_fd : {m.n_heartbeat_fd.load(), m.n_sync_fd.load()}) {
    if (n_fd >= 0 && attach_peer_filter(n_fd, b_peer ? &st_peer : nullptr) != 0)
      LOGE(LOG_CENTRAL_CTRL, "socket filter not attached: errno %d", errno);
  }
  if (b_peer) LOGI(LOG_CENTRAL_CTRL, "link takes datagrams from %s only", str_peer.c_str());
  else LOGI(LOG_CENTRAL_CTRL, "link takes no datagram: no peer");
  // The same moments may make the settings stop fitting the unit.
  backup_settings_note();
}

// ---- Set-up ----

int32_t backup_udp_init() {
  LOGI(LOG_CENTRAL_CTRL, "start");
  device_mode_data_t& m = Device::get_instance()->st_mode_data;
  const int n_hb = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int n_sync = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int32_t n_ret = (n_hb < 0 || n_sync < 0) ? BACKUP_ERR_BIND : 0;
  if (n_ret == 0) n_ret = udp_setup(n_hb, BACKUP_HEARTBEAT_PORT, "heartbeat");
  if (n_ret == 0) n_ret = udp_setup(n_sync, BACKUP_SYNC_PORT, "sync");
  if (n_ret != 0) {
    if (n_hb >= 0) close(n_hb);
    if (n_sync >= 0) close(n_sync);
    m.n_heartbeat_fd = -1;
    m.n_sync_fd = -1;
  } else {
    m.n_heartbeat_fd = n_hb;
    m.n_sync_fd = n_sync;
  }
  LOGI(LOG_CENTRAL_CTRL, "n_ret:%d", n_ret);
  return n_ret;
}

int32_t backup_transfer_init() {
  const int32_t n_ret = backup_udp_init();
  if (n_ret != 0) LOGE(LOG_TCP, "udp transfer err");
  LOGI(LOG_TCP, "end ret %d", n_ret);
  return n_ret;
}

// ---- Frame check ----

int32_t device_data_packet_check_process(const int8_t* p_buf, uint16_t n_len, uint8_t* p_type,
                                         uint32_t* p_seqid) {
  if (p_buf == nullptr) {
    LOGE(LOG_TCP, "error code %d", 3);
    return 3;
  }
  if (n_len < SDK_FRAME_MIN_LEN) return 4;
  socket_frame_header_t head;
  std::memcpy(&head, p_buf, sizeof(head));
  uint64_t n_count = 0;
  if (head.n_framedelimiter != SDK_FRAME_MAGIC) {
    if (g_bad_magic_note.note(&n_count))
      LOGE(LOG_TCP, "p_frame_header->n_framedelimiter error (%lu such since the last note)",
           static_cast<unsigned long>(n_count));
    return 4;
  }
  if (head.n_frame_len != n_len - SDK_FRAME_HEAD_LEN) {
    if (g_bad_length_note.note(&n_count))
      LOGE(LOG_TCP, "p_frame_header->n_frame_len error (%lu such since the last note)",
           static_cast<unsigned long>(n_count));
    return 4;
  }
  uint32_t n_seqid_type = 0;
  std::memcpy(&n_seqid_type, p_buf + SDK_FRAME_HEAD_LEN, 4);
  if (p_type) *p_type = static_cast<uint8_t>(n_seqid_type >> 31);
  if (p_seqid) *p_seqid = n_seqid_type & 0x7FFFFFFFu;
  return 0;
}

// ---- Senders ----

void Device::set_backup_sync_hook(backup_sync_hook_fn p_fn) { g_backup_sync_hook.store(p_fn); }

int32_t Device::backup_sync_send(const int8_t* p_data, uint32_t n_len, const std::string& str_uri,
                                 int8_t* p_reply) {
  const backup_timing_t& t = backup_timing();
  const uint32_t n_wait = str_uri == BACKUP_URI_FILE_SYNC ? t.n_file_sync_wait_ms : t.n_sync_wait_ms;
  return exchange(sync_channel(), p_data, n_len, str_uri, p_reply, n_wait);
}

int32_t Device::backup_heartbeat_send(const int8_t* p_data, uint32_t n_len, const std::string& str_uri,
                                      int8_t* p_reply) {
  return exchange(heartbeat_channel(), p_data, n_len, str_uri, p_reply, backup_timing().n_heartbeat_wait_ms);
}

// ---- Receive threads ----

void* backup_udp_heartbeat_recv_manage(void*) {
  receive_loop(false);
  return nullptr;
}

void* backup_udp_sync_recv_manage(void*) {
  receive_loop(true);
  return nullptr;
}

int32_t backup_thread_start(void* (*p_fn)(void*)) {
  pthread_t n_tid;
  const int n_err = pthread_create(&n_tid, nullptr, p_fn, nullptr);
  if (n_err != 0) {
    LOGE(LOG_TRANSFER, "error code %d", n_err);
    return n_err;
  }
  pthread_detach(n_tid);
  return 0;
}

int32_t backup_recv_threads_start() {
  // After a settings change's pause the flag is on again: the filter
  // follows the peer the new threads serve.
  backup_peer_filter_update();
  int32_t n_ret = backup_thread_start(backup_udp_heartbeat_recv_manage);
  if (n_ret == 0) n_ret = backup_thread_start(backup_udp_sync_recv_manage);
  return n_ret;
}
