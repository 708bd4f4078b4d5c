#include "http/http_upload.h"

#include "heap_trim.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <websocketpp/http/constants.hpp>

#include "board_root.h"
#include "device/device.h"
#include "http/report_bus.h"
#include "mio_file.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "thread/threadpool.h"

namespace {

thread_local const std::vector<std::string>* t_p_staged = nullptr;
thread_local uint64_t t_n_request = 0;
std::atomic<void (*)()> g_pf_end_seam{nullptr};

// Request that started the progress record now held (guarded by the
// record's lock); 0 when none.
uint64_t g_n_progress_owner = 0;

std::atomic<bool>& load_flag() { return Device::get_instance()->e_file_load_flag; }

}  // namespace

bool upload_staged_part(const char* p_name) {
  if (!t_p_staged || !p_name) return false;
  for (const auto& s : *t_p_staged)
    if (s == p_name) return true;
  return false;
}

void upload_set_current(const std::vector<std::string>* p_staged, uint64_t n_request) {
  t_p_staged = p_staged;
  t_n_request = p_staged ? n_request : 0;
}

namespace {
thread_local request_source_e t_e_source = REQUEST_SOURCE_INTERNAL;
}  // namespace

request_source_e request_source() { return t_e_source; }

const char* request_source_name(request_source_e e_source) {
  switch (e_source) {
    case REQUEST_SOURCE_HTTP: return "http";
    case REQUEST_SOURCE_CLOUD: return "cloud";
    case REQUEST_SOURCE_PEER: return "peer";
    default: return "internal";
  }
}

request_source_scope::request_source_scope(request_source_e e_source) : m_prev(t_e_source) {
  t_e_source = e_source;
}

request_source_scope::~request_source_scope() { t_e_source = m_prev; }

bool upload_part_name_allowed(const std::string& str_name) {
  return str_name == "config" || str_name == "file" || str_name == "interfaceIds";
}

multipart_stager::multipart_stager(const std::string& str_boundary) : m_boundary(str_boundary) {}

multipart_stager::~multipart_stager() {
  if (!m_b_complete) discard();
  if (m_fp) {
    flush();
    mio_closefile(m_fp);
    m_fp = nullptr;
  }
  release();
}

// Half a body stores nothing: no handler will read these parts.
void multipart_stager::discard() {
  if (m_fp) {
    mio_closefile(m_fp);
    m_fp = nullptr;
  }
  for (const auto& str_path : m_written) {
    if (remove(str_path.c_str()) == 0) LOGI(LOG_TRANSFER, "incomplete upload: %s removed", str_path.c_str());
  }
  m_written.clear();
  m_staged.clear();
  m_tmp_buf.clear();
}

void multipart_stager::release() {
  if (m_owns) {
    load_flag().store(false);
    m_owns = false;
  }
}

bool multipart_stager::is_boundary(const std::string& t) const {
  size_t b = m_boundary.size();
  return t.size() == b + 2 && t.compare(2, b, m_boundary) == 0;
}

bool multipart_stager::is_closing(const std::string& t) const {
  size_t b = m_boundary.size();
  return t.size() == b + 4 && t.compare(2, b, m_boundary) == 0 && t[b + 2] == '-' && t[b + 3] == '-';
}

void multipart_stager::feed(const char* p, size_t n) {
  size_t i = 0;
  while (i < n && m_state != SCAN_DONE) {
    const char* p_nl = static_cast<const char*>(memchr(p + i, '\n', n - i));
    size_t n_end = p_nl ? static_cast<size_t>(p_nl - p) : n;
    segment(p + i, n_end - i, p_nl != nullptr);
    i = p_nl ? n_end + 1 : n;
  }
}

