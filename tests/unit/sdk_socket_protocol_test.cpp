// Binary API requests from the cloud and the peer: the walk over the
// request's packets and blocks (never past the received bytes), the reply
// frame, the size limits, code resolution and the request source.
#include <algorithm>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "device/device.h"
#include "device/device_order.h"
#include "http/cloud_client_iface.h"
#include "http/http_upload.h"
#include "http/route_table.h"
#include "http/sdk_socket_protocol.h"
#include "support/temp_board_root.h"
#include "unix/sdk_frame.h"

namespace {

typedef std::vector<uint8_t> bytes_t;

std::mutex g_sent_lock;
std::vector<bytes_t> g_sent;

std::error_code capture_cloud(const uint8_t* p, uint32_t n) {
  std::lock_guard<std::mutex> lk(g_sent_lock);
  g_sent.emplace_back(p, p + n);
  return std::error_code();
}

struct peer_send_t {
  int fd;
  std::string ip;
  uint16_t port;
  bytes_t bytes;
};
std::vector<peer_send_t> g_peer_sent;

int32_t capture_peer(int32_t fd, const int8_t* p, uint32_t n, const char* ip, uint16_t port) {
  g_peer_sent.push_back({fd, ip, port, bytes_t(p, p + n)});
  return static_cast<int32_t>(n);
}

uint16_t u16(const bytes_t& b, size_t off) {
  uint16_t v;
  std::memcpy(&v, b.data() + off, 2);
  return v;
}
uint32_t u32(const bytes_t& b, size_t off) {
  uint32_t v;
  std::memcpy(&v, b.data() + off, 4);
  return v;
}
void put16(bytes_t& b, size_t off, uint16_t v) { std::memcpy(b.data() + off, &v, 2); }
void put32(bytes_t& b, size_t off, uint32_t v) { std::memcpy(b.data() + off, &v, 4); }

// CRC-16/X-25 bit by bit, apart from the codec's table.
uint16_t crc_x25(const uint8_t* p, size_t n) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
  }
  return static_cast<uint16_t>(~crc);
}

struct block_t {
  uint32_t code;
  std::string data;
};

bytes_t blocks_bytes(const std::vector<block_t>& blocks) {
  bytes_t out;
  for (const block_t& b : blocks) {
    bytes_t h(8, 0);
    put32(h, 0, b.code);
    put16(h, 6, static_cast<uint16_t>(b.data.size()));
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), b.data.begin(), b.data.end());
  }
  return out;
}

// One packet: frame header, body header, then the payload bytes.
bytes_t packet(uint32_t seqid, uint16_t packets, uint16_t index, const bytes_t& payload) {
  bytes_t f(32 + payload.size(), 0);
  put32(f, 0, SDK_FRAME_MAGIC);
  f[4] = 0x12;  // priority/version, copied to the reply
  f[5] = 0x03;  // frame type, copied to the reply
  put32(f, 6, 0x01000000);  // dst
  put32(f, 10, 0x04000000);  // src
  put16(f, 14, 0x0707);      // tunnel
  put16(f, 16, static_cast<uint16_t>(payload.size() + 10));
  put32(f, 22, seqid);
  put16(f, 26, packets);
  put16(f, 28, index);
  f[30] = 0x09;
  std::copy(payload.begin(), payload.end(), f.begin() + 32);
  return f;
}

bytes_t frame(uint32_t seqid, const std::vector<block_t>& blocks) {
  return packet(seqid, 1, 0, blocks_bytes(blocks));
}

struct reply_block_t {
  uint32_t code;
  int16_t err;
  std::string data;
};

