/* LT7911D driver: the library's own, registered into the LT7911D table. */
#include <string.h>

#include "bk_internal.h"
#include "lt_internal.h"
#include "vic_internal.h"

video_ic_ops_t *p_user_lt7911d;
video_ic_platform_t *p_user_lt7911d_ic_cfg;
video_ic_dev_cfg_t *p_user_lt7911d_hw_cfg;
lt_dev_t lt7911ddev[4];
uint8_t lt7911d_num;

static const lt_ctx_t g_ctx = {&p_user_lt7911d_ic_cfg, lt7911ddev, "lt7911"};
#define C (&g_ctx)

int lt7911d_io_read_bytes(uint32_t d, const uint8_t *addr, uint16_t addr_len, const uint8_t *reg,
                          uint16_t reg_len, uint8_t *data, uint16_t data_len) {
  return lt_io_read(C, d, addr, addr_len, reg, reg_len, data, data_len);
}

int lt7911d_io_write_bytes(uint32_t d, const uint8_t *addr, uint16_t addr_len, const uint8_t *reg,
                           uint16_t reg_len, const uint8_t *data, uint16_t data_len) {
  return lt_io_write(C, d, addr, addr_len, reg, reg_len, data, data_len);
}

void lt7911d_delayms(uint32_t ms) { lt_delay(C, ms); }
void lt7911d_io_reset(uint32_t d) { lt_reset(C, d); }
void lt7911d_io_porthpd(uint32_t d, uint32_t port, uint32_t level) { lt_porthpd(C, d, port, level); }

void lt7911d_io_init(uint32_t d) {
  lt7911d_io_reset(d);
  lt7911d_io_porthpd(d, 0, 0);
}

int lt7911d_sysinit(uint32_t d, int unused) { return lt_sysinit(C, d); }
int lt7911d_drv_update_edid_flash(uint32_t d, const uint8_t *edid) { return lt_edid_flash(C, d, edid); }
int lt7911d_color_info(uint32_t d, video_ic_vidinfo_t *info) { return lt_color_info(C, d, info); }
int lt7911d_set_hdcp(uint32_t d, uint32_t port, uint32_t mode) { return lt_set_hdcp(C, d, mode); }
int lt7911d_get_hdcp(uint32_t d, uint32_t port, int *out) { return lt_get_hdcp(C, d, out); }
void lt7911duxe_hpdset(uint32_t d, uint32_t level) { lt_hpdset(C, d, level); }
void lt7911d_watchdog_set(uint32_t d, uint32_t on) { lt_watchdog(C, d, on); }
void update_edid_lt7911duxe_edidshadow(uint32_t d, const uint8_t *edid) { lt_edid_shadow(C, d, edid); }
int lt7911d_set_output(uint32_t d, uint32_t on) { return lt_set_output(C, d, on); }
int operation_video_get_inputfreq(void *a, void *b) { return 0; }

int lt7911d_drv_update_edid(uint32_t d, const uint8_t *edid, uint16_t wait_ms) {
  if (!lt_ready(C, d)) return 0;
  lt_wr(C, d, 0xFF, 0xE0);
  lt_wr(C, d, 0xEE, 0x01);
  lt_edid_pulse(C, d, edid, wait_ms);
  return 1;
}

int lt7911d_get_vidinfo(uint32_t d, video_ic_vidinfo_t *info) {
  if (!info) {
    vic_print("lt7911d_vid_info == NULL, return");
    return 0;
  }
  if (!lt_ready(C, d)) {
    vic_print("lt7911d not inited, return");
    return 0;
  }
  uint8_t r[7];
  lt_wr(C, d, 0xFF, 0x80);
  lt_wr(C, d, 0xEE, 0x01);
  lt_wr(C, d, 0xFF, 0xD2);
  lt_wr(C, d, 0x83, 0x10);
  memset(r, 0, sizeof r);
  lt_rd_block(C, d, 0x86, r, 7);
  info->v3 = r[0];
  info->v5 = r[1];
  info->v4 = r[2];
  info->h1 = (uint16_t)((r[3] << 8 | r[4]) * 2);
  info->h2 = (uint16_t)((r[5] << 8 | r[6]) * 2);
  memset(r, 0, sizeof r);
  lt_rd_block(C, d, 0x94, r, 6);
  info->h3 = (uint16_t)((r[0] << 8 | r[1]) * 2);
  info->v2 = (uint16_t)(r[2] << 8 | r[3]);
  info->h5 = (uint16_t)((r[4] << 8 | r[5]) * 2);
  memset(r, 0, sizeof r);
  lt_rd_block(C, d, 0x9C, r, 5);
  info->h4 = (uint16_t)((r[0] << 8 | r[1]) * 2);
  info->v1 = (uint16_t)(r[2] << 8 | r[3]);
  info->sync_a = (r[4] >> 1) & 1;
  info->sync_b = r[4] & 1;
  lt_wr(C, d, 0xFF, 0xA0);
  lt_wr(C, d, 0x34, 0x21);
  lt_delay(C, 10);
  lt_wr(C, d, 0xFF, 0xB8);
  memset(r, 0, sizeof r);
  lt_rd_block(C, d, 0xB1, r, 3);
  info->pixel_clock = (uint32_t)(((r[0] & 7) << 16 | r[1] << 8 | r[2]) * 2);
  info->b0 = 0;
  info->b1 = 0;
  lt_wr(C, d, 0xFF, 0xB8);
  info->signal = lt_rd(C, d, 0xB0) & 1;
  lt_wr(C, d, 0xFF, 0x80);
  lt_wr(C, d, 0xEE, 0x00);
  return 1;
}

