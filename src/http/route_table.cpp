#include "http/route_table.h"

#include <cstring>
#include <unordered_map>
#include <vector>

#include "device/cloud.h"
#include "device/device.h"
#include "device/device_order.h"
#include "device/device_topological.h"
#include "interface/interface.h"
#include "sdk_log.h"
#include "test_hooks.h"
#include "trigger_event/trigger.h"

int post_test(const std::string& str_body, std::string& str_reply) {
  str_reply.append("ok");
  return 0;
}

const event_t g_get_func_table[ROUTE_GET_NUM + 1] = {
    {"/quelm/v1/node/list", 0x50101, Device::get_node_list},
    {"/quelm/v1/node/detail", 0x50100, Device::get_device_detail},
    {"/quelm/v1/node/subcards", 0x5010a, Device::get_device_subcards},
    {"/quelm/v1/node/firmware/version", 0x50402, Device::get_device_version},
    {"/quelm/v1/node/ethernet", 0x50231, Device::get_device_ethernet},
    {"/quelm/v1/project-file/process", 0xc0100, Device::get_file_rate},
    {"/quelm/v1/system/auxiliary/tempfile/process", 0x40830, Device::get_tmp_file_rate},
    {"/quelm/v1/node/time-mode", 0x50108, Device::get_device_clock_mode},
    {"/quelm/v1/node/state-info", 0x50107, Device::get_monitor_state_info},
    {"/quelm/v1/node/monitor-status", ROUTE_TAG_NONE, Device::get_monitor_status},
    {"/quelm/v1/node/monitor-info", 0x50412, Device::get_monitor_info},
    {"/quelm/v1/node/clock", 0x50106, Device::get_device_clock},
    {"/quelm/v1/node/selfcheck", 0x5040a, Device::get_device_selfcheck},
    {"/quelm/v1/node/selfcheck-progress", 0x50411, Device::get_device_selfcheck_rate},
    {"/quelm/v1/interface/com-list", 0x63100, Interface::get_com_list},
    {"/quelm/v1/interface/io-list", 0x63200, Interface::get_io_list},
    {"/quelm/v1/interface/can-list", 0x63500, Interface::get_can_list},
    {"/quelm/v1/interface/list-detail", 0x61100, Interface::get_video_intf_detail_list},
    {"/quelm/v1/interface/list-thumb", 0x61101, Interface::get_video_intf_list},
    {"/quelm/v1/interface/actual/all", 0x61115, Interface::get_video_actual_intf_list},
    {"/quelm/v1/interface/audio-list", 0x63700, Interface::get_audio_intf_list},
    {"/quelm/v1/interface/audio-state", 0x63701, Interface::get_audio_intf_state},
    {"/quelm/v1/interface/edid-file", 0x61105, Interface::get_edid_file},
    {"/quelm/v1/interface/edid-state", 0x61209, Interface::get_edid_state},
    {"/quelm/v1/interface/relay-list", 0x63300, Interface::get_relay_list},
    {"/quelm/v1/interface/ir-list", 0x63410, Interface::get_ir_list},
    {"/quelm/v1/interface/irfile-list", 0x63420, Interface::get_ir_file_list},
    {"/quelm/v1/interface/matrix-list", 0x63610, Interface::get_matrix_list},
    {"/quelm/v1/node/upgrade/progress", 0x50303, Device::get_upgd_rate},
    {"/quelm/v1/system/customization", ROUTE_TAG_NONE, post_test},
    {"/quelm/v1/centralctrl/trigger-list", 0xf0100, Trigger::get_trigger_list},
    {"/quelm/v1/centralctrl/event-list", 0xf0200, Trigger::get_event_list},
    {"/quelm/v1/interface/matrixplan-list", 0x63620, Interface::get_matrix_plan_list},
    {"/quelm/v1/interface/com-state", 0x63104, Interface::get_com_state},
    {"/quelm/v1/interface/com-read", 0x63103, Interface::get_com_read},
    {"/quelm/v1/interface/io-state", 0x63203, Interface::get_io_sate},
    {"/quelm/v1/interface/relay-state", 0x63302, Interface::get_relay_sate},
    {"/quelm/v1/interface/irsend-state", 0x63415, Interface::get_ir_state},
    {"/quelm/v1/interface/irlearn-state", 0x63412, Interface::get_ir_learn_state},
    {"/quelm/v1/interface/can-state", 0x63504, Interface::get_can_comm_state},
    {"/quelm/v1/interface/can-read", 0x63503, Interface::get_can_read},
    {"/quelm/v1/node/exportlog", ROUTE_TAG_NONE, Device::get_device_log},
    {"/quelm/v1/node/compresslog/progress", 0x5040e, Device::get_log_rate},
    {"/quelm/v1/custom", ROUTE_TAG_NONE, Device::get_custom},
    {"/quelm/v1/node/clock/timezone", 0x50111, Device::get_device_timezone},
    {"/quelm/v1/custom/export_logo", 0xe0104, Device::get_logo},
    {"/quelm/v1/node/networkport-link", 0x50232, Device::get_net_link},
    {"/quelm/v1/centralctrl/timeline", 0xf0400, Trigger::get_timeline_info},
    {"/quelm/v1/centralctrl/timeline_state", 0xf0405, Trigger::get_timeline_state},
    {"/quelm/v1/centralctrl/login_state", ROUTE_TAG_NONE, Cloud::get_could_login_info},
    {"/quelm/v1/centralctrl/vi_cache", 0xf0501, Device::get_vi_cache_info},
    {"/quelm/v1/node/vi_cache_export", 0xf0503, Device::get_vi_cache_info_new},
    {"/quelm/v1/centralctrl/cloud_vi_cache_info", 0xf0504, Device::cloud_get_vi_cache_file},
    {"/quelm/v1/centralctrl/topological_list", 0xf0601, get_order_device_bind_info},
    {"/quelm/v1/centralctrl/get_topological_state", 0xf0605, get_order_device_state},
    {"/quelm/v1/centralctrl/get_topological", 0xf0606, get_order_device_init_data},
    {"/quelm/v1/centralctrl/topological_file_versions", 0xf0608, get_order_device_file_version},
    {"/quelm/v1/centralctrl/threshold_key", 0xf0702, Device::get_threshold_key},
    {"/quelm/v1/centralctrl/trigger_list_key", 0xf0902, Device::get_trigger_list_key},
    {"/quelm/v1/centralctrl/device_mode_get", 0xff001, Device::get_device_mode},
    {"/quelm/v1/centralctrl/ir_ac_state", 0xf0804, Device::ir_ic_device_data_get},
    {{ROUTE_URI_END}, ROUTE_TAG_END, nullptr},
};

