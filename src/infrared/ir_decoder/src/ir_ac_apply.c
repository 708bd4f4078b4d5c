/* Applying a state, a function key and the checksums to the code bytes. */
#include "ir_ac_control.h"

INT8 apply_ac_parameter_type_1(UINT8* dc_data, const t_tag_comp* comp_data, UINT8 current_seg,
                               UINT8 is_temp) {
  const UINT8* seg = comp_data[current_seg].segment;
  UINT8 len = comp_data[current_seg].seg_len;
  UINT16 i;
  if (len % 2 != 0) return IR_DECODE_FAILED;
  for (i = 0; i < len; i += 2) {
    UINT8 pos = seg[i];
    if (pos >= ir_hex_len) continue; /* a position beyond the code */
    dc_data[pos] = is_temp ? (UINT8)(dc_data[pos] + seg[i + 1]) : seg[i + 1];
  }
  return IR_DECODE_SUCCEEDED;
}

/* Bit field s .. e-1, bit 0 being the most significant bit of byte 0. */
static void apply_bits(UINT8* code, UINT8 s, UINT8 e, UINT8 v, UINT8 accumulate) {
  UINT8 w, h, l;
  if (e <= s) return;
  w = (UINT8)(e - s);
  h = (UINT8)(s / 8);
  l = (UINT8)((e - 1) / 8);
  if (w > 8 || l < h || l - h > 1 || l >= ir_hex_len) return;
  if (l == h) {
    UINT8 shift = (UINT8)(8 * (h + 1) - e);
    UINT8 field_mask = (UINT8)(((1u << w) - 1) << shift);
    UINT8 field = (UINT8)((code[h] & field_mask) >> shift);
    UINT8 value = (UINT8)((accumulate ? field + v : v) & ((1u << w) - 1));
    code[h] = (UINT8)((code[h] & ~field_mask) | (value << shift));
  } else {
    UINT8 a = (UINT8)(8 * (h + 1) - s); /* bits of the field in byte h */
    UINT8 b = (UINT8)(e - 8 * l);       /* bits of the field in byte l */
    UINT8 low_a = (UINT8)((1u << a) - 1);
    UINT8 field = (UINT8)(((code[h] & low_a) << b) | (code[l] >> (8 - b)));
    UINT8 value = accumulate ? (UINT8)(v + field) : v;
    value = (UINT8)(value & ((1u << w) - 1));
    code[h] = (UINT8)((code[h] & ~low_a) | (value >> b));
    code[l] = (UINT8)((code[l] & ((1u << (8 - b)) - 1)) | ((value & ((1u << b) - 1)) << (8 - b)));
  }
}

INT8 apply_ac_parameter_type_2(UINT8* dc_data, const t_tag_comp* comp_data, UINT8 current_seg,
                               UINT8 is_temp) {
  const UINT8* seg = comp_data[current_seg].segment;
  UINT8 len = comp_data[current_seg].seg_len;
  UINT16 i;
  if (len % 3 != 0) return IR_DECODE_FAILED;
  for (i = 0; i < len; i += 3) apply_bits(dc_data, seg[i], seg[i + 1], seg[i + 2], is_temp);
  return IR_DECODE_SUCCEEDED;
}

INT8 apply_ac_power(t_ac_protocol* protocol, UINT8 power_status) {
  if (protocol->power1.len != 0 && protocol->power1.comp_data[power_status].seg_len != 0)
    apply_ac_parameter_type_1(ir_hex_code, protocol->power1.comp_data, power_status, FALSE);
  return IR_DECODE_SUCCEEDED;
}

/* Byte form when present, else bit form; an empty chosen segment is -1. */
static INT8 apply_either(UINT8 len1, const t_tag_comp* comp1, UINT8 len2, const t_tag_comp* comp2,
                         UINT8 index, UINT8 accumulate1, UINT8 accumulate2) {
  if (len1 != 0) {
    if (comp1[index].seg_len == 0) return IR_DECODE_FAILED;
    apply_ac_parameter_type_1(ir_hex_code, comp1, index, accumulate1);
  } else if (len2 != 0) {
    if (comp2[index].seg_len == 0) return IR_DECODE_FAILED;
    apply_ac_parameter_type_2(ir_hex_code, comp2, index, accumulate2);
  }
  return IR_DECODE_SUCCEEDED;
}

