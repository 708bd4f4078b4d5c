// The mirror of operator requests to the peer, shared by the HTTP server and
// the cloud link, and the mark for a peer that missed a write.
//
// A write the peer did not get (a body over one datagram, a mirror that
// timed out, one sent while the peer pulled or restarted, or while it was
// not there) would stay missing for good: the counters do not change, so
// nothing pulls. The unit in charge, in either role, marks its peer with
// the time of the latest such write; the mark is stored beside the
// settings before the write is answered, so a restart or a power loss keeps
// it, and travels in the heartbeat, which makes the peer pull. It clears
// once the peer says it installed a packing that held it.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "board_root.h"
#include "cJSON.h"
#include "control_module.h"
#include "device/backup/backup.h"
#include "device/device.h"
#include "http/route_table.h"
#include "mio_json.h"
#include "sdk_log.h"

namespace {

device_mode_data_t& mode() { return Device::get_instance()->st_mode_data; }

// A route the peer finds by its code: the requests it can run.
bool peer_route(const std::string& str_uri) {
  uint32_t n_tag = 0;
  return get_table_tag(str_uri, &n_tag) == 0 && n_tag != ROUTE_TAG_NONE;
}

// One writer of the mark's file at a time; each change and its store go
// together, so the file ends with the last change made.
std::mutex g_mark_lock;
std::string g_replaced;  // under g_mark_lock

void mark_store() {
  const backup_mark_t& st = mode().st_mark;
  mio_json_ptr p_obj(cJSON_CreateObject());
  if (!p_obj) return;
  cJSON* p = p_obj.get();
  cJSON_AddNumberToObject(p, "behind", st.marked() ? 1 : 0);
  cJSON_AddNumberToObject(p, "behindAt", static_cast<double>(st.n_at.load()));
  cJSON_AddNumberToObject(p, "behindId", static_cast<double>(st.n_id.load()));
  cJSON_AddNumberToObject(p, "owed", st.n_owed.load() == 1 ? 1 : 0);
  cJSON_AddNumberToObject(p, "markPullAt", static_cast<double>(st.n_mark_pull_at.load()));
  cJSON_AddNumberToObject(p, "pullFor", static_cast<double>(st.n_pull_for.load()));
  cJSON_AddNumberToObject(p, "pullInstalled", st.n_pull_installed.load());
  cJSON_AddNumberToObject(p, "took", static_cast<double>(st.n_took.load()));
  cJSON_AddStringToObject(p, "replaced", g_replaced.c_str());
  mio_json_text p_text(cJSON_PrintUnformatted(p));
  const int n = p_text ? Device::get_instance()->write_text_to_file(p_text.get(), strlen(p_text.get()), BACKUP_MARK_PATH)
                       : -5;
  if (n != 0) LOGE(LOG_CENTRAL_CTRL, "mark for the peer not stored (%d)", n);
}

uint64_t number_of(const cJSON* p_json, const char* p_key, double f_default) {
  const cJSON* p = cJSON_GetObjectItemCaseSensitive(p_json, p_key);
  const double f = cJSON_IsNumber(p) ? p->valuedouble : f_default;
  return f > 0 ? static_cast<uint64_t>(f) : 0;
}

}  // namespace

uint64_t backup_wall_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

void backup_mark_change(bool b_on, const char* p_why) {
  std::lock_guard<std::mutex> g(g_mark_lock);
  backup_mark_t& st = mode().st_mark;
  if (b_on) {
    const bool b_new = !st.marked();
    st.miss(backup_wall_ms(), static_cast<int64_t>(backup_link_now_ms()));
    mark_store();
    if (b_new) LOGI(LOG_CENTRAL_CTRL, "peer behind: %s", p_why);
    return;
  }
  if (!st.set(false)) return;
  mark_store();
  LOGI(LOG_CENTRAL_CTRL, "peer behind mark cleared: %s", p_why);
}

void backup_mark_taken(uint64_t n_peer_took) {
  std::lock_guard<std::mutex> g(g_mark_lock);
  backup_mark_t& st = mode().st_mark;
  // Checked under the lock: a write missed meanwhile has moved the id on.
  if (!st.taken(n_peer_took) || !st.set(false)) return;
  mark_store();
  LOGI(LOG_CENTRAL_CTRL, "peer behind mark cleared: the peer installed a packing that held its writes");
}

void backup_owed_change(bool b_on) {
  std::lock_guard<std::mutex> g(g_mark_lock);
  if (mode().st_mark.n_owed.exchange(b_on ? 1 : 0) == (b_on ? 1 : 0)) return;
  mark_store();
}

void backup_pull_begins(bool b_mark, bool b_owed, uint64_t n_for) {
  std::lock_guard<std::mutex> g(g_mark_lock);
  mode().st_mark.pull_begins(b_mark, b_owed, n_for, backup_wall_ms());
  mark_store();
}

void backup_pull_for_drop() {
  std::lock_guard<std::mutex> g(g_mark_lock);
  if (mode().st_mark.pull_for_drop()) mark_store();
}

void backup_pull_started_on() {
  std::lock_guard<std::mutex> g(g_mark_lock);
  if (mode().st_mark.started_on()) mark_store();
}

