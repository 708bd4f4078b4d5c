// Vi caches: the file paths and limits, and the seams the tests use to hold
// the writer and the item-cache save at fixed points.
#pragma once
#include <cstdint>

#define VI_CACHE_FILE "/userdata/iot/conf/device/vi_cache_file.json"
#define VI_CACHE_BAK_FILE "/userdata/iot/conf/device/vi_cache_file.json.bak"
#define VI_CACHE_NEW_FILE "/userdata/iot/conf/device/vi_cache_new_file.json"
#define VI_CACHE_NEW_BAK_FILE "/userdata/iot/conf/device/vi_cache_new_file.json.bak"
#define VI_CACHE_MAX 20
#define VI_CACHE_NEW_MAX 20000
#define VI_CACHE_REPORT_CODE 0xf0501u
#define VI_CACHE_CLOUD_REPORT_CODE 0x50102u
// The writer gave way to a save.
#define VI_CACHE_GAVE_WAY (-65)
// Writer tick; tests lower it with CTRLHUB_TEST_VI_TICK_MS.
#define VI_CACHE_TICK_MS 5000

// Points where a test may hold the code, each armed for one pass.
typedef enum vi_cache_point_e {
  VI_POINT_PASS = 0,       // writer pass, lock held, before the trim
  VI_POINT_WRITE,          // writer, inside its unlocked file write
  VI_POINT_SAVE_COUNTED,   // item save, counted, before it takes the lock
  VI_POINT_SAVE_LOCKED,    // item save, lock held, before it parses
  VI_POINT_NUM,
} vi_cache_point_e;

void vi_cache_point_arm(vi_cache_point_e e_point);
// A thread waits at the point.
bool vi_cache_point_waiting(vi_cache_point_e e_point);
// Lets the waiting thread go on (and disarms the point).
void vi_cache_point_release(vi_cache_point_e e_point);

typedef struct vi_cache_stats_stru_t {
  uint64_t n_ticks;     // writer ticks
  uint64_t n_passes;    // passes started
  uint64_t n_gave_way;  // passes that gave way
  uint64_t n_writes;    // item-cache files written
} vi_cache_stats_t;
vi_cache_stats_t vi_cache_stats();

// Test hook socket "<board root>/tmp/ctrlhub_vi_hook" (test hooks only):
// "arm P", "release P" (P: pass, write, save_counted, save_locked) and
// "state", each answered with one JSON object.
void vi_cache_test_hook_start();
