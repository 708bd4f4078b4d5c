// Rate-limited log lines: the first event is due at once, the rest of an
// interval only counted, and the next due line carries that count.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "log_limit.h"

TEST(LogLimit, FirstIsDueThenCountedUntilTheInterval) {
  log_limit limit(100);
  uint64_t n = 0;
  ASSERT_TRUE(limit.note(&n));
  EXPECT_EQ(n, 1u);
  int n_quiet = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!limit.note(&n)) {
    ++n_quiet;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Every event since the first line, the due one included.
  EXPECT_EQ(n, static_cast<uint64_t>(n_quiet) + 1);
  EXPECT_GT(n_quiet, 0);
}

TEST(LogLimit, ALongIntervalKeepsAFloodToOneLine) {
  log_limit limit(3600000);
  uint64_t n = 0;
  ASSERT_TRUE(limit.note(&n));
  for (int i = 0; i < 100000; ++i) ASSERT_FALSE(limit.note(&n));
}

TEST(LogLimit, NoIntervalLogsEachWithCountOne) {
  log_limit limit(0);
  for (int i = 0; i < 5; ++i) {
    uint64_t n = 0;
    ASSERT_TRUE(limit.note(&n));
    EXPECT_EQ(n, 1u);
  }
}
