// EDID files and state of the video connectors: read a connector's EDID
// (the uploaded file while it is in force, else the SDK's), export it into
// the connector's EDID file, apply an uploaded EDID to connectors, and
// switch between the uploaded EDID and the preset timing.
#include "heap_trim.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>
#include <websocketpp/base64/base64.hpp>

#include "board_root.h"
#include "control_module.h"
#include "handler_common.h"
#include "http/http_upload.h"
#include "interface/interface.h"
#include "interface/interface_video.h"
#include "kpx_interface.pb.h"
#include "kpx_public.pb.h"
#include "mio_file.h"
#include "mio_json.h"
#include "sdk_log.h"

namespace {

#define EDID_DIR "/userdata/iot/edid/"
#define EDID_FILE_FORMAT EDID_DIR "edid_%d_%d.bin"
#define EDID_STAGED_FILE UPLOAD_DIR "file"
#define EDID_STAGED_LIST UPLOAD_DIR "interfaceIds"
#define EDID_RESPONDS_BYTES 0
#define EDID_RESPONDS_EXPORT 2
#define TIMING_SELECT_EDID 2

std::string edid_file_path(uint32_t n_slot, uint32_t n_intf) {
  char arr_path[64];
  snprintf(arr_path, sizeof(arr_path), EDID_FILE_FORMAT, static_cast<int>(n_slot), static_cast<int>(n_intf));
  return arr_path;
}

// The folder of the EDID files, made when missing.
void edid_dir_make() {
  const std::string str_dir = board_path(EDID_DIR);
  if (!mio_directoryexist(str_dir.c_str())) mio_createdirectory(str_dir.c_str());
}

// A whole file of at most n_max bytes: false when it cannot be read or is
// larger.
bool read_small_file(const std::string& str_path, long n_max, std::string* p_out) {
  const long n_size = mio_getfilesize(str_path.c_str());
  if (n_size < 0 || n_size > n_max) return false;
  FILE* p_fp = fopen(str_path.c_str(), "rb");
  if (p_fp == nullptr) return false;
  p_out->assign(static_cast<size_t>(n_size), '\0');
  const size_t n_read = n_size > 0 ? fread(&(*p_out)[0], 1, p_out->size(), p_fp) : 0;
  fclose(p_fp);
  p_out->resize(n_read);
  return true;
}

// The connector's EDID as the SDK holds it: the request's result (the
// answer's length, 0 for none, or negative); *p_edid the answer's bytes.
// An answer that does not parse whole still gives the EDID read before
// the fault.
int32_t sdk_edid(uint32_t n_slot, uint32_t n_intf, std::string* p_edid) {
  ApiInterfaceIndexPb st_index;
  st_index.set_slot(n_slot);
  st_index.set_connector(n_intf);
  std::string str_answer;
  const int32_t n_ret = sdk_request(st_index, SOCKET_INTERFACE_GET_EDID, &str_answer);
  LOGI(LOG_CENTRAL_CTRL, "n_ret %d\n", n_ret);
  p_edid->clear();
  if (n_ret > 0) {
    ApiInterfaceGetEDIDPb st_msg;
    st_msg.ParseFromArray(str_answer.data(), n_ret);
    *p_edid = st_msg.edid();
  }
  return n_ret;
}

// respondsType 0: the bytes themselves form the reply (nothing on failure).
int32_t edid_bytes(interface_info_t* p_board, video_info_t* p_video, std::string& str_reply) {
  std::string str_edid;
  if (p_video->edidState == 1) {
    // The uploaded file wins.
    if (!read_small_file(board_path(edid_file_path(p_board->n_slot_id, p_video->n_intf_id)), INTERFACE_EDID_LEN,
                         &str_edid))
      return -3;
    str_reply.append(str_edid);
    return 0;
  }
  const int32_t n_ret = sdk_edid(p_board->n_slot_id, p_video->n_intf_id, &str_edid);
  if (n_ret <= 0) return n_ret;
  if (str_edid.size() > INTERFACE_EDID_LEN) return -3;
  // Over the start of the buffer: the tail keeps what it held.
  memcpy(p_video->edid_buf, str_edid.data(), str_edid.size());
  str_reply.append(str_edid);
  return n_ret;
}

// respondsType 2: the SDK's EDID written into the connector's file, whole
// or not at all (a failed write leaves the file as it was).
int32_t edid_export(interface_info_t* p_board, video_info_t* p_video, std::string* p_path) {
  std::string str_edid;
  const int32_t n_ret = sdk_edid(p_board->n_slot_id, p_video->n_intf_id, &str_edid);
  if (n_ret < 0) return n_ret;
  if (str_edid.size() > INTERFACE_EDID_LEN) return -3;
  *p_path = edid_file_path(p_board->n_slot_id, p_video->n_intf_id);
  // Exporting must work on a unit that never had an upload.
  edid_dir_make();
  if (Control_Module::get_instance()->write_text_to_file(str_edid.data(), str_edid.size(), p_path->c_str()) !=
      JSON_WRITE_OK) {
    LOGE(LOG_CENTRAL_CTRL, "write %s failed", p_path->c_str());
    return -3;
  }
  return 0;
}

// The uploaded EDID (str_edid, the staged file's bytes) applied to one
// connector: its file first, and only when that copy is whole the buffer,
// the port object and the SDK (its result only logged). 0, or -3 with
// nothing of the connector changed. The caller saves the port file.
int32_t edid_apply(interface_info_t& st_board, video_info_t& st_video, const std::string& str_edid) {
  LOGI(LOG_CENTRAL_CTRL, "iter->n_slot_id:%d video_iter->n_intf_id:%d", st_board.n_slot_id, st_video.n_intf_id);
  edid_dir_make();
  const std::string str_file = board_path(edid_file_path(st_board.n_slot_id, st_video.n_intf_id));
  if (mio_copyfile(board_path(EDID_STAGED_FILE).c_str(), str_file.c_str()) != 0) {
    LOGE(LOG_CENTRAL_CTRL, "copy to %s failed, error code %d", str_file.c_str(), -3);
    return -3;
  }
  memcpy(st_video.edid_buf, str_edid.data(), str_edid.size());
  Interface::port_obj_set(st_video.p_json, "edid",
                          mio_json_createstring(websocketpp::base64_encode(st_video.edid_buf, INTERFACE_EDID_LEN).c_str()));
  Interface::port_obj_set(st_video.p_json, "timingSelect", mio_json_createnumber(TIMING_SELECT_EDID));
  Interface::port_obj_set(st_video.p_json, "edidState", mio_json_createnumber(1));
  st_video.edidState = 1;

  ApiInterfaceSetEDIDPb st_msg;
  st_msg.mutable_interface()->set_slot(st_board.n_slot_id & 0xFF);
  st_msg.mutable_interface()->set_connector(st_video.n_intf_id & 0xFF);
  st_msg.set_edid(reinterpret_cast<const char*>(st_video.edid_buf), INTERFACE_EDID_LEN);
  // A failed push leaves the upload stored: the board's next load pushes it.
  const int32_t n_sdk = sdk_request(st_msg, SOCKET_INTERFACE_SET_EDID);
  LOGI(LOG_CENTRAL_CTRL, "n_ret %d\n", n_sdk);
  return 0;
}

// The connectors an upload's list names, as a set: b_all for a negative
// "interfaceId", else the ids. -5 for an element that is not an object or
// whose "interfaceId" is missing or not a whole number, and for a list
// beyond the bound; 0 otherwise.
int32_t edid_targets(const mio_json* p_list, bool* p_all, std::set<long long>* p_ids) {
  if (!connector_list_fits(p_list)) return -5;
  for (const mio_json* p_item = p_list->child; p_item != nullptr; p_item = p_item->next) {
    const mio_json* p_id = mio_json_isobject(p_item) ? mio_json_getobjectitem(p_item, "interfaceId") : nullptr;
    if (!mio_json_isinteger_in(p_id, LLONG_MIN, LLONG_MAX)) return -5;
    const long long n_id = mio_json_number_clamp(p_id, LLONG_MIN, LLONG_MAX, -1);
    if (n_id < 0)
      *p_all = true;
    else
      p_ids->insert(n_id);
  }
  return 0;
}

// {"code": n_code, "message": ""}, the edid-file routes' envelope.
int edid_file_reply(int n_code, mio_json* p_data, std::string& str_reply) {
  if (p_data == nullptr) return reply_code(n_code, str_reply);
  mio_json_ptr p_reply(mio_json_createobject());
  if (p_reply == nullptr) {
    mio_json_delete(p_data);
    str_reply.append("{\"code\":-19}");
    return n_code;
  }
  mio_json_additemtoobject(p_reply.get(), "data", p_data);
  mio_json_additemtoobject(p_reply.get(), "code", mio_json_createnumber(n_code));
  mio_json_additemtoobject(p_reply.get(), "message", mio_json_createstring(""));
  if (!reply_print(p_reply.get(), str_reply)) str_reply.append("{\"code\":-19}");
  return n_code;
}

}  // namespace

