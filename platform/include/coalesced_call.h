// A call that many threads ask for and one thread of its own runs, at most
// once per interval: the first request after a run wakes that thread, which
// waits out the interval (later requests only find the call due) and runs
// it. A request is followed by a run that starts after it, within about one
// interval. Meant for objects that live as long as the process (the thread
// is detached and keeps using the object).
#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

class coalesced_call {
 public:
  coalesced_call(std::function<void()> fn, int n_interval_ms) : m_fn(std::move(fn)), m_n_ms(n_interval_ms) {}
  coalesced_call(const coalesced_call&) = delete;
  coalesced_call& operator=(const coalesced_call&) = delete;

  // One atomic exchange while a run is already due.
  void request() {
    if (m_b_due.exchange(true)) return;
    std::lock_guard<std::mutex> lk(m_wake_lock);
    start_thread();
    m_wake.notify_one();
  }

  // Runs the call now on the calling thread (never beside another run).
  void run_now();

  // Runs done so far.
  unsigned long count() const { return m_n_count.load(std::memory_order_relaxed); }

 private:
  void start_thread();  // m_wake_lock held
  void loop();

  std::function<void()> m_fn;
  int m_n_ms;
  std::atomic<bool> m_b_due{false};
  std::atomic<unsigned long> m_n_count{0};
  bool m_b_started = false;  // m_wake_lock
  std::mutex m_wake_lock;
  std::condition_variable m_wake;
  std::mutex m_run_lock;
};
