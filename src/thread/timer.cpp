#include "thread/timer.h"

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "thread/waker.h"

namespace {

using clock_type = std::chrono::steady_clock;

class service_timer {
 public:
  static service_timer& get() {
    // Never destroyed: jobs may still be waiting when the process ends.
    static service_timer* s_timer = new service_timer();
    return *s_timer;
  }
  void add(uint32_t n_delay_ms, std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> lk(m_lock);
      m_jobs.emplace(clock_type::now() + std::chrono::milliseconds(n_delay_ms), std::move(fn));
    }
    m_waker.notify();
  }

 private:
  service_timer() { std::thread([this] { run(); }).detach(); }

  void run() {
    for (;;) {
      const uint64_t n_gen = m_waker.gen();
      std::function<void()> fn;
      uint64_t n_wait_ms = thread_waker::FOREVER;
      {
        std::lock_guard<std::mutex> lk(m_lock);
        if (!m_jobs.empty()) {
          const auto now = clock_type::now();
          const auto due = m_jobs.begin()->first;
          if (due <= now) {
            fn = std::move(m_jobs.begin()->second);
            m_jobs.erase(m_jobs.begin());
          } else {
            // Rounded up, so the job is due when the wait ends.
            n_wait_ms = static_cast<uint64_t>(
                            std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count()) + 1;
          }
        }
      }
      if (fn) {
        fn();
        continue;
      }
      m_waker.wait_for(n_gen, n_wait_ms);
    }
  }

  std::mutex m_lock;
  thread_waker m_waker;
  std::multimap<clock_type::time_point, std::function<void()>> m_jobs;
};

}  // namespace

void service_timer_add(uint32_t n_delay_ms, std::function<void()> fn) {
  service_timer::get().add(n_delay_ms, std::move(fn));
}
