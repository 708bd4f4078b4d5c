// Binding and unbinding of external devices, and the bound-device file.
#include <cjson/cJSON.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <new>
#include <set>

#include "control_module.h"
#include "kpx_central_ctrl.pb.h"
#include "mio_json.h"
#include "order/order.h"
#include "order/order_engine_internal.h"
#include "sdk_log.h"
#include "unix/sdk_codes.h"

namespace {

constexpr uint32_t SDK_REPLY_LEN = 65535;

// Networked devices whose connect request failed, by engine id.
std::mutex g_connect_pending_lock;
std::set<int32_t> g_connect_pending;
// Serialises the writers of the bound-device file, so that an older
// snapshot never lands after a newer one.
std::mutex g_device_file_lock;

bool is_uart(order_pack_type_e e) { return e == PACK_UART_485 || e == PACK_UART_232 || e == PACK_UART_422; }
bool is_net(order_pack_type_e e) { return e == PACK_NET_TCP || e == PACK_NET_UDP; }

void set_connect_pending(int32_t n_id, bool b_pending) {
  std::lock_guard<std::mutex> g(g_connect_pending_lock);
  if (b_pending)
    g_connect_pending.insert(n_id);
  else
    g_connect_pending.erase(n_id);
}

// Appends to device_bind_list with g_device_operation_lock already held
// (the same order as device_bind_list_insert: device lock, then send lock).
void bind_list_append_locked(const device_bind_data_t& st) {
  assert_held(g_device_operation_lock);
  std::lock_guard<std::mutex> gs(g_send_pack_operation_lock);
  order_bound_append(st);
}

void erase_bind_id_locked(int32_t n_id) {
  auto it = std::find(order_device_bind_id.begin(), order_device_bind_id.end(), n_id);
  if (it != order_device_bind_id.end()) order_device_bind_id.erase(it);
}

// g_n_device_operation_flag is 1 while an object of this lives.
class device_operation_flag {
 public:
  device_operation_flag() { g_n_device_operation_flag.store(1); }
  ~device_operation_flag() { g_n_device_operation_flag.store(0); }
  device_operation_flag(const device_operation_flag&) = delete;
  device_operation_flag& operator=(const device_operation_flag&) = delete;
};

std::string json_text(const cJSON* p_obj, const char* key) {
  const char* p = mio_json_getobjectitemstr(p_obj, key);
  return p ? p : "";
}

}  // namespace

// ---- id draw, duplicate and model tests ----

int get_device_bind_id() {
  assert_held(g_device_operation_lock);
  // Reseeded on every call: bindings in one second replay one sequence and
  // step past the ids taken before them.
  srand(static_cast<unsigned>(time(nullptr)));
  int n_id = -1;
  for (int k = 99; k >= 0; --k) {
    int n_candidate = rand() % 655350 + 1 + k;
    LOGI(LOG_DEVICE, "random_number_in_range:%d", n_candidate);
    if (std::find(order_device_bind_id.begin(), order_device_bind_id.end(), n_candidate) ==
        order_device_bind_id.end())
      return n_candidate;
    usleep(1000);
  }
  LOGE(LOG_DEVICE, "n_id:%d", n_id);
  return n_id;
}

bool find_bind_device(device_bind_data_t* p_device) {
  assert_held(g_device_operation_lock);
  if (!p_device) return false;
  for (const device_bind_data_t& b : device_bind_list) {
    if (b.str_vi_device_id == p_device->str_vi_device_id) return true;
    if (b.e_type != p_device->e_type || b.n_device_model_id != p_device->n_device_model_id) continue;
    if (is_uart(b.e_type) && b.n_slot == p_device->n_slot && b.n_connctor == p_device->n_connctor) return true;
    if (is_net(b.e_type) && b.str_ip_info == p_device->str_ip_info && b.str_port_info == p_device->str_port_info)
      return true;
  }
  return false;
}

bool find_device_info(device_bind_data_t* p_device) {
  if (!p_device) return false;
  if (match_pack_find_row(p_device->n_device_model_id, nullptr)) return true;
  LOGE(LOG_DEVICE, "mo find n_device_model_id:[%d]", static_cast<int>(p_device->n_device_model_id));
  return false;
}

// ---- connect requests ----

