// Report bus: report and cloud frames, what goes to the cloud, the hand-off
// of cloud messages, and the walk over the report server's clients.
#include <gtest/gtest.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_client.hpp>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include "device/cloud.h"
#include "device/device.h"
#include "http/cloud_client_iface.h"
#include "http/report_broadcast.h"
#include "http/report_bus.h"
#include "http/ws_config.h"
#include "unix/report_frame.h"
#include "unix/sdk_frame.h"

namespace {

// Sends reports through web_socket_send and checks the bytes that reach the local clients and the
// cloud, at three depths: captured by plain functions, carried by a real WebSocket server to real
// clients, and handed to fake connections. The hooks and the server are reached through globals,
// which the fixtures set before a test and clear after it. A report goes to the local hook first
// and, for listed codes, on to the cloud hook, and each frame takes the next label. The last test
// runs the server loop itself through handler faults.
typedef std::vector<uint8_t> bytes_t;

// Copies instead of casting, since a field's offset need not suit the type's alignment. The value
// comes out in the host's byte order, and off + 2 must not pass the end of the frame.
uint16_t u16_at(const bytes_t& b, size_t off) {
  uint16_t v;
  std::memcpy(&v, b.data() + off, 2);
  return v;
}
uint32_t u32_at(const bytes_t& b, size_t off) {
  uint32_t v;
  std::memcpy(&v, b.data() + off, 4);
  return v;
}

// CRC-16/X-25 bit by bit, apart from the codec's table.
uint16_t crc_x25(const uint8_t* p, size_t n) {
  // An empty range gives 0, as the loop would: the start value 0xFFFF complemented is 0. The
  // constant 0x8408 is the polynomial 0x1021 with its bits reversed, because the low bit is
  // shifted out first.
  if (n == 0) return 0;
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
  }
  return static_cast<uint16_t>(~crc);
}

// Layout faults of a two-block report frame; empty when it is sound.
std::string report_frame_faults(const bytes_t& f, uint32_t n_dst, uint32_t n_code, const bytes_t& data,
                                const std::string& str_prefix) {
  std::string out;
  auto want = [&out](bool ok, const char* what) {
    if (!ok) out += std::string(what) + "; ";
  };
  const size_t n_p = str_prefix.size();
  want(f.size() == n_p + data.size() + 48, "total length");
  // 48 is the fixed part: 22 bytes of head, 10 of body header and two block headers of 8. A frame
  // shorter than that plus the prefix ends here, since the reads below would pass its end.
  if (f.size() < 48 + n_p) return out + "short";
  want(std::memcmp(f.data(), "TREL", 4) == 0, "magic");
  want(f[4] == 0 && f[5] == 1, "version/type");
  want(u32_at(f, 6) == n_dst, "dst");
  want(u32_at(f, 10) == 0 && u16_at(f, 14) == 0, "src/tunnel");
  // The length counts from byte 22, where the body starts. The body's checksum lies inside the
  // head, so the head's own checksum, over bytes 0 to 19, covers it too and can only be computed
  // after it.
  want(u16_at(f, 16) == f.size() - 22, "n_frame_len");
  want(u16_at(f, 18) == crc_x25(f.data() + 22, f.size() - 22), "body crc");
  want(u16_at(f, 20) == crc_x25(f.data(), 20), "head crc");
  // The shift drops the label in bytes 22 and 23, which differs from frame to frame; the tests
  // compare it on their own.
  want(u32_at(f, 22) >> 16 == 0 && u16_at(f, 26) == 1 && u16_at(f, 28) == 0 && f[30] == 0 && f[31] == 0,
       "body header");
  want(u32_at(f, 32) == REPORT_PREFIX_CODE && u16_at(f, 36) == 0 && u16_at(f, 38) == n_p, "prefix block");
  want(std::string(f.begin() + 40, f.begin() + 40 + n_p) == str_prefix, "prefix text");
  want(u32_at(f, 40 + n_p) == n_code && u16_at(f, 44 + n_p) == 0 && u16_at(f, 46 + n_p) == data.size(),
       "report block");
  want(bytes_t(f.begin() + 48 + n_p, f.end()) == data, "report data");
  return out;
}

