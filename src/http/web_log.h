// WebSocket++'s library log for the service's endpoints. Access lines are
// the library's own ("[time] [channel] text" on standard output), but an
// access line is not written or flushed on its own. Each line is formatted
// first and added in one piece to one buffer for all endpoints (their lines
// keep their order); a coalesced call writes that buffer to standard output
// and flushes it within WEB_LOG_FLUSH_MS, off the serving thread, so neither
// a request nor a frame sent costs a write of its own. A buffer that reaches
// WEB_LOG_PENDING_MAX is written by the thread that filled it. Error lines
// go to the service's log at ERROR instead (standard error is in no log
// export), each kind at most once a minute with a count. Filter (a type
// with static std::string apply(const std::string&)) rewrites each text
// before it is written: the cloud client masks its secret with it.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <websocketpp/common/time.hpp>
#include <websocketpp/logger/levels.hpp>

#include "coalesced_call.h"
#include "log_limit.h"
#include "sdk_log.h"
#include "test_hooks.h"

struct web_log_verbatim {
  static const std::string& apply(const std::string& s) { return s; }
};

#define WEB_LOG_FLUSH_MS 50
#define WEB_LOG_PENDING_MAX (64u * 1024u)

// Lines for standard output not yet written; one for all endpoints, never
// destroyed (what is left at exit is written then).
struct web_log_pending_t {
  std::mutex m_add_lock;    // m_text
  std::string m_text;
  std::mutex m_write_lock;  // m_spare, and the order of writes
  std::string m_spare;
};

inline void web_log_drain_stdout();

inline web_log_pending_t& web_log_pending() {
  static web_log_pending_t* p = [] {
    web_log_pending_t* q = new web_log_pending_t;
    std::atexit(web_log_drain_stdout);
    return q;
  }();
  return *p;
}

// Writes what the endpoints added so far to standard output and flushes it.
inline void web_log_drain_stdout() {
  web_log_pending_t& pend = web_log_pending();
  std::lock_guard<std::mutex> order(pend.m_write_lock);
  {
    std::lock_guard<std::mutex> add(pend.m_add_lock);
    pend.m_text.swap(pend.m_spare);
  }
  if (!pend.m_spare.empty()) std::cout.write(pend.m_spare.data(), static_cast<std::streamsize>(pend.m_spare.size()));
  std::cout.flush();
  pend.m_spare.clear();  // its capacity serves the next swap
}

// Runs web_log_drain_stdout; one for all endpoints, never destroyed.
inline coalesced_call& web_log_flusher() {
  static coalesced_call* p = new coalesced_call([] { web_log_drain_stdout(); }, WEB_LOG_FLUSH_MS);
  return *p;
}

// Kinds of error line told apart; the ones past them share one limit.
#define WEB_LOG_ERROR_KINDS_MAX 64
// Bytes of a line's text that name its kind, at most.
#define WEB_LOG_ERROR_KIND_LEN 80

// The library's error lines for the service's log: the first of each kind
// at once, later ones counted, and the next line (at most one an interval)
// tells how many there were since the one before. A kind is the channel
// and the text before its first ": " (the library puts an address, a code
// or an error's text after it), so a client that resets every connection
// costs one line a minute, and other kinds still get theirs.
class web_log_error_notes {
 public:
  explicit web_log_error_notes(uint64_t n_interval_ms = LOG_LIMIT_INTERVAL_MS)
      : m_n_interval_ms(n_interval_ms), m_others(n_interval_ms) {}
  web_log_error_notes(const web_log_error_notes&) = delete;
  web_log_error_notes& operator=(const web_log_error_notes&) = delete;

  // Counts one line; true when it is due, with *p_line the text to log.
  bool note(const char* p_channel, const std::string& str_text, std::string* p_line) {
    std::string str_kind(p_channel);
    str_kind += '\n';
    str_kind.append(str_text, 0, std::min<size_t>(str_text.find(": "), WEB_LOG_ERROR_KIND_LEN));
    log_limit* p_limit = &m_others;
    {
      std::lock_guard<std::mutex> g(m_lock);
      auto it = m_kinds.find(str_kind);
      if (it == m_kinds.end() && m_kinds.size() < WEB_LOG_ERROR_KINDS_MAX)
        it = m_kinds.emplace(str_kind, std::unique_ptr<log_limit>(new log_limit(m_n_interval_ms))).first;
      if (it != m_kinds.end()) p_limit = it->second.get();
    }
    uint64_t n_count = 0;
    if (!p_limit->note(&n_count)) return false;
    *p_line = "web library [";
    *p_line += p_channel;
    *p_line += "] ";
    *p_line += str_text;
    if (n_count > 1) *p_line += " (" + std::to_string(n_count) + " such since the last line)";
    return true;
  }

 private:
  const uint64_t m_n_interval_ms;
  std::mutex m_lock;  // m_kinds
  std::map<std::string, std::unique_ptr<log_limit>> m_kinds;
  log_limit m_others;
};

