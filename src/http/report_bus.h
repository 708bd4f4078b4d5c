// Report bus: the one way the service tells its clients that something
// happened. Every report goes to each open connection of the report server
// (TCP 18103) and, while the cloud link is up, the listed codes go to the
// cloud as well.
#pragma once
#include <cstddef>
#include <cstdint>

// Codes that also go to the cloud as plain frames (no prefix block).
#define REPORT_CLOUD_TAG_NUM 1
extern const uint32_t arr_report_cloud_tag_tab[REPORT_CLOUD_TAG_NUM];
// Codes that also go to the cloud as prefixed frames.
#define REPORT_APP_TAG_NUM 18
extern const uint32_t arr_report_app_tag_tab[REPORT_APP_TAG_NUM];

// Unsent bytes a report client may have queued before it is closed: one
// client that stops reading must not grow memory for ever.
#define REPORT_CLIENT_BACKLOG_MAX (4u * 1024u * 1024u)
// Close code and reason given to such a client.
#define REPORT_CLIENT_BACKLOG_CLOSE_CODE 1008
#define REPORT_CLIENT_BACKLOG_CLOSE_REASON "Report backlog too large"

// Sends one report (data copied; the caller keeps its buffer). Callable from
// any thread; always 0. A report whose frame would not fit the 16-bit
// length fields is dropped with an error log.
int32_t web_socket_send(const void* p_data, uint32_t n_len, uint32_t n_code);

// Sends one built report frame as one binary message to every open
// connection of the report server. Called by web_socket_send with no lock
// held: the sender makes what it sends first and takes
// Device::http_report_lock (report_lock_guard) only for the walk over its
// connections. Until a report server has registered its sender, reports
// reach no local client.
typedef void (*ws_report_broadcast_fn)(const uint8_t* p_frame, size_t n_len);
void ws_report_broadcast(const uint8_t* p_frame, size_t n_len);
// The report server registers its sender here when it starts (null: none).
void ws_report_set_broadcast(ws_report_broadcast_fn p_fn);

// Holds Device::http_report_lock, under which the report servers'
// connection sets change.
struct report_lock_guard {
  report_lock_guard();
  ~report_lock_guard();
  report_lock_guard(const report_lock_guard&) = delete;
  report_lock_guard& operator=(const report_lock_guard&) = delete;
};
