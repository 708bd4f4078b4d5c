/* CDCM6208 clock generator: 16-bit registers, full configuration and the
 * fractional dividers of outputs 4 to 7. */
#include <math.h>
#include <stdint.h>

#include "bk_internal.h"
#include "hal_clock.h"

/* Drives two clock chips through host callbacks: 16-bit registers go over I2C, either as a whole
   image or as the three registers of one fractional output. Full configuration power-cycles the
   chip, writes the image, reads it back and then pulses a reset. The frequency call changes a
   single output and does no reset. The host must fill cdcm6208_user_cfg before either call, since
   both refuse to run without the I2C callbacks. */
#define CDCM_DEVICES 2
#define CDCM_LOCK 0x0004

clock_chip_cfg_t cdcm6208_user_cfg;
/* The zero third entry is not reached by transfers, because the register functions refuse a dev of
   2 or more. */
cdcm6208_dev_t cdcm6208_devlist[3] = {
    {0xA8, {25000000, 25000000, 25000000, 25000000, 25000000, 25000000, 0, 0}},
    {0xA8, {200000000, 200000000, 200000000, 200000000, 200000000, 200000000, 0, 0}},
    {0, {0}},
};
uint8_t cdcm6208_bus_id[2] = {50, 53};
int cdcm6208_gpio_PDN[2] = {471, 473};
int cdcm6208_gpio_reset[2] = {472, 474};

/* Words 9 to 20 form four groups of three, the registers that cdcm_6208_out_freq_config rewrites
   for outputs 4 to 7. */
#define CDCM_IMAGE                                                                          \
  {0x01B9, 0x0000, 0x0017, 0x00F0, 0x20EF, 0x0023, 0x0002, 0x0023, 0x0002, 0x02C3, 0x0010, \
   0x5300, 0x02C3, 0x0010, 0x5B00, 0x02C3, 0x0010, 0x5300, 0x02C3, 0x0010, 0x5300, 0, 0}
uint16_t cdcm6208_reg_list[2][CDCM6208_IMAGE_WORDS] = {CDCM_IMAGE, CDCM_IMAGE};
/* Kept for the host; the library does not read them. */
uint8_t sample_reg_list1[46], sample_reg_list2[46], sample_reg_list3[46], sample_reg_list4[46],
    sample_reg_list5[46], arr_sample_reg_list6[46];

void cdcm6208_gpio_init(uint32_t dev) {
  if (!cdcm6208_user_cfg.power) return;
  cdcm6208_user_cfg.power(dev, 0);
  if (cdcm6208_user_cfg.delay) cdcm6208_user_cfg.delay(50);
  cdcm6208_user_cfg.power(dev, 1);
}

/* Register and value go out high byte first: 0x02C3 is sent as 02 C3. Returns 0 when refused,
   otherwise the callback's own result. */
int cdcm_6208_writebytedata(uint32_t dev, uint16_t reg, uint16_t value) {
  if (dev >= CDCM_DEVICES || !cdcm6208_user_cfg.i2c_write) return 0;
  const uint8_t r[2] = {(uint8_t)(reg >> 8), (uint8_t)reg};
  const uint8_t v[2] = {(uint8_t)(value >> 8), (uint8_t)value};
  return cdcm6208_user_cfg.i2c_write(dev, cdcm6208_devlist[dev].addr, r, 2, v, 2);
}

/* out is written only on success, so callers preset it. */
int cdcm_6208_readbytedata(uint32_t dev, uint16_t reg, uint16_t *out) {
  if (dev >= CDCM_DEVICES || !cdcm6208_user_cfg.i2c_read || !out) return 0;
  const uint8_t r[2] = {(uint8_t)(reg >> 8), (uint8_t)reg};
  uint8_t v[2] = {0, 0};
  if (!cdcm6208_user_cfg.i2c_read(dev, cdcm6208_devlist[dev].addr, r, 2, v, 2)) return 0;
  *out = (uint16_t)(v[0] << 8 | v[1]);
  return 1;
}

void cdcm6208_read_register(uint32_t dev, uint16_t out[CDCM6208_REGS]) {
  for (uint16_t reg = 0; reg < CDCM6208_REGS; reg++) cdcm_6208_readbytedata(dev, reg, &out[reg]);
}

/* Clears bit 0x0040 of register 3, waits, then puts back the value read. With the default image
   that is 0x00F0, 0x00B0, 0x00F0. */
void cdcm6208softreset(uint32_t dev) {
  uint16_t v = 0;
  cdcm_6208_readbytedata(dev, 3, &v);
  cdcm_6208_writebytedata(dev, 3, (uint16_t)(v & ~0x0040));
  if (cdcm6208_user_cfg.delay) cdcm6208_user_cfg.delay(20);
  cdcm_6208_writebytedata(dev, 3, v);
}

static void write_image(uint32_t dev, const uint16_t *image) {
  for (uint16_t reg = 0; reg < CDCM6208_REGS; reg++) cdcm_6208_writebytedata(dev, reg, image[reg]);
}

