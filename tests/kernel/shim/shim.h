// User-space stand-in for the kernel services the modules' logic files call:
// GPIO levels with a trace of raw writes, interrupts fired by the test, a
// monotonic and a wall clock, I2C adapters over a register file, recorded
// PWM states, SPI devices, input devices, user copies (one of them can run
// other calls inside it, as a copy that sleeps on a fault) and no-op locks.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include "trel_host.h"
#include "trel_pcm/pcm_logic.h"
}

struct i2c_adapter {
  int bus = 0;
  int refs = 0;
  int fail = 0;      // transfers give -EIO while set
  int fail_at = -1;  // and the transfer of this number (0 the first)
  unsigned char regs[256] = {};
  unsigned char pointer = 0;
  struct Msg {
    u16 addr, flags, len;
    bool has_buf;
    bool operator==(const Msg &o) const {
      return addr == o.addr && flags == o.flags && len == o.len && has_buf == o.has_buf;
    }
  };
  std::vector<std::vector<Msg>> transfers;
};

struct pwm_device {
  int alias = 0;
  std::string label;
  int fail = 0;  // apply result while non-zero
  bool freed = false;
  std::vector<trel_pwm_state> states;
};

struct spi_device {
  u16 bus = 0, cs = 0;
  u8 locked = 0, bits = 0;
  u32 speed = 0;
  bool registered = true;
};

struct input_dev {
  std::string name, phys;
  u16 bustype = 0;
  std::set<unsigned> evbits;
  std::map<unsigned, std::set<unsigned>> caps;
  bool registered = false, freed = false;
  struct Event {
    unsigned type, code;
    int value;
  };
  std::vector<Event> events;
};

namespace shim {

// a user pointer whose copies fail
void *const kBadUser = reinterpret_cast<void *>(0x10);

struct Write {
  int step;
  int gpio;
  int value;
  bool operator==(const Write &o) const {
    return gpio == o.gpio && value == o.value;
  }
};

struct Irq {
  trel_irq_hook *hook = nullptr;
  trel_hard_irq_hook *hard = nullptr;  // hard handler instead of a thread
  int handled = 0;                     // hard handler's answers of 1
  std::string name;
  int flags = 0;
  int depth = 0;  // disable depth, as the kernel counts it
};

struct Log {
  char level;  // '6' info, '3' error, ... 0 without level
  std::string text;
};

struct State {
  // GPIO
  std::map<int, int> level;
  std::map<int, std::vector<std::pair<s64, int>>> schedule;
  std::map<int, std::string> requested;
  std::map<int, int> direction;  // 0 in, 1 out
  std::set<int> fail_request, fail_direction;
  std::map<int, std::vector<int>> reads;  // levels the next reads give, in order
  std::vector<Write> trace;
  int step = 0;
  // interrupts: irq = gpio + kIrqBase
  std::map<int, Irq> irqs;
  std::set<int> fail_irq;
  int unbalanced_enable = 0;
  // clocks, ns
  s64 mono = 1000000000LL, wall = 1700000000000000000LL;
  // memory and copies
  int fail_alloc = 0;
  std::function<void()> in_copy_to_user;  // runs once inside the next copy to user space
  // locks
  int mutex_depth = 0, spin_depth = 0, cpspi_depth = 0, irqsave_depth = 0;
  int wakes = 0;
  // buses and devices
  std::map<int, std::unique_ptr<i2c_adapter>> adapters;
  std::set<u16> spi_free_cs;  // chip selects where a device can be created
  std::vector<u16> spi_tried;
  int spi_setup_result = 0;
  std::vector<std::unique_ptr<spi_device>> spis;
  std::vector<std::unique_ptr<pwm_device>> pwms;
  int pwm_missing = 0;  // trel_pwm_init gives NULL while set
  int pwm_fail = 0;     // apply result of the devices trel_pwm_init gives
  std::vector<std::unique_ptr<input_dev>> inputs;
  int input_register_result = 0;
  std::vector<Log> log;
  // module threads by kind (the tests run their passes by hand)
  std::set<int> threads, fail_thread;
  // fan attributes by kind and the sample timer
  std::set<int> attrs, fail_attr;
  bool timer_armed = false;
};

constexpr int kIrqBase = 1000;

State &st();
void reset();

// level changes that take effect once the monotonic clock has reached them
void at(s64 mono_ns, int gpio, int level);
void advance(s64 ns);        // moves both clocks
void step_wall(s64 ns);      // moves the wall clock only
bool fire(int irq);          // runs the interrupt thread or hard handler if enabled
bool enabled(int irq);
bool logged(const std::string &text);  // a line containing text
std::vector<Write> writes();           // the raw-write trace, steps kept
i2c_adapter *adapter(int bus);         // creates bus `bus`

}  // namespace shim
