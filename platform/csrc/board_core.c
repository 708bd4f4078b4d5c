/* Board root resolution and the program runner (see board_core.h). */
#define _GNU_SOURCE
#include "board_core.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

/* Programs that act on the board itself. Off the board they are replaced by
 * the stand-ins of the simulated board root. */
static const char *const k_board_tools[] = {
    "sysconfig", "fw_setenv", "fw_printenv", "cu_test", "bmpconvert",
    "cpuinfo.sh", "reboot", "killall", "mount", "umount", "fdisk", "mdio",
    "iw", "ptp4l", "phc2sys", "ping", "sysctl", "bspmm",
};

static const char *const k_search_dirs[] = {"/usr/bin", "/bin", "/usr/sbin", "/sbin"};

static const char k_stand_in_dir[] = "/usr/process/stand-in/bin/";

static char *g_root;
static pthread_once_t g_root_once = PTHREAD_ONCE_INIT;

static char *read_root(void) {
  const char *env = getenv("CTRLHUB_BOARD_ROOT");
  size_t n = env ? strlen(env) : 0;
  while (n > 0 && env[n - 1] == '/') n--;
  if (n == 0) return strdup(""); /* unset, "" or "/": the real board */
  if (env[0] == '/') return strndup(env, n);
  /* A relative root must not change meaning when the process changes folder. */
  char *cwd = getcwd(NULL, 0);
  if (!cwd) return strndup(env, n);
  size_t c = strlen(cwd);
  char *root = malloc(c + 1 + n + 1);
  if (root) {
    memcpy(root, cwd, c);
    root[c] = '/';
    memcpy(root + c + 1, env, n);
    root[c + 1 + n] = '\0';
  }
  free(cwd);
  return root;
}

static void load_root(void) { g_root = read_root(); }

const char *bcore_root(void) {
  pthread_once(&g_root_once, load_root);
  return g_root ? g_root : "";
}

int bcore_is_real(void) { return bcore_root()[0] == '\0'; }

void bcore_root_reload(void) {
  pthread_once(&g_root_once, load_root);
  free(g_root);
  g_root = read_root();
}

size_t bcore_path_len(const char *abs_path) {
  if (!abs_path) return 0;
  if (abs_path[0] != '/') return strlen(abs_path);
  return strlen(bcore_root()) + strlen(abs_path);
}

/* Writes a then b into out; the length, or -1 (out "") when it does not fit. */
static int join2(const char *a, const char *b, char *out, size_t cap) {
  size_t na = strlen(a), nb = strlen(b);
  if (!out || cap == 0) return -1;
  if (na + nb >= cap || na + nb > INT_MAX) {
    out[0] = '\0';
    return -1;
  }
  memcpy(out, a, na);
  memcpy(out + na, b, nb + 1);
  return (int)(na + nb);
}

int bcore_path(const char *abs_path, char *out, size_t cap) {
  if (!abs_path) abs_path = "";
  if (abs_path[0] != '/') return join2("", abs_path, out, cap);
  return join2(bcore_root(), abs_path, out, cap);
}

