// Report latency: from web_socket_send until the report has arrived at
// every WebSocket client of an in-process report server (loopback).
// Counters: median and 99th percentile in microseconds.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_client.hpp>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include "device/device.h"
#include "http/report_broadcast.h"
#include "http/report_bus.h"

namespace {

typedef websocketpp::server<websocketpp::config::asio> srv_t;
typedef websocketpp::client<websocketpp::config::asio_client> cli_t;
typedef std::set<websocketpp::connection_hdl, std::owner_less<websocketpp::connection_hdl>> hdl_set_t;

srv_t* g_srv = nullptr;
hdl_set_t g_conns;

void walk(const uint8_t* p, size_t n) { report_broadcast_walk(*g_srv, g_conns, p, n); }

void report_lock() { pthread_mutex_lock(&Device::get_instance()->http_report_lock); }
void report_unlock() { pthread_mutex_unlock(&Device::get_instance()->http_report_lock); }

void BM_ReportLatency(benchmark::State& state) {
  const int n_clients = static_cast<int>(state.range(0));
  srv_t srv;
  g_srv = &srv;
  srv.clear_access_channels(websocketpp::log::alevel::all);
  srv.clear_error_channels(websocketpp::log::elevel::all);
  srv.init_asio();
  srv.set_reuse_addr(true);
  srv.set_open_handler([](websocketpp::connection_hdl h) {
    report_lock();
    g_conns.insert(h);
    report_unlock();
  });
  auto gone = [](websocketpp::connection_hdl h) {
    report_lock();
    g_conns.erase(h);
    report_unlock();
  };
  srv.set_close_handler(gone);
  srv.set_fail_handler(gone);
  srv.listen(websocketpp::lib::asio::ip::tcp::endpoint(websocketpp::lib::asio::ip::address_v4::loopback(), 0));
  websocketpp::lib::asio::error_code aec;
  const uint16_t port = srv.get_local_endpoint(aec).port();
  srv.start_accept();
  std::thread srv_th([&srv] { srv.run(); });

  std::mutex lock;
  std::condition_variable cv;
  long n_received = 0;
  int n_open = 0;
  cli_t cli;
  cli.clear_access_channels(websocketpp::log::alevel::all);
  cli.clear_error_channels(websocketpp::log::elevel::all);
  cli.init_asio();
  cli.start_perpetual();
  std::thread cli_th([&cli] { cli.run(); });
  for (int i = 0; i < n_clients; ++i) {
    websocketpp::lib::error_code ec;
    auto con = cli.get_connection("ws://127.0.0.1:" + std::to_string(port), ec);
    con->set_open_handler([&](websocketpp::connection_hdl) {
      std::lock_guard<std::mutex> l(lock);
      ++n_open;
      cv.notify_all();
    });
    con->set_message_handler([&](websocketpp::connection_hdl, cli_t::message_ptr) {
      std::lock_guard<std::mutex> l(lock);
      ++n_received;
      cv.notify_all();
    });
    cli.connect(con);
  }
  {
    std::unique_lock<std::mutex> l(lock);
    cv.wait(l, [&] { return n_open == n_clients; });
  }
  while (true) {
    report_lock();
    const size_t n = g_conns.size();
    report_unlock();
    if (n == static_cast<size_t>(n_clients)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ws_report_set_broadcast(walk);

  const std::string str_report = "{\"deviceId\":\"dev-0001\",\"state\":1,\"code\":0,\"massage\":\"ok\"}";
  std::vector<double> samples;
  long n_want = 0;
  for (auto _ : state) {
    n_want += n_clients;
    const auto t0 = std::chrono::steady_clock::now();
    web_socket_send(str_report.data(), static_cast<uint32_t>(str_report.size()), 0xf0605);
    {
      std::unique_lock<std::mutex> l(lock);
      cv.wait(l, [&] { return n_received >= n_want; });
    }
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    samples.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  ws_report_set_broadcast(nullptr);
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    state.counters["median_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  }
  cli.stop_perpetual();
  cli.stop();
  cli_th.join();
  srv.stop_listening();
  srv.stop();
  srv_th.join();
  report_lock();
  g_conns.clear();
  report_unlock();
  g_srv = nullptr;
}
BENCHMARK(BM_ReportLatency)->Arg(1)->Arg(50)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
