/* Video-interface chips: the operations table, the platform hooks, the
 * mode and device tables of each kind, and the LT7911D and LT6911 drivers. */
#ifndef HAL_VIDEO_IC_H
#define HAL_VIDEO_IC_H

#include "bk_common.h"

BK_EXTERN_C_BEGIN

/* Result codes of the operations. */
#define VIC_OK 0
#define VIC_ERR_RANGE 2
#define VIC_ERR_NULL 3
#define VIC_ERR_DEVICE 4
#define VIC_ERR_UNSUPPORTED 5
#define VIC_ERR_EDID 6

#define VIC_SLOTS 58

/* One slot holds a function of the shape its number has; callers cast to
 * that shape (d device, p port, v value, o pointer). */
typedef void (*vic_fn)(void);
typedef int (*vic_d_fn)(uint32_t d);
typedef int (*vic_dv_fn)(uint32_t d, uint32_t v);
typedef int (*vic_dpov_fn)(uint32_t d, uint32_t p, void *o, uint32_t v);
typedef int (*vic_dpo_fn)(uint32_t d, uint32_t p, void *o);
typedef int (*vic_dpv_fn)(uint32_t d, uint32_t p, uint32_t v);
typedef int (*vic_dvvv_fn)(uint32_t d, uint32_t a, uint32_t b, uint32_t c);
typedef int (*vic_doo_fn)(uint32_t d, void *a, void *b);
typedef int (*vic_do_fn)(uint32_t d, void *o);
typedef int (*vic_dvovovov_fn)(uint32_t d, uint32_t v1, void *o1, uint32_t v2, void *o2,
                               uint32_t v3, void *o3, uint32_t v4);
typedef int (*vic_oo_fn)(void *a, void *b);
typedef int (*vic_o_fn)(void *o);

typedef struct video_ic_ops {
  vic_fn slot[VIC_SLOTS];
} video_ic_ops_t;

/* Calls slot n of a table as the shape type. */
#define VIC_CALL(ops, n, type, ...) (((type)(ops).slot[n])(__VA_ARGS__))

/* Slot numbers this library calls or fills by role. */
enum {
  VIC_INIT = 0, VIC_SERVICE = 1, VIC_EDID_UPDATE = 3, VIC_SET_HDCP = 14, VIC_GET_HDCP = 15,
  VIC_OUTPUT = 20, VIC_VIDINFO = 25, VIC_VERSION = 30
};

/* Platform hooks: 0 on success. The I2C hooks take the 8-bit address at
 * addr (addr_len unused), a 1- or 2-byte register address and the data. */
typedef struct video_ic_platform {
  int (*print)(const char *fmt, ...);
  int (*delay)(uint32_t ms);
  int (*time)(uint32_t *us);
  int (*reset)(uint32_t d);
  int (*port_hpd)(uint32_t d, uint32_t port, uint32_t level);
  int (*i2c_write)(uint32_t d, const uint8_t *addr, uint16_t addr_len, const uint8_t *reg,
                   uint16_t reg_len, const uint8_t *data, uint16_t data_len);
  int (*i2c_read)(uint32_t d, const uint8_t *addr, uint16_t addr_len, const uint8_t *reg,
                  uint16_t reg_len, uint8_t *data, uint16_t data_len);
  int (*hook7)(uint32_t d, uint32_t v);
  void *hook8;
  void *hook9;
} video_ic_platform_t;

/* Mode row: bus at byte 2, reset GPIO at bytes 4-5, six configuration
 * bytes handed to the operations at bring-up. */
typedef struct video_ic_mode {
  uint8_t kind;
  uint8_t addr;
  uint8_t bus;
  uint8_t zero;
  uint16_t reset_gpio;
  uint8_t cfg[6];
} video_ic_mode_t;
BK_STATIC_ASSERT(sizeof(video_ic_mode_t) == 12, "mode row is 12 bytes");

