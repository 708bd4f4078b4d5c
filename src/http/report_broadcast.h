// The report server's walk over its connections, shared by the server and
// the tests (any WebSocket++ endpoint and handle set will do).
#pragma once
#include <boost/system/system_error.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <websocketpp/close.hpp>
#include <websocketpp/connection.hpp>
#include <websocketpp/error.hpp>
#include <websocketpp/frame.hpp>

#include "http/report_bus.h"
#include "sdk_log.h"

// One unfragmented binary message as a server sends it (unmasked), header
// and payload ready, so the library writes it as it stands to every
// connection instead of building a copy for each.
template <class MessagePtr>
MessagePtr report_prepared_message(const uint8_t* p_frame, size_t n_len) {
  typedef typename MessagePtr::element_type message_t;
  MessagePtr p_msg = std::make_shared<message_t>(typename message_t::con_msg_man_ptr(),
                                                 websocketpp::frame::opcode::binary, n_len);
  const websocketpp::frame::basic_header h(websocketpp::frame::opcode::binary, n_len, true, false);
  p_msg->set_header(websocketpp::frame::prepare_header(h, websocketpp::frame::extended_header(n_len)));
  p_msg->append_payload(p_frame, n_len);
  p_msg->set_prepared(true);
  return p_msg;
}

// Hands one prepared message to each open connection of the set. The
// caller holds Device::http_report_lock, under which the set changes.
// - a handle whose connection is gone is removed;
// - connections still connecting, or closing, are skipped;
// - a client whose unsent data would pass n_backlog_max is closed instead,
//   so it cannot grow memory or hold back the others;
// - an exception for one connection is logged and the walk goes on.
// Every connection queues the same message: nothing is copied, built or
// allocated per connection.
template <class Endpoint, class HdlSet>
void report_broadcast_walk(Endpoint& ep, HdlSet& hdls, const typename Endpoint::message_ptr& p_msg,
                           size_t n_backlog_max = REPORT_CLIENT_BACKLOG_MAX) {
  const size_t n_len = p_msg->get_payload().size();
  for (auto it = hdls.begin(); it != hdls.end();) {
    websocketpp::lib::error_code ec;
    auto con = ep.get_con_from_hdl(*it, ec);
    if (ec || !con) {
      LOGI(LOG_REPORT, "hdl is expired...");
      it = hdls.erase(it);
      continue;
    }
    try {
      if (con->get_state() == websocketpp::session::state::open) {
        if (con->get_buffered_amount() + n_len > n_backlog_max) {
          LOGE(LOG_REPORT, "report client %s holds %zu unsent bytes, closing it",
               con->get_remote_endpoint().c_str(), con->get_buffered_amount());
          con->close(REPORT_CLIENT_BACKLOG_CLOSE_CODE, REPORT_CLIENT_BACKLOG_CLOSE_REASON, ec);
          if (ec) LOGE(LOG_REPORT, "close error: %s", ec.message().c_str());
        } else {
          ec = con->send(p_msg);
          if (ec) LOGE(LOG_REPORT, "send error: %s", ec.message().c_str());
        }
      }
    } catch (const websocketpp::exception& e) {
      LOGE(LOG_REPORT, "WebSocket++ Exception: %s", e.what());
    } catch (const boost::system::system_error& e) {
      LOGE(LOG_REPORT, "boost::system::system_error: %s", e.what());
    } catch (const std::exception& e) {
      LOGE(LOG_REPORT, "Standard Exception: %s", e.what());
    } catch (...) {
      LOGE(LOG_REPORT, "Unknown Exception");
    }
    ++it;
  }
}

// A report server's sender: the message is made before the report lock is
// taken, so the lock covers only the walk.
template <class Endpoint, class HdlSet>
void report_broadcast(Endpoint& ep, HdlSet& hdls, const uint8_t* p_frame, size_t n_len,
                      size_t n_backlog_max = REPORT_CLIENT_BACKLOG_MAX) {
  const typename Endpoint::message_ptr p_msg =
      report_prepared_message<typename Endpoint::message_ptr>(p_frame, n_len);
  report_lock_guard lock;
  report_broadcast_walk(ep, hdls, p_msg, n_backlog_max);
}
