#include "main/service_stop.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "device/device.h"
#include "main/signal_relay.h"
#include "sdk_log.h"
#if __has_include("http/web_server.h")
#include "http/web_server.h"
#define CTRLHUB_STOP_WEB_SERVER 1
#endif
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define CTRLHUB_LEAK_CHECK 1
#endif

namespace {

// What the servers get to finish a running request before the process ends.
const int k_server_stop_ms = 1200;
// Exit status of a stop whose leak check found leaks (the sanitizer's own).
const int k_leak_status = 23;

// The handler only hands the signal over: any thread may take it, and
// only async-signal-safe calls may run there.
signal_relay_t g_stop_relay;

void stop_handler(int n_signal) { signal_relay_post(&g_stop_relay, n_signal); }

[[noreturn]] void stop_now(int n_signal) {
  LOGI(LOG_INIT, "signal %d: stopping", n_signal);
#ifdef CTRLHUB_STOP_WEB_SERVER
  if (web_server_stop(k_server_stop_ms) != 0) LOGE(LOG_INIT, "web servers still busy, stopping anyway");
#endif
  // The one write that may follow its answer: the item cache's pending
  // changes.
  Device::vi_cache_flush();
  LOGI(LOG_INIT, "stopped");
  const bool b_leaks = service_leak_check();
  sdk_log_fini();
  std::cout.flush();
  std::cerr.flush();
  fflush(nullptr);
  _exit(b_leaks ? k_leak_status : 0);
}

}  // namespace

bool service_leak_check() {
#ifdef CTRLHUB_LEAK_CHECK
  return __lsan_do_recoverable_leak_check() != 0;
#else
  return false;
#endif
}

int service_stop_install() {
  const int n_err = signal_relay_start(&g_stop_relay, stop_now);
  if (n_err != 0) return n_err;
  struct sigaction st_act {};
  st_act.sa_handler = stop_handler;
  sigemptyset(&st_act.sa_mask);
  st_act.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &st_act, nullptr);
  sigaction(SIGINT, &st_act, nullptr);
  return 0;
}
