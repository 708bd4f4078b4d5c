/* Mode restrictions and swing information of an air-conditioner code file. */
#include "ir_ac_control.h"

INT8 parse_nmode(const t_tag_head* tag, t_ac_n_mode index) {
  t_ac_n_mode_info* m = &context->n_mode[index];
  t_ir_span rest, item, head, list, piece;
  if (tag->len >= 2 && tag->p_data[0] == 'N' && tag->p_data[1] == 'A') {
    m->enable = 0;
    return IR_DECODE_SUCCEEDED;
  }
  m->enable = 1;
  rest.p = tag->p_data;
  rest.n = tag->len;
  while (ir_span_next(&rest, '|', &item)) {
    if (item.n == 0) continue;
    if (item.n > 63) return IR_DECODE_FAILED;
    if (item.n == 1) {
      if (item.p[0] == 'S' || item.p[0] == 's') m->all_speed = 1;
      else if (item.p[0] == 'T' || item.p[0] == 't') m->all_temp = 1;
      continue;
    }
    if (!ir_span_split(item, '&', &head, &list)) continue;
    while (ir_span_next(&list, ',', &piece)) {
      long v;
      if (piece.n > 15) return IR_DECODE_FAILED;
      v = ir_span_to_long(piece);
      if (item.p[0] == 'S') {
        if (m->speed_cnt >= AC_FORBID_SPEED_MAX) return IR_DECODE_FAILED;
        m->speed[m->speed_cnt++] = (UINT8)v;
      } else {
        if (m->temp_cnt >= AC_FORBID_TEMP_MAX) return IR_DECODE_FAILED;
        m->temp[m->temp_cnt++] = (UINT8)(v - 16);
      }
    }
  }
  return IR_DECODE_SUCCEEDED;
}

INT8 parse_swing_info(const t_tag_head* tag) {
  t_ir_span s;
  if (tag == NULL || tag->len == 0) {
    context->si.type = SWING_TYPE_NORMAL;
    context->si.mode_count = 2;
  } else if (tag->len == 1) {
    if (tag->p_data[0] == '0') {
      context->si.type = SWING_TYPE_NOT_SPECIFIED;
      context->si.mode_count = 0;
    } else if (tag->p_data[0] == '1') {
      context->si.type = SWING_TYPE_SWING_ONLY;
      context->si.mode_count = 1;
    }
    /* any other single character keeps the cleared values */
  } else {
    s.p = tag->p_data;
    s.n = tag->len;
    context->si.type = SWING_TYPE_NORMAL;
    context->si.mode_count = (UINT8)(1 + ir_span_count(s, ','));
  }
  context->si.dir_index = 0;
  return IR_DECODE_SUCCEEDED;
}
