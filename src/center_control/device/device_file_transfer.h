// What the project-file, auxiliary-file and customisation handlers share:
// progress pushes, the final update of the progress record, whole files in
// a reply, and the copies to and from the paths a client names.
#pragma once
#include <cstdint>
#include <string>

#include "mio_json.h"

#define STAGED_CONFIG_PATH "/userdata/iot/file/config"
#define STAGED_FILE_PATH "/userdata/iot/file/file"

// One progress push (subpercent = percent) with report code 0x40830.
void file_rate_push(int32_t n_percent, int32_t n_mode, int32_t n_type, int32_t n_state);
// The import handler's last word on an upload being recorded (state 1):
// mode 1, the type, percent 100 and state 2 on success, n_fail_percent and
// state 4 otherwise. Nothing changes when no upload is recorded.
void file_rate_finish(int32_t n_type, bool b_ok, int32_t n_fail_percent);
// GET reply of the progress record: {"data", "code" 0, "message" "ok"}.
// b_all: the five values whatever they describe; otherwise "percent",
// "type" (the record's mode) and "state" while a project file is recorded,
// else an empty object. 0, or -5 when no node can be had.
int file_rate_reply(bool b_all, std::string& str_reply);
// The staged part "config" of this very request, parsed; null otherwise.
cJSON* staged_config();
// Appends the whole file (a board path) to str_reply: 0; -3 when it cannot
// be read; -4 when no memory can be had for it ("Memory error" logged).
int32_t reply_file_bytes(const std::string& str_path, std::string& str_reply);
// The same from an open regular file.
int32_t reply_fd_bytes(int n_fd, std::string& str_reply);
// The last part of a path or name ("a/b.vi" -> "b.vi"); "" when that part
// is empty, "." or "..".
std::string plain_file_name(const std::string& str_text);

// Copies between our files (board paths) and the paths a client names.
// 0, or -3 when the path is refused or the copy failed (the target is left
// as it was). also: board files taken besides removable storage, as the
// path rule takes them (client_path_check), nullptr-terminated.
int32_t client_copy_in(const char* p_client_src, const std::string& str_dst, const char* const* also = nullptr);
int32_t client_copy_out(const std::string& str_src, const char* p_client_dst);
// Into the client folder p_client_dir under str_name (a plain name).
int32_t client_copy_to_folder(const std::string& str_src, const char* p_client_dir, const std::string& str_name);
// The same from a file the caller opened (read from its current offset).
int32_t client_copy_fd_out(int n_src, const char* p_client_dst);
int32_t client_copy_fd_to_folder(int n_src, const char* p_client_dir, const std::string& str_name);
// True when the client folder is acceptable and exists.
bool client_folder_ok(const char* p_client_dir);
