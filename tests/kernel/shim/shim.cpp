/*
 * Backs the kernel calls of the modules' logic with plain memory, so that tests can run the logic
 * in user space and look at what it did. The functions share one State, reached through st(). A
 * test renews it with reset(), plants pin levels, failures or free chip selects, calls the logic,
 * then reads back the recorded writes, log lines, messages and device states. No real time passes:
 * the clocks move when advance() runs, called by the test or by the sleep and delay calls.
 * Adapters and devices belong to the State, so pointers to them end with reset().
 */
#include "shim.h"

extern "C" {
#include "clockchip/clockchip_logic.h"
#include "fanctl/fanctl_logic.h"
#include "keymatrix/keymatrix_logic.h"
}

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace shim {

static State *g_state = new State;

State &st() { return *g_state; }

// Clocks, counters and planned failures go back to the defaults in State, so the monotonic clock
// starts again at 1000000000 ns.
void reset() {
  delete g_state;
  g_state = new State;
}

// Entries are kept in the order of the calls, not sorted by time. If two for one pin are due at
// the same read, the one added later decides the level.
void at(s64 mono_ns, int gpio, int level) { st().schedule[gpio].push_back({mono_ns, level}); }

void advance(s64 ns) {
  st().mono += ns;
  st().wall += ns;
}

void step_wall(s64 ns) { st().wall += ns; }

bool enabled(int irq) {
  // find() and not [], which would add an entry with depth 0 and make an interrupt nobody
  // requested look enabled.
  auto it = st().irqs.find(irq);
  return it != st().irqs.end() && it->second.depth == 0;
}

// False means the interrupt was not requested, is disabled, or its hard handler answered 0. A
// threaded hook gives no answer, so running it counts as true.
bool fire(int irq) {
  if (!enabled(irq)) return false;
  Irq &i = st().irqs[irq];
  if (i.hard) {
    int r = i.hard->fn(i.hard, irq);
    // the handler may free interrupts: look the entry up again
    auto it = st().irqs.find(irq);
    if (r && it != st().irqs.end()) it->second.handled++;
    return r != 0;
  }
  i.hook->fn(i.hook);
  return true;
}

bool logged(const std::string &text) {
  for (auto &l : st().log)
    if (l.text.find(text) != std::string::npos) return true;
  return false;
}

std::vector<Write> writes() { return st().trace; }

// The first call for a bus creates it and later calls give the same pointer. pcm_host_i2c_get()
// finds just the buses made here, so a test has to call this first.
i2c_adapter *adapter(int bus) {
  auto &a = st().adapters[bus];
  if (!a) {
    a = std::make_unique<i2c_adapter>();
    a->bus = bus;
  }
  return a.get();
}

// Levels queued in reads win over everything else and are used up one per read, without changing
// the stored level. Once the queue is empty, the schedule and then the stored level count.
static int current_level(int gpio) {
  auto &s = st();
  auto q = s.reads.find(gpio);
  if (q != s.reads.end() && !q->second.empty()) {
    int v = q->second.front();
    q->second.erase(q->second.begin());
    return v;
  }
  auto it = s.schedule.find(gpio);
  if (it != s.schedule.end()) {
    auto &v = it->second;
    for (auto e = v.begin(); e != v.end();) {
      // Due entries are applied and dropped here, at the read. With the clock at 1000000000, an
      // entry for 1000005000 waits until trel_udelay(5) has added 5000 ns. It then also replaces a
      // level written in the meantime.
      if (e->first <= s.mono) {
        s.level[gpio] = e->second;
        e = v.erase(e);
      } else {
        ++e;
      }
    }
  }
  // A pin that was never set reads as 0, the value the map gives a new entry.
  return s.level[gpio];
}

}  // namespace shim

using shim::st;

