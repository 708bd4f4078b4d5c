// Cloud login and binding: the login request, the login task that logs in,
// opens the WebSocket, hands the token over and confirms the binding, the
// login-state request and its report.
#include "heap_trim.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "device/cloud.h"
#include "device/cloud_api.h"
#include "handler_common.h"
#include "http/cloud_ws_client.h"
#include "http/https_request.h"
#include "sdk_log.h"
#include "thread/threadpool.h"

namespace {

void sleep_ms(int n_ms) { std::this_thread::sleep_for(std::chrono::milliseconds(n_ms)); }

// The settings of a login request, checked whole before any is taken.
struct login_request_t {
  // Filled by parse_login as one unit; could_login copies it into Cloud only after the whole
  // request has passed.
  std::string str_en, str_zh_cn, str_key, str_icon, str_username, str_password, str_node, str_httpurl,
      str_websocketurl, str_token;
};

// Returns false for a missing key or a value that is not a string, and then leaves *p_out as it
// was. An empty string is accepted. The text is copied, so it outlives the JSON tree.
bool take_text(const mio_json* p_obj, const char* p_key, std::string* p_out) {
  const mio_json* p_item = mio_json_getobjectitem(p_obj, p_key);
  if (!mio_json_isstring(p_item)) return false;
  *p_out = p_item->valuestring;
  return true;
}

// Every text is required: the two labels come from the nested "labels" object, the rest from the
// root. On false *p_req may be partly filled, so the caller has to discard it.
bool parse_login(const std::string& str_body, login_request_t* p_req) {
  mio_json_ptr p_root(mio_json_parse(str_body.c_str()));
  if (!mio_json_isobject(p_root.get())) return false;
  const mio_json* p_labels = mio_json_getobjectitem(p_root.get(), "labels");
  if (!mio_json_isobject(p_labels)) return false;
  const mio_json* p = p_root.get();
  if (!take_text(p_labels, "en", &p_req->str_en) || !take_text(p_labels, "zh_cn", &p_req->str_zh_cn) ||
      !take_text(p, "key", &p_req->str_key) || !take_text(p, "icon", &p_req->str_icon) ||
      !take_text(p, "username", &p_req->str_username) || !take_text(p, "password", &p_req->str_password) ||
      !take_text(p, "node", &p_req->str_node) || !take_text(p, "platform_host", &p_req->str_httpurl) ||
      !take_text(p, "bind_host", &p_req->str_websocketurl) || !take_text(p, "token", &p_req->str_token))
    return false;
  // The login carries the password: its platform address may only be https
  // (one without a scheme is taken as https).
  const std::string str_scheme = https_scheme(p_req->str_httpurl);
  if (!str_scheme.empty() && str_scheme != "https") {
    LOGE(LOG_DEVICE, "platform_host scheme \"%s\" refused", str_scheme.c_str());
    return false;
  }
  return true;
}

// The settings a login sets, each as Cloud holds it and as a request
// carries it; a login also clears the bind name.
const std::pair<std::string Cloud::*, std::string login_request_t::*> kLoginTexts[] = {
    {&Cloud::str_username, &login_request_t::str_username},
    {&Cloud::str_httpurl, &login_request_t::str_httpurl},
    {&Cloud::str_password, &login_request_t::str_password},
    {&Cloud::str_websocketurl, &login_request_t::str_websocketurl},
    {&Cloud::str_node, &login_request_t::str_node},
    {&Cloud::str_en, &login_request_t::str_en},
    {&Cloud::str_zh_cn, &login_request_t::str_zh_cn},
    {&Cloud::str_icon, &login_request_t::str_icon},
    {&Cloud::str_key, &login_request_t::str_key},
    {&Cloud::str_token, &login_request_t::str_token},
};

// A complete set of login settings together with the bind name, used both to apply a login and to
// put the former one back.
struct login_texts_t {
  login_request_t st;
  std::string str_bind_name;
};

// Copies all the texts under a single hold of text_lock, so the snapshot cannot mix two logins.
login_texts_t held_login(Cloud* p) {
  login_texts_t st_held;
  std::lock_guard<std::mutex> lk(p->text_lock);
  for (const auto& m : kLoginTexts) st_held.st.*m.second = p->*m.first;
  st_held.str_bind_name = p->str_bind_name;
  return st_held;
}

// Writes all the texts under one hold of text_lock. could_login calls it with the new request and,
// if storing fails, again with the snapshot from held_login.
void set_login(Cloud* p, const login_texts_t& st_texts) {
  std::lock_guard<std::mutex> lk(p->text_lock);
  for (const auto& m : kLoginTexts) p->*m.first = st_texts.st.*m.second;
  p->str_bind_name = st_texts.str_bind_name;
}

// The login reply {"code", "massage", "data": [{"state"}]}.
bool login_reply(int n_code, std::string& str_reply) {
  // The state sent is the register status at the moment of the call, so could_login builds the
  // reply only after its wait. False means that the envelope or its printing failed and the caller
  // may try again.
  mio_json* p_state = mio_json_createobject();
  if (p_state) mio_json_additemtoobject(p_state, "state", mio_json_createnumber(Cloud::get_instance()->n_cloud_register_status.load()));
  mio_json_ptr p_root(cloud_settings_envelope(n_code, p_state));
  return p_root && reply_print(p_root.get(), str_reply);
}

}  // namespace

