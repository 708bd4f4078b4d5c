#include "http/cloud_ws_client.h"

#include "heap_trim.h"

#include <atomic>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_client.hpp>
#include "http/web_log.h"
#include "log_limit.h"

#include "device/cloud.h"
#include "device/device.h"
#include "handler_common.h"
#include "http/cloud_client_iface.h"
#include "http/route_table.h"
#include "http/sdk_socket_protocol.h"
#include "sdk_log.h"
#include "thread/threadpool_process.h"
#include "tls_trust.h"
#include "unix/sdk_frame.h"

std::string cloud_mask_secret(const std::string& str_text) {
  static const std::string k_key = "secret=";
  std::string str_out = str_text;
  size_t n_pos = 0;
  while ((n_pos = str_out.find(k_key, n_pos)) != std::string::npos) {
    const size_t n_from = n_pos + k_key.size();
    size_t n_to = n_from;
    while (n_to < str_out.size() && str_out[n_to] != '&' && str_out[n_to] != ' ' && str_out[n_to] != '"' &&
           str_out[n_to] != '\n')
      n_to++;
    str_out.replace(n_from, n_to - n_from, "***");
    n_pos = n_from + 3;
  }
  return str_out;
}

namespace {

// The library's diagnostic log with the secret of the connection address
// masked (its connect and fail lines print the resource).
struct cloud_log_mask {
  static std::string apply(const std::string& str_text) { return cloud_mask_secret(str_text); }
};

template <class Base, class Socket>
struct client_config : public Base {
  typedef client_config type;
  typedef Base base;
  typedef typename base::concurrency_type concurrency_type;
  typedef typename base::request_type request_type;
  typedef typename base::response_type response_type;
  typedef typename base::message_type message_type;
  typedef typename base::con_msg_manager_type con_msg_manager_type;
  typedef typename base::endpoint_msg_manager_type endpoint_msg_manager_type;
  typedef web_log<concurrency_type, websocketpp::log::alevel, cloud_log_mask> alog_type;
  typedef web_log<concurrency_type, websocketpp::log::elevel, cloud_log_mask> elog_type;
  typedef typename base::rng_type rng_type;
  struct transport_config : public base::transport_config {
    typedef typename type::concurrency_type concurrency_type;
    typedef typename type::alog_type alog_type;
    typedef typename type::elog_type elog_type;
    typedef typename type::request_type request_type;
    typedef typename type::response_type response_type;
    typedef Socket socket_type;
  };
  typedef websocketpp::transport::asio::endpoint<transport_config> transport_type;
};

typedef websocketpp::client<
    client_config<websocketpp::config::asio_client, websocketpp::transport::asio::basic_socket::endpoint>>
    client_ws;
typedef websocketpp::client<
    client_config<websocketpp::config::asio_tls_client, websocketpp::transport::asio::tls_socket::endpoint>>
    client_wss;
typedef std::shared_ptr<boost::asio::ssl::context> context_ptr;

client_ws http_client_ws;
client_wss http_client_wss;
// Set once the endpoint's transport is initialised (by the client thread);
// the heartbeat stops only an initialised endpoint.
std::atomic<bool> g_b_ws_asio_ready{false};
std::atomic<bool> g_b_wss_asio_ready{false};

// The connection pointers and the handle, replaced by the client thread at
// every attempt while the heartbeat and the senders read them.
std::mutex g_con_lock;
client_ws::connection_ptr con_ws;
client_wss::connection_ptr con_wss;
websocketpp::connection_hdl client_hdl;

std::mutex g_thread_lock;
std::thread cloud_client_process_thid;

std::string g_str_peer_text;  // "host:port" of the base address (g_con_lock), for the ping line

// What a cloud that does not read, or floods, may make the unit hold:
// unsent bytes on the connection (past them the link is closed and made
// again, as after a lost link), and per link the received requests not yet
// served (waiting or running) with their bytes. A request past those is
// answered at once with RESULT_FULL and the link kept, as the order queue
// answers when full.
#define CLOUD_SEND_BACKLOG_MAX (4u << 20)
#define CLOUD_REQUESTS_PENDING_MAX 1024u
#define CLOUD_REQUESTS_BYTES_MAX (8u << 20)

// The requests of one connection. Once the link is given up it counts no
// more: what still waits is dropped unrun (its replies could not leave),
// and the next connection starts at 0.
struct cloud_link_t {
  const void* p_con = nullptr;  // the connection's identity, never used as a pointer
  size_t n_requests = 0;
  size_t n_bytes = 0;
  bool b_live = true;
};

struct cloud_request_t {
  std::shared_ptr<cloud_link_t> p_link;
  std::string str_msg;
  uint64_t n_arrival = 0;  // order of arrival, for the newest announcement
  std::vector<std::string> arr_writes;  // routes of its blocks that write
  // The role it arrived in, for its mirror and its count; held until it has
  // run (or is dropped unrun): a pull installs nothing meanwhile.
  std::shared_ptr<backup_write_scope> p_write;
};

// The current link, its waiting requests (oldest first) and the serving
// tasks on Threadpool_process: at most one per worker, each serving until
// nothing waits, so a link that goes leaves no task per request behind.
std::mutex g_serve_lock;
std::shared_ptr<cloud_link_t> g_p_link;
std::deque<cloud_request_t> g_waiting;
unsigned g_n_servers = 0;

log_limit g_refused_line;

// The platform's pings: a line at most once a minute, with their count.
log_limit g_ping_line;

Cloud* cloud() { return Cloud::get_instance(); }

void sleep_ms(int n_ms) { std::this_thread::sleep_for(std::chrono::milliseconds(n_ms)); }

template <class C>
int connect_status(const C& con) {
  return con && con->get_state() == websocketpp::session::state::open ? 1 : 0;
}

int get_connect_status_ws() {
  std::lock_guard<std::mutex> lk(g_con_lock);
  return connect_status(con_ws);
}
int get_connect_status_wss() {
  std::lock_guard<std::mutex> lk(g_con_lock);
  return connect_status(con_wss);
}

websocketpp::connection_hdl current_hdl() {
  std::lock_guard<std::mutex> lk(g_con_lock);
  return client_hdl;
}

// Ends the link of this connection (none: of whichever is current) unless
// it ended already: its waiting requests are dropped unrun.
void link_end(const void* p_con) {
  size_t n_dropped = 0;
  {
    std::lock_guard<std::mutex> lk(g_serve_lock);
    if (!g_p_link || !g_p_link->b_live || (p_con != nullptr && g_p_link->p_con != p_con)) return;
    g_p_link->b_live = false;
    n_dropped = g_waiting.size();
    g_waiting.clear();
  }
  if (n_dropped) LOGE(LOG_TCP, "cloud link: %zu requests not yet started dropped with the link", n_dropped);
}

// A new connection's link, counting from 0; the link before it ends.
void link_begin(const void* p_con) {
  link_end(nullptr);
  std::lock_guard<std::mutex> lk(g_serve_lock);
  g_p_link = std::make_shared<cloud_link_t>();
  g_p_link->p_con = p_con;
}

// Starts closing the current connection because of what it holds; the
// client thread then reconnects as after a lost link. Logged once per
// connection (a closing one is left alone).
template <class Con>
void give_up(const Con& con, const char* p_why, size_t n_held) {
  if (!connect_status(con)) return;
  LOGE(LOG_TCP, "cloud link: %s (%zu bytes), closing it to connect again", p_why, n_held);
  link_end(con.get());
  websocketpp::lib::error_code ec;
  con->close(websocketpp::close::status::policy_violation, "Backlog too large", ec);
}

template <class E>
websocketpp::lib::error_code send_on(E& ep, const uint8_t* p_data, uint32_t n_len) {
  websocketpp::lib::error_code ec;
  typename E::connection_ptr con = ep.get_con_from_hdl(current_hdl(), ec);
  if (ec) return ec;
  const size_t n_held = con->get_buffered_amount();
  if (con->get_state() == websocketpp::session::state::open && n_held + n_len > CLOUD_SEND_BACKLOG_MAX) {
    give_up(con, "the platform does not take what is sent", n_held);
    return std::make_error_code(std::errc::no_buffer_space);
  }
  return con->send(p_data, n_len, websocketpp::frame::opcode::binary);
}

// Sends one binary message to the current connection: the send's error.
std::error_code ws_send_raw(const uint8_t* p_data, uint32_t n_len) {
  return cloud()->n_ws_type == 1 ? send_on(http_client_wss, p_data, n_len) : send_on(http_client_ws, p_data, n_len);
}

template <class E>
void ping(E& ep) {
  websocketpp::lib::error_code ec;
  ep.ping(current_hdl(), "PING", ec);
}

void stop_endpoint() {
  if (cloud()->n_ws_type == 1) {
    if (g_b_wss_asio_ready) http_client_wss.stop();
  } else {
    if (g_b_ws_asio_ready) http_client_ws.stop();
  }
}

// One request block of a platform request, with its route when one
// carries its code.
struct block_route_t {
  uint32_t n_code = 0;
  bool b_route = false;
  std::string str_uri;
  bool b_get = false;
  size_t n_off = 0;  // of its data in the joined frame
  uint16_t n_len = 0;
};

// The request blocks of a platform request as the request service reads
// them: the frame, its chunks joined, into *p_blocks, and the route of each
// block that it runs: false for a frame that it drops unserved.
bool request_routes(const std::string& str_msg, std::string* p_blocks, std::vector<block_route_t>* p_routes) {
  *p_blocks = str_msg;
  std::vector<proto_block_t> blocks;
  if (p_blocks->empty() ||
      !proto_frame_blocks(reinterpret_cast<int8_t*>(&(*p_blocks)[0]), static_cast<int32_t>(p_blocks->size()), blocks))
    return false;
  for (const proto_block_t& blk : blocks) {
    // The service stops at a code no table has: the blocks after it do not run.
    uint32_t n_table = 0;
    if (blk.n_code < PROTO_TAG_LIMIT && get_table_id(blk.n_code, &n_table) < 0) break;
    block_route_t st_route;
    uint8_t n_is_get = 0;
    st_route.n_code = blk.n_code;
    st_route.b_route = get_table_url(st_route.str_uri, blk.n_code, &n_is_get) == 0;
    st_route.b_get = n_is_get != 0;
    st_route.n_off = blk.n_off + SDK_FRAME_BLOCK_LEN;
    st_route.n_len = blk.n_len;
    p_routes->push_back(std::move(st_route));
  }
  return true;
}

// Mirrors each block of a platform request that a route carries to the
// peer (never GET rows nor the rows the master keeps to itself), in the
// order of the blocks.
void mirror_to_peer(const backup_role_t& role, const std::string& str_blocks,
                    const std::vector<block_route_t>& arr_routes) {
  for (const block_route_t& st_route : arr_routes) {
    if (!st_route.b_route) {
      LOGE(LOG_TCP, "get_table_url error");
      continue;
    }
    LOGI(LOG_TCP, "transmit srt_url = %s , transmit tag = 0x%08x , transmit type = %d", st_route.str_uri.c_str(),
         st_route.n_code, st_route.b_get ? 1 : 0);
    backup_mirror_request(role, st_route.b_get, st_route.str_uri,
                          reinterpret_cast<const int8_t*>(str_blocks.data()) + st_route.n_off, st_route.n_len,
                          nullptr);
  }
}

// The routes of a request's blocks that write: each is counted again once
// the request has run here (it is mirrored when it arrives, and may run
// only after a packing for the backup has begun).
std::vector<std::string> write_routes(const std::vector<block_route_t>& arr_routes) {
  std::vector<std::string> arr_writes;
  for (const block_route_t& st_route : arr_routes)
    if (st_route.b_route && !st_route.b_get) arr_writes.push_back(st_route.str_uri);
  return arr_writes;
}

// One serving task: takes the oldest waiting request until none waits.
// A request leaves its link's count when it has run (also when its handler
// throws).
void serve_waiting() {
  for (;;) {
    cloud_request_t st_req;
    {
      std::lock_guard<std::mutex> lk(g_serve_lock);
      if (g_waiting.empty()) {
        g_n_servers--;
        return;
      }
      st_req = std::move(g_waiting.front());
      g_waiting.pop_front();
    }
    try {
      Cloud::arrival_scope st_arrival(st_req.n_arrival);
      client_recv_pack_dispose(st_req.str_msg);
      for (const std::string& str_uri : st_req.arr_writes) backup_write_ran(st_req.p_write->role(), str_uri);
    } catch (const std::exception& e) {
      LOGE(LOG_TCP, "cloud request: %s", e.what());
    } catch (...) {
      LOGE(LOG_TCP, "cloud request: unknown exception");
    }
    std::lock_guard<std::mutex> lk(g_serve_lock);
    st_req.p_link->n_requests--;
    st_req.p_link->n_bytes -= st_req.str_msg.size();
  }
}

enum take_e { TAKE_QUEUED, TAKE_REFUSED, TAKE_DROPPED };

// The bound a refused message met: its name, the figure with the message,
// and the bound.
struct bound_met_t {
  const char* p_what = "";
  size_t n_figure = 0;
  size_t n_max = 0;
};

// Queues a received message on its connection's link, within the link's
// bounds. TAKE_REFUSED says in *p_met which bound it met; TAKE_DROPPED:
// the link was given up.
take_e take_request(const void* p_con, const std::string& str_msg, std::vector<std::string> arr_writes,
                    const std::shared_ptr<backup_write_scope>& p_write, bound_met_t* p_met) {
  bool b_server = false;
  {
    std::lock_guard<std::mutex> lk(g_serve_lock);
    cloud_link_t* p_link = g_p_link.get();
    if (p_link == nullptr || !p_link->b_live || p_link->p_con != p_con) return TAKE_DROPPED;
    if (p_link->n_requests + 1 > CLOUD_REQUESTS_PENDING_MAX) {
      *p_met = {"requests", p_link->n_requests + 1, CLOUD_REQUESTS_PENDING_MAX};
      return TAKE_REFUSED;
    }
    if (p_link->n_bytes + str_msg.size() > CLOUD_REQUESTS_BYTES_MAX) {
      *p_met = {"bytes", p_link->n_bytes + str_msg.size(), CLOUD_REQUESTS_BYTES_MAX};
      return TAKE_REFUSED;
    }
    p_link->n_requests++;
    p_link->n_bytes += str_msg.size();
    g_waiting.push_back({g_p_link, str_msg, Cloud::arrival_stamp(), std::move(arr_writes), p_write});
    if (g_n_servers < THREADPOOL_PROCESS_WORKERS) {
      g_n_servers++;
      b_server = true;
    }
  }
  if (b_server) Threadpool_process::get_instance()->submit(serve_waiting);
  return TAKE_QUEUED;
}

// Answers a message past the link's bounds at once, without running it; a
// message longer than a frame could never be served and gets no answer.
void refuse(const std::string& str_msg, const bound_met_t& st_met) {
  const bool b_answered = str_msg.size() <= CLOUD_RECV_BUF_LEN;
  uint64_t n_refused = 0;
  if (g_refused_line.note(&n_refused)) {
    char arr_done[64];
    if (b_answered)
      snprintf(arr_done, sizeof(arr_done), "answered %d", RESULT_FULL);
    else
      snprintf(arr_done, sizeof(arr_done), "dropped unanswered (longer than a frame)");
    LOGE(LOG_TCP, "cloud link: requests wait beyond the bound (%zu %s with this one, at most %zu), %s "
         "(%llu refused since the last line)", st_met.n_figure, st_met.p_what, st_met.n_max, arr_done,
         static_cast<unsigned long long>(n_refused));
  }
  if (!b_answered) return;
  std::vector<int8_t> arr_frame(str_msg.begin(), str_msg.end());
  sdk_socket_refuse(arr_frame.data(), static_cast<int32_t>(arr_frame.size()), RESULT_FULL);
}

template <class E>
void on_message(E* p_ep, websocketpp::connection_hdl hdl, typename E::message_ptr msg) {
  LOGI(LOG_TCP, "start");
  const std::string& str_msg = msg->get_payload();
  websocketpp::lib::error_code ec;
  const void* p_con = p_ep->get_con_from_hdl(hdl, ec).get();
  std::string str_blocks;
  std::vector<block_route_t> arr_routes;
  // A frame the request service drops runs nothing here: nothing of it is
  // mirrored either.
  if (!request_routes(str_msg, &str_blocks, &arr_routes)) arr_routes.clear();
  std::vector<std::string> arr_writes = write_routes(arr_routes);
  // One snapshot of the role for the whole frame, as it arrives.
  auto p_write = std::make_shared<backup_write_scope>(!arr_writes.empty());
  bound_met_t st_met;
  switch (take_request(p_con, str_msg, std::move(arr_writes), p_write, &st_met)) {
    case TAKE_QUEUED:
      mirror_to_peer(p_write->role(), str_blocks, arr_routes);
      break;
    case TAKE_REFUSED:
      // Neither run nor mirrored.
      refuse(str_msg, st_met);
      break;
    case TAKE_DROPPED:
      break;
  }
  LOGI(LOG_TCP, "end");
}

template <class E>
void on_open(E* p_ep, websocketpp::connection_hdl hdl) {
  cloud()->n_communication_flag = 1;
  cloud()->n_ping_pong_count = 6;
  LOGI(LOG_TCP, "client open connector");
}

template <class E>
void on_close(E* p_ep, websocketpp::connection_hdl hdl) {
  LOGI(LOG_TCP, "client close connector");
  websocketpp::lib::error_code ec;
  link_end(p_ep->get_con_from_hdl(hdl, ec).get());
}

template <class E>
bool on_ping(E* p_ep, websocketpp::connection_hdl hdl, std::string str_payload) {
  websocketpp::lib::error_code ec;
  auto con = p_ep->get_con_from_hdl(hdl, ec);
  uint64_t n_pings = 0;
  if (g_ping_line.note(&n_pings)) {
    const std::string str_host = con ? con->get_host() : std::string();
    if (n_pings <= 1) {
      LOGI(LOG_TCP, "client recv ping: from %s: %s", str_host.c_str(), str_payload.c_str());
    } else {
      LOGI(LOG_TCP, "client recv ping: from %s: %s (%llu pings since the last line)", str_host.c_str(),
           str_payload.c_str(), static_cast<unsigned long long>(n_pings));
    }
  }
  // Pongs queue like any send: a platform that pings but never reads
  // would grow them without end.
  if (con && con->get_buffered_amount() > CLOUD_SEND_BACKLOG_MAX) {
    give_up(con, "the platform does not take what is sent", con->get_buffered_amount());
    return false;
  }
  p_ep->pong(hdl, "pong", ec);
  return false;
}

template <class E>
void on_pong(E* p_ep, websocketpp::connection_hdl hdl, std::string str_payload) {
  websocketpp::lib::error_code ec;
  auto con = p_ep->get_con_from_hdl(hdl, ec);
  LOGI(LOG_TCP, "client recv pong from [%s]: %s", con ? con->get_host().c_str() : "", str_payload.c_str());
  cloud()->n_communication_flag = 1;
  cloud()->n_ping_pong_count = 6;
}

context_ptr on_tls_init(const std::string& str_base, websocketpp::connection_hdl) {
  context_ptr ctx = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
  try {
    ctx->set_verify_mode(boost::asio::ssl::verify_peer);
    const std::string str_ca = tls_ca_file();
    if (str_ca.empty()) {
      ctx->set_default_verify_paths();
    } else {
      ctx->load_verify_file(str_ca);
    }
    std::string str_host;
    try {
      str_host = websocketpp::uri(str_base).get_host();
    } catch (...) {
    }
    ctx->set_verify_callback(boost::asio::ssl::host_name_verification(str_host));
  } catch (const std::exception& e) {
    LOGE(LOG_TCP, "tls set-up failed: %s", e.what());
  }
  return ctx;
}

template <class E>
void set_up_endpoint(E& ep, std::atomic<bool>& b_ready) {
  web_log_service_channels(ep);
  if (!b_ready) {
    websocketpp::lib::error_code ec;
    ep.init_asio(ec);
    if (ec) LOGE(LOG_TCP, "init_asio: %s", ec.message().c_str());
    b_ready = true;
  }
  using websocketpp::lib::placeholders::_1;
  using websocketpp::lib::placeholders::_2;
  ep.set_ping_handler(websocketpp::lib::bind(&on_ping<E>, &ep, _1, _2));
  ep.set_pong_handler(websocketpp::lib::bind(&on_pong<E>, &ep, _1, _2));
  ep.set_open_handler(websocketpp::lib::bind(&on_open<E>, &ep, _1));
  ep.set_close_handler(websocketpp::lib::bind(&on_close<E>, &ep, _1));
  ep.set_message_handler(websocketpp::lib::bind(&on_message<E>, &ep, _1, _2));
}

void store_con(const client_ws::connection_ptr& con) {
  std::lock_guard<std::mutex> lk(g_con_lock);
  con_ws = con;
  if (con) client_hdl = con->get_handle();
}
void store_con(const client_wss::connection_ptr& con) {
  std::lock_guard<std::mutex> lk(g_con_lock);
  con_wss = con;
  if (con) client_hdl = con->get_handle();
}

// One attempt: creates the connection (false when it cannot be created),
// then runs the event loop until it returns.
template <class E>
bool attempt(E& ep, const std::string& str_url, bool b_first) {
  websocketpp::lib::error_code ec;
  typename E::connection_ptr con = ep.get_connection(str_url, ec);
  if (ec) {
    store_con(typename E::connection_ptr());
    if (b_first) {
      std::printf("could not create connection because: %s\n", ec.message().c_str());
      std::fflush(stdout);
      LOGE(LOG_TCP, "could not create connection because: %s", ec.message().c_str());
    } else {
      LOGE(LOG_TCP, "get_connection");
    }
    return false;
  }
  store_con(con);
  link_begin(con.get());
  ep.connect(con);
  try {
    ep.run();
  } catch (const std::exception& e) {
    LOGE(LOG_TCP, "client loop: %s", e.what());
  }
  // Also when the loop was stopped under an open connection.
  link_end(con.get());
  return true;
}

template <class E>
void client_loop(E& ep, std::atomic<bool>& b_ready, const std::string& str_base, const std::string& str_url, bool b_tls) {
  const char* p_name = b_tls ? "http_client_wss" : "http_client_ws";
  set_up_endpoint(ep, b_ready);
  // The last thread's heartbeat may have stopped the loop after that thread
  // ended: a stale stop would end this first run at once, leaving its
  // connection to open beside the next attempt's.
  ep.reset();
  if (!attempt(ep, str_url, true)) return;
  Cloud* p = cloud();
  for (;;) {
    LOGI(LOG_TCP, "%s.run() break", p_name);
    if (p->n_cloud_register_status == 1 && p->n_cloud_status == 1) {
      for (;;) {
        while (p->n_cloud_register_status != 1 && p->n_cloud_status == 1) sleep_ms(100);
        if (p->n_cloud_status != 1) break;
        bind_status e_bind = BIND_NO;
        const int n_status = Cloud::could_bind_query(&e_bind, nullptr);
        if (n_status != 200) {
          sleep_ms(1000);
          LOGE(LOG_TCP, "get bind info error code:%d", n_status);
          continue;
        }
        if (p->n_cloud_status == 1 && e_bind == BIND_NO) {
          Cloud::deivce_cloud_remove_bind(nullptr, 0, nullptr);
          LOGE(LOG_TCP, "device not bind");
          return;
        }
        break;
      }
    }
    if (p->n_cloud_status != 1) {
      ep.reset();
      return;
    }
    sleep_ms(1000);
    LOGI(LOG_TCP, "%s reconnect", cloud_mask_secret(str_url).c_str());
    ep.reset();
    attempt(ep, str_url, false);
  }
}

void websocket_client_run(std::string str_base) {
  Cloud* p = cloud();
  const std::string str_url = cloud_ws_address(str_base, p->text(&Cloud::arr_sn), p->n_modelid);
  LOGI(LOG_TCP, "url>%s", cloud_mask_secret(str_url).c_str());
  const bool b_tls = str_base.compare(0, 3, "wss") == 0;
  p->n_ws_type = b_tls ? 1 : 0;
  LOGI(LOG_TCP, b_tls ? "wss connection type:[%s]" : "ws connection type:[%s]", str_base.c_str());
  std::string str_peer = str_base;
  try {
    websocketpp::uri st_uri(str_base);
    str_peer = st_uri.get_host() + ":" + std::to_string(st_uri.get_port());
  } catch (...) {
  }
  {
    std::lock_guard<std::mutex> lk(g_con_lock);
    g_str_peer_text = str_peer;
  }
  web_client_heartbeat_run(nullptr);
  if (b_tls) {
    using websocketpp::lib::placeholders::_1;
    http_client_wss.set_tls_init_handler(websocketpp::lib::bind(&on_tls_init, str_base, _1));
    client_loop(http_client_wss, g_b_wss_asio_ready, str_base, str_url, true);
  } else {
    client_loop(http_client_ws, g_b_ws_asio_ready, str_base, str_url, false);
  }
  p->n_ws_creat_status = 0;
  LOGI(LOG_TCP, "websocket_client is exit...");
  heap_trim();
}

void web_client_heartbeat_fun() {
  Cloud* p = cloud();
  uint32_t n_count = 1;
  sleep_ms(2000);
  if (cloud_ws_connected()) {
    LOGI(LOG_TCP, "send ws heartbeat ...");
    if (p->n_ws_type == 1) ping(http_client_wss); else ping(http_client_ws);
  }
  for (;;) {
    sleep_ms(1000);
    if (p->n_cloud_status != 1) break;
    if (n_count == 1 || n_count % 5 == 0) {
      if (p->n_communication_flag == 1 && p->n_ping_pong_count > 0) {
        std::string str_peer;
        {
          std::lock_guard<std::mutex> lk(g_con_lock);
          str_peer = g_str_peer_text;
        }
        LOGI(LOG_TCP, "send ping [%s]", str_peer.c_str());
        if (p->n_ws_type == 1) ping(http_client_wss); else ping(http_client_ws);
        p->n_ping_pong_count--;
      }
      if (p->n_ping_pong_count <= 0) {
        client_close();
        stop_endpoint();
        p->n_communication_flag = 0;
        LOGI(LOG_TCP, "http_client_wss.stop()");
      }
    }
    n_count = n_count >= 2147483646u ? 1 : n_count + 1;
  }
  client_close();
  stop_endpoint();
  {
    std::lock_guard<std::mutex> lk(g_thread_lock);
    if (cloud_client_process_thid.joinable()) cloud_client_process_thid.join();
  }
  p->n_ws_creat_status = 0;
  p->n_ws_heartbeat_status = 0;
  LOGI(LOG_TCP, "ws heartbeat exit ###");
  std::printf("ws heartbeat exit ###\n");
  std::fflush(stdout);
}

std::error_code client_send_hook(const uint8_t* p_data, uint32_t n_len) { return ws_send_raw(p_data, n_len); }

}  // namespace

