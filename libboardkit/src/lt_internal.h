/* Register sequences the LT7911D and LT6911 drivers share. */
#ifndef LT_INTERNAL_H
#define LT_INTERNAL_H

#include "hal_video_ic.h"

typedef struct lt_ctx {
  video_ic_platform_t **hooks;  /* the driver's registered hook record */
  lt_dev_t *dev;                /* its four device slots */
  const char *name;             /* "lt7911": transfer lines printed; NULL: silent */
} lt_ctx_t;

int lt_io_read(const lt_ctx_t *c, uint32_t d, const uint8_t *addr, uint16_t addr_len,
               const uint8_t *reg, uint16_t reg_len, uint8_t *data, uint16_t data_len);
int lt_io_write(const lt_ctx_t *c, uint32_t d, const uint8_t *addr, uint16_t addr_len,
                const uint8_t *reg, uint16_t reg_len, const uint8_t *data, uint16_t data_len);
void lt_delay(const lt_ctx_t *c, uint32_t ms);
void lt_reset(const lt_ctx_t *c, uint32_t d);
void lt_porthpd(const lt_ctx_t *c, uint32_t d, uint32_t port, uint32_t level);
int lt_sysinit(const lt_ctx_t *c, uint32_t d);
int lt_ready(const lt_ctx_t *c, uint32_t d);

void lt_wr(const lt_ctx_t *c, uint32_t d, uint8_t reg, uint8_t value);
void lt_wr_block(const lt_ctx_t *c, uint32_t d, uint8_t reg, const uint8_t *data, uint16_t len);
uint8_t lt_rd(const lt_ctx_t *c, uint32_t d, uint8_t reg);
void lt_rd_block(const lt_ctx_t *c, uint32_t d, uint8_t reg, uint8_t *out, uint16_t len);

int lt_edid_flash(const lt_ctx_t *c, uint32_t d, const uint8_t *edid);
void lt_edid_shadow(const lt_ctx_t *c, uint32_t d, const uint8_t *edid);
void lt_hpdset(const lt_ctx_t *c, uint32_t d, uint32_t level);
void lt_watchdog(const lt_ctx_t *c, uint32_t d, uint32_t on);
int lt_set_hdcp(const lt_ctx_t *c, uint32_t d, uint32_t mode);
int lt_get_hdcp(const lt_ctx_t *c, uint32_t d, int *out);
int lt_set_output(const lt_ctx_t *c, uint32_t d, uint32_t on);
int lt_color_info(const lt_ctx_t *c, uint32_t d, video_ic_vidinfo_t *info);
/* Hot-plug low, shadow write, wait, hot-plug high, with the watchdog off. */
void lt_edid_pulse(const lt_ctx_t *c, uint32_t d, const uint8_t *edid, uint16_t wait_ms);

#endif
