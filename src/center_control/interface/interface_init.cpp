// Port start-up: the boards' port files loaded into the registry and every
// port's stored settings pushed to the SDK; sub-cards brought in and out of
// the registry as they come online and go offline.
#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "device/device.h"
#include "interface/interface.h"
#include "kpx_central_ctrl.pb.h"
#include "kpx_public.pb.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "unix/unix_socket.h"

#define MATRIX_CARD_MODEL_ID 0x7212
#define VIDEO_INPUT_COUNT 4
#define UART_PUSH_TIMEOUT 150

namespace {

uint32_t json_num(const mio_json* p_obj, const char* p_key) {
  int n_val = mio_json_getobjectitemint(p_obj, p_key);
  return n_val < 0 ? 0u : static_cast<uint32_t>(n_val);
}

int32_t send_message(const google::protobuf::MessageLite& st_msg, Socket_Tag e_tag) {
  std::string str_data;
  st_msg.SerializeToString(&str_data);
  std::vector<int8_t> arr_reply(SDK_FRAME_DATA_MAX);
  return send_to_sdk_sync(reinterpret_cast<const int8_t*>(str_data.data()),
                          static_cast<uint32_t>(str_data.size()), e_tag, arr_reply.data());
}

void set_index(ApiInterfaceIndexPb* p_index, uint32_t n_port_id) {
  p_index->set_slot(interface_port_slot(n_port_id));
  p_index->set_connector(interface_port_connector(n_port_id));
}

// Plain pushes of one port's stored settings, used only while the control
// ports' own set operations are not in the service.
int32_t local_com_ctrl(uint32_t n_port_id, cJSON* p_obj) {
  ApiUartInfoPb st_msg;
  set_index(st_msg.mutable_interface(), n_port_id);
  st_msg.set_boundrate(json_num(p_obj, "rate"));
  st_msg.set_databit(static_cast<UartDataEnum>(json_num(p_obj, "databit")));
  st_msg.set_stopbit(static_cast<UartStopEnum>(json_num(p_obj, "stopbit")));
  st_msg.set_paritybit(static_cast<UartParityEnum>(json_num(p_obj, "paritybit")));
  st_msg.set_isslave(json_num(p_obj, "isslave") != 0);
  st_msg.set_timeout(UART_PUSH_TIMEOUT);
  st_msg.set_uartmode(static_cast<UartModeEnum>(json_num(p_obj, "workmode")));
  int32_t n_ret = send_message(st_msg, SOCKET_UART_SET);
  LOGI(LOG_CENTRAL_CTRL, "n_ret %d", n_ret);
  return n_ret;
}

int32_t local_io_ctrl(uint32_t n_port_id, cJSON* p_obj) {
  ApiIoInfoPb st_msg;
  set_index(st_msg.mutable_interface(), n_port_id);
  st_msg.set_workmode(static_cast<IoWorkModeEnum>(json_num(p_obj, "workmode")));
  st_msg.set_state(static_cast<IoStateEnum>(json_num(p_obj, "state")));
  return send_message(st_msg, SOCKET_IO_SET);
}

int32_t local_relay_ctrl(uint32_t n_port_id, cJSON* p_obj) {
  ApiRelayInfoPb st_msg;
  set_index(st_msg.mutable_interface(), n_port_id);
  st_msg.set_mode(static_cast<RelayModeEnum>(json_num(p_obj, "mode")));
  st_msg.set_state(json_num(p_obj, "state"));
  return send_message(st_msg, SOCKET_RELAY_SET);
}

int32_t local_can_ctrl(uint32_t n_port_id, cJSON* p_obj) {
  if (p_obj == nullptr) return -5;
  ApiCanInfoPb st_msg;
  set_index(st_msg.mutable_interface(), n_port_id);
  st_msg.set_workmode(static_cast<CanWorkModeEnum>(json_num(p_obj, "workmode")));
  st_msg.set_boundrate(json_num(p_obj, "bitrate"));
  st_msg.set_isslave(json_num(p_obj, "isslave") != 0);
  st_msg.set_timeout(json_num(p_obj, "timeout"));
  mio_json* p_filters = mio_json_getobjectitem(p_obj, "filter");
  for (int i = 0; i < mio_json_getarraysize(p_filters); i++) {
    mio_json* p_item = mio_json_getarrayitem(p_filters, i);
    CanFilterInfoPb* p_filter = st_msg.add_filter();
    p_filter->set_index(json_num(p_item, "index"));
    p_filter->set_enable(json_num(p_item, "enable"));
    p_filter->set_mode(static_cast<CanFilterModeEnum>(json_num(p_item, "filtermode")));
    p_filter->set_reg(json_num(p_item, "filterreg"));
    p_filter->set_maskreg(json_num(p_item, "maskreg"));
  }
  return send_message(st_msg, SOCKET_CAN_SET);
}

// The control ports' set operations and start-up reader are taken when the
// service has them; the plain pushes above stand in until then.
template <typename T>
auto push_com(int, uint32_t n_id, cJSON* p_obj) -> decltype(T::com_ctrl(n_id, p_obj)) {
  return T::com_ctrl(n_id, p_obj);
}
template <typename T>
int32_t push_com(long, uint32_t n_id, cJSON* p_obj) {
  return local_com_ctrl(n_id, p_obj);
}
template <typename T>
auto push_io(int, uint32_t n_id, cJSON* p_obj) -> decltype(T::io_ctrl(n_id, p_obj, 0u)) {
  return T::io_ctrl(n_id, p_obj, 0u);
}
template <typename T>
int32_t push_io(long, uint32_t n_id, cJSON* p_obj) {
  return local_io_ctrl(n_id, p_obj);
}
template <typename T>
auto push_relay(int, uint32_t n_id, cJSON* p_obj) -> decltype(T::relay_ctrl(n_id, p_obj, 0u)) {
  return T::relay_ctrl(n_id, p_obj, 0u);
}
template <typename T>
int32_t push_relay(long, uint32_t n_id, cJSON* p_obj) {
  return local_relay_ctrl(n_id, p_obj);
}
template <typename T>
auto push_can(int, uint32_t n_id, cJSON* p_obj) -> decltype(T::can_ctrl(n_id, p_obj)) {
  return T::can_ctrl(n_id, p_obj);
}
template <typename T>
int32_t push_can(long, uint32_t n_id, cJSON* p_obj) {
  return local_can_ctrl(n_id, p_obj);
}
template <typename T>
auto read_io_start(int, interface_info_t& st_info) -> decltype(T::io_read_starup(st_info)) {
  return T::io_read_starup(st_info);
}
template <typename T>
int32_t read_io_start(long, interface_info_t&) {
  return 0;
}

bool slot_registered(const std::vector<interface_info_t>& v_info, uint32_t n_slot) {
  interface_info_t st_probe;
  st_probe.n_slot_id = n_slot;
  return std::find(v_info.begin(), v_info.end(), st_probe) != v_info.end();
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
  read_io_start<Interface>(0, st_reg);
  int32_t n_ret = Interface::interface_init_data(&st_reg);
  LOGI(LOG_CENTRAL_CTRL, "n_slot = %d, n_modelid = %d", st_reg.n_slot_id, st_reg.n_modelid);
  return n_ret;
}

}  // namespace

