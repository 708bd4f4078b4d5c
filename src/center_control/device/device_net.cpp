// The unit's own network port {slot 100, connector 0}: its settings and link
// state live in the SDK; st_ethinfo is our copy, kept current from the SDK's
// reports and pushed to the report clients on every change.
#include "heap_trim.h"
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "board_root.h"
#include "device/backup/backup.h"
#include "device/device.h"
#include "handler_common.h"
#include "http/report_bus.h"
#include "kpx_device.pb.h"
#include "kpx_public.pb.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "thread/threadpool.h"
#include "unix/unix_socket.h"

#define NET_REPORT_CODE 0x50231u
#define NET_LINK_REPORT_CODE 0x50232u
#define NET_INTERFACE_TYPE 25
#define NET_PORT_ID 0
#define UPLOAD_STAGED_FILE "/userdata/iot/file/file"

namespace {

// The port record, or null; st_ethinfo_lock held.
net_info_t* find_port(Device* p_dev) {
  net_info_t st_probe;
  st_probe.n_id = NET_PORT_ID;
  for (net_info_t& st_rec : p_dev->st_ethinfo) {
    if (st_rec == st_probe) return &st_rec;
  }
  return nullptr;
}

void take_netinfo(const NetInfoPb& st_net, net_info_t* p_rec) {
  p_rec->ip = st_net.ipaddr();
  p_rec->netmask = st_net.netmask();
  p_rec->arr_mac = st_net.mac();
  p_rec->gateway = st_net.gateway();
  p_rec->dhcp = st_net.dhcp() ? 1 : 0;
}

// Reads the port from the SDK. The SDK result; *p_found false when the
// reply carries no entry (then *p_rec is left as it was).
int32_t read_port(net_info_t* p_rec, bool* p_found) {
  *p_found = false;
  GetDeviceNetInfo st_req;
  ApiDeviceGetNetInfoPb* p_entry = st_req.add_arr();
  p_entry->mutable_interface()->set_slot(DEVICE_MAIN_SLOT);
  p_entry->mutable_interface()->set_connector(NET_PORT_ID);
  p_entry->mutable_netinfo();
  std::string str_reply;
  int32_t n_ret = sdk_request(st_req, SOCKET_DEVICE_GET_NET, &str_reply);
  LOGD(LOG_DEVICE, "n_ret %d", n_ret);
  if (n_ret < 0) return n_ret;
  GetDeviceNetInfo st_info;
  st_info.ParseFromArray(str_reply.data(), n_ret);
  if (st_info.arr_size() < 1) {
    // A reply without an entry says nothing about the port.
    LOGE(LOG_DEVICE, "net info without entry");
    return n_ret;
  }
  p_rec->n_slot = DEVICE_MAIN_SLOT;
  p_rec->n_id = NET_PORT_ID;
  p_rec->n_link_state = 1;
  p_rec->interfacetype = NET_INTERFACE_TYPE;
  take_netinfo(st_info.arr(0).netinfo(), p_rec);
  *p_found = true;
  LOGD(LOG_DEVICE, "IP %s mac %s", p_rec->ip.c_str(), p_rec->arr_mac.c_str());
  return n_ret;
}

// Reads the port from the SDK and, when the reply has it, adds it to
// st_ethinfo (b_replace: as its only record). The SDK result.
int32_t load_port(Device* p_dev, bool b_replace) {
  net_info_t st_rec;
  bool b_found = false;
  int32_t n_ret = read_port(&st_rec, &b_found);
  if (n_ret >= 0 && b_found) {
    std::lock_guard<std::mutex> guard(p_dev->st_ethinfo_lock);
    if (b_replace) p_dev->st_ethinfo.clear();
    p_dev->st_ethinfo.push_back(st_rec);
  }
  return n_ret;
}

// The "data" object of the ethernet reply; st_ethinfo_lock held. Null when a
// node cannot be created.
cJSON* build_ethernet_data(Device* p_dev) {
  cJSON* p_data = cJSON_CreateObject();
  if (!p_data) return nullptr;
  cJSON_AddNumberToObject(p_data, "nodeId", 0);
  cJSON* p_eth = cJSON_AddObjectToObject(p_data, "ethernet");
  cJSON* p_infos = p_eth ? cJSON_CreateArray() : nullptr;
  if (!p_eth || !p_infos) {
    cJSON_Delete(p_data);
    return nullptr;
  }
  cJSON_AddNumberToObject(p_eth, "mode", 1);
  cJSON_AddItemToObject(p_eth, "infos", p_infos);
  for (const net_info_t& st_rec : p_dev->st_ethinfo) {
    cJSON* p_item = cJSON_CreateObject();
    if (!p_item) {
      cJSON_Delete(p_data);
      return nullptr;
    }
    cJSON_AddNumberToObject(p_item, "index", st_rec.n_id);
    cJSON_AddStringToObject(p_item, "mac", st_rec.arr_mac.c_str());
    cJSON_AddNumberToObject(p_item, "dhcp", st_rec.dhcp);
    cJSON_AddStringToObject(p_item, "netmask", st_rec.netmask.c_str());
    cJSON_AddStringToObject(p_item, "ip", st_rec.ip.c_str());
    cJSON_AddStringToObject(p_item, "gateway", st_rec.gateway.c_str());
    cJSON_AddNumberToObject(p_item, "interfaceType", NET_INTERFACE_TYPE);
    cJSON_AddNumberToObject(p_item, "autoDNS", 0);
    cJSON_AddItemToArray(p_infos, p_item);
  }
  return p_data;
}

// The "data" array of the link reply for node 0; st_ethinfo_lock held.
cJSON* build_link_data(Device* p_dev) {
  cJSON* p_arr = cJSON_CreateArray();
  if (!p_arr) return nullptr;
  for (const net_info_t& st_rec : p_dev->st_ethinfo) {
    cJSON* p_item = cJSON_CreateObject();
    cJSON* p_obj = p_item ? cJSON_CreateObject() : nullptr;
    if (!p_obj) {
      cJSON_Delete(p_item);
      cJSON_Delete(p_arr);
      return nullptr;
    }
    cJSON_AddNumberToObject(p_item, "networkportId", st_rec.n_slot * 256 + st_rec.n_id);
    cJSON_AddNumberToObject(p_item, "linkState", st_rec.n_link_state);
    cJSON_AddNumberToObject(p_obj, "nodeId", 0);
    cJSON_AddNumberToObject(p_obj, "slotId", st_rec.n_slot);
    cJSON_AddNumberToObject(p_obj, "connectorId", st_rec.n_id);
    cJSON_AddItemToObject(p_item, "networkportIdObj", p_obj);
    cJSON_AddItemToArray(p_arr, p_item);
  }
  return p_arr;
}

// Builds under the lock, pushes after it: the report bus takes its own lock.
void push_built(Device* p_dev, cJSON* (*build)(Device*), uint32_t n_code) {
  mio_json_ptr p_data;
  {
    std::lock_guard<std::mutex> guard(p_dev->st_ethinfo_lock);
    p_data.reset(build(p_dev));
  }
  report_push(p_data.get(), n_code);
}

void push_ethernet(Device* p_dev) { push_built(p_dev, build_ethernet_data, NET_REPORT_CODE); }

void push_link(Device* p_dev) { push_built(p_dev, build_link_data, NET_LINK_REPORT_CODE); }

// A report applied to the port record under the lock; pushed when apply
// took it. A report before the port is known is dropped.
template <typename F>
void report_to_port(Device* p_dev, void (*push)(Device*), F&& apply) {
  {
    std::lock_guard<std::mutex> guard(p_dev->st_ethinfo_lock);
    net_info_t* p_rec = find_port(p_dev);
    if (!p_rec) {
      LOGE(LOG_DEVICE, "UNKNOW ETH");
      return;
    }
    if (!apply(p_rec)) return;
  }
  push(p_dev);
  heap_trim();
}

int32_t send_set_net(const std::string& str_data) {
  std::string str_reply;
  return sdk_request(str_data, SOCKET_DEVICE_SET_NET, &str_reply);
}

}  // namespace

