#include "client_path.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "board_root.h"

namespace {

constexpr size_t kMaxClientPath = 255;

// realpath(3) as a string; "" when it cannot be resolved.
std::string resolved(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// True when real lies at or below the board path base (e.g. "/mnt").
bool lies_under(const std::string& real, const std::string& base) {
  std::string top = resolved(board_path(base));
  if (top.empty()) return false;
  if (top == "/") return true;
  return real == top || real.compare(0, top.size() + 1, top + "/") == 0;
}

}  // namespace

int client_path_check(const char* path, client_path_kind kind, client_path_t* out,
                      const char* const* also) {
  if (!path || path[0] != '/' || strlen(path) > kMaxClientPath) return -3;
  std::string p(path);
  while (p.size() > 1 && p.back() == '/' && kind == client_path_kind::folder) p.pop_back();
  size_t slash = p.rfind('/');
  std::string dir = slash == 0 ? "/" : p.substr(0, slash);
  std::string name = p.substr(slash + 1);
  if (kind != client_path_kind::folder && (name.empty() || name == "." || name == ".."))
    return -3;

  client_path_t res;
  if (kind == client_path_kind::folder) {
    // The folder itself may not be a link, its parents may.
    if (name == "." || name == "..") return -3;
    struct stat st;
    std::string on_disk = board_path(p);
    if (lstat(on_disk.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -3;
    res.dir = resolved(on_disk);
    res.real = res.dir;
  } else {
    res.dir = resolved(board_path(dir));
    res.name = name;
    if (res.dir.empty()) return -3;
    res.real = res.dir == "/" ? "/" + name : res.dir + "/" + name;
    struct stat st;
    if (lstat(res.real.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) return -3;
    } else if (errno != ENOENT || kind == client_path_kind::file_read) {
      return -3;
    }
  }
  if (res.dir.empty()) return -3;

  bool allowed = lies_under(res.real, "/mnt") || lies_under(res.real, "/media");
  for (const char* const* a = also; !allowed && a && *a; ++a) {
    std::string extra = board_path(*a);
    size_t cut = extra.rfind('/');
    std::string extra_dir = resolved(cut == 0 ? "/" : extra.substr(0, cut));
    allowed = !extra_dir.empty() && extra_dir == res.dir &&
              (kind == client_path_kind::folder ? res.real == resolved(extra)
                                                : extra.substr(cut + 1) == res.name);
  }
  if (!allowed) return -3;
  if (out) *out = std::move(res);
  return 0;
}

int client_path_dir_open(const client_path_t& path) {
  const std::string& dir = path.dir;
  if (dir.empty() || dir[0] != '/') {
    errno = EINVAL;
    return -1;
  }
  // The check resolved every link of the folder; walking its parts without
  // following one means a part swapped for a link since then is refused
  // instead of leading elsewhere. Parts on the way are only passed through
  // (O_PATH), so they need no read permission.
  std::vector<std::string> parts;
  for (size_t pos = 1; pos < dir.size();) {
    size_t end = dir.find('/', pos);
    if (end == std::string::npos) end = dir.size();
    if (end > pos) parts.push_back(dir.substr(pos, end - pos));
    pos = end + 1;
  }
  int fd = open("/", (parts.empty() ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC);
  for (size_t i = 0; fd >= 0 && i < parts.size(); ++i) {
    const int how = i + 1 == parts.size() ? O_RDONLY : O_PATH;
    const int next = openat(fd, parts[i].c_str(), how | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int err = errno;
    close(fd);
    errno = err;
    fd = next;
  }
  return fd;
}

int client_path_open(const client_path_t& path, int flags, mode_t mode) {
  const int dfd = client_path_dir_open(path);
  if (dfd < 0 || path.name.empty()) return dfd;
  int fd = openat(dfd, path.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  int err = errno;
  close(dfd);
  errno = err;
  return fd;
}
