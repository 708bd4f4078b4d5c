/* Register sequences shared by the LT7911D and LT6911 drivers. Register
 * 0xFF selects the bank; EE=01 opens the chip to the host, EE=00 closes. */
#include <string.h>

#include "lt_internal.h"
#include "vic_internal.h"

#define LT_DEVICES 4

int lt_io_read(const lt_ctx_t *c, uint32_t d, const uint8_t *addr, uint16_t addr_len,
               const uint8_t *reg, uint16_t reg_len, uint8_t *data, uint16_t data_len) {
  video_ic_platform_t *h = *c->hooks;
  if (!h || !h->i2c_read) return 0;
  int ok = h->i2c_read(d, addr, addr_len, reg, reg_len, data, data_len) == 0;
  if (c->name) vic_print("%s i2c read %s", c->name, ok ? "true" : "not true");
  return ok;
}

int lt_io_write(const lt_ctx_t *c, uint32_t d, const uint8_t *addr, uint16_t addr_len,
                const uint8_t *reg, uint16_t reg_len, const uint8_t *data, uint16_t data_len) {
  video_ic_platform_t *h = *c->hooks;
  if (!h || !h->i2c_write) return 0;
  int ok = h->i2c_write(d, addr, addr_len, reg, reg_len, data, data_len) == 0;
  if (c->name) vic_print("%s i2c write %s", c->name, ok ? "true" : "not true");
  return ok;
}

void lt_delay(const lt_ctx_t *c, uint32_t ms) {
  video_ic_platform_t *h = *c->hooks;
  if (h && h->delay) h->delay(ms);
}

void lt_reset(const lt_ctx_t *c, uint32_t d) {
  video_ic_platform_t *h = *c->hooks;
  if (h && h->reset) h->reset(d);
}

void lt_porthpd(const lt_ctx_t *c, uint32_t d, uint32_t port, uint32_t level) {
  video_ic_platform_t *h = *c->hooks;
  if (port == 0 && h && h->port_hpd) h->port_hpd(d, 0, level);
}

int lt_sysinit(const lt_ctx_t *c, uint32_t d) {
  if (d >= LT_DEVICES) return 0;
  c->dev[d].ready = 0;
  lt_reset(c, d);
  lt_porthpd(c, d, 0, 0);
  lt_delay(c, 100);
  c->dev[d].ready = 1;
  return 1;
}

int lt_ready(const lt_ctx_t *c, uint32_t d) { return d < LT_DEVICES && c->dev[d].ready; }

static uint8_t addr_of(const lt_ctx_t *c, uint32_t d) {
  return d < LT_DEVICES ? c->dev[d].addr : 0;
}

void lt_wr_block(const lt_ctx_t *c, uint32_t d, uint8_t reg, const uint8_t *data, uint16_t len) {
  uint8_t a = addr_of(c, d);
  lt_io_write(c, d, &a, 1, &reg, 1, data, len);
}

void lt_wr(const lt_ctx_t *c, uint32_t d, uint8_t reg, uint8_t value) {
  lt_wr_block(c, d, reg, &value, 1);
}

void lt_rd_block(const lt_ctx_t *c, uint32_t d, uint8_t reg, uint8_t *out, uint16_t len) {
  uint8_t a = addr_of(c, d);
  lt_io_read(c, d, &a, 1, &reg, 1, out, len);
}

uint8_t lt_rd(const lt_ctx_t *c, uint32_t d, uint8_t reg) {
  uint8_t v = 0;
  lt_rd_block(c, d, reg, &v, 1);
  return v;
}

int lt_edid_flash(const lt_ctx_t *c, uint32_t d, const uint8_t *edid) {
  lt_wr(c, d, 0xFF, 0xE0);
  lt_wr(c, d, 0xEE, 0x01);
  lt_wr(c, d, 0x5E, 0xDF);
  lt_wr(c, d, 0x58, 0x00);
  lt_wr(c, d, 0x59, 0x50);
  lt_wr(c, d, 0x5A, 0x10);
  lt_delay(c, 1);
  lt_wr(c, d, 0x5A, 0x00);
  /* Erase at flash address 00 80 00. */
  lt_wr(c, d, 0x58, 0x21);
  lt_wr(c, d, 0x5A, 0x04);
  lt_delay(c, 1);
  lt_wr(c, d, 0x5A, 0x00);
  lt_wr(c, d, 0x5B, 0x00);
  lt_wr(c, d, 0x5C, 0x80);
  lt_wr(c, d, 0x5D, 0x00);
  lt_wr(c, d, 0x5A, 0x01);
  lt_delay(c, 1);
  lt_wr(c, d, 0x5A, 0x00);
  lt_delay(c, 600);
  for (int b = 0; b < 8; b++) {
    lt_wr(c, d, 0xFF, 0xE1);
    lt_wr(c, d, 0x03, 0xBF);
    lt_delay(c, 1);
    lt_wr(c, d, 0x03, 0xFF);
    lt_wr(c, d, 0xFF, 0xE0);
    lt_wr(c, d, 0x5A, 0x04);
    lt_delay(c, 1);
    lt_wr(c, d, 0x5A, 0x00);
    lt_wr(c, d, 0x5E, 0xDF);
    lt_wr(c, d, 0x5A, 0x20);
    lt_delay(c, 1);
    lt_wr(c, d, 0x5A, 0x00);
    lt_wr(c, d, 0x58, 0x21);
    for (int i = 0; i < 32; i++) lt_wr(c, d, 0x59, edid ? edid[b * 32 + i] : 0);
    lt_wr(c, d, 0x5B, 0x00);
    lt_wr(c, d, 0x5C, 0x80);
    lt_wr(c, d, 0x5D, (uint8_t)(b * 32));
    lt_wr(c, d, 0x5A, 0x10);
    lt_delay(c, 5);
    lt_wr(c, d, 0x5A, 0x00);
    lt_delay(c, 10);
  }
  lt_wr(c, d, 0x5A, 0x08);
  lt_delay(c, 1);
  lt_wr(c, d, 0x5A, 0x00);
  lt_wr(c, d, 0x58, 0x00);
  return 1;
}

