// CAN ports: bit rate, work mode and filters, sending frames, the
// communication state report and the five CAN routes.
#include <cstring>
#include <string>
#include <vector>
#include <websocketpp/base64/base64.hpp>

#include "interface/interface.h"
#include "interface/interface_port_request.h"
#include "kpx_central_ctrl.pb.h"
#include "kpx_public.pb.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "trigger_event/trigger.h"
#include "trigger_event/trigger_seam.h"

#define CAN_STATE_REPORT 0x63504u
#define CAN_DATA_REPORT 0x63503u
#define CAN_SEND_URI "/quelm/v1/interface/can-send"

namespace {

// Filter list in the other key spelling, element by element; null when a
// node cannot be created.
cJSON* filters_convert(const cJSON* p_src, const char* const (*keys)[2], bool b_to_stored) {
  cJSON* p_arr = mio_json_createarray();
  const int n_num = mio_json_getarraysize(p_src);
  for (int i = 0; i < n_num && p_arr; ++i) {
    const cJSON* p_el = mio_json_getarrayitem(p_src, i);
    cJSON* p_out = mio_json_createobject();
    if (p_out == nullptr) {
      mio_json_delete(p_arr);
      return nullptr;
    }
    for (int k = 0; k < 5; ++k) {
      const char* p_from = b_to_stored ? keys[k][1] : keys[k][0];
      const char* p_to = b_to_stored ? keys[k][0] : keys[k][1];
      port_add_num(p_out, p_to, mio_json_getobjectitemint(p_el, p_from));
    }
    mio_json_additemtoarray(p_arr, p_out);
  }
  return p_arr;
}

const char* const k_filter_keys[5][2] = {{"index", "index"},
                                         {"enable", "enable"},
                                         {"filtermode", "filterMode"},
                                         {"filterreg", "filterReg"},
                                         {"maskreg", "maskReg"}};

}  // namespace

int32_t Interface::can_ctrl(uint32_t n_can_id, cJSON* p_json) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  if (p_json == nullptr) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return -5;
  }
  ApiCanInfoPb msg;
  cJSON* p_filters = mio_json_getobjectitem(p_json, "filter");
  const int n_num = mio_json_getarraysize(p_filters);
  // An element that is no object reads as a filter whose fields are all
  // missing: one bad element must not leave the port unset.
  for (int i = 0; i < n_num; ++i) {
    cJSON* p_el = mio_json_getarrayitem(p_filters, i);
    CanFilterInfoPb* p_f = msg.add_filter();
    p_f->set_index(static_cast<uint32_t>(mio_json_getobjectitemint(p_el, "index")));
    p_f->set_enable(static_cast<uint32_t>(mio_json_getobjectitemint(p_el, "enable")));
    p_f->set_mode(static_cast<CanFilterModeEnum>(mio_json_getobjectitemint(p_el, "filtermode")));
    p_f->set_reg(static_cast<uint32_t>(mio_json_getobjectitemint(p_el, "filterreg")));
    p_f->set_maskreg(static_cast<uint32_t>(mio_json_getobjectitemint(p_el, "maskreg")));
  }
  LOGI(LOG_CENTRAL_CTRL, "n_filter_num %d", n_num);
  msg.mutable_interface()->set_slot(interface_port_slot(n_can_id));
  msg.mutable_interface()->set_connector(interface_port_connector(n_can_id));
  msg.set_boundrate(static_cast<uint32_t>(mio_json_getobjectitemint(p_json, "bitrate")));
  msg.set_workmode(static_cast<CanWorkModeEnum>(mio_json_getobjectitemint(p_json, "workmode")));
  msg.set_isslave(mio_json_getobjectitemint(p_json, "isslave") != 0);
  msg.set_timeout(static_cast<uint32_t>(mio_json_getobjectitemint(p_json, "timeout")));
  int32_t n_ret = sdk_request(msg, SOCKET_CAN_SET);
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_ret);
  return n_ret;
}

