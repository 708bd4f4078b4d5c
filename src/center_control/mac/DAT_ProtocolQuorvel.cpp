#include "mac/DAT_ProtocolQuorvel.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "board_root.h"
#include "cJSON.h"
#include "device/device.h"
#include "mac/mac_connect.h"
#include "sdk_log.h"
#include "shell_run.h"
#include "test_hooks.h"
#include "unix/sdk_frame.h"

namespace {
const char k_sysconfig[] = "/usr/bin/sysconfig";
const char k_not_found[] = "The variable was not found.";
}  // namespace

char* chomp(char* p_text) {
  if (p_text == nullptr) return p_text;
  char* p = std::strrchr(p_text, '\n');
  if (p) *p = '\0';
  p = std::strrchr(p_text, '\r');
  if (p) *p = '\0';
  return p_text;
}

int32_t get_sys_env(const char* p_name, char* p_value) {
  if (p_name == nullptr || p_value == nullptr) return SYS_ENV_ERR;
  std::string str_out;
  if (shell_run({k_sysconfig, "get", p_name}, "", &str_out) < 0) {
    LOGE(LOG_HAL, "popen write_device_info");
    return SYS_ENV_ERR;
  }
  if (str_out.empty()) {
    LOGE(LOG_HAL, "popen read_device_info");
    return SYS_ENV_ERR;
  }
  // The first line as a 254-byte line read takes it: up to and including
  // its newline, at most 253 characters.
  char arr_line[SYS_ENV_VALUE_MAX + 1] = {0};
  size_t n = 0;
  while (n < str_out.size() && n < SYS_ENV_VALUE_MAX) {
    arr_line[n] = str_out[n];
    if (str_out[n++] == '\n') break;
  }
  arr_line[n] = '\0';
  chomp(arr_line);
  std::strcpy(p_value, arr_line);
  if (std::strcmp(arr_line, k_not_found) == 0) {
    LOGE(LOG_HAL, "NOT FOUND");
    return SYS_ENV_ERR;
  }
  return 0;
}

bool sys_env_fits(const char* p_name, const char* p_value) {
  // A line end would cut the value when it is read back.
  return p_name && p_value && std::strlen(p_name) + std::strlen(p_value) <= SYS_ENV_PAIR_MAX &&
         !std::strpbrk(p_value, "\r\n") && !std::strpbrk(p_name, "\r\n");
}

int32_t set_sys_env(const char* p_name, const char* p_value) {
  if (p_name == nullptr || p_value == nullptr) return SYS_ENV_ERR;
  LOGI(LOG_DEVICE, "[cmd] : [%s set %s %s]", k_sysconfig, p_name, p_value);
  if (shell_run({k_sysconfig, "set", p_name, p_value}) < 0) {
    LOGE(LOG_HAL, "popen read_device_info");
    return SYS_ENV_ERR;
  }
  return 0;
}

// ---- LAN search responder ----

namespace {

const uint8_t base_arp[42] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x02};
const uint8_t protocol_base[22] = {'T', 'R', 'E', 'L', 0x00, 0x01, 0, 0, 0, 0, 0x00, 0x00, 0x08, 0x06};
const uint8_t frame_base[10] = {0, 0, 0, 0, 0x00, 0x01, 0, 0, 0, 0};
const uint8_t request_base[8] = {0};

// Offsets in the Ethernet frame.
#define Q_SRC_MAC 6
#define Q_ARP_SENDER_MAC 22
#define Q_ARP_SENDER_IP 28
#define Q_FRAME_TYPE 47
#define Q_FRAME_LEN 58
#define Q_BODY_CRC 60
#define Q_HEAD_CRC 62
#define Q_BODY 64
#define Q_BODY_TYPE 72
#define Q_COMMAND 74
#define Q_DATA_LEN 80

typedef struct quorvel_values_stru_t {
  char devIP[50];
  char devMAC[50];
  char devSubNetMask[50];
  char devGateWay[50];
  char devSN[20];
  uint32_t devModelId;
} quorvel_values_t;

uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void put_u16(uint8_t* p, uint16_t n) {
  p[0] = n & 0xFF;
  p[1] = n >> 8;
}

void copy_cut(char* p_out, size_t n_size, const char* p_text) {
  if (n_size == 0) return;
  strncpy(p_out, p_text, n_size - 1);
  p_out[n_size - 1] = '\0';
}

// A board variable into the field; a failed read leaves what the reader
// leaves (the old value, or the not-found text).
void read_var(const char* p_name, char* p_out, size_t n_size) {
  char arr_value[SYS_ENV_BUF_LEN] = {0};
  copy_cut(arr_value, sizeof(arr_value), p_out);
  get_sys_env(p_name, arr_value);
  copy_cut(p_out, n_size, arr_value);
}

