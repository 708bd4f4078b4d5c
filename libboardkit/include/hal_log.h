/* Logger of libboardkit: standard error above a level, and up to 32 sinks;
 * slot 0 holds the syslog sink from load time. */
#ifndef HAL_LOG_H
#define HAL_LOG_H

#include <stdarg.h>
#include <stdbool.h>
#include <stdio.h>
#include <time.h>

#include "bk_common.h"

BK_EXTERN_C_BEGIN

enum { LOG_LVL_TRACE = 0, LOG_LVL_DEBUG, LOG_LVL_INFO, LOG_LVL_WARN, LOG_LVL_ERROR, LOG_LVL_FATAL };

#define LOG_SINK_MAX 32

typedef struct log_event {
  va_list ap;
  const char *fmt;
  const char *file;
  struct tm *time;
  void *udata;
  int line;
  int level;
} log_event;

typedef void (*log_sink_fn)(log_event *ev);
typedef void (*log_lock_fn)(int acquire, void *udata);

typedef struct log_sink {
  log_sink_fn fn;
  void *udata;
  int level;
} log_sink;

BK_API void log_log(int level, const char *file, int line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
BK_API void log_set_lock(log_lock_fn fn, void *udata);
BK_API void log_set_level(int level);
BK_API void log_set_quiet(bool enable);
BK_API int log_add_callback(log_sink_fn fn, void *udata, int level);
BK_API int log_add_fp(FILE *fp, int level);
/* The level's name; "UNKNOWN" outside 0 to 5. */
BK_API const char *log_level_string(int level);
BK_API void syslog_callback_func(log_event *ev);

/* Build stamp. */
BK_API extern const char VER_STR[];

BK_EXTERN_C_END

#endif
