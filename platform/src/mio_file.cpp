/*
 * Wraps POSIX and stdio file calls in small functions that report a null path or a failure as
 * false, -1 or a null stream. The path functions work alone, except that creating a directory tree
 * ends with the directory test. The stream functions share only the FILE pointer: open it, read or
 * write at explicit offsets, then close it.
 */
#include "mio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

bool mio_fileexist(const char* path) {
  struct stat st;
  return path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool mio_directoryexist(const char* path) {
  struct stat st;
  return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

static bool write_all(int fd, const char* p, size_t n) {
  // write may take fewer bytes than offered, so p and n advance until nothing is left.
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

int mio_copyfile(const char* src, const char* dst) {
  if (!src || !dst || !*dst) return -1;
  int in = open(src, O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    return -1;
  }
  std::string target = dst;
  size_t slash = target.rfind('/');
  // The temporary file sits beside the target so the rename stays on one
  // file system.
  std::string dir = slash == std::string::npos ? "./" : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // For /a/b.txt this gives /a/.b.txt.XXXXXX, and mkostemp fills in the X's in place.
  std::string tmp = dir + "." + base + ".XXXXXX";
  int out = mkostemp(&tmp[0], O_CLOEXEC);
  if (out < 0) {
    close(in);
    return -1;
  }
  bool ok = true;
  char buf[65536];
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!write_all(out, buf, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  close(in);
  ok = ok && fchmod(out, st.st_mode & 07777) == 0;
  // The data must be on disk before the rename, or a crash could leave the target name on
  // incomplete content.
  ok = ok && fsync(out) == 0;
  // close stands first so that the descriptor is released even after an earlier failure.
  ok = close(out) == 0 && ok;
  if (ok && rename(tmp.c_str(), dst) == 0) {
    // Make the rename itself durable.
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      fsync(dfd);
      close(dfd);
    }
    return 0;
  }
  unlink(tmp.c_str());
  return -1;
}

int mio_deletefile(const char* path) {
  if (!path) return -1;
  // A file that is already gone counts as deleted.
  if (unlink(path) == 0 || errno == ENOENT) return 0;
  return -1;
}

long mio_getfilesize(const char* path) {
  struct stat st;
  if (!path || stat(path, &st) != 0) return -1;
  return static_cast<long>(st.st_size);
}

int mio_createdirectory(const char* path) {
  if (!path || !*path) return -1;
  std::string p = path;
  for (size_t i = 1; i <= p.size(); i++) {
    // Counting from 1 skips a leading slash: /a/b makes /a, then /a/b.
    if (i == p.size() || p[i] == '/') {
      std::string part = p.substr(0, i);
      if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    }
  }
  // EEXIST can also mean a plain file of that name, so the end result is tested.
  return mio_directoryexist(path) ? 0 : -1;
}

FILE* mio_openreadfile(const char* path) { return path ? fopen(path, "rbe") : nullptr; }

FILE* mio_openwritefile(const char* path) { return path ? fopen(path, "wbe") : nullptr; }

int mio_closefile(FILE* fp) {
  if (!fp) return 0;
  return fclose(fp) == 0 ? 0 : -1;
}

long mio_readcharfromsd(FILE* fp, long offset, void* buf, size_t len) {
  if (!fp || !buf || offset < 0) return -1;
  if (fseek(fp, offset, SEEK_SET) != 0) return -1;
  size_t n = fread(buf, 1, len, fp);
  // End of file gives 0, and an error after some bytes still returns the count read.
  if (n == 0 && ferror(fp)) return -1;
  return static_cast<long>(n);
}

long mio_writestructtosd(FILE* fp, long offset, const void* data, size_t len) {
  if (!fp || (!data && len) || offset < 0) return -1;
  if (fseek(fp, offset, SEEK_SET) != 0) return -1;
  size_t n = fwrite(data, 1, len, fp);
  if (n != len) return -1;
  return fflush(fp) == 0 ? static_cast<long>(n) : -1;
}
