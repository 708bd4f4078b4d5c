/* Internal to libboardkit: logging shorthands. */
#ifndef BK_INTERNAL_H
#define BK_INTERNAL_H

#include <pthread.h>

#include "hal_log.h"

#ifdef __FILE_NAME__
#define BK_FILE __FILE_NAME__
#else
#define BK_FILE __FILE__
/* Listener threads take cancellation only while they wait or sleep. */
static inline void bk_cancel_on(void) { pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, NULL); }
static inline void bk_cancel_off(void) { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, NULL); }

#endif

#define BK_LOGT(...) log_log(LOG_LVL_TRACE, BK_FILE, __LINE__, __VA_ARGS__)
#define BK_LOGD(...) log_log(LOG_LVL_DEBUG, BK_FILE, __LINE__, __VA_ARGS__)
#define BK_LOGI(...) log_log(LOG_LVL_INFO, BK_FILE, __LINE__, __VA_ARGS__)
#define BK_LOGW(...) log_log(LOG_LVL_WARN, BK_FILE, __LINE__, __VA_ARGS__)
#define BK_LOGE(...) log_log(LOG_LVL_ERROR, BK_FILE, __LINE__, __VA_ARGS__)
#define BK_LOGF(...) log_log(LOG_LVL_FATAL, BK_FILE, __LINE__, __VA_ARGS__)

/* Listener threads take cancellation only while they wait or sleep. */
static inline void bk_cancel_on(void) { pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, NULL); }
static inline void bk_cancel_off(void) { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, NULL); }

#endif
