#include "board_root.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "sdk_log.h"

namespace {

std::string read_root() {
  const char* env = getenv("CTRLHUB_BOARD_ROOT");
  std::string root = env ? env : "";
  while (!root.empty() && root.back() == '/') root.pop_back();
  if (root.empty()) return "";  // unset, "" or "/": the real board
  if (root[0] != '/') {
    // A relative root must not change meaning when the process changes folder.
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) root = std::string(cwd) + "/" + root;
  }
  return root;
}

std::string& root_storage() {
  static std::string root = read_root();
  return root;
}

}  // namespace

const std::string& board_root() { return root_storage(); }

bool board_is_real() { return board_root().empty(); }

std::string board_path(const std::string& abs_path) {
  if (abs_path.empty() || abs_path[0] != '/') return abs_path;
  return board_root() + abs_path;
}

int board_unix_addr(const std::string& abs_path, sockaddr_un* addr) {
  if (!addr) return -1;
  std::string path = board_path(abs_path);
  memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  // A cut path would name another socket; refuse instead.
  if (path.empty() || path.size() >= sizeof(addr->sun_path)) {
    LOGE(LOG_UNIX, "socket path too long (%zu bytes, at most %zu): %s",
         path.size(), sizeof(addr->sun_path) - 1, path.c_str());
    return -1;
  }
  memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return 0;
}

void board_root_reload() { root_storage() = read_root(); }
