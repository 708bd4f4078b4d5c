#include "http/http_download.h"

#include <sys/stat.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <memory>

#include "address_share.h"
#include "mio_file.h"
#include "sdk_log.h"

namespace {

// Pause before each chunk: keeps a download from flooding the link of the
// board, without holding the server's thread.
const auto kChunkPause = std::chrono::milliseconds(1);

// File answers under way, by client address and by client group.
address_share& answers_by_address() {
  static address_share s_shares;
  return s_shares;
}
address_share& answers_by_group() {
  static address_share s_shares;
  return s_shares;
}

class file_writer : public std::enable_shared_from_this<file_writer> {
 public:
  file_writer(http_server_t::connection_ptr con, std::string str_head, const std::string& str_path,
              file_answer_slot slot)
      : m_con(std::move(con)),
        m_timer(m_con->get_raw_socket().get_executor()),
        m_str_out(std::move(str_head)),
        m_slot(std::move(slot)),
        m_p_act(m_con->get_request().activity()) {
    // The size of the file that was opened: a writer may rename a new one
    // over the path meanwhile, and the body must be one whole file.
    m_fp = mio_openreadfile(str_path.c_str());
    struct stat st_stat {};
    if (m_fp && fstat(fileno(m_fp), &st_stat) == 0 && st_stat.st_size > 0) m_n_size = st_stat.st_size;
  }
  ~file_writer() { mio_closefile(m_fp); }

  void start() { write_out(); }

 private:
  void write_out() {
    auto self = shared_from_this();
    boost::asio::async_write(m_con->get_raw_socket(), boost::asio::buffer(m_str_out),
                             [self](const boost::system::error_code& ec, size_t n) { self->written(ec, n); });
  }

  void written(const boost::system::error_code& ec, size_t n_bytes) {
    // What the client took lately is the answer's progress (the guard
    // closes the one that takes least at its bounds).
    if (m_p_act && n_bytes) m_p_act->moved(n_bytes);
    if (ec) {
      // The transfer is not retried; the library ends the connection.
      LOGE(LOG_TRANSFER, "file body write failed: %s", ec.message().c_str());
      finish();
      return;
    }
    if (m_b_last) {
      finish();
      return;
    }
    if (m_n_offset >= m_n_size) {
      last_chunk();
      return;
    }
    auto self = shared_from_this();
    m_timer.expires_after(kChunkPause);
    m_timer.async_wait([self](const boost::system::error_code&) { self->next_chunk(); });
  }

  void next_chunk() {
    char arr_buf[DOWNLOAD_CHUNK_BYTES];
    long n_want = m_n_size - m_n_offset < DOWNLOAD_CHUNK_BYTES ? m_n_size - m_n_offset : DOWNLOAD_CHUNK_BYTES;
    long n_read = mio_readcharfromsd(m_fp, m_n_offset, arr_buf, static_cast<size_t>(n_want));
    if (n_read <= 0) {
      // Read error or file shortened meanwhile: end the body here.
      LOGE(LOG_TRANSFER, "file body read stopped at %ld of %ld", m_n_offset, m_n_size);
      last_chunk();
      return;
    }
    char arr_len[24];
    snprintf(arr_len, sizeof(arr_len), "%lx\r\n", n_read);
    m_str_out.assign(arr_len);
    m_str_out.append(arr_buf, static_cast<size_t>(n_read));
    m_str_out.append("\r\n");
    m_n_offset += n_read;
    write_out();
  }

  void last_chunk() {
    m_b_last = true;
    m_str_out = file_response::trunked_end_body();
    write_out();
  }

  void finish() {
    mio_closefile(m_fp);
    m_fp = nullptr;
    m_slot.release();
    // Everything is on the wire: the library writes the (now empty) raw
    // response and closes the connection as after any HTTP response. A
    // connection closed meanwhile (by the guard) is not in that state any
    // more and is left as it is.
    websocketpp::lib::error_code ec;
    m_con->send_http_response(ec);
  }

  http_server_t::connection_ptr m_con;
  boost::asio::steady_timer m_timer;
  std::string m_str_out;  // bytes of the write in flight; unchanged until it completes
  FILE* m_fp = nullptr;
  long m_n_size = 0;
  long m_n_offset = 0;
  bool m_b_last = false;
  file_answer_slot m_slot;
  std::shared_ptr<web_activity> m_p_act;
};

}  // namespace

file_answer_slot& file_answer_slot::operator=(file_answer_slot&& o) noexcept {
  if (this != &o) {
    release();
    m_b_held = o.m_b_held;
    m_str_addr = std::move(o.m_str_addr);
    m_str_group = std::move(o.m_str_group);
    o.m_b_held = false;
  }
  return *this;
}

bool file_answer_slot::take(const std::string& str_addr) {
  release();
  if (str_addr.empty()) return true;
  const std::string str_group = web_address_group(str_addr);
  if (!answers_by_address().take(str_addr, 1, DOWNLOAD_ANSWERS_PER_ADDRESS)) return false;
  if (!answers_by_group().take(str_group, 1, DOWNLOAD_ANSWERS_PER_GROUP)) {
    answers_by_address().give_back(str_addr, 1);
    return false;
  }
  m_b_held = true;
  m_str_addr = str_addr;
  m_str_group = str_group;
  return true;
}

void file_answer_slot::release() {
  if (!m_b_held) return;
  m_b_held = false;
  answers_by_address().give_back(m_str_addr, 1);
  answers_by_group().give_back(m_str_group, 1);
}

void connection_set_file_body(http_server_t::connection_ptr con, const std::string& str_path) {
  // The library hands out its response read-only; the file body is an
  // extension of that same response object.
  const_cast<file_response&>(con->get_response()).set_file_body(str_path);
}

bool start_file_response(http_server_t* p_srv, http_server_t::connection_ptr con, file_answer_slot slot) {
  file_response& res = const_cast<file_response&>(con->get_response());
  if (!res.is_raw_file()) return false;
  if (con->defer_http_response()) return false;
  res.set_version("HTTP/1.1");
  if (res.get_header("Server").empty()) {
    std::string str_agent = p_srv->get_user_agent();
    if (!str_agent.empty()) {
      res.replace_header("Server", str_agent);
    } else {
      res.remove_header("Server");
    }
  }
  auto writer = std::make_shared<file_writer>(con, res.raw_file_header(), res.raw_file_path(), std::move(slot));
  writer->start();
  return true;
}
