// The floor for the HTTP benchmark: a bare WebSocket++ server on the same
// library and transport, answering every request with a fixed body.
#include <cstdlib>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

typedef websocketpp::server<websocketpp::config::asio> server_t;

int main(int argc, char** argv) {
  uint16_t n_port = argc > 1 ? static_cast<uint16_t>(atoi(argv[1])) : 18190;
  server_t srv;
  srv.clear_access_channels(websocketpp::log::alevel::all);
  srv.clear_error_channels(websocketpp::log::elevel::all);
  srv.init_asio();
  srv.set_reuse_addr(true);
  srv.set_http_handler([&srv](websocketpp::connection_hdl h) {
    auto con = srv.get_con_from_hdl(h);
    con->set_status(websocketpp::http::status_code::ok);
    con->set_body("{\"code\":-3}");
  });
  srv.listen(n_port);
  srv.start_accept();
  srv.run();
  return 0;
}
