#include "device/device_common.h"

#include <google/protobuf/message_lite.h>
#include <malloc.h>

#include <cstring>

#include "http/report_bus.h"
#include "sdk_log.h"
#include "unix/unix_socket.h"

bool device_print_json(const cJSON* p_json, std::string& str_reply) {
  char* p_text = p_json ? cJSON_PrintUnformatted(p_json) : nullptr;
  if (!p_text) return false;
  str_reply.append(p_text);
  cJSON_free(p_text);
  return true;
}

int device_append_reply(cJSON* p_reply, int n_code, std::string& str_reply) {
  if (!p_reply) {
    str_reply.append(error_data);
    return -19;
  }
  if (!device_print_json(p_reply, str_reply)) str_reply.append(error_data);
  cJSON_Delete(p_reply);
  malloc_trim(0);
  return n_code;
}

int device_code_reply(int n_code, std::string& str_reply) {
  cJSON* p_reply = cJSON_CreateObject();
  if (!p_reply) {
    str_reply.append(error_data);
    malloc_trim(0);
    return n_code;
  }
  cJSON_AddNumberToObject(p_reply, "code", n_code);
  cJSON_AddStringToObject(p_reply, "message", "");
  return device_append_reply(p_reply, n_code, str_reply);
}

bool device_push_json(const cJSON* p_json, uint32_t n_code) {
  char* p_text = p_json ? cJSON_PrintUnformatted(p_json) : nullptr;
  if (!p_text) return false;
  web_socket_send(p_text, static_cast<uint32_t>(strlen(p_text)), n_code);
  cJSON_free(p_text);
  return true;
}

int32_t device_sdk_request(const std::string& str_req, Socket_Tag e_tag, std::string* p_reply) {
  p_reply->assign(SDK_FRAME_DATA_MAX, '\0');
  return send_to_sdk_sync(reinterpret_cast<const int8_t*>(str_req.data()), static_cast<uint32_t>(str_req.size()),
                          e_tag, reinterpret_cast<int8_t*>(&(*p_reply)[0]));
}

int32_t device_sdk_request(const google::protobuf::MessageLite& st_req, Socket_Tag e_tag, std::string* p_reply) {
  std::string str_req;
  st_req.SerializeToString(&str_req);
  return device_sdk_request(str_req, e_tag, p_reply);
}
