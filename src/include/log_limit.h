// A log line that a flood cannot repeat: the first event of its kind is
// logged at once, later ones are only counted, and the next line (at most
// one per interval) tells how many there were since the one before. The
// count of a quiet spell is told with the next event.
#pragma once
#include <time.h>

#include <cstdint>
#include <mutex>

#define LOG_LIMIT_INTERVAL_MS 60000

class log_limit {
 public:
  explicit log_limit(uint64_t n_interval_ms = LOG_LIMIT_INTERVAL_MS) : m_n_interval_ms(n_interval_ms) {}
  log_limit(const log_limit&) = delete;
  log_limit& operator=(const log_limit&) = delete;

  // Counts one event. True when its line is due; *p_n_count is then the
  // number of events since the last line, this one included.
  bool note(uint64_t* p_n_count) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t n_now = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    std::lock_guard<std::mutex> g(m_lock);
    ++m_n_count;
    if (m_b_logged && n_now - m_n_logged_ms < m_n_interval_ms) return false;
    if (p_n_count) *p_n_count = m_n_count;
    m_n_count = 0;
    m_n_logged_ms = n_now;
    m_b_logged = true;
    return true;
  }

 private:
  const uint64_t m_n_interval_ms;
  std::mutex m_lock;
  uint64_t m_n_count = 0;
  uint64_t m_n_logged_ms = 0;
  bool m_b_logged = false;
};
