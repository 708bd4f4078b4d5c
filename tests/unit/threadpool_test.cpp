// Worker pools: queue order, blocked workers, failing tasks, the lines the
// workers print, and ending the process while workers are held.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "thread/threadpool.h"
#include "thread/threadpool_process.h"

namespace {

// A gate tasks wait on until the test opens it; counts the waiters.
class Gate {
 public:
  void wait() {
    std::unique_lock<std::mutex> lock(m_);
    waiting_++;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  void wait_for_waiters(int n) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return waiting_ >= n; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool open_ = false;
};

std::string fs_self() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// A test pool that, before it goes away, waits until its workers are idle
// again (a result is ready just before its worker is), so no worker of one
// test prints into the next.
template <typename Pool>
class Settled : public Pool {
 public:
  void start(int n) {
    n_ = n;
    Pool::start(n);
  }
  ~Settled() {
    while (this->idle_thread_size() < n_) std::this_thread::yield();
  }

 private:
  int n_ = 0;
};

// A line of the form <head><one or more digits><tail>.
struct line_shape {
  std::string head, tail;
  bool matches(const std::string& line) const {
    if (line.size() <= head.size() + tail.size() || line.compare(0, head.size(), head) != 0 ||
        line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
      return false;
    for (size_t i = head.size(); i < line.size() - tail.size(); i++)
      if (line[i] < '0' || line[i] > '9') return false;
    return true;
  }
};

int count_matches(const std::string& text, const line_shape& shape) {
  std::istringstream in(text);
  std::string line;
  int n = 0;
  while (std::getline(in, line))
    if (shape.matches(line)) n++;
  return n;
}

TEST(Threadpool, QueuedTasksStartInSubmissionOrder) {
  Settled<Threadpool> pool;
  pool.start(1);
  Gate gate;
  auto blocker = pool.submit([&] { gate.wait(); });
  gate.wait_for_waiters(1);

  std::mutex m;
  std::vector<int> order;
  std::vector<std::future<void>> done;
  for (int i = 0; i < 20; i++)
    done.push_back(pool.submit([&m, &order](int n) {
      std::lock_guard<std::mutex> lock(m);
      order.push_back(n);
    }, i));
  EXPECT_EQ(pool.task_size(), 20);
  gate.open();
  for (auto& f : done) f.get();
  blocker.get();
  std::vector<int> expected;
  for (int i = 0; i < 20; i++) expected.push_back(i);
  EXPECT_EQ(order, expected);
}

TEST(Threadpool, ArgumentsAreCopiedAtSubmission) {
  Settled<Threadpool> pool;
  pool.start(2);
  Gate gate;
  std::string text = "before";
  auto fut = pool.submit([&gate](std::string s, int n) {
    gate.wait();
    return s + ":" + std::to_string(n);
  }, text, 7);
  text = "after";
  gate.open();
  EXPECT_EQ(fut.get(), "before:7");

  int value = 41;
  auto by_ptr = pool.submit([](int* p) { return *p + 1; }, &value);
  EXPECT_EQ(by_ptr.get(), 42);
}

TEST(Threadpool, AllWorkersHeldQueuesTheTask) {
  Settled<Threadpool> pool;
  pool.start(30);
  Gate gate;
  std::vector<std::future<void>> held;
  for (int i = 0; i < 30; i++) held.push_back(pool.submit([&] { gate.wait(); }));
  gate.wait_for_waiters(30);
  EXPECT_EQ(pool.idle_thread_size(), 0);

  std::atomic<bool> ran{false};
  auto queued = pool.submit([&] {
    ran = true;
    return 5;
  });
  // submit came back; the task sits in the queue because no worker is free.
  EXPECT_EQ(pool.task_size(), 1);
  EXPECT_FALSE(ran.load());

  gate.open();
  EXPECT_EQ(queued.get(), 5);
  EXPECT_TRUE(ran.load());
  for (auto& f : held) f.get();
}

TEST(Threadpool, ThrowingTaskKeepsItsWorker) {
  Settled<Threadpool_process> pool;
  pool.start(1);
  auto bad = pool.submit([]() -> int { throw std::runtime_error("task failed"); });
  EXPECT_THROW(bad.get(), std::runtime_error);
  auto good = pool.submit([](const std::string& s) { return static_cast<int>(s.size()); }, std::string("frame"));
  EXPECT_EQ(good.get(), 5);
}

TEST(Threadpool, WorkersPrintTheirLines) {
  const line_shape trying{"tid:", "正在尝试获取任务"};
  const line_shape taken{"tid:", "获取任务成功"};
  const line_shape leaving{"thread id: ", " exit"};
  testing::internal::CaptureStdout();
  {
    Settled<Threadpool> pool;
    pool.start(2);
    Gate gate;
    auto a = pool.submit([&] { gate.wait(); });
    auto b = pool.submit([&] { gate.wait(); });
    gate.wait_for_waiters(2);
    gate.open();
    a.get();
    b.get();
  }  // both workers are idle: destruction ends them
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(count_matches(out, trying), 4) << out;
  EXPECT_EQ(count_matches(out, taken), 2) << out;
  EXPECT_EQ(count_matches(out, leaving), 2) << out;
}

TEST(Threadpool, SettingsChangeOnlyBeforeStart) {
  Settled<Threadpool> pool;
  pool.setThreadSizeThreshHold(8);  // fixed mode: ignored
  EXPECT_EQ(pool.thread_size_thresh_hold(), THREAD_MAX_THRESHHOLD);
  pool.setMode(PoolMode::MODE_CACHED);
  pool.setThreadSizeThreshHold(8);
  EXPECT_EQ(pool.thread_size_thresh_hold(), 8);
  pool.setMode(PoolMode::MODE_FIXED);
  pool.setTaskQueMaxThrshHold(1);
  pool.start(1);
  EXPECT_TRUE(pool.checkRunningState());

  pool.setMode(PoolMode::MODE_CACHED);
  pool.setTaskQueMaxThrshHold(100);
  EXPECT_EQ(pool.mode(), PoolMode::MODE_FIXED);
  EXPECT_EQ(pool.task_que_max_thresh_hold(), 1);

  // Capacity 1: with the worker held and one task queued, the next submit
  // gives up and hands back a ready default result without running it.
  Gate gate;
  auto held = pool.submit([&] { gate.wait(); });
  gate.wait_for_waiters(1);
  auto queued = pool.submit([] { return 1; });
  std::atomic<bool> ran{false};
  testing::internal::CaptureStderr();
  auto refused = pool.submit([&] {
    ran = true;
    return 9;
  });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("task queue is full, submit task failed.\n"), std::string::npos) << err;
  ASSERT_EQ(refused.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(refused.get(), 0);
  gate.open();
  EXPECT_EQ(queued.get(), 1);
  held.get();
  EXPECT_FALSE(ran.load());
}

TEST(Threadpool, SingletonsAreProcessWide) {
  EXPECT_EQ(Threadpool::get_instance(), Threadpool::get_instance());
  EXPECT_EQ(Threadpool_process::get_instance(), Threadpool_process::get_instance());
}

// The service never stops its endless loops; the process must still end.
// The scenario runs in a fresh copy of this binary (forking a process that
// has threads would be unsafe), started with CTRLHUB_POOL_EXIT_CHILD set:
// all workers of both pools held, one task queued, then exit(3).
TEST(Threadpool, ProcessEndsWhileWorkersAreHeld) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::string self = fs_self();
  char* argv[] = {self.data(), nullptr};
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; e++) env_text.emplace_back(*e);
  env_text.emplace_back("CTRLHUB_POOL_EXIT_CHILD=1");
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 300 && done == 0; i++) {  // a hang is a failure, not a wait for ever
    done = waitpid(pid, &status, WNOHANG);
    if (done == 0) usleep(100 * 1000);
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "process did not end with its workers held";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

}  // namespace

// The child side of ProcessEndsWhileWorkersAreHeld, before any test runs.
namespace {
[[maybe_unused]] const bool g_exit_child = [] {
  if (getenv("CTRLHUB_POOL_EXIT_CHILD") == nullptr) return false;
  Threadpool* pool = Threadpool::get_instance();
  Threadpool_process* process = Threadpool_process::get_instance();
  pool->start(30);
  process->start(5);
  // Never destroyed: a condition variable must not go away under its waiters.
  Gate& never = *new Gate;
  for (int i = 0; i < 30; i++) pool->submit([&never] { never.wait(); });
  for (int i = 0; i < 5; i++) process->submit([&never](std::string) { never.wait(); return 0; }, std::string("x"));
  pool->submit([] {});  // queued behind the held workers
  never.wait_for_waiters(35);
  exit(3);
}();
}  // namespace