int Interface::get_edid_file(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  Interface* p_intf = get_instance();
  std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
  mio_json_ptr p_body(mio_json_parse(str_body.c_str()));
  const int n_type = mio_json_getobjectitemint(p_body.get(), "respondsType");
  const uint32_t n_id = static_cast<uint32_t>(mio_json_getobjectitemint(p_body.get(), "interfaceId"));
  interface_info_t* p_board = nullptr;
  video_info_t* p_video = p_body ? video_connector_find(n_id, &p_board) : nullptr;
  p_body.reset();
  int32_t n_code = -3;
  if (n_type == EDID_RESPONDS_BYTES) {
    // Failures answer an empty body: the client expects bytes.
    if (p_video != nullptr) n_code = edid_bytes(p_board, p_video, str_reply);
  } else if (n_type == EDID_RESPONDS_EXPORT) {
    std::string str_path;
    if (p_video != nullptr) n_code = edid_export(p_board, p_video, &str_path);
    mio_json* p_data = nullptr;
    if (n_code == 0) {
      p_data = mio_json_createobject();
      if (p_data) mio_json_additemtoobject(p_data, "path", mio_json_createstring(str_path.c_str()));
    }
    edid_file_reply(n_code, p_data, str_reply);
  } else {
    edid_file_reply(n_code, nullptr, str_reply);
  }
  heap_trim();
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_code);
  return n_code;
}

