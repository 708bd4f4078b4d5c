// Test hook of the rules, only with CTRLHUB_TEST_HOOKS=1 in the environment
// (and a board root other than "/"): a seqpacket socket
// "<board root>/tmp/ctrlhub_trigger_hook" taking one JSON request per
// message and answering one JSON object: it holds the time loops' clock,
// counts the trigger event loop's passes, sets rule variables and reads the
// vi trigger lists back.
//
//   {"op":"loop_passes"} -> {"passes":n} (trigger event loop passes so far)
//   {"op":"wall_clock","now":s} holds the time loops' clock (no "now": real)
//   {"op":"vi_dump"} -> {"key":s,"lists":[...],"index":[...]} (vi trigger lists)
//   {"op":"var_set","deviceId":s,"cmdType":n,"cmdId":n,"valueType":t,"value":s}
//       stores a rule variable (a number text goes to f_data and n_date)
//       -> {"result":n}
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "board_root.h"
#include "mio_json.h"
#include "trigger_event/rule_var.h"
#include "trigger_event/trigger.h"
#include "trigger_event/vi_trigger.h"
#include "test_hooks.h"

namespace {

constexpr size_t kHookMessageMax = 256 * 1024;

std::atomic<long long> g_hook_wall{0};
time_t hook_wall_now() { return static_cast<time_t>(g_hook_wall.load()); }

void add_num(mio_json* p_obj, const char* p_key, double d_val) {
  mio_json_additemtoobject(p_obj, p_key, mio_json_createnumber(d_val));
}

mio_json* handle(const mio_json* p_req) {
  mio_json* p_out = mio_json_createobject();
  const char* p_op = mio_json_getobjectitemstr(p_req, "op");
  const std::string str_op = p_op ? p_op : "";
  if (str_op == "loop_passes") {
    add_num(p_out, "passes", static_cast<double>(trigger_event_loop_passes()));
  } else if (str_op == "wall_clock") {
    // {"now": seconds} holds the time loops' wall clock there; without
    // "now" they read the system clock again.
    const mio_json* p_now = mio_json_getobjectitem(p_req, "now");
    if (mio_json_isnumber(p_now)) {
      g_hook_wall.store(static_cast<long long>(mio_json_number_clamp(p_now, 0, 1ll << 40, 0)));
      trigger_set_wall_clock(hook_wall_now);
    } else {
      trigger_set_wall_clock(nullptr);
    }
    add_num(p_out, "result", 0);
  } else if (str_op == "vi_dump") {
    mio_json_delete(p_out);
    p_out = mio_json_parse(vi_trigger_dump().c_str());
  } else if (str_op == "var_set") {
    conditional_variable_t st_var;
    const char* p_dev = mio_json_getobjectitemstr(p_req, "deviceId");
    const char* p_value = mio_json_getobjectitemstr(p_req, "value");
    st_var.str_vi_device_id = p_dev ? p_dev : "";
    st_var.n_cmd_type = static_cast<uint32_t>(mio_json_getobjectitemint(p_req, "cmdType"));
    st_var.n_cmd_id = static_cast<uint32_t>(mio_json_getobjectitemint(p_req, "cmdId"));
    st_var.st_data.e_type = static_cast<conditional_type_e>(mio_json_getobjectitemint(p_req, "valueType"));
    st_var.st_data.str_data = p_value ? p_value : "";
    st_var.st_data.f_data = std::strtof(st_var.st_data.str_data.c_str(), nullptr);
    st_var.st_data.n_date = static_cast<int32_t>(st_var.st_data.f_data);
    add_num(p_out, "result", conditional_variable_add_process(st_var));
  } else {
    mio_json_additemtoobject(p_out, "error", mio_json_createstring("unknown op"));
  }
  return p_out;
}

std::string hook_answer(const std::string& str_req) {
  mio_json* p_req = mio_json_parse(str_req.c_str());
  mio_json* p_out = handle(p_req);
  mio_json_delete(p_req);
  char* p_text = mio_json_printunformatted(p_out);
  mio_json_delete(p_out);
  const std::string str_reply = p_text ? p_text : "{}";
  mio_json_free(p_text);
  return str_reply;
}

void hook_serve(int n_fd) { test_hook_serve_text(n_fd, kHookMessageMax, hook_answer); }

}  // namespace

void trigger_test_hook_start() {
  static bool s_started = false;
  if (s_started || !test_hooks_enabled()) return;
  s_started = true;
  std::thread(test_hook_listen, "/tmp/ctrlhub_trigger_hook", hook_serve).detach();
}
