// IO ports: work mode and level, reading inputs back (and on 0x7212 boards
// the presence of the video and audio input signals), the infrared twin of
// a pin, the level report and the four IO routes.
#include <malloc.h>
#include <pthread.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "device/device.h"
#include "http/report_bus.h"
#include "interface/interface.h"
#include "kpx_central_ctrl.pb.h"
#include "kpx_public.pb.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "unix/unix_socket.h"

#define IO_CONFIG_REPORT 0x63201u
#define IO_STATE_REPORT 0x63203u
#define IO_CTRL_URI "/quelm/v1/interface/io-ctrl"
#define IO_SIGNAL_BOARD_MODEL 0x7212u
#define IO_AUDIO_CONNECTOR 8u
#define IO_READ_BACK_MS 5
#define IO_ERR_IR_PIN (-5000)

namespace {

thread_local int8_t t_arr_reply[SDK_FRAME_DATA_MAX];

io_info_t* find_io(interface_info_t* p_slot, uint32_t n_connector) {
  if (p_slot == nullptr) return nullptr;
  for (io_info_t& io : p_slot->io_info)
    if (io.n_connector_id == n_connector) return &io;
  return nullptr;
}

ir_info_t* find_ir(interface_info_t* p_slot, uint32_t n_connector) {
  if (p_slot == nullptr) return nullptr;
  for (ir_info_t& ir : p_slot->ir_info)
    if (ir.n_connector_id == n_connector) return &ir;
  return nullptr;
}

void add_num(cJSON* p_obj, const char* p_key, double d) {
  mio_json_additemtoobject(p_obj, p_key, mio_json_createnumber(d));
}

cJSON* stored_copy(const cJSON* p_obj, const char* p_key) {
  cJSON* p_item = mio_json_getobjectitem(p_obj, p_key);
  return p_item ? mio_json_copy(p_item) : cJSON_CreateNull();
}

int32_t sdk_send(const google::protobuf::MessageLite& msg, Socket_Tag e_tag) {
  std::string str_data;
  msg.SerializeToString(&str_data);
  return send_to_sdk_sync(reinterpret_cast<const int8_t*>(str_data.data()),
                          static_cast<uint32_t>(str_data.size()), e_tag, t_arr_reply);
}

// Reads one pin: the SDK result; *p_state set only on a positive reply.
int32_t read_pin(uint32_t n_slot, uint32_t n_connector, uint32_t* p_state) {
  ApiIoReadPb msg;
  msg.mutable_interface()->set_slot(n_slot);
  msg.mutable_interface()->set_connector(n_connector);
  int32_t n_ret = sdk_send(msg, SOCKET_IO_READ);
  if (n_ret > 0) {
    ApiIoStatePb st_reply;
    if (st_reply.ParseFromArray(t_arr_reply, n_ret)) *p_state = static_cast<uint32_t>(st_reply.state());
    else n_ret = 0;
  }
  return n_ret;
}

// Sets one IO port. p_stage: a prepared copy of the port object that
// replaces it once the SDK took the setting; p_twin_stage likewise for the
// infrared twin. Both are consumed.
int32_t io_ctrl_commit(uint32_t n_io_id, cJSON* p_json, uint32_t n_save, cJSON* p_stage,
                       cJSON* p_twin_stage) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  const uint32_t n_slot = interface_port_slot(n_io_id);
  const uint32_t n_conn = interface_port_connector(n_io_id);
  auto drop = [&]() {
    mio_json_delete(p_stage);
    mio_json_delete(p_twin_stage);
  };
  int n_state = mio_json_getobjectitemint(p_json, "state");
  int n_mode = mio_json_getobjectitemint(p_json, "workmode");
  interface_info_t* p_slot = Interface::port_slot_find(n_slot);
  if (p_slot == nullptr) {
    LOGE(LOG_CENTRAL_CTRL, "error no find slot_id:%d", n_slot);
    drop();
    return -3;
  }
  io_info_t* p_io = find_io(p_slot, n_conn);
  if (p_io == nullptr) {
    LOGE(LOG_CENTRAL_CTRL, "error no find n_io_id:%d", n_io_id);
    drop();
    return -3;
  }
  const int n_current = mio_json_getobjectitemint(p_stage ? p_stage : p_io->p_json, "workmode");
  if (n_current < IO_MODE_INPUT || n_current > IO_IR_MODE_OUTPUT) {
    LOGE(LOG_CENTRAL_CTRL, "error n_current_mode:%d", n_current);
    drop();
    return -3;
  }
  if (n_mode < 0) n_mode = n_current;

