/* Video-chip framework: default operations, the hooks the kinds share, the
 * loop threads and the built-in EDID. */
#define _GNU_SOURCE
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bk_internal.h"
#include "hal_util.h"
#include "vic_internal.h"

static int no_d(uint32_t d) { return VIC_ERR_UNSUPPORTED; }
static int no_dv(uint32_t d, uint32_t v) { return VIC_ERR_UNSUPPORTED; }
static int no_dpov(uint32_t d, uint32_t p, void *o, uint32_t v) { return VIC_ERR_UNSUPPORTED; }
static int no_dpo(uint32_t d, uint32_t p, void *o) { return VIC_ERR_UNSUPPORTED; }
static int no_dpv(uint32_t d, uint32_t p, uint32_t v) { return VIC_ERR_UNSUPPORTED; }
static int no_dvvv(uint32_t d, uint32_t a, uint32_t b, uint32_t c) { return VIC_ERR_UNSUPPORTED; }
static int no_doo(uint32_t d, void *a, void *b) { return VIC_ERR_UNSUPPORTED; }
static int no_do(uint32_t d, void *o) { return VIC_ERR_UNSUPPORTED; }
static int no_dvovovov(uint32_t d, uint32_t v1, void *o1, uint32_t v2, void *o2, uint32_t v3,
                       void *o3, uint32_t v4) {
  return VIC_ERR_UNSUPPORTED;
}
static int no_oo(void *a, void *b) { return VIC_ERR_UNSUPPORTED; }
static int no_o(void *o) { return VIC_ERR_UNSUPPORTED; }

vic_fn vic_unsupported(int slot) {
  /* Shape of each of slots 0-37; the others take a device index. */
  static const signed char shape[38] = {
      0, 1, 1, 2, 3, 4, 4, 3, 4, 3, 4, 3, 4, 3, 4, 3, 4, 1, 5,
      6, 1, 0, 2, 2, 7, 7, 0, 8, 8, 9, 10, 4, 2, 4, 4, 2, 2, 2};
  static const vic_fn by_shape[] = {
      (vic_fn)no_d,   (vic_fn)no_dv,   (vic_fn)no_dpov, (vic_fn)no_dpo,
      (vic_fn)no_dpv, (vic_fn)no_dvvv, (vic_fn)no_doo,  (vic_fn)no_do,
      (vic_fn)no_dvovovov, (vic_fn)no_oo, (vic_fn)no_o};
  return by_shape[slot >= 0 && slot < 38 ? shape[slot] : 0];
}

int Virtual_IcRegister(video_ic_ops_t *ops) {
  if (!ops) return VIC_ERR_NULL;
  for (int i = 0; i < 38; i++)
    if (i != 21) ops->slot[i] = vic_unsupported(i);
  return VIC_OK;
}

int vic_print(const char *fmt, ...) {
  char buf[180];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  drv_printf(buf);
  return 0;
}

int vic_delay(uint32_t ms) {
  systick_delayms((int)ms);
  return 0;
}

int vic_time(uint32_t *us) {
  if (us) *us = tim_get_systime();
  return 0;
}

int vic_port_hpd(uint32_t d, uint32_t port, uint32_t level) { return 0; }

int vic_hook7(uint32_t d, uint32_t v) { return 0; }

int vic_i2c_write(const video_ic_mode_t *modes, uint32_t ndev, uint32_t d, const uint8_t *addr,
                  const uint8_t *reg, uint16_t reg_len, const uint8_t *data, uint16_t data_len) {
  if (d >= ndev || !addr || !reg || !data) return 0;
  return i2c_writenumbytes(modes[d].bus, *addr, reg, reg_len, data, data_len) ? VIC_ERR_DEVICE
                                                                             : VIC_OK;
}

int vic_i2c_read(const video_ic_mode_t *modes, uint32_t ndev, uint32_t d, const uint8_t *addr,
                 const uint8_t *reg, uint16_t reg_len, uint8_t *data, uint16_t data_len) {
  if (d >= ndev || !addr || !reg || !data) return 0;
  return i2c_readnumbytes(modes[d].bus, *addr, reg, reg_len, data, data_len) ? VIC_ERR_DEVICE
                                                                            : VIC_OK;
}

