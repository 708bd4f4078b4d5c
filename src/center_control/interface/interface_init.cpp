// Port start-up: the boards' port files loaded into the registry and every
// port's stored settings pushed to the SDK; sub-cards brought in and out of
// the registry as they come online and go offline.
#include "heap_trim.h"
#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "device/device.h"
#include "handler_common.h"
#include "interface/interface.h"
#include "kpx_public.pb.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "unix/unix_socket.h"

#define MATRIX_CARD_MODEL_ID 0x7212
#define VIDEO_INPUT_COUNT 4

namespace {

template <typename V>
auto board_of_slot(V& v_info, uint32_t n_slot) -> decltype(v_info.begin()) {
  interface_info_t st_probe;
  st_probe.n_slot_id = n_slot;
  return std::find(v_info.begin(), v_info.end(), st_probe);
}

bool slot_registered(const std::vector<interface_info_t>& v_info, uint32_t n_slot) {
  return board_of_slot(v_info, n_slot) != v_info.end();
}

template <typename T>
void free_ports(std::vector<T>& v_ports) {
  for (T& st_port : v_ports) {
    mio_json_delete(st_port.p_json);
    st_port.p_json = nullptr;
  }
  v_ports.clear();
}

void free_board(interface_info_t& st_info) {
  free_ports(st_info.com_info);
  free_ports(st_info.can_info);
  free_ports(st_info.io_info);
  free_ports(st_info.ir_info);
  free_ports(st_info.relay_info);
  free_ports(st_info.video_info);
  free_ports(st_info.audio_info);
}

// Registers a loaded board and pushes its settings, all under
// interface_operation_lock: the port operations store into the registry's
// own objects. The start states are read on the registered record, so the
// reports they raise see a registry in a consistent state.
int32_t register_and_push(Interface* p_intf, interface_info_t& st_info) {
  std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
  p_intf->interface_info.push_back(st_info);
  interface_info_t& st_reg = p_intf->interface_info.back();
  Interface::io_read_starup(st_reg);
  int32_t n_ret = Interface::interface_init_data(&st_reg);
  LOGI(LOG_CENTRAL_CTRL, "n_slot = %d, n_modelid = %d", st_reg.n_slot_id, st_reg.n_modelid);
  return n_ret;
}

// A card's loaded board joins the registry unless its slot already has a
// record: one record per slot, the one in the registry stays (the loaded
// ports are freed). True when it joined; *p_ret then has the push result.
bool register_card(Interface* p_intf, interface_info_t& st_info, uint32_t n_slot, uint32_t n_modelid,
                   int32_t* p_ret) {
  bool b_exists;
  {
    std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
    b_exists = slot_registered(p_intf->interface_info, n_slot);
  }
  if (b_exists) {
    LOGE(LOG_CENTRAL_CTRL, "n_slot = %d, n_modelid = %d is already existed", n_slot, n_modelid);
    free_board(st_info);
    return false;
  }
  Interface::video_info_get(st_info);
  *p_ret = register_and_push(p_intf, st_info);
  return true;
}

}  // namespace

void (*Interface::pf_learn_init_seam)() = nullptr;

int32_t Interface::interface_init() {
  LOGI(LOG_CENTRAL_CTRL, "start");
  Interface* p_intf = get_instance();
  int32_t n_ret = interface_init_form_json();
  LOGI(LOG_CENTRAL_CTRL, "ret %d", n_ret);
  n_ret = ir_file_data_init_form_json();
  LOGI(LOG_CENTRAL_CTRL, "ret %d", n_ret);
  if (pf_learn_init_seam) pf_learn_init_seam();
  n_ret = ir_learn_json_init();
  LOGI(LOG_CENTRAL_CTRL, "ret %d", n_ret);
  {
    std::lock_guard<std::mutex> lk(p_intf->matrix_route_lock);
    n_ret = matrix_data_init_form_json();
  }
  LOGI(LOG_CENTRAL_CTRL, "ret %d", n_ret);
  n_ret = matrix_info_init();
  LOGI(LOG_CENTRAL_CTRL, "ret %d", n_ret);
  {
    std::lock_guard<std::mutex> lk(p_intf->matrix_route_lock);
    n_ret = matrixplan_data_init_form_json();
  }
  // Without a usable plan file the plans start empty (the reader has said
  // why); a stored file never stops start-up.
  if (n_ret == -5) n_ret = 0;
  LOGI(LOG_CENTRAL_CTRL, "ret %d", n_ret);
  LOGI(LOG_CENTRAL_CTRL, "end");
  return n_ret;
}

