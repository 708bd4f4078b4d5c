// Table-driven drivers in the real engine: environmental sensor reads and
// unacknowledged media-player commands per second beside the engine's
// loopback row (the floor: a driver that copies its parameter out and
// matches the echo), and the CPU time of one monitor cycle over 50 sensors.
// The devices answer at once through the reply intake; the log is the
// service's own at its shipped level (INFO, to a file).
#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kpx_central_ctrl.pb.h"
#include "order/driver_frame.h"
#include "bench_log.h"
#include "bench_engine.h"
#include "bench_loop_row.h"
#include "order/order.h"

namespace {

using bench::LOOP_MODEL;
constexpr uint32_t SENSOR_MODEL = 0xF004FE;
constexpr uint32_t MEDIA_MODEL = 0xF00200;
// Engine ids by kind, so the emulated device knows how to answer.
constexpr int32_t LOOP_BASE = 100, SENSOR_BASE = 1000, MEDIA_BASE = 2000;
constexpr int SENSORS = 50;

// The sensor's answer to its read: eleven registers and the Modbus CRC.
std::string sensor_reply() {
  std::string s = {0x01, 0x03, 0x16};
  for (int i = 0; i < 11; ++i) {
    s.push_back(0x01);
    s.push_back(static_cast<char>(0x10 + i));
  }
  uint16_t crc = CRC16_Check(reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint8_t>(s.size()));
  s.push_back(static_cast<char>(crc & 0xFF));
  s.push_back(static_cast<char>(crc >> 8));
  return s;
}

std::atomic<uint64_t> g_requests{0};

int32_t device_sender(const int8_t* p, uint32_t n, uint32_t, int8_t*) {
  ++g_requests;
  ApiDeviceCtrlPb req;
  req.ParseFromArray(p, static_cast<int>(n));
  const int32_t id = static_cast<int32_t>(req.deviceid());
  if (id >= MEDIA_BASE) return 0;  // a media player answers nothing
  if (id >= SENSOR_BASE) {
    static const std::string reply = sensor_reply();
    req.set_data(reply);
  }
  req.set_online_state(true);
  std::string s = req.SerializeAsString();
  order_device_report_intake(reinterpret_cast<const int8_t*>(s.data()), static_cast<uint32_t>(s.size()));
  return 0;
}

std::vector<device_bind_iter_t> sensor_copies() {
  std::vector<device_bind_iter_t> copies;
  std::lock_guard<std::mutex> g(g_device_monitor_lock);
  for (auto it = device_monitor_list.begin(); it != device_monitor_list.end(); ++it)
    if (it->n_device_model_id == SENSOR_MODEL) copies.push_back(it);
  return copies;
}

struct engine_t : bench::engine_loops {
  engine_t() : bench::engine_loops(device_sender) {
    bench::log_to_file_once();
    bind_monitored("loop0", LOOP_BASE, LOOP_MODEL);
    bind_monitored("media0", MEDIA_BASE, MEDIA_MODEL);
    for (int i = 0; i < SENSORS; ++i) bind_monitored("sensor" + std::to_string(i), SENSOR_BASE + i, SENSOR_MODEL);
    start();
  }
};

using bench::sync_command;

void run_commands(benchmark::State& state, const char* vi, uint32_t type, uint32_t id, const char* params) {
  engine_t engine;
  cJSON* a = params ? cJSON_Parse(params) : nullptr;
  for (auto _ : state)
    if (sync_command(vi, type, id, a) != 0) {
      state.SkipWithError("command failed");
      break;
    }
  cJSON_Delete(a);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The floor: the engine with a driver that does nothing of its own.
void BM_LoopbackRowCommand(benchmark::State& state) { run_commands(state, "loop0", 0, 0, "[{\"val\":\"ping\"}]"); }
BENCHMARK(BM_LoopbackRowCommand)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Get-data, the Modbus read, the reply checked and parsed into ten values.
void BM_SensorRead(benchmark::State& state) { run_commands(state, "sensor0", 2, 0, "[]"); }
BENCHMARK(BM_SensorRead)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Sent once without an answer: the 0xf0604 report is pushed at once.
void BM_MediaUnacknowledgedCommand(benchmark::State& state) {
  run_commands(state, "media0", 0, 4, "[{\"val\":30}]");
}
BENCHMARK(BM_MediaUnacknowledgedCommand)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One pass of the sensors' monitor task over its 50 copies: poll, rule
// variables, the monitor report. Process CPU time counts the engine loops.
void BM_SensorMonitorCycle50(benchmark::State& state) {
  engine_t engine;
  const match_pack_process_t* row = match_pack_find_row(SENSOR_MODEL, nullptr);
  const std::vector<device_bind_iter_t> copies = sensor_copies();
  const uint64_t before = g_requests.load();
  for (auto _ : state)
    for (device_bind_iter_t it : copies)
      if (row->device_data_monitor_process_func(it, 0) != 0) {
        state.SkipWithError("monitor cycle failed");
        return;
      }
  state.counters["polls_per_cycle"] =
      benchmark::Counter(static_cast<double>(g_requests.load() - before) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * SENSORS);
}
BENCHMARK(BM_SensorMonitorCycle50)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