int Interface::put_edid_file(const std::string&, std::string& str_reply) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  Interface* p_intf = get_instance();
  std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
  int32_t n_code = 0;
  mio_json_ptr p_list;
  // Only parts this very request staged count: a file or list left by an
  // earlier upload must never be applied.
  if (!upload_staged_part("interfaceIds") || !upload_staged_part("file")) {
    n_code = -3;
  } else {
    std::string str_list;
    if (!read_small_file(board_path(EDID_STAGED_LIST), HTTP_BODY_MEM_MAX, &str_list)) n_code = -3;
    if (n_code == 0) p_list.reset(mio_json_parse(str_list.c_str()));
    if (p_list == nullptr) n_code = -3;
  }
  // The list is read whole before anything is applied: each connector it
  // names once, however often, and no more names than connectors.
  bool b_all = false;
  std::set<long long> set_ids;
  if (n_code == 0) n_code = edid_targets(p_list.get(), &b_all, &set_ids);
  p_list.reset();
  std::string str_edid;
  bool b_read = false;
  board_saves st_saves;
  for (interface_info_t& st_board : p_intf->interface_info) {
    if (n_code < 0 || (!b_all && set_ids.empty())) break;
    for (video_info_t& st_video : st_board.video_info) {
      if (!b_all && set_ids.count(interface_port_id(st_board.n_slot_id, st_video.n_intf_id)) == 0) continue;
      if (!b_read) {
        // The staged EDID, read once: missing or over 512 bytes ends here.
        b_read = true;
        if (!read_small_file(board_path(EDID_STAGED_FILE), INTERFACE_EDID_LEN, &str_edid)) {
          n_code = -3;
          break;
        }
      }
      n_code = edid_apply(st_board, st_video, str_edid);
      if (n_code < 0) break;
      st_saves.note(st_board);
    }
    // Once per board, also when a later connector of it failed.
    n_code = st_saves.write(n_code);
  }
  if (n_code < 0) LOGE(LOG_CENTRAL_CTRL, "error code %d", n_code);
  edid_file_reply(n_code, nullptr, str_reply);
  heap_trim();
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_code);
  return n_code;
}