INT8 apply_ac_mode(t_ac_protocol* protocol, UINT8 mode_status) {
  return apply_either(protocol->mode1.len, protocol->mode1.comp_data, protocol->mode2.len,
                      protocol->mode2.comp_data, mode_status, FALSE, FALSE);
}

INT8 apply_ac_wind_speed(t_ac_protocol* protocol, UINT8 wind_speed) {
  return apply_either(protocol->speed1.len, protocol->speed1.comp_data, protocol->speed2.len,
                      protocol->speed2.comp_data, wind_speed, FALSE, FALSE);
}

INT8 apply_ac_temperature(t_ac_protocol* protocol, UINT8 temp_diff) {
  return apply_either(protocol->temp1.len, protocol->temp1.comp_data, protocol->temp2.len,
                      protocol->temp2.comp_data, temp_diff,
                      protocol->temp1.type == TEMP_TYPE_DYNAMIC,
                      protocol->temp2.type == TEMP_TYPE_DYNAMIC);
}

INT8 apply_ac_swing(t_ac_protocol* protocol, UINT8 swing_mode) {
  if (protocol->swing1.len != 0) {
    if (swing_mode >= protocol->swing1.count || protocol->swing1.comp_data == NULL ||
        protocol->swing1.comp_data[swing_mode].seg_len == 0)
      return IR_DECODE_FAILED;
    apply_ac_parameter_type_1(ir_hex_code, protocol->swing1.comp_data, swing_mode, FALSE);
  } else if (protocol->swing2.len != 0) {
    if (swing_mode >= protocol->swing2.count || protocol->swing2.comp_data == NULL ||
        protocol->swing2.comp_data[swing_mode].seg_len == 0)
      return IR_DECODE_FAILED;
    apply_ac_parameter_type_2(ir_hex_code, protocol->swing2.comp_data, swing_mode, FALSE);
  }
  return IR_DECODE_SUCCEEDED;
}

INT8 apply_power(t_remote_ac_status ac_status, UINT8 function_code) {
  apply_ac_power(context, (UINT8)ac_status.ac_power);
  return IR_DECODE_SUCCEEDED;
}

INT8 apply_mode(t_remote_ac_status ac_status, UINT8 function_code) {
  return apply_ac_mode(context, (UINT8)ac_status.ac_mode);
}

INT8 apply_wind_speed(t_remote_ac_status ac_status, UINT8 function_code) {
  const t_ac_n_mode_info* m = &context->n_mode[ac_status.ac_mode];
  INT8 ret = IR_DECODE_FAILED;
  if (!m->all_speed && !is_in(m->speed, (UINT8)ac_status.ac_wind_speed, m->speed_cnt))
    ret = apply_ac_wind_speed(context, (UINT8)ac_status.ac_wind_speed);
  if (ret != IR_DECODE_SUCCEEDED && function_code == AC_FUNCTION_WIND_SPEED)
    return IR_DECODE_FAILED;
  return IR_DECODE_SUCCEEDED;
}

INT8 apply_temperature(t_remote_ac_status ac_status, UINT8 function_code) {
  const t_ac_n_mode_info* m = &context->n_mode[ac_status.ac_mode];
  INT8 ret = IR_DECODE_FAILED;
  if (!m->all_temp && !is_in(m->temp, (UINT8)ac_status.ac_temp, m->temp_cnt))
    ret = apply_ac_temperature(context, (UINT8)ac_status.ac_temp);
  if (ret != IR_DECODE_SUCCEEDED && (function_code == AC_FUNCTION_TEMPERATURE_UP ||
                                     function_code == AC_FUNCTION_TEMPERATURE_DOWN))
    return IR_DECODE_FAILED;
  return IR_DECODE_SUCCEEDED;
}

