/* Kernel uevent socket and message fields. */
#define _GNU_SOURCE
#include "bk_uevent.h"

#include <errno.h>
#include <linux/netlink.h>
#include <string.h>
#include <sys/socket.h>

#include "bk_io.h"

/* Opens a netlink socket for kernel uevents, waits for it and picks single values out of a
   received message. The all-ones mask here asks for every multicast group. A listener opens the
   socket, waits, reads the message itself and passes the bytes with their length to the field
   lookup. */
int bk_uevent_open(void) { return bk_uevent_open_groups(0xFFFFFFFFu, 64 * 1024); }

int bk_uevent_open_groups(unsigned groups, int rcvbuf) {
  int fd = bk_socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
  if (fd < 0) return -1;
  /* forced past the system's limit where the process may */
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf) != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  struct sockaddr_nl addr;
  memset(&addr, 0, sizeof addr);
  addr.nl_family = AF_NETLINK;
  addr.nl_pid = 0;
  addr.nl_groups = groups;
  if (bk_bind(fd, (struct sockaddr *)&addr, sizeof addr) != 0) {
    /* bk_close may change errno, and the caller should see why the bind failed. */
    int err = errno;
    bk_close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

int bk_uevent_field(const char *msg, size_t len, const char *key, char *out, size_t cap) {
  size_t klen = strlen(key);
  if (cap) out[0] = '\0';
  for (size_t at = 0; at < len;) {
    const char *f = msg + at;
    /* The last field may lack its NUL, so the length is bounded by what is left of the message. */
    size_t flen = strnlen(f, len - at);
    /* Testing for '=' right after the key keeps DEV from matching DEVNAME=. */
    if (flen > klen && strncmp(f, key, klen) == 0 && f[klen] == '=') {
      size_t vlen = flen - klen - 1;
      if (cap) {
        if (vlen > cap - 1) vlen = cap - 1;
        memcpy(out, f + klen + 1, vlen);
        out[vlen] = '\0';
      }
      return 1;
    }
    at += flen + 1;
  }
  return 0;
}

int bk_uevent_wait(int fd, int timeout_ms) {
  /* FD_SET on a descriptor outside this range is undefined. */
  if (fd < 0 || fd >= FD_SETSIZE) {
    errno = EBADF;
    return -1;
  }
  fd_set rd;
  FD_ZERO(&rd);
  FD_SET(fd, &rd);
  struct timeval tv = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  int n = bk_select(fd + 1, &rd, NULL, NULL, &tv);
  return n < 0 ? -1 : n > 0;
}
