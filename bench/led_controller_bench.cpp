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
#include "bench_loop_row.h"
#include "order/register_frame.h"

namespace {

using bench::drop_report;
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

device_bind_data_t device(const std::string& vi, int32_t id, uint32_t model) {
  device_bind_data_t d;
  d.str_vi_device_id = vi;
  d.n_device_id = id;
  d.n_device_model_id = model;
  d.e_type = PACK_NET_TCP;
  d.b_online_state = true;
  d.b_communication_channel_state = true;
  return d;
}

struct engine_t {
  std::thread send, match;
  engine_t() {
    order_engine_reset();
    order_engine_set_sdk_sender(answer_sender);
    order_engine_set_report_sink(drop_report);
    order_model_table_set_test_row(&bench::g_loop_row);
    device_bind_list_insert(device("loop", 100, LOOP_MODEL));
    for (int i = 0; i < LED_COUNT; ++i) device_bind_list_insert(device("led" + std::to_string(i), LED_FIRST_ID + i, LED_MODEL));
    send = std::thread(send_pack_manager_process);
    match = std::thread(pack_match_manager_process);
  }
  ~engine_t() {
    order_engine_loops_stop();
    send.join();
    match.join();
    order_engine_reset();
    order_engine_set_sdk_sender(nullptr);
    order_engine_set_report_sink(nullptr);
    order_model_table_set_test_row(nullptr);
  }
};

int32_t one_command(const std::string& vi, uint32_t type, uint32_t id, cJSON* params) {
  send_pack_data_t p;
  p.str_vi_device_id = vi;
  p.n_device_id = static_cast<uint32_t>(-1);
  p.n_cmd_type = type;
  p.n_cmd_id = id;
  p.n_timeout_ms = 5000;
  p.n_sync_flag = 1;
  int32_t r = order_send_data(&p, params);
  cJSON_Delete(p.p_result_data);
  return r;
}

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
          if (one_command("led" + std::to_string(i), 7, 1, a) == 0) ++led_answers;
        cJSON_Delete(a);
      });
    }
  }
  cJSON* a = cJSON_Parse("[{\"val\":\"ping\"}]");
  int64_t done = 0;
  int failed = 0;
  for (auto _ : state) {
    for (int k = 0; k < 200; ++k)
      if (one_command("loop", 0, 0, a) != 0) ++failed;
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
  std::vector<device_state_type_e*> cells;
  {
    std::lock_guard<std::mutex> gm(g_device_monitor_lock);
    for (int i = 0; i < MONITORED; ++i) {
      device_bind_data_t d = device("m" + std::to_string(i), LED_FIRST_ID + 10 + i, LED_MODEL);
      device_bind_list_insert(d);
      d.p_device_state = new device_state_type_e(DEVICE_ONLINE);
      cells.push_back(d.p_device_state);
      device_monitor_list.push_back(d);
    }
  }
  const match_pack_process_t* p_row = match_pack_find_row(LED_MODEL, nullptr);
  for (auto _ : state) {
    for (auto it = device_monitor_list.begin(); it != device_monitor_list.end(); ++it)
      if (p_row->device_data_monitor_process_func(it, 0) != 0) state.SkipWithError("cycle failed");
  }
  std::lock_guard<std::mutex> gm(g_device_monitor_lock);
  for (auto it = device_monitor_list.begin(); it != device_monitor_list.end(); ++it)
    p_row->device_data_monitor_process_func(it, 1);
  device_monitor_list.clear();
  for (device_state_type_e* c : cells) delete c;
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