bytes_t pattern(size_t n, uint8_t seed) {
  bytes_t b(n);
  // 7 has no common factor with 256, so the bytes repeat after 256 and not sooner: seed 3 gives 3,
  // 10, 17 and so on. A shifted copy thus differs from the original.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// The serial number lives in the Device singleton and outlasts a test, which is why SetUp writes
// it again. The prefix text is built from it, so a test has to set it before it asks for that
// text.
void set_sn(const std::string& s) { Device::get_instance()->st_device_info.arr_sn = s; }

// What the bus handed to the local clients and to the cloud.
struct capture_t {
  std::mutex lock;
  std::vector<bytes_t> local;
  std::vector<bytes_t> cloud;
  // Returned by capture_cloud as the outcome of the send, so a test can make the link fail.
  std::error_code cloud_err;
};
// Global, because the two capture functions are plain functions with no object of their own to
// write to.
capture_t g_cap;

void capture_local(const uint8_t* p, size_t n) {
  std::lock_guard<std::mutex> l(g_cap.lock);
  g_cap.local.emplace_back(p, p + n);
}
// A copy, so that no other lock is taken while the capture's is held (a
// sender may take the capture's lock under the report lock).
std::vector<bytes_t> captured_local() {
  std::lock_guard<std::mutex> l(g_cap.lock);
  return g_cap.local;
}
std::error_code capture_cloud(const uint8_t* p, uint32_t n) {
  std::lock_guard<std::mutex> l(g_cap.lock);
  g_cap.cloud.emplace_back(p, p + n);
  return g_cap.cloud_err;
}

// Starts each test with empty captures, both hooks in place and the cloud flag at 0, so
// web_socket_send passes nothing to the cloud until a test raises the flag. TearDown empties the
// hooks again, the one for cloud messages included, so that later code does not call into the
// capture functions.
class ReportBus : public ::testing::Test {
 protected:
  void SetUp() override {
    set_sn("KPX000001");
    std::lock_guard<std::mutex> l(g_cap.lock);
    g_cap.local.clear();
    g_cap.cloud.clear();
    g_cap.cloud_err = std::error_code();
    ws_report_set_broadcast(capture_local);
    g_cloud_ws_send.store(capture_cloud);
    Cloud::get_instance()->n_communication_flag.store(0);
  }
  void TearDown() override {
    ws_report_set_broadcast(nullptr);
    g_cloud_ws_send.store(nullptr);
    g_cloud_frame_serve.store(nullptr);
    Cloud::get_instance()->n_communication_flag.store(0);
  }
};

TEST_F(ReportBus, FrameLayout) {
  struct frame_case_t {
    const char* name;
    std::string sn;
    size_t n_data;
    bool cloud;
  };
  // The largest case just fills the 16-bit length field: 26 bytes of headers after the head, 60 of
  // prefix and 65449 of data make 65535. The 60 holds for this nine-character serial number; a
  // longer one would lower the limit.
  const std::vector<frame_case_t> cases = {
      {"ten data bytes, 60-byte prefix", "KPX000001", 10, false},
      {"no serial number yet", "", 10, false},
      {"no data", "KPX000001", 0, false},
      {"cloud form", "KPX000001", 300, true},
      {"largest that fits", "KPX000001", 65535 - 26 - 60, false},
  };
  std::vector<int8_t> buf(REPORT_FRAME_BUF_LEN);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_sn(c.sn);
    const std::string str_prefix = report_prefix_text();
    const bytes_t data = pattern(c.n_data, 3);
    // The label is read before the call: the frame carries this value and the counter then stands
    // one higher, wrapping from 65535 to 0.
    const uint16_t n_label = g_n_ws_lable.load();
    const int32_t n = (c.cloud ? cloud_packet_data : report_packet_data)(
        buf.data(), reinterpret_cast<const int8_t*>(data.data()), data.size(), 0xf0604);
    ASSERT_GT(n, 0);
    const bytes_t f(buf.begin(), buf.begin() + n);
    EXPECT_EQ(report_frame_faults(f, c.cloud ? 0x04000000u : 0u, 0xf0604, data, str_prefix), "");
    EXPECT_EQ(u16_at(f, 22), n_label);
    EXPECT_EQ(g_n_ws_lable.load(), static_cast<uint16_t>(n_label + 1));
  }

  // The worked example, field by field.
  set_sn("KPX000001");
  const std::string str_prefix = report_prefix_text();
  EXPECT_EQ(str_prefix, "{\n\t\"source\":\t\"iot-ardentix\",\n\t\"Seq\":\t0,\n\t\"sn\":\t\"KPX000001\"\n}");
  ASSERT_EQ(str_prefix.size(), 60u);
  const bytes_t data = pattern(10, 1);
  const int32_t n = report_packet_data(buf.data(), reinterpret_cast<const int8_t*>(data.data()), 10, 0x50231);
  // 48 + 60 + 10 is 118. The length field leaves out the 22-byte head, which gives 96; the
  // report's block header starts at 40 + 60 = 100 and its data eight bytes later.
  ASSERT_EQ(n, 118);
  const bytes_t f(buf.begin(), buf.begin() + n);
  EXPECT_EQ(u16_at(f, 16), 96);
  EXPECT_EQ(u16_at(f, 38), 60);
  EXPECT_EQ(u32_at(f, 100), 0x50231u);
  EXPECT_EQ(bytes_t(f.begin() + 108, f.end()), data);
}

TEST_F(ReportBus, TooLongIsDroppedWhole) {
  std::vector<int8_t> buf(REPORT_FRAME_BUF_LEN);
  // One byte more than the largest case: the body would need 65536, which no longer fits the
  // length field.
  const bytes_t data = pattern(65535 - 26 - 60 + 1, 0);
  const uint16_t n_label = g_n_ws_lable.load();
  EXPECT_EQ(report_packet_data(buf.data(), reinterpret_cast<const int8_t*>(data.data()), data.size(), 1), -1);
  EXPECT_EQ(cloud_packet_data(buf.data(), reinterpret_cast<const int8_t*>(data.data()), 70000, 1), -1);
  EXPECT_EQ(g_n_ws_lable.load(), n_label) << "a dropped frame takes no label";

  Cloud::get_instance()->n_communication_flag.store(1);
  // With the flag raised, code 0x50102 would reach the local clients and the cloud. The return
  // value is 0 although the report is dropped, so the empty captures are the evidence.
  EXPECT_EQ(web_socket_send(data.data(), data.size(), 0x50102), 0);
  std::lock_guard<std::mutex> l(g_cap.lock);
  EXPECT_TRUE(g_cap.local.empty());
  EXPECT_TRUE(g_cap.cloud.empty());
}

TEST_F(ReportBus, LocalClientsGetTheFrame) {
  const bytes_t data = pattern(33, 9);
  const std::string str_prefix = report_prefix_text();
  for (int i = 0; i < 3; ++i) web_socket_send(data.data(), data.size(), 0x63801);
  std::lock_guard<std::mutex> l(g_cap.lock);
  ASSERT_EQ(g_cap.local.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(report_frame_faults(g_cap.local[i], 0, 0x63801, data, str_prefix), "");
    if (i > 0) {
      EXPECT_EQ(static_cast<uint16_t>(u16_at(g_cap.local[i], 22) - u16_at(g_cap.local[i - 1], 22)), 1);
    }
  }
  EXPECT_TRUE(g_cap.cloud.empty()) << "the cloud link is down";
}

