// Interface: the process-wide port-registry object.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "control_module.h"
#include "interface/interface_registry.h"
#include "json_list_undo.h"

struct cJSON;
struct device_info_stru_t;

// Port files of a board in slot s with model id m, and the model's factory
// default ("%s/%d.json" with the default folder).
#define INTERFACE_FILE_PATH "/userdata/iot/conf/interface/interface_%u_%u.json"
#define INTERFACE_FILE_BAK_PATH "/userdata/iot/conf/interface/interface_%u_%u.json.bak"
#define INTERFACE_DEFAULT_DIR "/usr/process/etc/pexol7100/default/"
#define INTERFACE_DEFAULT_PATH "%s/%u.json"
#define INTERFACE_PATH_LEN 256

#define IR_FILE_PATH "/userdata/iot/conf/interface/ir_file.json"
#define IR_FILE_BAK_PATH "/userdata/iot/conf/interface/ir_file.json.bak"
#define IR_FILE_DEFAULT_PATH "/usr/process/etc/pexol7100/default/ir_file.json"
// Codes the infrared code list holds at most.
#define IR_FILE_MAX 1000u
#define MATRIX_FILE_PATH "/userdata/iot/conf/interface/matrix_file.json"
#define MATRIX_FILE_BAK_PATH "/userdata/iot/conf/interface/matrix_file.json.bak"
#define MATRIX_FILE_DEFAULT_PATH "/usr/process/etc/pexol7100/default/matrix_file.json"
// Routes the matrix list holds at most; a create past it answers -1001.
#define MATRIX_ROUTES_MAX 1024
#define MATRIXPLAN_FILE_PATH "/userdata/iot/conf/interface/matrix_plan_file.json"
#define MATRIXPLAN_FILE_BAK_PATH "/userdata/iot/conf/interface/matrix_plan_file.json.bak"
#define MATRIXPLAN_FILE_DEFAULT_PATH "/usr/process/etc/pexol7100/default/matrix_plan_file.json"

class Interface : public Control_Module {
 public:
  static Interface* get_instance();

  // Port start-up: port files, infrared and matrix files, configuration
  // pushed to the SDK; the result of the last step.
  static int32_t interface_init();

  // Report handlers of the SDK link (data: serialized message, its length).
  static int32_t io_state_change(int8_t* p_data, uint32_t n_len);
  static int32_t can_data_received(int8_t* p_data, uint32_t n_len);
  static int32_t com_data_received(int8_t* p_data, uint32_t n_len);
  static int32_t ir_data_received(int8_t* p_data, uint32_t n_len);
  static int32_t video_state_change(int8_t* p_data, uint32_t n_len);

  // ---- Port registry and port files (interface_file.cpp) ----
  std::vector<interface_info_t>* get_interface_info() { return &interface_info; }

  // The parsed port file of a board (else its ".bak", else the model's
  // factory default; the one used is copied over the port file); the caller
  // frees it. Null when none parses.
  static cJSON* get_json_form_file(uint32_t n_slot, uint32_t n_modelid);
  // Loads a board record from its port file: 0, or -3 when no file could be
  // read (record unchanged). Model id 0 names no card: nothing is read, 0.
  static int32_t get_data_form_json(interface_info_t* p_info, uint32_t n_slot, uint32_t n_modelid);
  // Writes the record's port objects to its port file (the old file becomes
  // the ".bak") in the fixed array order. The copy shares the registry's
  // port objects. The persistence's result, or -1000.
  static int32_t write_json_to_file(interface_info_t st_info);
  // Loaders of one array each: append one record per element, each holding
  // a copy of its element. Always 0.
  static int32_t com_data_init_form_json(interface_info_t* p_info, cJSON* p_json);
  static int32_t io_data_init_form_json(interface_info_t* p_info, cJSON* p_json);
  static int32_t ir_data_init_form_json(interface_info_t* p_info, cJSON* p_json);
  static int32_t can_data_init_form_json(interface_info_t* p_info, cJSON* p_json);
  static int32_t relay_data_init_form_json(interface_info_t* p_info, cJSON* p_json);
  static int32_t video_data_init_form_json(interface_info_t* p_info, cJSON* p_json);
  static int32_t audio_data_init_form_json(interface_info_t* p_info, cJSON* p_json);