// Starts the login task unless one is running. The compare-and-exchange lets just one of several
// concurrent callers turn the flag from NO to YES, and that one submits; the others get false.
// could_login_process sets the flag back to NO as it exits.
bool Cloud::could_login_task_queue() {
  uint8_t n_expected = COULD_BIND_PROCESS_CREATE_NO;
  if (!get_instance()->n_register_process_flag.compare_exchange_strong(n_expected, COULD_BIND_PROCESS_CREATE_YES))
    return false;
  Threadpool::get_instance()->submit(could_login_process, static_cast<void*>(nullptr));
  return true;
}

// Pushes the login state as 1 for COULD_STATUS_REGISTER and 0 for every other status, so a
// listener cannot tell a wrong password from a network fault by this value. Returns -3 if the
// envelope could not be built.
int Cloud::report_could_login_info(int n_status, int n_code, const std::string& str_message) {
  mio_json_ptr p_root(cloud_settings_envelope(n_code, cloud_settings_object(n_status == COULD_STATUS_REGISTER ? 1 : 0, false)));
  if (!p_root) {
    LOGE(LOG_DEVICE, "error code %d", -3);
    return -3;
  }
  // The envelope comes with its own text under this key; the caller's message takes its place.
  mio_json_replaceiteminobjectcasesensitive(p_root.get(), "massage", mio_json_createstring(str_message.c_str()));
  report_push(p_root.get(), CLOUD_LOGIN_REPORT_CODE);
  // The tree is released first, so that heap_trim runs when its memory is already free.
  p_root.reset();
  heap_trim();
  return 0;
}

// Takes a login request, starts the login task and waits for its outcome, at most 26 x 500 ms = 13
// s plus one closing second. The return value and the reply's code only say whether the request
// was accepted and stored; how the login went is in the reply's state.
int Cloud::could_login(const std::string& str_body, std::string& str_reply) {
  Cloud* p = get_instance();
  login_request_t st_req;
  int n_ret = 0;
  // A refused request changes nothing, in memory or on disk.
  if (!parse_login(str_body, &st_req)) {
    n_ret = -1;
    LOGE(LOG_DEVICE, "error code %d", n_ret);
  } else {
    // The snapshot has to be taken before set_login overwrites the settings, as it is the only way
    // back if the file cannot be written.
    const login_texts_t st_held = held_login(p);
    set_login(p, {st_req, ""});
    // At 1 the token has been handed over and its binding awaits confirmation; the new settings
    // are then held in memory, without a store or a restart signal from here.
    if (p->n_report_token_flag != 1) {
      if (sync_cluld_info_to_file() != 0) {
        // A login that could not be stored is not started, and the
        // settings stay as stored.
        set_login(p, st_held);
        n_ret = -1;
      } else {
        // Raised only after the texts are set and stored. A login task that is already running
        // sees it at the top of its next pass and starts over with the new settings.
        p->n_bind_info_updata = COULD_BIND_INFO_UPDATE_YES;
      }
    }
    if (n_ret == 0) p->n_cloud_status = COULD_STATUS_NET_ANOMALY;
  }
  if (n_ret == 0) {
    // Reset before the task is queued: a final status left by an earlier login would otherwise end
    // the wait below at once.
    p->n_cloud_register_status = COULD_STATUS_NET_ANOMALY;
    // The result is not needed: false means a task is already running, and that one goes on with
    // the login.
    could_login_task_queue();
    for (int i = 0; i < 26; i++) {
      const int n_status = p->n_cloud_register_status;
      // Only these three statuses are final. A network anomaly keeps the wait going, since the
      // task goes on retrying after it.
      if (n_status == COULD_STATUS_USERNAME_PASSWORD_ERR || n_status == COULD_STATUS_BINGD_FAIL ||
          n_status == COULD_STATUS_REGISTER)
        break;
      sleep_ms(500);
    }
    sleep_ms(1000);
  }
  // The caller must get a reply, so building it is repeated every 10 ms until it succeeds.
  while (!login_reply(n_ret == 0 ? 0 : -1, str_reply)) {
    LOGE(LOG_DEVICE, "error code %d", -3);
    sleep_ms(10);
  }
  heap_trim();
  return n_ret;
}