// eth0's entry of the network list, or the board variable.
void read_net(std::string net_info_t::*p_member, const char* p_var, char* p_out, size_t n_size) {
  const std::vector<net_info_t> vec_eth = Device::ethinfo_copy();
  if (!vec_eth.empty())
    copy_cut(p_out, n_size, (vec_eth[0].*p_member).c_str());
  else
    read_var(p_var, p_out, n_size);
}

// Splits the text at every separator into n_count bytes (missing fields 0),
// each field read in the base, its low byte kept.
void text_bytes(const char* p_text, char ch_sep, int n_base, uint8_t* p_out, size_t n_count) {
  memset(p_out, 0, n_count);
  const char* p = p_text;
  for (size_t i = 0; i < n_count && p != nullptr; ++i) {
    const char* p_end = strchr(p, ch_sep);
    std::string str_field = p_end ? std::string(p, p_end) : std::string(p);
    p_out[i] = static_cast<uint8_t>(strtoul(str_field.c_str(), nullptr, n_base) & 0xFF);
    p = p_end ? p_end + 1 : nullptr;
  }
}

// The JSON text at 82 with its lengths and both checksums.
int32_t fill_reply(uint8_t* p_reply, cJSON* p_json) {
  char arr_text[QUORVEL_JSON_BUF_LEN] = {0};
  if (!cJSON_PrintPreallocated(p_json, arr_text, sizeof(arr_text), 0)) {
    LOG_RAW("MIO_JSON_PrintPreallocated ERROR!!!");
    return 0;
  }
  const uint16_t n_len = static_cast<uint16_t>(strlen(arr_text));
  memcpy(p_reply + QUORVEL_DATA_OFFSET, arr_text, n_len);
  put_u16(p_reply + Q_DATA_LEN, n_len);
  put_u16(p_reply + Q_FRAME_LEN, static_cast<uint16_t>(n_len + 18));
  put_u16(p_reply + Q_BODY_CRC, calculateCRC16(p_reply + Q_BODY, static_cast<uint16_t>(n_len + 18)));
  put_u16(p_reply + Q_HEAD_CRC, calculateCRC16(p_reply + QUORVEL_SDK_OFFSET, 20));
  return 1;
}

// Reads one value up to three times while its first n_check bytes are zero.
template <typename Fn>
void read_at_start(char* p_field, size_t n_check, const char* p_line, const char* p_count_line, Fn fn_read) {
  static const char k_zero[20] = {0};
  for (int n_count = 0; n_count < 3; ++n_count) {
    fn_read();
    LOG_RAW(p_line, p_field);
    LOG_RAW(p_count_line, n_count);
    if (memcmp(p_field, k_zero, n_check) != 0) break;
  }
}

}  // namespace

int32_t get_ip_data(char* p_out, size_t n_size, int32_t /*n_port*/) {
  read_net(&net_info_t::ip, "ipaddr_eth0", p_out, n_size);
  return 0;
}

int32_t get_netmask_data(char* p_out, size_t n_size, int32_t /*n_port*/) {
  read_net(&net_info_t::netmask, "netmask_eth0", p_out, n_size);
  return 0;
}

int32_t get_gateway_data(char* p_out, size_t n_size, int32_t /*n_port*/) {
  read_net(&net_info_t::gateway, "gateway_eth0", p_out, n_size);
  return 0;
}

int32_t get_mac_data(char* p_out, size_t n_size) {
  read_var("mac_eth0", p_out, n_size);
  return 0;
}

int32_t get_sn_data(char* p_out, size_t n_size) {
  read_var("sn", p_out, n_size);
  return 0;
}

int32_t get_devtype_data(uint32_t* p_model_id) {
  if (p_model_id) *p_model_id = QUORVEL_MODEL_ID;
  return 0;
}

int32_t device_search_ack(uint8_t* p_reply, const char* p_sn) {
  std::string str_model = "Pexol 7100";
  {
    Device* p_dev = Device::get_instance();
    std::lock_guard<std::mutex> guard(p_dev->device_file_lock);
    if (p_dev->st_device_info.n_custom_mode == 3) str_model = p_dev->st_device_info.model;
  }
  cJSON* p_json = cJSON_CreateObject();
  if (p_json == nullptr) {
    LOG_RAW("MIO_JSON_CreateObject ERROR!!!");
    return 0;
  }
  cJSON_AddNumberToObject(p_json, "devStatus", 0);
  cJSON_AddStringToObject(p_json, "modelName", str_model.c_str());
  cJSON_AddNumberToObject(p_json, "modelId", QUORVEL_MODEL_ID);
  cJSON_AddNumberToObject(p_json, "nodeType", 4);
  cJSON_AddStringToObject(p_json, "SN", p_sn ? p_sn : "");
  const int32_t n_ret = fill_reply(p_reply, p_json);
  cJSON_Delete(p_json);
  return n_ret;
}

