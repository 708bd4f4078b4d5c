// Board variables: the board's named text store, read and written only
// through its tool "/usr/bin/sysconfig" (run from an argument vector, never
// a shell line, so no name or value can change what runs).
#pragma once
#include <cstddef>
#include <cstdint>

#define SYS_ENV_ERR (-81)
// Size of a caller's result buffer: the value without its line end, at most
// SYS_ENV_VALUE_MAX characters, and the terminator.
#define SYS_ENV_BUF_LEN 255
#define SYS_ENV_VALUE_MAX 253

// Reads a variable: 0 with the value's first line (no line end) in p_value,
// or -81 when the tool cannot run, prints nothing (p_value untouched) or
// answers "The variable was not found." (that text left in p_value).
int32_t get_sys_env(const char* p_name, char* p_value);
// Stores a variable (name and value one argument each): 0 once the tool ran,
// whatever it answered; -81 when it could not be started.
int32_t set_sys_env(const char* p_name, const char* p_value);
// The board's store takes a name and a value of at most this many
// characters together.
#define SYS_ENV_PAIR_MAX 230
// True when set_sys_env can store this value under this name and it reads
// back the same (no line end).
bool sys_env_fits(const char* p_name, const char* p_value);
// Cuts the text at its last newline, then at its last carriage return.
char* chomp(char* p_text);

// ---- LAN search responder (raw Ethernet, ethertype 0x0806) ----
// A request is a 42-byte Ethernet and ARP part with an SDK frame at byte 42;
// the unit answers search (0x10001) and network information (0x10002) with
// a 1024-byte frame of the same shape to the requester's MAC, through eth0.

#define QUORVEL_ETHERTYPE 0x0806
#define QUORVEL_FRAME_LEN 1024
#define QUORVEL_MIN_LEN 82            // the Ethernet and ARP part, an empty SDK frame
#define QUORVEL_SDK_OFFSET 42
#define QUORVEL_DATA_OFFSET 82
#define QUORVEL_JSON_BUF_LEN 512
#define QUORVEL_CMD_SEARCH 0x10001
#define QUORVEL_CMD_NETINFO 0x10002
#define QUORVEL_MODEL_ID 29214

typedef struct quorvel_net_info_stru_t {
  int32_t devDHCP;
  char devGateWay[50];
  char devIP[50];
  char devMAC[50];
  char devSubNetMask[50];
} quorvel_net_info_t;

// Value readers: each fills p_out (a field of n_size bytes, cut to fit) and
// returns 0. The network ones take eth0's entry of the network list when
// there is one, else the board variable; n_port is unused.
int32_t get_ip_data(char* p_out, size_t n_size, int32_t n_port);
int32_t get_netmask_data(char* p_out, size_t n_size, int32_t n_port);
int32_t get_gateway_data(char* p_out, size_t n_size, int32_t n_port);
int32_t get_mac_data(char* p_out, size_t n_size);
int32_t get_sn_data(char* p_out, size_t n_size);
int32_t get_devtype_data(uint32_t* p_model_id);

// Fill the reply's JSON data, lengths and checksums: 1 done, 0 failed.
int32_t device_search_ack(uint8_t* p_reply, const char* p_sn);
int32_t device_get_netinfo_ack(uint8_t* p_reply, quorvel_net_info_t st_info);
// The 1024-byte reply laid out for a request (fixed bytes only): the
// requester's MAC, the unit's MAC and IPv4 address.
void quorvel_reply_base(uint8_t* p_reply, const uint8_t* p_request, const char* p_mac, const char* p_ip);
// Whether a received frame of n_len bytes is a request to answer (its
// checksums logged when wrong).
bool quorvel_request_valid(const uint8_t* p_frame, size_t n_len);
