// The threshold evaluation loop and the runner of the rules' event queue.
//
// The evaluation loop tests every rule each 500 ms and queues a run of a
// rule's event list when it fires. The runner takes the queued runs out,
// runs each up to its next delay without the queue lock (events take the
// port registry's lock and wait for the SDK and for devices), and puts the
// unfinished ones back at the front in order; it sleeps on a monotonic
// condition variable until a new run comes or the earliest delay ends.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <vector>

#include "http/report_bus.h"
#include "mio_json.h"
#include "order/order.h"
#include "sdk_log.h"
#include "trigger_event/threshold.h"

std::list<conditional_event_t> g_conditional_event_list;
std::mutex g_conditional_event_list_lock;

namespace {

using guard_t = std::lock_guard<std::mutex>;

std::condition_variable g_event_cv;  // with g_conditional_event_list_lock
std::atomic<bool> g_loops_stop{false};
std::mutex g_stop_lock;
std::condition_variable g_stop_cv;

std::atomic<conditional_executor_fn> g_executor{nullptr};
std::atomic<threshold_report_fn> g_report_sink{nullptr};
std::atomic<threshold_json_fn> g_report_maker{nullptr};

// Sleeps n_ms, or less when the loops are stopped.
void loop_sleep(uint32_t n_ms) {
  std::unique_lock<std::mutex> guard(g_stop_lock);
  g_stop_cv.wait_for(guard, std::chrono::milliseconds(n_ms), [] { return g_loops_stop.load(); });
}

// A delay is over once the clock has passed its end (across a wrap).
bool delay_over(uint32_t n_end, uint32_t n_now) { return static_cast<int32_t>(n_now - n_end) > 0; }

void evaluate_condition(threshold_data_t& st_cond) {
  st_cond.b_flag = rule_sensor_truth(st_cond.st_threshold_value, st_cond.n_compare_type, &st_cond.st_real_value);
}

bool has_fresh_run() {
  return std::any_of(g_conditional_event_list.begin(), g_conditional_event_list.end(),
                     [](const conditional_event_t& st) { return st.n_delay_flag != 1; });
}

}  // namespace

// The condition's result: false for a device that is not bound or is
// offline, or a variable not yet read. The look-up and the read of the
// state cell share one hold: an unbind frees the cell.
bool rule_sensor_truth(const conditional_variable_t& st_th, uint8_t n_compare, conditional_variable_t* p_real) {
  const std::string& str_vi = st_th.str_vi_device_id;
  bool b_found = false;
  device_state_type_e e_state = DEVICE_OFFLINE;
  {
    guard_t guard(g_device_operation_lock);
    for (const device_bind_data_t& st : device_bind_list) {
      if (st.str_vi_device_id != str_vi) continue;
      b_found = true;
      if (st.p_device_state != nullptr) e_state = __atomic_load_n(st.p_device_state, __ATOMIC_ACQUIRE);
      break;
    }
  }
  if (!b_found) {
    LOGE(LOG_DEVICE, "not find deviceId:%s", str_vi.c_str());
    return false;
  }
  if (e_state == DEVICE_OFFLINE) {
    LOGD(LOG_DEVICE, "offline deviceId:%s", str_vi.c_str());
    return false;
  }
  conditional_variable_t st_var = st_th;
  if (conditional_variable_find_process(&st_var) != 0) {
    LOGE(LOG_DEVICE, "find err  str_vi_device_id:%s n_cmd_type:%d n_cmd_id:%d", str_vi.c_str(),
         st_var.n_cmd_type, st_var.n_cmd_id);
    return false;
  }
  *p_real = st_var;
  return threshold_value_compare_process(*p_real, st_th, n_compare);
}

// The fired report; false when its object cannot be made.
bool rule_report_fired(const std::string& str_id, uint32_t n_code) {
  threshold_json_fn p_maker = g_report_maker.load();
  mio_json* p_report = p_maker ? p_maker() : mio_json_createobject();
  if (p_report == nullptr) return false;
  mio_json_additemtoobject(p_report, "triggerId", mio_json_createstring(str_id.c_str()));
  char* p_text = mio_json_printunformatted(p_report);
  mio_json_delete(p_report);
  if (p_text == nullptr) return false;
  LOGD(LOG_DEVICE, "report:%s", p_text);
  const std::string str_text = p_text;
  mio_json_free(p_text);
  threshold_report_fn p_sink = g_report_sink.load();
  if (p_sink)
    p_sink(str_text, n_code);
  else
    web_socket_send(str_text.data(), static_cast<uint32_t>(str_text.size()), n_code);
  return true;
}

void rule_loop_sleep(uint32_t n_ms) { loop_sleep(n_ms); }

void rule_loop_wait(uint32_t n_ms, const std::atomic<bool>* p_ready) {
  std::unique_lock<std::mutex> guard(g_stop_lock);
  g_stop_cv.wait_for(guard, std::chrono::milliseconds(n_ms),
                     [p_ready] { return g_loops_stop.load() || p_ready->load(); });
}

void rule_loop_wake() {
  std::lock_guard<std::mutex> guard(g_stop_lock);
  g_stop_cv.notify_all();
}
bool rule_loops_stopped() { return g_loops_stop.load(); }

void conditional_set_executor(conditional_executor_fn p_fn) { g_executor.store(p_fn); }
void threshold_set_report_sink(threshold_report_fn p_fn) { g_report_sink.store(p_fn); }
void threshold_set_report_object_maker(threshold_json_fn p_fn) { g_report_maker.store(p_fn); }

