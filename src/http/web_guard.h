// Connection bounds of a web server: every accepted connection is counted
// per port, per client address and per IPv6 /64, a connection that has not
// sent its request head (or WebSocket handshake) in time, whose body pauses
// too long or comes too slowly, or whose answer outlives the opening time
// limit is closed, the unfinished connection that made the least progress
// lately makes room for a new one at the limits (a host that closes its own
// connections before their grace is out is judged at once), and a failing
// accept backs off instead of spinning. All of it runs on the server's own
// thread.
#pragma once
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <boost/system/error_code.hpp>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "log_limit.h"
#include "sdk_log.h"
#include "test_hooks.h"

// From the start of reading a request until its answer has been written.
#define WEB_OPEN_TIMEOUT_MS 3600000
// From accept to the end of the request head or handshake.
#define WEB_HEAD_TIMEOUT_MS 10000
// Longest pause between two reads of a request body.
#define WEB_BODY_IDLE_MS 30000
// Slowest request body kept, an upload's too: once under way for a window,
// the bytes of its last window, at least this many a second of it. Half of
// 1 KiB/s, so a client on a slow link still gets its body through; one
// trickling in slower would hold its slot (or the one-upload flag) for as
// long as it likes. Judged over the last window, not since the start: a
// body sent fast once buys no hours.
#define WEB_BODY_MIN_RATE 512u
#define WEB_BODY_WINDOW_MS 30000
#define WEB_BODY_BUCKETS 30
// A refused request whose body was still coming: how long the server reads
// and drops what the client still sends after the answer (its sending side
// shut) before it closes, so that the client reads the answer instead of a
// reset.
#define WEB_LINGER_MS 4000
// Connections of one port at once (fewer when descriptors are short).
#define WEB_PORT_CONNECTIONS_MAX 256
// Of them, one client address holds at most this part (a quarter), counted
// from the accept: one host cannot take the port from everyone else.
#define WEB_ADDRESS_CONNECTIONS_DIVISOR 4
// The IPv6 addresses of one /64 (one host or one LAN segment: a host may
// take as many as it likes) together hold at most this part (a half).
#define WEB_GROUP_CONNECTIONS_DIVISOR 2
// Progress of a connection: bytes received or sent in the last
// WEB_PROGRESS_BUCKETS x WEB_PROGRESS_BUCKET_MS (4 s).
#define WEB_PROGRESS_BUCKET_MS 500
#define WEB_PROGRESS_BUCKETS 8
#define WEB_PROGRESS_WINDOW_MS (WEB_PROGRESS_BUCKET_MS * WEB_PROGRESS_BUCKETS)
// A new connection is not judged by its progress for this long: it has
// had no time to make any.
#define WEB_GRACE_MS 2000
// The pace that counts as normal: a byte within 10 ms (100 bytes/s). The
// part of the window before a young connection's accept counts at it.
#define WEB_NORMAL_PACE_MS 10
// An address whose connection was closed for its progress gets no grace
// for this long: a host that reconnects at once is judged at once.
#define WEB_NOTICE_MS 10000
// An address, or an IPv6 /64, whose connections ended themselves this
// many times within WEB_NOTICE_MS without a request read whole goes on
// notice for WEB_NOTICE_MS as well: a host that closes its own connections
// inside the grace and connects again would never be judged. A browser's
// unused preconnects or a tab closed mid-request stay below it.
#define WEB_CHURN_ENDS 3u
// An address whose request was read whole within this long is spared
// when every candidate is within its grace (while another is open), and
// keeps its grace inside a /64 on notice.
#define WEB_REQUEST_RECENT_MS 10000
// Records of addresses (or groups) that hold no connection, kept beyond
// four per slot.
#define WEB_NOTICE_RECORDS_MAX 4096
// Descriptors kept for the SDK channels, files and everything else.
#define WEB_FD_RESERVE 64
#define WEB_SWEEP_MS 250
#define WEB_SWEEP_ACCEPTS 16
#define WEB_ACCEPT_BACKOFF_MIN_MS 50
#define WEB_ACCEPT_BACKOFF_MAX_MS 1000
// Longest time sent data of a connection may stay unacknowledged
// (TCP_USER_TIMEOUT, every connection): a client that left without a FIN,
// or keeps its receive window shut, gives its slots back within it instead
// of after TCP's own 15 minutes of retries.
#define WEB_USER_TIMEOUT_MS 60000
// TCP keepalive of every accepted connection: a peer that went silent with
// nothing sent to it (a WebSocket on 18102 gets no reports) is probed after
// this idle time, then at the interval, and ended once TCP_USER_TIMEOUT has
// passed since its last answer (60 s).
#define WEB_KEEPALIVE_IDLE_S 30
#define WEB_KEEPALIVE_INTERVAL_S 10
#define WEB_KEEPALIVE_PROBES 6

inline uint64_t web_now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

inline uint64_t web_body_idle_ms();
inline uint64_t web_body_window_ms();

// Bytes counted in the last n buckets of a given length: a burst is
// forgotten once the window has passed it.
template <size_t N>
class web_window {
 public:
  void add(uint64_t n_bytes, uint64_t n_now_ms, uint64_t n_bucket_ms) {
    const uint64_t n_idx = n_now_ms / n_bucket_ms;
    bucket_t& b = m_arr[n_idx % N];
    if (b.n_idx != n_idx + 1) {
      b.n_idx = n_idx + 1;
      b.n_bytes = 0;
    }
    b.n_bytes += n_bytes;
  }
  uint64_t in_window(uint64_t n_now_ms, uint64_t n_bucket_ms) const {
    const uint64_t n_idx = n_now_ms / n_bucket_ms + 1;
    uint64_t n_sum = 0;
    for (const bucket_t& b : m_arr)
      if (b.n_idx != 0 && b.n_idx <= n_idx && b.n_idx + N > n_idx) n_sum += b.n_bytes;
    return n_sum;
  }

