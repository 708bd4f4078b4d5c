/* Hex text conversions and text scanning shared by the decoder's parsers. */
#ifndef IR_UTILS_H
#define IR_UTILS_H

#include "ir_defs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Part of a tag's text: not terminated, `n` characters at `p`. */
typedef struct {
  const UINT8* p;
  UINT16 n;
} t_ir_span;

typedef struct t_ac_hex t_ac_hex;

UINT8 char_to_hex(char chr);
UINT8 chars_to_hex(const UINT8* p);
void string_to_hex_common(const UINT8* p, UINT8* hex_data, UINT16 len);
/* First byte is the count; refuses (-1) a count beyond the `avail` bytes. */
INT8 string_to_hex(const UINT8* p, UINT16 avail, t_ac_hex* pac_hex);
char hex_half_byte_to_single_char(UINT8 length, UINT8 half_byte);
void hex_byte_to_double_char(char* dest, UINT8 length, UINT8 src);
BOOL is_in(const UINT8* array, UINT8 value, UINT8 len);

/* strtol(base 10) over a span: spaces, sign, digits; saturates like strtol. */
long ir_span_to_long(t_ir_span s);
/* Cuts the next `sep`-separated piece off `rest`; 0 when nothing is left.
 * Empty pieces are returned as such. */
BOOL ir_span_next(t_ir_span* rest, char sep, t_ir_span* piece);
/* Splits at the first `sep`: 0 when it does not occur. */
BOOL ir_span_split(t_ir_span s, char sep, t_ir_span* before, t_ir_span* after);
UINT16 ir_span_count(t_ir_span s, char c);
/* Hex text of a span into a fresh buffer of n / 2 bytes (NULL for none). */
INT8 ir_span_to_hex(t_ir_span s, UINT8** out, UINT16* out_len);

#ifdef __cplusplus
}
#endif

#endif
