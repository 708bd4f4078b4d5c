// Frame codec: CRC-16 throughput and frames built and read per second,
// beside a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "unix/sdk_codes.h"
#include "unix/sdk_frame.h"
#include "unix/unix_socket.h"

namespace {

// The buffer is filled once before the loop, so only the checksum pass is timed.
void BM_crc16(benchmark::State& state) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
  // The result is handed to DoNotOptimize because an unused checksum could let the compiler drop
  // the call.
  for (auto _ : state) benchmark::DoNotOptimize(sdk_crc16(data.data(), data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_crc16)->Arg(64)->Arg(1024)->Arg(65535);

void BM_frame_build_read(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  // Both buffers are allocated once, with the frame at its maximum length, so one size serves
  // every Arg and no allocation is timed.
  std::vector<int8_t> data(n, 0x11), frame(SDK_FRAME_MAX_LEN);
  for (auto _ : state) {
    // The length returned here bounds the read below, so each iteration parses the frame it has
    // just built.
    int32_t len = packet_data_sdk(frame.data(), data.data(), static_cast<uint32_t>(n), SOCKET_UART_SEND,
                                  UNIX_EVENT_CHANNEL);
    sdk_frame_view_t v;
    benchmark::DoNotOptimize(sdk_frame_read(frame.data(), static_cast<size_t>(len), &v));
    benchmark::DoNotOptimize(v.p_data);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  // Counts payload plus 40 bytes, as the memcpy floor does, so the byte rates compare directly:
  // Arg(64) counts 104 bytes per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n + 40));
}
BENCHMARK(BM_frame_build_read)->Arg(0)->Arg(64)->Arg(1024)->Arg(65535);

// The floor: copying the frame's bytes once, nothing else.
void BM_memcpy_same_bytes(benchmark::State& state) {
  // Keep this 40 equal to the one in BM_frame_build_read's byte count.
  const size_t n = static_cast<size_t>(state.range(0)) + 40;
  std::vector<int8_t> src(n, 0x11), dst(n);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), n);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}
// Same arguments as BM_frame_build_read, giving each row its own floor; Arg(0) still copies 40
// bytes.
BENCHMARK(BM_memcpy_same_bytes)->Arg(0)->Arg(64)->Arg(1024)->Arg(65535);

}  // namespace
