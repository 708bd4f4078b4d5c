// Commands per second through the order-device engine, with loopback
// devices whose answer (the request's bytes) comes back through the reply
// intake once the SDK request returns; the SDK answers at once or after a
// set reply time (as the device-control process takes to hand the bytes
// on). The service's INFO log to a file, and ERROR only beside it. At the
// end the 100-device / 1-device ratios are printed.
#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

#include "kpx_central_ctrl.pb.h"
#include "bench_engine.h"
#include "bench_log.h"
#include "bench_loop_row.h"
#include "board_root.h"
#include "order/order.h"

namespace {

using bench::LOOP_MODEL;

std::atomic<int> g_reply_us{0};  // the SDK's reply time

// The SDK replies after g_reply_us; the device's answer, the report of the
// same bytes, comes in as the request returns.
int32_t echo_sender(const int8_t* p, uint32_t n, uint32_t, int8_t*) {
  if (const int n_us = g_reply_us.load()) std::this_thread::sleep_for(std::chrono::microseconds(n_us));
  ApiDeviceCtrlPb req;
  req.ParseFromArray(p, static_cast<int>(n));
  req.set_online_state(true);
  std::string s = req.SerializeAsString();
  order_device_report_intake(reinterpret_cast<const int8_t*>(s.data()), static_cast<uint32_t>(s.size()));
  return 0;
}

struct engine_t : bench::engine_loops {
  explicit engine_t(int devices) : bench::engine_loops(echo_sender) {
    for (int i = 0; i < devices; ++i) bind("dev" + std::to_string(i), 100 + i, LOOP_MODEL);
    start();
  }
};

int32_t one_command(const std::string& vi, cJSON* params) { return bench::sync_command(vi, 0, 0, params); }

// Commands per second of the last round, by log level, SDK reply time and
// device count.
std::map<std::tuple<int, int, int>, double> g_rate;
double g_one_us = 0;  // one command alone, µs

constexpr int LOG_SHIPPED = 0;  // INFO, as the service ships
constexpr int LOG_ERRORS = 1;   // ERROR only: the engine without its INFO lines

// The log file of bench_log.h at the given level.
void log_at(int n_level) {
  bench::log_to_file_once();
  const std::string str_conf = "/usr/process/etc/ctrlhub_log_bench.conf";
  std::ofstream(board_path(str_conf)) << "file = /tmp/bench.log\nlevel = "
                                      << (n_level == LOG_ERRORS ? "ERROR" : "INFO") << "\n";
  sdk_log_init(str_conf.c_str());
}

// Every device has a client sending synchronous commands back to back.
void BM_EngineCommandsDevicesAtOnce(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  const int reply_us = static_cast<int>(state.range(1));
  const int level = static_cast<int>(state.range(2));
  log_at(level);
  g_reply_us.store(reply_us);
  engine_t engine(devices);
  const int per_client = 200;
  int64_t done = 0;
  for (auto _ : state) {
    std::vector<std::thread> clients;
    std::atomic<int> failed{0};
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < devices; ++i) {
      clients.emplace_back([i, &failed] {
        cJSON* a = cJSON_Parse("[{\"val\":\"ping\"}]");
        const std::string vi = "dev" + std::to_string(i);
        for (int k = 0; k < per_client; ++k)
          if (one_command(vi, a) != 0) ++failed;
        cJSON_Delete(a);
      });
    }
    for (auto& t : clients) t.join();
    const double d_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (failed.load()) state.SkipWithError("command failed");
    done += static_cast<int64_t>(devices) * per_client;
    if (d_s > 0) g_rate[{level, reply_us, devices}] = static_cast<double>(devices) * per_client / d_s;
  }
  state.SetItemsProcessed(done);
  g_reply_us.store(0);
}
constexpr int REPLY_TIMES_US[] = {0, 200, 500};
void devices_at_once_args(benchmark::internal::Benchmark* b) {
  for (int level : {LOG_SHIPPED, LOG_ERRORS})
    for (int reply_us : REPLY_TIMES_US)
      for (int devices : {1, 10, 100}) b->Args({devices, reply_us, level});
}
BENCHMARK(BM_EngineCommandsDevicesAtOnce)
    ->ArgNames({"devices", "reply_us", "errors_only"})
    ->Apply(devices_at_once_args)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One command at a time: the engine's own share of a command's latency.
void BM_EngineOneCommandLatency(benchmark::State& state) {
  log_at(LOG_SHIPPED);
  engine_t engine(1);
  cJSON* a = cJSON_Parse("[{\"val\":\"ping\"}]");
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(one_command("dev0", a));
  const double d_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  if (state.iterations() > 0) g_one_us = d_us / static_cast<double>(state.iterations());
  cJSON_Delete(a);
}
BENCHMARK(BM_EngineOneCommandLatency)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same answer without the engine: request built, answer handed to the
// intake (which drops it, nothing being queued).
void BM_RawEchoRoundTrip(benchmark::State& state) {
  log_at(LOG_SHIPPED);
  ApiDeviceCtrlPb req;
  req.set_deviceid(100);
  req.set_data("ping");
  std::string s = req.SerializeAsString();
  for (auto _ : state)
    benchmark::DoNotOptimize(echo_sender(reinterpret_cast<const int8_t*>(s.data()), static_cast<uint32_t>(s.size()),
                                         0x30511, nullptr));
}
BENCHMARK(BM_RawEchoRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\n");
  for (int level : {LOG_SHIPPED, LOG_ERRORS}) {
    for (int reply_us : REPLY_TIMES_US) {
      auto rate = [&](int n) {
        auto it = g_rate.find({level, reply_us, n});
        return it == g_rate.end() ? 0.0 : it->second;
      };
      if (rate(1) <= 0) continue;
      std::printf(
          "engine commands/s, log at %s, SDK reply after %d us: 1 device %.0f, 10 devices %.0f, 100 devices %.0f; "
          "100/1 = %.2fx\n",
          level == LOG_ERRORS ? "ERROR" : "INFO", reply_us, rate(1), rate(10), rate(100), rate(100) / rate(1));
    }
  }
  if (g_one_us > 0) std::printf("one command alone: %.1f us\n", g_one_us);
  std::fflush(stdout);
  return 0;
}