 private:
  struct bucket_t {
    uint64_t n_idx = 0;  // bucket number + 1; 0: never used
    uint64_t n_bytes = 0;
  };
  bucket_t m_arr[N];
};

// Bytes a connection moved (received or sent) in the last
// WEB_PROGRESS_WINDOW_MS, in buckets: a burst at the start is forgotten
// once the window has passed it, so it buys no minutes.
class web_progress {
 public:
  void add(uint64_t n_bytes, uint64_t n_now_ms) { m_window.add(n_bytes, n_now_ms, WEB_PROGRESS_BUCKET_MS); }
  uint64_t in_window(uint64_t n_now_ms) const { return m_window.in_window(n_now_ms, WEB_PROGRESS_BUCKET_MS); }

 private:
  web_window<WEB_PROGRESS_BUCKETS> m_window;
};

// A server's time in which it could read: the wall clock less the time a
// handler held its thread (a route waiting up to 5 s for the device-control
// process, a mirror up to 30 s for the peer). Meanwhile the server reads
// nothing, so bodies are judged by this clock. Used on the server's thread
// only; the clock never goes back.
class web_served_clock {
 public:
  uint64_t now(uint64_t n_wall_ms) const {
    return n_wall_ms - m_n_held_ms - (m_n_hold_from_ms ? n_wall_ms - m_n_hold_from_ms : 0);
  }
  uint64_t now() const { return now(web_now_ms()); }
  void hold_begin(uint64_t n_wall_ms) {
    if (!m_n_hold_from_ms) m_n_hold_from_ms = n_wall_ms;
  }
  void hold_end(uint64_t n_wall_ms) {
    if (m_n_hold_from_ms) m_n_held_ms += n_wall_ms - m_n_hold_from_ms;
    m_n_hold_from_ms = 0;
  }

 private:
  uint64_t m_n_held_ms = 0;
  uint64_t m_n_hold_from_ms = 0;  // 0: not held now
};

// Holds a server's clock while it lives (a handler's run).
class web_hold_scope {
 public:
  explicit web_hold_scope(web_served_clock& clock) : m_clock(clock) { m_clock.hold_begin(web_now_ms()); }
  ~web_hold_scope() { m_clock.hold_end(web_now_ms()); }
  web_hold_scope(const web_hold_scope&) = delete;
  web_hold_scope& operator=(const web_hold_scope&) = delete;

 private:
  web_served_clock& m_clock;
};

// Whether a body is too slow: under way for a whole window (served time)
// and fewer than n_min_rate bytes a second of the window in its last one.
inline bool web_body_too_slow(uint64_t n_under_way_ms, uint64_t n_window_bytes, uint64_t n_window_ms,
                              uint32_t n_min_rate) {
  return n_under_way_ms >= n_window_ms && n_window_bytes * 1000u < static_cast<uint64_t>(n_min_rate) * n_window_ms;
}

// Bytes held in memory by request bodies of all connections (18103 holds
// none: it serves no request).
inline std::atomic<size_t>& web_bodies_held() {
  static std::atomic<size_t> s_n{0};
  return s_n;
}

// A request body as it comes, in served time (web_served_clock).
class web_body_meter {
 public:
  // n more bytes came at n_now (any number, 0 too, at the end of the head).
  void read(uint64_t n_bytes, uint64_t n_now) {
    if (m_n_start_ms.load() == 0) m_n_start_ms.store(n_now ? n_now : 1);
    m_n_last_ms.store(n_now);
    m_n_bytes.store(m_n_bytes.load() + n_bytes);
    m_window.add(n_bytes, n_now, bucket_ms());
  }
  uint64_t idle_ms(uint64_t n_now) const { return since(m_n_last_ms.load(), n_now); }
  bool too_slow(uint64_t n_now) const {
    if (m_n_start_ms.load() == 0) return false;
    return web_body_too_slow(since(m_n_start_ms.load(), n_now), m_window.in_window(n_now, bucket_ms()),
                             bucket_ms() * WEB_BODY_BUCKETS, WEB_BODY_MIN_RATE);
  }
  uint64_t bytes() const { return m_n_bytes.load(); }
  uint64_t under_way_ms(uint64_t n_now) const { return since(m_n_start_ms.load(), n_now); }
  uint64_t window_bytes(uint64_t n_now) const { return m_window.in_window(n_now, bucket_ms()); }

  // Bytes of this body counted in web_bodies_held(); release() gives them
  // back once (at the request's end, or when its body is closed to make
  // room).
  void hold(size_t n) {
    m_n_held.fetch_add(n);
    web_bodies_held().fetch_add(n);
  }
  size_t held() const { return m_n_held.load(); }
  void release() { web_bodies_held().fetch_sub(m_n_held.exchange(0)); }

 private:
  static uint64_t bucket_ms() { return std::max<uint64_t>(1, web_body_window_ms() / WEB_BODY_BUCKETS); }
  static uint64_t since(uint64_t n_from, uint64_t n_now) { return n_from && n_now > n_from ? n_now - n_from : 0; }
  std::atomic<uint64_t> m_n_start_ms{0};  // 0: no body yet
  std::atomic<uint64_t> m_n_last_ms{0};
  std::atomic<uint64_t> m_n_bytes{0};
  std::atomic<size_t> m_n_held{0};
  web_window<WEB_BODY_BUCKETS> m_window;
};

