// Guest host of libboardkit: its keypad, GPIO, infrared and fan calls
// against the real modules, through a board root whose dev/ is the guest's
// /dev. Several of the drivers' ioctl numbers carry a size field of 8 while
// they copy larger records, so each call is checked by what the driver did.
//   bk_host keypad|gpio|fan|ir   exit status 0 when the call behaved
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "hal_fans.h"
#include "hal_gpio.h"
#include "hal_ir.h"
#include "hal_keypad.h"

// The video-chip drivers a host provides; none is on the guest's board.
int gsv2001_IcRegister(void *o, void *h, void *d) { (void)o, (void)h, (void)d; return 0; }
int gsv2002_IcRegister(void *o, void *h, void *d) { (void)o, (void)h, (void)d; return 0; }
int gsv20xx_IcRegister(void *o, void *h, void *d) { (void)o, (void)h, (void)d; return 0; }
int it6615_6264_IcRegister(void *o, void *h, void *d) { (void)o, (void)h, (void)d; return 0; }

#define DBG "/sys/kernel/debug/test_gpio/"

static void set_line(int line, int level) {
  FILE *f = fopen(DBG "set", "w");
  if (f) fprintf(f, "%d %d\n", line, level), fclose(f);
}

static int line_level(int line) {
  FILE *f = fopen(DBG "level", "r");
  int l, v = -1, got = -1;
  char dir[8];
  while (f && fscanf(f, "%d %d %7s", &l, &v, dir) == 3)
    if (l == line) got = v;
  if (f) fclose(f);
  return got;
}

// the last apply of a test_pwm chip: "period duty polarity enabled"
static int last_pwm(int chip, unsigned *period, unsigned *duty, int *pol, int *en) {
  FILE *f = fopen("/sys/kernel/debug/test_pwm/log", "r");
  long long ns;
  int c, p, e, found = 0;
  unsigned pe, du;
  while (f && fscanf(f, "%lld %d %u %u %d %d", &ns, &c, &pe, &du, &p, &e) == 6)
    if (c == chip) *period = pe, *duty = du, *pol = p, *en = e, found = 1;
  if (f) fclose(f);
  return found;
}

static pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
static int seen_code = -1, seen_state = -1, seen_gpio = -1, seen_value = -1;

static void on_key(keypad_event *ev) {
  pthread_mutex_lock(&mu);
  seen_code = ev->code, seen_state = ev->state;
  pthread_cond_broadcast(&cv);
  pthread_mutex_unlock(&mu);
}

static void on_gpio(gpio_event *ev) {
  pthread_mutex_lock(&mu);
  seen_gpio = ev->gpio, seen_value = ev->value;
  pthread_cond_broadcast(&cv);
  pthread_mutex_unlock(&mu);
}

// waits up to 3 s for *a == va && *b == vb
static int wait_for(int *a, int va, int *b, int vb) {
  struct timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += 3;
  pthread_mutex_lock(&mu);
  int r = 0;
  while (!(*a == va && *b == vb) && r == 0) r = pthread_cond_timedwait(&cv, &mu, &until);
  int ok = *a == va && *b == vb;
  pthread_mutex_unlock(&mu);
  return ok;
}

#define EXPECT(c)                                        \
  do {                                                   \
    if (!(c)) {                                          \
      printf("bk_host: %s:%d: %s\n", argv[1], __LINE__, #c); \
      return 1;                                          \
    }                                                    \
  } while (0)

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  if (!strcmp(argv[1], "keypad")) {
    EXPECT(hal_keypad_init(on_key) == 0);
    usleep(200000);
    set_line(20, 0);
    EXPECT(wait_for(&seen_code, 1, &seen_state, 2));
    set_line(20, 1);
    EXPECT(wait_for(&seen_code, 1, &seen_state, 4));
    // the LED command is 20 bytes here, 32 in the driver
    keypad_led_cmd off = {1, 0, 2, 0, 0x00000000, 0, 0};
    EXPECT(hal_keypad_led_ctl(&off) == 0);
    EXPECT(line_level(32) == 1 && line_level(33) == 1);
    keypad_led_cmd on = {1, 0, 2, 0, 0x8080FF00, 0, 0};
    EXPECT(hal_keypad_led_ctl(&on) == 0);
    EXPECT(line_level(32) == 0 && line_level(33) == 0);
    hal_keypad_deinit();
    return 0;
  }
  if (!strcmp(argv[1], "gpio")) {
    EXPECT(hal_gpio_init(on_gpio) == 0);
    gpio_cfg out = {41, "bk-out", 1, 0, 0, 1};
    EXPECT(hal_gpio_config(&out) == 0);
    EXPECT(line_level(41) == 1 && hal_gpio_get_value(41) == 1);
    EXPECT(hal_gpio_set_value(41, 0) == 0);
    EXPECT(line_level(41) == 0 && hal_gpio_get_value(41) == 0);
    set_line(42, 0);
    gpio_cfg in = {42, "bk-in", 0, 3, 1, 0};
    EXPECT(hal_gpio_config(&in) == 0);
    usleep(100000);
    set_line(42, 1);
    EXPECT(wait_for(&seen_gpio, 42, &seen_value, 1));
    EXPECT(hal_gpio_deconfig(41) == 0 && hal_gpio_deconfig(42) == 0);
    hal_gpio_deinit();
    return 0;
  }
  if (!strcmp(argv[1], "fan")) {
    unsigned period = 0, duty = 0;
    int pol = -1, en = -1;
    fan_info speed = {1, 30, 0, 0};
    EXPECT(hal_fans_set_speed(&speed) == 0);
    EXPECT(last_pwm(1, &period, &duty, &pol, &en) && period == 40000 && duty == 12000 && pol == 1 && en == 1);
    fan_info rpm = {1, 0, -1, 0};
    EXPECT(hal_fans_get_rpm(&rpm) == 0 && rpm.rpm >= 0);
    fan_info power = {2, 0, 0, 2};
    EXPECT(hal_fans_power_ctl(&power) == 0 && line_level(11) == 1);
    power.power = 1;
    EXPECT(hal_fans_power_ctl(&power) == 0 && line_level(11) == 0);
    return 0;
  }
  if (!strcmp(argv[1], "ir")) {
    unsigned period = 0, duty = 0;
    int pol = -1, en = -1;
    uint16_t samples[] = {100, 0, 50};
    ir_send_data send = {0, 0, 3, 0, samples};
    EXPECT(hal_ir_send(&send) == 0);
    usleep(100000);
    EXPECT(last_pwm(2, &period, &duty, &pol, &en) && en == 0);
    return 0;
  }
  return 2;
}
