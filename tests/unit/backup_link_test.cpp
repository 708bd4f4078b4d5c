// The redundancy link: frames, sequence ids, the senders against a peer
// socket, the receivers of the monitor and threshold sync, and the
// configuration pull. Tests that use the fixed ports run in a network
// namespace of their own with an eth0 (one end of a veth pair) and no default route.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/backup/backup.h"
#include "device/device.h"
#include "order/order.h"
#include "shell_run.h"
#include "support/backup_frames.h"
#include "support/link_up.h"
#include "support/temp_board_root.h"
#include "trigger_event/rule_var.h"
#include "unix/sdk_frame.h"

namespace {

// All three addresses share one /24, so the two ends of the veth pair reach each other with no
// route. k_peer and k_other both end up on peer0, which lets a test send the same frame from the
// configured peer or from a stranger, told apart by the source address.
const char* const k_own = "10.77.0.1";
const char* const k_peer = "10.77.0.2";
const char* const k_other = "10.77.0.3";

using backuptest::bytes_t;
using backuptest::rd16;
using backuptest::rd32;
using backuptest::reply_frame;
using backuptest::request_frame;


// The socket belongs to the network namespace of the calling thread, so one for k_peer or k_other
// has to be opened through in_peer; elsewhere the address is not local and bind fails, giving -1.
// Port 0 lets the kernel choose a free port.
int udp_socket(const char* p_ip, uint16_t n_port) {
  const int n_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in st{};
  st.sin_family = AF_INET;
  st.sin_port = htons(n_port);
  inet_pton(AF_INET, p_ip, &st.sin_addr);
  if (bind(n_fd, reinterpret_cast<sockaddr*>(&st), sizeof(st)) != 0) {
    close(n_fd);
    return -1;
  }
  // Bounds a plain recv to 2 s, so a datagram that does not come ends as a failed expectation and
  // not as a hung test.
  timeval tv{2, 0};
  setsockopt(n_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  return n_fd;
}

// One datagram within n_ms, or empty.
bytes_t recv_within(int n_fd, int n_ms) {
  // Splits the milliseconds into the two fields of timeval: 1500 becomes 1 s and 500000 us. n_ms
  // must be above 0, because a zero timeout means to wait without end.
  timeval tv{n_ms / 1000, (n_ms % 1000) * 1000};
  setsockopt(n_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  // Larger than the 65507 bytes that a UDP datagram over IPv4 can carry, so no frame is cut and
  // the tests may compare exact sizes.
  bytes_t buf(65535);
  const ssize_t n = recv(n_fd, buf.data(), buf.size(), 0);
  // A timeout, an error and a datagram of no bytes all come out as an empty vector. No frame is
  // that short, since a header alone takes 40 bytes.
  buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return buf;
}

// The source address is the one the socket was bound to, so the choice of n_fd decides who the
// receiver takes the sender to be. The result of sendto is not reported; callers look at what the
// datagram brings about.
void send_to(int n_fd, const bytes_t& b, const char* p_ip, uint16_t n_port) {
  sockaddr_in st{};
  st.sin_family = AF_INET;
  st.sin_port = htons(n_port);
  inet_pton(AF_INET, p_ip, &st.sin_addr);
  sendto(n_fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&st), sizeof(st));
}

// Descriptor of the peer's namespace, -1 until private_net has opened one. The open descriptor
// keeps that namespace alive after the thread that made it has ended.
int g_peer_ns = -1;

// Runs fn on a thread inside the peer's namespace (sockets it opens stay
// there).
void in_peer(const std::function<void()>& fn) {
  // setns moves only the calling thread, so a short-lived thread goes over and the test's own
  // thread stays where it is. The join lets fn capture locals by reference. If setns fails, fn
  // does not run and a descriptor it should have set keeps its -1.
  std::thread([&] {
    if (setns(g_peer_ns, CLONE_NEWNET) == 0) fn();
  }).join();
}

// A fresh network namespace for this thread whose eth0 is one end of a veth
// pair; the other end lies in a second namespace holding the peer's and a
// stranger's addresses (sockets there via in_peer). No route leads out.
std::string private_net() {
  // Moves this thread alone; threads it starts later inherit the new namespace, and so do their
  // sockets. It needs the right to create namespaces. The callers turn a returned text into a
  // skipped test, and an empty string means success.
  if (unshare(CLONE_NEWNET) != 0) return std::string("unshare: ") + strerror(errno);
  // Both ends of the pair are created in this namespace. peer0 is moved only later, when the
  // second namespace exists.
  const std::vector<std::vector<std::string>> steps = {
      {"ip", "link", "set", "lo", "up"},
      {"ip", "link", "add", "eth0", "type", "veth", "peer", "name", "peer0"},
      {"ip", "addr", "add", std::string(k_own) + "/24", "dev", "eth0"},
      {"ip", "link", "set", "eth0", "up"},
  };
  for (const auto& s : steps)
    if (shell_run(s) != 0) return "ip " + s[1] + " " + s[2] + " failed";
  std::string str_err;
  std::mutex lock;
  std::condition_variable cv;
  // Tells how far the peer thread is, under lock: 0 while it is starting, -1 when it could not get
  // a namespace, otherwise its thread id, which names the namespace to move peer0 into.
  pid_t n_tid = 0;
  bool b_moved = false;
  std::thread peer([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      std::lock_guard<std::mutex> g(lock);
      str_err = "unshare peer";
      n_tid = -1;
      cv.notify_all();
      return;
    }
    if (g_peer_ns >= 0) close(g_peer_ns);
    // thread-self and not self: /proc/self/ns/net would give the namespace of the main thread,
    // while unshare has changed only this one.
    g_peer_ns = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    std::unique_lock<std::mutex> lk(lock);
    n_tid = static_cast<pid_t>(syscall(SYS_gettid));
    cv.notify_all();
    // The thread has to stay alive until peer0 has arrived, because /proc/<tid>/ns/net goes away
    // with it. The wait gives up the lock, so the outer thread can see n_tid and do the move.
    cv.wait(lk, [&] { return b_moved; });
    // The addresses are set after the move, since an interface loses its addresses and goes down
    // when it changes namespace.
    const std::vector<std::vector<std::string>> peer_steps = {
        {"ip", "link", "set", "lo", "up"},
        {"ip", "addr", "add", std::string(k_peer) + "/24", "dev", "peer0"},
        {"ip", "addr", "add", std::string(k_other) + "/24", "dev", "peer0"},
        {"ip", "link", "set", "peer0", "up"},
    };
    for (const auto& s : peer_steps)
      if (shell_run(s) != 0) str_err = "peer ip " + s[1] + " failed";
  });
  {
    std::unique_lock<std::mutex> lk(lock);
    // The predicate covers the case where the peer thread has already notified before this wait
    // begins.
    cv.wait(lk, [&] { return n_tid != 0; });
    if (n_tid > 0 && shell_run({"ip", "link", "set", "peer0", "netns", "/proc/" + std::to_string(n_tid) + "/ns/net"}) != 0)
      str_err = "ip link set netns failed";
    // Set even when the move failed or n_tid is -1, so a waiting peer thread is released and the
    // join below can return. Its own steps may then fail too and replace the text in str_err.
    b_moved = true;
    cv.notify_all();
  }
  peer.join();
  // Checked last because one end of a veth pair has carrier only when the other end is up as well.
  if (str_err.empty() && !nettest::link_up("eth0")) str_err = "eth0 not up";
  return str_err;
}

// Atomic because the test's thread moves the time while a sending thread reads it through
// fake_clock. The time stands still unless a test adds to it.
std::atomic<uint64_t> g_fake_ms{0};
uint64_t fake_clock() { return g_fake_ms.load(); }

// Runs the real receive threads of this unit against two sockets that play the peer. The namespace
// comes first in SetUp, since sockets and threads belong to the namespace they are created in. The
// settings live in the Device singleton and outlast a test, so SetUp writes them anew each time.
class BackupLink : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = private_net();
    // The skip returns from SetUp at once and leaves b_ready_ false, but TearDown still runs and
    // has to cope with that.
    if (!why.empty()) GTEST_SKIP() << "no private network: " << why;
    Device* p_dev = Device::get_instance();
    {
      std::lock_guard<std::mutex> g(p_dev->st_ethinfo_lock);
      p_dev->st_ethinfo.assign(1, net_info_t());
      p_dev->st_ethinfo[0].ip = k_own;
    }
    device_mode_data_t& m = p_dev->st_mode_data;
    m.set_ips(k_peer, k_own);  // this unit is the configured backup
    // A socket stays in the namespace it was opened in, so descriptors left by an earlier test
    // would not reach this test's eth0. exchange(-1) hands over the number and marks the channel
    // as closed in one step.
    for (std::atomic<int32_t>* p_fd : {&m.n_heartbeat_fd, &m.n_sync_fd})
      if (*p_fd >= 0) close(p_fd->exchange(-1));
    ASSERT_EQ(backup_transfer_init(), 0);
    // Set before the threads start, because they run only while the flag is up; clearing it is how
    // TearDown ends them. Configured mode 1 with real mode 0 makes this unit a configured backup
    // that is currently in charge.
    m.n_mode_flag = 1;
    m.n_device_mode = 1;
    m.n_current_real_mode = 0;
    ASSERT_EQ(backup_recv_threads_start(), 0);
    while (m.n_recv_create_flag == 0) usleep(1000);
    in_peer([this] {
      peer_sync_ = udp_socket(k_peer, BACKUP_SYNC_PORT);
      peer_hb_ = udp_socket(k_peer, BACKUP_HEARTBEAT_PORT);
    });
    ASSERT_GE(peer_sync_, 0);
    ASSERT_GE(peer_hb_, 0);
    // Comes last, so TearDown touches the threads and the peer sockets only after a complete
    // SetUp.
    b_ready_ = true;
  }
  void TearDown() override {
    if (!b_ready_) return;
    // The clock hook is global. Without this a later test would wait on a time that no one moves
    // forward.
    backup_link_set_clock(nullptr);
    device_mode_data_t& m = Device::get_instance()->st_mode_data;
    m.n_mode_flag = 0;
    while (m.n_recv_create_flag != 0) usleep(1000);
    // The flag tells only that the first loop has ended; the other sees the
    // mode within a cycle of 10 ms. Taking the locks it reads under then
    // orders its last reads before the process's exit frees what they read.
    usleep(100 * 1000);
    Device* p_dev = Device::get_instance();
    { std::lock_guard<std::mutex> g(p_dev->st_ethinfo_lock); }
    { std::lock_guard<std::mutex> g(m.ip_lock); }
    close(peer_sync_);
    close(peer_hb_);
  }

  // Sends on the sync channel from another thread; the result later.
  struct pending_t {
    // Has to be joined before the struct goes out of scope, as the destructor of a joinable
    // std::thread ends the process.
    std::thread t;
    // 1 stands for "still running", which is how tests see that a sender is waiting. A finished
    // send stores an error code or the length of the reply, so replies in these tests are kept
    // longer than one byte to stay distinct.
    std::atomic<int32_t> n_ret{1};
    std::string str_reply;
  };
  void send_async(pending_t* p, const std::string& str_uri, const std::string& str_body) {
    // The strings are captured by value because the caller's temporaries are gone before the
    // thread reads them. Only the pending_t itself must outlive the thread.
    p->t = std::thread([p, str_uri, str_body] {
      bytes_t reply(BACKUP_BUF_LEN);
      const int32_t n = Device::backup_sync_send(reinterpret_cast<const int8_t*>(str_body.data()),
                                                 static_cast<uint32_t>(str_body.size()), str_uri, reply.data());
      // A positive result is the number of reply bytes: "done" gives 4. str_reply is a plain
      // string, so it may be read only after the join.
      if (n > 0) p->str_reply.assign(reinterpret_cast<const char*>(reply.data()), n);
      p->n_ret = n;
    });
  }

  int peer_sync_ = -1;
  int peer_hb_ = -1;
  bool b_ready_ = false;
};

}  // namespace

