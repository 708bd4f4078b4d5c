// Matrix routes: one input connected to one output of a matrix card, with
// the output's video and audio switched on or off. Kept in
// "matrix_file.json", applied to the hardware at start-up, when a matrix
// card comes online, and on each create and edit.
#include "heap_trim.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "handler_common.h"
#include "http/report_bus.h"
#include "interface/interface.h"
#include "json_list_undo.h"
#include "kpx_central_ctrl.pb.h"
#include "kpx_public.pb.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "test_hooks.h"
#include "unix/unix_socket.h"

#define MATRIX_CARD_MODEL_ID 0x7212u
#define MATRIX_EDIT_REPORT_CODE 0x63612u
#define MATRIX_AUDIO_OUT_CONNECTOR 8

namespace {

void set_index(ApiInterfaceIndexPb* p_index, uint32_t n_slot, uint32_t n_connector) {
  p_index->set_slot(n_slot);
  p_index->set_connector(n_connector);
}

int32_t send_message(const google::protobuf::MessageLite& st_msg, Socket_Tag e_tag) {
  int32_t n_ret = sdk_request(st_msg, e_tag);
  LOGI(LOG_CENTRAL_CTRL, "n_ret %d\n", n_ret);
  return n_ret;
}

// Sets a number under its exact key (added when absent).
void put_number(mio_json* p_obj, const char* p_key, double d_val) {
  if (p_obj == nullptr) return;
  mio_json* p_num = mio_json_createnumber(d_val);
  if (mio_json_replaceiteminobjectcasesensitive(p_obj, p_key, p_num) != 0) mio_json_delete(p_num);
}

std::vector<matrix_info_t>::iterator find_route(std::vector<matrix_info_t>& v_routes, uint32_t n_id) {
  matrix_info_t st_probe;
  st_probe.n_matrix_id = n_id;
  return std::find(v_routes.begin(), v_routes.end(), st_probe);
}

// {"data": p_data (taken; omitted when null), "code", "message": "ok"}.
void reply_object(std::string& str_reply, mio_json* p_data, int n_code) {
  reply_data(mio_json_ptr(p_data), n_code, str_reply, "{\"code\":-5,\"message\":\"ok\"}");
}

int element_error(int n_code) {
  LOGE(LOG_CENTRAL_CTRL, "error code %d", n_code);
  return n_code;
}

// Routes stored by the request under way (matrix_route_lock held), applied
// only once their file is written: a change that could not be stored is
// neither kept nor applied.
std::vector<uint32_t> g_apply_after_save;

void apply_stored(bool b_stored) {
  std::vector<uint32_t> v_ids;
  v_ids.swap(g_apply_after_save);
  if (!b_stored) return;
  std::vector<matrix_info_t>& v_routes = Interface::get_instance()->matrix_info;
  for (uint32_t n_id : v_ids) {
    auto it = find_route(v_routes, n_id);
    if (it != v_routes.end()) Interface::matrix_info_ctrl(it->p_json);
  }
}

using route_undo = json_list_undo<matrix_info_t, &matrix_info_t::p_json>;
using plan_undo = json_list_undo<matrixplan_info_t, &matrixplan_info_t::p_json>;

// The frame of a route- or plan-list request; the caller holds
// matrix_route_lock. The body must be an array; each element goes to each()
// in turn, which gives 0 to go on, else the answer code; then done(code).
// p_data is the reply's data (taken; dropped for a body that is not an
// array). The list's file is rewritten (sync) whatever happened; when that
// fails the list goes back to undo's copy and the answer is -3 with an
// empty "data".
template <typename Each, typename Done, typename Undo>
int list_batch(const std::string& str_body, std::string& str_reply, mio_json* p_data, Each each, Done done,
               int32_t (*p_sync)(), Undo& undo) {
  mio_json_ptr p_body;
  int n_code = 0;
  if (parse_item_array(str_body, ITEM_ARRAY_ANY, &p_body) != 0) {
    mio_json_delete(p_data);
    p_data = nullptr;
    n_code = element_error(-5);
  } else {
    // Walked by link: indexing a JSON array walks it from the start.
    for (mio_json* p_item = p_body.get()->child; p_item != nullptr && n_code == 0; p_item = p_item->next) {
      n_code = each(p_item);
    }
  }
  p_body.reset();
  const bool b_stored = p_sync() == 0;
  if (!b_stored) {
    undo.restore();
    if (p_data != nullptr) {
      mio_json_delete(p_data);
      p_data = mio_json_createarray();
      n_code = -3;
    }
  }
  apply_stored(b_stored);
  if (p_data != nullptr) done(n_code);
  reply_object(str_reply, p_data, n_code);
  return n_code;
}

template <typename Each, typename Done>
int route_batch(const std::string& str_body, std::string& str_reply, mio_json* p_data, Each each, Done done) {
  route_undo undo(Interface::get_instance()->matrix_info);
  return list_batch(str_body, str_reply, p_data, each, done, &Interface::sync_matrix_to_json, undo);
}

// Every record's JSON, copied in list order, written to the list's file
// (the old one becomes its ".bak"): 0, the write's failure, or -1000 when
// the array cannot be made.
template <typename Record>
int32_t sync_list(const std::vector<Record>& v_list, const char* p_path, const char* p_bak) {
  mio_json_ptr p_owned(mio_json_createarray());
  mio_json* p_arr = p_owned.get();
  if (p_arr == nullptr) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -1000);
    return -1000;
  }
  for (const Record& st_rec : v_list) {
    mio_json* p_copy = mio_json_copy(st_rec.p_json, 1);
    if (p_copy && mio_json_additemtoarray(p_arr, p_copy) != 0) mio_json_delete(p_copy);
  }
  int n_ret = Interface::get_instance()->write_data_to_json(p_arr, p_path, p_bak);
  if (n_ret < 0) LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
  p_owned.reset();
  heap_trim();
  return n_ret;
}