  // Loaders of the infrared code list, matrix routes and matrix plans (file,
  // ".bak", factory default): append under interface_operation_lock; 0, or
  // -5 when nothing could be read (list unchanged).
  static int32_t ir_file_data_init_form_json();
  static int32_t matrix_data_init_form_json();
  static int32_t matrixplan_data_init_form_json();

  std::vector<device_info_stru_t>* p_subcard_info = nullptr;  // guarded by Device's st_subcard_info_lock
  device_xml_info_t* p_device_xml_info = nullptr;
  std::vector<interface_info_t> interface_info;
  // Guards the registry, the port objects, the code list and the learning
  // run. Not recursive: a holder must not call an operation that takes it.
  std::mutex interface_operation_lock;
  std::vector<ir_file_t> ir_file_info;
  std::vector<matrix_info_t> matrix_info;
  std::vector<matrixplan_info_t> matrixplan_info;
  ir_learn_info_t ir_learn_info;
  // ---- end of port registry ----

  // ---- Start-up, sub-cards online and offline (interface_init.cpp) ----
  // Boards, infrared list, learn entry, routes (and their application),
  // plans; every step's result is logged, the plans' result returned.
  static int32_t interface_init_form_json();
  static int32_t interface_init_data(interface_info_t* p_info);
  // Called by the card report with Device::st_subcard_info_lock held.
  static int32_t interface_online(uint32_t n_slot, uint32_t n_modelid);
  static int32_t interface_offline(uint32_t n_slot, uint32_t n_modelid);
  // Asks the SDK for one connector's information and hands a reply to
  // connector_change; the request's result. Nothing calls it yet.
  static int32_t get_connector_info_form_sdk(uint32_t n_slot, uint32_t n_connector);
  // Frees a board's port objects and empties its port vectors; the caller
  // holds interface_operation_lock. Always 0.
  static int32_t interface_reset_data(uint32_t n_slot);
  static int32_t ir_learn_json_init();
  // Empties the six texts of the learn entry in place (created when
  // missing); the caller holds interface_operation_lock.
  static void ir_learn_entry_clear();
  // Called by interface_init just before the learn entry is made anew (a
  // test pauses the rebuild there); null on the board.
  static void (*pf_learn_init_seam)();
  // ---- end of start-up ----

  // ---- Infrared code list (interface_ir_file.cpp) ----
  // Adds one code from an item {"irFileIdInfo": {"auxInfo": {...}, "data"}}
  // by its "keyNum" (a stored code of that id is replaced and moves to the
  // end): 0 (*p_id its id), -5 without "irFileIdInfo", "auxInfo" or a text
  // "keyNum", -3 with the list full. The caller holds
  // interface_operation_lock and saves the list.
  static int32_t ir_file_insert(const cJSON* p_item, std::string* p_id);
  // ir_file_insert, and for a code added {"irFileId", "irFileIdInfo": a
  // copy of the item's} appended to p_data (when not null), as the create
  // answers. The caller holds interface_operation_lock.
  static int32_t ir_file_add_item(const cJSON* p_item, cJSON* p_data);
  // {"irFileId", "irFileIdInfo": {"auxInfo": {...}, "data"}} of a stored
  // code; null when a node cannot be made.
  static cJSON* ir_code_api_form(const ir_file_t& st_code);
  // Writes the list (the old file becomes the ".bak"); the caller holds
  // interface_operation_lock. 0, -1000, or the write's JSON_WRITE_ERR_*.
  static int32_t sync_ir_file_to_json();
  // The code list copied before a change, for ir_file_commit.
  using ir_file_undo = json_list_undo<ir_file_t, &ir_file_t::p_json>;
  // Saves the list: 0, or -3 with the list put back as the undo copied it
  // (the file is unchanged). The caller holds interface_operation_lock.
  static int32_t ir_file_commit(ir_file_undo& undo);
  static int get_ir_file_list(const std::string& str_body, std::string& str_reply);
  static int post_ir_file_add(const std::string& str_body, std::string& str_reply);
  static int post_ir_file_editor(const std::string& str_body, std::string& str_reply);
  static int post_ir_file_delete(const std::string& str_body, std::string& str_reply);
  static int32_t reset_ir_file_config();
  static int32_t init_ir_file_config();
  static int32_t reinit_ir_file_interface();
  // ---- end of infrared code list ----