TEST(BackupFrame, OneCounterForBothChannelsWrapsTwiceToZero) {
  backup_seqid_set(0);
  EXPECT_EQ(rd32(request_frame("", 1), 22), 0u);
  EXPECT_EQ(rd32(request_frame("", 1), 22), 1u);
  // Ids use 31 bits, as the top bit marks a reply. From 0x7FFFFFFE the next id is 0, the one after
  // it 0 again, and only then 1, so the id 0 is given out twice at each wrap.
  backup_seqid_set(0x7FFFFFFE);
  std::vector<uint32_t> ids;
  for (int i = 0; i < 4; i++) ids.push_back(rd32(request_frame("x", 2), 22));
  EXPECT_EQ(ids, (std::vector<uint32_t>{0x7FFFFFFE, 0, 0, 1}));
}

// Pins the byte layout of a request: magic at 0, frame length at 16, the two checksums at 18 and
// 20, sequence id at 22, command at 32, data length at 38, and the data from 40 on.
TEST(BackupFrame, EmptyBodyIsFortyBytesAndPassesTheCheck) {
  backup_seqid_set(5);
  const bytes_t f = request_frame("", 0xfff02);
  ASSERT_EQ(f.size(), 40u);
  EXPECT_EQ(rd32(f, 0), SDK_FRAME_MAGIC);
  // The frame length counts from offset 22 to the end: 40 - 22 = 18 for an empty body, and 20 for
  // a body of "{}".
  EXPECT_EQ(rd16(f, 16), 18);
  EXPECT_EQ(rd32(f, 32), 0xfff02u);
  EXPECT_EQ(rd16(f, 38), 0);
  EXPECT_EQ(rd16(f, 18), calculateCRC16(reinterpret_cast<const uint8_t*>(f.data()) + 22, 18));
  // This checksum covers the first 20 bytes, and with them the other checksum at 18. So the one at
  // 18 must be in place before this one is computed.
  EXPECT_EQ(rd16(f, 20), calculateCRC16(reinterpret_cast<const uint8_t*>(f.data()), 20));
  // Starts at a value that no frame type here has, so the 0 expected below proves that the check
  // wrote it.
  uint8_t n_type = 9;
  uint32_t n_seq = 0;
  EXPECT_EQ(device_data_packet_check_process(f.data(), 40, &n_type, &n_seq), 0);
  EXPECT_EQ(n_type, 0);
  EXPECT_EQ(n_seq, 5u);
  bytes_t big(BACKUP_BUF_LEN);
  uint32_t n_unused = 0;
  // One byte over the limit yields length 0 and no frame. The limit is what fits one datagram
  // beside the header: 65507 - 40 = 65467 bytes.
  EXPECT_EQ(backup_packet_data(big.data(), big.data(), BACKUP_DATA_MAX + 1, 1, &n_unused), 0u);
}