// Checks the reply frame's envelope against the request and returns its blocks.
std::vector<reply_block_t> reply_blocks(const bytes_t& r, const bytes_t& req) {
  std::vector<reply_block_t> out;
  EXPECT_GE(r.size(), 32u);
  if (r.size() < 32) return out;
  EXPECT_EQ(u32(r, 0), SDK_FRAME_MAGIC);
  EXPECT_EQ(r[4], req[4]);
  EXPECT_EQ(r[5], req[5]);
  EXPECT_EQ(u32(r, 6), u32(req, 10));  // dst and src exchanged
  EXPECT_EQ(u32(r, 10), u32(req, 6));
  EXPECT_EQ(u16(r, 14), u16(req, 14));
  EXPECT_EQ(u16(r, 16), r.size() - 22);
  EXPECT_EQ(u16(r, 18), crc_x25(r.data() + 22, r.size() - 22));
  EXPECT_EQ(u16(r, 20), crc_x25(r.data(), 20));
  EXPECT_EQ(u32(r, 22), u32(req, 22) | 0x80000000u);
  EXPECT_EQ(0, std::memcmp(r.data() + 26, req.data() + 26, 6));
  size_t off = 32;
  while (off + 8 <= r.size()) {
    reply_block_t b;
    b.code = u32(r, off);
    std::memcpy(&b.err, r.data() + off + 4, 2);
    const uint16_t n = u16(r, off + 6);
    b.data.assign(reinterpret_cast<const char*>(r.data() + off + 8), n);
    out.push_back(b);
    off += 8 + n;
  }
  EXPECT_EQ(off, r.size());
  return out;
}

// The test row's body: one synchronous element, its reply padded by n.
std::string test_body(int pad) { return "[{\"isAsync\":0,\"pad\":" + std::to_string(pad) + "}]"; }

class SdkSocketProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("CTRLHUB_TEST_HOOKS", "1", 1);
    g_sent.clear();
    g_cloud_ws_send.store(capture_cloud);
  }
  void TearDown() override {
    g_cloud_ws_send.store(nullptr);
    unsetenv("CTRLHUB_TEST_HOOKS");
  }
  // Serves the bytes as the cloud's message (in a 65535-byte buffer) and
  // returns what was sent back.
  std::vector<bytes_t> serve(const bytes_t& msg) {
    std::vector<int8_t> buf(65535, 0);
    std::memcpy(buf.data(), msg.data(), std::min(msg.size(), buf.size()));
    g_sent.clear();
    sdk_socket_protocol(buf.data(), static_cast<int32_t>(msg.size()), 0);
    return g_sent;
  }
  boardtest::Temp_board_root root_{"proto", {"/tmp"}};
};

// Length of the test row's reply with no padding.
size_t base_reply_len() {
  std::string reply;
  device_order_test_put(test_body(0), reply);
  return reply.size();
}

TEST_F(SdkSocketProtocol, ServesAndFrames) {
  // A reply frame from the platform is not served.
  EXPECT_TRUE(serve(frame(0x80000005, {{DEVICE_ORDER_TEST_TAG, test_body(0)}})).empty());

  // A request: the reply mirrors its envelope, each block answered in order.
  bytes_t req = frame(5, {{DEVICE_ORDER_TEST_TAG, test_body(0)}, {0x7FFFFFFF, "x"}, {DEVICE_ORDER_TEST_TAG, test_body(3)}});
  auto sent = serve(req);
  ASSERT_EQ(sent.size(), 1u);
  auto blocks = reply_blocks(sent[0], req);
  ASSERT_EQ(blocks.size(), 3u);
  std::string expect0, expect2;
  device_order_test_put(test_body(0), expect0);
  device_order_test_put(test_body(3), expect2);
  EXPECT_EQ(blocks[0].code, DEVICE_ORDER_TEST_TAG);
  EXPECT_EQ(blocks[0].err, 0);
  EXPECT_EQ(blocks[0].data, expect0);
  EXPECT_EQ(blocks[1].code, 0x7FFFFFFFu);
  EXPECT_EQ(blocks[1].err, PROTO_ERR_UNKNOWN);
  EXPECT_EQ(blocks[1].data, "");
  EXPECT_EQ(blocks[2].data, expect2);

  // A code no row carries drops the whole frame, served blocks included.
  EXPECT_TRUE(serve(frame(6, {{DEVICE_ORDER_TEST_TAG, test_body(0)}, {0x12345, ""}})).empty());

  // The request text ends at a zero byte.
  std::string with_zero = test_body(0) + std::string(1, '\0') + "garbage";
  req = frame(7, {{DEVICE_ORDER_TEST_TAG, with_zero}});
  sent = serve(req);
  ASSERT_EQ(sent.size(), 1u);
  blocks = reply_blocks(sent[0], req);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].data, expect0);
}

