#include "http/uri_convert.h"

#include "heap_trim.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "mio_json.h"

namespace {

// Paths whose query is one id that may itself hold "&" or "=": the whole
// text after the first "=" becomes that member.
struct whole_value_path_t {
  const char* str_uri;
  const char* str_key;
};
const whole_value_path_t g_whole_value_paths[] = {
    {"/quelm/v1/centralctrl/timeline_state?viTimelineId=", "viTimelineId"},
    {"/quelm/v1/centralctrl/timeline?viTimelineId=", "viTimelineId"},
    {"/quelm/v1/centralctrl/vi_cache?vId=", "vId"},
    {"/quelm/v1/centralctrl/get_topological_state?deviceId=", "deviceId"},
    {"/quelm/v1/centralctrl/topological_list?deviceId=", "deviceId"},
    {"/quelm/v1/centralctrl/ir_ac_state?ir_ac_device_id=", "ir_ac_device_id"},
};

std::string bounded(const std::string& str, size_t n_pos, size_t n_len) {
  if (n_len > URI_FIELD_MAX) n_len = URI_FIELD_MAX;
  return str.substr(n_pos, n_len);
}

// Leading decimal integer with optional sign, held to 32 bits.
int32_t leading_int(const std::string& str_value) {
  errno = 0;
  long long n = strtoll(str_value.c_str(), nullptr, 10);
  if (n > INT32_MAX) return INT32_MAX;
  if (n < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(n);
}

std::string print_and_free(mio_json* p_json) {
  std::string str_out;
  char* p_text = p_json ? mio_json_print(p_json) : nullptr;
  if (p_text) {
    str_out = p_text;
    mio_json_free(p_text);
  }
  mio_json_delete(p_json);
  heap_trim();
  return str_out;
}

}  // namespace

std::string get_uri_header(const std::string& str_uri) {
  size_t n_q = str_uri.find('?');
  return n_q == std::string::npos ? str_uri : str_uri.substr(0, n_q);
}

std::string get_uri_body(const std::string& str_uri) {
  size_t n_q = str_uri.find('?');
  if (n_q == std::string::npos) return "";

  mio_json* p_json = mio_json_createobject();
  if (!p_json) return "";

  for (const auto& row : g_whole_value_paths) {
    if (str_uri.find(row.str_uri) == std::string::npos) continue;
    size_t n_eq = str_uri.find('=');
    std::string str_value = bounded(str_uri, n_eq + 1, str_uri.size() - n_eq - 1);
    mio_json_additemtoobject(p_json, row.str_key, mio_json_createstring(str_value.c_str()));
    return print_and_free(p_json);
  }

  size_t n_delim = n_q;
  for (;;) {
    size_t n_eq = str_uri.find('=', n_delim + 1);
    if (n_eq == std::string::npos) break;
    size_t n_amp = str_uri.find('&', n_eq + 1);
    size_t n_end = n_amp == std::string::npos ? str_uri.size() : n_amp;
    std::string str_name = bounded(str_uri, n_delim + 1, n_eq - n_delim - 1);
    std::string str_value = bounded(str_uri, n_eq + 1, n_end - n_eq - 1);
    mio_json* p_item;
    if (!str_value.empty() && str_value[0] == '"') {
      // Without the first and the last character; a lone quote is empty.
      std::string str_text = str_value.size() >= 2 ? str_value.substr(1, str_value.size() - 2) : "";
      p_item = mio_json_createstring(str_text.c_str());
    } else {
      p_item = mio_json_createnumber(leading_int(str_value));
    }
    // cJSON keys end at a NUL; a name holding one is cut there like any C text.
    mio_json_additemtoobject(p_json, str_name.c_str(), p_item);
    if (n_amp == std::string::npos) break;
    n_delim = n_amp;
  }
  return print_and_free(p_json);
}
