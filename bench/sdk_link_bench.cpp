// SDK link: request round trips with 1, 3 and 6 callers against a minimal
// peer, beside a raw unix-socket ping-pong of the same frame size (the
// floor), and reports dispatched per second.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board_root.h"
#include "sdk_log.h"
#include "unix/report_event.h"
#include "unix/sdk_codes.h"
#include "unix/sdk_frame.h"
#include "unix/unix_socket.h"

int sdk_log_init(const char* path);

namespace {

constexpr size_t k_data = 64;  // request and reply data: a typical small message

bool read_some(int fd, std::vector<int8_t>& buf, size_t& held) {
  ssize_t n = recv(fd, buf.data() + held, buf.size() - held, 0);
  if (n <= 0) return false;
  held += static_cast<size_t>(n);
  return true;
}

void write_all(int fd, const int8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

std::atomic<int> g_report_fd{-1};

// The peer: answers every request at once with k_data bytes and its label.
void serve_conn(int fd) {
  std::vector<int8_t> buf(2 * SDK_FRAME_MAX_LEN), out(SDK_FRAME_MAX_LEN);
  std::vector<int8_t> reply(k_data, 0x33);
  std::atomic<uint16_t> unused{0};
  size_t held = 0;
  while (read_some(fd, buf, held)) {
    size_t off = 0;
    sdk_frame_view_t v;
    while (uint32_t n = sdk_frame_read(buf.data() + off, held - off, &v)) {
      off += n;
      if (v.n_command_code == SOCKET_DEIVCE_SET_RETPORT) g_report_fd = fd;
      if (v.n_command_code == SOCKET_DEVICE_HEARTBEAT || v.n_command_code == SOCKET_DEVICE_SET_MAIN ||
          v.n_command_code == SOCKET_DEIVCE_SET_RETPORT)
        continue;
      std::atomic<uint16_t> label{v.n_lable};
      sdk_frame_block_t b = {v.n_command_code, reply.data(), static_cast<uint32_t>(k_data)};
      int32_t len = sdk_frame_write(out.data(), 0, label, &b, 1);
      write_all(fd, out.data(), static_cast<size_t>(len));
    }
    std::memmove(buf.data(), buf.data() + off, held - off);
    held -= off;
  }
  close(fd);
}

std::atomic<uint64_t> g_reports{0};
void count_report(uint32_t, const int8_t*, uint32_t) { g_reports.fetch_add(1, std::memory_order_relaxed); }

void link_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    char tmpl[] = "/tmp/lbnXXXXXX";
    std::string root = mkdtemp(tmpl);
    mkdir((root + "/tmp").c_str(), 0700);
    mkdir((root + "/usr").c_str(), 0700);
    mkdir((root + "/usr/process").c_str(), 0700);
    mkdir((root + "/usr/process/etc").c_str(), 0700);
    setenv("CTRLHUB_BOARD_ROOT", root.c_str(), 1);
    board_root_reload();
    // Measure the link, not the log: errors only.
    std::ofstream(root + "/usr/process/etc/ctrlhub_log.conf") << "file = /tmp/bench.log\nlevel = ERROR\n";
    sdk_log_init("/usr/process/etc/ctrlhub_log.conf");

    sockaddr_un addr{};
    board_unix_addr(SDK_UNIX_PATH, &addr);
    int srv = socket(AF_UNIX, SOCK_STREAM, 0);
    bind(srv, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    listen(srv, 16);
    std::thread([srv] {
      for (;;) {
        int fd = accept(srv, nullptr, nullptr);
        if (fd < 0) return;
        std::thread(serve_conn, fd).detach();
      }
    }).detach();
    report_set_dispatch_hook(count_report);
    sdk_transfer_init();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // receive threads take the channels
  });
}

void BM_link_round_trip(benchmark::State& state) {
  link_once();
  std::vector<int8_t> data(k_data, 0x44), reply(SDK_FRAME_DATA_MAX);
  for (auto _ : state) {
    int32_t n = send_to_sdk_sync(data.data(), k_data, SOCKET_IO_READ, reply.data());
    if (n != static_cast<int32_t>(k_data)) {
      state.SkipWithError("request failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_link_round_trip)->Threads(1)->Threads(3)->Threads(6)->UseRealTime();

// The floor: one socket pair per caller, a thread echoing frames of the
// same size, no framing logic.
void BM_raw_ping_pong(benchmark::State& state) {
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  const size_t n_frame = 40 + k_data;
  std::thread echo([fd = sv[1], n_frame] {
    std::vector<int8_t> b(n_frame);
    for (;;) {
      size_t got = 0;
      while (got < n_frame) {
        ssize_t r = recv(fd, b.data() + got, n_frame - got, 0);
        if (r <= 0) return;
        got += static_cast<size_t>(r);
      }
      write_all(fd, b.data(), n_frame);
    }
  });
  std::vector<int8_t> out(n_frame, 0x44), in(n_frame);
  for (auto _ : state) {
    write_all(sv[0], out.data(), n_frame);
    size_t got = 0;
    while (got < n_frame) {
      ssize_t r = recv(sv[0], in.data() + got, n_frame - got, 0);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
  }
  shutdown(sv[0], SHUT_RDWR);
  echo.join();
  close(sv[0]);
  close(sv[1]);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_raw_ping_pong)->Threads(1)->Threads(3)->Threads(6)->UseRealTime();

// Reports written by the peer in batches of 1000 and counted at dispatch.
void BM_reports_dispatched(benchmark::State& state) {
  link_once();
  const int fd = g_report_fd.load();
  if (fd < 0) {
    state.SkipWithError("no report channel");
    return;
  }
  const int k_batch = 1000;
  std::vector<int8_t> data(k_data, 0x55), batch;
  std::atomic<uint16_t> label{0};
  for (int i = 0; i < k_batch; ++i) {
    std::vector<int8_t> f(SDK_FRAME_MIN_LEN + k_data);
    sdk_frame_block_t b = {static_cast<uint32_t>(REPORT_UART_DATA), data.data(), static_cast<uint32_t>(k_data)};
    sdk_frame_write(f.data(), 0, label, &b, 1);
    batch.insert(batch.end(), f.begin(), f.end());
  }
  for (auto _ : state) {
    const uint64_t want = g_reports.load() + k_batch;
    write_all(fd, batch.data(), batch.size());
    while (g_reports.load(std::memory_order_relaxed) < want) std::this_thread::yield();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * k_batch);
}
BENCHMARK(BM_reports_dispatched)->UseRealTime();

}  // namespace