TEST_F(ReportBus, CloudForwarding) {
  const std::set<uint32_t> app(arr_report_app_tag_tab, arr_report_app_tag_tab + REPORT_APP_TAG_NUM);
  EXPECT_EQ(app.size(), 18u);
  EXPECT_EQ(app, (std::set<uint32_t>{0x50102, 0x63203, 0x63302, 0x63104, 0xf0405, 0xf0406, 0xf0501, 0x63412,
                                     0x63612, 0x6f000, 0xf0503, 0xf0604, 0xf0605, 0xf0606, 0xff001, 0xf0705,
                                     0xf0704, 0xf0805}));
  std::vector<uint32_t> codes(app.begin(), app.end());
  for (uint32_t c : {0x50231u, 0x50232u, 0x40830u, 0xf0307u, 0x5010au, 0x0u, 0xffffffffu}) codes.push_back(c);

  const bytes_t data = pattern(21, 5);
  const std::string str_prefix = report_prefix_text();
  for (int flag : {1, 0}) {
    Cloud::get_instance()->n_communication_flag.store(static_cast<uint8_t>(flag));
    for (uint32_t code : codes) {
      SCOPED_TRACE(testing::Message() << "flag " << flag << " code 0x" << std::hex << code);
      {
        std::lock_guard<std::mutex> l(g_cap.lock);
        g_cap.local.clear();
        g_cap.cloud.clear();
      }
      // Sent with the capture's lock released, because capture_local and capture_cloud take it on
      // this same thread and the mutex is not recursive.
      web_socket_send(data.data(), data.size(), code);
      std::lock_guard<std::mutex> l(g_cap.lock);
      ASSERT_EQ(g_cap.local.size(), 1u);
      size_t n_want = flag == 0 ? 0 : (code == 0x50102 ? 2 : app.count(code));
      ASSERT_EQ(g_cap.cloud.size(), n_want);
      // The local frame's label is the start of the count: that frame is built first, then the
      // plain one, then the cloud form, so for 0x50102 they carry n, n + 1 and n + 2.
      uint16_t n_label = u16_at(g_cap.local[0], 22);
      size_t k = 0;
      if (n_want == 2) {
        // First the plain frame: one block, n_dst 0x01000000.
        const bytes_t& p = g_cap.cloud[k++];
        // One block and no prefix: 22 + 10 + 8 is 40, and the data starts right there.
        ASSERT_EQ(p.size(), data.size() + 40);
        EXPECT_EQ(u32_at(p, 6), 0x01000000u);
        EXPECT_EQ(u16_at(p, 16), p.size() - 22);
        EXPECT_EQ(u16_at(p, 18), crc_x25(p.data() + 22, p.size() - 22));
        EXPECT_EQ(u16_at(p, 20), crc_x25(p.data(), 20));
        EXPECT_EQ(u32_at(p, 32), code);
        EXPECT_EQ(u16_at(p, 38), data.size());
        EXPECT_EQ(bytes_t(p.begin() + 40, p.end()), data);
        EXPECT_EQ(u16_at(p, 22), static_cast<uint16_t>(++n_label));
      }
      if (n_want > 0) {
        const bytes_t& p = g_cap.cloud[k];
        EXPECT_EQ(report_frame_faults(p, 0x04000000u, code, data, str_prefix), "");
        EXPECT_EQ(u16_at(p, 22), static_cast<uint16_t>(++n_label)) << "one label per frame";
      }
    }
  }
}

TEST_F(ReportBus, CloudSendResult) {
  const bytes_t frame = pattern(50, 2);
  struct send_case_t {
    const char* name;
    bool has_client;
    std::error_code err;
    int32_t want;
    const char* out;  // the console line: the error's own category and value
  };
  const std::error_code ec_library = websocketpp::error::make_error_code(websocketpp::error::invalid_state);
  // The library's value is taken at run time, while the 32 and 107 below are Linux's EPIPE and
  // ENOTCONN. The string has to outlive the table, which keeps a pointer into it.
  const std::string str_library = "send error code:websocketpp:" + std::to_string(ec_library.value()) + "\n";
  for (const auto& c : std::vector<send_case_t>{
           {"handed over", true, std::error_code(), 0, ""},
           {"library error", true, ec_library, -1, str_library.c_str()},
           {"system error", true, std::error_code(EPIPE, std::system_category()), -1, "send error code:system:32\n"},
           {"no client", false, std::error_code(), -1, "send error code:generic:107\n"}}) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> l(g_cap.lock);
      g_cap.cloud.clear();
      g_cap.cloud_err = c.err;
    }
    g_cloud_ws_send.store(c.has_client ? capture_cloud : nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(cloud_client_send_data(reinterpret_cast<const int8_t*>(frame.data()), frame.size()), c.want);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    std::lock_guard<std::mutex> l(g_cap.lock);
    if (c.has_client) {
      ASSERT_EQ(g_cap.cloud.size(), 1u);
      EXPECT_EQ(g_cap.cloud[0], frame);
    }
  }
}

// Stand-in for the cloud request service.
struct served_t {
  std::mutex lock;
  std::vector<std::pair<bytes_t, int>> calls;
} g_served;

int32_t serve_stand_in(int8_t* p, int n, int fd) {
  std::lock_guard<std::mutex> l(g_served.lock);
  g_served.calls.emplace_back(bytes_t(p, p + n), fd);
  return 0;
}

