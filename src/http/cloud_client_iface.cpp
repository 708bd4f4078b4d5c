#include "http/cloud_client_iface.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "sdk_log.h"

std::atomic<cloud_ws_send_fn> g_cloud_ws_send{nullptr};
std::atomic<cloud_frame_serve_fn> g_cloud_frame_serve{nullptr};

std::error_code cloud_client_send_ec(const uint8_t* p_data, uint32_t n_len) {
  cloud_ws_send_fn p_send = g_cloud_ws_send.load();
  if (p_send == nullptr) return std::make_error_code(std::errc::not_connected);
  return p_send(p_data, n_len);
}

int32_t cloud_client_send_raw(const uint8_t* p_data, uint32_t n_len) {
  return cloud_client_send_ec(p_data, n_len).value();
}

int32_t cloud_client_send_data(const int8_t* p_data, uint32_t n_len) {
  LOGD(LOG_DEVICE, "start");
  int32_t n_ret = 0;
  const std::error_code ec = cloud_client_send_ec(reinterpret_cast<const uint8_t*>(p_data), n_len);
  if (ec) {
    n_ret = -1;
    LOGE(LOG_REPORT, "send error code:%d", ec.value());
    std::printf("send error code:%s:%d\n", ec.category().name(), ec.value());
    std::fflush(stdout);
  }
  char heading[64];
  std::snprintf(heading, sizeof(heading), "\n\nsend_data len : %u \n", n_len);
  LOG_DUMP(heading, p_data, n_len);
  LOGD(LOG_DEVICE, "end");
  return n_ret;
}

int32_t client_recv_pack_dispose(std::string str_msg) {
  LOGI(LOG_DEVICE, "start");
  if (str_msg.size() > CLOUD_RECV_BUF_LEN) {
    // The receive copy holds one frame of at most this size; a longer
    // message is not a frame we can serve, and copying it would overrun.
    LOGE(LOG_DEVICE, "cloud message of %zu bytes is longer than %d, dropped", str_msg.size(),
         CLOUD_RECV_BUF_LEN);
  } else if (!str_msg.empty()) {
    std::unique_ptr<int8_t[]> p_buf(new int8_t[CLOUD_RECV_BUF_LEN]);
    std::memcpy(p_buf.get(), str_msg.data(), str_msg.size());
    cloud_frame_serve_fn p_serve = g_cloud_frame_serve.load();
    if (p_serve != nullptr) {
      p_serve(p_buf.get(), static_cast<int>(str_msg.size()), 0);
    } else {
      LOGE(LOG_DEVICE, "no cloud request service, message of %zu bytes dropped", str_msg.size());
    }
  }
  LOGI(LOG_DEVICE, "end fd %d", 0);
  return 0;
}
