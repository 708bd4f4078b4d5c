// A signal handler may only make async-signal-safe calls, so it hands the
// signal number through a pipe to a thread of its own, which acts on it at
// once, whatever the rest of the process is doing (start-up included).
#pragma once

struct signal_relay_t {
  int arr_pipe[2] = {-1, -1};
  void (*pf_act)(int) = nullptr;
};

// Opens the pipe and starts the detached thread that runs pf_act for each
// signal handed over. 0, or the error number.
int signal_relay_start(signal_relay_t* p_relay, void (*pf_act)(int));
// From a handler: hands the signal over; keeps errno. A relay that was
// never started, or whose pipe is full, drops it.
void signal_relay_post(const signal_relay_t* p_relay, int n_signal);
