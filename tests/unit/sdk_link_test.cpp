// SDK link against the simulated device-control process, started as a
// subprocess on a private board root. The link's state is process-wide, so
// every test needs a process of its own (ctest runs each test alone).
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <signal.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board_root.h"
#include "device/device.h"
#include "support/sim_process.h"
#include "unix/report_event.h"
#include "unix/sdk_frame.h"
#include "unix/unix_socket.h"

namespace {

using namespace std::chrono_literals;
using simtest::hex;
using simtest::json_t;
using simtest::num;
using simtest::Sim;
using simtest::str;

std::vector<uint8_t> bytes_of(const int8_t* p, size_t n) {
  return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(p),
                              reinterpret_cast<const uint8_t*>(p) + n);
}

// A frame as the device-control process would write it.
std::vector<uint8_t> raw_frame(uint32_t code, uint16_t label, const std::vector<uint8_t>& data = {}) {
  std::atomic<uint16_t> counter{label};
  sdk_frame_block_t block = {code, reinterpret_cast<const int8_t*>(data.data()),
                             static_cast<uint32_t>(data.size())};
  std::vector<int8_t> out(SDK_FRAME_MAX_LEN);
  int32_t n = sdk_frame_write(out.data(), 0, counter, &block, 1);
  return bytes_of(out.data(), static_cast<size_t>(n));
}

// ---- recording seam of the report dispatch ----

struct report_seen_t {
  uint32_t code;
  std::vector<uint8_t> data;
};
std::mutex g_seen_lock;
std::condition_variable g_seen_cv;
std::vector<report_seen_t> g_seen;

void record_report(uint32_t code, const int8_t* p, uint32_t n) {
  std::lock_guard<std::mutex> g(g_seen_lock);
  g_seen.push_back({code, bytes_of(p, n)});
  g_seen_cv.notify_all();
}

bool wait_reports(size_t n, std::chrono::milliseconds limit = 10s) {
  std::unique_lock<std::mutex> g(g_seen_lock);
  return g_seen_cv.wait_for(g, limit, [&] { return g_seen.size() >= n; });
}

class SdkLink : public ::testing::Test {
 protected:
  Sim sim;

  void SetUp() override {
    if (!simtest::claim_link()) GTEST_SKIP() << "the link is process-wide: run this test in its own process";
    sim.make_root();
    report_set_dispatch_hook(record_report);
    // No output hold unless a test asks for it.
    Device::get_instance()->st_mode_data.n_mode_flag = 0;
  }
  void TearDown() override { sim.remove_root(); }

  void start_all() {
    sim.start();
    if (HasFatalFailure()) return;
    auto f = std::async(std::launch::async, [] { return sdk_transfer_init(); });
    ASSERT_EQ(f.wait_for(15s), std::future_status::ready);
    ASSERT_EQ(f.get(), 0);
    // The receive threads pick up their channels within a second.
    std::this_thread::sleep_for(1200ms);
  }

  struct result_t {
    int32_t n_ret;
    std::vector<uint8_t> data;
  };
  static result_t request(Socket_Tag tag, const std::vector<uint8_t>& data = {}) {
    std::vector<int8_t> reply(SDK_FRAME_DATA_MAX, 0x5A);
    int32_t n = send_to_sdk_sync(reinterpret_cast<const int8_t*>(data.data()),
                                 static_cast<uint32_t>(data.size()), tag, reply.data());
    size_t keep = n > 0 ? static_cast<size_t>(n) : 0;
    return {n, std::vector<uint8_t>(reply.begin(), reply.begin() + keep)};
  }
  static result_t request_keep(Socket_Tag tag, size_t keep) {
    std::vector<int8_t> reply(SDK_FRAME_DATA_MAX, 0x5A);
    int32_t n = send_to_sdk_sync(nullptr, 0, tag, reply.data());
    return {n, bytes_of(reply.data(), keep)};
  }
};

