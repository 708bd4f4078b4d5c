#include "http/sdk_socket_protocol.h"

#include <arpa/inet.h>
#include "heap_trim.h"
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "device/device.h"
#include "handler_common.h"
#include "http/cloud_client_iface.h"
#include "http/http_upload.h"
#include "http/route_table.h"
#include "sdk_log.h"
#include "unix/sdk_frame.h"
#include "unix/unix_socket.h"

namespace {

enum proto_variant_e { VARIANT_CLOUD, VARIANT_HEARTBEAT, VARIANT_SYNC };

std::atomic<proto_peer_send_fn> g_peer_send{nullptr};

// Offsets in a frame (little-endian fields).
constexpr size_t k_off_dst = 6;
constexpr size_t k_off_src = 10;
constexpr size_t k_off_frame_len = 16;
constexpr size_t k_off_body_crc = 18;
constexpr size_t k_off_head_crc = 20;
constexpr size_t k_off_seqid = 22;
constexpr size_t k_off_packet_num = 26;
constexpr size_t k_head_len = SDK_FRAME_HEAD_LEN + SDK_FRAME_BODY_LEN;  // 32

uint16_t rd16(const int8_t* p) {
  uint16_t n;
  std::memcpy(&n, p, 2);
  return n;
}
uint32_t rd32(const int8_t* p) {
  uint32_t n;
  std::memcpy(&n, p, 4);
  return n;
}
void wr16(int8_t* p, uint16_t n) { std::memcpy(p, &n, 2); }
void wr32(int8_t* p, uint32_t n) { std::memcpy(p, &n, 4); }


// API code of the heartbeat route, the only one the heartbeat channel runs.
uint32_t heartbeat_code() {
  static const uint32_t s_n_code = [] {
    uint32_t n_tag = ROUTE_TAG_NONE;
    return get_table_tag(BACKUP_URI_HEARTBEAT, &n_tag) == 0 ? n_tag : ROUTE_TAG_NONE;
  }();
  return s_n_code;
}

// Runs one block's row: the outcome, and the reply bytes in *p_out
// (malloc'd for cloud commands, else in str_reply). A refusal code (not 0)
// answers the row with it instead of running it: a route with its reply
// {"code", "message"}, a cloud command with the code itself.
int32_t run_block(proto_variant_e e_var, const proto_block_t& blk, const int8_t* p_data, int8_t** p_out,
                  std::string& str_reply, bool* p_unresolved, int32_t* p_lookup, int32_t n_refuse) {
  // A peer sends only heartbeats on the heartbeat channel. Anything else
  // would run on its receive thread and hold up the heartbeat replies that
  // keep a backup from taking over: it is answered as an unknown code.
  if (e_var == VARIANT_HEARTBEAT && blk.n_code != heartbeat_code()) return PROTO_ERR_UNKNOWN;
  if (blk.n_code >= PROTO_TAG_LIMIT) {
    LOGE(LOG_TCP, "unknow tag");
    return PROTO_ERR_UNKNOWN;
  }
  uint32_t n_table = 0;
  const int n_index = e_var == VARIANT_CLOUD ? get_table_id(blk.n_code, &n_table)
                                             : get_table_id_peer(blk.n_code, &n_table);
  if (n_index < 0) {
    *p_unresolved = true;
    *p_lookup = n_index;
    return 0;
  }
  if (n_table == ROUTE_TABLE_CLOUD) {
    cloud_func_t p_fn = g_cloud_func_table[n_index].func;
    if (p_fn == nullptr) return PROTO_ERR_UNKNOWN;
    if (n_refuse != 0) return n_refuse;
    return p_fn(blk.n_len ? p_data : nullptr, blk.n_len, p_out);
  }
  const event_t* p_row = get_table_row(n_table, n_index);
  if (p_row == nullptr) {
    LOGE(LOG_TCP, "get function typw err type:%u", n_table);
    return PROTO_ERR_UNKNOWN;
  }
  if (p_row->func == nullptr) return PROTO_ERR_UNKNOWN;
  if (n_refuse != 0) {
    reply_code(n_refuse, str_reply);
    return static_cast<int32_t>(str_reply.size());
  }
  std::string str_req;
  if (blk.n_len) str_req.assign(reinterpret_cast<const char*>(p_data), strnlen(reinterpret_cast<const char*>(p_data), blk.n_len));
  p_row->func(str_req, str_reply);
  return static_cast<int32_t>(std::min<size_t>(str_reply.size(), INT32_MAX));
}

int32_t serve(proto_variant_e e_var, int8_t* p_frame, int32_t n_recvlen, int32_t n_fd, int32_t n_refuse = 0) {
  const bool b_cloud = e_var == VARIANT_CLOUD;
  if (b_cloud) LOGI(LOG_TCP, "start n_recvlen : %d fd : %d", n_recvlen, n_fd);
  if (p_frame == nullptr) {
    LOGE(LOG_TCP, "error code %d", PROTO_ERR_ARG);
    return PROTO_ERR_ARG;
  }
  if (n_recvlen < static_cast<int32_t>(k_head_len)) {
    LOGE(LOG_TCP, "frame of %d bytes shorter than its headers, dropped", n_recvlen);
    return 0;
  }
  const uint32_t n_seqid = rd32(p_frame + k_off_seqid);
  const uint32_t n_first_code =
      n_recvlen >= static_cast<int32_t>(k_head_len + 4) ? rd32(p_frame + k_head_len) : 0;
  if ((n_seqid >> 24) == 0x80) {
    if (e_var != VARIANT_HEARTBEAT) LOGI(LOG_TCP, "receive response pack tag-[0x%08x]", n_first_code);
    return 0;
  }
  if (e_var != VARIANT_HEARTBEAT) LOGI(LOG_TCP, "receive request packet tag-[0x%08x]", n_first_code);
  if (b_cloud) {
    LOGD(LOG_TCP, "dst 0x%08x src 0x%08x frame_len %u seqid 0x%08x packets %u", rd32(p_frame + k_off_dst),
         rd32(p_frame + k_off_src), rd16(p_frame + k_off_frame_len), n_seqid,
         rd16(p_frame + k_off_packet_num));
  }

  std::vector<proto_block_t> blocks;
  if (!proto_frame_blocks(p_frame, n_recvlen, blocks)) {
    LOGE(LOG_TCP, "frame of %d bytes: a packet or block lies past the received bytes, dropped", n_recvlen);
    return 0;
  }

  sdk_request_scope sdk_scope;
  request_source_scope source_scope(b_cloud ? REQUEST_SOURCE_CLOUD : REQUEST_SOURCE_PEER);
  std::vector<int8_t> reply;
  try {
    reply.reserve(4096);
    reply.resize(k_head_len);
  } catch (...) {
    return 0;
  }
  for (const proto_block_t& blk : blocks) {
    const int8_t* p_data = p_frame + blk.n_off + SDK_FRAME_BLOCK_LEN;
    int8_t* p_out = nullptr;
    std::string str_reply;
    bool b_unresolved = false;
    int32_t n_lookup = 0;
    const int32_t n_outcome = run_block(e_var, blk, p_data, &p_out, str_reply, &b_unresolved, &n_lookup, n_refuse);
    if (b_unresolved) {
      LOGE(LOG_TCP, "error code %d", n_lookup);
      std::free(p_out);
      return n_lookup;
    }
    const int8_t* p_reply = p_out ? p_out : reinterpret_cast<const int8_t*>(str_reply.data());
    if (b_cloud && n_outcome > 0 && n_outcome <= PROTO_BLOCK_DATA_MAX) {
      LOG_RAW("\n\nreturn data: \n %.*s\n", static_cast<int>(n_outcome), reinterpret_cast<const char*>(p_reply));
    }
    int16_t n_err = 0;
    uint16_t n_len = 0;
    if (n_outcome > PROTO_BLOCK_DATA_MAX) {
      n_err = static_cast<int16_t>(PROTO_ERR_TOO_LONG);
    } else if (n_outcome > 0) {
      n_len = static_cast<uint16_t>(n_outcome);
    } else {
      n_err = static_cast<int16_t>(n_outcome);
    }
    try {
      const size_t n_at = reply.size();
      reply.resize(n_at + SDK_FRAME_BLOCK_LEN + n_len);
      wr32(reply.data() + n_at, blk.n_code);
      std::memcpy(reply.data() + n_at + 4, &n_err, 2);
      wr16(reply.data() + n_at + 6, n_len);
      if (n_len) std::memcpy(reply.data() + n_at + SDK_FRAME_BLOCK_LEN, p_reply, n_len);
    } catch (...) {
      std::free(p_out);
      LOGE(LOG_TCP, "error code %d", PROTO_ERR_NOMEM);
      return PROTO_ERR_NOMEM;
    }
    std::free(p_out);
  }

  const size_t n_blocks_len = reply.size() - k_head_len;
  // The body header goes back as it came, marked as a reply.
  std::memcpy(reply.data() + k_off_seqid, p_frame + k_off_seqid, SDK_FRAME_BODY_LEN);
  wr32(reply.data() + k_off_seqid, n_seqid | 0x80000000u);
  if (b_cloud && n_blocks_len > PROTO_CLOUD_REPLY_MAX) {
    LOGE(LOG_TCP, "reply of %zu bytes too long for the cloud, not sent", n_blocks_len);
    return 0;
  }
  if (!b_cloud && reply.size() > PROTO_UDP_PAYLOAD_MAX) {
    LOGE(LOG_TCP, "reply of %zu bytes does not fit one datagram, not sent", reply.size());
    return 0;
  }
  std::memcpy(reply.data(), p_frame, SDK_FRAME_HEAD_LEN);
  wr32(reply.data() + k_off_dst, rd32(p_frame + k_off_src));
  wr32(reply.data() + k_off_src, rd32(p_frame + k_off_dst));
  wr16(reply.data() + k_off_frame_len, static_cast<uint16_t>(n_blocks_len + SDK_FRAME_BODY_LEN));
  wr16(reply.data() + k_off_body_crc,
       calculateCRC16(reinterpret_cast<const uint8_t*>(reply.data() + k_off_seqid),
                      static_cast<uint16_t>(n_blocks_len + SDK_FRAME_BODY_LEN)));
  wr16(reply.data() + k_off_head_crc, calculateCRC16(reinterpret_cast<const uint8_t*>(reply.data()), 20));

  int32_t n_ret;
  if (b_cloud) {
    n_ret = cloud_client_send_data(reply.data(), static_cast<uint32_t>(reply.size()));
  } else {
    const std::string str_peer = backup_peer_ip();
    const device_mode_data_t& m = Device::get_instance()->st_mode_data;
    const bool b_sync = e_var == VARIANT_SYNC;
    proto_peer_send_fn p_send = g_peer_send.load();
    if (p_send == nullptr) p_send = backup_send_data;
    n_ret = p_send(b_sync ? m.n_sync_fd : m.n_heartbeat_fd, reply.data(), static_cast<uint32_t>(reply.size()),
                   str_peer.c_str(), b_sync ? PROTO_SYNC_PORT : PROTO_HEARTBEAT_PORT);
  }
  if (n_ret < 0) {
    LOGE(LOG_TCP, "send error %d", n_ret);
    n_ret = PROTO_ERR_ARG;
  }
  if (b_cloud) LOGI(LOG_TCP, "end ret %d fd %d", n_ret, n_fd);
  heap_trim();
  return n_ret;
}

}  // namespace