typedef void (*web_log_error_sink_fn)(const std::string& str_line);

inline void web_log_to_service_log(const std::string& str_line) { LOGE(LOG_TCP, "%s", str_line.c_str()); }

// Where a due error line goes: the service's log (a unit test puts its own).
inline std::atomic<web_log_error_sink_fn>& web_log_error_sink() {
  static std::atomic<web_log_error_sink_fn> s_sink{web_log_to_service_log};
  return s_sink;
}

// One for all endpoints, never destroyed.
inline web_log_error_notes& web_log_errors() {
  static web_log_error_notes* p = new web_log_error_notes(
      static_cast<uint64_t>(test_hook_bound("CTRLHUB_TEST_WEB_LOG_ERROR_MS", LOG_LIMIT_INTERVAL_MS)));
  return *p;
}

inline void web_log_error_line(const char* p_channel, const std::string& str_text) {
  std::string str_line;
  if (web_log_errors().note(p_channel, str_text, &str_line)) web_log_error_sink().load()(str_line);
}

template <typename concurrency, typename names, typename Filter = web_log_verbatim>
class web_log {
 public:
  explicit web_log(websocketpp::log::channel_type_hint::value h = websocketpp::log::channel_type_hint::access)
      : web_log(0xffffffff, h) {}
  web_log(websocketpp::log::level c, websocketpp::log::channel_type_hint::value h)
      : m_static_channels(c), m_b_error(h == websocketpp::log::channel_type_hint::error), m_out(&std::cout) {}

  // Where access lines go; error lines go to the service's log.
  void set_ostream(std::ostream* out = &std::cout) { m_out = out; }

  void set_channels(websocketpp::log::level channels) {
    if (channels == names::none) {
      clear_channels(names::all);
      return;
    }
    m_dynamic_channels.fetch_or(channels & m_static_channels, std::memory_order_relaxed);
  }

  void clear_channels(websocketpp::log::level channels) {
    m_dynamic_channels.fetch_and(~channels, std::memory_order_relaxed);
  }

  void write(websocketpp::log::level channel, std::string const& msg) {
    if (!dynamic_test(channel)) return;
    if (m_b_error) {
      web_log_error_line(names::channel_name(channel), Filter::apply(msg));
      return;
    }
    std::string str_line;
    str_line.reserve(msg.size() + 48);
    str_line += '[';
    append_time(str_line);
    str_line += "] [";
    str_line += names::channel_name(channel);
    str_line += "] ";
    str_line += Filter::apply(msg);
    str_line += '\n';
    if (m_out == &std::cout) {
      web_log_pending_t& pend = web_log_pending();
      bool b_full;
      {
        std::lock_guard<std::mutex> add(pend.m_add_lock);
        pend.m_text += str_line;
        b_full = pend.m_text.size() >= WEB_LOG_PENDING_MAX;
      }
      if (b_full) {
        web_log_drain_stdout();
      } else {
        web_log_flusher().request();
      }
      return;
    }
    scoped_lock_type lock(m_lock);
    m_out->write(str_line.data(), static_cast<std::streamsize>(str_line.size()));
    m_out->flush();
  }

  // The library sends its development lines through here many times per
  // connection: an inactive channel costs no copy of the text.
  void write(websocketpp::log::level channel, char const* msg) {
    if (!dynamic_test(channel)) return;
    write(channel, std::string(msg));
  }

  constexpr bool static_test(websocketpp::log::level channel) const { return (channel & m_static_channels) != 0; }

  // Asked about twenty times per connection: no lock.
  bool dynamic_test(websocketpp::log::level channel) {
    return (channel & m_dynamic_channels.load(std::memory_order_relaxed)) != 0;
  }

 private:
  typedef typename concurrency::scoped_lock_type scoped_lock_type;
  typedef typename concurrency::mutex_type mutex_type;

  // Local time to the second, formatted once a second per thread.
  static void append_time(std::string& out) {
    thread_local std::time_t t_last = -1;
    thread_local char arr_text[24] = "Unknown";
    const std::time_t t = std::time(nullptr);
    if (t != t_last) {
      std::tm lt = websocketpp::lib::localtime(t);
      if (std::strftime(arr_text, sizeof(arr_text), "%Y-%m-%d %H:%M:%S", &lt) == 0)
        std::snprintf(arr_text, sizeof(arr_text), "Unknown");
      t_last = t;
    }
    out += arr_text;
  }

  mutex_type m_lock;
  const websocketpp::log::level m_static_channels;
  const bool m_b_error;
  std::atomic<websocketpp::log::level> m_dynamic_channels{0};
  std::ostream* m_out;
};

// The library channels the service's endpoints log: every access and error
// channel but frame payloads.
template <class Endpoint>
void web_log_service_channels(Endpoint& ep) {
  ep.set_error_channels(websocketpp::log::elevel::all);
  ep.set_access_channels(websocketpp::log::alevel::all);
  ep.clear_access_channels(websocketpp::log::alevel::frame_payload);
}
