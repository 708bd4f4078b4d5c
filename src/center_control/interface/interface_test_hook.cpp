// Test hook of the ports, only with CTRLHUB_TEST_HOOKS=1 in the environment
// (and a board root other than "/"): a seqpacket socket
// "<board root>/tmp/ctrlhub_port_hook", one JSON request per message, one
// JSON object back.
//
//   {"op":"seam"} -> {"calls":[...]}: what the port reports handed to the
//       rules since the last call, in order
//   {"op":"restore","plan":p,"level":l,"edid":e} -> {"plan":n,"result":n}:
//       the factory restore's port steps with these flags
//   {"op":"pool_hold"} -> {"held":n,"idle":n}: every idle worker of the
//       30-worker pool is taken by a task that waits for "pool_release"
//   {"op":"pool_release"} -> {"released":n}
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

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
