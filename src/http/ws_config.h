// WebSocket++ set-up of the two web servers: the library's request reader
// extended by upload staging and the query conversion, its response by
// file bodies, and the servers' limits.
#pragma once
#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include "address_share.h"
#include "board_root.h"
#include "http/http_upload.h"
#include "http/uri_convert.h"
#include "http/web_log.h"
#include "http/web_guard.h"
#include "log_limit.h"
#include "mio_file.h"
#include "sdk_log.h"

// Server limits.
#define WEB_READ_SIZE 65535
// A WebSocket message is only answered, never used: a few KB are plenty.
#define WEB_WS_MESSAGE_MAX 8192
#define WEB_CONNECTIONS_MAX 50
// WebSocket connections one client address may hold of them: idle report
// listeners are normal, so one host could otherwise take every slot.
#define WEB_CONNECTIONS_PER_ADDRESS_MAX (WEB_CONNECTIONS_MAX / 4)
// And the IPv6 addresses of one /64 together (see web_address_group).
#define WEB_CONNECTIONS_PER_GROUP_MAX (WEB_CONNECTIONS_MAX / 2)
// Bytes of a client's message or body that a log line may carry.
#define WEB_LOG_PAYLOAD_PREFIX 128
// Bytes held in memory by request bodies of all connections together; a
// body that would pass it is answered 503 before more is read.
#define WEB_BODIES_MEM_MAX (64u * 1024u * 1024u)

inline size_t web_bodies_mem_max() {
  static const size_t s_n = static_cast<size_t>(test_hook_bound("CTRLHUB_TEST_WEB_BODIES_MEM", WEB_BODIES_MEM_MAX));
  return s_n;
}

// Of them, the declared bodies of one client address: a quarter (one
// largest body at the shipped bound), so a host that trickles its bodies
// cannot refuse everyone else's.
inline size_t web_bodies_address_max() { return web_bodies_mem_max() / 4; }
// And those of the IPv6 addresses of one /64 together: a half.
inline size_t web_bodies_group_max() { return web_bodies_mem_max() / 2; }

// Declared body bytes of the requests now read, by client address and by
// client group.
inline address_share& web_bodies_by_address() {
  static address_share s_shares;
  return s_shares;
}
inline address_share& web_bodies_by_group() {
  static address_share s_shares;
  return s_shares;
}

// A "Content-Length" value (RFC 9112 6.3): one decimal number, or a list of
// the same number repeated (as a proxy that joins duplicate fields makes
// it; the library joins them with ", " too). CL_BAD for anything else:
// signs, hexadecimal, blanks inside, differing values, an empty one.
enum content_length_e { CL_OK, CL_BAD, CL_TOO_LARGE };

inline content_length_e web_content_length(const std::string& str_value, size_t n_max, size_t* p_len) {
  std::string str_first;
  size_t n_at = 0;
  for (;;) {
    size_t n_end = str_value.find(',', n_at);
    if (n_end == std::string::npos) n_end = str_value.size();
    size_t a = n_at, b = n_end;
    while (a < b && (str_value[a] == ' ' || str_value[a] == '\t')) a++;
    while (b > a && (str_value[b - 1] == ' ' || str_value[b - 1] == '\t')) b--;
    if (a == b) return CL_BAD;
    for (size_t i = a; i < b; i++)
      if (str_value[i] < '0' || str_value[i] > '9') return CL_BAD;
    const std::string str_item = str_value.substr(a, b - a);
    if (str_first.empty()) {
      str_first = str_item;
    } else if (str_item != str_first) {
      return CL_BAD;
    }
    if (n_end == str_value.size()) break;
    n_at = n_end + 1;
  }
  size_t n_len = 0;
  for (char c : str_first) {
    const size_t n_digit = static_cast<size_t>(c - '0');
    if (n_len > (n_max - n_digit) / 10) return CL_TOO_LARGE;
    n_len = n_len * 10 + n_digit;
  }
  *p_len = n_len;
  return CL_OK;
}

