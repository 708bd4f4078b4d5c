// The heartbeat loop's glue around the decision, driven for real: the
// process's own unit, started as at start-up (settings file, the mark's
// file, receive threads, the loop), in a network namespace of its own; its
// peer a pair of sockets on a second loopback address that the test speaks
// from; the link's clock in the test's hand, so that a cycle runs when the
// test moves the clock. What the pair simulation cannot see, having its
// own copy of the loop: the decision in a cycle whose heartbeat went
// unanswered, what the start-up reads back beside the mark, the hand-back
// wait's end, and the pull's checks and install.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cJSON.h"
#include "device/backup/backup.h"
#include "device/device.h"
#include "http/route_table.h"
#include "mio_json.h"
#include "shell_run.h"
#include "support/backup_frames.h"
#include "support/temp_board_root.h"

namespace {

const char* const k_own = "127.0.0.1";
const char* const k_peer = "127.0.0.2";

using backuptest::bytes_t;
using backuptest::rd32;
using backuptest::reply_frame;
using backuptest::request_frame;

std::atomic<uint64_t> g_ms{1000000};
uint64_t test_clock() { return g_ms.load(); }
std::atomic<int> g_ends{0};
// In place of the process's end after an install: counted, and the loop
// ends as it would with the process.
void count_end() {
  g_ends++;
  Device::get_instance()->st_mode_data.n_mode_flag = 0;
  backup_waker().notify();
}

uint32_t code_of(const char* p_uri) {
  uint32_t n = 0;
  get_table_tag(p_uri, &n);
  return n;
}

int bound_socket(int n_type, uint16_t n_port) {
  const int n_fd = socket(AF_INET, n_type | SOCK_CLOEXEC, 0);
  int n_on = 1;
  setsockopt(n_fd, SOL_SOCKET, SO_REUSEADDR, &n_on, sizeof(n_on));
  sockaddr_in st{};
  st.sin_family = AF_INET;
  st.sin_port = htons(n_port);
  inet_pton(AF_INET, k_peer, &st.sin_addr);
  if (bind(n_fd, reinterpret_cast<sockaddr*>(&st), sizeof(st)) != 0) {
    close(n_fd);
    return -1;
  }
  return n_fd;
}

void send_to_unit(int n_fd, const bytes_t& b, uint16_t n_port) {
  sockaddr_in st{};
  st.sin_family = AF_INET;
  st.sin_port = htons(n_port);
  inet_pton(AF_INET, k_own, &st.sin_addr);
  sendto(n_fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&st), sizeof(st));
}

bool within(const std::function<bool()>& ok, int n_seconds = 10) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(n_seconds);
  while (!ok()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    usleep(2000);
  }
  return true;
}

// The peer: answers the unit's heartbeats (or not), tells its own state in
// heartbeat requests of its own, records the sync requests and answers
// those the test lets it answer.
class fake_peer_t {
 public:
  bool open() {
    n_hb_ = bound_socket(SOCK_DGRAM, BACKUP_HEARTBEAT_PORT);
    n_sync_ = bound_socket(SOCK_DGRAM, BACKUP_SYNC_PORT);
    if (n_hb_ < 0 || n_sync_ < 0) return false;
    t_ = std::thread([this] { run(); });
    return true;
  }
  ~fake_peer_t() {
    b_stop_ = true;
    if (t_.joinable()) t_.join();
    if (n_hb_ >= 0) close(n_hb_);
    if (n_sync_ >= 0) close(n_sync_);
  }
  std::atomic<bool> b_answer_hb{true};
  std::atomic<uint64_t> n_count{0};
  std::atomic<int> n_heartbeats{0};

