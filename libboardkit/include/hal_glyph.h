/* Glyphs for a small monochrome display organised in pages of 8 pixel rows:
 * Chinese characters from the GB2312 font "/usr/share/fonts/HZK16" by their
 * GBK code, printable ASCII from the built-in 8 x 16 font. */
#ifndef HAL_GLYPH_H
#define HAL_GLYPH_H

#include "bk_common.h"

BK_EXTERN_C_BEGIN

typedef struct unicode_gbk_t {
  uint16_t unicode;
  uint16_t gbk; /* one- or two-byte GB18030 code, 0 when it has none */
} unicode_gbk_t;

/* indexed by the BMP code point */
BK_API extern const unicode_gbk_t unicode_to_gbk[65536];
/* characters 0x20 to 0x7E: 8 column bytes of the upper 8 rows, then 8 of
 * the lower 8; bit 0 the top row of its half */
BK_API extern const uint8_t F8X16[95][16];

BK_API uint16_t unicode_to_gbkcode(uint16_t unicode);
/* The 32-byte HZK16 glyph of a GBK code: its file offset, or -1 (the
 * placeholder glyph 0xA1F5 in out when the code has none). */
BK_API int get_bytes_by_gbk(uint16_t gbk, uint8_t out[32]);
/* A 16 x 16 HZK16 glyph in page layout: four blocks of 8 column bytes. */
BK_API void font_convert(const uint8_t in[32], uint8_t out[32]);
/* A square row-major bitmap, width a multiple of 8 up to 32, in page
 * layout; bit 7 the page's top row. out is 128 bytes, cleared first. */
BK_API void convert2font(const uint8_t *in, int width, uint8_t out[128]);

BK_EXTERN_C_END

#endif
