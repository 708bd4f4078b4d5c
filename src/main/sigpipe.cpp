#include "sigpipe.h"

#include <signal.h>

#include "main/signal_relay.h"
#include "sdk_log.h"

namespace {

signal_relay_t g_sigpipe_relay;

void log_sigpipe(int) { LOGI(LOG_DEVICE, "Process will not exit SIGPIPE"); }

}  // namespace

void SignalHandler(int n_signal) {
  signal(n_signal, SignalHandler);
  if (n_signal == SIGPIPE) signal_relay_post(&g_sigpipe_relay, n_signal);
}

void InitSignalHandler() {
  if (g_sigpipe_relay.pf_act == nullptr) signal_relay_start(&g_sigpipe_relay, log_sigpipe);
  signal(SIGPIPE, SignalHandler);
}
