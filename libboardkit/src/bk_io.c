/* The I/O seam (see bk_io.h). */
#define _GNU_SOURCE
#include "bk_io.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include "board_core.h"
#include "boardkit_host.h"

/* Defined only by test hosts; a real host leaves it null. */
extern const boardkit_fake_ops *boardkit_fake_ops_get(void) __attribute__((weak));

/* The hook is a weak symbol: when no host defines it, its address is null, so the address is
   tested before the call. On a real board it is not called at all. The table and its members may
   both be null, which is why callers test f and then the member they want. */
static const boardkit_fake_ops *fakes(void) {
  if (!boardkit_fake_ops_get || bcore_is_real()) return NULL;
  return boardkit_fake_ops_get();
}

/* A fake runs host code that may take locks: never cancel a thread inside
 * it. A read or wait still acts as a cancellation point before it. */
static int fake_begin(void) {
  int old;
  /* The previous state is kept, not assumed. A thread that came in with cancellation already
     disabled must leave with it still disabled. */
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
  return old;
}

static void fake_end(int old) { pthread_setcancelstate(old, NULL); }

/* Gives the failure an errno, because the wrappers hand -1 straight to callers who read errno as
   they would after a system call. */
static int board_path(const char *path, char *out, size_t cap) {
  if (bcore_path(path, out, cap) < 0) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return 0;
}

/* Shows the pattern of the other fakeable calls: a fake returns nonzero when it took the call and
   has then set res. On zero, res is not read and the real call runs. The fake gets the path as the
   caller wrote it, before it is resolved under the board root. */
int bk_open(const char *path, int flags) {
  const boardkit_fake_ops *f = fakes();
  if (f && f->open) {
    int res, old = fake_begin();
    int done = f->open(path, flags, &res);
    fake_end(old);
    if (done) return res;
  }
  char real[PATH_MAX];
  if (board_path(path, real, sizeof real) < 0) return -1;
  /* The host's children must not inherit our nodes. */
  return open(real, flags | O_CLOEXEC, 0644);
}

int bk_access(const char *path, int mode) {
  const boardkit_fake_ops *f = fakes();
  if (f && f->access) {
    int res, old = fake_begin();
    int done = f->access(path, mode, &res);
    fake_end(old);
    if (done) return res;
  }
  char real[PATH_MAX];
  if (board_path(path, real, sizeof real) < 0) return -1;
  return access(real, mode);
}

/* The directory is made for real first, and the fake hears of it only after success, by its
   unresolved path. A failed mkdir is not announced. */
int bk_mkdir(const char *path, mode_t mode) {
  char real[PATH_MAX];
  if (board_path(path, real, sizeof real) < 0) return -1;
  int ret = mkdir(real, mode);
  const boardkit_fake_ops *f = fakes();
  if (ret == 0 && f && f->made_dir) {
    int old = fake_begin();
    f->made_dir(path);
    fake_end(old);
  }
  return ret;
}

/* Both ends are resolved, so the link holds the resolved target. bk_readlink on it returns that
   text, not the target string passed in here. */
int bk_symlink(const char *target, const char *link) {
  char real_target[PATH_MAX], real_link[PATH_MAX];
  if (board_path(target, real_target, sizeof real_target) < 0) return -1;
  if (board_path(link, real_link, sizeof real_link) < 0) return -1;
  return symlink(real_target, real_link);
}

int bk_unlink(const char *path) {
  char real[PATH_MAX];
  if (board_path(path, real, sizeof real) < 0) return -1;
  return unlink(real);
}

int bk_rmdir(const char *path) {
  char real[PATH_MAX];
  if (board_path(path, real, sizeof real) < 0) return -1;
  return rmdir(real);
}

DIR *bk_opendir(const char *path) {
  char real[PATH_MAX];
  if (board_path(path, real, sizeof real) < 0) return NULL;
  return opendir(real);
}

/* readlink does not terminate its result, so one byte is held back for the NUL. With cap 8 and a
   target of 10 characters, n is 7 and out[7] gets the NUL. When readlink itself fails, out becomes
   the empty string. */
ssize_t bk_readlink(const char *path, char *out, size_t cap) {
  char real[PATH_MAX];
  if (!out || cap == 0 || board_path(path, real, sizeof real) < 0) return -1;
  ssize_t n = readlink(real, out, cap - 1);
  out[n < 0 ? 0 : n] = '\0';
  return n;
}

off_t bk_lseek(int fd, off_t offset, int whence) { return lseek(fd, offset, whence); }

int bk_fstat(int fd, struct stat *st) { return fstat(fd, st); }

