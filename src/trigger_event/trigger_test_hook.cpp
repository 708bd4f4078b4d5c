// Test hook of the rules, only with CTRLHUB_TEST_HOOKS=1 in the environment
// (and a board root other than "/"): a seqpacket socket
// "<board root>/tmp/ctrlhub_trigger_hook" taking one JSON request per
// message and answering one JSON object. It runs event lists the way their
// loops do (step by step, resuming after each delay) and reaches the file,
// id and listener operations, so end-to-end tests can drive them before the
// routes and loops that call them are in the service.
//
//   {"op":"event_list","events":[...],"triggerId":"t","flag":0|1}
//       -> {"results":[result of each call],"done":bool}
//   {"op":"trigger_events","triggerId":n,"type":t} -> {"results":[...],"done":bool}
//   {"op":"timeline_event","eventId":n}            -> {"result":n}
//   {"op":"start_sdk_net"|"stop_sdk_net","json":{...}} -> {"result":n}
//   {"op":"sync"}   rewrites the trigger, event and timeline files
//   {"op":"reset"}  -> {"result":n}
//   {"op":"lists"}  -> counts of each list and the next ids
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "board_root.h"
#include "mio_json.h"
#include "trigger_event/trigger.h"
#include "test_hooks.h"

namespace {

constexpr size_t kHookMessageMax = 256 * 1024;

// Runs a queued entry as its loop would: zeroed when fresh, left alone
// while its delay runs, removed once complete or when a call ends without
// a pending delay.
template <typename Entry, typename Step>
bool run_entry(Entry& st_entry, Step step, mio_json* p_results) {
  for (;;) {
    if (st_entry.n_run_flag != 1) {
      st_entry.n_delay_flag = 0;
      st_entry.n_delay_end_time = 0;
      st_entry.n_run_seqid = 0;
      st_entry.n_event_sum = 0;
    }
    if (st_entry.n_delay_flag == 1 && !rule_delay_passed(st_entry.n_delay_end_time, rule_now_ms())) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    const int32_t n_ret = step(st_entry);
    mio_json_additemtoarray(p_results, mio_json_createnumber(n_ret));
    if (st_entry.n_run_seqid >= st_entry.n_event_sum) return true;
    if (st_entry.n_delay_flag == 1) continue;
    return false;
  }
}

void add_num(mio_json* p_obj, const char* p_key, double d_val) {
  mio_json_additemtoobject(p_obj, p_key, mio_json_createnumber(d_val));
}

mio_json* handle(const mio_json* p_req) {
  Trigger* p_trigger = Trigger::get_instance();
  mio_json* p_out = mio_json_createobject();
  const char* p_op = mio_json_getobjectitemstr(p_req, "op");
  const std::string str_op = p_op ? p_op : "";
  if (str_op == "event_list") {
    conditional_event_t st_entry;
    const char* p_id = mio_json_getobjectitemstr(p_req, "triggerId");
    st_entry.str_trigger_id = p_id ? p_id : "";
    st_entry.n_conditional_trigger_flag = mio_json_getobjectitemint(p_req, "flag") == 1 ? 1 : 0;
    st_entry.p_event_list_json = mio_json_copy(mio_json_getobjectitem(p_req, "events"));
    mio_json* p_results = mio_json_createarray();
    const bool b_done = run_entry(
        st_entry, [](conditional_event_t& e) { return do_event_json(e.p_event_list_json, e); },
        p_results);
    mio_json_delete(st_entry.p_event_list_json);
    mio_json_additemtoobject(p_out, "results", p_results);
    mio_json_additemtoobject(p_out, "done", mio_json_createbool(b_done));
  } else if (str_op == "trigger_events") {
    trigger_event_t st_entry;
    st_entry.n_trigger_id = static_cast<uint32_t>(mio_json_getobjectitemint(p_req, "triggerId"));
    st_entry.e_type = static_cast<trigger_type>(mio_json_getobjectitemint(p_req, "type"));
    list_t st_trigger;
    st_trigger.n_id = st_entry.n_trigger_id;
    mio_json* p_results = mio_json_createarray();
    const bool b_done = run_entry(
        st_entry, [&](trigger_event_t& e) { return Trigger::do_event(e, st_trigger); }, p_results);
    mio_json_additemtoobject(p_out, "results", p_results);
    mio_json_additemtoobject(p_out, "done", mio_json_createbool(b_done));
  } else if (str_op == "timeline_event") {
    add_num(p_out, "result",
            Trigger::do_timeline_event_id(
                static_cast<uint32_t>(mio_json_getobjectitemint(p_req, "eventId"))));
  } else if (str_op == "start_sdk_net" || str_op == "stop_sdk_net") {
    mio_json* p_json = mio_json_getobjectitem(p_req, "json");
    add_num(p_out, "result",
            str_op == "start_sdk_net" ? Trigger::start_sdk_net(p_json) : Trigger::stop_sdk_net(p_json));
  } else if (str_op == "sync") {
    add_num(p_out, "trigger", Trigger::sync_trigger_to_json());
    add_num(p_out, "event", Trigger::sync_event_to_json());
    add_num(p_out, "timeline", Trigger::sync_timeline_info_to_json());
  } else if (str_op == "reset") {
    add_num(p_out, "result", Trigger::reset());
  } else if (str_op == "lists") {
    std::lock_guard<std::recursive_mutex> guard(p_trigger->trigger_operation_lock);
    static const char* const kNames[6] = {"com", "io", "net", "time", "can", "usb"};
    for (int n_type = TRIGGER_UART; n_type <= TRIGGER_USB; ++n_type)
      add_num(p_out, kNames[n_type], static_cast<double>(p_trigger->trigger_vector(n_type)->size()));
    add_num(p_out, "events", static_cast<double>(p_trigger->event_list.size()));
    add_num(p_out, "timelines", static_cast<double>(p_trigger->timeline_event.size()));
    add_num(p_out, "next_trigger_id", Trigger::get_trigger_id());
    add_num(p_out, "next_event_id", Trigger::get_event_id());
    add_num(p_out, "next_timeline_id", Trigger::get_timeline_id());
  } else {
    mio_json_additemtoobject(p_out, "error", mio_json_createstring("unknown op"));
  }
  return p_out;
}

void hook_serve(int n_fd) {
  std::vector<char> arr_msg(kHookMessageMax + 1);
  for (;;) {
    const ssize_t n = recv(n_fd, arr_msg.data(), kHookMessageMax, 0);
    if (n <= 0) break;
    arr_msg[static_cast<size_t>(n)] = '\0';
    mio_json* p_req = mio_json_parse(arr_msg.data());
    mio_json* p_out = handle(p_req);
    mio_json_delete(p_req);
    char* p_text = mio_json_printunformatted(p_out);
    mio_json_delete(p_out);
    const std::string str_reply = p_text ? p_text : "{}";
    mio_json_free(p_text);
    send(n_fd, str_reply.data(), str_reply.size(), MSG_NOSIGNAL);
  }
  close(n_fd);
}

}  // namespace

void trigger_test_hook_start() {
  static bool s_started = false;
  if (s_started || !test_hooks_enabled()) return;
  s_started = true;
  std::thread(test_hook_listen, "/tmp/ctrlhub_trigger_hook", hook_serve).detach();
}
