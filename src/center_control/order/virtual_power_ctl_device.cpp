// PC power control driver: switch-on by Wake-on-LAN, switch-off by "pcoff"
// to the PC's listener, both sent at once through the device-control
// process (no command queue, no reply), the on/off state by one ICMP echo
// sent by the service itself, reported with the PC's MAC as monitor data.
#include "order/virtual_power.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include "heap_trim.h"
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "kpx_central_ctrl.pb.h"
#include "kpx_public.pb.h"
#include "order/driver_frame.h"
#include "order/order_drivers.h"
#include "sdk_log.h"

namespace {

constexpr uint32_t NET_PORT_SLOT = 100;
constexpr uint32_t SDK_REPLY_LEN = 65535;
constexpr int ECHO_WAIT_MS = 1000;

std::atomic<virtual_power_pinger_t> g_pinger{nullptr};
std::atomic<uint16_t> g_echo_seq{0};

// Six fields of the MAC text into p_mac; parsing stops at the first field
// that does not match.
void parse_mac(const std::string& str_mac, uint8_t (&p_mac)[6]) {
  const char n_sep = str_mac.find('-') != std::string::npos ? '-' : ':';
  const char* p = str_mac.c_str();
  for (int i = 0; i < 6; ++i) {
    char* p_end = nullptr;
    if (i > 0) {
      if (*p != n_sep) return;
      ++p;
    }
    if (!isxdigit(static_cast<unsigned char>(*p))) return;
    unsigned long n = strtoul(p, &p_end, 16);
    if (p_end == p) return;
    p_mac[i] = static_cast<uint8_t>(n & 0xFF);
    p = p_end;
  }
}

uint16_t inet_checksum(const uint8_t* p, size_t n) {
  uint32_t n_sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2) n_sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
  if (n & 1) n_sum += static_cast<uint32_t>(p[n - 1] << 8);
  while (n_sum >> 16) n_sum = (n_sum & 0xFFFF) + (n_sum >> 16);
  return static_cast<uint16_t>(~n_sum & 0xFFFF);
}

// The echo itself: a datagram ICMP socket, or a raw one where the kernel
// keeps those to some groups (net.ipv4.ping_group_range).
int32_t real_ping(uint8_t* p_state, const std::string& str_ip) {
  in_addr st_target{};
  if (inet_pton(AF_INET, str_ip.c_str(), &st_target) != 1) {
    LOGI(LOG_DEVICE, "ip:%s not an IPv4 address, state 0", str_ip.c_str());
    *p_state = 0;
    return 0;
  }
  bool b_raw = false;
  int n_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (n_fd < 0) {
    n_fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    b_raw = true;
  }
  if (n_fd < 0) {
    LOGE(LOG_DEVICE, "icmp socket: %s", strerror(errno));
    return ORDER_ERR_NOT_ARRAY;
  }
  uint16_t n_id = static_cast<uint16_t>(getpid() & 0xFFFF);
  const uint16_t n_seq = ++g_echo_seq;
  uint8_t arr_req[16] = {ICMP_ECHO, 0, 0, 0, static_cast<uint8_t>(n_id >> 8), static_cast<uint8_t>(n_id & 0xFF),
                         static_cast<uint8_t>(n_seq >> 8), static_cast<uint8_t>(n_seq & 0xFF), 'c', 't', 'r', 'l',
                         'h', 'u', 'b', 0};
  const uint16_t n_sum = inet_checksum(arr_req, sizeof(arr_req));
  arr_req[2] = static_cast<uint8_t>(n_sum >> 8);
  arr_req[3] = static_cast<uint8_t>(n_sum & 0xFF);
  sockaddr_in st_to{};
  st_to.sin_family = AF_INET;
  st_to.sin_addr = st_target;
  *p_state = 0;
  if (sendto(n_fd, arr_req, sizeof(arr_req), 0, reinterpret_cast<sockaddr*>(&st_to), sizeof(st_to)) < 0) {
    LOGI(LOG_DEVICE, "ip:%s echo not sent: %s", str_ip.c_str(), strerror(errno));
    close(n_fd);
    return 0;
  }
  // A datagram socket's echoes carry the id the kernel gave the socket.
  if (!b_raw) {
    sockaddr_in st_local{};
    socklen_t n_local = sizeof(st_local);
    if (getsockname(n_fd, reinterpret_cast<sockaddr*>(&st_local), &n_local) == 0) n_id = ntohs(st_local.sin_port);
  }
  const auto t_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ECHO_WAIT_MS);
  uint8_t arr_buf[1500];
  for (;;) {
    const auto n_left =
        std::chrono::duration_cast<std::chrono::milliseconds>(t_end - std::chrono::steady_clock::now()).count();
    if (n_left <= 0) break;
    pollfd st_poll{n_fd, POLLIN, 0};
    const int n_ready = poll(&st_poll, 1, static_cast<int>(n_left));
    if (n_ready < 0 && errno == EINTR) continue;
    if (n_ready <= 0) break;
    sockaddr_in st_from{};
    socklen_t n_from = sizeof(st_from);
    const ssize_t n_got =
        recvfrom(n_fd, arr_buf, sizeof(arr_buf), 0, reinterpret_cast<sockaddr*>(&st_from), &n_from);
    if (n_got <= 0) continue;
    if (virtual_power_echo_matches(arr_buf, static_cast<size_t>(n_got), b_raw, st_from.sin_addr.s_addr,
                                   st_target.s_addr, n_id, n_seq)) {
      *p_state = 1;
      break;
    }
  }
  close(n_fd);
  LOGI(LOG_DEVICE, "ip:%s ping state:%d", str_ip.c_str(), *p_state);
  return 0;
}

