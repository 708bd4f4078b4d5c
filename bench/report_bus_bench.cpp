// Report fan-out, push to receipt: from the call that sends one report
// until every WebSocket client (loopback) has it, 1 and 50 clients.
// - service: web_socket_send into an in-process report server of the
//   service's own type (ws_server_t: its config and library log sink), with
//   the library channels the service sets and its sender report_broadcast;
// - floor, in the same run: a bare WebSocket++ server (config::asio with
//   the same sink and channels) sending the same frame to the same number
//   of clients with the library's own send(), one connection after another.
// The two alternate report by report, each with a client endpoint of its
// own (one thread, as a client program would have); at the end the median
// and 99th percentile of both, the ratio of the 99th percentiles and the
// CPU time each server's thread spent per report are printed. The
// library's access lines go to std::cout, discarded here (bench_stdout.h);
// the service's own log goes to a file at INFO.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <ctime>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_client.hpp>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include "bench_log.h"
#include "bench_stdout.h"
#include "device/device.h"
#include "http/report_broadcast.h"
#include "http/report_bus.h"
#include "http/ws_config.h"
#include "unix/report_frame.h"

namespace {

typedef std::chrono::steady_clock clock_t_;
typedef std::set<websocketpp::connection_hdl, std::owner_less<websocketpp::connection_hdl>> hdl_set_t;

// The bare server: the library's own config, only its log sink is the
// service's.
struct floor_config : public websocketpp::config::asio {
  typedef floor_config type;
  typedef websocketpp::config::asio base;
  typedef web_log<base::concurrency_type, websocketpp::log::alevel> alog_type;
  typedef web_log<base::concurrency_type, websocketpp::log::elevel> elog_type;
  struct transport_config : public base::transport_config {
    typedef type::alog_type alog_type;
    typedef type::elog_type elog_type;
  };
  typedef websocketpp::transport::asio::endpoint<transport_config> transport_type;
};
typedef websocketpp::server<floor_config> floor_server_t;
typedef websocketpp::client<websocketpp::config::asio_client> cli_t;

constexpr int k_warmup = 100;

// One server with its connection set, on a thread of its own. Lock guards
// the set.
template <class Srv, class Lock>
struct side_t {
  Srv ep;
  hdl_set_t conns;
  std::thread th;
  uint16_t port = 0;

  side_t() {
    web_log_service_channels(ep);
    ep.init_asio();
    ep.set_reuse_addr(true);
    ep.set_open_handler([this](websocketpp::connection_hdl h) {
      Lock l;
      conns.insert(h);
    });
    auto gone = [this](websocketpp::connection_hdl h) {
      Lock l;
      conns.erase(h);
    };
    ep.set_close_handler(gone);
    ep.set_fail_handler(gone);
    ep.listen(websocketpp::lib::asio::ip::tcp::endpoint(websocketpp::lib::asio::ip::address_v4::loopback(), 0));
    websocketpp::lib::asio::error_code ec;
    port = ep.get_local_endpoint(ec).port();
    ep.start_accept();
    th = std::thread([this] { ep.run(); });
  }
  // CPU time the server's thread has used so far, in microseconds.
  double thread_cpu_us() {
    std::promise<double> done;
    ep.get_io_service().post([&done] {
      timespec ts{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
      done.set_value(ts.tv_sec * 1e6 + ts.tv_nsec / 1e3);
    });
    return done.get_future().get();
  }
  size_t open_count() {
    Lock l;
    return conns.size();
  }
  void stop() {
    websocketpp::lib::error_code ec;
    ep.stop_listening(ec);
    ep.stop();
    th.join();
    Lock l;
    conns.clear();
  }
};

std::mutex g_floor_lock;
struct floor_lock_guard {
  floor_lock_guard() { g_floor_lock.lock(); }
  ~floor_lock_guard() { g_floor_lock.unlock(); }
};

typedef side_t<ws_server_t, report_lock_guard> service_side_t;
typedef side_t<floor_server_t, floor_lock_guard> floor_side_t;

service_side_t* g_service = nullptr;
void service_sender(const uint8_t* p, size_t n) { report_broadcast(g_service->ep, g_service->conns, p, n); }

void floor_send(floor_side_t& f, const std::string& str_frame) {
  floor_lock_guard l;
  for (const auto& h : f.conns) {
    websocketpp::lib::error_code ec;
    f.ep.send(h, str_frame.data(), str_frame.size(), websocketpp::frame::opcode::binary, ec);
  }
}

// n clients on one client endpoint; counts the messages received.
struct clients_t {
  cli_t ep;
  std::thread th;
  std::mutex lock;
  std::condition_variable cv;
  long n_received = 0;
  long n_want = 0;
  int n_open = 0;