const event_t g_post_func_table[ROUTE_POST_NUM + 1] = {
    {"/quelm/v1/project-file/import", 0xc0101, Device::set_file_in},
    {"/quelm/v1/project-file/export", 0xc0102, Device::set_file_out},
    {"/quelm/v1/interface/irfile-import", 0x63424, Interface::set_ir_file_in},
    {"/quelm/v1/interface/irfile-export", 0x63424, Interface::set_ir_file_out},
    {"/quelm/v1/system/auxiliary/tempfile/import", 0x40831, Device::set_tmp_file_in},
    {"/quelm/v1/system/auxiliary/tempfile/export", 0x40832, Device::set_tmp_file_out},
    {"/quelm/v1/node/selfcheck", 0x50409, Device::set_device_selfcheck},
    {"/quelm/v1/interface/ir-learn", 0x63411, Interface::post_ir_learn},
    {"/quelm/v1/interface/irfile-create", 0x63421, Interface::post_ir_file_add},
    {"/quelm/v1/interface/matrix-create", 0x63611, Interface::post_matrix_add},
    {"/quelm/v1/node/upgrade/upload", 0x60301, Device::upgrade},
    {"/quelm/v1/system/custom/info", ROUTE_TAG_NONE, post_test},
    {"/quelm/v1/system/setting/logo", ROUTE_TAG_NONE, post_test},
    {"/quelm/v1/centralctrl/trigger-create", 0xf0101, Trigger::create_trigger},
    {"/quelm/v1/centralctrl/event-create", 0xf0201, Trigger::create_event},
    {"/quelm/v1/interface/matrixplan-create", 0x63621, Interface::post_matrix_plan_add},
    {"/quelm/v1/interface/matrixplan-excu", 0x63624, Interface::post_matrix_plan_excu},
    {"/quelm/v1/system/auth/login", 0x40211, Device::device_login},
    {"/quelm/v1/custom/info", 0xe0101, Device::set_custom},
    {"/quelm/v1/custom/logo", 0xe0102, Device::set_logo},
    {"/quelm/v1/centralctrl/login_cloud", ROUTE_TAG_NONE, Cloud::could_login},
    {"/quelm/v1/interface/thumbtiming-check", 0x61301, Interface::post_thumbtiming_check},
    {"/quelm/v1/interface/timing-check", 0x61302, Interface::post_timing_check},
    {"/quelm/v1/interface/thumbtiming-2-timing", 0x61303, Interface::post_thumbtiming_convert_timing},
    {"/quelm/v1/centralctrl/timeline_create", 0xf0401, Trigger::create_timeline},
    {"/quelm/v1/centralctrl/timeline_ctl", 0xf0404, Trigger::timeline_control},
    {"/quelm/v1/centralctrl/vi_cache", 0xf0501, Device::vi_cache_info_save},
    {"/quelm/v1/centralctrl/vi_cache_info", 0xf0502, Device::vi_cache_file_info_save},
    {"/quelm/v1/centralctrl/add_topological", 0xf0602, order_device_bind},
    {"/quelm/v1/centralctrl/ctl_topological", 0xf0604, order_device_send},
    {"/quelm/v1/centralctrl/topological_monitor", 0xf0609, order_monitor_data_cache},
    {"/quelm/v1/centralctrl/threshold_create", 0xf0700, Device::order_device_threshold_value_set},
    {"/quelm/v1/centralctrl/threshold_switch", 0xf0701, Device::order_device_threshold_switch},
    {"/quelm/v1/centralctrl/ir_intelligent_match_start", 0xf0800, Device::ir_intelligent_match},
    {"/quelm/v1/centralctrl/ir_intelligent_match_send", 0xf0801, Device::ir_intelligent_data_send},
    {"/quelm/v1/centralctrl/ir_result_match", 0xf0802, Device::ir_result_data_match_process},
    {"/quelm/v1/centralctrl/ir_ac_result_match", 0xf0803, Device::ir_ac_result_data_match_process},
    {"/quelm/v1/centralctrl/ir_ac_send", 0xf0805, Device::ir_ac_device_data_send},
    {"/quelm/v1/centralctrl/trigger_list_create", 0xf0900, Device::trigger_list_create},
    {"/quelm/v1/centralctrl/trigger_list_switch", 0xf0902, Device::trigger_list_switch},
    {"/quelm/v1/centralctrl/device_mode_set", 0xff000, Device::set_device_master_backup_mode},
    {"/quelm/v1/centralctrl/master_mode_switch", 0xff002, Device::backup_master_mode_handshake},
    {"/quelm/v1/centralctrl/device_data_file_sync", 0xfff02, Device::backup_conf_file_sync},
    {"/quelm/v1/node/clock_sync", 0xfff04, Device::set_device_clock},
    {"/quelm/v1/centralctrl/device_heartbeat", 0xfff05, Device::device_mode_sync_heartbeat_process},
    {"/quelm/v1/centralctrl/device_master_recover", 0xfff06, Device::device_master_mode_recover},
    {"/quelm/v1/centralctrl/sync_order_monitor_data", 0xfff07, Device::backup_sync_monitor_data},
    {"/quelm/v1/centralctrl/sync_order_threshold_data", 0xfff08, Device::backup_sync_threshold_list_data},
    {{ROUTE_URI_END}, ROUTE_TAG_END, nullptr},
};

