// Commands per second through the order-device engine, with loopback
// devices whose answer (the request's bytes) comes back through the reply
// intake as soon as the request is handed over.
#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kpx_central_ctrl.pb.h"
#include "bench_engine.h"
#include "bench_loop_row.h"
#include "order/order.h"

namespace {

using bench::LOOP_MODEL;

// The device answers at once: its reply is the report of the same bytes.
int32_t echo_sender(const int8_t* p, uint32_t n, uint32_t, int8_t*) {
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

// Every device has a client sending synchronous commands back to back.
void BM_EngineCommandsDevicesAtOnce(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  engine_t engine(devices);
  const int per_client = 200;
  int64_t done = 0;
  for (auto _ : state) {
    std::vector<std::thread> clients;
    std::atomic<int> failed{0};
    for (int i = 0; i < devices; ++i) {
      clients.emplace_back([i, &failed] {
        cJSON* a = cJSON_Parse("[{\"val\":\"ping\"}]");
        for (int k = 0; k < per_client; ++k)
          if (one_command("dev" + std::to_string(i), a) != 0) ++failed;
        cJSON_Delete(a);
      });
    }
    for (auto& t : clients) t.join();
    if (failed.load()) state.SkipWithError("command failed");
    done += static_cast<int64_t>(devices) * per_client;
  }
  state.SetItemsProcessed(done);
}
BENCHMARK(BM_EngineCommandsDevicesAtOnce)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// One command at a time: the engine's own share of a command's latency.
void BM_EngineOneCommandLatency(benchmark::State& state) {
  engine_t engine(1);
  cJSON* a = cJSON_Parse("[{\"val\":\"ping\"}]");
  for (auto _ : state) benchmark::DoNotOptimize(one_command("dev0", a));
  cJSON_Delete(a);
}
BENCHMARK(BM_EngineOneCommandLatency)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same answer without the engine: request built, answer handed to the
// intake (which drops it, nothing being queued).
void BM_RawEchoRoundTrip(benchmark::State& state) {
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
