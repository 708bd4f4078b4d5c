// Cloud round trip: an in-process WebSocket++ server plays the platform
// and sends a node-list GET (code 0x50101) as a request frame; the cloud
// WebSocket client (web_client_init and on) receives it, serves it on its
// worker pool and sends the reply frame back. Plain ws and TLS (a CA and a
// server certificate made at start-up, trusted through the board's CA
// file), 1 and 5 requests in flight.
//
// The floor runs in the same process against the same kind of server: a
// bare WebSocket++ client of the same configuration (and, for TLS, the
// same verification) that answers every request with a reply of the same
// size from its message handler. At the end the ratios are printed.
//
// Counters: round trips per second, median and 99th percentile of one
// round trip in microseconds. The library's access log of the client is on
// as in the service and goes to a discarded std::cout.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio.hpp>
#include <websocketpp/config/asio_client.hpp>
#include <websocketpp/server.hpp>

#include "bench_stdout.h"
#include "board_root.h"
#include "device/cloud.h"
#include "device/device.h"
#include "http/cloud_ws_client.h"
#include "sdk_log.h"
#include "thread/threadpool_process.h"
#include "tls_trust.h"
#include "unix/sdk_frame.h"

int sdk_log_init(const char* path);

namespace {

typedef std::chrono::steady_clock clock_t_;
typedef std::shared_ptr<boost::asio::ssl::context> ctx_ptr;

constexpr uint32_t k_code = 0x50101;  // node list: answered from memory
constexpr int k_batch = 100;          // round trips per benchmark iteration

std::string g_root;
std::string g_cert_file, g_key_file;

// --- run-time certificates -------------------------------------------------

EVP_PKEY* new_key() { return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"); }

void add_ext(X509* x, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  X509_add_ext(x, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* new_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
  if (!issuer) {
    add_ext(x, x, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(x, x, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(x, issuer, NID_basic_constraints, "CA:FALSE");
    add_ext(x, issuer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  X509_sign(x, issuer_key ? issuer_key : key, EVP_sha256());
  return x;
}

void write_pem(const std::string& path, X509* x, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (x) PEM_write_X509(f, x);
  if (key) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

// A per-run CA, installed as the board's CA file, and a server certificate
// for 127.0.0.1 signed by it.
void make_certificates() {
  EVP_PKEY* ca_key = new_key();
  X509* ca = new_cert(ca_key, "ctrlhub bench CA", nullptr, nullptr, 1);
  EVP_PKEY* srv_key = new_key();
  X509* srv = new_cert(srv_key, "127.0.0.1", ca, ca_key, 2);
  write_pem(board_path(TLS_CA_FILE_SETTING), ca, nullptr);
  g_cert_file = g_root + "/tmp/server.pem";
  g_key_file = g_root + "/tmp/server.key";
  write_pem(g_cert_file, srv, nullptr);
  write_pem(g_key_file, nullptr, srv_key);
  X509_free(srv);
  EVP_PKEY_free(srv_key);
  X509_free(ca);
  EVP_PKEY_free(ca_key);
}

void set_up_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    char tmpl[] = "/tmp/cwbXXXXXX";
    g_root = mkdtemp(tmpl);
    for (const char* d : {"/tmp", "/usr", "/usr/process", "/usr/process/etc"})
      mkdir((g_root + d).c_str(), 0700);
    setenv("CTRLHUB_BOARD_ROOT", g_root.c_str(), 1);
    board_root_reload();
    // Measure the link, not the service log: errors only.
    std::ofstream(g_root + "/usr/process/etc/ctrlhub_log.conf") << "file = /tmp/bench.log\nlevel = ERROR\n";
    sdk_log_init("/usr/process/etc/ctrlhub_log.conf");
    make_certificates();
    Threadpool_process::get_instance()->start(5);
    Cloud* p = Cloud::get_instance();
    p->set_text(&Cloud::arr_sn, "BENCH0001");
    p->n_modelid = 1;
    p->n_cloud_register_status = 0;  // no bind query on a reconnection
  });
}

// --- frames ----------------------------------------------------------------

void put16(std::vector<uint8_t>& b, size_t off, uint16_t v) { std::memcpy(b.data() + off, &v, 2); }
void put32(std::vector<uint8_t>& b, size_t off, uint32_t v) { std::memcpy(b.data() + off, &v, 4); }
uint32_t get32(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A one-packet request frame from the platform with one empty block.
std::vector<uint8_t> request_frame() {
  std::vector<uint8_t> f(SDK_FRAME_MIN_LEN, 0);
  put32(f, 0, SDK_FRAME_MAGIC);
  put32(f, 6, SDK_DST_DEVICE);
  put32(f, 10, SDK_DST_CLOUD);
  put16(f, 16, static_cast<uint16_t>(f.size() - SDK_FRAME_HEAD_LEN));
  put16(f, 26, 1);
  put32(f, 32, k_code);
  return f;
}

void set_seq(std::vector<uint8_t>& f, uint32_t seq) {
  put32(f, 22, seq);
  put16(f, 18, sdk_crc16(f.data() + SDK_FRAME_HEAD_LEN, f.size() - SDK_FRAME_HEAD_LEN));
  put16(f, 20, sdk_crc16(f.data(), 20));
}

// Size of the client's reply frame: header, one block, the handler's text.
size_t reply_size() {
  std::string str_reply;
  Device::get_node_list("", str_reply);
  return SDK_FRAME_MIN_LEN + str_reply.size();
}

// --- the platform side -------------------------------------------------------

struct batch_t {
  std::mutex lock;
  std::condition_variable cv;
  uint32_t n_first = 0;  // first sequence number of the batch
  int n_sent = 0, n_done = 0, n_total = 0;
  std::vector<clock_t_::time_point> arr_sent;
  std::vector<double> arr_us;
  std::vector<uint8_t> req;
  size_t n_reply_len = 0;  // of the last reply
  std::function<void(uint32_t)> send;  // sends request n of the batch
};

template <class Config>
struct platform_side {
  typedef websocketpp::server<Config> srv_t;
  srv_t srv;
  std::thread th;
  uint16_t port = 0;
  websocketpp::connection_hdl hdl;
  bool b_open = false;
  batch_t batch;

  platform_side() {
    srv.clear_access_channels(websocketpp::log::alevel::all);
    srv.clear_error_channels(websocketpp::log::elevel::all);
    srv.init_asio();
    srv.set_reuse_addr(true);
    srv.set_open_handler([this](websocketpp::connection_hdl h) {
      std::lock_guard<std::mutex> l(batch.lock);
      hdl = h;
      b_open = true;
      batch.cv.notify_all();
    });
    srv.set_message_handler([this](websocketpp::connection_hdl, typename srv_t::message_ptr msg) {
      on_reply(msg->get_payload());
    });
    batch.req = request_frame();
    batch.send = [this](uint32_t n) {
      std::vector<uint8_t> f = batch.req;
      set_seq(f, batch.n_first + n);
      websocketpp::lib::error_code ec;
      srv.send(hdl, f.data(), f.size(), websocketpp::frame::opcode::binary, ec);
    };
  }

  void listen() {
    srv.listen(websocketpp::lib::asio::ip::tcp::endpoint(websocketpp::lib::asio::ip::address_v4::loopback(), 0));
    websocketpp::lib::asio::error_code aec;
    port = srv.get_local_endpoint(aec).port();
    srv.start_accept();
    th = std::thread([this] { srv.run(); });
  }

  void wait_open() {
    std::unique_lock<std::mutex> l(batch.lock);
    batch.cv.wait(l, [this] { return b_open; });
  }

  // A reply: its round trip is recorded and the next request of the batch
  // goes out at once, so the number in flight stays the same.
  void on_reply(const std::string& str) {
    if (str.size() < 32) return;
    const uint32_t n_seq = get32(str.data() + 22);
    if (!(n_seq & 0x80000000u)) return;
    const auto now = clock_t_::now();
    int n_next = -1;
    {
      std::lock_guard<std::mutex> l(batch.lock);
      const uint32_t n = (n_seq & 0x7FFFFFFFu) - batch.n_first;
      if (n >= batch.arr_sent.size()) return;
      batch.arr_us.push_back(std::chrono::duration<double, std::micro>(now - batch.arr_sent[n]).count());
      batch.n_done++;
      batch.n_reply_len = str.size();
      if (batch.n_sent < batch.n_total) {
        n_next = batch.n_sent++;
        batch.arr_sent[n_next] = clock_t_::now();
      }
      if (batch.n_done == batch.n_total) batch.cv.notify_all();
    }
    if (n_next >= 0) batch.send(static_cast<uint32_t>(n_next));
  }

  // One batch of round trips with n_flight requests outstanding.
  void run_batch(int n_flight, uint32_t n_first) {
    std::vector<uint32_t> arr_first;
    {
      std::lock_guard<std::mutex> l(batch.lock);
      batch.n_first = n_first;
      batch.n_total = k_batch;
      batch.n_done = 0;
      batch.arr_sent.assign(k_batch, clock_t_::time_point());
      batch.n_sent = std::min(n_flight, k_batch);
      for (int i = 0; i < batch.n_sent; ++i) {
        batch.arr_sent[i] = clock_t_::now();
        arr_first.push_back(static_cast<uint32_t>(i));
      }
    }
    for (uint32_t n : arr_first) batch.send(n);
    std::unique_lock<std::mutex> l(batch.lock);
    batch.cv.wait(l, [this] { return batch.n_done == batch.n_total; });
  }
};

typedef platform_side<websocketpp::config::asio> plain_side;
typedef platform_side<websocketpp::config::asio_tls> tls_side;

ctx_ptr server_tls(websocketpp::connection_hdl) {
  ctx_ptr ctx = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
  ctx->use_certificate_chain_file(g_cert_file);
  ctx->use_private_key_file(g_key_file, boost::asio::ssl::context::pem);
  return ctx;
}

template <class Side>
Side* new_side();
template <>
plain_side* new_side<plain_side>() {
  plain_side* p = new plain_side();
  p->listen();
  return p;
}
template <>
tls_side* new_side<tls_side>() {
  tls_side* p = new tls_side();
  p->srv.set_tls_init_handler(&server_tls);
  p->listen();
  return p;
}

// --- the cloud client (the code under measure) --------------------------------

plain_side* g_client_ws = nullptr;
tls_side* g_client_wss = nullptr;
int g_client_type = -1;  // scheme of the running client: 0 ws, 1 wss

// Stops the running client: its heartbeat closes the connection, stops
// the endpoint and joins the client thread within about a second.
void stop_client() {
  Cloud* p = Cloud::get_instance();
  p->n_cloud_status = 0;
  while (p->n_ws_creat_status != 0 || p->n_ws_heartbeat_status != 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  g_client_type = -1;
}

template <class Side>
Side* client_link(Side*& p_side, int n_type, const char* p_scheme) {
  set_up_once();
  if (g_client_type != n_type) {
    if (g_client_type >= 0) stop_client();
    if (!p_side) p_side = new_side<Side>();
    p_side->b_open = false;
    Cloud::get_instance()->n_cloud_status = 1;
    web_client_init(std::string(p_scheme) + "://127.0.0.1:" + std::to_string(p_side->port));
    p_side->wait_open();
    g_client_type = n_type;
  }
  return p_side;
}

// --- the floor: a bare WebSocket++ client answering from its handler ---------

template <class Side, class Config>
struct floor_link {
  typedef websocketpp::client<Config> cli_t;
  Side* side = nullptr;
  cli_t cli;
  std::thread th;
  std::vector<uint8_t> reply;
};

typedef floor_link<plain_side, websocketpp::config::asio_client> floor_ws_t;
typedef floor_link<tls_side, websocketpp::config::asio_tls_client> floor_wss_t;

ctx_ptr floor_tls(websocketpp::connection_hdl) {
  ctx_ptr ctx = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
  ctx->set_verify_mode(boost::asio::ssl::verify_peer);
  ctx->load_verify_file(tls_ca_file());
  ctx->set_verify_callback(boost::asio::ssl::host_name_verification("127.0.0.1"));
  return ctx;
}

void set_floor_tls(floor_ws_t&) {}
void set_floor_tls(floor_wss_t& f) { f.cli.set_tls_init_handler(&floor_tls); }

template <class Floor>
Floor* floor_start(Floor*& p_floor, const char* p_scheme) {
  set_up_once();
  if (p_floor) return p_floor;
  typedef typename Floor::cli_t cli_t;
  Floor* f = new Floor();
  f->side = new_side<std::remove_pointer_t<decltype(f->side)>>();
  f->reply.assign(reply_size(), 0);
  std::memcpy(f->reply.data(), request_frame().data(), SDK_FRAME_MIN_LEN);
  f->cli.clear_access_channels(websocketpp::log::alevel::all);
  f->cli.clear_error_channels(websocketpp::log::elevel::all);
  f->cli.init_asio();
  set_floor_tls(*f);
  f->cli.set_message_handler([f](websocketpp::connection_hdl h, typename cli_t::message_ptr msg) {
    const std::string& str = msg->get_payload();
    if (str.size() < 32) return;
    std::vector<uint8_t> out = f->reply;
    set_seq(out, get32(str.data() + 22) | 0x80000000u);
    websocketpp::lib::error_code ec;
    f->cli.send(h, out.data(), out.size(), websocketpp::frame::opcode::binary, ec);
  });
  websocketpp::lib::error_code ec;
  auto con = f->cli.get_connection(std::string(p_scheme) + "://127.0.0.1:" + std::to_string(f->side->port), ec);
  f->cli.connect(con);
  f->th = std::thread([f] { f->cli.run(); });
  f->side->wait_open();
  p_floor = f;
  return f;
}

floor_ws_t* g_floor_ws = nullptr;
floor_wss_t* g_floor_wss = nullptr;

// --- the benchmarks ----------------------------------------------------------

struct figures_t {
  double rate = 0, median = 0, p99 = 0;
};
std::map<std::string, figures_t> g_figures;  // by "ws/1 client" and the like
std::atomic<uint32_t> g_seq{1};

template <class Side>
void measure(benchmark::State& state, Side* p_side, const std::string& str_key) {
  const int n_flight = static_cast<int>(state.range(0));
  std::vector<double> arr_us;
  const auto t0 = clock_t_::now();
  for (auto _ : state) {
    const uint32_t n_first = g_seq.fetch_add(k_batch);
    p_side->run_batch(n_flight, n_first);
    arr_us.insert(arr_us.end(), p_side->batch.arr_us.begin(), p_side->batch.arr_us.end());
    p_side->batch.arr_us.clear();
  }
  const double s = std::chrono::duration<double>(clock_t_::now() - t0).count();
  std::sort(arr_us.begin(), arr_us.end());
  figures_t fig;
  if (!arr_us.empty()) {
    fig.median = arr_us[arr_us.size() / 2];
    fig.p99 = arr_us[std::min(arr_us.size() - 1, arr_us.size() * 99 / 100)];
    fig.rate = arr_us.size() / s;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * k_batch);
  state.counters["median_us"] = fig.median;
  state.counters["p99_us"] = fig.p99;
  g_figures[str_key + "/" + std::to_string(n_flight)] = fig;  // the last (final) run stays
}

void BM_CloudClient_ws(benchmark::State& state) { measure(state, client_link(g_client_ws, 0, "ws"), "ws client"); }
void BM_Floor_ws(benchmark::State& state) { measure(state, floor_start(g_floor_ws, "ws")->side, "ws floor"); }
void BM_CloudClient_wss(benchmark::State& state) {
  measure(state, client_link(g_client_wss, 1, "wss"), "wss client");
}
void BM_Floor_wss(benchmark::State& state) { measure(state, floor_start(g_floor_wss, "wss")->side, "wss floor"); }

void print_ratios(std::ostream& out) {
  bool b_head = false;
  for (const char* p_scheme : {"ws", "wss"}) {
    for (int n : {1, 5}) {
      const std::string k = "/" + std::to_string(n);
      auto c = g_figures.find(std::string(p_scheme) + " client" + k);
      auto f = g_figures.find(std::string(p_scheme) + " floor" + k);
      if (c == g_figures.end() || f == g_figures.end() || c->second.rate <= 0 || f->second.median <= 0) continue;
      if (!b_head)
        out << "\nclient against floor (same run; request " << SDK_FRAME_MIN_LEN << " bytes, reply " << reply_size()
            << " bytes; the client's last reply " << (g_client_wss ? g_client_wss->batch.n_reply_len : g_client_ws->batch.n_reply_len)
            << " bytes)\n";
      b_head = true;
      char line[256];
      std::snprintf(line, sizeof(line),
                    "%-3s %d in flight: %8.0f/s vs %8.0f/s (%.2fx slower), median %7.1f vs %7.1f us (%.2fx), "
                    "p99 %7.1f vs %7.1f us\n",
                    p_scheme, n, c->second.rate, f->second.rate, f->second.rate / c->second.rate,
                    c->second.median, f->second.median, c->second.median / f->second.median, c->second.p99,
                    f->second.p99);
      out << line;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench::results_stdout results;
  std::ostream& out = results.out();

  // Client and floor alternate, per scheme and number in flight.
  for (int n : {1, 5}) {
    benchmark::RegisterBenchmark("BM_CloudClient_ws", BM_CloudClient_ws)->Arg(n)->UseRealTime();
    benchmark::RegisterBenchmark("BM_Floor_ws", BM_Floor_ws)->Arg(n)->UseRealTime();
  }
  for (int n : {1, 5}) {
    benchmark::RegisterBenchmark("BM_CloudClient_wss", BM_CloudClient_wss)->Arg(n)->UseRealTime();
    benchmark::RegisterBenchmark("BM_Floor_wss", BM_Floor_wss)->Arg(n)->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::ConsoleReporter reporter;
  reporter.SetOutputStream(&out);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(out);
  out.flush();
  std::error_code ec;
  if (!g_root.empty()) std::filesystem::remove_all(g_root, ec);
  // The client threads and the endpoints live to the end of the process.
  std::_Exit(0);
}