// What the request reader, the answer writer and the open handler tell the
// guard about their connection. The phases and times are atomics; the
// progress window is used on the server's thread only, as all of them are.
struct web_activity {
  // OPEN: a WebSocket, never closed for a newer connection. ANSWER: the
  // request has been read and its answer is being made or written.
  enum phase_e { HEAD = 0, BODY = 1, ANSWER = 2, OPEN = 3 };
  std::atomic<uint64_t> n_last_ms{0};
  std::atomic<int> n_phase{HEAD};
  // When the first byte of the request was read, and when the request was
  // read whole (0: not yet).
  std::atomic<uint64_t> n_read_ms{0};
  std::atomic<uint64_t> n_done_ms{0};
  // The reader answered the request with an error (400, 413, 503): the
  // server ends the connection, not its client.
  std::atomic<bool> b_refused{false};
  web_progress progress;
  web_body_meter body;
  // The request was refused before its body was read: the close lingers.
  std::atomic<bool> b_linger{false};
  // The server's clock bodies are judged by (null: the wall clock).
  const web_served_clock* p_clock = nullptr;
  // Closes the body with the least progress lately for this one at the
  // bound of all bodies; false when none can go (set by the guard).
  std::function<bool()> fn_body_room;
  void touch(int n_phase_now) {
    const uint64_t n_now = web_now_ms();
    n_last_ms.store(n_now);
    n_phase.store(n_phase_now);
    if (n_phase_now >= ANSWER && n_done_ms.load() == 0 && !b_refused.load()) n_done_ms.store(n_now);
  }
  // n bytes received or sent now.
  void moved(uint64_t n_bytes) {
    const uint64_t n_now = web_now_ms();
    n_last_ms.store(n_now);
    if (n_bytes && n_read_ms.load() == 0) n_read_ms.store(n_now);
    progress.add(n_bytes, n_now);
  }
  void refused() { b_refused.store(true); }
  uint64_t served_now() const { return p_clock ? p_clock->now() : web_now_ms(); }
};

// The client group an address counts in beside its own share: an IPv6
// address by its /64 (a link-local one by its /64 and interface), which one
// host or one LAN segment owns whole; an IPv4 address (an IPv4-mapped one
// too) by itself. Text that is no address is its own group.
inline std::string web_address_group(const std::string& str_addr) {
  boost::system::error_code ec;
  const boost::asio::ip::address addr = boost::asio::ip::make_address(str_addr, ec);
  if (ec) return str_addr;
  if (addr.is_v4()) return addr.to_string();
  const boost::asio::ip::address_v6 v6 = addr.to_v6();
  if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
  boost::asio::ip::address_v6::bytes_type arr = v6.to_bytes();
  std::fill(arr.begin() + 8, arr.end(), 0);
  return boost::asio::ip::address_v6(arr, v6.is_link_local() ? v6.scope_id() : 0).to_string() + "/64";
}

// The connections of one address (or one group) that ended themselves,
// closed by their client before a request was read whole: WEB_CHURN_ENDS
// of them within WEB_NOTICE_MS put it on notice for WEB_NOTICE_MS.
class web_churn {
 public:
  void ended(uint64_t n_now) {
    if (m_arr_ms[0] != 0 && n_now - m_arr_ms[0] < WEB_NOTICE_MS) m_n_until_ms = n_now + WEB_NOTICE_MS;
    for (size_t i = 0; i + 1 < WEB_CHURN_ENDS - 1; i++) m_arr_ms[i] = m_arr_ms[i + 1];
    m_arr_ms[WEB_CHURN_ENDS - 2] = n_now;
  }
  bool noticed(uint64_t n_now) const { return m_n_until_ms > n_now; }
  // A connection of it closed for a newer one while on notice.
  void renew(uint64_t n_now) { m_n_until_ms = n_now + WEB_NOTICE_MS; }
  // Whether anything of it still counts: a notice, or an end that a later
  // one could count with.
  bool live(uint64_t n_now) const {
    return noticed(n_now) || (m_arr_ms[WEB_CHURN_ENDS - 2] != 0 && n_now - m_arr_ms[WEB_CHURN_ENDS - 2] < WEB_NOTICE_MS);
  }

 private:
  uint64_t m_arr_ms[WEB_CHURN_ENDS - 1] = {};  // the latest ends but one, oldest first (0: none)
  uint64_t m_n_until_ms = 0;
};

// One unfinished connection (head, body or answer) that could make room,
// as the victim rule sees it.
struct web_candidate {
  uint64_t n_age_ms = 0;   // since its accept
  uint64_t n_bytes = 0;    // moved in the progress window
  uint64_t n_idle_ms = 0;  // since its last byte
  size_t n_held = 0;       // connections its address (or group) holds
  bool b_noticed = false;  // its address had a connection closed for its progress lately
  bool b_churned = false;  // its address is on notice for connections that ended themselves
  bool b_group_churned = false;  // its /64 is (an IPv4 address: the same as b_churned)
  bool b_requested = false;      // a request of its address was read whole lately
};

// A candidate's progress: its bytes in the window, and the part of the
// window before its accept at the normal pace.
inline uint64_t web_progress_score(const web_candidate& c) {
  const uint64_t n_unlived = c.n_age_ms < WEB_PROGRESS_WINDOW_MS ? WEB_PROGRESS_WINDOW_MS - c.n_age_ms : 0;
  return c.n_bytes + n_unlived / WEB_NORMAL_PACE_MS;
}