static const char *base_name(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

int bcore_is_board_tool(const char *name) {
  if (!name) return 0;
  const char *base = base_name(name);
  for (size_t i = 0; i < sizeof k_board_tools / sizeof k_board_tools[0]; i++)
    if (strcmp(base, k_board_tools[i]) == 0) return 1;
  return 0;
}

int bcore_date_sets_clock(const char *const *argv, size_t argc) {
  for (size_t i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (!a) break;
    if (strcmp(a, "-s") == 0 || strncmp(a, "--set", 5) == 0 ||
        (strlen(a) > 2 && strncmp(a, "-s", 2) == 0))
      return 1;
    if (strcmp(a, "-d") == 0 || strcmp(a, "--date") == 0 || strcmp(a, "-r") == 0 ||
        strcmp(a, "--reference") == 0 || strcmp(a, "-f") == 0 || strcmp(a, "--file") == 0) {
      i++; /* skip the option's value */
      continue;
    }
    if (a[0] == '\0' || a[0] == '-' || a[0] == '+') continue;
    return 1; /* an operand such as MMDDhhmm sets the clock */
  }
  return 0;
}

static int stand_in(const char *name, char *out, size_t cap) {
  const char *root = bcore_root();
  const char *base = base_name(name);
  size_t nr = strlen(root), nd = strlen(k_stand_in_dir), nb = strlen(base);
  if (!out || cap == 0 || nr + nd + nb >= cap) {
    if (out && cap) out[0] = '\0';
    return -1;
  }
  memcpy(out, root, nr);
  memcpy(out + nr, k_stand_in_dir, nd);
  memcpy(out + nr + nd, base, nb + 1);
  return (int)(nr + nd + nb);
}

int bcore_tool_path(const char *name, char *out, size_t cap) {
  if (!name || !name[0]) {
    if (out && cap) out[0] = '\0';
    return -1;
  }
  if (bcore_is_board_tool(name) && !bcore_is_real()) return stand_in(name, out, cap);
  if (strchr(name, '/')) return join2("", name, out, cap);
  char path[PATH_MAX];
  for (size_t i = 0; i < sizeof k_search_dirs / sizeof k_search_dirs[0]; i++) {
    if (join2(k_search_dirs[i], "/", path, sizeof path) < 0) continue;
    if (join2(path, name, path, sizeof path) < 0) continue;
    if (access(path, X_OK) == 0) return join2("", path, out, cap);
  }
  return join2("/usr/bin/", name, out, cap);
}

int bcore_resolve(const char *const *argv, size_t argc, char *prog, size_t prog_cap,
                  char *script, size_t script_cap) {
  if (script && script_cap) script[0] = '\0';
  if (!argv || argc == 0 || !argv[0] || !argv[0][0]) return -1;
  const char *p = argv[0];
  const char *base = base_name(p);
  if (strcmp(base, "python3") == 0 && argc > 1 && bcore_is_board_tool(argv[1])) {
    if (join2("", "/usr/bin/python3", prog, prog_cap) < 0) return -1;
    int n = bcore_is_real() ? join2("", argv[1], script, script_cap)
                            : stand_in(argv[1], script, script_cap);
    return n < 0 ? -1 : 0;
  }
  int board_tool = bcore_is_board_tool(p) ||
                   (strcmp(base, "date") == 0 && bcore_date_sets_clock(argv, argc));
  if (board_tool && !bcore_is_real()) return stand_in(p, prog, prog_cap) < 0 ? -1 : 0;
  return bcore_tool_path(p, prog, prog_cap) < 0 ? -1 : 0;
}

static void close_from(int lowfd) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, lowfd, ~0U, 0) == 0) return;
#endif
  struct rlimit rl;
  long max = getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY
                 ? (long)rl.rlim_cur
                 : 65536;
  if (max > 65536) max = 65536;
  for (long fd = lowfd; fd < max; fd++) close((int)fd);
}

static void set_fail(struct bcore_fail *fail, int step, int err) {
  if (fail) {
    fail->step = step;
    fail->err = err;
  }
}

/* In the child: only async-signal-safe calls. Reports a failed step on
 * descriptor 3 (close-on-exec) and ends. */
/* Moves fd above the descriptors the child sets up, so no dup2 below
 * overwrites another of the caller's descriptors. */
static int lift_fd(int fd) { return fd < 0 ? -1 : fcntl(fd, F_DUPFD, 10); }

static void exec_child(char *const argv[], const char *cwd, int in_fd, int out_fd,
                       int report_fd) {
  int null_fd = lift_fd(open("/dev/null", O_RDWR));
  in_fd = lift_fd(in_fd);
  out_fd = lift_fd(out_fd);
  report_fd = lift_fd(report_fd);
  dup2(report_fd, 3);
  fcntl(3, F_SETFD, FD_CLOEXEC);
  report_fd = 3;
  dup2(in_fd >= 0 ? in_fd : null_fd, STDIN_FILENO);
  dup2(out_fd >= 0 ? out_fd : null_fd, STDOUT_FILENO);
  dup2(null_fd, STDERR_FILENO);
  close_from(4);
  signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, NULL);
  int report[2] = {0, 0};
  if (cwd && cwd[0] && chdir(cwd) != 0) {
    report[0] = BCORE_CHDIR;
  } else {
    execv(argv[0], argv);
    report[0] = BCORE_EXEC;
  }
  report[1] = errno;
  ssize_t ignored = write(report_fd, report, sizeof report);
  (void)ignored;
  _exit(127);
}

/* Reads the child's report: 0 when it exec'd (the pipe closed empty). */
static int read_report(int fd, struct bcore_fail *fail) {
  int report[2] = {0, 0};
  ssize_t got;
  do {
    got = read(fd, report, sizeof report);
  } while (got < 0 && errno == EINTR);
  close(fd);
  if (got == (ssize_t)sizeof report) {
    set_fail(fail, report[0], report[1]);
    return -1;
  }
  return 0;
}

static int wait_status(pid_t pid, int *status) {
  pid_t w;
  do {
    w = waitpid(pid, status, 0);
  } while (w < 0 && errno == EINTR);
  return w < 0 ? -1 : 0;
}

/* Checks argv, opens the report pipe and forks: the child's pid (0 in the
 * child), or -1 with *fail filled. */
static pid_t fork_reporting(char *const argv[], int rep[2], struct bcore_fail *fail) {
  set_fail(fail, BCORE_OK, 0);
  if (!argv || !argv[0]) {
    set_fail(fail, BCORE_EXEC, ENOENT);
    return -1;
  }
  if (pipe2(rep, O_CLOEXEC) != 0) {
    set_fail(fail, BCORE_SYSTEM, errno);
    return -1;
  }
  pid_t pid = fork();
  if (pid < 0) {
    set_fail(fail, BCORE_SYSTEM, errno);
    close(rep[0]);
    close(rep[1]);
  }
  return pid;
}

