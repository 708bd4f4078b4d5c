// Infrared code list: POST "interface/irfile-create" over HTTP replacing a
// stored id among 1000 codes (the request, the list walk, the rewrite of
// "ir_file.json" with its ".bak", the reply), beside the persistence helper
// writing the same 1000-code array alone (the floor), in the same run. At
// the end the ratio is printed.
//
// The HTTP server runs in this process on its fixed port 18102: as root the
// benchmark first moves into a network namespace of its own (loopback
// only), otherwise it takes the end-to-end tests' lock.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <websocketpp/base64/base64.hpp>

#include "bench_log.h"
#include "bench_stdout.h"
#include "board_root.h"
#include "control_module.h"
#include "http/web_server.h"
#include "interface/interface.h"
#include "mio_json.h"

namespace {

const int k_codes = 1000;
const char* const k_route = "/quelm/v1/interface/irfile-create";
std::map<std::string, double> g_ms;  // mean ms per operation, by benchmark

// Loopback of a namespace of our own (root), else the tests' port lock.
bool isolate_network() {
  if (geteuid() == 0 && unshare(CLONE_NEWNET) == 0) {
    const int n_fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq st_req{};
    std::strncpy(st_req.ifr_name, "lo", IFNAMSIZ - 1);
    const bool b_up = n_fd >= 0 && ioctl(n_fd, SIOCGIFFLAGS, &st_req) == 0 &&
                      (st_req.ifr_flags |= IFF_UP, ioctl(n_fd, SIOCSIFFLAGS, &st_req) == 0);
    if (n_fd >= 0) close(n_fd);
    if (b_up) return true;
  }
  const int n_lock = open("/tmp/ctrlhub-e2e.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  return n_lock >= 0 && flock(n_lock, LOCK_EX) == 0;  // held until the process ends
}

// One request on a connection of its own; the reply body, "" on failure.
std::string http_post(const std::string& str_path, const std::string& str_body) {
  const int n_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in st_addr{};
  st_addr.sin_family = AF_INET;
  st_addr.sin_port = htons(WEB_HTTP_PORT);
  st_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string str_in;
  if (n_fd >= 0 && connect(n_fd, reinterpret_cast<sockaddr*>(&st_addr), sizeof(st_addr)) == 0) {
    const std::string str_req = "POST " + str_path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                "Content-Type: application/json\r\nContent-Length: " +
                                std::to_string(str_body.size()) + "\r\n\r\n" + str_body;
    size_t n_sent = 0;
    while (n_sent < str_req.size()) {
      const ssize_t n = send(n_fd, str_req.data() + n_sent, str_req.size() - n_sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      n_sent += static_cast<size_t>(n);
    }
    char arr_buf[65536];
    for (;;) {
      const ssize_t n = recv(n_fd, arr_buf, sizeof(arr_buf), 0);
      if (n <= 0) break;
      str_in.append(arr_buf, static_cast<size_t>(n));
    }
  }
  if (n_fd >= 0) close(n_fd);
  const size_t n_head = str_in.find("\r\n\r\n");
  return n_head == std::string::npos ? "" : str_in.substr(n_head + 4);
}

std::string code_data() {
  std::string str_code;
  for (int i = 0; i < 68; ++i) {  // a NEC-sized code: 68 durations, 136 bytes
    const uint16_t n_d = i == 0 ? 900 : i == 1 ? 450 : (i % 2 ? 169 : 56);
    str_code.push_back(static_cast<char>(n_d & 0xFF));
    str_code.push_back(static_cast<char>(n_d >> 8));
  }
  return websocketpp::base64_encode(reinterpret_cast<const unsigned char*>(str_code.data()), str_code.size());
}

std::string item(int n_key) {
  return "{\"irFileIdInfo\":{\"auxInfo\":{\"devType\":\"tv\",\"devManufacturer\":\"acme\",\"devModel\":\"m1\","
         "\"keyNum\":\"" +
         std::to_string(n_key) + "\",\"keyName\":\"key " + std::to_string(n_key) + "\"},\"data\":\"" + code_data() +
         "\"}}";
}

bool start_service() {
  bench::log_to_file_once();
  std::filesystem::create_directories(board_path("/userdata/iot/conf/interface"));
  std::filesystem::create_directories(board_path("/userdata/iot/file"));
  web_server_init();
  std::string str_all = "[";
  for (int i = 0; i < k_codes; ++i) str_all += (i ? "," : "") + item(i);
  str_all += "]";
  // The server may take a moment to listen.
  for (int n_try = 0; n_try < 200; ++n_try) {
    const std::string str_reply = http_post(k_route, str_all);
    if (str_reply.find("\"code\":0") != std::string::npos) return Interface::get_instance()->ir_file_info.size() == k_codes;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void note(benchmark::State& state, const char* p_name, std::chrono::steady_clock::time_point t0) {
  const double d_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (state.iterations() > 0) g_ms[p_name] = d_ms / static_cast<double>(state.iterations());
}

// Replacing id "500" moves it to the end and rewrites the whole list.
void BM_IrFileCreateReplaceHttp(benchmark::State& state) {
  const std::string str_body = "[" + item(500) + "]";
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const std::string str_reply = http_post(k_route, str_body);
    if (str_reply.find("\"code\":0") == std::string::npos) {
      state.SkipWithError("irfile-create failed");
      return;
    }
  }
  note(state, "http", t0);
}

// The stored 1000-code array written by the persistence helper, as the
// route writes it (the ".bak" copy included).
void BM_PersistSameArrayFloor(benchmark::State& state) {
  mio_json_ptr p_arr(Control_Module::get_instance()->read_data_from_json(IR_FILE_PATH, nullptr, nullptr));
  if (mio_json_getarraysize(p_arr.get()) != k_codes) {
    state.SkipWithError("no stored list");
    return;
  }
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        Control_Module::get_instance()->write_data_to_json(p_arr.get(), IR_FILE_PATH, IR_FILE_BAK_PATH));
  note(state, "floor", t0);
}

}  // namespace

int main(int argc, char** argv) {
  bench::results_stdout results;
  std::ostream& out = results.out();
  if (!isolate_network()) {
    std::fprintf(stderr, "no network namespace and no port lock\n");
    return 1;
  }
  if (!start_service()) {
    std::fprintf(stderr, "the HTTP server did not take the code list\n");
    return 1;
  }
  // Alternating, so both see the same load.
  for (int i = 0; i < 2; ++i) {
    benchmark::RegisterBenchmark("BM_IrFileCreateReplaceHttp", BM_IrFileCreateReplaceHttp)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("BM_PersistSameArrayFloor", BM_PersistSameArrayFloor)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::ConsoleReporter reporter;
  reporter.SetOutputStream(&out);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (g_ms.count("http") && g_ms.count("floor") && g_ms["floor"] > 0) {
    char arr_line[200];
    std::snprintf(arr_line, sizeof(arr_line),
                  "\nirfile-create over HTTP %.2f ms vs the same array written alone %.2f ms: %.2fx (last round)\n",
                  g_ms["http"], g_ms["floor"], g_ms["http"] / g_ms["floor"]);
    out << arr_line;
  }
  out.flush();
  // The private root bench_log made ("/tmp/chbench..."), never anything else.
  const char* p_root = getenv("CTRLHUB_BOARD_ROOT");
  std::error_code ec;
  if (p_root && std::strncmp(p_root, "/tmp/chbench", 12) == 0) std::filesystem::remove_all(p_root, ec);
  // The server threads live to the end of the process.
  std::_Exit(0);
}