/* Device-table row handed to a chip driver. */
typedef struct video_ic_dev_cfg {
  uint32_t index;
  uint16_t addr;
  uint8_t kind;
  uint8_t zero;
  uint32_t words[8];
  uint8_t rest[224];
} video_ic_dev_cfg_t;
BK_STATIC_ASSERT(sizeof(video_ic_dev_cfg_t) == 264, "device row is 264 bytes");

/* Input video information, laid out as the host reads it. */
typedef struct __attribute__((packed)) video_ic_vidinfo {
  uint8_t b0;
  uint8_t b1;
  uint32_t colorimetry;
  uint8_t quant_range;
  uint32_t color_format;
  uint32_t color_depth;
  uint8_t b15;
  uint8_t pixel_repeat;
  uint8_t signal;
  uint8_t b18;
  uint32_t raw_a8;
  uint8_t b23;
  uint32_t pixel_clock;
  uint16_t h1, v1, h2, v2, h3, v3, h4, v4, h5, v5;
  uint8_t sync_a;
  uint8_t sync_b;
} video_ic_vidinfo_t;
BK_STATIC_ASSERT(sizeof(video_ic_vidinfo_t) == 50, "video information record is 50 bytes");

/* Device slot of the LT drivers. */
typedef struct lt_dev {
  uint8_t num;
  uint8_t addr;
  uint8_t reserved;
  uint8_t ready;
} lt_dev_t;

BK_API int Virtual_IcRegister(video_ic_ops_t *ops);

BK_API extern video_ic_ops_t user_gsv2001_dev, user_gsv2002_dev, user_gsv20xx_dev,
    user_it6264_dev, user_lt7911_dev, user_lt6911_dev;
BK_API extern video_ic_platform_t user_gsv2001_cfg, user_gsv2002_cfg, user_gsv20xx_cfg,
    user_it6264_cfg, user_lt7911_cfg, user_lt6911_cfg;
BK_API extern video_ic_mode_t st_gsv2001_mode[1], st_gsv2002_mode[1], st_gsv2011_mode[3],
    st_it6264_mode[1], st_lt7911_mode[1], st_lt6911_mode[1];
BK_API extern video_ic_dev_cfg_t gsv2001_dev_table[1], gsv2002_dev_table[1], gsv20xx_dev_table[3],
    it6264_dev_table[1], lt7911_dev_table[1], lt6911_dev_table[1];
/* The built-in EDID and its unused twin. */
BK_API extern const uint8_t gsv2001_edid[256];
BK_API extern const uint8_t gsv2001_edid_copy[256];

BK_API void gsv2001_platformInit(void);
BK_API void gsv2002_platformInit(void);
BK_API void gsv20xx_platformInit(void);
BK_API void it6264_platformInit(void);
BK_API void lt7911_platformInit(void);
BK_API void lt6911_platformInit(void);
BK_API void gsv2001_dev_init(int unused);
BK_API void gsv2002_dev_init(int unused);
BK_API void gsv20xx_dev_init(int unused);
BK_API void it6264_dev_init(int unused);
BK_API void lt7911_dev_init(int unused);
BK_API void lt6911_dev_init(int unused);
BK_API void gsv2001_sys_loop(int unused);
BK_API void gsv2002_sys_loop(int unused);
BK_API void gsv20xx_sys_loop(int unused);
BK_API void it6264_sys_loop(int unused);

/* LT7911D driver. */
BK_API extern video_ic_ops_t *p_user_lt7911d;
BK_API extern video_ic_platform_t *p_user_lt7911d_ic_cfg;
BK_API extern video_ic_dev_cfg_t *p_user_lt7911d_hw_cfg;
BK_API extern lt_dev_t lt7911ddev[4];
BK_API extern uint8_t lt7911d_num;
BK_API int lt7911d_IcRegister(video_ic_ops_t *ops, video_ic_platform_t *hooks,
                              video_ic_dev_cfg_t *table);
BK_API int lt7911d_io_read_bytes(uint32_t d, const uint8_t *addr, uint16_t addr_len,
                                 const uint8_t *reg, uint16_t reg_len, uint8_t *data,
                                 uint16_t data_len);