TEST_F(ReportBus, CloudMessageHandOff) {
  g_cloud_frame_serve.store(serve_stand_in);
  struct recv_case_t {
    const char* name;
    size_t n;
    bool served;
  };
  // The limit is 65535 bytes: longer messages are dropped, and the return value is 0 either way.
  // The content is not looked at on this path, as pattern bytes without a frame's magic are handed
  // over unchanged.
  for (const auto& c : std::vector<recv_case_t>{{"empty message", 0, false},
                                                {"one byte", 1, true},
                                                {"a whole frame", 118, true},
                                                {"exactly the buffer", 65535, true},
                                                {"one byte too long", 65536, false},
                                                {"largest frame", 65575, false}}) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> l(g_served.lock);
      g_served.calls.clear();
    }
    const bytes_t msg = pattern(c.n, 11);
    EXPECT_EQ(client_recv_pack_dispose(std::string(msg.begin(), msg.end())), 0);
    std::lock_guard<std::mutex> l(g_served.lock);
    ASSERT_EQ(g_served.calls.size(), c.served ? 1u : 0u);
    if (c.served) {
      EXPECT_EQ(g_served.calls[0].first, msg);
      EXPECT_EQ(g_served.calls[0].second, 0);
    }
  }
}

// Report data of a captured report frame.
std::string report_data_of(const bytes_t& f) {
  // The prefix length at byte 38 tells where the second block starts, so this fits the two-block
  // form and not the plain cloud frame.
  const size_t n_p = u16_at(f, 38);
  return std::string(f.begin() + 48 + n_p, f.end());
}

TEST_F(ReportBus, TransferProgressReports) {
  EXPECT_EQ(Device::report_file_export_rate(80, 80, 1, 2, 4, 0x40830), 0);
  {
    std::lock_guard<std::mutex> l(g_cap.lock);
    ASSERT_EQ(g_cap.local.size(), 1u);
    EXPECT_EQ(u32_at(g_cap.local[0], 40 + u16_at(g_cap.local[0], 38)), 0x40830u);
    EXPECT_EQ(report_data_of(g_cap.local[0]),
              "{\"percent\":80,\"subpercent\":80,\"mode\":1,\"type\":2,\"state\":4,\"code\":0,\"message\":\"ok\"}");
  }

  // An upload's task reports at once, then once more with the values that
  // ended it, and leaves the record idle.
  struct end_case_t {
    const char* name;
    int32_t percent;
    int32_t state;
  };
  Device* p_dev = Device::get_instance();
  for (const auto& c : std::vector<end_case_t>{{"import done", 100, 2}, {"import failed", 80, 4}}) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> l(g_cap.lock);
      g_cap.local.clear();
    }
    {
      std::lock_guard<std::mutex> l(p_dev->st_file_ctl_state_lock);
      // The record is filled before the task starts, since the task's first report shows what it
      // finds: 0 percent and state 1.
      p_dev->st_file_ctl_state = device_file_ctl_state_t();
      p_dev->st_file_ctl_state.size_sum = 1000;
      p_dev->st_file_ctl_state.mode = 1;
      p_dev->st_file_ctl_state.type = 2;
      p_dev->st_file_ctl_state.state = 1;
    }
    std::thread task(&Device::report_file_import_rate);
    // Waits for the first report before the end values are written; otherwise the task could see
    // those at once and the 0 percent report would not appear. The capture's lock is released on
    // each turn, so the task can get in.
    for (;;) {
      std::lock_guard<std::mutex> l(g_cap.lock);
      if (!g_cap.local.empty()) break;
    }
    {
      std::lock_guard<std::mutex> l(p_dev->st_file_ctl_state_lock);
      p_dev->st_file_ctl_state.percent = p_dev->st_file_ctl_state.subpercent = c.percent;
      p_dev->st_file_ctl_state.state = c.state;
    }
    task.join();
    std::lock_guard<std::mutex> l(g_cap.lock);
    ASSERT_GE(g_cap.local.size(), 2u);
    EXPECT_EQ(report_data_of(g_cap.local.front()),
              "{\"percent\":0,\"subpercent\":0,\"mode\":1,\"type\":2,\"state\":1,\"code\":0,\"message\":\"ok\"}");
    const std::string str_end = "{\"percent\":" + std::to_string(c.percent) + ",\"subpercent\":" +
                                std::to_string(c.percent) + ",\"mode\":1,\"type\":2,\"state\":" +
                                std::to_string(c.state) + ",\"code\":0,\"message\":\"ok\"}";
    EXPECT_EQ(report_data_of(g_cap.local.back()), str_end);
    for (size_t i = 1; i + 1 < g_cap.local.size(); ++i)
      EXPECT_EQ(report_data_of(g_cap.local[i]), report_data_of(g_cap.local.front()));
    std::lock_guard<std::mutex> l2(p_dev->st_file_ctl_state_lock);
    const device_file_ctl_state_t& st = p_dev->st_file_ctl_state;
    EXPECT_EQ(st.size_sum + st.percent + st.subpercent + st.mode + st.type + st.state, 0u);
  }
}

// ---- The walk over a real WebSocket++ server's clients ----

typedef websocketpp::server<websocketpp::config::asio> test_server_t;
typedef websocketpp::client<websocketpp::config::asio_client> test_client_t;
// Handles are weak pointers, which have no order of their own. Ordering by owner still works after
// the connection is gone, so an expired handle can be found and erased.
typedef std::set<websocketpp::connection_hdl, std::owner_less<websocketpp::connection_hdl>> hdl_set_t;

// Low enough to be reached soon: a report with 32 KiB of data is a frame of 32876 bytes, and seven
// of them stay below 262144 while the eighth would pass it.
constexpr size_t k_test_backlog = 256 * 1024;

// conns is changed under the device's http_report_lock, the lock the walk holds, because the
// handlers run on the loop's thread while reports are sent from the test's. n_closed has the
// struct's own lock.
struct report_server_t {
  test_server_t ep;
  hdl_set_t conns;
  std::thread th;
  uint16_t port = 0;
  std::mutex lock;
  size_t n_closed = 0;

