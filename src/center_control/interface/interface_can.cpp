// CAN ports: bit rate, work mode and filters, sending frames, the
// communication state report and the five CAN routes.
#include <malloc.h>
#include <pthread.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/device.h"
#include "http/report_bus.h"
#include "interface/interface.h"
#include "kpx_central_ctrl.pb.h"
#include "kpx_public.pb.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "unix/unix_socket.h"

#define CAN_STATE_REPORT 0x63504u
#define CAN_SEND_URI "/quelm/v1/interface/can-send"

namespace {

thread_local int8_t t_arr_reply[SDK_FRAME_DATA_MAX];

can_info_t* find_can(interface_info_t* p_slot, uint32_t n_connector) {
  if (p_slot == nullptr) return nullptr;
  for (can_info_t& can : p_slot->can_info)
    if (can.n_connector_id == n_connector) return &can;
  return nullptr;
}

void add_num(cJSON* p_obj, const char* p_key, double d) {
  mio_json_additemtoobject(p_obj, p_key, mio_json_createnumber(d));
}

cJSON* stored_copy(const cJSON* p_obj, const char* p_key) {
  cJSON* p_item = mio_json_getobjectitem(p_obj, p_key);
  return p_item ? mio_json_copy(p_item) : cJSON_CreateNull();
}

cJSON* can_state_obj(uint32_t n_id, const comm_state_t& st) {
  cJSON* p_obj = mio_json_createobject();
  cJSON* p_state = mio_json_createobject();
  if (p_obj == nullptr || p_state == nullptr) {
    mio_json_delete(p_obj);
    mio_json_delete(p_state);
    return nullptr;
  }
  add_num(p_obj, "canId", n_id);
  add_num(p_state, "commDir", st.n_dir);
  add_num(p_state, "commState", st.n_state);
  mio_json_additemtoobject(p_obj, "commState", p_state);
  return p_obj;
}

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
      add_num(p_out, p_to, mio_json_getobjectitemint(p_el, p_from));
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

int get_query_id(const std::string& str_body, const char* p_key) {
  cJSON* p_req = mio_json_parse(str_body.c_str());
  int n_id = mio_json_getobjectitemint(p_req, p_key);
  mio_json_delete(p_req);
  return n_id;
}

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
  for (int i = 0; i < n_num; ++i) {
    cJSON* p_el = mio_json_getarrayitem(p_filters, i);
    if (!mio_json_isobject(p_el)) {
      LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
      return -5;
    }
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
  std::string str_data;
  msg.SerializeToString(&str_data);
  int32_t n_ret = send_to_sdk_sync(reinterpret_cast<const int8_t*>(str_data.data()),
                                   static_cast<uint32_t>(str_data.size()), SOCKET_CAN_SET, t_arr_reply);
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_ret);
  return n_ret;
}

int32_t Interface::can_comm_state_change(uint32_t n_can_id, comm_state_t st_state) {
  cJSON* p_arr = mio_json_createarray();
  if (p_arr == nullptr) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return -5;
  }
  int32_t n_ret = 0;
  cJSON* p_obj = can_state_obj(n_can_id, st_state);
  if (p_obj) {
    mio_json_additemtoarray(p_arr, p_obj);
  } else {
    n_ret = -5;
    LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
  }
  char* p_text = mio_json_printunformatted(p_arr);
  if (p_text) web_socket_send(p_text, static_cast<uint32_t>(strlen(p_text)), CAN_STATE_REPORT);
  mio_json_free(p_text);
  mio_json_delete(p_arr);
  malloc_trim(0);
  return n_ret;
}

int32_t Interface::can_send_data(uint32_t n_can_id, cJSON* p_json) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  can_info_t* p_can = find_can(port_slot_find(interface_port_slot(n_can_id)),
                               interface_port_connector(n_can_id));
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
    std::string str_data;
    msg.SerializeToString(&str_data);
    n_ret = send_to_sdk_sync(reinterpret_cast<const int8_t*>(str_data.data()),
                             static_cast<uint32_t>(str_data.size()), SOCKET_CAN_SEND, t_arr_reply);
    LOGI(LOG_CENTRAL_CTRL, "n_ret %d", n_ret);
    // A refused or unanswered frame is the result; a sent one gives 0.
    if (n_ret > 0) n_ret = 0;
  }
  p_can->st_comm_state = {0, 0};
  if (can_comm_state_change(n_can_id, p_can->st_comm_state) < 0 && n_ret == 0) n_ret = -5;
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_ret);
  return n_ret;
}

