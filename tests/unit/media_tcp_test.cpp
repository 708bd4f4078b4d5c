// Media player TCP variant on the driver harness, installed as the row of
// model 0xF00203 ahead of the table: command frames and their checksums,
// the register body and its login, each command's own answer, the pause
// after an answer, the release; and, in network namespaces of the test's
// own, the UDP serial-number query with the probe and the data monitor
// that use it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "mio_json.h"
#include "order/media_tcp.h"
#include "order/order.h"
#include "shell_run.h"
#include "support/driver_harness.h"
#include "support/link_up.h"

namespace {

using drivertest::Driver_harness;
using drivertest::hex;
using drivertest::to_hex;

const match_pack_process_t kTcpRow = {QRX_MODEL_ID,
                                      pack_send_data_media_func1,
                                      get_data_process_media_func1,
                                      device_monitor_process_order_media_func1,
                                      unpack_process_media_func1,
                                      device_state_monitor_process_media_func1,
                                      nullptr};

const char* const HEAD = "4C 45 52 54 00 00 00 00 51 52";

// Sets fields of the bound device and of its monitor copy.
void edit_bound(const std::string& vi, const std::function<void(device_bind_data_t&)>& fn) {
  {
    std::lock_guard<std::mutex> gd(g_device_operation_lock);
    for (device_bind_data_t& d : device_bind_list)
      if (d.str_vi_device_id == vi) fn(d);
  }
  std::lock_guard<std::mutex> gm(g_device_monitor_lock);
  for (device_bind_data_t& d : device_monitor_list)
    if (d.str_vi_device_id == vi) fn(d);
}

size_t queued() {
  std::lock_guard<std::mutex> g(g_send_pack_operation_lock);
  return send_pack_list.size();
}

void put_le(std::string* s, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) s->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A player's frame: header fields as given, Length the body's size unless
// set, the command-frame checksum.
std::string frame(uint16_t arg1, uint8_t action, uint8_t status, const std::string& body = "", uint32_t seq = 0,
                  int64_t length = -1) {
  std::string s;
  put_le(&s, QRX_FLAG, 4);
  put_le(&s, seq, 4);
  put_le(&s, QRX_TYPE_COMMAND, 2);
  put_le(&s, arg1, 2);
  put_le(&s, 0, 2);
  s.push_back(static_cast<char>(action));
  s.push_back(static_cast<char>(status));
  put_le(&s, length < 0 ? body.size() : static_cast<uint64_t>(length), 4);
  put_le(&s, 0, 2);
  uint16_t sum = 0;
  for (char c : s) sum = static_cast<uint16_t>(sum + static_cast<uint8_t>(c));
  put_le(&s, sum, 2);
  return s + body;
}

struct fixture_t {
  Driver_harness h;
  explicit fixture_t(const std::string& sn = "QX0001") {
    order_model_table_set_front_row(&kTcpRow);
    h.bind_net("qrx", QRX_MODEL_ID, 61, "10.0.0.7", "16674");
    edit_bound("qrx", [&](device_bind_data_t& d) { d.str_sn = sn; });
  }
  int32_t reg() {
    return h.run([] { return qrx310k_register_func("qrx", 61, PACK_NET_TCP, "QX0001"); });
  }
};

TEST(MediaTcp, CommandFramesAndRefusals) {
  const std::string name_body = R"({"name":"Intro  1"})";
  struct row_t {
    uint32_t id;
    const char* params;
    int32_t result;
    std::string bytes;  // empty: nothing sent
  } rows[] = {
      {20, "[]", 0, "4C 45 52 54 00 00 00 00 51 52 03 00 00 00 00 00 00 00 00 00 00 00 DD 01"},
      {2, "[]", 0, std::string(HEAD) + " 1E 00 0C 04 00 00 00 00 00 00 00 00 08 02"},
      {3, "[]", 0, std::string(HEAD) + " 1E 00 0A 04 00 00 00 00 00 00 00 00 06 02"},
      {4, R"([{"val":1}])", 0, std::string(HEAD) + " 1E 00 0B 04 00 00 00 00 00 00 00 00 07 02"},
      {0, R"([{"val":50}])", 0,
       std::string(HEAD) + " 26 00 04 00 00 00 0C 00 00 00 00 00 10 02 " + to_hex(R"({"ratio":50})")},
      {0, R"([{"val":37.9}])", 0, ""},  // body checked below
      {0, R"([{"val":"50"}])", ORDER_ERR_NOT_ARRAY, ""},
      {0, R"([{}])", ORDER_ERR_NULL, ""},
      {1, R"([{"val":"Intro é 1"}])", 0, ""},
      {1, R"([{"val":7}])", ORDER_ERR_NOT_ARRAY, ""},
      {9, "[]", ORDER_ERR_NOT_FOUND, ""},
  };
  for (const row_t& r : rows) {
    SCOPED_TRACE(std::to_string(r.id) + " " + r.params);
    fixture_t f;
    EXPECT_EQ(f.h.command("qrx", 0, r.id, r.params, false), r.result);
    std::vector<std::string> sent = f.h.sent("qrx");
    if (r.result != 0) {
      EXPECT_TRUE(sent.empty());
      EXPECT_EQ(queued(), 0u);
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    if (!r.bytes.empty()) {
      EXPECT_EQ(to_hex(sent[0]), r.bytes);
    }
    if (r.id == 0 && std::string(r.params).find("37.9") != std::string::npos) {
      EXPECT_EQ(sent[0].substr(24), R"({"ratio":37})");
    }
    if (r.id == 1) {
      EXPECT_EQ(sent[0].substr(24), name_body);
      EXPECT_EQ(static_cast<uint8_t>(sent[0][16]), name_body.size());
      EXPECT_EQ(to_hex(sent[0].substr(10, 4)), "1E 00 09 04");
    }
  }
}

TEST(MediaTcp, ACommandWithoutSerialNumberQueuesNothing) {
  fixture_t f("");
  EXPECT_EQ(f.h.command("qrx", 0, 20, "[]", true), ORDER_ERR_OFFLINE);
  EXPECT_TRUE(f.h.sent("qrx").empty());
  EXPECT_EQ(queued(), 0u);
}

TEST(MediaTcp, RegisterBodyCarriesTheLoginButTheLogNever) {
  struct row_t {
    const char* user;
    const char* password;
    std::string body;
  } rows[] = {
      {"", "", std::string(R"({"sn":"QX0001","mac":"","username":")") + media_login_default_user() +
                   R"(","password":")" + media_login_default_password() +
                   R"(","loginType":0,"source":{"type":1,"platform":1}})"},
      {"op", "s3cr=t!", R"({"sn":"QX0001","mac":"","username":"op","password":"s3cr=t!","loginType":0,"source":{"type":1,"platform":1}})"},
  };
  EXPECT_STREQ(media_login_default_user(), "admin");
  EXPECT_STREQ(media_login_default_password(), "RX5173%=");
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.user);
    fixture_t f;
    edit_bound("qrx", [&](device_bind_data_t& d) {
      d.str_usr_name = r.user;
      d.str_password = r.password;
    });
    f.h.answer("qrx", frame(0, 0, 0, R"({"logined":true})"));
    EXPECT_EQ(f.reg(), 0);
    std::vector<std::string> sent = f.h.sent("qrx");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(to_hex(sent[0].substr(0, 14)), std::string(HEAD) + " 00 00 00 00");
    EXPECT_EQ(sent[0].substr(24), r.body);
    const std::string log = f.h.log();
    const std::string password = *r.password ? r.password : media_login_default_password();
    EXPECT_EQ(log.find(password), std::string::npos);
    // The dump shows the header, never the body ("{\"sn" ...).
    EXPECT_NE(log.find("4c 45 52 54 00 00 00 00 51 52 00 00"), std::string::npos);
    EXPECT_EQ(log.find("7b 22 73 6e"), std::string::npos);
  }
}