// The field lines of a request head as they arrive, for what the library's
// reader would take (RFC 9112 5.1, 5.2): a blank between a field name and
// its colon and a line folded onto the one before (obs-fold) are refused,
// and an empty "Content-Length" is noted, which the library would drop in
// favour of another field's value.
class web_field_lines {
 public:
  enum verdict_e { FL_OK, FL_BLANK_BEFORE_COLON, FL_FOLDED };

  verdict_e feed(const char* p, size_t n) {
    for (size_t i = 0; i < n; i++) {
      const char c = p[i];
      if (m_b_line_start) {
        m_b_line_start = false;
        if (c == ' ' || c == '\t') return FL_FOLDED;
        m_n_state = NAME;
        m_str_name.clear();
        m_b_value = false;
      }
      if (c == '\n' && m_c_prev == '\r') {
        if (m_n_state == VALUE && !m_b_value && m_str_name == "content-length") m_b_empty_length = true;
        m_b_line_start = true;
        m_n_state = OTHER;
      } else if (m_n_state == NAME) {
        if (c == ':') {
          m_n_state = VALUE;
        } else if (c == ' ' || c == '\t') {
          return FL_BLANK_BEFORE_COLON;
        } else if (m_str_name.size() < sizeof("content-length")) {
          m_str_name += static_cast<char>(tolower(static_cast<unsigned char>(c)));
        }
      } else if (m_n_state == VALUE && c != ' ' && c != '\t' && c != '\r') {
        m_b_value = true;
      }
      m_c_prev = c;
    }
    return FL_OK;
  }

  bool empty_length() const { return m_b_empty_length; }

 private:
  enum { OTHER, NAME, VALUE } m_n_state = OTHER;  // the request line is OTHER
  bool m_b_line_start = false;
  bool m_b_value = false;
  bool m_b_empty_length = false;
  char m_c_prev = 0;
  std::string m_str_name;  // lower case, cut past the length of "content-length"
};

inline uint64_t web_next_request_id() {
  static std::atomic<uint64_t> s_n_id{0};
  return ++s_n_id;
}

// Request reader. b_staging: the HTTP API server's, which holds a body in
// memory within its limits and stages multipart bodies to files. The
// report server's (18103) passes no request to a route: it reads a body
// and drops it, so its bodies take no memory.
template <bool b_staging>
class hub_request : public websocketpp::http::parser::request {
 public:
  typedef hub_request type;
  typedef websocketpp::lib::shared_ptr<type> ptr;

  hub_request() : m_n_id(web_next_request_id()), m_p_activity(std::make_shared<web_activity>()) {}
  ~hub_request() {
    // The staging (and with it the upload flag) goes first.
    m_stager.reset();
    if (m_b_progress) upload_progress_fail(m_n_id);
    m_p_activity->body.release();
    web_bodies_by_address().give_back(m_str_peer, m_n_share_held);
    web_bodies_by_group().give_back(m_str_group, m_n_share_held);
  }

  // Where the connection guard learns how far the request has come (set
  // before the first read).
  void set_activity(std::shared_ptr<web_activity> p_act) const { m_p_activity = std::move(p_act); }
  // A request no guard watches has one of its own, which makes no room.
  const std::shared_ptr<web_activity>& activity() const { return m_p_activity; }
  // The client's address, whose share of the body bytes this request uses
  // with its group's (empty: not known, only the bound of all bodies holds).
  void set_peer(std::string str_addr) const {
    m_str_group = str_addr.empty() ? std::string() : web_address_group(str_addr);
    m_str_peer = std::move(str_addr);
  }
  const std::string& peer() const { return m_str_peer; }

  size_t consume(char const* p_buf, size_t n_len) {
    if (m_b_ready) return 0;
    const uint64_t n_body_before = m_n_body_bytes;
    size_t n_used = 0;
    try {
      n_used = consume_bytes(p_buf, n_len);
    } catch (const websocketpp::http::exception&) {
      // Refused before the request was read whole: the client may still
      // be sending, and is to read the answer rather than a reset. The
      // server ends this connection, not its client.
      m_p_activity->refused();
      m_p_activity->b_linger.store(true);
      m_p_activity->touch(web_activity::ANSWER);
      throw;
    }
    if (m_b_head_done && !m_b_ready)
      m_p_activity->body.read(m_n_body_bytes - n_body_before, m_p_activity->served_now());
    m_p_activity->moved(n_used);
    // Read whole: its answer is made and written from here on.
    m_p_activity->touch(m_b_ready ? web_activity::ANSWER : m_b_head_done ? web_activity::BODY : web_activity::HEAD);
    return n_used;
  }

