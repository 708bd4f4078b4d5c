// The driver test harness (driver_harness.h).
#include "support/driver_harness.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "device/device.h"
#include "kpx_central_ctrl.pb.h"
#include "kpx_public.pb.h"
#include "sdk_log.h"
#include "trigger_event/rule_var.h"

namespace drivertest {

namespace {

// The sender and the report sink have no harness argument, so they reach the current one through
// this pointer. It is one per process: a second harness alive at the same time would take over the
// calls of the first.
Driver_harness* g_harness = nullptr;
// The engine's time in milliseconds, which moves when a test or run() moves it. It is atomic
// because the call under test reads it on another thread.
std::atomic<uint64_t> g_now{1000};
uint64_t harness_now() { return g_now.load(); }

constexpr const char* LOG_CONF = "/usr/process/etc/driver_test_log.conf";
constexpr const char* LOG_FILE = "/userdata/iot/log/driver_test.log";

}  // namespace

// The payload is copied by its length, not as a C string, since encoded messages may contain zero
// bytes. Without a harness the request counts as accepted.
int32_t harness_sdk(const int8_t* p, uint32_t n, uint32_t tag, int8_t*) {
  return g_harness ? g_harness->on_request(tag, std::string(reinterpret_cast<const char*>(p), n)) : 0;
}

Driver_harness::Driver_harness() : root_("ch_driver", {"/usr/process/etc", "/userdata/iot/log", "/userdata/iot/conf/device", "/tmp"}) {
  // The configuration has to be in place before sdk_log_init is given its path.
  root_.put(LOG_CONF, std::string("file = ") + LOG_FILE + "\nlevel = DEBUG\n");
  sdk_log_init(LOG_CONF);
  order_engine_reset();
  // The clock outlives a harness, so it is set back here; otherwise a test would start at the time
  // the previous one reached.
  g_now.store(1000);
  order_engine_set_clock(harness_now);
  // Set before the sender is installed, so that the first request already finds its harness.
  g_harness = this;
  order_engine_set_sdk_sender(harness_sdk);
  order_engine_set_report_sink([](const std::string& text, uint32_t code) {
    if (!g_harness) return;
    // Reports can arrive on the thread run() starts as well as on the test's own, so the list is
    // guarded.
    std::lock_guard<std::mutex> g(g_harness->lock_);
    g_harness->reports_.push_back({code, text});
  });
  Device::get_instance()->st_mode_data.n_mode_flag = 0;
  conditional_variable_clear_process();
}

Driver_harness::~Driver_harness() {
  {
    std::lock_guard<std::mutex> gm(g_device_monitor_lock);
    for (device_bind_data_t& c : device_monitor_list) {
      const match_pack_process_t* p_row = match_pack_find_row(c.n_device_model_id, nullptr);
      // The loop has a reference, but the functions below take an iterator, so the entry is found
      // again by its address.
      auto it = std::find_if(device_monitor_list.begin(), device_monitor_list.end(),
                             [&](const device_bind_data_t& x) { return &x == &c; });
      // The argument 1 asks the driver to release what it holds, where monitor() passes 0. This
      // comes before the entry's own data is released and before the list is cleared, because the
      // driver still works on the entry.
      if (p_row && p_row->device_data_monitor_process_func) p_row->device_data_monitor_process_func(it, 1);
      order_monitor_data_release(it);
      // Allocated in bind() and deleted here, once for each monitor entry.
      delete c.p_device_state;
    }
    device_monitor_list.clear();
  }
  order_engine_reset();
  order_engine_set_clock(nullptr);
  order_engine_set_sdk_sender(nullptr);
  order_engine_set_report_sink(nullptr);
  // The table's test rows, like the lists and the device singleton below, are process-wide, so
  // what one test leaves would reach the next.
  order_model_table_set_test_row(nullptr);
  order_model_table_set_front_row(nullptr);
  g_harness = nullptr;
  order_device_bind_id.clear();
  {
    std::lock_guard<std::mutex> g(g_device_monitor_operation_lock);
    device_monitor_process_list.clear();
  }
  Device::get_instance()->str_order_monitor_md5.clear();
  conditional_variable_clear_process();
  // Closed last, so that the steps above can still log.
  sdk_log_fini();
}

// ---- devices ----

void Driver_harness::bind(device_bind_data_t d) {
  // The device starts as connected, so a test can send at once without first playing through a
  // connection.
  d.b_online_state = true;
  d.b_communication_channel_state = true;
  d.n_frist_report_flag = 1;
  d.p_device_state = new device_state_type_e(DEVICE_ONLINE);
  {
    // The three locks are taken one after another and released in between, not nested, so bind()
    // imposes no lock order. The name is recorded before the device enters the engine's lists, so
    // a request for it can already be traced back.
    std::lock_guard<std::mutex> g(lock_);
    vi_of_[static_cast<uint32_t>(d.n_device_id)] = d.str_vi_device_id;
  }
  {
    std::lock_guard<std::mutex> gd(g_device_operation_lock);
    order_device_bind_id.push_back(d.n_device_id);
  }
  device_bind_list_insert(d);
  std::lock_guard<std::mutex> gm(g_device_monitor_lock);
  device_monitor_list.push_back(d);
}

void Driver_harness::set_request_result(uint32_t tag, int32_t n) {
  std::lock_guard<std::mutex> g(lock_);
  tag_results_[tag] = n;
}

// The monitor list holds its own copies of the bound devices, so the value has to be changed in
// both lists. A name found in neither changes nothing.
void Driver_harness::set_cascade(const std::string& vi, uint32_t cascade) {
  {
    std::lock_guard<std::mutex> gd(g_device_operation_lock);
    for (device_bind_data_t& d : device_bind_list)
      if (d.str_vi_device_id == vi) d.n_cascadeId = cascade;
  }
  std::lock_guard<std::mutex> gm(g_device_monitor_lock);
  for (device_bind_data_t& d : device_monitor_list)
    if (d.str_vi_device_id == vi) d.n_cascadeId = cascade;
}

void Driver_harness::bind_net(const std::string& vi, uint32_t model, int32_t id, const std::string& ip,
                              const std::string& port) {
  device_bind_data_t d;
  d.str_vi_device_id = vi;
  d.n_device_id = id;
  d.n_device_model_id = model;
  d.e_type = PACK_NET_TCP;
  d.str_ip_info = ip;
  d.str_port_info = port;
  bind(d);
}

void Driver_harness::bind_uart(const std::string& vi, uint32_t model, int32_t id, uint32_t slot, uint32_t connector) {
  device_bind_data_t d;
  d.str_vi_device_id = vi;
  d.n_device_id = id;
  d.n_device_model_id = model;
  d.e_type = PACK_UART_485;
  d.n_slot = slot;
  d.n_connctor = connector;
  {
    std::lock_guard<std::mutex> g(lock_);
    // This entry is what marks the device as a serial one: feed() picks the report format by it,
    // and on_request() uses it to get from a slot and connector back to the device.
    port_of_[vi] = {slot, connector};
  }
  bind(d);
}

// Makes a name and id known to the harness without touching the engine's lists, so that answers
// can be scripted and requests looked up for a device that bind() did not add.
void Driver_harness::track(const std::string& vi, int32_t id) {
  std::lock_guard<std::mutex> g(lock_);
  vi_of_[static_cast<uint32_t>(id)] = vi;
}

// The lock is released on return, so the iterator holds just as long as the entry stays in the
// list. For an unknown name it is the end of the list, and row_of(), monitor() and release() use
// it without a check, so the name must be bound first.
device_bind_iter_t Driver_harness::monitor_copy(const std::string& vi) {
  std::lock_guard<std::mutex> gm(g_device_monitor_lock);
  return std::find_if(device_monitor_list.begin(), device_monitor_list.end(),
                      [&](const device_bind_data_t& c) { return c.str_vi_device_id == vi; });
}

bool Driver_harness::online(const std::string& vi) {
  std::lock_guard<std::mutex> gd(g_device_operation_lock);
  for (const device_bind_data_t& d : device_bind_list)
    if (d.str_vi_device_id == vi) return d.b_online_state;
  return false;
}

const match_pack_process_t* Driver_harness::row_of(const std::string& vi) {
  device_bind_iter_t it = monitor_copy(vi);
  return match_pack_find_row(it->n_device_model_id, nullptr);
}

// ---- the emulated devices ----

namespace {
// Searches the id-to-name map backwards. An unknown name gives 0, so bind or track a device before
// scripting it, or its answers are filed under id 0.
uint32_t id_by_vi(const std::map<uint32_t, std::string>& vi_of, const std::string& vi) {
  for (const auto& kv : vi_of)
    if (kv.second == vi) return kv.first;
  return 0;
}
}  // namespace

void Driver_harness::answer(const std::string& vi, const std::string& bytes) { answer_split(vi, {bytes}); }

void Driver_harness::answer_split(const std::string& vi, const std::vector<std::string>& parts) {
  std::lock_guard<std::mutex> g(lock_);
  // One call queues one answer, used up by one request in the order queued. Its parts are fed as
  // separate reports, which is how a test splits a frame: {"ab", "c"} arrives as two pieces.
  replies_[id_by_vi(vi_of_, vi)].push_back({parts});
}

// An answer without parts still uses up its turn, so that request gets silence even when
// answer_always() is set.
void Driver_harness::answer_none(const std::string& vi) { answer_split(vi, {}); }

void Driver_harness::answer_always(const std::string& vi, const std::string& bytes) {
  std::lock_guard<std::mutex> g(lock_);
  // Used when the device's queue is empty, and kept after use; a second call replaces the first.
  always_[id_by_vi(vi_of_, vi)] = bytes;
}

void Driver_harness::set_connect_result(int32_t n) {
  std::lock_guard<std::mutex> g(lock_);
  connect_result_ = n;
}

void Driver_harness::feed(const std::string& vi, const std::string& bytes) {
  // on_request() passes an empty name when it cannot tell which device was addressed; such an
  // answer is dropped.
  if (vi.empty()) return;
  std::pair<uint32_t, uint32_t> port;
  bool b_uart = false;
  uint32_t n_id = 0;
  {
    // What is needed is copied out under the lock, which is released before the intake below. The
    // report sink and on_request() take the same lock, and it is not recursive, so holding it
    // across the intake could deadlock.
    std::lock_guard<std::mutex> g(lock_);
    auto it = port_of_.find(vi);
    if (it != port_of_.end()) {
      port = it->second;
      b_uart = true;
    }
    n_id = id_by_vi(vi_of_, vi);
  }
  std::string s;
  if (b_uart) {
    // A serial report names its port and leaves finding the device to the engine, while a network
    // report names the device id.
    ApiUartDataPb m;
    m.mutable_interface()->set_slot(port.first);
    m.mutable_interface()->set_connector(port.second);
    m.set_data(bytes);
    s = m.SerializeAsString();
    order_uart_report_intake(reinterpret_cast<const int8_t*>(s.data()), static_cast<uint32_t>(s.size()));
  } else {
    ApiDeviceCtrlPb m;
    m.set_deviceid(n_id);
    m.set_data(bytes);
    m.set_online_state(true);
    s = m.SerializeAsString();
    order_device_report_intake(reinterpret_cast<const int8_t*>(s.data()), static_cast<uint32_t>(s.size()));
  }
}

int32_t Driver_harness::on_request(uint32_t tag, const std::string& payload) {
  sdk_request_t r;
  r.tag = tag;
  r.at_ms = g_now.load();
  std::vector<std::string> parts;
  std::string vi;
  {
    std::lock_guard<std::mutex> g(lock_);
    // A connect request is recorded without data and gets the scripted result; it uses up no
    // queued answer.
    if (tag == SOCKET_NET_DEVICE_CONNECT) {
      ApiDeviceConnectInfoPb m;
      m.ParseFromString(payload);
      r.device_id = m.deviceid();
      requests_.push_back(r);
      return connect_result_;
    }
    if (tag == SOCKET_NET_DEVICE_CTRL) {
      ApiDeviceCtrlPb m;
      m.ParseFromString(payload);
      r.device_id = m.deviceid();
      r.data = m.data();
    } else if (tag == SOCKET_UART_SEND) {
      ApiUartDataPb m;
      m.ParseFromString(payload);
      r.slot = m.interface().slot();
      r.connector = m.interface().connector();
      r.data = m.data();
      // A serial request carries no device id, so it is worked out from the port.
      for (const auto& kv : port_of_)
        if (kv.second.first == r.slot && kv.second.second == r.connector) r.device_id = id_by_vi(vi_of_, kv.first);
    } else {
      // Any other request: its payload as sent, its scripted result.
      r.data = payload;
      requests_.push_back(r);
      auto res = tag_results_.find(tag);
      // A tag without a scripted result counts as accepted.
      return res == tag_results_.end() ? 0 : res->second;
    }
    requests_.push_back(r);
    // An id without a name gives an empty one here, which feed() ignores.
    vi = vi_of_[r.device_id];
    auto q = replies_.find(r.device_id);
    if (q != replies_.end() && !q->second.empty()) {
      // The queued answer goes before the standing one. It is copied out so that it can be fed
      // after the lock is released.
      parts = q->second.front().parts;
      q->second.pop_front();
    } else if (always_.count(r.device_id)) {
      parts = {always_[r.device_id]};
    }
  }
  // Answered as the SDK reports a device's bytes: after the request.
  for (const std::string& p : parts) feed(vi, p);
  // Sending succeeds even where no answer was scripted; such a silence shows up later as a
  // timeout.
  return 0;
}

std::vector<sdk_request_t> Driver_harness::requests() {
  std::lock_guard<std::mutex> g(lock_);
  return requests_;
}

std::vector<std::string> Driver_harness::sent(const std::string& vi) {
  std::lock_guard<std::mutex> g(lock_);
  const uint32_t n_id = id_by_vi(vi_of_, vi);
  std::vector<std::string> out;
  for (const sdk_request_t& r : requests_)
    if (r.tag != SOCKET_NET_DEVICE_CONNECT && r.device_id == n_id) out.push_back(r.data);
  return out;
}

void Driver_harness::clear_requests() {
  std::lock_guard<std::mutex> g(lock_);
  requests_.clear();
}

std::vector<std::string> Driver_harness::reports(uint32_t code) {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<std::string> out;
  for (const auto& r : reports_)
    if (r.first == code) out.push_back(r.second);
  return out;
}

void Driver_harness::clear_reports() {
  std::lock_guard<std::mutex> g(lock_);
  reports_.clear();
}

// ---- clock and loops ----

uint64_t Driver_harness::now() const { return g_now.load(); }

void Driver_harness::advance(uint64_t ms) {
  g_now.fetch_add(ms);
  // The engine is told after the clock has moved; told before, it would still read the old time.
  order_engine_clock_changed();
}

// One pass of each engine loop. run() takes a sum above 0 as progress.
int32_t Driver_harness::step() { return send_pack_manager_pass() + pack_match_manager_pass(); }

std::future<int32_t> Driver_harness::start(std::function<int32_t()> fn) {
  // The async policy is needed: a deferred call would not start by itself, and the polling in
  // run() would never see it ready.
  return std::async(std::launch::async, std::move(fn));
}

namespace {

uint64_t ts_ms(const timespec& ts) {
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// The nearest time the engine waits for: a sent packet's deadline or a
// held-back device's pause; 0 when there is none.
uint64_t nearest_wait() {
  std::lock_guard<std::mutex> gs(g_send_pack_operation_lock);
  uint64_t n_next = 0;
  // 0 means that nothing was found yet, so the first time is taken as it is and later ones if they
  // are smaller.
  auto take = [&](uint64_t t) { n_next = n_next == 0 ? t : std::min(n_next, t); };
  for (const send_pack_data_t& p : send_pack_list) {
    if (p.b_send_state && p.e_result == PACK_MATCH_WAIT) {
      // The later of the two times counts, and the + 1 carries the clock past it. With a st_ts of
      // 1200, queued at 1000 and a timeout of 500, it is max(1200, 1500) + 1 = 1501.
      take(std::max(ts_ms(p.st_ts), p.n_pack_enqueue_time + p.n_timeout_ms) + 1);
    } else if (!p.b_send_state) {
      // An unsent packet matters when its device is held back to a time still ahead; any other
      // needs no clock change to go out.
      for (const device_bind_data_t& d : device_bind_list)
        if (static_cast<uint32_t>(d.n_device_id) == p.n_device_id && d.n_send_not_before_ms > order_now_ms())
          take(d.n_send_not_before_ms);
    }
  }
  return n_next;
}

// Whether the thread sleeps in the kernel (a wait on the engine), not
// running or ready to run.
bool thread_waits(pid_t tid) {
  // The id is 0 until the new thread has stored its own.
  if (tid == 0) return false;
  // Plain reads: the thread may end meanwhile, and the read then fails.
  int fd = ::open(("/proc/self/task/" + std::to_string(tid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return false;
  std::string stat(buf, static_cast<size_t>(n));
  // The thread's name stands in brackets and may itself contain blanks or brackets, so the last
  // closing one is taken. In "12 (a) b) S 1" the state is the S two characters after it.
  size_t at = stat.rfind(')');
  if (at == std::string::npos || at + 2 >= stat.size()) return false;
  char state = stat[at + 2];
  // S and D are the kernel's interruptible and uninterruptible sleep.
  return state == 'S' || state == 'D';
}

}  // namespace

int32_t Driver_harness::run(std::function<int32_t()> fn) {
  // Declared before the future, so it outlives the thread that writes to it: the future waits for
  // that thread even when it is destroyed early.
  std::atomic<pid_t> caller{0};
  std::future<int32_t> f = start([&caller, fn = std::move(fn)] {
    caller.store(static_cast<pid_t>(syscall(SYS_gettid)));
    return fn();
  });
  int n_idle = 0;
  // The call runs on its own thread while this one stands in for the engine's loops. A wait of 0
  // just asks whether the call has finished.
  while (f.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    if (step() > 0) {
      n_idle = 0;
      continue;
    }
    // Give the caller time to queue its packet or to finish.
    if (++n_idle < 20) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    n_idle = 0;
    // A caller that is still running (slow on a busy machine, between its
    // queueing and its return) must not see the clock jump past a pause.
    if (!thread_waits(caller.load())) continue;
    const uint64_t n_next = nearest_wait();
    // Jumps straight to the next deadline, so a timeout of 5000 ms costs a test some 20 ms. With
    // nothing to wait for, nearest_wait() gives 0 and the clock stays.
    if (n_next > g_now.load()) advance(n_next - g_now.load());
  }
  // Whatever the call left (swept packets) goes now.
  step();
  // Also passes on an exception thrown by the call.
  return f.get();
}

// ---- entry points ----

cJSON* json(const char* text) { return text ? cJSON_Parse(text) : nullptr; }

std::string hex(const char* text) {
  std::string s = text;
  std::string out;
  str_convert_data_process(&s, &out);
  return out;
}

std::string to_hex(const std::string& bytes) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    snprintf(buf, sizeof(buf), "%02X", static_cast<unsigned char>(bytes[i]));
    // The separator goes before every byte but the first, so 01 FF gives "01 FF" with no blank at
    // the end.
    if (i) out += ' ';
    out += buf;
  }
  return out;
}

int32_t Driver_harness::command(const std::string& vi, uint32_t type, uint32_t id, const char* params, bool sync,
                                send_pack_data_t* p_out, uint32_t timeout_ms, uint32_t order_id) {
  send_pack_data_t p;
  p.str_vi_device_id = vi;
  // All ones rather than a real id, so the device is named by vi alone.
  p.n_device_id = static_cast<uint32_t>(-1);
  p.n_cmd_type = type;
  p.n_cmd_id = id;
  p.n_timeout_ms = timeout_ms;
  p.n_sync_flag = sync ? 1 : 0;
  p.str_seqId = "seq-" + vi;
  p.n_order_id = order_id;
  mio_json_ptr a(json(params));
  // Capturing by reference works because run() returns after the call has ended, so the packet and
  // the parameters are still alive.
  int32_t r = run([&] { return order_send_data(&p, a.get()); });
  // The copy takes the result pointer with it, so a caller that passes p_out has to delete
  // p_result_data; otherwise it is deleted here.
  if (p_out)
    *p_out = p;
  else if (p.p_result_data)
    cJSON_Delete(p.p_result_data);
  return r;
}

int32_t Driver_harness::probe_pass() {
  return run([] { return device_state_monitor_pass(); });
}

int32_t Driver_harness::monitor(const std::string& vi) {
  device_bind_iter_t it = monitor_copy(vi);
  const match_pack_process_t* p_row = row_of(vi);
  // Goes through run() so that commands the driver sends while monitoring are sent and answered.
  return run([&] { return p_row->device_data_monitor_process_func(it, 0); });
}

int32_t Driver_harness::release(const std::string& vi) {
  device_bind_iter_t it = monitor_copy(vi);
  // Called directly on this thread with no engine passes beside it, unlike monitor().
  return row_of(vi)->device_data_monitor_process_func(it, 1);
}

std::string Driver_harness::log() {
  // The log is closed before the file is read and opened again afterwards, so that later lines are
  // still recorded.
  sdk_log_fini();
  std::string s = root_.get(LOG_FILE);
  sdk_log_init(LOG_CONF);
  return s;
}

std::string print(const cJSON* j) {
  mio_json_text t(cJSON_PrintUnformatted(j));
  return t ? t.get() : "";
}

std::vector<int> report_cmd_ids(const std::string& report) {
  mio_json_ptr j(cJSON_Parse(report.c_str()));
  std::vector<int> out;
  // Walks the entries at the top level of the report. Text that does not parse gives an empty
  // result.
  for (cJSON* e = j ? j->child : nullptr; e; e = e->next)
    out.push_back(mio_json_getobjectitemint(mio_json_getobjectitem(e, "cmdInfo"), "cmdId"));
  return out;
}

std::vector<std::pair<int, int>> report_channels(const std::string& report) {
  mio_json_ptr j(cJSON_Parse(report.c_str()));
  std::vector<std::pair<int, int>> out;
  for (cJSON* e = j ? j->child : nullptr; e; e = e->next) {
    cJSON* l = mio_json_getobjectitem(mio_json_getobjectitem(e, "cmdInfo"), "respParaList");
    // The pair is taken by position: the first two entries of the list, whatever they are called.
    out.emplace_back(mio_json_getobjectitemint(mio_json_getarrayitem(l, 0), "val"),
                     mio_json_getobjectitemint(mio_json_getarrayitem(l, 1), "val"));
  }
  return out;
}

}  // namespace drivertest