// The list reply: every record when the body is not JSON (no query), else
// the one whose id is the body's integer p_key, or none. The caller holds
// matrix_route_lock.
template <typename Record, typename IdOf>
int list_reply(const std::vector<Record>& v_list, const std::string& str_body, const char* p_key, IdOf id_of,
               std::string& str_reply) {
  mio_json_ptr p_owned_body(mio_json_parse(str_body.c_str()));
  mio_json_ptr p_owned_data(mio_json_createobject());
  mio_json_ptr p_owned_list(mio_json_createarray());
  mio_json* p_body = p_owned_body.get();
  mio_json* p_list = p_owned_list.get();
  if (p_owned_data == nullptr || p_list == nullptr) {
    reply_object(str_reply, nullptr, -5);
    return -5;
  }
  const uint32_t n_id = static_cast<uint32_t>(mio_json_getobjectitemint(p_body, p_key));
  for (const Record& st_rec : v_list) {
    if (p_body != nullptr && id_of(st_rec) != n_id) continue;
    mio_json* p_copy = mio_json_copy(st_rec.p_json, 1);
    if (p_copy && mio_json_additemtoarray(p_list, p_copy) != 0) mio_json_delete(p_copy);
    if (p_body != nullptr) break;
  }
  p_owned_body.reset();
  mio_json* p_data = p_owned_data.release();
  mio_json_additemtoobject(p_data, "list", p_owned_list.release());
  for (const char* p_count : {"count", "page", "totalCount", "totalPage"}) {
    mio_json_additemtoobject(p_data, p_count, mio_json_createnumber(0));
  }
  reply_object(str_reply, p_data, 0);
  return 0;
}

// The stored route an edit or delete element names: 0 with *p_id and *p_it
// set; -5 for an element that is not an object, -3 for an unknown id.
int named_route(mio_json* p_item, std::vector<matrix_info_t>& v_routes, uint32_t* p_id,
                std::vector<matrix_info_t>::iterator* p_it) {
  if (!mio_json_isobject(p_item)) return element_error(-5);
  *p_id = static_cast<uint32_t>(mio_json_getobjectitemint(p_item, "matrixId"));
  *p_it = find_route(v_routes, *p_id);
  if (*p_it == v_routes.end()) {
    LOGE(LOG_CENTRAL_CTRL, "invalid matrix id = %d", *p_id);
    return -3;
  }
  return 0;
}

// Appends a route (taking p_stored), to be applied once stored.
void store_route(std::vector<matrix_info_t>& v_routes, uint32_t n_id, mio_json* p_stored) {
  matrix_info_t st_route;
  st_route.n_matrix_id = n_id;
  st_route.p_json = p_stored;
  v_routes.push_back(st_route);
  g_apply_after_save.push_back(n_id);
}

void no_report(int) {}