// Each refused case spoils a good frame in a single place and must give 4, while a null pointer
// gives 3. The last part shows that a reply passes the same check, with type 1.
TEST(BackupFrame, CheckRefusesShortForeignAndMislengthFrames) {
  const bytes_t good = request_frame("{}", 0xfff05);
  bytes_t magic = good;
  magic[0] = 'X';
  bytes_t len = good;
  len[16] = 3;
  const struct {
    const char* p_name;
    bytes_t b;
    uint16_t n_len;
    int32_t n_want;
  } cases[] = {
      {"39 bytes", good, 39, 4},
      {"magic", magic, static_cast<uint16_t>(magic.size()), 4},
      {"n_frame_len", len, static_cast<uint16_t>(len.size()), 4},
      {"good", good, static_cast<uint16_t>(good.size()), 0},
  };
  // The two output pointers may be null when only the verdict is wanted.
  for (const auto& c : cases) EXPECT_EQ(device_data_packet_check_process(c.b.data(), c.n_len, nullptr, nullptr), c.n_want) << c.p_name;
  EXPECT_EQ(device_data_packet_check_process(nullptr, 40, nullptr, nullptr), 3);
  bytes_t reply = reply_frame(good, "ok");
  uint8_t n_type = 0;
  uint32_t n_seq = 0;
  ASSERT_EQ(device_data_packet_check_process(reply.data(), static_cast<uint16_t>(reply.size()), &n_type, &n_seq), 0);
  EXPECT_EQ(n_type, 1);
  // The check hands back the id without its reply bit, so the id of a reply compares equal to that
  // of the request it answers.
  EXPECT_EQ(n_seq, rd32(good, 22));
}

// Two outcomes without a datagram are told apart. A path that is not for the peer is no failure
// and gives 0; a body that is too long or a peer address that is not dotted IPv4 gives
// BACKUP_ERR_SEND.
TEST_F(BackupLink, SendsNothingForGetPathsOversizedDataOrNoPeerAddress) {
  const std::string big(BACKUP_DATA_MAX + 1, 'a');
  struct {
    const char* p_uri;
    std::string str_body;
    const char* p_peer;
    int32_t n_want;
  } cases[] = {
      {"/quelm/v1/centralctrl/device_mode_get", "{}", k_peer, 0},
      {"/quelm/v1/no/such/path", "{}", k_peer, 0},
      {BACKUP_URI_MONITOR, big, k_peer, BACKUP_ERR_SEND},
      {BACKUP_URI_MONITOR, "{}", "", BACKUP_ERR_SEND},  // an unconfigured unit
      {BACKUP_URI_MONITOR, "{}", "peer.example", BACKUP_ERR_SEND},
  };
  device_mode_data_t& m = Device::get_instance()->st_mode_data;
  for (const auto& c : cases) {
    m.set_ips(c.p_peer, k_own);
    bytes_t reply(BACKUP_BUF_LEN);
    EXPECT_EQ(Device::backup_sync_send(reinterpret_cast<const int8_t*>(c.str_body.data()),
                                       static_cast<uint32_t>(c.str_body.size()), c.p_uri, reply.data()),
              c.n_want)
        << c.p_uri << " " << c.p_peer;
  }
  // One wait after the loop covers all the cases, because a datagram sent to the peer in any of
  // them would still be queued on this socket.
  EXPECT_TRUE(recv_within(peer_sync_, 200).empty());
}

TEST_F(BackupLink, ReplyReachesTheSenderAndBadRepliesDoNot) {
  // A good reply, one whose n_data_len passes its bytes, and one from
  // another address.
  struct {
    const char* p_name;
    // -1 leaves the true data length in the frame. 200 claims 200 bytes although "done" has 4,
    // which the receiver must not believe.
    int n_len_field;
    bool b_stranger;
    int32_t n_want;
  } cases[] = {
      {"good", -1, false, 4},
      {"length past bytes", 200, false, BACKUP_ERR_TIMEOUT},
      {"stranger", -1, true, BACKUP_ERR_TIMEOUT},
  };
  int n_stranger = -1;
  // A second address inside the peer's namespace, so its datagram arrives over the same link and
  // differs in where it comes from.
  in_peer([&] { n_stranger = udp_socket(k_other, 0); });
  // The wait's clock stands until a bad reply has had its chance, so a
  // loaded machine cannot time the good one out.
  g_fake_ms = 1000;
  backup_link_set_clock(fake_clock);
  for (const auto& c : cases) {
    pending_t p;
    send_async(&p, BACKUP_URI_MONITOR, "{\"data\":[]}");
    const bytes_t req = recv_within(peer_sync_, 2000);
    // 40 bytes of header and the 11 characters of {"data":[]}.
    ASSERT_EQ(req.size(), 40u + 11u) << c.p_name;
    EXPECT_EQ(rd32(req, 32), 0xfff07u);
    const bytes_t rep = reply_frame(req, "done", c.n_len_field);
    if (c.b_stranger) {
      send_to(n_stranger, rep, k_own, BACKUP_SYNC_PORT);
    } else {
      send_to(peer_sync_, rep, k_own, BACKUP_SYNC_PORT);
    }
    if (c.n_want < 0) {
      usleep(50 * 1000);
      // 301 ms is just past the sender's wait of 300 ms. The real 50 ms before it give the receive
      // thread time to look at the bad reply first, so the timeout shows that the reply was
      // refused and not merely late.
      g_fake_ms += 301;
    }
    p.t.join();
    EXPECT_EQ(p.n_ret.load(), c.n_want) << c.p_name;
    if (c.n_want > 0) {
      EXPECT_EQ(p.str_reply, "done");
    }
  }
  close(n_stranger);
}

TEST_F(BackupLink, WaitFollowsTheMonotonicClockAndIgnoresSpuriousWakeups) {
  g_fake_ms = 1000;
  backup_link_set_clock(fake_clock);
  // First an exchange that leaves an old reply behind.
  pending_t first;
  // The answered request supplies a well-formed reply with an outdated sequence id, which is
  // played back below while another request is waiting.
  send_async(&first, BACKUP_URI_MONITOR, "{}");
  const bytes_t old_req = recv_within(peer_sync_, 2000);
  ASSERT_FALSE(old_req.empty());
  send_to(peer_sync_, reply_frame(old_req, "old"), k_own, BACKUP_SYNC_PORT);
  first.t.join();
  ASSERT_EQ(first.str_reply, "old");

  pending_t p;
  send_async(&p, BACKUP_URI_MONITOR, "{}");
  const bytes_t req = recv_within(peer_sync_, 2000);
  ASSERT_FALSE(req.empty());
  device_mode_data_t& m = Device::get_instance()->st_mode_data;
  // Wake-ups without the reply, the old reply again, and real time well
  // past 300 ms while the monotonic clock stands: still waiting.
  for (int i = 0; i < 5; i++) {
    // Wakes the sender with nothing to collect. The five rounds take 600 ms of real time, twice
    // the wait, so a sender that trusted a wake-up or the wall clock would have returned by the
    // check after the loop.
    m.st_send_sync_wait_signal.notify_all();
    send_to(peer_sync_, reply_frame(old_req, "old"), k_own, BACKUP_SYNC_PORT);
    usleep(120 * 1000);
  }
  EXPECT_EQ(p.n_ret.load(), 1);
  // 1000 + 299 is still inside the 300 ms. The step of 2 further down makes it 301 and ends the
  // wait. No one signals the condition variable after either step, so the sender has to look at
  // the clock by itself.
  g_fake_ms += 299;
  usleep(50 * 1000);
  EXPECT_EQ(p.n_ret.load(), 1);
  g_fake_ms += 2;
  p.t.join();
  EXPECT_EQ(p.n_ret.load(), BACKUP_ERR_TIMEOUT);
}

