#include "tls_trust.h"

#include <sys/stat.h>

#include "board_root.h"

std::string tls_ca_file() { return tls_ca_file_at(TLS_CA_FILE_SETTING); }

std::string tls_ca_file_at(const char* p_setting) {
  const std::string str_path = board_path(p_setting);
  struct stat st;
  if (stat(str_path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return str_path;
  return "";
}
