/* Kernel uevents: the listeners' socket and the fields of a message. */
#ifndef BK_UEVENT_H
#define BK_UEVENT_H

#include <stddef.h>

/* A uevent netlink socket with a 64 KiB receive buffer, bound to every
 * group with port id 0, so the kernel picks a free one: bound to the
 * process id it would fail beside any other listener of the process. -1
 * (errno set) when it cannot be opened or bound. */
int bk_uevent_open(void);
/* The same for the multicast groups given, with a receive buffer of rcvbuf
 * bytes (forced past the system limit where allowed). */
int bk_uevent_open_groups(unsigned groups, int rcvbuf);

/* Copies the value of KEY= from a message of NUL-separated fields into out
 * (cut to cap - 1). 1 when found, else 0 (out empty). */
int bk_uevent_field(const char *msg, size_t len, const char *key, char *out, size_t cap);

/* Waits up to timeout_ms for the socket (or any descriptor) to be readable:
 * 1 readable, 0 not, -1 on error. */
int bk_uevent_wait(int fd, int timeout_ms);

#endif