std::string cloud_ws_address(const std::string& str_base, const std::string& str_sn, uint32_t n_modelid) {
  return str_base + "/generic?appId=" + CTRLHUB_CLOUD_APP_ID + "&secret=" + CTRLHUB_CLOUD_APP_SECRET +
         "&identifier=" + str_sn + "&channel=1&modelId=" + std::to_string(n_modelid);
}

int cloud_ws_connected() {
  return cloud()->n_ws_type == 1 ? get_connect_status_wss() : get_connect_status_ws();
}

int web_client_init(const std::string& str_address) {
  uint8_t n_expected = 0;
  if (!cloud()->n_ws_creat_status.compare_exchange_strong(n_expected, 1)) return 0;
  // From here on cloud sends and received frames go through this client.
  g_cloud_ws_send.store(client_send_hook);
  g_cloud_frame_serve.store(sdk_socket_protocol);
  std::lock_guard<std::mutex> lk(g_thread_lock);
  if (cloud_client_process_thid.joinable()) cloud_client_process_thid.join();
  cloud_client_process_thid = std::thread(websocket_client_run, str_address);
  return 0;
}

int web_client_heartbeat_run(void* p_arg) {
  uint8_t n_expected = 0;
  if (cloud()->n_ws_heartbeat_status.compare_exchange_strong(n_expected, 1))
    std::thread(web_client_heartbeat_fun).detach();
  return 0;
}