// Whether a candidate has had the time for its first byte at the normal
// pace (an honest newcomer's request may not have been read yet).
inline bool web_candidate_started(const web_candidate& c) {
  return c.n_bytes != 0 || c.n_age_ms >= WEB_NORMAL_PACE_MS;
}

// Whether a candidate loses its grace to connections that ended themselves:
// its address's, or its /64's unless a request of its own address was read
// lately (so each address of a /64 that rotates its addresses pays one
// request for its grace), once it has had the time for its first byte.
inline bool web_candidate_churning(const web_candidate& c) {
  return (c.b_churned || (c.b_group_churned && !c.b_requested)) && web_candidate_started(c);
}

// Whether a candidate is judged by its progress: past its grace, of an
// address on notice for its progress, or churning.
inline bool web_candidate_judged(const web_candidate& c) {
  return c.b_noticed || c.n_age_ms >= WEB_GRACE_MS || web_candidate_churning(c);
}

// Within the grace: which candidates give way first (the lowest rank
// present). An address with a request read lately never goes while
// another can; of the rest, those of an address or /64 on notice first.
inline int web_grace_rank(const web_candidate& c) {
  return (c.b_requested ? 2 : 0) + (c.b_churned || c.b_group_churned ? 0 : 1);
}

// Which connection makes room for a newcomer whose address (or group)
// holds n_new_held already, as the index into v: the judged candidate with
// the least progress (then the one whose address or group holds the most,
// as n_held counts, the one idle the longest, the oldest); when every
// candidate is within its grace, of the lowest grace rank the youngest of
// the address that holds the most. -1 refuses the newcomer: when its own
// address holds more than any candidate's (its connections are open
// WebSockets), or there is no candidate.
inline long web_pick_victim(const std::vector<web_candidate>& v, size_t n_new_held) {
  long n_pick = -1;
  for (size_t i = 0; i < v.size(); i++) {
    const web_candidate& c = v[i];
    if (!web_candidate_judged(c)) continue;
    if (n_pick < 0) {
      n_pick = static_cast<long>(i);
      continue;
    }
    const web_candidate& p = v[static_cast<size_t>(n_pick)];
    const uint64_t n_c = web_progress_score(c), n_p = web_progress_score(p);
    if (n_c != n_p) {
      if (n_c < n_p) n_pick = static_cast<long>(i);
    } else if (c.n_held != p.n_held) {
      if (c.n_held > p.n_held) n_pick = static_cast<long>(i);
    } else if (c.n_idle_ms != p.n_idle_ms) {
      if (c.n_idle_ms > p.n_idle_ms) n_pick = static_cast<long>(i);
    } else if (c.n_age_ms > p.n_age_ms) {
      n_pick = static_cast<long>(i);
    }
  }
  if (n_pick >= 0) return n_pick;
  size_t n_most = 0;
  int n_rank = 3;
  for (const web_candidate& c : v) {
    n_most = std::max(n_most, c.n_held);
    n_rank = std::min(n_rank, web_grace_rank(c));
  }
  if (v.empty() || n_new_held > n_most) return -1;
  n_most = 0;
  for (const web_candidate& c : v)
    if (web_grace_rank(c) == n_rank) n_most = std::max(n_most, c.n_held);
  for (size_t i = 0; i < v.size(); i++) {
    if (web_grace_rank(v[i]) != n_rank || v[i].n_held != n_most) continue;
    if (n_pick < 0 || v[i].n_age_ms < v[static_cast<size_t>(n_pick)].n_age_ms) n_pick = static_cast<long>(i);
  }
  return n_pick;
}

// Raises the descriptor soft limit to the hard one (once per process).
inline void web_raise_fd_limit() {
  rlimit st{};
  if (getrlimit(RLIMIT_NOFILE, &st) != 0 || st.rlim_cur >= st.rlim_max) return;
  rlim_t n_old = st.rlim_cur;
  st.rlim_cur = st.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &st) == 0)
    LOGI(LOG_CENTRAL_CTRL, "descriptor limit raised from %lu to %lu", static_cast<unsigned long>(n_old),
         static_cast<unsigned long>(st.rlim_cur));
}

// Connections one port may hold: the configured bound, within an even
// share of the descriptors left after the reserve (two ports).
inline size_t web_port_connections_max() {
  static const long s_n_cfg = test_hook_bound("CTRLHUB_TEST_WEB_CONNECTIONS", WEB_PORT_CONNECTIONS_MAX);
  size_t n_max = static_cast<size_t>(s_n_cfg);
  rlimit st{};
  if (getrlimit(RLIMIT_NOFILE, &st) == 0 && st.rlim_cur != RLIM_INFINITY) {
    const long n_share = (static_cast<long>(st.rlim_cur) - WEB_FD_RESERVE) / 2;
    n_max = std::min<size_t>(n_max, static_cast<size_t>(std::max(1L, n_share)));
  }
  return n_max;
}

inline uint64_t web_head_timeout_ms() {
  static const long s_n = test_hook_bound("CTRLHUB_TEST_WEB_HEAD_TIMEOUT_MS", WEB_HEAD_TIMEOUT_MS);
  return static_cast<uint64_t>(s_n);
}

inline uint64_t web_body_idle_ms() {
  static const long s_n = test_hook_bound("CTRLHUB_TEST_WEB_BODY_IDLE_MS", WEB_BODY_IDLE_MS);
  return static_cast<uint64_t>(s_n);
}