TEST_F(BackupLink, RequestsFromThePeerRunTheirRouteAndOthersRunNothing) {
  // A threshold message from a stranger, a mislengthed one and a 39-byte
  // cut do nothing; the peer's own is applied and answered.
  conditional_variable_clear_process();
  const std::string str_body = "[{\"deviceId\":\"d1\",\"cmd_id\":1,\"cmd_type\":2,\"conditional_type\":8,\"conditional_data\":5}]";
  const bytes_t req = request_frame(str_body, 0xfff08);
  bytes_t cut(req.begin(), req.begin() + 39);
  bytes_t mislength = req;
  // The length field now claims one byte more than was sent, while everything else stays as in the
  // good request.
  mislength[16]++;
  int n_stranger = -1;
  // Bound to the same port as the peer's socket, so nothing but the address sets the two senders
  // apart.
  in_peer([&] { n_stranger = udp_socket(k_other, BACKUP_SYNC_PORT); });
  send_to(n_stranger, req, k_own, BACKUP_SYNC_PORT);
  send_to(peer_sync_, cut, k_own, BACKUP_SYNC_PORT);
  send_to(peer_sync_, mislength, k_own, BACKUP_SYNC_PORT);
  EXPECT_TRUE(recv_within(n_stranger, 300).empty());
  EXPECT_TRUE(recv_within(peer_sync_, 100).empty());
  EXPECT_TRUE(g_conditional_variable_list.empty());
  send_to(peer_sync_, req, k_own, BACKUP_SYNC_PORT);
  const bytes_t rep = recv_within(peer_sync_, 2000);
  // The threshold handler leaves its reply text empty, so the answer is a bare header.
  ASSERT_EQ(rep.size(), 40u);
  // A reply carries the id of its request with the top bit set, which is how the sender matches
  // the two.
  EXPECT_EQ(rd32(rep, 22), rd32(req, 22) | 0x80000000u);
  // The list is filled by the receive thread, so it is read under the lock that its writers share.
  pthread_mutex_lock(&g_conditional_variable_list_operation_lock);
  EXPECT_EQ(g_conditional_variable_list.size(), 1u);
  pthread_mutex_unlock(&g_conditional_variable_list_operation_lock);
  close(n_stranger);
  // The list is global to the process; what stays in it would show up in the tests that run later.
  conditional_variable_clear_process();
}

namespace {

// UDP InErrors of this thread's namespace: datagrams refused by a socket
// filter count there (and those dropped for a full queue).
uint64_t udp_in_errors() {
  std::ifstream f("/proc/thread-self/net/snmp");
  std::string str_line, str_head;
  while (std::getline(f, str_line)) {
    // The file has two lines that start with "Udp:", first the column names and then the values.
    // The colon in the prefix keeps the UdpLite lines out.
    if (str_line.rfind("Udp:", 0) != 0) continue;
    if (str_head.empty()) {
      str_head = str_line;
      continue;
    }
    // Names and values are read in step, so the column is found by its name and its position does
    // not matter. Both lines begin with the word "Udp:", which keeps the pairs aligned.
    std::istringstream names(str_head), values(str_line);
    std::string str_name, str_value;
    while (names >> str_name && values >> str_value)
      if (str_name == "InErrors") return std::stoull(str_value);
  }
  return 0;
}

}  // namespace

TEST_F(BackupLink, FilterTakesOnlyThePeersDatagramsAndNoneWithoutAPeer) {
  // An empty list is a valid threshold message: it is answered but stores nothing, so it can be
  // sent in every case without changing the shared list.
  const bytes_t req = request_frame("[]", 0xfff08);
  int n_other = -1;
  in_peer([&] { n_other = udp_socket(k_other, BACKUP_SYNC_PORT); });
  ASSERT_GE(n_other, 0);
  device_mode_data_t& m = Device::get_instance()->st_mode_data;
  // The settings each step leaves, the sender, and whether the datagram
  // passes (answered) or is refused in the kernel (one more InErrors).
  const struct {
    const char* p_name;
    const char* p_peer;
    uint8_t n_flag;
    bool b_from_peer;
    bool b_taken;
  } cases[] = {
      {"the peer", k_peer, 1, true, true},
      {"a stranger", k_peer, 1, false, false},
      {"the new peer", k_other, 1, false, true},
      {"the old peer", k_other, 1, true, false},
      {"no usable address", "peer.example", 1, true, false},
      {"switched off", k_peer, 0, true, false},  // last: the threads end
  };
  for (const auto& c : cases) {
    m.set_ips(c.p_peer, k_own);
    m.n_mode_flag = c.n_flag;
    // The filter is built from the address and the flag, so it is renewed after both have been
    // stored.
    backup_peer_filter_update();
    const int n_fd = c.b_from_peer ? peer_sync_ : n_other;
    // Taken anew for each case, because the counter only grows and the refusals of earlier cases
    // are still in it.
    const uint64_t n_before = udp_in_errors();
    send_to(n_fd, req, k_own, BACKUP_SYNC_PORT);
    // The long limit costs nothing when the answer comes, since recv returns at once. For a
    // refused datagram the whole 300 ms of silence have to pass.
    EXPECT_EQ(recv_within(n_fd, c.b_taken ? 2000 : 300).empty(), !c.b_taken) << c.p_name;
    EXPECT_EQ(udp_in_errors() - n_before, c.b_taken ? 0u : 1u) << c.p_name;
  }
  close(n_other);
}

// Does without the fixture because the set-up itself has to fail here. The port is taken first,
// and then the senders and the receive threads must cope with having no sockets.
TEST(BackupLinkSetup, TakenPortGivesEverySendMinus4000) {
  const std::string why = private_net();
  if (!why.empty()) GTEST_SKIP() << "no private network: " << why;
  device_mode_data_t& m = Device::get_instance()->st_mode_data;
  for (std::atomic<int32_t>* p_fd : {&m.n_heartbeat_fd, &m.n_sync_fd})
    if (*p_fd >= 0) close(p_fd->exchange(-1));
  // Bound to the wildcard address, so it clashes with a bind to any local address on this port.
  const int n_taken = udp_socket("0.0.0.0", BACKUP_SYNC_PORT);  // no address reuse
  ASSERT_GE(n_taken, 0);
  EXPECT_EQ(backup_transfer_init(), BACKUP_ERR_BIND);
  // Only the sync port is taken, yet both channels must be left closed: the set-up is all or
  // nothing.
  EXPECT_LT(m.n_heartbeat_fd.load(), 0);
  EXPECT_LT(m.n_sync_fd.load(), 0);
  // With a usable peer address, the errors from both senders below can only come from the missing
  // sockets.
  m.set_ips(k_peer, k_own);
  bytes_t reply(BACKUP_BUF_LEN);
  EXPECT_EQ(Device::backup_sync_send(reinterpret_cast<const int8_t*>("{}"), 2, BACKUP_URI_MONITOR, reply.data()),
            BACKUP_ERR_SEND);
  EXPECT_EQ(Device::backup_heartbeat_send(reinterpret_cast<const int8_t*>("{}"), 2, BACKUP_URI_HEARTBEAT, reply.data()),
            BACKUP_ERR_SEND);
  // Receive threads idle and still end with the switch-off.
  m.n_mode_flag = 1;
  ASSERT_EQ(backup_recv_threads_start(), 0);
  while (m.n_recv_create_flag == 0) usleep(1000);
  // A non-zero count shows that switching off resets it. The count is read as soon as
  // n_recv_create_flag has dropped, so the thread must clear it before it lowers the flag.
  m.n_self_count = 3;
  m.n_mode_flag = 0;
  while (m.n_recv_create_flag != 0) usleep(1000);
  EXPECT_EQ(m.n_self_count.load(), 0u);
  close(n_taken);
}

