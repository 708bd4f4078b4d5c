/* LT6911 glue: tables, hooks, the registration (not bound in this build)
 * and bring-up. */
#include "bk_internal.h"
#include "vic_internal.h"

video_ic_ops_t user_lt6911_dev;
video_ic_mode_t st_lt6911_mode[1] = {{1, 0x56, 51, 0, 401, {1, 1, 1, 0, 8, 0}}};
video_ic_dev_cfg_t lt6911_dev_table[1] = {
    {0, 0x56, 1, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {0}}};

static int reset_hook(uint32_t d) {
  vic_print("lt6911_reset");
  return vic_reset_pulse(st_lt6911_mode, 1, d, 20, vic_delay);
}
VIC_I2C_HOOKS(st_lt6911_mode, 1)

video_ic_platform_t user_lt6911_cfg = {NULL,       vic_delay, NULL, reset_hook, vic_port_hpd,
                                       write_hook, read_hook, NULL, NULL,       NULL};

int lt6911_IcRegister(video_ic_ops_t *ops, video_ic_platform_t *hooks, video_ic_dev_cfg_t *table) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}

void lt6911_platformInit(void) {
  int ret = lt6911_IcRegister(&user_lt6911_dev, &user_lt6911_cfg, lt6911_dev_table);
  if (ret != 0) vic_print("lt6911_IcRegister fail! ret = %d", ret);
  vic_print("EN_DEVICE_NUM:%d", 49);
}

void lt6911_dev_init(int unused) {
  lt6911_platformInit();
  if (!user_lt6911_dev.slot[VIC_INIT]) return;
  int ret = VIC_CALL(user_lt6911_dev, VIC_INIT, vic_d_fn, 0);
  if (ret != 0) vic_print("user_lt6911_dev.InitFunc fail ret = %d", ret);
}
