/* GSV2002 glue: tables, hooks, bring-up and its loop. */
#include "bk_internal.h"
#include "boardkit_host.h"
#include "vic_internal.h"

video_ic_ops_t user_gsv2002_dev;
video_ic_mode_t st_gsv2002_mode[1] = {{3, 0xB0, 4, 0, 323, {0, 0, 0, 0, 0, 1}}};
video_ic_dev_cfg_t gsv2002_dev_table[1] = {
    {0, 0xB0, 3, 0, {0, 0xFFFF, 1, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {0}}};
static pthread_mutex_t g_gsv2002_lock = PTHREAD_MUTEX_INITIALIZER;

static int reset_hook(uint32_t d) { return vic_reset_pulse(st_gsv2002_mode, 1, d, 100, vic_delay); }
VIC_I2C_HOOKS(st_gsv2002_mode, 1)

video_ic_platform_t user_gsv2002_cfg = {vic_print,    vic_delay,  vic_time,  reset_hook, vic_port_hpd,
                                        write_hook,   read_hook,  vic_hook7, NULL,       NULL};

void gsv2002_platformInit(void) {
  Virtual_IcRegister(&user_gsv2002_dev);
  vic_print("gsv2002_IcRegister start");
  gsv2002_IcRegister(&user_gsv2002_dev, &user_gsv2002_cfg, gsv2002_dev_table);
  vic_print("gsv2002_IcRegister over");
}

void gsv2002_dev_init(int unused) {
  gsv2002_platformInit();
  vic_print("create loop start");
  for (uint32_t d = 0; d < 1; d++) {
    vic_print("create loop ing %d", (int)d);
    if (VIC_CALL(user_gsv2002_dev, VIC_INIT, vic_d_fn, d) != 0) {
      vic_print("gsv2002 InitFunc fail");
      continue;
    }
    VIC_CALL(user_gsv2002_dev, 17, vic_dv_fn, d, st_gsv2002_mode[d].cfg[5]);
    vic_print("pthread_create create loop start");
    vic_loop_t loop = {&user_gsv2002_dev, d, 100, &g_gsv2002_lock,
                       "video_gsv2002_system_loop_thread_task", BK_FILE, 0, 1};
    vic_start_loop(&loop);
  }
}

void gsv2002_sys_loop(int unused) {}
