/* Logger: standard error and the sink table (slot 0: syslog). */
#define _GNU_SOURCE
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "bk_io.h"
#include "hal_log.h"

const char VER_STR[] = "BSP_HAL_VER: 2025-02-13-20-07-57";

static struct {
  void *udata;
  log_lock_fn lock;
  int level;
  bool quiet;
  log_sink sinks[LOG_SINK_MAX];
} L = {
    .udata = NULL,
    .lock = NULL,
    .level = LOG_LVL_INFO,
    .quiet = false,
    .sinks = {{syslog_callback_func, NULL, LOG_LVL_TRACE}},
};

static const char *const k_level_names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};

#define SYSLOG_BUF_LEN 65535

const char *log_level_string(int level) {
  /* A level out of range must not read past the table. */
  if (level < 0 || level >= (int)(sizeof k_level_names / sizeof k_level_names[0]))
    return "UNKNOWN";
  return k_level_names[level];
}

static void take_time(log_event *ev, struct tm *storage) {
  if (!ev->time) {
    bk_localtime(storage);
    ev->time = storage;
  }
}

/* One record to the stream in the event's udata, stamped with when_fmt. */
static void stream_out(log_event *ev, const char *when_fmt) {
  char when[64];
  when[strftime(when, sizeof when, when_fmt, ev->time)] = '\0';
  FILE *fp = ev->udata;
  fprintf(fp, "%s %-5s %s:%d: ", when, log_level_string(ev->level), ev->file, ev->line);
  if (ev->fmt) vfprintf(fp, ev->fmt, ev->ap);
  fputc('\n', fp);
  fflush(fp);
}

static void file_out(log_event *ev) { stream_out(ev, "%Y-%m-%d %H:%M:%S"); }

static int syslog_priority(int level) {
  switch (level) {
    case LOG_LVL_DEBUG: return LOG_DEBUG;
    case LOG_LVL_INFO: return LOG_INFO;
    case LOG_LVL_WARN: return LOG_WARNING;
    case LOG_LVL_ERROR: return LOG_ERR;
    case LOG_LVL_FATAL: return LOG_EMERG;
    default: return LOG_DEBUG;
  }
}

void syslog_callback_func(log_event *ev) {
  char *buf = malloc(SYSLOG_BUF_LEN);
  if (!buf) return;
  int n = snprintf(buf, SYSLOG_BUF_LEN, "%-5s %s:%d: ", log_level_string(ev->level), ev->file,
                   ev->line);
  if (n >= 0 && n < SYSLOG_BUF_LEN && ev->fmt) vsnprintf(buf + n, (size_t)(SYSLOG_BUF_LEN - n), ev->fmt, ev->ap);
  bk_openlog("libboardkit", LOG_PID | LOG_CONS, LOG_LOCAL5);
  bk_syslog(syslog_priority(ev->level), buf);
  bk_closelog();
  free(buf);
}

void log_log(int level, const char *file, int line, const char *fmt, ...) {
  log_event ev;
  struct tm when;
  memset(&ev, 0, sizeof ev);
  ev.fmt = fmt;
  ev.file = file;
  ev.line = line;
  ev.level = level;
  ev.time = NULL;
  if (L.lock) L.lock(1, L.udata);
  if (!L.quiet && level >= L.level) {
    take_time(&ev, &when);
    ev.udata = stderr;
    va_start(ev.ap, fmt);
    stream_out(&ev, "%H:%M:%S");
    va_end(ev.ap);
  }
  for (int i = 0; i < LOG_SINK_MAX && L.sinks[i].fn; i++) {
    if (level < L.sinks[i].level) continue;
    take_time(&ev, &when);
    ev.udata = L.sinks[i].udata;
    va_start(ev.ap, fmt);
    L.sinks[i].fn(&ev);
    va_end(ev.ap);
  }
  if (L.lock) L.lock(0, L.udata);
}

void log_set_lock(log_lock_fn fn, void *udata) {
  L.lock = fn;
  L.udata = udata;
}

void log_set_level(int level) { L.level = level; }

void log_set_quiet(bool enable) { L.quiet = enable; }

int log_add_callback(log_sink_fn fn, void *udata, int level) {
  for (int i = 0; i < LOG_SINK_MAX; i++) {
    if (!L.sinks[i].fn) {
      L.sinks[i].fn = fn;
      L.sinks[i].udata = udata;
      L.sinks[i].level = level;
      return 0;
    }
  }
  return -1;
}

int log_add_fp(FILE *fp, int level) { return log_add_callback(file_out, fp, level); }