size_t matrix_routes_max() {
  static const size_t s_n = static_cast<size_t>(test_hook_bound("CTRLHUB_TEST_MATRIX_ROUTES_MAX", MATRIX_ROUTES_MAX));
  return s_n;
}

}  // namespace

int32_t Interface::matrix_info_ctrl(cJSON* p_route) {
  Interface* p_intf = get_instance();
  mio_json* p_info = mio_json_getobjectitem(p_route, "matrixIdInfo");
  const uint32_t n_in_id = static_cast<uint32_t>(mio_json_getobjectitemint(p_info, "inId"));
  const int n_in_type = mio_json_getobjectitemint(p_info, "inType");
  const uint32_t n_out_id = static_cast<uint32_t>(mio_json_getobjectitemint(p_info, "outId"));
  const int n_out_type = mio_json_getobjectitemint(p_info, "outType");

  std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
  int n_video_state = -1;
  int n_audio_state = -1;
  mio_json* p_aux = mio_json_getobjectitem(p_route, "auxInfo");
  for (int i = 0; i < mio_json_getarraysize(p_aux); i++) {
    mio_json* p_item = mio_json_getarrayitem(p_aux, i);
    if (!mio_json_isobject(p_item)) {
      LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
      return -5;
    }
    const int n_attr = mio_json_getobjectitemint(p_item, "outAttribute");
    const int n_enable = mio_json_getobjectitemint(p_item, "enable");
    if (n_attr == MATRIX_ATTR_VIDEO) n_video_state = n_enable;
    if (n_attr == MATRIX_ATTR_AUDIO) n_audio_state = n_enable;
  }
  LOGI(LOG_CENTRAL_CTRL, "n_in_id %d, n_in_type %d, n_out_id %d, n_out_type %d", n_in_id, n_in_type, n_out_id,
       n_out_type);
  LOGI(LOG_CENTRAL_CTRL, "n_video_state %d, n_audio_state %d", n_video_state, n_audio_state);

  const uint32_t n_in_slot = interface_port_slot(n_in_id);
  const uint32_t n_in_conn = interface_port_connector(n_in_id);
  const uint32_t n_out_slot = interface_port_slot(n_out_id);
  const uint32_t n_out_conn = interface_port_connector(n_out_id);
  interface_info_t* p_board = nullptr;
  for (interface_info_t& st_info : p_intf->interface_info) {
    if (st_info.n_slot_id == n_out_slot) {
      p_board = &st_info;
      break;
    }
  }
  if (p_board == nullptr) {
    LOGI(LOG_CENTRAL_CTRL, "out_id %d not online!", n_out_id);
    return 0;
  }
  if (p_board->n_modelid != MATRIX_CARD_MODEL_ID) {
    LOGI(LOG_CENTRAL_CTRL, "out_id %d not matrix!", n_out_id);
    return 0;
  }

  int32_t n_ret = 0;
  if (n_out_type == 0) {
    for (video_info_t& st_video : p_board->video_info) {
      if (st_video.n_intf_id != n_out_conn) continue;
      put_number(st_video.p_json, "videoEnable", n_video_state);
      put_number(st_video.p_json, "audioEnable", n_audio_state);
      break;
    }
    ApiMatrixInfoPb st_info;
    set_index(st_info.mutable_inintf(), n_in_slot, n_in_conn);
    set_index(st_info.mutable_outintf(), n_out_slot, n_out_conn);
    n_ret = send_message(st_info, SOCKET_MATRIX_INFO);
    if (n_video_state >= 0) {
      ApiMatrixAttrPb st_attr;
      set_index(st_attr.mutable_interface(), n_out_slot, n_out_conn);
      ApiMatrixOutAttrPb* p_attr = st_attr.add_outattr();
      p_attr->set_attr(MATRIX_ATTR_VIDEO);
      p_attr->set_enable(n_video_state != 0);
      n_ret = send_message(st_attr, SOCKET_MATRIX_ATTR);
    }
    if (n_audio_state >= 0) {
      ApiAudioOutInfoPb st_audio;
      set_index(st_audio.mutable_inintf(), n_in_slot, n_in_conn);
      set_index(st_audio.mutable_outintf(), n_out_slot, n_out_conn);
      st_audio.set_enable(n_audio_state != 0 ? 1 : 0);
      n_ret = send_message(st_audio, SOCKET_AUDIO_OUT_INFO);
    }
  } else if (n_out_type == 1) {
    for (audio_info_t& st_audio : p_board->audio_info) {
      if (st_audio.n_intf_id != n_out_conn) continue;
      put_number(st_audio.p_json, "enable", n_audio_state);
      break;
    }
    ApiAudioOutInfoPb st_audio;
    set_index(st_audio.mutable_inintf(), n_in_slot, n_in_conn);
    set_index(st_audio.mutable_outintf(), n_out_slot, MATRIX_AUDIO_OUT_CONNECTOR);
    st_audio.set_enable(n_audio_state != 0 ? 1 : 0);
    n_ret = send_message(st_audio, SOCKET_AUDIO_OUT_INFO);
  }
  return n_ret;
}

