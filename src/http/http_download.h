// File bodies: a response whose body is a file goes out with chunked
// transfer coding, at most 1024 file bytes per chunk, each chunk written
// once the previous write has completed and read from the file only then,
// so neither the file nor the server's thread is held.
#pragma once
#include <string>

#include "http/ws_config.h"

#define DOWNLOAD_CHUNK_BYTES 1024
// File answers one client address may have under way at once, and the
// IPv6 addresses of one /64 together; the next is answered 429.
#define DOWNLOAD_ANSWERS_PER_ADDRESS 4
#define DOWNLOAD_ANSWERS_PER_GROUP 8

// A client address's place among the file answers under way, held from
// the request until its answer is written or broken off.
class file_answer_slot {
 public:
  file_answer_slot() = default;
  file_answer_slot(file_answer_slot&& o) noexcept { *this = std::move(o); }
  file_answer_slot& operator=(file_answer_slot&& o) noexcept;
  file_answer_slot(const file_answer_slot&) = delete;
  file_answer_slot& operator=(const file_answer_slot&) = delete;
  ~file_answer_slot() { release(); }

  // Takes a place for str_addr (empty: not known, always given) within its
  // own share and its group's; false when either is full.
  bool take(const std::string& str_addr);
  void release();

 private:
  bool m_b_held = false;
  std::string m_str_addr, m_str_group;
};

// Makes the file at path the response body of a request being handled
// (an HTTP handler's call). A missing file leaves an empty body.
void connection_set_file_body(http_server_t::connection_ptr con, const std::string& str_path);

// Called by the HTTP handler after the route ran: when the response carries
// a file, takes over writing it (the library's response is deferred) with
// the request's slot, and returns true.
bool start_file_response(http_server_t* p_srv, http_server_t::connection_ptr con,
                         file_answer_slot slot = file_answer_slot());
