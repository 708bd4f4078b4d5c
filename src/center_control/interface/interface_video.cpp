// Video inputs and audio inputs: measured signal of each video connector,
// the SDK's connector reports, the state reports to the WebSocket clients,
// and the push of an input's stored timing or EDID when its board loads.
#include "heap_trim.h"
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>
#include <websocketpp/base64/base64.hpp>

#include "device/device.h"
#include "handler_common.h"
#include "interface/interface.h"
#include "interface/interface_video.h"
#include "kpx_interface.pb.h"
#include "kpx_public.pb.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "unix/unix_socket.h"

// Keeps the measured timing of each video connector in its record and reports it to clients as
// JSON. A measurement comes either from a query in video_info_get or from an SDK report in
// video_state_change; both store it, replace an empty size with a default and build the report
// through actual_entry. Code that walks the boards to build a report needs the card lock and the
// interface lock, and video_state_change takes them in that order. JSON is assembled with
// json_build, whose failure flag is read once at the end. In the other direction,
// video_input_interface_init sends a stored timing or EDID to the SDK.
#define VIDEO_STATE_REPORT_CODE 0x61115u
#define AUDIO_STATE_REPORT_CODE 0x63701u
// Connectors 0 to 3 of a board are inputs; higher numbers are treated as outputs.
#define VIDEO_INPUT_COUNT 4
#define INTERFACE_TYPE_INPUT 2
#define INTERFACE_TYPE_OUTPUT 4
#define INTERFACE_CAP_4K 2

uint32_t json_num(const mio_json* p_obj, const char* p_key) {
  int n_val = mio_json_getobjectitemint(p_obj, p_key);
  // The sign is tested before the cast, since -1 would otherwise become 4294967295.
  return n_val < 0 ? 0u : static_cast<uint32_t>(n_val);
}

// Returns a borrowed pointer; the parent owns the object. It is null after any earlier failure of
// this builder too, because m_ok does not recover, so callers can go on adding members and test
// ok() once.
mio_json* json_build::obj(mio_json* p_parent, const char* p_key) {
  mio_json* p_obj = mio_json_createobject();
  add(p_parent, p_key, p_obj);
  return m_ok ? p_obj : nullptr;
}

void json_build::num(mio_json* p_obj, const char* p_key, double d_val) {
  // A number node that could not be created reaches add as null and is counted as a failure there.
  add(p_obj, p_key, mio_json_createnumber(d_val));
}

void json_build::add(mio_json* p_obj, const char* p_key, mio_json* p_item) {
  // A null key means that the parent is an array, as for the one item of "metadata".
  const int n_ret = p_key ? mio_json_additemtoobject(p_obj, p_key, p_item) : mio_json_additemtoarray(p_obj, p_item);
  if (n_ret == 0) return;
  // An item that was not accepted has no other owner, so it is freed here. This is why callers can
  // pass a released pointer without checking the result.
  mio_json_delete(p_item);
  m_ok = false;
}

