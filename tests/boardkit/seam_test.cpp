// The shared board core the library links: path fit, board-tool resolution
// and starting a program without waiting for it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "board_core.h"
#include "fake_nodes.h"

namespace {

using bkfake::child_pids;

// The command name in this line may itself hold spaces and parentheses, so the search starts from
// the last ')': "42 (a) b) Z 1" gives 'Z', two characters on. A missing or short file gives '?',
// so a vanished process matches no real state.
char state_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t p = s.rfind(')');
  return p == std::string::npos || p + 2 >= s.size() ? '?' : s[p + 2];
}

TEST(Seam, StartWithoutWaitingLeavesNoChildAndTakesNoHostStatus) {
  // A child of the host that has already ended.
  pid_t own = fork();
  ASSERT_GE(own, 0);
  if (own == 0) _exit(7);
  bkfake::Signal s;
  // Waiting for 'Z' reaps nothing, so status 7 is still there to be taken when bcore_start runs
  // below.
  ASSERT_TRUE(s.wait([&] { return state_of(own) == 'Z'; }));

  std::string marker = bkfake::Fakes::get().root() + "/started";
  // The sleep keeps the program alive after the marker appears; had it been a child of this
  // process, child_pids would still list it.
  std::string script = "echo ran > " + marker + "; sleep 0.2";
  char sh[] = "/bin/sh", c[] = "-c";
  char* argv[] = {sh, c, script.data(), nullptr};
  bcore_fail fail{};
  ASSERT_EQ(bcore_start(argv, nullptr, &fail), 0);
  ASSERT_TRUE(s.wait([&] { return access(marker.c_str(), F_OK) == 0; }));
  // Only the host's own child is ours; the started program never was.
  EXPECT_EQ(child_pids(), std::to_string(own) + " ");

  int status = 0;
  // Succeeds only if bcore_start did not collect this child on the way.
  ASSERT_EQ(waitpid(own, &status, 0), own);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(child_pids(), "");

  char missing[] = "/no/such/program";
  char* bad[] = {missing, nullptr};
  // A failed exec is reported through the return value and fail, and it too leaves no child to
  // reap.
  EXPECT_EQ(bcore_start(bad, nullptr, &fail), -1);
  EXPECT_EQ(fail.step, BCORE_EXEC);
  EXPECT_EQ(fail.err, ENOENT);
  EXPECT_EQ(child_pids(), "");
}

TEST(Seam, PathsThatDoNotFitAreRefused) {
  std::string root = bcore_root();
  ASSERT_EQ(root, bkfake::Fakes::get().root());
  char out[64];
  std::string abs = "/dev/x";
  ASSERT_LT(root.size() + abs.size(), sizeof out);
  EXPECT_EQ(bcore_path(abs.c_str(), out, sizeof out), static_cast<int>(root.size() + abs.size()));
  EXPECT_EQ(std::string(out), root + abs);
  // These 65 characters cannot fit in 64 bytes whatever the root is. The output is emptied rather
  // than left holding the earlier path.
  std::string longer = "/" + std::string(sizeof out, 'a');
  EXPECT_EQ(bcore_path(longer.c_str(), out, sizeof out), -1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(bcore_path_len(longer.c_str()), root.size() + longer.size());
}

TEST(Seam, BoardToolsResolveToTheStandIns) {
  std::string root = bcore_root();
  char prog[4096], script[4096];
  const char* fdisk[] = {"/sbin/fdisk", "-l", nullptr};
  ASSERT_EQ(bcore_resolve(fdisk, 2, prog, sizeof prog, script, sizeof script), 0);
  EXPECT_EQ(std::string(prog), root + "/usr/process/stand-in/bin/fdisk");
  EXPECT_STREQ(script, "");
  const char* date_read[] = {"date", "+%s", nullptr};
  ASSERT_EQ(bcore_resolve(date_read, 2, prog, sizeof prog, script, sizeof script), 0);
  EXPECT_EQ(std::string(prog).rfind(root, 0), std::string::npos);
  const char* date_set[] = {"date", "-s", "2024-01-01", nullptr};
  ASSERT_EQ(bcore_resolve(date_set, 3, prog, sizeof prog, script, sizeof script), 0);
  EXPECT_EQ(std::string(prog), root + "/usr/process/stand-in/bin/date");
  // Too small a buffer: refused, not cut.
  char tiny[8];
  EXPECT_EQ(bcore_resolve(fdisk, 2, tiny, sizeof tiny, script, sizeof script), -1);
}

}  // namespace
