// Frame codec of the SDK link: checksum, labels, layout and reading.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "unix/sdk_codes.h"
#include "unix/sdk_frame.h"
#include "unix/unix_socket.h"

namespace {

uint16_t u16_at(const std::vector<int8_t>& b, size_t off) {
  uint16_t v;
  std::memcpy(&v, b.data() + off, 2);
  return v;
}
uint32_t u32_at(const std::vector<int8_t>& b, size_t off) {
  uint32_t v;
  std::memcpy(&v, b.data() + off, 4);
  return v;
}
uint16_t crc_of(const std::vector<int8_t>& b, size_t off, size_t len) {
  return sdk_crc16(reinterpret_cast<const uint8_t*>(b.data()) + off, len);
}

struct frame_case_t {
  const char* name;
  std::function<void()> check;
};

TEST(SdkFrame, CodecCases) {
  const std::vector<frame_case_t> cases = {
      {"crc check value and empty input",
       [] {
         const char* digits = "123456789";
         EXPECT_EQ(calculateCRC16(reinterpret_cast<const uint8_t*>(digits), 9), 0x906E);
         EXPECT_EQ(calculateCRC16(nullptr, 0), 0x0000);
         EXPECT_EQ(crcTable16[1], 0x1189);  // first entry of the reversed-0x1021 table
       }},
      {"heartbeat at label 7",
       [] {
         const uint8_t want[40] = {0x54, 0x52, 0x45, 0x4C, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12, 0x00, 0xE2, 0x23,
                                   0xE5, 0x8F, 0x07, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                                   0x00, 0x00, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00};
         g_n_report_lable.store(7);
         int8_t buf[64];
         ASSERT_EQ(heartbeat_packet(buf), 40);
         EXPECT_EQ(0, std::memcmp(buf, want, 40));
         EXPECT_EQ(g_n_report_lable.load(), 8);
       }},
      {"labels wrap and the two counters are independent",
       [] {
         g_n_report_lable.store(65535);
         g_n_ws_lable.store(100);
         std::vector<int8_t> b(64);
         packet_data_sdk(b.data(), nullptr, 0, SOCKET_DEVICE_GET_TIME, UNIX_EVENT_CHANNEL);
         EXPECT_EQ(u32_at(b, 22), 65535u);
         EXPECT_EQ(st_unix_info[UNIX_EVENT_CHANNEL].st_event.n_lable, 65535);
         packet_data_sdk(b.data(), nullptr, 0, SOCKET_DEVICE_GET_TIME, UNIX_EVENT_CHANNEL_1);
         EXPECT_EQ(u32_at(b, 22), 0u);
         EXPECT_EQ(st_unix_info[UNIX_EVENT_CHANNEL_1].st_event.n_lable, 0);
         ws_packet_report_data(b.data(), nullptr, 0, 0x3A300);
         EXPECT_EQ(u32_at(b, 22), 100u);
         EXPECT_EQ(u32_at(b, 6), 0x01000000u);
         EXPECT_EQ(g_n_report_lable.load(), 1);
         EXPECT_EQ(g_n_ws_lable.load(), 101);
       }},
      {"frame length field at the 16-bit edge, data copied whole",
       [] {
         for (uint32_t n : {65517u, 65518u, 65535u}) {
           std::vector<int8_t> data(n), b(SDK_FRAME_MAX_LEN);
           for (uint32_t i = 0; i < n; ++i) data[i] = static_cast<int8_t>(i * 7);
           ASSERT_EQ(packet_data_sdk(b.data(), data.data(), n, SOCKET_UART_SEND, UNIX_EVENT_CHANNEL),
                     static_cast<int32_t>(n + 40));
           EXPECT_EQ(u16_at(b, 16), static_cast<uint16_t>(n + 18)) << n;
           EXPECT_EQ(u16_at(b, 38), static_cast<uint16_t>(n)) << n;
           EXPECT_EQ(0, std::memcmp(b.data() + 40, data.data(), n));
           EXPECT_EQ(u16_at(b, 18), crc_of(b, 22, n + 18)) << n;
         }
         EXPECT_EQ(packet_data_sdk(nullptr, nullptr, 65536, SOCKET_UART_SEND, UNIX_EVENT_CHANNEL), -1);
       }},
      {"request frame fields and checksums",
       [] {
         std::vector<int8_t> b(64);
         const int8_t data[3] = {1, 2, 3};
         ASSERT_EQ(packet_data_sdk(b.data(), data, 3, SOCKET_IO_READ, UNIX_EVENT_CHANNEL), 43);
         EXPECT_EQ(0, std::memcmp(b.data(), "TREL", 4));
         EXPECT_EQ(u32_at(b, 0), 0x4C455254u);
         EXPECT_EQ(b[5], 1);
         EXPECT_EQ(u32_at(b, 6), 0x01000000u);
         EXPECT_EQ(u16_at(b, 16), 21);
         EXPECT_EQ(u16_at(b, 26), 1);  // n_packet_num
         EXPECT_EQ(u32_at(b, 32), static_cast<uint32_t>(SOCKET_IO_READ));
         EXPECT_EQ(u16_at(b, 18), crc_of(b, 22, 21));
         EXPECT_EQ(u16_at(b, 20), crc_of(b, 0, 20));
       }},
      {"reader: signed error code, label, completeness",
       [] {
         std::vector<int8_t> b(64);
         const int8_t data[5] = {9, 8, 7, 6, 5};
         g_n_report_lable.store(0x1234);
         packet_data_sdk(b.data(), data, 5, SOCKET_IO_READ, UNIX_EVENT_CHANNEL);
         b[24] = 0x7F;  // high half of n_seqid_type is ignored
         b[36] = static_cast<int8_t>(0xFF);
         b[37] = static_cast<int8_t>(0xFF);
         sdk_frame_view_t v;
         EXPECT_EQ(sdk_frame_read(b.data(), 44, &v), 0u);
         EXPECT_EQ(sdk_frame_read(b.data(), 39, &v), 0u);
         ASSERT_EQ(sdk_frame_read(b.data(), 45, &v), 45u);
         EXPECT_EQ(v.n_err_code, -1);
         EXPECT_EQ(v.n_lable, 0x1234);
         EXPECT_EQ(v.n_data_len, 5u);
         EXPECT_EQ(v.n_command_code, static_cast<uint32_t>(SOCKET_IO_READ));
         EXPECT_EQ(0, std::memcmp(v.p_data, data, 5));
         EXPECT_EQ(sdk_frame_peek_code(b.data(), 35), 0u);
         EXPECT_EQ(sdk_frame_peek_code(b.data(), 36), static_cast<uint32_t>(SOCKET_IO_READ));
       }},
      {"two blocks through the shared writer",
       [] {
         const std::string text(60, 'j');
         int8_t data[10];
         for (int i = 0; i < 10; ++i) data[i] = static_cast<int8_t>(0xA0 + i);
         const sdk_frame_block_t blocks[2] = {
             {0x00102101u, reinterpret_cast<const int8_t*>(text.data()), 60},
             {0x3A300u, data, 10}};
         std::vector<int8_t> b(200);
         ASSERT_EQ(sdk_frame_write(b.data(), SDK_DST_NONE, g_n_ws_lable, blocks, 2), 118);
         EXPECT_EQ(u16_at(b, 16), 96);
         EXPECT_EQ(u32_at(b, 32), 0x00102101u);
         EXPECT_EQ(u16_at(b, 38), 60);
         EXPECT_EQ(0, std::memcmp(b.data() + 40, text.data(), 60));
         EXPECT_EQ(u32_at(b, 100), 0x3A300u);
         EXPECT_EQ(u16_at(b, 106), 10);
         EXPECT_EQ(0, std::memcmp(b.data() + 108, data, 10));
         EXPECT_EQ(u16_at(b, 18), crc_of(b, 22, 96));
         EXPECT_EQ(u16_at(b, 20), crc_of(b, 0, 20));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check();
  }
}

}  // namespace