int cdcm6208_out_config(uint32_t dev, const uint16_t image[CDCM6208_REGS]) {
  if (dev >= CDCM_DEVICES || !image || !cdcm6208_user_cfg.i2c_write ||
      !cdcm6208_user_cfg.i2c_read)
    return 0;
  cdcm6208_gpio_init(dev);
  write_image(dev, image);
  /* The check comes before the reset: the first register that reads back differently ends the call
     with 0, and no reset is done. */
  for (uint16_t reg = 0; reg < CDCM6208_REGS; reg++) {
    uint16_t got = 0;
    cdcm_6208_readbytedata(dev, reg, &got);
    if (got != image[reg]) {
      if (cdcm6208_user_cfg.print)
        cdcm6208_user_cfg.print("ERROR: reg=0x%04x, set=0x%04x, get=0x%04x", reg, image[reg], got);
      return 0;
    }
  }
  cdcm6208softreset(dev);
  uint16_t st = 0;
  cdcm_6208_readbytedata(dev, 21, &st);
  /* st is not read again after this second pass, so the message below reports the status seen
     after the first reset. That status does not change the return value. */
  if (st & CDCM_LOCK) {
    write_image(dev, image);
    cdcm6208softreset(dev);
  }
  if (cdcm6208_user_cfg.print)
    cdcm6208_user_cfg.print("Debug: CDCM6208 pll %s", (st & CDCM_LOCK) ? "lock" : "unlock");
  return 1;
}

/* Dividers carry 20 fractional bits, so 1048576 is 1.0. The open ranges are 1 to 1.9375, 2 to
   3.875, 4 to 5.875 and 6 to 7.875; exact bounds such as 2.0 are refused. */
static int divider_valid(uint32_t c) {
  return (c > 1048576 && c < 2031616) || (c > 2097152 && c < 4063232) ||
         (c > 4194304 && c < 6160384) || (c > 6291456 && c < 8257536);
}

/* Distance of the low 12 bits from their middle, 0x7FF; the smaller one wins when both prescalers
   fit. */
static uint32_t centre_distance(uint32_t c) {
  int d = 0x7FF - (int)(c & 0xFFF);
  return (uint32_t)(d < 0 ? -d : d);
}

int cdcm_6208_out_freq_config(uint32_t dev, uint32_t output, const uint16_t image[CDCM6208_REGS],
                              double freq_hz) {
  if (dev >= CDCM_DEVICES || !cdcm6208_user_cfg.i2c_write || !cdcm6208_user_cfg.i2c_read)
    return -22;
  /* The ratio carries 20 fractional bits in 32; anything else has no divider
   * (and would make the conversion undefined). */
  double ratio = isfinite(freq_hz) && freq_hz > 0 ? (400000000.0 / freq_hz) * 1048576.0 : -1;
  uint32_t c2 = 0, c3 = 0;
  /* Keeps the conversion to 32 bits defined; frequencies of 97656.25 Hz and below fail here. */
  if (ratio >= 0 && ratio < 4294967296.0) {
    uint32_t r = (uint32_t)ratio;
    c2 = r >> 1;
    c3 = r / 3;
    if (!divider_valid(c2)) c2 = 0;
    if (!divider_valid(c3)) c3 = 0;
  }
  if (!c2 && !c3) {
    BK_LOGE("CDCM6208 set channal freq fail!");
    return -22;
  }
  uint32_t p, d;
  if (c2 && c3) {
    /* A tie goes to prescaler 2. For 80 MHz, c2 is 2621440 at distance 2047 and c3 is 1747626 at
       distance 683, so 3 is taken. */
    int three = centre_distance(c3) < centre_distance(c2);
    p = three ? 3 : 2;
    d = three ? c3 : c2;
  } else {
    p = c3 ? 3 : 2;
    d = c3 ? c3 : c2;
  }
  BK_LOGI("FrcaDIV = %.3f\t", 200000000.0 / freq_hz);
  /* Continuing with 80 MHz, p 3 and d 0x1AAAAA give a 0x0643, b 0x000A and c 0xAAAA. The
     subtraction below cannot wrap, since valid dividers exceed 1048576. */
  uint16_t a = (uint16_t)((((p - 2) << 10) & 0x1C00) | 0x0243);
  uint16_t b = (uint16_t)(((d - 1048576) >> 16) & 0xFFFF);
  uint16_t c = (uint16_t)(d & 0xFFFF);
  if (output >= 4 && output <= 7) {
    /* Outputs 4, 5, 6 and 7 start at registers 9, 12, 15 and 18. For other outputs nothing is
       written, yet the call still returns 0. */
    uint16_t base = (uint16_t)(9 + 3 * (output - 4));
    /* Bit 0x0200 stays clear while the two divider words change and is set again by the last
       write. */
    cdcm_6208_writebytedata(dev, base, (uint16_t)(a & ~0x0200));
    if (output == 4) {
      cdcm_6208_writebytedata(dev, base + 1, b);
      cdcm_6208_writebytedata(dev, base + 2, c);
    } else {
      cdcm_6208_writebytedata(dev, base + 2, c);
      cdcm_6208_writebytedata(dev, base + 1, b);
    }
    cdcm_6208_writebytedata(dev, base, a);
  }
  uint16_t st = 0;
  cdcm_6208_readbytedata(dev, 21, &st);
  BK_LOGI("CDCM6208 pll %s", (st & CDCM_LOCK) ? "lock" : "unlock");
  return 0;
}
