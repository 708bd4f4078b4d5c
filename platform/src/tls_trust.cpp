#include "tls_trust.h"

#include <sys/stat.h>

#include "board_root.h"

std::string tls_ca_file() {
  const std::string str_path = board_path(TLS_CA_FILE_SETTING);
  struct stat st;
  if (stat(str_path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return str_path;
  return "";
}