  ApiIoInfoPb msg;
  msg.mutable_interface()->set_slot(n_slot);
  msg.mutable_interface()->set_connector(n_conn);
  msg.set_workmode(static_cast<IoWorkModeEnum>(n_mode));
  msg.set_state(static_cast<IoStateEnum>(n_state));
  const int32_t n_sdk = sdk_send(msg, SOCKET_IO_SET);
  LOGI(LOG_CENTRAL_CTRL, "n_ret %d", n_sdk);
  // A refused set that would be saved changes nothing: no store, report or
  // file write.
  if (n_save != 0 && n_sdk < 0) {
    drop();
    LOGE(LOG_CENTRAL_CTRL, "error code %d", n_sdk);
    return n_sdk;
  }
  if (n_mode == IO_MODE_INPUT) {
    std::this_thread::sleep_for(std::chrono::milliseconds(IO_READ_BACK_MS));
    uint32_t n_read = 0;
    if (Interface::io_read(n_io_id, &n_read) > 0) n_state = static_cast<int>(n_read);
  }
  // The lock is held throughout, so the records are still the same ones.
  if (p_stage) {
    std::swap(p_io->p_json->child, p_stage->child);
    mio_json_delete(p_stage);
  }
  if (p_twin_stage) {
    ir_info_t* p_ir = find_ir(p_slot, n_conn);
    if (p_ir && p_ir->p_json) std::swap(p_ir->p_json->child, p_twin_stage->child);
    mio_json_delete(p_twin_stage);
  }
  Interface::port_obj_set(p_io->p_json, "workmode", mio_json_createnumber(n_mode));
  Interface::port_obj_set(p_io->p_json, "state", mio_json_createnumber(n_state));

  int32_t n_ret = n_sdk < 0 ? n_sdk : 0;
  if (n_save != 0) {
    n_ret = Interface::write_json_to_file(*p_slot);
    if (n_ret < 0) {
      LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
      return n_ret;
    }
  }
  Interface::io_state_report(n_io_id, n_mode == IO_IR_MODE_OUTPUT ? 0 : static_cast<uint32_t>(n_state));
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_ret);
  return n_ret;
}

int get_query_id(const std::string& str_body, const char* p_key) {
  cJSON* p_req = mio_json_parse(str_body.c_str());
  int n_id = mio_json_getobjectitemint(p_req, p_key);
  mio_json_delete(p_req);
  return n_id;
}

// Device::st_subcard_info_lock, then interface_operation_lock.
class io_locks {
 public:
  io_locks() : m_dev(Device::get_instance()) {
    pthread_mutex_lock(&m_dev->st_subcard_info_lock);
    Interface::get_instance()->interface_operation_lock.lock();
  }
  ~io_locks() {
    Interface::get_instance()->interface_operation_lock.unlock();
    pthread_mutex_unlock(&m_dev->st_subcard_info_lock);
  }
  io_locks(const io_locks&) = delete;
  io_locks& operator=(const io_locks&) = delete;

 private:
  Device* m_dev;
};

}  // namespace

int32_t Interface::io_ctrl(uint32_t n_io_id, cJSON* p_json, uint32_t n_save) {
  return io_ctrl_commit(n_io_id, p_json, n_save, nullptr, nullptr);
}