int32_t order_device_connect(const device_bind_data_t& st_device, bool b_enable) {
  ApiDeviceConnectInfoPb st_msg;
  st_msg.mutable_interface()->set_slot(100);
  st_msg.mutable_interface()->set_connector(0);
  st_msg.set_deviceid(static_cast<uint32_t>(st_device.n_device_id));
  st_msg.set_ipaddr(st_device.str_ip_info);
  st_msg.set_portnum(static_cast<uint32_t>(atoi(st_device.str_port_info.c_str())));
  st_msg.set_mode(st_device.e_type == PACK_NET_UDP ? NET_MODE_UDP : NET_MODE_TCP);
  st_msg.set_enable(b_enable);
  std::string str_out;
  st_msg.SerializeToString(&str_out);
  std::vector<int8_t> arr_reply(SDK_REPLY_LEN);
  int32_t n_ret = order_sdk_sender()(reinterpret_cast<const int8_t*>(str_out.data()),
                                     static_cast<uint32_t>(str_out.size()), SOCKET_NET_DEVICE_CONNECT,
                                     arr_reply.data());
  LOGI(LOG_DEVICE, "sdk_end : %d", n_ret);
  if (b_enable) set_connect_pending(st_device.n_device_id, n_ret < 0);
  return n_ret;
}

bool order_device_connect_pending(int32_t n_device_id) {
  std::lock_guard<std::mutex> g(g_connect_pending_lock);
  return g_connect_pending.count(n_device_id) != 0;
}

// ---- binding ----

namespace {

// Binding's duplicate test, id draw and append, as one step under
// g_device_operation_lock: 0 with the bound record in *p_copy, or the
// refusal (nothing stored).
int32_t bind_locked(device_bind_data_t* p_device, device_bind_data_t* p_copy) {
  LOGI(LOG_DEVICE, "device_bind_num = %d", static_cast<int>(device_bind_list.size()));
  if (find_bind_device(p_device)) {
    LOGE(LOG_DEVICE, "device is bind state");
    return ORDER_ERR_NOT_BOUND;
  }
  if (!find_device_info(p_device)) {
    LOGE(LOG_DEVICE, "device not supported");
    return ORDER_ERR_NOT_BOUND;
  }
  const int n_id = get_device_bind_id();
  if (n_id < 0) {
    // No free id: nothing is stored or connected.
    LOGE(LOG_DEVICE, "error code %d", n_id);
    return n_id;
  }
  device_state_type_e* p_state = new (std::nothrow) device_state_type_e(DEVICE_ONLINE);
  if (!p_state) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
    return ORDER_ERR_NO_MEMORY;
  }
  order_device_bind_id.push_back(n_id);
  p_device->n_device_id = n_id;
  LOGI(LOG_DEVICE, "n_device_id:%d", n_id);
  p_device->b_online_state = true;
  p_device->b_communication_channel_state = true;
  p_device->p_monitor_list_info = nullptr;
  p_device->p_monitor_data = nullptr;
  p_device->p_monitor_info = nullptr;
  p_device->n_monitor_run_flag = 0;
  p_device->n_online_count = 0;
  p_device->n_monitor_list_clear_flag = 0;
  p_device->n_frist_report_flag = 1;
  p_device->p_device_state = p_state;
  bind_list_append_locked(*p_device);
  *p_copy = *p_device;
  return 0;
}

}  // namespace

int32_t order_bind_device(device_bind_data_t* p_device) {
  LOGI(LOG_DEVICE, "start");
  device_operation_flag st_flag;
  if (!p_device) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
    return ORDER_ERR_NULL;
  }
  device_bind_data_t st_copy;
  int32_t n_ret;
  {
    // HTTP and cloud workers may bind at once: the test, the draw and the
    // append must not interleave.
    std::lock_guard<std::mutex> gd(g_device_operation_lock);
    n_ret = bind_locked(p_device, &st_copy);
  }
  if (n_ret != 0) {
    LOGI(LOG_DEVICE, "end : %d", n_ret);
    return n_ret;
  }
  // The device counts as online whatever the connect gives; a failed one
  // is tried again by the probe loop.
  if (is_net(st_copy.e_type)) order_device_connect(st_copy, true);
  {
    std::lock_guard<std::mutex> gm(g_device_monitor_lock);
    device_monitor_list.push_back(st_copy);
    add_device_monitor_process(st_copy.n_device_model_id);
  }
  if (sync_deive_order_info_to_json() < 0) {
    // Not stored, so not bound: the list stays as its file holds it.
    device_bind_data_t st_undo = st_copy;
    order_unbind_device_from_id(&st_undo);
    g_monitor_list_operation_flag.store(1);
    n_ret = ORDER_ERR_NOT_STORED;
  }
  LOGI(LOG_DEVICE, "end : %d", n_ret);
  return n_ret;
}

