/* What libboardkit takes from the process that loads it. */
#ifndef BOARDKIT_HOST_H
#define BOARDKIT_HOST_H

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <stdint.h>
#include <sys/types.h>

#include "bk_common.h"

BK_EXTERN_C_BEGIN

/* Video-chip drivers of the host: (operations table, hook record, device
 * table). The library also needs the host to have the C library's thread
 * functions, OpenSSL's MD5, zlib's CRC-32 and the maths library loaded. */
int gsv2001_IcRegister(void *ops, void *hooks, void *devices);
int gsv2002_IcRegister(void *ops, void *hooks, void *devices);
int gsv20xx_IcRegister(void *ops, void *hooks, void *devices);
int it6615_6264_IcRegister(void *ops, void *hooks, void *devices);

/* Fake device nodes of a test host. A test host may define
 * boardkit_fake_ops(); the library asks it only while the board root is not
 * "/". Every entry returns 1 when it handled the call (its result in *res,
 * errno set by the fake on failure) and 0 to let the call go to the system.
 * Paths are the system's ("/dev/keypad"), not board paths. Entries may be
 * null. */
typedef struct boardkit_fake_ops {
  int (*open)(const char *path, int flags, int *res);
  int (*access)(const char *path, int mode, int *res);
  int (*close)(int fd, int *res);
  int (*read)(int fd, void *buf, size_t len, ssize_t *res);
  int (*write)(int fd, const void *buf, size_t len, ssize_t *res);
  int (*ioctl)(int fd, unsigned long request, void *arg, int *res);
  int (*socket)(int domain, int type, int protocol, int *res);
  int (*bind)(int fd, const struct sockaddr *addr, socklen_t len, int *res);
  int (*openlog)(const char *ident, int option, int facility);
  int (*syslog)(int priority, const char *text);
  int (*closelog)(void);
  /* Sleeps (or not) in the library's place: waits run scaled and recorded. */
  int (*sleep)(uint64_t us);
  /* Sees a directory the library made (as configfs reacts to one). */
  void (*made_dir)(const char *path);
  /* Polls descriptors; a fake GPIO line raises POLLPRI on a level change. */
  int (*poll)(struct pollfd *fds, unsigned long n, int timeout_ms, int *res);
  /* The wall clock (time of day), so a test can step it. */
  int (*gettime)(struct timeval *tv);
} boardkit_fake_ops;

const boardkit_fake_ops *boardkit_fake_ops_get(void);

BK_EXTERN_C_END

#endif