  // ---- Infrared code import and export (interface_ir_transfer.cpp) ----
  // Writes the list as a code file (the API form, list order) to a system
  // path, replacing the file whole. 0; -5 when the array or an element
  // cannot be built (the elements before it are written); -3 when the file
  // cannot be written. Takes interface_operation_lock itself.
  static int32_t export_ir_data_to_file(const char* p_path);
  static int set_ir_file_out(const std::string& str_body, std::string& str_reply);
  static int set_ir_file_in(const std::string& str_body, std::string& str_reply);
  // ---- end of infrared code import and export ----

  // ---- Infrared learning (interface_ir_learn.cpp) ----
  static int post_ir_learn(const std::string& str_body, std::string& str_reply);
  static int get_ir_learn_state(const std::string& str_body, std::string& str_reply);
  // Switches learning on or off at a port (state report first); the SDK
  // result. The caller holds interface_operation_lock.
  static int32_t ir_learn_send(uint32_t n_port_id, ir_learn_info_t& st_info);
  static int32_t ir_learn_state_change(uint32_t n_port_id, uint32_t n_state);
  // Ends a waiting run as a stop (report only, nothing sent) and makes any
  // pending time-out stale; the caller holds interface_operation_lock.
  static void ir_learn_run_reset();
  // ---- end of infrared learning ----

  // ---- Infrared sending (interface_ir_send.cpp) ----
  // Send operations take no lock: their callers hold
  // interface_operation_lock. Item results: -3 unknown port (or, by id,
  // one not enabled), -5000 not enabled (by object), -5 no "irFileIdObj",
  // 0 no code found or sent, else a refused send's negative result.
  static int32_t ir_send_data(uint32_t n_port_id, const cJSON* p_code);
  static int32_t ir_send_id(uint32_t n_port_id, cJSON* p_item);
  static int32_t ir_send_obj(uint32_t n_port_id, cJSON* p_item);
  static int32_t ir_state_change(uint32_t n_port_id, comm_state_t st_state);
  // Ends the repeats of a board's ports and waits for them; the caller
  // holds interface_operation_lock.
  static void ir_repeat_stop_slot(uint32_t n_slot);
  static int put_ir_ctrl_id(const std::string& str_body, std::string& str_reply);
  static int put_ir_ctrl_obj(const std::string& str_body, std::string& str_reply);
  static int get_ir_state(const std::string& str_body, std::string& str_reply);
  static int get_ir_list(const std::string& str_body, std::string& str_reply);
  // ---- end of infrared sending ----

  // ---- Factory restore of the ports (interface_reset.cpp) ----
  // Flags: 1 keeps (n_level: the code list, route and plan files; n_edid:
  // the port files of 0x7212 boards), any other value deletes. The lists
  // in memory are emptied either way.
  // Reset, then interface_init: the reset's result when negative, else the
  // rebuild's.
  static int32_t interface_reinit(uint32_t n_level, uint32_t n_edid);
  // Under matrix_route_lock and interface_operation_lock: every board's
  // ports dropped, port files deleted (also those of cards no longer in the
  // registry), learn entry cleared, registry, code list and routes emptied.
  static int32_t interface_reset_config(uint32_t n_level, uint32_t n_edid);
  // List resets: the last deletion's result as one byte, or 0. The first
  // two run inside interface_reset_config; the plan reset takes
  // matrix_route_lock itself.
  static int32_t ir_file_reset_config(uint32_t n_level);
  static int32_t matrix_file_reset_config(uint32_t n_level);
  static int32_t matrixplan_file_reset_config(uint32_t n_level);
  // COM ports reloaded from the models' factory defaults, then pushed.
  static int32_t reinit_com_interface();
  static int32_t reset_com_config();
  static int32_t init_com_config();
  // The parsed factory default of a model (no port file, no ".bak"), or
  // null; the caller frees it.
  static cJSON* get_default_json(uint32_t n_slot, uint32_t n_modelid);
  // ---- end of factory restore ----

