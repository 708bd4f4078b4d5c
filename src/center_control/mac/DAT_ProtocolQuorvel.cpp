#include "mac/DAT_ProtocolQuorvel.h"

#include <cstring>
#include <string>

#include "sdk_log.h"
#include "shell_run.h"

namespace {
const char k_sysconfig[] = "/usr/bin/sysconfig";
const char k_not_found[] = "The variable was not found.";
}  // namespace

char* chomp(char* p_text) {
  if (p_text == nullptr) return p_text;
  char* p = std::strrchr(p_text, '\n');
  if (p) *p = '\0';
  p = std::strrchr(p_text, '\r');
  if (p) *p = '\0';
  return p_text;
}

int32_t get_sys_env(const char* p_name, char* p_value) {
  if (p_name == nullptr || p_value == nullptr) return SYS_ENV_ERR;
  std::string str_out;
  if (shell_run({k_sysconfig, "get", p_name}, "", &str_out) < 0) {
    LOGE(LOG_HAL, "popen write_device_info");
    return SYS_ENV_ERR;
  }
  if (str_out.empty()) {
    LOGE(LOG_HAL, "popen read_device_info");
    return SYS_ENV_ERR;
  }
  // The first line as a 254-byte line read takes it: up to and including
  // its newline, at most 253 characters.
  char arr_line[SYS_ENV_VALUE_MAX + 1] = {0};
  size_t n = 0;
  while (n < str_out.size() && n < SYS_ENV_VALUE_MAX) {
    arr_line[n] = str_out[n];
    if (str_out[n++] == '\n') break;
  }
  arr_line[n] = '\0';
  chomp(arr_line);
  std::strcpy(p_value, arr_line);
  if (std::strcmp(arr_line, k_not_found) == 0) {
    LOGE(LOG_HAL, "NOT FOUND");
    return SYS_ENV_ERR;
  }
  return 0;
}

bool sys_env_fits(const char* p_name, const char* p_value) {
  // A line end would cut the value when it is read back.
  return p_name && p_value && std::strlen(p_name) + std::strlen(p_value) <= SYS_ENV_PAIR_MAX &&
         !std::strpbrk(p_value, "\r\n") && !std::strpbrk(p_name, "\r\n");
}

int32_t set_sys_env(const char* p_name, const char* p_value) {
  if (p_name == nullptr || p_value == nullptr) return SYS_ENV_ERR;
  LOGI(LOG_DEVICE, "[cmd] : [%s set %s %s]", k_sysconfig, p_name, p_value);
  if (shell_run({k_sysconfig, "set", p_name, p_value}) < 0) {
    LOGE(LOG_HAL, "popen read_device_info");
    return SYS_ENV_ERR;
  }
  return 0;
}