  // One heartbeat request of the peer, as its loop sends them.
  void tell(const std::string& str_body) { send_to_unit(n_hb_, request_frame(str_body, code_of(BACKUP_URI_HEARTBEAT)), BACKUP_HEARTBEAT_PORT); }
  // The sync requests of this code get this answer; held: kept unanswered
  // until release().
  void answer(uint32_t n_code, const std::string& str_data, bool b_held = false) {
    std::lock_guard<std::mutex> g(lock_);
    answers_[n_code] = str_data;
    if (b_held) held_.insert(n_code);
    else held_.erase(n_code);
  }
  void release(uint32_t n_code) {
    std::lock_guard<std::mutex> g(lock_);
    held_.erase(n_code);
    for (const bytes_t& req : pending_[n_code]) send_to_unit(n_sync_, reply_frame(req, answers_[n_code]), BACKUP_SYNC_PORT);
    pending_[n_code].clear();
  }
  // A request of the peer on the sync channel: whether the unit answered
  // it within 3 s.
  bool request(const char* p_uri, const std::string& str_body) {
    const bytes_t req = request_frame(str_body, code_of(p_uri));
    const uint32_t n_seq = rd32(req, 22);
    send_to_unit(n_sync_, req, BACKUP_SYNC_PORT);
    return within([&] {
      std::lock_guard<std::mutex> g(lock_);
      return replies_.count(n_seq) != 0;
    }, 3);
  }
  int received(uint32_t n_code) {
    std::lock_guard<std::mutex> g(lock_);
    return static_cast<int>(std::count(codes_.begin(), codes_.end(), n_code));
  }
  std::string last_heartbeat() {
    std::lock_guard<std::mutex> g(lock_);
    return str_last_hb_;
  }

 private:
  void run() {
    while (!b_stop_) {
      pollfd fds[2] = {{n_hb_, POLLIN, 0}, {n_sync_, POLLIN, 0}};
      if (poll(fds, 2, 10) <= 0) continue;
      for (int k = 0; k < 2; ++k) {
        if (!(fds[k].revents & POLLIN)) continue;
        bytes_t buf(65535);
        const ssize_t n = recv(fds[k].fd, buf.data(), buf.size(), 0);
        if (n < 40) continue;
        buf.resize(static_cast<size_t>(n));
        if (rd32(buf, 22) & 0x80000000u) {
          // An answer to the peer's own request.
          std::lock_guard<std::mutex> g(lock_);
          replies_.insert(rd32(buf, 22) & 0x7FFFFFFFu);
          continue;
        }
        const uint32_t n_code = rd32(buf, 32);
        const std::string str_body(reinterpret_cast<const char*>(buf.data()) + 40, buf.size() - 40);
        std::lock_guard<std::mutex> g(lock_);
        if (k == 0) {
          str_last_hb_ = str_body;
          n_heartbeats++;
          if (b_answer_hb)
            send_to_unit(n_hb_, reply_frame(buf, "{\"modeCount\":" + std::to_string(n_count.load()) + "}"),
                         BACKUP_HEARTBEAT_PORT);
          continue;
        }
        codes_.push_back(n_code);
        if (!answers_.count(n_code)) continue;
        if (held_.count(n_code)) pending_[n_code].push_back(buf);
        else send_to_unit(n_sync_, reply_frame(buf, answers_[n_code]), BACKUP_SYNC_PORT);
      }
    }
  }
  int n_hb_ = -1, n_sync_ = -1;
  std::atomic<bool> b_stop_{false};
  std::thread t_;
  std::mutex lock_;
  std::vector<uint32_t> codes_;
  std::string str_last_hb_;
  std::map<uint32_t, std::string> answers_;
  std::set<uint32_t> held_;
  std::map<uint32_t, std::vector<bytes_t>> pending_;
  std::set<uint32_t> replies_;
};