int bk_fsync(int fd) { return fsync(fd); }

int bk_close(int fd) {
  const boardkit_fake_ops *f = fakes();
  if (f && f->close) {
    int res, old = fake_begin();
    int done = f->close(fd, &res);
    fake_end(old);
    if (done) return res;
  }
  return close(fd);
}

ssize_t bk_read(int fd, void *buf, size_t len) {
  const boardkit_fake_ops *f = fakes();
  if (f && f->read) {
    /* Cancellation is off while the fake runs, so a pending request has to be taken here. The real
       read below is a cancellation point by itself. */
    pthread_testcancel();
    ssize_t res;
    int old = fake_begin();
    int done = f->read(fd, buf, len, &res);
    fake_end(old);
    if (done) return res;
  }
  return read(fd, buf, len);
}

/* A short count is passed on as it is. Callers that need the whole buffer written compare the
   result with len. */
ssize_t bk_write(int fd, const void *buf, size_t len) {
  const boardkit_fake_ops *f = fakes();
  if (f && f->write) {
    pthread_testcancel();
    ssize_t res;
    int old = fake_begin();
    int done = f->write(fd, buf, len, &res);
    fake_end(old);
    if (done) return res;
  }
  return write(fd, buf, len);
}

int bk_ioctl(int fd, unsigned long request, void *arg) {
  const boardkit_fake_ops *f = fakes();
  if (f && f->ioctl) {
    int res, old = fake_begin();
    int done = f->ioctl(fd, request, arg, &res);
    fake_end(old);
    if (done) return res;
  }
  return ioctl(fd, request, arg);
}

/* On Linux select writes the time left into timeout, so a caller that loops sets it again before
   the next call. */
int bk_select(int nfds, fd_set *rd, fd_set *wr, fd_set *ex, struct timeval *timeout) {
  /* Fake nodes are real descriptors: select works on them unchanged. */
  return select(nfds, rd, wr, ex, timeout);
}

int bk_poll(struct pollfd *fds, nfds_t n, int timeout_ms) {
  const boardkit_fake_ops *f = fakes();
  if (f && f->poll) {
    pthread_testcancel();
    int res, old = fake_begin();
    int done = f->poll(fds, (unsigned long)n, timeout_ms, &res);
    fake_end(old);
    if (done) return res;
  }
  return poll(fds, n, timeout_ms);
}

int bk_socket(int domain, int type, int protocol) {
  const boardkit_fake_ops *f = fakes();
  if (f && f->socket) {
    int res, old = fake_begin();
    int done = f->socket(domain, type, protocol, &res);
    fake_end(old);
    if (done) return res;
  }
  /* The close-on-exec flag is added for the real socket only; a fake sees the type as the caller
     gave it. */
  return socket(domain, type | SOCK_CLOEXEC, protocol);
}

int bk_bind(int fd, const struct sockaddr *addr, socklen_t len) {
  const boardkit_fake_ops *f = fakes();
  if (f && f->bind) {
    int res, old = fake_begin();
    int done = f->bind(fd, addr, len, &res);
    fake_end(old);
    if (done) return res;
  }
  return bind(fd, addr, len);
}

