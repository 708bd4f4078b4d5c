// The redundancy settings: the checks of device_mode_set and of the stored
// settings, and the comparison with what is stored.
#include "device/backup/backup_settings.h"

#include <arpa/inet.h>

#include <algorithm>

#include "cJSON.h"
#include "device/backup/backup.h"
#include "mio_json.h"

namespace {

uint8_t low_byte(const cJSON* p_item) {
  return static_cast<uint8_t>(static_cast<uint32_t>(mio_json_number_clamp(p_item, INT32_MIN, INT32_MAX, 0)) & 0xffu);
}

}  // namespace

bool backup_dotted_ipv4(const std::string& str_ip, uint32_t* p_host) {
  in_addr st{};
  if (inet_pton(AF_INET, str_ip.c_str(), &st) != 1) return false;
  if (p_host) *p_host = ntohl(st.s_addr);
  return true;
}

std::string backup_peer_of(const std::string& str_own, const std::string& str_master, const std::string& str_backup) {
  return str_own == str_backup ? str_master : str_backup;
}

backup_settings_t backup_settings_of(const device_mode_stru_t& m) {
  backup_settings_t st;
  st.n_flag = m.n_mode_flag;
  st.n_mode = m.n_set_mode;
  st.str_master = m.master_ip();
  st.str_backup = m.backup_ip();
  return st;
}

std::string backup_settings_misfit(const backup_settings_t& st, const std::vector<std::string>& own_ips) {
  if (st.n_flag != 1) return "";
  if (st.n_mode > 1) return "the mode is neither 0 (master) nor 1 (backup)";
  if (!backup_dotted_ipv4(st.str_master) || !backup_dotted_ipv4(st.str_backup))
    return "an address is no dotted IPv4 text";
  if (own_ips.empty() || own_ips[0].empty()) return "the unit has no own address (its network list is empty)";
  const std::string& str_own = own_ips[0];
  if (str_own != st.str_master && str_own != st.str_backup)
    return "the own address " + str_own + " is neither the masterIp nor the backupIp";
  // A typing error that names the unit twice: it would answer its own
  // heartbeats and never take over.
  const std::string str_peer = backup_peer_of(str_own, st.str_master, st.str_backup);
  if (std::find(own_ips.begin(), own_ips.end(), str_peer) != own_ips.end())
    return "the peer's address " + str_peer + " is one of this unit's own";
  if (str_own == st.str_master && st.n_mode != 0) return "the own address is the masterIp but the mode is not 0";
  if (str_own == st.str_backup && st.n_mode != 1) return "the own address is the backupIp but the mode is not 1";
  return "";
}

backup_settings_post_t backup_settings_read(const std::string& str_body, const backup_settings_t& st_stored,
                                            const std::vector<std::string>& own_ips) {
  backup_settings_post_t o;
  o.st = st_stored;
  mio_json_ptr p_body(cJSON_Parse(str_body.c_str()));
  if (!p_body) {
    o.n_code = -5;
    o.str_why = "the body is no JSON";
    return o;
  }
  if (!cJSON_IsArray(p_body.get())) {
    o.n_code = -18;
    return o;
  }
  o.n_items = cJSON_GetArraySize(p_body.get());
  const cJSON* p_item = cJSON_GetArrayItem(p_body.get(), 0);
  if (!p_item) {
    o.b_empty = true;
    return o;
  }
  // Every key is checked before anything changes. Keys match in any letter
  // case, as the platform's lookup matches them.
  const cJSON* p_enable = cJSON_GetObjectItem(p_item, "isEnable");
  if (!cJSON_IsNumber(p_enable)) {
    o.n_code = -5;
    o.str_why = "no \"isEnable\"";
    return o;
  }
  // Only the low 8 bits are kept, and only 0 and 1 mean anything: another
  // flag would hold nothing, refuse nothing and mirror nothing.
  o.st.n_flag = low_byte(p_enable);
  if (o.st.n_flag > 1) {
    o.n_code = -5;
    o.str_why = "\"isEnable\" is neither 0 nor 1 (its low 8 bits)";
    o.st.n_flag = st_stored.n_flag;
    return o;
  }
  o.b_enable = o.st.n_flag == 1;
  if (o.b_enable) {
    const cJSON* p_mode = cJSON_GetObjectItem(p_item, "mode");
    const cJSON* p_master = cJSON_GetObjectItem(p_item, "masterIp");
    const cJSON* p_backup = cJSON_GetObjectItem(p_item, "backupIp");
    // The addresses become datagram targets and a URL host.
    if (!cJSON_IsNumber(p_mode) || !cJSON_IsString(p_master) || !cJSON_IsString(p_backup)) {
      o.n_code = -5;
      o.str_why = "\"mode\", \"masterIp\" or \"backupIp\" missing or of the wrong type";
      return o;
    }
    if (!mio_json_isinteger_in(p_mode, 0, 1)) {
      o.n_code = -5;
      o.str_why = "the mode is neither 0 (master) nor 1 (backup)";
      return o;
    }
    o.st.n_mode = low_byte(p_mode);
    o.st.str_master = p_master->valuestring;
    o.st.str_backup = p_backup->valuestring;
    o.str_why = backup_settings_misfit(o.st, own_ips);
    // A loopback peer never answers from another unit: the link would take
    // datagrams from it only, and both units would drive. (Stored settings
    // are not judged so: the loop tests run their units on loopback.)
    uint32_t n_peer = 0;
    const std::string str_peer = o.str_why.empty() ? backup_peer_of(own_ips[0], o.st.str_master, o.st.str_backup) : "";
    if (o.str_why.empty() && backup_dotted_ipv4(str_peer, &n_peer) && (n_peer >> 24) == 127)
      o.str_why = "the peer's address " + str_peer + " is a loopback address";
    if (!o.str_why.empty()) {
      o.n_code = -5;
      return o;
    }
  }
  o.b_same = o.st.n_flag == st_stored.n_flag && o.st.n_mode == st_stored.n_mode &&
             o.st.str_master == st_stored.str_master && o.st.str_backup == st_stored.str_backup;
  // The marks are about the peer: they stay while it does (a change of
  // role too), and go with it or with redundancy.
  const std::string str_own = own_ips.empty() ? std::string() : own_ips[0];
  o.b_keep_marks = st_stored.n_flag == 1 && o.st.n_flag == 1 &&
                   backup_peer_of(str_own, st_stored.str_master, st_stored.str_backup) ==
                       backup_peer_of(str_own, o.st.str_master, o.st.str_backup);
  return o;
}