  bool ready() const { return m_b_ready; }

  std::string get_uri_header() const { return ::get_uri_header(get_uri()); }
  std::string get_uri_body() const { return ::get_uri_body(get_uri()); }

  // Parts this request stored, in order.
  const std::vector<std::string>& staged_parts() const {
    static const std::vector<std::string> s_none;
    return m_stager ? m_stager->staged() : s_none;
  }
  uint64_t request_id() const { return m_n_id; }
  bool progress_started() const { return m_b_progress; }

 private:
  size_t consume_bytes(char const* p_buf, size_t n_len);

  // Offset just past the "\r\n\r\n" that ends the head, 0 when not in
  // this read; the end may straddle the previous read.
  size_t find_head_end(const char* p, size_t n) const {
    std::string str_probe(m_arr_tail, m_n_tail);
    str_probe.append(p, n < 3 ? n : 3);
    size_t n_at = str_probe.find("\r\n\r\n");
    if (n_at != std::string::npos) return n_at + 4 - m_n_tail;
    static const char s_delim[] = "\r\n\r\n";
    const char* p_hit = std::search(p, p + n, s_delim, s_delim + 4);
    return p_hit == p + n ? 0 : static_cast<size_t>(p_hit - p) + 4;
  }

  void keep_tail(const char* p, size_t n) {
    std::string s(m_arr_tail, m_n_tail);
    s.append(p, n);
    m_n_tail = s.size() < 3 ? s.size() : 3;
    memcpy(m_arr_tail, s.data() + s.size() - m_n_tail, m_n_tail);
  }

  [[noreturn]] static void bad_request(const char* p_why) {
    throw websocketpp::http::exception(p_why, websocketpp::http::status_code::bad_request, p_why);
  }

  // Head bytes before the library reads them.
  void check_field_lines(const char* p, size_t n) {
    switch (m_fields.feed(p, n)) {
      case web_field_lines::FL_OK:
        return;
      case web_field_lines::FL_BLANK_BEFORE_COLON:
        bad_request("Blank before a header colon");
      case web_field_lines::FL_FOLDED:
        bad_request("Folded header line");
    }
  }

  // The body's length from "Content-Length" alone (the library reads the
  // value's prefix): 400 for a value that is not one number (an empty
  // field among others too), and for one beside "Transfer-Encoding", which
  // could frame the body otherwise for another reader. The library ends the
  // connection after the answer.
  void check_framing() {
    const auto& headers = get_headers();
    const auto it_cl = headers.find("Content-Length");
    if (it_cl == headers.end()) return;
    if (headers.find("Transfer-Encoding") != headers.end()) bad_request("Content-Length beside Transfer-Encoding");
    if (m_fields.empty_length()) bad_request("Invalid Content-Length");
    size_t n_len = 0;
    switch (web_content_length(it_cl->second, m_body_bytes_max, &n_len)) {
      case CL_OK:
        m_body_bytes_needed = n_len;
        return;
      case CL_TOO_LARGE:
        throw websocketpp::http::exception("HTTP message body too large",
                                           websocketpp::http::status_code::request_entity_too_large,
                                           "HTTP message body too large");
      case CL_BAD:
        break;
    }
    bad_request("Invalid Content-Length");
  }

  void analyse_head() {
    // Field names are matched in any letter case.
    const std::string& str_ct = get_header("Content-Type");
    std::string str_media = str_ct.substr(0, str_ct.find(';'));
    trim(str_media);
    std::string str_boundary = boundary_of(str_ct);
    if (b_staging && str_media == "multipart/form-data" && !str_boundary.empty()) {
      m_stager.reset(new multipart_stager(str_boundary));
      m_n_progress_type = upload_progress_type(get_uri());
      return;
    }
    if (m_body_bytes_needed > HTTP_BODY_MEM_MAX)
      throw websocketpp::http::exception("HTTP message body too large",
                                         websocketpp::http::status_code::request_entity_too_large,
                                         "HTTP message body too large");
    if (b_staging) reserve_share();
  }