namespace {

// Sets a member under its exact key (added when absent).
void put_number(mio_json* p_obj, const char* p_key, double d_val) {
  mio_json* p_num = mio_json_createnumber(d_val);
  // On success the object owns the new node; on any other result it is still ours to free.
  if (mio_json_replaceiteminobjectcasesensitive(p_obj, p_key, p_num) != 0) mio_json_delete(p_num);
}

// The interface's EDID: at most 512 decoded bytes, the rest zero.
void edid_from_json(video_info_t& st_video) {
  // Cleared first, so that a missing or shorter EDID leaves no bytes of the previous one behind.
  memset(st_video.edid_buf, 0, sizeof(st_video.edid_buf));
  const char* p_edid = mio_json_getobjectitemstr(st_video.p_json, "edid");
  if (p_edid == nullptr) return;
  std::string str_raw = websocketpp::base64_decode(p_edid);
  // The smaller size bounds the copy: 256 decoded bytes fill the first half and leave 256 zeros,
  // while 600 are cut to 512.
  memcpy(st_video.edid_buf, str_raw.data(), std::min(str_raw.size(), sizeof(st_video.edid_buf)));
}

// Copies a measurement into the record (the record's online flag is not
// the SDK's to set).
void store_measurement(timing_info_t& st_actual, const ApiInterfaceGetConnectorInfoPb& st_msg) {
  // If the message has no timing, protobuf returns a default one with every number 0, which
  // check_measurement then replaces.
  const ResolutionTimingPb& st_t = st_msg.timing();
  st_actual.stable = static_cast<uint32_t>(st_msg.stable());
  st_actual.interlaced = st_msg.interlaced() ? 1 : 0;
  st_actual.refresh = st_t.refresh();
  // The active size is kept in addTime; the thumb timing reads its width and height from there.
  st_actual.horizontal.addTime = st_t.h_display();
  st_actual.horizontal.frontPorch = st_t.h_front();
  st_actual.horizontal.sync = st_t.h_sync();
  st_actual.horizontal.syncPolarity = st_t.h_polarity();
  st_actual.horizontal.totalTime = st_t.h_total();
  st_actual.vertical.addTime = st_t.v_display();
  st_actual.vertical.frontPorch = st_t.v_front();
  st_actual.vertical.sync = st_t.v_sync();
  st_actual.vertical.syncPolarity = st_t.v_polarity();
  st_actual.vertical.totalTime = st_t.v_total();
}

// Without an active size the input shows 3840 x 2160 at 60 Hz.
void check_measurement(video_info_t& st_video, bool b_interlaced) {
  // Must follow each store_measurement, so that a record does not keep an empty size. The
  // interlaced argument is used only when the default is filled in.
  timing_info_t& st_a = st_video.actual;
  LOGI(LOG_CENTRAL_CTRL, "video %d online %d %d*%d@%d ", st_video.n_intf_id, st_a.online,
       st_a.horizontal.addTime, st_a.vertical.addTime, st_a.refresh);
  // One zero dimension is enough to replace the whole timing, so measured and default values are
  // not mixed.
  if (st_a.horizontal.addTime != 0 && st_a.vertical.addTime != 0) return;
  // Marks the default as not stable; the online flag is left as it was.
  st_a.stable = 0;
  st_a.interlaced = b_interlaced ? 1 : 0;
  // In units of 0.01 Hz.
  st_a.refresh = 6000;
  // With the 2250 lines below, 4400 x 2250 x 60 gives a pixel clock of 594 MHz.
  st_a.horizontal = {3840, 176, 88, 1, 4400};
  st_a.vertical = {2160, 8, 10, 1, 2250};
}

void timing_axis(json_build& b, mio_json* p_parent, const char* p_key, const timing_para_t& st_p) {
  mio_json* p_obj = b.obj(p_parent, p_key);
  b.num(p_obj, "addTime", st_p.addTime);
  b.num(p_obj, "frontPorch", st_p.frontPorch);
  b.num(p_obj, "sync", st_p.sync);
  b.num(p_obj, "syncPolarity", st_p.syncPolarity);
  b.num(p_obj, "totalTime", st_p.totalTime);
}

void push_array(const mio_json* p_arr, uint32_t n_code) {
  // Only the video report passes a name; the audio report passes null.
  report_push(p_arr, n_code, n_code == VIDEO_STATE_REPORT_CODE ? "video_state_report data" : nullptr);
}

}  // namespace

void video_thumb_timing(json_build& b, mio_json* p_parent, const char* p_key, const timing_info_t& st_t) {
  mio_json* p_thumb = b.obj(p_parent, p_key);
  b.num(p_thumb, "interlaced", st_t.interlaced);
  // The same number that video_detail_timing writes as "refresh".
  b.num(p_thumb, "frame", st_t.refresh);
  b.num(p_thumb, "width", st_t.horizontal.addTime);
  b.num(p_thumb, "height", st_t.vertical.addTime);
}