  // ---- COM data reports (interface_com_report.cpp) ----
  // com_data_received is declared with the report handlers above.
  // ---- end of COM data reports ----

  // ---- Video and audio input state (interface_video.cpp) ----
  // Measures every video input of a board not yet in the registry.
  static int32_t video_info_get(interface_info_t& st_info);
  // The caller holds st_subcard_info_lock and interface_operation_lock.
  static int32_t video_state_report(uint32_t n_interface_id);
  static int32_t audio_state_report(uint32_t n_audio_id, uint32_t n_state);
  // Pushes an input's stored timing or EDID as its "timingSelect" says;
  // the caller holds interface_operation_lock.
  static int32_t video_input_interface_init(uint32_t n_interface_id,
                                            std::vector<video_info_t>::iterator it_video);

  // Queries of the video connectors and audio inputs (GET routes): every
  // one, or the one that "interfaceId" / "audioId" names.
  static int get_video_intf_detail_list(const std::string& str_body, std::string& str_reply);
  static int get_video_intf_list(const std::string& str_body, std::string& str_reply);
  static int get_video_actual_intf_list(const std::string& str_body, std::string& str_reply);
  static int get_audio_intf_list(const std::string& str_body, std::string& str_reply);
  static int get_audio_intf_state(const std::string& str_body, std::string& str_reply);

  // Preset timings (PUT routes, interface_preset.cpp), under
  // interface_operation_lock for the whole list: no more elements than the
  // unit has video connectors (-5, nothing applied); the elements set in
  // order up to the first that fails, each board's port file then written
  // once, and each connector's preset sent once (the first failure is the
  // code).
  static int put_thumb_timing(const std::string& str_body, std::string& str_reply);
  static int put_detail_timing(const std::string& str_body, std::string& str_reply);
  // EDID files and state (interface_edid.cpp), each under
  // interface_operation_lock for its whole walk. get_edid_file: with
  // "respondsType" 0 the EDID bytes are the whole reply (the uploaded file
  // while "edidState" is 1, else the SDK's; nothing on failure), with 2 the
  // SDK's EDID is written into "/userdata/iot/edid/edid_<slot>_<conn>.bin".
  // put_edid_file applies the parts "file" and "interfaceIds" staged by the
  // same request (-3 when either is missing).
  static int get_edid_file(const std::string& str_body, std::string& str_reply);
  static int put_edid_file(const std::string& str_body, std::string& str_reply);
  static int get_edid_state(const std::string& str_body, std::string& str_reply);
  static int put_edid_state(const std::string& str_body, std::string& str_reply);
  // Timing evaluation and conversion (interface_timing.cpp; no lock): the
  // SDK's range of one thumb or detailed timing parameter, clamped, with the
  // timing's pixel clock; the detailed timings of thumb timings.
  static int post_thumbtiming_check(const std::string& str_body, std::string& str_reply);
  static int post_timing_check(const std::string& str_body, std::string& str_reply);
  static int post_thumbtiming_convert_timing(const std::string& str_body, std::string& str_reply);
  // ---- end of video and audio input state ----

