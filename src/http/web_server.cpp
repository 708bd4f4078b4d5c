#include "http/web_server.h"

#include "heap_trim.h"
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "address_share.h"
#include "device/device.h"
#include "http/http_download.h"
#include "http/http_upload.h"
#include "http/report_broadcast.h"
#include "http/report_bus.h"
#include "http/route_table.h"
#include "http/ws_config.h"
#include "log_limit.h"
#include "sdk_log.h"
#include "unix/unix_socket.h"

namespace {

typedef std::set<websocketpp::connection_hdl, std::owner_less<websocketpp::connection_hdl>> hdl_set_t;

// Connections of one server; the sets and the address map change only
// under Device::http_report_lock.
struct conn_sets_t {
  hdl_set_t m_connections;
  hdl_set_t m_disconnections;
  // Client address of each connection put on m_connections, and what each
  // address, and each client group (an IPv6 /64), holds of them.
  std::map<websocketpp::connection_hdl, std::string, std::owner_less<websocketpp::connection_hdl>> m_address_of;
  address_share m_shares;
  address_share m_group_shares;
  sem_t st_sem;

  void give_back(const std::string& str_addr) {
    m_shares.give_back(str_addr, 1);
    m_group_shares.give_back(web_address_group(str_addr), 1);
  }

  // A connection that left m_connections without being swept (dropped by
  // the report walk once gone) gives its share back here.
  void forget_gone() {
    for (auto it = m_address_of.begin(); it != m_address_of.end();) {
      if (m_connections.count(it->first)) {
        ++it;
        continue;
      }
      give_back(it->second);
      it = m_address_of.erase(it);
    }
  }

  // Whether str_addr, or its group, holds its share of m_connections
  // already; *p_n_held gets what the address holds.
  bool share_full(const std::string& str_addr, size_t* p_n_held) {
    forget_gone();
    *p_n_held = m_shares.held(str_addr);
    return *p_n_held >= WEB_CONNECTIONS_PER_ADDRESS_MAX ||
           m_group_shares.held(web_address_group(str_addr)) >= WEB_CONNECTIONS_PER_GROUP_MAX;
  }

  // Puts hdl on m_connections when the server, its address and its group
  // have room.
  bool admit(websocketpp::connection_hdl hdl, const std::string& str_addr) {
    forget_gone();
    if (m_connections.size() >= WEB_CONNECTIONS_MAX ||
        !m_shares.take(str_addr, 1, WEB_CONNECTIONS_PER_ADDRESS_MAX))
      return false;
    if (!m_group_shares.take(web_address_group(str_addr), 1, WEB_CONNECTIONS_PER_GROUP_MAX)) {
      m_shares.give_back(str_addr, 1);
      return false;
    }
    m_connections.insert(hdl);
    m_address_of[hdl] = str_addr;
    return true;
  }

