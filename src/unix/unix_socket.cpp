#include "unix/unix_socket.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board_root.h"
#include "detached_thread.h"
#include "sdk_log.h"
#include "device/device.h"
#include "unix/report_event.h"

namespace {
// Never destroyed: the link's detached threads read the channels until the
// process is gone, after static destructors have run.
union unix_info_store {
  unix_info_t arr[UNIX_CHANNEL_MAX + 1];
  unix_info_store() : arr() {}
  ~unix_info_store() {}
};
unix_info_store g_unix_info_store;
}  // namespace

unix_info_t (&st_unix_info)[UNIX_CHANNEL_MAX + 1] = g_unix_info_store.arr;

namespace {

constexpr size_t k_hold_size = 2 * SDK_FRAME_DATA_MAX;  // 131070
constexpr uint64_t k_refuse_log_ms = 60000;

// Bytes of a frame not yet complete, per channel, kept across passes. Each
// channel is read by one thread only, which alone touches its entry.
int8_t g_arr_hold[UNIX_CHANNEL_MAX][k_hold_size];
size_t g_n_held[UNIX_CHANNEL_MAX];
// Since when (link clock, ms) the held bytes of a channel have not grown
// into a whole frame; 0 while nothing is held. Read by the monitor.
std::atomic<uint64_t> g_n_stall_since_ms[UNIX_CHANNEL_MAX];
// Set by the monitor when it cuts a stalled channel: the receive thread's
// close is then expected and not logged as an error again.
std::atomic<bool> g_b_resync[UNIX_CHANNEL_MAX];
// Reads of an event channel's socket that block give up after this long
// (SO_RCVTIMEO), so a caller reading its own reply can block in the read
// itself and still keep its deadline; set while the socket has it.
constexpr uint64_t k_read_slice_ms = 100;
std::atomic<bool> g_b_timed_reads[UNIX_CHANNEL_MAX];

std::atomic<sdk_clock_fn_t> g_p_clock{nullptr};
std::atomic<uint64_t> g_n_refuse_logged_ms{0};
std::atomic<bool> g_b_refuse_logged{false};
thread_local int t_n_hold_bypass = 0;
// 0 outside a request scope, 1 inside, 2 once a request of it timed out.
thread_local int t_n_scope = 0;

uint64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t monotonic_ms() { return monotonic_ns() / 1000000u; }

void fill_address(unix_info_t* p_info) {
  std::memset(&p_info->st_unix_address, 0, sizeof(p_info->st_unix_address));
  if (board_unix_addr(SDK_UNIX_PATH, &p_info->st_unix_address) != 0)
    p_info->st_unix_address.sun_family = AF_UNIX;  // empty path: connect fails
}

// Writes the whole frame on fd; MSG_NOSIGNAL so a gone peer is an error
// return, not a signal. The bytes written, n_len when whole; a write that
// stops short gives what it wrote, or the failing send's result when it
// wrote nothing.
ssize_t write_all(int n_fd, const int8_t* p_buf, size_t n_len) {
  size_t n_done = 0;
  while (n_done < n_len) {
    ssize_t n = send(n_fd, p_buf + n_done, n_len - n_done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n_done > 0 ? static_cast<ssize_t>(n_done) : n;
    n_done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(n_done);
}

// A write on a connected channel, under its write lock. False when the
// channel is closed (*p_count -1) or the frame was not written whole
// (*p_count what the write gave).
bool channel_write(int n_channel, const int8_t* p_buf, size_t n_len, ssize_t* p_count = nullptr) {
  unix_info_t& info = st_unix_info[n_channel];
  std::lock_guard<std::mutex> guard(info.st_write_lock);
  const int n_fd = info.n_unix_fd.load();
  const ssize_t n_count = n_fd < 0 || info.n_unix_state.load() != 1 ? -1 : write_all(n_fd, p_buf, n_len);
  if (p_count) *p_count = n_count;
  return n_count == static_cast<ssize_t>(n_len);
}

void channel_close(int n_channel) {
  unix_info_t& info = st_unix_info[n_channel];
  std::lock_guard<std::mutex> guard(info.st_write_lock);
  const int n_fd = info.n_unix_fd.load();
  if (n_fd >= 0) close(n_fd);
  info.n_unix_fd.store(-1);
  info.n_unix_state.store(0);
  g_b_timed_reads[n_channel].store(false);
  g_n_held[n_channel] = 0;
  g_n_stall_since_ms[n_channel].store(0);
}

// A channel whose held bytes have made no frame for a reply timeout will
// not recover by itself (a stray byte or a false length shifted the frame
// boundaries; magic and checksums are not examined): the monitor cuts it,
// the receive thread closes it, and the next monitor pass reconnects it.
void resync_if_stalled(int n_channel, uint64_t n_now_ms) {
  unix_info_t& info = st_unix_info[n_channel];
  const uint64_t n_since = g_n_stall_since_ms[n_channel].load();
  if (n_since == 0 || n_now_ms < n_since || n_now_ms - n_since < SDK_WAIT_MS) return;
  std::lock_guard<std::mutex> guard(info.st_write_lock);
  const int n_fd = info.n_unix_fd.load();
  if (n_fd < 0 || g_b_resync[n_channel].exchange(true)) return;
  LOGE(LOG_UNIX, "channel %d: held bytes made no frame for %llu ms, reconnecting", n_channel,
       static_cast<unsigned long long>(n_now_ms - n_since));
  shutdown(n_fd, SHUT_RDWR);
}

std::vector<uid_t> accepted_uids() {
  std::vector<uid_t> uids;
  std::ifstream in(board_path(SDK_PEER_UID_FILE));
  if (!in) {
    uids.push_back(0);
    uids.push_back(getuid());
    return uids;
  }
  std::string line;
  while (std::getline(in, line)) {
    const size_t n_hash = line.find('#');
    if (n_hash != std::string::npos) line.erase(n_hash);
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
      char* p_end = nullptr;
      errno = 0;
      unsigned long v = std::strtoul(word.c_str(), &p_end, 10);
      if (errno == 0 && p_end && *p_end == '\0' && word[0] != '-') uids.push_back(static_cast<uid_t>(v));
    }
  }
  return uids;
}

// Why the last connect failed, for the start-up retry's line.
std::atomic<int> g_n_connect_errno{0};

// A new connected socket for the channel's address, or -4000.
int connect_channel(unix_info_t* p_info) {
  fill_address(p_info);
  int n_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (n_fd < 0) return SDK_RESULT_SEND_ERR;
  if (connect(n_fd, reinterpret_cast<sockaddr*>(&p_info->st_unix_address),
              sizeof(p_info->st_unix_address)) != 0) {
    g_n_connect_errno.store(errno);
    close(n_fd);
    return SDK_RESULT_SEND_ERR;
  }
  if (!sdk_peer_accepted(n_fd)) {
    close(n_fd);
    return SDK_RESULT_SEND_ERR;
  }
  return n_fd;
}

int32_t announce(int n_fd, int n_channel, uint32_t n_code) {
  int8_t arr_buf[SDK_FRAME_MIN_LEN];
  int32_t n_len;
  {
    std::lock_guard<std::mutex> guard(st_unix_info[n_channel].st_event.st_wait_lock);
    n_len = packet_data_sdk(arr_buf, nullptr, 0, n_code, static_cast<uint8_t>(n_channel));
  }
  if (n_len <= 0 || write_all(n_fd, arr_buf, static_cast<size_t>(n_len)) != n_len) return SDK_RESULT_SEND_ERR;
  return 0;
}

// Connects one channel and announces channels 0 and 1 on the new socket;
// the channel is marked connected only after that.
int32_t open_channel(int n_channel) {
  unix_info_t& info = st_unix_info[n_channel];
  int n_fd = connect_channel(&info);
  if (n_fd < 0) return n_fd;
  int32_t n_ret = 0;
  if (n_channel == UNIX_MAIN_CHANNEL)
    n_ret = announce(n_fd, n_channel, SOCKET_DEVICE_SET_MAIN);
  else if (n_channel == UNIX_REPORT_CHANNEL)
    n_ret = announce(n_fd, n_channel, SOCKET_DEIVCE_SET_RETPORT);
  if (n_ret != 0) {
    LOGE(LOG_UNIX, "error code %d", n_ret);
    close(n_fd);
    return n_ret;
  }
  bool b_timed = false;
  if (n_channel >= UNIX_EVENT_CHANNEL) {
    const timeval st_slice = {0, static_cast<suseconds_t>(k_read_slice_ms * 1000)};
    b_timed = setsockopt(n_fd, SOL_SOCKET, SO_RCVTIMEO, &st_slice, sizeof(st_slice)) == 0;
  }
  std::lock_guard<std::mutex> guard(info.st_write_lock);
  g_b_timed_reads[n_channel].store(b_timed);
  g_n_held[n_channel] = 0;
  g_n_stall_since_ms[n_channel].store(0);
  g_b_resync[n_channel].store(false);
  info.n_unix_fd.store(n_fd);
  info.n_unix_state.store(1);
  return 0;
}

void dispatch_frame(int n_channel, const sdk_frame_view_t& v, bool b_single) {
  if (v.n_command_code == SOCKET_DEVICE_HEARTBEAT) {
    st_unix_info[n_channel].n_report_heartbeat_state.store(1);
    return;
  }
  if (v.n_command_code == SOCKET_DEVICE_SET_MAIN || v.n_command_code == SOCKET_DEIVCE_SET_RETPORT)
    return;
  if (n_channel == UNIX_REPORT_CHANNEL) {
    report_event_manage(static_cast<Report_tag>(v.n_command_code), const_cast<int8_t*>(v.p_data),
                        v.n_data_len);
    return;
  }
  if (n_channel < UNIX_EVENT_CHANNEL) return;

  // Whoever reads an event channel stores the reply here: while a request
  // waits, that is its own caller (see wait_own_reply).
  unix_event_info_t& ev = st_unix_info[n_channel].st_event;
  std::unique_lock<std::mutex> guard(ev.st_wait_lock);
  const uint16_t n_sent_label = ev.n_lable;
  const bool b_match = ev.b_waiting && !ev.b_replied && v.n_lable == n_sent_label;
  if (b_match) {
    std::memcpy(ev.arr_buf, v.p_data, v.n_data_len);
    ev.n_recv_len = v.n_data_len;
    ev.n_err_code = v.n_err_code;
    ev.b_replied = true;
  }
  guard.unlock();
  if (b_single) {
    LOGD(LOG_TRANSFER, "n_channel_id:%d recv data :%d recv lable %d send lable %d", n_channel,
         v.n_data_len, v.n_lable, n_sent_label);
  } else if (b_match) {
    LOGD(LOG_TRANSFER, "recv data :%d recv lable %d send lable %d", v.n_data_len, v.n_lable,
         n_sent_label);
  } else {
    LOGE(LOG_TRANSFER, "error recv data :%d recv lable %d send lable %d", v.n_data_len, v.n_lable,
         n_sent_label);
  }
}

// One read of a channel's socket by its current reader (the holder of its
// read lock), appended to the bytes it holds; every whole frame is
// dispatched. n_flags MSG_DONTWAIT: readiness was reported, so one
// channel's partial frame cannot hold up the others. The read's result:
// 0 when nothing was there, negative on a failure (the channel is closed).
int32_t read_channel(int n_ch, int n_flags) {
  unix_info_t& info = st_unix_info[n_ch];
  const int n_fd = info.n_unix_fd.load();
  if (n_fd < 0) return 0;
  int8_t* p_hold = g_arr_hold[n_ch];
  size_t& n_held = g_n_held[n_ch];
  const size_t n_room = std::min<size_t>(SDK_FRAME_DATA_MAX, k_hold_size - n_held);
  ssize_t n_read = recv(n_fd, p_hold + n_held, n_room, n_flags);
  if (n_read == 0) {
    if (g_b_resync[n_ch].exchange(false))
      LOGI(LOG_UNIX, "close UNIX channel %d fd %d to resynchronise", n_ch, n_fd);
    else
      LOGE(LOG_UNIX, "close UNIX channel %d fd %d", n_ch, n_fd);
    channel_close(n_ch);
    return 0;
  }
  if (n_read < 0) {
    const int n_errno = errno;
    if (n_errno == EINTR || n_errno == EAGAIN || n_errno == EWOULDBLOCK)
      return 0;  // held bytes stay for the next read
    LOGE(LOG_UNIX, "fd %d channel %d errno %d", n_fd, n_ch, n_errno);
    channel_close(n_ch);  // the monitor reconnects it
    return static_cast<int32_t>(n_read);
  }
  n_held += static_cast<size_t>(n_read);

  sdk_frame_view_t v;
  const uint32_t n_first = sdk_frame_read(p_hold, n_held, &v);
  const bool b_single = n_first != 0 && n_first == n_held;
  LOGD(LOG_TRANSFER, "recv len %d %d %d", static_cast<int>(n_read), sdk_frame_peek_code(p_hold, n_held),
       n_ch);
  size_t n_off = 0;
  for (;;) {
    const uint32_t n_frame = sdk_frame_read(p_hold + n_off, n_held - n_off, &v);
    if (n_frame == 0) break;
    if (!b_single)
      LOGD(LOG_TRANSFER, "recv len %d %d %d", static_cast<int>(n_read), v.n_command_code, n_ch);
    dispatch_frame(n_ch, v, b_single);
    n_off += n_frame;
  }
  if (n_off > 0 && n_off < n_held) std::memmove(p_hold, p_hold + n_off, n_held - n_off);
  n_held -= n_off;
  // A whole frame is progress; bytes that only wait restart nothing.
  if (n_held == 0)
    g_n_stall_since_ms[n_ch].store(0);
  else if (n_off > 0 || g_n_stall_since_ms[n_ch].load() == 0)
    g_n_stall_since_ms[n_ch].store(std::max<uint64_t>(sdk_link_now_ms(), 1));
  return static_cast<int32_t>(n_read);
}

// A receive thread's pass over the channels of the mask. A channel whose
// read lock a caller holds is left to it and marked in *p_skipped.
int32_t recv_pass(uint32_t n_channel_mask, uint32_t* p_skipped) {
  int32_t n_last = 0;
  for (int n_ch = 0; n_ch < UNIX_CHANNEL_MAX; ++n_ch) {
    if (!(n_channel_mask & (1u << n_ch))) continue;
    std::unique_lock<std::mutex> guard(st_unix_info[n_ch].st_read_lock, std::try_to_lock);
    if (!guard.owns_lock()) {
      *p_skipped |= 1u << n_ch;
      continue;
    }
    n_last = read_channel(n_ch, MSG_DONTWAIT);
  }
  return n_last;
}

void* recv_loop(const int* p_channels, int n_count) {
  // Channels whose read lock was taken at the last pass: a caller is about
  // to read there, so they sit out one wait instead of waking this thread
  // again and again for bytes that are not its to read.
  uint32_t n_skipped = 0;
  for (;;) {
    pollfd arr_pfd[UNIX_CHANNEL_MAX];
    int arr_ch[UNIX_CHANNEL_MAX];
    int n_used = 0;
    const uint32_t n_skip = n_skipped;
    n_skipped = 0;
    for (int i = 0; i < n_count; ++i) {
      const int n_ch = p_channels[i];
      if (st_unix_info[n_ch].n_unix_state.load() != 1) continue;
      // A caller reads its own reply there; the channel comes back into
      // this wait at the next pass after the request (within a second).
      if (st_unix_info[n_ch].b_caller_reads.load() || (n_skip & (1u << n_ch))) continue;
      const int n_fd = st_unix_info[n_ch].n_unix_fd.load();
      if (n_fd < 0) continue;
      arr_pfd[n_used].fd = n_fd;
      arr_pfd[n_used].events = POLLIN;
      arr_pfd[n_used].revents = 0;
      arr_ch[n_used] = n_ch;
      ++n_used;
    }
    if (n_used == 0) {
      sleep(1);
      continue;
    }
    int n_ret = poll(arr_pfd, static_cast<nfds_t>(n_used), 1000);
    if (n_ret < 0) {
      if (errno != EINTR) {
        LOGE(LOG_TRANSFER, "select error");
        usleep(10000);  // never spin on a failing wait
      }
      continue;
    }
    if (n_ret == 0) continue;
    uint32_t n_mask = 0;
    for (int i = 0; i < n_used; ++i)
      if (arr_pfd[i].revents & (POLLIN | POLLHUP | POLLERR)) n_mask |= 1u << arr_ch[i];
    LOGD(LOG_REPORT, "udp recv thread run");
    if (recv_pass(n_mask, &n_skipped) < 0) LOGE(LOG_TRANSFER, "recv error");
  }
  return nullptr;
}

}  // namespace

uint64_t sdk_link_now_ms() {
  sdk_clock_fn_t p_fn = g_p_clock.load();
  return p_fn ? p_fn() : monotonic_ms();
}

void sdk_link_set_clock(sdk_clock_fn_t p_fn) { g_p_clock.store(p_fn); }

bool sdk_peer_accepted(int n_fd) {
  ucred st_cred;
  socklen_t n_len = sizeof(st_cred);
  if (getsockopt(n_fd, SOL_SOCKET, SO_PEERCRED, &st_cred, &n_len) != 0) return false;
  const std::vector<uid_t> uids = accepted_uids();
  if (std::find(uids.begin(), uids.end(), st_cred.uid) != uids.end()) return true;
  // One line per interval: the monitor retries every second.
  const uint64_t n_now = monotonic_ms();
  const uint64_t n_last = g_n_refuse_logged_ms.load();
  if (!g_b_refuse_logged.load() || n_now - n_last >= k_refuse_log_ms) {
    g_b_refuse_logged.store(true);
    g_n_refuse_logged_ms.store(n_now);
    LOGE(LOG_UNIX, "refused device-control peer uid %u pid %d (not in %s)",
         static_cast<unsigned>(st_cred.uid), static_cast<int>(st_cred.pid), SDK_PEER_UID_FILE);
  }
  return false;
}

int32_t unix_set_main_channel() {
  int8_t arr_buf[SDK_FRAME_MIN_LEN];
  int32_t n_len;
  {
    std::lock_guard<std::mutex> guard(st_unix_info[UNIX_MAIN_CHANNEL].st_event.st_wait_lock);
    n_len = packet_data_sdk(arr_buf, nullptr, 0, SOCKET_DEVICE_SET_MAIN, UNIX_MAIN_CHANNEL);
  }
  return channel_write(UNIX_MAIN_CHANNEL, arr_buf, static_cast<size_t>(n_len)) ? 0 : SDK_RESULT_SEND_ERR;
}

int32_t unix_set_report_channel() {
  int8_t arr_buf[SDK_FRAME_MIN_LEN];
  int32_t n_len;
  {
    std::lock_guard<std::mutex> guard(st_unix_info[UNIX_REPORT_CHANNEL].st_event.st_wait_lock);
    n_len = packet_data_sdk(arr_buf, nullptr, 0, SOCKET_DEIVCE_SET_RETPORT, UNIX_REPORT_CHANNEL);
  }
  return channel_write(UNIX_REPORT_CHANNEL, arr_buf, static_cast<size_t>(n_len)) ? 0
                                                                                  : SDK_RESULT_SEND_ERR;
}

int32_t heartbeat_send(ChannelTypeTag e_channel) {
  const int n_channel = static_cast<int>(e_channel);
  if (n_channel < 0 || n_channel >= UNIX_CHANNEL_MAX) {
    LOGE(LOG_UNIX, " max num error code %d", -3);
    return -3;
  }
  int8_t arr_buf[SDK_FRAME_MIN_LEN];
  const int32_t n_len = heartbeat_packet(arr_buf);
  st_unix_info[n_channel].n_report_heartbeat_state.store(0);
  return channel_write(n_channel, arr_buf, static_cast<size_t>(n_len)) ? 0 : SDK_RESULT_SEND_ERR;
}

int32_t unix_init() {
  int32_t n_ret = 0;
  int n_opened = 0;
  for (; n_opened < UNIX_CHANNEL_MAX; ++n_opened) {
    n_ret = open_channel(n_opened);
    if (n_ret != 0) break;
    st_unix_info[n_opened].n_channel_state.store(0);
  }
  if (n_ret == 0) return 0;
  // One try connects all five or none.
  for (int i = 0; i < n_opened; ++i) channel_close(i);
  return n_ret;
}

int32_t unix_re_connect(ChannelTypeTag e_channel) {
  const int n_channel = static_cast<int>(e_channel);
  if (n_channel < 0 || n_channel >= UNIX_CHANNEL_MAX) return SDK_RESULT_SEND_ERR;
  return open_channel(n_channel);
}

int32_t unix_recv_manage(uint32_t n_channel_mask) {
  uint32_t n_skipped = 0;
  return recv_pass(n_channel_mask, &n_skipped);
}

void* unix_recv_thread(void* p_arg) {
  static const int k_channels[] = {UNIX_MAIN_CHANNEL, UNIX_EVENT_CHANNEL, UNIX_EVENT_CHANNEL_1,
                                   UNIX_EVENT_CHANNEL_2};
  return recv_loop(k_channels, 4);
}

void* unix_report_recv_thread(void* p_arg) {
  static const int k_channels[] = {UNIX_REPORT_CHANNEL};
  return recv_loop(k_channels, 1);
}

void* unix_monitor_thread(void* p_arg) {
  for (;;) {
    sleep(1);
    for (int n_ch = 0; n_ch < UNIX_CHANNEL_MAX; ++n_ch) {
      unix_info_t& info = st_unix_info[n_ch];
      if (info.n_unix_state.load() == 1) {
        resync_if_stalled(n_ch, sdk_link_now_ms());
        const uint32_t n_times = info.n_heart_times.load() + 1;
        if (n_times > SDK_HEARTBEAT_SECONDS - 1) {
          info.n_heart_times.store(0);
          heartbeat_send(static_cast<ChannelTypeTag>(n_ch));
        } else {
          info.n_heart_times.store(n_times);
        }
      } else {
        unix_re_connect(static_cast<ChannelTypeTag>(n_ch));
      }
    }
  }
  return nullptr;
}

int32_t sdk_transfer_init() {
  LOGI(LOG_UNIX, "start\n");
  for (int i = 0; i <= UNIX_CHANNEL_MAX; ++i) {
    unix_info_t& info = st_unix_info[i];
    info.n_unix_fd.store(-1);
    info.n_unix_state.store(0);
    info.n_report_heartbeat_state.store(0);
    std::memset(&info.st_unix_address, 0, sizeof(info.st_unix_address));
    info.n_heart_times.store(0);
    info.n_channel_state.store(0);
    info.st_event.n_recv_len = 0;
    info.st_event.n_err_code = 0;
    info.st_event.n_lable = 0;
    info.st_event.b_waiting = false;
    info.st_event.b_replied = false;
    if (i < UNIX_CHANNEL_MAX) g_n_held[i] = 0;
  }
  for (bool b_first = true;; b_first = false) {
    g_n_connect_errno.store(0);
    if (unix_init() == 0) break;
    // Once: the operator learns where the service looks for the process.
    if (b_first) {
      const int n_errno = g_n_connect_errno.load();
      LOGE(LOG_INIT, "cannot reach the device-control process at %s (%s); retrying every second",
           board_path(SDK_UNIX_PATH).c_str(), n_errno != 0 ? strerror(n_errno) : "hung up after connecting");
    }
    LOGE(LOG_INIT, "unix transfer err retry");
    // A signal (SIGPIPE at start-up) must not cut the pause short:
    // sleep_for sleeps on after an interruption.
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  void* (*k_threads[])(void*) = {unix_recv_thread, unix_report_recv_thread, unix_monitor_thread};
  for (auto p_fn : k_threads) {
    const int n_err = start_detached_thread(p_fn, nullptr);
    if (n_err != 0) {
      LOGE(LOG_TRANSFER, "error code %d", n_err);
      return n_err;
    }
  }
  LOGI(LOG_UNIX, "end ret %d\n", 0);
  return 0;
}

// ---- requests ----

sdk_hold_bypass::sdk_hold_bypass() { ++t_n_hold_bypass; }
sdk_hold_bypass::~sdk_hold_bypass() { --t_n_hold_bypass; }
sdk_request_scope::sdk_request_scope() { t_n_scope = 1; }
sdk_request_scope::~sdk_request_scope() { t_n_scope = 0; }

namespace {

bool is_held_command(uint32_t n_code) {
  switch (n_code) {
    case SOCKET_UART_SEND:
    case SOCKET_IO_SET:
    case SOCKET_RELAY_SET:
    case SOCKET_IR_SEND:
    case SOCKET_NET_SEND:
    case SOCKET_NET_DEVICE_CTRL:
      return true;
    default:
      return false;
  }
}

// The caller of a request reads its channel itself until its reply is
// stored or the deadline has passed: the reply reaches it straight from the
// socket, as in a plain ping-pong, with no other thread to wake. Short
// slices let a test clock take effect. A closed channel is waited out (its
// reply cannot come any more); the monitor may reconnect it meanwhile.
bool wait_own_reply(int n_channel, uint32_t n_wait_ms) {
  unix_info_t& info = st_unix_info[n_channel];
  unix_event_info_t& ev = info.st_event;
  // Monotonic deadline: a change of the wall clock neither ends nor
  // stretches the wait.
  const uint64_t n_deadline = sdk_link_now_ms() + n_wait_ms;
  for (;;) {
    const uint64_t n_now = sdk_link_now_ms();
    {
      std::lock_guard<std::mutex> wait_guard(ev.st_wait_lock);
      if (ev.b_replied || n_now >= n_deadline) {
        ev.b_waiting = false;
        return ev.b_replied;
      }
    }
    const uint64_t n_slice = std::min<uint64_t>(n_deadline - n_now, k_read_slice_ms);
    const int n_fd = info.n_unix_fd.load();
    if (n_fd < 0 || info.n_unix_state.load() != 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(n_slice));
      continue;
    }
    if (n_slice == k_read_slice_ms && g_b_timed_reads[n_channel].load()) {
      read_channel(n_channel, 0);  // the socket's own timeout ends it
      continue;
    }
    pollfd st_pfd = {n_fd, POLLIN, 0};
    const int n_ready = poll(&st_pfd, 1, static_cast<int>(n_slice));
    if (n_ready > 0) read_channel(n_channel, MSG_DONTWAIT);
  }
}

}  // namespace

bool sdk_output_hold_active() { return Device::get_instance()->st_mode_data.acting_backup(); }

int32_t send_to_sdk_sync(const int8_t* p_data, uint32_t n_len, Socket_Tag e_tag, int8_t* p_reply) {
  uint32_t n_wait_ms = SDK_WAIT_MS;
  const uint32_t n_code = static_cast<uint32_t>(e_tag);
  if (n_len > SDK_REQUEST_DATA_MAX || (n_len > 0 && p_data == nullptr)) {
    LOGE(LOG_TRANSFER, "send data len error len:%u send_tag:%d", n_len, static_cast<int>(n_code));
    return SDK_RESULT_SEND_ERR;
  }
  if (t_n_hold_bypass == 0 && is_held_command(n_code) && sdk_output_hold_active()) {
    LOGD(LOG_TRANSFER, "send start send_tag %d - no send", static_cast<int>(n_code));
    return 0;
  }
  if (t_n_scope == 2) {
    LOGE(LOG_TRANSFER, "send_tag:%d not sent, an earlier request of this client request timed out",
         static_cast<int>(n_code));
    return SDK_RESULT_TIMEOUT;
  }

  // A free channel is claimed at once, so that two callers arriving
  // together take two channels instead of queueing on one.
  int n_channel = UNIX_EVENT_CHANNEL;
  for (int i = UNIX_EVENT_CHANNEL; i <= UNIX_EVENT_CHANNEL_2; ++i) {
    uint8_t n_free = 0;
    if (st_unix_info[i].n_channel_state.compare_exchange_strong(n_free, 1)) {
      n_channel = i;
      break;
    }
  }
  LOGD(LOG_TRANSFER, "send start n_channel_id:%d send_tag:%d", n_channel, static_cast<int>(n_code));

  unix_info_t& info = st_unix_info[n_channel];
  unix_event_info_t& ev = info.st_event;
  std::lock_guard<std::mutex> send_guard(info.st_send_lock);
  info.n_channel_state.store(1);
  if (n_code == SOCKET_DEVICE_SET_TIME) n_wait_ms = SDK_WAIT_SET_TIME_MS;

  int32_t n_result = 0;
  uint16_t n_label = 0;
  int8_t arr_frame[SDK_FRAME_DATA_MAX];
  int32_t n_frame;
  // Taken before the write: the reply is this caller's to read.
  std::unique_lock<std::mutex> read_guard(info.st_read_lock);
  info.b_caller_reads.store(true);
  {
    // The label and the request's flags change under the wait lock; the
    // write itself needs no wait lock, since no reply can carry the new
    // label before the frame is out, and an older one no longer matches.
    std::lock_guard<std::mutex> wait_guard(ev.st_wait_lock);
    n_frame = packet_data_sdk(arr_frame, p_data, n_len, n_code, static_cast<uint8_t>(n_channel));
    n_label = ev.n_lable;
    ev.b_waiting = true;
    ev.b_replied = false;
  }
  LOGD(LOG_TRANSFER, "send pack_lable:%d data_len:%d", n_label, n_frame);

  ssize_t n_written = 0;
  if (!channel_write(n_channel, arr_frame, static_cast<size_t>(n_frame), &n_written)) {
    std::lock_guard<std::mutex> wait_guard(ev.st_wait_lock);
    ev.b_waiting = false;
    LOGE(LOG_TRANSFER, "send data len error n_ret:%d", static_cast<int>(n_written));
    n_result = SDK_RESULT_SEND_ERR;
  } else {
    const bool b_replied = wait_own_reply(n_channel, n_wait_ms);
    if (!b_replied) {
      LOGE(LOG_TRANSFER, "timeout error n_ret:%d", ETIMEDOUT);
      n_result = SDK_RESULT_TIMEOUT;
      if (t_n_scope == 1) t_n_scope = 2;
    } else {
      // The stored reply stays as it is until this channel's next request:
      // no later frame is accepted once b_replied is set, and only this
      // caller reads the channel until it lets go of the read lock.
      if (p_reply && ev.n_recv_len > 0) std::memcpy(p_reply, ev.arr_buf, ev.n_recv_len);
      n_result = ev.n_err_code != 0 ? ev.n_err_code : static_cast<int32_t>(ev.n_recv_len);
      if (ev.n_err_code > 0)
        LOGE(LOG_TRANSFER, "SDK error code %d (positive) for send_tag:%d lable:%d", ev.n_err_code,
             static_cast<int>(n_code), n_label);
    }
  }
  info.b_caller_reads.store(false);
  read_guard.unlock();
  info.n_channel_state.store(0);
  LOGD(LOG_TRANSFER, "end lable:%d n_ret:%d", n_label, n_result);
  return n_result;
}

int32_t send_to_sdk(const int8_t* p_data, uint32_t n_len, Socket_Tag e_tag) {
  if (n_len > SDK_REQUEST_DATA_MAX || (n_len > 0 && p_data == nullptr)) {
    LOGE(LOG_TRANSFER, "send data len error len:%u send_tag:%d", n_len, static_cast<int>(e_tag));
    return SDK_RESULT_SEND_ERR;
  }
  unix_info_t& info = st_unix_info[UNIX_EVENT_CHANNEL];
  std::lock_guard<std::mutex> send_guard(info.st_send_lock);
  int8_t arr_frame[SDK_FRAME_DATA_MAX];
  int32_t n_frame;
  {
    std::lock_guard<std::mutex> wait_guard(info.st_event.st_wait_lock);
    n_frame = packet_data_sdk(arr_frame, p_data, n_len, static_cast<uint32_t>(e_tag),
                              UNIX_EVENT_CHANNEL);
    info.st_event.b_waiting = false;  // an answer to it is dropped
  }
  return channel_write(UNIX_EVENT_CHANNEL, arr_frame, static_cast<size_t>(n_frame))
             ? 0
             : SDK_RESULT_SEND_ERR;
}