inline uint64_t web_body_window_ms() {
  static const long s_n = test_hook_bound("CTRLHUB_TEST_WEB_BODY_WINDOW_MS", WEB_BODY_WINDOW_MS);
  return static_cast<uint64_t>(s_n);
}

inline uint64_t web_open_timeout_ms() {
  static const long s_n = test_hook_bound("CTRLHUB_TEST_WEB_OPEN_TIMEOUT_MS", WEB_OPEN_TIMEOUT_MS);
  return static_cast<uint64_t>(s_n);
}

// TCP_USER_TIMEOUT of every connection; the older name, from when only
// WebSockets had it, is still read.
inline unsigned web_user_timeout_ms() {
  static const long s_n = test_hook_bound(
      "CTRLHUB_TEST_WEB_TCP_USER_TIMEOUT_MS", test_hook_bound("CTRLHUB_TEST_WEB_WS_USER_TIMEOUT_MS", WEB_USER_TIMEOUT_MS));
  return static_cast<unsigned>(s_n);
}

// The keepalive idle time; the interval is a third of it (at least 1 s).
inline int web_keepalive_idle_s() {
  static const long s_n = test_hook_bound("CTRLHUB_TEST_WEB_KEEPALIVE_IDLE_S", WEB_KEEPALIVE_IDLE_S);
  return static_cast<int>(s_n);
}

// Turns keepalive and TCP_USER_TIMEOUT on for an accepted socket; a
// failure is logged (at most once a minute) and the connection served all
// the same. The user timeout ends a peer that stops acknowledging: one gone
// without a FIN, or one that keeps its receive window shut on an answer.
inline void web_set_keepalive(int n_fd) {
  const int n_on = 1, n_idle = web_keepalive_idle_s();
  const int n_interval = std::max(1, n_idle * WEB_KEEPALIVE_INTERVAL_S / WEB_KEEPALIVE_IDLE_S);
  const int n_probes = WEB_KEEPALIVE_PROBES;
  const unsigned n_user_timeout_ms = web_user_timeout_ms();
  if (setsockopt(n_fd, SOL_SOCKET, SO_KEEPALIVE, &n_on, sizeof(n_on)) == 0 &&
      setsockopt(n_fd, IPPROTO_TCP, TCP_KEEPIDLE, &n_idle, sizeof(n_idle)) == 0 &&
      setsockopt(n_fd, IPPROTO_TCP, TCP_KEEPINTVL, &n_interval, sizeof(n_interval)) == 0 &&
      setsockopt(n_fd, IPPROTO_TCP, TCP_KEEPCNT, &n_probes, sizeof(n_probes)) == 0 &&
      setsockopt(n_fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &n_user_timeout_ms, sizeof(n_user_timeout_ms)) == 0)
    return;
  static log_limit s_note;
  uint64_t n_count = 0;
  if (s_note.note(&n_count))
    LOGE(LOG_CENTRAL_CTRL, "TCP keepalive or user timeout not set: %s (%lu times since the last note)",
         strerror(errno), static_cast<unsigned long>(n_count));
}

// A connection's client address as a key: an IPv4 client of the
// dual-stack socket by its IPv4 address; empty when it cannot be read.
template <class ConPtr>
std::string web_peer_address(const ConPtr& con) {
  boost::system::error_code ec;
  boost::asio::ip::address addr = con->get_raw_socket().remote_endpoint(ec).address();
  if (ec) return "";
  if (addr.is_v6() && addr.to_v6().is_v4_mapped())
    addr = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, addr.to_v6());
  return addr.to_string();
}

template <class S>
class web_guard {
 public:
  typedef typename S::connection_ptr connection_ptr;
  typedef typename S::connection_type connection_type;

  web_guard(S* s, const char* p_name) : m_s(s), m_name(p_name) {}

  // Starts this round's accept chain and sweep; chains of an earlier round
  // end at their next step.
  void start_round() {
    ++m_n_round;
    m_n_backoff_ms = 0;
    m_n_max = web_port_connections_max();
    accept_next(m_n_round);
    sweep_later(m_n_round);
  }

  // Held while a handler runs on the server's thread.
  web_served_clock& served_clock() { return m_clock; }

 private:
  // What one client address (or one group) holds of this port, and what
  // it did lately.
  struct holder_t {
    size_t n_held = 0;
    uint64_t n_notice_until_ms = 0;  // addresses only: no grace until then
    uint64_t n_request_ms = 0;       // addresses only: its last request read whole
    web_churn churn;                 // its connections that ended themselves

    bool requested(uint64_t n_now) const { return n_request_ms != 0 && n_now - n_request_ms < WEB_REQUEST_RECENT_MS; }
    // Worth its record while it holds nothing.
    bool live(uint64_t n_now) const { return n_notice_until_ms > n_now || requested(n_now) || churn.live(n_now); }
  };
  typedef std::unordered_map<std::string, holder_t> holders_t;

  struct entry_t {
    std::weak_ptr<connection_type> wp_con;
    std::shared_ptr<web_activity> p_act;
    uint64_t n_accept_ms;
    std::string str_addr;  // empty: not known, counted in no share
    std::string str_group;
    holder_t* p_addr;  // null with the address unknown
    holder_t* p_group;
  };
  typedef typename std::list<entry_t>::iterator entry_it;