INT8 apply_swing(t_remote_ac_status ac_status, UINT8 function_code) {
  if (function_code == AC_FUNCTION_WIND_FIX) {
    if (context->si.type == SWING_TYPE_NORMAL && context->si.mode_count > 1) {
      if (context->change_wind_direction == 1) context->si.dir_index++;
      if (context->si.dir_index == context->si.mode_count) context->si.dir_index = 1;
      context->swing_status = context->si.dir_index;
    }
  } else if (function_code == AC_FUNCTION_WIND_SWING) {
    context->swing_status = 0;
  }
  if (apply_ac_swing(context, context->swing_status) == IR_DECODE_FAILED) {
    if ((function_code == AC_FUNCTION_WIND_SWING && !has_function(context, AC_FUNCTION_WIND_SWING)) ||
        (function_code == AC_FUNCTION_WIND_FIX && !has_function(context, AC_FUNCTION_WIND_FIX)))
      return IR_DECODE_FAILED;
  }
  return IR_DECODE_SUCCEEDED;
}

BOOL has_function(t_ac_protocol* protocol, UINT8 function) {
  if (function < AC_FUNCTION_POWER || function >= AC_FUNCTION_MAX) return FALSE;
  if (protocol->function1.len != 0) return protocol->function1.comp_data[function - 1].seg_len != 0;
  if (protocol->function2.len != 0) return protocol->function2.comp_data[function - 1].seg_len != 0;
  return FALSE;
}

INT8 apply_function(t_ac_protocol* protocol, UINT8 function) {
  if (function < AC_FUNCTION_POWER || function >= AC_FUNCTION_MAX) return IR_DECODE_FAILED;
  if (protocol->function1.len != 0) {
    if (protocol->function1.comp_data[function - 1].seg_len != 0)
      apply_ac_parameter_type_1(ir_hex_code, protocol->function1.comp_data, (UINT8)(function - 1),
                                FALSE);
  } else if (protocol->function2.len != 0) {
    if (protocol->function2.comp_data[function - 1].seg_len != 0)
      apply_ac_parameter_type_2(ir_hex_code, protocol->function2.comp_data, (UINT8)(function - 1),
                                FALSE);
  }
  return IR_DECODE_SUCCEEDED;
}

static UINT8 nibble_at(const UINT8* code, UINT8 q) {
  UINT8 b = code[q / 2];
  return (UINT8)(q % 2 == 0 ? b >> 4 : b & 0x0F);
}

INT8 apply_checksum_byte(UINT8* ac_code, t_tag_checksum_data sc, BOOL inverse) {
  UINT8 sum = sc.checksum_plus;
  UINT16 i;
  if (sc.len <= 2) return IR_DECODE_SUCCEEDED;
  if (sc.end_byte_pos > ir_hex_len || sc.checksum_byte_pos >= ir_hex_len) return IR_DECODE_FAILED;
  for (i = sc.start_byte_pos; i < sc.end_byte_pos; i++) sum = (UINT8)(sum + ac_code[i]);
  ac_code[sc.checksum_byte_pos] = inverse ? (UINT8)~sum : sum;
  return IR_DECODE_SUCCEEDED;
}

INT8 apply_checksum_halfbyte(UINT8* ac_code, t_tag_checksum_data sc, BOOL inverse) {
  UINT8 sum = sc.checksum_plus;
  UINT16 i;
  if (sc.len <= 2) return IR_DECODE_SUCCEEDED;
  if (sc.end_byte_pos > ir_hex_len || sc.checksum_byte_pos >= ir_hex_len) return IR_DECODE_FAILED;
  for (i = sc.start_byte_pos; i < sc.end_byte_pos; i++)
    sum = (UINT8)(sum + (ac_code[i] >> 4) + (ac_code[i] & 0x0F));
  ac_code[sc.checksum_byte_pos] = inverse ? (UINT8)~sum : sum;
  return IR_DECODE_SUCCEEDED;
}

