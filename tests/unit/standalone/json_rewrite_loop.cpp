// Helper of the end-to-end persistence test: rewrites one JSON file for
// ever, alternating two contents, until the test kills it. Skipped unless
// CTRLHUB_JSON_LOOP_PATH names the file (a board path under
// CTRLHUB_BOARD_ROOT).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "board_root.h"
#include "control_module.h"
#include "mio_json.h"

namespace {

// Content number n: {"round": n % 2, "fill": <large text>}; the size keeps
// each write busy long enough to be cut by a kill.
cJSON* content(int n) {
  cJSON* p = cJSON_CreateObject();
  cJSON_AddNumberToObject(p, "round", n % 2);
  cJSON_AddStringToObject(p, "fill", std::string(256 * 1024, n % 2 ? 'b' : 'a').c_str());
  return p;
}

TEST(JsonRewriteLoop, RewritesUntilKilled) {
  const char* path = std::getenv("CTRLHUB_JSON_LOOP_PATH");
  if (!path) GTEST_SKIP() << "run by the end-to-end persistence test";
  board_root_reload();
  const std::string bak = std::string(path) + ".bak";
  cJSON* contents[2] = {content(0), content(1)};
  std::printf("writing\n");
  std::fflush(stdout);
  for (int n = 0;; n++) {
    int ret = Control_Module::get_instance()->write_data_to_json(contents[n % 2], path, bak.c_str());
    ASSERT_EQ(ret, 0);
  }
}

}  // namespace