TEST(MediaTcp, ReplyChecks) {
  struct row_t {
    const char* what;
    uint32_t id;  // 2 pause, 21 register
    std::string answer;
    int32_t result;
    pack_match_result_type_e outcome;
  } rows[] = {
      {"pause answered", 2, frame(0x1E, 0x0C, 0), 0, PACK_MATCH_SUCCEES},
      {"request header echoed", 2, hex("4C 45 52 54 00 00 00 00 51 52 1E 00 0C 04 00 00 00 00 00 00 00 00 08 02"),
       ORDER_ERR_TIMEOUT, PACK_MATCH_TIMEOUT},
      {"one byte too long", 2, frame(0x1E, 0x0C, 0) + "x", ORDER_ERR_TIMEOUT, PACK_MATCH_TIMEOUT},
      {"21 bytes", 2, frame(0x1E, 0x0C, 0).substr(0, 21), ORDER_ERR_TIMEOUT, PACK_MATCH_TIMEOUT},
      {"other action", 2, frame(0x1E, 0x0B, 0), ORDER_ERR_TIMEOUT, PACK_MATCH_TIMEOUT},
      {"status 1", 2, frame(0x1E, 0x0C, 1), 0, PACK_MATCH_ERROR},
      {"logined", 21, frame(0, 7, 0, R"({"logined":true})"), 0, PACK_MATCH_SUCCEES},
      {"logined false", 21, frame(0, 0, 0, R"({"logined":false})"), 0, PACK_MATCH_ERROR},
      {"sequence 1", 21, frame(0, 0, 0, R"({"logined":true})", 1), ORDER_ERR_TIMEOUT, PACK_MATCH_TIMEOUT},
      {"no logined", 21, frame(0, 0, 0, R"({"sn":"x"})"), ORDER_ERR_TIMEOUT, PACK_MATCH_TIMEOUT},
      // 24 + Length wraps to 22 in 32 bits: never matched, never read on.
      {"length near 4 GB", 21, frame(0, 0, 0, "", 0, 0xFFFFFFFE).substr(0, 22), ORDER_ERR_TIMEOUT,
       PACK_MATCH_TIMEOUT},
  };
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.what);
    fixture_t f;
    f.h.answer("qrx", r.answer);
    send_pack_data_t out;
    int32_t n = 0;
    if (r.id == 21) {
      n = f.reg();
      // The register call hides the outcome; the pause command shows it.
      EXPECT_EQ(n, r.result == ORDER_ERR_TIMEOUT ? ORDER_ERR_TIMEOUT : 0);
      f.h.answer("qrx", r.answer);
      n = f.h.command("qrx", 0, 21, "[]", true, &out, 300);
    } else {
      n = f.h.command("qrx", 0, 2, "[]", true, &out, 300);
    }
    EXPECT_EQ(n, r.result);
    if (n == 0) {
      EXPECT_EQ(out.e_result, r.outcome);
    }
    const std::string list = drivertest::print(out.p_result_data);
    EXPECT_EQ(list, r.outcome == PACK_MATCH_SUCCEES ? R"([{"valType":5,"val":0,"valDesc":"success"}])" : "");
    cJSON_Delete(out.p_result_data);
  }
}

