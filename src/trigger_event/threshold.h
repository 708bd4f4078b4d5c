// Threshold rules (conditions on rule variables combined by a logic text,
// each with an event list), their file, and the rules' event queue with the
// two loops that bring them to life: the evaluation loop and the runner.
#pragma once
#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>

#include "trigger_event/rule_var.h"
#include "trigger_event/trigger.h"
#include "sdk_log.h"

struct cJSON;

#define THRESHOLD_FILE_PATH "/userdata/iot/conf/device/threshold_value_list.json"
#define THRESHOLD_FILE_BAK_PATH "/userdata/iot/conf/device/threshold_value_list.json.bak"

// Report of a fired rule: {"triggerId": ...}.
#define THRESHOLD_FIRED_REPORT_CODE 0xf0704u

// Period of the evaluation loop, and of its waits while the unit is the
// acting backup or holds no rule.
#define THRESHOLD_POLL_MS 500u

// One condition of a rule.
typedef struct threshold_data_stru_t {
  bool b_flag = false;  // result of the last evaluation
  conditional_variable_t st_real_value;
  conditional_variable_t st_threshold_value;  // variable key, type and threshold
  std::string str_id;                         // "thresholdId", named in the logic text
  uint8_t n_compare_type = 0;
} threshold_data_t;

// One rule. Copies share p_event_list_json: the entry in
// g_conditional_trigger_list owns it and frees it when the rule is cleared.
typedef struct conditional_trigger_stru_t {
  std::string str_trigger_id;
  std::string str_trigger_name;
  uint8_t n_enable = 0;  // fires only while exactly 1
  std::list<threshold_data_t> threshold_list;
  std::string str_logic_list;
  uint8_t n_trigger_flag = 0;  // 1 once it has fired
  uint32_t n_start_absolute_time = 0;  // rule clock at the last firing
  uint32_t n_trigger_poll_time = 0;    // least ms between two firings
  cJSON* p_event_list_json = nullptr;
  bool operator==(const conditional_trigger_stru_t& o) const { return str_trigger_id == o.str_trigger_id; }
} conditional_trigger_t;

// The rules in the order they were read, and Device::str_threshold_list_key,
// both under g_conditional_trigger_list_lock.
extern std::list<conditional_trigger_t> g_conditional_trigger_list;
extern std::mutex g_conditional_trigger_list_lock;

// The queued runs of threshold rules and trigger lists, first in, first
// out. A leaf lock: nothing else is taken while it is held.
extern std::list<conditional_event_t> g_conditional_event_list;
extern std::mutex g_conditional_event_list_lock;

// The rule's logic with each condition's id replaced by its result.
// Call with g_conditional_trigger_list_lock held.
bool threshold_value_logic_process(std::list<conditional_trigger_t>::iterator it);

// Start-up loader: appends the rules of the rule file; the reader's code.
// Marks the rules as loaded whatever it found.
int32_t threshold_value_start_init();
// Route handlers wait for the loader: a create served before it would leave
// every rule twice.
void threshold_wait_loaded();

// ---- event queue ----

// Appends a run (the queue owns its event list from now on) and wakes the
// runner.
void conditional_event_list_push(conditional_event_t st_run);
// Runs of the queue (tests).
size_t conditional_event_list_size();
// Frees and drops every queued run (tests).
void conditional_event_list_clear();

// ---- the two loops ----

// Thread bodies submitted by the engine's start-up; they return only after
// conditional_loops_stop().
int32_t conditional_trigger_value_update_process();
int32_t do_conditional_event_process();
void conditional_loops_stop();
// The rule loops' sleep, cut short by conditional_loops_stop().
void rule_loop_sleep(uint32_t n_ms);
// The same sleep, also cut short once *p_ready is set and rule_loop_wake()
// is called.
void rule_loop_wait(uint32_t n_ms, const std::atomic<bool>* p_ready);
void rule_loop_wake();
bool rule_loops_stopped();

// One evaluation pass at rule clock n_now; false when nothing was evaluated
// (acting backup or no rule).
bool conditional_trigger_value_update_pass(uint32_t n_now);
// One runner pass at rule clock n_now: takes the queued runs out, runs each
// up to its next delay without the queue lock, puts the unfinished ones back
// at the front in order. The earliest delay end among them in
// *p_next_end (when there is one); true when some run waits on a delay.
bool do_conditional_event_pass(uint32_t n_now, uint32_t* p_next_end);

// Seams for tests: the runner's executor (null: do_event_json), the sink of
// the fired report (null: the report bus) and the maker of its JSON object
// (null: mio_json_createobject).
typedef int32_t (*conditional_executor_fn)(cJSON* p_list, conditional_event_t& st_run);
typedef void (*threshold_report_fn)(const std::string& str_text, uint32_t n_code);
typedef cJSON* (*threshold_json_fn)();
void conditional_set_executor(conditional_executor_fn p_fn);
void threshold_set_report_sink(threshold_report_fn p_fn);
void threshold_set_report_object_maker(threshold_json_fn p_fn);


// ---- shared with the trigger lists ----

// A sensor condition: false for a device that is not bound or is offline,
// or a variable not yet read; else the comparison, *p_real the variable.
bool rule_sensor_truth(const conditional_variable_t& st_th, uint8_t n_compare, conditional_variable_t* p_real);
// Sends the fired report {"triggerId"} with n_code; false when its object
// cannot be made.
bool rule_report_fired(const std::string& str_id, uint32_t n_code);

// Whether an enabled rule whose logic holds fires now; stamps the firing.
template <typename Rule>
bool rule_fires(Rule& st_rule, uint32_t n_now) {
  if (st_rule.n_trigger_flag == 0) {
    st_rule.n_trigger_flag = 1;
    st_rule.n_start_absolute_time = n_now;
    return true;
  }
  if (static_cast<uint32_t>(n_now - st_rule.n_start_absolute_time) > st_rule.n_trigger_poll_time) {
    st_rule.n_start_absolute_time = n_now;
    return true;
  }
  LOGD(LOG_DEVICE, "#### wait trigger id:%s", st_rule.str_trigger_id.c_str());
  return false;
}

