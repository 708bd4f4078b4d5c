// Small pieces the node handlers share: printing a reply into the reply
// text, pushing a report, and one waited SDK request.
#pragma once
#include <cjson/cJSON.h>

#include <cstdint>
#include <string>

#include "unix/sdk_codes.h"

namespace google {
namespace protobuf {
class MessageLite;
}  // namespace protobuf
}  // namespace google

// Appends the unformatted text of p_json; false (nothing appended) when it
// cannot be printed.
bool device_print_json(const cJSON* p_json, std::string& str_reply);

// Appends p_reply and frees it; {"code":-19} when it cannot be printed.
// n_code, or -19 when p_reply is null (then only {"code":-19} is appended).
int device_append_reply(cJSON* p_reply, int n_code, std::string& str_reply);

// The reply {"code": n_code, "message": ""}; returns n_code.
int device_code_reply(int n_code, std::string& str_reply);

// Pushes the unformatted text of p_json under n_code to the report clients;
// false when p_json is null or cannot be printed.
bool device_push_json(const cJSON* p_json, uint32_t n_code);

// Sends the request and waits for the answer, held in *p_reply (a buffer of
// the largest frame's size). The result of send_to_sdk_sync: the answer's
// length, or negative.
int32_t device_sdk_request(const std::string& str_req, Socket_Tag e_tag, std::string* p_reply);
int32_t device_sdk_request(const google::protobuf::MessageLite& st_req, Socket_Tag e_tag, std::string* p_reply);