int32_t Interface::interface_init_form_json() {
  Device* p_dev = Device::get_instance();
  Interface* p_intf = get_instance();
  pthread_mutex_lock(&p_dev->st_subcard_info_lock);
  int32_t n_ret = 0;
  {
    // The stored settings must reach the SDK even while the unit holds its
    // outputs; only this thread's requests pass, and the mode bytes stay as
    // they are (the engine and the rules go on reading them).
    sdk_hold_bypass st_bypass;
    const uint32_t n_own_slot = p_dev->st_device_info.n_slot;
    const uint32_t n_own_model = p_dev->st_device_info.n_modelid;
    interface_info_t st_own;
    n_ret = get_data_form_json(&st_own, n_own_slot, n_own_model);
    if (n_ret < 0) {
      LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
    } else {
      if (n_own_model == 0) {
        // No card behind it: no record, since one must never lack its
        // slot. The sub-cards are still the unit's.
        LOGE(LOG_CENTRAL_CTRL, "n_slot = %d, n_modelid = %d", n_own_slot, n_own_model);
      } else {
        n_ret = register_and_push(p_intf, st_own);
      }
      for (const device_info_t& st_card : *p_intf->p_subcard_info) {
        interface_info_t st_info;
        int32_t n_load = get_data_form_json(&st_info, st_card.n_slot, st_card.n_modelid);
        n_ret = n_load;
        if (n_load != 0 || st_card.n_modelid == 0) continue;
        register_card(p_intf, st_info, st_card.n_slot, st_card.n_modelid, &n_ret);
      }
    }
  }
  {
    std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
    LOGI(LOG_CENTRAL_CTRL, "interface_info.sise = %d", static_cast<int>(p_intf->interface_info.size()));
  }
  pthread_mutex_unlock(&p_dev->st_subcard_info_lock);
  heap_trim();
  return n_ret;
}

int32_t Interface::interface_init_data(interface_info_t* p_info) {
  LOGD(LOG_CENTRAL_CTRL, "start ");
  int32_t n_ret = 0;
  if (p_info == nullptr) return 0;
  const uint32_t n_slot = p_info->n_slot_id;
  for (com_info_t& st_port : p_info->com_info) {
    n_ret = com_ctrl(interface_port_id(n_slot, st_port.n_connector_id), st_port.p_json);
    LOGD(LOG_CENTRAL_CTRL, "n_ret %d\n", n_ret);
  }
  for (io_info_t& st_port : p_info->io_info) {
    n_ret = io_ctrl(interface_port_id(n_slot, st_port.n_connector_id), st_port.p_json, 0u);
    LOGD(LOG_CENTRAL_CTRL, "n_ret %d\n", n_ret);
  }
  for (relay_info_t& st_port : p_info->relay_info) {
    n_ret = relay_ctrl(interface_port_id(n_slot, st_port.n_connector_id), st_port.p_json, 0u);
    LOGD(LOG_CENTRAL_CTRL, "n_ret %d\n", n_ret);
  }
  for (can_info_t& st_port : p_info->can_info) {
    n_ret = can_ctrl(interface_port_id(n_slot, st_port.n_connector_id), st_port.p_json);
    LOGD(LOG_CENTRAL_CTRL, "n_ret %d\n", n_ret);
  }
  for (auto it = p_info->video_info.begin(); it != p_info->video_info.end(); ++it) {
    if (it->n_intf_id >= VIDEO_INPUT_COUNT) continue;
    n_ret = video_input_interface_init(interface_port_id(n_slot, it->n_intf_id), it);
    LOGD(LOG_CENTRAL_CTRL, "n_ret %d\n", n_ret);
  }
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_ret);
  return n_ret;
}