  // Where room is made: among the connections of one address, of one
  // group, or of the whole port; or among the bodies held in memory, at the
  // bound of all bodies.
  enum scope_e { SCOPE_ADDRESS, SCOPE_GROUP, SCOPE_PORT, SCOPE_BODIES };

  void accept_next(uint64_t n_round) {
    if (n_round != m_n_round) return;
    websocketpp::lib::error_code ec;
    connection_ptr con = m_s->get_connection();
    if (!con) {
      backoff(n_round, "cannot create a connection");
      return;
    }
    m_s->async_accept(websocketpp::lib::static_pointer_cast<typename S::transport_con_type>(con),
                      [this, con, n_round](websocketpp::lib::error_code const& ec_accept) {
                        accepted(con, ec_accept, n_round);
                      },
                      ec);
    if (ec) con->terminate(websocketpp::lib::error_code());  // not listening: the round ends
  }

  static size_t held_by(const holders_t& m, const std::string& str_key) {
    auto it = m.find(str_key);
    return it == m.end() ? 0 : it->second.n_held;
  }

  void accepted(connection_ptr con, websocketpp::lib::error_code const& ec, uint64_t n_round) {
    if (ec) {
      con->terminate(ec);
      if (ec == websocketpp::error::operation_canceled || n_round != m_n_round) return;
      // Out of descriptors (or another accept failure): try again later
      // rather than at once, and say so in the log once a minute.
      backoff(n_round, ec.message().c_str());
      return;
    }
    m_n_backoff_ms = 0;
    // Connections mostly end in the order they came: the ended ones at the
    // front go at each accept, the whole list every WEB_SWEEP_ACCEPTS
    // accepts, at the limits and on the timer. An entry's weak reference
    // keeps its ended connection's memory (the 64 KiB read buffer with it)
    // until it goes, so ended ones may not pile up behind a long-lived one.
    // The bound is read again at each sweep (a getrlimit call), not per
    // accept: a changed descriptor limit counts within WEB_SWEEP_ACCEPTS
    // accepts or WEB_SWEEP_MS.
    while (!m_conns.empty() && m_conns.front().wp_con.expired()) ended(m_conns.begin(), web_now_ms());
    const std::string str_addr = web_peer_address(con);
    const std::string str_group = str_addr.empty() ? std::string() : web_address_group(str_addr);
    const bool b_known = !str_addr.empty();
    auto addr_full = [&] { return b_known && held_by(m_addrs, str_addr) >= address_share_max(); };
    auto group_full = [&] { return b_known && held_by(m_groups, str_group) >= group_share_max(); };
    if (++m_n_since_sweep >= WEB_SWEEP_ACCEPTS || m_conns.size() >= m_n_max || addr_full() || group_full())
      sweep_now();
    // An address at its share makes room from its own connections, a group
    // at its share from the group's, the port at its bound from all.
    bool b_room = true;
    if (addr_full()) b_room = make_room(SCOPE_ADDRESS, str_addr, str_group);
    if (b_room && group_full()) b_room = make_room(SCOPE_GROUP, str_addr, str_group);
    if (b_room && m_conns.size() >= m_n_max) b_room = make_room(SCOPE_PORT, str_addr, str_group);
    if (!b_room) {
      m_n_refused++;
      con->terminate(websocketpp::lib::error_code());
    } else {
      web_set_keepalive(con->get_raw_socket().native_handle());
      auto p_act = std::make_shared<web_activity>();
      p_act->touch(web_activity::HEAD);
      p_act->p_clock = &m_clock;
      p_act->fn_body_room = [this, p_raw = p_act.get(), str_addr, str_group] {
        return make_room(SCOPE_BODIES, str_addr, str_group, p_raw);
      };
      con->get_request().set_activity(p_act);
      con->set_linger_source(p_act);
      con->get_request().set_peer(str_addr);
      holder_t* p_addr = nullptr;
      holder_t* p_group = nullptr;
      if (b_known) {
        // (References into an unordered_map outlive its rehashes.)
        p_addr = &m_addrs[str_addr];
        p_group = &m_groups[str_group];
        p_addr->n_held++;
        p_group->n_held++;
      }
      m_conns.push_back(entry_t{con, p_act, web_now_ms(), str_addr, str_group, p_addr, p_group});
      con->start();
    }
    accept_next(n_round);
  }

  void backoff(uint64_t n_round, const char* p_why) {
    m_n_backoff_ms = m_n_backoff_ms == 0 ? WEB_ACCEPT_BACKOFF_MIN_MS
                                         : std::min<long>(m_n_backoff_ms * 2, WEB_ACCEPT_BACKOFF_MAX_MS);
    uint64_t n_failures = 0;
    if (m_accept_note.note(&n_failures))
      LOGE(LOG_CENTRAL_CTRL, "%s: accept failed (%s), %lu times since the last note; retrying in %ld ms",
           m_name, p_why, static_cast<unsigned long>(n_failures), m_n_backoff_ms);
    m_s->set_timer(m_n_backoff_ms, [this, n_round](websocketpp::lib::error_code const&) { accept_next(n_round); });
  }

  // Connections one address, and the addresses of one group, may hold of
  // this port.
  size_t address_share_max() const { return std::max<size_t>(1, m_n_max / WEB_ADDRESS_CONNECTIONS_DIVISOR); }
  size_t group_share_max() const { return std::max<size_t>(1, m_n_max / WEB_GROUP_CONNECTIONS_DIVISOR); }

  // Records of addresses (or groups) that hold nothing are kept while
  // there are not too many of them (one per connection, from a host that
  // takes a new address each time).
  bool room_for_idle(const holders_t& m) const { return m.size() <= 4 * m_n_max + WEB_NOTICE_RECORDS_MAX; }