int32_t Interface::matrix_info_init() {
  Interface* p_intf = get_instance();
  std::lock_guard<std::mutex> lk(p_intf->matrix_route_lock);
  int32_t n_ret = 0;
  for (matrix_info_t& st_route : p_intf->matrix_info) {
    n_ret = matrix_info_ctrl(st_route.p_json);
    LOGI(LOG_CENTRAL_CTRL, "n_ret %d\n", n_ret);
  }
  return n_ret;
}

int32_t Interface::sync_matrix_to_json() {
  return sync_list(get_instance()->matrix_info, MATRIX_FILE_PATH, MATRIX_FILE_BAK_PATH);
}

int Interface::get_matrix_list(const std::string& str_body, std::string& str_reply) {
  Interface* p_intf = get_instance();
  std::lock_guard<std::mutex> lk(p_intf->matrix_route_lock);
  return list_reply(p_intf->matrix_info, str_body, "matrixId",
                    [](const matrix_info_t& st) { return st.n_matrix_id; }, str_reply);
}

int Interface::post_matrix_add(const std::string& str_body, std::string& str_reply) {
  Interface* p_intf = get_instance();
  std::lock_guard<std::mutex> lk(p_intf->matrix_route_lock);
  mio_json* p_data = mio_json_createarray();
  // The highest id is found once; each route added is the new highest.
  uint32_t n_max = 0;
  for (const matrix_info_t& st_route : p_intf->matrix_info) n_max = std::max(n_max, st_route.n_matrix_id);
  auto add = [p_intf, p_data, &n_max](mio_json* p_item) {
    mio_json* p_info = mio_json_getobjectitem(p_item, "matrixIdInfo");
    mio_json* p_aux = mio_json_getobjectitem(p_item, "auxInfo");
    if (!mio_json_isobject(p_item) || p_info == nullptr || p_aux == nullptr) return element_error(-5);
    if (p_intf->matrix_info.size() >= matrix_routes_max()) {
      LOGE(LOG_CENTRAL_CTRL, "matrix route list full (%d routes)", static_cast<int>(p_intf->matrix_info.size()));
      return element_error(RESULT_FULL);
    }
    const uint32_t n_id = n_max + 1;
    n_max = n_id;
    LOGI(LOG_CENTRAL_CTRL, "add matrix id = %d", n_id);
    mio_json* p_route = mio_json_createobject();
    mio_json* p_stored = nullptr;
    if (p_route) {
      mio_json_additemtoobject(p_route, "matrixId", mio_json_createnumber(n_id));
      mio_json_additemtoobject(p_route, "matrixIdInfo", mio_json_copy(p_info, 1));
      mio_json_additemtoobject(p_route, "auxInfo", mio_json_copy(p_aux, 1));
      p_stored = mio_json_copy(p_route, 1);
    }
    if (p_stored == nullptr) {
      mio_json_delete(p_route);
      return element_error(-5);
    }
    store_route(p_intf->matrix_info, n_id, p_stored);
    if (mio_json_additemtoarray(p_data, p_route) != 0) mio_json_delete(p_route);
    return 0;
  };
  return route_batch(str_body, str_reply, p_data, add, no_report);
}

