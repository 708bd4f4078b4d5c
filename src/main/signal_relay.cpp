#include "main/signal_relay.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>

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
  pthread_t n_tid;
  pthread_attr_t st_attr;
  pthread_attr_init(&st_attr);
  pthread_attr_setdetachstate(&st_attr, PTHREAD_CREATE_DETACHED);
  const int n_err = pthread_create(&n_tid, &st_attr, relay_loop, p_relay);
  pthread_attr_destroy(&st_attr);
  return n_err;
}

void signal_relay_post(const signal_relay_t* p_relay, int n_signal) {
  if (p_relay->arr_pipe[1] < 0) return;
  const int n_errno = errno;
  const unsigned char n_byte = static_cast<unsigned char>(n_signal);
  const ssize_t n = write(p_relay->arr_pipe[1], &n_byte, 1);
  (void)n;
  errno = n_errno;
}