const event_t g_put_func_table[ROUTE_PUT_NUM + 1] = {
    {"/quelm/v1/node/ethernet", 0x50231, Device::set_device_ethernet},
    {"/quelm/v1/system/restore-factory", 0x40105, Device::restore_factory},
    {"/quelm/v1/node/clock", 0x50106, Device::set_device_clock},
    {"/quelm/v1/node/time-mode", 0x50108, Device::set_device_clock_mode},
    {"/quelm/v1/interface/preset-thumb-timing", 0x61103, Interface::put_thumb_timing},
    {"/quelm/v1/interface/preset-timing", 0x61104, Interface::put_detail_timing},
    {"/quelm/v1/interface/edid-file", 0x61105, Interface::put_edid_file},
    {"/quelm/v1/interface/edid-state", 0x61209, Interface::put_edid_state},
    {"/quelm/v1/interface/irfile-edit", 0x63422, Interface::post_ir_file_editor},
    {"/quelm/v1/interface/matrix-edit", 0x63612, Interface::post_matrix_editor},
    {"/quelm/v1/node/upgrade/config", 0x50302, post_test},
    {"/quelm/v1/centralctrl/trigger-edit", 0xf0102, Trigger::set_trigger},
    {"/quelm/v1/centralctrl/event-edit", 0xf0202, Trigger::set_event},
    {"/quelm/v1/interface/matrixplan-edit", 0x63622, Interface::post_matrix_plan_editor},
    {"/quelm/v1/node/general", 0x50102, Device::set_device_name},
    {"/quelm/v1/interface/com-config", 0x63101, Interface::put_com_config},
    {"/quelm/v1/interface/io-config", 0x63201, Interface::put_io_config},
    {"/quelm/v1/interface/can-config", 0x63501, Interface::put_can_config},
    {"/quelm/v1/interface/com-send", 0x63102, Interface::put_com_send},
    {"/quelm/v1/interface/io-ctrl", 0x63202, Interface::put_io_ctrl},
    {"/quelm/v1/interface/relay-ctrl", 0x63301, Interface::put_relay_ctrl},
    {"/quelm/v1/interface/irsend-obj", 0x63413, Interface::put_ir_ctrl_obj},
    {"/quelm/v1/interface/irsend-id", 0x63414, Interface::put_ir_ctrl_id},
    {"/quelm/v1/interface/can-send", 0x63502, Interface::put_can_send},
    {"/quelm/v1/node/compresslog", 0x5040d, Device::compress_log},
    {"/quelm/v1/node/clock/timezone", 0x50111, Device::set_device_timezone},
    {"/quelm/v1/centralctrl/timeline_edit", 0xf0402, Trigger::edit_timeline},
    {"/quelm/v1/centralctrl/net-send", 0x63801, Device::net_pack_data_send},
    {{ROUTE_URI_END}, ROUTE_TAG_END, nullptr},
};

