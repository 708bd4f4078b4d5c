// The floor for the HTTP benchmarks: a bare WebSocket++ server on the same
// library and transport, answering every request with a fixed body.
//   ws_floor_server [port] [body bytes] [--log]   (without a size: {"code":-3})
// Without --log no line is written (the access line is still formatted);
// with it the library's own logger writes the channels the service uses
// (all access channels but frame payloads, all error channels), access
// lines to standard output.
#include <cstdlib>
#include <string>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

typedef websocketpp::server<websocketpp::config::asio> server_t;

int main(int argc, char** argv) {
  uint16_t n_port = argc > 1 ? static_cast<uint16_t>(atoi(argv[1])) : 18190;
  std::string str_body = "{\"code\":-3}";
  if (argc > 2) {
    // A JSON text of exactly the given size, so the write is the same.
    const size_t n_len = static_cast<size_t>(atol(argv[2]));
    if (n_len >= 8) str_body = "{\"x\":\"" + std::string(n_len - 8, 'x') + "\"}";
  }
  const bool b_log = argc > 3 && std::string(argv[3]) == "--log";
  server_t srv;
  srv.clear_access_channels(websocketpp::log::alevel::all);
  srv.clear_error_channels(websocketpp::log::elevel::all);
  if (b_log) {
    srv.set_access_channels(websocketpp::log::alevel::all);
    srv.clear_access_channels(websocketpp::log::alevel::frame_payload);
    srv.set_error_channels(websocketpp::log::elevel::all);
  }
  srv.init_asio();
  srv.set_reuse_addr(true);
  srv.set_http_handler([&srv, &str_body](websocketpp::connection_hdl h) {
    auto con = srv.get_con_from_hdl(h);
    con->set_status(websocketpp::http::status_code::ok);
    con->set_body(str_body);
  });
  srv.listen(n_port);
  srv.start_accept();
  srv.run();
  return 0;
}
