// GET query to JSON: a GET handler gets its parameters as a JSON object, like
// the handlers of the other methods get their body.
#pragma once
#include <string>

// Longest name or value taken from a query, in bytes; longer ones are cut.
#define URI_FIELD_MAX 255

// The URI up to, not including, its first "?" (the whole URI without one).
std::string get_uri_header(const std::string& str_uri);
// The query as JSON text; "" when the URI has no "?". Quoted values become
// strings, others the leading decimal integer (0 when there is none).
std::string get_uri_body(const std::string& str_uri);
