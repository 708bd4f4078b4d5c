// The model table: a device's model id selects its driver.
#include <atomic>

#include "order/order.h"
#include "order/order_drivers.h"
#include "order/splice_device.h"
#include "order/order_loopback.h"

match_pack_process_t order_driver_row(uint32_t n_model_id, const order_driver_t& st_driver) {
  match_pack_process_t st_row{n_model_id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  for (uint32_t k = 0; k < st_driver.n_models; ++k) {
    const order_driver_model_t& m = st_driver.p_models[k];
    if (m.n_model_id != n_model_id || !m.p_ops) continue;
    const order_driver_ops_t& o = *m.p_ops;
    st_row = {n_model_id,           o.send_data_process_func,           o.get_data_process_func,
              o.device_data_monitor_process_func, o.unpack_process_func, o.device_state_monitor_process_func,
              o.device_monitor_parse_process_func, o.n_send_offline};
    break;
  }
  return st_row;
}

// Built at start-up from the descriptors, which are constants (initialised
// before any code runs), so the table is complete before main.
// Rows in table order; each takes its functions from its driver's descriptor.
const match_pack_process_t match_pack_data_process_func[MATCH_PACK_TABLE_ROWS] = {
    /*   0 */ order_driver_row(0x6124, order_driver_controller),
    /*   1 */ order_driver_row(0x6126, order_driver_controller),
    /*   2 */ order_driver_row(0x6207, order_driver_controller),
    /*   3 */ order_driver_row(0x620F, order_driver_controller),
    /*   4 */ order_driver_row(0x640F, order_driver_controller),
    /*   5 */ order_driver_row(0x6208, order_driver_controller),
    /*   6 */ order_driver_row(0x6214, order_driver_controller),
    /*   7 */ order_driver_row(0x6212, order_driver_controller),
    /*   8 */ order_driver_row(0x720D, order_driver_splice),
    /*   9 */ order_driver_row(0x750B, order_driver_splice),
    /*  10 */ order_driver_row(0x750A, order_driver_splice),
    /*  11 */ order_driver_row(0x750E, order_driver_splice),
    /*  12 */ order_driver_row(0x751E, order_driver_splice),
    /*  13 */ order_driver_row(0x751F, order_driver_splice),
    /*  14 */ order_driver_row(0x7520, order_driver_splice),
    /*  15 */ order_driver_row(0x7513, order_driver_splice),
    /*  16 */ order_driver_row(0x750F, order_driver_splice),
    /*  17 */ order_driver_row(0x7511, order_driver_splice),
    /*  18 */ order_driver_row(0x7512, order_driver_splice),
    /*  19 */ order_driver_row(0x7521, order_driver_splice),
    /*  20 */ order_driver_row(0x7522, order_driver_splice),
    /*  21 */ order_driver_row(0x751C, order_driver_splice),
    /*  22 */ order_driver_row(0x751D, order_driver_splice),
    /*  23 */ order_driver_row(0x7530, order_driver_splice),
    /*  24 */ order_driver_row(0x752A, order_driver_splice),
    /*  25 */ order_driver_row(0x7519, order_driver_splice),
    /*  26 */ order_driver_row(0x751A, order_driver_splice),
    /*  27 */ order_driver_row(0x751B, order_driver_splice),
    /*  28 */ order_driver_row(0xF00204, order_driver_audio),
    /*  29 */ order_driver_row(0x180060, order_driver_audio),
    /*  30 */ order_driver_row(0x180061, order_driver_audio),
    /*  31 */ order_driver_row(0x180062, order_driver_audio),
    /*  32 */ order_driver_row(0xF00200, order_driver_media),
    /*  33 */ order_driver_row(0xF00201, order_driver_media),
    /*  34 */ order_driver_row(0xF00202, order_driver_media),
    /*  35 */ order_driver_row(0xF00208, order_driver_media),
    /*  36 */ order_driver_row(0xF00209, order_driver_media),
    /*  37 */ order_driver_row(0xF0020A, order_driver_media),
    /*  38 */ order_driver_row(0xF0020B, order_driver_media),
    /*  39 */ order_driver_row(0xF00203, order_driver_media),
    /*  40 */ order_driver_row(0xF00206, order_driver_media),
    /*  41 */ order_driver_row(0xF00205, order_driver_media),
    /*  42 */ order_driver_row(0xF00207, order_driver_media),
    /*  43 */ order_driver_row(0x7213, order_driver_power),
    /*  44 */ order_driver_row(0x8101, order_driver_multi),
    /*  45 */ order_driver_row(0xF004ED, order_driver_virtual_power),
    /*  46 */ order_driver_row(0xF004EE, order_driver_video_matrix),
    /*  47 */ order_driver_row(0xF004EF, order_driver_video_matrix),
    /*  48 */ order_driver_row(0xF004F0, order_driver_video_matrix),
    /*  49 */ order_driver_row(0xF004F1, order_driver_audio),
    /*  50 */ order_driver_row(0xF004F2, order_driver_audio),
    /*  51 */ order_driver_row(0xF004F3, order_driver_audio),
    /*  52 */ order_driver_row(0xF004F4, order_driver_audio),
    /*  53 */ order_driver_row(0xF004F5, order_driver_audio),
    /*  54 */ order_driver_row(0xF004F6, order_driver_audio),
    /*  55 */ order_driver_row(0xF004F7, order_driver_audio),
    /*  56 */ order_driver_row(0xF004F8, order_driver_audio),
    /*  57 */ order_driver_row(0xF004F9, order_driver_audio),
    /*  58 */ order_driver_row(0xF004FA, order_driver_audio),
    /*  59 */ order_driver_row(0xF004FB, order_driver_audio),
    /*  60 */ order_driver_row(0xF004FC, order_driver_audio),
    /*  61 */ order_driver_row(0xF004FD, order_driver_audio),
    /*  62 */ order_driver_row(0xF004FE, order_driver_environmental_sensor),
    /*  63 */ order_driver_row(0xF004FF, order_driver_relay_module),
    /*  64 */ order_driver_row(0xF00500, order_driver_relay_module),
    /*  65 */ order_driver_row(0xF00501, order_driver_relay_module),
    /*  66 */ order_driver_row(0xF00502, order_driver_dimming_module),
    /*  67 */ order_driver_row(0xF00503, order_driver_dimming_module),
    /*  68 */ order_driver_row(0xF00505, order_driver_conference_camera),
    /*  69 */ order_driver_row(0xF00506, order_driver_conference_camera),
    /*  70 */ order_driver_row(0xF00507, order_driver_conference_camera),
    /*  71 */ order_driver_row(0xF00508, order_driver_conference_camera),
    /*  72 */ order_driver_row(0xF00509, order_driver_conference_camera),
    /*  73 */ order_driver_row(0xF0050A, order_driver_conference_camera),
    /*  74 */ order_driver_row(0xF0050B, order_driver_distributed_system),
    /*  75 */ order_driver_row(0xF00504, order_driver_distributed_system),
    /*  76 */ order_driver_row(0xF0050C, order_driver_distributed_system),
    /*  77 */ order_driver_row(0xF0050D, order_driver_distributed_system),
    /*  78 */ order_driver_row(0xF0050E, order_driver_distributed_system),
    /*  79 */ order_driver_row(0xF0050F, order_driver_distributed_system),
    /*  80 */ order_driver_row(0xF00510, order_driver_distributed_system),
    /*  81 */ order_driver_row(0xF00511, order_driver_distributed_system),
    /*  82 */ order_driver_row(0xF00512, order_driver_distributed_system),
    /*  83 */ order_driver_row(0xF00513, order_driver_distributed_system),
    /*  84 */ order_driver_row(0xF00514, order_driver_distributed_system),
    /*  85 */ order_driver_row(0xF00515, order_driver_distributed_system),
    /*  86 */ order_driver_row(0xF00516, order_driver_distributed_system),
    /*  87 */ order_driver_row(0xF00517, order_driver_distributed_system),
    /*  88 */ order_driver_row(0xF00518, order_driver_paperless_system),
    /*  89 */ order_driver_row(0xF00519, order_driver_paperless_system),
    /*  90 */ order_driver_row(0xF0051A, order_driver_paperless_system),
    /*  91 */ order_driver_row(0xF0051B, order_driver_paperless_system),
    /*  92 */ order_driver_row(0xF0051C, order_driver_paperless_system),
    /*  93 */ order_driver_row(0xF0051D, order_driver_multimedia_player),
    /*  94 */ order_driver_row(0xF0051E, order_driver_multimedia_player),
    /*  95 */ order_driver_row(0xF0051F, order_driver_multimedia_player),
    /*  96 */ order_driver_row(0xF00520, order_driver_multimedia_player),
    /*  97 */ order_driver_row(0xF00521, order_driver_distributed_system),
    /*  98 */ order_driver_row(0xF00522, order_driver_distributed_system),
    /*  99 */ order_driver_row(0xF00523, order_driver_distributed_system),
    /* 100 */ order_driver_row(0xF00524, order_driver_distributed_system),
    /* 101 */ order_driver_row(0xF00525, order_driver_distributed_system),
    /* 102 */ order_driver_row(0xF00526, order_driver_distributed_system),
    /* 103 */ order_driver_row(0xF00527, order_driver_temperature_humidity),
    /* 104 */ order_driver_row(0xF00528, order_driver_pscpwr),
    /* 105 */ order_driver_row(0xF00529, order_driver_pscpwr),
    /* 106 */ order_driver_row(0xF0052A, order_driver_relay_elc8),
    /* 107 */ order_driver_row(0xF0052B, order_driver_human_hbs1),
    /* 108 */ order_driver_row(0xF0052C, order_driver_human_hbs1),
    /* 109 */ order_driver_row(0xF0052D, order_driver_lightadj),
    /* 110 */ order_driver_row(0xF0052E, order_driver_distributed_system),
};

// The presence sensors send packets on their own.
const uint32_t arr_match_tigger_device[MATCH_TIGGER_DEVICE_NUM] = {0xF0052B, 0xF0052C};

// Rows of the test-only drivers, searched after the table while the test
// hooks are on (order_loopback_install).
const match_pack_process_t match_pack_test_rows[] = {
    order_driver_row(LOOP_MODEL_MONITORED + 0, order_driver_loopback),
    order_driver_row(LOOP_MODEL_MONITORED + 1, order_driver_loopback),
    order_driver_row(LOOP_MODEL_MONITORED + 2, order_driver_loopback),
    order_driver_row(LOOP_MODEL_MONITORED + 3, order_driver_loopback),
    order_driver_row(LOOP_MODEL_MONITORED + 4, order_driver_loopback),
    order_driver_row(LOOP_MODEL_MONITORED + 5, order_driver_loopback),
    order_driver_row(LOOP_MODEL_MONITORED + 6, order_driver_loopback),
    order_driver_row(LOOP_MODEL_MONITORED + 7, order_driver_loopback),
    order_driver_row(LOOP_MODEL_MONITORED + 8, order_driver_loopback),
    order_driver_row(LOOP_MODEL_MONITORED + 9, order_driver_loopback),
    order_driver_row(LOOP_MODEL_MONITORED + 10, order_driver_loopback),
    order_driver_row(LOOP_MODEL_MONITORED + 11, order_driver_loopback),
    order_driver_row(LOOP_MODEL_PLAIN, order_driver_loopback),
    order_driver_row(LOOP_MODEL_FIRE, order_driver_loopback),
    order_driver_row(SPLICE_TEST_MODEL, order_driver_splice_test),
};
const uint32_t match_pack_test_row_count = sizeof(match_pack_test_rows) / sizeof(match_pack_test_rows[0]);

namespace {
std::atomic<const match_pack_process_t*> g_p_test_row{nullptr};
// Searched before the table: a test driver for a model the table names.
std::atomic<const match_pack_process_t*> g_p_front_row{nullptr};
// Rows of the loopback devices (test hooks); index MATCH_PACK_TABLE_ROWS + 1 + k.
std::atomic<const match_pack_process_t*> g_p_test_rows{nullptr};
std::atomic<uint32_t> g_n_test_rows{0};
}

void order_model_table_set_test_row(const match_pack_process_t* p_row) { g_p_test_row.store(p_row); }
void order_model_table_set_front_row(const match_pack_process_t* p_row) { g_p_front_row.store(p_row); }

void order_model_table_set_test_rows(const match_pack_process_t* p_rows, uint32_t n_rows) {
  g_n_test_rows.store(0);
  g_p_test_rows.store(p_rows);
  g_n_test_rows.store(p_rows ? n_rows : 0);
}

const match_pack_process_t* match_pack_find_row(uint32_t n_model_id, uint32_t* p_index) {
  const match_pack_process_t* p_front = g_p_front_row.load();
  if (p_front && p_front->n_device_model_id == n_model_id) {
    if (p_index) *p_index = MATCH_PACK_FRONT_ROW_INDEX;
    return p_front;
  }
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
  if (n_index == MATCH_PACK_FRONT_ROW_INDEX) return g_p_front_row.load();
  const match_pack_process_t* p_rows = g_p_test_rows.load();
  if (p_rows && n_index - (MATCH_PACK_TABLE_ROWS + 1) < g_n_test_rows.load())
    return &p_rows[n_index - (MATCH_PACK_TABLE_ROWS + 1)];
  return nullptr;
}
