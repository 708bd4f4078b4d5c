// Trigger: the process-wide object that holds the operator's triggers,
// events and timelines, loads and writes their files, hands out their ids,
// opens the SDK's network listeners and runs event lists.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control_module.h"
#include "kpx_central_ctrl.pb.h"

struct cJSON;

#define TRIGGER_FILE_PATH "/userdata/iot/conf/trigger/trigger_list.json"
#define TRIGGER_FILE_BAK_PATH "/userdata/iot/conf/trigger/trigger_list.json.bak"
#define TRIGGER_FILE_DEFAULT_PATH "/usr/process/etc/pexol7100/default/trigger_list.json"
#define EVENT_FILE_PATH "/userdata/iot/conf/event/event_list.json"
#define EVENT_FILE_BAK_PATH "/userdata/iot/conf/event/event_list.json.bak"
#define EVENT_FILE_DEFAULT_PATH "/usr/process/etc/pexol7100/default/event_list.json"
#define TIMELINE_FILE_PATH "/userdata/iot/conf/trigger/timeline_list.json"
#define TIMELINE_FILE_BAK_PATH "/userdata/iot/conf/trigger/timeline_list.json.bak"

#define TIMELINE_LIST_MAX 500
#define EVENT_LIST_MAX 1000

// Report codes of the rule executor's per-event report.
#define THRESHOLD_EVENT_REPORT_CODE 0xf0705u
#define TRIGGER_LIST_EVENT_REPORT_CODE 0xf0905u

typedef enum trigger_type_e : int32_t {
  TRIGGER_UART = 0,
  TRIGGER_IO = 1,
  TRIGGER_NET = 2,
  TRIGGER_TIME = 3,
  TRIGGER_CAN = 4,
  TRIGGER_USB = 5,
} trigger_type;

typedef enum io_type_e : int32_t { IO_DOWN = 0, IO_UP = 1, IO_RISE = 2, IO_FALL = 3 } io_type_e;

typedef enum time_trigger_type_e : int32_t {
  TIME_ONLY = 0,
  TIME_DAYLY = 1,
  TIME_WEEKLY = 2,
} time_trigger_type_e;

// Shared with the stored files and the API.
typedef enum event_type_e : int32_t {
  EVENT_UART = 0,
  EVENT_IO = 1,
  EVENT_NET = 2,
  EVENT_IR = 3,
  EVENT_DELAY = 4,
  EVENT_RELAY = 5,
  EVENT_CAN = 6,
  EVENT_USB = 7,
  EVENT_ORDER = 8,
} event_type_e;

// One stored trigger or event; the entry owns its JSON.
typedef struct list_stru_t {
  uint32_t n_id = 0;
  cJSON* json = nullptr;
  bool operator==(const list_stru_t& o) const { return n_id == o.n_id; }
} list_t;

// Run state of a queued event list, advanced step by step by the executors
// so that a delay never blocks a thread.
typedef struct event_run_state_stru_t {
  uint8_t n_run_flag = 0;
  uint8_t n_delay_flag = 0;
  uint32_t n_delay_end_time = 0;
  uint32_t n_run_seqid = 0;
  uint32_t n_event_sum = 0;
} event_run_state_t;

// One queued run of a threshold rule's or trigger list's event list.
typedef struct conditional_event_stru_t {
  std::string str_trigger_id;
  cJSON* p_event_list_json = nullptr;  // owned by the queue entry
  uint8_t n_run_flag = 0;
  uint8_t n_delay_flag = 0;
  uint32_t n_delay_end_time = 0;
  uint32_t n_run_seqid = 0;
  uint32_t n_event_sum = 0;
  uint8_t n_conditional_trigger_flag = 0;  // 0 threshold rule, 1 trigger list
} conditional_event_t;

// One fired trigger waiting for its events.
typedef struct trigger_event_stru_t {
  uint32_t n_trigger_id = 0;
  trigger_type e_type = TRIGGER_UART;
  uint8_t n_run_flag = 0;
  uint8_t n_delay_flag = 0;
  uint32_t n_delay_end_time = 0;
  uint32_t n_run_seqid = 0;
  uint32_t n_event_sum = 0;
} trigger_event_t;

