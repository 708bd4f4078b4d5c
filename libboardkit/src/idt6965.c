/* IDT6965 clock generator: PLL, fractional output dividers, output modes
 * and enables. */
#include <string.h>

#include "hal_clock.h"

#define IDT_DEVICES 3

clock_chip_cfg_t idt6965_user_cfg;
idt6965_dev_t idt6965_devlist[4] = {
    {0xD4, 0, {25000000, 25000000, 25000000, 25000000}},
    {0xD4, 1, {35000000, 35000000, 35000000, 35000000}},
    {0xD4, 1, {45000000, 45000000, 45000000, 45000000}},
    {0, 0, {0, 0, 0, 0}},
};
uint8_t idt6965_bus_id[3] = {54, 51, 52};

/* Shared by all devices; the PLL set-up changes it. */
static uint64_t g_vco_hz = 1250000000ULL;

static int idt_write(uint32_t dev, uint8_t reg, const uint8_t *data, uint8_t len) {
  if (dev >= IDT_DEVICES || !idt6965_user_cfg.i2c_write) return 0;
  return idt6965_user_cfg.i2c_write(dev, idt6965_devlist[dev].addr, &reg, 1, data, len);
}

static int idt_read(uint32_t dev, uint8_t reg, uint8_t *data, uint8_t len) {
  if (dev >= IDT_DEVICES || !idt6965_user_cfg.i2c_read) return 0;
  return idt6965_user_cfg.i2c_read(dev, idt6965_devlist[dev].addr, &reg, 1, data, len);
}

static int idt_write1(uint32_t dev, uint8_t reg, uint8_t value) {
  return idt_write(dev, reg, &value, 1);
}

static uint8_t idt_read1(uint32_t dev, uint8_t reg) {
  uint8_t v = 0;
  idt_read(dev, reg, &v, 1);
  return v;
}

int idt6965_pll_config(uint32_t dev, uint32_t mode) {
  static const uint8_t byte7[5] = {0x06, 0x06, 0x06, 0x07, 0x07};
  static const uint8_t byte8[5] = {0x40, 0x80, 0xC0, 0x00, 0x40};
  if (dev >= IDT_DEVICES || mode > 4) return 0;
  idt_write1(dev, 0x1C, 0x05);
  uint8_t block[12] = {0xA0, 0xCC, 0x01, 0x00, 0x00, 0x00, 0x8C, 0x06, 0x40, 0x00, 0x00, 0x00};
  if (idt6965_devlist[dev].variant != 0) {
    block[0] = 0x60;
    block[3] = 0x02;
  }
  block[7] = byte7[mode];
  block[8] = byte8[mode];
  g_vco_hz = 1250000000ULL + 50000000ULL * mode;
  idt_write(dev, 0x10, block, sizeof block);
  idt_write1(dev, 0x69, 0xFC);
  idt_write1(dev, 0x1C, 0x1F);
  idt_write1(dev, 0x1C, 0x9F);
  uint8_t back[12] = {0};
  idt_read(dev, 0x10, back, sizeof back);
  return memcmp(back, block, sizeof block) == 0;
}

static void divider_block(uint8_t b[14], uint32_t n, uint32_t frac) {
  memset(b, 0, 14);
  b[0] = (uint8_t)((frac >> 22) & 3);
  b[1] = (uint8_t)(frac >> 14);
  b[2] = (uint8_t)(frac >> 6);
  b[3] = (uint8_t)((frac & 0x3F) << 2);
  b[11] = (uint8_t)(n >> 4);
  b[12] = (uint8_t)((n & 0x0F) << 4);
}

static uint8_t divider_reg(uint32_t output) { return (uint8_t)(0x22 + 0x10 * (output - 1)); }