// The peer's web server on 8080: serves one archive once the test lets it.
class fake_web_t {
 public:
  bool open(const std::string& str_body) {
    str_body_ = str_body;
    n_fd_ = bound_socket(SOCK_STREAM, 8080);
    if (n_fd_ < 0 || listen(n_fd_, 4) != 0) return false;
    t_ = std::thread([this] { serve(); });
    return true;
  }
  ~fake_web_t() {
    b_release = true;
    if (n_fd_ >= 0) shutdown(n_fd_, SHUT_RDWR);
    if (t_.joinable()) t_.join();
    if (n_fd_ >= 0) close(n_fd_);
  }
  std::atomic<bool> b_release{true};
  std::atomic<int> n_gets{0};

 private:
  void serve() {
    for (;;) {
      const int c = accept(n_fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(c, buf, sizeof(buf), 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      n_gets++;
      while (!b_release) usleep(1000);
      const std::string head =
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(str_body_.size()) + "\r\nConnection: close\r\n\r\n";
      send(c, head.data(), head.size(), MSG_NOSIGNAL);
      send(c, str_body_.data(), str_body_.size(), MSG_NOSIGNAL);
      close(c);
    }
  }
  int n_fd_ = -1;
  std::string str_body_;
  std::thread t_;
};

std::string settings(int n_mode) {
  const bool b_backup = n_mode == 1;
  return std::string("{\"isEnable\":1,\"mode\":") + std::to_string(n_mode) + ",\"masterIp\":\"" +
         (b_backup ? k_peer : k_own) + "\",\"backupIp\":\"" + (b_backup ? k_own : k_peer) +
         "\",\"n_current_real_mode\":" + std::to_string(n_mode) + "}";
}

device_mode_data_t& mode() { return Device::get_instance()->st_mode_data; }

class BackupLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (unshare(CLONE_NEWNET) != 0 || shell_run({"ip", "link", "set", "lo", "up"}) != 0)
      GTEST_SKIP() << "no network namespace of its own";
    root_.reset(new boardtest::Temp_board_root("chloop", {"/userdata/iot/conf/device", "/userdata/iot/conf/custom"}));
    const char* p_src = getenv("CTRLHUB_SOURCE_DIR");
    const std::string str_src = p_src ? p_src : CTRLHUB_SOURCE_DIR;
    ASSERT_EQ(shell_run({"bash", str_src + "/tools/board_root/layout.sh", root_->root()}), 0);
    root_->put("/userdata/iot/conf/device/device.json", "{\"modelid\":29214,\"name\":\"own\"}");
    root_->put("/userdata/iot/conf/custom/custom_file.json", "own custom");
    Device* p_dev = Device::get_instance();
    {
      std::lock_guard<std::mutex> g(p_dev->st_ethinfo_lock);
      p_dev->st_ethinfo.assign(1, net_info_t());
      p_dev->st_ethinfo[0].ip = k_own;
    }
    backup_link_set_clock(test_clock);
    backup_set_end_hook(count_end);
    g_ends = 0;
    ASSERT_TRUE(peer_.open());
    b_ready_ = true;
  }
  void TearDown() override {
    if (!b_ready_) return;
    stop_unit();
    backup_link_set_clock(nullptr);
    backup_set_end_hook(nullptr);
  }

  // Switches the unit off, as a restart would end it, and forgets what the
  // process kept in memory.
  void stop_unit() {
    device_mode_data_t& m = mode();
    m.n_mode_flag = 0;
    backup_waker().notify();
    // Every wait on the link's clock ends (the loop, a pull, the wait), and
    // every thread of the unit with it.
    EXPECT_TRUE(within([&] {
      g_ms += 40000;
      return m.n_recv_create_flag == 0 && m.n_pulling == 0 && backup_threads_running() == 0;
    })) << "the unit's threads still run: receive " << int(m.n_recv_create_flag) << ", pull " << int(m.n_pulling)
        << ", others " << backup_threads_running();
    for (std::atomic<int32_t>* p_fd : {&m.n_heartbeat_fd, &m.n_sync_fd})
      if (*p_fd >= 0) close(p_fd->exchange(-1));
    m.st_mark.drop();
    m.st_mark.n_writes = 0;
    m.n_self_count = m.n_other_count = 0;
    m.n_wait_timeline_flag = m.n_wait_timer = m.n_wait_due = m.n_recover_came = 0;
    m.n_peer_real_mode = m.n_peer_set_mode = BACKUP_ROLE_UNKNOWN;
    m.n_peer_heard = m.n_peer_behind = 0;
    m.n_peer_behind_at = m.n_peer_behind_id = m.n_peer_took = 0;
    m.n_peer_tells_age = 0;
    m.n_peer_behind_stamp = BACKUP_STAMP_UNKNOWN;
    m.set_ips("", "");
    m.n_device_mode = m.n_set_mode = m.n_current_real_mode = m.n_hold = 0;
  }