bool proto_frame_blocks(int8_t* p_frame, int32_t n_recvlen, std::vector<proto_block_t>& blocks) {
  if (p_frame == nullptr || n_recvlen < static_cast<int32_t>(k_head_len)) return false;
  const size_t n_recv = static_cast<size_t>(n_recvlen);
  size_t n_walk = n_recv;
  const uint16_t n_packets = rd16(p_frame + k_off_packet_num);
  if (n_packets > 1) {
    size_t n_sum = 0;
    for (uint32_t i = 0; i < n_packets; i++) {
      const size_t n_start = k_head_len * i + n_sum;
      if (n_start + k_head_len > n_recv) return false;
      const uint16_t n_frame_len = rd16(p_frame + n_start + k_off_frame_len);
      if (n_frame_len < SDK_FRAME_BODY_LEN) return false;
      const size_t n_chunk = n_frame_len - SDK_FRAME_BODY_LEN;
      if (n_start + k_head_len + n_chunk > n_recv) return false;
      std::memmove(p_frame + k_head_len + n_sum, p_frame + n_start + k_head_len, n_chunk);
      n_sum += n_chunk;
    }
    n_walk = k_head_len + n_sum;
  }
  size_t n_off = k_head_len;
  while (n_off < n_walk) {
    if (n_walk - n_off < SDK_FRAME_BLOCK_LEN) return false;
    const uint16_t n_len = rd16(p_frame + n_off + 6);
    if (n_walk - n_off - SDK_FRAME_BLOCK_LEN < n_len) return false;
    blocks.push_back({n_off, rd32(p_frame + n_off), n_len});
    n_off += SDK_FRAME_BLOCK_LEN + n_len;
  }
  return true;
}

