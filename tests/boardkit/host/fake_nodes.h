// Fake device nodes of the board-library test host. Opening one through the
// library gives a real descriptor (one end of a socketpair), so select and
// the listeners run unchanged; read, write and ioctl reach the fake, which
// records them and accepts only the request numbers the drivers define.
#pragma once
#include <sys/types.h>

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace bkfake {

using Bytes = std::vector<uint8_t>;

enum class Kind {
  keypad, irsample, irsend, drvgpio, pwm_fan, pwm_bl, i2c, gpio_export, vendor_storage, watchdog,
  gpio_value,  // a sysfs GPIO value file whose writes join the transcript
  hidg,        // a gadget HID device: writes kept, records pushed for reading
  sata_disk,   // the MCU bridge disk: SG_IO INQUIRY, READ(10), WRITE(10)
  gpio_line,   // a sysfs GPIO value file read for its level, polled for changes
  sensor_usb   // the sensor link: a pushed record is what the receive ioctl hands over
};

struct Ioctl {
  unsigned long request;
  Bytes arg;       // the argument record as the library passed it
  bool accepted;   // false: not a number of this driver (ENOTTY)
  int fd = -1;     // the descriptor it came on
  Bytes cdb;       // SG_IO: the command bytes
};

struct I2c_msg {
  uint16_t addr;
  uint16_t flags;
  Bytes data;  // written bytes, or the bytes handed back for a read
};

struct Syslog_record {
  std::string ident;
  int option;
  int facility;
  int priority;
  std::string text;
};

struct Node {
  std::string path;
  Kind kind;
  int opens = 0;
  int closes = 0;
  int reads = 0;  // reads that returned data
  std::vector<int> open_fds;  // library ends, oldest first
  std::vector<Ioctl> ioctls;
  std::vector<Bytes> writes;
  int answer = 0;            // result of an accepted ioctl (keypad LED, ...)
  bool fail_ioctl = false;   // every ioctl fails with EIO
  bool busy = false;         // irsend: writes refused with EBUSY
  int32_t rpm = 0;           // pwm-fan: what GET_SPEED measures
  std::map<int, int32_t> gpio_levels;  // drvgpio: configured pins and levels
  std::vector<std::vector<I2c_msg>> transfers;  // i2c: one entry per I2C_RDWR
  std::vector<std::pair<unsigned long, unsigned long>> i2c_settings;  // TIMEOUT/RETRIES
  std::set<unsigned long> fail_requests;  // these accepted requests fail with EIO
  bool fail_write = false;                // writes fail with EIO
  int open_errno = 0;                     // opens fail with this error
  std::map<uint16_t, Bytes> items;        // vendor storage: stored items by id
  int32_t wdt_timeout = 0;                // watchdog: the timeout last set
  Bytes inquiry;                          // sata disk: the INQUIRY answer
  std::deque<Bytes> packets;              // sata disk: what READ(10)s hand back, in order
  int fail_sg = 0;                        // sata disk: the next SG_IOs that fail with EIO
  int sg_active = 0, sg_overlap = 0;      // sata disk: transfers in progress, most at once
  std::function<void()> on_fail;          // sata disk: run (unlocked) after a failed SG_IO
  std::string level = "0";                // gpio line: what a read gives
  int changes = 0;                        // gpio line: level changes so far
  std::map<int, int> seen;                // gpio line: changes each descriptor has polled
};

// Register map of one I2C device: register addresses of addr_len bytes,
// most significant first; unwritten registers read 0xFF. A banked device
// (the LT chips) keys registers as bank << 8 | register, register 0xFF
// selecting the bank; a word device (CDCM6208) holds two bytes per
// register, most significant first. A scripted register answers its queue
// first, one byte per read.
struct I2c_device {
  int addr_len = 1;
  bool banked = false;
  bool words = false;
  std::map<uint32_t, uint8_t> regs;
  std::map<uint32_t, std::deque<uint8_t>> script;
  void set(uint32_t key, uint8_t v) { regs[key] = v; }
  void set_word(uint32_t reg, uint16_t v) {
    regs[reg * 2] = static_cast<uint8_t>(v >> 8);
    regs[reg * 2 + 1] = static_cast<uint8_t>(v);
  }
  uint16_t word(uint32_t reg) const {
    auto a = regs.find(reg * 2), b = regs.find(reg * 2 + 1);
    return static_cast<uint16_t>((a == regs.end() ? 0xFF : a->second) << 8 |
                                 (b == regs.end() ? 0xFF : b->second));
  }
};

// One step of what the library did, in order: an I2C write ('W', out the
// bytes), a write-then-read transfer ('R', out the register bytes, in the
// bytes read), a wait of the recording thread ('S', us) or a write to a
// GPIO value file ('G', path and bytes).
struct Event {
  char type = 0;
  int bus = 0;
  uint16_t addr = 0;
  Bytes out;
  Bytes in;
  uint64_t us = 0;
  std::string path;
};

class Fakes {
 public:
  static Fakes& get();

  // Drops every node, device, record and descriptor; root is the board root.
  void reset(const std::string& root);
  const std::string& root() const { return root_; }

  Node& add(const std::string& path, Kind kind);
  void remove(const std::string& path);
  bool has(const std::string& path);
  // A copy of the node's records, taken under the lock.
  Node node(const std::string& path);
  void with(const std::string& path, const std::function<void(Node&)>& fn);

  // Queues one record for reading on the node's newest open descriptor.
  // Returns false when the node is not open.
  bool push(const std::string& path, const Bytes& record);

  I2c_device& i2c_device(int bus, int addr7);
  // Runs fn on a device under the lock (for devices in use by threads).
  void with_i2c(int bus, int addr7, const std::function<void(I2c_device&)>& fn);

  // Everything recorded since the last reset or clear.
  std::vector<Event> transcript();
  void clear_transcript();
  // Waits of the library last us / divisor (1 at reset); those of the thread
  // that reset the fakes are recorded.
  void set_sleep_divisor(uint64_t divisor);
  int sleep(uint64_t us);
  // Like configfs: a new HID function of the gadget gets a dev file
  // "236:<n>", n counting the functions made since the reset.
  void made_dir(const char* path);

  std::vector<Syslog_record> syslog();
  int syslog_opens();
  int syslog_closes();

  // Uevent sockets: the port ids bound so far, and a message to each.
  std::set<uint32_t> uevent_ports();
  // Bound uevent sockets, whatever their port ids.
  size_t uevent_sockets();
  void push_uevent(const std::string& text);
  // Uevent sockets refused (EACCES) until the next reset.
  void refuse_uevent_sockets(bool on);
  // Sets a GPIO line's level; a poll on it then reports POLLPRI.
  void set_line(const std::string& path, const std::string& level);
  // Moves the library's wall clock (never its monotonic one) by us.
  void step_wall_clock(int64_t us);

  // Seam entries (see boardkit_host.h).
  int open(const char* path, int flags, int* res);
  int access(const char* path, int mode, int* res);
  int close(int fd, int* res);
  int read(int fd, void* buf, size_t len, ssize_t* res);
  int write(int fd, const void* buf, size_t len, ssize_t* res);
  int ioctl(int fd, unsigned long request, void* arg, int* res);
  int socket(int domain, int type, int protocol, int* res);
  int bind(int fd, const void* addr, unsigned len, int* res);
  int poll(void* fds, unsigned long n, int timeout_ms, int* res);
  int gettime(struct timeval* tv);
  int openlog(const char* ident, int option, int facility);
  int syslog_write(int priority, const char* text);
  int closelog();

 private:
  struct Open_fd {
    Node* node;  // null for a uevent socket
    int peer;
  };
  int do_ioctl(Node& n, unsigned long request, void* arg, int* res);
  int i2c_rdwr(Node& n, void* arg);
  int sg_io(Node& n, int fd, void* arg);

  std::mutex m_;
  std::string root_;
  std::map<std::string, std::unique_ptr<Node>> nodes_;
  std::map<int, Open_fd> fds_;
  std::map<std::pair<int, int>, I2c_device> i2c_;
  std::vector<Event> transcript_;
  std::thread::id recorder_;
  uint64_t sleep_divisor_ = 1;
  std::atomic<int64_t> wall_offset_us_{0};
  int hid_functions_ = 0;
  std::map<int, uint32_t> uevent_bound_;  // fd -> port id
  bool refuse_uevent_ = false;
  std::vector<Syslog_record> syslog_;
  std::string log_ident_;
  int log_option_ = 0, log_facility_ = 0;
  int log_opens_ = 0, log_closes_ = 0;
};

// Waits up to timeout_ms for pred, checking it whenever notify() is called
// (and every 10 ms): the tests' readiness signal for listener callbacks.
class Signal {
 public:
  void notify() {
    std::lock_guard<std::mutex> l(m_);
    cv_.notify_all();
  }
  template <class Pred>
  bool wait(Pred pred, int timeout_ms = 30000) {
    std::unique_lock<std::mutex> l(m_);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
      if (cv_.wait_until(l, std::min(until, std::chrono::steady_clock::now() +
                                                std::chrono::milliseconds(10))) ==
              std::cv_status::timeout &&
          std::chrono::steady_clock::now() >= until)
        return pred();
    }
    return true;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
};

// Collects what the library writes to a descriptor while it lives.
class Fd_capture {
 public:
  explicit Fd_capture(int fd);
  ~Fd_capture();
  std::string text();  // everything so far

 private:
  int fd_;
  int saved_ = -1;
  std::string path_;
};

struct Stderr_capture : Fd_capture {
  Stderr_capture() : Fd_capture(2) {}
};

struct Stdout_capture : Fd_capture {
  Stdout_capture() : Fd_capture(1) {}
};

// Number of threads of this process.
int thread_count();
// thread_count() once it equals n, or its last value after 30 s: a thread
// that has been joined may stay listed for a moment (under emulation longer).
int thread_count_becomes(int n);

// Pids of this process's children, from every thread's list ("1 2 ").
std::string child_pids();

// Lays out the board root with fresh stand-ins of the board tools (their
// stores, answers and call log new); false when the layout script failed.
bool lay_out_board_tools();

// Reads a file of the board root ("" when missing).
std::string board_file_text(const std::string& abs_path);
// Writes a file of the board root, creating its folders.
void put_board_file(const std::string& abs_path, const std::string& text);

Bytes bytes_of(const void* p, size_t n);

// A kernel uevent message: "<action>@<devpath>", then ACTION, DEVPATH and
// the given KEY=value fields, each NUL-terminated.
std::string uevent_text(const std::string& action, const std::string& devpath,
                        const std::vector<std::string>& fields);

}  // namespace bkfake
