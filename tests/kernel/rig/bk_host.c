// Guest host of libboardkit: its keypad, GPIO, infrared and fan calls
// against the real modules, through a board root whose dev/ is the guest's
// /dev. Several of the drivers' ioctl numbers carry a size field of 8 while
// they copy larger records, so each call is checked by what the driver did.
//   bk_host keypad|keypad2|gpio|fan|ir|ircapture   exit status 0 when the
//   calls behaved
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "capture_check.h"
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

// a list of "<us> <line> <level>" steps for test_gpio's script
static void play(const char *steps) {
  FILE *f = fopen(DBG "script", "w");
  if (f) fputs(steps, f), fclose(f);
}

static void pulse(int line, int hz, int count) {
  FILE *f = fopen(DBG "pulse", "w");
  if (f) fprintf(f, "%d %d %d\n", line, hz, count), fclose(f);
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

// every key event of the two listeners, in the order the callbacks ran
static keypad_event keys_seen[64];
static int n_keys_seen;

static void on_key_rec(keypad_event *ev) {
  pthread_mutex_lock(&mu);
  if (n_keys_seen < 64) keys_seen[n_keys_seen] = *ev;
  n_keys_seen++;
  pthread_cond_broadcast(&cv);
  pthread_mutex_unlock(&mu);
}

// the last capture: its channel, count and durations
static int cap_count = -1, cap_channel = -1;
static uint16_t cap[8192];

static void on_ir(ir_sample_event *ev) {
  pthread_mutex_lock(&mu);
  cap_channel = ev->channel;
  cap_count = ev->count;
  memcpy(cap, ev->samples, sizeof cap[0] * (ev->count < 8192 ? ev->count : 8192));
  pthread_cond_broadcast(&cv);
  pthread_mutex_unlock(&mu);
}

static void on_gpio(gpio_event *ev) {
  pthread_mutex_lock(&mu);
  seen_gpio = ev->gpio, seen_value = ev->value;
  pthread_cond_broadcast(&cv);
  pthread_mutex_unlock(&mu);
}

// waits up to s seconds for done(), which runs under mu
static int wait_until(int s, int (*done)(void)) {
  struct timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += s;
  pthread_mutex_lock(&mu);
  int r = 0;
  while (!done() && r == 0) r = pthread_cond_timedwait(&cv, &mu, &until);
  int ok = done();
  pthread_mutex_unlock(&mu);
  return ok;
}

static int knob_arrived(void) {
  for (int i = 0; i < n_keys_seen && i < 64; i++)
    if (keys_seen[i].code == 200) return 1;
  return 0;
}

static int captured(void) { return cap_count >= 0; }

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
  if (!strcmp(argv[1], "keypad2")) {
    // two inits: both listeners read the second open of the node, so every
    // event of a burst must reach one callback once
    EXPECT(hal_keypad_init(on_key_rec) == 0);
    EXPECT(hal_keypad_init(on_key_rec) == 0);
    usleep(200000);
    // 16 key events 30 ms apart (the scan runs every 10 ms), then a knob
    // detent, the only event of its code, last
    char steps[1024] = "";
    for (int round = 0; round < 4; round++)
      strcat(steps, "30000 20 0 30000 20 1 30000 21 0 30000 21 1 ");
    int knob = line_level(22);
    EXPECT(knob >= 0 && line_level(23) == knob);
    snprintf(steps + strlen(steps), sizeof steps - strlen(steps), "30000 22 %d 2000 23 %d\n", !knob, !knob);
    play(steps);
    EXPECT(wait_until(10, knob_arrived));
    hal_keypad_deinit();
    // each of the four key events four times, the knob once
    int count[3][5] = {{0}};
    pthread_mutex_lock(&mu);
    int n = n_keys_seen;
    for (int i = 0; i < n && i < 64; i++) {
      keypad_event *e = &keys_seen[i];
      if (e->code == 200) count[0][0]++;
      else if (e->code <= 2 && (e->state == 2 || e->state == 4)) count[e->code][e->state]++;
      printf("%d:%d ", e->code, e->state);
    }
    pthread_mutex_unlock(&mu);
    printf("\n");
    EXPECT(n == 17);
    EXPECT(count[0][0] == 1);
    EXPECT(count[1][2] == 4 && count[1][4] == 4 && count[2][2] == 4 && count[2][4] == 4);
    return 0;
  }
  if (!strcmp(argv[1], "ircapture")) {
    // 2501 periods at 1 kHz: 5002 edges, 5001 durations, all but the first
    // 50 units, past the 4096 that a read of 8192 bytes holds
    EXPECT(hal_ir_init(on_ir) == 0);
    EXPECT(hal_ir_sample_enable(0, 1) == 0);
    pulse(40, 1000, 2501);
    EXPECT(wait_until(60, captured));
    pthread_mutex_lock(&mu);
    char why[128] = "whole";
    int fault = capture_whole(cap, cap_count, 5001, why, sizeof why);
    // the first few off 50, to be shown
    printf("bk_host: channel %d, %d durations, %s; off 50:", cap_channel, cap_count, why);
    for (int i = 1, shown = 0; i < cap_count && shown < 8; i++)
      if (cap[i] < CAPTURE_UNIT - CAPTURE_NEAR || cap[i] > CAPTURE_UNIT + CAPTURE_NEAR)
        printf(" #%d=%d", i, cap[i]), shown++;
    printf("\n");
    pthread_mutex_unlock(&mu);
    EXPECT(cap_channel == 0 && fault == 0);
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