  // Starts the unit as the service's start-up does.
  void start(int n_mode, const std::string& str_mark) {
    root_->put(DEVICE_MODE_PATH, settings(n_mode));
    if (!str_mark.empty()) root_->put(BACKUP_MARK_PATH, str_mark);
    ASSERT_EQ(Device::deive_mode_init(), 0);
  }
  // One cycle of the loop: the clock moves on until the next heartbeat
  // comes (past the pause, or the wait of an unanswered one), and stops.
  bool cycle() {
    const int n = peer_.n_heartbeats.load();
    return moving([&] { return peer_.n_heartbeats.load() > n; });
  }
  bool cycles(int n) {
    for (int k = 0; k < n; ++k)
      if (!cycle()) return false;
    return true;
  }
  // Waits for ok() while the clock moves on (a cycle each 100 ms of it).
  bool moving(const std::function<bool()>& ok) {
    return within([&] {
      if (ok()) return true;
      g_ms += 5;
      return false;
    });
  }

  std::unique_ptr<boardtest::Temp_board_root> root_;
  fake_peer_t peer_;
  bool b_ready_ = false;
};

const char* const k_drives = "{\"modeCount\":0,\"realMode\":0}";
const char* const k_stands_by = "{\"modeCount\":0,\"realMode\":1}";

}  // namespace

TEST_F(BackupLoop, ADecisionInACycleWhoseHeartbeatWentUnanswered) {
  // Started on the peer's configuration of counter 0 (stored beside the
  // mark): the master holds for the hand-back while the peer drives.
  start(0, "{\"behind\":0,\"owed\":0,\"pullFor\":0,\"pullInstalled\":1}");
  device_mode_data_t& m = mode();
  peer_.tell(k_drives);
  ASSERT_TRUE(within([&] { return m.n_peer_real_mode == 0; }));
  ASSERT_TRUE(cycles(3));
  ASSERT_TRUE(m.acting_backup()) << "the master holds for the hand-back";
  EXPECT_EQ(root_->get(BACKUP_MARK_PATH).find("\"pullInstalled\":2") != std::string::npos, true)
      << root_->get(BACKUP_MARK_PATH);
  // The peer stands by, but the unit's heartbeats go unanswered from now
  // (a one-way loss): what the peer's own heartbeat told is decided on in
  // the next cycle, not six cycles later when the peer counts as lost.
  peer_.b_answer_hb = false;
  peer_.tell(k_stands_by);
  ASSERT_TRUE(within([&] { return m.n_peer_real_mode == 1; }));
  ASSERT_TRUE(cycles(2));
  EXPECT_FALSE(m.acting_backup()) << "still standing by beside a peer that stands by";
  EXPECT_EQ(m.n_connect_state.load(), 1) << "it drove only once the peer was lost";
}

