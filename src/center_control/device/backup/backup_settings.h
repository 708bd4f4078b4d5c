// The redundancy settings a unit can make a pair with: what device_mode_set
// reads and refuses before it changes anything, whether a post changes the
// stored settings at all, and why stored settings do not fit the unit. No
// I/O here: the route and the start-up feed it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct device_mode_stru_t;

// Dotted IPv4 text; with p_host, the address as a 32-bit number
// (192.168.0.1 is 0xC0A80001).
bool backup_dotted_ipv4(const std::string& str_ip, uint32_t* p_host = nullptr);

// The peer of a unit whose own address is str_own: the master's address
// when the own address is the backup's, else the backup's.
std::string backup_peer_of(const std::string& str_own, const std::string& str_master, const std::string& str_backup);

struct backup_settings_t {
  uint8_t n_flag = 0;  // "isEnable", its low 8 bits
  uint8_t n_mode = 0;  // the configured role as stored: 0 master, 1 backup
  std::string str_master, str_backup;
};

// The stored settings of a mode record (the configured role as the
// settings store it: a master held for the hand-back still reads 0).
backup_settings_t backup_settings_of(const device_mode_stru_t& m);

// Why enabled settings cannot make a pair on a unit whose network list
// holds own_ips (entry 0 is the own address, the port the link uses): ""
// when they can, or when redundancy is off.
std::string backup_settings_misfit(const backup_settings_t& st, const std::vector<std::string>& own_ips);

// A device_mode_set body read against the stored settings.
struct backup_settings_post_t {
  int32_t n_code = 0;      // 0, -5, -18
  std::string str_why;     // with -5, for the log
  int n_items = 0;         // the list's length
  bool b_empty = false;    // an empty list: reads nothing
  bool b_enable = false;   // "isEnable" 1: mode and addresses read
  bool b_same = false;     // the stored settings: nothing is to change
  bool b_keep_marks = false;  // a change that keeps the peer (and so the marks)
  backup_settings_t st;    // the settings it asks for
};
backup_settings_post_t backup_settings_read(const std::string& str_body, const backup_settings_t& st_stored,
                                            const std::vector<std::string>& own_ips);