int Interface::post_matrix_editor(const std::string& str_body, std::string& str_reply) {
  Interface* p_intf = get_instance();
  std::lock_guard<std::mutex> lk(p_intf->matrix_route_lock);
  auto edit = [p_intf](mio_json* p_item) {
    uint32_t n_id = 0;
    std::vector<matrix_info_t>::iterator it;
    int n_code = named_route(p_item, p_intf->matrix_info, &n_id, &it);
    if (n_code != 0) return n_code;
    mio_json* p_stored = mio_json_copy(p_item, 1);
    if (p_stored == nullptr) return element_error(-5);
    mio_json_delete(it->p_json);
    p_intf->matrix_info.erase(it);
    store_route(p_intf->matrix_info, n_id, p_stored);
    return 0;
  };
  auto report = [&str_body](int n_code) {
    if (n_code != 0) return;
    web_socket_send(str_body.data(), static_cast<uint32_t>(str_body.size()), MATRIX_EDIT_REPORT_CODE);
    LOGI(LOG_CENTRAL_CTRL, "report :\n%s\n", str_body.c_str());
  };
  return route_batch(str_body, str_reply, mio_json_createarray(), edit, report);
}

int Interface::post_matrix_delete(const std::string& str_body, std::string& str_reply) {
  Interface* p_intf = get_instance();
  std::lock_guard<std::mutex> lk(p_intf->matrix_route_lock);
  auto remove = [p_intf](mio_json* p_item) {
    uint32_t n_id = 0;
    std::vector<matrix_info_t>::iterator it;
    int n_code = named_route(p_item, p_intf->matrix_info, &n_id, &it);
    if (n_code != 0) return n_code;
    LOGI(LOG_CENTRAL_CTRL, "delete matrix id = %d", n_id);
    mio_json_delete(it->p_json);
    p_intf->matrix_info.erase(it);
    return 0;
  };
  return route_batch(str_body, str_reply, mio_json_createarray(), remove, no_report);
}

int32_t Interface::reset_matrix_file_config() {
  Interface* p_intf = get_instance();
  std::lock_guard<std::mutex> lk(p_intf->matrix_route_lock);
  for (matrix_info_t& st_route : p_intf->matrix_info) {
    mio_json_delete(st_route.p_json);
    st_route.p_json = nullptr;
  }
  p_intf->matrix_info.clear();
  heap_trim();
  return 0;
}

int32_t Interface::init_matrix_file_config() {
  Interface* p_intf = get_instance();
  {
    std::lock_guard<std::mutex> lk(p_intf->matrix_route_lock);
    matrix_data_init_form_json();
  }
  return matrix_info_init();
}

int32_t Interface::reinit_matrix_file_interface() {
  int32_t n_ret = reset_matrix_file_config();
  if (n_ret < 0) return n_ret;
  return init_matrix_file_config();
}

// ---- matrix plans ----
//
// A plan is a named set of routes, executed on request or by a rule: each
// route it names is replaced by the plan's version and applied. The plan
// list lives under matrix_route_lock, like the routes; an execution holds
// it for its whole run, so executions never interleave.

namespace {

constexpr size_t MATRIX_PLANS_MAX = 1000;

std::vector<matrixplan_info_t>::iterator find_plan(std::vector<matrixplan_info_t>& v_plans, uint32_t n_id) {
  matrixplan_info_t st_probe;
  st_probe.n_matrixplan_id = n_id;
  return std::find(v_plans.begin(), v_plans.end(), st_probe);
}

void append_plan(std::vector<matrixplan_info_t>& v_plans, uint32_t n_id, mio_json* p_stored) {
  matrixplan_info_t st_plan;
  st_plan.n_matrixplan_id = n_id;
  st_plan.p_json = p_stored;
  v_plans.push_back(st_plan);
}

// The stored plan an edit or delete element names: 0 with *p_id and *p_it
// set; -5 for an element that is not an object, -3 for an unknown id.
int named_plan(mio_json* p_item, std::vector<matrixplan_info_t>& v_plans, const char* p_unknown_log, uint32_t* p_id,
               std::vector<matrixplan_info_t>::iterator* p_it) {
  if (!mio_json_isobject(p_item)) return element_error(-5);
  *p_id = static_cast<uint32_t>(mio_json_getobjectitemint(p_item, "planId"));
  *p_it = find_plan(v_plans, *p_id);
  if (*p_it == v_plans.end()) {
    LOGE(LOG_CENTRAL_CTRL, p_unknown_log, *p_id);
    return -3;
  }
  return 0;
}

int plan_batch(const std::string& str_body, std::string& str_reply, mio_json* p_data,
               const std::function<int(mio_json*)>& each) {
  plan_undo undo(Interface::get_instance()->matrixplan_info);
  return list_batch(str_body, str_reply, p_data, each, no_report, &Interface::sync_matrix_plan_to_json, undo);
}

// Both files, routes first: an execution changes both. 0 when both were
// written.
int32_t sync_routes_and_plans() {
  const int32_t n_routes = Interface::sync_matrix_to_json();
  const int32_t n_plans = Interface::sync_matrix_plan_to_json();
  return n_routes != 0 ? n_routes : n_plans;
}

// One plan's routes in order: each stored route it names is replaced by the
// plan's version (moved last) and applied; unknown route ids are skipped.
// -5 at the first element that is not an object.
int run_plan_routes(Interface* p_intf, const mio_json* p_plan) {
  const mio_json* p_routes = mio_json_getobjectitem(p_plan, "planIdInfo");
  for (const mio_json* p_item = p_routes ? p_routes->child : nullptr; p_item != nullptr; p_item = p_item->next) {
    if (!mio_json_isobject(p_item)) return element_error(-5);
    const uint32_t n_route = static_cast<uint32_t>(mio_json_getobjectitemint(p_item, "matrixId"));
    auto it = find_route(p_intf->matrix_info, n_route);
    if (it == p_intf->matrix_info.end()) continue;
    mio_json* p_stored = mio_json_copy(p_item, 1);
    if (p_stored == nullptr) return element_error(-5);
    mio_json_delete(it->p_json);
    p_intf->matrix_info.erase(it);
    store_route(p_intf->matrix_info, n_route, p_stored);
  }
  return 0;
}

}  // namespace

