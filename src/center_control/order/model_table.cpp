// The model table: a device's model id selects its driver.
#include <atomic>

#include "order/order.h"
#include "order/order_drivers.h"

const match_pack_process_t match_pack_data_process_func[MATCH_PACK_TABLE_ROWS] = {
    /*   0 */ {0x6124, pack_send_data_func_controller, get_data_process_func_controller_function_1, device_monitor_process_func_controller_function_1, unpack_process_func_controller_function_1, device_state_monitor_process_func_controller_function_1, nullptr},
    /*   1 */ {0x6126, pack_send_data_func_controller, get_data_process_func_controller_function_2, device_monitor_process_func_controller_function_1, unpack_process_func_controller_function_1, device_state_monitor_process_func_controller_function_1, nullptr},
    /*   2 */ {0x6207, pack_send_data_func_controller, get_data_process_func_controller, device_monitor_process_func_controller_default, unpack_process_func_controller, device_state_monitor_process_func_controller_default, nullptr},
    /*   3 */ {0x620F, pack_send_data_func_controller, get_data_process_func_controller, device_monitor_process_func_controller_default, unpack_process_func_controller, device_state_monitor_process_func_controller_default, nullptr},
    /*   4 */ {0x640F, pack_send_data_func_controller, get_data_process_func_controller, device_monitor_process_func_controller_default, unpack_process_func_controller, device_state_monitor_process_func_controller_default, nullptr},
    /*   5 */ {0x6208, pack_send_data_func_controller, get_data_process_func_controller, device_monitor_process_func_controller_default, unpack_process_func_controller, device_state_monitor_process_func_controller_default, nullptr},
    /*   6 */ {0x6214, pack_send_data_func_controller, get_data_process_func_controller, device_monitor_process_func_controller_default, unpack_process_func_controller, device_state_monitor_process_func_controller_default, nullptr},
    /*   7 */ {0x6212, pack_send_data_func_controller, get_data_process_func_controller, device_monitor_process_func_controller_default, unpack_process_func_controller, device_state_monitor_process_func_controller_default, nullptr},
    /*   8 */ {0x720D, pack_send_data_func_splice, get_data_process_func_splice, device_monitor_process_func_splice, unpack_process_func_splice, device_state_monitor_process_func_splice, device_monitor_order_init_process_func_splice},
    /*   9 */ {0x750B, pack_send_data_func_splice, get_data_process_func_splice, device_monitor_process_func_splice, unpack_process_func_splice, device_state_monitor_process_func_splice, device_monitor_order_init_process_func_splice},
    /*  10 */ {0x750A, pack_send_data_func_splice, get_data_process_func_splice, device_monitor_process_func_splice, unpack_process_func_splice, device_state_monitor_process_func_splice, device_monitor_order_init_process_func_splice},
    /*  11 */ {0x750E, pack_send_data_func_splice, get_data_process_func_splice, device_monitor_process_func_splice, unpack_process_func_splice, device_state_monitor_process_func_splice, device_monitor_order_init_process_func_splice},
    /*  12 */ {0x751E, pack_send_data_func_splice, get_data_process_func_splice, device_monitor_process_func_splice, unpack_process_func_splice, device_state_monitor_process_func_splice, device_monitor_order_init_process_func_splice},
    /*  13 */ {0x751F, pack_send_data_func_splice, get_data_process_func_splice, device_monitor_process_func_splice, unpack_process_func_splice, device_state_monitor_process_func_splice, device_monitor_order_init_process_func_splice},
    /*  14 */ {0x7520, pack_send_data_func_splice, get_data_process_func_splice, device_monitor_process_func_splice, unpack_process_func_splice, device_state_monitor_process_func_splice, device_monitor_order_init_process_func_splice},
    /*  15 */ {0x7513, pack_send_data_func_splice, get_data_process_func_splice, device_monitor_process_func_splice, unpack_process_func_splice, device_state_monitor_process_func_splice, device_monitor_order_init_process_func_splice},
    /*  16 */ {0x750F, pack_send_data_func_splice, get_data_process_func_splice, device_monitor_process_func_splice, unpack_process_func_splice, device_state_monitor_process_func_splice, device_monitor_order_init_process_func_splice},
    /*  17 */ {0x7511, pack_send_data_func_splice, get_data_process_func_splice, device_monitor_process_func_splice, unpack_process_func_splice, device_state_monitor_process_func_splice, device_monitor_order_init_process_func_splice},
    /*  18 */ {0x7512, pack_send_data_func_splice, get_data_process_func_splice, device_monitor_process_func_splice, unpack_process_func_splice, device_state_monitor_process_func_splice, device_monitor_order_init_process_func_splice},
    /*  19 */ {0x7521, pack_send_data_func_splice, get_data_process_func_splice, device_monitor_process_func_splice, unpack_process_func_splice, device_state_monitor_process_func_splice, device_monitor_order_init_process_func_splice},
    /*  20 */ {0x7522, pack_send_data_func_splice, get_data_process_func_splice, device_monitor_process_func_splice, unpack_process_func_splice, device_state_monitor_process_func_splice, device_monitor_order_init_process_func_splice},
    /*  21 */ {0x751C, pack_send_data_func_splice, get_data_process_func_splice, device_monitor_process_func_splice, unpack_process_func_splice, device_state_monitor_process_func_splice, device_monitor_order_init_process_func_splice},
    /*  22 */ {0x751D, pack_send_data_func_splice, get_data_process_func_splice, device_monitor_process_func_splice, unpack_process_func_splice, device_state_monitor_process_func_splice, device_monitor_order_init_process_func_splice},
    /*  23 */ {0x7530, pack_send_data_func_splice, get_data_process_func_splice, device_monitor_process_func_splice, unpack_process_func_splice, device_state_monitor_process_func_splice, device_monitor_order_init_process_func_splice},
    /*  24 */ {0x752A, pack_send_data_func_splice, get_data_process_func_splice, device_monitor_process_func_splice, unpack_process_func_splice, device_state_monitor_process_func_splice, device_monitor_order_init_process_func_splice},
    /*  25 */ {0x7519, pack_send_data_func_splice, get_data_process_func_splice, device_monitor_process_func_splice, unpack_process_func_splice, device_state_monitor_process_func_splice, device_monitor_order_init_process_func_splice},
    /*  26 */ {0x751A, pack_send_data_func_splice, get_data_process_func_splice, device_monitor_process_func_splice, unpack_process_func_splice, device_state_monitor_process_func_splice, device_monitor_order_init_process_func_splice},
    /*  27 */ {0x751B, pack_send_data_func_splice, get_data_process_func_splice, device_monitor_process_func_splice, unpack_process_func_splice, device_state_monitor_process_func_splice, device_monitor_order_init_process_func_splice},
    /*  28 */ {0xF00204, pack_send_data_func_audio, get_data_process_func_audio, device_monitor_process_func_audio, unpack_process_func_audio, device_state_monitor_process_func_audio, nullptr},
    /*  29 */ {0x180060, pack_send_data_func_audio, get_data_process_func_audio, device_monitor_process_func_audio, unpack_process_func_audio, device_state_monitor_process_func_audio, nullptr},
    /*  30 */ {0x180061, pack_send_data_func_audio, get_data_process_func_audio, device_monitor_process_func_audio, unpack_process_func_audio, device_state_monitor_process_func_audio, nullptr},
    /*  31 */ {0x180062, pack_send_data_func_audio, get_data_process_func_audio, device_monitor_process_func_audio, unpack_process_func_audio, device_state_monitor_process_func_audio, nullptr},
    /*  32 */ {0xF00200, pack_send_data_func_media, get_data_process_func_media, nullptr, unpack_process_func_media, nullptr, nullptr},
    /*  33 */ {0xF00201, pack_send_data_func_media, get_data_process_func_media, nullptr, unpack_process_func_media, nullptr, nullptr},
    /*  34 */ {0xF00202, pack_send_data_func_media, get_data_process_func_media, nullptr, unpack_process_func_media, nullptr, nullptr},
    /*  35 */ {0xF00208, pack_send_data_func_media, get_data_process_func_media, nullptr, unpack_process_func_media, nullptr, nullptr},
    /*  36 */ {0xF00209, pack_send_data_func_media, get_data_process_func_media, nullptr, unpack_process_func_media, nullptr, nullptr},
    /*  37 */ {0xF0020A, pack_send_data_func_media, get_data_process_func_media, nullptr, unpack_process_func_media, nullptr, nullptr},
    /*  38 */ {0xF0020B, pack_send_data_func_media, get_data_process_func_media, nullptr, unpack_process_func_media, nullptr, nullptr},
    /*  39 */ {0xF00203, pack_send_data_media_func1_http, get_data_process_media_func1_http, nullptr, nullptr, nullptr, nullptr},
    /*  40 */ {0xF00206, pack_send_data_func_media, get_data_process_func_media, nullptr, unpack_process_func_media, nullptr, nullptr},
    /*  41 */ {0xF00205, pack_send_data_func_media, get_data_process_func_media, nullptr, unpack_process_func_media, nullptr, nullptr},
    /*  42 */ {0xF00207, pack_send_data_func_media, get_data_process_func_media, nullptr, unpack_process_func_media, nullptr, nullptr},
    /*  43 */ {0x7213, pack_send_data_func_power, get_data_process_func_power, device_monitor_process_func_power, unpack_process_func_power, device_state_monitor_process_func_power, nullptr},
    /*  44 */ {0x8101, pack_send_data_func_multi, get_data_process_func_multi, device_monitor_process_func_multi, unpack_process_func_multi, device_state_monitor_process_func_multi, nullptr},
    /*  45 */ {0xF004ED, pack_send_data_func_virtual_power, nullptr, device_monitor_process_func_virtual_power, nullptr, nullptr, device_monitor_order_init_process_func_virtual_power},
    /*  46 */ {0xF004EE, pack_send_data_func_video_matrix, get_data_process_func_video_matrix, nullptr, nullptr, nullptr, nullptr},
    /*  47 */ {0xF004EF, pack_send_data_func_video_matrix, get_data_process_func_video_matrix, nullptr, nullptr, nullptr, nullptr},
    /*  48 */ {0xF004F0, pack_send_data_func_video_matrix, get_data_process_func_video_matrix, nullptr, nullptr, nullptr, nullptr},
    /*  49 */ {0xF004F1, pack_send_data_func_audio, get_data_process_func_audio, device_monitor_process_func_audio, unpack_process_func_audio, device_state_monitor_process_func_audio, nullptr},
    /*  50 */ {0xF004F2, pack_send_data_func_audio, get_data_process_func_audio, device_monitor_process_func_audio, unpack_process_func_audio, device_state_monitor_process_func_audio, nullptr},
    /*  51 */ {0xF004F3, pack_send_data_func_audio, get_data_process_func_audio, device_monitor_process_func_audio, unpack_process_func_audio, device_state_monitor_process_func_audio, nullptr},
    /*  52 */ {0xF004F4, pack_send_data_func_audio, get_data_process_func_audio, device_monitor_process_func_audio, unpack_process_func_audio, device_state_monitor_process_func_audio, nullptr},
    /*  53 */ {0xF004F5, pack_send_data_func_audio, get_data_process_func_audio, device_monitor_process_func_audio, unpack_process_func_audio, device_state_monitor_process_func_audio, nullptr},
    /*  54 */ {0xF004F6, pack_send_data_func_audio, get_data_process_func_audio, device_monitor_process_func_audio, unpack_process_func_audio, device_state_monitor_process_func_audio, nullptr},
    /*  55 */ {0xF004F7, pack_send_data_func_audio, get_data_process_func_audio, device_monitor_process_func_audio, unpack_process_func_audio, device_state_monitor_process_func_audio, nullptr},
    /*  56 */ {0xF004F8, pack_send_data_func_audio, get_data_process_func_audio, device_monitor_process_func_audio, unpack_process_func_audio, device_state_monitor_process_func_audio, nullptr},
    /*  57 */ {0xF004F9, pack_send_data_func_audio, get_data_process_func_audio, device_monitor_process_func_audio, unpack_process_func_audio, device_state_monitor_process_func_audio, nullptr},
    /*  58 */ {0xF004FA, pack_send_data_func_audio, get_data_process_func_audio, device_monitor_process_func_audio, unpack_process_func_audio, device_state_monitor_process_func_audio, nullptr},
    /*  59 */ {0xF004FB, pack_send_data_func_audio, get_data_process_func_audio, device_monitor_process_func_audio, unpack_process_func_audio, device_state_monitor_process_func_audio, nullptr},
    /*  60 */ {0xF004FC, pack_send_data_func_audio, get_data_process_func_audio, device_monitor_process_func_audio, unpack_process_func_audio, device_state_monitor_process_func_audio, nullptr},
    /*  61 */ {0xF004FD, pack_send_data_func_audio, get_data_process_func_audio, device_monitor_process_func_audio, unpack_process_func_audio, device_state_monitor_process_func_audio, nullptr},
    /*  62 */ {0xF004FE, pack_send_data_func_environmental_sensor, get_data_process_func_environmental_sensor, device_monitor_process_func_environmental_sensor, unpack_process_func_environmental_sensor, device_state_monitor_process_func_environmental_sensor, nullptr},
    /*  63 */ {0xF004FF, pack_send_data_func_relay_module, get_data_process_func_relay_module, nullptr, unpack_process_func_relay_module, nullptr, nullptr},
    /*  64 */ {0xF00500, pack_send_data_func_relay_module, get_data_process_func_relay_module, nullptr, unpack_process_func_relay_module, nullptr, nullptr},
    /*  65 */ {0xF00501, pack_send_data_func_relay_module, get_data_process_func_relay_module, nullptr, unpack_process_func_relay_module, nullptr, nullptr},
    /*  66 */ {0xF00502, pack_send_data_func_dimming_module, get_data_process_func_dimming_module, nullptr, unpack_process_func_dimming_module, nullptr, nullptr},
    /*  67 */ {0xF00503, pack_send_data_func_dimming_module, get_data_process_func_dimming_module, nullptr, unpack_process_func_dimming_module, nullptr, nullptr},
    /*  68 */ {0xF00505, pack_send_data_func_conference_camera_module, get_data_process_func_conference_camera_module, nullptr, nullptr, nullptr, nullptr},
    /*  69 */ {0xF00506, pack_send_data_func_conference_camera_module, get_data_process_func_conference_camera_module, nullptr, nullptr, nullptr, nullptr},
    /*  70 */ {0xF00507, pack_send_data_func_conference_camera_module, get_data_process_func_conference_camera_module, nullptr, nullptr, nullptr, nullptr},
    /*  71 */ {0xF00508, pack_send_data_func_conference_camera_module, get_data_process_func_conference_camera_module, nullptr, nullptr, nullptr, nullptr},
    /*  72 */ {0xF00509, pack_send_data_func_conference_camera_module, get_data_process_func_conference_camera_module, nullptr, nullptr, nullptr, nullptr},
    /*  73 */ {0xF0050A, pack_send_data_func_conference_camera_module, get_data_process_func_conference_camera_module, nullptr, nullptr, nullptr, nullptr},
    /*  74 */ {0xF0050B, pack_send_data_func_distributed_system, get_data_process_func_distributed_system, nullptr, unpack_process_func_distributed_system, nullptr, nullptr},
    /*  75 */ {0xF00504, pack_send_data_func_distributed_system, get_data_process_func_distributed_system, nullptr, unpack_process_func_distributed_system, nullptr, nullptr},
    /*  76 */ {0xF0050C, pack_send_data_func_distributed_system, get_data_process_func_distributed_system, nullptr, unpack_process_func_distributed_system, nullptr, nullptr},
    /*  77 */ {0xF0050D, pack_send_data_func_distributed_system, get_data_process_func_distributed_system, nullptr, unpack_process_func_distributed_system, nullptr, nullptr},
    /*  78 */ {0xF0050E, pack_send_data_func_distributed_system, get_data_process_func_distributed_system, nullptr, unpack_process_func_distributed_system, nullptr, nullptr},
    /*  79 */ {0xF0050F, pack_send_data_func_distributed_system, get_data_process_func_distributed_system, nullptr, unpack_process_func_distributed_system, nullptr, nullptr},
    /*  80 */ {0xF00510, pack_send_data_func_distributed_system, get_data_process_func_distributed_system, nullptr, unpack_process_func_distributed_system, nullptr, nullptr},
    /*  81 */ {0xF00511, pack_send_data_func_distributed_system, get_data_process_func_distributed_system, nullptr, unpack_process_func_distributed_system, nullptr, nullptr},
    /*  82 */ {0xF00512, pack_send_data_func_distributed_system, get_data_process_func_distributed_system, nullptr, unpack_process_func_distributed_system, nullptr, nullptr},
    /*  83 */ {0xF00513, pack_send_data_func_distributed_system, get_data_process_func_distributed_system, nullptr, unpack_process_func_distributed_system, nullptr, nullptr},
    /*  84 */ {0xF00514, pack_send_data_func_distributed_system, get_data_process_func_distributed_system, nullptr, unpack_process_func_distributed_system, nullptr, nullptr},
    /*  85 */ {0xF00515, pack_send_data_func_distributed_system, get_data_process_func_distributed_system, nullptr, unpack_process_func_distributed_system, nullptr, nullptr},
    /*  86 */ {0xF00516, pack_send_data_func_distributed_system, get_data_process_func_distributed_system, nullptr, unpack_process_func_distributed_system, nullptr, nullptr},
    /*  87 */ {0xF00517, pack_send_data_func_distributed_system, get_data_process_func_distributed_system, nullptr, unpack_process_func_distributed_system, nullptr, nullptr},
    /*  88 */ {0xF00518, pack_send_data_func_paperless_system, get_data_process_func_paperless_system, nullptr, nullptr, nullptr, nullptr},
    /*  89 */ {0xF00519, pack_send_data_func_paperless_system, get_data_process_func_paperless_system, nullptr, nullptr, nullptr, nullptr},
    /*  90 */ {0xF0051A, pack_send_data_func_paperless_system, get_data_process_func_paperless_system, nullptr, nullptr, nullptr, nullptr},
    /*  91 */ {0xF0051B, pack_send_data_func_paperless_system, get_data_process_func_paperless_system, nullptr, nullptr, nullptr, nullptr},
    /*  92 */ {0xF0051C, pack_send_data_func_paperless_system, get_data_process_func_paperless_system, nullptr, nullptr, nullptr, nullptr},
    /*  93 */ {0xF0051D, pack_send_data_func_multimedia_player, get_data_process_func_multimedia_player, nullptr, unpack_process_func_multimedia_player, nullptr, nullptr},
    /*  94 */ {0xF0051E, pack_send_data_func_multimedia_player, get_data_process_func_multimedia_player, nullptr, unpack_process_func_multimedia_player, nullptr, nullptr},
    /*  95 */ {0xF0051F, pack_send_data_func_multimedia_player, get_data_process_func_multimedia_player, nullptr, unpack_process_func_multimedia_player, nullptr, nullptr},
    /*  96 */ {0xF00520, pack_send_data_func_multimedia_player, get_data_process_func_multimedia_player, nullptr, unpack_process_func_multimedia_player, nullptr, nullptr},
    /*  97 */ {0xF00521, pack_send_data_func_distributed_system, get_data_process_func_distributed_system, nullptr, unpack_process_func_distributed_system, nullptr, nullptr},
    /*  98 */ {0xF00522, pack_send_data_func_distributed_system, get_data_process_func_distributed_system, nullptr, unpack_process_func_distributed_system, nullptr, nullptr},
    /*  99 */ {0xF00523, pack_send_data_func_distributed_system, get_data_process_func_distributed_system, nullptr, unpack_process_func_distributed_system, nullptr, nullptr},
    /* 100 */ {0xF00524, pack_send_data_func_distributed_system, get_data_process_func_distributed_system, nullptr, unpack_process_func_distributed_system, nullptr, nullptr},
    /* 101 */ {0xF00525, pack_send_data_func_distributed_system, get_data_process_func_distributed_system, nullptr, unpack_process_func_distributed_system, nullptr, nullptr},
    /* 102 */ {0xF00526, pack_send_data_func_distributed_system, get_data_process_func_distributed_system, nullptr, unpack_process_func_distributed_system, nullptr, nullptr},
    /* 103 */ {0xF00527, pack_send_data_func_temperature_humidity, get_data_process_func_temperature_humidity, device_monitor_process_func_temperature_humidity, unpack_process_func_temperature_humidity, device_state_monitor_process_func_temperature_humidity, nullptr},
    /* 104 */ {0xF00528, pack_send_data_func_pscpwr, get_data_process_func_pscpwr, device_monitor_process_func_pscpwr, unpack_process_func_pscpwr, device_state_monitor_process_func_pscpwr, nullptr},
    /* 105 */ {0xF00529, pack_send_data_func_pscpwr, get_data_process_func_pscpwr, device_monitor_process_func_pscpwr, unpack_process_func_pscpwr, device_state_monitor_process_func_pscpwr, nullptr},
    /* 106 */ {0xF0052A, pack_send_data_func_relay_elc8, get_data_process_func_relay_elc8, device_monitor_process_func_relay_elc8, unpack_process_func_relay_elc8, device_state_monitor_process_func_relay_elc8, nullptr},
    /* 107 */ {0xF0052B, nullptr, nullptr, device_monitor_process_func_human_hbs1, unpack_process_func_human_hbs1, nullptr, nullptr},
    /* 108 */ {0xF0052C, nullptr, nullptr, device_monitor_process_func_human_hbs1, unpack_process_func_human_hbs1, nullptr, nullptr},
    /* 109 */ {0xF0052D, pack_send_data_func_lightadj, get_data_process_func_lightadj, nullptr, unpack_process_func_lightadj, nullptr, nullptr},
    /* 110 */ {0xF0052E, pack_send_data_func_distributed_system, get_data_process_func_distributed_system, nullptr, unpack_process_func_distributed_system, nullptr, nullptr},
};

