// Device, slot and card description records shared by every unit.
#pragma once
#include <cstdint>

#define SDK_SUBCARD_MAP_MAX 10
#define SDK_CARD_INTERFACE_MAX 20
#define SDK_SCALER_RATE_MAX 10

typedef enum device_state_e : uint32_t {
  DEVICE_RUNNING = 0,
  DEVICE_UPGD = 1,
  DEVICE_BIGF_FILE = 2,
} device_state;

typedef enum subcard_mode_e : uint32_t {
  SUBCARD_MAIN = 0,
  SUBCARD_SUB = 1,
  SUBCARD_UNKONW = 2,
} subcard_mode;

typedef enum en_scaler_mode : uint32_t {
  EN_SCALER_MODE_2MAIN_10PIP = 0,
  EN_SCALER_MODE_4MAIN_4PIP = 1,
  EN_SCALER_MODE_NUM = 2,
} en_scaler_mode_t;

// Slots of one card role and the sub-card models they accept.
typedef struct subcard_map_stru_t {
  uint32_t n_num;                              // valid entries in n_slot
  uint32_t n_slot[SDK_SUBCARD_MAP_MAX];        // slot indices
  uint32_t n_subcard_num;                      // valid entries in n_subcard
  uint32_t n_subcard[SDK_SUBCARD_MAP_MAX];     // accepted sub-card model ids
} subcard_map_t, subcard_map;

typedef struct slot_map_stru_t {
  subcard_map st_input;
  subcard_map st_output;
  subcard_map st_mix;
  subcard_map st_backcard;
  subcard_map st_maincard;
  subcard_map st_power;
  subcard_map st_fancard;
} slot_map_t, slot_map;

typedef struct device_specification_stru_t {
  device_state e_state;
  uint32_t n_device_state;
  uint32_t n_card_num_max;    // sum of the slot counts of the description
  uint32_t n_card_type_max;   // sum of the sub-card counts of the description
  slot_map st_slot_map;
  uint32_t n_net_num;
  uint32_t n_power_num;
  uint32_t n_fan_num;
} device_specification_t;

typedef struct card_interface_stru_t {
  uint32_t n_num;
  uint32_t n_interface_type[SDK_CARD_INTERFACE_MAX];
  uint32_t n_connector_type[SDK_CARD_INTERFACE_MAX];
  uint32_t n_edid_type[SDK_CARD_INTERFACE_MAX];
} card_interface_t, card_interface;

typedef struct out_card_canvas_stru_t {
  uint32_t n_num;
  card_interface arr_interface_sender_eth_connect[1];
  card_interface arr_interface_sender_fiber_connect[1];
} out_card_canvas_t, out_card_canvas;

typedef struct scaler_mode_stru_t {
  en_scaler_mode e_scaler_mode;
  uint8_t n_total_rate;
  uint8_t n_item_num;
  uint32_t state;
  uint32_t n_flash_file_size;
  uint32_t arr_rate[SDK_SCALER_RATE_MAX];
} scaler_mode_t;

// Capabilities of one slot card.
typedef struct slot_specification_stru_t {
  subcard_mode e_mode;
  card_interface st_power;
  card_interface st_eth;
  card_interface st_interface_connect;
  card_interface st_com_connect;
  card_interface st_io_connect;
  card_interface st_ir_connect;
  card_interface st_relay_connect;
  card_interface st_can_connect;
  out_card_canvas st_out_card_canvas;
  card_interface st_interface_genlock_source;
  card_interface st_section;
  card_interface st_fan;
  card_interface st_temperature;
  card_interface st_usb;
  card_interface st_voltage;
  scaler_mode_t st_scaler_mode;
} slot_specification_t;