void backup_pull_installed(uint64_t n_peer_id, const std::string& str_kept) {
  std::lock_guard<std::mutex> g(g_mark_lock);
  mode().st_mark.installed(static_cast<int64_t>(mode().n_other_count.load()), n_peer_id);
  if (!str_kept.empty()) g_replaced = str_kept;
  mark_store();
}

void backup_marks_drop(const char* p_why) {
  std::lock_guard<std::mutex> g(g_mark_lock);
  backup_mark_t& st = mode().st_mark;
  const bool b_marked = st.marked(), b_owed = st.n_owed.load() == 1;
  // The pull bookkeeping goes too: it is about that peer.
  st.drop();
  mark_store();
  if (!b_marked && !b_owed) return;
  LOGE(LOG_CENTRAL_CTRL, "%s: %s dropped", p_why,
       b_marked && b_owed ? "the mark for writes the peer missed and the pull owed for the peer's writes are"
       : b_marked         ? "the mark for writes the peer missed is"
                          : "the pull owed for the peer's writes is");
}

void backup_replaced_clear() {
  std::lock_guard<std::mutex> g(g_mark_lock);
  if (g_replaced.empty()) return;
  g_replaced.clear();
  mark_store();
}

std::string backup_replaced() {
  std::lock_guard<std::mutex> g(g_mark_lock);
  return g_replaced;
}

void backup_mark_load() {
  std::lock_guard<std::mutex> g(g_mark_lock);
  backup_mark_t& st = mode().st_mark;
  struct stat st_file;
  const bool b_there = stat(board_path(BACKUP_MARK_PATH).c_str(), &st_file) == 0;
  mio_json_ptr p_json(Device::get_instance()->read_data_from_json(BACKUP_MARK_PATH, nullptr, nullptr, 0,
                                                                  json_shape_object));
  if (!p_json) {
    st.drop();
    g_replaced.clear();
    if (b_there) {
      // The peer may lack writes of this unit: one pull too many is the
      // cheaper fault.
      st.unknown(backup_wall_ms());
      LOGE(LOG_CENTRAL_CTRL, "mark for the peer unreadable: read as marked");
      mark_store();
    }
    return;
  }
  const cJSON* p = p_json.get();
  const cJSON* p_replaced = cJSON_GetObjectItemCaseSensitive(p, "replaced");
  st.n_marked = number_of(p, "behind", 0) == 1 ? 1 : 0;
  st.n_at = st.marked() ? number_of(p, "behindAt", 0) : 0;
  // A mark stored before it had an id gets one now.
  st.n_id = number_of(p, "behindId", 0);
  if (st.marked() && st.n_id == 0) st.n_id = std::max<uint64_t>(st.n_at.load(), backup_wall_ms());
  st.n_owed = number_of(p, "owed", 0) == 1 ? 1 : 0;
  st.n_mark_pull_at = number_of(p, "markPullAt", 0);
  const cJSON* p_for = cJSON_GetObjectItemCaseSensitive(p, "pullFor");
  st.n_pull_for = cJSON_IsNumber(p_for) && p_for->valuedouble >= 0 ? static_cast<int64_t>(p_for->valuedouble) : -1;
  const uint64_t n_state = st.n_pull_for >= 0 ? number_of(p, "pullInstalled", 0) : 0;
  st.n_pull_installed = static_cast<uint8_t>(n_state <= 2 ? n_state : 0);
  st.n_took = number_of(p, "took", 0);
  g_replaced = cJSON_IsString(p_replaced) ? p_replaced->valuestring : "";
  if (st.marked()) LOGI(LOG_CENTRAL_CTRL, "peer behind: stored mark");
  if (st.n_owed == 1) LOGI(LOG_CENTRAL_CTRL, "a pull for the peer's writes is still owed");
}

void backup_mirror_request(bool b_get, const std::string& str_uri, const int8_t* p_data, uint32_t n_len) {
  if (b_get || (route_policy(str_uri) & ROUTE_FLAG_UNMIRRORED)) return;
  device_mode_data_t& m = mode();
  const bool b_count = m.in_charge() && peer_route(str_uri);
  // The mark is stored here, before the caller answers the write.
  if (!m.acting_master_connected()) {
    // In charge without the peer: the peer will lack it.
    if (b_count && m.st_mark.write(true, false)) backup_mark_change(true, "a write while it was not connected");
    return;
  }
  std::vector<int8_t> arr_reply(BACKUP_BUF_LEN);
  const int32_t n_ret = Device::backup_sync_send(p_data, n_len, str_uri, arr_reply.data());
  const bool b_reached = n_ret != BACKUP_ERR_SEND && n_ret != BACKUP_ERR_TIMEOUT;
  if (b_count && m.st_mark.write(true, b_reached)) {
    backup_mark_change(true, n_ret == BACKUP_ERR_SEND ? "a write was not mirrored (-4000)"
                                                      : "a write was not mirrored (-4001)");
  }
}

void backup_write_ran(const std::string& str_uri) {
  device_mode_data_t& m = mode();
  if (route_policy(str_uri) & ROUTE_FLAG_UNMIRRORED) return;
  m.st_mark.ran(m.in_charge() && peer_route(str_uri));
}