int32_t Interface::io_read(uint32_t n_io_id, uint32_t* p_state) {
  const uint32_t n_slot = interface_port_slot(n_io_id);
  const uint32_t n_conn = interface_port_connector(n_io_id);
  interface_info_t* p_slot = port_slot_find(n_slot);
  if (p_slot == nullptr) return 0;
  int32_t n_ret = 0;
  uint32_t n_state = 0;
  if (p_slot->n_modelid == IO_SIGNAL_BOARD_MODEL && n_conn == IO_AUDIO_CONNECTOR) {
    audio_info_t* p_audio = nullptr;
    for (audio_info_t& a : p_slot->audio_info)
      if (a.n_intf_id == 0) p_audio = &a;
    if (p_audio == nullptr) return 0;
    n_ret = read_pin(n_slot, IO_AUDIO_CONNECTOR, &n_state);
    if (n_ret > 0) {
      if (p_state) *p_state = n_state;
      if (static_cast<int>(n_state) != mio_json_getobjectitemint(p_audio->p_json, "state")) {
        audio_state_report(interface_port_id(n_slot, 0), n_state);
        port_obj_set(p_audio->p_json, "state", mio_json_createnumber(n_state));
      }
    }
  } else if (p_slot->n_modelid == IO_SIGNAL_BOARD_MODEL) {
    video_info_t* p_video = nullptr;
    for (video_info_t& v : p_slot->video_info)
      if (v.n_intf_id == n_conn) p_video = &v;
    if (p_video == nullptr) return 0;
    n_ret = read_pin(n_slot, n_conn, &n_state);
    if (n_ret > 0) {
      if (p_state) *p_state = n_state;
      if (n_state != p_video->actual.online) {
        p_video->actual.online = n_state == 1 ? 1 : 0;
        video_state_report(n_io_id);
      }
    }
  } else {
    io_info_t* p_io = find_io(p_slot, n_conn);
    if (p_io == nullptr) return 0;
    n_ret = read_pin(n_slot, n_conn, &n_state);
    if (n_ret > 0) {
      if (p_state) *p_state = n_state;
      if (static_cast<int>(n_state) != mio_json_getobjectitemint(p_io->p_json, "state")) {
        io_state_report(n_io_id, n_state);
        port_obj_set(p_io->p_json, "state", mio_json_createnumber(n_state));
      }
    }
  }
  return n_ret;
}

int32_t Interface::io_read_starup(interface_info_t& st_info) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  const uint32_t n_slot = st_info.n_slot_id;
  int32_t n_ret = 0;
  if (st_info.n_modelid == IO_SIGNAL_BOARD_MODEL) {
    for (audio_info_t& a : st_info.audio_info) {
      uint32_t n_state = 0;
      n_ret = read_pin(n_slot, IO_AUDIO_CONNECTOR, &n_state);
      if (n_ret <= 0) n_state = 0;
      port_obj_set(a.p_json, "state", mio_json_createnumber(n_state));
      audio_state_report(interface_port_id(n_slot, a.n_intf_id), n_state);
    }
    for (video_info_t& v : st_info.video_info) {
      uint32_t n_state = 0;
      n_ret = read_pin(n_slot, v.n_intf_id, &n_state);
      if (n_ret <= 0) continue;
      v.actual.online = n_state == 1 ? 1 : 0;
      video_state_report(interface_port_id(n_slot, v.n_intf_id));
    }
  } else {
    for (io_info_t& io : st_info.io_info) {
      if (mio_json_getobjectitemint(io.p_json, "workmode") != IO_MODE_INPUT) continue;
      uint32_t n_state = 0;
      n_ret = read_pin(n_slot, io.n_connector_id, &n_state);
      if (n_ret <= 0) n_state = 0;
      port_obj_set(io.p_json, "state", mio_json_createnumber(n_state));
      io_state_report(interface_port_id(n_slot, io.n_connector_id), n_state);
    }
  }
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_ret);
  return n_ret;
}

int32_t Interface::io_ir_switch_process(uint32_t n_mode, uint32_t n_io_id) {
  ir_info_t* p_ir = find_ir(port_slot_find(interface_port_slot(n_io_id)), interface_port_connector(n_io_id));
  if (p_ir && p_ir->p_json)
    port_obj_set(p_ir->p_json, "isEnable", mio_json_createnumber(n_mode == IO_IR_MODE_OUTPUT ? 1 : 0));
  return 0;
}

int32_t Interface::io_state_report(uint32_t n_io_id, uint32_t n_state) {
  cJSON* p_arr = mio_json_createarray();
  cJSON* p_obj = mio_json_createobject();
  if (p_arr == nullptr || p_obj == nullptr) {
    mio_json_delete(p_arr);
    mio_json_delete(p_obj);
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return -5;
  }
  add_num(p_obj, "ioId", n_io_id);
  add_num(p_obj, "state", n_state);
  mio_json_additemtoarray(p_arr, p_obj);
  char* p_text = mio_json_printunformatted(p_arr);
  if (p_text) {
    web_socket_send(p_text, static_cast<uint32_t>(strlen(p_text)), IO_STATE_REPORT);
    LOGI(LOG_CENTRAL_CTRL, "report :\n%s\n", p_text);
  }
  mio_json_free(p_text);
  mio_json_delete(p_arr);
  malloc_trim(0);
  return 0;
}

