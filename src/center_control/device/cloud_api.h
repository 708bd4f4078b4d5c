// Pieces shared by the cloud link's sources: the platform API's address
// forms and header list, and JSON text reading.
#pragma once
#include <string>
#include <vector>

#include "http/https_request.h"
#include "mio_json.h"

// Form A: base + "?qelto=" + Base64(path); form B: base + "/apis?qelto=" + ...
#define CLOUD_API_FORM_A "?qelto="
#define CLOUD_API_FORM_B "/apis?qelto="

std::string cloud_api_address(const std::string& str_base, const char* p_form, const std::string& str_path);
// The platform API headers ("Action: 2" for a POST, else "Action: 1").
std::vector<std::string> cloud_api_headers(bool b_post);
// A member's text, "" when it is missing or not a text.
std::string cloud_json_text(const mio_json* p_obj, const char* p_key);
// Time-out of a platform API request, whole and below 1 byte/s (seconds).
#define CLOUD_API_TIMEOUT_S 10
// One platform API request with the API's time limits: the HTTP status of
// an answer received whole, else 0 (no usable answer).
long cloud_api_perform(https_request_t& st_req, https_reply_t* p_reply);
// A GET of the platform API on "platform_host": the path followed by the
// serial number, in the address form given; with str_auth the header
// "Authorization:" + str_auth first (never logged). The HTTP status.
long cloud_api_get_sn(const char* p_form, const std::string& str_path, const std::string& str_auth,
                      https_reply_t* p_reply);
// Compact text of a JSON tree ("" when it cannot be printed).
std::string cloud_json_print(const mio_json* p_obj);
// The settings object: "state" first, then (b_file) "report_token_status",
// the labels, addresses, entry and user name, and (b_file) password and
// token. Null when a node cannot be created.
mio_json* cloud_settings_object(int n_state, bool b_file);
// {"code", "massage": "", "data": [p_item]} (takes p_item; null when a node
// is missing, p_item freed).
mio_json* cloud_settings_envelope(int n_code, mio_json* p_item);
