// Board root: every absolute path of the system is resolved under it.
// "/" on the board; a private folder in the demo and in tests, set by the
// environment variable CTRLHUB_BOARD_ROOT (read only in platform/csrc/board_core.c).
#pragma once
#include <string>

struct sockaddr_un;

// The board root without a trailing slash ("" when it is "/").
const std::string& board_root();
// True when the board root is "/" (running on the real board).
bool board_is_real();
// "/userdata/iot/conf/x.json" -> "<root>/userdata/iot/conf/x.json".
// Relative paths are returned unchanged.
std::string board_path(const std::string& abs_path);
// Fills a unix-socket address for the board path of abs_path. Returns 0, or
// -1 (with a log line) when the resolved path does not fit sun_path.
int board_unix_addr(const std::string& abs_path, sockaddr_un* addr);
// Test hook: re-read CTRLHUB_BOARD_ROOT.
void board_root_reload();
