// Preset timings of the video connectors: a thumb preset (width, height,
// frame) or a detailed timing, stored in the board's port file first and
// then sent to the SDK; and what the connector lists share with the EDID
// state list (their bound, one write per board).
#include "heap_trim.h"

#include <mutex>
#include <string>

#include "handler_common.h"
#include "interface/interface.h"
#include "interface/interface_video.h"
#include "kpx_interface.pb.h"
#include "mio_json.h"
#include "sdk_log.h"

namespace {

#define TIMING_SELECT_THUMB 0
#define TIMING_SELECT_DETAIL 1

const char* const AXIS_KEYS[] = {"addTime", "frontPorch", "sync", "syncPolarity", "totalTime"};

void set_num(mio_json* p_obj, const char* p_key, int n_val) {
  Interface::port_obj_set(p_obj, p_key, mio_json_createnumber(n_val));
}

ApiInterfaceIndexPb* set_index(ApiInterfaceIndexPb* p_index, uint32_t n_interface_id) {
  p_index->set_slot(interface_port_slot(n_interface_id));
  p_index->set_connector(interface_port_connector(n_interface_id));
  return p_index;
}

typedef int32_t (*preset_stage_fn)(video_info_t&, const cJSON*);

// A preset route: each element's p_member set as its connector's preset
// (a connector whose uploaded EDID is in force is left alone), under
// connector_list_apply: a list longer than the unit's connectors is refused
// whole, each board written once, then each preset sent.
int preset_request(const std::string& str_body, const char* p_member, preset_stage_fn pf_stage,
                   int32_t (*pf_send)(uint32_t, const video_info_t&), std::string& str_reply) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  int32_t n_code = 0;
  {
    std::lock_guard<std::mutex> lk(Interface::get_instance()->interface_operation_lock);
    n_code = connector_list_apply(str_body, pf_send,
                                  [p_member, pf_stage](const mio_json* p_item, uint32_t n_id, interface_info_t& st_board,
                                                       video_info_t& st_video, board_saves& st_saves) {
                                    if (st_video.edidState == 1) return 0;
                                    const int32_t n_ret = pf_stage(st_video, mio_json_getobjectitem(p_item, p_member));
                                    if (n_ret < 0) return n_ret;
                                    st_saves.note(st_board);
                                    st_saves.note_preset(n_id, st_video);
                                    return 0;
                                  });
  }
  if (n_code < 0) LOGE(LOG_CENTRAL_CTRL, "error code %d", n_code);
  Interface::port_put_reply(nullptr, n_code, str_reply);
  heap_trim();
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_code);
  return n_code;
}

// A detailed timing set in the connector's port object, "timingSelect" 1:
// 0, or -5 (nothing set) when the timing or the stored "presetTiming"
// lacks its "horizontal" or "vertical".
int32_t detail_timing_stage(video_info_t& st_video, const cJSON* p_timing) {
  const mio_json* p_in_h = mio_json_getobjectitem(p_timing, "horizontal");
  const mio_json* p_in_v = mio_json_getobjectitem(p_timing, "vertical");
  mio_json* p_preset = mio_json_getobjectitem(st_video.p_json, "presetTiming");
  mio_json* p_h = mio_json_getobjectitem(p_preset, "horizontal");
  mio_json* p_v = mio_json_getobjectitem(p_preset, "vertical");
  if (!mio_json_isobject(p_in_h) || !mio_json_isobject(p_in_v) || !mio_json_isobject(p_preset) ||
      !mio_json_isobject(p_h) || !mio_json_isobject(p_v)) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return -5;
  }
  set_num(st_video.p_json, "timingSelect", TIMING_SELECT_DETAIL);
  set_num(p_preset, "interlaced", mio_json_getobjectitemint(p_timing, "interlaced"));
  set_num(p_preset, "refresh", mio_json_getobjectitemint(p_timing, "refresh"));
  for (const char* p_key : AXIS_KEYS) {
    set_num(p_h, p_key, mio_json_getobjectitemint(p_in_h, p_key));
    set_num(p_v, p_key, mio_json_getobjectitemint(p_in_v, p_key));
  }
  return 0;
}

// The stored detailed preset to the SDK ("interlaced" is not sent).
int32_t detail_timing_send(uint32_t n_interface_id, const video_info_t& st_video) {
  ApiInterfaceSetResolutionTimingPb st_msg;
  set_index(st_msg.mutable_interface(), n_interface_id);
  preset_timing_msg(mio_json_getobjectitem(st_video.p_json, "presetTiming"), st_msg.mutable_timing());
  const int32_t n_ret = sdk_request(st_msg, SOCKET_INTERFACE_SET_RESOLUTION_TIMING);
  LOGI(LOG_CENTRAL_CTRL, "n_ret %d\n", n_ret);
  return n_ret;
}

}  // namespace

