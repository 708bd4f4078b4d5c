// Route tables: every API operation is a row {path, API code, handler}. The
// four method tables index the HTTP API; their codes are the command codes
// by which the cloud and the redundancy peer ask for the same operations.
// A fifth table holds the commands only the cloud sends.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Route handler: request body (or converted query) as JSON text, reply to
// append to; 0 or a negative code (also put into the reply's "code").
typedef int (*route_func_t)(const std::string& str_body, std::string& str_reply);

typedef struct event_stru_t {
  char arr_uri[100];
  uint32_t n_tag;
  route_func_t func;
} event_t;

// Cloud command handler: data (null when empty), its length, and where to
// store reply bytes it allocates with malloc (the caller frees them); the
// reply length, 0, or a negative code.
typedef int (*cloud_func_t)(const int8_t* p_data, uint32_t n_len, int8_t** p_out);

typedef enum en_cloud_tag {
  EN_CLOUD_TAG_DEVICE_REGISTER = 0xf0300,
  EN_CLOUD_TAG_REMOVE_BIND = 0xf0301,
  EN_CLOUD_TAG_REPORT_MD5 = 0xf0302,
  EN_CLOUD_TAG_READ_FILE_MD5 = 0xf0303,
  EN_CLOUD_TAG_UPLOAD_FILE = 0xf0304,
  EN_CLOUD_TAG_FILE_SEND_END = 0xf0305,
  EN_CLOUD_TAG_VI_FILE_UPDATA = 0xf0308,
  EN_CLOUD_TAG_UNKNOE = 0xf0309,
} en_cloud_tag_e;

typedef struct socket_tbl_stru_t {
  int32_t tag;
  cloud_func_t func;
} tcp_tbl_t;

#define ROUTE_TAG_NONE 0xFFFFFFFFu  // route served over HTTP only
#define ROUTE_TAG_END 0xFFFFFFFEu   // code of a method table's closing row
#define ROUTE_URI_END '\xff'        // first byte of the closing row's path

#define ROUTE_GET_NUM 61
#define ROUTE_POST_NUM 48
#define ROUTE_PUT_NUM 28
#define ROUTE_DELETE_NUM 9
#define ROUTE_CLOUD_NUM 7

// Table numbers of get_table_id.
#define ROUTE_TABLE_CLOUD 0
#define ROUTE_TABLE_GET 1
#define ROUTE_TABLE_POST 2
#define ROUTE_TABLE_PUT 3
#define ROUTE_TABLE_DELETE 4
// Test-only PUT rows (g_test_put_func_table), resolved only with test hooks.
#define ROUTE_TABLE_TEST_PUT 5

#define ROUTE_ERR_NO_TAG (-4002)

extern const event_t g_get_func_table[ROUTE_GET_NUM + 1];
extern const event_t g_post_func_table[ROUTE_POST_NUM + 1];
extern const event_t g_put_func_table[ROUTE_PUT_NUM + 1];
extern const event_t g_delete_func_table[ROUTE_DELETE_NUM + 1];
extern const tcp_tbl_t g_cloud_func_table[ROUTE_CLOUD_NUM + 1];

// Dispatch of one HTTP request by exact path; no match appends
// {"code":-3}. Always 0.
int post_event(const std::string& str_uri, const std::string& str_body, std::string& str_reply);
int get_event(const std::string& str_uri, const std::string& str_body, std::string& str_reply);
int put_event(const std::string& str_uri, const std::string& str_body, std::string& str_reply);
int delete_event(const std::string& str_uri, const std::string& str_body, std::string& str_reply);

// Placeholder rows: appends "ok", 0.
int post_test(const std::string& str_body, std::string& str_reply);

// A queued asynchronous order: runs the PUT row of the path; the handler's
// result, or -1 when no PUT row has it.
int do_put_order(const std::string& str_uri, const std::string& str_body);

// First row carrying the code (cloud table, then GET, POST, PUT, DELETE):
// its index, *p_table set to ROUTE_TABLE_*; -4002 (table untouched) if none.
int get_table_id(uint32_t n_tag, uint32_t* p_table);
// The route row of a table number (GET to DELETE, test PUT) and index from
// get_table_id or get_table_id_peer; null for another table number.
const event_t* get_table_row(uint32_t n_table, int n_index);
// The peer's resolution: a code that a GET row shares with a POST or PUT row
// reaches the POST or PUT row; every other code as get_table_id.
int get_table_id_peer(uint32_t n_tag, uint32_t* p_table);
// Code of a POST, PUT or DELETE row by path: 0, or -1.
int get_table_tag(const std::string& str_uri, uint32_t* p_tag);
// Path of the first row carrying the code; *p_is_get 1 for a GET row,
// else 0. 0, or -1.
int get_table_url(std::string& str_uri, uint32_t n_tag, uint8_t* p_is_get);

// Route policy: what happens to a request beside running its row. Every
// layer that serves rows (HTTP, cloud, peer) reads these flags through
// route_policy and keeps no path list of its own.
typedef uint32_t route_flags_t;
#define ROUTE_FLAG_SHIELDED 0x1u     // not GET: refused while the unit acts as backup
#define ROUTE_FLAG_UNMIRRORED 0x2u   // never sent to the peer by the acting master
#define ROUTE_FLAG_FILE_ANSWER 0x4u  // GET: the reply names a file, whose content is the answer
#define ROUTE_FLAG_TEST_ONLY 0x8u    // a row of g_test_put_func_table, live only with test hooks
// Uploads: their staged parts never reach the peer. What the first kind
// makes lies in the configuration a pull carries (the peer is marked, and
// pulls it); each unit keeps what the second makes for itself.
#define ROUTE_FLAG_UPLOAD_PULLED 0x10u
#define ROUTE_FLAG_UPLOAD_OWN 0x20u

typedef struct route_policy_stru_t {
  const char* p_uri;
  route_flags_t n_flags;
} route_policy_row_t;

extern const route_policy_row_t g_route_policy_table[];
extern const size_t g_route_policy_num;

// Flags of a path (exact match, as the method tables match); 0 for a path
// without a policy row.
route_flags_t route_policy(const std::string& str_uri);

// PUT rows that exist for the end-to-end tests only (flag TEST_ONLY); with
// test hooks off they answer as an unknown path.
#define ROUTE_TEST_PUT_NUM 1
extern const event_t g_test_put_func_table[ROUTE_TEST_PUT_NUM + 1];
