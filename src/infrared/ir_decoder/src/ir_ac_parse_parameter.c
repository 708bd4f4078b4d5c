/* Parameter tags of an air-conditioner code file: default code, segment
 * lists, temperatures, checksums, solo and function keys. */
#include <stdlib.h>
#include <string.h>

#include "ir_ac_control.h"

static t_ir_span tag_span(const t_tag_head* tag) {
  t_ir_span s;
  s.p = tag->p_data;
  s.n = tag->len;
  return s;
}

static void free_segment(t_tag_comp* comp) {
  free(comp->segment);
  comp->segment = NULL;
  comp->seg_len = 0;
}

/* Reads up to seg_count (length byte, bytes) segments from hex bytes. */
static INT8 read_segments(const UINT8* hex, UINT16 hex_len, t_tag_comp* comp_data,
                          UINT16 seg_count) {
  UINT16 offset = 0, i;
  for (i = 0; i < seg_count; i++) {
    UINT8 seg_len;
    if (offset >= hex_len) break;
    seg_len = hex[offset++];
    if (seg_len == 0) continue;
    if (seg_len > hex_len - offset) return IR_DECODE_FAILED;
    comp_data[i].segment = (UINT8*)malloc(seg_len);
    if (comp_data[i].segment == NULL) return IR_DECODE_FAILED;
    memcpy(comp_data[i].segment, hex + offset, seg_len);
    comp_data[i].seg_len = seg_len;
    offset = (UINT16)(offset + seg_len);
  }
  return IR_DECODE_SUCCEEDED;
}

INT8 parse_default_code(const t_tag_head* tag) {
  UINT16 avail;
  UINT8 count;
  if (tag->len < 2) return IR_DECODE_FAILED;
  avail = (UINT16)((tag->len - 2) / 2);
  count = chars_to_hex(tag->p_data);
  if (count > avail) return IR_DECODE_FAILED;
  context->default_code.len = 0;
  if (count == 0) return IR_DECODE_SUCCEEDED;
  context->default_code.data = (UINT8*)malloc(count);
  if (context->default_code.data == NULL) return IR_DECODE_FAILED;
  return string_to_hex(tag->p_data, (UINT16)(avail + 1), &context->default_code);
}

INT8 parse_common_ac_parameter(const t_tag_head* tag, t_tag_comp* comp_data, UINT8 seg_count) {
  UINT8* hex;
  UINT16 hex_len;
  INT8 ret;
  if (ir_span_to_hex(tag_span(tag), &hex, &hex_len) != IR_DECODE_SUCCEEDED) return IR_DECODE_FAILED;
  ret = read_segments(hex, hex_len, comp_data, seg_count);
  free(hex);
  return ret;
}

static INT8 parse_temp(const t_tag_head* tag, t_temp_1* temp, BOOL bit_form) {
  UINT8* b;
  UINT16 n, t, j;
  INT8 ret = IR_DECODE_SUCCEEDED;
  if (ir_span_to_hex(tag_span(tag), &b, &n) != IR_DECODE_SUCCEEDED) return IR_DECODE_FAILED;
  if (n < 1) {
    free(b);
    return IR_DECODE_FAILED;
  }
  temp->len = (UINT8)n;
  if (b[0] != n - 1) {
    temp->type = TEMP_TYPE_STATIC;
    ret = read_segments(b, n, temp->comp_data, AC_TEMP_SEG_MAX);
  } else {
    /* one description, the value bytes stepped by the temperature index */
    UINT8 seg_len = b[0];
    temp->type = TEMP_TYPE_DYNAMIC;
    for (t = 0; t < AC_TEMP_SEG_MAX && seg_len > 0; t++) {
      UINT8* seg = (UINT8*)calloc(seg_len, 1);
      if (seg == NULL) {
        ret = IR_DECODE_FAILED;
        break;
      }
      temp->comp_data[t].segment = seg;
      temp->comp_data[t].seg_len = seg_len;
      if (!bit_form) {
        for (j = 1; j < seg_len; j += 2) {
          seg[j - 1] = b[j];
          seg[j] = (UINT8)(b[j + 1] * t);
        }
      } else {
        for (j = 2; j < seg_len; j += 3) {
          seg[j - 2] = b[j - 1];
          seg[j - 1] = b[j];
          seg[j] = (UINT8)(b[j + 1] * t);
        }
      }
    }
  }
  free(b);
  return ret;
}

INT8 parse_temp_1(const t_tag_head* tag, t_temp_1* temp) { return parse_temp(tag, temp, FALSE); }

INT8 parse_temp_2(const t_tag_head* tag, t_temp_2* temp) { return parse_temp(tag, temp, TRUE); }

