// One level-monitor pass of audio processors (34 synchronous readbacks
// each, served one processor after another as the model's monitor task
// does) beside its floor: the same 34 requests answered without the engine.
#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>

#include <string>
#include <thread>
#include <vector>

#include "kpx_central_ctrl.pb.h"
#include "order/audio_device.h"
#include "order/order.h"

namespace {

// Both benchmarks use one in-process sender, which parses a control request, builds the answer
// from the request's own bytes and hands it to the report intake before it returns. In the engine
// case the send and match threads run beside the benchmark thread, and engine_t owns them and the
// monitor copies for the whole run. In the floor case the benchmark thread calls the sender
// directly.
constexpr uint32_t AUDIO_MODEL = 0xF004F1;

// The processor answers at once: a level read with channel and level 0, a
// mute read with an empty mask, anything else with its own bytes.
std::string audio_answer(const std::string& req) {
  // The offsets below need all 8 bytes, so a request of another length is echoed unchanged.
  if (req.size() != 8) return req;
  std::string out = req;
  const uint8_t cmd = static_cast<uint8_t>(req[3]);
  if (cmd == 0xB1) out[4] = 0;
  if (cmd == 0xB7 || cmd == 0xB1) {
    out[5] = out[6] = 0;
    // The last byte is the low byte of the sum of bytes 2 to 6, taken after the zeroing: group 2,
    // command 0xB7, channel 1 gives 0x02 + 0xB7 + 0x01 = 0xBA.
    int sum = 0;
    for (int i = 2; i < 7; ++i) sum += static_cast<uint8_t>(out[i]);
    out[7] = static_cast<char>(sum & 0xFF);
  }
  return out;
}

int32_t audio_sender(const int8_t* p, uint32_t n, uint32_t, int8_t*) {
  ApiDeviceCtrlPb req;
  req.ParseFromArray(p, static_cast<int>(n));
  req.set_data(audio_answer(req.data()));
  req.set_online_state(true);
  std::string s = req.SerializeAsString();
  order_device_report_intake(reinterpret_cast<const int8_t*>(s.data()), static_cast<uint32_t>(s.size()));
  return 0;
}

void drop_report(const std::string&, uint32_t) {}

struct engine_t {
  std::thread send, match;
  std::vector<device_bind_iter_t> copies;
  explicit engine_t(int devices) {
    order_engine_reset();
    order_engine_set_sdk_sender(audio_sender);
    order_engine_set_report_sink(drop_report);
    for (int i = 0; i < devices; ++i) {
      device_bind_data_t d;
      d.str_vi_device_id = "dsp" + std::to_string(i);
      d.n_device_id = 200 + i;
      d.n_device_model_id = AUDIO_MODEL;
      d.e_type = PACK_NET_TCP;
      d.b_online_state = true;
      d.b_communication_channel_state = true;
      // The monitor copy pushed below holds this same pointer, and the destructor deletes it once,
      // through that copy.
      d.p_device_state = new device_state_type_e(DEVICE_ONLINE);
      d.n_frist_report_flag = 1;
      device_bind_list_insert(d);
      std::lock_guard<std::mutex> g(g_device_monitor_lock);
      device_monitor_list.push_back(d);
      copies.push_back(std::prev(device_monitor_list.end()));
    }
    send = std::thread(send_pack_manager_process);
    match = std::thread(pack_match_manager_process);
  }
  // Both loops are joined first, so neither thread runs while the state cells are deleted and the
  // sender is removed. The call with 1 needs the list node and its cell, so it comes before the
  // delete and the clear.
  ~engine_t() {
    order_engine_loops_stop();
    send.join();
    match.join();
    {
      std::lock_guard<std::mutex> g(g_device_monitor_lock);
      for (device_bind_iter_t it : copies) {
        device_monitor_process_func_audio(it, 1);
        delete it->p_device_state;
      }
      device_monitor_list.clear();
    }
    order_engine_reset();
    order_engine_set_sdk_sender(nullptr);
    order_engine_set_report_sink(nullptr);
  }
};

void BM_AudioMonitorPass(benchmark::State& state) {
  engine_t engine(static_cast<int>(state.range(0)));
  for (auto _ : state)
    for (device_bind_iter_t it : engine.copies)
      if (device_monitor_process_func_audio(it, 0) != 0) state.SkipWithError("pass failed");
}
// Real time counts the waits on the loop threads, which the benchmark thread's CPU time would
// miss.
BENCHMARK(BM_AudioMonitorPass)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: 34 request-and-answer round trips per processor, no engine.
void BM_AudioMonitorFloor(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  std::vector<std::string> reqs;
  for (int c = 1; c <= 34; ++c) {
    ApiDeviceCtrlPb req;
    req.set_deviceid(200);
    // Requests 1 to 32 read channels 1 to 16 of group 2, then of group 3, so c = 17 gives group 3,
    // channel 1. Requests 33 and 34 use command 0xB1 with channel 0 for groups 2 and 3.
    const int grp = c <= 16 ? 2 : c <= 32 ? 3 : c - 31;
    const int cmd = c <= 32 ? 0xB7 : 0xB1;
    const int ch = c <= 32 ? (c - 1) % 16 + 1 : 0;
    req.set_data(std::string{'\xA5', '\xAB', static_cast<char>(grp), static_cast<char>(cmd), static_cast<char>(ch), 0, 0, 0});
    reqs.push_back(req.SerializeAsString());
  }
  order_engine_reset();
  for (auto _ : state)
    for (int d = 0; d < devices; ++d)
      for (const std::string& s : reqs)
        benchmark::DoNotOptimize(audio_sender(reinterpret_cast<const int8_t*>(s.data()),
                                              static_cast<uint32_t>(s.size()), 0x30511, nullptr));
}
BENCHMARK(BM_AudioMonitorFloor)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