// Lying length fields never take the walk past the received bytes: such a
// frame is dropped unanswered (ASan would catch a read or move beyond).
TEST_F(SdkSocketProtocol, WalkStaysInsideTheReceivedBytes) {
  const bytes_t one = blocks_bytes({{DEVICE_ORDER_TEST_TAG, test_body(0)}});
  struct walk_case {
    const char* name;
    bytes_t msg;
    bool answered;
  };
  std::vector<walk_case> cases;
  cases.push_back({"shorter than its headers", bytes_t(31, 0), false});
  {
    bytes_t m = frame(1, {{DEVICE_ORDER_TEST_TAG, test_body(0)}});
    put16(m, 32 + 6, 2000);  // data length past the end
    cases.push_back({"block data past the end", m, false});
  }
  {
    bytes_t m = frame(1, {{DEVICE_ORDER_TEST_TAG, test_body(0)}});
    m.insert(m.end(), {1, 2, 3});
    cases.push_back({"trailing bytes short of a block header", m, false});
  }
  {
    bytes_t m = frame(1, {{DEVICE_ORDER_TEST_TAG, test_body(0)}});
    put16(m, 16, 7);  // one packet: n_frame_len is not read
    cases.push_back({"one packet, wrong frame length", m, true});
  }
  {
    // Two packets, back to back: joined and served as one request.
    bytes_t a(one.begin(), one.begin() + 10), b(one.begin() + 10, one.end());
    bytes_t m = packet(1, 2, 0, a);
    bytes_t p2 = packet(1, 2, 1, b);
    m.insert(m.end(), p2.begin(), p2.end());
    cases.push_back({"two packets joined", m, true});
    bytes_t lie = m;
    put16(lie, 32 + a.size() + 16, static_cast<uint16_t>(b.size() + 10 + 500));
    cases.push_back({"second packet's length past the end", lie, false});
    bytes_t small = m;
    put16(small, 16, 9);
    cases.push_back({"packet length below its body header", small, false});
    bytes_t three = m;
    put16(three, 26, 3);
    cases.push_back({"a third packet that is not there", three, false});
    bytes_t huge = m;
    put16(huge, 26, 0xFFFF);
    cases.push_back({"packet count far past the bytes", huge, false});
  }
  for (const walk_case& c : cases) {
    auto sent = serve(c.msg);
    EXPECT_EQ(sent.size(), c.answered ? 1u : 0u) << c.name;
    if (c.answered && sent.size() == 1) {
      // The joined request's reply carries the first packet's headers.
      bytes_t req(c.msg.begin(), c.msg.begin() + 32);
      auto blocks = reply_blocks(sent[0], req);
      ASSERT_EQ(blocks.size(), 1u) << c.name;
      EXPECT_EQ(blocks[0].err, 0) << c.name;
    }
  }
}

TEST_F(SdkSocketProtocol, ReplySizeLimits) {
  const size_t n_base = base_reply_len();
  struct size_case {
    size_t reply_len;  // the handler's reply text
    bool sent;
    int16_t err;
  } cases[] = {
      {61441, true, PROTO_ERR_TOO_LONG},  // too long for a block: no data
      {61440, false, 0},                  // fits a block, not a cloud frame
      {61400, true, 0},                   // blocks of 61408 bytes: sent
      {61401, false, 0},                  // 61409: not sent
  };
  for (const size_case& c : cases) {
    bytes_t req = frame(9, {{DEVICE_ORDER_TEST_TAG, test_body(static_cast<int>(c.reply_len - n_base))}});
    auto sent = serve(req);
    ASSERT_EQ(sent.size(), c.sent ? 1u : 0u) << c.reply_len;
    if (!c.sent) continue;
    auto blocks = reply_blocks(sent[0], req);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].err, c.err) << c.reply_len;
    EXPECT_EQ(blocks[0].data.size(), c.err ? 0u : c.reply_len);
  }
}