int web_socket_client_send(const int8_t* p_data, uint32_t n_len, uint32_t n_code) {
  if (static_cast<uint64_t>(n_len) + SDK_FRAME_MIN_LEN > SDK_FRAME_DATA_MAX) {
    LOGE(LOG_TCP, "frame of %u data bytes too long for the cloud, not sent", n_len);
    return -1;
  }
  std::vector<int8_t> arr_frame(n_len + SDK_FRAME_MIN_LEN);
  const int32_t n_frame = ws_packet_report_data(arr_frame.data(), p_data, n_len, n_code);
  if (n_frame < 0) return -1;
  LOGI(LOG_TCP, "tag %d len :%d", n_code, n_frame);
  // The register message carries the token: its data stays out of the dump.
  if (n_code == EN_CLOUD_TAG_DEVICE_REGISTER) {
    LOG_DUMP("\n\nweb_socket_client_send (data left out):\n", arr_frame.data(), SDK_FRAME_MIN_LEN);
  } else {
    LOG_DUMP("\n\nweb_socket_client_send:\n", arr_frame.data(), static_cast<size_t>(n_frame));
  }
  const std::error_code ec = ws_send_raw(reinterpret_cast<const uint8_t*>(arr_frame.data()), static_cast<uint32_t>(n_frame));
  if (ec) {
    LOGE(LOG_TCP, "send error code:%d", ec.value());
    std::printf("send error code:%s:%d\n", ec.category().name(), ec.value());
    std::fflush(stdout);
    return -1;
  }
  return 0;
}

int client_close() {
  LOGD(LOG_TCP, "start");
  websocketpp::lib::error_code ec;
  if (cloud()->n_ws_type == 1) {
    client_wss::connection_ptr con;
    {
      std::lock_guard<std::mutex> lk(g_con_lock);
      con = con_wss;
    }
    if (connect_status(con)) {
      LOGI(LOG_TCP, "wss client_close");
      link_end(con.get());
      con->close(websocketpp::close::status::normal, "Closing connection", ec);
    }
  } else {
    client_ws::connection_ptr con;
    {
      std::lock_guard<std::mutex> lk(g_con_lock);
      con = con_ws;
    }
    if (connect_status(con)) {
      LOGI(LOG_TCP, "ws client_close");
      link_end(con.get());
      con->close(websocketpp::close::status::normal, "Closing connection", ec);
    }
  }
  LOGD(LOG_TCP, "end");
  return 0;
}
