// Vi trigger lists: rules that combine sensor conditions and port items
// (COM, IO, network, time) through a logic text and run an event list when
// the combination holds. All lists of the unit are created, saved and
// cleared together as one configuration.
#pragma once
#include <cstdint>
#include <ctime>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "trigger_event/rule_var.h"
#include "trigger_event/trigger.h"

struct cJSON;

#define VI_TRIGGER_FILE_PATH "/userdata/iot/conf/trigger/vi_trigger_list.json"
#define VI_TRIGGER_FILE_BAK_PATH "/userdata/iot/conf/trigger/vi_trigger_list.json.bak"

// Report of a fired list: {"triggerId": ...}.
#define VI_TRIGGER_FIRED_REPORT_CODE 0xf0904u

#define VI_SENSOR_ITEM_TYPE 6

// One item of a list.
typedef struct trigger_data_stru_t {
  bool b_flag = false;
  uint8_t n_trigger_type = 0;  // 0 COM, 1 IO, 2 network, 3 time, 6 sensor
  conditional_variable_t st_real_value;
  conditional_variable_t st_threshold_value;
  std::string str_id;  // "logicId"
  uint8_t n_compare_type = 0;
  trigger_peripheral_data_t st_peripheral_info;
} trigger_data_t;

// One list. Copies share the JSON trees; the stored list owns them.
typedef struct trigger_list_stru_t {
  std::string str_trigger_id;
  std::string str_trigger_name;
  uint8_t n_enable = 0;
  std::vector<trigger_data_t> threshold_list;
  std::string str_logic_list;
  uint8_t n_peripheral_flag = 0;
  uint8_t n_sensor_flag = 0;
  uint8_t n_trigger_flag = 0;
  uint32_t n_start_absolute_time = 0;
  uint32_t n_trigger_poll_time = 0;
  cJSON* p_trigger_list_json = nullptr;
  cJSON* p_event_list_json = nullptr;
  bool operator==(const trigger_list_stru_t& o) const { return str_trigger_id == o.str_trigger_id; }
} trigger_list_t;

// Lock order: matching index, peripheral queue, lists, event queue.
extern std::list<trigger_list_t> g_trigger_list;
extern std::mutex g_trigger_list_lock;
extern std::list<trigger_peripheral_data_t> g_trigger_peripheral_map_list;
extern std::mutex g_trigger_peripheral_list_map_lock;
extern std::list<trigger_peripheral_data_t> g_trigger_peripheral_list;
extern std::mutex g_trigger_peripheral_list_lock;

// Start-up load of the list file; the last failure's code, or 0. Marks the
// lists as loaded whatever it found.
int32_t trigger_list_start_init();
// Route handlers wait for the load: a create served before it would leave
// every list twice.
void trigger_list_wait_loaded();

// Fills an item's port fields from its JSON; opens a network item's
// listener. 0, -1000, -5 or -1.
int32_t peripheral_parameter_process(trigger_data_t* p_item, const cJSON* p_json);
// The stored level of an IO port (0 when unknown). 0, or -1000.
int32_t get_io_state(uint16_t n_interface_id, uint8_t* p_state);

// Whether a network item of the matching index listens on this address and
// "para2" text (the listener must stay open for it).
bool vi_index_has_net(const std::string& str_ip, const std::string& str_port);

// The list's logic for the current item truths; g_trigger_list_lock held.
bool trigger_list_logic_process(std::list<trigger_list_t>::iterator it);

// One pass of each loop at rule clock n_now (the time pass: wall clock
// window (n_last, n_now]). False when nothing was evaluated.
bool trigger_value_update_pass(uint32_t n_now);
bool peripheral_trigger_value_update_pass(uint32_t n_now);
void vi_time_trigger_pass(time_t n_last, time_t n_now);

// Loop bodies submitted by the engine's start-up.
int32_t trigger_value_update_process();
int32_t peripheral_trigger_value_update_process();
void time_trigger_event();

// The lists and the matching index as JSON text (test hook).
std::string vi_trigger_dump();