// ---- Receivers of the monitor and threshold sync ----

TEST(BackupDataSync, ThresholdListAppendsReplacesAndSkipsValuelessTypes) {
  conditional_variable_clear_process();
  std::string str_reply;
  // value is raw JSON put in as it stands, so a text needs its own quotes; nullptr leaves the
  // member out altogether.
  const auto item = [](const char* id, int type, const char* value) {
    std::string s = std::string("{\"deviceId\":\"") + id + "\",\"cmd_id\":1,\"cmd_type\":2,\"conditional_type\":" +
                    std::to_string(type);
    if (value) s += std::string(",\"conditional_data\":") + value;
    return s + "}";
  };
  // -18 is for valid JSON of the wrong shape, here an object in place of the list, and -5 for text
  // that does not parse.
  EXPECT_EQ(Device::backup_sync_threshold_list_data("{\"a\":1}", str_reply), -18);
  EXPECT_EQ(Device::backup_sync_threshold_list_data("not json", str_reply), -5);
  // Type 8 takes an integer, 9 a text and 10 a floating-point number.
  EXPECT_EQ(Device::backup_sync_threshold_list_data("[" + item("a", 8, "5") + "," + item("b", 9, "\"x\"") + "]", str_reply), 0);
  // Replaced, then a type-12 item without a value skipped, then a new one.
  EXPECT_EQ(Device::backup_sync_threshold_list_data(
                "[" + item("a", 10, "2.5") + "," + item("s", 12, nullptr) + "," + item("c", 8, "7") + "]", str_reply),
            0);
  // A bad item stops there; the ones before stay applied.
  EXPECT_EQ(Device::backup_sync_threshold_list_data("[" + item("d", 8, "1") + "," + item("e", 8, nullptr) + "," +
                                                        item("f", 8, "1") + "]",
                                                    str_reply),
            -5);
  EXPECT_TRUE(str_reply.empty());
  std::vector<std::string> ids;
  pthread_mutex_lock(&g_conditional_variable_list_operation_lock);
  for (const auto& v : g_conditional_variable_list) ids.push_back(v.str_vi_device_id);
  const conditional_variable_t first = g_conditional_variable_list.front();
  pthread_mutex_unlock(&g_conditional_variable_list_operation_lock);
  // a and b come from the first list, c from the second and d from the third. a was replaced where
  // it stood and s was skipped. e had no value and ended the third list with -5, so f was not
  // reached.
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "d"}));
  // The replacement changed the type of a as well, from the integer 5 to the float 2.5.
  EXPECT_EQ(first.st_data.e_type, DATE_TYEP_FLOAT);
  EXPECT_FLOAT_EQ(first.st_data.f_data, 2.5f);
  conditional_variable_clear_process();
}

TEST(BackupDataSync, ThresholdValuesOfTheWrongJsonTypeStopNothing) {
  conditional_variable_clear_process();
  std::string str_reply;
  const auto item = [](const char* id, int type, const char* value) {
    return std::string("{\"deviceId\":\"") + id + "\",\"cmd_id\":1,\"cmd_type\":2,\"conditional_type\":" +
           std::to_string(type) + ",\"conditional_data\":" + value + "}";
  };
  // Numbers of another JSON type read as 0; a text that is none is skipped.
  const std::string str_list = "[" + item("i", 8, "\"12\"") + "," + item("f", 10, "[1]") + "," +
                               item("s", 9, "5") + "," + item("n", 8, "null") + "," + item("t", 9, "\"on\"") +
                               "," + item("v", 10, "2.5") + "]";
  EXPECT_EQ(Device::backup_sync_threshold_list_data(str_list, str_reply), 0);
  std::vector<std::string> ids;
  std::vector<conditional_variable_t> vars;
  pthread_mutex_lock(&g_conditional_variable_list_operation_lock);
  for (const auto& v : g_conditional_variable_list) ids.push_back(v.str_vi_device_id);
  vars.assign(g_conditional_variable_list.begin(), g_conditional_variable_list.end());
  pthread_mutex_unlock(&g_conditional_variable_list_operation_lock);
  // An assertion, because the indexes below rely on exactly these five entries. s is missing: its
  // type wants a text and it was given the number 5.
  ASSERT_EQ(ids, (std::vector<std::string>{"i", "f", "n", "t", "v"}));
  EXPECT_EQ(vars[0].st_data.e_type, DATE_TYEP_INT);
  EXPECT_EQ(vars[0].st_data.n_date, 0);
  EXPECT_EQ(vars[1].st_data.e_type, DATE_TYEP_FLOAT);
  EXPECT_FLOAT_EQ(vars[1].st_data.f_data, 0.0f);
  EXPECT_EQ(vars[2].st_data.n_date, 0);
  EXPECT_EQ(vars[3].st_data.str_data, "on");
  EXPECT_FLOAT_EQ(vars[4].st_data.f_data, 2.5f);
  conditional_variable_clear_process();
}

TEST(BackupDataSync, MonitorMessagesCheckShapeAndTheRemovalFlag) {
  std::string str_reply;
  // "data" that is there but no array gives -18; a missing "data" or a message that does not parse
  // gives -5.
  EXPECT_EQ(Device::backup_sync_monitor_data("{\"data\":{}}", str_reply), -18);
  EXPECT_EQ(Device::backup_sync_monitor_data("{}", str_reply), -5);
  EXPECT_EQ(Device::backup_sync_monitor_data("[", str_reply), -5);
  // A device that this unit does not know is no error as long as its entry is complete. The same
  // entry without device_data gives -5.
  EXPECT_EQ(Device::backup_sync_monitor_data("{\"data\":[{\"deviceId\":\"nobody\",\"state\":1,\"device_data\":[]}]}", str_reply), 0);
  EXPECT_EQ(Device::backup_sync_monitor_data("{\"data\":[{\"deviceId\":\"nobody\",\"state\":1}]}", str_reply), -5);
  // While this flag is up the message is accepted without a look at its entries, so even one that
  // lacks state and device_data returns 0. The flag is global and has to go back to 0 afterwards.
  g_monitor_list_operation_flag = 1;
  EXPECT_EQ(Device::backup_sync_monitor_data("{\"data\":[{\"deviceId\":\"x\"}]}", str_reply), 0);
  g_monitor_list_operation_flag = 0;
  EXPECT_TRUE(str_reply.empty());
}

// ---- The configuration pull ----

