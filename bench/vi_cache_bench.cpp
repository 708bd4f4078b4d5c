// Vi item cache: a writer pass over 20000 objects (trim, renumber, copy,
// file write), the wait of a save that arrives during a pass, and beside
// them printing and writing the same tree once (the floor of a pass).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "board_root.h"
#include "control_module.h"
#include "device/device.h"
#include "device/device_vi_cache.h"
#include "mio_json.h"

namespace {

const int k_items = 20000;

struct bench_root {
  bench_root() {
    char arr_tmpl[] = "/tmp/chvibenchXXXXXX";
    str_root = mkdtemp(arr_tmpl);
    setenv("CTRLHUB_BOARD_ROOT", str_root.c_str(), 1);
    board_root_reload();
    std::string str_cmd = "mkdir -p '" + str_root + "/userdata/iot/conf/device'";
    if (system(str_cmd.c_str()) != 0) perror("mkdir");
  }
  ~bench_root() {
    std::string str_cmd = "rm -rf '" + str_root + "'";
    if (system(str_cmd.c_str()) != 0) perror("rm");
  }
  std::string str_root;
};

std::string item_body(int n_from, int n_num) {
  std::string s = "[";
  for (int i = 0; i < n_num; ++i) {
    if (i) s += ",";
    s += "{\"id\":\"item" + std::to_string(n_from + i) +
         "\",\"type\":1,\"state\":0,\"name\":\"front end state object\"}";
  }
  return s + "]";
}

void fill_cache() {
  std::string str_reply;
  Device::vi_cache_file_info_save(item_body(0, k_items), str_reply);
}

void BM_WriterPass(benchmark::State& state) {
  bench_root root;
  fill_cache();
  for (auto _ : state) {
    Device::get_instance()->vi_sync_flag = 1;
    benchmark::DoNotOptimize(Device::sync_vi_cache_pass(true));
  }
}
BENCHMARK(BM_WriterPass)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same tree printed and written once through the persistence.
void BM_PrintAndWriteFloor(benchmark::State& state) {
  bench_root root;
  mio_json_ptr p_tree(mio_json_parse(item_body(0, k_items).c_str()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(Control_Module::get_instance()->write_data_to_json(
        p_tree.get(), VI_CACHE_NEW_FILE, VI_CACHE_NEW_BAK_FILE));
  }
}
BENCHMARK(BM_PrintAndWriteFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

// A one-item save started while a pass holds the lock: the time it waits
// until it has its answer.
void BM_SaveDuringPass(benchmark::State& state) {
  bench_root root;
  fill_cache();
  for (auto _ : state) {
    Device::get_instance()->vi_sync_flag = 1;
    vi_cache_point_arm(VI_POINT_PASS);
    std::thread writer([] { Device::sync_vi_cache_pass(true); });
    while (!vi_cache_point_waiting(VI_POINT_PASS)) std::this_thread::yield();
    vi_cache_point_release(VI_POINT_PASS);
    // The pass is under way now (or has just given way).
    const auto t0 = std::chrono::steady_clock::now();
    std::string str_reply;
    Device::vi_cache_file_info_save(item_body(0, 1), str_reply);
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    writer.join();
  }
}
BENCHMARK(BM_SaveDuringPass)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace
