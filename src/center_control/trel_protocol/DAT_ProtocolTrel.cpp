#include "trel_protocol/DAT_ProtocolTrel.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mac/DAT_ProtocolQuorvel.h"
#include "sdk_log.h"
#include "shell_run.h"
#include "trel_protocol/MIO_TCPServer.h"

namespace {

#pragma pack(push, 1)
typedef struct _basic_info_hw_t {
  uint16_t vendor_id;
  uint16_t model_id;
  uint16_t protocol_ver;
  uint16_t huge_packet_support;
  uint16_t packet_max_len;
  uint16_t lang_hw_support;
  uint8_t sn_controller[8];
  uint8_t boot_app_mode;
  uint8_t refresh_mode;
  uint8_t ethernet_mac_sign;
  uint8_t ethernet_mac[6];
} _basic_info_hw_t;
#pragma pack(pop)

const _basic_info_hw_t _sys_basic_info_hw = {0x3609, 0x721E, 0, 0x00A8, 0x0800, 0, {0}, 0x66, 0x55, 0, {0}};

const char k_cu_test[] = "/usr/process/oem/cu_test";
#define TREL_DATA_OFFSET 18
#define TREL_ENV_BUF_LEN 1024

int32_t hex_digit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// Two characters at p as one hex number; a non-digit ends it.
uint8_t hex_pair(const char* p_text, size_t n_pos) {
  const size_t n_len = strlen(p_text);
  uint32_t n_value = 0;
  for (size_t i = n_pos; i < n_pos + 2 && i < n_len; ++i) {
    const int32_t n_digit = hex_digit(p_text[i]);
    if (n_digit < 0) break;
    n_value = n_value * 16 + static_cast<uint32_t>(n_digit);
  }
  return static_cast<uint8_t>(n_value);
}

// Bytes 0 to 9, shared by the block and the fallback image.
void identity_head(uint8_t* p_out) {
  const _basic_info_hw_t& hw = _sys_basic_info_hw;
  p_out[0] = hw.vendor_id & 0xFF;
  p_out[1] = hw.vendor_id >> 8;
  p_out[2] = hw.model_id & 0xFF;
  p_out[3] = hw.model_id >> 8;
  p_out[4] = hw.protocol_ver & 0xFF;
  p_out[5] = hw.protocol_ver >> 8;
  p_out[6] = hw.huge_packet_support & 0xFF;
  p_out[7] = hw.packet_max_len & 0xFF;
  p_out[8] = hw.packet_max_len >> 8;
  p_out[9] = hw.lang_hw_support & 0xFF;
}

// At most n_len of the n_have bytes, then zeros up to n_len.
void put_bytes(uint8_t* p_out, uint32_t n_len, const uint8_t* p_src, uint32_t n_have, bool b_zero_rest) {
  const uint32_t n = n_len < n_have ? n_len : n_have;
  memcpy(p_out, p_src, n);
  if (b_zero_rest && n_len > n) memset(p_out + n, 0, n_len - n);
}

void ReadHWBasicCfgInfo(uint8_t* p_out, uint32_t n_len) {
  uint8_t arr_image[TREL_HW_IMAGE_LEN] = {0};
  identity_head(arr_image);
  memcpy(arr_image + 22, "00000001", 8);
  arr_image[30] = _sys_basic_info_hw.boot_app_mode;
  arr_image[31] = _sys_basic_info_hw.refresh_mode;
  put_bytes(p_out, n_len, arr_image, sizeof(arr_image), true);
}

void ReadHWModelId(uint8_t* p_out, uint32_t n_len) {
  const uint8_t arr[2] = {static_cast<uint8_t>(_sys_basic_info_hw.model_id & 0xFF),
                          static_cast<uint8_t>(_sys_basic_info_hw.model_id >> 8)};
  put_bytes(p_out, n_len, arr, sizeof(arr), false);
}

// The fallback path has no serial number of its own: the image's.
void ReadHWSn(uint8_t* p_out, uint32_t n_len) {
  put_bytes(p_out, n_len, reinterpret_cast<const uint8_t*>("00000001"), 8, false);
}

void ReadHWMac(uint8_t* p_out, uint32_t n_len) {
  const uint8_t arr[7] = {static_cast<uint8_t>(_sys_basic_info_hw.huge_packet_support & 0xFF), 0, 0, 0, 0, 0, 0};
  put_bytes(p_out, n_len, arr, sizeof(arr), false);
}

void answer_empty(DAT_ProtocolTrel* p_proto, uint8_t n_ack) {
  p_proto->Head3th.ACK = n_ack;
  p_proto->Head3th.DataLength = 0;
  parserReturnResponsePacket(p_proto);
}

// The write's data copied into a zeroed 256-byte buffer; false (logged)
// for a length of 0, above 256 or past the received bytes.
bool take_write_data(const DAT_ProtocolTrel* p_proto, uint8_t* p_out) {
  const uint32_t n_len = p_proto->Head3th.DataLength;
  if (n_len == 0 || n_len > TREL_BASIC_INFO_LEN || n_len + REGISTER_FRAME_MIN_LEN > p_proto->buflen) {
    LOGI(LOG_DEVICE, "3rd protocol length invalid");
    return false;
  }
  memset(p_out, 0, TREL_BASIC_INFO_LEN);
  memcpy(p_out, p_proto->Buf + TREL_DATA_OFFSET, n_len);
  return true;
}

void run_factory_tool(const std::vector<std::string>& argv) {
  std::string str_line;
  for (const std::string& str_arg : argv) str_line += (str_line.empty() ? "" : " ") + str_arg;
  LOGI(LOG_DEVICE, "cmd str: %s", str_line.c_str());
  shell_run(argv);
}

const Protocol3rdProcessor_t protocol3rdprocessor_read[] = {
    {0x00000000, 0xFFFFFF00, FuncBasicInfoRead, 1, 0},
};
const Protocol3rdProcessor_t protocol3rdprocessor_write[] = {
    {0x00000000, 0xFFFFFFFF, FuncBasicInfoWrite, 1, 0},
    {0x0000003D, 0xFFFFFFFF, FuncBasicMacWrite, 1, 0},
};

// The first matching row's handler run: true when a row ended the dispatch.
template <size_t N>
bool dispatch(const Protocol3rdProcessor_t (&rows)[N], DAT_ProtocolTrel* p_proto, bool b_write) {
  const TrelProtocol3thHead& h = p_proto->Head3th;
  for (const Protocol3rdProcessor_t& row : rows) {
    if ((h.RegAddress & row.protocol_mask) != row.protocol_cmd || h.DevType != row.protocol_devtype) continue;
    if (b_write)
      LOGI(LOG_DEVICE, "writecmd 0x%.8x, len:%x, senderid:%x, have function", h.RegAddress, h.DataLength, h.DestAdd);
    if (row.func == nullptr)
      LOGI(LOG_DEVICE, b_write ? "Err:writecmd 0x%.8x have no function" : "Err:readcmd 0x%.8x have no function",
           h.RegAddress);
    else
      row.func(p_proto);
    if (row.protocol_protype == 1) return true;
  }
  return false;
}

}  // namespace

int32_t Handle3thHead(const uint8_t* p_data, uint32_t n_len, TrelProtocol3thHead* p_head) {
  if (p_data == nullptr || p_head == nullptr) {
    LOGI(LOG_DEVICE, "ptr is NULL");
    return 0;
  }
  if (n_len < REGISTER_FRAME_MIN_LEN) {
    LOGI(LOG_DEVICE, "length is small:%d", static_cast<int>(n_len));
    return 0;
  }
  if (p_data[0] != 0x55 || p_data[1] != 0xAA) {
    LOGI(LOG_DEVICE, "cmd data head error.");
    return 0;
  }
  memcpy(p_head, p_data, sizeof(*p_head));
  return 1;
}

void parserReturnResponsePacket(DAT_ProtocolTrel* p_proto) {
  TrelProtocol3thHead& h = p_proto->Head3th;
  h.Head0 = 0xAA;
  h.Head1 = 0x55;
  const uint8_t n_source = h.SourceAdd;
  h.SourceAdd = h.DestAdd;
  h.DestAdd = n_source;
  memcpy(p_proto->Buf, &h, sizeof(h));
  p_proto->AckLen = static_cast<uint16_t>(h.DataLength + REGISTER_FRAME_MIN_LEN);
  const uint16_t n_sum = CounterChecksum(p_proto->Buf + 2, p_proto->AckLen - 4u);
  p_proto->Buf[p_proto->AckLen - 2] = n_sum & 0xFF;
  p_proto->Buf[p_proto->AckLen - 1] = n_sum >> 8;
}

bool ReadCtrlHWBasicCfgInfo(uint8_t* p_out, uint16_t n_offset, uint16_t n_len) {
  if (p_out == nullptr || static_cast<uint32_t>(n_offset) + n_len > TREL_BASIC_INFO_LEN) return false;
  char arr_mac[TREL_ENV_BUF_LEN] = {0};
  char arr_sn[TREL_ENV_BUF_LEN] = {0};
  get_sys_env("mac_eth0", arr_mac);
  get_sys_env("sn", arr_sn);
  uint8_t arr_block[TREL_HW_IMAGE_LEN] = {0};
  identity_head(arr_block);
  for (size_t i = 0; i < 8; ++i) arr_block[22 + i] = hex_pair(arr_sn, 2 * i);
  arr_block[31] = _sys_basic_info_hw.refresh_mode;
  arr_block[61] = _sys_basic_info_hw.huge_packet_support & 0xFF;
  for (size_t i = 0; i < 6; ++i) arr_block[62 + i] = hex_pair(arr_mac, 3 * i);
  memcpy(p_out, arr_block + n_offset, n_len);
  return true;
}

int32_t FuncBasicInfoRead(DAT_ProtocolTrel* p_proto) {
  if (p_proto == nullptr) {
    LOGI(LOG_DEVICE, "protocol is NULL");
    return 255;
  }
  TrelProtocol3thHead& h = p_proto->Head3th;
  const uint16_t n_offset = static_cast<uint16_t>(h.RegAddress & 0xFFFF);
  if (h.DestAdd != 0) {
    h.ACK = ERR_F_NOTVALIDCMD;
    h.DataLength = 0;
  } else if (!ReadCtrlHWBasicCfgInfo(p_proto->Buf + TREL_DATA_OFFSET, n_offset, h.DataLength)) {
    LOGI(LOG_DEVICE, "cfg_info == NULL\n");
    h.ACK = ERR_F_NOTVALIDCMD;
    h.DataLength = 0;
  }
  parserReturnResponsePacket(p_proto);
  return 0;
}

namespace {

// A write of n_count identity bytes at n_at of the data, handed to the
// factory tool as text; answered ACK 0 once the tool and sync have run.
int32_t write_identity(DAT_ProtocolTrel* p_proto, size_t n_at, size_t n_count, const char* p_name,
                       const char* p_zero_line, const char* p_tool_line, std::vector<std::string> argv) {
  uint8_t arr_data[TREL_BASIC_INFO_LEN];
  if (p_proto == nullptr || !take_write_data(p_proto, arr_data)) return -1;
  const uint8_t* p = arr_data + n_at;
  char arr_text[32] = {0};
  const bool b_mac = n_count == 6;
  for (size_t i = 0; i < n_count; ++i)
    snprintf(arr_text + strlen(arr_text), sizeof(arr_text) - strlen(arr_text), b_mac && i ? ":%02x" : "%02x", p[i]);
  LOGI(LOG_DEVICE, "%s: %s\n", p_name, arr_text);
  bool b_zero = true;
  for (size_t i = 0; i < n_count; ++i) b_zero = b_zero && p[i] == 0;
  if (b_zero) {
    LOGI(LOG_DEVICE, "%s", p_zero_line);
    return -1;
  }
  LOGI(LOG_DEVICE, "%s", p_tool_line);
  argv.push_back(arr_text);
  run_factory_tool(argv);
  answer_empty(p_proto, ERR_F_ACKOK);
  shell_run({"sync"});
  return 0;
}

}  // namespace

// The serial number: data bytes 22 to 29, as in the block.
int32_t FuncBasicInfoWrite(DAT_ProtocolTrel* p_proto) {
  return write_identity(p_proto, 22, 8, "SN", "SN is null", "fw_setenv SN", {k_cu_test, "set_sn", "100"});
}

// The MAC: data bytes 1 to 6 (byte 0 is the block's A8 mark).
int32_t FuncBasicMacWrite(DAT_ProtocolTrel* p_proto) {
  return write_identity(p_proto, 1, 6, "MAC", "mac is null", "fw_setenv mac", {k_cu_test, "set_mac", "100", "0"});
}

int32_t ReadReqCommandAnalysis3rd(DAT_ProtocolTrel* p_proto) {
  if (dispatch(protocol3rdprocessor_read, p_proto, false)) return 0;
  TrelProtocol3thHead& h = p_proto->Head3th;
  if (h.DataLength == 0) return 0;
  if ((h.RegAddress >> 24) != 0) {
    answer_empty(p_proto, ERR_F_NOTVALIDCMD);
    return 0;
  }
  if (h.DataLength > TREL_FALLBACK_DATA_MAX) return 0;
  uint8_t* p_out = p_proto->Buf + TREL_DATA_OFFSET;
  const uint32_t n_len = h.DataLength;
  const uint8_t k_a8 = _sys_basic_info_hw.huge_packet_support & 0xFF;
  const uint8_t arr_max[2] = {static_cast<uint8_t>(_sys_basic_info_hw.packet_max_len & 0xFF),
                              static_cast<uint8_t>(_sys_basic_info_hw.packet_max_len >> 8)};
  switch (h.RegAddress & 0xFFFFFF) {
    case 0x00: ReadHWBasicCfgInfo(p_out, n_len); break;
    case 0x02: ReadHWModelId(p_out, n_len); break;
    case 0x06: put_bytes(p_out, n_len, &k_a8, 1, false); break;
    case 0x07: put_bytes(p_out, n_len, arr_max, 2, false); break;
    case 0x16: ReadHWSn(p_out, n_len); break;
    case 0x3D: ReadHWMac(p_out, n_len); break;
    default: return 0;
  }
  h.ACK = ERR_F_ACKOK;
  parserReturnResponsePacket(p_proto);
  return 0;
}

int32_t WriteReqCommandAnalysis3rd(DAT_ProtocolTrel* p_proto) {
  if (dispatch(protocol3rdprocessor_write, p_proto, true)) return 0;
  TrelProtocol3thHead& h = p_proto->Head3th;
  switch (h.RegAddress >> 16) {
    case 0x0000:
      if (h.RegAddress == 0x00) {
        FuncBasicInfoWrite(p_proto);
      } else if (h.RegAddress == 0x3D) {
        FuncBasicMacWrite(p_proto);
      } else {
        LOGI(LOG_DEVICE, "sendto data len %d\n", p_proto->buflen);
        answer_empty(p_proto, ERR_F_NOTVALIDCMD);
      }
      break;
    case 0x0100:
      if (!(h.RegAddress == 0x01000000 && h.DataLength == 1)) LOGI(LOG_DEVICE, "sendto data len %d\n", p_proto->buflen);
      answer_empty(p_proto, ERR_F_ACKOK);
      break;
    default:
      LOGI(LOG_DEVICE, "sendto data len %d\n", p_proto->buflen);
      answer_empty(p_proto, ERR_F_ACKOK);
      break;
  }
  return 0;
}

int32_t DAT_ProtocolTrelProcess(void* p_server, int32_t n_connfd, uint8_t* p_data, uint32_t n_len) {
  if (p_server == nullptr) return 1;
  DAT_ProtocolTrel st_proto;
  memset(&st_proto, 0, sizeof(st_proto));
  if (Handle3thHead(p_data, n_len, &st_proto.Head3th) != 1) return 1;
  st_proto.Buf = p_data;
  st_proto.buflen = static_cast<uint16_t>(n_len > 0xFFFF ? 0xFFFF : n_len);
  if (st_proto.Head3th.Code == 1)
    WriteReqCommandAnalysis3rd(&st_proto);
  else if (st_proto.Head3th.Code == 0)
    ReadReqCommandAnalysis3rd(&st_proto);
  if (st_proto.AckLen == 0) return 1;
  MIO_TCPServer* p_tcp = static_cast<MIO_TCPServer*>(p_server);
  return p_tcp->SendData(p_tcp, n_connfd, st_proto.Buf, st_proto.AckLen);
}
