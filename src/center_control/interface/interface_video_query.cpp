// Queries of the video connectors and audio inputs: their identity, stored
// preset and measured timing, work mode and signal state.
#include "heap_trim.h"

#include <string>
#include <vector>

#include "interface/interface.h"
#include "interface/interface_port_request.h"
#include "interface/interface_video.h"
#include "mio_json.h"
#include "sdk_log.h"

#define VIDEO_TYPE_HDMI_2_0 6
#define VIDEO_CAPACITY_4K 2

namespace {

// The head both video lists share: "interfaceId", "interfaceIdObj",
// "auxiliaryInfo" and "general".
void video_list_head(json_build& b, mio_json* p_e, const interface_info_t& st_info, const video_info_t& st_v) {
  b.num(p_e, "interfaceId", interface_port_id(st_info.n_slot_id, st_v.n_intf_id));
  mio_json* p_id = b.obj(p_e, "interfaceIdObj");
  b.num(p_id, "nodeId", 0);
  b.num(p_id, "slotId", st_info.n_slot_id);
  b.num(p_id, "connectorId", st_v.n_intf_id);
  b.num(p_id, "splitId", 0);
  mio_json* p_aux = b.obj(p_e, "auxiliaryInfo");
  b.num(p_aux, "online", st_v.actual.online);
  mio_json* p_conn = b.obj(p_aux, "connectorInfo");
  b.num(p_conn, "interfaceType", mio_json_getobjectitemint(st_v.p_json, "interfaceType"));
  b.num(p_conn, "type", VIDEO_TYPE_HDMI_2_0);
  b.num(p_conn, "workMode", 0);
  mio_json* p_copy = b.obj(p_conn, "copyInfo");
  b.num(p_copy, "type", 0);
  b.num(p_copy, "id", 0);
  b.num(p_conn, "capacity", VIDEO_CAPACITY_4K);
  b.add(b.obj(p_aux, "screenInfo"), "name", mio_json_createstring("HDMI2.0"));
  mio_json* p_general = b.obj(p_e, "general");
  const char* p_name = mio_json_getobjectitemstr(st_v.p_json, "name");
  if (p_name != nullptr) b.add(p_general, "name", mio_json_createstring(p_name));
}

// The entry's object, or null (freed) when any part failed.
mio_json* built(mio_json_ptr p_entry, const json_build& b) { return b.ok() ? p_entry.release() : nullptr; }

mio_json* detail_entry(const interface_info_t& st_info, const video_info_t& st_v) {
  const mio_json* p_preset = mio_json_getobjectitem(st_v.p_json, "presetTiming");
  if (p_preset == nullptr) return nullptr;
  mio_json_ptr p_entry(mio_json_createobject());
  json_build b;
  video_list_head(b, p_entry.get(), st_info, st_v);
  mio_json* p_thumb = b.obj(p_entry.get(), "presetThumbTiming");
  b.num(p_thumb, "interlaced", mio_json_getobjectitemint(p_preset, "interlaced"));
  b.num(p_thumb, "frame", mio_json_getobjectitemint(p_preset, "refresh"));
  b.num(p_thumb, "width", mio_json_getobjectitemint(mio_json_getobjectitem(p_preset, "horizontal"), "addTime"));
  b.num(p_thumb, "height", mio_json_getobjectitemint(mio_json_getobjectitem(p_preset, "vertical"), "addTime"));
  b.add(p_entry.get(), "presetTiming", mio_json_copy(p_preset));
  video_thumb_timing(b, p_entry.get(), "actualThumbTiming", st_v.actual);
  video_detail_timing(b, p_entry.get(), "actualTiming", st_v.actual);
  b.num(b.obj(p_entry.get(), "timingSelect"), "select", mio_json_getobjectitemint(st_v.p_json, "timingSelect"));
  for (const char* p_key : {"imageQuality", "crop", "hdcp", "colorSpace", "colorDepth", "colorRange", "colorGamut",
                            "colorDynamicRange", "testPattern", "smpteMapping", "removeInterlace", "cutout", "hdr"})
    b.obj(p_entry.get(), p_key);
  return built(std::move(p_entry), b);
}

mio_json* thumb_entry(const interface_info_t& st_info, const video_info_t& st_v) {
  mio_json_ptr p_entry(mio_json_createobject());
  json_build b;
  video_list_head(b, p_entry.get(), st_info, st_v);
  // The measured thumb timing only while the thumb preset is in force.
  const timing_info_t st_none;
  const bool b_thumb = mio_json_getobjectitemint(st_v.p_json, "timingSelect") == 0;
  video_thumb_timing(b, p_entry.get(), "actualThumbTiming", b_thumb ? st_v.actual : st_none);
  video_detail_timing(b, p_entry.get(), "actualTiming", st_v.actual);
  return built(std::move(p_entry), b);
}

// A list reply ({"list": [..]} and the paging members) or an array reply
// of what collect(id, array) appends for the query's p_key, under both
// locks.
template <typename Collect>
int media_request(const char* p_key, bool b_list, const std::string& str_body, std::string& str_reply,
                  Collect collect) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  const int n_id = port_query_id(str_body, p_key);
  cJSON* p_arr = mio_json_createarray();
  int32_t n_code = -5;
  if (p_arr != nullptr) {
    port_locks lk(true);
    n_code = collect(n_id, p_arr);
  } else {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
  }
  if (b_list) Interface::port_list_reply(p_arr, n_code, str_reply);
  else Interface::port_put_reply(p_arr, n_code, str_reply);
  heap_trim();
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_code);
  return n_code;
}

