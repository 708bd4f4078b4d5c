// A match start that loads 100 key-map candidates (the 120-row brand of the
// database fixture; each code file opened and 14 keys decoded), beside
// reading the same 100 files into memory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "board_root.h"
#include "device/device.h"
#include "infrared/ir_database.h"

namespace {

const std::string k_root = std::string(CTRLHUB_BINARY_DIR) + "/irdb-root";

void use_root() {
  static bool done = false;
  if (done) return;
  setenv("CTRLHUB_BOARD_ROOT", k_root.c_str(), 1);
  board_root_reload();
  Device::ir_sqlite3_init(DEVICE_IRDB_PATH);
  done = true;
}

void BM_read_100_code_files(benchmark::State& state) {
  const std::string path = k_root + IR_CODE_FILE_DIR + "irda_tv_x.bin";
  std::vector<char> buf(65536);
  for (auto _ : state) {
    for (int i = 0; i < 100; i++) {
      FILE* f = std::fopen(path.c_str(), "rb");
      if (f == nullptr) {
        state.SkipWithError("no code file");
        return;
      }
      benchmark::DoNotOptimize(std::fread(buf.data(), 1, buf.size(), f));
      std::fclose(f);
    }
  }
}
BENCHMARK(BM_read_100_code_files);

void BM_match_start_100_candidates(benchmark::State& state) {
  use_root();
  const std::string body = R"([{"start":1,"series_id":"b","category_id":2,"brand_id":9}])";
  for (auto _ : state) {
    std::string reply;
    if (Device::ir_intelligent_match(body, reply) != 0) {
      state.SkipWithError(reply.c_str());
      return;
    }
  }
}
BENCHMARK(BM_match_start_100_candidates);

}  // namespace
