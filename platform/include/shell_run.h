// The one way the service runs a program: an argument vector, never a shell
// line, so no outside text can change what runs. Nothing is looked up on
// PATH: every program is run by its absolute path.
//
// Board tools — "/usr/bin/sysconfig", "/usr/bin/fw_setenv",
// "/usr/bin/fw_printenv", "/usr/process/oem/cu_test", "/usr/bin/bmpconvert"
// (run as {"python3", "/usr/bin/bmpconvert", file}), "/usr/process/etc/
// cpuinfo.sh", reboot, killall, mount, umount, fdisk, mdio, iw, ptp4l,
// phc2sys, ping, sysctl, and date when it sets the clock — resolve to the stand-ins
// "<root>/usr/process/stand-in/bin/<name>" whenever the board root is not
// "/". The stand-ins record each call in "<root>/usr/process/stand-in/
// calls.log" and never touch the machine or the network.
//
// Ordinary tools (tar, cp, mv, rm, mkdir, chmod, sync, df, free, md5sum,
// date for reading, ...) run for real from /usr/bin, /bin, /usr/sbin or
// /sbin; their path arguments must already be board paths (board_path).
#pragma once
#include <string>
#include <vector>

// Runs argv[0] (resolved as above) with argv in cwd ("" = current folder; a
// board path). Standard input is /dev/null, standard error is dropped,
// standard output is captured into *out when out is given. The child gets
// no descriptor of ours but 0, 1 and 2, and SIGPIPE at its default.
// Returns the exit status (128 + signal number for a killed child), or -1
// when the program could not be started.
int shell_run(const std::vector<std::string>& argv, const std::string& cwd = "",
              std::string* out = nullptr);
// The same with standard input read from in_fd and standard output written
// to out_fd (-1: /dev/null), so a program reads or writes a file the caller
// opened (and checked) itself.
int shell_run_io(const std::vector<std::string>& argv, const std::string& cwd, int in_fd,
                 int out_fd);
// Absolute path that runs for name: the stand-in of a board tool off the
// board, an absolute path as given, a bare name from the system folders.
// ("date" resolves to the real tool here; shell_run decides by its arguments.)
std::string shell_tool_path(const std::string& name);
// The argument vector shell_run would execute for argv (argv[0] resolved,
// the script of "python3 <board tool>" resolved too).
std::vector<std::string> shell_resolve(const std::vector<std::string>& argv);
// True when name (bare or absolute) is one of the board tools (date aside).
bool shell_is_board_tool(const std::string& name);