TEST_F(SdkSocketProtocol, PeerRepliesGoToThePeersPort) {
  Device* p_dev = Device::get_instance();
  p_dev->st_mode_data.set_ips("127.0.0.2", "127.0.0.3");
  p_dev->st_mode_data.n_heartbeat_fd = 41;
  p_dev->st_mode_data.n_sync_fd = 42;
  {
    std::lock_guard<std::mutex> lk(p_dev->st_ethinfo_lock);
    p_dev->st_ethinfo.assign(1, net_info_t());
    p_dev->st_ethinfo[0].ip = "127.0.0.3";  // this unit is the configured backup
  }
  proto_set_peer_send(capture_peer);
  const size_t n_base = base_reply_len();
  struct peer_case {
    bool sync;
    size_t reply_len;  // of each block
    int blocks;
    bool sent;
  } cases[] = {
      {true, n_base, 1, true},
      {false, n_base, 1, true},  // refused: the heartbeat channel runs heartbeats only
      {true, 61420, 1, true},    // no cloud limit on the peer link
      {true, 33000, 2, false},   // past one datagram
  };
  for (const peer_case& c : cases) {
    g_peer_sent.clear();
    std::vector<block_t> blocks_in(c.blocks, {DEVICE_ORDER_TEST_TAG, test_body(static_cast<int>(c.reply_len - n_base))});
    bytes_t req = frame(11, blocks_in);
    std::vector<int8_t> buf(65535, 0);
    std::memcpy(buf.data(), req.data(), req.size());
    if (c.sync) {
      backup_sync_pack_protocol_process(buf.data(), static_cast<int32_t>(req.size()), 0);
    } else {
      backup_heartbeat_pack_protocol_process(buf.data(), static_cast<int32_t>(req.size()), 0);
    }
    ASSERT_EQ(g_peer_sent.size(), c.sent ? 1u : 0u) << c.reply_len;
    if (!c.sent) continue;
    EXPECT_EQ(g_peer_sent[0].ip, "127.0.0.2");
    EXPECT_EQ(g_peer_sent[0].port, c.sync ? PROTO_SYNC_PORT : PROTO_HEARTBEAT_PORT);
    EXPECT_EQ(g_peer_sent[0].fd, c.sync ? 42 : 41);
    auto blocks = reply_blocks(g_peer_sent[0].bytes, req);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].err, c.sync ? 0 : PROTO_ERR_UNKNOWN);
    EXPECT_EQ(blocks[0].data.size(), c.sync ? c.reply_len : 0u);
  }
  // The heartbeat itself is served there.
  {
    g_peer_sent.clear();
    bytes_t req = frame(13, {{0xfff05, "{\"modeCount\":0}"}});
    std::vector<int8_t> buf(65535, 0);
    std::memcpy(buf.data(), req.data(), req.size());
    backup_heartbeat_pack_protocol_process(buf.data(), static_cast<int32_t>(req.size()), 0);
    ASSERT_EQ(g_peer_sent.size(), 1u);
    EXPECT_EQ(g_peer_sent[0].port, PROTO_HEARTBEAT_PORT);
    auto blocks = reply_blocks(g_peer_sent[0].bytes, req);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].err, 0);
    EXPECT_NE(blocks[0].data.find("\"modeCount\""), std::string::npos);
  }
  // The configured master answers the backup's address.
  {
    std::lock_guard<std::mutex> lk(p_dev->st_ethinfo_lock);
    p_dev->st_ethinfo[0].ip = "127.0.0.2";
  }
  g_peer_sent.clear();
  bytes_t req = frame(12, {{DEVICE_ORDER_TEST_TAG, test_body(0)}});
  std::vector<int8_t> buf(65535, 0);
  std::memcpy(buf.data(), req.data(), req.size());
  backup_sync_pack_protocol_process(buf.data(), static_cast<int32_t>(req.size()), 0);
  ASSERT_EQ(g_peer_sent.size(), 1u);
  EXPECT_EQ(g_peer_sent[0].ip, "127.0.0.3");
  proto_set_peer_send(nullptr);
  p_dev->st_mode_data.n_heartbeat_fd = -1;
  p_dev->st_mode_data.n_sync_fd = -1;
}