  // Notes what the entry's request got to in its address's record.
  static void note_request(const entry_t& e) {
    const uint64_t n_done = e.p_act->n_done_ms.load();
    if (e.p_addr && n_done > e.p_addr->n_request_ms) e.p_addr->n_request_ms = n_done;
  }

  // Removes an entry and gives its place in its shares back. An address
  // or group with something still counting keeps its record (the sweep
  // drops it later).
  entry_it drop(entry_it it) {
    if (it->p_addr) {
      const uint64_t n_now = web_now_ms();
      note_request(*it);
      if (--it->p_addr->n_held == 0 && (!it->p_addr->live(n_now) || !room_for_idle(m_addrs)))
        m_addrs.erase(it->str_addr);
      if (--it->p_group->n_held == 0 && (!it->p_group->live(n_now) || !room_for_idle(m_groups)))
        m_groups.erase(it->str_group);
    }
    return m_conns.erase(it);
  }

  // Removes an entry whose connection has ended without the guard: closed
  // by its client (or the kernel) before its request was read whole, it
  // counts as one of its address's and group's own ends. (The reader's
  // refusals, and what the guard closes, never count.)
  entry_it ended(entry_it it, uint64_t n_now) {
    if (it->p_addr && it->p_act->n_done_ms.load() == 0 && !it->p_act->b_refused.load()) {
      it->p_addr->churn.ended(n_now);
      it->p_group->churn.ended(n_now);
    }
    return drop(it);
  }

  // Closes an unfinished connection (head, body or answer being written)
  // of the scope for a newcomer from str_addr, by web_pick_victim: the
  // one with the least progress lately, past its grace. False when the
  // newcomer is to be refused instead (open WebSockets are never closed
  // for a newer connection).
  // At the bound of all bodies (p_for's body needs room), the bodies still
  // coming that hold memory: one whose last byte has come is never closed.
  bool make_room(scope_e n_scope, const std::string& str_addr, const std::string& str_group,
                 const web_activity* p_for = nullptr) {
    const uint64_t n_now = web_now_ms();
    m_cands.clear();
    m_cand_its.clear();
    // Requests read whole since the last look, on any connection of their
    // address.
    for (const entry_t& e : m_conns) note_request(e);
    for (auto it = m_conns.begin(); it != m_conns.end(); ++it) {
      const int n_phase = it->p_act->n_phase.load();
      if (n_phase == web_activity::OPEN || it->wp_con.expired()) continue;
      if (n_scope == SCOPE_ADDRESS && (!it->p_addr || it->str_addr != str_addr)) continue;
      if (n_scope == SCOPE_GROUP && (!it->p_group || it->str_group != str_group)) continue;
      if (n_scope == SCOPE_BODIES &&
          (n_phase != web_activity::BODY || it->p_act.get() == p_for || it->p_act->body.held() == 0))
        continue;
      web_candidate c;
      c.n_age_ms = n_now - std::min(n_now, it->n_accept_ms);
      c.n_bytes = it->p_act->progress.in_window(n_now);
      c.n_idle_ms = n_now - std::min(n_now, it->p_act->n_last_ms.load());
      // At the port's bound the group that holds the most gives way;
      // within a group or an address, the address.
      const bool b_port_wide = n_scope == SCOPE_PORT || n_scope == SCOPE_BODIES;
      const holder_t* p_holder = b_port_wide ? it->p_group : it->p_addr;
      c.n_held = p_holder ? p_holder->n_held : 1;
      if (it->p_addr) {
        c.b_noticed = it->p_addr->n_notice_until_ms > n_now;
        c.b_churned = it->p_addr->churn.noticed(n_now);
        c.b_group_churned = it->p_group->churn.noticed(n_now);
        c.b_requested = it->p_addr->requested(n_now);
      }
      m_cands.push_back(c);
      m_cand_its.push_back(it);
    }
    size_t n_new_held = 0;
    if (!str_addr.empty())
      n_new_held = n_scope == SCOPE_PORT || n_scope == SCOPE_BODIES ? held_by(m_groups, str_group)
                                                                      : held_by(m_addrs, str_addr);
    const long n_pick = web_pick_victim(m_cands, n_new_held);
    if (n_pick < 0) return false;
    entry_it it_pick = m_cand_its[static_cast<size_t>(n_pick)];
    // Closed for its progress: its address reconnecting at once is judged
    // at once. (One closed within its grace is not put on notice: the
    // honest client of a port full of newcomers is not to pay for it.)
    const web_candidate& c_pick = m_cands[static_cast<size_t>(n_pick)];
    if (it_pick->p_addr && web_candidate_judged(c_pick)) notice(it_pick->p_addr, n_now);
    // Closed for churning: the notice lasts on while its connections no
    // longer live to end themselves.
    if (web_candidate_churning(c_pick)) {
      if (c_pick.b_churned) it_pick->p_addr->churn.renew(n_now);
      if (c_pick.b_group_churned && !c_pick.b_requested) it_pick->p_group->churn.renew(n_now);
    }
    connection_ptr con = it_pick->wp_con.lock();
    // Its memory is free for the newcomer now, not once the connection has
    // gone.
    it_pick->p_act->body.release();
    drop(it_pick);
    m_n_evicted++;
    if (con) close_now(con);
    return true;
  }

  // Closes a connection the guard no longer counts, a lingering close
  // ended too.
  static void close_now(const connection_ptr& con) {
    con->cut_linger();
    con->terminate(websocketpp::lib::error_code());
  }