void multipart_stager::segment(const char* p, size_t n, bool b_complete) {
  if (m_state == SCAN_DATA && m_line_long) {
    // m_line holds at most a "\r" that may belong to the line end.
    if (b_complete) {
      bool b_cr = n > 0 ? p[n - 1] == '\r' : m_line == "\r";
      if (n > 0) {
        write_data(m_line.data(), m_line.size());
        write_data(p, b_cr ? n - 1 : n);
      }
      m_line.clear();
      m_eol_hold = b_cr ? "\r\n" : "\n";
      m_line_long = false;
    } else {
      write_data(m_line.data(), m_line.size());
      m_line.clear();
      if (n > 0 && p[n - 1] == '\r') {
        write_data(p, n - 1);
        m_line = "\r";
      } else {
        write_data(p, n);
      }
    }
    return;
  }

  // A boundary line is at most boundary + 4 characters and a "\r".
  size_t n_hold = m_boundary.size() + 5;
  if (m_state == SCAN_DATA && m_line.empty() && b_complete) {
    // Whole line inside this read: written straight away unless it has
    // the length of a boundary line.
    size_t n_text = n > 0 && p[n - 1] == '\r' ? n - 1 : n;
    size_t b = m_boundary.size();
    if (n_text != b + 2 && n_text != b + 4) {
      write_data(m_eol_hold.data(), m_eol_hold.size());
      write_data(p, n_text);
      m_eol_hold = n_text < n ? "\r\n" : "\n";
      return;
    }
  }
  if (m_state == SCAN_DATA) {
    m_line.append(p, n);
    if (!b_complete && m_line.size() > n_hold) {
      write_data(m_eol_hold.data(), m_eol_hold.size());
      m_eol_hold.clear();
      bool b_cr = m_line.back() == '\r';
      write_data(m_line.data(), m_line.size() - (b_cr ? 1 : 0));
      m_line = b_cr ? "\r" : "";
      m_line_long = true;
      return;
    }
  } else {
    // Header lines are only looked at, never stored: keep a bounded head.
    const size_t n_header_max = 8192;
    size_t n_take = m_line.size() < n_header_max ? std::min(n, n_header_max - m_line.size()) : 0;
    m_line.append(p, n_take);
    if (n_take < n) m_line_over = true;
  }
  if (!b_complete) return;
  bool b_cr = !m_line.empty() && m_line.back() == '\r';
  if (b_cr) m_line.pop_back();
  std::string str_text;
  str_text.swap(m_line);
  handle_line(str_text, b_cr ? "\r\n" : "\n");
  m_line_over = false;
}

void multipart_stager::handle_line(const std::string& t, const char* p_eol) {
  bool b_bnd = !m_line_over && is_boundary(t);
  bool b_cls = !m_line_over && is_closing(t);
  switch (m_state) {
    case SCAN_PREAMBLE:
      if (!b_bnd && !b_cls) return;
      if (load_flag().exchange(true)) {
        LOGE(LOG_TRANSFER, "upload refused, another upload is running");
        throw websocketpp::http::exception("File transfer not acceptable",
                                           websocketpp::http::status_code::not_acceptable,
                                           "File transfer not acceptable");
      }
      m_owns = true;
      m_took = true;
      if (b_cls) {
        m_state = SCAN_DONE;
        release();
      } else {
        m_state = SCAN_HEADERS;
      }
      return;
    case SCAN_HEADERS:
    case SCAN_DATA:
      if (b_bnd || b_cls) {
        end_part();
        if (b_cls) {
          m_state = SCAN_DONE;
          release();
        } else {
          m_state = SCAN_HEADERS;
        }
        return;
      }
      if (m_state == SCAN_DATA) {
        write_data(m_eol_hold.data(), m_eol_hold.size());
        write_data(t.data(), t.size());
        m_eol_hold = p_eol;
        return;
      }
      if (t.empty()) {
        // End of the part's header block; a part without
        // Content-Disposition is scanned but not stored.
        m_state = SCAN_DATA;
        m_eol_hold.clear();
        return;
      }
      if (!m_part_open && t.compare(0, t.find(':'), "Content-Disposition") == 0) begin_part(t);
      return;
    case SCAN_DONE:
      return;
  }
}

// Value of key in a Content-Disposition line: " key=", then ";key=", then
// "key="; a quoted value runs to the next quote.
static std::string disposition_value(const std::string& line, const std::string& key) {
  size_t n = line.find(" " + key + "=");
  if (n != std::string::npos) {
    n += key.size() + 2;
  } else if ((n = line.find(";" + key + "=")) != std::string::npos) {
    n += key.size() + 2;
  } else if ((n = line.find(key + "=")) != std::string::npos) {
    n += key.size() + 1;
  } else {
    return "";
  }
  if (n < line.size() && line[n] == '"') {
    size_t e = line.find('"', n + 1);
    return e == std::string::npos ? "" : line.substr(n + 1, e - n - 1);
  }
  size_t e = line.find(';', n);
  std::string v = line.substr(n, e == std::string::npos ? std::string::npos : e - n);
  size_t a = v.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return v.substr(a, v.find_last_not_of(' ') - a + 1);
}

