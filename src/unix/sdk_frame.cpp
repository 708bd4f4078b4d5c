#include "unix/sdk_frame.h"

#include <cstring>

#include "unix/sdk_codes.h"
#include "unix/unix_socket.h"

namespace {

constexpr uint16_t crc_entry(uint16_t i) {
  uint16_t v = i;
  for (int k = 0; k < 8; ++k) v = (v & 1) ? static_cast<uint16_t>((v >> 1) ^ 0x8408) : (v >> 1);
  return v;
}

struct crc_table_t {
  uint16_t v[256];
};

constexpr crc_table_t make_table() {
  crc_table_t t{};
  for (int i = 0; i < 256; ++i) t.v[i] = crc_entry(static_cast<uint16_t>(i));
  return t;
}

constexpr crc_table_t k_table = make_table();

}  // namespace

const uint16_t crcTable16[256] = {
#define E(i) k_table.v[i]
#define E8(i) E(i), E(i + 1), E(i + 2), E(i + 3), E(i + 4), E(i + 5), E(i + 6), E(i + 7)
#define E64(i) E8(i), E8(i + 8), E8(i + 16), E8(i + 24), E8(i + 32), E8(i + 40), E8(i + 48), E8(i + 56)
    E64(0), E64(64), E64(128), E64(192)
#undef E64
#undef E8
#undef E
};

std::atomic<uint16_t> g_n_report_lable{0};
std::atomic<uint16_t> g_n_ws_lable{0};

uint16_t sdk_crc16(const uint8_t* p_data, size_t n_len) {
  if (n_len == 0) return 0;
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < n_len; ++i) crc = (crc >> 8) ^ crcTable16[(crc ^ p_data[i]) & 0xFF];
  return static_cast<uint16_t>(~crc);
}

uint16_t calculateCRC16(const uint8_t* p_data, uint16_t n_len) { return sdk_crc16(p_data, n_len); }

uint16_t sdk_take_label(std::atomic<uint16_t>& counter) {
  // fetch_add on a 16-bit atomic wraps 65535 -> 0 by itself.
  return counter.fetch_add(1, std::memory_order_relaxed);
}

int32_t sdk_frame_write(int8_t* p_out, uint32_t n_dst, std::atomic<uint16_t>& counter,
                        const sdk_frame_block_t* p_blocks, int n_blocks, uint16_t* p_label) {
  for (int i = 0; i < n_blocks; ++i) {
    if (p_blocks[i].n_len > SDK_FRAME_DATA_MAX) return -1;
    if (p_blocks[i].n_len > 0 && p_blocks[i].p_data == nullptr) return -1;
  }
  const uint16_t n_label = sdk_take_label(counter);
  const int32_t n_total = sdk_frame_write_seq(p_out, n_dst, n_label, p_blocks, n_blocks);
  if (p_label) *p_label = n_label;
  return n_total;
}

