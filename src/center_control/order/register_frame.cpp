// The 55 AA register frame codec (register_frame.h).
#include "order/register_frame.h"

#include "sdk_log.h"

uint16_t CounterChecksum(const uint8_t* p_data, uint32_t n_len) {
  if (p_data == nullptr) {
    LOGI(LOG_DEVICE, "ptr is NULL");
    return 0;
  }
  uint16_t n_sum = 0;
  for (uint32_t i = 0; i < n_len; ++i) n_sum = static_cast<uint16_t>(n_sum + p_data[i]);
  return static_cast<uint16_t>(n_sum + 0x5555);
}

uint16_t register_frame_checksum(const uint8_t* p_frame, size_t n_len) {
  if (!p_frame || n_len < 4) return 0;
  return CounterChecksum(p_frame + 2, static_cast<uint32_t>(n_len - 4));
}

uint16_t register_frame_checksum(const std::string& str_frame) {
  return register_frame_checksum(reinterpret_cast<const uint8_t*>(str_frame.data()), str_frame.size());
}

void register_frame_seal(std::string* p_frame) {
  if (!p_frame || p_frame->size() < 4) return;
  const uint16_t n_sum = register_frame_checksum(*p_frame);
  const size_t n = p_frame->size();
  (*p_frame)[n - 2] = static_cast<char>(n_sum & 0xFF);
  (*p_frame)[n - 1] = static_cast<char>(n_sum >> 8);
}

void register_frame_set_address(std::string* p_frame, uint32_t n_address) {
  if (!p_frame || p_frame->size() < REGISTER_FRAME_ADDRESS_OFFSET + 4) return;
  for (size_t k = 0; k < 4; ++k)
    (*p_frame)[REGISTER_FRAME_ADDRESS_OFFSET + k] = static_cast<char>((n_address >> (8 * k)) & 0xFF);
}

bool register_reply_equal(const std::string& str_got, const std::string& str_ref) { return str_got == str_ref; }

bool register_reply_min_len(const std::string& str_got, size_t n_min) {
  if (str_got.size() >= n_min) return true;
  LOGI(LOG_DEVICE, "n_data_num < str_convert_data.size()");
  return false;
}

bool register_reply_exact_len(const std::string& str_got, size_t n_len) {
  if (str_got.size() == n_len) return true;
  LOGI(LOG_DEVICE, "n_data_num != str_convert_data.size()");
  return false;
}

bool register_reply_prefix(const std::string& str_got, const std::string& str_ref, size_t n_count, bool b_quiet) {
  if (str_got.size() >= n_count && str_ref.size() >= n_count && str_got.compare(0, n_count, str_ref, 0, n_count) == 0)
    return true;
  if (!b_quiet) LOGI(LOG_DEVICE, "pack head check error");
  return false;
}

bool register_reply_address(const std::string& str_got, const std::string& str_ref, size_t n_first) {
  constexpr size_t n_end = REGISTER_FRAME_ADDRESS_OFFSET + 4;
  if (str_got.size() >= n_end && str_ref.size() >= n_end &&
      str_got.compare(n_first, n_end - n_first, str_ref, n_first, n_end - n_first) == 0)
    return true;
  LOGI(LOG_DEVICE, "data check error");
  return false;
}

bool register_reply_checksum(const std::string& str_got) {
  const size_t n = str_got.size();
  if (n < 4) {
    LOGI(LOG_DEVICE, "checksum error");
    return false;
  }
  const uint16_t n_sum = register_frame_checksum(str_got);
  const uint8_t n_lo = static_cast<uint8_t>(n_sum & 0xFF);
  const uint8_t n_hi = static_cast<uint8_t>(n_sum >> 8);
  LOGI(LOG_DEVICE, "check_sum_L:%02x check_sum_H:%02x", n_lo, n_hi);
  if (static_cast<uint8_t>(str_got[n - 2]) == n_lo && static_cast<uint8_t>(str_got[n - 1]) == n_hi) return true;
  LOGI(LOG_DEVICE, "checksum error");
  return false;
}
