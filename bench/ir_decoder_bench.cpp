// Infrared decoder: a key-map code opened, 14 keys decoded and closed, and
// an air-conditioner code opened, one frame built and closed, each beside
// reading the same file into memory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ir_decode.h"

namespace {

// Each benchmark builds its fixture path once, outside the timed loop, and repeats whole-file work
// per iteration. The decoder calls pass no handle, so ir_decode works on the code that
// ir_file_open loaded last, and each iteration must run open, decode and close in that order.
std::string fixture(const char* name) {
  return std::string(CTRLHUB_BINARY_DIR) + "/irdb-fixtures/" + name + ".bin";
}

void read_whole(const std::string& path, std::vector<uint8_t>& buf) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return;
  std::fseek(f, 0, SEEK_END);
  long n = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  // The caller's buffer keeps its capacity between iterations, so after the first read of a file
  // this no longer allocates.
  buf.resize(static_cast<size_t>(n));
  benchmark::DoNotOptimize(std::fread(buf.data(), 1, buf.size(), f));
  std::fclose(f);
}

void BM_file_read(benchmark::State& state, const char* name) {
  const std::string path = fixture(name);
  std::vector<uint8_t> buf;
  for (auto _ : state) {
    read_whole(path, buf);
    benchmark::DoNotOptimize(buf.data());
  }
}
BENCHMARK_CAPTURE(BM_file_read, keymap, "tv1");
BENCHMARK_CAPTURE(BM_file_read, ac, "ac_basic");

void BM_keymap_open_14_keys_close(benchmark::State& state) {
  const std::string path = fixture("tv1");
  std::vector<uint16_t> out(USER_DATA_SIZE);
  for (auto _ : state) {
    if (ir_file_open(REMOTE_CATEGORY_TV, 1, path.c_str()) != 0) {
      state.SkipWithError("open failed");
      // Leaves before ir_close, since nothing was opened.
      break;
    }
    // Keys 0 to 13 overwrite the same output buffer; a key-map code is decoded without an
    // air-conditioner status, hence the nullptr.
    for (uint8_t k = 0; k < 14; k++) benchmark::DoNotOptimize(ir_decode(k, out.data(), nullptr, 0));
    ir_close();
  }
}
BENCHMARK(BM_keymap_open_14_keys_close);

void BM_ac_open_build_close(benchmark::State& state) {
  const std::string path = fixture("ac_basic");
  std::vector<uint16_t> out(USER_DATA_SIZE);
  // Zero-initialised, so every field but the temperature holds its zero value.
  t_remote_ac_status st{};
  st.ac_temp = AC_TEMP_24;
  for (auto _ : state) {
    if (ir_file_open(REMOTE_CATEGORY_AC, 1, path.c_str()) != 0) {
      state.SkipWithError("open failed");
      break;
    }
    benchmark::DoNotOptimize(ir_decode(0, out.data(), &st, 0));
    ir_close();
  }
}
BENCHMARK(BM_ac_open_build_close);

}  // namespace