  // Puts an address on notice (its record outlives its connections only
  // while there is room for idle records, see drop).
  static void notice(holder_t* p_addr, uint64_t n_now) { p_addr->n_notice_until_ms = n_now + WEB_NOTICE_MS; }

  // Drops gone connections and closes those that waited too long.
  void sweep_now() {
    m_n_since_sweep = 0;
    m_n_max = web_port_connections_max();
    const uint64_t n_now = web_now_ms();
    const uint64_t n_served = m_clock.now(n_now);
    for (auto it = m_conns.begin(); it != m_conns.end();) {
      connection_ptr con = it->wp_con.lock();
      const int n_phase = it->p_act->n_phase.load();
      bool b_close = false;
      if (con && n_phase == web_activity::HEAD && n_now - it->n_accept_ms >= web_head_timeout_ms()) {
        m_n_head_timeouts++;
        b_close = true;
      } else if (con && n_phase == web_activity::BODY && it->p_act->body.idle_ms(n_served) >= web_body_idle_ms()) {
        LOGE(LOG_CENTRAL_CTRL, "%s: request body idle for %lu ms, connection closed", m_name,
             static_cast<unsigned long>(it->p_act->body.idle_ms(n_served)));
        b_close = true;
      } else if (con && n_phase == web_activity::BODY && it->p_act->body.too_slow(n_served)) {
        uint64_t n_count = 0;
        if (m_slow_note.note(&n_count))
          LOGE(LOG_CENTRAL_CTRL,
               "%s: request body of %s slower than %u bytes/s over the last %lu ms (%lu bytes of %lu in %lu ms), "
               "connection closed; %lu such since the last note",
               m_name, it->str_addr.c_str(), WEB_BODY_MIN_RATE, static_cast<unsigned long>(web_body_window_ms()),
               static_cast<unsigned long>(it->p_act->body.window_bytes(n_served)),
               static_cast<unsigned long>(it->p_act->body.bytes()),
               static_cast<unsigned long>(it->p_act->body.under_way_ms(n_served)),
               static_cast<unsigned long>(n_count));
        b_close = true;
      } else if (con && n_phase == web_activity::ANSWER && n_now - read_start_ms(*it) >= web_open_timeout_ms()) {
        // The library's own timer stops with a deferred (file) answer: the
        // opening time limit holds for it here.
        m_n_open_timeouts++;
        b_close = true;
      }
      if (!con) {
        it = ended(it, n_now);
      } else if (b_close) {
        it = drop(it);
        close_now(con);
      } else {
        ++it;
      }
    }
    for (holders_t* p_m : {&m_addrs, &m_groups}) {
      for (auto it = p_m->begin(); it != p_m->end();) {
        if (it->second.n_held == 0 && !it->second.live(n_now)) {
          it = p_m->erase(it);
        } else {
          ++it;
        }
      }
    }
    if ((m_n_head_timeouts || m_n_evicted || m_n_refused || m_n_open_timeouts) &&
        (m_n_note_ms == 0 || n_now - m_n_note_ms >= 60000)) {
      LOGE(LOG_CENTRAL_CTRL,
           "%s: closed %lu connections without a request in %lu ms, %lu for newer ones, %lu answers past %lu ms; "
           "refused %lu (limit %lu, %lu per address, %lu per IPv6 /64)",
           m_name, static_cast<unsigned long>(m_n_head_timeouts), static_cast<unsigned long>(web_head_timeout_ms()),
           static_cast<unsigned long>(m_n_evicted), static_cast<unsigned long>(m_n_open_timeouts),
           static_cast<unsigned long>(web_open_timeout_ms()), static_cast<unsigned long>(m_n_refused),
           static_cast<unsigned long>(m_n_max), static_cast<unsigned long>(address_share_max()),
           static_cast<unsigned long>(group_share_max()));
      m_n_head_timeouts = m_n_evicted = m_n_refused = m_n_open_timeouts = 0;
      m_n_note_ms = n_now;
    }
  }

  // The opening time limit counts from the first byte of the request.
  static uint64_t read_start_ms(const entry_t& e) {
    const uint64_t n_read = e.p_act->n_read_ms.load();
    return n_read != 0 ? n_read : e.n_accept_ms;
  }

  void sweep_later(uint64_t n_round) {
    m_s->set_timer(WEB_SWEEP_MS, [this, n_round](websocketpp::lib::error_code const& ec) {
      if (ec || n_round != m_n_round) return;
      sweep_now();
      sweep_later(n_round);
    });
  }

  S* m_s;
  const char* m_name;
  web_served_clock m_clock;
  std::list<entry_t> m_conns;
  holders_t m_addrs;   // entries of m_conns by client address, and idle addresses whose record counts
  holders_t m_groups;  // entries of m_conns by client group, and idle groups whose record counts
  std::vector<web_candidate> m_cands;  // make_room's, kept for their memory
  std::vector<entry_it> m_cand_its;
  log_limit m_slow_note;
  uint64_t m_n_round = 0;
  long m_n_backoff_ms = 0;
  log_limit m_accept_note;
  uint64_t m_n_head_timeouts = 0;
  uint64_t m_n_evicted = 0;
  uint64_t m_n_refused = 0;
  uint64_t m_n_open_timeouts = 0;
  uint64_t m_n_note_ms = 0;
  unsigned m_n_since_sweep = 0;
  size_t m_n_max = 1;  // web_port_connections_max() at the last sweep
};