/* Operations of the table. */
static int op_init(uint32_t d) {
  if (d > 3) return VIC_ERR_RANGE;
  if (lt7911ddev[d].ready) return VIC_OK;
  return lt7911d_sysinit(d, 0) == 1 ? VIC_OK : VIC_ERR_DEVICE;
}

static int op_edid(uint32_t d, uint32_t p, void *edid, uint32_t wait) {
  if (d > 3 || p > 31) return VIC_ERR_RANGE;
  if (!edid) return VIC_ERR_NULL;
  if (wait < 500) wait = 500;
  return lt7911d_drv_update_edid(d, edid, (uint16_t)wait) ? VIC_OK : VIC_ERR_EDID;
}

static int op_set_hdcp(uint32_t d, uint32_t p, uint32_t mode) {
  if (d > 3 || p > 31 || mode > 2) return VIC_ERR_RANGE;
  return lt7911d_set_hdcp(d, p, mode) ? VIC_OK : VIC_ERR_DEVICE;
}

static int op_get_hdcp(uint32_t d, uint32_t p, void *out) {
  if (d > 3) return VIC_ERR_RANGE;
  if (!out) return VIC_ERR_NULL;
  return lt7911d_get_hdcp(d, p, out) ? VIC_OK : VIC_ERR_DEVICE;
}

static int op_output(uint32_t d, uint32_t on) {
  if (d > 3 || on > 1) return VIC_ERR_RANGE;
  return lt7911d_set_output(d, on) ? VIC_OK : VIC_ERR_DEVICE;
}

static int op_vidinfo(uint32_t d, void *info) {
  if (d > 3) return VIC_ERR_RANGE;
  if (!info) return VIC_ERR_NULL;
  return lt7911d_get_vidinfo(d, info) ? VIC_OK : VIC_ERR_DEVICE;
}

static int op_version(void *out) {
  if (!out) return VIC_ERR_NULL;
  memcpy(out, "V1.0.0", 7);
  return VIC_OK;
}

static int op_nothing(uint32_t d, uint32_t p, uint32_t v) { return VIC_OK; }

int lt7911d_IcRegister(video_ic_ops_t *ops, video_ic_platform_t *hooks, video_ic_dev_cfg_t *table) {
  if (!ops || !hooks || !table) return VIC_ERR_NULL;
  p_user_lt7911d = ops;
  p_user_lt7911d_ic_cfg = hooks;
  p_user_lt7911d_hw_cfg = table;
  static const int unsupported[] = {1,  4,  7,  9,  16, 17, 18, 21, 24, 26, 27, 28, 29, 33,
                                    34, 35, 40, 41, 42, 43, 44, 46, 47, 48, 53};
  for (size_t i = 0; i < sizeof unsupported / sizeof unsupported[0]; i++)
    ops->slot[unsupported[i]] = vic_unsupported(unsupported[i]);
  ops->slot[VIC_INIT] = (vic_fn)op_init;
  ops->slot[VIC_EDID_UPDATE] = (vic_fn)op_edid;
  ops->slot[VIC_SET_HDCP] = (vic_fn)op_set_hdcp;
  ops->slot[VIC_GET_HDCP] = (vic_fn)op_get_hdcp;
  ops->slot[VIC_OUTPUT] = (vic_fn)op_output;
  ops->slot[VIC_VIDINFO] = (vic_fn)op_vidinfo;
  ops->slot[VIC_VERSION] = (vic_fn)op_version;
  ops->slot[45] = (vic_fn)op_nothing;
  /* The table carries no count: the board has one LT7911D row. */
  lt7911ddev[0].num = (uint8_t)table[0].index;
  lt7911ddev[0].addr = (uint8_t)table[0].addr;
  return VIC_OK;
}
