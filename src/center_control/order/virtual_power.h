// PC power control (virtual_power_ctl_device.cpp): Wake-on-LAN and network
// commands through the device-control process, and the ICMP echo that
// tells whether a PC is on.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// One power action as a SOCKET_NET_SEND request from the unit's network
// port: (1, 0) the magic packet for the MAC in str_args to UDP
// 255.255.255.255:9, (1, 1) "start", (0, 0) "stop" and (2, 1) "restart" to
// TCP str_args:3000, (0, 1) "pcoff" to TCP str_args:9000; the SDK's result,
// or -2 for another combination (nothing sent).
int32_t virtual_power_control(const std::string& str_args, uint8_t n_cmd_type, uint8_t n_control_type);

// Appends the 102-byte magic packet for the MAC text ("aa:bb:..." or, with
// a "-", "aa-bb-..."; fields not parsed stay 0); -3 without p_data.
int32_t get_power_magic_pack(const std::string& str_mac, std::string* p_data);
int32_t virtual_power_magic_pack(const std::string& str_mac, std::string* p_data);

// One ICMP echo to str_ip, at most 1 s: *p_state 1 when the target answered,
// else 0 (a text that is not an IPv4 address is never sent to). -5 without
// p_state, -18 when no ICMP socket can be opened (state left alone).
int32_t get_device_state_ping(uint8_t* p_state, const std::string& str_ip);

// Tests replace the echo (null: the real one).
typedef int32_t (*virtual_power_pinger_t)(uint8_t* p_state, const std::string& str_ip);
void virtual_power_set_pinger(virtual_power_pinger_t p_fn);

// Whether a received ICMP datagram is the echo reply to our request: from
// n_target (network order), type 0, with our id and sequence. With
// b_ip_header the datagram starts with its IPv4 header (raw sockets).
bool virtual_power_echo_matches(const uint8_t* p_data, size_t n_len, bool b_ip_header, uint32_t n_from,
                                uint32_t n_target, uint16_t n_id, uint16_t n_seq);