  void start() {
    ep.clear_access_channels(websocketpp::log::alevel::all);
    ep.clear_error_channels(websocketpp::log::elevel::all);
    ep.init_asio();
    ep.set_reuse_addr(true);
    ep.set_open_handshake_timeout(60000);
    ep.set_open_handler([this](websocketpp::connection_hdl h) {
      auto con = ep.get_con_from_hdl(h);
      // The stalled client does not answer a close frame, so this timer of 300 ms is what finally
      // ends its connection and lets the close handler run.
      con->set_close_handshake_timeout(300);
      pthread_mutex_lock(&Device::get_instance()->http_report_lock);
      conns.insert(h);
      pthread_mutex_unlock(&Device::get_instance()->http_report_lock);
    });
    auto gone = [this](websocketpp::connection_hdl h) {
      pthread_mutex_lock(&Device::get_instance()->http_report_lock);
      conns.erase(h);
      pthread_mutex_unlock(&Device::get_instance()->http_report_lock);
      std::lock_guard<std::mutex> l(lock);
      ++n_closed;
    };
    ep.set_close_handler(gone);
    ep.set_fail_handler(gone);
    // Port 0 lets the system choose a free one, which is read back below before the loop's thread
    // starts, so the clients know where to connect.
    ep.listen(websocketpp::lib::asio::ip::tcp::endpoint(websocketpp::lib::asio::ip::address_v4::loopback(), 0));
    websocketpp::lib::asio::error_code ec;
    port = ep.get_local_endpoint(ec).port();
    ep.start_accept();
    th = std::thread([this] { ep.run(); });
  }
  // The acceptor belongs to the loop's thread: it is closed once that
  // thread has ended.
  void stop() {
    ep.stop();
    th.join();
    websocketpp::lib::error_code ec;
    ep.stop_listening(ec);
  }
  size_t open_count() {
    // Called from wait predicates with the clients' lock held, so the order is clients' lock first
    // and report lock second; code that holds the report lock must not ask for the clients' lock.
    pthread_mutex_lock(&Device::get_instance()->http_report_lock);
    size_t n = conns.size();
    pthread_mutex_unlock(&Device::get_instance()->http_report_lock);
    return n;
  }
};

report_server_t* g_srv = nullptr;
void walk_to_test_server(const uint8_t* p, size_t n) {
  capture_local(p, n);
  report_broadcast(g_srv->ep, g_srv->conns, p, n, k_test_backlog);
}

// Many client connections on one endpoint; each records what it receives.
struct clients_t {
  test_client_t ep;
  std::thread th;
  std::mutex lock;
  std::condition_variable cv;
  std::map<int, std::vector<bytes_t>> got;
  int n_open = 0;

  void start() {
    ep.clear_access_channels(websocketpp::log::alevel::all);
    ep.clear_error_channels(websocketpp::log::elevel::all);
    ep.init_asio();
    ep.set_open_handshake_timeout(60000);
    // Keeps run() from returning while no connection exists yet, as the thread starts before the
    // first connect.
    ep.start_perpetual();
    th = std::thread([this] { ep.run(); });
  }
  void connect(int id, uint16_t port) {
    websocketpp::lib::error_code ec;
    auto con = ep.get_connection("ws://127.0.0.1:" + std::to_string(port), ec);
    ASSERT_FALSE(ec) << ec.message();
    con->set_open_handler([this](websocketpp::connection_hdl) {
      std::lock_guard<std::mutex> l(lock);
      ++n_open;
      cv.notify_all();
    });
    con->set_message_handler([this, id](websocketpp::connection_hdl, test_client_t::message_ptr m) {
      std::lock_guard<std::mutex> l(lock);
      if (m->get_opcode() == websocketpp::frame::opcode::binary) {
        const std::string& s = m->get_payload();
        got[id].emplace_back(s.begin(), s.end());
      }
      cv.notify_all();
    });
    ep.connect(con);
  }
  // Predicates may also look at the server, whose changes do not wake
  // this condition: look again every few milliseconds.
  bool wait(const std::function<bool()>& pred) {
    // The predicate runs with the lock held and may read n_open and got directly, but must not
    // take this lock again. After 60 seconds the wait gives up with false, so a lost report fails
    // the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::unique_lock<std::mutex> l(lock);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      cv.wait_for(l, std::chrono::milliseconds(5));
    }
    return true;
  }
  void stop() {
    ep.stop_perpetual();
    ep.stop();
    th.join();
  }
};

// Opens a WebSocket connection and then never reads from it.
int stalled_client(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int n_small = 4096;
  // A small receive buffer, set before connecting, leaves the kernel little room for unread data,
  // so the server's backlog grows sooner.
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &n_small, sizeof(n_small));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return -1;
  const std::string req =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  // Read byte by byte up to the blank line, so nothing beyond the handshake is taken. A 101 answer
  // gives a usable descriptor, which the caller then has to close; otherwise the result is -1.
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1) head += c;
  return head.find(" 101 ") != std::string::npos ? fd : -1;
}

// The server runs and g_srv points at it before the hook is installed, as the hook uses g_srv at
// the first report. TearDown goes the other way: the hook is removed first, then the clients and
// the server stop.
class ReportClients : public ReportBus {
 protected:
  void SetUp() override {
    ReportBus::SetUp();
    srv.reset(new report_server_t);
    srv->start();
    g_srv = srv.get();
    ws_report_set_broadcast(walk_to_test_server);
    cli.reset(new clients_t);
    cli->start();
  }
  void TearDown() override {
    ws_report_set_broadcast(nullptr);
    cli->stop();
    srv->stop();
    g_srv = nullptr;
    ReportBus::TearDown();
  }
  std::unique_ptr<report_server_t> srv;
  std::unique_ptr<clients_t> cli;
};