typedef struct device_virtual_power_monitor_info_stru_t {
  uint8_t n_channel_old_state = 0;
  uint8_t n_channel_new_state = 0;
} device_virtual_power_monitor_data_t;

// ---- the send entry ----

// {"orderId","code","deviceId","cmdResult","seqId","cmdInfo":{"cmdType",
// "cmdId","reqParaList","respParaList"}}; the packet's parameters move in.
int32_t push_result(send_pack_data_t* p_pack, bool b_ok) {
  mio_json_ptr p_report(cJSON_CreateObject());
  cJSON* p_info = cJSON_CreateObject();
  if (!p_report || !p_info) {
    cJSON_Delete(p_info);
    LOGE(LOG_DEVICE, "json create err");
    return 0;
  }
  cJSON* r = p_report.get();
  cJSON_AddNumberToObject(r, "orderId", p_pack->n_order_id);
  cJSON_AddNumberToObject(r, "code", b_ok ? 0 : ORDER_ERR_NO_MEMORY);
  cJSON_AddStringToObject(r, "deviceId", p_pack->str_vi_device_id.c_str());
  // Minus e_result, as the engine reports a command.
  cJSON_AddNumberToObject(r, "cmdResult", b_ok ? 0 : -static_cast<int>(PACK_MATCH_ERROR));
  cJSON_AddStringToObject(r, "seqId", p_pack->str_seqId.c_str());
  cJSON_AddItemToObject(r, "cmdInfo", p_info);
  cJSON_AddNumberToObject(p_info, "cmdType", p_pack->n_cmd_type);
  cJSON_AddNumberToObject(p_info, "cmdId", p_pack->n_cmd_id);
  if (p_pack->p_param) cJSON_AddItemToObject(p_info, "reqParaList", p_pack->p_param);
  p_pack->p_param = nullptr;
  if (b_ok) {
    cJSON* p_list = driver_one_item_list(static_cast<int>(p_pack->n_cmd_id), p_pack->n_cmd_id, "success");
    if (!p_list) return ORDER_ERR_NULL;
    cJSON_AddItemToObject(p_info, "respParaList", p_list);
  }
  driver_push_json(r, ORDER_REPORT_CMD_RESULT);
  p_report.reset();
  heap_trim();
  return 0;
}

