// File bodies through the real HTTP server endpoint over a socket: chunk
// framing, empty and missing files, and memory while a large file goes out.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "board_root.h"
#include "http/http_download.h"
#include "mio_file.h"

namespace {

// Each test runs in a process of its own, possibly at the same time as the
// others: take any free port.
uint16_t kPort = 0;

class DownloadServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A board root of its own: another run of these tests at the same time
    // must not rewrite or remove the files this one serves.
    char arr_tmpl[] = "/tmp/chdlXXXXXX";
    s_root = mkdtemp(arr_tmpl);
    setenv("CTRLHUB_BOARD_ROOT", s_root.c_str(), 1);
    board_root_reload();
    mio_createdirectory(board_path("/tmp").c_str());
    s_srv = new http_server_t();
    s_srv->clear_access_channels(websocketpp::log::alevel::all);
    s_srv->clear_error_channels(websocketpp::log::elevel::all);
    s_srv->init_asio();
    s_srv->set_reuse_addr(true);
    s_srv->set_http_handler([](websocketpp::connection_hdl h) {
      auto con = s_srv->get_con_from_hdl(h);
      con->set_status(websocketpp::http::status_code::ok);
      // The request path names the file.
      connection_set_file_body(con, con->get_request().get_uri().substr(1));
      start_file_response(s_srv, con);
    });
    s_srv->listen(websocketpp::lib::asio::ip::tcp::endpoint(
        websocketpp::lib::asio::ip::address_v4::loopback(), 0));
    websocketpp::lib::asio::error_code ec;
    kPort = s_srv->get_local_endpoint(ec).port();
    s_srv->start_accept();
    s_thread = new std::thread([] { s_srv->run(); });
  }
  static void TearDownTestSuite() {
    s_srv->stop();
    s_thread->join();
    delete s_thread;
    delete s_srv;
    unsetenv("CTRLHUB_BOARD_ROOT");
    board_root_reload();
    std::error_code ec;
    std::filesystem::remove_all(s_root, ec);
  }

  // Whole response to a GET of the file's path.
  static std::string fetch(const std::string& path, size_t* p_peak_pending = nullptr) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    std::string req = "GET /" + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
    EXPECT_EQ(send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof(buf), 0)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
  }

  // Written under the board root; the board path is what handlers name.
  static std::string make_file(const std::string& name, size_t n) {
    std::string path = "/tmp/" + name;
    std::ofstream f(board_path(path), std::ios::binary);
    for (size_t i = 0; i < n; i++) f.put(static_cast<char>((i * 7 + i / 251) & 0xff));
    return path;
  }

  static http_server_t* s_srv;
  static std::thread* s_thread;
  static std::string s_root;
};

std::string DownloadServer::s_root;

http_server_t* DownloadServer::s_srv = nullptr;
std::thread* DownloadServer::s_thread = nullptr;

// Size lines and data of a chunked body; empty sizes when malformed.
void dechunk(const std::string& body, std::vector<std::string>* sizes, std::string* data) {
  size_t i = 0;
  for (;;) {
    size_t j = body.find("\r\n", i);
    ASSERT_NE(j, std::string::npos);
    std::string line = body.substr(i, j - i);
    size_t n = std::stoul(line, nullptr, 16);
    sizes->push_back(line);
    i = j + 2;
    if (n == 0) {
      EXPECT_EQ(body.substr(i), "\r\n");
      return;
    }
    data->append(body, i, n);
    ASSERT_EQ(body.substr(i + n, 2), "\r\n");
    i += n + 2;
  }
}

TEST_F(DownloadServer, ChunkSizesAndContent) {
  struct {
    size_t n_size;
    std::vector<std::string> sizes;
  } cases[] = {
      {2500, {"400", "400", "1c4", "0"}},
      {1024, {"400", "0"}},
      {1, {"1", "0"}},
      // An empty file: a valid, empty chunked body.
      {0, {"0"}},
  };
  for (const auto& c : cases) {
    std::string path = make_file("dl_" + std::to_string(c.n_size), c.n_size);
    std::string resp = fetch(path);
    size_t n_head = resp.find("\r\n\r\n");
    ASSERT_NE(n_head, std::string::npos) << c.n_size;
    std::string head = resp.substr(0, n_head + 2);
    EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("Content-Type: application/octet-stream; charset=UTF-8\r\n"), std::string::npos);
    EXPECT_NE(head.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
    EXPECT_EQ(head.find("Content-Length"), std::string::npos);
    std::vector<std::string> sizes;
    std::string data;
    dechunk(resp.substr(n_head + 4), &sizes, &data);
    EXPECT_EQ(sizes, c.sizes) << c.n_size;
    std::ifstream f(board_path(path), std::ios::binary);
    std::string want((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(data == want) << c.n_size;
  }
}

TEST_F(DownloadServer, MissingFileIsEmptyBody) {
  std::string resp = fetch("/tmp/no_such_download");
  EXPECT_EQ(resp.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_EQ(resp.find("Transfer-Encoding"), std::string::npos);
  EXPECT_EQ(resp.substr(resp.find("\r\n\r\n")), "\r\n\r\n");
}

long vm_hwm_kb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

TEST_F(DownloadServer, LargeFileServedWithBoundedMemory) {
  const size_t n_size = 50u * 1024 * 1024;
  std::string path = make_file("dl_large", n_size);
  long n_before = vm_hwm_kb();
  // Read and drop as it arrives, counting the data bytes.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kPort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  std::string req = "GET /" + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
  send(fd, req.data(), req.size(), 0);
  size_t n_total = 0;
  char buf[65536];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof(buf), 0)) > 0) n_total += static_cast<size_t>(n);
  close(fd);
  // Data, 51200 chunk framings of "400\r\n...\r\n", the head and the end.
  EXPECT_GT(n_total, n_size + 51200 * 7);
  EXPECT_LT(vm_hwm_kb() - n_before, 20 * 1024);
  remove(board_path(path).c_str());
}

}  // namespace
