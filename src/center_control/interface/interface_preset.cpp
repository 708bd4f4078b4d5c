// Preset timings of the video connectors: a thumb preset (width, height,
// frame) or a detailed timing, stored in the board's port file first and
// then sent to the SDK.
#include <mutex>
#include <string>

#include "handler_common.h"
#include "interface/interface.h"
#include "interface/interface_video.h"
#include "kpx_interface.pb.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "thread/lock_check.h"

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

// Runs apply(id, element) for each element of the body's array in order,
// up to the first negative result, and appends {"data":[],"code",...}.
template <typename Apply>
int preset_request(const std::string& str_body, const char* p_member, std::string& str_reply, Apply apply) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  mio_json_ptr p_items;
  int32_t n_code = parse_item_array(str_body, ITEM_ARRAY_ANY, &p_items) == 0 ? 0 : -5;
  const int n_num = mio_json_getarraysize(p_items.get());
  for (int i = 0; i < n_num && n_code == 0; ++i) {
    const mio_json* p_item = mio_json_getarrayitem(p_items.get(), i);
    if (!mio_json_isobject(p_item)) {
      n_code = -5;
      break;
    }
    const int32_t n_ret = apply(static_cast<uint32_t>(mio_json_getobjectitemint(p_item, "interfaceId")),
                                mio_json_getobjectitem(p_item, p_member));
    if (n_ret < 0) n_code = n_ret;  // a reply length is no failure
  }
  if (n_code < 0) LOGE(LOG_CENTRAL_CTRL, "error code %d", n_code);
  p_items.reset();
  Interface::port_put_reply(nullptr, n_code, str_reply);
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_code);
  return n_code;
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

int32_t Interface::set_thumb_timing(uint32_t n_interface_id, const cJSON* p_thumb) {
  Interface* p_this = get_instance();
  assert_held(p_this->interface_operation_lock);
  interface_info_t* p_board = nullptr;
  video_info_t* p_video = video_connector_find(n_interface_id, &p_board);
  if (p_video == nullptr || p_video->edidState == 1) return 0;
  int32_t n_ret = thumb_timing_stage(*p_video, p_thumb);
  if (n_ret < 0) return n_ret;
  n_ret = write_json_to_file(*p_board);
  if (n_ret < 0) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
    return n_ret;
  }
  return thumb_timing_send(n_interface_id, *p_video);
}

int32_t Interface::set_detail_timing(uint32_t n_interface_id, const cJSON* p_timing) {
  Interface* p_this = get_instance();
  std::lock_guard<std::mutex> lk(p_this->interface_operation_lock);
  interface_info_t* p_board = nullptr;
  video_info_t* p_video = video_connector_find(n_interface_id, &p_board);
  if (p_video == nullptr || p_video->edidState == 1) return 0;
  const mio_json* p_in_h = mio_json_getobjectitem(p_timing, "horizontal");
  const mio_json* p_in_v = mio_json_getobjectitem(p_timing, "vertical");
  mio_json* p_preset = mio_json_getobjectitem(p_video->p_json, "presetTiming");
  mio_json* p_h = mio_json_getobjectitem(p_preset, "horizontal");
  mio_json* p_v = mio_json_getobjectitem(p_preset, "vertical");
  if (!mio_json_isobject(p_in_h) || !mio_json_isobject(p_in_v) || !mio_json_isobject(p_preset) ||
      !mio_json_isobject(p_h) || !mio_json_isobject(p_v)) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return -5;
  }
  set_num(p_video->p_json, "timingSelect", TIMING_SELECT_DETAIL);
  set_num(p_preset, "interlaced", mio_json_getobjectitemint(p_timing, "interlaced"));
  set_num(p_preset, "refresh", mio_json_getobjectitemint(p_timing, "refresh"));
  for (const char* p_key : AXIS_KEYS) {
    set_num(p_h, p_key, mio_json_getobjectitemint(p_in_h, p_key));
    set_num(p_v, p_key, mio_json_getobjectitemint(p_in_v, p_key));
  }
  int32_t n_ret = write_json_to_file(*p_board);
  if (n_ret < 0) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
    return n_ret;
  }

  ApiInterfaceSetResolutionTimingPb st_msg;
  set_index(st_msg.mutable_interface(), n_interface_id);
  preset_timing_msg(p_preset, st_msg.mutable_timing());
  n_ret = sdk_request(st_msg, SOCKET_INTERFACE_SET_RESOLUTION_TIMING);
  LOGI(LOG_CENTRAL_CTRL, "n_ret %d\n", n_ret);
  return n_ret;
}

int Interface::put_thumb_timing(const std::string& str_body, std::string& str_reply) {
  return preset_request(str_body, "presetThumbTiming", str_reply, [](uint32_t n_id, const mio_json* p_thumb) {
    std::lock_guard<std::mutex> lk(get_instance()->interface_operation_lock);
    return set_thumb_timing(n_id, p_thumb);
  });
}

int Interface::put_detail_timing(const std::string& str_body, std::string& str_reply) {
  return preset_request(str_body, "presetTiming", str_reply, set_detail_timing);
}
