#include "threadpool_process.h"

int Thread_process::m_generateId = 0;

void Thread_process::start() {
  std::thread t(m_func, m_threadId);
  t.detach();
}

Threadpool_process* Threadpool_process::get_instance() {
  static Threadpool_process instance;
  return &instance;
}