const event_t g_delete_func_table[ROUTE_DELETE_NUM + 1] = {
    {"/quelm/v1/interface/irfile-delete", 0x63423, Interface::post_ir_file_delete},
    {"/quelm/v1/interface/matrix-delete", 0x63613, Interface::post_matrix_delete},
    {"/quelm/v1/interface/matrixplan-delete", 0x63623, Interface::post_matrix_plan_delete},
    {"/quelm/v1/centralctrl/trigger-delete", 0xf0103, Trigger::delete_trigger},
    {"/quelm/v1/centralctrl/event-delete", 0xf0203, Trigger::delete_event},
    {"/quelm/v1/centralctrl/timeline_del", 0xf0403, Trigger::timeline_delete},
    {"/quelm/v1/centralctrl/del_topological", 0xf0603, order_device_unbind},
    {"/quelm/v1/centralctrl/clear_threshold_value", 0xf0703, Device::set_threshold_clear},
    {"/quelm/v1/centralctrl/clear_trigger_list", 0xf0903, Device::set_trigger_list_clear},
    {{ROUTE_URI_END}, ROUTE_TAG_END, nullptr},
};
const tcp_tbl_t g_cloud_func_table[ROUTE_CLOUD_NUM + 1] = {
    {EN_CLOUD_TAG_DEVICE_REGISTER, Cloud::deivce_cloud_register},
    {EN_CLOUD_TAG_REMOVE_BIND, Cloud::deivce_cloud_remove_bind},
    {EN_CLOUD_TAG_REPORT_MD5, Cloud::deivce_cloud_report_md5},
    {EN_CLOUD_TAG_READ_FILE_MD5, Cloud::deivce_cloud_read_file_md5},
    {EN_CLOUD_TAG_UPLOAD_FILE, Cloud::deivce_cloud_upload_file},
    {EN_CLOUD_TAG_FILE_SEND_END, Cloud::deivce_cloud_file_send_end},
    {EN_CLOUD_TAG_VI_FILE_UPDATA, Cloud::deivce_cloud_updata_vi_file},
    {EN_CLOUD_TAG_UNKNOE, nullptr},
};

