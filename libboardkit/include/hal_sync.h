/* PTP switching through ptp4l and phc2sys, and the software genlock that
 * pulls the output pixel clock into phase with a reference frame grid. */
#ifndef HAL_SYNC_H
#define HAL_SYNC_H

#include <stddef.h>

#include "bk_common.h"

BK_EXTERN_C_BEGIN

enum { GENLOCK_IDLE = 0, GENLOCK_START = 1, GENLOCK_ADJ = 2, GENLOCK_LOCK = 3, GENLOCK_ERROR = 4 };
enum { PTP_OFF = 0, PTP_STARTING = 1, PTP_RUNNING = 3 };

#define GEN_ETH_NAME_LEN 33

/* The host's synchronisation record, laid out as the host has it. */
typedef struct gen_sys_param {
  uint8_t host[0x40];
  uint32_t ptp_enable;
  uint32_t genlock_enable;
  uint8_t is_master;
  char eth_name[GEN_ETH_NAME_LEN];
  uint16_t refvs_x100;
  uint16_t h_total;
  uint16_t v_total;
  uint16_t outvs_x100;
  uint8_t pad72[2];
  uint32_t gen_state;
  uint32_t ptp_state;
  uint8_t pad7c[2];
  uint8_t first_sample;
  uint8_t pad7f;
  double kp;
  double ki;
  double kd;
  double base_freq;
  double max_dev;
  double max_step;
  uint8_t padb0[8];
  double err_sum;
  int64_t prev_err;
  uint32_t new_freq;
  uint32_t cur_freq;
} gen_sys_param;

BK_STATIC_ASSERT(offsetof(gen_sys_param, ptp_enable) == 0x40, "ptp_enable at 0x40");
BK_STATIC_ASSERT(offsetof(gen_sys_param, is_master) == 0x48, "is_master at 0x48");
BK_STATIC_ASSERT(offsetof(gen_sys_param, eth_name) == 0x49, "eth_name at 0x49");
BK_STATIC_ASSERT(offsetof(gen_sys_param, refvs_x100) == 0x6A, "refvs_x100 at 0x6A");
BK_STATIC_ASSERT(offsetof(gen_sys_param, outvs_x100) == 0x70, "outvs_x100 at 0x70");
BK_STATIC_ASSERT(offsetof(gen_sys_param, gen_state) == 0x74, "gen_state at 0x74");
BK_STATIC_ASSERT(offsetof(gen_sys_param, ptp_state) == 0x78, "ptp_state at 0x78");
BK_STATIC_ASSERT(offsetof(gen_sys_param, first_sample) == 0x7E, "first_sample at 0x7E");
BK_STATIC_ASSERT(offsetof(gen_sys_param, kp) == 0x80, "kp at 0x80");
BK_STATIC_ASSERT(offsetof(gen_sys_param, max_step) == 0xA8, "max_step at 0xA8");
BK_STATIC_ASSERT(offsetof(gen_sys_param, err_sum) == 0xB8, "err_sum at 0xB8");
BK_STATIC_ASSERT(offsetof(gen_sys_param, prev_err) == 0xC0, "prev_err at 0xC0");
BK_STATIC_ASSERT(offsetof(gen_sys_param, new_freq) == 0xC8, "new_freq at 0xC8");
BK_STATIC_ASSERT(offsetof(gen_sys_param, cur_freq) == 0xCC, "cur_freq at 0xCC");

BK_API int ptp_switch_on(gen_sys_param *p);
BK_API int ptp_switch_off(gen_sys_param *p);
BK_API int genlock_sys_init(gen_sys_param *p);
BK_API int genlock_switch_on(gen_sys_param *p);
BK_API int genlock_switch_off(gen_sys_param *p);
/* One step on the output vsync time stamp (ns). */
BK_API int genlock_process(gen_sys_param *p, const uint64_t *outvs_timestamp);

BK_API int hal_sync_init(void);
BK_API int hal_sync_deinit(void);
BK_API int hal_sync_ptp_on(void);
BK_API int hal_sync_ptp_off(void);
BK_API int hal_sync_gen_on(void);
BK_API int hal_sync_gen_off(void);
BK_API int hal_get_genlock_state(void);
BK_API int hal_get_ptp_state(void);

BK_EXTERN_C_END

#endif