  void leave(websocketpp::connection_hdl hdl) {
    m_connections.erase(hdl);
    auto it = m_address_of.find(hdl);
    if (it == m_address_of.end()) return;
    give_back(it->second);
    m_address_of.erase(it);
  }
};

http_server_t http_server;
ws_server_t ws_server;
web_guard<http_server_t> g_http_guard(&http_server, "HTTP");
web_guard<ws_server_t> g_ws_guard(&ws_server, "WebSocket");
conn_sets_t g_http_sets;
conn_sets_t g_ws_sets;
log_limit g_http_address_note;
log_limit g_ws_address_note;
log_limit g_file_answer_note;

struct process_lock_guard {
  process_lock_guard() { pthread_mutex_lock(&Device::get_instance()->http_process_lock); }
  ~process_lock_guard() { pthread_mutex_unlock(&Device::get_instance()->http_process_lock); }
};

template <class S>
std::string peer_text(S* s, websocketpp::connection_hdl hdl, uint16_t* p_port) {
  boost::system::error_code ec;
  auto con = s->get_con_from_hdl(hdl);
  auto ep = con->get_raw_socket().remote_endpoint(ec);
  if (ec) return "";
  if (p_port) *p_port = ep.port();
  std::string str_addr = ep.address().to_string();
  size_t n = str_addr.rfind(':');
  return n == std::string::npos ? str_addr : str_addr.substr(n + 1);
}

template <class S>
std::string peer_address(S* s, websocketpp::connection_hdl hdl) {
  return web_peer_address(s->get_con_from_hdl(hdl));
}

template <class S>
void open_handle_t(S* s, conn_sets_t& sets, websocketpp::connection_hdl hdl) {
  report_lock_guard lock;
  try {
    uint16_t n_port = 0;
    std::string str_addr = peer_text(s, hdl, &n_port);
    LOGI(LOG_CENTRAL_CTRL, "server open connector : [%s %d]\n", str_addr.c_str(), n_port);
    boost::system::error_code ec;
    auto con = s->get_con_from_hdl(hdl);
    // An open WebSocket is no unfinished request: never closed for a newer
    // connection.
    if (con->get_request().activity()) con->get_request().activity()->touch(web_activity::OPEN);
    auto& sock = con->get_raw_socket();
    sock.non_blocking(true, ec);
    if (ec) {
      LOGE(LOG_CENTRAL_CTRL, "Failed to set non-blocking");
      return;
    }
    // (Two handshakes of one address can pass their check before either
    // opens: the second is closed here.)
    if (sets.admit(hdl, peer_address(s, hdl))) return;
    LOGE(LOG_CENTRAL_CTRL, "Too many connections num:%d max_num:%d", static_cast<int>(sets.m_connections.size()),
         WEB_CONNECTIONS_MAX);
    s->close(hdl, websocketpp::close::status::going_away, "Too many connections");
  } catch (const std::exception& e) {
    LOGE(LOG_CENTRAL_CTRL, "Standard Exception: %s", e.what());
  }
}

template <class S>
void close_handle_t(S* s, conn_sets_t& sets, websocketpp::connection_hdl hdl) {
  report_lock_guard lock;
  websocketpp::lib::error_code ec;
  auto con = s->get_con_from_hdl(hdl, ec);
  LOGI(LOG_CENTRAL_CTRL, "state: %d", con ? static_cast<int>(con->get_state()) : -1);
  if (sets.m_connections.count(hdl)) {
    sets.m_disconnections.insert(hdl);
    sem_post(&sets.st_sem);
  } else {
    LOGI(LOG_CENTRAL_CTRL, "hdl is erase...");
  }
}

// Only RFC 6455 (version 13) handshakes: the library's older drafts bypass
// the message size limit. An address (or IPv6 /64) that holds its share of
// the connections already gets 429, leaving the rest for other hosts.
template <class S>
bool validate_handshake_t(S* s, conn_sets_t& sets, log_limit& full_note, websocketpp::connection_hdl hdl) {
  auto con = s->get_con_from_hdl(hdl);
  const std::string& str_version = con->get_request_header("Sec-WebSocket-Version");
  if (str_version != "13") {
    LOGE(LOG_CENTRAL_CTRL, "WebSocket handshake refused, version \"%.*s\"", WEB_LOG_PAYLOAD_PREFIX,
         str_version.c_str());
    con->set_status(websocketpp::http::status_code::bad_request);
    con->replace_header("Sec-WebSocket-Version", "13");
    return false;
  }
  const std::string str_key = peer_address(s, hdl);
  size_t n_held = 0;
  bool b_full = false;
  {
    report_lock_guard lock;
    b_full = sets.share_full(str_key, &n_held);
  }
  if (!b_full) return true;
  uint64_t n_count = 0;
  if (full_note.note(&n_count))
    LOGE(LOG_CENTRAL_CTRL, "WebSocket handshake of %s refused: it holds %zu connections (at most %d per address, "
         "%d per IPv6 /64), %lu refused since the last note", str_key.c_str(), n_held, WEB_CONNECTIONS_PER_ADDRESS_MAX,
         WEB_CONNECTIONS_PER_GROUP_MAX, static_cast<unsigned long>(n_count));
  con->set_status(websocketpp::http::status_code::too_many_requests);
  return false;
}

// At most WEB_LOG_PAYLOAD_PREFIX bytes of a ping's or pong's payload go to
// a log (RFC 6455 keeps them within 125).
int log_prefix_len(const std::string& str) {
  return static_cast<int>(std::min<size_t>(str.size(), WEB_LOG_PAYLOAD_PREFIX));
}

template <class S>
void echo_handler_t(S* s, websocketpp::connection_hdl hdl, typename S::message_ptr msg) {
  try {
    const std::string& str_msg = msg->get_payload();
    // The message whole: it is at most WEB_WS_MESSAGE_MAX bytes, and the
    // log cuts a line past its own limit.
    LOGI(LOG_CENTRAL_CTRL, "recv from %s len %d: %.*s", peer_text(s, hdl, nullptr).c_str(),
         static_cast<int>(str_msg.size()), static_cast<int>(str_msg.size()), str_msg.c_str());
    s->send(hdl, "ok", websocketpp::frame::opcode::text);
  } catch (const websocketpp::exception& e) {
    LOGE(LOG_CENTRAL_CTRL, "WebSocket++ Exception: %s", e.what());
  } catch (const boost::system::system_error& e) {
    LOGE(LOG_CENTRAL_CTRL, "boost::system::system_error: %s", e.what());
  } catch (const std::exception& e) {
    LOGE(LOG_CENTRAL_CTRL, "Standard Exception: %s", e.what());
  } catch (...) {
    LOGE(LOG_CENTRAL_CTRL, "Unknown Exception");
  }
}

template <class S>
bool server_OnPing_ws(S* s, websocketpp::connection_hdl hdl, std::string str_payload) {
  printf("server recv ping: %.*s from %s\n", log_prefix_len(str_payload), str_payload.c_str(),
         peer_text(s, hdl, nullptr).c_str());
  try {
    s->pong(hdl, "pong");
  } catch (const websocketpp::exception& e) {
    printf("error: %s\n", e.what());
  }
  // The pong above is the only one.
  return false;
}

template <class S>
void server_OnPong_ws(S* s, websocketpp::connection_hdl hdl, std::string str_payload) {
  std::string str_addr = peer_text(s, hdl, nullptr);
  printf("server recv pong from %s: %.*s\n", str_addr.c_str(), log_prefix_len(str_payload), str_payload.c_str());
  LOGI(LOG_CENTRAL_CTRL, "server recv pong from %s: %.*s\n", str_addr.c_str(), log_prefix_len(str_payload),
       str_payload.c_str());
}

void sweep(conn_sets_t& sets) {
  for (;;) {
    sem_wait(&sets.st_sem);
    report_lock_guard lock;
    for (const auto& hdl : sets.m_disconnections) sets.leave(hdl);
    sets.m_disconnections.clear();
  }
}

void websocket_list_push() { sweep(g_http_sets); }
void websocket_list_push_ws() { sweep(g_ws_sets); }

void websocket_on_http(http_server_t* s, websocketpp::connection_hdl hdl) {
  // No connection of the port is read meanwhile: this time counts against
  // no body.
  web_hold_scope hold(g_http_guard.served_clock());
  process_lock_guard lock;
  http_server_t::connection_ptr con = s->get_con_from_hdl(hdl);
  const auto& req = con->get_request();
  const std::string& str_method = req.get_method();
  const std::string& str_uri = req.get_uri();
  // The role this request began in decides its shield, mirror and mark; a
  // write waits here while a pull installs.
  backup_write_scope write_scope(str_method != "GET");

  try {
    if (write_scope.role().b_acting_backup && str_method != "GET" && (route_policy(str_uri) & ROUTE_FLAG_SHIELDED)) {
      con->set_body("");
      LOGI(LOG_CENTRAL_CTRL, "shield backup device http request");
      return;  // no status: goes out as 500
    }
  } catch (...) {
  }

  // An address's file answers are few at once: a client that asks for many
  // and reads none would hold a connection for each.
  const bool b_file = str_method == "GET" && (route_policy(req.get_uri_header()) & ROUTE_FLAG_FILE_ANSWER);
  file_answer_slot slot;
  if (b_file && !slot.take(req.peer())) {
    uint64_t n_count = 0;
    if (g_file_answer_note.note(&n_count))
      LOGE(LOG_CENTRAL_CTRL, "file answer for %s refused with 429: it has %d under way (%d per IPv6 /64), "
           "%lu refused since the last note", req.peer().c_str(), DOWNLOAD_ANSWERS_PER_ADDRESS,
           DOWNLOAD_ANSWERS_PER_GROUP, static_cast<unsigned long>(n_count));
    try {
      con->set_body("");
      con->set_status(websocketpp::http::status_code::too_many_requests);
    } catch (const std::exception& e) {
      printf("exception :%s\n", e.what());
    }
    return;
  }

  std::string str_reply;
  try {
    const std::string& str_body = req.get_body();
    // Handlers see only the parts of this request.
    upload_set_current(&req.staged_parts(), req.request_id());
    sdk_request_scope sdk_scope;
    request_source_scope source_scope(REQUEST_SOURCE_HTTP);
    if (str_method == "POST") {
      post_event(str_uri, str_body, str_reply);
      con->set_body(str_reply);
    } else if (str_method == "GET") {
      std::string str_path = req.get_uri_header();
      get_event(str_path, req.get_uri_body(), str_reply);
      if (b_file) {
        LOGI(LOG_CENTRAL_CTRL, "recv file : %s", str_reply.c_str());
        connection_set_file_body(con, str_reply);
      } else {
        con->set_body(str_reply);
      }
    } else if (str_method == "DELETE") {
      delete_event(str_uri, str_body, str_reply);
      con->set_body(str_reply);
    } else if (str_method == "PUT") {
      put_event(str_uri, str_body, str_reply);
      con->set_body(str_reply);
    } else {
      con->set_body("error");
    }
    upload_set_current(nullptr);
    con->set_status(websocketpp::http::status_code::ok);

    backup_mirror_request(write_scope.role(), str_method == "GET", str_uri,
                          reinterpret_cast<const int8_t*>(str_body.data()), static_cast<uint32_t>(str_body.size()),
                          &str_reply);
  } catch (const websocketpp::exception& e) {
    printf("exception :%s\n", e.what());
  } catch (const std::exception& e) {
    printf("exception :%s\n", e.what());
  } catch (...) {
  }
  upload_set_current(nullptr);
  // An upload whose handler left its progress running has ended here.
  if (req.progress_started()) upload_progress_fail(req.request_id());
  try {
    start_file_response(s, con, std::move(slot));
  } catch (const std::exception& e) {
    printf("exception :%s\n", e.what());
  }
  heap_trim();
}

template <class S>
void set_up(S* s) {
  web_log_service_channels(*s);
  s->init_asio();
  s->set_reuse_addr(true);
  s->set_open_handshake_timeout(static_cast<long>(web_open_timeout_ms()));
}

// Why the port cannot be listened on, as the system says it: the library's
// own error text leaves the cause out. A bind of our own on the wildcard the
// library listens on (both families), dropped at once.
std::string listen_failure_reason(uint16_t n_port, const std::string& str_library) {
  const int n_fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (n_fd < 0) return str_library;
  int n_on = 1, n_off = 0;
  setsockopt(n_fd, SOL_SOCKET, SO_REUSEADDR, &n_on, sizeof(n_on));
  setsockopt(n_fd, IPPROTO_IPV6, IPV6_V6ONLY, &n_off, sizeof(n_off));
  sockaddr_in6 st_addr{};
  st_addr.sin6_family = AF_INET6;
  st_addr.sin6_addr = in6addr_any;
  st_addr.sin6_port = htons(n_port);
  std::string str_why = str_library;
  if (bind(n_fd, reinterpret_cast<sockaddr*>(&st_addr), sizeof(st_addr)) != 0) str_why = strerror(errno);
  close(n_fd);
  return str_why;
}

std::atomic<bool> g_b_web_stopping{false};
std::atomic<int> g_n_web_loops{0};

template <class S>
void run_loop(S* s, web_guard<S>* p_guard, uint16_t n_port, std::chrono::milliseconds restart_pause) {
  g_n_web_loops.fetch_add(1);
  // While the port stays unusable the operator hears of it once a minute,
  // not at every retry.
  std::chrono::steady_clock::time_point t_last_warn;
  bool b_warned = false;
  while (!g_b_web_stopping.load()) {
    std::string str_why;
    if (web_serve_round(s, n_port, &str_why, [p_guard] { p_guard->start_round(); })) {
      b_warned = false;
    } else {
      const auto t_now = std::chrono::steady_clock::now();
      if (!b_warned || t_now - t_last_warn >= std::chrono::minutes(1)) {
        LOGE(LOG_CENTRAL_CTRL, "cannot listen on TCP port %u: %s (retrying)", static_cast<unsigned>(n_port),
             listen_failure_reason(n_port, str_why).c_str());
        t_last_warn = t_now;
        b_warned = true;
      }
    }
    if (g_b_web_stopping.load()) break;
    LOGE(LOG_CENTRAL_CTRL, "restart run...");
    std::this_thread::sleep_for(restart_pause);
  }
  g_n_web_loops.fetch_sub(1);
}

void server_http_run_pthraead() {
  run_loop(&http_server, &g_http_guard, WEB_HTTP_PORT, std::chrono::milliseconds(500));
}
void server_ws_run_pthraead() { run_loop(&ws_server, &g_ws_guard, WEB_WS_PORT, std::chrono::milliseconds(100)); }

void websocket_http_run() {
  http_server_t* s = &http_server;
  set_up(s);
  using websocketpp::lib::placeholders::_1;
  using websocketpp::lib::placeholders::_2;
  s->set_http_handler([s](websocketpp::connection_hdl h) { websocket_on_http(s, h); });
  s->set_validate_handler(
      [s](websocketpp::connection_hdl h) { return validate_handshake_t(s, g_http_sets, g_http_address_note, h); });
  s->set_open_handler([s](websocketpp::connection_hdl h) { open_handle_t(s, g_http_sets, h); });
  s->set_close_handler([s](websocketpp::connection_hdl h) { close_handle_t(s, g_http_sets, h); });
  s->set_message_handler(
      [s](websocketpp::connection_hdl h, http_server_t::message_ptr m) { echo_handler_t(s, h, m); });
  s->set_ping_handler([s](websocketpp::connection_hdl h, std::string p) { return server_OnPing_ws(s, h, p); });
  s->set_pong_handler([s](websocketpp::connection_hdl h, std::string p) { server_OnPong_ws(s, h, p); });
  std::thread(server_http_run_pthraead).detach();
}

void report_to_ws_clients(const uint8_t* p_frame, size_t n_len) {
  report_broadcast(ws_server, g_ws_sets.m_connections, p_frame, n_len);
}

void websocket_ws_run() {
  ws_server_t* s = &ws_server;
  set_up(s);
  s->set_validate_handler(
      [s](websocketpp::connection_hdl h) { return validate_handshake_t(s, g_ws_sets, g_ws_address_note, h); });
  s->set_open_handler([s](websocketpp::connection_hdl h) { open_handle_t(s, g_ws_sets, h); });
  s->set_close_handler([s](websocketpp::connection_hdl h) { close_handle_t(s, g_ws_sets, h); });
  s->set_message_handler(
      [s](websocketpp::connection_hdl h, ws_server_t::message_ptr m) { echo_handler_t(s, h, m); });
  s->set_ping_handler([s](websocketpp::connection_hdl h, std::string p) { return server_OnPing_ws(s, h, p); });
  s->set_pong_handler([s](websocketpp::connection_hdl h, std::string p) { server_OnPong_ws(s, h, p); });
  ws_report_set_broadcast(report_to_ws_clients);
  std::thread(server_ws_run_pthraead).detach();
}

}  // namespace

int web_server_stop(int n_wait_ms) {
  g_b_web_stopping.store(true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(n_wait_ms);
  // Repeated: a loop between rounds may reset a stop given before its run().
  do {
    http_server.stop();
    ws_server.stop();
    if (g_n_web_loops.load() == 0) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return g_n_web_loops.load() == 0 ? 0 : -1;
}

int web_server_init() {
  web_raise_fd_limit();
  sem_init(&g_http_sets.st_sem, 0, 1);
  sem_init(&g_ws_sets.st_sem, 0, 1);
  std::thread(websocket_list_push).detach();
  std::thread(websocket_list_push_ws).detach();
  std::thread(websocket_http_run).detach();
  std::thread(websocket_ws_run).detach();
  return 0;
}
