/* PTP on/off through the system tools and the genlock loop. */
#define _GNU_SOURCE
#include <math.h>
#include <string.h>
#include <time.h>

#include "bk_internal.h"
#include "bk_io.h"
#include "hal_sync.h"

#define GL_DEBUG(fmt, ...) BK_LOGD("[genlock]-DEBUG:<%s><%d>:" fmt, __func__, __LINE__, ##__VA_ARGS__)
#define GL_ERROR(fmt, ...) BK_LOGE("[genlock]-ERROR:<%s><%d>:" fmt, __func__, __LINE__, ##__VA_ARGS__)

#define NS_PER_100S 100000000000ULL
#define DEAD_BAND_NS 4500
#define LOCK_BAND_NS 20000
#define STAT_WINDOW 200

/* Process-wide, shared by every record. */
static unsigned long g_lock_count;
static int g_samples;
static double g_max_neg, g_max_pos, g_last_max_neg, g_last_max_pos;

static void kill_ptp_tools(void) {
  const char *const phc[] = {"killall", "-9", "phc2sys", NULL};
  const char *const ptp[] = {"killall", "-9", "ptp4l", NULL};
  bk_run(phc, NULL, 0);
  bk_run(ptp, NULL, 0);
}

int ptp_switch_on(gen_sys_param *p) {
  if (!p) return -1;
  p->ptp_enable = 0;
  p->ptp_state = PTP_OFF;
  /* The name is used only whole: one without its end inside the field
   * would run into the next fields. */
  if (!memchr(p->eth_name, '\0', sizeof p->eth_name)) {
    GL_ERROR("eth_name is not terminated");
    return -1;
  }
  GL_DEBUG("ptp switch on:");
  GL_DEBUG("is_master=%d, eth_name:%s", p->is_master, p->eth_name);
  p->ptp_enable = 1;
  p->ptp_state = PTP_STARTING;
  kill_ptp_tools();
  const char *const phc[] = {"phc2sys", "-a", p->is_master ? "-rr" : "-r", NULL};
  int status = bk_start(phc);
  if (status < 0) {
    GL_ERROR("slave phc2sys fail!");
    return -1;
  }
  const char *const ptp[] = {"ptp4l", "-i", p->eth_name, "-s", "--udp_ttl=64", NULL};
  status = bk_start(ptp);
  if (status < 0) {
    GL_ERROR("slave ptp4l fail!");
    return -1;
  }
  p->ptp_state = PTP_RUNNING;
  return status;
}

int ptp_switch_off(gen_sys_param *p) {
  if (!p) return -1;
  GL_DEBUG("ptp switch off!");
  p->ptp_enable = 0;
  p->ptp_state = PTP_OFF;
  kill_ptp_tools();
  return 0;
}

int genlock_sys_init(gen_sys_param *p) {
  if (!p) return -1;
  p->genlock_enable = 0;
  p->gen_state = GENLOCK_IDLE;
  p->kp = 0.001;
  p->ki = 0;
  p->kd = 0.01;
  p->first_sample = 1;
  p->base_freq = 0;
  p->max_dev = 0;
  p->max_step = 0;
  p->err_sum = 0;
  p->prev_err = 0;
  p->new_freq = 0;
  p->cur_freq = 0;
  return 0;
}

int genlock_switch_on(gen_sys_param *p) {
  if (!p) return -1;
  GL_DEBUG("genlock switch on:");
  GL_DEBUG("h_total=%d, v_total=%d, outvs_x100=%d, refvs_x100=%d", p->h_total, p->v_total,
           p->outvs_x100, p->refvs_x100);
  int ret = genlock_sys_init(p);
  /* 2200 x 1125 x 6000 passes 32 bits. */
  uint64_t out = (uint64_t)p->refvs_x100 * ((uint64_t)p->h_total * p->v_total) / 100;
  p->new_freq = p->cur_freq = (uint32_t)out;
  p->base_freq = (double)out;
  p->max_dev = (double)out * 0.0002;
  p->max_step = (double)out * 0.00001;
  GL_DEBUG("out_freq=%d", (int)out);
  p->genlock_enable = 1;
  p->gen_state = GENLOCK_START;
  return ret;
}

int genlock_switch_off(gen_sys_param *p) {
  if (!p) return -1;
  GL_DEBUG("genlock switch off!");
  return genlock_sys_init(p);
}

/* The latest point of the reference grid at or before t. The product is
 * taken whole: epoch nanoseconds times the rate pass 64 bits. */