TEST_F(BackupLoop, AnOwedPullStoredBeforeARestartIsPulledAfterIt) {
  // A backup whose pull for the master's writes had begun: the master has
  // cleared nothing it tells now, and "sync_file" reads 0 (no first-contact
  // pull). Only the stored owed pull makes it pull.
  for (const char* p_owed : {"0", "1"}) {
    SCOPED_TRACE(p_owed);
    start(1, std::string("{\"behind\":0,\"owed\":") + p_owed + "}");
    device_mode_data_t& m = mode();
    peer_.tell(k_drives);
    ASSERT_TRUE(within([&] { return m.n_peer_real_mode == 0; }));
    const int n_before = peer_.received(code_of(BACKUP_URI_FILE_SYNC));
    const int n_want = p_owed[0] == '1' ? 1 : 0;
    // The pull runs on a thread of its own: its request comes when it does.
    ASSERT_TRUE(cycles(3));
    within([&] { return peer_.received(code_of(BACKUP_URI_FILE_SYNC)) - n_before >= n_want; });
    EXPECT_EQ(peer_.received(code_of(BACKUP_URI_FILE_SYNC)) - n_before, n_want);
    stop_unit();
  }
}

TEST_F(BackupLoop, TheHandBackWaitEndsAndTheBackupStandsBy) {
  // A backup in charge (its master lost), then the master back with equal
  // counters and no mark: it drives through the hand-back wait, then
  // stands by and tells the master; the wait's flag clears 3 s later.
  start(1, "");
  device_mode_data_t& m = mode();
  peer_.b_answer_hb = false;
  ASSERT_TRUE(cycles(8));
  ASSERT_EQ(m.n_connect_state.load(), 0);
  ASSERT_FALSE(m.acting_backup()) << "the backup took over";
  peer_.answer(code_of(BACKUP_URI_RECOVER), "");
  peer_.b_answer_hb = true;
  peer_.tell(k_drives);
  ASSERT_TRUE(cycles(3));
  ASSERT_EQ(m.n_wait_timeline_flag.load(), 1) << "the reconnect starts the wait";
  EXPECT_FALSE(m.acting_backup()) << "both drive in the wait";
  g_ms += backup_timing().n_handback_ms;
  ASSERT_TRUE(moving([&] { return m.acting_backup(); })) << "the wait's end hands back";
  ASSERT_TRUE(moving([&] { return peer_.received(code_of(BACKUP_URI_RECOVER)) == 1; }));
  g_ms += backup_timing().n_handback_after_ms;
  ASSERT_TRUE(moving([&] { return m.n_wait_timeline_flag == 0; })) << "the wait never ends";
  // And a recover now starts a new one.
  std::string str_reply;
  Device::device_master_mode_recover("", str_reply);
  EXPECT_EQ(m.n_wait_timeline_flag.load(), 1);
}

namespace {

// A configuration archive of the peer's: "peer" in its device.json.
std::string peer_archive(const boardtest::Temp_board_root& root) {
  const std::string str_stage = root.disk("/stage");
  std::filesystem::create_directories(str_stage + "/conf/device");
  std::ofstream(str_stage + "/conf/device/device.json") << "{\"modelid\":29214,\"name\":\"peer\"}";
  shell_run({"tar", "-czf", root.disk("/peer.tgz"), "-C", str_stage, "conf"});
  return root.get("/peer.tgz");
}

}  // namespace