void video_detail_timing(json_build& b, mio_json* p_parent, const char* p_key, const timing_info_t& st_t) {
  mio_json* p_timing = b.obj(p_parent, p_key);
  b.num(p_timing, "interlaced", st_t.interlaced);
  b.num(p_timing, "refresh", st_t.refresh);
  timing_axis(b, p_timing, "horizontal", st_t.horizontal);
  timing_axis(b, p_timing, "vertical", st_t.vertical);
}

// Builds the entry in an owning pointer, so a failure at any member frees the whole object and the
// caller gets null, not a partial entry. It reads only its arguments and takes no lock.
mio_json* actual_entry(uint32_t n_slot, const video_info_t& st_video) {
  const timing_info_t& st_a = st_video.actual;
  mio_json_ptr p_entry(mio_json_createobject());
  if (p_entry == nullptr) return nullptr;
  json_build b;
  mio_json* p_e = p_entry.get();
  // Slot in the upper bits and connector in the low byte: slot 3, connector 2 gives 770.
  b.num(p_e, "interfaceId", (n_slot << 8) + st_video.n_intf_id);
  b.num(b.obj(p_e, "auxiliaryInfo"), "online", st_a.online);
  video_thumb_timing(b, p_e, "actualThumbTiming", st_a);
  video_detail_timing(b, p_e, "actualTiming", st_a);
  for (const char* p_key : {"hdcp", "colorSpace", "colorDepth", "colorRange", "colorGamut",
                            "colorDynamicRange", "smpteMapping"}) {
    // These members are a constant 0 and do not come from the measurement.
    b.num(b.obj(p_e, p_key), "actual", 0);
  }
  mio_json_ptr p_meta(mio_json_createarray());
  mio_json* p_meta_item = b.obj(p_meta.get(), nullptr);
  b.num(p_meta_item, "type", 0);
  b.num(p_meta_item, "para", 0);
  // add takes the array even when it fails, so releasing it here cannot leak it.
  b.add(p_e, "metadata", p_meta.release());
  return b.ok() ? p_entry.release() : nullptr;
}

bool board_present(uint32_t n_slot) {
  for (const device_info_t& st_card : *Interface::get_instance()->p_subcard_info) {
    // The first card listed for the slot decides; a slot without a card falls through to true.
    if (st_card.n_slot == n_slot) return st_card.e_status == CARD_ONLINE;
  }
  return true;
}

int32_t video_actual_collect(int64_t n_id, mio_json* p_arr) {
  // The true argument ends the walk at the first entry that cannot be built; entries already in
  // p_arr stay there. The id is captured only for the log, since media_collect does the selection.
  return media_collect(&interface_info_t::video_info, n_id, true, p_arr,
                       [n_id](const interface_info_t& st_info, const video_info_t& st_video) {
                         LOGI(LOG_CENTRAL_CTRL, "n_in_id %d", static_cast<int>(n_id));
                         return actual_entry(st_info.n_slot_id, st_video);
                       });
}

// The reverse of the mapping in store_measurement: addTime goes back to the display size and
// totalTime to the total. A field changed in one must be changed in the other.
void preset_timing_msg(const mio_json* p_preset, ResolutionTimingPb* p_t) {
  const mio_json* p_h = mio_json_getobjectitem(p_preset, "horizontal");
  const mio_json* p_v = mio_json_getobjectitem(p_preset, "vertical");
  p_t->set_h_total(json_num(p_h, "totalTime"));
  p_t->set_h_display(json_num(p_h, "addTime"));
  p_t->set_h_front(json_num(p_h, "frontPorch"));
  p_t->set_h_sync(json_num(p_h, "sync"));
  p_t->set_h_polarity(json_num(p_h, "syncPolarity"));
  p_t->set_v_total(json_num(p_v, "totalTime"));
  p_t->set_v_display(json_num(p_v, "addTime"));
  p_t->set_v_front(json_num(p_v, "frontPorch"));
  p_t->set_v_sync(json_num(p_v, "sync"));
  p_t->set_v_polarity(json_num(p_v, "syncPolarity"));
  p_t->set_refresh(json_num(p_preset, "refresh"));
}