// Collects with make, ending the walk at an entry it cannot build.
template <typename Rec, typename Make>
auto walk(std::vector<Rec> interface_info_t::*p_recs, bool b_stop, Make make) {
  return [=](int n_id, mio_json* p_arr) { return media_collect(p_recs, n_id, b_stop, p_arr, make); };
}

}  // namespace

int Interface::get_video_intf_detail_list(const std::string& str_body, std::string& str_reply) {
  return media_request("interfaceId", true, str_body, str_reply, walk(&interface_info_t::video_info, true, detail_entry));
}

int Interface::get_video_intf_list(const std::string& str_body, std::string& str_reply) {
  return media_request("interfaceId", true, str_body, str_reply, walk(&interface_info_t::video_info, true, thumb_entry));
}

int Interface::get_video_actual_intf_list(const std::string& str_body, std::string& str_reply) {
  return media_request("interfaceId", false, str_body, str_reply, video_actual_collect);
}

int Interface::get_audio_intf_list(const std::string& str_body, std::string& str_reply) {
  return media_request("audioId", true, str_body, str_reply, walk(&interface_info_t::audio_info, true,
                       [](const interface_info_t& st_info, const audio_info_t& st_a) -> mio_json* {
                         const uint32_t n_id = interface_port_id(st_info.n_slot_id, st_a.n_intf_id);
                         cJSON* p_info = nullptr;
                         mio_json_ptr p_entry(
                             port_list_entry("audioId", n_id, st_info.n_slot_id, st_a.n_intf_id, "info", &p_info));
                         if (p_entry == nullptr) return nullptr;
                         json_build b;
                         b.num(p_info, "workMode", mio_json_getobjectitemint(st_a.p_json, "workmode"));
                         b.num(p_info, "state", mio_json_getobjectitemint(st_a.p_json, "state"));
                         const char* p_name = mio_json_getobjectitemstr(st_a.p_json, "name");
                         if (p_name != nullptr) b.add(p_entry.get(), "name", mio_json_createstring(p_name));
                         return built(std::move(p_entry), b);
                       }));
}

int Interface::get_audio_intf_state(const std::string& str_body, std::string& str_reply) {
  return media_request("audioId", false, str_body, str_reply, walk(&interface_info_t::audio_info, false,
                       [](const interface_info_t& st_info, const audio_info_t& st_a) -> mio_json* {
                         mio_json_ptr p_el(mio_json_createobject());
                         json_build b;
                         const int n_state = mio_json_getobjectitemint(st_a.p_json, "state");
                         LOGD(LOG_CENTRAL_CTRL, "get audio state %d", n_state);
                         b.num(p_el.get(), "audioId", interface_port_id(st_info.n_slot_id, st_a.n_intf_id));
                         b.num(p_el.get(), "state", n_state);
                         return built(std::move(p_el), b);
                       }));
}
