// Threadpool_process: the 5 workers that handle the binary messages of the
// cloud link (the link's serving tasks, at most one per worker).
#pragma once
#include "pool_core.h"

#define THREADPOOL_PROCESS_WORKERS 5

enum class PoolMode_process { MODE_FIXED = 0, MODE_CACHED = 1 };

class Thread_process {
 public:
  explicit Thread_process(ThreadFunc func) : m_func(std::move(func)), m_threadId(m_generateId++) {}
  void start();
  int getId() const { return m_threadId; }

 private:
  ThreadFunc m_func;
  int m_threadId;
  static int m_generateId;
};

class Threadpool_process : public Pool_core<Thread_process, PoolMode_process, false> {
 public:
  Threadpool_process() = default;
  static Threadpool_process* get_instance();
};