TEST_F(BackupLoop, APullInstallsOnlyWhatIsStillWantedAndKeepsTheReplacedConfigurationAside) {
  fake_web_t web;
  ASSERT_TRUE(web.open(peer_archive(*root_)));
  // A backup marked for a write the master missed, beside a master whose
  // own mark is newer: the backup pulls the master's configuration.
  const uint64_t n_now = backup_wall_ms();
  const std::string str_own_mark = "{\"behind\":1,\"behindAt\":" + std::to_string(n_now - 60000) +
                                   ",\"behindId\":" + std::to_string(n_now - 60000) + ",\"owed\":0}";
  start(1, str_own_mark);
  device_mode_data_t& m = mode();
  const std::string str_peer_mark = ",\"behind\":1,\"behindAt\":" + std::to_string(n_now) + ",\"behindId\":" + std::to_string(n_now);
  const uint32_t n_pack = code_of(BACKUP_URI_FILE_SYNC);
  peer_.answer(n_pack, "{\"packed\":" + std::to_string(n_now) + "}", true);
  peer_.tell(std::string("{\"modeCount\":0,\"realMode\":0") + str_peer_mark + "}");
  ASSERT_TRUE(within([&] { return m.n_peer_behind == 1; }));

  // 1. The packing comes once the unit no longer wants it: its own counter
  // raised meanwhile makes it the one to drive.
  ASSERT_TRUE(cycles(2));
  ASSERT_TRUE(within([&] { return peer_.received(n_pack) == 1; }));
  std::string str_reply;
  Device::backup_master_mode_handshake("{}", str_reply);
  ASSERT_TRUE(cycles(2));
  peer_.release(n_pack);
  ASSERT_TRUE(within([&] { return m.n_pulling == 0; }));
  EXPECT_EQ(web.n_gets.load(), 0) << "downloaded though no longer wanted";
  EXPECT_EQ(g_ends.load(), 0);
  stop_unit();

  // 2. A write counted while the archive downloads: nothing installed.
  start(1, str_own_mark);
  peer_.answer(n_pack, "{\"packed\":" + std::to_string(n_now) + "}");
  peer_.tell(std::string("{\"modeCount\":0,\"realMode\":0") + str_peer_mark + "}");
  ASSERT_TRUE(within([&] { return m.n_peer_behind == 1; }));
  web.b_release = false;
  ASSERT_TRUE(cycles(2));
  ASSERT_TRUE(within([&] { return web.n_gets.load() == 1; }));
  m.st_mark.n_writes++;
  web.b_release = true;
  ASSERT_TRUE(within([&] { return m.n_pulling == 0; }));
  EXPECT_EQ(g_ends.load(), 0) << "installed over a write made during the download";
  EXPECT_EQ(root_->get("/userdata/iot/conf/device/device.json"), "{\"modelid\":29214,\"name\":\"own\"}");

  // 3. A client's write still running here when the archive is in (its
  // mirror or mark not done, whatever role it began in): nothing installed.
  {
    backup_write_scope st_write(true);
    g_ms += backup_timing().n_pull_retry_ms;
    ASSERT_TRUE(moving([&] { return web.n_gets.load() == 2 && m.n_pulling == 0; }));
    EXPECT_EQ(g_ends.load(), 0) << "installed while a client's write ran";
    EXPECT_EQ(root_->get("/userdata/iot/conf/device/device.json"), "{\"modelid\":29214,\"name\":\"own\"}");
  }
  ASSERT_TRUE(cycles(2));  // the loop has taken the failure: a pause twice as long

  // 4. The next try installs: the replaced configuration, which held the
  // unit's own write the master missed, is kept as a project file and
  // told; the mark's file says what was installed.
  g_ms += 2 * backup_timing().n_pull_retry_ms;
  ASSERT_TRUE(moving([&] { return g_ends.load() == 1; }));
  EXPECT_EQ(root_->get("/userdata/iot/conf/device/device.json"), "{\"modelid\":29214,\"name\":\"peer\"}");
  const std::string str_kept = std::string(BACKUP_KEPT_DIR) + "/conf-1.iot";
  ASSERT_TRUE(root_->exists(str_kept));
  std::string str_list;
  ASSERT_EQ(shell_run({"tar", "-xzOf", root_->disk(str_kept), "conf/device/device.json"}, "", &str_list), 0);
  EXPECT_EQ(str_list, "{\"modelid\":29214,\"name\":\"own\"}");
  EXPECT_EQ(backup_replaced(), str_kept);
  mio_json_ptr p_mark(cJSON_Parse(root_->get(BACKUP_MARK_PATH).c_str()));
  ASSERT_TRUE(p_mark);
  auto num = [&](const char* p_key) { return cJSON_GetObjectItemCaseSensitive(p_mark.get(), p_key)->valuedouble; };
  EXPECT_EQ(num("behind"), 0) << "the install left the unit marked: it would make its peer pull back";
  EXPECT_EQ(num("owed"), 0);
  EXPECT_EQ(num("took"), static_cast<double>(n_now));
  EXPECT_EQ(num("pullInstalled"), 1);
  str_reply.clear();
  Device::get_device_mode("", str_reply);
  EXPECT_NE(str_reply.find("\"replacedConf\":\"" + str_kept + "\""), std::string::npos) << str_reply;
}