int32_t Device::device_info_init() {
  Device* p_dev = get_instance();
  int32_t n_ret = load_port(p_dev, false);
  if (n_ret < 0) return n_ret;
  // Start values until the monitor loop measures (mmc_used and mmc_max
  // are never measured and keep these).
  p_dev->st_device_info.st_fan_info.n_speed = 5500;
  p_dev->st_device_info.st_temp_info.n_value = 26;
  deivce_monitor_info_t& st_mon = p_dev->deivce_monitor_info;
  st_mon.cpu_rate = 3;
  st_mon.mmc_rate = 60;
  st_mon.mmc_used = 54;
  st_mon.mmc_max = 100;
  st_mon.n_start_time = time(nullptr) - 300;
  p_dev->n_upgrade_done_flag = 0;
  // A package staged before the restart is stale.
  if (unlink(board_path(UPLOAD_STAGED_FILE).c_str()) != 0 && errno != ENOENT) {
    LOGE(LOG_DEVICE, "rm %s failed", UPLOAD_STAGED_FILE);
  }
  return n_ret;
}

int32_t Device::get_net_info() {
  Device* p_dev = get_instance();
  int32_t n_ret = load_port(p_dev, true);
  if (n_ret < 0) return n_ret;
  push_ethernet(p_dev);
  heap_trim();
  return n_ret;
}

