// A sink that keeps every record the library logs (level and text).
#pragma once
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "hal_log.h"

namespace bkfake {

struct Log_line {
  int level;
  std::string text;
};

class Log_recorder {
 public:
  static Log_recorder& get() {
    // Never destroyed: listeners that never end still log during exit.
    static Log_recorder* r = new Log_recorder;
    return *r;
  }
  // Installs the sink once per process (sink slots are never freed).
  void install() {
    std::lock_guard<std::mutex> l(m_);
    if (!installed_) installed_ = log_add_callback(&Log_recorder::sink, this, LOG_LVL_TRACE) == 0;
  }
  std::vector<Log_line> lines() {
    std::lock_guard<std::mutex> l(m_);
    return lines_;
  }
  void clear() {
    std::lock_guard<std::mutex> l(m_);
    lines_.clear();
  }
  bool has(int level, const std::string& text) {
    for (const Log_line& x : lines())
      if (x.level == level && x.text == text) return true;
    return false;
  }
  int count(const std::string& text) {
    int n = 0;
    for (const Log_line& x : lines()) n += x.text == text;
    return n;
  }

 private:
  static void sink(log_event* ev) {
    char buf[1024];
    vsnprintf(buf, sizeof buf, ev->fmt, ev->ap);
    auto* self = static_cast<Log_recorder*>(ev->udata);
    std::lock_guard<std::mutex> l(self->m_);
    self->lines_.push_back(Log_line{ev->level, buf});
  }
  std::mutex m_;
  bool installed_ = false;
  std::vector<Log_line> lines_;
};

}  // namespace bkfake