const event_t g_test_put_func_table[ROUTE_TEST_PUT_NUM + 1] = {
    {DEVICE_ORDER_TEST_URI, DEVICE_ORDER_TEST_TAG, device_order_test_put},
    {{ROUTE_URI_END}, ROUTE_TAG_END, nullptr},
};

const route_policy_row_t g_route_policy_table[] = {
    // The acting backup would create automation the master runs already.
    {"/quelm/v1/centralctrl/trigger-create", ROUTE_FLAG_SHIELDED},
    {"/quelm/v1/centralctrl/event-create", ROUTE_FLAG_SHIELDED},
    {"/quelm/v1/centralctrl/timeline_create", ROUTE_FLAG_SHIELDED},
    {"/quelm/v1/interface/ir-learn", ROUTE_FLAG_SHIELDED | ROUTE_FLAG_UNMIRRORED},
    // The master keeps to itself its own network, upgrade, identity and
    // redundancy settings, external-device commands and learning.
    {"/quelm/v1/node/ethernet", ROUTE_FLAG_UNMIRRORED},
    {"/quelm/v1/node/upgrade/upload", ROUTE_FLAG_UNMIRRORED},
    {"/quelm/v1/node/general", ROUTE_FLAG_UNMIRRORED},
    {"/quelm/v1/centralctrl/device_mode_set", ROUTE_FLAG_UNMIRRORED},
    {"/quelm/v1/centralctrl/ctl_topological", ROUTE_FLAG_UNMIRRORED},
    {"/quelm/v1/centralctrl/master_mode_switch", ROUTE_FLAG_UNMIRRORED},
    // HTTP-only rows (coded ROUTE_TAG_NONE). The POST placeholders go to
    // the peer by that code, which it refuses.
    {"/quelm/v1/node/monitor-status", ROUTE_FLAG_UNMIRRORED},
    {"/quelm/v1/system/customization", ROUTE_FLAG_UNMIRRORED},
    {"/quelm/v1/node/exportlog", ROUTE_FLAG_UNMIRRORED | ROUTE_FLAG_FILE_ANSWER},
    {"/quelm/v1/custom", ROUTE_FLAG_UNMIRRORED},
    {"/quelm/v1/centralctrl/login_state", ROUTE_FLAG_UNMIRRORED},
    // Its body holds the cloud password, which the link carries in clear.
    {"/quelm/v1/centralctrl/login_cloud", ROUTE_FLAG_UNMIRRORED},
    {"/quelm/v1/node/vi_cache_export", ROUTE_FLAG_FILE_ANSWER},
    // Uploads whose result is configuration: the peer pulls it.
    {"/quelm/v1/project-file/import", ROUTE_FLAG_UPLOAD_PULLED},
    {"/quelm/v1/interface/irfile-import", ROUTE_FLAG_UPLOAD_PULLED},
    {"/quelm/v1/interface/edid-file", ROUTE_FLAG_UPLOAD_PULLED},
    // Uploads each unit keeps for itself: a pull keeps the own customisation
    // and carries nothing of the auxiliary folder.
    {"/quelm/v1/custom/logo", ROUTE_FLAG_UPLOAD_OWN},
    {"/quelm/v1/system/auxiliary/tempfile/import", ROUTE_FLAG_UPLOAD_OWN},
    {DEVICE_ORDER_TEST_URI, ROUTE_FLAG_TEST_ONLY | ROUTE_FLAG_UNMIRRORED},
};
const size_t g_route_policy_num = sizeof(g_route_policy_table) / sizeof(g_route_policy_table[0]);

