// Media player, TCP variant (media_device.cpp): 24-byte framed commands,
// each answered by the player, a register exchange that logs the player in
// with its serial number, and the UDP query that learns that number. No
// model row installs it; its functions fill a row for model 0xF00203.
#pragma once
#include <cstdint>
#include <string>

#include "order/order.h"

#pragma pack(push, 1)
// Every multi-byte field little-endian on the wire.
typedef struct qrx_head_data_stru_t {
  uint32_t Flag;
  uint32_t Sequence;
  uint16_t Type;
  uint16_t Arg1;
  uint8_t Arg2_Action;
  uint8_t Arg2_Type;
  uint16_t Arg2_Param;
  uint32_t Length;
  uint16_t Reserved;
} qrx_head_data_t;

typedef struct qrx_data_stru_t {
  qrx_head_data_t st_head_data;
  uint16_t Checksum;
} qrx_data_t;
#pragma pack(pop)
static_assert(sizeof(qrx_head_data_t) == 22, "qrx header is 22 bytes");
static_assert(sizeof(qrx_data_t) == 24, "qrx frame header is 24 bytes");

constexpr uint32_t QRX_FLAG = 0x5452454C;
constexpr uint16_t QRX_TYPE_COMMAND = 0x5251;
constexpr uint16_t QRX_TYPE_QUERY = 0x8855;
constexpr uint16_t QRX_ARG1_QUERY = 0x0081;
constexpr uint16_t QRX_QUERY_LOCAL_PORT = 16600;
constexpr uint16_t QRX_QUERY_PLAYER_PORT = 16601;
// The model whose row the variant is made for.
constexpr uint32_t QRX_MODEL_ID = 0xF00203;
// Command id of the register (login) exchange.
constexpr uint32_t QRX_CMD_REGISTER = 21;

// Row functions.
int32_t pack_send_data_media_func1(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index);
int32_t get_data_process_media_func1(send_pack_data_t* p_pack, cJSON* p_params);
int32_t unpack_process_media_func1(send_pack_iter_t p_send, recv_pack_iter_t p_recv);
int32_t device_monitor_process_order_media_func1(device_bind_iter_t it, uint32_t n_operate_type);
int32_t device_state_monitor_process_media_func1(device_bind_iter_t it, uint32_t n_index);

// One register exchange, waited for (300 ms): 0 when the packet ended
// before its deadline, -4001 when not, or the build's or queue's code.
int32_t qrx310k_register_func(std::string str_vi_device_id, uint32_t n_device_id, order_pack_type_e e_type,
                              std::string str_sn);
// The UDP serial-number query from local port 16600 on "eth0": 24 (the
// bytes sent) with *p_sn filled, or -4000, -4002, -5.
int32_t get_device_sn_info_func1(std::string str_ip, std::string* p_sn);
// Computes and stores Checksum (16-bit sum of the 22 header bytes); 0.
int32_t media_pack_check_sum(qrx_data_t* p_data);
// The bytes 0x20 to 0x7E of text, in order.
std::string removeInvisibleChars(const std::string& str_text);

// The login of the register body: the bound player's own user name and
// password when its binding gave them, else the unit's setting.
const char* media_login_default_user();
const char* media_login_default_password();