// Each command ends on its own answer (Arg1 and action) alone: the answer of
// another command leaves it waiting, a non-zero status ends it in error.
TEST(MediaTcp, EachCommandEndsOnItsOwnAnswer) {
  struct row_t {
    uint32_t id;
    const char* params;
    uint16_t arg1;
    uint8_t action;
  } rows[] = {
      {0, R"([{"val":40}])", 0x26, 4},  {1, R"([{"val":"Intro"}])", 0x1E, 9}, {2, "[]", 0x1E, 0x0C},
      {3, "[]", 0x1E, 0x0A},            {4, "[]", 0x1E, 0x0B},                {20, "[]", 3, 0},
  };
  const char* const success = R"([{"valType":5,"val":0,"valDesc":"success"}])";
  for (const row_t& r : rows) {
    for (const row_t& other : rows) {
      if (other.id == r.id) continue;
      SCOPED_TRACE(std::to_string(r.id) + " answered as " + std::to_string(other.id));
      fixture_t f;
      f.h.answer("qrx", frame(other.arg1, other.action, 0));
      send_pack_data_t out;
      EXPECT_EQ(f.h.command("qrx", 0, r.id, r.params, true, &out, 300), ORDER_ERR_TIMEOUT);
      EXPECT_EQ(out.p_result_data, nullptr);
      cJSON_Delete(out.p_result_data);
    }
    for (uint8_t status : {0, 1}) {
      SCOPED_TRACE(std::to_string(r.id) + " status " + std::to_string(status));
      fixture_t f;
      f.h.answer("qrx", frame(r.arg1, r.action, status));
      send_pack_data_t out;
      EXPECT_EQ(f.h.command("qrx", 0, r.id, r.params, true, &out, 300), 0);
      EXPECT_EQ(out.e_result, status == 0 ? PACK_MATCH_SUCCEES : PACK_MATCH_ERROR);
      EXPECT_EQ(drivertest::print(out.p_result_data), status == 0 ? success : "");
      cJSON_Delete(out.p_result_data);
      EXPECT_EQ(queued(), 0u);
    }
  }
}

