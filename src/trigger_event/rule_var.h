// Rule variables (the latest reading of each device and command the rules
// can test) and the pure functions that decide whether a condition holds.
#pragma once
#include <pthread.h>

#include <cstdint>
#include <list>
#include <string>

// Spelled as the stored rules and the redundancy peer know them.
typedef enum conditional_type_e : int32_t {
  DATE_TYEP_INT = 8,
  DATE_TYEP_STR = 9,
  DATE_TYEP_FLOAT = 10,
  DATE_TYEP_STATE = 12,
} conditional_type_e;

typedef struct conditional_data_stru_t {
  conditional_type_e e_type = DATE_TYEP_INT;
  int32_t n_date = 0;
  float f_data = 0.0f;  // every numeric comparison reads this field
  std::string str_data;
} conditional_data_t;

typedef struct conditional_variable_stru_t {
  std::string str_vi_device_id;
  uint32_t n_cmd_type = 0;
  uint32_t n_cmd_id = 0;
  conditional_data_t st_data;
  // The key: device, command type and id; the value takes no part.
  bool operator==(const conditional_variable_stru_t& o) const {
    return str_vi_device_id == o.str_vi_device_id && n_cmd_type == o.n_cmd_type &&
           n_cmd_id == o.n_cmd_id;
  }
} conditional_variable_t;

// At most one entry per key, in the order keys were first stored. Walkers
// outside the functions below hold the lock for their whole walk.
extern std::list<conditional_variable_t> g_conditional_variable_list;
extern pthread_mutex_t g_conditional_variable_list_operation_lock;

// Store or replace (always 0).
int32_t conditional_variable_add_process(conditional_variable_t st_var);
// The same with g_conditional_variable_list_operation_lock already held.
void conditional_variable_store_locked(const conditional_variable_t& st_var);
// 0 and the stored record copied over *p_var; -5 null; -3 empty or absent.
int32_t conditional_variable_find_process(conditional_variable_t* p_var);
int32_t conditional_variable_del_process(conditional_variable_t st_var);
int32_t conditional_variable_clear_process();
int32_t conditional_variable_del_device_process(std::string str_vi_device_id);

// |a - b| < epsilon.
bool areAlmostEqual(float a, float b, float epsilon);
#define CONDITIONAL_EPSILON 1e-5f
// Current value against threshold by operator code 0..5 (see the table in
// logic_expr.cpp); the threshold's type decides.
bool threshold_value_compare_process(conditional_variable_t st_current,
                                     conditional_variable_t st_threshold, uint8_t n_op);
// Every occurrence of search replaced; inserted text is not searched again.
std::string replaceAll(std::string str_subject, const std::string& str_search,
                       const std::string& str_replace);
// Logic text of '0', '1', "&&", "||", ')' and blanks; operators apply from
// the right, ')' folds what was read. Malformed text is false.
bool conditional_variable_eval_expr(const std::string& str_logic);
