/* IT6264 glue: tables, hooks, bring-up and its loop. */
#include "bk_internal.h"
#include "boardkit_host.h"
#include "vic_internal.h"

video_ic_ops_t user_it6264_dev;
video_ic_mode_t st_it6264_mode[1] = {{0xFF, 0x98, 4, 0, 323, {1, 1, 1, 4, 8, 1}}};
video_ic_dev_cfg_t it6264_dev_table[1] = {
    {0, 0x98, 0xFF, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {0}}};
static pthread_mutex_t g_it6264_lock = PTHREAD_MUTEX_INITIALIZER;

static int reset_hook(uint32_t d) { return vic_reset_pulse(st_it6264_mode, 1, d, 100, vic_delay); }
VIC_I2C_HOOKS(st_it6264_mode, 1)

video_ic_platform_t user_it6264_cfg = {vic_print,  vic_delay, vic_time,  reset_hook, vic_port_hpd,
                                       write_hook, read_hook, vic_hook7, NULL,       NULL};

void it6264_platformInit(void) {
  Virtual_IcRegister(&user_it6264_dev);
  it6615_6264_IcRegister(&user_it6264_dev, &user_it6264_cfg, it6264_dev_table);
}

void it6264_dev_init(int unused) {
  it6264_platformInit();
  if (VIC_CALL(user_it6264_dev, VIC_INIT, vic_d_fn, 0) != 0) return;
  const uint8_t *c = st_it6264_mode[0].cfg;
  VIC_CALL(user_it6264_dev, 17, vic_dv_fn, 0, 1);
  VIC_CALL(user_it6264_dev, 18, vic_dvvv_fn, 0, c[0], c[1], c[2]);
  VIC_CALL(user_it6264_dev, VIC_OUTPUT, vic_dv_fn, 0, 1);
  VIC_CALL(user_it6264_dev, 6, vic_dpv_fn, 0, 0, c[3]);
  VIC_CALL(user_it6264_dev, 8, vic_dpv_fn, 0, 0, c[4]);
  vic_loop_t loop = {&user_it6264_dev, 0, 50, &g_it6264_lock,
                     "video_it6264_system_loop_thread_task", BK_FILE, 0, 0};
  vic_start_loop(&loop);
}

void it6264_sys_loop(int unused) {}