namespace {

// A one-request-at-a-time HTTP server on k_peer:8080.
class Fake_peer_web {
 public:
  Fake_peer_web() {
    // Only the creation has to happen in the peer's namespace. The socket stays there, so bind,
    // listen and accept work on it from any thread.
    in_peer([this] { fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); });
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in st{};
    st.sin_family = AF_INET;
    st.sin_port = htons(8080);
    inet_pton(AF_INET, k_peer, &st.sin_addr);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&st), sizeof(st)) == 0 && listen(fd_, 4) == 0;
    // Started in the body of the constructor, when all members exist, including those declared
    // after t_. If bind or listen failed, accept fails too and the thread ends by itself.
    t_ = std::thread([this] { serve(); });
  }
  ~Fake_peer_web() {
    stop_ = true;
    // Wakes a thread that is blocked in accept, which close alone does not do on Linux. An answer
    // under way is still finished, so the join can take as long as its delay.
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    t_.join();
  }
  // Sets what the next request gets. A request already being answered keeps the values it copied
  // under the lock.
  void answer(int n_status, const std::string& str_body, int n_delay_ms = 0) {
    std::lock_guard<std::mutex> g(lock_);
    status_ = n_status;
    body_ = str_body;
    delay_ms_ = n_delay_ms;
  }
  std::string last_path() {
    std::lock_guard<std::mutex> g(lock_);
    return path_;
  }
  bool ok() const { return ok_; }
  // True once no answer is under way (a delayed one holds the next request).
  bool idle_within(std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (busy_.load()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      usleep(10 * 1000);
    }
    return true;
  }

 private:
  void serve() {
    while (!stop_) {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      busy_ = true;
      std::string req;
      char buf[4096];
      // Searches everything received so far, since the blank line that ends the header may be
      // split over two reads.
      while (req.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(c, buf, sizeof(buf), 0);
        if (n <= 0) break;
        req.append(buf, n);
      }
      int status, delay;
      std::string body;
      {
        std::lock_guard<std::mutex> g(lock_);
        const size_t a = req.find(' ');
        // Takes the text between the first two spaces: "GET /x HTTP/1.1" gives "/x".
        path_ = a == std::string::npos ? "" : req.substr(a + 1, req.find(' ', a + 1) - a - 1);
        status = status_;
        body = body_;
        delay = delay_ms_;
      }
      // Sleeps without the lock, so answer() and last_path() do not have to wait for a delayed
      // reply.
      usleep(delay * 1000);
      std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\n\r\n";
      // In the late case the client has hung up by now. Without MSG_NOSIGNAL the write could raise
      // SIGPIPE and end the whole test program.
      send(c, head.data(), head.size(), MSG_NOSIGNAL);
      send(c, body.data(), body.size(), MSG_NOSIGNAL);
      close(c);
      busy_ = false;
    }
  }
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> busy_{false};
  std::thread t_;
  // Guards the status, the delay, the body and the path, which the test and the server thread
  // share.
  std::mutex lock_;
  int status_ = 200;
  int delay_ms_ = 0;
  std::string body_;
  std::string path_;
};

// Counts the calls of the end hook: none may come from a refused pull, and exactly one from the
// pull that installs.
std::atomic<int> g_ends{0};
void count_end() { g_ends++; }

// Every path under a folder with its content ("/" for folders), sorted.
std::string tree_of(const std::string& str_dir) {
  // Directory iteration has no fixed order; the sorted map makes two snapshots of the same tree
  // compare equal.
  std::map<std::string, std::string> m;
  for (const auto& e : std::filesystem::recursive_directory_iterator(str_dir)) {
    const std::string rel = e.path().string().substr(str_dir.size());
    if (e.is_directory()) {
      m[rel] = "/";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      m[rel] = ss.str();
    }
  }
  std::string out;
  for (const auto& kv : m) out += kv.first + "=" + kv.second + "\n";
  return out;
}

