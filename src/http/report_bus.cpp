#include "http/report_bus.h"

#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board_root.h"
#include "device/cloud.h"
#include "device/device.h"
#include "http/cloud_client_iface.h"
#include "sdk_log.h"
#include "unix/report_frame.h"
#include "unix/sdk_frame.h"
#include "test_hooks.h"

const uint32_t arr_report_cloud_tag_tab[REPORT_CLOUD_TAG_NUM] = {0x50102};

const uint32_t arr_report_app_tag_tab[REPORT_APP_TAG_NUM] = {
    0x50102, 0x63203, 0x63302, 0x63104, 0xf0405, 0xf0406, 0xf0501, 0x63412, 0x63612,
    0x6f000, 0xf0503, 0xf0604, 0xf0605, 0xf0606, 0xff001, 0xf0705, 0xf0704, 0xf0805,
};

namespace {

std::atomic<ws_report_broadcast_fn> g_broadcast{nullptr};

bool in_tab(const uint32_t* p_tab, int n_num, uint32_t n_code) {
  for (int i = 0; i < n_num; ++i)
    if (p_tab[i] == n_code) return true;
  return false;
}

void cloud_send(const int8_t* p_frame, int32_t n_len, bool b_dump) {
  const int32_t n_err = cloud_client_send_raw(reinterpret_cast<const uint8_t*>(p_frame),
                                              static_cast<uint32_t>(n_len));
  if (n_err != 0) LOGE(LOG_REPORT, "send error code:%d", n_err);
  if (b_dump) {
    std::string str_hex;
    str_hex.reserve(static_cast<size_t>(n_len) * 3);
    char hex[4];
    for (int32_t i = 0; i < n_len; ++i) {
      std::snprintf(hex, sizeof(hex), "%02x ", static_cast<uint8_t>(p_frame[i]));
      str_hex += hex;
    }
    LOG_RAW("\ncould_report_send:\n%s\n", str_hex.c_str());
  }
}

void report_to_cloud(const int8_t* p_data, uint32_t n_len, uint32_t n_code, int8_t* p_buf) {
  if (Cloud::get_instance()->n_communication_flag.load() != 1) return;
  if (in_tab(arr_report_cloud_tag_tab, REPORT_CLOUD_TAG_NUM, n_code)) {
    // The plain frame has one block: 40 bytes around the data.
    if (n_len <= SDK_FRAME_DATA_MAX - 18) {
      const int32_t n_frame = ws_packet_report_data(p_buf, p_data, n_len, n_code);
      if (n_frame > 0) cloud_send(p_buf, n_frame, false);
    } else {
      LOGE(LOG_REPORT, "report 0x%x of %u bytes too long for a cloud frame, dropped", n_code,
           n_len);
    }
  }
  if (in_tab(arr_report_app_tag_tab, REPORT_APP_TAG_NUM, n_code)) {
    const int32_t n_frame = cloud_packet_data(p_buf, p_data, n_len, n_code);
    if (n_frame > 0) cloud_send(p_buf, n_frame, true);
  }
}

}  // namespace

report_lock_guard::report_lock_guard() { pthread_mutex_lock(&Device::get_instance()->http_report_lock); }
report_lock_guard::~report_lock_guard() { pthread_mutex_unlock(&Device::get_instance()->http_report_lock); }

void ws_report_set_broadcast(ws_report_broadcast_fn p_fn) { g_broadcast.store(p_fn); }

void ws_report_broadcast(const uint8_t* p_frame, size_t n_len) {
  ws_report_broadcast_fn p_fn = g_broadcast.load();
  if (p_fn != nullptr) p_fn(p_frame, n_len);
}

int32_t web_socket_send(const void* p_data, uint32_t n_len, uint32_t n_code) {
  const int8_t* p_in = static_cast<const int8_t*>(p_data);
  if (p_in == nullptr && n_len > 0) {
    LOGE(LOG_REPORT, "report 0x%x without data, dropped", n_code);
    return 0;
  }
  // Not cleared: the writers fill every byte of the frame.
  std::unique_ptr<int8_t[]> p_buf(new int8_t[REPORT_FRAME_BUF_LEN]);
  const int32_t n_frame = report_packet_data(p_buf.get(), p_in, n_len, n_code);
  if (n_frame < 0) {
    // Cutting it would hand clients a corrupt report; drop it whole.
    LOGE(LOG_REPORT, "report 0x%x of %u bytes does not fit one frame, dropped", n_code, n_len);
    return 0;
  }
  LOGD(LOG_REPORT, "tag %d len :%d", n_code, n_frame);
  if (n_frame > 0) ws_report_broadcast(reinterpret_cast<const uint8_t*>(p_buf.get()), static_cast<size_t>(n_frame));
  report_to_cloud(p_in, n_len, n_code, p_buf.get());
  return 0;
}

// Test hook, only with CTRLHUB_TEST_HOOKS=1 in the environment: a
// seqpacket socket "<board root>/tmp/ctrlhub_report_hook" on which each
// message {u32 code, u32 count, data} (little-endian) is sent as count
// reports; the answer "ok" comes once all have been handed to the bus.
namespace {

void report_hook_serve(int n_fd) {
  std::vector<uint8_t> msg(REPORT_FRAME_BUF_LEN + 8);
  for (;;) {
    const ssize_t n = recv(n_fd, msg.data(), msg.size(), 0);
    if (n <= 0) break;
    if (n < 8) continue;
    uint32_t n_code = 0, n_count = 0;
    std::memcpy(&n_code, msg.data(), 4);
    std::memcpy(&n_count, msg.data() + 4, 4);
    for (uint32_t i = 0; i < n_count; ++i)
      web_socket_send(msg.data() + 8, static_cast<uint32_t>(n - 8), n_code);
    send(n_fd, "ok", 2, MSG_NOSIGNAL);
  }
  close(n_fd);
}

struct report_hook_starter_t {
  report_hook_starter_t() {
    if (test_hooks_enabled())
      std::thread(test_hook_listen, "/tmp/ctrlhub_report_hook", report_hook_serve).detach();
  }
} g_report_hook_starter;

}  // namespace