int32_t order_unbind_device_from_id(device_bind_data_t* p_device) {
  LOGI(LOG_DEVICE, "start");
  if (!p_device) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
    return ORDER_ERR_NULL;
  }
  device_bind_data_t st_gone;
  {
    std::lock_guard<std::mutex> gd(g_device_operation_lock);
    std::lock_guard<std::mutex> gs(g_send_pack_operation_lock);
    p_device->n_device_id = -1;
    auto it = std::find(device_bind_list.begin(), device_bind_list.end(), *p_device);
    if (it == device_bind_list.end()) {
      LOGE(LOG_DEVICE, "device is no bind state");
      return ORDER_ERR_NOT_BOUND;
    }
    p_device->n_device_id = it->n_device_id;
    erase_bind_id_locked(it->n_device_id);
    if (it->p_device_state) __atomic_store_n(it->p_device_state, DEVICE_DEL, __ATOMIC_RELEASE);
    st_gone = *it;
    // The bound entry's JSON is its own only when the monitor copy does not
    // share it; the monitor-list loop frees the copy's.
    it->p_monitor_list_info = nullptr;
    it->p_monitor_data = nullptr;
    LOGI(LOG_DEVICE, "erase deviceId:%s", it->str_vi_device_id.c_str());
    order_bound_erase(it);
    order_send_notify();
  }
  // The monitor release of its copy clears the md5 only once no pass is
  // under way; a list posted before that (the same one, for a device bound
  // again) must not be taken as applied already.
  const match_pack_process_t* p_row = match_pack_find_row(st_gone.n_device_model_id, nullptr);
  if (p_row && p_row->device_monitor_parse_process_func) order_monitor_md5_replace("");
  if (st_gone.p_monitor_list_info || st_gone.p_monitor_data) {
    std::lock_guard<std::mutex> gm(g_device_monitor_lock);
    bool b_shared = std::any_of(device_monitor_list.begin(), device_monitor_list.end(), [&](const device_bind_data_t& m) {
      return (st_gone.p_monitor_data && m.p_monitor_data == st_gone.p_monitor_data) ||
             (st_gone.p_monitor_list_info && m.p_monitor_list_info == st_gone.p_monitor_list_info);
    });
    if (!b_shared) {
      cJSON_Delete(st_gone.p_monitor_list_info);
      cJSON_Delete(st_gone.p_monitor_data);
    }
  }
  set_connect_pending(st_gone.n_device_id, false);
  int32_t n_ret = 0;
  // Sent after the lists let go, so no list waits for the SDK.
  if (is_net(st_gone.e_type)) n_ret = order_device_connect(st_gone, false);
  LOGI(LOG_DEVICE, "end : %d", n_ret);
  return n_ret;
}

// ---- the bound-device file ----

int32_t sync_deive_order_info_to_json() { return sync_deive_order_info_to_json(std::vector<std::string>()); }

int32_t sync_deive_order_info_to_json(const std::vector<std::string>& v_without) {
  LOGI(LOG_DEVICE, "start");
  std::lock_guard<std::mutex> gf(g_device_file_lock);
  mio_json_ptr p_owned;
  device_operation_flag st_flag;
  p_owned.reset(cJSON_CreateArray());
  cJSON* p_root = p_owned.get();
  int32_t n_ret = p_root ? 0 : ORDER_ERR_NULL;
  {
    std::lock_guard<std::mutex> gd(g_device_operation_lock);
    for (const device_bind_data_t& st : device_bind_list) {
      if (n_ret < 0) break;
      if (std::find(v_without.begin(), v_without.end(), st.str_vi_device_id) != v_without.end()) continue;
      cJSON* p_item = cJSON_CreateObject();
      if (!p_item) {
        n_ret = ORDER_ERR_NULL;
        break;
      }
      cJSON_AddItemToArray(p_root, p_item);
      bool b_ok = cJSON_AddStringToObject(p_item, "device_vi_id", st.str_vi_device_id.c_str()) &&
                  cJSON_AddNumberToObject(p_item, "device_id", st.n_device_id) &&
                  cJSON_AddNumberToObject(p_item, "device_model_id", st.n_device_model_id) &&
                  cJSON_AddNumberToObject(p_item, "device_type", st.n_device_type) &&
                  cJSON_AddNumberToObject(p_item, "monitor_state", st.e_monitor_state) &&
                  cJSON_AddNumberToObject(p_item, "type", st.e_type) &&
                  cJSON_AddNumberToObject(p_item, "slot", st.n_slot) &&
                  cJSON_AddNumberToObject(p_item, "connctor", st.n_connctor) &&
                  cJSON_AddNumberToObject(p_item, "cascadeId", st.n_cascadeId) &&
                  cJSON_AddStringToObject(p_item, "ip", st.str_ip_info.c_str()) &&
                  cJSON_AddStringToObject(p_item, "port", st.str_port_info.c_str()) &&
                  cJSON_AddStringToObject(p_item, "usr", st.str_usr_name.c_str()) &&
                  cJSON_AddStringToObject(p_item, "password", st.str_password.c_str()) &&
                  cJSON_AddStringToObject(p_item, "mac", st.str_mac.c_str());
      if (!b_ok) n_ret = ORDER_ERR_NULL;
    }
  }
  if (n_ret == 0) {
    // The file carries login passwords: owner-only, backup included.
    int n_write = Control_Module::get_instance()->write_data_to_json(p_root, ORDER_DEVICE_LIST_PATH,
                                                                     ORDER_DEVICE_LIST_BAK_PATH, JSON_FILE_MODE_PRIVATE);
    if (n_write < 0) {
      LOGE(LOG_DEVICE, "write_data_to_json ret %d", n_write);
      n_ret = n_write;
    }
  } else {
    LOGE(LOG_DEVICE, "error code %d", n_ret);
  }
  LOGI(LOG_DEVICE, "end:%d", n_ret);
  return n_ret;
}

