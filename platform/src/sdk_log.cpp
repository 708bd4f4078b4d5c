// Small logger with the zlog calls the service makes: two categories, a
// per-thread context, size-based rotation. See zlog.h for the configuration.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "board_root.h"
#include "mio_file.h"
#include "sdk_log.h"
#include "spin_lock.h"

struct zlog_category_s {
  bool raw;  // dump category: text as given, no prefix
};

static zlog_category_s g_rules_cat{false};
static zlog_category_s g_printf_cat{true};
zlog_category_t* sdk_log_rules = &g_rules_cat;
zlog_category_t* sdk_printf_rules = &g_printf_cat;

namespace {

struct log_state_t {
  // Lock order: flush, then lock. `lock` guards the pending lines and is
  // held only to append or take them; `flush` is held by the one thread
  // writing them out (and for the file's set-up, rotation and close).
  std::mutex flush;
  std::mutex lock;
  int fd = -1;  // -1: standard error
  std::string path;
  // Read without the lock so that a filtered call costs no lock.
  std::atomic<int> level{ZLOG_LEVEL_DEBUG};
  long max_size = 1048576;
  int keep = 3;
  long size = 0;
  // Lines not yet written: their bytes, and where each one ends.
  std::string pending;
  std::vector<size_t> ends;
  uint64_t n_queued = 0;  // under lock
  // Read over and over by callers waiting for their line: on a cache line
  // of their own, apart from the pending lines that every caller appends to.
  alignas(64) std::atomic<uint64_t> n_written{0};
  std::atomic<bool> writing{false};  // a thread is writing out
  std::mutex wait_lock;
  std::condition_variable written_cv;
  std::atomic<int> n_waiting{0};
};

log_state_t* state_ptr();

log_state_t* make_state() {
  log_state_t* s = new log_state_t;  // never destroyed: logging may run at exit
  // A child forked while another thread writes a line must not inherit a
  // held lock.
  pthread_atfork(
      [] {
        state_ptr()->flush.lock();
        state_ptr()->lock.lock();
      },
      [] {
        state_ptr()->lock.unlock();
        state_ptr()->flush.unlock();
      },
      [] {
        // The child's only thread writes for itself; the parent writes
        // what was pending.
        log_state_t& c = *state_ptr();
        c.writing.store(false);
        c.pending.clear();
        c.ends.clear();
        c.n_written.store(c.n_queued);
        state_ptr()->lock.unlock();
        state_ptr()->flush.unlock();
      });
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

// Called with the flush lock held.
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

// Called with the flush lock held: one batch of whole lines, rotating
// before a line that would take the file past its size.
void write_lines(log_state_t& s, const std::string& bytes, const std::vector<size_t>& ends) {
  size_t n_from = 0, n_begin = 0;
  for (size_t n_end : ends) {
    const long n_len = static_cast<long>(n_end - n_from);
    if (s.fd >= 0 && s.max_size > 0 && (s.size > 0 || n_from > n_begin) &&
        s.size + static_cast<long>(n_from - n_begin) + n_len > s.max_size) {
      write_all(s.fd, bytes.data() + n_begin, n_from - n_begin);
      s.size += static_cast<long>(n_from - n_begin);
      n_begin = n_from;
      rotate(s);
    }
    n_from = n_end;
  }
  const int fd = s.fd >= 0 ? s.fd : STDERR_FILENO;
  write_all(fd, bytes.data() + n_begin, n_from - n_begin);
  if (s.fd >= 0) s.size += static_cast<long>(n_from - n_begin);
}

// Group commit: the line joins the pending ones with a number; one thread
// at a time writes out everything pending, in order, and callers whose
// line another thread is writing wait for that write (woken together), so
// a line is out before its caller returns and threads logging together
// share one write instead of queueing for one each.
void emit(const char* p_text, size_t n_len) {
  log_state_t& s = state();
  uint64_t n_mine;
  {
    spin_lock_guard guard(s.lock);
    s.pending.append(p_text, n_len);
    s.ends.push_back(s.pending.size());
    n_mine = ++s.n_queued;
  }
  thread_local std::string t_batch;
  thread_local std::vector<size_t> t_ends;
  for (;;) {
    if (s.n_written.load(std::memory_order_acquire) >= n_mine) return;
    bool b_idle = false;
    // Tried only when nobody writes: a failing exchange still takes the
    // line away from the writer and from every other waiting caller.
    if (!s.writing.load(std::memory_order_relaxed) && s.writing.compare_exchange_strong(b_idle, true)) {
      std::lock_guard<std::mutex> writer(s.flush);
      for (;;) {
        uint64_t n_last;
        {
          spin_lock_guard guard(s.lock);
          if (s.pending.empty()) break;
          t_batch.swap(s.pending);
          t_ends.swap(s.ends);
          n_last = s.n_queued;
        }
        write_lines(s, t_batch, t_ends);
        t_batch.clear();
        t_ends.clear();
        {
          spin_lock_guard guard(s.wait_lock);
          s.n_written.store(n_last, std::memory_order_release);
        }
        if (s.n_waiting.load() > 0) s.written_cv.notify_all();
      }
      // Keep the buffers of a burst, not of a rare flood.
      if (t_batch.capacity() > 262144) std::string().swap(t_batch);
      {
        spin_lock_guard guard(s.wait_lock);
        s.writing.store(false);
      }
      if (s.n_waiting.load() > 0) s.written_cv.notify_all();
      continue;
    }
    // A write takes microseconds: wait for it on the processor for a few,
    // then yield a while rather than sleep, and sleep only on a slow one
    // (a slow disk, a writer pre-empted).
    auto done = [&] { return s.n_written.load() >= n_mine || !s.writing.load(); };
    for (int i = 0; i < 128 && !done(); ++i) spin_relax();
    for (int i = 0; i < 256 && !done(); ++i) sched_yield();
    if (done()) continue;
    std::unique_lock<std::mutex> wait(s.wait_lock);
    ++s.n_waiting;
    s.written_cv.wait(wait, done);
    --s.n_waiting;
  }
}

void emit(const std::string& text) { emit(text.data(), text.size()); }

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
    std::lock_guard<std::mutex> guard(s.flush);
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

  std::lock_guard<std::mutex> guard(s.flush);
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
  std::lock_guard<std::mutex> guard(s.flush);
  close_locked(s);
}

// "tag" is set before every line, filtered or not: kept beside the map.
thread_local std::string t_tag;
thread_local bool t_has_tag = false;

int zlog_put_mdc(const char* key, const char* value) {
  if (!key) return -1;
  if (std::strcmp(key, "tag") == 0) {
    t_tag.assign(value ? value : "");
    t_has_tag = true;
    return 0;
  }
  t_mdc[key] = value ? value : "";
  return 0;
}

const char* zlog_get_mdc(const char* key) {
  if (!key) return nullptr;
  if (std::strcmp(key, "tag") == 0) return t_has_tag ? t_tag.c_str() : nullptr;
  auto it = t_mdc.find(key);
  return it == t_mdc.end() ? nullptr : it->second.c_str();
}

void zlog(zlog_category_t* category, const char* file, size_t filelen,
          const char* func, size_t funclen, long line, int level,
          const char* format, ...) {
  if (!format) return;
  if (level < state().level.load(std::memory_order_relaxed)) return;
  va_list ap;
  va_start(ap, format);
  // A line never carries more than LOG_TEXT_MAX bytes of its text: texts
  // can hold what clients sent, and a client must not fill the log (or
  // memory) with one message.
  char buf[LOG_TEXT_MAX + 1];
  int n = vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  const size_t n_text = n > LOG_TEXT_MAX ? LOG_TEXT_MAX : n > 0 ? static_cast<size_t>(n) : 0;
  const std::string str_cut =
      n > LOG_TEXT_MAX ? " ... [" + std::to_string(n - LOG_TEXT_MAX) + " bytes not logged]" : std::string();

  if (category && category->raw) {
    if (str_cut.empty()) {
      emit(buf, n_text);
    } else {
      emit(std::string(buf, n_text) + str_cut);
    }
    return;
  }

  struct timeval tv;
  gettimeofday(&tv, nullptr);
  // The date and time to the second, converted once a second per thread
  // (the conversion takes the C library's time-zone lock).
  thread_local time_t t_sec = -1;
  thread_local char t_when[32];
  thread_local size_t t_when_len = 0;
  if (tv.tv_sec != t_sec) {
    struct tm tm;
    localtime_r(&tv.tv_sec, &tm);
    const int n_when = snprintf(t_when, sizeof t_when, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    t_when_len = n_when > 0 ? std::min(static_cast<size_t>(n_when), sizeof t_when - 1) : 0;
    t_sec = tv.tv_sec;
  }
  const long n_ms = static_cast<long>(tv.tv_usec / 1000);
  const char arr_ms[4] = {'.', static_cast<char>('0' + n_ms / 100), static_cast<char>('0' + n_ms / 10 % 10),
                          static_cast<char>('0' + n_ms % 10)};
  const char* p_src = file ? file : "?";
  size_t n_src = file ? filelen : 1;
  for (size_t i = n_src; i > 0; --i) {
    if (p_src[i - 1] == '/') {
      p_src += i;
      n_src -= i;
      break;
    }
  }
  const char* tag = zlog_get_mdc("tag");
  char arr_line[24];
  const int n_line = snprintf(arr_line, sizeof arr_line, "%ld", line);

  // One buffer per thread, kept between lines.
  thread_local std::string t_out;
  std::string& out = t_out;
  out.clear();
  out.append(t_when, t_when_len);
  out.append(arr_ms, 4);
  out += ' ';
  out += level_name(level);
  out += " [";
  if (tag) out += tag;
  out += "] ";
  out.append(p_src, n_src);
  out += ':';
  out.append(arr_line, n_line > 0 ? static_cast<size_t>(n_line) : 0);
  out += ' ';
  if (func) out.append(func, funclen);
  out += ": ";
  out.append(buf, n_text);
  out += str_cut;
  if (out.back() != '\n') out += '\n';
  emit(out);
  if (out.capacity() > 2 * (LOG_TEXT_MAX + 256)) std::string().swap(out);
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
