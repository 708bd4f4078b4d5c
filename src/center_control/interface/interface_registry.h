// Records of the port registry: one board record per board with ports, its
// port records, and the other lists Interface keeps (infrared codes, matrix
// routes and plans, the learning state).
//
// Copies share JSON: copying a record copies its key fields and vectors but
// not the JSON objects, and destroying a record never frees one. The port
// objects belong to the registry and are freed only when their port is
// dropped (board going offline, factory restore).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct cJSON;

typedef enum channel_status_type_e : uint32_t {
  CH_IDLE_STATE = 0,
  CH_BUSY_STATE = 1,
  CH_TIMEOUT_STATE = 2,
  CH_INVALID_STATE = 255,
} channel_status_type_e;

typedef enum ir_learn_state_e : int32_t {
  IR_LEARN_SUCESS = 0,
  IR_LEARN_TIMEOUT = 1,
  IR_LEARN_MEM_ERR = 2,
  IR_LEARN_ING = 3,
  IR_LEARN_SUCESS_NEXT = 4,
  IR_LEARN_ERR_NEXT = 5,
  IR_LEARN_STOP = 6,
  IR_LEARN_INVALID = 255,
} ir_learn_state_e;

// Port id: slot x 256 + connector (or interface number for video/audio).
inline uint32_t interface_port_id(uint32_t n_slot, uint32_t n_connector) {
  return n_slot * 256 + n_connector;
}
inline uint32_t interface_port_slot(uint32_t n_port_id) { return (n_port_id >> 8) & 0xFF; }
inline uint32_t interface_port_connector(uint32_t n_port_id) { return n_port_id & 0xFF; }

// Direction 0 send, 1 receive; state 1 while a transfer is handled.
typedef struct comm_state_stru_t {
  int32_t n_dir = 0;
  int32_t n_state = 0;
} comm_state_t;

typedef struct timing_para_stru_t {
  uint32_t addTime = 0;
  uint32_t frontPorch = 0;
  uint32_t sync = 0;
  uint32_t syncPolarity = 0;
  uint32_t totalTime = 0;
} timing_para_t;

typedef struct timing_info_stru_t {
  uint32_t online = 0;
  uint32_t stable = 0;
  uint32_t interlaced = 0;
  uint32_t refresh = 0;
  timing_para_t horizontal;
  timing_para_t vertical;
} timing_info_t;

#define INTERFACE_EDID_LEN 512

typedef struct com_info_stru_t {
  uint32_t n_connector_id = 0;
  cJSON* p_json = nullptr;
  comm_state_t st_comm_state;
  uint32_t recv_state = 0;
  bool operator==(const com_info_stru_t& o) const { return n_connector_id == o.n_connector_id; }
} com_info_t;

typedef struct io_info_stru_t {
  uint32_t n_connector_id = 0;
  cJSON* p_json = nullptr;
  bool operator==(const io_info_stru_t& o) const { return n_connector_id == o.n_connector_id; }
} io_info_t;

typedef struct ir_info_stru_t {
  uint32_t n_connector_id = 0;
  cJSON* p_json = nullptr;
  comm_state_t st_comm_state;
  uint32_t n_state = 0;
  uint32_t n_mode = 0;
  channel_status_type_e e_state = CH_IDLE_STATE;
  bool operator==(const ir_info_stru_t& o) const { return n_connector_id == o.n_connector_id; }
} ir_info_t;

typedef struct relay_info_stru_t {
  uint32_t n_connector_id = 0;
  channel_status_type_e e_state = CH_IDLE_STATE;
  cJSON* p_json = nullptr;
  bool operator==(const relay_info_stru_t& o) const { return n_connector_id == o.n_connector_id; }
} relay_info_t;

typedef struct can_info_stru_t {
  uint32_t n_connector_id = 0;
  cJSON* p_json = nullptr;
  uint32_t datamode = 0;
  comm_state_t st_comm_state;
  uint32_t recv_state = 0;
  bool operator==(const can_info_stru_t& o) const { return n_connector_id == o.n_connector_id; }
} can_info_t;

typedef struct video_info_stru_t {
  uint32_t n_intf_id = 0;
  uint32_t edidState = 0;
  uint8_t edid_buf[INTERFACE_EDID_LEN] = {};
  timing_info_t actual;
  cJSON* p_json = nullptr;
  bool operator==(const video_info_stru_t& o) const { return n_intf_id == o.n_intf_id; }
} video_info_t;

typedef struct audio_info_stru_t {
  uint32_t n_intf_id = 0;
  cJSON* p_json = nullptr;
  bool operator==(const audio_info_stru_t& o) const { return n_intf_id == o.n_intf_id; }
} audio_info_t;

// One board: the unit's own board or an online sub-card.
typedef struct interface_info_stru_t {
  uint32_t n_slot_id = 0;
  uint32_t n_modelid = 0;
  std::vector<com_info_t> com_info;
  std::vector<io_info_t> io_info;
  std::vector<ir_info_t> ir_info;
  std::vector<relay_info_t> relay_info;
  std::vector<can_info_t> can_info;
  std::vector<video_info_t> video_info;
  std::vector<audio_info_t> audio_info;
  bool operator==(const interface_info_stru_t& o) const { return n_slot_id == o.n_slot_id; }
} interface_info_t;

// One stored infrared code; its id is the code's key number as text.
typedef struct ir_file_stru_t {
  std::string n_file_id;
  cJSON* p_json = nullptr;
  bool operator==(const ir_file_stru_t& o) const { return n_file_id == o.n_file_id; }
} ir_file_t;

typedef struct ir_learn_info_stru_t {
  ir_file_t ir_file;
  uint32_t n_enable = 0;
  int32_t n_timeout = 0;
  int32_t n_liststate = 0;
  int32_t n_learn_state = 0;
  int32_t n_calibration_state = 0;
  channel_status_type_e e_state = CH_IDLE_STATE;
} ir_learn_info_t;

typedef struct matrix_info_stru_t {
  uint32_t n_matrix_id = 0;
  cJSON* p_json = nullptr;
  bool operator==(const matrix_info_stru_t& o) const { return n_matrix_id == o.n_matrix_id; }
} matrix_info_t;

typedef struct matrixplan_info_stru_t {
  uint32_t n_matrixplan_id = 0;
  uint32_t n_state = 0;
  cJSON* p_json = nullptr;
  std::vector<matrix_info_t> matrix_info;
  matrixplan_info_stru_t() = default;
  ~matrixplan_info_stru_t() = default;
  bool operator==(const matrixplan_info_stru_t& o) const {
    return n_matrixplan_id == o.n_matrixplan_id;
  }
} matrixplan_info_t;