// One time point of a timeline, one of its event groups, or one entry of
// the timeline run queue. json is not owned.
typedef struct time_event_info_stru_t {
  uint32_t n_trigger_time = 0;
  uint32_t n_trigger_timeSeq = 0;
  cJSON* json = nullptr;
  uint8_t n_type_flag = 0;
  uint8_t n_delay_flag = 0;
  uint32_t n_delay_end_time = 0;
  uint32_t n_run_seqid = 0;
  uint32_t n_event_sum = 0;
  uint32_t n_timeline_id = 0;
  // Run-queue entries own a copy of their list (json points into it): the
  // timeline may be edited or removed while they wait.
  std::shared_ptr<cJSON> p_owned;
  bool operator==(const time_event_info_stru_t& o) const { return n_trigger_time == o.n_trigger_time; }
} time_event_info_t;

// One timeline; json is owned and freed explicitly on removal.
typedef struct list_timeline_stru_t {
  uint32_t n_id = 0;
  std::string str_vid;
  int32_t n_vid = -1;
  uint8_t n_event_execute_flag = 0;
  uint8_t n_end_run_flag = 0;
  uint32_t n_run_start_flag = 0;
  cJSON* json = nullptr;
  uint32_t n_start_absolute_time = 0;
  uint32_t n_sum_time = 0;
  int32_t n_run_time = 0;
  uint32_t n_event_run_flag = 0;
  uint8_t n_state = 0;  // 0 stopped, 1 running, 2 paused
  std::list<time_event_info_t> n_trigger_list;
  time_event_info_t start_event;
  time_event_info_t pause_event;
  time_event_info_t stop_event;
  bool operator==(const list_timeline_stru_t& o) const { return n_id == o.n_id; }
} list_timeline_t;

// The port-facing part of a vi trigger-list item, an element of the
// matching index, received data handed over by the COM, IO and network
// reports, or a queued record. Copies share p_trigger_json; the stored
// element owns it.
typedef struct trigger_peripheral_data_stru_t {
  std::string str_trigger_id;
  cJSON* p_trigger_json = nullptr;
  int8_t n_trigger_type = 0;  // TRIGGER_UART, TRIGGER_IO, TRIGGER_NET, TRIGGER_TIME
  uint8_t n_substr_flag = 0;
  std::string str_id;
  uint32_t n_com_interface_id = 0;
  std::string str_com_trigger_data;
  std::string str_com_recv_data;
  uint32_t n_net_interface_id = 0;
  std::string str_ip_info;
  uint32_t n_port_info = 0;
  uint8_t n_net_type = 0;  // NetCommModeEnum
  std::string str_net_trigger_data;
  std::string str_net_recv_data;
  uint16_t n_io_interface_id = 0;
  uint8_t n_io_old_state = 0;
  uint8_t n_io_trigger_state = 0;  // io_type_e
  uint8_t n_io_recv_state = 0;     // io_type_e
  // Matches by the kind of the right-hand side (the received data).
  bool operator==(const trigger_peripheral_data_stru_t& o) const;
} trigger_peripheral_data_t;

// Queues a record for each vi trigger list whose index element matches the
// data: 0, or -1000 for an element without item JSON.
int32_t peripheral_trigger_list_add(trigger_peripheral_data_stru_t st_data);

// Whether received bytes match a vi list item's "Data" (in p_para, its
// "triggerPara"): anywhere when b_substr, else by its threshold (the item's
// rules: "isEnabled" by its low 8 bits, type 5 "not equal") or exactly.
bool vi_item_bytes_match(const cJSON* p_para, const std::string& str_recv, bool b_substr);

// How often a time trigger or item (p_para, its "triggerPara") is due in
// (n_last, n_now]: 0, 1, or once per weekday digit naming today. Never
// with a missing or short "para1" or "para2".
int trigger_time_due(const cJSON* p_para, time_t n_last, time_t n_now);

// The rules' millisecond clock: CLOCK_MONOTONIC in ms, wrapping at 2^32.
uint32_t rule_now_ms();
// Tests set another clock (null: CLOCK_MONOTONIC again).
typedef uint32_t (*rule_clock_fn)();
void rule_set_clock(rule_clock_fn p_fn);
// Whether the clock has reached n_end, across a wrap.
bool rule_delay_passed(uint32_t n_end, uint32_t n_now);

// The time triggers' wall clock (seconds since the epoch); tests set another
// (null: the system clock again).
typedef time_t (*wall_clock_fn)();
void trigger_set_wall_clock(wall_clock_fn p_fn);
time_t trigger_wall_now();

// The timelines' seconds clock: CLOCK_MONOTONIC seconds; tests set another.
uint32_t timeline_now_s();
typedef uint32_t (*timeline_clock_fn)();
void timeline_set_clock(timeline_clock_fn p_fn);