  static void trim(std::string& s) {
    size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) {
      s.clear();
      return;
    }
    s = s.substr(a, s.find_last_not_of(' ') - a + 1);
  }

  // "boundary" parameter of a Content-Type value; a quoted one without its
  // quotation marks.
  static std::string boundary_of(const std::string& str_ct) {
    size_t n_semi = str_ct.find(';');
    if (n_semi == std::string::npos) return "";
    std::string str_lower = str_ct;
    for (auto& c : str_lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    size_t n_at = str_lower.find("boundary=", n_semi);
    if (n_at == std::string::npos) return "";
    std::string str_value = str_ct.substr(n_at + 9);
    trim(str_value);
    if (!str_value.empty() && str_value[0] == '"') {
      size_t n_q = str_value.find('"', 1);
      return n_q == std::string::npos ? "" : str_value.substr(1, n_q - 1);
    }
    str_value = str_value.substr(0, str_value.find(';'));
    trim(str_value);
    return str_value;
  }

  size_t take_body(const char* p, size_t n) {
    if (n > m_body_bytes_needed) n = m_body_bytes_needed;
    m_n_body_bytes += n;
    if (m_stager) {
      m_stager->feed(p, n);
    } else if (b_staging) {
      hold_body_bytes(n);
      m_body.append(p, n);
    }
    m_body_bytes_needed -= n;
    if (m_body_bytes_needed == 0) {
      if (m_stager && !m_stager->finish()) fail_incomplete();
      m_b_ready = true;
    }
    return n;
  }

  // The whole declared body against the share of the client's address,
  // before any of it is read: a newer body of that address is refused, not
  // one it already half sent.
  void reserve_share() {
    if (m_str_peer.empty() || m_body_bytes_needed == 0) return;
    size_t n_held = 0;
    const char* p_whose = m_str_peer.c_str();
    size_t n_share = web_bodies_address_max();
    if (web_bodies_by_address().take(m_str_peer, m_body_bytes_needed, n_share, &n_held)) {
      n_share = web_bodies_group_max();
      if (web_bodies_by_group().take(m_str_group, m_body_bytes_needed, n_share, &n_held)) {
        m_n_share_held = m_body_bytes_needed;
        return;
      }
      web_bodies_by_address().give_back(m_str_peer, m_body_bytes_needed);
      p_whose = m_str_group.c_str();
    }
    static log_limit s_note;
    uint64_t n_count = 0;
    if (s_note.note(&n_count))
      LOGE(LOG_CENTRAL_CTRL,
           "request bodies of %s hold %lu bytes, %lu more would pass its share of %lu: request refused with 503, "
           "%lu refused since the last note", p_whose, static_cast<unsigned long>(n_held),
           static_cast<unsigned long>(m_body_bytes_needed), static_cast<unsigned long>(n_share),
           static_cast<unsigned long>(n_count));
    throw websocketpp::http::exception("Request bodies of this client address fill its share",
                                       websocketpp::http::status_code::service_unavailable,
                                       "Server busy, try again");
  }

  // Counts n more body bytes against the bound of all connections. At the
  // bound the body still coming with the least progress lately makes room,
  // as at the connection bounds (its connection is closed).
  void hold_body_bytes(size_t n) {
    if (n == 0) return;
    while (web_bodies_held().load() + n > web_bodies_mem_max() && m_p_activity->fn_body_room &&
           m_p_activity->fn_body_room()) {
    }
    const size_t n_before = web_bodies_held().load();
    m_p_activity->body.hold(n);
    if (n_before + n <= web_bodies_mem_max()) return;
    static log_limit s_note;
    uint64_t n_count = 0;
    if (s_note.note(&n_count))
      LOGE(LOG_CENTRAL_CTRL, "request bodies hold %lu bytes (limit %lu): request refused with 503, %lu refused "
           "since the last note", static_cast<unsigned long>(n_before), static_cast<unsigned long>(web_bodies_mem_max()),
           static_cast<unsigned long>(n_count));
    throw websocketpp::http::exception("Request bodies of other clients fill the server",
                                       websocketpp::http::status_code::service_unavailable,
                                       "Server busy, try again");
  }

  // Once the request line came in an earlier read: an upload that took the
  // flag in this read gets its record and report task, before its handler
  // runs. A request read whole in the read that brought its request line
  // gets none.
  void progress_start_late() {
    if (m_b_progress || !m_stager || !m_stager->took_upload() || !m_n_progress_type) return;
    upload_progress_hook(m_n_progress_type, m_body_bytes_needed, m_n_id);
    m_b_progress = true;
  }

  // A multipart body that ended without its closing boundary: no handler
  // runs on half a file.
  [[noreturn]] void fail_incomplete() {
    if (m_b_progress) {
      upload_progress_fail(m_n_id);
      m_b_progress = false;
    }
    throw websocketpp::http::exception("Multipart body without closing boundary",
                                       websocketpp::http::status_code::bad_request,
                                       "Multipart body without closing boundary");
  }

  bool m_b_head_done = false;
  bool m_b_ready = false;
  char m_arr_tail[3] = {0, 0, 0};
  size_t m_n_tail = 0;
  std::unique_ptr<multipart_stager> m_stager;
  int32_t m_n_progress_type = 0;
  bool m_b_progress = false;
  uint64_t m_n_id;
  size_t m_n_share_held = 0;  // reserved in web_bodies_by_address() for m_str_peer, by_group() for m_str_group
  mutable std::string m_str_peer;
  mutable std::string m_str_group;
  uint64_t m_n_body_bytes = 0;  // body bytes taken so far
  web_field_lines m_fields;
  mutable std::shared_ptr<web_activity> m_p_activity;
};

