#include "threadpool.h"

int Thread::m_generateId = 0;

void Thread::start() {
  std::thread t(m_func, m_threadId);
  t.detach();
}

Threadpool* Threadpool::get_instance() {
  static Threadpool instance;
  return &instance;
}
