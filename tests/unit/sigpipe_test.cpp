// SIGPIPE leaves the process running; each one is logged as it comes, by
// the thread the handler hands it to.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "main/sigpipe.h"
#include "sdk_log.h"
#include "support/temp_board_root.h"

namespace {

size_t count_of(const std::string& str_text, const std::string& str_what) {
  size_t n = 0;
  for (size_t p = str_text.find(str_what); p != std::string::npos; p = str_text.find(str_what, p + 1)) n++;
  return n;
}

TEST(Sigpipe, EachOneIsLoggedAsItComes) {
  boardtest::Temp_board_root root("ctrlhub_sigpipe", {"/etc", "/log"});
  root.put("/etc/log.conf", "file = /log/ctrlhub.log\nlevel = DEBUG\n");
  ASSERT_EQ(sdk_log_init("/etc/log.conf"), 0);
  InitSignalHandler();
  for (int i = 0; i < 3; i++) ASSERT_EQ(raise(SIGPIPE), 0);
  // A write to a pipe without a reader fails instead of ending the process.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  EXPECT_EQ(write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(fds[1]);

  // Nothing else here logs them: the lines come without any further call.
  const std::string str_line = "Process will not exit SIGPIPE";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (count_of(root.get("/log/ctrlhub.log"), str_line) < 4 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(count_of(root.get("/log/ctrlhub.log"), str_line), 4u) << root.get("/log/ctrlhub.log");
  sdk_log_fini();
}

}  // namespace
