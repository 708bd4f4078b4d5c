#include "fake_nodes.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/netlink.h>
#include <linux/watchdog.h>
#include <poll.h>
#include <scsi/sg.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "boardkit_host.h"

namespace bkfake {

namespace {

// Request numbers of each driver and the size of the record each copies.
const std::map<Kind, std::map<unsigned long, size_t>>& requests() {
  static const std::map<Kind, std::map<unsigned long, size_t>> table = {
      {Kind::keypad, {{0x40084C21UL, 32}, {0x40084C22UL, 388}}},
      {Kind::irsample, {{0x40084921UL, 4}, {0x40084922UL, 16}}},
      {Kind::irsend, {{0x80085321UL, 16}, {0x80085322UL, 4}}},
      {Kind::drvgpio, {{0x40086721UL, 52}, {0x40086722UL, 8}, {0xC0086723UL, 8}, {0x40086724UL, 8}}},
      {Kind::pwm_fan, {{0x40084611UL, 16}, {0x80084612UL, 16}, {0x40084613UL, 16}}},
      {Kind::pwm_bl, {{0x40084211UL, 8}}},
      {Kind::i2c, {{I2C_RDWR, sizeof(i2c_rdwr_ioctl_data)}, {I2C_TIMEOUT, 0}, {I2C_RETRIES, 0}}},
      {Kind::gpio_export, {}},
      {Kind::gpio_value, {}},
      {Kind::hidg, {}},
      {Kind::sata_disk, {{0x2285UL, sizeof(sg_io_hdr_t)}}},
      {Kind::gpio_line, {}},
      {Kind::vendor_storage, {{0x40047601UL, 72}, {0x40047602UL, 72}}},
      {Kind::watchdog, {{WDIOC_SETTIMEOUT, 4}, {WDIOC_SETOPTIONS, 4}}},
      {Kind::sensor_usb, {{0x80087321UL, 4100}, {0x40087322UL, 4108}, {0x40087323UL, 24}, {0x40087324UL, 8}}},
  };
  return table;
}

// Partitions are regular files of the board root, not fakes.
bool board_file(const std::string& p) {
  return p.compare(0, 5, "/dev/") != 0 || p.compare(0, 11, "/dev/block/") == 0;
}

// Vendor storage request: {u32 tag, u16 id, u16 len, u8 data[64]}.
int vendor_ioctl(Node& n, unsigned long request, uint8_t* req) {
  uint32_t tag;
  uint16_t id, len;
  memcpy(&tag, req, 4);
  memcpy(&id, req + 4, 2);
  memcpy(&len, req + 6, 2);
  if (tag != 0x56524551u || len > 64) {
    errno = EINVAL;
    return -1;
  }
  if (request == 0x40047602UL) {
    n.items[id] = Bytes(req + 8, req + 8 + len);
    return 0;
  }
  auto it = n.items.find(id);
  if (it == n.items.end()) {
    errno = ENOENT;
    return -1;
  }
  memset(req + 8, 0, 64);
  memcpy(req + 8, it->second.data(), std::min<size_t>(len, it->second.size()));
  return 0;
}

}  // namespace

std::string uevent_text(const std::string& action, const std::string& devpath,
                        const std::vector<std::string>& fields) {
  std::string m = action + "@" + devpath;
  m.push_back('\0');
  std::vector<std::string> all{"ACTION=" + action, "DEVPATH=" + devpath};
  all.insert(all.end(), fields.begin(), fields.end());
  for (const std::string& f : all) {
    m += f;
    m.push_back('\0');
  }
  return m;
}

Bytes bytes_of(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return Bytes(b, b + n);
}

Fakes& Fakes::get() {
  // Never destroyed: listeners that never end still call in during exit.
  static Fakes* f = new Fakes;
  return *f;
}

void Fakes::reset(const std::string& root) {
  std::lock_guard<std::mutex> l(m_);
  for (auto& [fd, o] : fds_) {
    ::close(fd);
    ::close(o.peer);
  }
  fds_.clear();
  nodes_.clear();
  i2c_.clear();
  transcript_.clear();
  recorder_ = std::this_thread::get_id();
  sleep_divisor_ = 1;
  wall_offset_us_ = 0;
  hid_functions_ = 0;
  uevent_bound_.clear();
  refuse_uevent_ = false;
  syslog_.clear();
  log_opens_ = log_closes_ = 0;
  root_ = root;
}

Node& Fakes::add(const std::string& path, Kind kind) {
  std::lock_guard<std::mutex> l(m_);
  auto& n = nodes_[path];
  if (!n) n = std::make_unique<Node>();
  n->path = path;
  n->kind = kind;
  return *n;
}

void Fakes::remove(const std::string& path) {
  std::lock_guard<std::mutex> l(m_);
  nodes_.erase(path);
}

bool Fakes::has(const std::string& path) {
  std::lock_guard<std::mutex> l(m_);
  return nodes_.count(path) != 0;
}

Node Fakes::node(const std::string& path) {
  std::lock_guard<std::mutex> l(m_);
  auto it = nodes_.find(path);
  return it == nodes_.end() ? Node{} : *it->second;
}

void Fakes::with(const std::string& path, const std::function<void(Node&)>& fn) {
  std::lock_guard<std::mutex> l(m_);
  auto it = nodes_.find(path);
  if (it != nodes_.end()) fn(*it->second);
}

bool Fakes::push(const std::string& path, const Bytes& record) {
  std::lock_guard<std::mutex> l(m_);
  auto it = nodes_.find(path);
  if (it == nodes_.end() || it->second->open_fds.empty()) return false;
  int fd = it->second->open_fds.back();
  return ::send(fds_.at(fd).peer, record.data(), record.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(record.size());
}

void Fakes::with_i2c(int bus, int addr7, const std::function<void(I2c_device&)>& fn) {
  std::lock_guard<std::mutex> l(m_);
  fn(i2c_[{bus, addr7}]);
}

std::vector<Event> Fakes::transcript() {
  std::lock_guard<std::mutex> l(m_);
  return transcript_;
}

void Fakes::clear_transcript() {
  std::lock_guard<std::mutex> l(m_);
  transcript_.clear();
}

void Fakes::set_sleep_divisor(uint64_t divisor) {
  std::lock_guard<std::mutex> l(m_);
  sleep_divisor_ = divisor ? divisor : 1;
}

int Fakes::sleep(uint64_t us) {
  uint64_t real;
  {
    std::lock_guard<std::mutex> l(m_);
    if (std::this_thread::get_id() == recorder_) {
      Event e;
    e.type = 'S';
      e.us = us;
      transcript_.push_back(e);
    }
    real = us / sleep_divisor_;
  }
  std::this_thread::sleep_for(std::chrono::microseconds(real));
  return 1;
}

void Fakes::made_dir(const char* path) {
  std::string p = path ? path : "";
  const std::string funcs = "/sys/kernel/config/usb_gadget/g1/functions/hid.";
  std::lock_guard<std::mutex> l(m_);
  if (p.compare(0, funcs.size(), funcs) != 0) return;
  std::ofstream(root_ + p + "/dev") << "236:" << hid_functions_++ << "\n";
}

I2c_device& Fakes::i2c_device(int bus, int addr7) {
  std::lock_guard<std::mutex> l(m_);
  return i2c_[{bus, addr7}];
}

std::vector<Syslog_record> Fakes::syslog() {
  std::lock_guard<std::mutex> l(m_);
  return syslog_;
}

int Fakes::syslog_opens() {
  std::lock_guard<std::mutex> l(m_);
  return log_opens_;
}

int Fakes::syslog_closes() {
  std::lock_guard<std::mutex> l(m_);
  return log_closes_;
}

std::set<uint32_t> Fakes::uevent_ports() {
  std::lock_guard<std::mutex> l(m_);
  std::set<uint32_t> ports;
  for (auto& [fd, port] : uevent_bound_) ports.insert(port);
  return ports;
}

size_t Fakes::uevent_sockets() {
  std::lock_guard<std::mutex> l(m_);
  return uevent_bound_.size();
}

void Fakes::refuse_uevent_sockets(bool on) {
  std::lock_guard<std::mutex> l(m_);
  refuse_uevent_ = on;
}

void Fakes::push_uevent(const std::string& text) {
  std::lock_guard<std::mutex> l(m_);
  for (auto& [fd, port] : uevent_bound_)
    ::send(fds_.at(fd).peer, text.data(), text.size(), MSG_NOSIGNAL);
}

int Fakes::open(const char* path, int flags, int* res) {
  std::string p = path ? path : "";
  std::lock_guard<std::mutex> l(m_);
  auto it = nodes_.find(p);
  if (it == nodes_.end()) {
    if (board_file(p)) return 0;
    errno = ENOENT;
    *res = -1;
    return 1;
  }
  if (it->second->open_errno) {
    errno = it->second->open_errno;
    *res = -1;
    return 1;
  }
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
    *res = -1;
    return 1;
  }
  Node& n = *it->second;
  n.opens++;
  n.open_fds.push_back(sv[0]);
  fds_[sv[0]] = Open_fd{&n, sv[1]};
  *res = sv[0];
  return 1;
}

int Fakes::access(const char* path, int mode, int* res) {
  std::string p = path ? path : "";
  std::lock_guard<std::mutex> l(m_);
  if (nodes_.count(p)) {
    *res = 0;
    return 1;
  }
  if (board_file(p)) return 0;
  errno = ENOENT;
  *res = -1;
  return 1;
}

int Fakes::close(int fd, int* res) {
  std::lock_guard<std::mutex> l(m_);
  auto it = fds_.find(fd);
  if (it == fds_.end()) return 0;
  if (Node* n = it->second.node) {
    n->closes++;
    n->open_fds.erase(std::find(n->open_fds.begin(), n->open_fds.end(), fd));
  }
  uevent_bound_.erase(fd);
  ::close(it->second.peer);
  fds_.erase(it);
  *res = ::close(fd);
  return 1;
}

int Fakes::read(int fd, void* buf, size_t len, ssize_t* res) {
  {
    std::lock_guard<std::mutex> l(m_);
    auto it = fds_.find(fd);
    if (it == fds_.end()) return 0;
    if (it->second.node && it->second.node->kind == Kind::gpio_line) {
      const std::string& v = it->second.node->level;
      size_t k = std::min(len, v.size());
      memcpy(buf, v.data(), k);
      *res = static_cast<ssize_t>(k);
      it->second.node->reads++;
      return 1;
    }
  }
  // The record was queued on the peer; the read itself may wait.
  *res = ::recv(fd, buf, len, 0);
  int err = errno;
  std::lock_guard<std::mutex> l(m_);
  auto it = fds_.find(fd);
  if (*res > 0 && it != fds_.end() && it->second.node) it->second.node->reads++;
  errno = err;
  return 1;
}

int Fakes::write(int fd, const void* buf, size_t len, ssize_t* res) {
  std::lock_guard<std::mutex> l(m_);
  auto it = fds_.find(fd);
  if (it == fds_.end()) return 0;
  Node* n = it->second.node;
  if (!n) {
    errno = EOPNOTSUPP;
    *res = -1;
    return 1;
  }
  Bytes data = bytes_of(buf, len);
  if (n->fail_write) {
    errno = EIO;
    *res = -1;
    return 1;
  }
  if (n->kind == Kind::irsend) {
    if (n->busy || len > 8192) {
      errno = n->busy ? EBUSY : EINVAL;
      *res = -1;
      return 1;
    }
  } else if (n->kind == Kind::gpio_export) {
    // Like the kernel: exporting a pin makes its folder appear.
    int gpio = std::atoi(std::string(data.begin(), data.end()).c_str());
    std::string dir = root_ + "/sys/class/gpio/gpio" + std::to_string(gpio);
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/direction") << "in";
    std::ofstream(dir + "/value") << "0";
  } else if (n->kind == Kind::gpio_value) {
    Event e;
    e.type = 'G';
    e.path = n->path;
    e.out = data;
    transcript_.push_back(e);
  } else if (n->kind != Kind::irsample && n->kind != Kind::keypad && n->kind != Kind::watchdog &&
             n->kind != Kind::hidg) {
    errno = EINVAL;
    *res = -1;
    return 1;
  }
  n->writes.push_back(std::move(data));
  *res = static_cast<ssize_t>(len);
  return 1;
}

int Fakes::ioctl(int fd, unsigned long request, void* arg, int* res) {
  std::lock_guard<std::mutex> l(m_);
  auto it = fds_.find(fd);
  if (it == fds_.end()) return 0;
  if (!it->second.node) {
    errno = ENOTTY;
    *res = -1;
    return 1;
  }
  Node& n = *it->second.node;
  if (n.kind == Kind::sata_disk && request == 0x2285UL) {
    n.sg_active++;
    n.sg_overlap = std::max(n.sg_overlap, n.sg_active);
    *res = sg_io(n, fd, arg);
    int err = errno;
    std::function<void()> after = *res < 0 ? n.on_fail : nullptr;
    m_.unlock();
    // Other threads' transfers may come in now: a second one here overlaps.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (after) after();
    m_.lock();
    auto again = nodes_.find(n.path);
    if (again != nodes_.end()) again->second->sg_active--;
    errno = err;
    return 1;
  }
  if (n.kind == Kind::sensor_usb && request == 0x80087321UL) {
    // The driver hands over one pushed packet: {u32 length, data}.
    uint8_t* rec = static_cast<uint8_t*>(arg);
    ssize_t got = ::recv(fd, rec + 4, 4096, MSG_DONTWAIT);
    n.ioctls.push_back(Ioctl{request, {}, true, fd, {}});
    if (got < 0 || n.fail_ioctl) {
      errno = got < 0 ? EAGAIN : EIO;
      *res = -1;
      return 1;
    }
    uint32_t len = static_cast<uint32_t>(got);
    memcpy(rec, &len, 4);
    *res = 0;
    return 1;
  }
  return do_ioctl(n, request, arg, res);
}

int Fakes::gettime(struct timeval* tv) {
  gettimeofday(tv, nullptr);
  int64_t us = int64_t{tv->tv_sec} * 1000000 + tv->tv_usec + wall_offset_us_.load();
  tv->tv_sec = us / 1000000;
  tv->tv_usec = us % 1000000;
  return 1;
}

void Fakes::step_wall_clock(int64_t us) { wall_offset_us_ += us; }

int Fakes::sg_io(Node& n, int fd, void* arg) {
  auto* h = static_cast<sg_io_hdr_t*>(arg);
  Ioctl rec{0x2285UL, {}, true, fd, bytes_of(h->cmdp, h->cmd_len)};
  n.ioctls.push_back(rec);
  if (n.fail_ioctl || n.fail_sg > 0) {
    if (n.fail_sg > 0) n.fail_sg--;
    errno = EIO;
    return -1;
  }
  h->status = 0;
  h->sb_len_wr = 0;
  auto* data = static_cast<uint8_t*>(h->dxferp);
  uint8_t op = h->cmd_len ? h->cmdp[0] : 0;
  if (op == 0x12) {
    memset(data, 0, h->dxfer_len);
    memcpy(data, n.inquiry.data(), std::min<size_t>(n.inquiry.size(), h->dxfer_len));
  } else if (op == 0x28) {
    memset(data, 0, h->dxfer_len);
    // Only a read that takes a packet counts: a stray read of the empty
    // mailbox (a command's watch ending) must not look like the one a
    // test waits for before it queues the next packet.
    if (!n.packets.empty()) {
      memcpy(data, n.packets.front().data(), std::min<size_t>(n.packets.front().size(), h->dxfer_len));
      n.packets.pop_front();
      n.reads++;
    }
  } else if (op == 0x2A) {
    n.writes.push_back(bytes_of(data, h->dxfer_len));
  } else {
    h->status = 2;  // check condition
    if (h->sbp && h->mx_sb_len >= 3) {
      memset(h->sbp, 0, h->mx_sb_len);
      h->sbp[0] = 0x70;
      h->sbp[2] = 0x05;
      h->sb_len_wr = std::min<unsigned char>(h->mx_sb_len, 18);
    }
  }
  return 0;
}

void Fakes::set_line(const std::string& path, const std::string& level) {
  std::lock_guard<std::mutex> l(m_);
  auto it = nodes_.find(path);
  if (it == nodes_.end()) return;
  it->second->level = level;
  it->second->changes++;
}

int Fakes::poll(void* p, unsigned long n, int timeout_ms, int* res) {
  auto* fds = static_cast<pollfd*>(p);
  uint64_t divisor;
  {
    std::lock_guard<std::mutex> l(m_);
    bool any = false;
    for (unsigned long i = 0; i < n; i++) {
      auto it = fds_.find(fds[i].fd);
      if (it != fds_.end() && it->second.node && it->second.node->kind == Kind::gpio_line) any = true;
    }
    if (!any) return 0;
    divisor = sleep_divisor_;
  }
  auto until = std::chrono::steady_clock::now() +
               std::chrono::microseconds(static_cast<uint64_t>(timeout_ms < 0 ? 0 : timeout_ms) * 1000 / divisor);
  for (;;) {
    int ready = 0;
    {
      std::lock_guard<std::mutex> l(m_);
      for (unsigned long i = 0; i < n; i++) {
        fds[i].revents = 0;
        auto it = fds_.find(fds[i].fd);
        if (it == fds_.end() || !it->second.node) continue;
        Node& node = *it->second.node;
        int& seen = node.seen[fds[i].fd];
        if (node.kind == Kind::gpio_line && seen < node.changes) {
          seen = node.changes;
          fds[i].revents = static_cast<short>(POLLPRI | POLLERR) & static_cast<short>(fds[i].events | POLLERR);
          ready++;
        }
      }
    }
    if (ready || (timeout_ms >= 0 && std::chrono::steady_clock::now() >= until)) {
      *res = ready;
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

int Fakes::do_ioctl(Node& n, unsigned long request, void* arg, int* res) {
  const auto& known = requests().at(n.kind);
  auto r = known.find(request);
  if (r == known.end()) {
    n.ioctls.push_back(Ioctl{request, {}, false, -1, {}});
    errno = ENOTTY;
    *res = -1;
    return 1;
  }
  if (n.kind == Kind::i2c && request != I2C_RDWR) {
    n.i2c_settings.emplace_back(request, reinterpret_cast<unsigned long>(arg));
    n.ioctls.push_back(Ioctl{request, {}, true, -1, {}});
    *res = 0;
    return 1;
  }
  n.ioctls.push_back(Ioctl{request, bytes_of(arg, r->second), true, -1, {}});
  if (n.fail_ioctl || n.fail_requests.count(request)) {
    errno = EIO;
    *res = -1;
    return 1;
  }
  *res = n.answer;
  switch (n.kind) {
    case Kind::drvgpio: {
      int32_t* rec = static_cast<int32_t*>(arg);
      int gpio = rec[0];
      if (request == 0x40086721UL) {
        n.gpio_levels[gpio] = rec[12];
      } else if (request == 0x40086724UL) {
        n.gpio_levels.erase(gpio);
        *res = 0;
      } else if (!n.gpio_levels.count(gpio)) {
        errno = EINVAL;  // pin not configured
        *res = -1;
      } else if (request == 0x40086722UL) {
        n.gpio_levels[gpio] = rec[1];
      } else {
        rec[1] = n.gpio_levels[gpio];
      }
      break;
    }
    case Kind::pwm_fan:
      if (request == 0x80084612UL) static_cast<int32_t*>(arg)[2] = n.rpm;
      break;
    case Kind::i2c:
      *res = i2c_rdwr(n, arg);
      break;
    case Kind::vendor_storage:
      *res = vendor_ioctl(n, request, static_cast<uint8_t*>(arg));
      break;
    case Kind::watchdog:
      // Like the driver: the timeout it took is handed back.
      if (request == WDIOC_SETTIMEOUT) n.wdt_timeout = *static_cast<int*>(arg);
      *res = 0;
      break;
    default:
      break;
  }
  return 1;
}

int Fakes::i2c_rdwr(Node& n, void* arg) {
  auto* x = static_cast<i2c_rdwr_ioctl_data*>(arg);
  int bus = std::atoi(n.path.c_str() + n.path.find_last_not_of("0123456789") + 1);
  std::vector<I2c_msg> done;
  uint32_t reg = 0;
  auto key = [](const I2c_device& d, uint32_t r) {
    if (d.words) return r * 2;
    if (d.banked && r != 0xFF) {
      auto b = d.regs.find(0xFF);
      return (b == d.regs.end() ? 0u : uint32_t{b->second}) << 8 | r;
    }
    return r;
  };
  for (uint32_t i = 0; i < x->nmsgs; i++) {
    i2c_msg& m = x->msgs[i];
    auto dev = i2c_.find({bus, m.addr});
    if (dev == i2c_.end()) {
      n.transfers.push_back(done);
      errno = ENXIO;
      return -1;
    }
    I2c_device& d = dev->second;
    if (m.flags & I2C_M_RD) {
      uint32_t base = key(d, reg);
      for (uint16_t k = 0; k < m.len; k++) {
        uint32_t at = base + k;
        auto q = d.script.find(at);
        if (q != d.script.end() && !q->second.empty()) {
          d.regs[at] = q->second.front();
          q->second.pop_front();
        }
        auto v = d.regs.find(at);
        m.buf[k] = v == d.regs.end() ? 0xFF : v->second;
      }
      done.push_back(I2c_msg{m.addr, m.flags, bytes_of(m.buf, m.len)});
      Event e;
    e.type = 'R';
      e.bus = bus;
      e.addr = m.addr;
      if (i > 0 && !(x->msgs[i - 1].flags & I2C_M_RD)) e.out = done[done.size() - 2].data;
      e.in = done.back().data;
      transcript_.push_back(e);
      continue;
    }
    done.push_back(I2c_msg{m.addr, m.flags, bytes_of(m.buf, m.len)});
    bool then_read = i + 1 < x->nmsgs && (x->msgs[i + 1].flags & I2C_M_RD);
    if (!then_read) {
      Event e;
    e.type = 'W';
      e.bus = bus;
      e.addr = m.addr;
      e.out = done.back().data;
      transcript_.push_back(e);
    }
    reg = 0;
    int a = std::min<int>(d.addr_len, m.len);
    for (int k = 0; k < a; k++) reg = (reg << 8) | m.buf[k];
    // Register 0xFF of a banked chip selects the bank; it is not banked.
    for (uint16_t k = static_cast<uint16_t>(a); k < m.len; k++)
      d.regs[d.words ? reg * 2 + k - a : key(d, reg + k - a)] = m.buf[k];
  }
  n.transfers.push_back(done);
  return static_cast<int>(x->nmsgs);
}

int Fakes::socket(int domain, int type, int protocol, int* res) {
  if (domain != AF_NETLINK) return 0;
  std::lock_guard<std::mutex> l(m_);
  if (protocol != NETLINK_KOBJECT_UEVENT) {
    errno = EPROTONOSUPPORT;
    *res = -1;
    return 1;
  }
  if (refuse_uevent_) {
    errno = EACCES;
    *res = -1;
    return 1;
  }
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sv) != 0) {
    *res = -1;
    return 1;
  }
  fds_[sv[0]] = Open_fd{nullptr, sv[1]};
  *res = sv[0];
  return 1;
}

int Fakes::bind(int fd, const void* addr, unsigned len, int* res) {
  std::lock_guard<std::mutex> l(m_);
  auto it = fds_.find(fd);
  if (it == fds_.end() || it->second.node) return 0;
  const auto* nl = static_cast<const sockaddr_nl*>(addr);
  if (!nl || len < sizeof(sockaddr_nl) || nl->nl_family != AF_NETLINK) {
    errno = EINVAL;
    *res = -1;
    return 1;
  }
  // Like the kernel: a non-zero port id belongs to one socket.
  if (nl->nl_pid != 0)
    for (auto& [other, port] : uevent_bound_)
      if (port == nl->nl_pid && other != fd) {
        errno = EADDRINUSE;
        *res = -1;
        return 1;
      }
  uevent_bound_[fd] = nl->nl_pid;
  *res = 0;
  return 1;
}

int Fakes::openlog(const char* ident, int option, int facility) {
  std::lock_guard<std::mutex> l(m_);
  log_ident_ = ident ? ident : "";
  log_option_ = option;
  log_facility_ = facility;
  log_opens_++;
  return 1;
}

int Fakes::syslog_write(int priority, const char* text) {
  std::lock_guard<std::mutex> l(m_);
  syslog_.push_back(Syslog_record{log_ident_, log_option_, log_facility_, priority, text ? text : ""});
  return 1;
}

int Fakes::closelog() {
  std::lock_guard<std::mutex> l(m_);
  log_closes_++;
  return 1;
}

Fd_capture::Fd_capture(int fd) : fd_(fd) {
  char tmpl[] = "/tmp/bkerr_XXXXXX";
  int tmp = mkstemp(tmpl);
  path_ = tmpl;
  fflush(nullptr);
  saved_ = dup(fd_);
  dup2(tmp, fd_);
  ::close(tmp);
}

Fd_capture::~Fd_capture() {
  fflush(nullptr);
  dup2(saved_, fd_);
  ::close(saved_);
  unlink(path_.c_str());
}

std::string Fd_capture::text() {
  fflush(nullptr);
  std::ifstream in(path_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int thread_count() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') n++;
    closedir(d);
  }
  return n;
}

int thread_count_becomes(int n) {
  int got = thread_count();
  for (int i = 0; i < 3000 && got != n; i++) {
    usleep(10000);
    got = thread_count();
  }
  return got;
}

std::string child_pids() {
  std::string all;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/children");
      std::stringstream ss;
      ss << in.rdbuf();
      all += ss.str();
    }
    closedir(d);
  }
  return all;
}

