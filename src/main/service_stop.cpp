#include "main/service_stop.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <iostream>

#include "device/device.h"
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
int g_arr_stop_pipe[2] = {-1, -1};

void stop_handler(int n_signal) {
  const int n_errno = errno;
  const unsigned char n_byte = static_cast<unsigned char>(n_signal);
  ssize_t n = write(g_arr_stop_pipe[1], &n_byte, 1);
  (void)n;
  errno = n_errno;
}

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

void* stop_watch(void*) {
  unsigned char n_byte = 0;
  while (read(g_arr_stop_pipe[0], &n_byte, 1) != 1) {
  }
  stop_now(n_byte);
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
  if (pipe2(g_arr_stop_pipe, O_CLOEXEC) != 0) return errno;
  pthread_t n_tid;
  pthread_attr_t st_attr;
  pthread_attr_init(&st_attr);
  pthread_attr_setdetachstate(&st_attr, PTHREAD_CREATE_DETACHED);
  const int n_err = pthread_create(&n_tid, &st_attr, stop_watch, nullptr);
  pthread_attr_destroy(&st_attr);
  if (n_err != 0) return n_err;
  struct sigaction st_act {};
  st_act.sa_handler = stop_handler;
  sigemptyset(&st_act.sa_mask);
  st_act.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &st_act, nullptr);
  sigaction(SIGINT, &st_act, nullptr);
  return 0;
}
