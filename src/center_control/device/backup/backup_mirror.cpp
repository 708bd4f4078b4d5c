// The mirror of operator requests to the peer, shared by the HTTP server and
// the cloud link, and the mark for a peer that missed a write.
//
// A write the peer did not get (a body over one datagram, a mirror that
// timed out, one sent while the peer pulled or restarted, or while it was
// not there) would stay missing for good: the counters do not change, so
// nothing pulls. The unit in charge, in either role, marks its peer; the
// mark is stored beside the settings, so a restart keeps it, and travels
// in the heartbeat, which makes the peer pull.
#include <mutex>
#include <vector>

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

// One writer of the mark's file at a time; the change and its store go
// together, so the file ends with the last change made.
std::mutex g_mark_lock;

void mark_store() {
  const backup_mark_t& st = mode().st_mark;
  const std::string str = std::string("{\"behind\":") + (st.marked() ? "1" : "0") + ",\"owed\":" +
                          (st.n_owed.load() == 1 ? "1" : "0") + "}";
  const int n = Device::get_instance()->write_text_to_file(str.data(), str.size(), BACKUP_MARK_PATH);
  if (n != 0) LOGE(LOG_CENTRAL_CTRL, "mark for the peer not stored (%d)", n);
}

}  // namespace

void backup_mark_change(bool b_on, const char* p_why) {
  std::lock_guard<std::mutex> g(g_mark_lock);
  if (!mode().st_mark.set(b_on)) return;
  mark_store();
  if (b_on) LOGI(LOG_CENTRAL_CTRL, "peer behind: %s", p_why);
  else LOGI(LOG_CENTRAL_CTRL, "peer behind mark cleared: %s", p_why);
}

void backup_owed_change(bool b_on) {
  std::lock_guard<std::mutex> g(g_mark_lock);
  if (mode().st_mark.n_owed.exchange(b_on ? 1 : 0) == (b_on ? 1 : 0)) return;
  mark_store();
}

void backup_marks_drop(const char* p_why) {
  std::lock_guard<std::mutex> g(g_mark_lock);
  backup_mark_t& st = mode().st_mark;
  const bool b_marked = st.set(false), b_owed = st.n_owed.exchange(0) == 1;
  if (!b_marked && !b_owed) return;
  mark_store();
  LOGE(LOG_CENTRAL_CTRL, "%s: %s dropped", p_why,
       b_marked && b_owed ? "the mark for writes the peer missed and the pull owed for the peer's writes are"
       : b_marked         ? "the mark for writes the peer missed is"
                          : "the pull owed for the peer's writes is");
}

void backup_mark_load() {
  std::lock_guard<std::mutex> g(g_mark_lock);
  mio_json_ptr p_json(Device::get_instance()->read_data_from_json(BACKUP_MARK_PATH, nullptr, nullptr, 0,
                                                                  json_shape_object));
  const cJSON* p_behind = p_json ? cJSON_GetObjectItemCaseSensitive(p_json.get(), "behind") : nullptr;
  const cJSON* p_owed = p_json ? cJSON_GetObjectItemCaseSensitive(p_json.get(), "owed") : nullptr;
  const bool b_on = cJSON_IsNumber(p_behind) && p_behind->valuedouble == 1;
  const bool b_owed = cJSON_IsNumber(p_owed) && p_owed->valuedouble == 1;
  mode().st_mark.set(b_on);
  mode().st_mark.n_owed = b_owed ? 1 : 0;
  if (b_on) LOGI(LOG_CENTRAL_CTRL, "peer behind: stored mark");
  if (b_owed) LOGI(LOG_CENTRAL_CTRL, "a pull for the peer's writes is still owed");
}

void backup_mirror_request(bool b_get, const std::string& str_uri, const int8_t* p_data, uint32_t n_len) {
  if (b_get || (route_policy(str_uri) & ROUTE_FLAG_UNMIRRORED)) return;
  device_mode_data_t& m = mode();
  const bool b_count = m.in_charge() && peer_route(str_uri);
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