TEST_F(ReportClients, FiftyClientsGetEveryReport) {
  const int n_clients = 50, n_reports = 20;
  for (int i = 0; i < n_clients; ++i) cli->connect(i, srv->port);
  ASSERT_TRUE(cli->wait([&] { return cli->n_open == n_clients; }));
  // A client can see its connection open before the server's handler has put it into the set, and
  // the walk reaches just the members of the set; a report sent in that gap would be missed.
  ASSERT_TRUE(cli->wait([&] { return srv->open_count() == static_cast<size_t>(n_clients); }));
  for (int r = 0; r < n_reports; ++r) {
    const bytes_t data = pattern(100 + r * 37, static_cast<uint8_t>(r));
    web_socket_send(data.data(), data.size(), 0xf0605);
  }
  ASSERT_TRUE(cli->wait([&] {
    for (int i = 0; i < n_clients; ++i)
      if (cli->got[i].size() < static_cast<size_t>(n_reports)) return false;
    return true;
  }));
  const std::vector<bytes_t> local = captured_local();
  ASSERT_EQ(local.size(), static_cast<size_t>(n_reports));
  std::lock_guard<std::mutex> l2(cli->lock);
  for (int i = 0; i < n_clients; ++i) EXPECT_EQ(cli->got[i], local) << "client " << i;
}

// One prepared message serves every client: its header must carry each of
// the three length forms (7-bit, 16-bit, 64-bit) right.
TEST_F(ReportClients, SharedMessageCarriesEveryLengthForm) {
  const int n_clients = 5;
  for (int i = 0; i < n_clients; ++i) cli->connect(i, srv->port);
  ASSERT_TRUE(cli->wait([&] { return cli->n_open == n_clients; }));
  ASSERT_TRUE(cli->wait([&] { return srv->open_count() == static_cast<size_t>(n_clients); }));
  // With the 60-byte prefix the frames are 108, 408 and 65108 bytes: the first fits the 7-bit form
  // (up to 125), the other two the 16-bit form.
  for (size_t n : {0, 300, 65000}) {
    const bytes_t data = pattern(n, static_cast<uint8_t>(n));
    web_socket_send(data.data(), data.size(), 0xf0605);
  }
  // The largest report that still fits one frame.
  for (size_t n = 65535; captured_local().size() < 4 && n > 65000; --n) {
    const bytes_t data = pattern(n, 7);
    web_socket_send(data.data(), data.size(), 0xf0605);
  }
  const std::vector<bytes_t> local = captured_local();
  ASSERT_EQ(local.size(), 4u);
  EXPECT_LE(local[0].size(), 125u);
  EXPECT_GT(local[3].size(), 65535u);
  ASSERT_TRUE(cli->wait([&] {
    for (int i = 0; i < n_clients; ++i)
      if (cli->got[i].size() < local.size()) return false;
    return true;
  }));
  std::lock_guard<std::mutex> l2(cli->lock);
  for (int i = 0; i < n_clients; ++i) EXPECT_EQ(cli->got[i], local) << "client " << i;
}

// A client that merely lags counts as backlog as well (the server's loop may
// be behind the sender on a loaded machine), so the good clients get each
// report before the next goes out: then only the stalled one can reach the
// bound.
TEST_F(ReportClients, StalledClientIsClosedAtTheBound) {
  const int n_good = 3;
  for (int i = 0; i < n_good; ++i) cli->connect(i, srv->port);
  ASSERT_TRUE(cli->wait([&] { return cli->n_open == n_good; }));
  const int fd = stalled_client(srv->port);
  ASSERT_GE(fd, 0);
  // Closes the descriptor on each way out, a failed ASSERT included: the deleter runs even though
  // the pointer is null.
  std::shared_ptr<void> fd_closer(nullptr, [fd](void*) { close(fd); });
  ASSERT_TRUE(cli->wait([&] { return srv->open_count() == n_good + 1u; }));

  const bytes_t data = pattern(32 * 1024, 1);
  size_t n_sent = 0, n_max_backlog = 0;
  bool b_closed = false;
  auto all_got = [&] {
    for (int i = 0; i < n_good; ++i)
      if (cli->got[i].size() < n_sent) return false;
    return true;
  };
  // Enough reports to fill every socket buffer between server and client
  // many times over.
  while (n_sent < 4000 && !b_closed) {
    web_socket_send(data.data(), data.size(), 0xf0606);
    ++n_sent;
    pthread_mutex_lock(&Device::get_instance()->http_report_lock);
    for (const auto& h : srv->conns) {
      websocketpp::lib::error_code ec;
      auto con = srv->ep.get_con_from_hdl(h, ec);
      if (ec) continue;
      if (con->get_buffered_amount() > n_max_backlog) n_max_backlog = con->get_buffered_amount();
      if (con->get_state() != websocketpp::session::state::open) b_closed = true;
    }
    pthread_mutex_unlock(&Device::get_instance()->http_report_lock);
    {
      // Closed and already gone from the set while this thread was away.
      std::lock_guard<std::mutex> l(srv->lock);
      if (srv->n_closed > 0) b_closed = true;
    }
    ASSERT_TRUE(cli->wait(all_got));
  }
  EXPECT_TRUE(b_closed) << "the stalled client was never closed";
  EXPECT_LE(n_max_backlog, k_test_backlog);
  ASSERT_TRUE(cli->wait([&] { return srv->open_count() == static_cast<size_t>(n_good); }));
  // Every other client still gets each report, those sent after the close
  // included.
  for (int k = 0; k < 5; ++k, ++n_sent) web_socket_send(data.data(), data.size(), 0xf0606);
  ASSERT_TRUE(cli->wait(all_got));
  const std::vector<bytes_t> local = captured_local();
  std::lock_guard<std::mutex> l2(cli->lock);
  for (int i = 0; i < n_good; ++i) EXPECT_EQ(cli->got[i], local) << "client " << i;
  std::lock_guard<std::mutex> l3(srv->lock);
  EXPECT_EQ(srv->n_closed, 1u);
}

