/* Shared by the video-chip glue of each kind. */
#ifndef VIC_INTERNAL_H
#define VIC_INTERNAL_H

#include <pthread.h>

#include "hal_video_ic.h"

/* The "not supported" operation of a slot's shape (5). */
vic_fn vic_unsupported(int slot);

/* Hooks every kind shares. */
int vic_print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int vic_delay(uint32_t ms);
int vic_time(uint32_t *us);
int vic_port_hpd(uint32_t d, uint32_t port, uint32_t level);
int vic_hook7(uint32_t d, uint32_t v);

/* I2C through the bus of mode row d; 0 without a transfer for a bad index
 * or a null pointer, 4 when the transfer fails. */
int vic_i2c_write(const video_ic_mode_t *modes, uint32_t ndev, uint32_t d, const uint8_t *addr,
                  const uint8_t *reg, uint16_t reg_len, const uint8_t *data, uint16_t data_len);
int vic_i2c_read(const video_ic_mode_t *modes, uint32_t ndev, uint32_t d, const uint8_t *addr,
                 const uint8_t *reg, uint16_t reg_len, uint8_t *data, uint16_t data_len);
/* The two I2C hooks of a kind, on its mode table of ndev rows. */
#define VIC_I2C_HOOKS(modes, ndev)                                                            \
  static int write_hook(uint32_t d, const uint8_t *addr, uint16_t addr_len, const uint8_t *reg, \
                        uint16_t reg_len, const uint8_t *data, uint16_t data_len) {           \
    return vic_i2c_write(modes, ndev, d, addr, reg, reg_len, data, data_len);                 \
  }                                                                                           \
  static int read_hook(uint32_t d, const uint8_t *addr, uint16_t addr_len, const uint8_t *reg,  \
                       uint16_t reg_len, uint8_t *data, uint16_t data_len) {                  \
    return vic_i2c_read(modes, ndev, d, addr, reg, reg_len, data, data_len);                  \
  }

/* Pulses the reset GPIO of mode row d: 1, wait, 0, wait, 1. */
int vic_reset_pulse(const video_ic_mode_t *modes, uint32_t ndev, uint32_t d, uint32_t wait_ms,
                    int (*delay)(uint32_t));

/* Starts a loop thread that calls slot 1 (d, period) of ops every period
 * ms, holding lock (when given) around the call. */
typedef struct vic_loop {
  video_ic_ops_t *ops;
  uint32_t dev;
  uint32_t period_ms;
  pthread_mutex_t *lock;
  const char *name;
  const char *file;  /* module whose name the start record carries */
  int set_name;      /* name the thread after the loop */
  int print_start;   /* also print "pthread_create create loop start %s" */
} vic_loop_t;
int vic_start_loop(const vic_loop_t *loop);

#endif
