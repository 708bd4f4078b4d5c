#include "main/signal_relay.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "detached_thread.h"

namespace {

void* relay_loop(void* p_arg) {
  const signal_relay_t* p_relay = static_cast<const signal_relay_t*>(p_arg);
  for (;;) {
    unsigned char n_byte = 0;
    const ssize_t n = read(p_relay->arr_pipe[0], &n_byte, 1);
    if (n == 1) p_relay->pf_act(n_byte);
    else if (n == 0 || errno != EINTR) return nullptr;
  }
}

}  // namespace

int signal_relay_start(signal_relay_t* p_relay, void (*pf_act)(int)) {
  p_relay->pf_act = pf_act;
  if (pipe2(p_relay->arr_pipe, O_CLOEXEC) != 0) return errno;
  // A handler must never block on a full pipe.
  fcntl(p_relay->arr_pipe[1], F_SETFL, O_NONBLOCK);
  return start_detached_thread(relay_loop, p_relay);
}

void signal_relay_post(const signal_relay_t* p_relay, int n_signal) {
  if (p_relay->arr_pipe[1] < 0) return;
  const int n_errno = errno;
  const unsigned char n_byte = static_cast<unsigned char>(n_signal);
  const ssize_t n = write(p_relay->arr_pipe[1], &n_byte, 1);
  (void)n;
  errno = n_errno;
}
