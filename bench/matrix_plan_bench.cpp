// Matrix plan execution against the simulated device-control process: one
// plan of 50 routes (each sends the connection, the video attribute and the
// audio switch, 150 requests), beside the same 150 messages sent bare with
// send_to_sdk_sync in the same run (the floor).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device/device.h"
#include "interface/interface.h"
#include "kpx_central_ctrl.pb.h"
#include "kpx_interface.pb.h"
#include "kpx_public.pb.h"
#include "sdk_log.h"
#include "support/sim_process.h"
#include "unix/unix_socket.h"

namespace fs = std::filesystem;

namespace {

// Both benchmarks run on one simulator and one set of 50 routes, prepared by set_up when the first
// of them calls it. Each route is held in two forms: JSON in the board root's matrix and plan
// files, which the plan benchmark executes by planId, and serialized requests in g_messages, which
// the bare benchmark sends itself. The two forms must describe the same routes, or the comparison
// means nothing.
constexpr int ROUTES = 50;
constexpr uint32_t MATRIX_CARD = 0x7212;

simtest::Sim* g_sim = nullptr;
// Filled by set_up, three entries per route in sending order, 150 in total.
std::vector<std::pair<Socket_Tag, std::string>> g_messages;

// An id carries the slot in its high byte and the connector in its low byte. For i = 5 the route
// has matrixId 6, inId 0x101 (slot 1, connector 1) and outId 0x105 (slot 1, connector 5).
std::string route_json(int i) {
  // Input 0..3 of slot 1 to output 4..7 of slot 1, video and audio on.
  return R"({"matrixId":)" + std::to_string(i + 1) + R"(,"matrixIdInfo":{"inId":)" + std::to_string(0x100 + i % 4) +
         R"(,"inType":0,"outId":)" + std::to_string(0x104 + i % 4) +
         R"(,"outType":0},"auxInfo":[{"outAttribute":0,"enable":1},{"outAttribute":1,"enable":1}]})";
}

// The three requests matrix_info_ctrl makes for route i.
void add_messages(int i) {
  // Must follow the same i % 4 pattern as route_json: i = 6 gives input 2 and output 6, matching
  // ids 0x102 and 0x106 there.
  const uint32_t n_in = i % 4, n_out = 4 + i % 4;
  ApiMatrixInfoPb st_info;
  st_info.mutable_inintf()->set_slot(1);
  st_info.mutable_inintf()->set_connector(n_in);
  st_info.mutable_outintf()->set_slot(1);
  st_info.mutable_outintf()->set_connector(n_out);
  ApiMatrixAttrPb st_attr;
  st_attr.mutable_interface()->set_slot(1);
  st_attr.mutable_interface()->set_connector(n_out);
  ApiMatrixOutAttrPb* p_attr = st_attr.add_outattr();
  p_attr->set_attr(MATRIX_ATTR_VIDEO);
  p_attr->set_enable(true);
  ApiAudioOutInfoPb st_audio;
  st_audio.mutable_inintf()->set_slot(1);
  st_audio.mutable_inintf()->set_connector(n_in);
  st_audio.mutable_outintf()->set_slot(1);
  st_audio.mutable_outintf()->set_connector(n_out);
  st_audio.set_enable(1);
  // Serialized during setup, so the timed loop of the bare benchmark pays only for sending.
  g_messages.emplace_back(SOCKET_MATRIX_INFO, st_info.SerializeAsString());
  g_messages.emplace_back(SOCKET_MATRIX_ATTR, st_attr.SerializeAsString());
  g_messages.emplace_back(SOCKET_AUDIO_OUT_INFO, st_audio.SerializeAsString());
}

bool set_up() {
  static bool s_done = false, s_ok = false;
  if (s_done) return s_ok;
  // Set before the work starts, so a failed setup is not tried again: later calls return the false
  // still in s_ok. A second run would also append the messages twice and initialise the mutex
  // again.
  s_done = true;
  // Not deleted here, because the simulator has to outlast both benchmarks.
  g_sim = new simtest::Sim();
  g_sim->start_with_link();
  if (g_sim->pid <= 0) return false;
  Device* p_dev = Device::get_instance();
  p_dev->st_mode_data.n_mode_flag = 0;
  pthread_mutex_init(&p_dev->st_subcard_info_lock, nullptr);
  const std::string str_defaults = "/usr/process/etc/pexol7100/default";
  // Neither copy_file nor ofstream creates missing directories, so both have to exist before the
  // files are written.
  fs::create_directories(g_sim->root + str_defaults);
  fs::create_directories(g_sim->root + "/userdata/iot/conf/interface");
  for (const auto& e :
       fs::directory_iterator(std::string(CTRLHUB_SOURCE_DIR) + "/tools/board_root/fixtures" + str_defaults))
    fs::copy_file(e.path(), g_sim->root + str_defaults + "/" + e.path().filename().string(),
                  fs::copy_options::overwrite_existing);
  // Both texts are left open here; the writes below add the closing brackets, "]" for the route
  // list and "]}]" for planIdInfo, the plan object and the outer array.
  std::string str_routes = "[", str_plan = R"([{"planId":1,"name":"all","state":0,"planIdInfo":[)";
  for (int i = 0; i < ROUTES; ++i) {
    str_routes += (i ? "," : "") + route_json(i);
    str_plan += (i ? "," : "") + route_json(i);
    add_messages(i);
  }
  // The temporary stream is destroyed at the end of the statement, so the file is flushed and
  // closed before interface_init runs.
  std::ofstream(g_sim->root + "/userdata/iot/conf/interface/matrix_file.json") << str_routes << "]";
  std::ofstream(g_sim->root + "/userdata/iot/conf/interface/matrix_plan_file.json") << str_plan << "]}]";
  p_dev->st_device_info.n_slot = 100;
  p_dev->st_device_info.n_modelid = 29214;
  device_info_t st_card;
  // Slot 1 is the slot that all the route ids and messages name; this card becomes the only entry
  // of subcard_info.
  st_card.n_slot = 1;
  st_card.n_modelid = MATRIX_CARD;
  p_dev->subcard_info = {st_card};
  s_ok = Interface::interface_init() == 0;
  return s_ok;
}

void BM_PlanOf50Routes(benchmark::State& state) {
  if (!set_up()) {
    state.SkipWithError("simulator or ports not set up");
    return;
  }
  for (auto _ : state) {
    std::string str_reply;
    if (Interface::post_matrix_plan_excu(R"({"planId":1})", str_reply) != 0) state.SkipWithError("plan failed");
  }
  // Three requests per route make 150 per iteration; kIsRate divides the total by the elapsed
  // time, so 10 iterations in 2 s would show 750.
  state.counters["requests/s"] = benchmark::Counter(3.0 * ROUTES * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlanOf50Routes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Bare150Requests(benchmark::State& state) {
  if (!set_up()) {
    state.SkipWithError("simulator or ports not set up");
    return;
  }
  // One buffer of the largest frame data size takes every reply, each overwriting the one before.
  std::vector<int8_t> arr_reply(SDK_FRAME_DATA_MAX);
  for (auto _ : state) {
    for (const auto& m : g_messages)
      send_to_sdk_sync(reinterpret_cast<const int8_t*>(m.second.data()), static_cast<uint32_t>(m.second.size()),
                       m.first, arr_reply.data());
  }
  state.counters["requests/s"] = benchmark::Counter(3.0 * ROUTES * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Bare150Requests)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