int32_t Interface::can_comm_state_change(uint32_t n_can_id, comm_state_t st_state) {
  return report_push_one(mio_json_ptr(port_state_obj("canId", n_can_id, st_state)), CAN_STATE_REPORT);
}

int32_t Interface::can_send_data(uint32_t n_can_id, cJSON* p_json) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  can_info_t* p_can = port_by_id(&interface_info_t::can_info, n_can_id);
  if (p_can == nullptr) return 0;
  p_can->st_comm_state = {0, 1};
  can_comm_state_change(n_can_id, p_can->st_comm_state);

  int32_t n_ret = 0;
  const char* p_text = mio_json_getobjectitemstr(p_json, "dataString");
  if (p_text == nullptr) {
    n_ret = -3;
    LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
  } else {
    p_can->datamode = static_cast<uint32_t>(mio_json_getobjectitemint(p_json, "dataMode"));
    const int n_type = mio_json_getobjectitemint(p_json, "frameType");
    const uint32_t n_dst = static_cast<uint32_t>(mio_json_getobjectitemint(p_json, "dstId"));
    ApiCanDataPb msg;
    msg.mutable_interface()->set_slot(interface_port_slot(n_can_id));
    msg.mutable_interface()->set_connector(interface_port_connector(n_can_id));
    msg.set_frameformat(static_cast<CanFrameFormatEnum>(n_type >> 1));
    msg.set_frametype(static_cast<CanFrameTypeEnum>(n_type & 1));
    msg.set_stdid(n_dst & 0x7FF);
    msg.set_extid(n_dst & 0x3FFFF);
    msg.set_data(port_data_decode(p_text));
    n_ret = sdk_request(msg, SOCKET_CAN_SEND);
    LOGI(LOG_CENTRAL_CTRL, "n_ret %d", n_ret);
    // A refused or unanswered frame is the result; a sent one gives 0.
    n_ret = sdk_result(n_ret);
  }
  p_can->st_comm_state = {0, 0};
  if (can_comm_state_change(n_can_id, p_can->st_comm_state) < 0 && n_ret == 0) n_ret = -5;
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_ret);
  return n_ret;
}

int Interface::put_can_send(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  static const port_put_form k_form = {CAN_SEND_URI, false, false, nullptr, nullptr};
  return port_put_request(str_body, str_reply, k_form, [](cJSON* p_item) {
    LOGI(LOG_CENTRAL_CTRL, "canId = %d", mio_json_getobjectitemint(p_item, "canId"));
    uint32_t n_id = 0;
    const int32_t n_ret = port_command_target(p_item, "canId", &interface_info_t::can_info, &n_id);
    if (n_ret < 0) return port_result(n_ret);
    return port_result(can_send_data(n_id, p_item));
  });
}

int Interface::put_can_config(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  static const port_put_form k_form = {nullptr, false, true, nullptr, nullptr};
  return port_put_request(str_body, str_reply, k_form, [](cJSON* p_item) {
    cJSON* p_info = mio_json_getobjectitem(p_item, "portInfo");
    if (!mio_json_isobject(p_info)) {
      LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
      return port_stop(-5);
    }
    uint32_t n_id = 0;
    interface_info_t* p_slot = nullptr;
    can_info_t* p_can = port_of_item(p_item, "canId", &interface_info_t::can_info, &n_id, &p_slot);
    if (p_can == nullptr) return port_result(0);

    // Built on a copy: the stored port changes only once the SDK took it.
    cJSON* p_stage = mio_json_copy(p_can->p_json);
    cJSON* p_filters = filters_convert(mio_json_getobjectitem(p_info, "filter"), k_filter_keys, true);
    if (p_stage == nullptr || p_filters == nullptr) {
      mio_json_delete(p_stage);
      mio_json_delete(p_filters);
      LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
      return port_result(-5);
    }
    LOGI(LOG_CENTRAL_CTRL, "n_filter_num %d", mio_json_getarraysize(p_filters));
    // An absent list clears the filters; other absent keys keep theirs.
    port_obj_set(p_stage, "filter", p_filters);
    static const char* const arr_keys[][2] = {
        {"workmode", "workMode"}, {"bitrate", "bitRate"}, {"timeout", "timeOut"}};
    for (const auto& key : arr_keys) {
      cJSON* p_val = mio_json_getobjectitem(p_info, key[1]);
      if (mio_json_isnumber(p_val)) port_obj_set(p_stage, key[0], mio_json_copy(p_val));
    }
    const char* p_name = mio_json_getobjectitemstr(p_item, "name");
    if (p_name) port_obj_set(p_stage, "name", mio_json_createstring(p_name));
    cJSON* p_val = mio_json_getobjectitem(p_item, "isSlave");
    if (mio_json_isnumber(p_val)) port_obj_set(p_stage, "isslave", mio_json_copy(p_val));

    int32_t n_ret = can_ctrl(n_id, p_stage);
    if (n_ret < 0) {
      mio_json_delete(p_stage);
    } else {
      std::swap(p_can->p_json->child, p_stage->child);
      mio_json_delete(p_stage);
      n_ret = write_json_to_file(*p_slot);
    }
    return port_result(n_ret);
  });
}