  // ---- Matrix routes (interface_matrix.cpp) ----
  // Applies one stored route; the caller holds matrix_route_lock (not
  // interface_operation_lock, which it takes itself).
  static int32_t matrix_info_ctrl(cJSON* p_route);
  // Applies every stored route; takes matrix_route_lock.
  static int32_t matrix_info_init();
  // Writes the route file; the caller holds matrix_route_lock.
  static int32_t sync_matrix_to_json();
  static int get_matrix_list(const std::string& str_body, std::string& str_reply);
  static int post_matrix_add(const std::string& str_body, std::string& str_reply);
  static int post_matrix_editor(const std::string& str_body, std::string& str_reply);
  static int post_matrix_delete(const std::string& str_body, std::string& str_reply);
  static int32_t reset_matrix_file_config();
  static int32_t init_matrix_file_config();
  static int32_t reinit_matrix_file_interface();
  // Matrix plans (same file). Writes the plan file; the caller holds
  // matrix_route_lock.
  static int32_t sync_matrix_plan_to_json();
  // Each handler takes matrix_route_lock for its whole run (execution
  // included: it applies routes through matrix_info_ctrl); create, edit and
  // delete rewrite the plan file, execution the route file and then the
  // plan file, also after a failure.
  static int get_matrix_plan_list(const std::string& str_body, std::string& str_reply);
  static int post_matrix_plan_add(const std::string& str_body, std::string& str_reply);
  static int post_matrix_plan_editor(const std::string& str_body, std::string& str_reply);
  static int post_matrix_plan_delete(const std::string& str_body, std::string& str_reply);
  static int post_matrix_plan_excu(const std::string& str_body, std::string& str_reply);
  // Plan list emptied (JSON freed) / reloaded from the file, each under
  // matrix_route_lock; reinit runs both.
  static int32_t reset_matrixplan_file_config();
  static int32_t init_matrixplan_file_config();
  static int32_t reinit_matrixplan_file_interface();
  // Guards matrix_info and matrixplan_info: no thread frees a route or plan
  // another one is applying. Order: Device::st_subcard_info_lock, then this,
  // then interface_operation_lock.
  std::mutex matrix_route_lock;
  // ---- end of matrix routes ----

  // ---- COM, IO, relay and CAN ports (interface_com/io/relay/can.cpp) ----
  // Per-port operations take no lock: their callers hold
  // interface_operation_lock (and, for io_ctrl and io_read, first
  // Device::st_subcard_info_lock). Results of SDK calls: the reply length
  // (0 or more) or a negative failure code.
  static int32_t com_ctrl(uint32_t n_com_id, cJSON* p_json);
  // 0 for a port not in the registry; -5 without "dataString", -3 for a DMX
  // send to a port not in DMX mode, a refused send's negative result, else
  // the closing state report's result.
  static int32_t com_send_data(uint32_t n_com_id, cJSON* p_json);
  static int32_t com_state_change(uint32_t n_com_id, comm_state_t st_state);
  static int get_com_list(const std::string& str_body, std::string& str_reply);
  static int get_com_state(const std::string& str_body, std::string& str_reply);
  static int get_com_read(const std::string& str_body, std::string& str_reply);
  static int put_com_config(const std::string& str_body, std::string& str_reply);
  static int put_com_send(const std::string& str_body, std::string& str_reply);

  static int32_t can_ctrl(uint32_t n_can_id, cJSON* p_json);
  static int32_t can_send_data(uint32_t n_can_id, cJSON* p_json);
  static int32_t can_comm_state_change(uint32_t n_can_id, comm_state_t st_state);
  static int get_can_list(const std::string& str_body, std::string& str_reply);
  static int get_can_read(const std::string& str_body, std::string& str_reply);
  static int get_can_comm_state(const std::string& str_body, std::string& str_reply);
  static int put_can_send(const std::string& str_body, std::string& str_reply);
  static int put_can_config(const std::string& str_body, std::string& str_reply);
  static int32_t reset_can_config();
  static int32_t init_can_config();
  static int32_t reinit_can_interface();

