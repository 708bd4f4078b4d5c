// Cloud WebSocket client: one connection to the platform, plain or TLS by
// the scheme of its address, with a client thread that connects and
// reconnects and a heartbeat thread that pings and gives a silent
// connection up. Received frames are served on Threadpool_process and
// mirrored to the redundancy peer by the acting master; past the bound of
// requests one connection may have waiting, a frame is answered at once
// with -1001 instead (a message longer than a frame is dropped unanswered).
#pragma once
#include <cstdint>
#include <string>

// Starts the client thread for the base address unless one runs; 0.
int web_client_init(const std::string& str_address);
// Starts the heartbeat thread unless one runs; 0. The argument is unused.
int web_client_heartbeat_run(void* p_arg);
// Sends data in a plain SDK frame with the command code: 0, or -1 when the
// send failed or the frame would pass 65535 bytes.
int web_socket_client_send(const int8_t* p_data, uint32_t n_len, uint32_t n_code);
// Starts closing the current connection if it is open; 0.
int client_close();
// 1 when the current connection (of the type in use) is open.
int cloud_ws_connected();

// The connection address of a base address (application identity, serial
// number and model id added).
std::string cloud_ws_address(const std::string& str_base, const std::string& str_sn, uint32_t n_modelid);
// A text with the value of every "secret=" parameter masked, for logs.
std::string cloud_mask_secret(const std::string& str_text);
