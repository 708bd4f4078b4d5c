// SIGPIPE leaves the process running; each one is logged later, outside
// the handler.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "main/sigpipe.h"

namespace {

TEST(Sigpipe, CountedInTheHandlerAndLoggedLater) {
  InitSignalHandler();
  sigpipe_log_pending();
  for (int i = 0; i < 3; i++) ASSERT_EQ(raise(SIGPIPE), 0);
  // A write to a pipe without a reader fails instead of ending the process.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  EXPECT_EQ(write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(fds[1]);

  testing::internal::CaptureStderr();
  EXPECT_EQ(sigpipe_log_pending(), 4u);
  std::string err = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (size_t p = err.find("Process will not exit SIGPIPE"); p != std::string::npos;
       p = err.find("Process will not exit SIGPIPE", p + 1))
    lines++;
  EXPECT_EQ(lines, 4u) << err;
  EXPECT_EQ(sigpipe_log_pending(), 0u);
}

}  // namespace