// The presence sensors send packets on their own.
const uint32_t arr_match_tigger_device[MATCH_TIGGER_DEVICE_NUM] = {0xF0052B, 0xF0052C};

namespace {
std::atomic<const match_pack_process_t*> g_p_test_row{nullptr};
// Rows of the loopback devices (test hooks); index MATCH_PACK_TABLE_ROWS + 1 + k.
std::atomic<const match_pack_process_t*> g_p_test_rows{nullptr};
std::atomic<uint32_t> g_n_test_rows{0};
}

void order_model_table_set_test_row(const match_pack_process_t* p_row) { g_p_test_row.store(p_row); }

void order_model_table_set_test_rows(const match_pack_process_t* p_rows, uint32_t n_rows) {
  g_n_test_rows.store(0);
  g_p_test_rows.store(p_rows);
  g_n_test_rows.store(p_rows ? n_rows : 0);
}

const match_pack_process_t* match_pack_find_row(uint32_t n_model_id, uint32_t* p_index) {
  for (uint32_t i = 0; i < MATCH_PACK_TABLE_ROWS; ++i) {
    if (match_pack_data_process_func[i].n_device_model_id == n_model_id) {
      if (p_index) *p_index = i;
      return &match_pack_data_process_func[i];
    }
  }
  const match_pack_process_t* p_test = g_p_test_row.load();
  if (p_test && p_test->n_device_model_id == n_model_id) {
    if (p_index) *p_index = MATCH_PACK_TABLE_ROWS;
    return p_test;
  }
  const match_pack_process_t* p_rows = g_p_test_rows.load();
  const uint32_t n_rows = g_n_test_rows.load();
  for (uint32_t k = 0; p_rows && k < n_rows; ++k) {
    if (p_rows[k].n_device_model_id == n_model_id) {
      if (p_index) *p_index = MATCH_PACK_TABLE_ROWS + 1 + k;
      return &p_rows[k];
    }
  }
  return nullptr;
}

const match_pack_process_t* match_pack_row_at(uint32_t n_index) {
  if (n_index < MATCH_PACK_TABLE_ROWS) return &match_pack_data_process_func[n_index];
  if (n_index == MATCH_PACK_TABLE_ROWS) return g_p_test_row.load();
  const match_pack_process_t* p_rows = g_p_test_rows.load();
  if (p_rows && n_index - (MATCH_PACK_TABLE_ROWS + 1) < g_n_test_rows.load())
    return &p_rows[n_index - (MATCH_PACK_TABLE_ROWS + 1)];
  return nullptr;
}
