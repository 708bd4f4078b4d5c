// Binary API requests: SDK frames whose request blocks carry route or cloud
// command codes, from the cloud WebSocket and from the redundancy peer's
// two UDP channels. One reply frame answers a request frame, one reply
// block per request block.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#define PROTO_ERR_ARG (-4002)       // null frame, or the reply send failed
#define PROTO_ERR_NOMEM (-4004)     // the reply could not grow
#define PROTO_ERR_TOO_LONG (-4006)  // a handler's reply over PROTO_BLOCK_DATA_MAX
#define PROTO_ERR_UNKNOWN (-4007)   // code out of range, or no handler
// Codes from 0 up to this one (excluded) are looked up.
#define PROTO_TAG_LIMIT 2000000u
#define PROTO_BLOCK_DATA_MAX 61440
// Reply blocks of a cloud reply together at most this long (a 61440-byte frame).
#define PROTO_CLOUD_REPLY_MAX 61408
// Largest datagram payload of UDP over IPv4.
#define PROTO_UDP_PAYLOAD_MAX 65507
#define PROTO_HEARTBEAT_PORT 18105
#define PROTO_SYNC_PORT 18106

// One request block of a frame.
struct proto_block_t {
  size_t n_off;  // of the block's 8-byte header, in the joined frame
  uint32_t n_code;
  uint16_t n_len;
};
// Joins, in place, a request sent in several packets and lists its blocks
// as the request service runs them. The walk never leaves the received
// bytes: a frame shorter than its headers, or a packet or block that a
// lying length field would put past them, is unusable (false).
bool proto_frame_blocks(int8_t* p_frame, int32_t n_recvlen, std::vector<proto_block_t>& blocks);

// One message from the cloud (p_frame a writable buffer of 65535 bytes that
// holds it). The reply goes out with cloud_client_send_data.
int32_t sdk_socket_protocol(int8_t* p_frame, int32_t n_recvlen, int32_t n_fd);
// The same message answered without running anything: every block whose
// code resolves gets n_code (a route its reply {"code": n_code, ...}, a
// cloud command n_code as its error), as a request refused at once.
int32_t sdk_socket_refuse(int8_t* p_frame, int32_t n_recvlen, int32_t n_code);
// One request frame from the peer's heartbeat (UDP 18105) or sync (UDP
// 18106) channel; the reply goes to the peer's address on the same port.
int32_t backup_heartbeat_pack_protocol_process(int8_t* p_frame, int32_t n_recvlen, int32_t n_fd);
int32_t backup_sync_pack_protocol_process(int8_t* p_frame, int32_t n_recvlen, int32_t n_fd);

// Sends one UDP datagram: the bytes sent, or a negative value.
int32_t backup_send_data(int32_t n_fd, const int8_t* p_data, uint32_t n_len, const char* p_ip,
                         uint16_t n_port);

// Reply sender of the peer variants (default backup_send_data); tests may
// record instead. Null restores the default.
typedef int32_t (*proto_peer_send_fn)(int32_t n_fd, const int8_t* p_data, uint32_t n_len,
                                      const char* p_ip, uint16_t n_port);
void proto_set_peer_send(proto_peer_send_fn p_fn);