void multipart_stager::begin_part(const std::string& line) {
  m_part_open = true;
  // "name" must not match inside "filename": the first two searches look
  // for a separator before it.
  m_part_name = disposition_value(line, "name");
  if (!upload_part_name_allowed(m_part_name)) {
    LOGE(LOG_TRANSFER, "part \"%s\" not stored", m_part_name.c_str());
    return;
  }
  std::string str_dir = board_path(UPLOAD_DIR);
  if (!mio_directoryexist(str_dir.c_str())) mio_createdirectory(str_dir.c_str());
  std::string str_path = str_dir + m_part_name;
  m_fp = mio_openwritefile(str_path.c_str());
  if (!m_fp) {
    LOGE(LOG_TRANSFER, "cannot write %s, part dropped", str_path.c_str());
  } else if (std::find(m_written.begin(), m_written.end(), str_path) == m_written.end()) {
    m_written.push_back(str_path);
  }
  m_tmp_buf.clear();
}

void multipart_stager::write_data(const char* p, size_t n) {
  if (!m_fp || n == 0) return;
  m_tmp_buf.append(p, n);
  if (m_tmp_buf.size() > UPLOAD_FLUSH_BYTES) flush();
}

bool multipart_stager::flush() {
  if (!m_fp) return false;
  if (!m_tmp_buf.empty() && fwrite(m_tmp_buf.data(), 1, m_tmp_buf.size(), m_fp) != m_tmp_buf.size()) {
    LOGE(LOG_TRANSFER, "write of part \"%s\" failed, part dropped", m_part_name.c_str());
    mio_closefile(m_fp);
    m_fp = nullptr;
    m_tmp_buf.clear();
    return false;
  }
  m_tmp_buf.clear();
  return true;
}

void multipart_stager::end_part() {
  if (m_fp) {
    bool b_ok = flush();
    if (m_fp && mio_closefile(m_fp) != 0) b_ok = false;
    m_fp = nullptr;
    if (b_ok) m_staged.push_back(m_part_name);
  }
  m_part_open = false;
  m_part_name.clear();
  m_line_long = false;
  m_eol_hold.clear();
  m_tmp_buf.clear();
  std::string().swap(m_tmp_buf);
}

bool multipart_stager::finish() {
  if (m_state != SCAN_DONE && !m_line.empty() && !m_line_long) {
    // A closing boundary at the very end needs no line end.
    std::string t;
    t.swap(m_line);
    if (!t.empty() && t.back() == '\r') t.pop_back();
    if (is_closing(t) && m_state != SCAN_PREAMBLE) {
      end_part();
      m_state = SCAN_DONE;
      release();
    }
  }
  if (m_state == SCAN_DONE) {
    m_b_complete = true;
    return true;
  }
  discard();
  release();
  return false;
}

int32_t upload_progress_type(const std::string& str_uri) {
  if (str_uri == "/quelm/v1/system/auxiliary/tempfile/import") return 3;
  if (str_uri == "/quelm/v1/project-file/import") return 2;
  if (str_uri == "/quelm/v1/interface/irfile-import") return 1;
  return 0;
}

void upload_progress_hook(int32_t n_type, uint64_t n_remaining, uint64_t n_owner) {
  Device* p_dev = Device::get_instance();
  bool b_start = false;
  {
    std::lock_guard<std::mutex> lock(p_dev->st_file_ctl_state_lock);
    device_file_ctl_state_t& st = p_dev->st_file_ctl_state;
    if (st.state == 0) {
      st.type = n_type;
      st.size_sum = static_cast<uint32_t>(n_remaining);
      st.mode = 1;
      st.percent = st.subpercent = 0;
      st.state = 1;
      g_n_progress_owner = n_owner;
      b_start = true;
    } else if (g_n_progress_owner == n_owner && st.state == 1) {
      // Never wraps: bytes still expected above the start count give 0.
      uint64_t n_sum = st.size_sum;
      uint64_t n_pct = 0;
      if (n_sum > 0 && n_remaining < n_sum) n_pct = (n_sum - n_remaining) * 100 / n_sum;
      if (n_pct > 99) n_pct = 99;
      st.percent = st.subpercent = static_cast<int32_t>(n_pct);
    }
  }
  if (b_start) Threadpool::get_instance()->submit(&Device::report_file_import_rate);
}

