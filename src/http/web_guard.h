// Connection bounds of a web server: every accepted connection is counted
// per port, a connection that has not sent its request head (or WebSocket
// handshake) in time or whose body pauses too long is closed, the oldest
// such connection makes room for a new one at the limit, and a failing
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
#include <list>
#include <memory>
#include <string>

#include "log_limit.h"
#include "sdk_log.h"
#include "test_hooks.h"

// From accept to the end of the request head or handshake.
#define WEB_HEAD_TIMEOUT_MS 10000
// Longest pause between two reads of a request body.
#define WEB_BODY_IDLE_MS 30000
// Slowest upload body kept: after the body pause above, every further
// second needs this many bytes received on average. A body trickling in
// slower would keep the one-upload flag from everyone else.
#define WEB_UPLOAD_MIN_RATE (64u * 1024u)
// Connections of one port at once (fewer when descriptors are short).
#define WEB_PORT_CONNECTIONS_MAX 256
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
  // An upload body: when its first byte could come (0: no upload) and how
  // many have come since.
  std::atomic<uint64_t> n_upload_start_ms{0};
  std::atomic<uint64_t> n_upload_bytes{0};
  void touch(int n_phase_now) {
    n_last_ms.store(web_now_ms());
    n_phase.store(n_phase_now);
  }
  void upload_bytes(uint64_t n_bytes) {
    if (n_upload_start_ms.load() == 0) n_upload_start_ms.store(web_now_ms());
    n_upload_bytes.store(n_bytes);
  }
  // The upload has taken longer than the body pause plus a second per
  // WEB_UPLOAD_MIN_RATE bytes received.
  bool upload_too_slow(uint64_t n_now) const {
    const uint64_t n_start = n_upload_start_ms.load();
    if (n_start == 0 || n_now <= n_start) return false;
    return n_now - n_start > web_body_idle_ms() + n_upload_bytes.load() * 1000u / WEB_UPLOAD_MIN_RATE;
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
  };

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
    // accepts, at the limit and on the timer. An entry's weak reference
    // keeps its ended connection's memory (the 64 KiB read buffer with it)
    // until it goes, so ended ones may not pile up behind a long-lived one.
    // The bound is read again at each sweep (a getrlimit call), not per
    // accept: a changed descriptor limit counts within WEB_SWEEP_ACCEPTS
    // accepts or WEB_SWEEP_MS.
    while (!m_conns.empty() && m_conns.front().wp_con.expired()) m_conns.pop_front();
    if (++m_n_since_sweep >= WEB_SWEEP_ACCEPTS || m_conns.size() >= m_n_max) sweep_now();
    if (m_conns.size() >= m_n_max && !evict_oldest_waiting()) {
      m_n_refused++;
      con->terminate(websocketpp::lib::error_code());
    } else {
      web_set_keepalive(con->get_raw_socket().native_handle());
      auto p_act = std::make_shared<web_activity>();
      p_act->touch(web_activity::HEAD);
      con->get_request().set_activity(p_act);
      con->get_request().set_peer(web_peer_address(con));
      m_conns.push_back(entry_t{con, p_act, web_now_ms()});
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

  // Closes the oldest connection still sending its head; false when none.
  bool evict_oldest_waiting() {
    for (auto it = m_conns.begin(); it != m_conns.end(); ++it) {
      if (it->p_act->n_phase.load() != web_activity::HEAD) continue;
      connection_ptr con = it->wp_con.lock();
      m_conns.erase(it);
      m_n_evicted++;
      if (con) con->terminate(websocketpp::lib::error_code());
      return true;
    }
    return false;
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
      } else if (con && n_phase == web_activity::BODY && it->p_act->upload_too_slow(n_now)) {
        LOGE(LOG_CENTRAL_CTRL, "%s: upload body slower than %u bytes/s (%lu bytes in %lu ms), connection closed",
             m_name, WEB_UPLOAD_MIN_RATE, static_cast<unsigned long>(it->p_act->n_upload_bytes.load()),
             static_cast<unsigned long>(n_now - it->p_act->n_upload_start_ms.load()));
        b_close = true;
      }
      if (!con || b_close) {
        it = m_conns.erase(it);
        if (con) con->terminate(websocketpp::lib::error_code());
      } else {
        ++it;
      }
    }
    if ((m_n_head_timeouts || m_n_evicted || m_n_refused) &&
        (m_n_note_ms == 0 || n_now - m_n_note_ms >= 60000)) {
      LOGE(LOG_CENTRAL_CTRL,
           "%s: closed %lu connections without a request in %lu ms, %lu for newer ones, refused %lu "
           "(limit %lu)",
           m_name, static_cast<unsigned long>(m_n_head_timeouts), static_cast<unsigned long>(web_head_timeout_ms()),
           static_cast<unsigned long>(m_n_evicted), static_cast<unsigned long>(m_n_refused),
           static_cast<unsigned long>(m_n_max));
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