int Interface::get_edid_state(const std::string& str_body, std::string& str_reply) {
  Interface* p_intf = get_instance();
  std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
  mio_json_ptr p_body(mio_json_parse(str_body.c_str()));
  const int n_id = mio_json_getobjectitemint(p_body.get(), "interfaceId");
  p_body.reset();
  int32_t n_code = 0;
  mio_json* p_data = mio_json_createarray();
  if (p_data == nullptr) n_code = -5;
  for (const interface_info_t& st_board : p_intf->interface_info) {
    for (const video_info_t& st_video : st_board.video_info) {
      const uint32_t n_port = interface_port_id(st_board.n_slot_id, st_video.n_intf_id);
      if (n_code != 0 || (n_id >= 0 && n_port != static_cast<uint32_t>(n_id))) continue;
      mio_json* p_entry = mio_json_createobject();
      if (p_entry == nullptr || mio_json_additemtoobject(p_entry, "interfaceId", mio_json_createnumber(n_port)) != 0 ||
          mio_json_additemtoobject(p_entry, "edidState", mio_json_createnumber(st_video.edidState)) != 0 ||
          mio_json_additemtoarray(p_data, p_entry) != 0) {
        mio_json_delete(p_entry);
        n_code = -5;
        continue;
      }
      LOGD(LOG_CENTRAL_CTRL, "get interfaceId EDID state %d", st_video.edidState);
    }
  }
  port_put_reply(p_data, n_code, str_reply);
  return n_code;
}

int Interface::put_edid_state(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  Interface* p_intf = get_instance();
  std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
  // Each element in memory; then each board's port file once, with every
  // element applied, and the presets of the connectors set to 0 sent
  // afterwards, as a single preset request does.
  const int32_t n_code = connector_list_apply(
      str_body, thumb_timing_send,
      [](const mio_json* p_item, uint32_t n_id, interface_info_t& st_board, video_info_t& st_video,
         board_saves& st_saves) {
        const uint32_t n_state = static_cast<uint32_t>(mio_json_getobjectitemint(p_item, "edidState"));
        st_video.edidState = n_state;
        port_obj_set(st_video.p_json, "edidState", mio_json_createnumber(n_state));
        LOGI(LOG_CENTRAL_CTRL, "video_iter->edidState :%d", n_state);
        st_saves.note(st_board);
        if (n_state != 0) return 0;
        // Back to the preset: the default thumb timing.
        mio_json_ptr p_thumb(mio_json_createobject());
        if (p_thumb == nullptr) return -5;
        mio_json_additemtoobject(p_thumb.get(), "frame", mio_json_createnumber(6000));
        mio_json_additemtoobject(p_thumb.get(), "width", mio_json_createnumber(3840));
        mio_json_additemtoobject(p_thumb.get(), "height", mio_json_createnumber(2160));
        const int32_t n_ret = thumb_timing_stage(st_video, p_thumb.get());
        if (n_ret == 0) st_saves.note_preset(n_id, st_video);
        return n_ret;
      });
  if (n_code < 0) LOGE(LOG_CENTRAL_CTRL, "error code %d", n_code);
  port_put_reply(nullptr, n_code, str_reply);
  heap_trim();
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_code);
  return n_code;
}