int32_t sdk_frame_write_seq(int8_t* p_out, uint32_t n_dst, uint32_t n_seqid, const sdk_frame_block_t* p_blocks,
                            int n_blocks) {
  size_t n_total = SDK_FRAME_HEAD_LEN + SDK_FRAME_BODY_LEN;
  for (int i = 0; i < n_blocks; ++i) {
    if (p_blocks[i].n_len > SDK_FRAME_DATA_MAX) return -1;
    if (p_blocks[i].n_len > 0 && p_blocks[i].p_data == nullptr) return -1;
    n_total += SDK_FRAME_BLOCK_LEN + p_blocks[i].n_len;
  }

  socket_frame_header_t head;
  std::memset(&head, 0, sizeof(head));
  head.n_framedelimiter = SDK_FRAME_MAGIC;
  head.n_priority_version = 0;
  head.n_frame_type = 1;
  head.n_dst = n_dst;
  head.n_frame_len = static_cast<uint16_t>(n_total - SDK_FRAME_HEAD_LEN);

  socket_frame_body_t body;
  std::memset(&body, 0, sizeof(body));
  body.n_seqid_type = n_seqid;
  body.n_packet_num = 1;
  std::memcpy(p_out + SDK_FRAME_HEAD_LEN, &body, sizeof(body));

  size_t n_off = SDK_FRAME_HEAD_LEN + SDK_FRAME_BODY_LEN;
  for (int i = 0; i < n_blocks; ++i) {
    uint8_t block[SDK_FRAME_BLOCK_LEN];
    const uint32_t n_code = p_blocks[i].n_code;
    const uint16_t n_len16 = static_cast<uint16_t>(p_blocks[i].n_len);
    std::memcpy(block, &n_code, 4);
    std::memset(block + 4, 0, 2);
    std::memcpy(block + 6, &n_len16, 2);
    std::memcpy(p_out + n_off, block, sizeof(block));
    n_off += sizeof(block);
    if (p_blocks[i].n_len > 0) std::memcpy(p_out + n_off, p_blocks[i].p_data, p_blocks[i].n_len);
    n_off += p_blocks[i].n_len;
  }

  head.n_body_checksum = sdk_crc16(reinterpret_cast<const uint8_t*>(p_out) + SDK_FRAME_HEAD_LEN,
                                   n_total - SDK_FRAME_HEAD_LEN);
  head.n_head_checksum = sdk_crc16(reinterpret_cast<const uint8_t*>(&head), 20);
  std::memcpy(p_out, &head, sizeof(head));
  return static_cast<int32_t>(n_total);
}

int32_t packet_data_sdk(int8_t* p_buf, const int8_t* p_data, uint32_t n_len, uint32_t n_code,
                        uint8_t n_channel) {
  sdk_frame_block_t block = {n_code, p_data, n_len};
  uint16_t n_label = 0;
  int32_t n_ret = sdk_frame_write(p_buf, SDK_DST_DEVICE, g_n_report_lable, &block, 1, &n_label);
  if (n_ret > 0 && n_channel < UNIX_CHANNEL_MAX) st_unix_info[n_channel].st_event.n_lable = n_label;
  return n_ret;
}

int32_t ws_packet_report_data(int8_t* p_buf, const int8_t* p_data, uint32_t n_len,
                              uint32_t n_code) {
  sdk_frame_block_t block = {n_code, p_data, n_len};
  return sdk_frame_write(p_buf, SDK_DST_DEVICE, g_n_ws_lable, &block, 1);
}

int32_t heartbeat_packet(int8_t* p_buf) {
  sdk_frame_block_t block = {static_cast<uint32_t>(SOCKET_DEVICE_HEARTBEAT), nullptr, 0};
  return sdk_frame_write(p_buf, SDK_DST_NONE, g_n_report_lable, &block, 1);
}

uint32_t sdk_frame_read(const int8_t* p_buf, size_t n_held, sdk_frame_view_t* p_view) {
  if (n_held < SDK_FRAME_MIN_LEN) return 0;
  const int8_t* p_block = p_buf + SDK_FRAME_HEAD_LEN + SDK_FRAME_BODY_LEN;
  uint16_t n_len16 = 0;
  std::memcpy(&n_len16, p_block + 6, 2);
  const uint32_t n_frame = SDK_FRAME_MIN_LEN + n_len16;
  if (n_held < n_frame) return 0;
  uint32_t n_seq = 0;
  int16_t n_err16 = 0;
  std::memcpy(&n_seq, p_buf + SDK_FRAME_HEAD_LEN, 4);
  std::memcpy(&p_view->n_command_code, p_block, 4);
  std::memcpy(&n_err16, p_block + 4, 2);
  p_view->n_err_code = n_err16;
  p_view->n_data_len = n_len16;
  p_view->n_lable = static_cast<uint16_t>(n_seq & 0xFFFF);
  p_view->p_data = p_block + SDK_FRAME_BLOCK_LEN;
  p_view->n_frame_len = n_frame;
  return n_frame;
}

uint32_t sdk_frame_peek_code(const int8_t* p_buf, size_t n_held) {
  const size_t n_at = SDK_FRAME_HEAD_LEN + SDK_FRAME_BODY_LEN;
  if (n_held < n_at + 4) return 0;
  uint32_t n_code = 0;
  std::memcpy(&n_code, p_buf + n_at, 4);
  return n_code;
}
