// One waiting primitive: a thread sleeps until the nearest deadline, a
// change that another thread signals, or a stop. A change signalled while
// the waiting thread is busy is kept (a generation count), so none is lost:
// read gen() before looking at the state, then wait for that generation.
//
// Loops that wait for a flag or state the service itself changes wait on
// the waker its writers notify; periodic loops sleep on it too, so a stop
// ends their pause at once.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>

class thread_waker {
 public:
  static constexpr uint64_t FOREVER = std::numeric_limits<uint64_t>::max();

  uint64_t gen() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_gen;
  }
  // A change: wakes every waiter.
  void notify() {
    {
      std::lock_guard<std::mutex> g(m_lock);
      ++m_gen;
    }
    m_cv.notify_all();
  }
  // Every wait returns at once from now until restart().
  void stop() {
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_stopped = true;
      ++m_gen;
    }
    m_cv.notify_all();
  }
  void restart() {
    std::lock_guard<std::mutex> g(m_lock);
    m_stopped = false;
  }
  bool stopped() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_stopped;
  }

  // Sleeps at most n_ms (FOREVER: no limit) until the generation moves past
  // n_gen or the waker is stopped. True when it moved (or was stopped),
  // false when the time ran out first.
  bool wait_for(uint64_t n_gen, uint64_t n_ms) {
    std::unique_lock<std::mutex> lk(m_lock);
    auto moved = [&] { return m_gen != n_gen || m_stopped; };
    if (n_ms == FOREVER) {
      m_cv.wait(lk, moved);
      return true;
    }
    return m_cv.wait_for(lk, std::chrono::milliseconds(n_ms), moved);
  }

  // The pause of a periodic loop: n_ms unless stopped (changes do not cut
  // it short). False when stopped.
  bool sleep_for(uint64_t n_ms) {
    std::unique_lock<std::mutex> lk(m_lock);
    return !m_cv.wait_for(lk, std::chrono::milliseconds(n_ms), [&] { return m_stopped; });
  }

  // Waits until b_ready() holds, looking again at every change and at least
  // every n_recheck_ms (for state nobody signals yet). False when stopped.
  template <class Ready>
  bool wait_until_ready(Ready b_ready, uint64_t n_recheck_ms = FOREVER) {
    for (;;) {
      const uint64_t n_gen = gen();
      if (stopped()) return false;
      if (b_ready()) return true;
      wait_for(n_gen, n_recheck_ms);
    }
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  uint64_t m_gen = 0;
  bool m_stopped = false;
};

// A value whose every store notifies a waker, so a loop waiting for it
// wakes on the change instead of polling.
template <class T>
class waker_value {
 public:
  waker_value(thread_waker& w, T v) : m_waker(w), m_value(v) {}
  T load() const { return m_value.load(); }
  void store(T v) {
    m_value.store(v);
    m_waker.notify();
  }
  waker_value& operator=(T v) {
    store(v);
    return *this;
  }
  operator T() const { return load(); }
  thread_waker& waker() const { return m_waker; }

 private:
  thread_waker& m_waker;
  std::atomic<T> m_value;
};