TEST_F(SdkLink, RetriesUntilTheProcessAppearsThenAnnouncesAndBeatsEveryTenSeconds) {
  auto f = std::async(std::launch::async, [] { return sdk_transfer_init(); });
  EXPECT_EQ(f.wait_for(2500ms), std::future_status::timeout);  // still retrying
  sim.start();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get(), 0);
  EXPECT_EQ(sim.settled_conns(5), 5);

  // One announcement each on the main and the report connection. They are
  // written one after the other, but on two sockets: the process may read
  // them in either order, and log them after it has taken the connections.
  ASSERT_TRUE(sim.entries(SOCKET_DEVICE_SET_MAIN, 1).ok());
  ASSERT_TRUE(sim.entries(SOCKET_DEIVCE_SET_RETPORT, 1).ok());
  json_t all = sim.entries();
  std::map<int, std::vector<std::pair<std::string, int>>> announced;  // code -> (role, conn)
  cJSON* a;
  cJSON_ArrayForEach(a, all.get("entries")) {
    const int code = num(a, "code");
    if (code == SOCKET_DEVICE_SET_MAIN || code == SOCKET_DEIVCE_SET_RETPORT)
      announced[code].emplace_back(str(a, "role"), num(a, "conn"));
  }
  ASSERT_EQ(announced[SOCKET_DEVICE_SET_MAIN].size(), 1u);
  ASSERT_EQ(announced[SOCKET_DEIVCE_SET_RETPORT].size(), 1u);
  EXPECT_EQ(announced[SOCKET_DEVICE_SET_MAIN][0].first, "main");
  EXPECT_EQ(announced[SOCKET_DEIVCE_SET_RETPORT][0].first, "report");
  EXPECT_EQ(announced[SOCKET_DEVICE_SET_MAIN][0].second, 0);  // connected first
  EXPECT_EQ(announced[SOCKET_DEIVCE_SET_RETPORT][0].second, 1);

  // Rounds of heartbeats: one per connection each, ten seconds apart. Never
  // sooner; a busy machine may hold a round back, so the last of up to four
  // rounds is judged, while a wrong period is wrong in every one.
  bool b_on_time = false;
  for (size_t n_rounds = 2; n_rounds <= 4 && !b_on_time; ++n_rounds) {
    json_t beats = sim.entries(SOCKET_DEVICE_HEARTBEAT, static_cast<int>(5 * n_rounds),
                               static_cast<int>(10 * n_rounds + 30) * 1000);
    ASSERT_TRUE(beats.ok());
    std::map<int, std::vector<double>> per_conn;
    cJSON* b;
    cJSON_ArrayForEach(b, beats.get("entries")) {
      per_conn[num(b, "conn")].push_back(cJSON_GetObjectItem(b, "mono")->valuedouble);
      EXPECT_EQ(num(b, "len"), 40);
    }
    ASSERT_EQ(per_conn.size(), 5u);
    b_on_time = true;
    for (auto& [conn, times] : per_conn) {
      ASSERT_EQ(times.size(), n_rounds) << "connection " << conn;
      for (size_t i = 1; i < n_rounds; ++i) EXPECT_GE(times[i] - times[i - 1], 8.5) << "connection " << conn;
      if (times[n_rounds - 1] - times[n_rounds - 2] > 11.5) b_on_time = false;
    }
  }
  EXPECT_TRUE(b_on_time) << "no round of heartbeats came within 11.5 s of the one before";
}

