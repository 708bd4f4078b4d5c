// Cloud: the process-wide cloud-link object: account and platform settings,
// the platform's token, the unit's identity as the platform knows it, the
// bind state and the flags through which the login task, the WebSocket
// client, the report bus and the cloud commands coordinate.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#define CLOUD_CONF_PATH "/userdata/iot/cloud_conf_file.json"
#define CLOUD_CONF_BAK_PATH "/userdata/iot/cloud_conf_file.json.bak"
#define CLOUD_TMPFILE_DIR "/userdata/iot/tmpfile/"
// Longest "vi_file_name" that still fits the 255-byte path of the cached file.
#define CLOUD_VI_FILE_NAME_MAX 232

// Longest download name that "vi_file_name" can take (name and value
// together hold at most 230 characters).
#define CLOUD_VI_FILE_NAME_STORE_MAX (230 - 12)
#define CLOUD_VI_CACHE_FILE "/userdata/iot/conf/device/vi_cache_new_file.json"
// A download's temporary file: this prefix and six characters of mkstemp,
// in CLOUD_DOWNLOAD_DIR, beside the cached file's folder (one file system,
// so the rename is atomic) and out of reach of every announced name. One
// left by a cut download goes at start-up; so do those that older versions
// left in CLOUD_TMPFILE_DIR, but for the one "vi_file_name" names.
#define CLOUD_DOWNLOAD_DIR "/userdata/iot/download/"
#define CLOUD_DOWNLOAD_TEMP_PREFIX ".download."
// Longest project-file download (declared or received), well under the
// free space of "/userdata".
#define CLOUD_DOWNLOAD_MAX (64L << 20)
#define CLOUD_LOGIN_REPORT_CODE 0xf0307
#define CLOUD_VI_CACHE_REPORT_CODE 0xF0503

#define CLOUD_MD5_BUF_LEN 1024
#define CLOUD_ERR_ARG (-5)
#define CLOUD_ERR_NO_FILE (-18)

#include "control_module.h"

typedef enum device_bind_e {
  BIND_NO = 0,
  BIND_OK = 1,
} bind_status;

typedef enum could_bind_status_e {
  COULD_STATUS_NO_BINGD = 0,
  COULD_STATUS_REGISTER = 1,
  COULD_STATUS_BINGD_FAIL = -1,
  COULD_STATUS_BINGD_OTHER = -2,
  COULD_STATUS_NET_ANOMALY = -3,
  COULD_STATUS_USERNAME_PASSWORD_ERR = -4,
} could_bind_status_t;

typedef enum could_bind_process_e {
  COULD_BIND_PROCESS_GET_INFO = 0,
  COULD_BIND_PROCESS_GET_TOKEN = 1,
  COULD_BIND_PROCESS_CONNECT_WS = 2,
  COULD_BIND_PROCESS_WAIT_CONNECT = 3,
  COULD_BIND_PROCESS_REPORT_TOKEN = 4,
  COULD_BIND_PROCESS_GET_STATUS = 5,
} could_bind_process_t;

typedef enum could_bind_info_update_status_e {
  COULD_BIND_INFO_UPDATE_NO = 0,
  COULD_BIND_INFO_UPDATE_YES = 1,
} could_bind_info_update_status_t;

typedef enum could_bind_process_create_status_e {
  COULD_BIND_PROCESS_CREATE_NO = 0,
  COULD_BIND_PROCESS_CREATE_YES = 1,
} could_bind_process_create_status_t;

class Cloud : public Control_Module {
 public:
  static Cloud* get_instance();

  // Loads the settings file: 0, or -1 when it or its settings object is
  // missing (the account and platform settings are empty then).
  static int32_t could_get_device_info();
  // Saves the settings (private file, the old one becomes the ".bak"); 0, or
  // -3 when the JSON cannot be built or the file cannot be written.
  static int32_t sync_cluld_info_to_file();
  // Start-up of the cloud link; 0.
  static int32_t deivce_cloud_init();
  // Starts the WebSocket client with a base address unless one runs; 0.
  static int32_t could_websocket_init(const std::string& str_address);

