// The design both worker pools share: a fixed set of detached workers that
// take tasks from one FIFO queue. The queue, the worker map and the
// counters live in a block the workers co-own, so the pool object can go
// away at process exit while workers are still held by endless tasks.
#pragma once
#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>

#define THREAD_MAX_THRESHHOLD 1024
#define TASK_MAX_THRESHHOLD INT_MAX

using Task = std::function<void()>;
using ThreadFunc = std::function<void(int)>;

template <typename ThreadT, typename ModeT, bool kWithSemaphore>
class Pool_core {
 public:
  Pool_core() = default;
  Pool_core(const Pool_core&) = delete;
  Pool_core& operator=(const Pool_core&) = delete;

  // Ends idle workers once the queue is drained. Workers busy in a task
  // that may never return are not waited for, so the process can end.
  ~Pool_core() {
    std::shared_ptr<State> st = m_state;
    st->m_isPoolRunning = false;
    std::unique_lock<std::mutex> lock(st->m_taskQueMtx);
    st->m_notEmpty.notify_all();
    st->m_exitCond.wait(lock, [&] { return st->m_threads.size() <= static_cast<size_t>(st->m_busyThreadSize); });
  }

  void start(int initThreadSize) {
    State* st = m_state.get();
    if constexpr (kWithSemaphore) sem_init(&st->ThreadNotEmpty, 0, 0);
    st->m_isPoolRunning = true;
    st->m_curThreadSize = initThreadSize;
    st->m_initThreadSize = initThreadSize;
    std::vector<int> ids;
    {
      std::lock_guard<std::mutex> lock(st->m_taskQueMtx);
      for (int i = 0; i < initThreadSize; i++) {
        std::shared_ptr<State> keep = m_state;
        auto worker = std::make_unique<ThreadT>([keep](int id) { threadFunc(keep, id); });
        int id = worker->getId();
        ids.push_back(id);
        st->m_threads.emplace(id, std::move(worker));
      }
    }
    for (int id : ids) {
      ThreadT* worker;
      {
        std::lock_guard<std::mutex> lock(st->m_taskQueMtx);
        worker = st->m_threads[id].get();
      }
      st->m_idleThreadSize++;
      worker->start();
      if constexpr (kWithSemaphore) sem_post(&st->ThreadNotEmpty);
    }
  }

  template <typename Func, typename... Args>
  auto submit(Func&& func, Args&&... args)
      -> std::future<std::invoke_result_t<std::decay_t<Func>&, std::decay_t<Args>&...>> {
    using RType = std::invoke_result_t<std::decay_t<Func>&, std::decay_t<Args>&...>;
    auto task = std::make_shared<std::packaged_task<RType()>>(
        std::bind(std::forward<Func>(func), std::forward<Args>(args)...));
    std::future<RType> result = task->get_future();
    State* st = m_state.get();
    std::unique_lock<std::mutex> lock(st->m_taskQueMtx);
    if (!st->m_notFull.wait_for(lock, std::chrono::seconds(1), [&] {
          return st->m_taskque.size() < static_cast<size_t>(st->m_taskqueMaxThresHold);
        })) {
      std::cerr << "task queue is full, submit task failed." << std::endl;
      auto substitute = std::make_shared<std::packaged_task<RType()>>([]() -> RType { return RType(); });
      (*substitute)();
      return substitute->get_future();
    }
    st->m_taskque.emplace([task]() { (*task)(); });
    st->m_taskSize++;
    st->m_notEmpty.notify_all();
    return result;
  }

  void setMode(ModeT mode) {
    if (!checkRunningState()) m_state->m_poolMode = mode;
  }
  void setTaskQueMaxThrshHold(int threshhold) {
    if (!checkRunningState()) m_state->m_taskqueMaxThresHold = threshhold;
  }
  void setThreadSizeThreshHold(int threshhold) {
    if (!checkRunningState() && m_state->m_poolMode == ModeT::MODE_CACHED)
      m_state->m_threadSizeThreshHold = threshhold;
  }
  bool checkRunningState() const { return m_state->m_isPoolRunning; }

  // Counters, read without the lock.
  int idle_thread_size() const { return m_state->m_idleThreadSize; }
  int task_size() const { return m_state->m_taskSize; }
  ModeT mode() const { return m_state->m_poolMode; }
  int task_que_max_thresh_hold() const { return m_state->m_taskqueMaxThresHold; }
  int thread_size_thresh_hold() const { return m_state->m_threadSizeThreshHold; }

 private:
  struct State {
    sem_t ThreadNotEmpty{};
    std::unordered_map<int, std::unique_ptr<ThreadT>> m_threads;
    int m_initThreadSize = 0;
    std::atomic_int m_curThreadSize{0};
    int m_threadSizeThreshHold = THREAD_MAX_THRESHHOLD;
    std::atomic_int m_idleThreadSize{0};
    std::queue<Task> m_taskque;
    std::atomic_int m_taskSize{0};
    int m_taskqueMaxThresHold = TASK_MAX_THRESHHOLD;
    std::mutex m_taskQueMtx;
    std::condition_variable m_notFull;
    std::condition_variable m_notEmpty;
    std::condition_variable m_exitCond;
    ModeT m_poolMode = ModeT::MODE_FIXED;
    std::atomic_bool m_isPoolRunning{false};
    int m_busyThreadSize = 0;  // workers inside a task, guarded by m_taskQueMtx
  };

  static void threadFunc(const std::shared_ptr<State>& st, int threadid) {
    auto lastTime = std::chrono::steady_clock::now();
    for (;;) {
      Task task;
      {
        std::unique_lock<std::mutex> lock(st->m_taskQueMtx);
        std::cout << "tid:" << std::this_thread::get_id() << "正在尝试获取任务" << std::endl;
        while (st->m_taskque.empty()) {
          if (!st->m_isPoolRunning) {
            std::cout << "thread id: " << std::this_thread::get_id() << " exit" << std::endl;
            st->m_curThreadSize--;
            st->m_idleThreadSize--;
            st->m_exitCond.notify_all();
            // The running thread holds its own copy of the worker function.
            st->m_threads.erase(threadid);
            return;
          }
          st->m_notEmpty.wait(lock);
        }
        st->m_idleThreadSize--;
        st->m_busyThreadSize++;
        st->m_exitCond.notify_all();
        std::cout << "tid:" << std::this_thread::get_id() << "获取任务成功" << std::endl;
        task = std::move(st->m_taskque.front());
        st->m_taskque.pop();
        st->m_taskSize--;
        if (!st->m_taskque.empty()) st->m_notEmpty.notify_all();
        st->m_notFull.notify_all();
      }
      // The packaged task keeps a throw in its future; the guard is for a
      // task that is not a packaged one.
      try {
        if (task) task();
      } catch (...) {
      }
      {
        std::lock_guard<std::mutex> lock(st->m_taskQueMtx);
        st->m_busyThreadSize--;
        st->m_idleThreadSize++;
        st->m_exitCond.notify_all();
      }
      if constexpr (kWithSemaphore) sem_post(&st->ThreadNotEmpty);
      lastTime = std::chrono::steady_clock::now();
      (void)lastTime;
    }
  }

  std::shared_ptr<State> m_state = std::make_shared<State>();
};