int Interface::put_can_send(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  cJSON* p_items = nullptr;
  if (port_put_items(str_body, &p_items) != 0) {
    port_put_reply(nullptr, -5, str_reply);
    return -5;
  }
  if (port_put_async(str_body, CAN_SEND_URI, p_items, str_reply)) {
    mio_json_delete(p_items);
    return 0;
  }
  const int n_num = mio_json_getarraysize(p_items);
  std::vector<int32_t> results(n_num, 0);
  int32_t n_code = 0;
  int32_t n_last = 0;
  {
    std::lock_guard<std::mutex> lk(get_instance()->interface_operation_lock);
    for (int i = 0; i < n_num; ++i) {
      cJSON* p_item = mio_json_getarrayitem(p_items, i);
      const int n_id = mio_json_getobjectitemint(p_item, "canId");
      LOGI(LOG_CENTRAL_CTRL, "canId = %d", n_id);
      n_last = can_send_data(static_cast<uint32_t>(n_id), p_item);
      results[i] = n_last;
      if (n_last < 0) n_code = n_last;
    }
  }
  cJSON* p_data = mio_json_createarray();
  for (int i = 0; i < n_num && p_data; ++i) {
    cJSON* p_entry = mio_json_createobject();
    if (p_entry == nullptr) break;
    add_num(p_entry, "code", results[i]);
    const char* p_seq = mio_json_getobjectitemstr(mio_json_getarrayitem(p_items, i), "seqId");
    if (p_seq) mio_json_additemtoobject(p_entry, "seqId", mio_json_createstring(p_seq));
    mio_json_additemtoarray(p_data, p_entry);
  }
  mio_json_delete(p_items);
  port_put_reply(p_data, n_code, str_reply);
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_last);
  return n_last;
}

int Interface::put_can_config(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  cJSON* p_items = nullptr;
  if (port_put_items(str_body, &p_items) != 0) {
    port_put_reply(nullptr, -5, str_reply);
    return -5;
  }
  const int n_num = mio_json_getarraysize(p_items);
  std::vector<int32_t> results(n_num, 0);
  int32_t n_code = 0;
  bool b_stop = false;
  {
    std::lock_guard<std::mutex> lk(get_instance()->interface_operation_lock);
    for (int i = 0; i < n_num; ++i) {
      cJSON* p_item = mio_json_getarrayitem(p_items, i);
      cJSON* p_info = mio_json_getobjectitem(p_item, "portInfo");
      if (!mio_json_isobject(p_info)) {
        LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
        b_stop = true;
        break;
      }
      const int n_id_raw = mio_json_getobjectitemint(p_item, "canId");
      const uint32_t n_id = static_cast<uint32_t>(n_id_raw);
      interface_info_t* p_slot = port_slot_find(interface_port_slot(n_id));
      can_info_t* p_can = find_can(p_slot, interface_port_connector(n_id));
      if (n_id_raw < 0 || p_can == nullptr) continue;

      // Built on a copy: the stored port changes only once the SDK took it.
      cJSON* p_stage = mio_json_copy(p_can->p_json);
      cJSON* p_filters = filters_convert(mio_json_getobjectitem(p_info, "filter"), k_filter_keys, true);
      if (p_stage == nullptr || p_filters == nullptr) {
        mio_json_delete(p_stage);
        mio_json_delete(p_filters);
        results[i] = -5;
        n_code = -5;
        LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
        continue;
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
      results[i] = n_ret;
      if (n_ret < 0) n_code = n_ret;
    }
  }
  if (b_stop) n_code = -5;
  cJSON* p_data = mio_json_createarray();
  for (int i = 0; i < n_num && p_data; ++i) {
    const char* p_seq = mio_json_getobjectitemstr(mio_json_getarrayitem(p_items, i), "seqId");
    if (p_seq == nullptr) continue;
    cJSON* p_entry = mio_json_createobject();
    if (p_entry == nullptr) break;
    mio_json_additemtoobject(p_entry, "seqId", mio_json_createstring(p_seq));
    add_num(p_entry, "code", results[i]);
    mio_json_additemtoarray(p_data, p_entry);
  }
  mio_json_delete(p_items);
  port_put_reply(p_data, n_code, str_reply);
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_code);
  return n_code;
}

