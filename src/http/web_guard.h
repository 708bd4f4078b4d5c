// Connection bounds of a web server: every accepted connection is counted
// per port and per client address, a connection that has not sent its
// request head (or WebSocket handshake) in time or whose body pauses too
// long or comes too slowly is closed, an unfinished request makes room for a
// new connection at the limits, and a failing accept backs off instead of
// spinning. All of it runs on the server's own thread.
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
#include <list>
#include <memory>
#include <string>

#include "address_share.h"
#include "log_limit.h"
#include "sdk_log.h"
#include "test_hooks.h"

// From accept to the end of the request head or handshake.
#define WEB_HEAD_TIMEOUT_MS 10000
// Longest pause between two reads of a request body.
#define WEB_BODY_IDLE_MS 30000
// Slowest request body kept: after the body pause above, every further
// second needs this many bytes received on average. Half of 1 KiB/s, so a
// client on a slow link still gets its body through; a body trickling in
// slower would hold its connection slot for as long as it likes.
#define WEB_BODY_MIN_RATE 512u
// The same for an upload body: one trickling in slower would keep the
// one-upload flag from everyone else.
#define WEB_UPLOAD_MIN_RATE (64u * 1024u)
// Connections of one port at once (fewer when descriptors are short).
#define WEB_PORT_CONNECTIONS_MAX 256
// Of them, one client address holds at most this part (a quarter), counted
// from the accept: one host cannot take the port from everyone else.
#define WEB_ADDRESS_CONNECTIONS_DIVISOR 4
// Descriptors kept for the SDK channels, files and everything else.
#define WEB_FD_RESERVE 64
#define WEB_SWEEP_MS 250
#define WEB_SWEEP_ACCEPTS 16
#define WEB_ACCEPT_BACKOFF_MIN_MS 50
#define WEB_ACCEPT_BACKOFF_MAX_MS 1000
// Longest time sent data of a WebSocket connection may stay unacknowledged
// (TCP_USER_TIMEOUT): a client that left without a FIN gives its slots back
// within it instead of after TCP's own 15 minutes of retries.
#define WEB_WS_USER_TIMEOUT_MS 60000
// TCP keepalive of every accepted connection: a peer that went silent with
// nothing sent to it (a WebSocket on 18102 gets no reports) is probed after
// this idle time, then at the interval, and ended when the probes go
// unanswered: after 30 + 6 x 10 = 90 s, or once TCP_USER_TIMEOUT has
// passed since its last answer where that is set (60 s).
#define WEB_KEEPALIVE_IDLE_S 30
#define WEB_KEEPALIVE_INTERVAL_S 10
#define WEB_KEEPALIVE_PROBES 6

inline uint64_t web_now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

inline uint64_t web_body_idle_ms();

// What the request reader tells the guard about its connection.
struct web_activity {
  enum phase_e { HEAD = 0, BODY = 1, DONE = 2 };
  std::atomic<uint64_t> n_last_ms{0};
  std::atomic<int> n_phase{HEAD};
  // A request body: when its first byte could come (0: no body yet), how
  // many have come since and the slowest average it may keep.
  std::atomic<uint64_t> n_body_start_ms{0};
  std::atomic<uint64_t> n_body_bytes{0};
  std::atomic<uint32_t> n_body_min_rate{WEB_BODY_MIN_RATE};
  void touch(int n_phase_now) {
    n_last_ms.store(web_now_ms());
    n_phase.store(n_phase_now);
  }
  void body_bytes(uint64_t n_bytes, uint32_t n_min_rate) {
    if (n_body_start_ms.load() == 0) {
      n_body_min_rate.store(n_min_rate);
      n_body_start_ms.store(web_now_ms());
    }
    n_body_bytes.store(n_bytes);
  }
  // The body has taken longer than the body pause plus a second per
  // n_body_min_rate bytes received.
  bool body_too_slow(uint64_t n_now) const {
    const uint64_t n_start = n_body_start_ms.load();
    if (n_start == 0 || n_now <= n_start) return false;
    return n_now - n_start > web_body_idle_ms() + n_body_bytes.load() * 1000u / n_body_min_rate.load();
  }
};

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

