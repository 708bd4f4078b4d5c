// What the report bus and the cloud request service need of the cloud
// WebSocket client. The client fills the two hooks when it starts; until
// then nothing is connected and cloud frames go nowhere.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <system_error>

// Queues one binary message on the open cloud connection (client_hdl, on
// the TLS or the plain endpoint by Cloud::n_ws_type). Returns no error, or
// the error of the failed send (with the category it comes from).
typedef std::error_code (*cloud_ws_send_fn)(const uint8_t* p_data, uint32_t n_len);
// Serves one SDK frame received from the cloud (sdk_socket_protocol).
typedef int32_t (*cloud_frame_serve_fn)(int8_t* p_data, int n_len, int n_fd);

extern std::atomic<cloud_ws_send_fn> g_cloud_ws_send;
extern std::atomic<cloud_frame_serve_fn> g_cloud_frame_serve;


// Largest cloud message handed on: the receive copy is this big.
#define CLOUD_RECV_BUF_LEN 65535

// Sends one frame to the cloud: 0 when handed to the client, -1 on error
// (logged, with the error value).
int32_t cloud_client_send_data(const int8_t* p_data, uint32_t n_len);
// The same, with the error instead of a log line; "not connected" (ENOTCONN)
// while no cloud client has registered its sender.
std::error_code cloud_client_send_ec(const uint8_t* p_data, uint32_t n_len);
// The same with the error's value only (0 on success).
int32_t cloud_client_send_raw(const uint8_t* p_data, uint32_t n_len);

// One received cloud message, run as a Threadpool_process task: handed
// whole to the request service. A message longer than the receive copy is
// refused (logged and dropped). Always 0.
int32_t client_recv_pack_dispose(std::string str_msg);
