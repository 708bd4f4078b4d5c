// Upload staging: each part of a "multipart/form-data" body is written to
// "/userdata/iot/file/<part name>" while the body arrives, so a large body
// never sits in memory. One upload runs at a time (Device::e_file_load_flag);
// the flag belongs to the request that took it and is given back whenever
// that request ends.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#define UPLOAD_DIR "/userdata/iot/file/"
// Pending part data is written out once it grows past this.
#define UPLOAD_FLUSH_BYTES 10240000u
// Largest body of any other media type, held in memory.
#define HTTP_BODY_MEM_MAX (16u * 1024u * 1024u)
// Largest multipart body ("Content-Length").
#define HTTP_BODY_UPLOAD_MAX 3200000000ull
#define FILE_RATE_REPORT_CODE 0x40830u

// True when the HTTP request being handled on the calling thread staged a
// part of this name in this request. False on threads that serve no HTTP
// request (cloud and peer requests), so a handler never takes a part left
// behind by an earlier request.
bool upload_staged_part(const char* p_name);

// Set by the HTTP handler around one request's route call (null and 0
// after), with the request's id (the owner id of the progress hooks).
void upload_set_current(const std::vector<std::string>* p_staged, uint64_t n_request = 0);

// Where the request a handler serves came from, per thread: the HTTP
// server, the cloud link or the redundancy peer set it around each request
// they serve; a queued order runs with the source of the request that
// queued it; any other call reads REQUEST_SOURCE_INTERNAL.
enum request_source_e {
  REQUEST_SOURCE_INTERNAL = 0,
  REQUEST_SOURCE_HTTP = 1,
  REQUEST_SOURCE_CLOUD = 2,
  REQUEST_SOURCE_PEER = 3,
};
request_source_e request_source();
// "internal", "http", "cloud" or "peer".
const char* request_source_name(request_source_e e_source);
// Sets the calling thread's source for its lifetime (the previous one after).
class request_source_scope {
 public:
  explicit request_source_scope(request_source_e e_source);
  ~request_source_scope();
  request_source_scope(const request_source_scope&) = delete;
  request_source_scope& operator=(const request_source_scope&) = delete;

 private:
  request_source_e m_prev;
};

// True for the part names the upload routes read ("config", "file",
// "interfaceIds"); others are not stored.
bool upload_part_name_allowed(const std::string& str_name);

// Scanner of one multipart body. Works the same however the body is split
// into reads.
class multipart_stager {
 public:
  explicit multipart_stager(const std::string& str_boundary);
  ~multipart_stager();
  multipart_stager(const multipart_stager&) = delete;
  multipart_stager& operator=(const multipart_stager&) = delete;

  // Scans the next body bytes. Throws websocketpp::http::exception (406)
  // when another upload holds the flag at the first boundary line.
  void feed(const char* p_buf, size_t n_len);
  // The body is complete: true when it was closed by its closing boundary
  // (a closing boundary without a final line end counts). Otherwise the
  // open part is closed, the flag given back and the part files this body
  // wrote are removed. A stager dropped before a true finish() (the
  // connection ended or stalled) removes them too.
  bool finish();
  bool owns_upload() const { return m_owns; }
  // This body took the upload flag at some point (it may have given it
  // back already, at its closing boundary).
  bool took_upload() const { return m_took; }
  const std::vector<std::string>& staged() const { return m_staged; }

 private:
  enum scan_state_e { SCAN_PREAMBLE, SCAN_HEADERS, SCAN_DATA, SCAN_DONE };
  void segment(const char* p, size_t n, bool b_complete);
  void handle_line(const std::string& str_text, const char* p_eol);
  bool is_boundary(const std::string& str_text) const;
  bool is_closing(const std::string& str_text) const;
  void begin_part(const std::string& str_line);
  void end_part();
  void write_data(const char* p, size_t n);
  bool flush();
  void release();
  void discard();

  std::string m_boundary;
  scan_state_e m_state = SCAN_PREAMBLE;
  std::string m_line;          // current unfinished line (held part)
  bool m_line_long = false;    // data line already known to be no boundary
  bool m_line_over = false;    // header line cut at the hold limit
  std::string m_eol_hold;      // line end of the last data line, not written yet
  bool m_part_open = false;    // a Content-Disposition line began the part
  std::string m_part_name;
  FILE* m_fp = nullptr;
  std::string m_tmp_buf;
  bool m_owns = false;
  bool m_took = false;
  std::vector<std::string> m_staged;
  std::vector<std::string> m_written;  // part files opened by this body
  bool m_b_complete = false;
};

// Progress of an upload to one of the three import routes.
// Type of the route (1 infrared code file, 2 project file, 3 auxiliary
// file), 0 for other paths.
int32_t upload_progress_type(const std::string& str_uri);
// Hook run before each body read of the uploading request: starts the
// record and its report task, or updates the percentages. n_owner names
// the request.
void upload_progress_hook(int32_t n_type, uint64_t n_remaining, uint64_t n_owner);
// The request that started the record ended without completing it: marks
// it failed so its report task sends once more and ends.
void upload_progress_fail(uint64_t n_owner);
// An import handler's outcome for the upload of the request it serves:
// written whole under the record's lock, and only while the record is
// still running for this request's own upload (a record of another
// upload, or one its task has ended, is left alone). True when written.
bool upload_progress_finish(int32_t n_mode, int32_t n_type, int32_t n_percent, int32_t n_state);
// Test seam: called by the report task between its last read of the
// record and its clear (null: none).
void upload_progress_set_end_seam(void (*pf_seam)());
