// Port actions of events: an event's "eventPara" turned into the request of
// one port operation, and matrix plans run for triggers.
#include <cstdlib>
#include <cstring>
#include <string>

#include "interface/interface.h"
#include "mio_json.h"
#include "sdk_log.h"

namespace {

// Event types with a port action (the rest do nothing here).
constexpr int kEventUart = 0;
constexpr int kEventIo = 1;
constexpr int kEventIr = 3;
constexpr int kEventRelay = 5;
constexpr int kEventCan = 6;

// A stored number, 0 when missing or not a number (the port id). "portMode"
// and "dataType" are read as the platform reads them: missing is its
// missing value, not 0, so an infrared event without a mode only stops a
// repeat and an IO event without a level drives no pin low.
int json_num_or_zero(const mio_json* p_obj, const char* p_key) {
  mio_json* p_item = mio_json_getobjectitem(p_obj, p_key);
  return mio_json_isnumber(p_item) ? mio_json_getobjectitemint(p_obj, p_key) : 0;
}

// A parameter text, empty when missing or not a text.
std::string para_text(const mio_json* p_para, const char* p_key) {
  const char* p_text = mio_json_getobjectitemstr(mio_json_getobjectitem(p_para, "paraInfo"), p_key);
  return p_text ? std::string(p_text) : std::string();
}

// Leading decimal number of a text, 0 when it has none.
int text_number(const std::string& str_text) {
  long n_val = std::strtol(str_text.c_str(), nullptr, 10);
  if (n_val > 0x7fffffffL) n_val = 0x7fffffffL;
  if (n_val < -0x7fffffffL - 1) n_val = -0x7fffffffL - 1;
  return static_cast<int>(n_val);
}

void add_number(mio_json* p_obj, const char* p_key, double d_val) {
  mio_json* p_num = mio_json_createnumber(d_val);
  if (mio_json_additemtoobject(p_obj, p_key, p_num) != 0) mio_json_delete(p_num);
}

void add_text(mio_json* p_obj, const char* p_key, const std::string& str_val) {
  mio_json* p_str = mio_json_createstring(str_val.c_str());
  if (mio_json_additemtoobject(p_obj, p_key, p_str) != 0) mio_json_delete(p_str);
}

// "eventData" copied as it stands; left out when missing (the send then
// refuses the request).
void add_event_data(mio_json* p_req, const mio_json* p_para) {
  mio_json* p_data = mio_json_getobjectitem(p_para, "eventData");
  if (p_data == nullptr) return;
  mio_json* p_copy = mio_json_copy(p_data);
  if (p_copy && mio_json_additemtoobject(p_req, "dataString", p_copy) != 0) mio_json_delete(p_copy);
}

// Infrared: a short "para1" names a stored code by "para2"; a long one is
// "type$manufacturer$model$key name$key number" (the key number keeps any
// further separators).
int32_t ir_event(uint32_t n_port_id, const mio_json* p_para, mio_json* p_req) {
  mio_json* p_obj = mio_json_createobject();
  if (p_obj == nullptr) return -5;
  add_number(p_req, "irId", n_port_id);
  add_number(p_req, "mode", mio_json_getobjectitemint(p_para, "portMode"));
  if (mio_json_additemtoobject(p_req, "irFileIdObj", p_obj) != 0) {
    mio_json_delete(p_obj);
    return -5;
  }
  const std::string str_key = para_text(p_para, "para1");
  LOGD(LOG_CENTRAL_CTRL, "p_para = %s", str_key.c_str());
  if (str_key.size() <= 4) {
    add_text(p_req, "irFileId", para_text(p_para, "para2"));
    return Interface::ir_send_id(n_port_id, p_req);
  }
  static const char* const kKeys[5] = {"devType", "devManufacturer", "devModel", "keyName", "keyNum"};
  size_t n_from = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t n_sep = str_key.find('$', n_from);
    if (n_sep == std::string::npos) return 0;
    add_text(p_obj, kKeys[i], str_key.substr(n_from, n_sep - n_from));
    n_from = n_sep + 1;
  }
  add_text(p_obj, kKeys[4], str_key.substr(n_from));
  return Interface::ir_send_obj(n_port_id, p_req);
}

}  // namespace

int32_t Interface::event_op(cJSON* p_para) {
  if (p_para == nullptr) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -1000);
    return -1000;
  }
  mio_json* p_req = mio_json_createobject();
  if (p_req == nullptr) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return -5;
  }
  const uint32_t n_port_id = static_cast<uint32_t>(json_num_or_zero(p_para, "portId"));
  const int n_type = mio_json_getobjectitemint(p_para, "type");
  LOGD(LOG_CENTRAL_CTRL, "n_port_id :%d  n_event_type :%d", n_port_id, n_type);
  int32_t n_ret = 0;
  switch (n_type) {
    case kEventUart:
      add_number(p_req, "portMode", mio_json_getobjectitemint(p_para, "portMode"));
      add_number(p_req, "comId", n_port_id);
      add_number(p_req, "dataMode", mio_json_getobjectitemint(p_para, "dataType"));
      add_event_data(p_req, p_para);
      n_ret = com_send_data(n_port_id, p_req);
      break;
    case kEventIo:
      add_number(p_req, "ioId", n_port_id);
      add_number(p_req, "state", mio_json_getobjectitemint(p_para, "portMode"));
      n_ret = io_ctrl(n_port_id, p_req, 1);
      break;
    case kEventIr:
      n_ret = ir_event(n_port_id, p_para, p_req);
      break;
    case kEventRelay:
      add_number(p_req, "relayId", n_port_id);
      add_number(p_req, "mode", mio_json_getobjectitemint(p_para, "portMode"));
      add_number(p_req, "state", text_number(para_text(p_para, "para1")));
      n_ret = relay_ctrl(n_port_id, p_req, 1);
      break;
    case kEventCan:
      add_number(p_req, "canId", n_port_id);
      add_number(p_req, "frameType", text_number(para_text(p_para, "para1")));
      add_number(p_req, "dstId", text_number(para_text(p_para, "para2")));
      add_number(p_req, "dataMode", mio_json_getobjectitemint(p_para, "dataType"));
      add_event_data(p_req, p_para);
      n_ret = can_send_data(n_port_id, p_req);
      break;
    default:
      break;
  }
  if (n_ret < 0) LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
  mio_json_delete(p_req);
  LOGD(LOG_CENTRAL_CTRL, "end ret :%d", n_ret);
  return n_ret;
}

int32_t Interface::plan_op(uint32_t n_plan_id) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  const std::string str_body = "{\"planId\": " + std::to_string(n_plan_id) + "}";
  std::string str_reply;
  const int32_t n_ret = post_matrix_plan_excu(str_body, str_reply);
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_ret);
  return n_ret;
}
