// Interface: the process-wide port-registry object.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "control_module.h"
#include "interface/interface_registry.h"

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
#define MATRIX_FILE_PATH "/userdata/iot/conf/interface/matrix_file.json"
#define MATRIX_FILE_BAK_PATH "/userdata/iot/conf/interface/matrix_file.json.bak"
#define MATRIX_FILE_DEFAULT_PATH "/usr/process/etc/pexol7100/default/matrix_file.json"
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
  // Frees a board's port objects and empties its port vectors; the caller
  // holds interface_operation_lock. Always 0.
  static int32_t interface_reset_data(uint32_t n_slot);
  static int32_t ir_learn_json_init();
  // ---- end of start-up ----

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
  // Guards matrix_info and matrixplan_info: no thread frees a route or plan
  // another one is applying. Order: Device::st_subcard_info_lock, then this,
  // then interface_operation_lock.
  std::mutex matrix_route_lock;
  // ---- end of matrix routes ----

 private:
  Interface();
};