BK_API int lt7911d_io_write_bytes(uint32_t d, const uint8_t *addr, uint16_t addr_len,
                                  const uint8_t *reg, uint16_t reg_len, const uint8_t *data,
                                  uint16_t data_len);
BK_API void lt7911d_delayms(uint32_t ms);
BK_API void lt7911d_io_reset(uint32_t d);
BK_API void lt7911d_io_porthpd(uint32_t d, uint32_t port, uint32_t level);
BK_API void lt7911d_io_init(uint32_t d);
BK_API int lt7911d_sysinit(uint32_t d, int unused);
BK_API int lt7911d_drv_update_edid_flash(uint32_t d, const uint8_t *edid);
BK_API int lt7911d_color_info(uint32_t d, video_ic_vidinfo_t *info);
BK_API int lt7911d_get_vidinfo(uint32_t d, video_ic_vidinfo_t *info);
BK_API int lt7911d_set_hdcp(uint32_t d, uint32_t port, uint32_t mode);
BK_API int lt7911d_get_hdcp(uint32_t d, uint32_t port, int *out);
BK_API void lt7911duxe_hpdset(uint32_t d, uint32_t level);
BK_API void lt7911d_watchdog_set(uint32_t d, uint32_t on);
BK_API void update_edid_lt7911duxe_edidshadow(uint32_t d, const uint8_t *edid);
BK_API int lt7911d_drv_update_edid(uint32_t d, const uint8_t *edid, uint16_t wait_ms);
BK_API int lt7911d_set_output(uint32_t d, uint32_t on);
BK_API int operation_video_get_inputfreq(void *a, void *b);

/* LT6911 driver; its registration binds nothing in this build. */
BK_API extern video_ic_ops_t *p_user_lt6911;
BK_API extern video_ic_platform_t *p_user_lt6911_ic_cfg;
BK_API extern video_ic_dev_cfg_t *p_user_lt6911_hw_cfg;
BK_API extern lt_dev_t lt6911dev[4];
BK_API extern uint8_t lt6911_num;
BK_API extern uint8_t lt6911_opt_port[16];
BK_API int lt6911_IcRegister(video_ic_ops_t *ops, video_ic_platform_t *hooks,
                             video_ic_dev_cfg_t *table);
BK_API int lt6911_io_read_bytes(uint32_t d, const uint8_t *addr, uint16_t addr_len,
                                const uint8_t *reg, uint16_t reg_len, uint8_t *data,
                                uint16_t data_len);
BK_API int lt6911_io_write_bytes(uint32_t d, const uint8_t *addr, uint16_t addr_len,
                                 const uint8_t *reg, uint16_t reg_len, const uint8_t *data,
                                 uint16_t data_len);
BK_API void lt6911_delayms(uint32_t ms);
BK_API void gsv20xx_io_reset(uint32_t d);
BK_API void gsv20xx_io_porthpd(uint32_t d, uint32_t port, uint32_t level);
BK_API void lt6911_io_init(uint32_t d);
BK_API int lt6911_sysinit(uint32_t d, int unused);
BK_API int lt6911_drv_update_edid_flash(uint32_t d, const uint8_t *edid);
BK_API int lt6911_color_info(uint32_t d, video_ic_vidinfo_t *info);
BK_API int lt6911_get_vidinfo(uint32_t d, video_ic_vidinfo_t *info);
BK_API int lt6911_set_hdcp(uint32_t d, uint32_t port, uint32_t mode);
BK_API int lt6911_get_hdcp(uint32_t d, uint32_t port, int *out);
BK_API void lt6911uxe_hpdset(uint32_t d, uint32_t level);
BK_API void lt6911uxe_watchdog_set(uint32_t d, uint32_t on);
BK_API void update_edid_lt6911uxe_edidshadow(uint32_t d, const uint8_t *edid);
BK_API int lt6911_drv_update_edid(uint32_t d, const uint8_t *edid, uint16_t value);
BK_API int lt6911_drv_update_edid_back(uint32_t d, const uint8_t *edid, uint16_t wait_ms);
BK_API int lt6911_set_output(uint32_t d, uint32_t on);

BK_EXTERN_C_END

#endif