void bk_usleep(uint64_t us) {
  const boardkit_fake_ops *f = fakes();
  if (f && f->sleep) {
    /* A sleep stays a cancellation point. */
    pthread_testcancel();
    int old = fake_begin();
    int done = f->sleep(us);
    fake_end(old);
    /* Takes a cancel request that arrived while the fake slept, before done is looked at. */
    pthread_testcancel();
    if (done) return;
  }
  /* nanosleep refuses a nanosecond part of a full second or more, hence the split: 2500000 us
     becomes 2 s and 500000000 ns. */
  struct timespec ts = {(time_t)(us / 1000000u), (long)(us % 1000000u) * 1000};
  /* On a signal nanosleep stores the time left in ts, so the loop sleeps the remainder instead of
     starting over. Other errors end it. */
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void bk_gettime(struct timeval *tv) {
  const boardkit_fake_ops *f = fakes();
  if (f && f->gettime) {
    int old = fake_begin();
    int done = f->gettime(tv);
    fake_end(old);
    if (done) return;
  }
  gettimeofday(tv, NULL);
}

/* Does not ask the fakes: intervals stay real even where a fake answers bk_gettime or bk_usleep.
   Nanoseconds are cut, so 3 s and 1500 ns give 3000001. */
int64_t bk_monotonic_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

/* Reads the system's time directly, not through bk_gettime. localtime_r fills the caller's buffer,
   so threads share no static result. */
void bk_localtime(struct tm *out) {
  time_t now = time(NULL);
  localtime_r(&now, out);
}

/* The C library may keep the ident pointer instead of a copy, so the string must live as long as
   logging goes on. */
void bk_openlog(const char *ident, int option, int facility) {
  const boardkit_fake_ops *f = fakes();
  if (f && f->openlog) {
    int old = fake_begin();
    int done = f->openlog(ident, option, facility);
    fake_end(old);
    if (done) return;
  }
  openlog(ident, option, facility);
}

void bk_syslog(int priority, const char *text) {
  const boardkit_fake_ops *f = fakes();
  if (f && f->syslog) {
    int old = fake_begin();
    int done = f->syslog(priority, text);
    fake_end(old);
    if (done) return;
  }
  /* The text is passed as an argument, so a percent sign in it is not read as a format. */
  syslog(priority, "%s", text);
}

void bk_closelog(void) {
  const boardkit_fake_ops *f = fakes();
  if (f && f->closelog) {
    int old = fake_begin();
    int done = f->closelog();
    fake_end(old);
    if (done) return;
  }
  closelog();
}

/* argv with the program (and the script of "python3 <board tool>")
 * resolved, in caller-owned buffers. */
static int resolve(const char *const argv[], char **out, size_t max, char *prog, char *script) {
  size_t argc = 0;
  while (argv[argc]) argc++;
  /* One slot is needed for the closing NULL, so with BK_ARGV_MAX at 64 at most 63 strings pass. */
  if (argc == 0 || argc >= max) return -1;
  if (bcore_resolve((const char *const *)argv, argc, prog, PATH_MAX, script, PATH_MAX) != 0)
    return -1;
  /* The strings are borrowed from the caller, not copied. out, prog and script must outlive the
     use of the vector. */
  for (size_t i = 0; i < argc; i++) out[i] = (char *)argv[i];
  out[0] = prog;
  /* An empty script means argv[1] is an ordinary argument and stays as given. */
  if (script[0]) out[1] = script;
  out[argc] = NULL;
  return access(prog, X_OK) == 0 ? 0 : -1;
}

#define BK_ARGV_MAX 64

int bk_run(const char *const argv[], char *out, size_t cap) {
  char prog[PATH_MAX], script[PATH_MAX];
  char *real[BK_ARGV_MAX];
  /* A buffer without room even for the NUL counts as no buffer. Otherwise out is emptied first, so
     it holds a valid string on the failure paths too. */
  if (out && cap == 0) out = NULL;
  if (out) out[0] = '\0';
  if (!argv || resolve(argv, real, BK_ARGV_MAX, prog, script) != 0) return -1;
  int pipefd[2] = {-1, -1};
  /* Close-on-exec keeps the pipe out of programs started meanwhile by other threads. One of them
     holding the write end would delay end of file here. */
  if (out && pipe2(pipefd, O_CLOEXEC) != 0) return -1;
  struct bcore_fail fail;
  pid_t pid = bcore_spawn(real, NULL, pipefd[1], &fail);
  /* The parent's own write end must go before the read loop, or read would never report end of
     file. */
  if (out) close(pipefd[1]);
  if (pid < 0) {
    if (out) close(pipefd[0]);
    return -1;
  }
  if (out) {
    size_t used = 0;
    char sink[512];
    for (;;) {
      /* Once out is full, reading goes on into sink, so the child does not block on a full pipe.
         With cap 16, 15 bytes are kept and the rest is dropped; with cap 1 everything goes to
         sink. */
      char *dst = cap > used + 1 ? out + used : sink;
      size_t room = cap > used + 1 ? cap - 1 - used : sizeof sink;
      ssize_t n = read(pipefd[0], dst, room);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (dst != sink) used += (size_t)n;
    }
    out[used] = '\0';
    close(pipefd[0]);
  }
  /* Waiting comes after the pipe is drained. The other way round, a child with much output would
     block on the pipe while this side waited for its exit. */
  return bcore_wait(pid);
}

int bk_start(const char *const argv[]) {
  char prog[PATH_MAX], script[PATH_MAX];
  char *real[BK_ARGV_MAX];
  if (!argv || resolve(argv, real, BK_ARGV_MAX, prog, script) != 0) return -1;
  struct bcore_fail fail;
  return bcore_start(real, NULL, &fail);
}

/* Makes the same check that bk_run and bk_start make before spawning, then drops the resolved
   vector. A null argv gives 0. */
int bk_runnable(const char *const argv[]) {
  char prog[PATH_MAX], script[PATH_MAX];
  char *real[BK_ARGV_MAX];
  return argv && resolve(argv, real, BK_ARGV_MAX, prog, script) == 0;
}
