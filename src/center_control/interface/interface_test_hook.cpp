// Test hook of the ports, only with CTRLHUB_TEST_HOOKS=1 in the environment
// (and a board root other than "/"): a seqpacket socket
// "<board root>/tmp/ctrlhub_port_hook", one JSON request per message, one
// JSON object back.
//
//   {"op":"seam"} -> {"calls":[...]}: what the port reports handed to the
//       rules (and the records the vi time loop queued) since the last
//       call, in order
//   {"op":"restore","plan":p,"level":l,"edid":e} -> {"plan":n,"result":n}:
//       the factory restore's port steps with these flags
//   {"op":"pool_hold"} -> {"held":n,"idle":n}: every idle worker of the
//       30-worker pool is taken by a task that waits for "pool_release"
//   {"op":"pool_release"} -> {"released":n}
//   {"op":"progress_hold"}: the next upload's report task waits between
//       its last read of the transfer record and its clear, until
//       {"op":"progress_release"}; {"op":"progress_wait_held"} ->
//       {"held":bool} waits (10 s at most) until it does
//   {"op":"progress"} -> the transfer record {"state","percent","mode",
//       "type"}; {"op":"progress_wait_idle"} the same once its state is 0
//       (10 s at most)
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "device/device.h"
#include "http/http_upload.h"
#include "interface/interface.h"
#include "mio_json.h"
#include "test_hooks.h"
#include "thread/threadpool.h"
#include "trigger_event/trigger_seam.h"

namespace {

constexpr size_t kHookMessageMax = 64 * 1024;

uint32_t flag_of(const mio_json* p_req, const char* p_key) {
  return static_cast<uint32_t>(
      mio_json_number_clamp(mio_json_getobjectitem(p_req, p_key), 0, 0xFFFFFFFFll, 0xFFFFFFFFll));
}

struct pool_holders {
  std::mutex m;
  std::condition_variable cv;
  bool b_hold = false;
  int n_running = 0;
};
pool_holders g_holders;

// Takes idle workers one at a time until none is left (the endless loops
// hold the others); each holder waits until the release.
std::string pool_hold() {
  Threadpool* p_pool = Threadpool::get_instance();
  std::unique_lock<std::mutex> lk(g_holders.m);
  g_holders.b_hold = true;
  int n_held = 0;
  while (p_pool->idle_thread_size() > 0 && n_held < 64) {
    const int n_before = g_holders.n_running;
    lk.unlock();
    p_pool->submit([] {
      std::unique_lock<std::mutex> hl(g_holders.m);
      ++g_holders.n_running;
      g_holders.cv.notify_all();
      g_holders.cv.wait(hl, [] { return !g_holders.b_hold; });
      --g_holders.n_running;
    });
    lk.lock();
    if (!g_holders.cv.wait_for(lk, std::chrono::seconds(2), [&] { return g_holders.n_running > n_before; })) break;
    ++n_held;
  }
  return "{\"held\":" + std::to_string(n_held) + ",\"idle\":" + std::to_string(p_pool->idle_thread_size()) + "}";
}

std::string pool_release() {
  std::lock_guard<std::mutex> lk(g_holders.m);
  const int n_running = g_holders.n_running;
  g_holders.b_hold = false;
  g_holders.cv.notify_all();
  return "{\"released\":" + std::to_string(n_running) + "}";
}

struct progress_seam {
  std::mutex m;
  std::condition_variable cv;
  bool b_hold = false;
  bool b_held = false;
};
progress_seam g_progress;

void progress_end_seam() {
  std::unique_lock<std::mutex> lk(g_progress.m);
  if (!g_progress.b_hold) return;
  g_progress.b_held = true;
  g_progress.cv.notify_all();
  g_progress.cv.wait(lk, [] { return !g_progress.b_hold; });
  g_progress.b_held = false;
}

std::string progress_record() {
  Device* p_dev = Device::get_instance();
  std::lock_guard<std::mutex> lk(p_dev->st_file_ctl_state_lock);
  const device_file_ctl_state_t& st = p_dev->st_file_ctl_state;
  return "{\"state\":" + std::to_string(st.state) + ",\"percent\":" + std::to_string(st.percent) +
         ",\"mode\":" + std::to_string(st.mode) + ",\"type\":" + std::to_string(st.type) + "}";
}

std::string progress_op(const std::string& str_op) {
  if (str_op == "progress_hold") {
    std::lock_guard<std::mutex> lk(g_progress.m);
    g_progress.b_hold = true;
    upload_progress_set_end_seam(progress_end_seam);
    return "{\"result\":0}";
  }
  if (str_op == "progress_release") {
    std::lock_guard<std::mutex> lk(g_progress.m);
    g_progress.b_hold = false;
    g_progress.cv.notify_all();
    return "{\"result\":0}";
  }
  if (str_op == "progress_wait_held") {
    std::unique_lock<std::mutex> lk(g_progress.m);
    const bool b_held = g_progress.cv.wait_for(lk, std::chrono::seconds(10), [] { return g_progress.b_held; });
    return std::string("{\"held\":") + (b_held ? "true" : "false") + "}";
  }
  if (str_op == "progress_wait_idle") {
    Device* p_dev = Device::get_instance();
    const auto t_end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < t_end) {
      {
        std::lock_guard<std::mutex> lk(p_dev->st_file_ctl_state_lock);
        if (p_dev->st_file_ctl_state.state == 0) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return progress_record();
}

std::string handle(const mio_json* p_req) {
  const char* p_op = mio_json_getobjectitemstr(p_req, "op");
  const std::string str_op = p_op ? p_op : "";
  if (str_op == "seam") return "{\"calls\":" + trigger_seam_take() + "}";
  if (str_op == "restore") {
    const int32_t n_plan = Interface::matrixplan_file_reset_config(flag_of(p_req, "plan"));
    const int32_t n_ret = Interface::interface_reinit(flag_of(p_req, "level"), flag_of(p_req, "edid"));
    return "{\"plan\":" + std::to_string(n_plan) + ",\"result\":" + std::to_string(n_ret) + "}";
  }
  if (str_op == "pool_hold") return pool_hold();
  if (str_op == "pool_release") return pool_release();
  if (str_op.compare(0, 8, "progress") == 0) return progress_op(str_op);
  return "{\"error\":\"unknown op\"}";
}

std::string hook_answer(const std::string& str_req) {
  mio_json_ptr p_req(mio_json_parse(str_req.c_str()));
  return handle(p_req.get());
}

void hook_serve(int n_fd) { test_hook_serve_text(n_fd, kHookMessageMax, hook_answer); }

}  // namespace

void interface_test_hook_start() {
  static bool s_started = false;
  if (s_started || !test_hooks_enabled()) return;
  s_started = true;
  std::thread(test_hook_listen, "/tmp/ctrlhub_port_hook", hook_serve).detach();
}