  clients_t(int n, uint16_t port) {
    ep.clear_access_channels(websocketpp::log::alevel::all);
    ep.clear_error_channels(websocketpp::log::elevel::all);
    ep.init_asio();
    ep.start_perpetual();
    th = std::thread([this] { ep.run(); });
    for (int i = 0; i < n; ++i) {
      websocketpp::lib::error_code ec;
      auto con = ep.get_connection("ws://127.0.0.1:" + std::to_string(port), ec);
      con->set_open_handler([this](websocketpp::connection_hdl) {
        std::lock_guard<std::mutex> l(lock);
        ++n_open;
        cv.notify_all();
      });
      // The timing thread is woken once, by the last client to receive.
      con->set_message_handler([this](websocketpp::connection_hdl, cli_t::message_ptr) {
        std::lock_guard<std::mutex> l(lock);
        if (++n_received == n_want) cv.notify_all();
      });
      ep.connect(con);
    }
    std::unique_lock<std::mutex> l(lock);
    cv.wait(l, [&] { return n_open == n; });
  }
  // Microseconds from push() until the count has reached n_want.
  template <class Push>
  double timed(long n_until, Push push) {
    {
      std::lock_guard<std::mutex> l(lock);
      n_want = n_until;
    }
    const auto t0 = clock_t_::now();
    push();
    std::unique_lock<std::mutex> l(lock);
    cv.wait(l, [&] { return n_received >= n_want; });
    return std::chrono::duration<double, std::micro>(clock_t_::now() - t0).count();
  }
  void stop() {
    ep.stop_perpetual();
    ep.stop();
    th.join();
  }
};

void wait_open(size_t n, const std::function<size_t()>& count) {
  while (count() != n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

struct figures_t {
  double p50 = 0, p99 = 0;
  double cpu = 0;  // server thread's CPU microseconds per report
};
std::map<int, std::pair<figures_t, figures_t>> g_figures;  // clients -> service, floor

figures_t figures_of(std::vector<double> v) {
  figures_t f;
  if (v.empty()) return f;
  std::sort(v.begin(), v.end());
  f.p50 = v[v.size() / 2];
  f.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  return f;
}

void BM_ReportFanOut(benchmark::State& state) {
  const int n_clients = static_cast<int>(state.range(0));
  bench::log_to_file_once();
  Device::get_instance()->st_device_info.arr_sn = "KPX000001";

  service_side_t svc;
  floor_side_t flr;
  g_service = &svc;
  clients_t svc_cli(n_clients, svc.port), flr_cli(n_clients, flr.port);
  wait_open(static_cast<size_t>(n_clients), [&] { return svc.open_count(); });
  wait_open(static_cast<size_t>(n_clients), [&] { return flr.open_count(); });
  ws_report_set_broadcast(service_sender);

  // A 60-byte report, and the very frame the service makes of it for the
  // floor.
  const std::string str_report = "{\"deviceId\":\"dev-0001\",\"state\":1,\"code\":0,\"massage\":\"ok\"}";
  std::vector<int8_t> arr_buf(REPORT_FRAME_BUF_LEN);
  const int32_t n_frame = report_packet_data(arr_buf.data(), reinterpret_cast<const int8_t*>(str_report.data()),
                                             static_cast<uint32_t>(str_report.size()), 0xf0605);
  const std::string str_frame(reinterpret_cast<const char*>(arr_buf.data()), static_cast<size_t>(n_frame));

  std::vector<double> arr_svc, arr_flr;
  long n_want = 0;
  int n_round = 0;
  double d_cpu_svc = 0, d_cpu_flr = 0;
  for (auto _ : state) {
    n_want += n_clients;
    const double d_svc = svc_cli.timed(n_want, [&] {
      web_socket_send(str_report.data(), static_cast<uint32_t>(str_report.size()), 0xf0605);
    });
    const double d_flr = flr_cli.timed(n_want, [&] { floor_send(flr, str_frame); });
    if (++n_round == k_warmup) {
      d_cpu_svc = svc.thread_cpu_us();
      d_cpu_flr = flr.thread_cpu_us();
    }
    if (n_round > k_warmup) {
      arr_svc.push_back(d_svc);
      arr_flr.push_back(d_flr);
    }
    state.SetIterationTime((d_svc + d_flr) / 1e6);
  }
  ws_report_set_broadcast(nullptr);
  figures_t s = figures_of(arr_svc), f = figures_of(arr_flr);
  if (!arr_svc.empty()) {
    s.cpu = (svc.thread_cpu_us() - d_cpu_svc) / static_cast<double>(arr_svc.size());
    f.cpu = (flr.thread_cpu_us() - d_cpu_flr) / static_cast<double>(arr_flr.size());
  }
  state.counters["svc_p50_us"] = s.p50;
  state.counters["svc_p99_us"] = s.p99;
  state.counters["floor_p50_us"] = f.p50;
  state.counters["floor_p99_us"] = f.p99;
  state.counters["svc_cpu_us"] = s.cpu;
  state.counters["floor_cpu_us"] = f.cpu;
  if (f.p99 > 0) state.counters["p99_ratio"] = s.p99 / f.p99;
  g_figures[n_clients] = {s, f};
  svc_cli.stop();
  flr_cli.stop();
  svc.stop();
  flr.stop();
  g_service = nullptr;
}
BENCHMARK(BM_ReportFanOut)->Arg(1)->Arg(50)->UseManualTime()->Iterations(2000 + k_warmup)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  bench::results_stdout results;
  std::ostream& out = results.out();
  benchmark::Initialize(&argc, argv);
  benchmark::ConsoleReporter reporter;
  reporter.SetOutputStream(&out);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  out << "\nreport fan-out, push to receipt (same run, alternating report by report)\n";
  for (const auto& e : g_figures) {
    const figures_t& s = e.second.first;
    const figures_t& f = e.second.second;
    char line[256];
    std::snprintf(line, sizeof(line),
                  "%2d clients: service p50 %7.1f us p99 %7.1f us | floor p50 %7.1f us p99 %7.1f us | p99 %.2fx"
                  " | server thread CPU per report %.1f vs %.1f us\n",
                  e.first, s.p50, s.p99, f.p50, f.p99, f.p99 > 0 ? s.p99 / f.p99 : 0.0, s.cpu, f.cpu);
    out << line;
  }
  out.flush();
  return 0;
}