TEST_F(BackupLoop, WhileItPullsTheUnitNeitherRunsNorAnswersThePeersMirroredWrites) {
  start(1, "");
  device_mode_data_t& m = mode();
  // master_mode_switch stands for an operator's write: its effect shows.
  const char* p_write = "/quelm/v1/centralctrl/master_mode_switch";
  m.n_pulling = 1;
  EXPECT_FALSE(peer_.request(p_write, "{}")) << "answered while pulling";
  EXPECT_EQ(m.n_self_count.load(), 0u) << "run while pulling: the install would undo it";
  // What the link and the packing send still runs.
  EXPECT_TRUE(peer_.request(BACKUP_URI_THRESHOLD, "[]"));
  EXPECT_TRUE(peer_.request(BACKUP_URI_CLOCK_SYNC, "{\"nodeId\":0}"));
  m.n_pulling = 0;
  EXPECT_TRUE(peer_.request(p_write, "{}"));
  EXPECT_EQ(m.n_self_count.load(), 1u);
}

TEST_F(BackupLoop, AMarkFileThatCannotBeReadReadsAsMarked) {
  // Kept as ".bad" by the reader; the peer may lack writes of this unit,
  // and one pull too many is the cheaper fault.
  start(0, "{\"behind\":");
  device_mode_data_t& m = mode();
  EXPECT_TRUE(m.st_mark.marked());
  EXPECT_EQ(m.st_mark.n_at.load(), 0u) << "its time is unknown";
  EXPECT_TRUE(root_->exists(std::string(BACKUP_MARK_PATH) + ".bad"));
  EXPECT_NE(root_->get(BACKUP_MARK_PATH).find("\"behind\":1"), std::string::npos) << "stored again, readable";
  // The heartbeat tells the mark, without a time.
  ASSERT_TRUE(cycles(2));
  const std::string str_hb = peer_.last_heartbeat();
  EXPECT_NE(str_hb.find("\"behind\":1"), std::string::npos) << str_hb;
  EXPECT_EQ(str_hb.find("behindAt"), std::string::npos) << str_hb;
  stop_unit();
  // No file at all: unmarked.
  std::filesystem::remove(root_->disk(BACKUP_MARK_PATH));
  start(0, "");
  EXPECT_FALSE(m.st_mark.marked());
}