int32_t Interface::interface_init() {
  LOGI(LOG_CENTRAL_CTRL, "start");
  Interface* p_intf = get_instance();
  int32_t n_ret = interface_init_form_json();
  LOGI(LOG_CENTRAL_CTRL, "ret %d", n_ret);
  n_ret = ir_file_data_init_form_json();
  LOGI(LOG_CENTRAL_CTRL, "ret %d", n_ret);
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
    } else if (n_own_model == 0) {
      // No card behind it: no record, since one must never lack its slot.
      LOGE(LOG_CENTRAL_CTRL, "n_slot = %d, n_modelid = %d", n_own_slot, n_own_model);
    } else {
      n_ret = register_and_push(p_intf, st_own);
      for (const device_info_t& st_card : *p_intf->p_subcard_info) {
        interface_info_t st_info;
        int32_t n_load = get_data_form_json(&st_info, st_card.n_slot, st_card.n_modelid);
        n_ret = n_load;
        if (n_load != 0 || st_card.n_modelid == 0) continue;
        bool b_exists;
        {
          std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
          b_exists = slot_registered(p_intf->interface_info, st_card.n_slot);
        }
        if (b_exists) {
          LOGE(LOG_CENTRAL_CTRL, "n_slot = %d, n_modelid = %d is already existed", st_card.n_slot,
               st_card.n_modelid);
          free_board(st_info);
          continue;
        }
        video_info_get(st_info);
        n_ret = register_and_push(p_intf, st_info);
      }
    }
  }
  {
    std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
    LOGI(LOG_CENTRAL_CTRL, "interface_info.sise = %d", static_cast<int>(p_intf->interface_info.size()));
  }
  pthread_mutex_unlock(&p_dev->st_subcard_info_lock);
  malloc_trim(0);
  return n_ret;
}