// The player needs 50 ms after an answer: its next frame waits, the
// register exchange's answer included.
TEST(MediaTcp, AnAnsweredRegisterHoldsThePlayersNextFrame) {
  fixture_t f;
  f.h.answer("qrx", frame(0, 0, 0, R"({"logined":true})"));
  ASSERT_EQ(f.reg(), 0);
  const uint64_t t_answer = f.h.now();
  f.h.clear_requests();
  std::future<int32_t> beat = f.h.start([] {
    send_pack_data_t p;
    p.str_vi_device_id = "qrx";
    p.n_device_id = static_cast<uint32_t>(-1);
    p.n_timeout_ms = 1000;
    p.n_cmd_id = 20;
    mio_json_ptr prm(cJSON_CreateArray());
    return order_send_data(&p, prm.get());
  });
  ASSERT_EQ(beat.get(), 0);
  f.h.step();
  EXPECT_TRUE(f.h.sent("qrx").empty());
  f.h.advance(t_answer + 49 - f.h.now());
  f.h.step();
  EXPECT_TRUE(f.h.sent("qrx").empty());
  f.h.advance(2);
  f.h.step();
  ASSERT_EQ(f.h.sent("qrx").size(), 1u);
  EXPECT_GE(f.h.requests().back().at_ms, t_answer + 50);
}

TEST(MediaTcp, ReleaseReturnsAtOnce) {
  fixture_t f;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(f.h.release("qrx"), ORDER_ERR_OFFLINE);
  // The monitor's 1 s pause would run under the monitor-list lock.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
  EXPECT_EQ(f.h.monitor_copy("qrx")->p_monitor_data, nullptr);
}

// ---- the serial-number query, in namespaces of the test's own ----

const char* const OWN_ADDR = "10.66.0.1";
const char* const PLAYER_ADDR = "10.66.0.2";

int run_ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  return shell_run(argv);
}

// What the emulated player saw and sends back.
struct responder_t {
  std::string reply;
  std::string got;  // the first query
  uint16_t from_port = 0;
  int n_queries = 0;
  std::atomic<bool> b_done{false};
};

