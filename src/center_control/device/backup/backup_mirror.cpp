// The mirror of operator requests to the peer, shared by the HTTP server and
// the cloud link, and the configured master's mark for a backup that missed
// a write.
//
// A write the backup did not get (a body over one datagram, a mirror that
// timed out, one sent while the backup packed or restarted) would stay
// missing for good: the counters do not change, so nothing pulls. The mark
// travels in the master's heartbeat and makes the standing-by backup pull.
#include <vector>

#include "device/backup/backup.h"
#include "device/device.h"
#include "http/route_table.h"
#include "sdk_log.h"

namespace {

device_mode_data_t& mode() { return Device::get_instance()->st_mode_data; }

// A route the peer finds by its code: the requests it can run.
bool peer_route(const std::string& str_uri) {
  uint32_t n_tag = 0;
  return get_table_tag(str_uri, &n_tag) == 0 && n_tag != ROUTE_TAG_NONE;
}

void mark_behind(int32_t n_why) {
  uint8_t n_clear = 0;
  if (mode().n_behind.compare_exchange_strong(n_clear, 1))
    LOGI(LOG_CENTRAL_CTRL, "backup behind: a write was not mirrored (%d)", n_why);
}

}  // namespace

void backup_mirror_request(bool b_get, const std::string& str_uri, const int8_t* p_data, uint32_t n_len) {
  if (b_get || (route_policy(str_uri) & ROUTE_FLAG_UNMIRRORED)) return;
  device_mode_data_t& m = mode();
  const bool b_count = m.configured_master_in_charge() && peer_route(str_uri);
  if (b_count) m.n_write_count++;
  if (!m.acting_master_connected()) {
    if (b_count) mark_behind(0);  // in charge, not connected
    return;
  }
  std::vector<int8_t> arr_reply(BACKUP_BUF_LEN);
  const int32_t n_ret = Device::backup_sync_send(p_data, n_len, str_uri, arr_reply.data());
  if (b_count && (n_ret == BACKUP_ERR_SEND || n_ret == BACKUP_ERR_TIMEOUT)) mark_behind(n_ret);
}

void backup_write_ran(const std::string& str_uri) {
  device_mode_data_t& m = mode();
  if (route_policy(str_uri) & ROUTE_FLAG_UNMIRRORED) return;
  if (m.configured_master_in_charge() && peer_route(str_uri)) m.n_write_count++;
}
