// Threadpool: the 30 workers that run the service's long-lived loops and
// its short background jobs. A submitted task waits in the queue while all
// workers are busy; the pool never grows.
#pragma once
#include "pool_core.h"

enum class PoolMode { MODE_FIXED = 0, MODE_CACHED = 1 };

class Thread {
 public:
  explicit Thread(ThreadFunc func) : m_func(std::move(func)), m_threadId(m_generateId++) {}
  // Runs m_func with the worker id on a detached thread.
  void start();
  int getId() const { return m_threadId; }

 private:
  ThreadFunc m_func;
  int m_threadId;
  static int m_generateId;
};

class Threadpool : public Pool_core<Thread, PoolMode, true> {
 public:
  // The service uses the process-wide instance only; tests may build their own.
  Threadpool() = default;
  static Threadpool* get_instance();
};