// A missing file reads as an empty string, so callers notice it by the content they expect.
std::string file_text(const std::string& str_path) {
  std::ifstream in(str_path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST(BackupPull, InstallsOnlyAGoodArchiveAndKeepsTheOwnCustomisation) {
  const std::string why = private_net();
  if (!why.empty()) GTEST_SKIP() << "no private network: " << why;
  boardtest::Temp_board_root root("chpull", {});
  const char* p_src = getenv("CTRLHUB_SOURCE_DIR");
  const std::string str_src = p_src ? p_src : CTRLHUB_SOURCE_DIR;
  ASSERT_EQ(shell_run({"bash", str_src + "/tools/board_root/layout.sh", root.root()}), 0);
  std::filesystem::create_directories(root.disk("/userdata/iot/conf/device"));
  std::filesystem::create_directories(root.disk("/userdata/iot/conf/custom"));
  // The model id an archive has to match. The name differs from the one in the peer's archive, so
  // the test can tell which of the two files is in place.
  root.put("/userdata/iot/conf/device/device.json", "{\"modelid\":29214,\"name\":\"own\"}");
  root.put("/userdata/iot/conf/custom/custom_file.json", "own custom");
  const std::string str_stage = root.disk("/stage");
  Fake_peer_web web;
  ASSERT_TRUE(web.ok());
  Device* p_dev = Device::get_instance();
  {
    std::lock_guard<std::mutex> g(p_dev->st_ethinfo_lock);
    p_dev->st_ethinfo.assign(1, net_info_t());
    p_dev->st_ethinfo[0].ip = k_own;
  }
  device_mode_data_t& m = p_dev->st_mode_data;
  m.n_device_mode = 1;  // a configured backup pulls from the master
  m.set_ips(k_peer, k_own);
  backup_set_end_hook(count_end);

  // Builds an archive from files {path: content} (content "->x": a link to
  // x) with the member list given, and returns its bytes.
  auto archive = [&](const std::map<std::string, std::string>& files, const std::vector<std::string>& members) {
    // Starts from an empty stage, otherwise files of the previous archive would end up in this
    // one.
    std::filesystem::remove_all(str_stage);
    for (const auto& kv : files) {
      const std::string p = str_stage + "/" + kv.first;
      std::filesystem::create_directories(std::filesystem::path(p).parent_path());
      if (kv.second.compare(0, 2, "->") == 0) {
        std::filesystem::create_symlink(kv.second.substr(2), p);
      } else {
        std::ofstream(p) << kv.second;
      }
    }
    std::vector<std::string> argv = {"tar", "-czf", root.disk("/a.tgz"), "-C", str_stage};
    argv.insert(argv.end(), members.begin(), members.end());
    EXPECT_EQ(shell_run(argv), 0);
    // The bytes are returned, not the path, because each call writes over the same archive file
    // while the table of cases holds many archives at once.
    return file_text(root.disk("/a.tgz"));
  };
  const std::map<std::string, std::string> good = {{"conf/device/device.json", "{\"modelid\":29214,\"name\":\"peer\"}"},
                                                   {"conf/custom/custom_file.json", "default"},
                                                   {"conf/trigger/t.json", "[1]"}};
  const std::string str_good = archive(good, {"conf"});
  auto with = [&](const std::string& k, const std::string& v) {
    std::map<std::string, std::string> f = good;
    f[k] = v;
    return f;
  };
  std::map<std::string, std::string> no_device = good;
  no_device.erase("conf/device/device.json");
  const struct {
    const char* p_name;
    std::string str_body;
    int n_status;
    int n_delay_ms;
    const char* p_fault;
    // -3 means that an archive arrived but was not installed, -1003 that none arrived whole and in
    // time.
    int32_t n_want;
  } refused[] = {
      {"other model", archive(with("conf/device/device.json", "{\"modelid\":1}"), {"conf"}), 200, 0, "", -3},
      {"no modelid", archive(with("conf/device/device.json", "{}"), {"conf"}), 200, 0, "", -3},
      {"no device.json", archive(no_device, {"conf"}), 200, 0, "", -3},
      {"symlink", archive(with("conf/device/link", "->/etc/passwd"), {"conf"}), 200, 0, "", -3},
      {"outside conf", archive(with("etc/x", "x"), {"conf", "etc"}), 200, 0, "", -3},
      {"truncated", str_good.substr(0, str_good.size() / 2), 200, 0, "", -3},
      {"custom copy fails", str_good, 200, 0, "copy_custom", -3},
      {"rename fails", str_good, 200, 0, "rename", -3},
      {"404", "", 404, 0, "", -1003},
      {"late", str_good, 200, 3000, "", -1003},  // 2 s past the pull's limit
  };
  const std::string str_conf = root.disk("/userdata/iot/conf");
  // The snapshot holds names and contents, so a half-done installation or a roll-back that misses
  // a file shows up as a difference after each case.
  const std::string str_before = tree_of(str_conf);
  for (const auto& c : refused) {
    web.answer(c.n_status, c.str_body, c.n_delay_ms);
    backup_set_pull_fault(c.p_fault);
    EXPECT_EQ(device_conf_file_sync_process(), c.n_want) << c.p_name;
    EXPECT_EQ(tree_of(str_conf), str_before) << c.p_name;
    EXPECT_EQ(g_ends.load(), 0) << c.p_name;
  }
  backup_set_pull_fault("");
  EXPECT_EQ(web.last_path(), "/quelm/v1/node/sync_file_get");

  // The client of the late case has given up, but the server is still asleep over its answer and
  // takes one request at a time. A pull started now would queue behind it and could run into its
  // own limit.
  ASSERT_TRUE(web.idle_within(std::chrono::seconds(30)));
  // A configured master held for the hand-back reads configured role 1 too:
  // it pulls from its peer all the same, not from its own "masterIp".
  m.set_ips(k_own, k_peer);
  web.answer(200, str_good);
  // Cleared so that the commands found in the log below were all run by the pull that succeeds.
  std::filesystem::remove(root.disk("/usr/process/stand-in/calls.log"));
  EXPECT_EQ(device_conf_file_sync_process(), 0);
  EXPECT_EQ(g_ends.load(), 1);
  EXPECT_EQ(root.get("/userdata/iot/conf/device/device.json"), "{\"modelid\":29214,\"name\":\"peer\"}");
  EXPECT_EQ(root.get("/userdata/iot/conf/trigger/t.json"), "[1]");
  // The archive brings "default" for this file; the unit's own text must survive the exchange. The
  // configuration that was replaced is kept whole in conf_bak.
  EXPECT_EQ(root.get("/userdata/iot/conf/custom/custom_file.json"), "own custom");
  EXPECT_EQ(root.get("/userdata/iot/conf_bak/device/device.json"), "{\"modelid\":29214,\"name\":\"own\"}");
  const std::string str_calls = root.get("/usr/process/stand-in/calls.log");
  EXPECT_NE(str_calls.find("sysconfig set sync_file 1"), std::string::npos) << str_calls;
  EXPECT_NE(str_calls.find("killall -9 lcdrun.sh"), std::string::npos) << str_calls;
  EXPECT_NE(str_calls.find("killall -9 Lcd"), std::string::npos) << str_calls;
  backup_set_end_hook(nullptr);
  m.set_ips("", "");
  m.n_device_mode = 0;
}

TEST_F(BackupLink, MirrorMarksThePeerForMissedWritesOfTheUnitInCharge) {
  // The mark's file in a private folder.
  boardtest::Temp_board_root root("chmirror", {"/userdata/iot"});
  backup_mark_load();  // none stored yet
  // The fixture's peer answers only where the case says so. Each case gives
  // the role the write began in and the one it ends in: the mirror, the
  // mark and the count go by the first.
  const std::string str_fits(BACKUP_DATA_MAX, ' ');
  const std::string str_over(BACKUP_DATA_MAX + 1, ' ');
  const std::string str_ok = "{\"code\":0}", str_failed = "{\"code\":-3,\"message\":\"\"}";
  struct role_t {
    uint8_t n_mode, n_real, n_hold, n_connect;
  };
  // The four numbers are configured mode, real mode, hold and connection to the peer.
  // k_backup_in_charge {1, 0, 0, 1} is thus a configured backup that acts as master with the peer
  // in reach, and k_holding {0, 1, 1, 1} a configured master that stands by on hold.
  const role_t k_master{0, 0, 0, 1}, k_alone{0, 0, 0, 0}, k_backup_in_charge{1, 0, 0, 1},
      k_backup_alone{1, 0, 0, 0}, k_standing_by{1, 1, 0, 1}, k_holding{0, 1, 1, 1};
  const char* const k_import = "/quelm/v1/project-file/import";
  struct {
    const char* p_name;
    role_t st_begun, st_now;
    bool b_get;
    const char* p_uri;
    const std::string* p_body;
    const std::string* p_reply;  // the answer here, nullptr not known yet (cloud)
    const char* p_answer;        // the peer's, nullptr none
    size_t n_datagram;           // bytes the peer receives, 0 none
    // The expected n_marked, the peer having missed a write, and n_unshared, a write accepted here
    // while this unit was not in charge. No case sets both.
    uint8_t n_behind, n_unshared;
    uint64_t n_counted;
  } cases[] = {
      {"one datagram, answered", k_master, k_master, false, BACKUP_URI_MONITOR, &str_fits, &str_ok, "", 65507, 0, 0, 1},
      {"over one datagram", k_master, k_master, false, BACKUP_URI_MONITOR, &str_over, &str_ok, nullptr, 0, 1, 0, 1},
      {"no answer", k_master, k_master, false, BACKUP_URI_MONITOR, &str_fits, &str_ok, nullptr, 65507, 1, 0, 1},
      {"peer lost", k_alone, k_alone, false, BACKUP_URI_MONITOR, &str_fits, &str_ok, nullptr, 0, 1, 0, 1},
      {"a GET", k_alone, k_alone, true, BACKUP_URI_MONITOR, &str_fits, &str_ok, nullptr, 0, 0, 0, 0},
      {"never mirrored", k_alone, k_alone, false, "/quelm/v1/centralctrl/master_mode_switch", &str_fits, &str_ok,
       nullptr, 0, 0, 0, 0},
      {"a configured backup in charge", k_backup_in_charge, k_backup_in_charge, false, BACKUP_URI_MONITOR, &str_over,
       &str_ok, nullptr, 0, 1, 0, 1},
      {"a configured backup in charge, alone", k_backup_alone, k_backup_alone, false, BACKUP_URI_MONITOR, &str_fits,
       &str_ok, nullptr, 0, 1, 0, 1},
      {"a backup standing by", k_standing_by, k_standing_by, false, BACKUP_URI_MONITOR, &str_fits, &str_ok, nullptr, 0,
       0, 1, 0},
      {"a holding master", k_holding, k_holding, false, BACKUP_URI_MONITOR, &str_fits, nullptr, nullptr, 0, 0, 1, 0},
      {"failed on a backup standing by", k_standing_by, k_standing_by, false, BACKUP_URI_MONITOR, &str_fits,
       &str_failed, nullptr, 0, 0, 0, 0},
      // The loop changed the role while the write ran.
      {"begun in charge, handed back since", k_backup_in_charge, k_standing_by, false, BACKUP_URI_MONITOR, &str_fits,
       &str_ok, nullptr, 65507, 1, 0, 1},
      {"begun in charge, standing by for a pull since", k_master, k_holding, false, BACKUP_URI_MONITOR, &str_fits,
       &str_ok, "", 65507, 0, 0, 1},
      {"begun standing by, in charge since", k_standing_by, k_backup_in_charge, false, BACKUP_URI_MONITOR, &str_fits,
       &str_ok, nullptr, 0, 0, 1, 0},
      // The peer ran it and refused it: a pull would not mend it.
      {"refused by the peer", k_master, k_master, false, "/quelm/v1/interface/irfile-export", &str_fits, &str_ok,
       "{\"code\":-3,\"message\":\"\"}", 65507, 0, 0, 1},
      // Uploads: their parts cannot travel.
      {"an import answered 0", k_master, k_master, false, k_import, &str_fits, &str_ok, nullptr, 0, 1, 0, 1},
      {"an import that failed here", k_master, k_master, false, k_import, &str_fits, &str_failed, nullptr, 0, 0, 0, 0},
      {"an import from the cloud (no parts)", k_master, k_master, false, k_import, &str_fits, nullptr, nullptr, 0, 0, 0,
       0},
      {"an import standing by", k_standing_by, k_standing_by, false, k_import, &str_fits, &str_ok, nullptr, 0, 0, 1, 0},
      {"a logo", k_master, k_master, false, "/quelm/v1/custom/logo", &str_fits, &str_ok, nullptr, 0, 0, 0, 0},
      {"a logo standing by", k_standing_by, k_standing_by, false, "/quelm/v1/custom/logo", &str_fits, &str_ok, nullptr,
       0, 0, 0, 0},
  };
  device_mode_data_t& m = Device::get_instance()->st_mode_data;
  auto set_role = [&m](const role_t& r) {
    m.n_device_mode = r.n_mode;
    m.n_current_real_mode = r.n_real;
    m.n_hold = r.n_hold;
    m.n_connect_state = r.n_connect;
  };
  for (const auto& c : cases) {
    m.st_mark.n_marked = 0;
    m.st_mark.n_unshared = 0;
    // The write counter is not reset between cases, so only its growth is compared.
    const uint64_t n_before = m.st_mark.n_writes;
    set_role(c.st_begun);
    {
      // The scope takes down the role as it is at this point. The role is changed right after, so
      // a mirror that looked at the current one would fail the "since" cases.
      backup_write_scope scope(!c.b_get);
      set_role(c.st_now);
      // The mirror call blocks until it is answered or its wait is over, so the peer's side needs
      // a thread of its own.
      std::thread answer([&] {
        const bytes_t req = recv_within(peer_sync_, c.n_datagram ? 1500 : 300);
        EXPECT_EQ(req.size(), c.n_datagram) << c.p_name;
        // An empty p_answer still sends a reply, one without a body; nullptr sends none and lets
        // the mirror time out.
        if (c.p_answer && !req.empty()) send_to(peer_sync_, reply_frame(req, c.p_answer), k_own, BACKUP_SYNC_PORT);
      });
      backup_mirror_request(scope.role(), c.b_get, c.p_uri, reinterpret_cast<const int8_t*>(c.p_body->data()),
                            static_cast<uint32_t>(c.p_body->size()), c.p_reply);
      answer.join();
    }
    EXPECT_EQ(m.st_mark.n_marked.load(), c.n_behind) << c.p_name;
    EXPECT_EQ(m.st_mark.n_unshared.load(), c.n_unshared) << c.p_name;
    EXPECT_EQ(m.st_mark.n_writes - n_before, c.n_counted) << c.p_name;
  }
  // The record of unshared writes is stored beside the mark.
  m.st_mark.n_unshared = 0;
  set_role(k_standing_by);
  {
    backup_write_scope scope(true);
    // Standing by, the unit sends nothing, so the body may be null. The successful answer is
    // enough to record the write as unshared.
    backup_mirror_request(scope.role(), false, BACKUP_URI_MONITOR, nullptr, 0, &str_ok);
  }
  std::ifstream in(root.root() + BACKUP_MARK_PATH);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_NE(ss.str().find("\"unshared\":1"), std::string::npos) << ss.str();
  m.n_hold = 0;
  m.st_mark.n_marked = 0;
  m.st_mark.n_unshared = 0;
}

TEST_F(BackupLink, NoSenderWaitsForTheChannelBeyondItsWaitAndAPullEndsWithThePeer) {
  g_fake_ms = 1000;
  backup_link_set_clock(fake_clock);
  device_mode_data_t& m = Device::get_instance()->st_mode_data;
  m.n_connect_state = 1;
  // A packing request the peer does not answer holds the channel.
  pending_t pull;
  send_async(&pull, BACKUP_URI_FILE_SYNC, "");
  const bytes_t req = recv_within(peer_sync_, 2000);
  ASSERT_EQ(req.size(), 40u);
  EXPECT_EQ(rd32(req, 32), 0xfff02u);
  // A mirror behind it gives up within its own wait and sends nothing.
  pending_t mirror;
  send_async(&mirror, BACKUP_URI_MONITOR, "{}");
  // Real time for the second sender to reach its wait for the channel before the clock is moved.
  usleep(50 * 1000);
  EXPECT_EQ(mirror.n_ret.load(), 1);
  // Passes the wait of an ordinary message but not the longer one of the packing request, so the
  // mirror has to give up while the pull goes on.
  g_fake_ms += backup_timing().n_sync_wait_ms + 1;
  mirror.t.join();
  EXPECT_EQ(mirror.n_ret.load(), BACKUP_ERR_TIMEOUT);
  EXPECT_TRUE(recv_within(peer_sync_, 100).empty());
  // The packing request waits on while the peer is there, and no longer
  // once it is lost (six unanswered heartbeats), well before its 30 s.
  EXPECT_EQ(pull.n_ret.load(), 1);
  m.n_connect_state = 0;
  pull.t.join();
  EXPECT_EQ(pull.n_ret.load(), BACKUP_ERR_TIMEOUT);
  // The clock has moved only by the short wait and 1 ms, so it was the lost connection and not the
  // time limit that ended the pull.
  EXPECT_LT(g_fake_ms.load(), 1000u + backup_timing().n_file_sync_wait_ms);
  // The channel is free again.
  m.n_connect_state = 1;
  pending_t after;
  // Shows that neither the sender that gave up nor the aborted pull still holds the channel.
  send_async(&after, BACKUP_URI_MONITOR, "{}");
  const bytes_t next = recv_within(peer_sync_, 2000);
  ASSERT_FALSE(next.empty());
  send_to(peer_sync_, reply_frame(next, "ok"), k_own, BACKUP_SYNC_PORT);
  after.t.join();
  EXPECT_EQ(after.str_reply, "ok");
}

TEST(BackupHeartbeat, RequestTellsThePeersRoleAndWhetherThisUnitIsBehind) {
  device_mode_data_t& m = Device::get_instance()->st_mode_data;
  struct {
    const char* p_body;
    uint8_t n_real;
    uint8_t n_behind;
  } cases[] = {
      {"{\"modeCount\":1,\"realMode\":0,\"behind\":1}", 0, 1},
      {"{\"modeCount\":1,\"realMode\":1}", 1, 0},
      {"{\"modeCount\":1}", BACKUP_ROLE_UNKNOWN, 0},  // a peer that does not tell
      {"{\"modeCount\":1,\"realMode\":7,\"behind\":\"1\"}", BACKUP_ROLE_UNKNOWN, 0},
  };
  for (const auto& c : cases) {
    // 5 is expected in no case, so a right result proves that the handler wrote both fields, also
    // when the request leaves them out.
    m.n_peer_real_mode = 5;
    m.n_peer_behind = 5;
    std::string str_reply;
    EXPECT_EQ(Device::device_mode_sync_heartbeat_process(c.p_body, str_reply), 0) << c.p_body;
    EXPECT_EQ(m.n_peer_real_mode.load(), c.n_real) << c.p_body;
    EXPECT_EQ(m.n_peer_behind.load(), c.n_behind) << c.p_body;
  }
  // The fields belong to the Device singleton and would otherwise carry this peer's state into
  // later tests.
  m.n_peer_real_mode = BACKUP_ROLE_UNKNOWN;
  m.n_peer_behind = 0;
  m.n_other_count = 0;
}