int32_t pack_send_data_func_virtual_power(send_pack_data_t* p_pack, cJSON* p_params, uint32_t) {
  LOGI(LOG_DEVICE, "start");
  if (!p_pack || !p_params) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
    return ORDER_ERR_NULL;
  }
  const bool b_online = order_bound_online(p_pack->str_vi_device_id);
  const bool b_switch_cmd = p_pack->n_cmd_type == 0 && p_pack->n_cmd_id == 0;
  int32_t n_switch = 0;
  const char* p_mac = nullptr;
  if (b_switch_cmd) {
    int32_t n_ret = driver_param_int(p_params, 0, &n_switch);
    if (n_ret < 0) return n_ret;
    LOGI(LOG_DEVICE, "cmd_tyep:%d", n_switch);
    n_ret = driver_param_string(p_params, 1, &p_mac);
    if (n_ret < 0) return n_ret;
    LOGI(LOG_DEVICE, "mac:%s", p_mac);
  }
  // A powered-off PC is offline: only the switch-on may reach it then.
  if (!b_online && !(b_switch_cmd && n_switch != 0)) {
    LOGE(LOG_DEVICE, "offline deviceID:%s", p_pack->str_vi_device_id.c_str());
    return ORDER_ERR_OFFLINE;
  }
  int32_t n_result = ORDER_ERR_NOT_FOUND;
  if (b_switch_cmd) {
    n_result = n_switch == 0 ? virtual_power_control(p_pack->str_ip_info, 0, 1) : virtual_power_control(p_mac, 1, 0);
    p_pack->e_result = n_result < 0 ? PACK_MATCH_ERROR : PACK_MATCH_SUCCEES;
  } else {
    // Nothing is performed for any other command; it is still reported.
    p_pack->e_result = PACK_MATCH_ERROR;
  }
  const bool b_ok = p_pack->e_result == PACK_MATCH_SUCCEES;
  int32_t n_report = push_result(p_pack, b_ok);
  cJSON_Delete(p_pack->p_result_data);
  p_pack->p_result_data = nullptr;
  if (n_report < 0) return n_report;
  if (b_ok) order_pack_leave_success(p_pack);
  // A reply length is no result code.
  const int32_t n_ret = n_result < 0 ? n_result : 0;
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

// ---- the monitor ----

cJSON* switch_mac_list(uint8_t n_state, const std::string& str_mac) {
  mio_json_ptr p_list(cJSON_CreateArray());
  cJSON* p_state = driver_value_item(5, n_state, "switch");
  cJSON* p_mac = cJSON_CreateObject();
  if (!p_list || !p_state || !p_mac || !cJSON_AddNumberToObject(p_mac, "valType", 5) ||
      !cJSON_AddStringToObject(p_mac, "val", str_mac.c_str()) || !cJSON_AddStringToObject(p_mac, "valDesc", "mac") ||
      !cJSON_AddNumberToObject(p_mac, "is_key", 1)) {
    cJSON_Delete(p_state);
    cJSON_Delete(p_mac);
    LOGE(LOG_DEVICE, "p_data is null");
    return nullptr;
  }
  cJSON_AddItemToArray(p_list.get(), p_state);
  cJSON_AddItemToArray(p_list.get(), p_mac);
  return p_list.release();
}