// Passes the trigger event loop has made (a wait between two passes
// is what a delay should cost, not a spin).
uint64_t trigger_event_loop_passes();

// Rule executor: runs a threshold rule's or trigger list's event list one
// step (up to the next delay); the result of the last action, or -5.
int32_t do_event_json(cJSON* p_event_list, conditional_event_t& st_entry);

// Held over a listener close (its count and request) and over a vi list
// document from its first listener open until its index elements are in
// force, so neither undoes the other. Taken after the route handlers'
// mutexes, before every rule lock.
extern std::mutex g_net_listener_lock;

class Trigger : public Control_Module {
 public:
  static Trigger* get_instance();

  // Start-up: trigger, event and timeline files, then the loops; 0 or the
  // first negative step result.
  static int32_t init();
  // Factory reset: empties every list and rewrites the three files.
  static int32_t reset();
  static int32_t re_init();

  static int32_t init_trigger_form_json();
  static int32_t init_event_form_json();
  static int32_t sync_trigger_to_json();
  static int32_t sync_event_to_json();
  // Next free id (not reserved: the caller draws it, stores its entry and
  // pushes it in one hold of trigger_operation_lock).
  static int32_t get_trigger_id();
  static int32_t get_event_id();

  static int32_t start_trigger_monitor();
  static int32_t stop_trigger_monitor();
  // Open or close the SDK listener of one network trigger; -3 without
  // "triggerPara" or "paraInfo", else the SDK result (stop: 0 unsent). A
  // close goes out only for the last stored network trigger on that
  // address and port text while no vi network item uses them.
  static int32_t start_sdk_net(cJSON* p_json);
  static int32_t stop_sdk_net(cJSON* p_json);

  // Route handlers of triggers and events (trigger_api.cpp). Create,
  // edit and delete take turns and rewrite their file at the end.
  static int get_trigger_list(const std::string& str_body, std::string& str_reply);
  static int create_trigger(const std::string& str_body, std::string& str_reply);
  static int set_trigger(const std::string& str_body, std::string& str_reply);
  static int delete_trigger(const std::string& str_body, std::string& str_reply);
  static int get_event_list(const std::string& str_body, std::string& str_reply);
  static int create_event(const std::string& str_body, std::string& str_reply);
  static int set_event(const std::string& str_body, std::string& str_reply);
  static int delete_event(const std::string& str_body, std::string& str_reply);

  // Handler of the SDK's network-data report: 0, or -3 when a network
  // trigger without "paraInfo" ended the scan.
  static int32_t net_trigger_event(int8_t* p_data, uint32_t n_len);
  // Matchers of received data (called with Interface's
  // interface_operation_lock held; they take trigger_operation_lock only):
  // each trigger of the kind that matches is queued. Always 0.
  static int32_t uart_trigger_event(uint32_t n_port_id, int8_t* p_data, uint32_t n_len);
  static int32_t io_trigger_event(uint32_t n_port_id, io_type_e e_kind);
  static int32_t can_trigger_event(uint32_t n_port_id, CanFrameFormatEnum e_format, CanFrameTypeEnum e_type,
                                   uint32_t n_ident, int8_t* p_data, uint32_t n_len);
  // One pass of the time loop: the time triggers due in (n_last, n_now].
  static void time_trigger_pass(time_t n_last, time_t n_now);
  // One pass of the trigger event loop: each due entry runs one step
  // (without trigger_operation_lock). Whether entries are left; *p_wait_ms
  // the time to the earliest delay end (UINT32_MAX: none).
  static bool trigger_event_pass(uint32_t n_now_ms, uint32_t* p_wait_ms);

  // Trigger executor: one step of a fired trigger's "eventIds"; the trigger
  // is looked up again by id, so a trigger deleted meanwhile runs nothing.
  static int32_t do_event(trigger_event_t& st_entry, const list_t& st_trigger);
  // Timeline event executor: one event of event_list by id.
  static int32_t do_timeline_event_id(uint32_t n_event_id);
  static int32_t get_event_type(uint32_t n_event_id, uint32_t* p_type);
  static int32_t get_delay_event_len_ms(uint32_t n_event_id, uint32_t* p_ms);

