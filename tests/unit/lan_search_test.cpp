// The LAN search frames without a socket: which received frames count as
// requests, and the fixed part of a reply for odd MAC and address texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mac/DAT_ProtocolQuorvel.h"
#include "unix/sdk_frame.h"

namespace {

void put16(std::vector<uint8_t>* p, size_t n_at, uint16_t n) {
  (*p)[n_at] = n & 0xFF;
  (*p)[n_at + 1] = n >> 8;
}

// A search request of 82 + n_data bytes with both checksums right.
std::vector<uint8_t> request(size_t n_data = 0) {
  std::vector<uint8_t> v(82 + n_data, 0);
  const uint8_t src[6] = {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x01};
  memcpy(&v[6], src, 6);
  v[12] = 0x08;
  v[13] = 0x06;
  memcpy(&v[42], "TREL", 4);
  v[47] = 1;
  put16(&v, 58, static_cast<uint16_t>(18 + n_data));
  v[68] = 1;
  const uint32_t n_cmd = QUORVEL_CMD_SEARCH;
  memcpy(&v[74], &n_cmd, 4);
  put16(&v, 80, static_cast<uint16_t>(n_data));
  put16(&v, 60, calculateCRC16(&v[64], static_cast<uint16_t>(v.size() - 64)));
  put16(&v, 62, calculateCRC16(&v[42], 20));
  return v;
}

TEST(LanSearch, RequestChecks) {
  EXPECT_TRUE(quorvel_request_valid(request().data(), 82));
  EXPECT_TRUE(quorvel_request_valid(request(5).data(), 87));
  EXPECT_FALSE(quorvel_request_valid(request().data(), 81));

  struct {
    const char* p_what;
    size_t n_at;
    uint8_t n_value;
  } cases[] = {{"magic", 42, 'X'}, {"frame type", 47, 2}, {"body type", 72, 1}, {"head CRC", 62, 0}, {"body CRC", 60, 0}};
  for (const auto& c : cases) {
    std::vector<uint8_t> v = request();
    v[c.n_at] = c.n_value == v[c.n_at] ? c.n_value + 1 : c.n_value;
    // Field changes keep their checksums right; only the sums themselves
    // are wrong.
    if (c.n_at != 60 && c.n_at != 62) {
      put16(&v, 60, calculateCRC16(&v[64], static_cast<uint16_t>(v.size() - 64)));
      put16(&v, 62, calculateCRC16(&v[42], 20));
    }
    EXPECT_FALSE(quorvel_request_valid(v.data(), v.size())) << c.p_what;
  }
  // Filler after a valid request: the body checksum covers every byte.
  std::vector<uint8_t> v = request();
  v.resize(86, 0);
  EXPECT_FALSE(quorvel_request_valid(v.data(), v.size()));
}

TEST(LanSearch, ReplyBaseFromOddTexts) {
  const std::vector<uint8_t> req = request();
  struct {
    const char* p_mac;
    const char* p_ip;
    std::vector<uint8_t> mac;
    std::vector<uint8_t> ip;
  } cases[] = {
      {"00:1a:2b:3c:4d:5e", "10.77.0.5", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}, {10, 77, 0, 5}},
      {"00:1a:2b", "10.77", {0x00, 0x1a, 0x2b, 0, 0, 0}, {10, 77, 0, 0}},
      {"", "", {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0}},
      {"1:2::4:5:6:7:8", "1..300.4.5", {1, 2, 0, 4, 5, 6}, {1, 0, 44, 4}},
      {"The variable was not found.", "x.y", {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p_mac);
    uint8_t arr[QUORVEL_FRAME_LEN];
    memset(arr, 0x77, sizeof(arr));
    quorvel_reply_base(arr, req.data(), c.p_mac, c.p_ip);
    EXPECT_EQ(std::vector<uint8_t>(arr, arr + 6), std::vector<uint8_t>(req.begin() + 6, req.begin() + 12));
    EXPECT_EQ(std::vector<uint8_t>(arr + 6, arr + 12), c.mac);
    EXPECT_EQ(std::vector<uint8_t>(arr + 22, arr + 28), c.mac);
    EXPECT_EQ(std::vector<uint8_t>(arr + 28, arr + 32), c.ip);
    EXPECT_EQ(memcmp(arr + 42, "TREL", 4), 0);
    // Lengths, checksums and command are left for the answer.
    for (size_t i : {58, 59, 60, 61, 62, 63, 74, 75, 76, 77, 80, 81}) EXPECT_EQ(arr[i], 0) << i;
    for (size_t i = 82; i < QUORVEL_FRAME_LEN; ++i) ASSERT_EQ(arr[i], 0) << i;
  }
}

}  // namespace