/* Sum of the listed nibbles; -1 when one lies outside the code. */
static INT8 spec_sum(const UINT8* ac_code, const t_tag_checksum_data* sc, BOOL inverse, UINT8* out) {
  UINT8 sum = sc->checksum_plus;
  UINT16 i;
  if (sc->spec_pos == NULL) return IR_DECODE_FAILED;
  for (i = 0; i + 3 < sc->len; i++) {
    if (sc->spec_pos[i] / 2 >= ir_hex_len) return IR_DECODE_FAILED;
    sum = (UINT8)(sum + nibble_at(ac_code, sc->spec_pos[i]));
  }
  *out = inverse ? (UINT8)~sum : sum;
  return IR_DECODE_SUCCEEDED;
}

INT8 apply_checksum_spec_byte(UINT8* ac_code, t_tag_checksum_data sc, BOOL inverse) {
  UINT8 sum, pos = sc.checksum_byte_pos;
  if (sc.len <= 3) return IR_DECODE_SUCCEEDED;
  if (pos / 2 >= ir_hex_len || spec_sum(ac_code, &sc, inverse, &sum) != IR_DECODE_SUCCEEDED)
    return IR_DECODE_FAILED;
  if (pos % 2 == 0)
    ac_code[pos / 2] = (UINT8)((ac_code[pos / 2] & 0x0F) | ((sum & 0x0F) << 4));
  else
    ac_code[pos / 2] = (UINT8)((ac_code[pos / 2] & 0xF0) | (sum & 0x0F));
  return IR_DECODE_SUCCEEDED;
}

INT8 apply_checksum_spec_byte_onebyte(UINT8* ac_code, t_tag_checksum_data sc, BOOL inverse) {
  UINT8 sum, pos = sc.checksum_byte_pos;
  if (sc.len <= 3) return IR_DECODE_SUCCEEDED;
  if (pos / 2 >= ir_hex_len || spec_sum(ac_code, &sc, inverse, &sum) != IR_DECODE_SUCCEEDED)
    return IR_DECODE_FAILED;
  ac_code[pos / 2] = sum;
  return IR_DECODE_SUCCEEDED;
}

INT8 apply_checksum(t_ac_protocol* protocol) {
  UINT16 i;
  if (protocol->checksum.len == 0 || protocol->checksum.checksum_data == NULL)
    return IR_DECODE_SUCCEEDED;
  for (i = 0; i < protocol->checksum.count; i++) {
    t_tag_checksum_data sc = protocol->checksum.checksum_data[i];
    switch (sc.type) {
      case CHECKSUM_TYPE_BYTE: apply_checksum_byte(ir_hex_code, sc, FALSE); break;
      case CHECKSUM_TYPE_BYTE_INVERSE: apply_checksum_byte(ir_hex_code, sc, TRUE); break;
      case CHECKSUM_TYPE_HALF_BYTE: apply_checksum_halfbyte(ir_hex_code, sc, FALSE); break;
      case CHECKSUM_TYPE_HALF_BYTE_INVERSE: apply_checksum_halfbyte(ir_hex_code, sc, TRUE); break;
      case CHECKSUM_TYPE_SPEC_HALF_BYTE: apply_checksum_spec_byte(ir_hex_code, sc, FALSE); break;
      case CHECKSUM_TYPE_SPEC_HALF_BYTE_INVERSE: apply_checksum_spec_byte(ir_hex_code, sc, TRUE); break;
      case CHECKSUM_TYPE_SPEC_HALF_BYTE_ONE_BYTE:
        apply_checksum_spec_byte_onebyte(ir_hex_code, sc, FALSE);
        break;
      case CHECKSUM_TYPE_SPEC_HALF_BYTE_INVERSE_ONE_BYTE:
        apply_checksum_spec_byte_onebyte(ir_hex_code, sc, TRUE);
        break;
      default: break;
    }
  }
  return IR_DECODE_SUCCEEDED;
}
