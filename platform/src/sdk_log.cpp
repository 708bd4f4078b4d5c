// Small logger with the zlog calls the service makes: two categories, a
// per-thread context, size-based rotation. See zlog.h for the configuration.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "board_root.h"
#include "mio_file.h"
#include "sdk_log.h"

struct zlog_category_s {
  bool raw;  // dump category: text as given, no prefix
};

static zlog_category_s g_rules_cat{false};
static zlog_category_s g_printf_cat{true};
zlog_category_t* sdk_log_rules = &g_rules_cat;
zlog_category_t* sdk_printf_rules = &g_printf_cat;

namespace {

struct log_state_t {
  std::mutex lock;
  int fd = -1;  // -1: standard error
  std::string path;
  // Read without the lock so that a filtered call costs no lock.
  std::atomic<int> level{ZLOG_LEVEL_DEBUG};
  long max_size = 1048576;
  int keep = 3;
  long size = 0;
};

log_state_t* state_ptr();

log_state_t* make_state() {
  log_state_t* s = new log_state_t;  // never destroyed: logging may run at exit
  // A child forked while another thread writes a line must not inherit a
  // held lock.
  pthread_atfork([] { state_ptr()->lock.lock(); }, [] { state_ptr()->lock.unlock(); },
                 [] { state_ptr()->lock.unlock(); });
  return s;
}

log_state_t* state_ptr() {
  static log_state_t* s = make_state();
  return s;
}

log_state_t& state() { return *state_ptr(); }

thread_local std::map<std::string, std::string> t_mdc;

const char* level_name(int level) {
  switch (level) {
    case ZLOG_LEVEL_DEBUG: return "DEBUG";
    case ZLOG_LEVEL_INFO: return "INFO";
    case ZLOG_LEVEL_NOTICE: return "NOTICE";
    case ZLOG_LEVEL_WARN: return "WARN";
    case ZLOG_LEVEL_ERROR: return "ERROR";
    case ZLOG_LEVEL_FATAL: return "FATAL";
    default: return "LEVEL";
  }
}

int level_from_name(const std::string& name) {
  static const char* names[] = {"DEBUG", "INFO", "NOTICE", "WARN", "ERROR", "FATAL"};
  for (int i = 0; i < 6; i++)
    if (strcasecmp(name.c_str(), names[i]) == 0) return (i + 1) * 20;
  return -1;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool parse_long(const std::string& s, long* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long n = strtol(s.c_str(), &end, 10);
  if (errno || *end || n < 0) return false;
  *v = n;
  return true;
}

// The log file always lies under the board root; ".." could leave it.
bool resolve_log_path(const std::string& value, std::string* out) {
  if (value.empty()) return false;
  if (("/" + value + "/").find("/../") != std::string::npos) return false;
  *out = value[0] == '/' ? board_path(value) : board_path("/" + value);
  return true;
}

void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// Called with the lock held.
void rotate(log_state_t& s) {
  close(s.fd);
  s.fd = -1;
  if (s.keep <= 0) {
    unlink(s.path.c_str());
  } else {
    for (int i = s.keep - 1; i >= 1; i--) {
      std::string from = s.path + "." + std::to_string(i);
      std::string to = s.path + "." + std::to_string(i + 1);
      rename(from.c_str(), to.c_str());
    }
    rename(s.path.c_str(), (s.path + ".1").c_str());
  }
  s.fd = open(s.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  s.size = 0;
}

void emit(const std::string& text) {
  log_state_t& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.fd < 0) {
    write_all(STDERR_FILENO, text.data(), text.size());
    return;
  }
  if (s.max_size > 0 && s.size > 0 &&
      s.size + static_cast<long>(text.size()) > s.max_size)
    rotate(s);
  if (s.fd < 0) {
    write_all(STDERR_FILENO, text.data(), text.size());
    return;
  }
  write_all(s.fd, text.data(), text.size());
  s.size += static_cast<long>(text.size());
}

void close_locked(log_state_t& s) {
  if (s.fd >= 0) close(s.fd);
  s.fd = -1;
  s.path.clear();
  s.size = 0;
  s.level = ZLOG_LEVEL_DEBUG;
}

}  // namespace

int sdk_log_init(const char* path) {
  log_state_t& s = state();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    close_locked(s);
  }
  if (!path || !*path) return -1;
  std::string conf = path;
  // Accept the system path or one that is already under the board root.
  if (conf[0] == '/' && !board_is_real() &&
      conf.compare(0, board_root().size() + 1, board_root() + "/") != 0)
    conf = board_path(conf);
  std::ifstream in(conf);
  if (!in) {
    LOGE(LOG_INIT, "cannot read log configuration %s", conf.c_str());
    return -1;
  }
  // Names the file and the line an operator has to mend.
  auto bad_line = [&conf](const std::string& text) {
    LOGE(LOG_INIT, "log configuration %s: unusable line \"%s\"", conf.c_str(), text.c_str());
    return -2;
  };