// A code that a GET row shares with a POST or PUT row reaches the GET row
// from the cloud and the POST or PUT row from the peer.
TEST(SdkSocketProtocolRoutes, PeerResolvesSharedCodesToWritingRows) {
  struct code_case {
    uint32_t code;
    const char* path;
    uint32_t peer_table;
  } cases[] = {
      {0x50231, "/quelm/v1/node/ethernet", ROUTE_TABLE_PUT},
      {0x50108, "/quelm/v1/node/time-mode", ROUTE_TABLE_PUT},
      {0x50106, "/quelm/v1/node/clock", ROUTE_TABLE_PUT},
      {0x50111, "/quelm/v1/node/clock/timezone", ROUTE_TABLE_PUT},
      {0x61105, "/quelm/v1/interface/edid-file", ROUTE_TABLE_PUT},
      {0x61209, "/quelm/v1/interface/edid-state", ROUTE_TABLE_PUT},
      {0xf0501, "/quelm/v1/centralctrl/vi_cache", ROUTE_TABLE_POST},
      {0xf0902, "/quelm/v1/centralctrl/trigger_list_switch", ROUTE_TABLE_POST},
  };
  for (const code_case& c : cases) {
    uint32_t n_cloud = 99, n_peer = 99;
    const int i_cloud = get_table_id(c.code, &n_cloud);
    const int i_peer = get_table_id_peer(c.code, &n_peer);
    ASSERT_GE(i_cloud, 0) << std::hex << c.code;
    ASSERT_GE(i_peer, 0) << std::hex << c.code;
    EXPECT_EQ(n_cloud, static_cast<uint32_t>(ROUTE_TABLE_GET)) << std::hex << c.code;
    EXPECT_EQ(n_peer, c.peer_table) << std::hex << c.code;
    EXPECT_STREQ(get_table_row(n_peer, i_peer)->arr_uri, c.path);
  }
  // Any other code resolves alike on both paths.
  uint32_t a = 99, b = 99;
  EXPECT_EQ(get_table_id(0x63101, &a), get_table_id_peer(0x63101, &b));
  EXPECT_EQ(a, b);
  EXPECT_LT(get_table_id_peer(0x12345, &b), 0);
}

// Handlers see where their request came from; a queued order keeps the
// source of the request that queued it.
TEST_F(SdkSocketProtocol, RequestSourceReachesHandlersAndQueuedOrders) {
  static std::vector<std::string> s_seen;
  s_seen.clear();
  device_order_set_hooks(
      [](const std::string&, const std::string&) {
        s_seen.push_back(request_source_name(request_source()));
        return 0;
      },
      [](const void*, uint32_t, uint32_t) { return 0; });
  EXPECT_STREQ(request_source_name(request_source()), "internal");
  bytes_t req = frame(13, {{DEVICE_ORDER_TEST_TAG, "[{\"isAsync\":1}]"}});
  std::vector<int8_t> buf(65535, 0);
  std::memcpy(buf.data(), req.data(), req.size());
  proto_set_peer_send(capture_peer);
  backup_sync_pack_protocol_process(buf.data(), static_cast<int32_t>(req.size()), 0);
  std::memcpy(buf.data(), req.data(), req.size());
  sdk_socket_protocol(buf.data(), static_cast<int32_t>(req.size()), 0);
  EXPECT_EQ(device_order_run_pending(), 2);
  EXPECT_EQ(s_seen, (std::vector<std::string>{"peer", "cloud"}));
  EXPECT_STREQ(request_source_name(request_source()), "internal");
  device_order_set_hooks(nullptr, nullptr);
  proto_set_peer_send(nullptr);
}

}  // namespace