// fn runs on a thread in a network namespace of its own holding "eth0",
// whose veth peer lives in a second namespace with the player's address,
// where a UDP responder on port 16601 answers every datagram until fn
// has returned.
void in_namespaces(responder_t* p_resp, const std::function<void()>& fn) {
  std::promise<pid_t> peer_tid;
  std::promise<void> link_made;
  std::promise<bool> peer_ready;
  std::thread peer([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      peer_tid.set_value(-1);
      return;
    }
    peer_tid.set_value(static_cast<pid_t>(syscall(SYS_gettid)));
    link_made.get_future().wait();
    const bool b_up = run_ip({"addr", "add", std::string(PLAYER_ADDR) + "/24", "dev", "qrxpeer"}) == 0 &&
                      run_ip({"link", "set", "qrxpeer", "up"}) == 0;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(QRX_QUERY_PLAYER_PORT);
    inet_pton(AF_INET, PLAYER_ADDR, &a.sin_addr);
    const bool b_bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    peer_ready.set_value(b_up && b_bound);
    const auto t_end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (b_bound && !p_resp->b_done.load() && std::chrono::steady_clock::now() < t_end) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      char buf[2048];
      sockaddr_in from{};
      socklen_t n_from = sizeof(from);
      const ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &n_from);
      if (n <= 0) continue;
      if (p_resp->n_queries++ == 0) {
        p_resp->got.assign(buf, static_cast<size_t>(n));
        p_resp->from_port = ntohs(from.sin_port);
      }
      sendto(fd, p_resp->reply.data(), p_resp->reply.size(), 0, reinterpret_cast<sockaddr*>(&from), n_from);
    }
    if (fd >= 0) close(fd);
  });
  std::thread own([&] {
    const pid_t tid = peer_tid.get_future().get();
    bool b_ok = tid > 0 && unshare(CLONE_NEWNET) == 0 &&
                run_ip({"link", "add", "eth0", "type", "veth", "peer", "name", "qrxpeer", "netns",
                        std::to_string(tid)}) == 0 &&
                run_ip({"addr", "add", std::string(OWN_ADDR) + "/24", "dev", "eth0"}) == 0 &&
                run_ip({"link", "set", "eth0", "up"}) == 0;
    link_made.set_value();
    b_ok = peer_ready.get_future().get() && b_ok && nettest::link_up("eth0");
    EXPECT_TRUE(b_ok) << "namespaces not set up";
    if (b_ok) fn();
    p_resp->b_done.store(true);
  });
  own.join();
  peer.join();
}

bool can_make_namespaces() { return geteuid() == 0 && shell_run({"ip", "-V"}) == 0; }

std::string sn_reply(const std::string& body) {
  std::string s = frame(0x81, 0, 0, body);
  return s;
}

TEST(MediaTcpQuery, AsksFromPort16600AndLearnsTheSerialNumber) {
  if (!can_make_namespaces()) GTEST_SKIP() << "needs root and iproute2";
  responder_t resp;
  resp.reply = sn_reply(R"({"sn":"QX7","logined":false})");
  std::string sn;
  int32_t n = 0;
  in_namespaces(&resp, [&] { n = get_device_sn_info_func1(PLAYER_ADDR, &sn); });
  EXPECT_EQ(n, 24);
  EXPECT_EQ(sn, "QX7");
  EXPECT_EQ(to_hex(resp.got), "4C 45 52 54 FF FF FF FF 55 88 81 00 00 00 00 00 00 00 00 00 00 00 91 00");
  EXPECT_EQ(resp.from_port, QRX_QUERY_LOCAL_PORT);
}

TEST(MediaTcpQuery, ProbeLearnsTheNumberThenLogsIn) {
  if (!can_make_namespaces()) GTEST_SKIP() << "needs root and iproute2";
  fixture_t f("");
  edit_bound("qrx", [](device_bind_data_t& d) { d.str_ip_info = PLAYER_ADDR; });
  f.h.answer("qrx", frame(0, 0, 0, R"({"logined":true})"));
  responder_t resp;
  // A Length beyond the datagram: the body is what arrived.
  resp.reply = frame(0x81, 0, 0, R"({"sn":"QX8","logined":true})", 0, 4000);
  in_namespaces(&resp, [&] { f.h.probe_pass(); });
  EXPECT_TRUE(f.h.online("qrx"));
  std::string sn;
  {
    std::lock_guard<std::mutex> gd(g_device_operation_lock);
    sn = device_bind_list.front().str_sn;
  }
  EXPECT_EQ(sn, "QX8");
  std::vector<std::string> sent = f.h.sent("qrx");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(R"("sn":"QX8")"), std::string::npos);
  EXPECT_TRUE(f.h.reports(ORDER_REPORT_ONLINE_STATE).empty());
}