extern "C" {

int trel_printk(const char *fmt, ...) {
  char buf[1024];
  char level = 0;
  // A level is the byte 1 followed by one character, so "\0013text" is logged as level '3' with
  // "text". The check of fmt[1] keeps fmt + 2 inside the string when nothing follows the byte 1.
  if (fmt[0] == '\001' && fmt[1]) level = fmt[1];
  va_list ap;
  va_start(ap, fmt);
  // n is the full formatted length, newline included, even where the stored text is cut at 1023
  // characters.
  int n = vsnprintf(buf, sizeof buf, level ? fmt + 2 : fmt, ap);
  va_end(ap);
  // the kernel keeps a record without its ending newline
  size_t n_len = strlen(buf);
  if (n_len && buf[n_len - 1] == '\n') buf[n_len - 1] = 0;
  st().log.push_back({level, buf});
  return n;
}

const char *trel_basename(const char *path) {
  const char *s = strrchr(path, '/');
  return s ? s + 1 : path;
}

void *trel_zalloc(unsigned long size) {
  // fail_alloc is a count: 2 makes the next two allocations fail and the third succeed.
  // pcm_host_input_alloc() draws on the same count.
  if (st().fail_alloc) {
    st().fail_alloc--;
    return nullptr;
  }
  return calloc(1, size);
}

void trel_free(void *p) { free(p); }
void trel_memcpy(void *dst, const void *src, unsigned long n) { memcpy(dst, src, n); }
void trel_memset(void *dst, int c, unsigned long n) { memset(dst, c, n); }

int trel_snprintf(char *buf, unsigned long size, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  return n;
}

unsigned long trel_copy_from_user(void *to, const void *from, unsigned long n) {
  // The result is the number of bytes not copied, so n is a complete failure and 0 a success.
  if (from == shim::kBadUser) return n;
  memcpy(to, from, n);
  return 0;
}

unsigned long trel_copy_to_user(void *to, const void *from, unsigned long n) {
  if (to == shim::kBadUser) return n;
  // The hook is taken out before it runs, so a copy made inside it does not start it again. The
  // memcpy comes afterwards and therefore carries changes the hook made to the source.
  if (auto inside = std::move(st().in_copy_to_user)) {
    st().in_copy_to_user = nullptr;
    inside();
  }
  memcpy(to, from, n);
  return 0;
}

int trel_gpio_request(int gpio, const char *label) {
  if (st().fail_request.count(gpio) || st().requested.count(gpio)) return -TREL_EBUSY;
  st().requested[gpio] = label;
  return 0;
}

void trel_gpio_free(int gpio) { st().requested.erase(gpio); }

int trel_gpio_direction_input(int gpio) {
  if (st().fail_direction.count(gpio)) return -TREL_EIO;
  st().direction[gpio] = 0;
  return 0;
}

int trel_gpio_direction_output_raw(int gpio, int value) {
  if (st().fail_direction.count(gpio)) return -TREL_EIO;
  st().direction[gpio] = 1;
  // Goes through the raw write, so the initial level of an output appears in the trace. A failed
  // direction change leaves no entry.
  trel_gpio_set_raw(gpio, value);
  return 0;
}

int trel_gpio_get_raw(int gpio) { return shim::current_level(gpio); }

void trel_gpio_set_raw(int gpio, int value) {
  st().level[gpio] = value ? 1 : 0;
  // The first write gets step 1, so a reader of the trace can start its order check from 0.
  st().trace.push_back({++st().step, gpio, value ? 1 : 0});
}

int trel_gpio_to_irq(int gpio) { return gpio + shim::kIrqBase; }
int trel_gpio_get_raw_atomic(int gpio) { return shim::current_level(gpio); }

// A hard interrupt starts enabled, whatever the trigger says. The hook is kept by pointer and has
// to live until the interrupt is freed.
int trel_irq_request_hard(int irq, trel_hard_irq_hook *hook, const char *name, int trigger) {
  if (st().fail_irq.count(irq) || st().irqs.count(irq)) return -TREL_EBUSY;
  shim::Irq i;
  i.hard = hook;
  i.name = name;
  i.flags = trigger;
  st().irqs[irq] = i;
  return 0;
}

void trel_irq_free_hard(int irq, trel_hard_irq_hook *) { st().irqs.erase(irq); }

int trel_irq_request(int irq, trel_irq_hook *hook, const char *name, int flags) {
  if (st().fail_irq.count(irq) || st().irqs.count(irq)) return -TREL_EBUSY;
  shim::Irq i;
  i.hook = hook;
  i.name = name;
  i.flags = flags;
  // With TREL_IRQ_NOAUTOEN the depth starts at 1, so fire() does nothing until one
  // trel_irq_enable() has brought it to 0.
  i.depth = (flags & TREL_IRQ_NOAUTOEN) ? 1 : 0;
  st().irqs[irq] = i;
  return 0;
}

void trel_irq_free(int irq, trel_irq_hook *) { st().irqs.erase(irq); }

void trel_irq_enable(int irq) {
  auto &i = st().irqs[irq];
  // An enable without a matching disable is counted, and the depth stays at 0 instead of going
  // negative.
  if (i.depth == 0)
    st().unbalanced_enable++;
  else
    i.depth--;
}

void trel_irq_disable(int irq) { st().irqs[irq].depth++; }

s64 trel_mono_ns(void) { return st().mono; }
s64 trel_wall_ns(void) { return st().wall; }
// Widened before the multiplication, since from 4295 ms on the product no longer fits in 32 bits.
void trel_msleep(unsigned int ms) { shim::advance(s64(ms) * 1000000); }
void trel_udelay(unsigned int us) { shim::advance(s64(us) * 1000); }
void trel_atomic_inc(trel_atomic_t *a) { a->counter++; }
s32 trel_atomic_read(trel_atomic_t *a) { return a->counter; }
void trel_atomic_sub(s32 n, trel_atomic_t *a) { a->counter -= n; }

// The lock argument is ignored: all mutexes share one depth, which is back at 0 when locks and
// unlocks balance.
void trel_mutex_lock(void *) { st().mutex_depth++; }
void trel_mutex_unlock(void *) { st().mutex_depth--; }
void trel_spin_lock(void *) { st().spin_depth++; }
void trel_spin_unlock(void *) { st().spin_depth--; }
unsigned long trel_spin_lock_irqsave(void *) {
  st().irqsave_depth++;
  return 0x5a;
}
void trel_spin_unlock_irqrestore(void *, unsigned long flags) {
  // Flags other than those trel_spin_lock_irqsave() gave leave the depth raised, so a mix-up shows
  // as an imbalance.
  if (flags == 0x5a) st().irqsave_depth--;
}
void trel_wake_up(void *) { st().wakes++; }

// trel_pcm's kernel side

void pcm_host_cpspi_lock(void) { st().cpspi_depth++; }
void pcm_host_cpspi_unlock(void) { st().cpspi_depth--; }

spi_device *pcm_host_spi_new(u16 bus, u16 cs, u32 speed) {
  st().spi_tried.push_back(cs);
  if (!st().spi_free_cs.count(cs)) return nullptr;
  // A chip select can be taken once: it leaves the free set here and unregistering does not put it
  // back.
  st().spi_free_cs.erase(cs);
  auto d = std::make_unique<spi_device>();
  d->bus = bus;
  d->cs = cs;
  d->speed = speed;
  st().spis.push_back(std::move(d));
  return st().spis.back().get();
}

int pcm_host_spi_setup(spi_device *spi, u8 locked, u8 bits, u32 speed) {
  spi->locked = locked;
  spi->bits = bits;
  spi->speed = speed;
  return st().spi_setup_result;
}

// The object stays in the State, so a test can still look at it after the logic has let it go.
void pcm_host_spi_unregister(spi_device *spi) { spi->registered = false; }

void pcm_host_spi_describe(spi_device *spi, trel_spi_desc *d) {
  d->modalias = "trel_spi";
  d->bus_num = spi->bus;
  d->chip_select = spi->cs;
  d->bits_per_word = spi->bits;
  d->max_speed_hz = spi->speed;
}

i2c_adapter *pcm_host_i2c_get(int bus) {
  auto it = st().adapters.find(bus);
  if (it == st().adapters.end()) return nullptr;
  it->second->refs++;
  return it->second.get();
}

void pcm_host_i2c_put(i2c_adapter *a) { a->refs--; }

int pcm_host_i2c_transfer(i2c_adapter *a, trel_i2c_msg *msgs, int num) {
  std::vector<i2c_adapter::Msg> rec;
  for (int i = 0; i < num; i++) rec.push_back({msgs[i].addr, msgs[i].flags, msgs[i].len, msgs[i].buf != nullptr});
  // Recorded before the failure check, so failed transfers count too and fail_at is compared with
  // the number of this very transfer.
  a->transfers.push_back(rec);
  if (a->fail || int(a->transfers.size()) - 1 == a->fail_at) return -TREL_EIO;
  // register file: a write sets the pointer and stores the rest; a read reads on
  for (int i = 0; i < num; i++) {
    trel_i2c_msg &m = msgs[i];
    // An empty message may have no buffer; it is recorded above but moves neither data nor the
    // pointer.
    if (!m.len) continue;
    if (m.flags & TREL_I2C_M_RD) {
      for (unsigned k = 0; k < m.len; k++) m.buf[k] = a->regs[a->pointer++];
    } else {
      // Writing 10 a1 b2 (hex) sets the pointer to 0x10, stores a1 at 0x10 and b2 at 0x11, and
      // leaves it at 0x12 for a following read. The pointer is one byte, so it wraps from 255 to 0
      // and stays inside regs.
      a->pointer = m.buf[0];
      for (unsigned k = 1; k < m.len; k++) a->regs[a->pointer++] = m.buf[k];
    }
  }
  return num;
}

pwm_device *trel_pwm_init(int alias, const char *label) {
  if (st().pwm_missing) return nullptr;
  auto p = std::make_unique<pwm_device>();
  p->alias = alias;
  p->label = label;
  // Copied at creation: a later change of pwm_fail does not reach devices that already exist.
  p->fail = st().pwm_fail;
  st().pwms.push_back(std::move(p));
  return st().pwms.back().get();
}

int pcm_host_pwm_apply(pwm_device *pwm, const trel_pwm_state *s) {
  // The state is recorded even when the result is a failure, unlike in keypad_host_pwm_apply().
  pwm->states.push_back(*s);
  return pwm->fail;
}

void pcm_host_pwm_free(pwm_device *pwm) { pwm->freed = true; }

input_dev *pcm_host_input_alloc(void) {
  if (st().fail_alloc) {
    st().fail_alloc--;
    return nullptr;
  }
  st().inputs.push_back(std::make_unique<input_dev>());
  return st().inputs.back().get();
}

void pcm_host_input_free(input_dev *d) { d->freed = true; }

void pcm_host_input_identity(input_dev *d, const char *name, const char *phys, struct device *,
                             u16 bustype) {
  d->name = name ? name : "";
  d->phys = phys ? phys : "";
  d->bustype = bustype;
}

const char *pcm_host_input_name(input_dev *d) { return d->name.c_str(); }
void pcm_host_input_set_evbit(input_dev *d, unsigned type) { d->evbits.insert(type); }

void pcm_host_input_set_capability(input_dev *d, unsigned type, unsigned code) {
  // Declaring a code also sets the bit of its event type, so evbits can hold types that were not
  // set on their own.
  d->evbits.insert(type);
  d->caps[type].insert(code);
}

int pcm_host_input_register(input_dev *d) {
  d->registered = st().input_register_result == 0;
  return st().input_register_result;
}

void pcm_host_input_event(input_dev *d, unsigned type, unsigned code, int value) {
  d->events.push_back({type, code, value});
}

// keymatrix's kernel side

int keypad_host_thread_start(keypad_prv *, int which) {
  if (st().fail_thread.count(which)) return -TREL_ENOMEM;
  st().threads.insert(which);
  return 0;
}

void keypad_host_thread_stop(keypad_prv *, int which) { st().threads.erase(which); }

pwm_device *keypad_host_pwm_request(u32 num, const char *label) {
  if (st().pwm_missing) return nullptr;
  auto p = std::make_unique<pwm_device>();
  p->alias = int(num);
  p->label = label;
  p->fail = st().pwm_fail;
  st().pwms.push_back(std::move(p));
  return st().pwms.back().get();
}

void keypad_host_pwm_state(pwm_device *pwm, u64 *period, u64 *duty, int *enabled) {
  trel_pwm_state s{};
  // Before the first apply there is no state, and period, duty and enabled all read as 0.
  if (!pwm->states.empty()) s = pwm->states.back();
  *period = s.period;
  *duty = s.duty_cycle;
  *enabled = s.enabled;
}

int keypad_host_pwm_apply(pwm_device *pwm, u64 period, u64 duty, int enabled) {
  if (pwm->fail) return pwm->fail;
  trel_pwm_state s{};
  // Starts from the last state, so the fields this call does not take keep their values.
  if (!pwm->states.empty()) s = pwm->states.back();
  s.period = period;
  s.duty_cycle = duty;
  s.enabled = enabled;
  pwm->states.push_back(s);
  return 0;
}

void keypad_host_pwm_free(pwm_device *pwm) { pwm->freed = true; }

// fanctl's kernel side

int fan_host_attr_create(pwm_fan_data *, int which) {
  if (st().fail_attr.count(which)) return -TREL_ENOMEM;
  st().attrs.insert(which);
  return 0;
}

void fan_host_attr_remove(pwm_fan_data *, int which) { st().attrs.erase(which); }
void fan_host_timer_start(pwm_fan_data *) { st().timer_armed = true; }
void fan_host_timer_stop(pwm_fan_data *) { st().timer_armed = false; }

// clockchip's kernel side: the RTC class's check of a time

int clockchip_host_valid_tm(const trel_rtc_time *tm) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month has to be checked before it indexes days. tm_year counts from 1900, so 70 is 1970.
  if (tm->tm_year < 70 || tm->tm_mon < 0 || tm->tm_mon > 11 || tm->tm_mday < 1) return 0;
  int y = tm->tm_year + 1900;
  // 2024 and 2000 are leap years, 2100 is not. In a leap year month 1, February, gets 28 + 1 = 29
  // days.
  int leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  int n = days[tm->tm_mon] + (tm->tm_mon == 1 && leap);
  return tm->tm_mday <= n && tm->tm_hour >= 0 && tm->tm_hour < 24 && tm->tm_min >= 0 &&
         tm->tm_min < 60 && tm->tm_sec >= 0 && tm->tm_sec < 60;
}

}  // extern "C"