int32_t device_monitor_process_func_virtual_power(device_bind_iter_t it, uint32_t n_operate_type) {
  LOGI(LOG_DEVICE, "start");
  if (n_operate_type == 1) {
    order_monitor_data_release(it);
    delete static_cast<device_virtual_power_monitor_data_t*>(it->p_monitor_info);
    it->p_monitor_info = nullptr;
    heap_trim();
    return ORDER_ERR_OFFLINE;
  }
  int32_t n_ret = order_monitor_poll_check(it);
  if (n_ret == ORDER_ERR_OFFLINE) LOGI(LOG_DEVICE, "p_device_iter->b_online_state is %d", it->b_online_state);
  if (n_ret < 0) {
    if (n_ret != ORDER_ERR_OFFLINE) LOGE(LOG_DEVICE, "error code %d", n_ret);
    return n_ret;
  }
  if (!it->p_monitor_info) it->p_monitor_info = new (std::nothrow) device_virtual_power_monitor_data_t();
  auto* p_cache = static_cast<device_virtual_power_monitor_data_t*>(it->p_monitor_info);
  if (!p_cache) return -1;
  uint8_t n_state = 0;
  get_device_state_ping(&n_state, it->str_ip_info);
  p_cache->n_channel_new_state = n_state;
  LOGI(LOG_DEVICE, "state:%d", n_state);
  const bool b_changed = p_cache->n_channel_new_state != p_cache->n_channel_old_state;
  if (b_changed) {
    LOGI(LOG_DEVICE, "old_state:%d new_state:%d", p_cache->n_channel_old_state, p_cache->n_channel_new_state);
    p_cache->n_channel_old_state = p_cache->n_channel_new_state;
  }
  std::string str_mac;
  {
    // The monitor parse sets it meanwhile.
    std::lock_guard<std::mutex> g(g_splice_init_monitor_lock);
    str_mac = it->str_mac;
  }
  mio_json_ptr p_set(cJSON_CreateArray());
  mio_json_ptr p_changes(cJSON_CreateArray());
  cJSON* p_item = driver_monitor_item(it, 0, 0, switch_mac_list(n_state, str_mac));
  if (!p_set || !p_changes || !p_item) {
    cJSON_Delete(p_item);
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
    return ORDER_ERR_NO_MEMORY;
  }
  if (b_changed) cJSON_AddItemToArray(p_changes.get(), cJSON_Duplicate(p_item, 1));
  cJSON_AddItemToArray(p_set.get(), p_item);
  order_monitor_report_changes(it, p_set.release(), p_changes.release());
  heap_trim();
  LOGI(LOG_DEVICE, "end ret :%d", 0);
  return 0;
}

int32_t device_monitor_order_init_process_func_virtual_power(device_bind_iter_t it, cJSON* p_item) {
  std::lock_guard<std::mutex> g(g_splice_init_monitor_lock);
  if (!p_item) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
    return ORDER_ERR_NULL;
  }
  cJSON* p_info = mio_json_getobjectitem(p_item, "cmdInfo");
  cJSON* p_params = mio_json_getobjectitem(p_info, "reqParaList");
  if (!mio_json_getobjectitem(p_item, "deviceId") || !p_info || !mio_json_getobjectitem(p_info, "cmdType") ||
      !mio_json_getobjectitem(p_info, "cmdId") || !p_params) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
    return ORDER_ERR_NO_MEMORY;
  }
  if (mio_json_getobjectitemint(p_info, "cmdType") != 0 || mio_json_getobjectitemint(p_info, "cmdId") != 0) return 0;
  cJSON* p_val = mio_json_getobjectitem(mio_json_getarrayitem(p_params, 1), "val");
  if (!p_val) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
    return ORDER_ERR_NO_MEMORY;
  }
  // The bound record takes it from here once the monitor lock is released
  // (order_device_monitor_data_process).
  if (mio_json_isstring(p_val)) {
    LOGI(LOG_DEVICE, "mac:%s", p_val->valuestring);
    it->str_mac = p_val->valuestring;
  }
  return 0;
}

constexpr order_driver_ops_t kVirtualPowerOps = {pack_send_data_func_virtual_power,
                                                 nullptr,
                                                 device_monitor_process_func_virtual_power,
                                                 nullptr,
                                                 nullptr,
                                                 device_monitor_order_init_process_func_virtual_power,
                                                 1};
constexpr order_driver_model_t kVirtualPowerModels[] = {
    {0xF004ED, &kVirtualPowerOps},
};

}  // namespace