int Interface::get_io_list(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  const int n_id = get_query_id(str_body, "ioId");
  cJSON* p_list = mio_json_createarray();
  int32_t n_code = p_list ? 0 : -5;
  {
    io_locks lk;
    for (interface_info_t& info : get_instance()->interface_info) {
      if (n_code != 0) break;
      if (!port_slot_listed(info.n_slot_id)) continue;
      for (io_info_t& io : info.io_info) {
        const uint32_t n_port = interface_port_id(info.n_slot_id, io.n_connector_id);
        if (n_id >= 0 && static_cast<uint32_t>(n_id) != n_port) continue;
        cJSON* p_el = mio_json_createobject();
        cJSON* p_obj = mio_json_createobject();
        cJSON* p_info = mio_json_createobject();
        if (!p_el || !p_obj || !p_info) {
          for (cJSON* p : {p_el, p_obj, p_info}) mio_json_delete(p);
          n_code = -5;
          LOGE(LOG_CENTRAL_CTRL, "error code %d", n_code);
          break;
        }
        add_num(p_el, "ioId", n_port);
        add_num(p_obj, "nodeId", 0);
        add_num(p_obj, "slotId", info.n_slot_id);
        add_num(p_obj, "index", io.n_connector_id);
        mio_json_additemtoobject(p_el, "ioIdObj", p_obj);
        mio_json_additemtoobject(p_info, "workMode", stored_copy(io.p_json, "workmode"));
        mio_json_additemtoobject(p_info, "state", stored_copy(io.p_json, "state"));
        mio_json_additemtoobject(p_el, "info", p_info);
        mio_json_additemtoobject(p_el, "name", stored_copy(io.p_json, "name"));
        mio_json_additemtoarray(p_list, p_el);
      }
    }
  }
  port_list_reply(p_list, n_code, str_reply);
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_code);
  return n_code;
}

int Interface::get_io_sate(const std::string& str_body, std::string& str_reply) {
  const int n_id = get_query_id(str_body, "ioId");
  cJSON* p_data = mio_json_createarray();
  int32_t n_code = p_data ? 0 : -5;
  {
    std::lock_guard<std::mutex> lk(get_instance()->interface_operation_lock);
    for (interface_info_t& info : get_instance()->interface_info) {
      for (io_info_t& io : info.io_info) {
        if (n_code != 0) break;
        const uint32_t n_port = interface_port_id(info.n_slot_id, io.n_connector_id);
        if (n_id >= 0 && static_cast<uint32_t>(n_id) != n_port) continue;
        cJSON* p_obj = mio_json_createobject();
        if (p_obj == nullptr) {
          n_code = -5;
          break;
        }
        add_num(p_obj, "ioId", n_port);
        mio_json_additemtoobject(p_obj, "state", stored_copy(io.p_json, "state"));
        mio_json_additemtoarray(p_data, p_obj);
      }
    }
  }
  port_put_reply(p_data, n_code, str_reply);
  return n_code;
}

