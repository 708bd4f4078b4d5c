// One blocking HTTPS request through libcurl's easy interface, on the
// calling thread, with a fresh handle released afterwards. Every TLS peer
// is verified (certificate and host name) against tls_ca_file() or the
// system store.
#pragma once
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tls_trust.h"

// Largest reply body collected; a longer one ends the transfer.
#define HTTPS_REPLY_MAX (64u * 1024u)
// Redirects followed at most (where they are followed at all).
#define HTTPS_REDIRECTS_MAX 5

// One part of a "multipart/form-data" post: a text value, or the contents
// of str_file (a board path) sent under the file name str_file_name.
typedef struct https_form_part_stru_t {
  std::string str_name;
  std::string str_value;
  std::string str_file;
  std::string str_file_name;
} https_form_part_t;

typedef struct https_request_stru_t {
  std::string str_url;
  std::string str_method = "GET";  // any method but GET carries str_body
  std::string str_body;
  std::vector<std::string> headers;
  // Platform API bases are operator-given and carry the password: https
  // only, redirects included. Platform-given addresses may be http too.
  bool b_https_only = true;
  long n_connect_timeout_s = 10;  // 0: libcurl's own
  long n_timeout_s = 10;          // 0: none
  long n_low_speed_time_s = 10;   // below 1 byte/s this long: abandoned; 0: never
  // Non-empty: a form post of these parts in this order (str_method and
  // str_body unused). A file part whose file cannot be read sends nothing.
  std::vector<https_form_part_t> form;
  // Set: the body goes to this file instead of the reply.
  FILE* p_sink = nullptr;
  // Longest body written to p_sink, 0: none. A longer declared length ends
  // the transfer before the body, more bytes received end it there.
  long long n_sink_max = 0;
  // Set: called with the bytes expected (0 while unknown) and received,
  // also while nothing moves (about once a second); false stops the
  // transfer (CURLE_ABORTED_BY_CALLBACK).
  std::function<bool(long, long)> progress;
  bool b_follow_redirects = true;
  // The trust setting: a CA file under the board root; the system store
  // while it does not exist.
  const char* p_ca_setting = TLS_CA_FILE_SETTING;
  // Longest reply body collected; past it the transfer ends (CURLE_WRITE_ERROR).
  size_t n_reply_max = HTTPS_REPLY_MAX;
} https_request_t;

typedef struct https_reply_stru_t {
  long n_status = 0;    // HTTP status, 0 without a reply
  int n_curl = 0;       // libcurl's result code
  std::string str_body; // the whole body (up to n_reply_max)
  bool b_whole = true;  // false when the body passed n_reply_max or n_sink_max
  bool b_sink_failed = false;  // a write to p_sink failed (transfer ended)
} https_reply_t;

// The status code; 0 when the scheme is refused or the transfer did not
// complete (no connection, a time-out, a reset, an answer cut short, too
// many redirects, a sink write failed or passed n_sink_max). Only a reply
// cut at n_reply_max keeps its status, with b_whole false, for callers
// that judge an answer by its first bytes.
long https_perform(const https_request_t& st_req, https_reply_t* p_reply);

// Scheme of an address ("" when it has none, taken as https).
std::string https_scheme(const std::string& str_url);