int32_t Interface::interface_online(uint32_t n_slot, uint32_t n_modelid) {
  Interface* p_intf = get_instance();
  interface_info_t st_info;
  int32_t n_ret = get_data_form_json(&st_info, n_slot, n_modelid);
  if (n_ret < 0) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
  } else if (n_modelid != 0) {
    if (register_card(p_intf, st_info, n_slot, n_modelid, &n_ret) && n_modelid == MATRIX_CARD_MODEL_ID) {
      matrix_info_init();
    }
    std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
    LOGI(LOG_CENTRAL_CTRL, "interface_info.sise = %d", static_cast<int>(p_intf->interface_info.size()));
  }
  LOGI(LOG_CENTRAL_CTRL, "end ret %d", n_ret);
  return n_ret;
}

int32_t Interface::interface_offline(uint32_t n_slot, uint32_t n_modelid) {
  (void)n_modelid;
  Interface* p_intf = get_instance();
  {
    std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
    interface_reset_data(n_slot);
    auto it = board_of_slot(p_intf->interface_info, n_slot);
    if (it != p_intf->interface_info.end()) p_intf->interface_info.erase(it);
  }
  heap_trim();
  LOGI(LOG_CENTRAL_CTRL, "end ret %d", 0);
  return 0;
}

int32_t Interface::get_connector_info_form_sdk(uint32_t n_slot, uint32_t n_connector) {
  ApiInterfaceIndexPb st_index;
  st_index.set_slot(n_slot);
  st_index.set_connector(n_connector);
  std::string str_reply;
  const int32_t n_ret = sdk_request(st_index, SOCKET_INTERFACE_GET_CONNECTOR_INFO, &str_reply);
  LOGI(LOG_CENTRAL_CTRL, "n_ret %d\n", n_ret);
  if (n_ret >= 0) connector_change(reinterpret_cast<int8_t*>(&str_reply[0]), static_cast<uint32_t>(n_ret));
  return n_ret;
}

int32_t Interface::interface_reset_data(uint32_t n_slot) {
  LOGD(LOG_CENTRAL_CTRL, "start ");
  Interface* p_intf = get_instance();
  // A repeat must not outlive the port it sends on.
  ir_repeat_stop_slot(n_slot);
  auto it = board_of_slot(p_intf->interface_info, n_slot);
  if (it != p_intf->interface_info.end()) {
    LOGI(LOG_CENTRAL_CTRL, "n_slot = %d", n_slot);
    free_board(*it);
  }
  LOGD(LOG_CENTRAL_CTRL, "end ret :%d", 0);
  return 0;
}

namespace {
const char* const k_learn_keys[] = {"devtype", "devmanufacturer", "devmodel", "keynum", "keyname", "data"};
}  // namespace

void Interface::ir_learn_entry_clear() {
  Interface* p_intf = get_instance();
  mio_json*& p_entry = p_intf->ir_learn_info.ir_file.p_json;
  if (p_entry == nullptr) p_entry = mio_json_createobject();
  if (p_entry == nullptr) return;
  for (const char* p_key : k_learn_keys) port_obj_set(p_entry, p_key, mio_json_createstring(""));
}

int32_t Interface::ir_learn_json_init() {
  LOGD(LOG_CENTRAL_CTRL, "start ");
  Interface* p_intf = get_instance();
  int32_t n_ret = 0;
  mio_json* p_entry = mio_json_createobject();
  if (p_entry == nullptr) {
    n_ret = -5;
    LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
  } else {
    for (const char* p_key : k_learn_keys) {
      mio_json_additemtoobject(p_entry, p_key, mio_json_createstring(""));
    }
    mio_json* p_old = nullptr;
    {
      std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
      p_old = p_intf->ir_learn_info.ir_file.p_json;
      p_intf->ir_learn_info.ir_file.p_json = p_entry;
      p_intf->ir_learn_info.e_state = CH_IDLE_STATE;
    }
    mio_json_delete(p_old);  // a repeated start-up must not leak the entry it replaces
  }
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_ret);
  return n_ret;
}
