// LED display controllers in the order-device engine. Loopback commands
// per second while four controllers answer synchronous queries back to
// back, beside the loopback load alone: each controller's reply holds back
// only its own next frame for 50 ms, so the loopback rate should stay near
// its floor. And one monitor pass over eight 0x6208 controllers beside the
// same queries as raw round trips plus the 50 ms gaps between them.
#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kpx_central_ctrl.pb.h"
#include "order/order.h"
#include "bench_engine.h"
#include "bench_loop_row.h"
#include "order/register_frame.h"

namespace {

using bench::LOOP_MODEL;

constexpr uint32_t LED_MODEL = 0x6208;
constexpr int LED_COUNT = 4;
constexpr int LED_FIRST_ID = 200;

// Loopback devices echo; controllers answer a read with one data byte.
int32_t answer_sender(const int8_t* p, uint32_t n, uint32_t, int8_t*) {
  ApiDeviceCtrlPb req;
  req.ParseFromArray(p, static_cast<int>(n));
  if (req.deviceid() >= LED_FIRST_ID && req.data().size() >= REGISTER_FRAME_MIN_LEN) {
    std::string f = req.data().substr(0, REGISTER_FRAME_HEAD_LEN);
    f[0] = static_cast<char>(0xAA);
    f[1] = 0x55;
    f[4] = f[5];
    f[5] = static_cast<char>(0xFE);
    f += std::string("\x05\x00\x00", 3);
    register_frame_seal(&f);
    req.set_data(f);
  }
  req.set_online_state(true);
  std::string s = req.SerializeAsString();
  order_device_report_intake(reinterpret_cast<const int8_t*>(s.data()), static_cast<uint32_t>(s.size()));
  return 0;
}

struct engine_t : bench::engine_loops {
  engine_t() : bench::engine_loops(answer_sender) {
    bind("loop", 100, LOOP_MODEL);
    for (int i = 0; i < LED_COUNT; ++i) bind("led" + std::to_string(i), LED_FIRST_ID + i, LED_MODEL);
    start();
  }
};

using bench::sync_command;

// Arg 0: the loopback client alone (floor); 1: with four controllers
// answering preset queries back to back.
void BM_LoopbackBesideLedControllers(benchmark::State& state) {
  const bool b_led = state.range(0) == 1;
  engine_t engine;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> led_answers{0};
  std::vector<std::thread> leds;
  if (b_led) {
    for (int i = 0; i < LED_COUNT; ++i) {
      leds.emplace_back([i, &stop, &led_answers] {
        cJSON* a = cJSON_CreateArray();
        while (!stop.load())
          if (sync_command("led" + std::to_string(i), 7, 1, a) == 0) ++led_answers;
        cJSON_Delete(a);
      });
    }
  }
  cJSON* a = cJSON_Parse("[{\"val\":\"ping\"}]");
  int64_t done = 0;
  int failed = 0;
  for (auto _ : state) {
    for (int k = 0; k < 200; ++k)
      if (sync_command("loop", 0, 0, a) != 0) ++failed;
    done += 200;
  }
  cJSON_Delete(a);
  stop.store(true);
  for (auto& t : leds) t.join();
  if (failed) state.SkipWithError("command failed");
  state.SetItemsProcessed(done);
  state.counters["led_answers"] = static_cast<double>(led_answers.load());
}
BENCHMARK(BM_LoopbackBesideLedControllers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One monitor pass over eight 0x6208 controllers (nine queries each).
constexpr int MONITORED = 8;
constexpr int QUERIES_PER_6208 = 9;
constexpr int GAP_MS = 50;

void BM_MonitorPassEight6208(benchmark::State& state) {
  engine_t engine;
  for (int i = 0; i < MONITORED; ++i) engine.bind_monitored("m" + std::to_string(i), LED_FIRST_ID + 10 + i, LED_MODEL);
  const match_pack_process_t* p_row = match_pack_find_row(LED_MODEL, nullptr);
  for (auto _ : state) {
    for (auto it = device_monitor_list.begin(); it != device_monitor_list.end(); ++it)
      if (p_row->device_data_monitor_process_func(it, 0) != 0) state.SkipWithError("cycle failed");
  }
}
BENCHMARK(BM_MonitorPassEight6208)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Its floor: the same queries as raw round trips, and the gap after every
// reply but each controller's last.
void BM_MonitorPassFloor(benchmark::State& state) {
  ApiDeviceCtrlPb req;
  req.set_deviceid(LED_FIRST_ID + 10);
  req.set_data(std::string("\x55\xAA\x00\x1D\xFE\x00\x00\x00\x00\x00\x00\x00\x00\x01\x51\x13\x01\x00\xD6\x56", 20));
  std::string s = req.SerializeAsString();
  for (auto _ : state) {
    for (int d = 0; d < MONITORED; ++d) {
      for (int q = 0; q < QUERIES_PER_6208; ++q) {
        answer_sender(reinterpret_cast<const int8_t*>(s.data()), static_cast<uint32_t>(s.size()), 0x30511, nullptr);
        if (q + 1 < QUERIES_PER_6208) std::this_thread::sleep_for(std::chrono::milliseconds(GAP_MS));
      }
    }
  }
}
BENCHMARK(BM_MonitorPassFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
