#include "interface/ir_timing.h"

#include <string>
#include <vector>

#include "sdk_log.h"

#define IR_GAP_US 30000u

const ir_check_data_t g_sdk_ir_data[IR_DATA_ROWS] = {
    {IR_DATA_NEC, {9000, 4500}, {560, 1690, 9000, 2250}, 4, ir_data_check_func_nec},
    {IR_DATA_NEC_SAMSUNG, {4500, 4500}, {560, 1690, 9000, 2250}, 4, ir_data_check_func_nec},
    {IR_DATA_SONY_SIRC, {2400, 600}, {600, 1200}, 2, ir_data_check_func_default},
    {IR_DATA_RC_5, {889, 889}, {889, 1778}, 2, ir_data_check_func_default},
    {IR_DATA_RC_6, {2666, 889}, {444, 888}, 2, ir_data_check_func_default},
    {IR_DATA_SHARP, {4500, 1500}, {600, 1200}, 2, ir_data_check_func_default},
    {IR_DATA_PANASONIC, {1300, 400}, {400, 1200}, 2, ir_data_check_func_default},
    {IR_DATA_JVC, {2400, 600}, {600, 1200}, 2, ir_data_check_func_default},
    {IR_DATA_VIZIO, {2200, 400}, {400, 1200}, 2, ir_data_check_func_default},
    {IR_DATA_SAMSUNG, {1690, 560}, {560, 1690}, 2, ir_data_check_func_default},
};

namespace {

double window_min(uint32_t n_value) { return n_value * 7.0 / 10.0; }
double window_max(uint32_t n_value) { return n_value * 13.0 / 10.0; }
bool in_window(uint32_t n_data, uint32_t n_value) {
  return window_min(n_value) <= n_data && n_data <= window_max(n_value);
}

const ir_check_data_t* row_of(en_ir_data_type e_type) {
  for (const ir_check_data_t& st_row : g_sdk_ir_data)
    if (st_row.e_type == e_type) return &st_row;
  return nullptr;
}

// The common part of the check functions; b_nec decides 1690 or 2250 by
// the value before it.
int32_t check_rows(en_ir_data_type e_type, uint32_t* p_data, uint32_t n_num, bool b_nec) {
  if (p_data == nullptr) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -1);
    return -1;
  }
  const ir_check_data_t* p_row = row_of(e_type);
  if (p_row == nullptr) return -3;
  for (uint32_t i = 2; i < n_num; ++i) {
    if (static_cast<int32_t>(ir_data_loop_check(p_data[i], p_row->arr_valid_data, p_row->n_valid_data_num)) < 0)
      return -3;
  }
  if (n_num >= 1) p_data[0] = p_row->arr_head_data[0];
  if (n_num >= 2) p_data[1] = p_row->arr_head_data[1];
  for (uint32_t i = 2; i < n_num; ++i) {
    uint32_t n_snap = ir_data_loop_check(p_data[i], p_row->arr_valid_data, p_row->n_valid_data_num);
    if (b_nec && (n_snap == 1690 || n_snap == 2250)) n_snap = p_data[i - 1] == 9000 ? 2250 : 1690;
    p_data[i] = n_snap;
  }
  return 0;
}

uint32_t read_le16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8); }

}  // namespace

uint32_t ir_data_loop_check(uint32_t n_data, const uint32_t* p_valid, uint8_t n_valid_num) {
  if (p_valid == nullptr) return static_cast<uint32_t>(-1);
  // Gaps between frames pass unchanged.
  if (n_data >= IR_GAP_US) return n_data;
  for (uint8_t i = 0; i < n_valid_num; ++i)
    if (in_window(n_data, p_valid[i])) return p_valid[i];
  LOGD(LOG_CENTRAL_CTRL, "#### data error [%d]", static_cast<int>(n_data));
  for (uint8_t i = 0; i < n_valid_num; ++i)
    LOGD(LOG_CENTRAL_CTRL, "index:[%d] data:[%d] min:[%d]  max:[%d]", i, static_cast<int>(p_valid[i]),
         static_cast<int>(window_min(p_valid[i])), static_cast<int>(window_max(p_valid[i])));
  return static_cast<uint32_t>(-3);
}

int32_t ir_data_check_func_default(en_ir_data_type e_type, uint32_t* p_data, uint32_t n_num) {
  return check_rows(e_type, p_data, n_num, false);
}

int32_t ir_data_check_func_nec(en_ir_data_type e_type, uint32_t* p_data, uint32_t n_num) {
  return check_rows(e_type, p_data, n_num, true);
}

int32_t get_ir_data_type_func(const uint32_t* p_data, en_ir_data_type* p_type) {
  if (p_data == nullptr || p_type == nullptr) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -1);
    return -1;
  }
  for (const ir_check_data_t& st_row : g_sdk_ir_data) {
    if (in_window(p_data[0], st_row.arr_head_data[0]) && in_window(p_data[1], st_row.arr_head_data[1])) {
      *p_type = st_row.e_type;
      LOGD(LOG_CENTRAL_CTRL, "#### e_type:%d", st_row.e_type);
      return 0;
    }
  }
  LOGD(LOG_CENTRAL_CTRL, "#### data_0:[%d] data_1:[%d]", static_cast<int>(p_data[0]), static_cast<int>(p_data[1]));
  for (int i = 0; i < IR_DATA_ROWS; ++i) {
    const uint32_t* p_head = g_sdk_ir_data[i].arr_head_data;
    LOGD(LOG_CENTRAL_CTRL, "index[%d] n_min_0:[%d] data[%d] n_max_0:[%d] n_min_1:[%d] data[%d] n_max_1:[%d]", i,
         static_cast<int>(window_min(p_head[0])), static_cast<int>(p_head[0]), static_cast<int>(window_max(p_head[0])),
         static_cast<int>(window_min(p_head[1])), static_cast<int>(p_head[1]), static_cast<int>(window_max(p_head[1])));
  }
  LOGD(LOG_CENTRAL_CTRL, "#### no find ir type");
  return -3;
}

int32_t ir_data_process_func(uint8_t* p_buf, uint32_t n_len) {
  if (p_buf == nullptr) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -1);
    return -1;
  }
  const uint32_t n_num = n_len / 2;
  uint32_t arr_fixed[IR_DATA_FIXED_MAX];
  std::vector<uint32_t> v_long;
  uint32_t* p_us = arr_fixed;
  if (n_num > IR_DATA_FIXED_MAX) {
    v_long.resize(n_num);
    p_us = v_long.data();
  }
  for (uint32_t i = 0; i < n_num; ++i) p_us[i] = read_le16(p_buf + 2 * i) * 10u;

  int32_t n_ret = 0;
  en_ir_data_type e_type = IR_DATA_END;
  // A code shorter than a header matches no protocol.
  if (n_num < 2 || get_ir_data_type_func(p_us, &e_type) != 0) {
    LOGI(LOG_CENTRAL_CTRL, "#### no parsing ir protocol");
  } else {
    n_ret = row_of(e_type)->ir_data_check_func(e_type, p_us, n_num);
  }

  std::string str_log;
  for (uint32_t i = 0; i < n_num; ++i) {
    const uint32_t n_units = p_us[i] / 10u;
    p_buf[2 * i] = static_cast<uint8_t>(n_units & 0xFF);
    p_buf[2 * i + 1] = static_cast<uint8_t>((n_units >> 8) & 0xFF);
    if (i < 64) str_log += std::to_string(n_units) + " ";
  }
  LOGD(LOG_CENTRAL_CTRL, "ir data (%u): %s%s", n_num, str_log.c_str(), n_num > 64 ? "..." : "");
  return n_ret;
}
