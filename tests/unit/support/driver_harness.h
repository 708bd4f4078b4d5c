// A driver under test in the real engine: devices of real models bound with
// their monitor copies, every SDK request recorded (and answered by the
// emulated device's scripted replies, fed back as the SDK reports them),
// the send and match loops stepped one pass at a time on an injected
// clock, reports and the log captured on a private board root.
#pragma once
#include <cjson/cJSON.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "mio_json.h"
#include "order/order.h"
#include "support/temp_board_root.h"

namespace drivertest {

// One SDK request as the engine made it.
struct sdk_request_t {
  uint32_t tag = 0;
  uint32_t device_id = 0;  // networked devices and connects
  uint32_t slot = 0, connector = 0;  // serial ports
  std::string data;
  uint64_t at_ms = 0;  // engine clock
};

// One scripted answer of an emulated device: the bytes of each report
// (several: a reply split over reports; none: silence).
struct reply_t {
  std::vector<std::string> parts;
};

class Driver_harness {
 public:
  Driver_harness();
  ~Driver_harness();
  Driver_harness(const Driver_harness&) = delete;
  Driver_harness& operator=(const Driver_harness&) = delete;

  // A bound device of a real model with its monitor copy (shared state
  // cell, first-report flag raised), as binding leaves it; no monitor task
  // runs: tests call monitor().
  void bind_net(const std::string& vi, uint32_t model, int32_t id, const std::string& ip = "10.0.0.5",
                const std::string& port = "5000");
  void bind_uart(const std::string& vi, uint32_t model, int32_t id, uint32_t slot, uint32_t connector);
  // A device bound by the engine itself (restore) answers through the
  // harness too.
  void track(const std::string& vi, int32_t id);
  // The cascade id given at binding (bound record and monitor copy).
  void set_cascade(const std::string& vi, uint32_t cascade);
  device_bind_iter_t monitor_copy(const std::string& vi);
  bool online(const std::string& vi);

  // The device's next request is answered by these bytes (queued in order).
  void answer(const std::string& vi, const std::string& bytes);
  void answer_split(const std::string& vi, const std::vector<std::string>& parts);
  void answer_none(const std::string& vi);
  // Every request of the device is answered by its reply until changed.
  void answer_always(const std::string& vi, const std::string& bytes);
  // Bytes of the device as the SDK reports them, now.
  void feed(const std::string& vi, const std::string& bytes);
  // Result of connect requests.
  void set_connect_result(int32_t n);
  // Result of requests of another tag (their payload is recorded whole as
  // the request's data); 0 until set.
  void set_request_result(uint32_t tag, int32_t n);

  std::vector<sdk_request_t> requests();
  // The data of the requests to one device (connects left out).
  std::vector<std::string> sent(const std::string& vi);
  void clear_requests();
  std::vector<std::string> reports(uint32_t code);
  void clear_reports();

  uint64_t now() const;
  void advance(uint64_t ms);

  // One send pass and one match pass; how many packets they moved.
  int32_t step();
  // fn on a thread of its own (it may block on a synchronous command).
  std::future<int32_t> start(std::function<int32_t()> fn);
  // fn stepped to its end: while only waiting is left, the clock moves on
  // to the nearest deadline or send pause.
  int32_t run(std::function<int32_t()> fn);

  // A command as a client sends it (params: JSON text or null); *p_out
  // gets the packet afterwards (its p_result_data is the caller's).
  int32_t command(const std::string& vi, uint32_t type, uint32_t id, const char* params, bool sync,
                  send_pack_data_t* p_out = nullptr, uint32_t timeout_ms = 1000, uint32_t order_id = 0);
  // One probe pass (device_state_monitor_pass), run to its end.
  int32_t probe_pass();
  // One cycle of the device's data monitor on its monitor copy, run to its end.
  int32_t monitor(const std::string& vi);
  // The release call of the data monitor.
  int32_t release(const std::string& vi);

  // The disk path of a system path under the private board root.
  std::string board_file(const std::string& sys) const { return root_.disk(sys); }
  // The log so far.
  std::string log();

 private:
  friend int32_t harness_sdk(const int8_t*, uint32_t, uint32_t, int8_t*);
  int32_t on_request(uint32_t tag, const std::string& payload);
  const match_pack_process_t* row_of(const std::string& vi);
  void bind(device_bind_data_t d);

  boardtest::Temp_board_root root_;
  std::mutex lock_;
  std::vector<sdk_request_t> requests_;
  std::map<uint32_t, std::deque<reply_t>> replies_;   // by engine id
  std::map<uint32_t, std::string> always_;
  std::map<uint32_t, std::string> vi_of_;
  std::map<std::string, std::pair<uint32_t, uint32_t>> port_of_;  // serial devices
  std::vector<std::pair<uint32_t, std::string>> reports_;
  int32_t connect_result_ = 0;
  std::map<uint32_t, int32_t> tag_results_;
};

// [{"val": v}] and the like from a JSON text.
cJSON* json(const char* text);
// Bytes from hex text ("01 03 ...").
std::string hex(const char* text);
// Hex text of bytes, upper case, one blank between bytes.
std::string to_hex(const std::string& bytes);
// Unformatted text of a JSON tree ("" for null).
std::string print(const cJSON* j);
// Of each item of a monitor report: its cmdId; the "val" of the first two
// items of its respParaList (channel and state).
std::vector<int> report_cmd_ids(const std::string& report);
std::vector<std::pair<int, int>> report_channels(const std::string& report);

}  // namespace drivertest