int Interface::put_io_config(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  cJSON* p_items = nullptr;
  const int32_t n_parse = port_put_items(str_body, &p_items);
  io_locks lk;
  if (n_parse != 0) {
    port_put_reply(nullptr, -5, str_reply);
    return -5;
  }
  web_socket_send(str_body.data(), static_cast<uint32_t>(str_body.size()), IO_CONFIG_REPORT);
  const int n_num = mio_json_getarraysize(p_items);
  std::vector<int32_t> results(n_num, 0);
  int32_t n_code = 0;
  for (int i = 0; i < n_num; ++i) {
    cJSON* p_item = mio_json_getarrayitem(p_items, i);
    const int n_id_raw = mio_json_getobjectitemint(p_item, "ioId");
    const uint32_t n_id = static_cast<uint32_t>(n_id_raw);
    interface_info_t* p_slot = port_slot_find(interface_port_slot(n_id));
    io_info_t* p_io = find_io(p_slot, interface_port_connector(n_id));
    if (n_id_raw < 0 || p_io == nullptr) continue;

    // Built on copies: the port and its infrared twin change only once the
    // SDK took the setting. Keys the item leaves out keep their values.
    cJSON* p_info = mio_json_getobjectitem(p_item, "info");
    const int n_stored = mio_json_getobjectitemint(p_io->p_json, "workmode");
    cJSON* p_mode = mio_json_getobjectitem(p_info, "workMode");
    const int n_mode = mio_json_isnumber(p_mode) ? mio_json_getobjectitemint(p_info, "workMode") : n_stored;
    cJSON* p_stage = mio_json_copy(p_io->p_json);
    cJSON* p_twin = nullptr;
    if (n_stored == IO_IR_MODE_OUTPUT || n_mode == IO_IR_MODE_OUTPUT) {
      ir_info_t* p_ir = find_ir(p_slot, interface_port_connector(n_id));
      if (p_ir && p_ir->p_json) {
        p_twin = mio_json_copy(p_ir->p_json);
        port_obj_set(p_twin, "isEnable", mio_json_createnumber(n_mode == IO_IR_MODE_OUTPUT ? 1 : 0));
      }
    }
    const char* p_name = mio_json_getobjectitemstr(p_item, "name");
    if (p_name) port_obj_set(p_stage, "name", mio_json_createstring(p_name));
    if (mio_json_isnumber(p_mode)) port_obj_set(p_stage, "workmode", mio_json_copy(p_mode));
    cJSON* p_state = mio_json_getobjectitem(p_info, "state");
    if (mio_json_isnumber(p_state)) port_obj_set(p_stage, "state", mio_json_copy(p_state));

    int32_t n_ret = io_ctrl_commit(n_id, p_stage, 1, p_stage, p_twin);
    results[i] = n_ret;
    if (n_ret < 0) n_code = n_ret;
  }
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

int Interface::put_io_ctrl(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  cJSON* p_items = nullptr;
  if (port_put_items(str_body, &p_items) != 0) {
    port_put_reply(nullptr, -5, str_reply);
    return -5;
  }
  if (port_put_async(str_body, IO_CTRL_URI, p_items, str_reply)) {
    mio_json_delete(p_items);
    return 0;
  }
  const int n_num = mio_json_getarraysize(p_items);
  std::vector<int32_t> results(n_num, 0);
  int32_t n_code = 0;
  int32_t n_last = 0;
  {
    io_locks lk;
    for (int i = 0; i < n_num; ++i) {
      cJSON* p_item = mio_json_getarrayitem(p_items, i);
      const uint32_t n_id = static_cast<uint32_t>(mio_json_getobjectitemint(p_item, "ioId"));
      io_info_t* p_io = find_io(port_slot_find(interface_port_slot(n_id)), interface_port_connector(n_id));
      if (p_io && mio_json_getobjectitemint(p_io->p_json, "workmode") == IO_IR_MODE_OUTPUT) {
        // The pin serves infrared: refused in its own entry only.
        n_last = IO_ERR_IR_PIN;
        results[i] = n_last;
        continue;
      }
      n_last = io_ctrl(n_id, p_item, 1);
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

int32_t Interface::reset_io_config() {
  Interface* p_this = get_instance();
  std::lock_guard<std::mutex> lk(p_this->interface_operation_lock);
  for (interface_info_t& info : p_this->interface_info) {
    cJSON* p_file = get_json_form_file(info.n_slot_id, info.n_modelid);
    if (p_file == nullptr) {
      LOGE(LOG_CENTRAL_CTRL, "error code %d", -1000);
      return -1000;
    }
    interface_info_t st_tmp;
    int32_t n_ret = io_data_init_form_json(&st_tmp, p_file);
    mio_json_delete(p_file);
    if (n_ret < 0) {
      for (io_info_t& io : st_tmp.io_info) mio_json_delete(io.p_json);
      return n_ret;
    }
    for (io_info_t& io : info.io_info) mio_json_delete(io.p_json);
    info.io_info = st_tmp.io_info;
  }
  return 0;
}

int32_t Interface::init_io_config() {
  io_locks lk;
  for (interface_info_t& info : get_instance()->interface_info)
    for (io_info_t& io : info.io_info) {
      int32_t n_ret = io_ctrl(interface_port_id(info.n_slot_id, io.n_connector_id), io.p_json, 0);
      if (n_ret < 0) {
        LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
        return n_ret;
      }
    }
  return 0;
}

int32_t Interface::reinit_io_interface() {
  int32_t n_ret = reset_io_config();
  if (n_ret >= 0) n_ret = init_io_config();
  if (n_ret < 0) LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
  return n_ret;
}

int32_t Interface::connector_change(int8_t*, uint32_t) { return 0; }
