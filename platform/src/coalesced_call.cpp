#include "coalesced_call.h"

#include <chrono>
#include <thread>

void coalesced_call::run_now() {
  std::lock_guard<std::mutex> run(m_run_lock);
  m_fn();
  m_n_count.fetch_add(1, std::memory_order_relaxed);
}

void coalesced_call::start_thread() {
  if (m_b_started) return;
  m_b_started = true;
  std::thread([this] { loop(); }).detach();
}

void coalesced_call::loop() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lk(m_wake_lock);
      m_wake.wait(lk, [this] { return m_b_due.load(); });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(m_n_ms));
    // Cleared before the run: a request from here on asks for the next one.
    m_b_due.store(false);
    run_now();
  }
}