static uint64_t reference_edge(uint64_t t, uint16_t refvs_x100) {
  if (refvs_x100 == 0) return t;
  unsigned __int128 prod = (unsigned __int128)t * refvs_x100;
  return t - (uint64_t)(prod % NS_PER_100S) / refvs_x100;
}

int genlock_process(gen_sys_param *p, const uint64_t *outvs_timestamp) {
  if (!p || !outvs_timestamp) return -1;
  uint64_t t = *outvs_timestamp;
  uint64_t cycle = p->refvs_x100 ? NS_PER_100S / p->refvs_x100 : 0;
  if (p->gen_state == GENLOCK_IDLE || p->gen_state == GENLOCK_ERROR) {
    GL_ERROR("gen_state is %d", (int)p->gen_state);
    return 0;
  }
  uint64_t r = reference_edge(t, p->refvs_x100);
  uint64_t phase;
  int late;
  if (r < t) {
    uint64_t d = t - r;
    if (d > cycle + cycle / 2) {
      GL_ERROR("error! refvs_syscle * 2 <= outvs_syscle");
      return -1;
    }
    if (d < cycle / 2) {
      phase = d;
      late = 1;
    } else if (d < cycle) {
      phase = cycle - d;
      late = 0;
    } else {
      phase = d - cycle;
      late = 1;
    }
  } else {
    uint64_t d = r - t;
    if (d > cycle / 2) {
      GL_ERROR("2-refvs_syscle * 2 <= outvs_syscle");
      return -1;
    }
    phase = d;
    late = 0;
  }

  if (phase >= LOCK_BAND_NS) {
    p->gen_state = GENLOCK_ADJ;
  } else {
    if (p->gen_state != GENLOCK_LOCK) {
      g_lock_count++;
      g_samples = 0;
    }
    p->gen_state = GENLOCK_LOCK;
  }
  if (phase < DEAD_BAND_NS) return 0;

  int64_t e = (int64_t)(phase - DEAD_BAND_NS);
  if (!late) e = -e;
  if (p->first_sample) {
    p->prev_err = e;
    p->first_sample = 0;
  }
  p->err_sum += (double)e;
  double cur = p->cur_freq;
  double step = (cur / 1e9) * (p->kp * (double)e + p->ki * p->err_sum + p->kd * (double)(e - p->prev_err)) *
                (cur / p->h_total / p->v_total);
  /* Zero totals give no finite step: no correction. */
  int64_t s = isfinite(step) ? (int64_t)step : 0;
  p->prev_err = e;
  if ((double)s > p->max_step) s = (int64_t)p->max_step;
  if ((double)s < -p->max_step) s = -(int64_t)p->max_step;
  double f = cur + (double)s;
  if (f > p->base_freq + p->max_dev) f = p->base_freq + p->max_dev;
  if (f < p->base_freq - p->max_dev) f = p->base_freq - p->max_dev;

  if (p->gen_state == GENLOCK_LOCK) {
    if (g_samples == STAT_WINDOW) {
      g_last_max_neg = g_max_neg;
      g_last_max_pos = g_max_pos;
      g_max_neg = g_max_pos = 0;
      g_samples = STAT_WINDOW + 1;
    } else if (g_samples < STAT_WINDOW) {
      g_samples++;
    }
    if (s >= 0 && (double)s > g_max_pos) g_max_pos = (double)s;
    if (s < 0 && (double)s < g_max_neg) g_max_neg = (double)s;
  }

  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  GL_DEBUG("[%ld:%ld] genlock_debug -------lock_count=%lu------", (long)now.tv_sec, now.tv_nsec,
           g_lock_count);
  GL_DEBUG("incr_freq: %lf, max_neg: %lf(last:%lf), max_pos: %lf(last:%lf)", (double)s, g_max_neg,
           g_last_max_neg, g_max_pos, g_last_max_pos);
  GL_DEBUG("last_max_neg: %lf, last_max_pos: %lf, lock_count=%lu", g_last_max_neg, g_last_max_pos,
           g_lock_count);
  GL_DEBUG("refvs_timestamp: %lu,  outvs_timestamp: %lu, fresh_phase: %lf", (unsigned long)r,
           (unsigned long)t, (double)e);
  GL_DEBUG("fresh_freq: %f, fresh_phase: %lf", f, (double)e);

  p->cur_freq = p->new_freq;
  p->new_freq = (uint32_t)f;
  return 0;
}

int hal_sync_init(void) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}
int hal_sync_deinit(void) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}
int hal_sync_ptp_on(void) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}
int hal_sync_ptp_off(void) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}
int hal_sync_gen_on(void) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}
int hal_sync_gen_off(void) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}
int hal_get_genlock_state(void) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}
int hal_get_ptp_state(void) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}