int Interface::get_can_list(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  const int n_code = port_list_request(
      &interface_info_t::can_info, port_pick::by_id(port_query_id(str_body, "canId")), true, str_reply,
      [](uint32_t n_port, interface_info_t& info, can_info_t& can) {
        cJSON* p_info = nullptr;
        cJSON* p_el = port_list_entry("canId", n_port, info.n_slot_id, can.n_connector_id, "portInfo", &p_info);
        cJSON* p_filters = filters_convert(mio_json_getobjectitem(can.p_json, "filter"), k_filter_keys, false);
        cJSON* p_state = port_comm_state(can.st_comm_state);
        if (!p_el || !p_filters || !p_state) {
          for (cJSON* p : {p_el, p_filters, p_state}) mio_json_delete(p);
          return static_cast<cJSON*>(nullptr);
        }
        mio_json_additemtoobject(p_info, "workMode", port_stored_copy(can.p_json, "workmode"));
        mio_json_additemtoobject(p_info, "bitRate", port_stored_copy(can.p_json, "bitrate"));
        mio_json_additemtoobject(p_info, "filter", p_filters);
        mio_json_additemtoobject(p_info, "timeOut", port_stored_copy(can.p_json, "timeout"));
        mio_json_additemtoobject(p_el, "name", port_stored_copy(can.p_json, "name"));
        mio_json_additemtoobject(p_el, "isSlave", port_stored_copy(can.p_json, "isslave"));
        mio_json_additemtoobject(p_el, "commState", p_state);
        return p_el;
      });
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_code);
  return n_code;
}

int Interface::get_can_read(const std::string& str_body, std::string& str_reply) {
  return port_state_request(&interface_info_t::can_info, str_body, "canId", str_reply,
                            [](uint32_t n_port, interface_info_t&, can_info_t& can) {
                              return port_read_obj("canId", n_port, mio_json_createnumber(can.datamode),
                                                   can.recv_state);
                            });
}

int Interface::get_can_comm_state(const std::string& str_body, std::string& str_reply) {
  return port_state_request(&interface_info_t::can_info, str_body, "canId", str_reply,
                            [](uint32_t n_port, interface_info_t&, can_info_t& can) {
                              return port_state_obj("canId", n_port, can.st_comm_state);
                            });
}

int32_t Interface::reset_can_config() { return port_reload(&interface_info_t::can_info, can_data_init_form_json); }

int32_t Interface::init_can_config() {
  Interface* p_this = get_instance();
  std::lock_guard<std::mutex> lk(p_this->interface_operation_lock);
  int32_t n_ret = 0;
  for (interface_info_t& info : p_this->interface_info)
    for (can_info_t& can : info.can_info) {
      n_ret = can_ctrl(interface_port_id(info.n_slot_id, can.n_connector_id), can.p_json);
      LOGI(LOG_CENTRAL_CTRL, "n_ret %d", n_ret);
    }
  return n_ret;
}

