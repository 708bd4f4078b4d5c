// Frames of the redundancy link as a test peer builds them: a request
// through the service's own packer, and the reply to one (bit 31 of the
// id set, the data given).
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "device/backup/backup.h"

namespace backuptest {

using bytes_t = std::vector<int8_t>;

inline uint16_t rd16(const bytes_t& b, size_t off) {
  uint16_t n;
  std::memcpy(&n, b.data() + off, 2);
  return n;
}

inline uint32_t rd32(const bytes_t& b, size_t off) {
  uint32_t n;
  std::memcpy(&n, b.data() + off, 4);
  return n;
}

inline bytes_t request_frame(const std::string& str_body, uint32_t n_code) {
  bytes_t buf(BACKUP_BUF_LEN);
  uint32_t n_seq = 0;
  buf.resize(backup_packet_data(buf.data(), reinterpret_cast<const int8_t*>(str_body.data()),
                                static_cast<uint32_t>(str_body.size()), n_code, &n_seq));
  return buf;
}

// n_len_field, when not negative, stands in "n_data_len" instead of the
// data's length. Built without a zero-length insert (a bounds warning of
// the arm64 compiler).
inline bytes_t reply_frame(const bytes_t& req, const std::string& str_data, int n_len_field = -1) {
  bytes_t out(40 + str_data.size());
  std::memcpy(out.data(), req.data(), 40);
  if (!str_data.empty()) std::memcpy(out.data() + 40, str_data.data(), str_data.size());
  const uint32_t n_seq = rd32(req, 22) | 0x80000000u;
  std::memcpy(out.data() + 22, &n_seq, 4);
  const uint16_t n_len = static_cast<uint16_t>(n_len_field >= 0 ? n_len_field : static_cast<int>(str_data.size()));
  std::memcpy(out.data() + 38, &n_len, 2);
  const uint16_t n_frame_len = static_cast<uint16_t>(out.size() - 22);
  std::memcpy(out.data() + 16, &n_frame_len, 2);
  return out;
}

}  // namespace backuptest
