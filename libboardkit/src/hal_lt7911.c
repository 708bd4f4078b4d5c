/* LT7911D glue: tables, hooks and bring-up (no loop thread). */
#include "bk_internal.h"
#include "vic_internal.h"

video_ic_ops_t user_lt7911_dev;
video_ic_mode_t st_lt7911_mode[1] = {{1, 0x56, 5, 0, 401, {1, 1, 1, 0, 8, 1}}};
video_ic_dev_cfg_t lt7911_dev_table[1] = {
    {0, 0x56, 1, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {0}}};

static int reset_hook(uint32_t d) {
  vic_print("lt7911_reset, not configed");
  return 0;
}
VIC_I2C_HOOKS(st_lt7911_mode, 1)

video_ic_platform_t user_lt7911_cfg = {NULL,       vic_delay, NULL, reset_hook, vic_port_hpd,
                                       write_hook, read_hook, NULL, NULL,       NULL};

void lt7911_platformInit(void) {
  int ret = lt7911d_IcRegister(&user_lt7911_dev, &user_lt7911_cfg, lt7911_dev_table);
  if (ret != 0) vic_print("lt7911d_IcRegister fail! ret = %d", ret);
  vic_print("EN_DEVICE_NUM:%d", 49);
}

void lt7911_dev_init(int unused) {
  lt7911_platformInit();
  if (!user_lt7911_dev.slot[VIC_INIT]) return;
  int ret = VIC_CALL(user_lt7911_dev, VIC_INIT, vic_d_fn, 0);
  if (ret != 0) vic_print("user_lt7911_dev.InitFunc fail ret = %d", ret);
}
