// A thread nobody joins: its resources go back as soon as it ends.
#pragma once
#include <pthread.h>

// pthread_create's result: 0, or the error number.
inline int start_detached_thread(void* (*pf_fn)(void*), void* p_arg) {
  pthread_t n_tid;
  pthread_attr_t st_attr;
  pthread_attr_init(&st_attr);
  pthread_attr_setdetachstate(&st_attr, PTHREAD_CREATE_DETACHED);
  const int n_err = pthread_create(&n_tid, &st_attr, pf_fn, p_arg);
  pthread_attr_destroy(&st_attr);
  return n_err;
}