// Answers from memory when this unit is registered under a user name or has handed its token over;
// otherwise it asks the platform, so the call can take as long as that query. Returns -3 if no
// reply could be built.
int Cloud::get_could_login_info(const std::string& str_body, std::string& str_reply) {
  (void)str_body;
  Cloud* p = get_instance();
  int n_state = 0;
  if ((p->n_cloud_register_status == COULD_STATUS_REGISTER && !p->text(&Cloud::str_username).empty()) ||
      p->n_report_token_flag == 1) {
    n_state = COULD_STATUS_BINGD_OTHER;
  } else {
    bind_status e_bind = BIND_NO;
    const int n_status = could_bind_query(&e_bind, nullptr);
    if (n_status == 200) {
      LOGI(LOG_DEVICE, e_bind == BIND_OK ? "device is bind" : "device not bind");
    } else {
      LOGE(LOG_DEVICE, "get bind info error code:%d", n_status);
    }
    // The platform shows a binding this unit has not recorded: the login
    // task confirms it.
    if (n_status == 200 && p->n_cloud_register_status != COULD_STATUS_NO_BINGD && e_bind == BIND_OK) {
      // With the flag at 1 the task passes over the login steps and begins at
      // COULD_BIND_PROCESS_GET_STATUS, so it has to be set before the task is queued.
      p->n_report_token_flag = 1;
      sync_cluld_info_to_file();
      could_login_task_queue();
    }
    // Only a 200 answer says anything about the binding; any other status is shown as a network
    // anomaly, not as unbound.
    if (n_status == 200) {
      n_state = e_bind == BIND_OK ? COULD_STATUS_BINGD_OTHER : COULD_STATUS_NO_BINGD;
    } else {
      n_state = COULD_STATUS_NET_ANOMALY;
    }
  }
  mio_json_ptr p_root(cloud_settings_envelope(0, cloud_settings_object(n_state, false)));
  if (!p_root || !reply_print(p_root.get(), str_reply)) {
    LOGE(LOG_DEVICE, "error code %d", -3);
    return -3;
  }
  p_root.reset();
  heap_trim();
  return 0;
}

