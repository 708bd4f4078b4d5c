/* Hex text conversions and the text scanning of the code-file parsers. */
#include "ir_utils.h"

#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "ir_ac_control.h"

void noprint(const char* fmt, ...) {
  (void)fmt;
}

UINT8 char_to_hex(char chr) {
  if (chr >= '0' && chr <= '9') return (UINT8)(chr - '0');
  if (chr >= 'a' && chr <= 'f') return (UINT8)(chr - 'a' + 10);
  if (chr >= 'A' && chr <= 'F') return (UINT8)(chr - 'A' + 10);
  return 0;
}

UINT8 chars_to_hex(const UINT8* p) {
  return (UINT8)(((char_to_hex((char)p[0]) & 0x0F) << 4) + char_to_hex((char)p[1]));
}

void string_to_hex_common(const UINT8* p, UINT8* hex_data, UINT16 len) {
  UINT16 i;
  for (i = 0; i < len; i++) hex_data[i] = chars_to_hex(p + 2 * i);
}

INT8 string_to_hex(const UINT8* p, UINT16 avail, t_ac_hex* pac_hex) {
  UINT8 count;
  if (avail < 1) return IR_DECODE_FAILED;
  count = chars_to_hex(p);
  if (count > avail - 1) return IR_DECODE_FAILED;
  pac_hex->len = count;
  string_to_hex_common(p + 2, pac_hex->data, count);
  return IR_DECODE_SUCCEEDED;
}

char hex_half_byte_to_single_char(UINT8 length, UINT8 half_byte) {
  if (length != 1 || half_byte > 15) return '0';
  return (char)(half_byte < 10 ? '0' + half_byte : 'A' + half_byte - 10);
}

void hex_byte_to_double_char(char* dest, UINT8 length, UINT8 src) {
  if (length != 2 || dest == NULL) return;
  dest[0] = hex_half_byte_to_single_char(1, (UINT8)(src >> 4));
  dest[1] = hex_half_byte_to_single_char(1, (UINT8)(src & 0x0F));
}

BOOL is_in(const UINT8* array, UINT8 value, UINT8 len) {
  UINT8 i;
  for (i = 0; i < len; i++)
    if (array[i] == value) return TRUE;
  return FALSE;
}

long ir_span_to_long(t_ir_span s) {
  UINT16 i = 0;
  int neg = 0;
  unsigned long v = 0;
  int over = 0;
  while (i < s.n && (s.p[i] == ' ' || (s.p[i] >= '\t' && s.p[i] <= '\r'))) i++;
  if (i < s.n && (s.p[i] == '+' || s.p[i] == '-')) neg = s.p[i++] == '-';
  for (; i < s.n && s.p[i] >= '0' && s.p[i] <= '9'; i++) {
    if (v > ((unsigned long)LONG_MAX + 1 - (unsigned long)(s.p[i] - '0')) / 10) over = 1;
    if (!over) v = v * 10 + (unsigned long)(s.p[i] - '0');
  }
  if (neg) {
    if (over || v > (unsigned long)LONG_MAX + 1) return LONG_MIN;
    return v == (unsigned long)LONG_MAX + 1 ? LONG_MIN : -(long)v;
  }
  if (over || v > (unsigned long)LONG_MAX) return LONG_MAX;
  return (long)v;
}

BOOL ir_span_next(t_ir_span* rest, char sep, t_ir_span* piece) {
  UINT16 i = 0;
  if (rest->p == NULL) return FALSE;
  while (i < rest->n && rest->p[i] != (UINT8)sep) i++;
  piece->p = rest->p;
  piece->n = i;
  if (i < rest->n) {
    rest->p += i + 1;
    rest->n = (UINT16)(rest->n - i - 1);
  } else {
    rest->p = NULL; /* the last piece */
    rest->n = 0;
  }
  return TRUE;
}

BOOL ir_span_split(t_ir_span s, char sep, t_ir_span* before, t_ir_span* after) {
  UINT16 i = 0;
  while (i < s.n && s.p[i] != (UINT8)sep) i++;
  if (i == s.n) return FALSE;
  before->p = s.p;
  before->n = i;
  after->p = s.p + i + 1;
  after->n = (UINT16)(s.n - i - 1);
  return TRUE;
}

UINT16 ir_span_count(t_ir_span s, char c) {
  UINT16 i, n = 0;
  for (i = 0; i < s.n; i++)
    if (s.p[i] == (UINT8)c) n++;
  return n;
}

INT8 ir_span_to_hex(t_ir_span s, UINT8** out, UINT16* out_len) {
  UINT16 n = (UINT16)(s.n / 2);
  *out = NULL;
  *out_len = n;
  if (n == 0) return IR_DECODE_SUCCEEDED;
  *out = (UINT8*)malloc(n);
  if (*out == NULL) return IR_DECODE_FAILED;
  string_to_hex_common(s.p, *out, n);
  return IR_DECODE_SUCCEEDED;
}