int32_t Interface::sync_matrix_plan_to_json() {
  return sync_list(get_instance()->matrixplan_info, MATRIXPLAN_FILE_PATH, MATRIXPLAN_FILE_BAK_PATH);
}

int Interface::get_matrix_plan_list(const std::string& str_body, std::string& str_reply) {
  Interface* p_intf = get_instance();
  std::lock_guard<std::mutex> lk(p_intf->matrix_route_lock);
  return list_reply(p_intf->matrixplan_info, str_body, "planId",
                    [](const matrixplan_info_t& st) { return st.n_matrixplan_id; }, str_reply);
}

int Interface::post_matrix_plan_add(const std::string& str_body, std::string& str_reply) {
  Interface* p_intf = get_instance();
  std::lock_guard<std::mutex> lk(p_intf->matrix_route_lock);
  mio_json* p_data = mio_json_createarray();
  uint32_t n_max = 0;
  for (const matrixplan_info_t& st_plan : p_intf->matrixplan_info) n_max = std::max(n_max, st_plan.n_matrixplan_id);
  auto add = [p_intf, p_data, &n_max](mio_json* p_item) {
    mio_json* p_routes = mio_json_getobjectitem(p_item, "planIdInfo");
    if (!mio_json_isobject(p_item) || p_routes == nullptr) return element_error(-5);
    const uint32_t n_id = n_max + 1;
    LOGI(LOG_CENTRAL_CTRL, "add matrix plan id = %d", n_id);
    if (p_intf->matrixplan_info.size() >= MATRIX_PLANS_MAX) {
      LOGE(LOG_CENTRAL_CTRL, "over ir_file num");
      return -3;
    }
    n_max = n_id;
    const char* p_name = mio_json_getobjectitemstr(p_item, "name");
    mio_json* p_plan = mio_json_createobject();
    mio_json* p_stored = nullptr;
    if (p_plan) {
      mio_json_additemtoobject(p_plan, "planId", mio_json_createnumber(n_id));
      mio_json_additemtoobject(p_plan, "planIdInfo", mio_json_copy(p_routes, 1));
      mio_json_additemtoobject(p_plan, "name", mio_json_createstring(p_name ? p_name : ""));
      mio_json_additemtoobject(p_plan, "state", mio_json_createnumber(0));
      p_stored = mio_json_copy(p_plan, 1);
    }
    if (p_stored == nullptr) {
      mio_json_delete(p_plan);
      return element_error(-5);
    }
    append_plan(p_intf->matrixplan_info, n_id, p_stored);
    if (mio_json_additemtoarray(p_data, p_plan) != 0) mio_json_delete(p_plan);
    return 0;
  };
  return plan_batch(str_body, str_reply, p_data, add);
}

