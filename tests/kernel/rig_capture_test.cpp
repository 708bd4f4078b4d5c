// The kernel rig's judgement of its long capture (rig/capture_check.h): a
// train with late edges passes, a garbled or missing part fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "rig/capture_check.h"

namespace {

// 5001 durations: the first from the armed edge, then 50 each, with the
// given ones replaced
std::vector<uint16_t> train(std::vector<std::pair<int, uint16_t>> at = {}) {
  std::vector<uint16_t> d(5001, 50);
  // 1234 is far from 50 and a clean train still has to pass, so the first duration is not held to
  // the spacing.
  d[0] = 1234;
  for (const auto& [i, v] : at) d[i] = v;
  return d;
}

struct Row {
  const char* what;
  std::vector<uint16_t> durations;
  bool whole;
};

// A late edge makes one duration longer and a following one shorter by about as much: 54 and 46
// add up to 100; 54, 51 and 45 to 150. A garbled value such as 7 has no neighbour that makes up
// for it. Strays have a limit too: eight in four pairs pass, a ninth at 500 fails.
TEST(RigCapture, LateEdgesPassAndAGarbledDurationFails) {
  std::vector<Row> rows = {
      {"a clean train", train(), true},
      {"one late edge: one long, the next short", train({{700, 54}, {701, 46}}), true},
      {"two late edges in a row", train({{700, 54}, {701, 51}, {702, 45}}), true},
      {"a late edge whose partner rounded back near 50", train({{700, 53}, {701, 48}}), true},
      {"late edges far apart", train({{10, 60}, {11, 40}, {4000, 47}, {4001, 53}}), true},
      {"a late last edge's partner cut by the end, near 50", train({{4999, 53}, {5000, 48}}), true},
      {"eight strays in four late edges",
       train({{100, 55}, {101, 45}, {200, 55}, {201, 45}, {300, 55}, {301, 45}, {400, 55}, {401, 45}}), true},
      {"one garbled duration", train({{2500, 7}}), false},
      {"one garbled duration just past near", train({{2500, 53}}), false},
      {"one garbled long duration", train({{1, 65535}}), false},
      {"one garbled as the last", train({{5000, 47}}), false},
      {"a late edge beside a garbled duration", train({{700, 54}, {701, 46}, {900, 20}}), false},
      {"nine strays", train({{100, 55}, {101, 45}, {200, 55}, {201, 45}, {300, 55}, {301, 45}, {400, 55},
                             {401, 45}, {500, 55}}),
       false},
  };
  std::vector<uint16_t> cut = train();
  // The 4096 durations left are good ones, so the count alone, 4096 against 5001, has to make this
  // row fail.
  cut.resize(4096);
  rows.push_back({"a read cut short", cut, false});
  std::vector<uint16_t> halved = train();
  // 100 is two spacings of 50, as if every second edge from here on were missing.
  for (size_t i = 2500; i < halved.size(); i++) halved[i] = 100;
  rows.push_back({"a lost half", halved, false});
  for (const Row& r : rows) {
    char why[128] = "";
    // capture_whole answers 0 for a whole capture, so the result is turned into a bool before it
    // is matched with the row.
    EXPECT_EQ(capture_whole(r.durations.data(), static_cast<int>(r.durations.size()), 5001, why, sizeof why) == 0,
              r.whole)
        << r.what << ": " << why;
  }
}

}  // namespace