void upload_progress_fail(uint64_t n_owner) {
  Device* p_dev = Device::get_instance();
  std::lock_guard<std::mutex> lock(p_dev->st_file_ctl_state_lock);
  device_file_ctl_state_t& st = p_dev->st_file_ctl_state;
  if (g_n_progress_owner != n_owner) return;
  g_n_progress_owner = 0;
  if (st.state != 1) return;
  // The failure values the import handlers report for their type.
  if (st.type == 2) {
    st.percent = st.subpercent = 80;
  } else if (st.type == 1) {
    st.percent = st.subpercent = 50;
  } else if (st.type == 3) {
    st.percent = st.subpercent = 40;
  }
  st.state = 4;
}

bool upload_progress_finish(int32_t n_mode, int32_t n_type, int32_t n_percent, int32_t n_state) {
  if (t_n_request == 0) return false;
  Device* p_dev = Device::get_instance();
  std::lock_guard<std::mutex> lock(p_dev->st_file_ctl_state_lock);
  device_file_ctl_state_t& st = p_dev->st_file_ctl_state;
  if (g_n_progress_owner != t_n_request || st.state != 1) return false;
  st.mode = n_mode;
  st.type = n_type;
  st.percent = st.subpercent = n_percent;
  st.state = n_state;
  return true;
}

void upload_progress_set_end_seam(void (*pf_seam)()) { g_pf_end_seam.store(pf_seam); }

static int32_t push_file_rate(int32_t n_percent, int32_t n_subpercent, int32_t n_mode, int32_t n_type,
                              int32_t n_state, uint32_t n_code) {
  mio_json* p_json = mio_json_createobject();
  if (!p_json) return -5;
  mio_json_additemtoobject(p_json, "percent", mio_json_createnumber(n_percent));
  mio_json_additemtoobject(p_json, "subpercent", mio_json_createnumber(n_subpercent));
  mio_json_additemtoobject(p_json, "mode", mio_json_createnumber(n_mode));
  mio_json_additemtoobject(p_json, "type", mio_json_createnumber(n_type));
  mio_json_additemtoobject(p_json, "state", mio_json_createnumber(n_state));
  mio_json_additemtoobject(p_json, "code", mio_json_createnumber(0));
  mio_json_additemtoobject(p_json, "message", mio_json_createstring("ok"));
  char* p_text = mio_json_printunformatted(p_json);
  mio_json_delete(p_json);
  if (!p_text) return -5;
  web_socket_send(reinterpret_cast<const int8_t*>(p_text), static_cast<uint32_t>(strlen(p_text)), n_code);
  LOGD(LOG_TRANSFER, "report : \n%s\n", p_text);
  mio_json_free(p_text);
  heap_trim();
  return 0;
}

int32_t Device::report_file_export_rate(int32_t n_percent, int32_t n_subpercent, int32_t n_mode,
                                        int32_t n_type, int32_t n_state, uint32_t n_code) {
  LOGD(LOG_TRANSFER, "start");
  int32_t n_ret = push_file_rate(n_percent, n_subpercent, n_mode, n_type, n_state, n_code);
  if (n_ret < 0) LOGE(LOG_TRANSFER, "error code %d", n_ret);
  return n_ret;
}

void Device::report_file_import_rate() {
  Device* p_dev = get_instance();
  LOGD(LOG_TRANSFER, "start");
  for (;;) {
    device_file_ctl_state_t st;
    {
      std::lock_guard<std::mutex> lock(p_dev->st_file_ctl_state_lock);
      st = p_dev->st_file_ctl_state;
    }
    int32_t n_ret = push_file_rate(st.percent, st.subpercent, st.mode, st.type, st.state,
                                   FILE_RATE_REPORT_CODE);
    if (n_ret < 0) LOGE(LOG_TRANSFER, "error code %d", n_ret);
    if (n_ret < 0 || st.state != 1 || st.percent >= 100) {
      LOGI(LOG_TRANSFER, "report_file_import_rate exit type:%d mode:%d ###", st.type, st.mode);
      if (void (*pf_seam)() = g_pf_end_seam.load()) pf_seam();
      std::lock_guard<std::mutex> lock(p_dev->st_file_ctl_state_lock);
      p_dev->st_file_ctl_state = device_file_ctl_state_t();
      g_n_progress_owner = 0;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}