int32_t device_get_netinfo_ack(uint8_t* p_reply, quorvel_net_info_t st_info) {
  cJSON* p_json = cJSON_CreateObject();
  if (p_json == nullptr) {
    LOG_RAW("MIO_JSON_CreateObject ERROR!!!");
    return 0;
  }
  cJSON* p_list = cJSON_AddArrayToObject(p_json, "networks");
  cJSON* p_net = cJSON_CreateObject();
  cJSON_AddItemToArray(p_list, p_net);
  cJSON_AddNumberToObject(p_net, "index", 0);
  cJSON_AddStringToObject(p_net, "MAC", st_info.devMAC);
  cJSON_AddNumberToObject(p_net, "dhcp", st_info.devDHCP);
  cJSON_AddStringToObject(p_net, "ip", st_info.devIP);
  cJSON_AddStringToObject(p_net, "subnetMask", st_info.devSubNetMask);
  cJSON_AddStringToObject(p_net, "gateway", st_info.devGateWay);
  const int32_t n_ret = fill_reply(p_reply, p_json);
  cJSON_Delete(p_json);
  return n_ret;
}

void quorvel_reply_base(uint8_t* p_reply, const uint8_t* p_request, const char* p_mac, const char* p_ip) {
  memset(p_reply, 0, QUORVEL_FRAME_LEN);
  memcpy(p_reply, base_arp, sizeof(base_arp));
  memcpy(p_reply, p_request + Q_SRC_MAC, 6);
  uint8_t arr_mac[6];
  text_bytes(p_mac, ':', 16, arr_mac, sizeof(arr_mac));
  memcpy(p_reply + Q_SRC_MAC, arr_mac, 6);
  memcpy(p_reply + Q_ARP_SENDER_MAC, arr_mac, 6);
  text_bytes(p_ip, '.', 10, p_reply + Q_ARP_SENDER_IP, 4);
  memcpy(p_reply + QUORVEL_SDK_OFFSET, protocol_base, sizeof(protocol_base));
  memcpy(p_reply + Q_BODY, frame_base, sizeof(frame_base));
  memcpy(p_reply + Q_COMMAND, request_base, sizeof(request_base));
}

bool quorvel_request_valid(const uint8_t* p_frame, size_t n_len) {
  if (n_len < QUORVEL_MIN_LEN || n_len > QUORVEL_FRAME_LEN || memcmp(p_frame + QUORVEL_SDK_OFFSET, "TREL", 4) != 0)
    return false;
  const uint16_t n_head = calculateCRC16(p_frame + QUORVEL_SDK_OFFSET, 20);
  if (n_head != get_u16(p_frame + Q_HEAD_CRC)) {
    LOG_RAW("Frame Head CheckSum Error : crc16 = %02x, recv = %02x", n_head, get_u16(p_frame + Q_HEAD_CRC));
    return false;
  }
  const uint16_t n_body = calculateCRC16(p_frame + Q_BODY, static_cast<uint16_t>(n_len - Q_BODY));
  if (n_body != get_u16(p_frame + Q_BODY_CRC)) {
    LOG_RAW("Frame Body CheckSum Error : crc16 = %02x, recv = %02x", n_body, get_u16(p_frame + Q_BODY_CRC));
    return false;
  }
  return p_frame[Q_FRAME_TYPE] == 1 && p_frame[Q_BODY_TYPE] == 0;
}