void conditional_event_list_push(conditional_event_t st_run) {
  {
    guard_t guard(g_conditional_event_list_lock);
    g_conditional_event_list.push_back(st_run);
  }
  g_event_cv.notify_all();
}

size_t conditional_event_list_size() {
  guard_t guard(g_conditional_event_list_lock);
  return g_conditional_event_list.size();
}

void conditional_event_list_clear() {
  guard_t guard(g_conditional_event_list_lock);
  for (conditional_event_t& st : g_conditional_event_list) mio_json_delete(st.p_event_list_json);
  g_conditional_event_list.clear();
}

bool conditional_trigger_value_update_pass(uint32_t n_now) {
  if (order_acting_backup()) {
    LOGI(LOG_DEVICE, "#### backup mode , stop run...");
    return false;
  }
  std::vector<conditional_event_t> v_fired;
  {
    guard_t guard(g_conditional_trigger_list_lock);
    if (g_conditional_trigger_list.empty()) return false;
    for (auto it = g_conditional_trigger_list.begin(); it != g_conditional_trigger_list.end(); ++it) {
      for (threshold_data_t& st_cond : it->threshold_list) evaluate_condition(st_cond);
      if (!threshold_value_logic_process(it) || it->n_enable != 1) continue;
      if (!rule_fires(*it, n_now)) continue;
      conditional_event_t st_run;
      st_run.str_trigger_id = it->str_trigger_id;
      st_run.p_event_list_json = mio_json_copy(it->p_event_list_json);
      st_run.n_conditional_trigger_flag = 0;
      v_fired.push_back(st_run);
    }
  }
  // The report goes out before the run is queued, so it comes before the
  // run's own event reports. A report that cannot be made is left out;
  // the run is queued all the same.
  for (const conditional_event_t& st_run : v_fired) {
    if (!rule_report_fired(st_run.str_trigger_id, THRESHOLD_FIRED_REPORT_CODE)) LOGE(LOG_DEVICE, "json create err");
    conditional_event_list_push(st_run);
  }
  return true;
}

bool do_conditional_event_pass(uint32_t n_now, uint32_t* p_next_end) {
  std::list<conditional_event_t> v_runs;
  {
    guard_t guard(g_conditional_event_list_lock);
    v_runs.splice(v_runs.end(), g_conditional_event_list);
  }
  if (v_runs.empty()) return false;
  conditional_executor_fn p_exec = g_executor.load();
  for (auto it = v_runs.begin(); it != v_runs.end();) {
    if (it->n_run_flag != 1) {
      it->n_run_seqid = 0;
      it->n_delay_end_time = 0;
      it->n_event_sum = 0;
      it->n_delay_flag = 0;
    }
    if (it->n_delay_flag == 1) {
      if (!delay_over(it->n_delay_end_time, n_now)) {
        ++it;
        continue;
      }
      LOGD(LOG_DEVICE, "n_now_time_ms:%lu iter->n_delay_end_time:%lu", static_cast<unsigned long>(n_now),
           static_cast<unsigned long>(it->n_delay_end_time));
    }
    if (p_exec)
      p_exec(it->p_event_list_json, *it);
    else
      do_event_json(it->p_event_list_json, *it);
    if (it->n_run_seqid < it->n_event_sum) {
      if (it->n_delay_flag == 1) {
        LOGD(LOG_DEVICE, "wait delay event n_run_seqid:%d ", it->n_run_seqid);
        ++it;
        continue;
      }
      LOGE(LOG_DEVICE, "do_event error ...");
    }
    mio_json_delete(it->p_event_list_json);
    it = v_runs.erase(it);
  }
  if (v_runs.empty()) return false;
  // Every run left waits on a delay: the one whose end is nearest.
  uint32_t n_next = v_runs.front().n_delay_end_time;
  for (const conditional_event_t& st : v_runs)
    if (static_cast<int32_t>(st.n_delay_end_time - n_next) < 0) n_next = st.n_delay_end_time;
  if (p_next_end) *p_next_end = n_next;
  guard_t guard(g_conditional_event_list_lock);
  g_conditional_event_list.splice(g_conditional_event_list.begin(), v_runs);
  return true;
}

int32_t conditional_trigger_value_update_process() {
  while (!g_loops_stop.load()) {
    conditional_trigger_value_update_pass(rule_now_ms());
    loop_sleep(THRESHOLD_POLL_MS);
  }
  return 0;
}

int32_t do_conditional_event_process() {
  while (!g_loops_stop.load()) {
    uint32_t n_end = 0;
    const bool b_delays = do_conditional_event_pass(rule_now_ms(), &n_end);
    std::unique_lock<std::mutex> guard(g_conditional_event_list_lock);
    auto ready = [] { return g_loops_stop.load() || has_fresh_run(); };
    if (!b_delays) {
      g_event_cv.wait(guard, ready);
      continue;
    }
    // A delay is over one millisecond after its end.
    const int32_t n_left = static_cast<int32_t>(n_end - rule_now_ms()) + 1;
    if (n_left > 0) g_event_cv.wait_for(guard, std::chrono::milliseconds(n_left), ready);
  }
  return 0;
}

void conditional_loops_stop() {
  g_loops_stop.store(true);
  {
    guard_t guard(g_stop_lock);
  }
  g_stop_cv.notify_all();
  {
    guard_t guard(g_conditional_event_list_lock);
  }
  g_event_cv.notify_all();
}