// Refreshes all connectors of one board: query, default, one report per connector, then the values
// held in the port object. It takes no lock itself.
int32_t Interface::video_info_get(interface_info_t& st_info) {
  int32_t n_ret = 0;
  std::string str_answer;
  for (video_info_t& st_video : st_info.video_info) {
    ApiInterfaceIndexPb st_index;
    st_index.set_slot(st_info.n_slot_id & 0xFF);
    st_index.set_connector(st_video.n_intf_id & 0xFF);
    n_ret = sdk_request(st_index, SOCKET_INTERFACE_GET_CONNECTOR_INFO, &str_answer);
    LOGI(LOG_CENTRAL_CTRL, "n_ret %d\n", n_ret);
    ApiInterfaceGetConnectorInfoPb st_msg;
    // A positive result is the answer's length. Otherwise the record keeps its previous
    // measurement and st_msg stays empty.
    if (n_ret > 0) {
      st_msg.ParseFromArray(str_answer.data(), n_ret);
      store_measurement(st_video.actual, st_msg);
    }
    // Also runs after a failed query, so a connector that has not been measured yet gets the
    // default timing, with interlaced 0.
    check_measurement(st_video, st_msg.interlaced());

    mio_json_ptr p_arr(mio_json_createarray());
    mio_json_ptr p_entry(actual_entry(st_info.n_slot_id, st_video));
    if (p_arr && p_entry && mio_json_additemtoarray(p_arr.get(), p_entry.get()) == 0) {
      // The array owns the entry now; without the release it would be freed twice. If adding
      // failed, p_entry still owns it.
      p_entry.release();
      push_array(p_arr.get(), VIDEO_STATE_REPORT_CODE);
    }
    p_entry.reset();
    p_arr.reset();

    if (st_video.p_json) {
      // Connector 3 is written as type 2 (input), connector 4 as type 4 (output).
      put_number(st_video.p_json, "interfaceType",
                 (st_video.n_intf_id & 0xFF) < VIDEO_INPUT_COUNT ? INTERFACE_TYPE_INPUT : INTERFACE_TYPE_OUTPUT);
      put_number(st_video.p_json, "cap", INTERFACE_CAP_4K);
      st_video.edidState = json_num(st_video.p_json, "edidState");
      // Fills edid_buf, which video_input_interface_init sends when the EDID is selected.
      edid_from_json(st_video);
    }
  }
  heap_trim();
  // The result of the last connector's query, or 0 for a board without connectors; earlier
  // failures appear only in the log.
  return n_ret;
}

int32_t Interface::video_state_change(int8_t* p_data, uint32_t n_len) {
  ApiInterfaceGetConnectorInfoPb st_msg;
  if (p_data) st_msg.ParseFromArray(p_data, static_cast<int>(n_len));
  const uint32_t n_slot = st_msg.interface().slot();
  const uint32_t n_connector = st_msg.interface().connector();
  Device* p_dev = Device::get_instance();
  Interface* p_intf = get_instance();
  // The card lock comes first and the interface lock second; code that needs both must keep this
  // order or two threads can deadlock. The inner block releases the interface lock before the card
  // lock.
  pthread_mutex_lock(&p_dev->st_subcard_info_lock);
  {
    std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
    for (interface_info_t& st_info : p_intf->interface_info) {
      if (st_info.n_slot_id != n_slot) continue;
      // A report for a card that is listed but not online is dropped and leaves the record
      // unchanged.
      if (!board_present(n_slot)) break;
      for (video_info_t& st_video : st_info.video_info) {
        if (st_video.n_intf_id != n_connector) continue;
        store_measurement(st_video.actual, st_msg);
        check_measurement(st_video, st_msg.interlaced());
        // Must come after the record is updated, because the report is built from the record and
        // not from the message. Both locks are still held, as the walk over the boards requires.
        video_state_report((n_slot << 8) + n_connector);
        break;
      }
      break;
    }
  }
  pthread_mutex_unlock(&p_dev->st_subcard_info_lock);
  return 0;
}

