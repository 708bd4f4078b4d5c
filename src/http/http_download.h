// File bodies: a response whose body is a file goes out with chunked
// transfer coding, at most 1024 file bytes per chunk, each chunk written
// once the previous write has completed and read from the file only then,
// so neither the file nor the server's thread is held.
#pragma once
#include <string>

#include "http/ws_config.h"

#define DOWNLOAD_CHUNK_BYTES 1024

// Makes the file at path the response body of a request being handled
// (an HTTP handler's call). A missing file leaves an empty body.
void connection_set_file_body(http_server_t::connection_ptr con, const std::string& str_path);

// Called by the HTTP handler after the route ran: when the response carries
// a file, takes over writing it (the library's response is deferred) and
// returns true.
bool start_file_response(http_server_t* p_srv, http_server_t::connection_ptr con);