int32_t Device::get_net_link_info() {
  Device* p_dev = get_instance();
  ApiDeviceGetLinkInfoPb st_req;
  st_req.mutable_interface()->set_slot(DEVICE_MAIN_SLOT);
  st_req.mutable_interface()->set_connector(NET_PORT_ID);
  st_req.set_mode(DEVICE_NET);
  std::string str_reply;
  int32_t n_ret = sdk_request(st_req, SOCKET_DEVICE_GET_LINK, &str_reply);
  if (n_ret < 0) {
    LOGE(LOG_DEVICE, "sdk_ret %d", n_ret);
    std::lock_guard<std::mutex> guard(p_dev->st_ethinfo_lock);
    net_info_t* p_rec = find_port(p_dev);
    if (p_rec) {
      p_rec->n_link_state = 0;
      p_rec->n_slot = DEVICE_MAIN_SLOT;
      p_rec->n_id = NET_PORT_ID;
    }
    return 0;
  }
  ApiDeviceLinkInfoPb st_link;
  st_link.ParseFromArray(str_reply.data(), n_ret);
  {
    std::lock_guard<std::mutex> guard(p_dev->st_ethinfo_lock);
    net_info_t* p_rec = find_port(p_dev);
    if (!p_rec) {
      LOGE(LOG_DEVICE, "UNKNOW ETH");
      return n_ret;
    }
    if (st_link.arr().interface().connector() != p_rec->n_id) {
      LOGE(LOG_DEVICE, "UNKNOW ETH");
      return -18;
    }
    p_rec->n_link_state = st_link.arr().state() ? 1 : 0;
    p_rec->n_slot = DEVICE_MAIN_SLOT;
    p_rec->n_id = NET_PORT_ID;
    LOGD(LOG_DEVICE, "Net Link %d", static_cast<int>(p_rec->n_link_state));
  }
  push_link(p_dev);
  heap_trim();
  return n_ret;
}

int32_t Device::deivce_net_change(int8_t* p_data, uint32_t n_len) {
  Device* p_dev = get_instance();
  GetDeviceNetInfo st_info;
  st_info.ParseFromArray(p_data, static_cast<int>(n_len));
  report_to_port(p_dev, push_ethernet, [&st_info](net_info_t* p_rec) {
    if (st_info.arr_size() < 1) {
      // Nothing to take: the port keeps its settings.
      LOGE(LOG_DEVICE, "net report without entry");
      return false;
    }
    p_rec->n_id = NET_PORT_ID;
    p_rec->n_slot = DEVICE_MAIN_SLOT;
    p_rec->interfacetype = NET_INTERFACE_TYPE;
    take_netinfo(st_info.arr(0).netinfo(), p_rec);
    LOGD(LOG_DEVICE, "IP %s mac %s", p_rec->ip.c_str(), p_rec->arr_mac.c_str());
    return true;
  });
  // The redundancy's peer follows the own address.
  backup_peer_filter_update();
  return 0;
}

int32_t Device::deivce_net_link_change(int8_t* p_data, uint32_t n_len) {
  Device* p_dev = get_instance();
  ApiDeviceLinkInfoPb st_link;
  st_link.ParseFromArray(p_data, static_cast<int>(n_len));
  report_to_port(p_dev, push_link, [&st_link](net_info_t* p_rec) {
    if (st_link.arr().interface().connector() != p_rec->n_id) return false;
    p_rec->n_link_state = st_link.arr().state() ? 1 : 0;
    LOGD(LOG_DEVICE, "Net Link %d", static_cast<int>(p_rec->n_link_state));
    return true;
  });
  return 0;
}

int Device::get_device_ethernet(const std::string& str_body, std::string& str_reply) {
  Device* p_dev = get_instance();
  mio_json_ptr p_reply(cJSON_CreateObject());
  if (!p_reply) return -5;
  cJSON* p_data = nullptr;
  {
    std::lock_guard<std::mutex> guard(p_dev->st_ethinfo_lock);
    p_data = build_ethernet_data(p_dev);
  }
  if (!p_data) return -5;
  cJSON_AddNumberToObject(p_reply.get(), "code", 0);
  cJSON_AddStringToObject(p_reply.get(), "message", "ok");
  cJSON_AddItemToObject(p_reply.get(), "data", p_data);
  int n_ret = reply_print(p_reply.get(), str_reply) ? 0 : -5;
  p_reply.reset();
  heap_trim();
  return n_ret;
}