int32_t order_bind_device_start_init(device_bind_data_t* p_device) {
  if (!p_device) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
    return ORDER_ERR_NULL;
  }
  device_operation_flag st_flag;
  LOGI(LOG_DEVICE, "device_bind_num = %d", static_cast<int>(device_bind_list.size()));
  LOGI(LOG_DEVICE, "n_device_id:%d", p_device->n_device_id);
  int32_t n_ret = 0;
  {
    std::lock_guard<std::mutex> gd(g_device_operation_lock);
    order_device_bind_id.push_back(p_device->n_device_id);
  }
  if (is_net(p_device->e_type)) {
    n_ret = order_device_connect(*p_device, true);
    p_device->b_online_state = n_ret >= 0;
    // Unreachable at start: offline until a probe answers, so nothing is
    // polled or reported before that.
    if (n_ret < 0 && p_device->p_device_state) *p_device->p_device_state = DEVICE_OFFLINE;
  } else {
    p_device->b_online_state = true;
  }
  p_device->b_communication_channel_state = true;
  p_device->p_monitor_data = nullptr;
  {
    std::lock_guard<std::mutex> gd(g_device_operation_lock);
    bind_list_append_locked(*p_device);
  }
  {
    std::lock_guard<std::mutex> gm(g_device_monitor_lock);
    device_monitor_list.push_back(*p_device);
  }
  LOGI(LOG_DEVICE, "end : %d", n_ret);
  return n_ret;
}

int32_t deive_order_start_init() {
  LOGI(LOG_DEVICE, "start");
  cJSON* p_data = Control_Module::get_instance()->read_data_from_json(ORDER_DEVICE_LIST_PATH, ORDER_DEVICE_LIST_BAK_PATH,
                                                                       nullptr, JSON_FILE_MODE_PRIVATE,
                                                                       json_shape_array);
  if (!p_data) {
    LOGE(LOG_DEVICE, "p_data json is null ...");
    return 0;
  }
  int32_t n_ret = 0;
  int n_num = mio_json_getarraysize(p_data);
  for (int i = 0; i < n_num; ++i) {
    cJSON* p_item = mio_json_getarrayitem(p_data, i);
    if (!mio_json_isobject(p_item)) continue;
    device_bind_data_t st;
    st.str_vi_device_id = json_text(p_item, "device_vi_id");
    st.n_device_id = mio_json_getobjectitemint(p_item, "device_id");
    st.n_device_model_id = static_cast<uint32_t>(mio_json_getobjectitemint(p_item, "device_model_id"));
    st.n_device_type = static_cast<uint32_t>(mio_json_getobjectitemint(p_item, "device_type"));
    st.e_monitor_state = static_cast<device_monitor_type_e>(mio_json_getobjectitemint(p_item, "monitor_state"));
    st.e_type = static_cast<order_pack_type_e>(mio_json_getobjectitemint(p_item, "type"));
    st.n_slot = static_cast<uint32_t>(mio_json_getobjectitemint(p_item, "slot"));
    st.n_connctor = static_cast<uint32_t>(mio_json_getobjectitemint(p_item, "connctor"));
    st.n_cascadeId = static_cast<uint32_t>(mio_json_getobjectitemint(p_item, "cascadeId"));
    st.str_ip_info = json_text(p_item, "ip");
    st.str_port_info = json_text(p_item, "port");
    st.str_usr_name = json_text(p_item, "usr");
    st.str_password = json_text(p_item, "password");
    st.str_mac = json_text(p_item, "mac");
    st.b_online_state = true;
    st.n_online_count = 0;
    st.n_monitor_list_clear_flag = 0;
    st.n_frist_report_flag = 1;
    st.n_monitor_run_flag = 0;
    st.p_device_state = new (std::nothrow) device_state_type_e(DEVICE_ONLINE);
    if (!st.p_device_state) {
      LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
      n_ret = ORDER_ERR_NO_MEMORY;
      break;
    }
    order_bind_device_start_init(&st);
  }
  cJSON_Delete(p_data);
  LOGI(LOG_DEVICE, "end:%d", n_ret);
  return n_ret;
}
