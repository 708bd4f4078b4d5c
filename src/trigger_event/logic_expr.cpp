// Threshold comparison, text substitution and the logic evaluator of the
// rules. Pure functions: no state, no lock.
#include <cmath>
#include <string>
#include <vector>

#include "sdk_log.h"
#include "trigger_event/rule_var.h"

bool areAlmostEqual(float a, float b, float epsilon) { return std::fabs(a - b) < epsilon; }

// Operator codes: 0 <, 1 <= (or nearly equal), 2 >, 3 >= (or nearly equal),
// 4 equal (nearly, for numbers), 5 not equal; anything else is false.
bool threshold_value_compare_process(conditional_variable_t st_current,
                                     conditional_variable_t st_threshold, uint8_t n_op) {
  const conditional_type_e e_type = st_threshold.st_data.e_type;
  switch (e_type) {
    case DATE_TYEP_FLOAT:
    case DATE_TYEP_INT:
    case DATE_TYEP_STATE: {
      const float a = st_current.st_data.f_data;
      const float b = st_threshold.st_data.f_data;
      const bool b_near = areAlmostEqual(a, b, CONDITIONAL_EPSILON);
      switch (n_op) {
        case 0: return a < b;
        case 1: return a < b || b_near;
        case 2: return a > b;
        case 3: return a > b || b_near;
        case 4: return b_near;
        case 5: return !b_near;
        default: return false;
      }
    }
    case DATE_TYEP_STR: {
      // std::string compares as unsigned bytes; a proper prefix is smaller.
      const int n_cmp = st_current.st_data.str_data.compare(st_threshold.st_data.str_data);
      switch (n_op) {
        case 0: return n_cmp < 0;
        case 1: return n_cmp <= 0;
        case 2: return n_cmp > 0;
        case 3: return n_cmp >= 0;
        case 4: return n_cmp == 0;
        case 5: return n_cmp != 0;
        default: return false;
      }
    }
    default:
      LOGE(LOG_DEVICE, "e_type:%d", static_cast<int>(e_type));
      return false;
  }
}

std::string replaceAll(std::string str_subject, const std::string& str_search,
                       const std::string& str_replace) {
  if (str_search.empty()) return str_subject;
  size_t n_pos = 0;
  while ((n_pos = str_subject.find(str_search, n_pos)) != std::string::npos) {
    str_subject.replace(n_pos, str_search.size(), str_replace);
    n_pos += str_replace.size();
  }
  return str_subject;
}

namespace {

// One reduction; false when fewer than two operands or no operator are
// left (the text is malformed).
bool reduce_once(std::vector<bool>& v_vals, std::vector<char>& v_ops) {
  if (v_ops.empty() || v_vals.size() < 2) return false;
  const bool b_right = v_vals.back();
  v_vals.pop_back();
  const bool b_left = v_vals.back();
  v_vals.pop_back();
  const char c_op = v_ops.back();
  v_ops.pop_back();
  v_vals.push_back(c_op == '&' ? (b_left && b_right) : (b_left || b_right));
  return true;
}

bool reduce_all(std::vector<bool>& v_vals, std::vector<char>& v_ops) {
  while (!v_ops.empty())
    if (!reduce_once(v_vals, v_ops)) return false;
  return true;
}

}  // namespace

bool conditional_variable_eval_expr(const std::string& str_logic) {
  std::vector<bool> v_vals;
  std::vector<char> v_ops;
  const size_t n_len = str_logic.size();
  for (size_t i = 0; i < n_len; ++i) {
    const char c = str_logic[i];
    if (c == '0' || c == '1') {
      v_vals.push_back(c == '1');
    } else if (c == '&' || c == '|') {
      if (i + 1 < n_len && (str_logic[i + 1] == '&' || str_logic[i + 1] == '|')) {
        v_ops.push_back(c);
        ++i;
      }
    } else if (c == ')') {
      if (!reduce_all(v_vals, v_ops)) return false;
    }
    // Blanks, '(' and every other character are skipped.
  }
  if (!reduce_all(v_vals, v_ops)) return false;
  if (v_vals.empty()) return false;
  return v_vals.back();
}