  // With save flag 1: a refused set's negative result (nothing stored,
  // reported or saved), else the port file write's result; with 0 the SDK
  // result mapped to 0 or negative. -3 for an unknown port or stored mode.
  static int32_t io_ctrl(uint32_t n_io_id, cJSON* p_json, uint32_t n_save);
  static int32_t io_read(uint32_t n_io_id, uint32_t* p_state);
  static int32_t io_read_starup(interface_info_t& st_info);
  static int32_t io_ir_switch_process(uint32_t n_mode, uint32_t n_io_id);
  static int32_t io_state_report(uint32_t n_io_id, uint32_t n_state);
  static int get_io_list(const std::string& str_body, std::string& str_reply);
  static int get_io_sate(const std::string& str_body, std::string& str_reply);
  static int put_io_config(const std::string& str_body, std::string& str_reply);
  static int put_io_ctrl(const std::string& str_body, std::string& str_reply);
  static int32_t reset_io_config();
  static int32_t init_io_config();
  static int32_t reinit_io_interface();
  static int32_t connector_change(int8_t* p_data, uint32_t n_len);

  // Mode 1 is a pulse of "state" ms, timed here; every command for a relay
  // ends a running pulse of it. Results as io_ctrl; 0 for an unknown relay
  // and for a pulse.
  static int32_t relay_ctrl(uint32_t n_relay_id, cJSON* p_json, uint32_t n_save);
  // Switch-on of one pulse (pool task); owns and frees p_json. The pulse
  // acts only while n_generation is still the relay's latest command.
  static void relay_delay_close(cJSON* p_json, uint64_t n_generation);
  static int32_t relay_state_change(uint32_t n_relay_id, uint32_t n_state);
  static int get_relay_list(const std::string& str_body, std::string& str_reply);
  static int get_relay_sate(const std::string& str_body, std::string& str_reply);
  static int put_relay_ctrl(const std::string& str_body, std::string& str_reply);
  static int32_t reset_relay_config();
  static int32_t init_relay_config();
  static int32_t reinit_relay_interface();

  // Shared by the port files above.
  // Base64 text (standard alphabet) to bytes, stopping at the first "=" or
  // character outside the alphabet.
  static std::string port_data_decode(const char* p_text);
  // Board record by slot; the caller holds interface_operation_lock.
  static interface_info_t* port_slot_find(uint32_t n_slot);
  // Whether a board's ports are listed: the unit's own board or an online
  // sub-card. The caller holds Device::st_subcard_info_lock.
  static bool port_slot_listed(uint32_t n_slot);
  // Replaces the member whose key matches without regard to case, under its
  // stored spelling; adds it under p_key when absent. Takes the item.
  static void port_obj_set(cJSON* p_obj, const char* p_key, cJSON* p_item);
  // Appends {"data": p_data, "code": n_code, "message": "ok"} and frees
  // p_data (null: an empty array).
  static void port_put_reply(cJSON* p_data, int32_t n_code, std::string& str_reply);
  // Appends the port list reply around p_list (freed; null: empty): the
  // four paging fields, always 0, unless the walk ended with a failure.
  static void port_list_reply(cJSON* p_list, int32_t n_code, std::string& str_reply);
  // Queues the request when its first item asks for it, and then appends
  // the reply of a queued request: true. False: run it now.
  static bool port_put_async(const std::string& str_body, const char* p_url, cJSON* p_items,
                             std::string& str_reply);
  // ---- end of COM, IO, relay and CAN ports ----

  // ---- Port actions of events (interface_event.cpp) ----
  // Runs one event's port action ("eventPara" read only); the caller holds
  // interface_operation_lock (and, for IO events, first
  // Device::st_subcard_info_lock). The port operation's result, 0 for types
  // without a port action, -1000 null, -5 no request object.
  static int32_t event_op(cJSON* p_para);
  // Runs the matrix plan with this id through post_matrix_plan_excu (which
  // takes matrix_route_lock); the caller holds no interface lock.
  static int32_t plan_op(uint32_t n_plan_id);
  // ---- end of port actions of events ----

 private:
  Interface();
};

// Test hook of the ports (interface_test_hook.cpp); starts only when enabled.
void interface_test_hook_start();
