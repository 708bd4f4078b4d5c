// Test hook of the redundancy, only with CTRLHUB_TEST_HOOKS=1: a seqpacket
// socket "<board root>/tmp/ctrlhub_backup_hook", one text command per
// message, one JSON object per answer. It shows the mode record, sends on
// the link, injects packing and pull failures, replaces the pull's process
// end, raises the monitor list's removal flag and makes file writes fail.
#include <cerrno>
#include <atomic>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "cJSON.h"
#include "device/backup/backup.h"
#include "device/device.h"
#include "mio_json.h"
#include "order/order.h"
#include "test_hooks.h"
#include "trigger_event/rule_var.h"

namespace {

std::atomic<int> g_n_ends{0};

void record_end() { g_n_ends++; }

ssize_t failing_write(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

std::string hook_command(const std::string& str_line) {
  std::istringstream in(str_line);
  std::string str_cmd;
  in >> str_cmd;
  device_mode_data_t& m = Device::get_instance()->st_mode_data;
  mio_json_ptr p_out(cJSON_CreateObject());
  cJSON* p = p_out.get();
  int n_ret = 0;
  if (str_cmd == "state") {
    cJSON_AddNumberToObject(p, "n_mode_flag", m.n_mode_flag.load());
    cJSON_AddNumberToObject(p, "n_device_mode", m.n_device_mode.load());
    cJSON_AddNumberToObject(p, "n_current_real_mode", m.n_current_real_mode.load());
    cJSON_AddNumberToObject(p, "n_connect_state", m.n_connect_state.load());
    cJSON_AddNumberToObject(p, "n_recv_create_flag", m.n_recv_create_flag.load());
    cJSON_AddNumberToObject(p, "n_self_count", static_cast<double>(m.n_self_count.load()));
    cJSON_AddNumberToObject(p, "n_other_count", static_cast<double>(m.n_other_count.load()));
    cJSON_AddStringToObject(p, "masterIp", m.master_ip().c_str());
    cJSON_AddStringToObject(p, "backupIp", m.backup_ip().c_str());
    cJSON_AddStringToObject(p, "peer", backup_peer_ip().c_str());
    cJSON_AddNumberToObject(p, "heartbeat_fd", m.n_heartbeat_fd.load());
    cJSON_AddNumberToObject(p, "sync_fd", m.n_sync_fd.load());
    cJSON_AddNumberToObject(p, "ends", g_n_ends.load());
    cJSON_AddNumberToObject(p, "hold", m.n_hold.load());
    cJSON_AddNumberToObject(p, "acting_backup", m.acting_backup() ? 1 : 0);
    // -1 while the peer has not told its acting role.
    const uint8_t n_peer_real = m.n_peer_real_mode.load();
    cJSON_AddNumberToObject(p, "peer_real_mode", n_peer_real == BACKUP_ROLE_UNKNOWN ? -1 : n_peer_real);
    const uint8_t n_peer_set = m.n_peer_set_mode.load();
    cJSON_AddNumberToObject(p, "peer_set_mode", n_peer_set == BACKUP_ROLE_UNKNOWN ? -1 : n_peer_set);
    cJSON_AddNumberToObject(p, "wait_flag", m.n_wait_timeline_flag.load());
    cJSON_AddNumberToObject(p, "behind", m.st_mark.n_marked.load());
    cJSON_AddNumberToObject(p, "peer_behind", m.n_peer_behind.load());
    cJSON_AddNumberToObject(p, "writes", static_cast<double>(m.st_mark.n_writes.load()));
    cJSON_AddNumberToObject(p, "retry_owed", m.n_retry_owed.load());
    cJSON_AddNumberToObject(p, "set_mode", m.n_set_mode.load());
    cJSON_AddNumberToObject(p, "pulling", m.n_pulling.load());
    cJSON_AddNumberToObject(p, "behind_at", static_cast<double>(m.st_mark.n_at.load()));
    cJSON_AddNumberToObject(p, "behind_id", static_cast<double>(m.st_mark.n_id.load()));
    // The ages (ms, -1 unknown) the decision compares, this unit's mark's
    // and the peer's, and whether the peer tells its age.
    const int64_t n_mono = static_cast<int64_t>(backup_link_now_ms());
    cJSON_AddNumberToObject(p, "behind_age", static_cast<double>(m.st_mark.age(n_mono)));
    cJSON_AddNumberToObject(p, "peer_behind_age", static_cast<double>(backup_stamp_age(m.n_peer_behind_stamp, n_mono)));
    cJSON_AddNumberToObject(p, "peer_tells_age", m.n_peer_tells_age.load());
    cJSON_AddNumberToObject(p, "took", static_cast<double>(m.st_mark.n_took.load()));
    cJSON_AddNumberToObject(p, "owed", m.st_mark.n_owed.load());
    cJSON_AddNumberToObject(p, "pull_for", static_cast<double>(m.st_mark.n_pull_for.load()));
    cJSON_AddNumberToObject(p, "pull_installed", m.st_mark.n_pull_installed.load());
    cJSON_AddNumberToObject(p, "unshared", m.st_mark.n_unshared.load());
    cJSON_AddStringToObject(p, "replaced", backup_replaced().c_str());
  } else if (str_cmd == "send" || str_cmd == "send_heartbeat") {
    // send <uri> [body]: one request to the peer, its result and reply.
    std::string str_uri, str_body;
    in >> str_uri;
    std::getline(in, str_body);
    if (!str_body.empty() && str_body[0] == ' ') str_body.erase(0, 1);
    std::vector<int8_t> reply(BACKUP_BUF_LEN + 1, 0);
    const auto* p_data = reinterpret_cast<const int8_t*>(str_body.data());
    const uint32_t n_len = static_cast<uint32_t>(str_body.size());
    n_ret = str_cmd == "send" ? Device::backup_sync_send(p_data, n_len, str_uri, reply.data())
                              : Device::backup_heartbeat_send(p_data, n_len, str_uri, reply.data());
    const size_t n_reply = n_ret > 0 ? static_cast<size_t>(n_ret) : 0;
    cJSON_AddStringToObject(p, "reply", std::string(reinterpret_cast<const char*>(reply.data()), n_reply).c_str());
  } else if (str_cmd == "pack_fault" || str_cmd == "pull_fault") {
    std::string str_step;
    in >> str_step;
    if (str_cmd == "pack_fault") backup_set_pack_fault(str_step);
    else backup_set_pull_fault(str_step);
  } else if (str_cmd == "end_hook") {
    backup_set_end_hook(record_end);
  } else if (str_cmd == "pull") {
    n_ret = device_conf_file_sync_process();
  } else if (str_cmd == "monitor_flag") {
    int n_flag = 0;
    in >> n_flag;
    g_monitor_list_operation_flag = static_cast<uint8_t>(n_flag);
  } else if (str_cmd == "variables") {
    cJSON* p_list = cJSON_AddArrayToObject(p, "variables");
    pthread_mutex_lock(&g_conditional_variable_list_operation_lock);
    for (const conditional_variable_t& v : g_conditional_variable_list) {
      cJSON* p_v = cJSON_CreateObject();
      cJSON_AddStringToObject(p_v, "deviceId", v.str_vi_device_id.c_str());
      cJSON_AddNumberToObject(p_v, "cmd_type", v.n_cmd_type);
      cJSON_AddNumberToObject(p_v, "cmd_id", v.n_cmd_id);
      cJSON_AddNumberToObject(p_v, "type", v.st_data.e_type);
      cJSON_AddNumberToObject(p_v, "n_date", v.st_data.n_date);
      cJSON_AddNumberToObject(p_v, "f_data", v.st_data.f_data);
      cJSON_AddStringToObject(p_v, "str_data", v.st_data.str_data.c_str());
      cJSON_AddItemToArray(p_list, p_v);
    }
    pthread_mutex_unlock(&g_conditional_variable_list_operation_lock);
  } else if (str_cmd == "monitor") {
    cJSON* p_list = cJSON_AddArrayToObject(p, "monitor");
    for (order_monitor_entry_t& e : order_monitor_entries_collect()) {
      cJSON* p_e = cJSON_CreateObject();
      cJSON_AddStringToObject(p_e, "deviceId", e.str_vi.c_str());
      cJSON_AddNumberToObject(p_e, "state", e.e_state);
      cJSON_AddItemToObject(p_e, "data", e.p_data);
      cJSON_AddItemToArray(p_list, p_e);
    }
  } else if (str_cmd == "write_fail") {
    // write_fail 1|0: the persistence's file writes fail (disk full).
    int n_on = 0;
    in >> n_on;
    Control_Module::set_file_write_hook(n_on ? failing_write : nullptr);
  } else if (str_cmd == "report_mode") {
    n_ret = Device::report_device_mode();
  } else {
    n_ret = -1;
  }
  cJSON_AddNumberToObject(p, "ret", n_ret);
  mio_json_text p_text(cJSON_PrintUnformatted(p));
  return p_text ? p_text.get() : "{}";
}

void hook_serve(int n_fd) { test_hook_serve_text(n_fd, 70000, hook_command); }

}  // namespace

void backup_test_hook_start() {
  if (!test_hooks_enabled()) return;
  std::thread(test_hook_listen, "/tmp/ctrlhub_backup_hook", hook_serve).detach();
}