int32_t Interface::interface_init_data(interface_info_t* p_info) {
  LOGD(LOG_CENTRAL_CTRL, "start ");
  int32_t n_ret = 0;
  if (p_info == nullptr) return 0;
  const uint32_t n_slot = p_info->n_slot_id;
  for (com_info_t& st_port : p_info->com_info) {
    n_ret = push_com<Interface>(0, interface_port_id(n_slot, st_port.n_connector_id), st_port.p_json);
    LOGD(LOG_CENTRAL_CTRL, "n_ret %d\n", n_ret);
  }
  for (io_info_t& st_port : p_info->io_info) {
    n_ret = push_io<Interface>(0, interface_port_id(n_slot, st_port.n_connector_id), st_port.p_json);
    LOGD(LOG_CENTRAL_CTRL, "n_ret %d\n", n_ret);
  }
  for (relay_info_t& st_port : p_info->relay_info) {
    n_ret = push_relay<Interface>(0, interface_port_id(n_slot, st_port.n_connector_id), st_port.p_json);
    LOGD(LOG_CENTRAL_CTRL, "n_ret %d\n", n_ret);
  }
  for (can_info_t& st_port : p_info->can_info) {
    n_ret = push_can<Interface>(0, interface_port_id(n_slot, st_port.n_connector_id), st_port.p_json);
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
    bool b_exists;
    {
      std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
      b_exists = slot_registered(p_intf->interface_info, n_slot);
    }
    if (b_exists) {
      // One record per slot: the one in the registry stays.
      LOGE(LOG_CENTRAL_CTRL, "n_slot = %d, n_modelid = %d is already existed", n_slot, n_modelid);
      free_board(st_info);
    } else {
      video_info_get(st_info);
      n_ret = register_and_push(p_intf, st_info);
      if (n_modelid == MATRIX_CARD_MODEL_ID) matrix_info_init();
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
    interface_info_t st_probe;
    st_probe.n_slot_id = n_slot;
    auto it = std::find(p_intf->interface_info.begin(), p_intf->interface_info.end(), st_probe);
    if (it != p_intf->interface_info.end()) p_intf->interface_info.erase(it);
  }
  malloc_trim(0);
  LOGI(LOG_CENTRAL_CTRL, "end ret %d", 0);
  return 0;
}

int32_t Interface::interface_reset_data(uint32_t n_slot) {
  LOGD(LOG_CENTRAL_CTRL, "start ");
  Interface* p_intf = get_instance();
  interface_info_t st_probe;
  st_probe.n_slot_id = n_slot;
  auto it = std::find(p_intf->interface_info.begin(), p_intf->interface_info.end(), st_probe);
  if (it != p_intf->interface_info.end()) {
    LOGI(LOG_CENTRAL_CTRL, "n_slot = %d", n_slot);
    free_board(*it);
  }
  LOGD(LOG_CENTRAL_CTRL, "end ret :%d", 0);
  return 0;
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
    for (const char* p_key : {"devtype", "devmanufacturer", "devmodel", "keynum", "keyname", "data"}) {
      mio_json_additemtoobject(p_entry, p_key, mio_json_createstring(""));
    }
    std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
    p_intf->ir_learn_info.ir_file.p_json = p_entry;
    p_intf->ir_learn_info.e_state = CH_IDLE_STATE;
  }
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_ret);
  return n_ret;
}
