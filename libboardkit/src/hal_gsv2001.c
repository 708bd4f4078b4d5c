/* GSV2001 glue: tables, hooks, bring-up with the built-in EDID, its loop. */
#include "bk_internal.h"
#include "boardkit_host.h"
#include "vic_internal.h"

video_ic_ops_t user_gsv2001_dev;
video_ic_mode_t st_gsv2001_mode[1] = {{1, 0xB0, 53, 0, 500, {1, 1, 1, 1, 8, 0}}};
video_ic_dev_cfg_t gsv2001_dev_table[1] = {
    {0, 0xB0, 1, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {0}}};

static int reset_hook(uint32_t d) { return vic_reset_pulse(st_gsv2001_mode, 1, d, 20, vic_delay); }
VIC_I2C_HOOKS(st_gsv2001_mode, 1)

video_ic_platform_t user_gsv2001_cfg = {vic_print,  vic_delay, vic_time,  reset_hook, vic_port_hpd,
                                        write_hook, read_hook, vic_hook7, NULL,       NULL};

void gsv2001_platformInit(void) {
  Virtual_IcRegister(&user_gsv2001_dev);
  gsv2001_IcRegister(&user_gsv2001_dev, &user_gsv2001_cfg, gsv2001_dev_table);
}

void gsv2001_dev_init(int unused) {
  gsv2001_platformInit();
  if (VIC_CALL(user_gsv2001_dev, VIC_INIT, vic_d_fn, 0) != 0) return;
  const uint8_t *c = st_gsv2001_mode[0].cfg;
  VIC_CALL(user_gsv2001_dev, 17, vic_dv_fn, 0, 0);
  VIC_CALL(user_gsv2001_dev, 18, vic_dvvv_fn, 0, c[0], c[1], c[2]);
  VIC_CALL(user_gsv2001_dev, 6, vic_dpv_fn, 0, 0, c[3]);
  VIC_CALL(user_gsv2001_dev, 8, vic_dpv_fn, 0, 0, c[4]);
  VIC_CALL(user_gsv2001_dev, VIC_EDID_UPDATE, vic_dpov_fn, 0, 0, (void *)gsv2001_edid, 500);
  VIC_CALL(user_gsv2001_dev, 34, vic_dpv_fn, 0, 0, 1);
  vic_loop_t loop = {&user_gsv2001_dev, 0, 100, NULL, "video_gsv2001_system_loop_thread_task",
                     BK_FILE, 1, 0};
  vic_start_loop(&loop);
}

void gsv2001_sys_loop(int unused) {}
