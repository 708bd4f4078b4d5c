// The subset of the zlog API the service uses, carried by our own small
// logger (zlog itself is not packaged for the build machines).
//
// Configuration file (our own format, one "key = value" a line, '#' starts a
// comment):
//   file     = /userdata/log/ctrlhub.log       board path, resolved under the
//                                               board root
//   level    = INFO        lowest level written: DEBUG INFO NOTICE WARN ERROR FATAL
//   max_size = 1048576     bytes after which the file is rotated (0: never)
//   keep     = 3           rotated files kept (<file>.1 ... <file>.<keep>)
//
// Before sdk_log_init, or after it failed (a failed call also drops an
// earlier configuration), lines go to standard error; the
// calls never crash. Everything here may be called from any thread.
#pragma once
#include <cstddef>

typedef struct zlog_category_s zlog_category_t;

enum {
  ZLOG_LEVEL_DEBUG = 20,
  ZLOG_LEVEL_INFO = 40,
  ZLOG_LEVEL_NOTICE = 60,
  ZLOG_LEVEL_WARN = 80,
  ZLOG_LEVEL_ERROR = 100,
  ZLOG_LEVEL_FATAL = 120,
};

// Ordinary log lines ("<time> <LEVEL> [<tag>] <file>:<line> <func>: <text>").
extern zlog_category_t* sdk_log_rules;
// Raw dumps: the text exactly as given, no prefix and no added line break.
extern zlog_category_t* sdk_printf_rules;

// Reads the configuration at path (a board path, resolved here) and opens the
// log file. 0 on success; negative when the file is missing or unusable, in
// which case lines keep going to standard error.
int sdk_log_init(const char* path);

// Per-thread context value (the service uses the key "tag"). 0, or -1 for a
// null key.
int zlog_put_mdc(const char* key, const char* value);
// The calling thread's value for key, or nullptr.
const char* zlog_get_mdc(const char* key);

// Longest text of one line: a longer one is cut there, with a note of how
// many bytes were left out.
#define LOG_TEXT_MAX 4096

void zlog(zlog_category_t* category, const char* file, size_t filelen,
          const char* func, size_t funclen, long line, int level,
          const char* format, ...) __attribute__((format(printf, 8, 9)));

// Test hook: close the log file and go back to standard error, as before init.
void sdk_log_fini();
