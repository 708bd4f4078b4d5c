// The service's own log for a benchmark: a private board root and the log
// file at the level the service ships with (INFO), set up once.
#pragma once
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "board_root.h"

int sdk_log_init(const char* path);

namespace bench {

inline void log_to_file_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    char tmpl[] = "/tmp/chbenchXXXXXX";
    static std::string root = mkdtemp(tmpl);
    // the private root goes with the benchmark
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(root, ec);
    });
    for (const char* d : {"/tmp", "/usr", "/usr/process", "/usr/process/etc"}) mkdir((root + d).c_str(), 0700);
    setenv("CTRLHUB_BOARD_ROOT", root.c_str(), 1);
    board_root_reload();
    std::ofstream(root + "/usr/process/etc/ctrlhub_log.conf") << "file = /tmp/bench.log\nlevel = INFO\n";
    sdk_log_init("/usr/process/etc/ctrlhub_log.conf");
  });
}

}  // namespace bench