static INT8 parse_checksum_item(t_ir_span item, t_tag_checksum_data* cs) {
  UINT8* c;
  UINT16 s;
  INT8 ret = IR_DECODE_SUCCEEDED;
  item.n = (UINT8)item.n;
  if (ir_span_to_hex(item, &c, &s) != IR_DECODE_SUCCEEDED) return IR_DECODE_FAILED;
  if (s < 2 || c[0] != s - 1) {
    free(c);
    return IR_DECODE_FAILED;
  }
  cs->len = c[0];
  cs->type = c[1];
  if (cs->type >= CHECKSUM_TYPE_BYTE && cs->type <= CHECKSUM_TYPE_HALF_BYTE_INVERSE) {
    if (s < 5) {
      ret = IR_DECODE_FAILED;
    } else {
      cs->start_byte_pos = c[2];
      cs->end_byte_pos = c[3];
      cs->checksum_byte_pos = c[4];
      cs->checksum_plus = s >= 6 ? c[5] : 0;
      cs->spec_pos = NULL;
    }
  } else if (cs->type >= CHECKSUM_TYPE_SPEC_HALF_BYTE &&
             cs->type <= CHECKSUM_TYPE_SPEC_HALF_BYTE_INVERSE_ONE_BYTE) {
    if (s < 4) {
      ret = IR_DECODE_FAILED;
    } else {
      cs->checksum_byte_pos = c[2];
      cs->checksum_plus = c[3];
      cs->start_byte_pos = 0;
      cs->end_byte_pos = 0;
      cs->spec_pos = NULL;
      if (s > 4) {
        cs->spec_pos = (UINT8*)malloc(s - 4);
        if (cs->spec_pos == NULL) ret = IR_DECODE_FAILED;
        else memcpy(cs->spec_pos, c + 4, s - 4);
      }
    }
  } else {
    ret = IR_DECODE_FAILED;
  }
  free(c);
  return ret;
}

INT8 parse_checksum(const t_tag_head* tag) {
  t_ir_span rest, item;
  UINT16 bars, i = 0;
  rest.p = tag->p_data;
  rest.n = (UINT8)tag->len;
  bars = ir_span_count(rest, '|');
  context->checksum.checksum_data =
      (t_tag_checksum_data*)calloc((size_t)bars + 1, sizeof(t_tag_checksum_data));
  if (context->checksum.checksum_data == NULL) return IR_DECODE_FAILED;
  context->checksum.count = (UINT16)(bars + 1);
  context->checksum.len = (UINT8)((UINT8)(tag->len - bars) / 2);
  while (ir_span_next(&rest, '|', &item) && i < context->checksum.count) {
    if (parse_checksum_item(item, &context->checksum.checksum_data[i]) != IR_DECODE_SUCCEEDED)
      return IR_DECODE_FAILED;
    i++;
  }
  return IR_DECODE_SUCCEEDED;
}

INT8 parse_solo_code(const t_tag_head* tag) {
  UINT8 b[8];
  UINT16 n = (UINT16)(tag->len / 2);
  if (n > 8) {
    ir_printf("\nsolo function code exceeded!!\n");
    return IR_DECODE_FAILED;
  }
  if (n < 1) return IR_DECODE_FAILED;
  string_to_hex_common(tag->p_data, b, n);
  if (b[0] > n - 1) return IR_DECODE_FAILED;
  context->sc.len = (UINT8)n;
  context->sc.solo_func_count = b[0];
  memcpy(context->sc.solo_function_codes, b + 1, n - 1);
  return IR_DECODE_SUCCEEDED;
}

static INT8 parse_function(const t_tag_head* tag, t_function_1* func) {
  UINT8* b;
  UINT16 n, offset = 0, r;
  INT8 ret = IR_DECODE_SUCCEEDED;
  if (ir_span_to_hex(tag_span(tag), &b, &n) != IR_DECODE_SUCCEEDED) return IR_DECODE_FAILED;
  func->len = (UINT8)n;
  for (r = 0; r < AC_FUNCTION_SEG_MAX && offset < n; r++) {
    UINT8 len, code;
    if (n - offset < 2) {
      ret = IR_DECODE_FAILED;
      break;
    }
    len = b[offset];
    code = b[offset + 1];
    if (len > 0 && len + 1 > n - offset) {
      ret = IR_DECODE_FAILED;
      break;
    }
    if (code >= AC_FUNCTION_POWER && code < AC_FUNCTION_MAX) {
      t_tag_comp* comp = &func->comp_data[code - 1];
      free_segment(comp);
      if (len > 1) {
        comp->segment = (UINT8*)malloc(len - 1);
        if (comp->segment == NULL) {
          ret = IR_DECODE_FAILED;
          break;
        }
        memcpy(comp->segment, b + offset + 2, len - 1);
        comp->seg_len = (UINT8)(len - 1);
      }
    } else {
      ir_printf("\nunsupported function id : %d\n", code - 1);
    }
    offset = (UINT16)(offset + (len == 0 ? 2 : len + 1));
  }
  free(b);
  return ret;
}

INT8 parse_function_1_tag29(const t_tag_head* tag) {
  INT8 ret = parse_function(tag, &context->function1);
  if (ret != IR_DECODE_SUCCEEDED) ir_printf("\nfunction code parse error\n");
  return ret;
}

INT8 parse_function_2_tag34(const t_tag_head* tag) { return parse_function(tag, &context->function2); }
