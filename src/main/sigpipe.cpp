#include "sigpipe.h"

#include <signal.h>

#include <atomic>

#include "sdk_log.h"

namespace {
std::atomic<unsigned> g_sigpipe_count{0};
static_assert(std::atomic<unsigned>::is_always_lock_free, "the handler may only touch a lock-free counter");
}  // namespace

void SignalHandler(int n_signal) {
  signal(n_signal, SignalHandler);
  if (n_signal == SIGPIPE) g_sigpipe_count.fetch_add(1, std::memory_order_relaxed);
}

void InitSignalHandler() { signal(SIGPIPE, SignalHandler); }

unsigned sigpipe_log_pending() {
  unsigned n = g_sigpipe_count.exchange(0, std::memory_order_relaxed);
  for (unsigned i = 0; i < n; i++) LOGI(LOG_DEVICE, "Process will not exit SIGPIPE");
  return n;
}
