/* Timing tags of an air-conditioner code file: boot code, bit times, delays,
 * repeats and bits per byte. */
#include "ir_ac_control.h"

static t_ir_span tag_span(const t_tag_head* tag) {
  t_ir_span s;
  s.p = tag->p_data;
  s.n = tag->len;
  return s;
}

/* A decimal text of at most `max` characters. */
static INT8 small_decimal(t_ir_span s, UINT16 max, long* out) {
  if (s.n > max) return IR_DECODE_FAILED;
  *out = ir_span_to_long(s);
  return IR_DECODE_SUCCEEDED;
}

INT8 parse_boot_code(const t_tag_head* tag) {
  t_ir_span rest = tag_span(tag), piece;
  UINT16 n = 0;
  while (ir_span_next(&rest, ',', &piece)) {
    if (n >= AC_BOOT_CODE_MAX) return IR_DECODE_FAILED;
    context->boot_code.data[n++] = (UINT16)ir_span_to_long(piece);
  }
  context->boot_code.len = n;
  return IR_DECODE_SUCCEEDED;
}

static INT8 parse_level(const t_tag_head* tag, t_ac_level* level) {
  t_ir_span low, high;
  long v;
  if (!ir_span_split(tag_span(tag), ',', &low, &high)) return IR_DECODE_FAILED;
  if (small_decimal(low, 15, &v) != IR_DECODE_SUCCEEDED) return IR_DECODE_FAILED;
  level->low = (UINT16)v;
  if (small_decimal(high, 15, &v) != IR_DECODE_SUCCEEDED) return IR_DECODE_FAILED;
  level->high = (UINT16)v;
  return IR_DECODE_SUCCEEDED;
}

INT8 parse_zero(const t_tag_head* tag) { return parse_level(tag, &context->zero); }

INT8 parse_one(const t_tag_head* tag) { return parse_level(tag, &context->one); }

INT8 parse_delay_code(const t_tag_head* tag) {
  t_ir_span rest = tag_span(tag), item, pos, times, piece;
  long v;
  while (ir_span_next(&rest, '|', &item)) {
    t_ac_delaycode* dc;
    if (item.n == 0) continue;
    if (item.n > 63 || context->dc_cnt >= AC_DELAY_CODE_MAX) return IR_DECODE_FAILED;
    dc = &context->dc[context->dc_cnt];
    dc->time_cnt = 0;
    if (!ir_span_split(item, '&', &pos, &times)) {
      pos = item;
      times.p = NULL;
      times.n = 0;
    }
    while (times.p != NULL && ir_span_next(&times, ',', &piece)) {
      if (piece.n > 15 || dc->time_cnt >= AC_DELAY_TIME_MAX) return IR_DECODE_FAILED;
      dc->time[dc->time_cnt++] = (UINT16)ir_span_to_long(piece);
    }
    if (small_decimal(pos, 7, &v) != IR_DECODE_SUCCEEDED) return IR_DECODE_FAILED;
    dc->pos = (INT16)v;
    context->dc_cnt++;
  }
  return IR_DECODE_SUCCEEDED;
}

INT8 parse_frame_len(const t_tag_head* tag) {
  context->frame_length = (UINT16)ir_span_to_long(tag_span(tag));
  return IR_DECODE_SUCCEEDED;
}

/* Tags 6, 7 and 47: a decimal of at most 7 characters. */
static INT8 short_decimal(const t_tag_head* tag, long* out) { return small_decimal(tag_span(tag), 7, out); }

INT8 parse_endian(const t_tag_head* tag) {
  long v = 0;
  INT8 ret = short_decimal(tag, &v);
  if (ret == IR_DECODE_SUCCEEDED) context->endian = (UINT8)v;
  return ret;
}

INT8 parse_lastbit(const t_tag_head* tag) {
  long v = 0;
  INT8 ret = short_decimal(tag, &v);
  if (ret == IR_DECODE_SUCCEEDED) context->last_bit = (UINT8)v;
  return ret;
}

INT8 parse_repeat_times(const t_tag_head* tag) {
  long v = 0;
  INT8 ret = short_decimal(tag, &v);
  if (ret == IR_DECODE_SUCCEEDED) context->repeat_times = (UINT16)v;
  return ret;
}

INT8 parse_bit_num(const t_tag_head* tag) {
  t_ir_span rest = tag_span(tag), item, pos, bits;
  long v;
  UINT16 i;
  while (ir_span_next(&rest, '|', &item)) {
    if (item.n == 0) continue;
    if (context->bit_num_cnt >= AC_BIT_NUM_MAX) return IR_DECODE_FAILED;
    if (!ir_span_split(item, '&', &pos, &bits)) {
      pos = item;
      bits.p = item.p + item.n;
      bits.n = 0;
    }
    if (small_decimal(pos, 7, &v) != IR_DECODE_SUCCEEDED) return IR_DECODE_FAILED;
    context->bit_num[context->bit_num_cnt].pos = (INT16)v;
    if (small_decimal(bits, 63, &v) != IR_DECODE_SUCCEEDED) return IR_DECODE_FAILED;
    context->bit_num[context->bit_num_cnt].bits = (UINT16)v;
    context->bit_num_cnt++;
  }
  for (i = 0; i < context->bit_num_cnt; i++)
    if (context->bit_num[i].pos == -1)
      context->bit_num[i].pos = (INT16)(context->default_code.len - 1);
  return IR_DECODE_SUCCEEDED;
}