int Interface::post_matrix_plan_editor(const std::string& str_body, std::string& str_reply) {
  Interface* p_intf = get_instance();
  std::lock_guard<std::mutex> lk(p_intf->matrix_route_lock);
  auto edit = [p_intf](mio_json* p_item) {
    uint32_t n_id = 0;
    std::vector<matrixplan_info_t>::iterator it;
    int n_code = named_plan(p_item, p_intf->matrixplan_info, "invalid matrix planId id = %d", &n_id, &it);
    if (n_code != 0) return n_code;
    mio_json* p_stored = mio_json_copy(p_item, 1);
    if (p_stored == nullptr) return element_error(-5);
    mio_json_delete(it->p_json);
    p_intf->matrixplan_info.erase(it);
    append_plan(p_intf->matrixplan_info, n_id, p_stored);
    return 0;
  };
  return plan_batch(str_body, str_reply, mio_json_createarray(), edit);
}

int Interface::post_matrix_plan_delete(const std::string& str_body, std::string& str_reply) {
  Interface* p_intf = get_instance();
  std::lock_guard<std::mutex> lk(p_intf->matrix_route_lock);
  auto remove = [p_intf](mio_json* p_item) {
    uint32_t n_id = 0;
    std::vector<matrixplan_info_t>::iterator it;
    int n_code = named_plan(p_item, p_intf->matrixplan_info, "invalid plan id = %d", &n_id, &it);
    if (n_code != 0) return n_code;
    LOGI(LOG_CENTRAL_CTRL, "delete plan Id = %d", n_id);
    mio_json_delete(it->p_json);
    p_intf->matrixplan_info.erase(it);
    return 0;
  };
  return plan_batch(str_body, str_reply, mio_json_createarray(), remove);
}

int Interface::post_matrix_plan_excu(const std::string& str_body, std::string& str_reply) {
  Interface* p_intf = get_instance();
  std::lock_guard<std::mutex> lk(p_intf->matrix_route_lock);
  mio_json_ptr p_body(mio_json_parse(str_body.c_str()));
  int n_code = 0;
  if (p_body == nullptr) {
    n_code = element_error(-5);
    sync_routes_and_plans();
    reply_object(str_reply, nullptr, n_code);
    return n_code;
  }
  route_undo routes(p_intf->matrix_info);
  plan_undo plans(p_intf->matrixplan_info);
  const uint32_t n_id = static_cast<uint32_t>(mio_json_getobjectitemint(p_body.get(), "planId"));
  p_body.reset();
  bool b_found = false;
  for (matrixplan_info_t& st_plan : p_intf->matrixplan_info) {
    if (st_plan.n_matrixplan_id != n_id) {
      put_number(st_plan.p_json, "state", 0);
      continue;
    }
    b_found = true;
    LOGI(LOG_CENTRAL_CTRL, "excu matrix id = %d", n_id);
    put_number(st_plan.p_json, "state", 1);
    n_code = run_plan_routes(p_intf, st_plan.p_json);
    // A broken route element ends the walk; later plans keep their state.
    if (n_code != 0) break;
  }
  if (!b_found) {
    LOGE(LOG_CENTRAL_CTRL, "invalid plan id = %d", n_id);
    n_code = -3;
  }
  const bool b_stored = sync_routes_and_plans() == 0;
  if (!b_stored) {
    // Neither list changes, nothing is applied; the file written first
    // (routes) is written back to what the list holds again.
    routes.restore();
    plans.restore();
    sync_routes_and_plans();
    n_code = -3;
  }
  apply_stored(b_stored);
  reply_object(str_reply, mio_json_createarray(), n_code);
  return n_code;
}

int32_t Interface::reset_matrixplan_file_config() {
  Interface* p_intf = get_instance();
  std::lock_guard<std::mutex> lk(p_intf->matrix_route_lock);
  for (matrixplan_info_t& st_plan : p_intf->matrixplan_info) {
    mio_json_delete(st_plan.p_json);
    st_plan.p_json = nullptr;
  }
  p_intf->matrixplan_info.clear();
  heap_trim();
  return 0;
}

int32_t Interface::init_matrixplan_file_config() {
  Interface* p_intf = get_instance();
  std::lock_guard<std::mutex> lk(p_intf->matrix_route_lock);
  return matrixplan_data_init_form_json();
}

int32_t Interface::reinit_matrixplan_file_interface() {
  int32_t n_ret = reset_matrixplan_file_config();
  if (n_ret < 0) return n_ret;
  return init_matrixplan_file_config();
}