TEST_F(SdkLink, RepliesErrorsAndFramesThatMustNotFillTheRequest) {
  start_all();
  ASSERT_FALSE(HasFatalFailure());
  const Socket_Tag tag = SOCKET_DEVICE_GET_TIME;
  struct reply_case_t {
    const char* name;
    const char* rule;  // one set_reply for the next request
    int32_t want_ret;
    std::vector<uint8_t> want_data;
  };
  const std::vector<uint8_t> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const std::vector<reply_case_t> cases = {
      {"data", "\"data\":\"0a0b0c\"", 3, {0x0a, 0x0b, 0x0c}},
      {"error with data", "\"err\":-2,\"data\":\"0102030405060708090a\"", -2, ten},
      {"no data", "\"data\":\"\"", 0, {}},
      {"error 0xFFFF", "\"err\":-1", -1, {}},
      {"positive error passed on", "\"err\":7", 7, {}},
      {"another label first", "\"data\":\"ee\",\"label_offset\":1,\"then\":{\"data\":\"0102\"}", 2,
       {1, 2}},
      {"second reply", "\"data\":\"11\",\"then\":{\"data\":\"2222\"}", 1, {0x11}},
      {"after a second reply", "\"data\":\"33\"", 1, {0x33}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim.must(std::string("{\"cmd\":\"set_reply\",\"once\":true,\"code\":") + std::to_string(tag) +
             "," + c.rule + "}");
    // Error replies carry their data too: check the bytes in the buffer.
    result_t r = request_keep(tag, c.want_data.size());
    EXPECT_EQ(r.n_ret, c.want_ret);
    EXPECT_EQ(hex(r.data), hex(c.want_data));
  }

  // A heartbeat carrying the request's label does not end the wait.
  sim.must("{\"cmd\":\"clear_log\"}");
  sim.must(std::string("{\"cmd\":\"set_reply\",\"once\":true,\"code\":") + std::to_string(tag) +
           ",\"data\":\"44\",\"delay_ms\":600}");
  auto pending = std::async(std::launch::async, [&] { return request(tag); });
  json_t seen = sim.entries(tag, 1);
  ASSERT_TRUE(seen.ok());
  cJSON* req = cJSON_GetArrayItem(seen.get("entries"), 0);
  const std::string beat = hex(raw_frame(SOCKET_DEVICE_HEARTBEAT, static_cast<uint16_t>(num(req, "label"))));
  sim.must("{\"cmd\":\"write_raw\",\"conn\":" + std::to_string(num(req, "conn")) + ",\"raw\":\"" +
           beat + "\"}");
  result_t r = pending.get();
  EXPECT_EQ(r.n_ret, 1);
  EXPECT_EQ(hex(r.data), "44");

  // Too long for a request frame: refused before anything is sent.
  sim.must("{\"cmd\":\"clear_log\"}");
  std::vector<uint8_t> big(SDK_REQUEST_DATA_MAX + 1, 0x42);
  EXPECT_EQ(request(SOCKET_UART_SET, big).n_ret, SDK_RESULT_SEND_ERR);
  EXPECT_EQ(send_to_sdk(reinterpret_cast<const int8_t*>(big.data()), static_cast<uint32_t>(big.size()),
                        SOCKET_DEVICE_SHUDTOWN),
            SDK_RESULT_SEND_ERR);
  big.pop_back();
  EXPECT_EQ(request(SOCKET_UART_SET, big).n_ret, 0);
  // One-way: written on channel 2, its answer is dropped.
  const std::vector<uint8_t> one = {1};
  EXPECT_EQ(send_to_sdk(reinterpret_cast<const int8_t*>(one.data()), 1, SOCKET_DEVICE_SHUDTOWN), 0);
  sim.must(std::string("{\"cmd\":\"set_reply\",\"once\":true,\"code\":") + std::to_string(tag) +
           ",\"data\":\"55\"}");
  r = request(tag);
  EXPECT_EQ(r.n_ret, 1);
  EXPECT_EQ(hex(r.data), "55");
  json_t log = sim.entries();
  std::vector<int> codes, lens;
  cJSON* it;
  cJSON_ArrayForEach(it, log.get("entries")) {
    if (num(it, "code") == SOCKET_DEVICE_HEARTBEAT) continue;
    codes.push_back(num(it, "code"));
    lens.push_back(num(it, "len"));
  }
  ASSERT_EQ(codes.size(), 3u);
  EXPECT_EQ(codes[0], SOCKET_UART_SET);
  EXPECT_EQ(lens[0], 40 + SDK_REQUEST_DATA_MAX);
  EXPECT_EQ(codes[1], SOCKET_DEVICE_SHUDTOWN);
  EXPECT_EQ(codes[2], tag);
}

TEST_F(SdkLink, WaitsTimeOutAndLateRepliesAreDropped) {
  start_all();
  ASSERT_FALSE(HasFatalFailure());
  const Socket_Tag other = SOCKET_DEVICE_GET_TIME;
  sim.must(std::string("{\"cmd\":\"set_reply\",\"code\":") + std::to_string(SOCKET_DEVICE_SET_TIME) +
           ",\"data\":\"aa\",\"delay_ms\":6000}");
  // First request of `other` is answered too late (2 s after its 5 s wait,
  // which a busy machine may stretch), the second one in time but after the
  // late answer has arrived.
  sim.must(std::string("{\"cmd\":\"set_reply\",\"once\":true,\"code\":") + std::to_string(other) +
           ",\"data\":\"dead\",\"delay_ms\":7000}");
  sim.must(std::string("{\"cmd\":\"set_reply\",\"once\":true,\"code\":") + std::to_string(other) +
           ",\"data\":\"0102\",\"delay_ms\":3000}");
  auto set_time = std::async(std::launch::async, [] { return request(SOCKET_DEVICE_SET_TIME); });
  ASSERT_TRUE(sim.entries(SOCKET_DEVICE_SET_TIME, 1).ok());
  result_t late = request(other);
  EXPECT_EQ(late.n_ret, SDK_RESULT_TIMEOUT);
  EXPECT_TRUE(late.data.empty());
  result_t next = request(other);
  EXPECT_EQ(next.n_ret, 2);
  EXPECT_EQ(hex(next.data), "0102");
  result_t st = set_time.get();
  EXPECT_EQ(st.n_ret, 1);
  EXPECT_EQ(hex(st.data), "aa");
}

// The unix stream sockets of this process: the link's five, and whatever
// else is open at the moment.
std::vector<int> own_unix_streams() {
  std::vector<int> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int n_fd = std::atoi(e.path().filename().c_str());
    int n_domain = 0, n_type = 0;
    socklen_t n_len = sizeof(int);
    if (getsockopt(n_fd, SOL_SOCKET, SO_DOMAIN, &n_domain, &n_len) != 0 || n_domain != AF_UNIX) continue;
    n_len = sizeof(int);
    if (getsockopt(n_fd, SOL_SOCKET, SO_TYPE, &n_type, &n_len) == 0 && n_type == SOCK_STREAM) out.push_back(n_fd);
  }
  return out;
}