template <bool b_staging>
size_t hub_request<b_staging>::consume_bytes(char const* p_buf, size_t n_len) {
  if (m_b_head_done) {
    if (m_stager && m_stager->owns_upload() && m_n_progress_type) {
      upload_progress_hook(m_n_progress_type, m_body_bytes_needed, m_n_id);
      m_b_progress = true;
    }
    const size_t n_taken = take_body(p_buf, n_len);
    progress_start_late();
    return n_taken;
  }
  const bool b_uri_known = !get_uri().empty();
  size_t n_end = find_head_end(p_buf, n_len);
  check_field_lines(p_buf, n_end == 0 ? n_len : n_end);
  if (n_end == 0) {
    websocketpp::http::parser::request::consume(p_buf, n_len);
    keep_tail(p_buf, n_len);
    return n_len;
  }
  try {
    websocketpp::http::parser::request::consume(p_buf, n_end);
  } catch (const websocketpp::http::exception& e) {
    // The library's 413 comes of reading the length's prefix: a value that
    // is no length at all is answered as such.
    if (e.m_error_code == websocketpp::http::status_code::request_entity_too_large) check_framing();
    throw;
  }
  m_b_head_done = true;
  check_framing();
  analyse_head();
  if (m_body_bytes_needed == 0) {
    if (m_stager && !m_stager->finish()) fail_incomplete();
    m_b_ready = true;
    return n_end;
  }
  const size_t n_taken = take_body(p_buf + n_end, n_len - n_end);
  if (b_uri_known) progress_start_late();
  return n_end + n_taken;
}

// Response that can carry a file as its body (sent chunk by chunk by the
// download writer instead of the library's one-buffer write).
class file_response : public websocketpp::http::parser::response {
 public:
  typedef file_response type;
  typedef websocketpp::lib::shared_ptr<type> ptr;

  // A later plain body replaces a file body.
  void set_body(std::string const& str_value) {
    m_is_raw_file = false;
    websocketpp::http::parser::response::set_body(str_value);
  }