inline unsigned web_ws_user_timeout_ms() {
  static const long s_n = test_hook_bound("CTRLHUB_TEST_WEB_WS_USER_TIMEOUT_MS", WEB_WS_USER_TIMEOUT_MS);
  return static_cast<unsigned>(s_n);
}

// The keepalive idle time; the interval is a third of it (at least 1 s).
inline int web_keepalive_idle_s() {
  static const long s_n = test_hook_bound("CTRLHUB_TEST_WEB_KEEPALIVE_IDLE_S", WEB_KEEPALIVE_IDLE_S);
  return static_cast<int>(s_n);
}

// Turns keepalive on for an accepted socket; a failure is logged (at most
// once a minute) and the connection served all the same.
inline void web_set_keepalive(int n_fd) {
  const int n_on = 1, n_idle = web_keepalive_idle_s();
  const int n_interval = std::max(1, n_idle * WEB_KEEPALIVE_INTERVAL_S / WEB_KEEPALIVE_IDLE_S);
  const int n_probes = WEB_KEEPALIVE_PROBES;
  if (setsockopt(n_fd, SOL_SOCKET, SO_KEEPALIVE, &n_on, sizeof(n_on)) == 0 &&
      setsockopt(n_fd, IPPROTO_TCP, TCP_KEEPIDLE, &n_idle, sizeof(n_idle)) == 0 &&
      setsockopt(n_fd, IPPROTO_TCP, TCP_KEEPINTVL, &n_interval, sizeof(n_interval)) == 0 &&
      setsockopt(n_fd, IPPROTO_TCP, TCP_KEEPCNT, &n_probes, sizeof(n_probes)) == 0)
    return;
  static log_limit s_note;
  uint64_t n_count = 0;
  if (s_note.note(&n_count))
    LOGE(LOG_CENTRAL_CTRL, "TCP keepalive not set: %s (%lu times since the last note)", strerror(errno),
         static_cast<unsigned long>(n_count));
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

 private:
  struct entry_t {
    std::weak_ptr<connection_type> wp_con;
    std::shared_ptr<web_activity> p_act;
    uint64_t n_accept_ms;
    std::string str_addr;  // empty: not known, counted in no address's share
  };
  typedef typename std::list<entry_t>::iterator entry_it;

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
    while (!m_conns.empty() && m_conns.front().wp_con.expired()) drop(m_conns.begin());
    const std::string str_addr = web_peer_address(con);
    const bool b_share_full = !str_addr.empty() && m_held.held(str_addr) >= address_share_max();
    if (++m_n_since_sweep >= WEB_SWEEP_ACCEPTS || m_conns.size() >= m_n_max || b_share_full) sweep_now();
    // An address at its share makes room from its own requests; at the
    // port's bound the address that holds the most does.
    bool b_room = true;
    if (!str_addr.empty() && m_held.held(str_addr) >= address_share_max()) b_room = evict_unfinished(&str_addr);
    if (b_room && m_conns.size() >= m_n_max) b_room = evict_unfinished(nullptr);
    if (!b_room) {
      m_n_refused++;
      con->terminate(websocketpp::lib::error_code());
    } else {
      web_set_keepalive(con->get_raw_socket().native_handle());
      auto p_act = std::make_shared<web_activity>();
      p_act->touch(web_activity::HEAD);
      con->get_request().set_activity(p_act);
      con->get_request().set_peer(str_addr);
      if (!str_addr.empty()) m_held.take(str_addr, 1, SIZE_MAX);  // within its share, judged above
      m_conns.push_back(entry_t{con, p_act, web_now_ms(), str_addr});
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

  // Connections one address may hold of this port.
  size_t address_share_max() const { return std::max<size_t>(1, m_n_max / WEB_ADDRESS_CONNECTIONS_DIVISOR); }

  // Removes an entry and gives its place in its address's share back.
  entry_it drop(entry_it it) {
    if (!it->str_addr.empty()) m_held.give_back(it->str_addr, 1);
    return m_conns.erase(it);
  }

  // Closes an unfinished request (head or body) to make room: one of
  // *p_addr, or (p_addr null) one of the address that holds the most
  // connections; of those the oldest still sending its head, else the
  // oldest sending its body. So hosts that each hold a few cannot close the
  // upload of one that holds fewer. False when there is none (open
  // WebSockets and answers being written are never closed for a newer
  // connection).
  bool evict_unfinished(const std::string* p_addr) {
    entry_it it_pick = m_conns.end();
    size_t n_pick_held = 0;
    bool b_pick_head = false;
    for (auto it = m_conns.begin(); it != m_conns.end(); ++it) {
      const int n_phase = it->p_act->n_phase.load();
      if (n_phase == web_activity::DONE || it->wp_con.expired()) continue;
      if (p_addr && it->str_addr != *p_addr) continue;
      const size_t n_held = p_addr || it->str_addr.empty() ? 1 : m_held.held(it->str_addr);
      const bool b_head = n_phase == web_activity::HEAD;
      if (it_pick == m_conns.end() || n_held > n_pick_held || (n_held == n_pick_held && b_head && !b_pick_head)) {
        it_pick = it;
        n_pick_held = n_held;
        b_pick_head = b_head;
      }
    }
    if (it_pick == m_conns.end()) return false;
    connection_ptr con = it_pick->wp_con.lock();
    drop(it_pick);
    m_n_evicted++;
    if (con) con->terminate(websocketpp::lib::error_code());
    return true;
  }

  // Drops gone connections and closes those that waited too long.
  void sweep_now() {
    m_n_since_sweep = 0;
    m_n_max = web_port_connections_max();
    const uint64_t n_now = web_now_ms();
    for (auto it = m_conns.begin(); it != m_conns.end();) {
      connection_ptr con = it->wp_con.lock();
      const int n_phase = it->p_act->n_phase.load();
      bool b_close = false;
      if (con && n_phase == web_activity::HEAD && n_now - it->n_accept_ms >= web_head_timeout_ms()) {
        m_n_head_timeouts++;
        b_close = true;
      } else if (con && n_phase == web_activity::BODY && n_now - it->p_act->n_last_ms.load() >= web_body_idle_ms()) {
        LOGE(LOG_CENTRAL_CTRL, "%s: request body idle for %lu ms, connection closed", m_name,
             static_cast<unsigned long>(n_now - it->p_act->n_last_ms.load()));
        b_close = true;
      } else if (con && n_phase == web_activity::BODY && it->p_act->body_too_slow(n_now)) {
        uint64_t n_count = 0;
        if (m_slow_note.note(&n_count))
          LOGE(LOG_CENTRAL_CTRL,
               "%s: request body of %s slower than %u bytes/s (%lu bytes in %lu ms), connection closed; %lu such "
               "since the last note",
               m_name, it->str_addr.c_str(), it->p_act->n_body_min_rate.load(),
               static_cast<unsigned long>(it->p_act->n_body_bytes.load()),
               static_cast<unsigned long>(n_now - it->p_act->n_body_start_ms.load()),
               static_cast<unsigned long>(n_count));
        b_close = true;
      }
      if (!con || b_close) {
        it = drop(it);
        if (con) con->terminate(websocketpp::lib::error_code());
      } else {
        ++it;
      }
    }
    if ((m_n_head_timeouts || m_n_evicted || m_n_refused) &&
        (m_n_note_ms == 0 || n_now - m_n_note_ms >= 60000)) {
      LOGE(LOG_CENTRAL_CTRL,
           "%s: closed %lu connections without a request in %lu ms, %lu for newer ones, refused %lu "
           "(limit %lu, %lu per address)",
           m_name, static_cast<unsigned long>(m_n_head_timeouts), static_cast<unsigned long>(web_head_timeout_ms()),
           static_cast<unsigned long>(m_n_evicted), static_cast<unsigned long>(m_n_refused),
           static_cast<unsigned long>(m_n_max), static_cast<unsigned long>(address_share_max()));
      m_n_head_timeouts = m_n_evicted = m_n_refused = 0;
      m_n_note_ms = n_now;
    }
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
  std::list<entry_t> m_conns;
  address_share m_held;  // entries of m_conns by client address
  log_limit m_slow_note;
  uint64_t m_n_round = 0;
  long m_n_backoff_ms = 0;
  log_limit m_accept_note;
  uint64_t m_n_head_timeouts = 0;
  uint64_t m_n_evicted = 0;
  uint64_t m_n_refused = 0;
  uint64_t m_n_note_ms = 0;
  unsigned m_n_since_sweep = 0;
  size_t m_n_max = 1;  // web_port_connections_max() at the last sweep
};