// The login task, a state machine over e_step. A step that succeeds runs the next one in the same
// pass; one that fails for a passing reason keeps e_step and is tried again after 500 ms, without
// a limit. It ends on a confirmed binding, a refused account, a device already bound, or a binding
// that does not appear.
int Cloud::could_login_process(void* p_arg) {
  (void)p_arg;
  Cloud* p = get_instance();
  could_get_device_info();
  // Cleared before the address is read: a login stored after this point raises it again and is
  // picked up by the loop.
  p->n_bind_info_updata = COULD_BIND_INFO_UPDATE_NO;
  std::string str_ws = p->text(&Cloud::str_websocketurl);
  int e_step = COULD_BIND_PROCESS_GET_INFO;
  int n_result = COULD_STATUS_BINGD_FAIL;
  bool b_finish = false;
  int n_not_bound = 0;
  // Keeps the outcome for the exit path, publishes the status that could_login polls, and pushes
  // it as a report.
  auto report = [&](int n_value) {
    n_result = n_value;
    p->n_cloud_register_status = n_value;
    report_could_login_info(n_value, 0, "");
  };
  for (;;) {
    // A new login arrived while the task was running: the old connection is closed, the settings
    // are read again and the steps start from the first.
    if (p->n_bind_info_updata == COULD_BIND_INFO_UPDATE_YES) {
      p->n_cloud_status = 0;
      p->n_cloud_register_status = COULD_STATUS_NET_ANOMALY;
      client_close();
      sleep_ms(2000);
      could_get_device_info();
      p->n_bind_info_updata = COULD_BIND_INFO_UPDATE_NO;
      str_ws = p->text(&Cloud::str_websocketurl);
      e_step = COULD_BIND_PROCESS_GET_INFO;
    }
    // Checked on each pass, so while the flag stays 1 the task keeps to the status query and never
    // repeats the login or the token handover.
    if (p->n_report_token_flag == 1) {
      n_result = COULD_STATUS_NET_ANOMALY;
      p->n_cloud_register_status = COULD_STATUS_NET_ANOMALY;
      p->n_cloud_status = 1;
      could_websocket_init(str_ws);
      e_step = COULD_BIND_PROCESS_GET_STATUS;
    }
    bool b_next = true;  // a step that succeeds goes on within the pass
    while (b_next && !b_finish) {
      b_next = false;
      switch (e_step) {
        case COULD_BIND_PROCESS_GET_INFO: {
          bind_status e_bind = BIND_NO;
          const int n_status = could_bind_query(&e_bind, nullptr);
          // A login goes on only for a device the platform shows as unbound; one that is already
          // bound ends the task before any token is requested.
          if (n_status == 200 && e_bind == BIND_NO) {
            LOGI(LOG_DEVICE, "device not bind");
            e_step = COULD_BIND_PROCESS_GET_TOKEN;
            b_next = true;
          } else if (n_status == 200) {
            LOGI(LOG_DEVICE, "device is bind");
            report(COULD_STATUS_BINGD_FAIL);
            b_finish = true;
          } else {
            LOGE(LOG_DEVICE, "get bind info error code:%d", n_status);
            report(COULD_STATUS_NET_ANOMALY);
          }
          break;
        }
        case COULD_BIND_PROCESS_GET_TOKEN: {
          const int n_status = could_http_register(p->text(&Cloud::str_username), p->text(&Cloud::str_password),
                                                   p->text(&Cloud::str_node), p->text(&Cloud::str_httpurl));
          if (n_status == 200) {
            e_step = COULD_BIND_PROCESS_CONNECT_WS;
            // 406 is the platform's refusal of the account or password. Trying again would not
            // help, so it ends the task, unlike the other error codes.
            b_next = true;
          } else if (n_status == 406) {
            LOGE(LOG_DEVICE, "account or password error ...");
            report(COULD_STATUS_USERNAME_PASSWORD_ERR);
            b_finish = true;
          } else {
            LOGE(LOG_DEVICE, "could_http_register error code:%d", n_status);
            report(COULD_STATUS_NET_ANOMALY);
          }
          break;
        }
        case COULD_BIND_PROCESS_CONNECT_WS:
          // The step moves on before connecting, so later passes only check the connection and do
          // not open it again.
          e_step = COULD_BIND_PROCESS_WAIT_CONNECT;
          p->n_cloud_status = 1;
          could_websocket_init(str_ws);
          sleep_ms(1000);
          b_next = true;
          break;
        case COULD_BIND_PROCESS_WAIT_CONNECT:
          if (cloud_ws_connected()) {
            e_step = COULD_BIND_PROCESS_REPORT_TOKEN;
            b_next = true;
          } else {
            LOGI(LOG_DEVICE, "wbsocket connecting ... ");
            report(COULD_STATUS_NET_ANOMALY);
          }
          break;
        case COULD_BIND_PROCESS_REPORT_TOKEN:
          if (deivce_cloud_register(nullptr, 0, nullptr) >= 0) {
            // From here the token counts as handed over, and the following passes go straight to
            // confirming the binding.
            p->n_report_token_flag = 1;
            sync_cluld_info_to_file();
            n_not_bound = 0;
            sleep_ms(2000);
            e_step = COULD_BIND_PROCESS_GET_STATUS;
            b_next = true;
          } else {
            LOGE(LOG_DEVICE, "report token err ...");
            report(COULD_STATUS_NET_ANOMALY);
          }
          break;
        case COULD_BIND_PROCESS_GET_STATUS: {
          bind_status e_bind = BIND_NO;
          const int n_status = could_bind_query(&e_bind, nullptr);
          if (n_status == 200 && e_bind == BIND_OK) {
            LOGI(LOG_DEVICE, "device bind success...");
            report(COULD_STATUS_REGISTER);
            p->n_report_token_flag = 0;
            b_finish = true;
          } else if (n_status == 200 && n_not_bound < 4) {
            n_not_bound++;
          } else if (n_status == 200) {
            LOGE(LOG_DEVICE, "device bind fail get_count:%d ...", n_not_bound);
            report(COULD_STATUS_BINGD_FAIL);
            b_finish = true;
            p->n_cloud_status = 0;
            deivce_cloud_remove_bind(nullptr, 0, nullptr);
            p->n_report_token_flag = 0;
            n_not_bound = 0;
            sleep_ms(1000);
          } else {
            LOGE(LOG_DEVICE, "get bind info error code:%d", n_status);
            report(COULD_STATUS_NET_ANOMALY);
          }
          break;
        }
        default:
          e_step = COULD_BIND_PROCESS_GET_INFO;
          break;
      }
    }
    if (b_finish) {
      // The flag was dropped to 0 in the last step, so the settings are stored with the handover
      // finished.
      if (n_result == COULD_STATUS_REGISTER) sync_cluld_info_to_file();
      // Released at the very end, after the settings are stored: from here on
      // could_login_task_queue can start a new task.
      p->n_register_process_flag = COULD_BIND_PROCESS_CREATE_NO;
      LOGI(LOG_DEVICE, "could login process exit ###");
      heap_trim();
      return 0;
    }
    sleep_ms(500);
  }
}
