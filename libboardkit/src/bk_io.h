/* The library's one way to the system: files, nodes, sockets, waits,
 * sleeps, clocks, syslog and programs. Absolute paths resolve under the
 * board root; a path that does not fit is refused (ENAMETOOLONG), never
 * cut. Under a private board root a test host's fake nodes answer first. */
#ifndef BK_IO_H
#define BK_IO_H

#include <dirent.h>
#include <stddef.h>
#include <poll.h>
#include <stdint.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

int bk_open(const char *path, int flags);
int bk_close(int fd);
ssize_t bk_read(int fd, void *buf, size_t len);
ssize_t bk_write(int fd, const void *buf, size_t len);
int bk_ioctl(int fd, unsigned long request, void *arg);
int bk_access(const char *path, int mode);
off_t bk_lseek(int fd, off_t offset, int whence);
int bk_fstat(int fd, struct stat *st);
int bk_fsync(int fd);
int bk_select(int nfds, fd_set *rd, fd_set *wr, fd_set *ex, struct timeval *timeout);
/* poll(2); sysfs GPIO value files report a change as POLLPRI. */
int bk_poll(struct pollfd *fds, nfds_t n, int timeout_ms);
int bk_socket(int domain, int type, int protocol);
int bk_bind(int fd, const struct sockaddr *addr, socklen_t len);

/* Directory entries of the board root (configfs and sysfs trees). A link
 * points at the board path of target. */
int bk_mkdir(const char *path, mode_t mode);
int bk_symlink(const char *target, const char *link);
int bk_unlink(const char *path);
int bk_rmdir(const char *path);
DIR *bk_opendir(const char *path);
/* The target of a link as it is written (NUL-terminated, cut to cap - 1);
 * its length, or -1. */
ssize_t bk_readlink(const char *path, char *out, size_t cap);

void bk_usleep(uint64_t us);
/* Wall clock. */
void bk_gettime(struct timeval *tv);
/* Monotonic clock in microseconds: for intervals, whatever the wall clock does. */
int64_t bk_monotonic_us(void);
/* Local broken-down time of now. */
void bk_localtime(struct tm *out);

void bk_openlog(const char *ident, int option, int facility);
void bk_syslog(int priority, const char *text);
void bk_closelog(void);

/* Runs argv (NULL-terminated; board tools resolve to their stand-ins off
 * the board) without a shell, standard output into out (up to cap - 1
 * bytes, NUL-terminated) when out is given. Returns the exit status, or -1
 * when the program could not be started. */
int bk_run(const char *const argv[], char *out, size_t cap);
/* Starts argv without waiting for it. 0, or -1 when it could not start. */
int bk_start(const char *const argv[]);
/* 1 when argv names a program that exists and may be run. */
int bk_runnable(const char *const argv[]);

/* Runs argv on the library's one background runner: runs go one at a time,
 * in the order they were queued, each child reaped by its own pid. With
 * wait, returns once this run has ended. 0, or -1 when argv cannot be run
 * or the runner cannot start. */
int bk_run_queued(const char *const argv[], int wait);

#endif
