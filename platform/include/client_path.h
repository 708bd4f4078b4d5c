// Paths a client names in a request (archives to import, export targets,
// folders, logos on a USB disk). Any LAN client may send one, so a path is
// only taken when it lies on removable storage: under "/mnt/" (where USB
// disks mount) or "/media/", after the board root is applied and every ".",
// ".." and link of its folders is resolved. Never a link itself, at most 255
// characters. Callers open it with client_path_open, which walks the resolved
// path from "/" following no link: a part swapped for a link after the check
// is refused.
#pragma once
#include <sys/types.h>

#include <string>

enum class client_path_kind {
  file_read,   // an existing regular file
  file_write,  // a regular file or nothing yet
  folder,      // an existing directory
};

struct client_path_t {
  std::string dir;   // the resolved folder on disk (board root included)
  std::string name;  // the last part ("" for a folder)
  std::string real;  // dir + "/" + name, or dir for a folder
};

// Checks path for kind. 0 with *out filled, or -3 (nothing touched).
// also: board paths taken besides removable storage ("/userdata/iot/conf.iot"
// for a round trip of the service's own archive), nullptr-terminated, or
// nullptr.
int client_path_check(const char* path, client_path_kind kind, client_path_t* out,
                      const char* const* also = nullptr);

// Opens a checked path: each part of its resolved folder from "/" with
// O_DIRECTORY | O_NOFOLLOW, then the last part with O_NOFOLLOW (a folder
// kind: the folder itself, read-only). flags as for open(2); returns the
// descriptor (close-on-exec) or -1 with errno set (ELOOP or ENOTDIR for a
// part that became a link).
int client_path_open(const client_path_t& path, int flags, mode_t mode = 0644);

// The checked path's folder (path.dir), opened read-only the same way, for
// work beside the file (a temporary renamed over it).
int client_path_dir_open(const client_path_t& path);
