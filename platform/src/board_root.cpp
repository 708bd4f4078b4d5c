#include "board_root.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "board_core.h"
#include "sdk_log.h"

namespace {

// A copy of the C core's root, so callers get a string that stays put.
std::string& root_storage() {
  static std::string root = bcore_root();
  return root;
}

}  // namespace

const std::string& board_root() { return root_storage(); }

bool board_is_real() { return board_root().empty(); }

std::string board_path(const std::string& abs_path) {
  std::string path(bcore_path_len(abs_path.c_str()) + 1, '\0');
  int n = bcore_path(abs_path.c_str(), &path[0], path.size());
  path.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return path;
}

int board_unix_addr(const std::string& abs_path, sockaddr_un* addr) {
  if (!addr) return -1;
  memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  // A cut path would name another socket; refuse instead.
  if (abs_path.empty() || bcore_path(abs_path.c_str(), addr->sun_path, sizeof(addr->sun_path)) <= 0) {
    std::string path = board_path(abs_path);
    LOGE(LOG_UNIX, "socket path too long (%zu bytes, at most %zu): %s",
         path.size(), sizeof(addr->sun_path) - 1, path.c_str());
    return -1;
  }
  return 0;
}

void board_root_reload() {
  bcore_root_reload();
  root_storage() = bcore_root();
}