TEST_F(ReportClients, GoneHandleIsRemoved) {
  cli->connect(0, srv->port);
  ASSERT_TRUE(cli->wait([&] { return cli->n_open == 1; }));
  ASSERT_TRUE(cli->wait([&] { return srv->open_count() == 1u; }));
  {
    // A handle whose connection no longer exists.
    auto dead = std::make_shared<int>(0);
    pthread_mutex_lock(&Device::get_instance()->http_report_lock);
    // The handle is a weak pointer and expires with dead at the closing brace, while its entry
    // stays in the set until a walk comes across it.
    srv->conns.insert(websocketpp::connection_hdl(dead));
    pthread_mutex_unlock(&Device::get_instance()->http_report_lock);
  }
  EXPECT_EQ(srv->open_count(), 2u);
  const bytes_t data = pattern(10, 1);
  web_socket_send(data.data(), data.size(), 0xf0605);
  EXPECT_EQ(srv->open_count(), 1u);
  ASSERT_TRUE(cli->wait([&] { return cli->got[0].size() == 1; }));
}

// ---- The sender on a stand-in endpoint: what each connection is handed ----

bool report_lock_held() {
  // trylock fails when the lock is held, also by the calling thread itself, which is the case
  // inside the walk. When it succeeds, the lock is given back at once.
  pthread_mutex_t* p = &Device::get_instance()->http_report_lock;
  if (pthread_mutex_trylock(p) != 0) return true;
  pthread_mutex_unlock(p);
  return false;
}

// Has the members the sender uses on a message, and notes at construction whether the report lock
// is held.
struct fake_msg_t {
  typedef std::shared_ptr<void> con_msg_man_ptr;
  fake_msg_t(con_msg_man_ptr, websocketpp::frame::opcode::value, size_t) : b_made_under_lock(report_lock_held()) {}
  void set_header(const std::string& s) { header = s; }
  void append_payload(const void* p, size_t n) { payload.append(static_cast<const char*>(p), n); }
  void set_prepared(bool b) { b_prepared = b; }
  const std::string& get_payload() const { return payload; }
  std::string header, payload;
  bool b_prepared = false;
  bool b_made_under_lock;
};
typedef std::shared_ptr<fake_msg_t> fake_msg_ptr;

// Stands for one connection with a state, a backlog and a fault chosen by the test. n_close_code
// stays 0 unless the sender closes it.
struct fake_con_t {
  websocketpp::session::state::value state = websocketpp::session::state::open;
  size_t n_buffered = 0;
  bool b_throws = false;
  std::vector<fake_msg_ptr> sent;
  bool b_sent_under_lock = false;
  int n_close_code = 0;
  websocketpp::session::state::value get_state() const { return state; }
  size_t get_buffered_amount() const { return n_buffered; }
  std::string get_remote_endpoint() const { return "127.0.0.1:1"; }
  void close(uint16_t n_code, const std::string&, websocketpp::lib::error_code&) { n_close_code = n_code; }
  websocketpp::lib::error_code send(const fake_msg_ptr& m) {
    if (b_throws) throw std::runtime_error("send fault");
    sent.push_back(m);
    b_sent_under_lock = report_lock_held();
    return websocketpp::lib::error_code();
  }
};

struct fake_endpoint_t {
  typedef fake_msg_ptr message_ptr;
  std::shared_ptr<fake_con_t> get_con_from_hdl(websocketpp::connection_hdl h, websocketpp::lib::error_code& ec) {
    // The handle was made from a shared fake_con_t, so the cast from void gives back the same
    // object. An expired handle locks to null and is answered with bad_connection, after which the
    // sender drops it from the set.
    std::shared_ptr<fake_con_t> p = std::static_pointer_cast<fake_con_t>(h.lock());
    if (!p) ec = websocketpp::error::make_error_code(websocketpp::error::bad_connection);
    return p;
  }
};

// One message, made before the report lock is taken, is queued on every
// open connection; the lock covers only the walk.
TEST(ReportSender, OneMessageMadeBeforeTheLockGoesToEveryOpenConnection) {
  struct con_case_t {
    const char* name;
    websocketpp::session::state::value state;
    size_t n_buffered;
    bool b_throws;
    bool b_gets;
  };
  // The bound counts the new message too: 262134 buffered bytes are below it, but the 20 of the
  // frame bring them to 262154, so that connection is closed instead of served. The one that
  // throws must not keep the others from getting the message.
  const std::vector<con_case_t> cases = {
      {"open", websocketpp::session::state::open, 0, false, true},
      {"connecting", websocketpp::session::state::connecting, 0, false, false},
      {"send throws", websocketpp::session::state::open, 0, true, false},
      {"open, some backlog", websocketpp::session::state::open, 1000, false, true},
      {"closing", websocketpp::session::state::closing, 0, false, false},
      {"backlog at the bound", websocketpp::session::state::open, k_test_backlog - 10, false, false},
      {"open after the others", websocketpp::session::state::open, 0, false, true},
  };
  fake_endpoint_t ep;
  std::set<websocketpp::connection_hdl, std::owner_less<websocketpp::connection_hdl>> hdls;
  std::vector<std::shared_ptr<fake_con_t>> cons;
  for (const auto& c : cases) {
    cons.push_back(std::make_shared<fake_con_t>());
    cons.back()->state = c.state;
    cons.back()->n_buffered = c.n_buffered;
    cons.back()->b_throws = c.b_throws;
    hdls.insert(cons.back());
  }
  {
    std::shared_ptr<fake_con_t> gone = std::make_shared<fake_con_t>();
    hdls.insert(gone);
  }
  const bytes_t frame = pattern(20, 4);
  report_broadcast(ep, hdls, frame.data(), frame.size(), k_test_backlog);

  EXPECT_EQ(hdls.size(), cases.size()) << "the gone handle is removed";
  fake_msg_ptr p_shared;
  // Checked through cons and not through the set, which orders handles by owner and not in the
  // order of the cases.
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const fake_con_t& con = *cons[i];
    ASSERT_EQ(con.sent.size(), cases[i].b_gets ? 1u : 0u);
    EXPECT_EQ(con.n_close_code, cases[i].n_buffered > 1000 ? REPORT_CLIENT_BACKLOG_CLOSE_CODE : 0);
    if (!cases[i].b_gets) continue;
    EXPECT_TRUE(con.b_sent_under_lock);
    if (!p_shared) p_shared = con.sent[0];
    EXPECT_EQ(con.sent[0], p_shared) << "one message for all, not a copy each";
  }
  ASSERT_TRUE(p_shared);
  EXPECT_FALSE(p_shared->b_made_under_lock);
  EXPECT_TRUE(p_shared->b_prepared);
  EXPECT_EQ(p_shared->payload, std::string(frame.begin(), frame.end()));
  EXPECT_EQ(p_shared->header, std::string("\x82\x14", 2)) << "final binary frame, 20 bytes, unmasked";
  EXPECT_FALSE(report_lock_held());
}