int vic_reset_pulse(const video_ic_mode_t *modes, uint32_t ndev, uint32_t d, uint32_t wait_ms,
                    int (*delay)(uint32_t)) {
  if (d >= ndev) return 0;
  int gpio = modes[d].reset_gpio;
  util_gpio_set(gpio, 1);
  delay(wait_ms);
  util_gpio_set(gpio, 0);
  delay(wait_ms);
  util_gpio_set(gpio, 1);
  return 0;
}

static void *loop_main(void *arg) {
  vic_loop_t loop = *(vic_loop_t *)arg;
  free(arg);
  if (loop.set_name) {
    /* The kernel keeps 15 characters; longer names are refused. */
    char name[16];
    snprintf(name, sizeof name, "%s", loop.name);
    pthread_setname_np(pthread_self(), name);
  }
  log_log(LOG_LVL_INFO, loop.file, __LINE__, "%s start...", loop.name);
  if (loop.print_start) vic_print("pthread_create create loop start %s", loop.name);
  for (;;) {
    if (loop.lock) pthread_mutex_lock(loop.lock);
    VIC_CALL(*loop.ops, VIC_SERVICE, vic_dv_fn, loop.dev, loop.period_ms);
    if (loop.lock) pthread_mutex_unlock(loop.lock);
    systick_delayms((int)loop.period_ms);
  }
  return NULL;
}

int vic_start_loop(const vic_loop_t *loop) {
  vic_loop_t *copy = malloc(sizeof *copy);
  if (!copy) return -1;
  *copy = *loop;
  pthread_t t;
  if (pthread_create(&t, NULL, loop_main, copy) != 0) {
    free(copy);
    return -1;
  }
  pthread_detach(t);
  return 0;
}

#define EDID_BYTES                                                                            \
  {/* base block: header, "QJX", product 0, serial, week 2 of 2021, 1.4 */                   \
   0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x45, 0x58, 0x00, 0x00, 0x01, 0x01, 0x01,  \
   0x01, 0x02, 0x1F, 0x01, 0x04, 0xA2, 0x00, 0x00, 0x78, 0x1A, 0xDA, 0xFF, 0xA3, 0x58, 0x4A,  \
   0xA2, 0x29, 0x17, 0x49, 0x4B, 0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,  \
   0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,                                     \
   /* 3840x2160, 297 MHz */                                                                   \
   0x04, 0x74, 0x00, 0x30, 0xF2, 0x70, 0x5A, 0x80, 0xB0, 0x58, 0x8A, 0x00, 0xBA, 0x88, 0x21,  \
   0x00, 0x00, 0x1E,                                                                          \
   /* 1920x1080, 148.5 MHz */                                                                 \
   0x02, 0x3A, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40, 0x58, 0x2C, 0x45, 0x00, 0xBA, 0x88, 0x21,  \
   0x00, 0x00, 0x1E,                                                                          \
   /* monitor name */                                                                         \
   0x00, 0x00, 0x00, 0xFC, 0x00, 'T', 'R', 'E', 'L', ' ', 'H', 'D', 'M', 'I', '2', '.', '0',  \
   0x0A,                                                                                      \
   /* range limits */                                                                         \
   0x00, 0x00, 0x00, 0xFD, 0x00, 0x17, 0xF0, 0x0F, 0xFF, 0x3C, 0x00, 0x0A, 0x20, 0x20, 0x20,  \
   0x20, 0x20, 0x20, 0x01, 0x14,                                                              \
   /* CTA-861 extension */                                                                    \
   0x02, 0x03, 0x35, 0xF0, 0x41, 0x5F, 0x26, 0x09, 0x07, 0x01, 0x4D, 0x02, 0x00, 0x77, 0x03,  \
   0x0C, 0x00, 0x13, 0x00, 0xB8, 0x3C, 0x2F, 0xC8, 0x6A, 0x01, 0x03, 0x04, 0x81, 0x41, 0x00,  \
   0x16, 0x06, 0x08, 0x00, 0x56, 0x58, 0x00, 0x67, 0xD8, 0x5D, 0xC4, 0x01, 0x78, 0x80, 0x03,  \
   0xE3, 0x0F, 0xC0, 0xFF, 0xE3, 0x06, 0x07, 0x01, [255] = 0x28}

const uint8_t gsv2001_edid[256] = EDID_BYTES;
/* Kept beside the first; nothing reads it. */
const uint8_t gsv2001_edid_copy[256] = EDID_BYTES;