void* Mac_Connect_task(void* /*p_arg*/) {
  quorvel_values_t st_val;
  memset(&st_val, 0, sizeof(st_val));
  read_at_start(st_val.devIP, 4, "----------Ip0: %s \n", "get Ip count:%d \n",
                [&] { get_ip_data(st_val.devIP, sizeof(st_val.devIP), 0); });
  read_at_start(st_val.devMAC, 6, "----------Mac0: %s \n", "get Mac count:%d \n",
                [&] { get_mac_data(st_val.devMAC, sizeof(st_val.devMAC)); });
  read_at_start(st_val.devSubNetMask, 4, "----------Subnetmask0: %s \n", "get Subnetmask count:%d \n",
                [&] { get_netmask_data(st_val.devSubNetMask, sizeof(st_val.devSubNetMask), 0); });
  read_at_start(st_val.devGateWay, 4, "----------Gateway0: %s \n", "get Gateway count:%d \n",
                [&] { get_gateway_data(st_val.devGateWay, sizeof(st_val.devGateWay), 0); });
  for (int n_count = 0; n_count < 3; ++n_count) {
    get_devtype_data(&st_val.devModelId);
    LOG_RAW("----------Devtype: %s \n", "");
    LOG_RAW("----------devModelId: %d \n", static_cast<int>(st_val.devModelId));
    LOG_RAW("get Devtype count:%d \n", n_count);
  }
  read_at_start(st_val.devSN, 20, "----------Sn: %s \n", "get Sn count:%d \n",
                [&] { get_sn_data(st_val.devSN, sizeof(st_val.devSN)); });

  // Off the board the raw socket would answer on the machine's own network:
  // there it runs only for the tests, inside their own namespaces.
  if (!board_is_real() && !test_hooks_enabled()) {
    LOG_RAW("LAN search off: not on the board and no test hooks\n");
    return nullptr;
  }
  LOG_RAW("QUorvel name to index: eth0");
  const unsigned n_ifindex = if_nametoindex("eth0");
  if (n_ifindex == 0) {
    LOG_RAW("============================== if_nametoindex() failed to obtain interface index  !!!\n");
    return nullptr;
  }
  const int n_sock = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(QUORVEL_ETHERTYPE));
  if (n_sock < 0) {
    LOG_RAW("============================== Create Raw Socket Error !!! \n");
    return nullptr;
  }
  LOG_RAW("============================== Create Raw Socket Success, socketRaw = %d \n", n_sock);
  struct sockaddr_ll st_to;
  memset(&st_to, 0, sizeof(st_to));
  st_to.sll_family = AF_PACKET;
  st_to.sll_ifindex = static_cast<int>(n_ifindex);

  uint8_t arr_recv[QUORVEL_FRAME_LEN];
  uint8_t arr_reply[QUORVEL_FRAME_LEN];
  for (;;) {
    memset(arr_recv, 0, sizeof(arr_recv));
    struct sockaddr_ll st_from;
    socklen_t n_from_len = sizeof(st_from);
    const ssize_t n_got = recvfrom(n_sock, arr_recv, sizeof(arr_recv), 0,
                                   reinterpret_cast<struct sockaddr*>(&st_from), &n_from_len);
    if (n_got < 0) continue;
    // The socket sees what this unit sends too: its own replies are no
    // requests.
    if (st_from.sll_pkttype == PACKET_OUTGOING) continue;
    if (!quorvel_request_valid(arr_recv, static_cast<size_t>(n_got))) continue;
    uint32_t n_command;
    memcpy(&n_command, arr_recv + Q_COMMAND, 4);
    if (n_command != QUORVEL_CMD_SEARCH && n_command != QUORVEL_CMD_NETINFO) continue;

    if (n_command == QUORVEL_CMD_NETINFO) {
      get_ip_data(st_val.devIP, sizeof(st_val.devIP), 0);
      get_netmask_data(st_val.devSubNetMask, sizeof(st_val.devSubNetMask), 0);
      get_gateway_data(st_val.devGateWay, sizeof(st_val.devGateWay), 0);
    }
    quorvel_reply_base(arr_reply, arr_recv, st_val.devMAC, st_val.devIP);
    memcpy(arr_reply + Q_COMMAND, &n_command, 4);
    if (n_command == QUORVEL_CMD_SEARCH) {
      get_sn_data(st_val.devSN, sizeof(st_val.devSN));
      device_search_ack(arr_reply, st_val.devSN);
    } else {
      quorvel_net_info_t st_info;
      memset(&st_info, 0, sizeof(st_info));
      st_info.devDHCP = 0;
      copy_cut(st_info.devIP, sizeof(st_info.devIP), st_val.devIP);
      copy_cut(st_info.devSubNetMask, sizeof(st_info.devSubNetMask), st_val.devSubNetMask);
      copy_cut(st_info.devGateWay, sizeof(st_info.devGateWay), st_val.devGateWay);
      copy_cut(st_info.devMAC, sizeof(st_info.devMAC), st_val.devMAC);
      device_get_netinfo_ack(arr_reply, st_info);
    }
    const ssize_t n_sent = sendto(n_sock, arr_reply, sizeof(arr_reply), 0,
                                  reinterpret_cast<struct sockaddr*>(&st_to), sizeof(st_to));
    if (n_sent < 0) LOG_RAW("============================== sendto() error !!!  len = %d\n", static_cast<int>(n_sent));
    usleep(10 * 1000);
  }
  return nullptr;
}
