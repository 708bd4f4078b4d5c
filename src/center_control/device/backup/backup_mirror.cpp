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
//
// Each client request takes one snapshot of the role as it begins: a write
// begun in charge is mirrored, counted and marked as such whatever the loop
// makes of the role while it runs (a hand-back, a stand-by for a pull). A
// write this unit answered while not in charge reaches no peer: the record
// of such unshared writes, beside the mark, makes a pull keep the
// configuration aside before it installs over them.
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
#include "log_limit.h"
#include "mio_json.h"
#include "sdk_log.h"

namespace {

device_mode_data_t& mode() { return Device::get_instance()->st_mode_data; }

// A route the peer finds by its code: the requests it can run. One coded
// ROUTE_TAG_NONE it refuses (-4007).
bool peer_route(const std::string& str_uri) {
  uint32_t n_tag = 0;
  return get_table_tag(str_uri, &n_tag) == 0 && n_tag != ROUTE_TAG_NONE;
}

// One writer of the mark's file at a time; each change and its store go
// together, so the file ends with the last change made.
std::mutex g_mark_lock;
std::string g_replaced;  // under g_mark_lock
bool g_b_store_owed = false;  // under g_mark_lock: the last store failed
// Under g_mark_lock: the stored record has been read. A write answered in
// the start-up hold, before it is, must not store over it.
bool g_b_loaded = false;

backup_write_gate_t g_gate;
log_limit g_peer_refused_note;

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
  cJSON_AddNumberToObject(p, "unshared", st.unshared() ? 1 : 0);
  mio_json_text p_text(cJSON_PrintUnformatted(p));
  const int n = p_text ? Device::get_instance()->write_text_to_file(p_text.get(), strlen(p_text.get()), BACKUP_MARK_PATH)
                       : -5;
  if (n != 0 && !g_b_store_owed) {
    LOGE(LOG_CENTRAL_CTRL, "mark for the peer not stored (%d): a restart before it is stored loses the record of "
         "writes the peer missed or may lack; tried again each heartbeat cycle", n);
  } else if (n == 0 && g_b_store_owed) {
    LOGI(LOG_CENTRAL_CTRL, "mark for the peer stored again");
  }
  g_b_store_owed = n != 0;
}

// A peer's answer whose "code" is negative: it ran the request and refused
// it.
bool answer_refused(const int8_t* p_reply, int32_t n_len, int64_t* p_code) {
  if (n_len <= 0) return false;
  mio_json_ptr p_json(cJSON_ParseWithLength(reinterpret_cast<const char*>(p_reply), static_cast<size_t>(n_len)));
  const cJSON* p_code_item = cJSON_IsObject(p_json.get()) ? cJSON_GetObjectItemCaseSensitive(p_json.get(), "code") : nullptr;
  if (!cJSON_IsNumber(p_code_item) || p_code_item->valuedouble >= 0) return false;
  *p_code = static_cast<int64_t>(p_code_item->valuedouble);
  return true;
}

// The local answer says the request failed here (a negative "code"); an
// answer that is no such object (a file's bytes) counts as done.
bool answer_failed(const std::string& str_reply) {
  int64_t n_code = 0;
  return answer_refused(reinterpret_cast<const int8_t*>(str_reply.data()), static_cast<int32_t>(str_reply.size()),
                        &n_code);
}

// A client's write this unit answered and did not count for its peer.
void unshared_write(const std::string& str_uri) {
  std::lock_guard<std::mutex> g(g_mark_lock);
  if (!mode().st_mark.unshared_write()) return;
  if (g_b_loaded) mark_store();
  LOGI(LOG_CENTRAL_CTRL, "unshared write (%s): this unit holds writes the peer may lack; a pull keeps its "
       "configuration aside before it replaces them", str_uri.c_str());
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
  // The pull bookkeeping goes too: it is about that peer. The writes the
  // mark stood for stay here, unshared now.
  st.drop();
  mark_store();
  if (!b_marked && !b_owed && !st.unshared()) return;
  const char* p_dropped = b_marked && b_owed ? "the mark for writes the peer missed and the pull owed for the peer's "
                                               "writes are dropped; "
                          : b_marked ? "the mark for writes the peer missed is dropped; "
                          : b_owed   ? "the pull owed for the peer's writes is dropped; "
                                     : "";
  if (st.unshared())
    LOGE(LOG_CENTRAL_CTRL, "%s: %sthe writes of this unit that a peer missed or may lack stay on it, and a pull keeps "
         "its configuration aside before it replaces them", p_why, p_dropped);
  else
    LOGE(LOG_CENTRAL_CTRL, "%s: %s", p_why, "the pull owed for the peer's writes is dropped");
}

void backup_replaced_clear() {
  std::lock_guard<std::mutex> g(g_mark_lock);
  if (g_replaced.empty()) return;
  g_replaced.clear();
  mark_store();
}

void backup_mark_store_owed() {
  std::lock_guard<std::mutex> g(g_mark_lock);
  if (g_b_store_owed) mark_store();
}

std::string backup_replaced() {
  std::lock_guard<std::mutex> g(g_mark_lock);
  return g_replaced;
}