// Every thread of n_pid is in the stopped state ('T' in its stat line).
bool all_threads_stopped(pid_t n_pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string tasks = "/proc/" + std::to_string(n_pid) + "/task";
  for (;;) {
    bool b_all = true;
    for (const auto& e : std::filesystem::directory_iterator(tasks)) {
      std::ifstream in(e.path() / "stat");
      std::string line;
      std::getline(in, line);
      const size_t n_at = line.rfind(')');
      if (n_at == std::string::npos || n_at + 2 >= line.size() || line[n_at + 2] != 'T') b_all = false;
    }
    if (b_all) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

TEST_F(SdkLink, AWriteCutShortLogsTheCountItWrote) {
  start_all();
  ASSERT_FALSE(HasFatalFailure());
  // Small send buffers, and a process that reads nothing: a long frame
  // goes out in parts and its write waits with a part written.
  const std::vector<int> fds = own_unix_streams();
  for (int n_fd : fds) {
    const int n_size = 4096;
    setsockopt(n_fd, SOL_SOCKET, SO_SNDBUF, &n_size, sizeof(n_size));
  }
  ASSERT_EQ(kill(sim.pid, SIGSTOP), 0);
  // kill() returns before the threads have stopped: on a busy machine one
  // of them could still read the frame.
  ASSERT_TRUE(all_threads_stopped(sim.pid, 20s)) << "the simulator did not stop";
  testing::internal::CaptureStderr();
  auto pending = std::async(std::launch::async, [] {
    return request(SOCKET_DEVICE_GET_TIME, std::vector<uint8_t>(60000, 0xAB)).n_ret;
  });
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  bool b_queued = false;
  while (!b_queued && std::chrono::steady_clock::now() < deadline) {
    for (int n_fd : fds) {
      int n_out = 0;
      if (ioctl(n_fd, SIOCOUTQ, &n_out) == 0 && n_out >= 4000) b_queued = true;
    }
    if (!b_queued) std::this_thread::sleep_for(20ms);
  }
  // Gone for good: the waiting write ends with what it had written.
  kill(sim.pid, SIGKILL);
  waitpid(sim.pid, nullptr, 0);
  sim.pid = -1;
  ASSERT_EQ(pending.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(pending.get(), SDK_RESULT_SEND_ERR);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(b_queued) << "the frame never waited in a send queue";
  const size_t n_at = err.find("send data len error n_ret:");
  ASSERT_NE(n_at, std::string::npos) << err;
  const int n_count = std::atoi(err.c_str() + n_at + std::strlen("send data len error n_ret:"));
  EXPECT_GT(n_count, 0) << err.substr(n_at, 80);
  EXPECT_LT(n_count, 60000) << err.substr(n_at, 80);
}

TEST_F(SdkLink, ThreeCallersInParallelAFourthWaitsAndAPartialReplyStallsNoOne) {
  start_all();
  ASSERT_FALSE(HasFatalFailure());
  const Socket_Tag tag = SOCKET_DEVICE_GET_TIME;
  sim.must(std::string("{\"cmd\":\"set_reply\",\"code\":") + std::to_string(tag) +
           ",\"data\":\"77\",\"delay_ms\":1500}");
  sim.must("{\"cmd\":\"clear_log\"}");
  std::vector<std::future<result_t>> calls;
  for (int i = 0; i < 3; ++i) {
    calls.push_back(std::async(std::launch::async, [&] { return request(tag); }));
    ASSERT_TRUE(sim.entries(tag, i + 1).ok());
  }
  calls.push_back(std::async(std::launch::async, [&] { return request(tag); }));
  for (auto& c : calls) {
    result_t r = c.get();
    EXPECT_EQ(r.n_ret, 1);
    EXPECT_EQ(hex(r.data), "77");
  }
  json_t log = sim.entries(tag);
  cJSON* e = log.get("entries");
  ASSERT_EQ(cJSON_GetArraySize(e), 4);
  std::vector<int> conns;
  for (int i = 0; i < 4; ++i) conns.push_back(num(cJSON_GetArrayItem(e, i), "conn"));
  EXPECT_EQ(conns[0], 2);  // channel 2 first: connected third, after main and report
  EXPECT_EQ(conns[1], 3);
  EXPECT_EQ(conns[2], 4);
  EXPECT_EQ(conns[3], conns[0]);  // all busy: channel 2 again, after its request ended
  EXPECT_GE(cJSON_GetObjectItem(cJSON_GetArrayItem(e, 3), "time")->valuedouble -
                cJSON_GetObjectItem(cJSON_GetArrayItem(e, 0), "time")->valuedouble,
            1.4);

  // A reply that arrives in two pieces far apart on channel 2 holds up
  // neither channel 3 nor itself: each is dispatched once and whole.
  sim.must("{\"cmd\":\"clear_replies\"}");
  sim.must(std::string("{\"cmd\":\"set_reply\",\"code\":") + std::to_string(tag) + ",\"data\":\"0102030405\"}");
  sim.must("{\"cmd\":\"split\",\"chunks\":[25],\"pause_ms\":2500,\"count\":1}");
  std::atomic<bool> slow_done{false};
  auto slow = std::async(std::launch::async, [&] {
    result_t r = request(tag);
    slow_done = true;
    return r;
  });
  std::this_thread::sleep_for(300ms);
  result_t quick = request(tag);
  EXPECT_FALSE(slow_done.load());
  EXPECT_EQ(quick.n_ret, 5);
  result_t r = slow.get();
  EXPECT_EQ(r.n_ret, 5);
  EXPECT_EQ(hex(r.data), "0102030405");

  // Back-to-back requests from several callers, answered at once, each with
  // the reply of its own command: no reply reaches another request.
  sim.must("{\"cmd\":\"clear_replies\"}");
  const std::vector<std::pair<Socket_Tag, std::string>> answers = {
      {SOCKET_DEVICE_GET_TIME, "a1"}, {SOCKET_IO_READ, "b2b2"}, {SOCKET_UART_SET, "c3c3c3"}};
  for (const auto& a : answers)
    sim.must(std::string("{\"cmd\":\"set_reply\",\"code\":") + std::to_string(a.first) + ",\"data\":\"" +
             a.second + "\"}");
  std::vector<std::future<int>> callers;
  for (int t = 0; t < 5; ++t) {
    callers.push_back(std::async(std::launch::async, [&answers, t] {
      int n_wrong = 0;
      for (int i = 0; i < 200; ++i) {
        const auto& a = answers[static_cast<size_t>(t + i) % answers.size()];
        result_t got = request(a.first);
        if (got.n_ret != static_cast<int32_t>(a.second.size() / 2) || hex(got.data) != a.second) ++n_wrong;
      }
      return n_wrong;
    }));
  }
  for (auto& c : callers) EXPECT_EQ(c.get(), 0);
}

TEST_F(SdkLink, ClosedChannelsAreReconnectedAndAnnouncedAgain) {
  start_all();
  ASSERT_FALSE(HasFatalFailure());
  const Socket_Tag tag = SOCKET_DEVICE_GET_TIME;
  sim.must(std::string("{\"cmd\":\"set_reply\",\"once\":true,\"code\":") + std::to_string(tag) +
           ",\"no_answer\":true}");
  auto pending = std::async(std::launch::async, [&] { return request(tag); });
  json_t seen = sim.entries(tag, 1);
  ASSERT_TRUE(seen.ok());
  const int conn = num(cJSON_GetArrayItem(seen.get("entries"), 0), "conn");
  sim.must("{\"cmd\":\"close\",\"conn\":" + std::to_string(conn) + "}");
  sim.must("{\"cmd\":\"close\",\"role\":\"report\"}");
  EXPECT_EQ(pending.get().n_ret, SDK_RESULT_TIMEOUT);

  json_t again = sim.entries(SOCKET_DEIVCE_SET_RETPORT, 2, 5000);
  ASSERT_TRUE(again.ok()) << "report channel not announced again";
  EXPECT_EQ(sim.settled_conns(5), 5);
  std::this_thread::sleep_for(1200ms);  // receive threads take the new sockets

  // Every event channel works again, the reconnected one included.
  sim.must(std::string("{\"cmd\":\"set_reply\",\"code\":") + std::to_string(tag) +
           ",\"data\":\"09\",\"delay_ms\":300}");
  std::vector<std::future<result_t>> calls;
  for (int i = 0; i < 3; ++i) calls.push_back(std::async(std::launch::async, [&] { return request(tag); }));
  for (auto& c : calls) EXPECT_EQ(c.get().n_ret, 1);
  sim.must("{\"cmd\":\"push_report\",\"code\":" + std::to_string(REPORT_UART_DATA) + ",\"data\":\"abcd\"}");
  ASSERT_TRUE(wait_reports(1));
  EXPECT_EQ(g_seen[0].code, static_cast<uint32_t>(REPORT_UART_DATA));
  EXPECT_EQ(hex(g_seen[0].data), "abcd");

  // Closed between requests, after its callers read their replies on it
  // themselves: the receive thread still notices, and it is reconnected.
  sim.must("{\"cmd\":\"clear_replies\"}");
  ASSERT_EQ(request(tag).n_ret, 0);
  json_t last = sim.entries(tag);
  cJSON* e = last.get("entries");
  const int idle = num(cJSON_GetArrayItem(e, cJSON_GetArraySize(e) - 1), "conn");
  const int n_conns = cJSON_GetArraySize(sim.ctl("{\"cmd\":\"status\"}").get("conns"));
  sim.must("{\"cmd\":\"close\",\"conn\":" + std::to_string(idle) + "}");
  int n_now = n_conns;
  for (int i = 0; i < 100 && n_now == n_conns; ++i) {
    std::this_thread::sleep_for(50ms);
    n_now = cJSON_GetArraySize(sim.ctl("{\"cmd\":\"status\"}").get("conns"));
  }
  EXPECT_EQ(n_now, n_conns + 1) << "idle channel not reconnected";
  EXPECT_EQ(sim.settled_conns(5), 5);
}

TEST_F(SdkLink, EachHandledReportReachesItsHandlerOnceWithItsBytes) {
  start_all();
  ASSERT_FALSE(HasFatalFailure());
  struct report_case_t {
    Report_tag code;
    const char* data;
  };
  const std::vector<report_case_t> handled = {
      {REPORT_DEVICE_CARD_ATTRIB, "0864"}, {REPORT_DEVICE_NET, "0a03312e32"},
      {REPORT_DEVICE_NET_LINK, "1001"},    {REPORT_DEVICE_UPGRADE, "1832"},
      {REPORT_IO_STATE, "0801"},           {REPORT_CAN_DATA, "22020102"},
      {REPORT_UART_DATA, "1203414243"},    {REPORT_NET_DATA, "1a026869"},
      {REPORT_IR_DATA, ""},                {REPORT_INTERFACE_CONNECTOR, "08011001"},
      {REPORT_DEVICE_ORDER_DATA, "0807"},  {REPORT_DEVICE_KEY_DATA, "0803"},
  };
  std::vector<report_seen_t> want;
  for (const auto& c : handled) {
    // Codes without a row, announcement answers and heartbeats in between
    // reach no handler.
    sim.must("{\"cmd\":\"push_report\",\"code\":" + std::to_string(REPORT_DEVICE_POWER) + ",\"data\":\"01\"}");
    sim.must(std::string("{\"cmd\":\"push_report\",\"code\":") + std::to_string(c.code) + ",\"data\":\"" +
             c.data + "\"}");
    want.push_back({static_cast<uint32_t>(c.code), {}});
    for (const char* p = c.data; *p; p += 2) want.back().data.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
  }
  for (uint32_t code : {static_cast<uint32_t>(REPORT_AUDIO_OUT_STATE), static_cast<uint32_t>(REPORT_UNKNOW),
                        static_cast<uint32_t>(SOCKET_DEIVCE_SET_RETPORT),
                        static_cast<uint32_t>(SOCKET_DEVICE_HEARTBEAT)})
    sim.must("{\"cmd\":\"write_raw\",\"role\":\"report\",\"raw\":\"" + hex(raw_frame(code, 3, {1})) + "\"}");

  // A frame in three reads, and three frames in one read.
  sim.must("{\"cmd\":\"split\",\"chunks\":[30,20],\"pause_ms\":200,\"count\":1}");
  sim.must("{\"cmd\":\"push_report\",\"code\":" + std::to_string(REPORT_NET_DATA) + ",\"data\":\"" +
           std::string(100, 'c') + "\"}");
  want.push_back({static_cast<uint32_t>(REPORT_NET_DATA), std::vector<uint8_t>(50, 0xcc)});
  sim.must("{\"cmd\":\"join\",\"count\":3}");
  for (const char* d : {"01", "0202", "030303"}) {
    sim.must("{\"cmd\":\"push_report\",\"code\":" + std::to_string(REPORT_IO_STATE) + ",\"data\":\"" + d + "\"}");
    want.push_back({static_cast<uint32_t>(REPORT_IO_STATE), std::vector<uint8_t>(std::strlen(d) / 2, static_cast<uint8_t>(std::strlen(d) / 2))});
  }
  sim.must("{\"cmd\":\"push_report\",\"code\":" + std::to_string(REPORT_DEVICE_KEY_DATA) + ",\"data\":\"ff\"}");
  want.push_back({static_cast<uint32_t>(REPORT_DEVICE_KEY_DATA), {0xff}});

  ASSERT_TRUE(wait_reports(want.size()));
  std::this_thread::sleep_for(300ms);  // nothing further may come
  {
    std::lock_guard<std::mutex> g(g_seen_lock);
    ASSERT_EQ(g_seen.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(g_seen[i].code, want[i].code) << i;
      EXPECT_EQ(hex(g_seen[i].data), hex(want[i].data)) << i;
    }
  }

  // The dispatch's own results.
  int8_t b[1] = {0};
  EXPECT_EQ(report_event_manage(REPORT_DEVICE_POWER, b, 1), -3);
  EXPECT_EQ(report_event_manage(REPORT_UNKNOW, b, 1), -3);
  EXPECT_EQ(report_event_manage(REPORT_NET_DATA, b, 0), 0);
}

TEST_F(SdkLink, HeldCommandsSendNothingWhileTheUnitActsAsBackup) {
  start_all();
  ASSERT_FALSE(HasFatalFailure());
  device_mode_data_t& mode = Device::get_instance()->st_mode_data;
  struct hold_case_t {
    uint8_t flag, dev, real;
    Socket_Tag tag;
    bool bypass;
    bool sent;
  };
  const std::vector<hold_case_t> cases = {
      {1, 1, 1, SOCKET_UART_SEND, false, false},      {1, 1, 1, SOCKET_IO_SET, false, false},
      {1, 1, 1, SOCKET_RELAY_SET, false, false},      {1, 1, 1, SOCKET_IR_SEND, false, false},
      {1, 1, 1, SOCKET_NET_SEND, false, false},       {1, 1, 1, SOCKET_NET_DEVICE_CTRL, false, false},
      {1, 1, 1, SOCKET_IO_READ, false, true},         {1, 1, 1, SOCKET_UART_SET, false, true},
      {1, 1, 1, SOCKET_IO_SET, true, true},           {1, 1, 0, SOCKET_IO_SET, false, true},
      {0, 1, 1, SOCKET_UART_SEND, false, true},       {1, 0, 1, SOCKET_NET_SEND, false, true},
  };
  sim.must("{\"cmd\":\"clear_log\"}");
  std::vector<int> want;
  for (const auto& c : cases) {
    mode.n_mode_flag = c.flag;
    mode.n_device_mode = c.dev;
    mode.n_current_real_mode = c.real;
    int32_t n;
    if (c.bypass) {
      sdk_hold_bypass pass;
      n = request(c.tag).n_ret;
    } else {
      n = request(c.tag).n_ret;
    }
    EXPECT_EQ(n, 0) << c.tag;
    if (c.sent) want.push_back(c.tag);
  }
  std::vector<int> got;
  json_t log = sim.entries();
  cJSON* it;
  cJSON_ArrayForEach(it, log.get("entries")) if (num(it, "code") != SOCKET_DEVICE_HEARTBEAT)
      got.push_back(num(it, "code"));
  EXPECT_EQ(got, want);
}

TEST_F(SdkLink, AProcessOfAnotherUserIsRefusedUntilItIsListed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start the simulator as another user";
  const int nobody = 65534;
  sim.start(nobody);
  ASSERT_FALSE(HasFatalFailure());
  auto f = std::async(std::launch::async, [] { return sdk_transfer_init(); });
  EXPECT_EQ(f.wait_for(3s), std::future_status::timeout);
  // Tried (and hung up on) every second, never written to.
  json_t st = sim.ctl("{\"cmd\":\"status\"}");
  EXPECT_GE(cJSON_GetArraySize(st.get("conns")), 2);
  json_t log = sim.entries();
  EXPECT_EQ(cJSON_GetArraySize(log.get("entries")), 0);  // not even an announcement

  const std::string dir = sim.root + "/usr/process/etc";
  std::filesystem::create_directories(dir);
  std::ofstream(board_path(SDK_PEER_UID_FILE)) << "# accepted\n0\n" << nobody << "\n";
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(f.get(), 0);
  EXPECT_EQ(sim.settled_conns(5), 5);
}

// ---- receive side on socket pairs, without the simulator ----

TEST_F(SdkLink, ReadsKeepPartialFramesAndFailuresCloseTheChannel) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  unix_info_t& rep = st_unix_info[UNIX_REPORT_CHANNEL];
  rep.n_unix_fd = sv[0];
  rep.n_unix_state = 1;

  auto put = [&](const std::vector<uint8_t>& b, size_t from, size_t to) {
    ASSERT_EQ(write(sv[1], b.data() + from, to - from), static_cast<ssize_t>(to - from));
  };
  const auto a = raw_frame(REPORT_UART_DATA, 1, std::vector<uint8_t>(20, 0xa1));  // 60 bytes
  const auto b2 = raw_frame(REPORT_CAN_DATA, 2, {0xb2});
  const auto c = raw_frame(REPORT_IO_STATE, 3, {0xc3, 0xc3});
  put(a, 0, 30);
  unix_recv_manage(1u << UNIX_REPORT_CHANNEL);
  EXPECT_TRUE(g_seen.empty());
  // Nothing to read: the pass returns, the channel and its held bytes stay.
  EXPECT_EQ(unix_recv_manage(1u << UNIX_REPORT_CHANNEL), 0);
  EXPECT_EQ(rep.n_unix_state.load(), 1);
  put(a, 30, 60);
  std::vector<uint8_t> joined(b2);
  joined.insert(joined.end(), c.begin(), c.begin() + 10);
  put(joined, 0, joined.size());
  unix_recv_manage(1u << UNIX_REPORT_CHANNEL);
  unix_recv_manage(1u << UNIX_REPORT_CHANNEL);
  ASSERT_EQ(g_seen.size(), 2u);
  put(c, 10, c.size());
  unix_recv_manage(1u << UNIX_REPORT_CHANNEL);
  ASSERT_EQ(g_seen.size(), 3u);
  EXPECT_EQ(g_seen[0].code, static_cast<uint32_t>(REPORT_UART_DATA));
  EXPECT_EQ(g_seen[0].data, std::vector<uint8_t>(20, 0xa1));
  EXPECT_EQ(hex(g_seen[1].data), "b2");
  EXPECT_EQ(hex(g_seen[2].data), "c3c3");

  // The peer closes: channel marked closed, descriptor -1, sends fail at once.
  close(sv[1]);
  EXPECT_EQ(unix_recv_manage(1u << UNIX_REPORT_CHANNEL), 0);
  EXPECT_EQ(rep.n_unix_state.load(), 0);
  EXPECT_EQ(rep.n_unix_fd.load(), -1);
  EXPECT_EQ(heartbeat_send(UNIX_REPORT_CHANNEL), SDK_RESULT_SEND_ERR);
  EXPECT_EQ(request(SOCKET_UART_SET).n_ret, SDK_RESULT_SEND_ERR);  // channel 2 never connected

  // A read error other than "try again" closes the channel instead of
  // failing on every pass.
  unix_info_t& ev = st_unix_info[UNIX_EVENT_CHANNEL_1];
  ev.n_unix_fd = open("/dev/null", O_RDONLY);
  ev.n_unix_state = 1;
  EXPECT_LT(unix_recv_manage(1u << UNIX_EVENT_CHANNEL_1), 0);
  EXPECT_EQ(ev.n_unix_state.load(), 0);
  EXPECT_EQ(ev.n_unix_fd.load(), -1);

  EXPECT_EQ(heartbeat_send(UNIX_CHANNEL_MAX), -3);
  EXPECT_EQ(heartbeat_send(static_cast<ChannelTypeTag>(9)), -3);
}

}  // namespace