bool lay_out_board_tools() {
  std::string state = Fakes::get().root() + "/usr/process/stand-in";
  std::error_code ec;  // a stand-in run still ending may remove a file first
  std::filesystem::remove_all(state, ec);
  std::string cmd = std::string("bash '") + CTRLHUB_SOURCE_DIR + "/tools/board_root/layout.sh' '" +
                    Fakes::get().root() + "' >/dev/null";
  return std::system(cmd.c_str()) == 0;
}

std::string board_file_text(const std::string& abs_path) {
  std::ifstream in(Fakes::get().root() + abs_path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void put_board_file(const std::string& abs_path, const std::string& text) {
  std::string p = Fakes::get().root() + abs_path;
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace bkfake

// The seam's entries, for the library.
extern "C" {

static int f_open(const char* p, int fl, int* r) { return bkfake::Fakes::get().open(p, fl, r); }
static int f_access(const char* p, int m, int* r) { return bkfake::Fakes::get().access(p, m, r); }
static int f_close(int fd, int* r) { return bkfake::Fakes::get().close(fd, r); }
static int f_read(int fd, void* b, size_t n, ssize_t* r) { return bkfake::Fakes::get().read(fd, b, n, r); }
static int f_write(int fd, const void* b, size_t n, ssize_t* r) {
  return bkfake::Fakes::get().write(fd, b, n, r);
}
static int f_ioctl(int fd, unsigned long q, void* a, int* r) { return bkfake::Fakes::get().ioctl(fd, q, a, r); }
static int f_socket(int d, int t, int p, int* r) { return bkfake::Fakes::get().socket(d, t, p, r); }
static int f_bind(int fd, const struct sockaddr* a, socklen_t n, int* r) {
  return bkfake::Fakes::get().bind(fd, a, n, r);
}
static int f_openlog(const char* i, int o, int f) { return bkfake::Fakes::get().openlog(i, o, f); }
static int f_syslog(int p, const char* t) { return bkfake::Fakes::get().syslog_write(p, t); }
static int f_closelog(void) { return bkfake::Fakes::get().closelog(); }
static int f_sleep(uint64_t us) { return bkfake::Fakes::get().sleep(us); }
static void f_made_dir(const char* p) { bkfake::Fakes::get().made_dir(p); }
static int f_poll(struct pollfd* p, unsigned long n, int t, int* r) {
  return bkfake::Fakes::get().poll(p, n, t, r);
}
static int f_gettime(struct timeval* tv) { return bkfake::Fakes::get().gettime(tv); }

const boardkit_fake_ops* boardkit_fake_ops_get(void) {
  static const boardkit_fake_ops ops = {f_open,   f_access, f_close,  f_read,    f_write,  f_ioctl,
                                        f_socket, f_bind,   f_openlog, f_syslog, f_closelog,
                                        f_sleep,  f_made_dir, f_poll, f_gettime};
  return &ops;
}

}
