#include "shell_run.h"

#include <limits.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "board_core.h"
#include "sdk_log.h"

namespace {

std::vector<const char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<const char*> v;
  for (const std::string& a : argv) v.push_back(a.c_str());
  v.push_back(nullptr);
  return v;
}

}  // namespace

std::vector<std::string> shell_resolve(const std::vector<std::string>& argv) {
  std::vector<std::string> real = argv;
  if (argv.empty()) return real;
  char prog[PATH_MAX];
  char script[PATH_MAX];
  std::vector<const char*> v = c_argv(argv);
  if (bcore_resolve(v.data(), argv.size(), prog, sizeof prog, script, sizeof script) != 0) {
    real[0] = "";
    return real;
  }
  real[0] = prog;
  if (script[0]) real[1] = script;
  return real;
}

bool shell_is_board_tool(const std::string& name) { return bcore_is_board_tool(name.c_str()) != 0; }

std::string shell_tool_path(const std::string& name) {
  char path[PATH_MAX];
  return bcore_tool_path(name.c_str(), path, sizeof path) < 0 ? "" : path;
}

namespace {

// Starts argv with the given standard input and output; the child's pid or -1.
pid_t spawn_resolved(const std::vector<std::string>& argv, const std::string& cwd, int in_fd,
                     int out_fd) {
  if (argv.empty() || argv[0].empty()) return -1;
  std::vector<std::string> real = shell_resolve(argv);
  if (real[0].empty() || access(real[0].c_str(), X_OK) != 0) {
    LOGE(LOG_OTHER, "cannot run %s", real[0].empty() ? argv[0].c_str() : real[0].c_str());
    return -1;
  }
  // Everything the child needs is built before fork: the child of a threaded
  // process may only make async-signal-safe calls.
  std::vector<char*> cargv;
  for (std::string& a : real) cargv.push_back(&a[0]);
  cargv.push_back(nullptr);
  const char* dir = cwd.empty() ? nullptr : cwd.c_str();
  bcore_fail fail{};
  pid_t pid = bcore_spawn_io(cargv.data(), dir, in_fd, out_fd, &fail);
  if (pid < 0) {
    if (fail.step == BCORE_CHDIR)
      LOGE(LOG_OTHER, "cannot enter %s for %s: %s", dir, real[0].c_str(), strerror(fail.err));
    else
      LOGE(LOG_OTHER, "cannot start %s: %s", real[0].c_str(), strerror(fail.err));
  }
  return pid;
}

}  // namespace

int shell_run(const std::vector<std::string>& argv, const std::string& cwd,
              std::string* out) {
  int out_pipe[2] = {-1, -1};
  if (out && pipe2(out_pipe, O_CLOEXEC) != 0) return -1;
  pid_t pid = spawn_resolved(argv, cwd, -1, out_pipe[1]);
  if (out) close(out_pipe[1]);
  if (pid < 0) {
    if (out) close(out_pipe[0]);
    return -1;
  }
  if (out) {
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
  return bcore_wait(pid);
}

int shell_run_io(const std::vector<std::string>& argv, const std::string& cwd, int in_fd,
                 int out_fd) {
  pid_t pid = spawn_resolved(argv, cwd, in_fd, out_fd);
  return pid < 0 ? -1 : bcore_wait(pid);
}