  std::string file;
  int level = ZLOG_LEVEL_INFO;
  long max_size = 1048576, keep = 3;
  std::string line;
  while (std::getline(in, line)) {
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    line = trim(line);
    if (line.empty()) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) return bad_line(line);
    std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    if (key == "file") {
      if (!resolve_log_path(value, &file)) return bad_line(line);
    } else if (key == "level") {
      level = level_from_name(value);
      if (level < 0) return bad_line(line);
    } else if (key == "max_size") {
      if (!parse_long(value, &max_size)) return bad_line(line);
    } else if (key == "keep") {
      if (!parse_long(value, &keep) || keep > 100) return bad_line(line);
    } else {
      return bad_line(line);
    }
  }
  if (file.empty()) {
    LOGE(LOG_INIT, "log configuration %s names no log file", conf.c_str());
    return -2;
  }

  size_t slash = file.rfind('/');
  if (slash != std::string::npos && slash > 0 &&
      mio_createdirectory(file.substr(0, slash).c_str()) != 0) {
    LOGE(LOG_INIT, "cannot create the log folder of %s", file.c_str());
    return -3;
  }
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    LOGE(LOG_INIT, "cannot open log file %s: %s", file.c_str(), strerror(errno));
    return -3;
  }
  struct stat st;
  long size = fstat(fd, &st) == 0 ? static_cast<long>(st.st_size) : 0;

  std::lock_guard<std::mutex> guard(s.lock);
  s.fd = fd;
  s.path = file;
  s.level = level;
  s.max_size = max_size;
  s.keep = static_cast<int>(keep);
  s.size = size;
  return 0;
}

void sdk_log_fini() {
  log_state_t& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  close_locked(s);
}

int zlog_put_mdc(const char* key, const char* value) {
  if (!key) return -1;
  t_mdc[key] = value ? value : "";
  return 0;
}

const char* zlog_get_mdc(const char* key) {
  if (!key) return nullptr;
  auto it = t_mdc.find(key);
  return it == t_mdc.end() ? nullptr : it->second.c_str();
}

void zlog(zlog_category_t* category, const char* file, size_t filelen,
          const char* func, size_t funclen, long line, int level,
          const char* format, ...) {
  if (!format) return;
  if (level < state().level.load(std::memory_order_relaxed)) return;
  std::string text;
  va_list ap;
  va_start(ap, format);
  // A line never carries more than LOG_TEXT_MAX bytes of its text: texts
  // can hold what clients sent, and a client must not fill the log (or
  // memory) with one message.
  char buf[LOG_TEXT_MAX + 1];
  int n = vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n > LOG_TEXT_MAX) {
    text.assign(buf, LOG_TEXT_MAX);
    text += " ... [" + std::to_string(n - LOG_TEXT_MAX) + " bytes not logged]";
  } else if (n > 0) {
    text.assign(buf, static_cast<size_t>(n));
  }

  if (category && category->raw) {
    emit(text);
    return;
  }

  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tm;
  localtime_r(&tv.tv_sec, &tm);
  char when[64];
  snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d.%03ld",
           tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
           tm.tm_sec, static_cast<long>(tv.tv_usec / 1000));
  std::string src = file ? std::string(file, filelen) : std::string("?");
  size_t slash = src.rfind('/');
  if (slash != std::string::npos) src.erase(0, slash + 1);
  const char* tag = zlog_get_mdc("tag");

  std::string out;
  out.reserve(text.size() + 96);
  out += when;
  out += ' ';
  out += level_name(level);
  out += " [";
  out += tag ? tag : "";
  out += "] ";
  out += src;
  out += ':';
  out += std::to_string(line);
  out += ' ';
  if (func) out.append(func, funclen);
  out += ": ";
  out += text;
  if (out.back() != '\n') out += '\n';
  emit(out);
}

void sdk_log_dump(const char* file, size_t filelen, const char* func,
                  size_t funclen, long line, const char* heading,
                  const void* data, size_t len) {
  std::string text = heading ? heading : "";
  const unsigned char* p = static_cast<const unsigned char*>(data);
  char hex[4];
  // Only what fits a line is turned into text.
  const size_t n_shown = std::min<size_t>(len, LOG_TEXT_MAX / 3);
  for (size_t i = 0; p && i < n_shown; i++) {
    snprintf(hex, sizeof hex, "%02x ", p[i]);
    text += hex;
  }
  if (n_shown < len) text += "... [" + std::to_string(len - n_shown) + " bytes not logged]";
  text += "\n\n";
  zlog(sdk_printf_rules, file, filelen, func, funclen, line, ZLOG_LEVEL_ERROR,
       "%s", text.c_str());
}
