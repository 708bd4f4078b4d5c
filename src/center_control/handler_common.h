// What every route handler of the device, port and external-device files
// does: answer in the reply envelope, ask the SDK, push a JSON report, and
// read a PUT body that is an array of items.
#pragma once
#include <cstdint>
#include <string>

#include "mio_json.h"
#include "unix/sdk_codes.h"

namespace google {
namespace protobuf {
class MessageLite;
}  // namespace protobuf
}  // namespace google

// ---- reply envelope ----

// Appends the unformatted text of p_json; false (nothing appended) when it
// cannot be printed.
bool reply_print(const mio_json* p_json, std::string& str_reply);

// Appends p_reply as it is: n_code; {"code":-19} and -19 when p_reply is
// null ({"code":-19} alone when it cannot be printed, n_code kept).
int reply_take(mio_json_ptr p_reply, int n_code, std::string& str_reply);

// {"code": n_code, "message": ""}; returns n_code.
int reply_code(int n_code, std::string& str_reply);

// {"data": p_data (left out when null), "code": n_code, "message": "ok"}.
// When the envelope cannot be built p_fallback (may be null) is appended
// and the result is false.
bool reply_data(mio_json_ptr p_data, int32_t n_code, std::string& str_reply, const char* p_fallback = nullptr);

// p_json, or an empty array in its place when it is null.
mio_json_ptr json_or_array(mio_json_ptr p_json);

// A stored list or queue at its documented bound refused the addition
// (nothing added).
#define RESULT_FULL (-1001)

// ---- SDK requests ----

// Sends the request and waits for the answer, held in *p_reply (a buffer of
// the largest frame's size). The result of send_to_sdk_sync: the answer's
// length, or negative.
int32_t sdk_request(const std::string& str_req, Socket_Tag e_tag, std::string* p_reply);
int32_t sdk_request(const google::protobuf::MessageLite& st_req, Socket_Tag e_tag, std::string* p_reply);
// The same for a caller that reads no answer.
int32_t sdk_request(const google::protobuf::MessageLite& st_req, Socket_Tag e_tag);
// The same without an answer (send_to_sdk).
int32_t sdk_post(const google::protobuf::MessageLite& st_req, Socket_Tag e_tag);
// A command the SDK answered counts as done whatever its reply length.
inline int32_t sdk_result(int32_t n_sdk) { return n_sdk < 0 ? n_sdk : 0; }

// ---- reports ----

// Pushes the unformatted text of p_json under n_code to the report clients:
// web_socket_send's result, or -5 when p_json is null or cannot be printed.
// With p_log_label the text is logged too ("<label> :\n<text>\n").
int32_t report_push(const mio_json* p_json, uint32_t n_code, const char* p_log_label = nullptr);

// Pushes [p_obj] (a list of one): as report_push; -5 when p_obj is null.
int32_t report_push_one(mio_json_ptr p_obj, uint32_t n_code, const char* p_log_label = nullptr);

// ---- PUT bodies that are arrays of items ----

#define ITEM_ARRAY_ANY 0  // no limit on the number of items

// Parses str_body into *p_items: 0; -5 when it is not JSON, -18 when it is
// JSON but not an array, -5 when it has more than n_max items (n_max
// ITEM_ARRAY_ANY: any number; logged). *p_items is null unless 0.
int32_t parse_item_array(const std::string& str_body, int n_max, mio_json_ptr* p_items);
