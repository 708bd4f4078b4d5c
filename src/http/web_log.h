// WebSocket++'s library log for the service's endpoints: the same lines in
// the same place as the library's own logger (access lines on standard
// output, error lines on standard error, "[time] [channel] text"), but an
// access line is not written or flushed on its own. Each line is formatted
// first and added in one piece to one buffer for all endpoints (their lines
// keep their order); a coalesced call writes that buffer to standard output
// and flushes it within WEB_LOG_FLUSH_MS, off the serving thread, so neither
// a request nor a frame sent costs a write of its own. A buffer that reaches
// WEB_LOG_PENDING_MAX is written by the thread that filled it. Filter (a
// type with static std::string apply(const std::string&)) rewrites each
// text before it is written: the cloud client masks its secret with it.
#pragma once
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>
#include <string>
#include <websocketpp/common/time.hpp>
#include <websocketpp/logger/levels.hpp>

#include "coalesced_call.h"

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

template <typename concurrency, typename names, typename Filter = web_log_verbatim>
class web_log {
 public:
  explicit web_log(websocketpp::log::channel_type_hint::value h = websocketpp::log::channel_type_hint::access)
      : web_log(0xffffffff, h) {}
  web_log(websocketpp::log::level c, websocketpp::log::channel_type_hint::value h)
      : m_static_channels(c), m_out(h == websocketpp::log::channel_type_hint::error ? &std::cerr : &std::cout) {}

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