  // Route handlers of the login and the login state (HTTP only).
  static int could_login(const std::string& str_body, std::string& str_reply);
  static int get_could_login_info(const std::string& str_body, std::string& str_reply);
  // The login task (pool task; the argument is unused); 0 when it ends.
  static int could_login_process(void* p_arg);
  // Queues the login task unless one is queued or running (one atomic
  // test-and-set of n_register_process_flag); true when queued.
  static bool could_login_task_queue();
  // Pushes the login-state report 0xf0307; 0, or -3 without a JSON node.
  static int report_could_login_info(int n_status, int n_code, const std::string& str_message);

  // Cloud command handlers: data (null when empty), its length, where to
  // store an allocated reply; the reply length, 0 or a negative code.
  static int32_t deivce_cloud_register(const int8_t* p_recv, uint32_t n_len, int8_t** p_data);
  static int32_t deivce_cloud_remove_bind(const int8_t* p_recv, uint32_t n_len, int8_t** p_data);
  static int32_t deivce_cloud_report_md5(const int8_t* p_recv, uint32_t n_len, int8_t** p_data);
  static int32_t deivce_cloud_read_file_md5(const int8_t* p_recv, uint32_t n_len, int8_t** p_data);
  static int32_t deivce_cloud_upload_file(const int8_t* p_recv, uint32_t n_len, int8_t** p_data);
  static int32_t deivce_cloud_file_send_end(const int8_t* p_recv, uint32_t n_len, int8_t** p_data);
  static int32_t deivce_cloud_updata_vi_file(const int8_t* p_recv, uint32_t n_len, int8_t** p_data);

  // The download job of announced project files (pool task, queued by the
  // update check while no download runs, with the announcement as the
  // running download): downloads it, then the one announcement left
  // pending meanwhile (the newest), if any; a download whose announcement a
  // newer one has superseded stops and installs nothing. The last result:
  // 0, or -5 when a file cannot be written.
  static int32_t deivce_cloud_download_vi_file();
  // Start-up synchronisation of the cached project file; 0, or -5.
  static int32_t could_file_info_sync();
  // The platform's record of the project file: the HTTP status.
  static int32_t could_http_get_vi_file_info();
  // Uploads the vi cache file with the policy in p_recv; 0.
  static int32_t upload_vi_cache_file(const int8_t* p_recv, uint32_t n_len, int8_t** p_data);

  // The cached project file's name ("vi_file_name") and MD5, under
  // cached_file_lock: 0 with both, 1 when the variable is missing (or too
  // long), or the MD5 error (-5, -18) with the name.
  static int32_t cached_file_md5(std::string* p_name, char* p_md5);
  // Removes a previous cached file by name: only a regular file with a
  // plain name (no "/", not "." or ".."), never recursively. True when gone.
  static bool cached_file_remove(const std::string& str_name);
  // True when a name can be a cached file's name: plain, storable in
  // "vi_file_name".
  static bool cached_file_name_ok(const std::string& str_name);
  // The value of "vi_file_name" as stored (any length), "" when it cannot
  // be read: the one file of CLOUD_TMPFILE_DIR no sweep may remove.
  static std::string cached_file_var();

  // Arrival order of the platform's requests. The client thread stamps each
  // message as it takes it (increasing); the worker that serves it holds
  // the stamp in an arrival_scope, so that announcements served side by
  // side are ordered as they came, not as their checks end. Each stamp
  // leaves room for the announcements of one message, each after the one
  // before it there and before the next message's.
  static uint64_t arrival_stamp();
  class arrival_scope {
   public:
    explicit arrival_scope(uint64_t n_stamp);
    ~arrival_scope();
    arrival_scope(const arrival_scope&) = delete;
    arrival_scope& operator=(const arrival_scope&) = delete;