int32_t Interface::reinit_can_interface() { return port_reinit(reset_can_config, init_can_config); }

int32_t Interface::can_data_received(int8_t* p_data, uint32_t n_len) {
  ApiCanDataPb st_msg;
  if (p_data == nullptr || !st_msg.ParseFromArray(p_data, static_cast<int>(n_len))) {
    LOGE(LOG_CENTRAL_CTRL, "can data report of %u bytes not parsed, dropped", n_len);
    return 0;
  }
  std::string str_bytes = st_msg.data();
  LOGD(LOG_CENTRAL_CTRL, "data len %d", static_cast<int>(n_len));
  LOGD(LOG_CENTRAL_CTRL, "data len1 %d", static_cast<int>(str_bytes.size()));
  for (unsigned char c : str_bytes) LOGD(LOG_CENTRAL_CTRL, "%x", c);
  const uint32_t n_slot = st_msg.interface().slot();
  const uint32_t n_conn = st_msg.interface().connector();
  LOGD(LOG_CENTRAL_CTRL, "slot = %d ", n_slot);
  LOGD(LOG_CENTRAL_CTRL, "connector = %d ", n_conn);

  Interface* p_intf = get_instance();
  std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
  can_info_t* p_can = port_find(port_slot_find(n_slot), &interface_info_t::can_info, n_conn);
  if (p_can == nullptr) return 0;
  const uint32_t n_can_id = interface_port_id(n_slot, n_conn);
  p_can->st_comm_state = {1, 1};
  can_comm_state_change(n_can_id, p_can->st_comm_state);

  const int32_t n_format = static_cast<int32_t>(st_msg.frameformat());
  const int32_t n_type = static_cast<int32_t>(st_msg.frametype());
  const uint32_t n_std = st_msg.stdid();
  const uint32_t n_ext = st_msg.extid();
  uint32_t n_dst = 0;
  int32_t n_code = 0;
  if (n_format == CAN_FRAME_STANDARD) {
    n_dst = n_std & 0x7FF;
    n_code = n_type == 1 ? 1 : 0;
  } else if (n_format == CAN_FRAME_EXPAND) {
    n_dst = ((n_ext & 0x3FFFF) << 11) | (n_std & 0x7FF);
    n_code = n_type == 1 ? 3 : (n_type == 0 ? 2 : 0);
  }

  mio_json_ptr p_obj(mio_json_createobject());
  if (p_obj == nullptr) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return -5;
  }
  port_add_num(p_obj.get(), "canId", n_can_id);
  port_add_num(p_obj.get(), "state", 1);
  port_add_num(p_obj.get(), "frameType", n_code);
  port_add_num(p_obj.get(), "dstId", n_dst);
  port_add_num(p_obj.get(), "dataMode", p_can->datamode);
  const std::string str_b64 = websocketpp::base64_encode(reinterpret_cast<const unsigned char*>(str_bytes.data()),
                                                         static_cast<unsigned int>(str_bytes.size()));
  mio_json_additemtoobject(p_obj.get(), "dataString", mio_json_createstring(str_b64.c_str()));
  LOGI(LOG_CENTRAL_CTRL, "get can data len %d", static_cast<int>(str_bytes.size()));
  if (report_push_one(std::move(p_obj), CAN_DATA_REPORT) != 0) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return -5;
  }

  // The triggers get the raw format, type and identifier.
  const uint32_t n_ident = n_ext * 2048 + n_std;
  trigger_seam_can(n_can_id, n_format, n_type, n_ident, str_bytes);
  Trigger::can_trigger_event(n_can_id, static_cast<CanFrameFormatEnum>(n_format),
                             static_cast<CanFrameTypeEnum>(n_type), n_ident, reinterpret_cast<int8_t*>(&str_bytes[0]), static_cast<uint32_t>(str_bytes.size()));

  p_can->st_comm_state = {1, 0};
  return can_comm_state_change(n_can_id, p_can->st_comm_state);
}
