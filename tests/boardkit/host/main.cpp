// Test host of libboardkit: one private board root per process, set before
// the library's first call (it reads the root once).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "fake_nodes.h"

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/bkroot_XXXXXX";
  const char* root = mkdtemp(tmpl);
  if (!root || std::string(root).find_first_not_of('/') == std::string::npos) {
    fprintf(stderr, "boardkit tests: no private board root\n");
    return 1;
  }
  setenv("CTRLHUB_BOARD_ROOT", root, 1);
  bkfake::Fakes::get().reset(root);
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  // A background tool run of the library (the boot environment's writer)
  // may still be replacing a file: never throw over a file that went away.
  for (int i = 0; i < 50; i++) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    if (!ec) break;
    usleep(20000);
  }
  return rc;
}