namespace {

// The stored record into the mark (under g_mark_lock).
void mark_read() {
  backup_mark_t& st = mode().st_mark;
  struct stat st_file;
  const bool b_there = stat(board_path(BACKUP_MARK_PATH).c_str(), &st_file) == 0;
  mio_json_ptr p_json(Device::get_instance()->read_data_from_json(BACKUP_MARK_PATH, nullptr, nullptr, 0,
                                                                  json_shape_object));
  if (!p_json) {
    st.drop();
    st.n_unshared = 0;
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
  st.n_unshared = number_of(p, "unshared", 0) == 1 ? 1 : 0;
  g_replaced = cJSON_IsString(p_replaced) ? p_replaced->valuestring : "";
  if (st.marked()) LOGI(LOG_CENTRAL_CTRL, "peer behind: stored mark");
  if (st.unshared()) LOGI(LOG_CENTRAL_CTRL, "this unit holds writes the peer may lack (unshared writes)");
  if (st.n_owed == 1) LOGI(LOG_CENTRAL_CTRL, "a pull for the peer's writes is still owed");
}

}  // namespace

void backup_mark_load() {
  std::lock_guard<std::mutex> g(g_mark_lock);
  // Unshared writes answered in the start-up hold, before the record was
  // read, join what is stored.
  const bool b_early = !g_b_loaded && mode().st_mark.unshared();
  g_b_loaded = true;
  mark_read();
  if (b_early && mode().st_mark.unshared_write()) mark_store();
}

backup_write_scope::backup_write_scope(bool b_write) : m_b_write(b_write) {
  // Counted among the running writes before the role is read: an install
  // that begins after this sees it.
  if (m_b_write) g_gate.begin();
  m_role = mode().role_now();
}

backup_write_scope::~backup_write_scope() {
  if (m_b_write) g_gate.end();
}

bool backup_install_begin() { return g_gate.install_begin(); }

void backup_install_end() { g_gate.install_end(); }

void backup_mirror_request(const backup_role_t& r, bool b_get, const std::string& str_uri, const int8_t* p_data,
                           uint32_t n_len, const std::string* p_reply) {
  if (b_get) return;
  const route_flags_t n_flags = route_policy(str_uri);
  // Each unit keeps these for itself.
  if (n_flags & (ROUTE_FLAG_UNMIRRORED | ROUTE_FLAG_UPLOAD_OWN)) return;
  if (!peer_route(str_uri)) {
    // Sent by its code all the same; the peer refuses it, so it is no write
    // the peer could miss, nor one only this unit holds.
    uint32_t n_tag = 0;
    if (r.b_mirrors && get_table_tag(str_uri, &n_tag) == 0) {
      std::vector<int8_t> arr_reply(BACKUP_BUF_LEN);
      Device::backup_sync_send(p_data, n_len, str_uri, arr_reply.data());
    }
    return;
  }
  device_mode_data_t& m = mode();
  const bool b_upload = (n_flags & ROUTE_FLAG_UPLOAD_PULLED) != 0;
  // Done here, as far as the answer tells; an upload only when answered 0
  // here (a cloud request carries no parts: it made nothing).
  auto done_here = [&] { return p_reply ? !answer_failed(*p_reply) : !b_upload; };
  if (!r.b_in_charge) {
    // The peer gets it neither now nor by a pull.
    if (done_here()) unshared_write(str_uri);
    return;
  }
  // The mark is stored here, before the caller answers the write.
  if (b_upload) {
    // Its staged parts cannot travel: the peer takes what it made here by a
    // pull.
    if (done_here() && m.st_mark.write(true, false)) backup_mark_change(true, "an upload, whose files cannot be mirrored");
    return;
  }
  if (!r.b_mirrors) {
    // In charge without the peer: the peer will lack it.
    if (m.st_mark.write(true, false)) backup_mark_change(true, "a write while it was not connected");
    return;
  }
  std::vector<int8_t> arr_reply(BACKUP_BUF_LEN);
  const int32_t n_ret = Device::backup_sync_send(p_data, n_len, str_uri, arr_reply.data());
  const bool b_reached = n_ret != BACKUP_ERR_SEND && n_ret != BACKUP_ERR_TIMEOUT;
  int64_t n_code = 0;
  uint64_t n_count = 0;
  // The peer ran it and refused it: a pull would not mend that (an export
  // whose code the peer reads as the import, a request for a device it
  // lacks), so it costs none.
  if (b_reached && answer_refused(arr_reply.data(), n_ret, &n_code) && g_peer_refused_note.note(&n_count))
    LOGE(LOG_CENTRAL_CTRL, "the peer refused a mirrored write %s (code %lld): not marked (%llu such since the last "
         "note)", str_uri.c_str(), static_cast<long long>(n_code), static_cast<unsigned long long>(n_count));
  if (m.st_mark.write(true, b_reached)) {
    backup_mark_change(true, n_ret == BACKUP_ERR_SEND ? "a write was not mirrored (-4000)"
                                                      : "a write was not mirrored (-4001)");
  }
}

void backup_write_ran(const backup_role_t& r, const std::string& str_uri) {
  const route_flags_t n_flags = route_policy(str_uri);
  if (n_flags & (ROUTE_FLAG_UNMIRRORED | ROUTE_FLAG_UPLOAD_OWN)) return;
  mode().st_mark.ran(r.b_in_charge && peer_route(str_uri));
}