TEST_F(BackupLoop, TheHeartbeatCarriesBothRolesAndTheMarksBothWays) {
  // A master marked for a write its peer missed, whose last install held
  // the peer's mark 9001.
  const uint64_t n_wall_before = backup_wall_ms();
  start(0, "{\"behind\":1,\"behindAt\":5000,\"behindId\":5001,\"owed\":0,\"took\":9001}");
  device_mode_data_t& m = mode();
  ASSERT_TRUE(cycles(2));
  mio_json_ptr p_hb(cJSON_Parse(peer_.last_heartbeat().c_str()));
  ASSERT_TRUE(p_hb) << peer_.last_heartbeat();
  auto num = [&](const char* p_key) {
    const cJSON* p = cJSON_GetObjectItemCaseSensitive(p_hb.get(), p_key);
    return cJSON_IsNumber(p) ? p->valuedouble : -1;
  };
  EXPECT_EQ(num("modeCount"), 0);
  EXPECT_EQ(num("realMode"), 0);
  EXPECT_EQ(num("storedMode"), 0);
  EXPECT_EQ(num("behind"), 1);
  EXPECT_EQ(num("behindAt"), 5000);
  EXPECT_EQ(num("behindId"), 5001);
  EXPECT_EQ(num("took"), 9001);
  // Its age, from the stored wall time across the start, then on the
  // link's clock.
  EXPECT_GE(num("behindAge"), static_cast<double>(n_wall_before - 5000));
  EXPECT_LE(num("behindAge"), static_cast<double>(backup_wall_ms() - 5000 + 600000));
  // The peer, a backup standing by, tells all of its own: its mark is the
  // one this unit already installed, and it installed this unit's.
  peer_.tell("{\"modeCount\":0,\"realMode\":1,\"storedMode\":1,\"behind\":1,\"behindAt\":9000,\"behindId\":9001,"
             "\"behindAge\":700,\"took\":5001}");
  ASSERT_TRUE(within([&] { return m.n_peer_took == 5001; }));
  // The peer's age, a stamp on this unit's clock as it came.
  EXPECT_EQ(m.n_peer_tells_age.load(), 1);
  EXPECT_EQ(backup_stamp_age(m.n_peer_behind_stamp, static_cast<int64_t>(backup_link_now_ms())), 700);
  EXPECT_EQ(m.n_peer_real_mode.load(), 1);
  EXPECT_EQ(m.n_peer_set_mode.load(), 1);
  EXPECT_EQ(m.n_peer_behind.load(), 1);
  EXPECT_EQ(m.n_peer_behind_at.load(), 9000u);
  EXPECT_EQ(m.n_peer_behind_id.load(), 9001u);
  ASSERT_TRUE(cycles(3));
  EXPECT_FALSE(m.st_mark.marked()) << "the peer named this unit's mark as installed";
  EXPECT_EQ(peer_.last_heartbeat().find("behind"), std::string::npos) << peer_.last_heartbeat();
  EXPECT_FALSE(m.acting_backup());
  EXPECT_EQ(peer_.received(code_of(BACKUP_URI_FILE_SYNC)), 0) << "pulled for a mark it already installed";
}

TEST_F(BackupLoop, BesideAPeerTellingTheSameConfiguredRoleTheLowerAddressDrivesWithoutAWait) {
  // Both configured backups (a change of role posted to the peer only so
  // far), equal counters, no mark: this unit has the lower address.
  start(1, "");
  device_mode_data_t& m = mode();
  peer_.tell("{\"modeCount\":0,\"realMode\":1,\"storedMode\":1}");
  ASSERT_TRUE(within([&] { return m.n_peer_set_mode == 1; }));
  ASSERT_TRUE(cycles(3));
  EXPECT_FALSE(m.acting_backup()) << "two backups standing by";
  EXPECT_EQ(m.n_wait_timeline_flag.load(), 0) << "a hand-back wait beside a peer of its own role";
  // The same peer telling the master's role: this unit is its backup and
  // hands back once its wait ends.
  peer_.answer(code_of(BACKUP_URI_RECOVER), "");
  peer_.tell("{\"modeCount\":0,\"realMode\":1,\"storedMode\":0}");
  ASSERT_TRUE(within([&] { return m.n_peer_set_mode == 0; }));
  ASSERT_TRUE(cycles(3));
  EXPECT_EQ(m.n_wait_timeline_flag.load(), 1) << "the backup in charge beside its master starts the wait";
  // The peer lost: what it told of its configured role goes with it (a
  // change of role may be posted to it meanwhile), so the reconnect does
  // not decide on it.
  peer_.b_answer_hb = false;
  ASSERT_TRUE(moving([&] { return m.n_connect_state == 0; }));
  EXPECT_EQ(m.n_peer_set_mode.load(), BACKUP_ROLE_UNKNOWN);
}
