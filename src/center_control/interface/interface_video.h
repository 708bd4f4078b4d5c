// What the video and audio input files share: the JSON shapes of a
// measured timing and of a connector's actual state, the board selection
// of the queries and reports, and the timing message of a stored preset.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "handler_common.h"
#include "interface/interface_registry.h"
#include "interface/interface.h"
#include "mio_json.h"
#include "sdk_log.h"

class ResolutionTimingPb;

// Builds one JSON object member by member and remembers whether any node
// could not be created or added, so a caller drops the object whole.
class json_build {
 public:
  // A new object (null on failure) added under p_key to p_parent.
  mio_json* obj(mio_json* p_parent, const char* p_key);
  void num(mio_json* p_obj, const char* p_key, double d_val);
  // Takes p_item (null counts as a failure).
  void add(mio_json* p_obj, const char* p_key, mio_json* p_item);
  bool ok() const { return m_ok; }

 private:
  bool m_ok = true;
};

// {"interlaced", "frame", "width", "height"} of a record's timing.
void video_thumb_timing(json_build& b, mio_json* p_parent, const char* p_key, const timing_info_t& st_t);
// {"interlaced", "refresh", "horizontal": {..}, "vertical": {..}}.
void video_detail_timing(json_build& b, mio_json* p_parent, const char* p_key, const timing_info_t& st_t);

// The actual-state entry of one connector (the data of report 0x61115), or
// null when it cannot be built.
mio_json* actual_entry(uint32_t n_slot, const video_info_t& st_video);

// Whether a board's connectors are listed: unless its card is listed and
// not online. The caller holds Device::st_subcard_info_lock.
bool board_present(uint32_t n_slot);

// Appends make(board, record) for each record the id selects on present
// boards (every record for a negative id) to p_arr. A null entry is -5:
// with b_stop the walk ends there, else that entry is left out. The caller
// holds both locks.
template <typename Rec, typename Make>
int32_t media_collect(std::vector<Rec> interface_info_t::*p_recs, int64_t n_id, bool b_stop, mio_json* p_arr,
                      Make make) {
  for (const interface_info_t& st_info : Interface::get_instance()->interface_info) {
    if (!board_present(st_info.n_slot_id)) continue;
    for (const Rec& st_rec : st_info.*p_recs) {
      if (n_id >= 0 && interface_port_id(st_info.n_slot_id, st_rec.n_intf_id) != n_id) continue;
      mio_json* p_entry = make(st_info, st_rec);
      if (p_entry != nullptr && mio_json_additemtoarray(p_arr, p_entry) == 0) continue;
      mio_json_delete(p_entry);
      if (b_stop) {
        LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
        return -5;
      }
    }
  }
  return 0;
}

// Appends the actual-state entry of each connector the id selects (every
// one for a negative id) to p_arr: 0, or -5 when an entry cannot be built
// (the walk ends there). The caller holds both locks.
int32_t video_actual_collect(int64_t n_id, mio_json* p_arr);

// The video connector a port id names (slot and connector) and its board;
// null when either is not in the registry. The caller holds
// interface_operation_lock.
video_info_t* video_connector_find(uint32_t n_interface_id, interface_info_t** pp_board);

// A thumb preset ("width", "height", "frame") set in the connector's port
// object, "timingSelect" 0: 0, or -5 (nothing set) when the object has no
// whole "presetTiming". The caller saves the port file, then sends it with
// thumb_timing_send (the SDK's result). Both under interface_operation_lock.
int32_t thumb_timing_stage(video_info_t& st_video, const cJSON* p_thumb);
int32_t thumb_timing_send(uint32_t n_interface_id, const video_info_t& st_video);

// The bound of the connector lists (EDID upload and state, the presets):
// an array of no more elements than the unit has video connectors (logged
// when longer). The caller holds interface_operation_lock.
bool connector_list_fits(const mio_json* p_list);

// What a connector list changed: the boards whose port objects changed,
// each port file written once after its changes, and the connectors whose
// preset goes out once the boards are written, each sent once. Under
// interface_operation_lock.
class board_saves {
 public:
  void note(interface_info_t& st_board);
  void note_preset(uint32_t n_interface_id, const video_info_t& st_video);
  // Writes the boards noted since the last call: n_code, or the first
  // write's failure when n_code is none.
  int32_t write(int32_t n_code);
  // Writes the boards, then, when every write succeeded, sends each noted
  // preset with pf_send: n_code, or else the first failure (a failed send
  // does not stop the others).
  int32_t write_and_send(int32_t n_code, int32_t (*pf_send)(uint32_t, const video_info_t&));

 private:
  std::vector<interface_info_t*> m_boards;
  size_t m_n_written = 0;
  bool m_b_failed = false;
  std::vector<std::pair<uint32_t, const video_info_t*>> m_presets;
};

// A PUT list of connector elements {"interfaceId", ...}; the caller holds
// interface_operation_lock. A body that is no array, or one longer than
// connector_list_fits allows, is -5 with nothing applied. Otherwise
// visit(element, id, board, connector, saves) -> 0 or a failure that ends
// the walk runs for each element in order whose id names a connector
// (others are skipped; an element that is no object ends it with -5); then
// the boards and presets the visits noted are written and sent
// (board_saves::write_and_send). The request's code.
template <typename Visit>
int32_t connector_list_apply(const std::string& str_body, int32_t (*pf_send)(uint32_t, const video_info_t&),
                             Visit visit) {
  mio_json_ptr p_items;
  int32_t n_code = parse_item_array(str_body, ITEM_ARRAY_ANY, &p_items) == 0 ? 0 : -5;
  if (n_code == 0 && !connector_list_fits(p_items.get())) n_code = -5;
  board_saves st_saves;
  for (const mio_json* p_item = p_items ? p_items->child : nullptr; p_item != nullptr && n_code == 0;
       p_item = p_item->next) {
    if (!mio_json_isobject(p_item)) {
      n_code = -5;
      break;
    }
    const uint32_t n_id = static_cast<uint32_t>(mio_json_getobjectitemint(p_item, "interfaceId"));
    interface_info_t* p_board = nullptr;
    video_info_t* p_video = video_connector_find(n_id, &p_board);
    if (p_video != nullptr) n_code = visit(p_item, n_id, *p_board, *p_video, st_saves);
  }
  p_items.reset();
  return st_saves.write_and_send(n_code, pf_send);
}

// A port-object number for the SDK: a missing or negative one is 0.
uint32_t json_num(const mio_json* p_obj, const char* p_key);

// The timing message of a stored "presetTiming" whose "horizontal" and
// "vertical" the caller has checked.
void preset_timing_msg(const mio_json* p_preset, ResolutionTimingPb* p_t);
