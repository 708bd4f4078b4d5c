#include "unix/report_frame.h"

#include "heap_trim.h"

#include <cstdlib>

#include "device/device.h"
#include "mio_json.h"
#include "sdk_log.h"

namespace {

// The prefix JSON, formatted as the receivers have always seen it. False
// when the object cannot be built.
bool print_prefix(const std::string& str_sn, std::string& out) {
  mio_json* p_obj = mio_json_createobject();
  if (p_obj == nullptr) return false;
  bool ok = mio_json_additemtoobject(p_obj, "source", mio_json_createstring(REPORT_PREFIX_SOURCE)) == 0 &&
            mio_json_additemtoobject(p_obj, "Seq", mio_json_createnumber(0)) == 0 &&
            mio_json_additemtoobject(p_obj, "sn", mio_json_createstring(str_sn.c_str())) == 0;
  char* p_text = ok ? mio_json_print(p_obj) : nullptr;
  if (p_text != nullptr) {
    out.assign(p_text);
    mio_json_free(p_text);
  }
  mio_json_delete(p_obj);
  heap_trim();
  return p_text != nullptr;
}

// The prefix depends on the serial number alone: each reporting thread
// keeps the last one printed.
bool build_prefix(std::string& out) {
  thread_local std::string tl_sn;
  thread_local std::string tl_text;
  thread_local bool tl_ok = false;
  const std::string str_sn = Device::get_device_sn();
  if (!tl_ok || str_sn != tl_sn) {
    tl_ok = print_prefix(str_sn, tl_text);
    if (!tl_ok) return false;
    tl_sn = str_sn;
  }
  out = tl_text;
  return true;
}

int32_t write_report_frame(int8_t* p_buf, uint32_t n_dst, const int8_t* p_data, uint32_t n_len,
                           uint32_t n_code) {
  std::string str_prefix;
  if (!build_prefix(str_prefix)) {
    LOGE(LOG_REPORT, "report prefix object cannot be created");
    return 0;
  }
  // Everything after the header must fit n_frame_len; a frame whose length
  // field wrapped would be cut wrongly by every reader.
  const uint64_t n_after_head =
      uint64_t(SDK_FRAME_BODY_LEN) + 2 * SDK_FRAME_BLOCK_LEN + str_prefix.size() + n_len;
  if (n_after_head > 0xFFFF || (n_len > 0 && p_data == nullptr)) return -1;
  const sdk_frame_block_t blocks[2] = {
      {REPORT_PREFIX_CODE, reinterpret_cast<const int8_t*>(str_prefix.data()),
       static_cast<uint32_t>(str_prefix.size())},
      {n_code, p_data, n_len},
  };
  return sdk_frame_write(p_buf, n_dst, g_n_ws_lable, blocks, 2);
}

}  // namespace

std::string report_prefix_text() {
  std::string s;
  build_prefix(s);
  return s;
}

int32_t report_packet_data(int8_t* p_buf, const int8_t* p_data, uint32_t n_len, uint32_t n_code) {
  return write_report_frame(p_buf, SDK_DST_NONE, p_data, n_len, n_code);
}

int32_t cloud_packet_data(int8_t* p_buf, const int8_t* p_data, uint32_t n_len, uint32_t n_code) {
  return write_report_frame(p_buf, SDK_DST_CLOUD, p_data, n_len, n_code);
}