bool virtual_power_echo_matches(const uint8_t* p_data, size_t n_len, bool b_ip_header, uint32_t n_from,
                                uint32_t n_target, uint16_t n_id, uint16_t n_seq) {
  if (n_from != n_target) return false;
  size_t n_off = 0;
  if (b_ip_header) {
    if (n_len < 20) return false;
    n_off = static_cast<size_t>(p_data[0] & 0x0F) * 4;
  }
  if (n_len < n_off + 8) return false;
  const uint8_t* p = p_data + n_off;
  return p[0] == ICMP_ECHOREPLY && p[1] == 0 && static_cast<uint16_t>(p[4] << 8 | p[5]) == n_id &&
         static_cast<uint16_t>(p[6] << 8 | p[7]) == n_seq;
}

int32_t get_device_state_ping(uint8_t* p_state, const std::string& str_ip) {
  if (!p_state) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
    return ORDER_ERR_NO_MEMORY;
  }
  virtual_power_pinger_t p_fn = g_pinger.load();
  return p_fn ? p_fn(p_state, str_ip) : real_ping(p_state, str_ip);
}

void virtual_power_set_pinger(virtual_power_pinger_t p_fn) { g_pinger.store(p_fn); }

int32_t get_power_magic_pack(const std::string& str_mac, std::string* p_data) {
  if (!p_data) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NOT_FOUND);
    return ORDER_ERR_NOT_FOUND;
  }
  uint8_t arr_mac[6] = {0, 0, 0, 0, 0, 0};
  parse_mac(str_mac, arr_mac);
  p_data->append(6, static_cast<char>(0xFF));
  for (int i = 0; i < 16; ++i) p_data->append(reinterpret_cast<const char*>(arr_mac), 6);
  return 0;
}

int32_t virtual_power_magic_pack(const std::string& str_mac, std::string* p_data) {
  return get_power_magic_pack(str_mac, p_data);
}

int32_t virtual_power_control(const std::string& str_args, uint8_t n_cmd_type, uint8_t n_control_type) {
  LOGI(LOG_DEVICE, "str_args:%s n_cmd_type:%d n_control_type:%d", str_args.c_str(), n_cmd_type, n_control_type);
  ApiNetDataPb st_msg;
  st_msg.mutable_interface()->set_slot(NET_PORT_SLOT);
  st_msg.mutable_interface()->set_connector(0);
  std::string str_payload;
  if (n_cmd_type == 1 && n_control_type == 0) {
    st_msg.set_mode(NET_MODE_UDP);
    st_msg.set_ipaddr("255.255.255.255");
    st_msg.set_portnum(9);
    get_power_magic_pack(str_args, &str_payload);
  } else if (n_cmd_type == 0 || n_cmd_type == 1 || n_cmd_type == 2) {
    uint32_t n_port = 3000;
    if (n_cmd_type == 1 && n_control_type == 1) {
      str_payload = "start";
    } else if (n_cmd_type == 0 && n_control_type == 1) {
      str_payload = "pcoff";
      n_port = 9000;
    } else if (n_cmd_type == 0 && n_control_type == 0) {
      str_payload = "stop";
    } else if (n_cmd_type == 2 && n_control_type == 1) {
      str_payload = "restart";
    } else {
      LOGE(LOG_DEVICE, n_cmd_type == 2 ? "n_cmd_type error" : "n_control_type error");
      return -2;
    }
    st_msg.set_mode(NET_MODE_TCP);
    st_msg.set_ipaddr(str_args);
    st_msg.set_portnum(n_port);
  } else {
    LOGE(LOG_DEVICE, "n_cmd_type error");
    return -2;
  }
  st_msg.set_data(str_payload);
  std::string str_out;
  st_msg.SerializeToString(&str_out);
  std::vector<int8_t> arr_reply(SDK_REPLY_LEN);
  return order_sdk_sender()(reinterpret_cast<const int8_t*>(str_out.data()), static_cast<uint32_t>(str_out.size()),
                            SOCKET_NET_SEND, arr_reply.data());
}

extern const order_driver_t order_driver_virtual_power = order_driver("PC power control", kVirtualPowerModels);
