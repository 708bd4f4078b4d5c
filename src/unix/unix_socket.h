// SDK link: five stream connections to the device-control process, their
// heartbeat and reconnection, the receive side, and the request senders.
#pragma once
#include <sys/un.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "unix/sdk_codes.h"
#include "unix/sdk_frame.h"

#define SDK_UNIX_PATH "/tmp/unix_buffer"
// Accepted user ids of the device-control process, one a line.
#define SDK_PEER_UID_FILE "/usr/process/etc/sdk_peer_uid.conf"

#define SDK_RESULT_SEND_ERR (-4000)
#define SDK_RESULT_TIMEOUT (-4001)
#define SDK_REQUEST_DATA_MAX 65495   // request frames are built in 65535 bytes
#define SDK_WAIT_MS 5000
#define SDK_WAIT_SET_TIME_MS 30000
#define SDK_HEARTBEAT_SECONDS 10

typedef enum _ChannelTypeTag {
  UNIX_MAIN_CHANNEL = 0,
  UNIX_REPORT_CHANNEL = 1,
  UNIX_EVENT_CHANNEL = 2,
  UNIX_EVENT_CHANNEL_1 = 3,
  UNIX_EVENT_CHANNEL_2 = 4,
  UNIX_CHANNEL_MAX = 5,
} ChannelTypeTag;

typedef struct unix_event_info_stru_t {
  std::mutex st_wait_lock;
  int8_t arr_buf[SDK_FRAME_DATA_MAX];
  uint32_t n_recv_len = 0;
  int32_t n_err_code = 0;
  uint16_t n_lable = 0;
  // Under st_wait_lock: a request with n_lable waits, and whether its one
  // reply has been stored. Anything else arriving is dropped.
  bool b_waiting = false;
  bool b_replied = false;
} unix_event_info_t;

typedef struct unix_info_stru_t {
  std::atomic<int32_t> n_unix_fd{-1};
  std::atomic<int32_t> n_unix_state{0};
  std::atomic<int32_t> n_report_heartbeat_state{0};
  sockaddr_un st_unix_address;
  std::atomic<uint32_t> n_heart_times{0};
  std::mutex st_send_lock;
  unix_event_info_t st_event;
  std::atomic<uint8_t> n_channel_state{0};
  // Every write on the socket and its closing: a heartbeat never lands in
  // the middle of a request, and nobody writes on a closed descriptor.
  std::mutex st_write_lock;
  // Held by whoever reads the socket: a receive thread for one pass, or a
  // request's caller from its write to the end of its wait (it reads its
  // own reply). b_caller_reads is set meanwhile, and the receive thread
  // leaves the socket out of its wait.
  std::mutex st_read_lock;
  std::atomic<bool> b_caller_reads{false};
} unix_info_t;

extern unix_info_t (&st_unix_info)[UNIX_CHANNEL_MAX + 1];

int32_t sdk_transfer_init();
int32_t unix_init();
int32_t unix_re_connect(ChannelTypeTag e_channel);
int32_t unix_set_main_channel();
int32_t unix_set_report_channel();
int32_t heartbeat_send(ChannelTypeTag e_channel);
void* unix_recv_thread(void* p_arg);
void* unix_report_recv_thread(void* p_arg);
void* unix_monitor_thread(void* p_arg);
// One receive pass over the channels whose bit (1 << channel) is set.
// Returns the result of the last read of the pass.
int32_t unix_recv_manage(uint32_t n_channel_mask);

// Request with reply: 0 or more (reply data length), the SDK's error code,
// -4000 (not written, closed channel, data over 65495 bytes) or -4001 (no
// reply in time). p_reply holds 65535 bytes.
int32_t send_to_sdk_sync(const int8_t* p_data, uint32_t n_len, Socket_Tag e_tag, int8_t* p_reply);
// One-way command on channel 2: 0, or -4000.
int32_t send_to_sdk(const int8_t* p_data, uint32_t n_len, Socket_Tag e_tag);

// True while the six port and network output commands are held back.
bool sdk_output_hold_active();
// While one of these lives on a thread, its requests pass the output hold
// (the push of the port configuration at start-up).
class sdk_hold_bypass {
 public:
  sdk_hold_bypass();
  ~sdk_hold_bypass();
  sdk_hold_bypass(const sdk_hold_bypass&) = delete;
  sdk_hold_bypass& operator=(const sdk_hold_bypass&) = delete;
};

// One client request's SDK work on the calling thread (the HTTP thread
// opens one per request): once a request of it has timed out, its later
// synchronous requests fail at once with -4001 instead of each waiting
// out the reply time again. Scopes do not nest.
class sdk_request_scope {
 public:
  sdk_request_scope();
  ~sdk_request_scope();
  sdk_request_scope(const sdk_request_scope&) = delete;
  sdk_request_scope& operator=(const sdk_request_scope&) = delete;
};

// Clock of the reply wait, in milliseconds; monotonic unless a test sets
// another (nullptr restores the default).
typedef uint64_t (*sdk_clock_fn_t)();
void sdk_link_set_clock(sdk_clock_fn_t p_fn);
uint64_t sdk_link_now_ms();

// Whether the process behind a connected descriptor is an accepted one.
bool sdk_peer_accepted(int n_fd);
