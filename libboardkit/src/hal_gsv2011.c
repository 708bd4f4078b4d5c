/* GSV20xx glue (three devices): tables, hooks, bring-up and the loops. */
#include "bk_internal.h"
#include "boardkit_host.h"
#include "vic_internal.h"

#define GSV20XX_DEVICES 3

video_ic_ops_t user_gsv20xx_dev;
video_ic_mode_t st_gsv2011_mode[3] = {
    {1, 0xB0, 51, 0, 401, {1, 1, 1, 0, 8, 0}},
    {1, 0xB0, 52, 0, 402, {1, 1, 1, 0, 8, 0}},
    {0, 0xB0, 50, 0, 404, {1, 1, 1, 0, 8, 0}},
};
#define UNSET8 {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}
video_ic_dev_cfg_t gsv20xx_dev_table[3] = {
    {0, 0xB0, 1, 0, UNSET8, {0}}, {1, 0xB0, 1, 0, UNSET8, {0}}, {2, 0xB0, 0, 0, UNSET8, {0}}};

static int reset_hook(uint32_t d) {
  return vic_reset_pulse(st_gsv2011_mode, GSV20XX_DEVICES, d, 20, vic_delay);
}
VIC_I2C_HOOKS(st_gsv2011_mode, GSV20XX_DEVICES)

video_ic_platform_t user_gsv20xx_cfg = {vic_print,  vic_delay, vic_time,  reset_hook, vic_port_hpd,
                                        write_hook, read_hook, vic_hook7, NULL,       NULL};

void gsv20xx_platformInit(void) {
  Virtual_IcRegister(&user_gsv20xx_dev);
  gsv20xx_IcRegister(&user_gsv20xx_dev, &user_gsv20xx_cfg, gsv20xx_dev_table);
  vic_print("EN_DEVICE_NUM:%d", 49);
}

void gsv20xx_dev_init(int unused) {
  gsv20xx_platformInit();
  for (uint32_t d = 0; d < GSV20XX_DEVICES; d++) {
    if (VIC_CALL(user_gsv20xx_dev, VIC_INIT, vic_d_fn, d) != 0) continue;
    const uint8_t *c = st_gsv2011_mode[d].cfg;
    VIC_CALL(user_gsv20xx_dev, 17, vic_dv_fn, d, c[5]);
    VIC_CALL(user_gsv20xx_dev, 18, vic_dvvv_fn, d, c[0], c[1], c[2]);
    VIC_CALL(user_gsv20xx_dev, 6, vic_dpv_fn, d, 0, c[3]);
    VIC_CALL(user_gsv20xx_dev, 8, vic_dpv_fn, d, 0, c[4]);
    vic_loop_t loop = {&user_gsv20xx_dev, d, 100, NULL,
                       "video_gsv20xx_system_loop_thread_task", BK_FILE, 1, 0};
    vic_start_loop(&loop);
  }
}

void gsv20xx_sys_loop(int unused) {}
