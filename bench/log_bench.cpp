// The service's log line at INFO into its file, 1 / 4 / 16 threads, beside
// a floor in the same run: the same bytes formatted with snprintf and
// appended with one write() each by every thread (no lock, no time
// conversion). Rounds alternate; the median per-line time of each and their
// ratio are printed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_log.h"
#include "board_root.h"
#include "sdk_log.h"

namespace {

const int LINES = 20000;

double run_threads(int n_threads, void (*p_body)(int)) {
  std::vector<std::thread> threads;
  const auto n_start = std::chrono::steady_clock::now();
  for (int t = 0; t < n_threads; ++t) threads.emplace_back(p_body, t);
  for (auto& th : threads) th.join();
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - n_start).count();
  return ns / (static_cast<double>(LINES) * n_threads);
}

void service_body(int n_thread) {
  for (int i = 0; i < LINES; ++i)
    LOGI(LOG_CENTRAL_CTRL, "send pack_lable:%d data_len:%d n_channel:%d", i, 64, n_thread);
}

int g_floor_fd = -1;

void floor_body(int n_thread) {
  char line[256];
  for (int i = 0; i < LINES; ++i) {
    // same length as the service's line: time, level, tag, place, text
    const int n = snprintf(line, sizeof line,
                           "2026-12-27 10:00:00.000 INFO [CENTRAL_CTRL] log_bench.cpp:38 service_body: "
                           "send pack_lable:%d data_len:%d n_channel:%d\n",
                           i, 64, n_thread);
    if (write(g_floor_fd, line, static_cast<size_t>(n)) < 0) return;
  }
}

void BM_LogLine(benchmark::State& state) {
  bench::log_to_file_once();
  const int n_threads = static_cast<int>(state.range(0));
  const std::string str_floor = board_path("/tmp/floor.log");
  std::vector<double> svc, flo;
  for (auto _ : state) {
    for (int r = 0; r < 7; ++r) {
      g_floor_fd = open(str_floor.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_TRUNC | O_CLOEXEC, 0644);
      flo.push_back(run_threads(n_threads, floor_body));
      close(g_floor_fd);
      svc.push_back(run_threads(n_threads, service_body));
    }
  }
  std::sort(svc.begin(), svc.end());
  std::sort(flo.begin(), flo.end());
  const double s = svc[svc.size() / 2], f = flo[flo.size() / 2];
  state.counters["service_ns"] = s;
  state.counters["floor_ns"] = f;
  state.counters["ratio"] = s / f;
}

BENCHMARK(BM_LogLine)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