  // The file at the board path of str_path becomes the body; a missing file
  // (or an empty path) gives an ordinary empty body.
  void set_file_body(const std::string& str_path) {
    m_is_raw_file = false;
    std::string str_file = str_path.empty() ? "" : board_path(str_path);
    if (str_file.empty() || !mio_fileexist(str_file.c_str())) {
      remove_header("Content-Length");
      set_body("");
      return;
    }
    append_header("Transfer-Encoding", "chunked");
    append_header("Content-Type", "application/octet-stream; charset=UTF-8");
    set_body("");
    remove_header("Content-Length");
    m_raw_file_path = str_file;
    m_is_raw_file = true;
  }

  bool is_raw_file() const { return m_is_raw_file; }
  const std::string& raw_file_path() const { return m_raw_file_path; }

  // The library writes raw(); a file body has been written by then.
  std::string raw() const {
    return m_is_raw_file ? std::string() : websocketpp::http::parser::response::raw();
  }

  // Status line, header lines and the end of the head.
  std::string raw_file_header() const {
    std::string s = get_version() + " " + std::to_string(static_cast<int>(get_status_code())) + " " +
                    get_status_msg() + "\r\n";
    return s + raw_headers() + "\r\n";
  }
  static std::string trunked_end_body() { return "0\r\n\r\n"; }

 private:
  bool m_is_raw_file = false;
  std::string m_raw_file_path;
};

// The plain socket of both servers, with a lingering close: a connection
// whose request was refused before it was read whole (406, 503, 413, 400)
// shuts its sending side after the answer and reads and drops what the
// client still sends, until the client closes or WEB_LINGER_MS have
// passed. Closed at once, the unread bytes would make the kernel answer
// with a reset, and a client still sending would lose the answer.
struct web_socket {
  class connection : public websocketpp::transport::asio::basic_socket::connection {
   public:
    typedef connection type;
    typedef websocketpp::lib::shared_ptr<type> ptr;
    typedef websocketpp::transport::asio::basic_socket::connection base;

    void set_linger_source(std::shared_ptr<web_activity> p_act) { m_p_act = std::move(p_act); }

    // Closed by the guard: no lingering (any more), so that a connection
    // it no longer counts holds no descriptor.
    void cut_linger() {
      m_b_cut = true;
      if (!m_p_timer) return;
      boost::system::error_code ec;
      m_p_timer->cancel();
      get_socket().cancel(ec);
    }

   protected:
    void async_shutdown(websocketpp::transport::asio::socket::shutdown_handler h) {
      if (m_b_cut || !m_p_act || !m_p_act->b_linger.load()) {
        base::async_shutdown(h);
        return;
      }
      boost::system::error_code ec;
      get_socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
      if (ec) {
        h(ec);
        return;
      }
      m_p_drain.reset(new char[WEB_LINGER_READ]);
      m_p_timer = std::make_shared<boost::asio::steady_timer>(get_socket().get_executor(),
                                                              std::chrono::milliseconds(WEB_LINGER_MS));
      auto p_self = get_shared();
      m_p_timer->async_wait([this, p_self](const boost::system::error_code& ec_timer) {
        boost::system::error_code ec_cancel;
        if (!ec_timer) get_socket().cancel(ec_cancel);
      });
      drain(h, p_self);
    }

   private:
    static const size_t WEB_LINGER_READ = 4096;

    void drain(websocketpp::transport::asio::socket::shutdown_handler h, base::ptr p_self) {
      get_socket().async_read_some(
          boost::asio::buffer(m_p_drain.get(), WEB_LINGER_READ),
          [this, h, p_self](const boost::system::error_code& ec, size_t) {
            if (!ec) {
              drain(h, p_self);
              return;
            }
            // The client's end of stream, or the time is up: closed as
            // any other.
            m_p_timer->cancel();
            boost::system::error_code ec_close;
            get_socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec_close);
            h(boost::system::error_code());
          });
    }

    std::shared_ptr<web_activity> m_p_act;
    bool m_b_cut = false;
    std::unique_ptr<char[]> m_p_drain;
    std::shared_ptr<boost::asio::steady_timer> m_p_timer;
  };

  class endpoint : public websocketpp::transport::asio::basic_socket::endpoint {
   public:
    typedef connection socket_con_type;
    typedef socket_con_type::ptr socket_con_ptr;
  };
};

