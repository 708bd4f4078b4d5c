/* LT6911 driver: the LT7911D's twin, plus the EDID mailbox. Works once the
 * host points p_user_lt6911_ic_cfg at a hook record. */
#include <string.h>

#include "lt_internal.h"
#include "vic_internal.h"

video_ic_ops_t *p_user_lt6911;
video_ic_platform_t *p_user_lt6911_ic_cfg;
video_ic_dev_cfg_t *p_user_lt6911_hw_cfg;
lt_dev_t lt6911dev[4];
uint8_t lt6911_num;
uint8_t lt6911_opt_port[16];

static const lt_ctx_t g_ctx = {&p_user_lt6911_ic_cfg, lt6911dev, NULL};
#define C (&g_ctx)

int lt6911_io_read_bytes(uint32_t d, const uint8_t *addr, uint16_t addr_len, const uint8_t *reg,
                         uint16_t reg_len, uint8_t *data, uint16_t data_len) {
  return lt_io_read(C, d, addr, addr_len, reg, reg_len, data, data_len);
}

int lt6911_io_write_bytes(uint32_t d, const uint8_t *addr, uint16_t addr_len, const uint8_t *reg,
                          uint16_t reg_len, const uint8_t *data, uint16_t data_len) {
  return lt_io_write(C, d, addr, addr_len, reg, reg_len, data, data_len);
}

void lt6911_delayms(uint32_t ms) { lt_delay(C, ms); }
void gsv20xx_io_reset(uint32_t d) { lt_reset(C, d); }
void gsv20xx_io_porthpd(uint32_t d, uint32_t port, uint32_t level) { lt_porthpd(C, d, port, level); }

void lt6911_io_init(uint32_t d) {
  gsv20xx_io_reset(d);
  gsv20xx_io_porthpd(d, 0, 0);
}

int lt6911_sysinit(uint32_t d, int unused) { return lt_sysinit(C, d); }
int lt6911_drv_update_edid_flash(uint32_t d, const uint8_t *edid) { return lt_edid_flash(C, d, edid); }
int lt6911_color_info(uint32_t d, video_ic_vidinfo_t *info) { return lt_color_info(C, d, info); }
int lt6911_set_hdcp(uint32_t d, uint32_t port, uint32_t mode) { return lt_set_hdcp(C, d, mode); }
int lt6911_get_hdcp(uint32_t d, uint32_t port, int *out) { return lt_get_hdcp(C, d, out); }
void lt6911uxe_hpdset(uint32_t d, uint32_t level) { lt_hpdset(C, d, level); }
void lt6911uxe_watchdog_set(uint32_t d, uint32_t on) { lt_watchdog(C, d, on); }
void update_edid_lt6911uxe_edidshadow(uint32_t d, const uint8_t *edid) { lt_edid_shadow(C, d, edid); }
int lt6911_set_output(uint32_t d, uint32_t on) { return lt_set_output(C, d, on); }

/* Every field lies inside the 50-byte record: nothing is written past it. */
int lt6911_get_vidinfo(uint32_t d, video_ic_vidinfo_t *info) {
  if (!info || !lt_ready(C, d)) return 0;
  lt_wr(C, d, 0xFF, 0xE0);
  info->signal = lt_rd(C, d, 0x84) & 1;
  if (!info->signal) return 1;
  lt6911_color_info(d, info);
  info->raw_a8 = lt_rd(C, d, 0xA8);
  info->b23 = 0;
  info->b0 = 0;
  info->b1 = 0;
  uint8_t depth = lt_rd(C, d, 0xA7);
  switch (depth) {
    case 1: case 4: case 7: case 10: info->color_depth = 8; break;
    case 2: case 5: case 8: case 11:
    case 3: case 6: case 9: case 12: info->color_depth = 10; break;
    default: break;
  }
  info->b15 = 0;
  info->b18 = 0;
#define R(reg) ((uint32_t)lt_rd(C, d, reg))
  info->h3 = (uint16_t)((R(0x98) << 8 | R(0x99)) * 2);
  info->h4 = (uint16_t)((R(0x9A) << 8 | R(0x9B)) * 2);
  info->h5 = (uint16_t)((R(0x9C) << 8 | R(0x9D)) * 2);
  info->v3 = (uint16_t)(R(0x9E) << 8 | R(0x9F));
  info->v4 = (uint16_t)(R(0xA1) << 8 | R(0xA2));
  info->v5 = (uint16_t)(R(0xA3) << 8 | R(0xA4));
  info->sync_a = (uint8_t)R(0xA5);
  info->sync_b = (uint8_t)R(0xA6);
  info->pixel_clock = (R(0x85) << 16 | R(0x86) << 8 | R(0x87)) * 2;
  info->h1 = (uint16_t)((R(0x88) << 8 | R(0x89)) * 2);
  info->v1 = (uint16_t)(R(0x8A) << 8 | R(0x8B));
  info->h2 = (uint16_t)((R(0x8C) << 8 | R(0x8D)) * 2);
  info->v2 = (uint16_t)(R(0x8E) << 8 | R(0x8F));
#undef R
  return 1;
}

#define MAILBOX 0xB2
#define MAILBOX_STATUS 0xAF

/* Reads the status again while it is neither 0 (done) nor want, at most
 * three more times 5 ms apart. */
static uint8_t mailbox_wait(uint32_t d, uint8_t status, uint8_t want) {
  for (int i = 0; i < 3 && status != 0 && status != want; i++) {
    lt_delay(C, 5);
    status = lt_rd(C, d, MAILBOX_STATUS);
  }
  return status;
}

int lt6911_drv_update_edid(uint32_t d, const uint8_t *edid, uint16_t value) {
  if (!edid || !lt_ready(C, d)) return 0;
  lt_wr(C, d, 0xFF, 0xE0);
  mailbox_wait(d, lt_rd(C, d, MAILBOX_STATUS), 1);
  for (int k = 0; k < 8; k++) {
    uint8_t buf[35] = {0};
    memcpy(buf + 3, edid + 32 * k, 32);
    lt_wr(C, d, 0xFF, 0xE0);
    lt_wr_block(C, d, MAILBOX, buf, sizeof buf);
    lt_delay(C, 1);
    const uint8_t cmd[3] = {0x45, 0x08, (uint8_t)(k + 1)};
    lt_wr_block(C, d, MAILBOX, cmd, sizeof cmd);
    lt_delay(C, 50);
    uint8_t want = k < 7 ? 1 : 2;
    uint8_t s = mailbox_wait(d, lt_rd(C, d, MAILBOX_STATUS), want);
    if (s != 0 && s != want) return 0;
  }
  lt_delay(C, 15);
  lt_wr(C, d, 0xFF, 0xE0);
  const uint8_t fin[3] = {0x00, (uint8_t)(value & 0xFF), (uint8_t)(value >> 8)};
  lt_wr_block(C, d, MAILBOX, fin, sizeof fin);
  lt_delay(C, 1);
  lt_wr(C, d, MAILBOX, 0x46);
  lt_delay(C, 50);
  uint8_t s = mailbox_wait(d, lt_rd(C, d, MAILBOX_STATUS), 1);
  return s == 0 || s == 1;
}

int lt6911_drv_update_edid_back(uint32_t d, const uint8_t *edid, uint16_t wait_ms) {
  if (!lt_ready(C, d)) return 0;
  lt_wr(C, d, 0xFF, 0xE0);
  lt_wr(C, d, 0xFF, 0xE0);
  lt_edid_pulse(C, d, edid, wait_ms);
  return 1;
}