// Takes no lock, so the caller must hold both. The id is read as signed: 0xFFFFFFFF becomes -1 and
// selects every connector on the present boards.
int32_t Interface::video_state_report(uint32_t n_interface_id) {
  mio_json_ptr p_arr(mio_json_createarray());
  if (p_arr == nullptr) return 0;
  // The entries built before a failure still go out.
  video_actual_collect(static_cast<int32_t>(n_interface_id), p_arr.get());
  // An id that selects nothing still sends a report, with an empty array.
  push_array(p_arr.get(), VIDEO_STATE_REPORT_CODE);
  p_arr.reset();
  heap_trim();
  return 0;
}

// Reports just the two values it is given; no audio record is read or changed, so no lock is
// needed for them.
int32_t Interface::audio_state_report(uint32_t n_audio_id, uint32_t n_state) {
  LOGD(LOG_CENTRAL_CTRL, "n_id %d  state %d", n_audio_id, n_state);
  mio_json_ptr p_arr(mio_json_createarray());
  mio_json_ptr p_owned(mio_json_createobject());
  if (p_arr == nullptr || p_owned == nullptr || mio_json_additemtoarray(p_arr.get(), p_owned.get()) != 0) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return -5;
  }
  // The array owns the object from here, and p_obj stays usable for adding members while the array
  // lives.
  mio_json* p_obj = p_owned.release();
  json_build b;
  b.num(p_obj, "audioId", n_audio_id);
  b.num(p_obj, "state", n_state);
  push_array(p_arr.get(), AUDIO_STATE_REPORT_CODE);
  p_arr.reset();
  heap_trim();
  return 0;
}

// Sends one stored setting chosen by "timingSelect": 0 sends nothing, 1 the preset timing, any
// other value the EDID. A negative result is a failure; -5 also means that the port object or its
// preset is missing or incomplete.
int32_t Interface::video_input_interface_init(uint32_t n_interface_id,
                                              std::vector<video_info_t>::iterator it_video) {
  mio_json* p_json = it_video->p_json;
  if (p_json == nullptr) return -5;
  const int n_select = mio_json_getobjectitemint(p_json, "timingSelect");
  mio_json* p_preset = mio_json_getobjectitem(p_json, "presetTiming");
  mio_json* p_h = mio_json_getobjectitem(p_preset, "horizontal");
  mio_json* p_v = mio_json_getobjectitem(p_preset, "vertical");
  // Tested before the selection is looked at, so a connector set to EDID needs a complete preset
  // too. preset_timing_msg relies on this check.
  if (!mio_json_isobject(p_preset) || !mio_json_isobject(p_h) || !mio_json_isobject(p_v)) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return -5;
  }
  if (n_select == 0) return 0;  // a thumb preset is not sent again

  std::string str_answer;
  int32_t n_ret;
  if (n_select == 1) {
    ApiInterfaceSetResolutionTimingPb st_msg;
    st_msg.mutable_interface()->set_slot(interface_port_slot(n_interface_id));
    st_msg.mutable_interface()->set_connector(interface_port_connector(n_interface_id));
    preset_timing_msg(p_preset, st_msg.mutable_timing());
    n_ret = sdk_request(st_msg, SOCKET_INTERFACE_SET_RESOLUTION_TIMING, &str_answer);
    LOGI(LOG_CENTRAL_CTRL, "set proset timing n_ret %d\n", n_ret);
  } else {
    ApiInterfaceSetEDIDPb st_msg;
    st_msg.mutable_interface()->set_slot(interface_port_slot(n_interface_id));
    st_msg.mutable_interface()->set_connector(interface_port_connector(n_interface_id));
    // The whole buffer is sent, including the zeros after a shorter EDID, so edid_buf must have
    // been filled from the port object beforehand.
    st_msg.set_edid(reinterpret_cast<const char*>(it_video->edid_buf), sizeof(it_video->edid_buf));
    n_ret = sdk_request(st_msg, SOCKET_INTERFACE_SET_EDID, &str_answer);
    LOGI(LOG_CENTRAL_CTRL, "set edid n_ret %d\n", n_ret);
  }
  return n_ret;
}