route_flags_t route_policy(const std::string& str_uri) {
  // Every request asks: looked up by path, not compared row by row.
  static const std::unordered_map<std::string, route_flags_t> s_flags = [] {
    std::unordered_map<std::string, route_flags_t> m;
    for (const route_policy_row_t& row : g_route_policy_table) m.emplace(row.p_uri, row.n_flags);
    return m;
  }();
  auto it = s_flags.find(str_uri);
  return it == s_flags.end() ? 0 : it->second;
}

namespace {

bool row_is_end(const event_t& row) { return static_cast<char>(row.arr_uri[0]) == ROUTE_URI_END; }

const event_t k_no_rows[] = {{{ROUTE_URI_END}, ROUTE_TAG_END, nullptr}};

// The rows of one table by path, in table order, built at first use.
class row_index {
 public:
  explicit row_index(const event_t* p_table) {
    for (const event_t* p = p_table; !row_is_end(*p); p++) m_rows[p->arr_uri].push_back(p);
  }
  const std::vector<const event_t*>* find(const std::string& str_uri) const {
    auto it = m_rows.find(str_uri);
    return it == m_rows.end() ? nullptr : &it->second;
  }

 private:
  std::unordered_map<std::string, std::vector<const event_t*>> m_rows;
};

const row_index& index_of(const event_t* p_table) {
  static const row_index s_get(g_get_func_table), s_post(g_post_func_table), s_put(g_put_func_table),
      s_delete(g_delete_func_table), s_test_put(g_test_put_func_table), s_none(k_no_rows);
  if (p_table == g_get_func_table) return s_get;
  if (p_table == g_post_func_table) return s_post;
  if (p_table == g_put_func_table) return s_put;
  if (p_table == g_delete_func_table) return s_delete;
  if (p_table == g_test_put_func_table) return s_test_put;
  return s_none;
}

// Runs every row whose path equals the request path (paths are unique per
// table, so at most one).
int dispatch(const event_t* p_table, const std::string& str_uri, const std::string& str_body,
             std::string& str_reply) {
  bool b_found = false;
  if (const std::vector<const event_t*>* p_rows = index_of(p_table).find(str_uri)) {
    for (const event_t* p : *p_rows) {
      if (!p->func) continue;
      p->func(str_body, str_reply);
      b_found = true;
    }
  }
  if (!b_found) str_reply.append("{\"code\":-3}");
  return 0;
}

// The PUT rows a path is looked up in: test-only paths have their own
// table, which is empty while test hooks are off.
const event_t* put_rows(const std::string& str_uri) {
  if (!(route_policy(str_uri) & ROUTE_FLAG_TEST_ONLY)) return g_put_func_table;
  return test_hooks_enabled() ? g_test_put_func_table : k_no_rows;
}

const event_t* const g_method_tables[] = {g_get_func_table, g_post_func_table, g_put_func_table,
                                          g_delete_func_table};

}  // namespace

int post_event(const std::string& str_uri, const std::string& str_body, std::string& str_reply) {
  return dispatch(g_post_func_table, str_uri, str_body, str_reply);
}

int get_event(const std::string& str_uri, const std::string& str_body, std::string& str_reply) {
  return dispatch(g_get_func_table, str_uri, str_body, str_reply);
}

int put_event(const std::string& str_uri, const std::string& str_body, std::string& str_reply) {
  return dispatch(put_rows(str_uri), str_uri, str_body, str_reply);
}

int delete_event(const std::string& str_uri, const std::string& str_body, std::string& str_reply) {
  return dispatch(g_delete_func_table, str_uri, str_body, str_reply);
}