int idt6965_out_freq_config(uint32_t dev, uint32_t output, uint32_t freq_hz) {
  if (dev >= IDT_DEVICES || output < 1 || output > 4) return 0;
  uint64_t n = 0, frac = 0;
  if (freq_hz) {
    n = g_vco_hz / freq_hz;
    frac = ((g_vco_hz - n * freq_hz) << 24) / freq_hz;
  }
  if (frac > 0xFFFFFF || n > 4095) return 0;
  uint8_t b[14];
  divider_block(b, (uint32_t)n, (uint32_t)frac);
  idt_write(dev, divider_reg(output), b, sizeof b);
  return 1;
}

int idt6965_change_out_freq(uint32_t dev, uint32_t output, uint32_t direction) {
  if (dev >= IDT_DEVICES || output < 1 || output > 4) return 0;
  uint8_t b[14] = {0};
  idt_read(dev, divider_reg(output), b, sizeof b);
  uint32_t frac = (uint32_t)(b[0] & 3) << 22 | (uint32_t)b[1] << 14 | (uint32_t)b[2] << 6 | b[3] >> 2;
  uint32_t n = (uint32_t)b[11] << 4 | b[12] >> 4;
  if (direction == 1) {
    if (++frac > 0xFFFFFF) {
      frac = 0;
      n++;
    }
  } else if (direction == 0) {
    if (frac == 0) {
      frac = 0xFFFFFF;
      n--;
    } else {
      frac--;
    }
  }
  divider_block(b, n & 0xFFF, frac);
  idt_write(dev, divider_reg(output), b, sizeof b);
  uint8_t back[14] = {0};
  idt_read(dev, divider_reg(output), back, sizeof back);
  return memcmp(back, b, sizeof b) == 0;
}

int idt6965_set_out_mode(uint32_t dev, uint32_t output, uint32_t mode) {
  if (dev >= IDT_DEVICES || output < 1 || output > 4) return 0;
  idt_write1(dev, (uint8_t)(0x60 + 2 * (output - 1)), (uint8_t)((mode << 5) | 0x1B));
  return 1;
}

int idt6965_port_ctrl(uint32_t dev, uint32_t output, uint32_t on) {
  if (dev >= IDT_DEVICES || output > 4) return 0;
  uint8_t r68 = idt_read1(dev, 0x68), r69 = idt_read1(dev, 0x69);
  uint8_t mask = (uint8_t)(0x80 >> output);
  if (on == 1) {
    r68 |= mask;
    r69 |= mask;
  } else {
    r68 &= (uint8_t)~mask;
    r69 &= (uint8_t)~mask;
  }
  idt_write1(dev, 0x68, r68);
  idt_write1(dev, 0x69, r69);
  idt_read1(dev, 0x68);
  idt_read1(dev, 0x69);
  if (output >= 1) {
    idt_write1(dev, (uint8_t)(0x61 + 2 * (output - 1)), on == 1 ? 1 : 0);
  } else {
    uint8_t v = idt_read1(dev, 0x69);
    idt_write1(dev, 0x69, on == 1 ? (uint8_t)(v | 0x80) : (uint8_t)(v & 0x7F));
  }
  return 1;
}

int idt6965_init(uint32_t dev) {
  if (dev >= IDT_DEVICES) return 0;
  if (idt6965_user_cfg.power) idt6965_user_cfg.power(dev, 1);
  if (idt6965_user_cfg.delay) idt6965_user_cfg.delay(10);
  for (uint32_t k = 1; k <= 4; k++) idt6965_port_ctrl(dev, k, 0);
  int ok = idt6965_pll_config(dev, 0);
  if (!ok) return ok;
  for (uint8_t reg = 0x21; reg <= 0x51; reg += 0x10) idt_write1(dev, reg, 0x81);
  for (uint32_t k = 1; k <= 4; k++) idt6965_set_out_mode(dev, k, 3);
  for (uint32_t k = 1; k <= 4; k++)
    idt6965_out_freq_config(dev, k, (uint32_t)idt6965_devlist[dev].freq[k - 1]);
  for (uint32_t k = 1; k <= 4; k++) idt6965_port_ctrl(dev, k, 1);
  return ok;
}