pid_t bcore_spawn(char *const argv[], const char *cwd, int out_fd, struct bcore_fail *fail) {
  return bcore_spawn_io(argv, cwd, -1, out_fd, fail);
}

/* A copy of fd at 3 or above, so the child's dup2 onto 0 to 2 clobbers no
 * descriptor still to be placed; -1 for -1. */
static int spare_fd(int fd) { return fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 3); }

/* 0 when the child could enter dir, else the errno its chdir would meet. */
static int dir_error(const char *dir) {
  int dfd = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
  int err = dfd < 0 || faccessat(dfd, ".", X_OK, 0) != 0 ? errno : 0;
  if (dfd >= 0) close(dfd);
  return err;
}

/* posix_spawn starts the child without copying the parent's page tables
 * (fork costs the service's thread a millisecond a program, which the
 * device monitor pays three times a second). */
pid_t bcore_spawn_io(char *const argv[], const char *cwd, int in_fd, int out_fd,
                     struct bcore_fail *fail) {
  set_fail(fail, BCORE_OK, 0);
  if (!argv || !argv[0]) {
    set_fail(fail, BCORE_EXEC, ENOENT);
    return -1;
  }
  /* Checked here too: where vfork is emulated by fork (qemu's user mode)
   * the spawn cannot report the child's failed step. */
  int dir_err = cwd && cwd[0] ? dir_error(cwd) : 0;
  if (dir_err) {
    set_fail(fail, BCORE_CHDIR, dir_err);
    return -1;
  }
  int in_copy = spare_fd(in_fd);
  int out_copy = spare_fd(out_fd);
  if ((in_fd >= 0 && in_copy < 0) || (out_fd >= 0 && out_copy < 0)) {
    set_fail(fail, BCORE_SYSTEM, errno);
    if (in_copy >= 0) close(in_copy);
    if (out_copy >= 0) close(out_copy);
    return -1;
  }
  posix_spawn_file_actions_t acts;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&acts);
  posix_spawnattr_init(&attr);
  int rc = 0;
  if (in_copy >= 0)
    rc = posix_spawn_file_actions_adddup2(&acts, in_copy, STDIN_FILENO);
  else
    rc = posix_spawn_file_actions_addopen(&acts, STDIN_FILENO, "/dev/null", O_RDWR, 0);
  if (rc == 0 && out_copy >= 0)
    rc = posix_spawn_file_actions_adddup2(&acts, out_copy, STDOUT_FILENO);
  else if (rc == 0)
    rc = posix_spawn_file_actions_addopen(&acts, STDOUT_FILENO, "/dev/null", O_RDWR, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&acts, STDERR_FILENO, "/dev/null", O_RDWR, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&acts, 3);
  if (rc == 0 && cwd && cwd[0]) rc = posix_spawn_file_actions_addchdir_np(&acts, cwd);
  sigset_t none, def;
  sigemptyset(&none);
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &def);
  if (rc == 0) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  if (rc != 0) {
    set_fail(fail, BCORE_SYSTEM, rc);
  } else {
    rc = posix_spawn(&pid, argv[0], &acts, &attr, argv, environ);
    if (rc != 0) {
      /* The spawn reports the errno of the step that failed, not which one:
       * a folder that cannot be entered (now) is the chdir's. */
      dir_err = cwd && cwd[0] ? dir_error(cwd) : 0;
      set_fail(fail, dir_err ? BCORE_CHDIR : BCORE_EXEC, dir_err ? dir_err : rc);
      pid = -1;
    }
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&acts);
  if (in_copy >= 0) close(in_copy);
  if (out_copy >= 0) close(out_copy);
  return pid;
}

int bcore_wait(pid_t pid) {
  int status = 0;
  if (pid <= 0 || wait_status(pid, &status) != 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int bcore_start(char *const argv[], const char *cwd, struct bcore_fail *fail) {
  int rep[2];
  pid_t mid = fork_reporting(argv, rep, fail);
  if (mid < 0) return -1;
  if (mid == 0) {
    /* The program's parent ends at once, so the program is handed to the
     * system's reaper and never shows up among our children. */
    pid_t pid = fork();
    if (pid < 0) {
      int report[2] = {BCORE_SYSTEM, errno};
      ssize_t ignored = write(rep[1], report, sizeof report);
      (void)ignored;
      _exit(127);
    }
    if (pid == 0) exec_child(argv, cwd, -1, -1, rep[1]);
    _exit(0);
  }
  close(rep[1]);
  int status;
  wait_status(mid, &status);
  /* The report pipe stays open until the program has exec'd or failed. */
  return read_report(rep[0], fail);
}