template <bool b_staging>
struct web_config : public websocketpp::config::asio {
  typedef web_config type;
  typedef websocketpp::config::asio base;
  typedef base::concurrency_type concurrency_type;
  typedef hub_request<b_staging> request_type;
  typedef file_response response_type;
  typedef base::message_type message_type;
  typedef base::con_msg_manager_type con_msg_manager_type;
  typedef base::endpoint_msg_manager_type endpoint_msg_manager_type;
  typedef web_log<concurrency_type, websocketpp::log::alevel> alog_type;
  typedef web_log<concurrency_type, websocketpp::log::elevel> elog_type;
  typedef base::rng_type rng_type;

  struct transport_config : public base::transport_config {
    typedef type::concurrency_type concurrency_type;
    typedef type::alog_type alog_type;
    typedef type::elog_type elog_type;
    typedef type::request_type request_type;
    typedef type::response_type response_type;
    typedef web_socket::endpoint socket_type;
    // Beyond a lingering close.
    static const long timeout_socket_shutdown = WEB_LINGER_MS + 2000;
  };
  typedef websocketpp::transport::asio::endpoint<transport_config> transport_type;

  static const size_t connection_read_buffer_size = WEB_READ_SIZE;
  static const long timeout_open_handshake = WEB_OPEN_TIMEOUT_MS;
  static const size_t max_message_size = WEB_WS_MESSAGE_MAX;
  static const size_t max_http_body_size = HTTP_BODY_UPLOAD_MAX;
};

typedef websocketpp::server<web_config<true>> http_server_t;  // TCP 18102
typedef websocketpp::server<web_config<false>> ws_server_t;   // TCP 18103

// Stops listening and runs what that made ready: each accept still pending
// (a handler exception ends run() with the last one queued) ends there, its
// handler finding the server no longer listening, so no old accept chain
// lives on beside the next one.
template <class S>
void web_end_accepts(S* s) {
  if (!s->is_listening()) return;
  if (s->stopped()) s->reset();
  websocketpp::lib::error_code ec;
  s->stop_listening(ec);
  for (;;) {
    try {
      if (s->poll() == 0) break;
    } catch (const std::exception& e) {
      LOGE(LOG_CENTRAL_CTRL, "Standard Exception: %s", e.what());
    } catch (...) {
      LOGE(LOG_CENTRAL_CTRL, "Unknown Exception");
    }
  }
}

// Listens at at with exactly one accept pending: the library's own accept
// loop, or fn_accept's (the connection guard's).
template <class S, class At>
void web_listen_once(S* s, const At& at, const std::function<void()>& fn_accept = nullptr) {
  web_end_accepts(s);
  if (s->stopped()) s->reset();
  s->listen(at);
  if (fn_accept) {
    fn_accept();
  } else {
    s->start_accept();
  }
}

// One round of a server's loop: listen, serve until run() ends or a handler
// throws, log why, and stop listening (until the next round new clients are
// refused rather than left waiting on an acceptor that is about to close).
// False when it could not listen; *p_why then holds the library's reason.
template <class S, class At>
bool web_serve_round(S* s, const At& at, std::string* p_why = nullptr,
                     const std::function<void()>& fn_accept = nullptr) {
  bool b_listening = false;
  auto failed = [&](const char* p_what) {
    if (!b_listening && p_why) *p_why = p_what;
  };
  try {
    web_listen_once(s, at, fn_accept);
    b_listening = true;
    s->run();
  } catch (const websocketpp::exception& e) {
    LOGE(LOG_CENTRAL_CTRL, "WebSocket++ Exception: %s", e.what());
    failed(e.what());
  } catch (const boost::system::system_error& e) {
    LOGE(LOG_CENTRAL_CTRL, "run error:  %s", e.what());
    failed(e.what());
  } catch (const std::exception& e) {
    LOGE(LOG_CENTRAL_CTRL, "Standard Exception: %s", e.what());
    failed(e.what());
  } catch (...) {
    LOGE(LOG_CENTRAL_CTRL, "Unknown Exception");
    failed("unknown exception");
  }
  web_end_accepts(s);
  return b_listening;
}