int do_put_order(const std::string& str_uri, const std::string& str_body) {
  LOGD(LOG_CENTRAL_CTRL, "start");
  int n_ret = -1;
  for (const event_t* p = put_rows(str_uri); !row_is_end(*p); p++) {
    if (str_uri == p->arr_uri && p->func) {
      std::string str_reply;
      n_ret = p->func(str_body, str_reply);
    }
  }
  LOGD(LOG_CENTRAL_CTRL, "end:%d", n_ret);
  return n_ret;
}

namespace {
// Test-only rows have codes of their own, live only with test hooks.
int test_table_id(uint32_t n_tag, uint32_t* p_table) {
  if (!test_hooks_enabled()) return ROUTE_ERR_NO_TAG;
  for (int i = 0; i < ROUTE_TEST_PUT_NUM; i++) {
    if (g_test_put_func_table[i].n_tag == n_tag) {
      if (p_table) *p_table = ROUTE_TABLE_TEST_PUT;
      return i;
    }
  }
  return ROUTE_ERR_NO_TAG;
}
}  // namespace

int get_table_id(uint32_t n_tag, uint32_t* p_table) {
  for (int i = 0; g_cloud_func_table[i].tag != EN_CLOUD_TAG_UNKNOE; i++) {
    if (static_cast<uint32_t>(g_cloud_func_table[i].tag) == n_tag) {
      if (p_table) *p_table = ROUTE_TABLE_CLOUD;
      return i;
    }
  }
  for (uint32_t t = 0; t < 4; t++) {
    const event_t* p_rows = g_method_tables[t];
    for (int i = 0; p_rows[i].n_tag != ROUTE_TAG_END; i++) {
      if (p_rows[i].n_tag == n_tag) {
        if (p_table) *p_table = ROUTE_TABLE_GET + t;
        return i;
      }
    }
  }
  return test_table_id(n_tag, p_table);
}

int get_table_id_peer(uint32_t n_tag, uint32_t* p_table) {
  for (uint32_t t = 1; t < 4; t++) {
    const event_t* p_rows = g_method_tables[t];
    for (int i = 0; p_rows[i].n_tag != ROUTE_TAG_END; i++) {
      if (p_rows[i].n_tag != n_tag) continue;
      // Only codes a GET row shares go this way; the rest as get_table_id.
      uint32_t n_first = 0;
      if (get_table_id(n_tag, &n_first) >= 0 && n_first == ROUTE_TABLE_GET) {
        if (p_table) *p_table = ROUTE_TABLE_GET + t;
        return i;
      }
      return get_table_id(n_tag, p_table);
    }
  }
  return get_table_id(n_tag, p_table);
}

const event_t* get_table_row(uint32_t n_table, int n_index) {
  if (n_index < 0) return nullptr;
  if (n_table >= ROUTE_TABLE_GET && n_table <= ROUTE_TABLE_DELETE)
    return &g_method_tables[n_table - ROUTE_TABLE_GET][n_index];
  if (n_table == ROUTE_TABLE_TEST_PUT && test_hooks_enabled() && n_index < ROUTE_TEST_PUT_NUM)
    return &g_test_put_func_table[n_index];
  return nullptr;
}

int get_table_tag(const std::string& str_uri, uint32_t* p_tag) {
  for (uint32_t t = 1; t < 4; t++) {
    for (const event_t* p = g_method_tables[t]; !row_is_end(*p); p++) {
      if (str_uri == p->arr_uri) {
        if (p_tag) *p_tag = p->n_tag;
        return 0;
      }
    }
  }
  return -1;
}

int get_table_url(std::string& str_uri, uint32_t n_tag, uint8_t* p_is_get) {
  if (p_is_get) *p_is_get = 0;
  for (uint32_t t = 0; t < 4; t++) {
    for (const event_t* p = g_method_tables[t]; !row_is_end(*p); p++) {
      if (p->n_tag == n_tag) {
        if (p_is_get && t == 0) *p_is_get = 1;
        str_uri = p->arr_uri;
        return 0;
      }
    }
  }
  return -1;
}
