/* Families this build does not carry: each entry logs one WARN record and
 * does nothing else (int entries return 0). The listener entries are never
 * started and return at once. */
#ifndef HAL_STUBS_H
#define HAL_STUBS_H

#include <pthread.h>

#include "bk_common.h"

BK_EXTERN_C_BEGIN

/* State object of a stubbed family: stays zero. */
typedef struct hal_stub_info_t {
  int32_t running;
  int32_t fd;
  void *callback;
  pthread_t thread;
} hal_stub_info_t;

BK_API extern hal_stub_info_t hal_mtp_prv;
BK_API extern hal_stub_info_t hal_hisivo_info;
BK_API extern hal_stub_info_t hal_prv_hid_prv;
BK_API extern hal_stub_info_t hal_avio_prv;
BK_API extern hal_stub_info_t hal_fpag_info;
BK_API extern hal_stub_info_t hal_phy_irq_info;
BK_API extern hal_stub_info_t gst_hal_keypad_all_info_v2;

BK_API int hal_wifi_link(void *arg);

BK_API int hal_mtp_init(void *callback);
BK_API int hal_mtp_write(const void *data, int len);
BK_API void hal_mtp_deinit(void);
BK_API void *hal_mtp_state_listen(void *state);
BK_API void *hal_mtp_data_listen(void *state);
/* 1 when path exists, else 0. */
BK_API int mtp_is_dir_exist(const char *path);

BK_API int hal_hisivo_init(void *callback);
BK_API void hal_hisivo_deinit(void);
BK_API void *hal_hisivo_listen(void *state);

BK_API int hal_prv_hid_init(void *callback);
BK_API int hal_prv_hid_write(const void *data, int len);
BK_API void hal_prv_hid_deinit(void);
BK_API void *hal_ph_data_listen(void *state);

BK_API int hal_avio_init(void *callback);
BK_API int hal_avio_write(const void *data, int len);
BK_API void hal_avio_deinit(void);
BK_API void *hal_avio_data_listen(void *state);

BK_API int hal_fpga_load_program_async(const char *path);
BK_API int hal_fpga_load_program_sync(const char *path);

BK_API int hal_fpga_poll_init(void *callback);
BK_API void hal_fpga_poll_deinit(void);
BK_API int hal_fpga_read(uint32_t addr, uint32_t *value);
BK_API int hal_fpga_write(uint32_t addr, uint32_t value);
BK_API void *hal_fpga_intr_listen(void *state);

BK_API int hal_video_get_inputfreq(void *arg);

BK_API int hal_tbar_init(void *callback);
BK_API void hal_tbar_deinit(void);
BK_API int hal_tbar_read_data(void *data);
BK_API int hal_tbar_set_lock(int lock);
BK_API void *hal_tbar_listen(void *state);

BK_API void *hal_keypad_listen_v2(void *state);
BK_API int hal_keypad_led_ctl_v2(const void *cmd);
BK_API int hal_keypad_combine_key_set_v2(const void *cfg);
BK_API int hal_keypad_init_v2(void *callback);
BK_API void hal_keypad_deinit_v2(void);

BK_API int hal_phy_irq_init(void *callback);
BK_API void hal_phy_irq_deinit(void);
BK_API void *hal_phy_irq_listen(void *state);

BK_API int hal_cp_read_reg(uint32_t addr, uint32_t *value);
BK_API int hal_cp_write_reg(uint32_t addr, uint32_t value);
BK_API int hal_cp_setlink(int link);
BK_API int hal_cp_get_id(uint32_t *id);
BK_API int hal_cp_get_temperature(int32_t *temp);
BK_API int hal_cp_soft_reset(void);
BK_API int hal_cp_hard_reset(void);

/* OLED display: no driver in this build. */
BK_API int hal_oled_show_string(int x, int y, const char *text);
BK_API int hal_oled_fill_data(const uint8_t *data, int len);
BK_API int hal_oled_display_ctl(int on);
BK_API int hal_oled_scroll_ctl(int mode);
BK_API int hal_oled_inverse_ctl(int on);
BK_API int hal_oled_brightness_set(int level);
BK_API int hal_oled_clear(void);
BK_API int hal_get_oled_info(void *info);
BK_API int hal_oled_test(void);

BK_EXTERN_C_END

#endif