int Interface::get_can_list(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  const int n_id = get_query_id(str_body, "canId");
  cJSON* p_list = mio_json_createarray();
  int32_t n_code = p_list ? 0 : -5;
  Device* p_dev = Device::get_instance();
  pthread_mutex_lock(&p_dev->st_subcard_info_lock);
  {
    std::lock_guard<std::mutex> lk(get_instance()->interface_operation_lock);
    for (interface_info_t& info : get_instance()->interface_info) {
      if (n_code != 0) break;
      if (!port_slot_listed(info.n_slot_id)) continue;
      for (can_info_t& can : info.can_info) {
        const uint32_t n_port = interface_port_id(info.n_slot_id, can.n_connector_id);
        if (n_id >= 0 && static_cast<uint32_t>(n_id) != n_port) continue;
        cJSON* p_el = mio_json_createobject();
        cJSON* p_obj = mio_json_createobject();
        cJSON* p_info = mio_json_createobject();
        cJSON* p_filters = filters_convert(mio_json_getobjectitem(can.p_json, "filter"), k_filter_keys, false);
        cJSON* p_state = mio_json_createobject();
        if (!p_el || !p_obj || !p_info || !p_filters || !p_state) {
          for (cJSON* p : {p_el, p_obj, p_info, p_filters, p_state}) mio_json_delete(p);
          n_code = -5;
          LOGE(LOG_CENTRAL_CTRL, "error code %d", n_code);
          break;
        }
        add_num(p_el, "canId", n_port);
        add_num(p_obj, "nodeId", 0);
        add_num(p_obj, "slotId", info.n_slot_id);
        add_num(p_obj, "index", can.n_connector_id);
        mio_json_additemtoobject(p_el, "canIdObj", p_obj);
        mio_json_additemtoobject(p_info, "workMode", stored_copy(can.p_json, "workmode"));
        mio_json_additemtoobject(p_info, "bitRate", stored_copy(can.p_json, "bitrate"));
        mio_json_additemtoobject(p_info, "filter", p_filters);
        mio_json_additemtoobject(p_info, "timeOut", stored_copy(can.p_json, "timeout"));
        mio_json_additemtoobject(p_el, "portInfo", p_info);
        mio_json_additemtoobject(p_el, "name", stored_copy(can.p_json, "name"));
        mio_json_additemtoobject(p_el, "isSlave", stored_copy(can.p_json, "isslave"));
        add_num(p_state, "commDir", can.st_comm_state.n_dir);
        add_num(p_state, "commState", can.st_comm_state.n_state);
        mio_json_additemtoobject(p_el, "commState", p_state);
        mio_json_additemtoarray(p_list, p_el);
      }
    }
  }
  pthread_mutex_unlock(&p_dev->st_subcard_info_lock);
  port_list_reply(p_list, n_code, str_reply);
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_code);
  return n_code;
}

int Interface::get_can_read(const std::string& str_body, std::string& str_reply) {
  const int n_id = get_query_id(str_body, "canId");
  cJSON* p_data = mio_json_createarray();
  int32_t n_code = p_data ? 0 : -5;
  {
    std::lock_guard<std::mutex> lk(get_instance()->interface_operation_lock);
    for (interface_info_t& info : get_instance()->interface_info) {
      for (can_info_t& can : info.can_info) {
        if (n_code != 0) break;
        const uint32_t n_port = interface_port_id(info.n_slot_id, can.n_connector_id);
        if (n_id >= 0 && static_cast<uint32_t>(n_id) != n_port) continue;
        cJSON* p_obj = mio_json_createobject();
        if (p_obj == nullptr) {
          n_code = -5;
          break;
        }
        add_num(p_obj, "canId", n_port);
        add_num(p_obj, "dataMode", can.datamode);
        mio_json_additemtoobject(p_obj, "dataString", mio_json_createstring("test"));
        add_num(p_obj, "state", can.recv_state);
        mio_json_additemtoarray(p_data, p_obj);
      }
    }
  }
  port_put_reply(p_data, n_code, str_reply);
  return n_code;
}

int Interface::get_can_comm_state(const std::string& str_body, std::string& str_reply) {
  const int n_id = get_query_id(str_body, "canId");
  cJSON* p_data = mio_json_createarray();
  int32_t n_code = p_data ? 0 : -5;
  {
    std::lock_guard<std::mutex> lk(get_instance()->interface_operation_lock);
    for (interface_info_t& info : get_instance()->interface_info) {
      for (can_info_t& can : info.can_info) {
        if (n_code != 0) break;
        const uint32_t n_port = interface_port_id(info.n_slot_id, can.n_connector_id);
        if (n_id >= 0 && static_cast<uint32_t>(n_id) != n_port) continue;
        cJSON* p_obj = can_state_obj(n_port, can.st_comm_state);
        if (p_obj == nullptr) {
          n_code = -5;
          break;
        }
        mio_json_additemtoarray(p_data, p_obj);
      }
    }
  }
  port_put_reply(p_data, n_code, str_reply);
  return n_code;
}

int32_t Interface::reset_can_config() {
  Interface* p_this = get_instance();
  std::lock_guard<std::mutex> lk(p_this->interface_operation_lock);
  for (interface_info_t& info : p_this->interface_info) {
    cJSON* p_file = get_json_form_file(info.n_slot_id, info.n_modelid);
    if (p_file == nullptr) {
      LOGE(LOG_CENTRAL_CTRL, "error code %d", -1000);
      return -1000;
    }
    interface_info_t st_tmp;
    int32_t n_ret = can_data_init_form_json(&st_tmp, p_file);
    mio_json_delete(p_file);
    if (n_ret < 0) {
      for (can_info_t& can : st_tmp.can_info) mio_json_delete(can.p_json);
      return n_ret;
    }
    for (can_info_t& can : info.can_info) mio_json_delete(can.p_json);
    info.can_info = st_tmp.can_info;
  }
  return 0;
}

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

int32_t Interface::reinit_can_interface() {
  int32_t n_ret = reset_can_config();
  if (n_ret >= 0) n_ret = init_can_config();
  if (n_ret < 0) LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
  return n_ret;
}