// ---- The server loop's restart after a handler exception ----

// Connects to the loopback port, sends the request and, with b_answer, reads
// until the server ends the connection. A refused or unanswered request is
// sent again: between rounds the loop does not listen.
std::string http_exchange(uint16_t port, const std::string& str_req, bool b_answer = true) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string str_got;
  while (str_got.empty() && std::chrono::steady_clock::now() < deadline) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
      send(fd, str_req.data(), str_req.size(), MSG_NOSIGNAL);
      // With b_answer false the connection is dropped as soon as the request is out. The empty
      // string also stands for a server that did not answer within 60 seconds.
      if (!b_answer) {
        close(fd);
        return "";
      }
      char buf[4096];
      ssize_t n;
      while ((n = recv(fd, buf, sizeof(buf), 0)) > 0) str_got.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    if (str_got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return str_got;
}

TEST(ServerLoop, RestartAfterHandlerFaultKeepsOneAcceptPending) {
  test_server_t ep;
  ep.clear_access_channels(websocketpp::log::alevel::all);
  ep.clear_error_channels(websocketpp::log::elevel::all);
  ep.init_asio();
  ep.set_reuse_addr(true);
  ep.set_http_handler([&ep](websocketpp::connection_hdl h) {
    auto con = ep.get_con_from_hdl(h);
    // The exception passes out of run() and ends the round, which is how the test forces a
    // restart.
    if (con->get_resource() == "/fault") throw std::runtime_error("handler fault");
    con->set_status(websocketpp::http::status_code::ok);
    con->set_body("served");
  });
  // An accept ended by the closing of the acceptor fails its connection
  // with "operation canceled": one call per accept that was pending.
  std::atomic<int> n_cancelled{0};
  ep.set_fail_handler([&ep, &n_cancelled](websocketpp::connection_hdl h) {
    websocketpp::lib::error_code ec;
    auto con = ep.get_con_from_hdl(h, ec);
    if (con && con->get_ec() == websocketpp::error::operation_canceled) ++n_cancelled;
  });
  const auto loopback = websocketpp::lib::asio::ip::address_v4::loopback();
  ep.listen(websocketpp::lib::asio::ip::tcp::endpoint(loopback, 0));
  websocketpp::lib::asio::error_code aec;
  // The port chosen at the first listen is kept for the later rounds, so that clients find the
  // server again after a restart.
  const websocketpp::lib::asio::ip::tcp::endpoint at(loopback, ep.get_local_endpoint(aec).port());
  ASSERT_FALSE(aec);

  std::atomic<bool> b_quit{false};
  std::atomic<int> n_rounds{0};
  std::thread th([&] {
    while (!b_quit) {
      web_serve_round(&ep, at);
      ++n_rounds;
    }
  });
  // Connection: close makes the server end the connection, which is what the read loop of
  // http_exchange waits for.
  const std::string str_get = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const int n_faults = 3;
  for (int i = 0; i < n_faults; ++i) {
    EXPECT_NE(http_exchange(at.port(), str_get).find("served"), std::string::npos) << "round " << i;
    // No answer comes: the connection lives on until its handshake timer.
    http_exchange(at.port(), "GET /fault HTTP/1.1\r\nHost: x\r\n\r\n", false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (n_rounds.load() <= i && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Recorded and left with a break, not with ASSERT: returning from the test here would destroy
    // a thread that has not been joined, which ends the whole program.
    if (n_rounds.load() != i + 1) {
      ADD_FAILURE() << "the fault did not end round " << i;
      break;
    }
  }
  // Served once more: the loop is in run() of its last round. Its end
  // closes the acceptor, and every accept still pending fails then.
  EXPECT_NE(http_exchange(at.port(), str_get).find("served"), std::string::npos);
  // Cancellations from the restarts are dropped, so the count covers the last shutdown alone.
  n_cancelled = 0;
  // Set before the stop; otherwise the thread could begin another round after run() returns and
  // the join would wait on.
  b_quit = true;
  ep.stop();
  th.join();
  // If the acceptor is still open once the thread has ended, it is closed here. The reset lets a
  // stopped loop run again, and polling until nothing is left delivers the cancelled accepts to
  // the fail handler.
  if (ep.is_listening()) {
    ep.reset();
    ep.stop_listening();
    while (ep.poll() > 0) {
    }
  }
  // If each restart left its accept pending and added another, three faults would give 4.
  EXPECT_EQ(n_cancelled.load(), 1) << "accepts pending after " << n_faults << " restarts";
}

}  // namespace
