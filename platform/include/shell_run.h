// The one way the service runs a program: an argument vector, never a shell
// line, so no outside text can change what runs. Board tools ("/usr/bin/
// sysconfig", reboot, mount, ...) resolve to stand-ins under the board root
// whenever the board root is not "/".
#pragma once
#include <string>
#include <vector>

struct shell_result_t {
  int n_status = -1;     // exit status, or -1 when it could not be started
  std::string str_out;   // standard output (standard error is not captured)
};

// Runs argv[0] with argv in cwd ("" = current folder). argv[0] is resolved
// with shell_tool_path. Returns the exit status, or -1 when it could not run.
int shell_run(const std::vector<std::string>& argv, const std::string& cwd = "",
              std::string* out = nullptr);
// Path of a program: a board tool (listed by name or absolute path) maps to
// "<root>/usr/process/stand-in/bin/<name>" off the board; anything else given
// as an absolute path goes through board_path only for board tools, and
// ordinary tools (tar, cp, md5sum, ...) are looked up in /usr/bin and /bin.
std::string shell_tool_path(const std::string& name);
// True when name is one of the board tools.
bool shell_is_board_tool(const std::string& name);
