// Video splicers in the order-device engine. The first two answered in
// process through the reply intake (the device-control process's own time
// not counted):
// - Loopback commands per second while a client plays presets on two
//   0x750B splicers back to back, beside the loopback load alone: each
//   splicer's reply holds back only its own next frame for 50 ms.
// - A silent splicer's time to its offline report under the shipped probe
//   and monitor loops, with no watched screen and with four.
// - One monitor cycle per watched screen over the real SDK link and the
//   simulated device-control process, beside the simulator's raw round
//   trip of one poll.
// The log is the service's at its shipped level (INFO, to a file).
#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_log.h"
#include "bench_engine.h"
#include "bench_loop_row.h"
#include "kpx_central_ctrl.pb.h"
#include "mio_json.h"
#include "order/order.h"
#include "unix/report_event.h"
#include "unix/unix_socket.h"
// The monitor loops have no public stop; a benchmark reaches for it.
#include "order/order_engine_internal.h"

namespace {

using bench::LOOP_MODEL;

constexpr uint32_t SPLICER_MODEL = 0x750B;
constexpr int32_t LOOP_ID = 100;
constexpr int32_t SPLICER_FIRST_ID = 300;
constexpr uint32_t ONLINE_STATE_REPORT = 0xf0605;

const char* const kScreenReply =
    R"([{"ack":"Ok","cmd":"R0401","deviceId":0,"screenId":3,"Freeze":{"enable":0},"Ftb":{"enable":1},)"
    R"("Bkg":{"enable":0,"bkgId":2},"OsdImage":{"enable":0},"Osd":{"enable":0},"screen3D":{"enable":0},)"
    R"("screenHDR":{"hdrEn":0},"brightness":100,"outputMode":{"size":{"width":3840,"height":2160},)"
    R"("rect":{"x":0,"y":0,"width":3840,"height":2160}},"layers":[{"layerId":1},{"layerId":2}]}])";

std::atomic<bool> g_splicers_silent{false};

// The answer of a splicer to one request: the code repeated with "Ok", a
// screen detail for R0401.
std::string splicer_answer(const std::string& req) {
  const std::string key = "\"cmd\":\"";
  const size_t at = req.find(key);
  const std::string code = at == std::string::npos ? "" : req.substr(at + key.size(), 5);
  if (code == "R0401") return kScreenReply;
  return "[{\"ack\":\"Ok\",\"cmd\":\"" + code + "\"}]";
}

int32_t answer_sender(const int8_t* p, uint32_t n, uint32_t, int8_t*) {
  ApiDeviceCtrlPb req;
  req.ParseFromArray(p, static_cast<int>(n));
  if (static_cast<int32_t>(req.deviceid()) >= SPLICER_FIRST_ID) {
    if (g_splicers_silent.load()) return 0;
    req.set_data(splicer_answer(req.data()));
  }
  req.set_online_state(true);
  std::string s = req.SerializeAsString();
  order_device_report_intake(reinterpret_cast<const int8_t*>(s.data()), static_cast<uint32_t>(s.size()));
  return 0;
}

// The first offline report and when it came.
std::mutex g_report_lock;
std::condition_variable g_report_cv;
bool g_offline_seen = false;
std::chrono::steady_clock::time_point g_offline_at;

void report_sink(const std::string& text, uint32_t code) {
  if (code != ONLINE_STATE_REPORT || text.find("\"state\":0") == std::string::npos) return;
  std::lock_guard<std::mutex> g(g_report_lock);
  if (!g_offline_seen) g_offline_at = std::chrono::steady_clock::now();
  g_offline_seen = true;
  g_report_cv.notify_all();
}

struct engine_t : bench::engine_loops {
  explicit engine_t(int n_splicers) : bench::engine_loops(answer_sender, report_sink) {
    bench::log_to_file_once();
    g_splicers_silent.store(false);
    bind("loop", LOOP_ID, LOOP_MODEL);
    for (int i = 0; i < n_splicers; ++i)
      bind_monitored("sp" + std::to_string(i), SPLICER_FIRST_ID + i, SPLICER_MODEL);
    start();
  }
};

using bench::sync_command;

// Watch orders for screens 1..n of "sp0" (4/1 freeze names its screen at
// position 1).
int32_t watch_screens(int n) {
  mio_json_ptr list(cJSON_CreateArray());
  for (int s = 1; s <= n; ++s) {
    std::string item = R"({"deviceId":"sp0","cmdInfo":{"cmdType":4,"cmdId":1,"reqParaList":[{"val":0},{"val":)" +
                       std::to_string(s) + R"(},{"val":0}]}})";
    cJSON_AddItemToArray(list.get(), cJSON_Parse(item.c_str()));
  }
  return order_device_monitor_data_process(list.get());
}

// Arg 0: the loopback client alone (floor); 1: with a client playing
// presets on two splicers, one after the other, back to back.
void BM_LoopbackBesideSplicers(benchmark::State& state) {
  const bool b_splicers = state.range(0) == 1;
  engine_t engine(2);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> splicer_answers{0};
  std::thread client;
  if (b_splicers) {
    client = std::thread([&stop, &splicer_answers] {
      mio_json_ptr preset(cJSON_Parse(R"([{"val":1},{"val":2},{"val":3}])"));
      for (int k = 0; !stop.load(); ++k)
        if (sync_command("sp" + std::to_string(k % 2), 3, 0, preset.get()) == 0) ++splicer_answers;
    });
  }
  mio_json_ptr ping(cJSON_Parse(R"([{"val":"ping"}])"));
  int64_t done = 0;
  int failed = 0;
  for (auto _ : state) {
    for (int k = 0; k < 200; ++k)
      if (sync_command("loop", 0, 0, ping.get()) != 0) ++failed;
    done += 200;
  }
  stop.store(true);
  if (client.joinable()) client.join();
  if (failed) state.SkipWithError("command failed");
  state.SetItemsProcessed(done);
  state.counters["splicer_answers"] = static_cast<double>(splicer_answers.load());
}
BENCHMARK(BM_LoopbackBesideSplicers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg: watched screens. The shipped probe loop and the model's monitor task
// run; the splicer falls silent and the time to "state" 0 is measured.
void BM_SilentSplicerToOffline(benchmark::State& state) {
  const int n_screens = static_cast<int>(state.range(0));
  engine_t engine(1);
  if (n_screens > 0 && watch_screens(n_screens) != 0) {
    state.SkipWithError("watch list refused");
    return;
  }
  {
    std::lock_guard<std::mutex> g(g_report_lock);
    g_offline_seen = false;
  }
  std::thread probe(device_state_monitor_process);
  if (n_screens > 0) add_device_monitor_process(SPLICER_MODEL);
  double seconds = 0;
  for (auto _ : state) {
    // Let the loops settle on an answering splicer first.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto t0 = std::chrono::steady_clock::now();
    g_splicers_silent.store(true);
    std::unique_lock<std::mutex> g(g_report_lock);
    if (!g_report_cv.wait_for(g, std::chrono::minutes(10), [] { return g_offline_seen; })) {
      state.SkipWithError("no offline report within 10 minutes");
      break;
    }
    seconds = std::chrono::duration<double>(g_offline_at - t0).count();
    state.SetIterationTime(seconds);
  }
  g_monitor_waker.stop();
  probe.join();
  // The monitor task sees the stop at its next wait.
  while (order_monitor_task_count() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  g_monitor_waker.restart();
  state.counters["to_offline_s"] = seconds;
}
BENCHMARK(BM_SilentSplicerToOffline)->Arg(0)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// ---- over the simulated device-control process ----
//
// The simulator (tools/sdk_sim, its emulated splicer at 127.0.0.1:9800)
// on the bench's board root and the service's SDK link to it, set up once
// for the process (the link is process-wide) and left up until exit.

pid_t g_sim_pid = -1;

std::string board_root() { return getenv("CTRLHUB_BOARD_ROOT") ? getenv("CTRLHUB_BOARD_ROOT") : ""; }

// One control line to the simulator; its answer line ("" when none).
std::string sim_ctl(const std::string& line) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof(a.sun_path), "%s/tmp/sdk_sim.ctl", board_root().c_str());
  std::string out;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      send(fd, (line + "\n").data(), line.size() + 1, MSG_NOSIGNAL) == static_cast<ssize_t>(line.size() + 1)) {
    char buf[4096];
    ssize_t n;
    while (out.find('\n') == std::string::npos && (n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, n);
  }
  close(fd);
  return out;
}

void stop_sim() {
  if (g_sim_pid > 0) {
    kill(g_sim_pid, SIGTERM);
    waitpid(g_sim_pid, nullptr, 0);
  }
}

// The simulator and the link; false when either did not come up.
bool sim_link_once() {
  static const bool b_up = [] {
    bench::log_to_file_once();
    const std::string root = board_root();
    const std::string script = std::string(CTRLHUB_SOURCE_DIR) + "/tools/sdk_sim/sdk_sim.py";
    const std::string proto = std::string(CTRLHUB_BINARY_DIR) + "/proto-py";
    const std::string log = root + "/sim.log";
    g_sim_pid = fork();
    if (g_sim_pid == 0) {
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      execl("/usr/bin/python3", "python3", script.c_str(), "--root", root.c_str(), "--proto-py", proto.c_str(),
            nullptr);
      _exit(98);
    }
    if (g_sim_pid < 0) return false;
    atexit(stop_sim);
    bool b_ctl = false;
    for (int i = 0; i < 200 && !b_ctl; ++i) {
      const std::string st = sim_ctl(R"({"cmd":"status"})");
      b_ctl = st.find("\"proto\": true") != std::string::npos || st.find("\"proto\":true") != std::string::npos;
      if (!b_ctl) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!b_ctl || sdk_transfer_init() != 0) return false;
    // The receive threads pick up their channels within a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    return sim_ctl(R"({"cmd":"device","address":{"ip":"127.0.0.1","port":9800},"model":"video_splicer"})")
               .find("\"ok\": true") != std::string::npos;
  }();
  return b_up;
}

// The engine on the link, with one bound splicer the simulator knows by the
// connect.
struct sim_engine_t : bench::engine_loops {
  sim_engine_t() : bench::engine_loops(nullptr) {
    device_bind_data_t d;
    d.str_vi_device_id = "sp0";
    d.n_device_id = SPLICER_FIRST_ID;
    d.e_type = PACK_NET_TCP;
    d.str_ip_info = "127.0.0.1";
    d.str_port_info = "9800";
    order_device_connect(d, true);
    bind_monitored("sp0", SPLICER_FIRST_ID, SPLICER_MODEL);
    start();
  }
};

device_bind_iter_t monitor_copy_of(const std::string& vi) {
  std::lock_guard<std::mutex> g(g_device_monitor_lock);
  for (auto it = device_monitor_list.begin(); it != device_monitor_list.end(); ++it)
    if (it->str_vi_device_id == vi) return it;
  return device_monitor_list.end();
}

// One monitor cycle over n watched screens of the emulated splicer (one
// R0401 poll each); the items are screens.
void BM_MonitorCycleOverSimulator(benchmark::State& state) {
  const int n_screens = static_cast<int>(state.range(0));
  if (!sim_link_once()) {
    state.SkipWithError("the simulator or the link did not come up");
    return;
  }
  sim_engine_t engine;
  if (watch_screens(n_screens) != 0) {
    state.SkipWithError("watch list refused");
    return;
  }
  device_bind_iter_t it = monitor_copy_of("sp0");
  const match_pack_process_t* p_row = match_pack_find_row(SPLICER_MODEL, nullptr);
  for (auto _ : state) {
    if (p_row->device_data_monitor_process_func(it, 0) != 0) {
      state.SkipWithError("cycle failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n_screens);
}
BENCHMARK(BM_MonitorCycleOverSimulator)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond)->UseRealTime()
    ->MeasureProcessCPUTime();

// Its floor: the simulator's raw round trip of one poll, the R0401 request
// written on the link and the splicer's answer arriving as its report (no
// engine: no packet waits for it).
std::mutex g_rt_lock;
std::condition_variable g_rt_cv;
uint64_t g_rt_reports = 0;

void count_order_data(uint32_t n_code, const int8_t*, uint32_t) {
  if (n_code != REPORT_DEVICE_ORDER_DATA) return;
  std::lock_guard<std::mutex> g(g_rt_lock);
  ++g_rt_reports;
  g_rt_cv.notify_all();
}

void BM_SimulatorPollRoundTrip(benchmark::State& state) {
  if (!sim_link_once()) {
    state.SkipWithError("the simulator or the link did not come up");
    return;
  }
  sim_engine_t engine;
  ApiDeviceCtrlPb req;
  req.set_deviceid(SPLICER_FIRST_ID);
  req.set_data(R"([{"cmd":"R0401","param0":0,"param1":1}])");
  const std::string s = req.SerializeAsString();
  std::vector<int8_t> reply(4096);
  report_set_dispatch_hook(count_order_data);
  for (auto _ : state) {
    uint64_t n_before;
    {
      std::lock_guard<std::mutex> g(g_rt_lock);
      n_before = g_rt_reports;
    }
    if (send_to_sdk_sync(reinterpret_cast<const int8_t*>(s.data()), static_cast<uint32_t>(s.size()),
                         SOCKET_NET_DEVICE_CTRL, reply.data()) < 0) {
      state.SkipWithError("request refused");
      break;
    }
    std::unique_lock<std::mutex> g(g_rt_lock);
    if (!g_rt_cv.wait_for(g, std::chrono::seconds(5), [&] { return g_rt_reports > n_before; })) {
      state.SkipWithError("no answer");
      break;
    }
  }
  report_set_dispatch_hook(nullptr);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_SimulatorPollRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
