/*
 * Turns handler results into JSON text, SDK frames and pushed reports. Replies are appended to
 * str_reply, whose earlier content stays in place. reply_code ends in reply_take, report_push_one
 * in report_push, and the protobuf forms of sdk_request serialize and go through the string form.
 * JSON trees are held by mio_json_ptr and freed before heap_trim runs, so their memory is already
 * released by then.
 */
#include "handler_common.h"

#include <google/protobuf/message_lite.h>
#include "heap_trim.h"

#include <cstring>

#include "http/report_bus.h"
#include "sdk_log.h"
#include "unix/unix_socket.h"

bool reply_print(const mio_json* p_json, std::string& str_reply) {
  return mio_json_append_unformatted(p_json, str_reply);
}

int reply_take(mio_json_ptr p_reply, int n_code, std::string& str_reply) {
  if (!p_reply) {
    str_reply.append(error_data);
    return -19;
  }
  if (!reply_print(p_reply.get(), str_reply)) str_reply.append(error_data);
  // Frees the tree now, not at scope exit, which would come after the trim.
  p_reply.reset();
  heap_trim();
  return n_code;
}

int reply_code(int n_code, std::string& str_reply) {
  mio_json_ptr p_reply(mio_json_createobject());
  if (!p_reply) {
    str_reply.append(error_data);
    heap_trim();
    // n_code is kept here even though the text is error_data; passing a null reply to reply_take
    // would return -19 instead.
    return n_code;
  }
  mio_json_additemtoobject(p_reply.get(), "code", mio_json_createnumber(n_code));
  mio_json_additemtoobject(p_reply.get(), "message", mio_json_createstring(""));
  return reply_take(std::move(p_reply), n_code, str_reply);
}

bool reply_data(mio_json_ptr p_data, int32_t n_code, std::string& str_reply, const char* p_fallback) {
  mio_json_ptr p_reply(mio_json_createobject());
  if (!p_reply) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    if (p_fallback) str_reply.append(p_fallback);
    return false;
  }
  // The add returns 0 once the envelope owns the node, so p_data must let go or the node would be
  // freed twice. If the add fails, p_data still owns it and the reset below frees it.
  if (p_data && mio_json_additemtoobject(p_reply.get(), "data", p_data.get()) == 0) p_data.release();
  mio_json_additemtoobject(p_reply.get(), "code", mio_json_createnumber(n_code));
  mio_json_additemtoobject(p_reply.get(), "message", mio_json_createstring("ok"));
  reply_print(p_reply.get(), str_reply);
  p_reply.reset();
  p_data.reset();
  heap_trim();
  return true;
}

mio_json_ptr json_or_array(mio_json_ptr p_json) {
  if (!p_json) p_json.reset(mio_json_createarray());
  return p_json;
}

int32_t sdk_request(const std::string& str_req, Socket_Tag e_tag, std::string* p_reply) {
  // Gives the SDK call a zeroed buffer of full frame size. The string keeps that size whatever
  // arrives, so callers must take the answer's length from the result, not from size().
  p_reply->assign(SDK_FRAME_DATA_MAX, '\0');
  return send_to_sdk_sync(reinterpret_cast<const int8_t*>(str_req.data()), static_cast<uint32_t>(str_req.size()),
                          e_tag, reinterpret_cast<int8_t*>(&(*p_reply)[0]));
}

int32_t sdk_request(const google::protobuf::MessageLite& st_req, Socket_Tag e_tag, std::string* p_reply) {
  std::string str_req;
  st_req.SerializeToString(&str_req);
  return sdk_request(str_req, e_tag, p_reply);
}

int32_t sdk_request(const google::protobuf::MessageLite& st_req, Socket_Tag e_tag) {
  // One answer buffer per thread: the answer is dropped.
  thread_local std::string t_str_reply;
  return sdk_request(st_req, e_tag, &t_str_reply);
}

int32_t sdk_post(const google::protobuf::MessageLite& st_req, Socket_Tag e_tag) {
  std::string str_req;
  st_req.SerializeToString(&str_req);
  return send_to_sdk(reinterpret_cast<const int8_t*>(str_req.data()), static_cast<uint32_t>(str_req.size()), e_tag);
}

int32_t report_push(const mio_json* p_json, uint32_t n_code, const char* p_log_label) {
  // A null p_json and a failed print both leave p_text null, so one check covers them.
  mio_json_text p_text(p_json ? mio_json_printunformatted(p_json) : nullptr);
  if (!p_text) return -5;
  const int32_t n_ret = web_socket_send(p_text.get(), static_cast<uint32_t>(strlen(p_text.get())), n_code);
  if (p_log_label) LOGI(LOG_CENTRAL_CTRL, "%s :\n%s\n", p_log_label, p_text.get());
  return n_ret;
}

int32_t report_push_one(mio_json_ptr p_obj, uint32_t n_code, const char* p_log_label) {
  mio_json_ptr p_arr(mio_json_createarray());
  if (!p_arr || !p_obj || mio_json_additemtoarray(p_arr.get(), p_obj.get()) != 0) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return -5;
  }
  // The array owns the object from here; on the failure path above p_obj still does and frees it.
  p_obj.release();
  const int32_t n_ret = report_push(p_arr.get(), n_code, p_log_label);
  p_arr.reset();
  heap_trim();
  return n_ret;
}

// The tree is moved out only after every check, so a refused body is freed here and no earlier
// tree stays in *p_items. With n_max 20, 20 items pass and 21 are refused.
int32_t parse_item_array(const std::string& str_body, int n_max, mio_json_ptr* p_items) {
  p_items->reset();
  mio_json_ptr p_root(mio_json_parse(str_body.c_str()));
  if (!p_root) return -5;
  if (!mio_json_isarray(p_root.get())) return -18;
  // One result per item: a longer request is refused whole.
  if (n_max != ITEM_ARRAY_ANY && mio_json_getarraysize(p_root.get()) > n_max) {
    LOGE(LOG_CENTRAL_CTRL, "error item num over %d, error code %d", n_max, -5);
    return -5;
  }
  *p_items = std::move(p_root);
  return 0;
}
