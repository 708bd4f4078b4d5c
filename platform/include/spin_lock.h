// Taking a mutex that many threads take for a moment each (a queue, the
// log's pending lines): a caller that finds it taken tries again for a
// short while before it sleeps. Its holders keep it for well under a
// microsecond, while sleeping and being woken costs tens of microseconds
// and, under a steady stream, lets a convoy of sleepers build up.
#pragma once
#include <mutex>

inline void spin_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
  __asm__ __volatile__("yield");
#endif
}

inline void spin_lock(std::mutex& m) {
  constexpr int SPINS = 100;
  for (int i = 0; i < SPINS; ++i) {
    if (m.try_lock()) return;
    spin_relax();
  }
  m.lock();
}

// lock_guard with spin_lock.
class spin_lock_guard {
 public:
  explicit spin_lock_guard(std::mutex& m) : m_lock(m) { spin_lock(m_lock); }
  ~spin_lock_guard() { m_lock.unlock(); }
  spin_lock_guard(const spin_lock_guard&) = delete;
  spin_lock_guard& operator=(const spin_lock_guard&) = delete;

 private:
  std::mutex& m_lock;
};