// The data monitor of an online player, pass after pass: it marks the
// player online, learns the serial number once (into its own entry and the
// bound device) and logs the player in on every pass; client commands then
// carry the number.
TEST(MediaTcpQuery, MonitorKeepsAnOnlinePlayerLoggedIn) {
  if (!can_make_namespaces()) GTEST_SKIP() << "needs root and iproute2";
  fixture_t f("");
  edit_bound("qrx", [](device_bind_data_t& d) { d.str_ip_info = PLAYER_ADDR; });
  device_bind_iter_t it = f.h.monitor_copy("qrx");
  auto look_offline = [&] {
    std::lock_guard<std::mutex> gm(g_device_monitor_lock);
    it->b_online_state = false;
    *it->p_device_state = DEVICE_OFFLINE;
  };
  auto marked_online = [&] {
    std::lock_guard<std::mutex> gm(g_device_monitor_lock);
    return it->b_online_state && *it->p_device_state == DEVICE_ONLINE;
  };
  responder_t resp;
  resp.reply = sn_reply(R"({"sn":"QX5","logined":true})");
  std::vector<int32_t> results;
  std::vector<bool> online;
  in_namespaces(&resp, [&] {
    for (int pass = 0; pass < 3; ++pass) {
      look_offline();
      f.h.answer("qrx", frame(0, 0, 0, R"({"logined":true})"));
      results.push_back(f.h.monitor("qrx"));
      online.push_back(marked_online());
    }
  });
  EXPECT_EQ(results, (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(online, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(resp.n_queries, 1);
  {
    std::lock_guard<std::mutex> gm(g_device_monitor_lock);
    EXPECT_EQ(it->str_sn, "QX5");
  }
  {
    std::lock_guard<std::mutex> gd(g_device_operation_lock);
    EXPECT_EQ(device_bind_list.front().str_sn, "QX5");
  }
  std::vector<std::string> sent = f.h.sent("qrx");
  ASSERT_EQ(sent.size(), 3u);
  for (const std::string& s : sent) {
    EXPECT_EQ(to_hex(s.substr(0, 14)), std::string(HEAD) + " 00 00 00 00");
    EXPECT_NE(s.find(R"({"sn":"QX5","mac":"")"), std::string::npos);
  }
  EXPECT_TRUE(f.h.reports(ORDER_REPORT_ONLINE_STATE).empty());
  // A client's heartbeat now goes out.
  f.h.answer("qrx", frame(3, 0, 0));
  EXPECT_EQ(f.h.command("qrx", 0, 20, "[]", true), 0);
  EXPECT_EQ(f.h.sent("qrx").size(), 4u);
}

TEST(MediaTcpQuery, AShortReplyFailsAndTheProbeMarksThePlayerOffline) {
  if (!can_make_namespaces()) GTEST_SKIP() << "needs root and iproute2";
  fixture_t f("");
  edit_bound("qrx", [](device_bind_data_t& d) { d.str_ip_info = PLAYER_ADDR; });
  responder_t resp;
  resp.reply = sn_reply(R"({"sn":"QX9","logined":true})").substr(0, 21);
  in_namespaces(&resp, [&] { EXPECT_EQ(f.h.probe_pass(), 1); });
  EXPECT_FALSE(f.h.online("qrx"));
  EXPECT_TRUE(f.h.sent("qrx").empty());
  EXPECT_NE(f.h.log().find("err len:21"), std::string::npos);
}

}  // namespace