int Device::get_net_link(const std::string& str_body, std::string& str_reply) {
  Device* p_dev = get_instance();
  int n_ret = 0;
  mio_json_ptr p_data;
  {
    mio_json_ptr p_req(cJSON_Parse(str_body.c_str()));
    cJSON* p_node = cJSON_GetObjectItem(p_req.get(), "nodeId");
    if (!p_req) {
      n_ret = -5;
    } else if (!cJSON_IsNumber(p_node) || p_node->valueint != 0) {
      n_ret = -17;
    } else {
      std::lock_guard<std::mutex> guard(p_dev->st_ethinfo_lock);
      p_data.reset(build_link_data(p_dev));
      if (!p_data) n_ret = -5;
    }
  }
  if (!reply_data(std::move(p_data), n_ret, str_reply, error_data.c_str())) return -19;
  return n_ret;
}

int Device::set_device_ethernet(const std::string& str_body, std::string& str_reply) {
  int n_ret = -3;
  std::string str_data;
  mio_json_ptr p_req(cJSON_Parse(str_body.c_str()));
  cJSON* p_eth = cJSON_GetObjectItem(p_req.get(), "ethernet");
  cJSON* p_infos = cJSON_IsObject(p_eth) ? cJSON_GetObjectItem(p_eth, "infos") : nullptr;
  if (cJSON_IsArray(p_infos) && cJSON_GetArraySize(p_infos) == 1) {
    cJSON* p_item = cJSON_GetArrayItem(p_infos, 0);
    cJSON* p_index = cJSON_GetObjectItem(p_item, "index");
    if (cJSON_IsNumber(p_index) && p_index->valuedouble == 0) {
      SetDeviceNetInfo st_set;
      ApiDeviceSetNetInfoPb* p_entry = st_set.add_arr();
      p_entry->mutable_interface()->set_slot(DEVICE_MAIN_SLOT);
      p_entry->mutable_interface()->set_connector(NET_PORT_ID);
      NetInfoPb* p_net = p_entry->mutable_netinfo();
      cJSON* p_dhcp = cJSON_GetObjectItem(p_item, "dhcp");
      p_net->set_dhcp(cJSON_IsNumber(p_dhcp) && p_dhcp->valuedouble != 0);
      // The texts go on as given; an absent one is left out.
      cJSON* p_ip = cJSON_GetObjectItem(p_item, "ip");
      cJSON* p_mask = cJSON_GetObjectItem(p_item, "netmask");
      cJSON* p_gw = cJSON_GetObjectItem(p_item, "gateway");
      if (cJSON_IsString(p_ip) && p_ip->valuestring) p_net->set_ipaddr(p_ip->valuestring);
      if (cJSON_IsString(p_mask) && p_mask->valuestring) p_net->set_netmask(p_mask->valuestring);
      if (cJSON_IsString(p_gw) && p_gw->valuestring) p_net->set_gateway(p_gw->valuestring);
      p_entry->set_mode(ALONE);
      st_set.SerializeToString(&str_data);
      n_ret = 0;
    }
  }
  p_req.reset();
  if (n_ret == 0) {
    // The reply and the push leave before the address changes.
    Threadpool::get_instance()->submit(Device::set_ip_send_sdk, str_data);
    usleep(500 * 1000);
    web_socket_send(str_body.data(), static_cast<uint32_t>(str_body.size()), NET_REPORT_CODE);
    LOGD(LOG_DEVICE, "report :\n%s\n", str_body.c_str());
  }
  return reply_code(n_ret, str_reply);
}

void Device::set_ip_send_sdk(std::string str_data) {
  sleep(1);
  send_set_net(str_data);
}

int32_t Device::device_ipreset(int32_t n_type) {
  if (n_type == 1) return 0;
  SetDeviceNetInfo st_set;
  ApiDeviceSetNetInfoPb* p_entry = st_set.add_arr();
  p_entry->mutable_interface()->set_slot(DEVICE_MAIN_SLOT);
  p_entry->mutable_interface()->set_connector(NET_PORT_ID);
  NetInfoPb* p_net = p_entry->mutable_netinfo();
  p_net->set_dhcp(false);
  p_net->set_ipaddr("192.168.0.10");
  p_net->set_netmask("255.255.255.0");
  p_net->set_gateway("192.168.0.1");
  p_entry->set_mode(ALONE);
  std::string str_data;
  st_set.SerializeToString(&str_data);
  int32_t n_ret = send_set_net(str_data);
  LOGD(LOG_DEVICE, "sdk_net:%d", n_ret);
  return sdk_result(n_ret);
}

std::vector<net_info_t> Device::ethinfo_copy() {
  Device* p_dev = get_instance();
  std::lock_guard<std::mutex> guard(p_dev->st_ethinfo_lock);
  return p_dev->st_ethinfo;
}
