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
#include <string>
#include <thread>

#include "interface/interface.h"
#include "mio_json.h"
#include "test_hooks.h"
#include "trigger_event/trigger_seam.h"

namespace {

constexpr size_t kHookMessageMax = 64 * 1024;

uint32_t flag_of(const mio_json* p_req, const char* p_key) {
  return static_cast<uint32_t>(
      mio_json_number_clamp(mio_json_getobjectitem(p_req, p_key), 0, 0xFFFFFFFFll, 0xFFFFFFFFll));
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