video_info_t* video_connector_find(uint32_t n_interface_id, interface_info_t** pp_board) {
  interface_info_t* p_board = Interface::port_slot_find(interface_port_slot(n_interface_id));
  *pp_board = p_board;
  if (p_board == nullptr) return nullptr;
  for (video_info_t& st_video : p_board->video_info)
    if (st_video.n_intf_id == interface_port_connector(n_interface_id)) return &st_video;
  return nullptr;
}

int32_t thumb_timing_stage(video_info_t& st_video, const cJSON* p_thumb) {
  mio_json* p_preset = mio_json_getobjectitem(st_video.p_json, "presetTiming");
  mio_json* p_h = mio_json_getobjectitem(p_preset, "horizontal");
  mio_json* p_v = mio_json_getobjectitem(p_preset, "vertical");
  if (!mio_json_isobject(p_preset) || !mio_json_isobject(p_h) || !mio_json_isobject(p_v)) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return -5;
  }
  const int n_width = mio_json_getobjectitemint(p_thumb, "width");
  const int n_height = mio_json_getobjectitemint(p_thumb, "height");
  const int n_frame = mio_json_getobjectitemint(p_thumb, "frame");
  set_num(st_video.p_json, "timingSelect", TIMING_SELECT_THUMB);
  set_num(p_preset, "interlaced", 0);
  set_num(p_preset, "refresh", n_frame);
  for (const char* p_key : AXIS_KEYS) {
    set_num(p_h, p_key, 0);
    set_num(p_v, p_key, 0);
  }
  set_num(p_h, "addTime", n_width);
  set_num(p_v, "addTime", n_height);
  return 0;
}

int32_t thumb_timing_send(uint32_t n_interface_id, const video_info_t& st_video) {
  const mio_json* p_preset = mio_json_getobjectitem(st_video.p_json, "presetTiming");
  ApiInterfaceSetResolutionPresetPb st_msg;
  InterfaceSetResolutionPresetPb* p_el = st_msg.add_resolution_arr();
  set_index(p_el->mutable_interface(), n_interface_id);
  ResolutionInfoPb* p_res = p_el->mutable_resolution();
  p_res->set_h(json_num(mio_json_getobjectitem(p_preset, "horizontal"), "addTime"));
  p_res->set_v(json_num(mio_json_getobjectitem(p_preset, "vertical"), "addTime"));
  p_res->set_frame(json_num(p_preset, "refresh"));
  const int32_t n_ret = sdk_request(st_msg, SOCKET_INTERFACE_SET_RESOLUTION_PRESET);
  LOGI(LOG_CENTRAL_CTRL, "n_ret %d\n", n_ret);
  return n_ret;
}

bool connector_list_fits(const mio_json* p_list) {
  size_t n_connectors = 0;
  for (const interface_info_t& st_board : Interface::get_instance()->interface_info)
    n_connectors += st_board.video_info.size();
  if (!mio_json_isarray(p_list)) return false;
  const size_t n_items = static_cast<size_t>(mio_json_getarraysize(p_list));
  if (n_items <= n_connectors) return true;
  LOGE(LOG_CENTRAL_CTRL, "list of %zu elements for %zu video connectors, error code %d", n_items, n_connectors, -5);
  return false;
}

void board_saves::note(interface_info_t& st_board) {
  for (const interface_info_t* p : m_boards)
    if (p == &st_board) return;
  m_boards.push_back(&st_board);
}

void board_saves::note_preset(uint32_t n_interface_id, const video_info_t& st_video) {
  for (const auto& st : m_presets)
    if (st.second == &st_video) return;
  m_presets.emplace_back(n_interface_id, &st_video);
}

int32_t board_saves::write(int32_t n_code) {
  for (; m_n_written < m_boards.size(); ++m_n_written) {
    const int32_t n_save = Interface::write_json_to_file(*m_boards[m_n_written]);
    if (n_save >= 0) continue;
    m_b_failed = true;
    if (n_code >= 0) n_code = n_save;
  }
  return n_code;
}

int32_t board_saves::write_and_send(int32_t n_code, int32_t (*pf_send)(uint32_t, const video_info_t&)) {
  n_code = write(n_code);
  for (size_t i = 0; !m_b_failed && i < m_presets.size(); ++i) {
    const int32_t n_ret = pf_send(m_presets[i].first, *m_presets[i].second);
    if (n_ret < 0 && n_code >= 0) n_code = n_ret;
  }
  return n_code;
}

int Interface::put_thumb_timing(const std::string& str_body, std::string& str_reply) {
  return preset_request(str_body, "presetThumbTiming", thumb_timing_stage, thumb_timing_send, str_reply);
}

int Interface::put_detail_timing(const std::string& str_body, std::string& str_reply) {
  return preset_request(str_body, "presetTiming", detail_timing_stage, detail_timing_send, str_reply);
}
