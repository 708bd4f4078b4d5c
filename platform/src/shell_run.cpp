#include "shell_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "board_root.h"
#include "sdk_log.h"

namespace {

// Programs that act on the board itself. Off the board they are replaced by
// the stand-ins of the simulated board root.
const char* const k_board_tools[] = {
    "sysconfig", "fw_setenv", "fw_printenv", "cu_test", "bmpconvert",
    "cpuinfo.sh", "reboot", "killall", "mount", "umount", "fdisk", "mdio",
    "iw", "ptp4l", "phc2sys", "ping",
};

const char* const k_search_dirs[] = {"/usr/bin", "/bin", "/usr/sbin", "/sbin"};

std::string base_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool listed_board_tool(const std::string& name) {
  std::string base = base_name(name);
  for (const char* tool : k_board_tools)
    if (base == tool) return true;
  return false;
}

// "date" only counts as a board tool when it sets the clock.
bool date_sets_clock(const std::vector<std::string>& argv) {
  for (size_t i = 1; i < argv.size(); i++) {
    const std::string& a = argv[i];
    if (a == "-s" || a.compare(0, 5, "--set") == 0 ||
        (a.size() > 2 && a.compare(0, 2, "-s") == 0))
      return true;
    if (a == "-d" || a == "--date" || a == "-r" || a == "--reference" ||
        a == "-f" || a == "--file") {
      i++;  // skip the option's value
      continue;
    }
    if (a.empty() || a[0] == '-' || a[0] == '+') continue;
    return true;  // an operand such as MMDDhhmm sets the clock
  }
  return false;
}

std::string stand_in(const std::string& name) {
  return board_root() + "/usr/process/stand-in/bin/" + base_name(name);
}

std::string search(const std::string& name) {
  for (const char* dir : k_search_dirs) {
    std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

}  // namespace

std::vector<std::string> shell_resolve(const std::vector<std::string>& argv) {
  std::vector<std::string> real = argv;
  if (argv.empty()) return real;
  const std::string& prog = argv[0];
  std::string base = base_name(prog);
  if (base == "python3" && argv.size() > 1 && shell_is_board_tool(argv[1])) {
    real[0] = "/usr/bin/python3";
    if (!board_is_real()) real[1] = stand_in(argv[1]);
    return real;
  }
  bool board_tool = shell_is_board_tool(prog) ||
                    (base == "date" && date_sets_clock(argv));
  if (board_tool && !board_is_real()) {
    real[0] = stand_in(prog);
    return real;
  }
  real[0] = shell_tool_path(prog);
  return real;
}

namespace {

void close_from(int lowfd) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, lowfd, ~0U, 0) == 0) return;
#endif
  struct rlimit rl;
  long max = getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY
                 ? static_cast<long>(rl.rlim_cur)
                 : 65536;
  if (max > 65536) max = 65536;
  for (long fd = lowfd; fd < max; fd++) close(static_cast<int>(fd));
}

}  // namespace

bool shell_is_board_tool(const std::string& name) { return listed_board_tool(name); }

std::string shell_tool_path(const std::string& name) {
  if (name.empty()) return "";
  if (shell_is_board_tool(name) && !board_is_real()) return stand_in(name);
  if (name.find('/') != std::string::npos) return name;
  std::string found = search(name);
  return found.empty() ? "/usr/bin/" + name : found;
}

int shell_run(const std::vector<std::string>& argv, const std::string& cwd,
              std::string* out) {
  if (argv.empty() || argv[0].empty()) return -1;
  std::vector<std::string> real = shell_resolve(argv);
  if (access(real[0].c_str(), X_OK) != 0) {
    LOGE(LOG_OTHER, "cannot run %s", real[0].c_str());
    return -1;
  }
  // Everything the child needs is built before fork: the child of a threaded
  // process may only make async-signal-safe calls.
  std::vector<char*> cargv;
  for (std::string& a : real) cargv.push_back(&a[0]);
  cargv.push_back(nullptr);
  const char* dir = cwd.empty() ? nullptr : cwd.c_str();

  int out_pipe[2] = {-1, -1};
  int err_pipe[2];  // reports a failed chdir or exec to the parent
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return -1;
  if (out && pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(err_pipe[0]);
    close(err_pipe[1]);
    return -1;
  }

  pid_t pid = fork();
  if (pid < 0) {
    close(err_pipe[0]);
    close(err_pipe[1]);
    if (out) {
      close(out_pipe[0]);
      close(out_pipe[1]);
    }
    return -1;
  }
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, STDIN_FILENO);
    dup2(out ? out_pipe[1] : null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    if (err_pipe[1] != 3) {
      dup2(err_pipe[1], 3);
      fcntl(3, F_SETFD, FD_CLOEXEC);
    }
    close_from(4);
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int report[2] = {0, 0};  // {failed step: 1 chdir, 2 exec; errno}
    if (dir && chdir(dir) != 0) {
      report[0] = 1;
    } else {
      execv(cargv[0], cargv.data());
      report[0] = 2;
    }
    report[1] = errno;
    ssize_t ignored = write(3, report, sizeof report);
    (void)ignored;
    _exit(127);
  }

  close(err_pipe[1]);
  if (out) {
    close(out_pipe[1]);
    out->clear();
    char buf[4096];
    for (;;) {
      ssize_t n = read(out_pipe[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out->append(buf, static_cast<size_t>(n));
    }
    close(out_pipe[0]);
  }
  int report[2] = {0, 0};
  ssize_t got;
  do {
    got = read(err_pipe[0], report, sizeof report);
  } while (got < 0 && errno == EINTR);
  close(err_pipe[0]);

  int status = 0;
  pid_t w;
  do {
    w = waitpid(pid, &status, 0);
  } while (w < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof report)) {
    if (report[0] == 1)
      LOGE(LOG_OTHER, "cannot enter %s for %s: %s", dir, real[0].c_str(), strerror(report[1]));
    else
      LOGE(LOG_OTHER, "cannot start %s: %s", real[0].c_str(), strerror(report[1]));
    return -1;
  }
  if (w < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}