   private:
    uint64_t n_outer;
    uint64_t n_outer_places;
  };
  // The place of an announcement of the request this thread serves (the
  // next in its message); a new stamp for a caller outside any (the
  // start-up synchronisation, a peer's request).
  static uint64_t current_arrival();

  // HTTPS requests to the platform API: the HTTP status, 0 without a reply.
  static int could_http_register(const std::string& username, const std::string& password,
                                 const std::string& domain, const std::string& url);
  static int could_http_get_device_bind_info();
  // Upload of the vi cache file to the platform's storage (pool task): the
  // status of the policy request.
  static int32_t could_http_get_vi_cache_file_path_info();
  // The bind query as one caller's step: clears the outcome, queries and
  // reads the outcome under one lock, so concurrent callers each get their
  // own answer. The status; *p_bind (and *p_name when given) the outcome.
  static int could_bind_query(bind_status* p_bind, std::string* p_name);

  // MD5 of a file through md5sum (path one argument): 0 with 32 lowercase
  // hexadecimal characters in p_value (CLOUD_MD5_BUF_LEN bytes), -5 for a
  // null argument, -18 when the file is missing, md5sum cannot run or its
  // output holds no MD5.
  static int32_t get_md5sum_value(const char* p_file_name, char* p_value);

  // Text members: read and written under text_lock, which is never held
  // across a request, a send or a sleep. text() copies one out.
  std::string text(const std::string Cloud::*p_member);
  void set_text(std::string Cloud::*p_member, const std::string& str_value);
  std::mutex text_lock;
  // Guards the cached project file in CLOUD_TMPFILE_DIR and its name
  // "vi_file_name" while one side replaces or removes it (the MD5, the
  // rename-and-set, a factory reset's removal); never held across a
  // transfer.
  std::mutex cached_file_lock;

  std::string str_token;
  std::string arr_sn;
  std::atomic<uint32_t> n_modelid{0};
  std::atomic<int32_t> e_bind_status{BIND_NO};
  std::string str_bind_name;
  std::string str_username;
  std::string str_password;
  std::string str_node;
  std::string str_httpurl;
  std::string str_websocketurl;
  std::string str_cloud_token;
  std::string str_md5;
  std::string str_filename;
  std::string str_vi_url;
  std::string str_labels;
  std::string str_en;
  std::string str_zh_cn;
  std::string str_key;
  std::string str_icon;
  std::atomic<int32_t> n_cloud_status{0};
  std::atomic<int32_t> n_cloud_register_status{0};
  std::atomic<uint8_t> n_vi_conf_file_status{0};
  // Taken by atomic exchange: at most one client and one heartbeat thread.
  std::atomic<uint8_t> n_ws_creat_status{0};
  std::atomic<uint8_t> n_ws_heartbeat_status{0};
  std::atomic<uint8_t> n_bind_info_updata{0};
  std::atomic<uint8_t> n_register_process_flag{0};
  std::atomic<uint8_t> n_vi_file_updata_flag{0};
  // 1 while the cloud link is up; reports go to the cloud only then.
  std::atomic<uint8_t> n_communication_flag{0};
  std::atomic<uint8_t> n_report_token_flag{0};
  std::atomic<uint8_t> n_ws_type{0};  // 1 when the cloud link runs over TLS
  std::atomic<int8_t> n_ping_pong_count{0};
  std::string str_cloud_file_name;
  std::string str_cloud_file_md5;
  std::string str_cloud_file_url;

  // Spans a caller's clear of the bind outcome, the query and its reading.
  std::mutex bind_lock;

 private:
  Cloud() = default;
};

// Cloud::cached_file_var() taken on the first name() and kept. The start-up
// sweeps share one: they ask only for a file of CLOUD_TMPFILE_DIR named
// like a temporary, which is rare, and the reading is a board-tool run.
class cached_file_once {
 public:
  const std::string& name();

 private:
  bool b_taken = false;
  std::string str_name;
};
