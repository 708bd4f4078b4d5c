#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "heap_trim.h"

namespace {

// Waits (bounded) until the trim count passes n_before.
bool trim_after(unsigned long n_before) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (heap_trim_count() > n_before) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Every request is followed by a trim that starts after it; a burst of
// requests from several threads costs a few trims, not one each.
TEST(HeapTrim, RequestsAreCoalescedAndEachIsFollowedByATrim) {
  heap_trim();
  ASSERT_TRUE(trim_after(0));

  const unsigned long n_before = heap_trim_count();
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 5000; ++i) {
        std::vector<char> v(4096);
        v[0] = 1;
        heap_trim();
      }
    });
  for (auto& th : threads) th.join();
  const auto n_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(trim_after(n_before)) << "no trim after the last request";
  // At most one trim per interval while the burst ran, one more after it.
  EXPECT_LE(heap_trim_count() - n_before, static_cast<unsigned long>(n_ms / HEAP_TRIM_INTERVAL_MS + 3));

  // A request after a trim has started gets a trim of its own.
  const unsigned long n_mid = heap_trim_count();
  heap_trim();
  EXPECT_TRUE(trim_after(n_mid));
}

TEST(HeapTrim, NowTrimsOnTheCallingThread) {
  const unsigned long n_before = heap_trim_count();
  heap_trim_now();
  EXPECT_GE(heap_trim_count(), n_before + 1);
}

}  // namespace
