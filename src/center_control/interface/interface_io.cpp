// IO ports: work mode and level, reading inputs back (and on 0x7212 boards
// the presence of the video and audio input signals), the infrared twin of
// a pin, the level report and the four IO routes.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "http/report_bus.h"
#include "interface/interface.h"
#include "interface/interface_port_request.h"
#include "kpx_central_ctrl.pb.h"
#include "kpx_public.pb.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "trigger_event/trigger.h"
#include "trigger_event/trigger_seam.h"

#define IO_CONFIG_REPORT 0x63201u
#define IO_STATE_REPORT 0x63203u
#define IO_CTRL_URI "/quelm/v1/interface/io-ctrl"
#define IO_SIGNAL_BOARD_MODEL 0x7212u
#define IO_AUDIO_CONNECTOR 8u
#define IO_READ_BACK_MS 5
#define IO_ERR_IR_PIN (-5000)

namespace {

io_info_t* find_io(interface_info_t* p_slot, uint32_t n_connector) {
  return port_find(p_slot, &interface_info_t::io_info, n_connector);
}

ir_info_t* find_ir(interface_info_t* p_slot, uint32_t n_connector) {
  return port_find(p_slot, &interface_info_t::ir_info, n_connector);
}

// One IO event, to the vi trigger lists and to the IO triggers alike.
void io_event_entry(uint32_t n_io_id, uint8_t n_old, io_type_e e_kind) {
  trigger_peripheral_data_t st_entry;
  st_entry.n_trigger_type = TRIGGER_IO;
  st_entry.n_io_interface_id = static_cast<uint16_t>(((interface_port_slot(n_io_id) & 0xFF) << 8) |
                                                     interface_port_connector(n_io_id));
  st_entry.n_io_old_state = n_old;
  st_entry.n_io_recv_state = static_cast<uint8_t>(e_kind);
  trigger_seam_peripheral(st_entry);
  peripheral_trigger_list_add(st_entry);
}

void io_event_trigger(uint32_t n_io_id, io_type_e e_kind) {
  trigger_seam_io(n_io_id, e_kind);
  Trigger::io_trigger_event(n_io_id, e_kind);
}

// Reads one pin: the SDK result; *p_state set only on a positive reply.
int32_t read_pin(uint32_t n_slot, uint32_t n_connector, uint32_t* p_state) {
  ApiIoReadPb msg;
  msg.mutable_interface()->set_slot(n_slot);
  msg.mutable_interface()->set_connector(n_connector);
  std::string str_answer;
  int32_t n_ret = sdk_request(msg, SOCKET_IO_READ, &str_answer);
  if (n_ret > 0) {
    ApiIoStatePb st_reply;
    if (st_reply.ParseFromArray(str_answer.data(), n_ret)) *p_state = static_cast<uint32_t>(st_reply.state());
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
  const int32_t n_sdk = sdk_request(msg, SOCKET_IO_SET);
  LOGI(LOG_CENTRAL_CTRL, "n_ret %d", n_sdk);
  // A refused set that would be saved changes nothing: no store, report or
  // file write.
  if (port_set_refused(n_sdk, n_save)) {
    drop();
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

  return port_set_finish(n_sdk, n_save, *p_slot, Interface::io_state_report, n_io_id,
                         n_mode == IO_IR_MODE_OUTPUT ? 0 : static_cast<uint32_t>(n_state));
}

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
  cJSON* p_obj = mio_json_createobject();
  if (p_obj) {
    port_add_num(p_obj, "ioId", n_io_id);
    port_add_num(p_obj, "state", n_state);
  }
  return report_push_one(mio_json_ptr(p_obj), IO_STATE_REPORT, "report");
}

int Interface::get_io_list(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  const int n_code = port_list_request(
      &interface_info_t::io_info, port_pick::by_id(port_query_id(str_body, "ioId")), true, str_reply,
      [](uint32_t n_port, interface_info_t& info, io_info_t& io) {
        cJSON* p_info = nullptr;
        cJSON* p_el = port_list_entry("ioId", n_port, info.n_slot_id, io.n_connector_id, "info", &p_info);
        if (p_el == nullptr) return p_el;
        mio_json_additemtoobject(p_info, "workMode", port_stored_copy(io.p_json, "workmode"));
        mio_json_additemtoobject(p_info, "state", port_stored_copy(io.p_json, "state"));
        mio_json_additemtoobject(p_el, "name", port_stored_copy(io.p_json, "name"));
        return p_el;
      });
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_code);
  return n_code;
}

int Interface::get_io_sate(const std::string& str_body, std::string& str_reply) {
  return port_state_request(&interface_info_t::io_info, str_body, "ioId", str_reply,
                            [](uint32_t n_port, interface_info_t&, io_info_t& io) {
                              return port_level_obj("ioId", n_port, io.p_json);
                            });
}

int Interface::put_io_config(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  static const port_put_form k_form = {
      nullptr, true, true,
      [](const std::string& str_request) {
        web_socket_send(str_request.data(), static_cast<uint32_t>(str_request.size()), IO_CONFIG_REPORT);
      },
      nullptr};
  return port_put_request(str_body, str_reply, k_form, [](cJSON* p_item) {
    uint32_t n_id = 0;
    interface_info_t* p_slot = nullptr;
    io_info_t* p_io = port_of_item(p_item, "ioId", &interface_info_t::io_info, &n_id, &p_slot);
    if (p_io == nullptr) return port_result(0);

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

    return port_result(io_ctrl_commit(n_id, p_stage, 1, p_stage, p_twin));
  });
}

int Interface::put_io_ctrl(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  static const port_put_form k_form = {IO_CTRL_URI, true, false, nullptr, nullptr};
  return port_put_request(str_body, str_reply, k_form, [](cJSON* p_item) {
    const uint32_t n_id = static_cast<uint32_t>(mio_json_getobjectitemint(p_item, "ioId"));
    io_info_t* p_io = port_by_id(&interface_info_t::io_info, n_id);
    // The pin serves infrared: refused in its own entry only.
    if (p_io && mio_json_getobjectitemint(p_io->p_json, "workmode") == IO_IR_MODE_OUTPUT)
      return port_own(IO_ERR_IR_PIN);
    return port_result(io_ctrl(n_id, p_item, 1));
  });
}

int32_t Interface::reset_io_config() { return port_reload(&interface_info_t::io_info, io_data_init_form_json); }

int32_t Interface::init_io_config() {
  return port_push_each(&interface_info_t::io_info, true, [](uint32_t n_port, io_info_t& io) {
    return io_ctrl(n_port, io.p_json, 0);
  });
}

int32_t Interface::reinit_io_interface() { return port_reinit(reset_io_config, init_io_config); }

int32_t Interface::connector_change(int8_t*, uint32_t) { return 0; }

int32_t Interface::io_state_change(int8_t* p_data, uint32_t n_len) {
  ApiIoStatePb st_msg;
  if (p_data == nullptr || !st_msg.ParseFromArray(p_data, static_cast<int>(n_len))) {
    LOGE(LOG_CENTRAL_CTRL, "io state report of %u bytes not parsed, dropped", n_len);
    return 0;
  }
  const uint32_t n_slot = st_msg.interface().slot();
  const uint32_t n_conn = st_msg.interface().connector();
  const uint32_t n_io_id = interface_port_id(n_slot, n_conn);
  const uint32_t n_new = static_cast<uint32_t>(st_msg.state());
  LOGI(LOG_CENTRAL_CTRL, "io %d state %d", n_io_id, n_new);

  // The sub-card list first: video_state_report reads it.
  port_locks lk(true);
  interface_info_t* p_slot = port_slot_find(n_slot);
  if (p_slot == nullptr) return 0;

  if (p_slot->n_modelid == IO_SIGNAL_BOARD_MODEL) {
    if (n_conn == IO_AUDIO_CONNECTOR) {
      audio_info_t* p_audio = nullptr;
      for (audio_info_t& a : p_slot->audio_info)
        if (a.n_intf_id == 0) p_audio = &a;
      if (p_audio == nullptr) return 0;
      if (n_new <= 1) port_obj_set(p_audio->p_json, "state", mio_json_createnumber(n_new));
      audio_state_report(interface_port_id(n_slot, 0), n_new);
    } else {
      video_info_t* p_video = nullptr;
      for (video_info_t& v : p_slot->video_info)
        if (v.n_intf_id == n_conn) p_video = &v;
      if (p_video == nullptr) return 0;
      if (n_new <= 1) p_video->actual.online = n_new;
      video_state_report(n_io_id);
    }
    return 0;
  }

  io_info_t* p_io = find_io(p_slot, n_conn);
  if (p_io == nullptr) return 0;
  const int n_old = mio_json_getobjectitemint(p_io->p_json, "state");
  const uint8_t n_old_byte = static_cast<uint8_t>(n_old);
  std::vector<io_type_e> v_kinds;
  if (n_old == 0)
    v_kinds = n_new == 1 ? std::vector<io_type_e>{IO_RISE, IO_UP} : std::vector<io_type_e>{IO_DOWN};
  else
    v_kinds = n_new == 1 ? std::vector<io_type_e>{IO_UP} : std::vector<io_type_e>{IO_FALL, IO_DOWN};
  for (io_type_e e_kind : v_kinds) io_event_entry(n_io_id, n_old_byte, e_kind);
  for (io_type_e e_kind : v_kinds) io_event_trigger(n_io_id, e_kind);
  if (n_new <= 1) port_obj_set(p_io->p_json, "state", mio_json_createnumber(n_new));
  io_state_report(n_io_id, n_new);
  return 0;
}