void proto_set_peer_send(proto_peer_send_fn p_fn) { g_peer_send.store(p_fn); }

int32_t backup_send_data(int32_t n_fd, const int8_t* p_data, uint32_t n_len, const char* p_ip,
                         uint16_t n_port) {
  if (n_fd < 0 || p_data == nullptr || p_ip == nullptr) return -1;
  sockaddr_in st_addr{};
  st_addr.sin_family = AF_INET;
  st_addr.sin_port = htons(n_port);
  if (inet_pton(AF_INET, p_ip, &st_addr.sin_addr) != 1) return -1;
  const ssize_t n = sendto(n_fd, p_data, n_len, MSG_NOSIGNAL | MSG_CONFIRM, reinterpret_cast<sockaddr*>(&st_addr),
                           sizeof(st_addr));
  return n < 0 ? -1 : static_cast<int32_t>(n);
}

int32_t sdk_socket_protocol(int8_t* p_frame, int32_t n_recvlen, int32_t n_fd) {
  return serve(VARIANT_CLOUD, p_frame, n_recvlen, n_fd);
}

int32_t sdk_socket_refuse(int8_t* p_frame, int32_t n_recvlen, int32_t n_code) {
  return serve(VARIANT_CLOUD, p_frame, n_recvlen, 0, n_code);
}

int32_t backup_heartbeat_pack_protocol_process(int8_t* p_frame, int32_t n_recvlen, int32_t n_fd) {
  return serve(VARIANT_HEARTBEAT, p_frame, n_recvlen, n_fd);
}

int32_t backup_sync_pack_protocol_process(int8_t* p_frame, int32_t n_recvlen, int32_t n_fd) {
  return serve(VARIANT_SYNC, p_frame, n_recvlen, n_fd);
}