void lt_edid_shadow(const lt_ctx_t *c, uint32_t d, const uint8_t *edid) {
  lt_wr(c, d, 0xFF, 0xE0);
  lt_wr(c, d, 0xEE, 0x01);
  lt_wr(c, d, 0xFF, 0xE8);
  lt_wr(c, d, 0x07, 0x00);
  lt_wr(c, d, 0x08, 0x81);
  lt_wr(c, d, 0x08, 0x01);
  lt_wr(c, d, 0x07, 0x00);
  for (int i = 0; i < 256; i++) lt_wr(c, d, 0x94, edid ? edid[i] : 0);
  lt_wr(c, d, 0x08, 0x02);
}

void lt_hpdset(const lt_ctx_t *c, uint32_t d, uint32_t level) {
  lt_wr(c, d, 0xFF, 0xE8);
  uint8_t v = lt_rd(c, d, 0x08);
  v = level ? (uint8_t)(v | 0x40) : (uint8_t)(v & ~0x40);
  lt_wr(c, d, 0x08, v);
  lt_wr(c, d, 0xFF, 0xE2);
  lt_wr(c, d, 0x9D, level ? 0x04 : 0xA4);
}

void lt_watchdog(const lt_ctx_t *c, uint32_t d, uint32_t on) {
  lt_wr(c, d, 0xFF, 0xE0);
  uint8_t v = lt_rd(c, d, 0x10);
  v = on ? (uint8_t)(v | 0x04) : (uint8_t)(v & ~0x04);
  lt_wr(c, d, 0x10, v);
}

int lt_set_hdcp(const lt_ctx_t *c, uint32_t d, uint32_t mode) {
  if (!lt_ready(c, d)) return 0;
  lt_wr(c, d, 0xFF, 0xE0);
  lt_wr(c, d, 0xB1, mode == 1 ? 0x01 : mode == 2 ? 0x03 : 0x04);
  return 1;
}

int lt_get_hdcp(const lt_ctx_t *c, uint32_t d, int *out) {
  if (!lt_ready(c, d)) return 0;
  lt_wr(c, d, 0xFF, 0xE0);
  uint8_t v = lt_rd(c, d, 0x98);
  if (out) *out = v == 1 ? 1 : v == 2 ? 2 : 0;
  return 1;
}

int lt_set_output(const lt_ctx_t *c, uint32_t d, uint32_t on) {
  if (!lt_ready(c, d)) return 0;
  lt_wr(c, d, 0xFF, 0xE0);
  lt_wr(c, d, 0xB0, on == 1 ? 0x01 : 0x00);
  return 1;
}

int lt_color_info(const lt_ctx_t *c, uint32_t d, video_ic_vidinfo_t *info) {
  if (!info || !lt_ready(c, d)) return 0;
  uint8_t r[6] = {0};
  lt_rd_block(c, d, 0xA9, r, sizeof r);
  uint32_t fmt = r[1] & 7;
  if (fmt <= 3) info->color_format = fmt;
  uint32_t cm = r[2] >> 6;
  info->colorimetry = cm == 3 ? 3u + ((r[3] >> 4) & 7u) : cm;
  int q = (r[3] >> 2) & 3;
  if (q == 0) q = 2;
  int yq = r[4] >> 6;
  info->quant_range = (uint8_t)(info->color_format == 0 ? q - 1 : yq);
  info->pixel_repeat = r[5] & 0x0F;
  return 1;
}

void lt_edid_pulse(const lt_ctx_t *c, uint32_t d, const uint8_t *edid, uint16_t wait_ms) {
  lt_watchdog(c, d, 0);
  lt_hpdset(c, d, 0);
  lt_edid_shadow(c, d, edid);
  lt_delay(c, wait_ms);
  lt_hpdset(c, d, 1);
  lt_watchdog(c, d, 1);
  lt_wr(c, d, 0xFF, 0xE0);
  lt_wr(c, d, 0xEE, 0x00);
}
