// SDK frame: the layout of every message on the unix-socket link to the
// device-control process, and of the report frames for web clients and the
// cloud. Little-endian, packed.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#define SDK_FRAME_MAGIC 0x4C455254u        // "TREL" read as a little-endian u32
#define SDK_FRAME_HEAD_LEN 22
#define SDK_FRAME_BODY_LEN 10
#define SDK_FRAME_BLOCK_LEN 8
#define SDK_FRAME_MIN_LEN 40               // header + body header + one block
#define SDK_FRAME_DATA_MAX 65535           // what n_data_len can describe
#define SDK_FRAME_MAX_LEN (SDK_FRAME_MIN_LEN + SDK_FRAME_DATA_MAX)

#define SDK_DST_DEVICE 0x01000000u
#define SDK_DST_NONE 0x00000000u
#define SDK_DST_CLOUD 0x04000000u

#pragma pack(push, 1)
typedef struct socket_frame_header_stru_t {
  uint32_t n_framedelimiter;
  uint8_t n_priority_version;
  uint8_t n_frame_type;
  uint32_t n_dst;
  uint32_t n_src;
  uint16_t n_tunnel_id;
  uint16_t n_frame_len;
  uint16_t n_body_checksum;
  uint16_t n_head_checksum;
} socket_frame_header_t;

typedef struct socket_frame_body_stru_t {
  uint32_t n_seqid_type;
  uint16_t n_packet_num;
  uint16_t n_packet_index;
  uint8_t n_body_type;
  uint8_t n_reserved;
} socket_frame_body_t;

typedef struct socket_request_body_stru_t {
  uint32_t n_command_code;
  int16_t n_err_code;
  uint16_t n_data_len;
  int8_t n_data[SDK_FRAME_DATA_MAX];
} socket_request_body_t;
#pragma pack(pop)

static_assert(sizeof(socket_frame_header_t) == SDK_FRAME_HEAD_LEN, "header layout");
static_assert(sizeof(socket_frame_body_t) == SDK_FRAME_BODY_LEN, "body header layout");
static_assert(sizeof(socket_request_body_t) == SDK_FRAME_BLOCK_LEN + SDK_FRAME_DATA_MAX,
              "request block layout");

// CRC-16/X-25 (reflected 0x1021, init and final XOR 0xFFFF).
extern const uint16_t crcTable16[256];
uint16_t calculateCRC16(const uint8_t* p_data, uint16_t n_len);
// The same over any length (frames with 65535 data bytes exceed 16 bits).
uint16_t sdk_crc16(const uint8_t* p_data, size_t n_len);

// Label counters: taken (value returned, counter + 1 stored) in one atomic step.
extern std::atomic<uint16_t> g_n_report_lable;  // frames on the unix-socket link
extern std::atomic<uint16_t> g_n_ws_lable;      // frames for web clients and the cloud
uint16_t sdk_take_label(std::atomic<uint16_t>& counter);

// One request block of a frame being written.
typedef struct sdk_frame_block_stru_t {
  uint32_t n_code;
  const int8_t* p_data;  // may be null when n_len is 0
  uint32_t n_len;
} sdk_frame_block_t;

// Shared block writer: header, body header (label taken from counter), then
// each block with its data, both checksums. Returns the total length, or -1
// when a block's data is longer than 65535 bytes or missing (nothing is
// written then). The label taken is stored in *p_label when given.
int32_t sdk_frame_write(int8_t* p_out, uint32_t n_dst, std::atomic<uint16_t>& counter,
                        const sdk_frame_block_t* p_blocks, int n_blocks,
                        uint16_t* p_label = nullptr);
// The same with the body header's sequence id given (labels of other widths).
int32_t sdk_frame_write_seq(int8_t* p_out, uint32_t n_dst, uint32_t n_seqid, const sdk_frame_block_t* p_blocks,
                            int n_blocks);

// A request or reply frame to the SDK; the label taken is stored into the
// channel's n_lable (the caller holds that channel's wait lock). Total length
// (n + 40), or -1 for data over 65535 bytes.
int32_t packet_data_sdk(int8_t* p_buf, const int8_t* p_data, uint32_t n_len, uint32_t n_code,
                        uint8_t n_channel);
// The same frame for the report bus, labelled from g_n_ws_lable.
int32_t ws_packet_report_data(int8_t* p_buf, const int8_t* p_data, uint32_t n_len,
                              uint32_t n_code);
// The 40-byte heartbeat (n_dst 0, SOCKET_DEVICE_HEARTBEAT, no data).
int32_t heartbeat_packet(int8_t* p_buf);

// A frame as read on the link: delimited by its request block alone.
typedef struct sdk_frame_view_stru_t {
  uint32_t n_command_code;
  int32_t n_err_code;   // sign-extended
  uint32_t n_data_len;
  uint16_t n_lable;     // low half of n_seqid_type
  const int8_t* p_data;
  uint32_t n_frame_len; // n_data_len + 40
} sdk_frame_view_t;

// Reads the frame at the start of n_held bytes. Returns its length when it is
// complete, 0 when more bytes are needed.
uint32_t sdk_frame_read(const int8_t* p_buf, size_t n_held, sdk_frame_view_t* p_view);
// Command code of the frame at the start of n_held bytes, only when its
// bytes have arrived; 0 otherwise.
uint32_t sdk_frame_peek_code(const int8_t* p_buf, size_t n_held);