  // Loop bodies submitted by start_trigger_monitor.
  static void trigger_event_thread();
  static void time_trigger_event();
  static void timeline_event_process_thread();
  static void trigger_timeline_thread();
  // Timeline control (0 stop, 1 start, 2 pause, 3 restart): 0, or -3 for
  // an unknown timeline, a refused change or another type.
  static int32_t update_timeline_state(uint32_t n_timeline_id, uint32_t n_ctl);
  static int32_t timeline_start(list_timeline_t& st_timeline);
  static int32_t timeline_pause(list_timeline_t& st_timeline);
  static int32_t timeline_stop(list_timeline_t& st_timeline);
  static int32_t timeline_restart(list_timeline_t& st_timeline);
  // One pass of each timeline loop (the loops call them; tests step them).
  // The event pass answers whether the run queue held anything.
  static void timeline_thread_pass(uint32_t n_now_s);
  static bool timeline_event_pass(uint32_t n_now_ms);
  // Runs a queue entry's events up to its next delay.
  static int32_t timeline_do_event_list(time_event_info_t& st_entry);
  // Report 0xf0405 of one timeline (nothing for an unknown id).
  static int32_t timeline_state_report(uint32_t n_timeline_id);
  static int32_t get_timeline_state_id(uint32_t n_timeline_id, uint8_t* p_state);
  // 1 while a timeline runs (paused ones do not count), else 0.
  static int32_t get_timeline_run_state();

  // Timelines: file, ids, vids, parsing, inline events and removal.
  static int32_t get_timeline_id();
  static int32_t get_timeline_vid();
  static int32_t timeline_vid_sort_process();
  static int32_t timeline_vid_manage();
  static int32_t timeline_parse(cJSON* p_json, list_timeline_t& st_timeline);
  static int32_t timeline_info_convert_envent(cJSON* p_json);
  static int32_t timeline_create_event(cJSON* p_item);
  static int32_t vid_get_timeline_id(const std::string& str_vid, uint32_t* p_id);
  static int32_t delete_timeline_id(uint32_t n_id);
  static int32_t sync_timeline_info_to_json();
  static int32_t timeline_info_init(cJSON* p_json);
  static int32_t timeline_start_init();

  // Route handlers of timelines (timeline_api.cpp). Create, edit and delete
  // take turns under one mutex, taken before the locks below.
  static int get_timeline_info(const std::string& str_body, std::string& str_reply);
  static int create_timeline(const std::string& str_body, std::string& str_reply);
  static int edit_timeline(const std::string& str_body, std::string& str_reply);
  static int timeline_delete(const std::string& str_body, std::string& str_reply);
  static int timeline_control(const std::string& str_body, std::string& str_reply);
  static int get_timeline_state(const std::string& str_body, std::string& str_reply);
  // Stores p_item (an edit's timeline) under n_id; its reply as the edit's.
  static int32_t create_timeline_save_id(cJSON* p_item, uint32_t n_id, std::string& str_reply);

  // Set once init has loaded the files. Route handlers that read or change
  // the lists wait for it first: before that a write would store an empty
  // list over the stored file.
  bool lists_loaded() const { return b_lists_loaded.load(); }
  void wait_lists_loaded();

  std::vector<list_t> com_trigger_list;
  std::vector<list_t> io_trigger_list;
  std::vector<list_t> net_trigger_list;
  std::vector<list_t> time_trigger_list;
  std::vector<list_t> can_trigger_list;
  std::vector<list_t> usb_trigger_list;
  std::vector<list_t> event_list;
  std::vector<int32_t> trigger_id;
  std::vector<int32_t> event_id;
  std::vector<int32_t> timeline_id;
  std::vector<int32_t> timeline_vid;
  // Fired triggers waiting for their events; guarded by
  // trigger_operation_lock, each append counted in n_trigger_event_gen.
  std::list<trigger_event_t> trigger_event;
  uint64_t n_trigger_event_gen = 0;
  std::list<list_timeline_t> timeline_event;
  std::list<time_event_info_t> timeline_event_group;
  // Guards the run queue timeline_event_group; taken before
  // trigger_operation_lock, never while events run.
  std::mutex timeline_event_operation_lock;
  cJSON* p_json_event_list = nullptr;
  cJSON* p_json_trigger_list = nullptr;

  // Guards the six trigger vectors, event_list, the id vectors and the
  // timeline list with its records. Recursive, so a route handler holding it may call the
  // sync_* writers. Never held across an SDK request or while taking
  // Interface::interface_operation_lock (that lock comes first).
  std::recursive_mutex trigger_operation_lock;

  // The vector of a trigger type (0..5), else null.
  std::vector<list_t>* trigger_vector(int32_t n_type);

 private:
  Trigger() = default;
  void set_lists_loaded();

  std::atomic<bool> b_lists_loaded{false};
  std::mutex loaded_lock;
  std::condition_variable loaded_cv;
};
