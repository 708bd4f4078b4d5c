// SDK link: request round trips with 1, 3 and 6 callers against a minimal
// peer, in rounds alternating with a raw unix-socket ping-pong of the same
// frame size between two threads (the floor), printed with their ratio;
// and reports dispatched per second.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
    static std::string root = mkdtemp(tmpl);
    std::atexit([] { std::filesystem::remove_all(root); });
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

// One timed round: n_callers threads each run f(thread index) k_calls
// times, released together; the wall time of the round in nanoseconds.
template <typename F>
double timed_round(int n_callers, int k_calls, F f) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < n_callers; ++t)
    threads.emplace_back([&, t] {
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      for (int i = 0; i < k_calls; ++i) f(t);
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(2));  // all started
  const auto n_start = std::chrono::steady_clock::now();
  go.store(true, std::memory_order_release);
  for (auto& th : threads) th.join();
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - n_start).count();
}

// The floor: one socket pair per caller, a thread echoing frames of the
// same size, no framing logic.
struct raw_pair_t {
  int sv[2];
  std::thread echo;
  std::vector<int8_t> out, in;
};
constexpr size_t k_raw_frame = SDK_FRAME_MIN_LEN + k_data;

void raw_round_trip(raw_pair_t& p) {
  write_all(p.sv[0], p.out.data(), k_raw_frame);
  size_t got = 0;
  while (got < k_raw_frame) {
    ssize_t r = recv(p.sv[0], p.in.data() + got, k_raw_frame - got, 0);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// SDK requests and the floor's round trips in alternating rounds, so that
// both see the same load; per round the time of one request (1 caller) or
// the requests per second of all callers (medians of the rounds). ratio:
// link time over floor time, the median of the paired rounds.
void BM_link_vs_raw(benchmark::State& state) {
  link_once();
  const int n_callers = static_cast<int>(state.range(0));
  const int k_calls = 2000, k_rounds = 15;
  std::vector<raw_pair_t> pairs(static_cast<size_t>(n_callers));
  for (auto& p : pairs) {
    socketpair(AF_UNIX, SOCK_STREAM, 0, p.sv);
    p.out.assign(k_raw_frame, 0x44);
    p.in.assign(k_raw_frame, 0);
    p.echo = std::thread([fd = p.sv[1]] {
      std::vector<int8_t> b(k_raw_frame);
      for (;;) {
        size_t got = 0;
        while (got < k_raw_frame) {
          ssize_t r = recv(fd, b.data() + got, k_raw_frame - got, 0);
          if (r <= 0) return;
          got += static_cast<size_t>(r);
        }
        write_all(fd, b.data(), k_raw_frame);
      }
    });
  }
  std::vector<std::vector<int8_t>> replies(static_cast<size_t>(n_callers),
                                           std::vector<int8_t>(SDK_FRAME_DATA_MAX));
  const std::vector<int8_t> data(k_data, 0x44);
  std::atomic<int> n_failed{0};
  std::vector<double> link_ns, raw_ns, ratios;
  for (auto _ : state) {
    for (int r = 0; r < k_rounds; ++r) {
      const double l = timed_round(n_callers, k_calls, [&](int t) {
        if (send_to_sdk_sync(data.data(), k_data, SOCKET_IO_READ, replies[static_cast<size_t>(t)].data()) !=
            static_cast<int32_t>(k_data))
          n_failed.fetch_add(1);
      });
      const double w = timed_round(n_callers, k_calls, [&](int t) { raw_round_trip(pairs[static_cast<size_t>(t)]); });
      link_ns.push_back(l / k_calls);
      raw_ns.push_back(w / k_calls);
      ratios.push_back(l / w);
    }
  }
  for (auto& p : pairs) shutdown(p.sv[0], SHUT_RDWR);
  for (auto& p : pairs) {
    p.echo.join();
    close(p.sv[0]);
    close(p.sv[1]);
  }
  if (n_failed.load() != 0) state.SkipWithError("request failed");
  const double n_link = median(link_ns), n_raw = median(raw_ns);
  if (n_callers == 1) {
    state.counters["link_us"] = n_link / 1000;
    state.counters["raw_us"] = n_raw / 1000;
    state.counters["link_best_us"] = *std::min_element(link_ns.begin(), link_ns.end()) / 1000;
    state.counters["raw_best_us"] = *std::min_element(raw_ns.begin(), raw_ns.end()) / 1000;
  } else {
    state.counters["link_kps"] = n_callers * 1e6 / n_link;
    state.counters["raw_kps"] = n_callers * 1e6 / n_raw;
  }
  // Each link round against the floor round right after it.
  state.counters["ratio"] = median(ratios);
  state.counters["ratio_best_round"] = *std::min_element(ratios.begin(), ratios.end());
}
BENCHMARK(BM_link_vs_raw)->Arg(1)->Arg(3)->Arg(6)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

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
