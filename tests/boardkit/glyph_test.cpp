// Glyph conversion: the generated GBK table, a synthetic HZK16 whose glyphs
// encode their own index, and the page layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "board_test.h"
#include "fake_nodes.h"
#include "hal_glyph.h"
#include "log_sink.h"

using bkfake::Fakes;
using bkfake::Log_recorder;
using bkfake::put_board_file;

namespace {

const std::string kFont = "/usr/share/fonts/HZK16";

class Glyph : public bkfake::Board_test {
 protected:
  // 282752 bytes: glyph i holds i in its first two bytes and 0xA5 after
  static void write_font() {
    std::string font(282752, '\0');
    for (size_t i = 0; i < font.size() / 32; i++) {
      font[i * 32] = static_cast<char>(i >> 8);
      font[i * 32 + 1] = static_cast<char>(i & 0xFF);
      for (int k = 2; k < 32; k++) font[i * 32 + k] = static_cast<char>(0xA5);
    }
    put_board_file(kFont, font);
  }
  static int index_of(const uint8_t g[32]) { return g[0] << 8 | g[1]; }
};

TEST_F(Glyph, CodePointsToGbk) {
  struct {
    uint16_t cp, gbk;
  } cases[] = {{0x0041, 0x41}, {0x554A, 0xB0A1}, {0x4E01, 0xB6A1}, {0x9FA5, 0xFD9B},
               {0x20AC, 0xA2E3}, {0x0080, 0},     {0xD800, 0},      {0xDFFF, 0},
               {0x0000, 0},      {0x007E, 0x7E}};
  for (const auto& c : cases) EXPECT_EQ(unicode_to_gbkcode(c.cp), c.gbk) << std::hex << c.cp;
  for (uint32_t cp = 0; cp < 65536; cp += 997) EXPECT_EQ(unicode_to_gbk[cp].unicode, cp);
}

TEST_F(Glyph, Hzk16GlyphsAndThePlaceholder) {
  write_font();
  uint8_t g[32];
  EXPECT_EQ(get_bytes_by_gbk(0xB0A1, g), 45120);
  EXPECT_EQ(index_of(g), 45120 / 32);
  EXPECT_EQ(g[31], 0xA5);
  memset(g, 0, sizeof g);
  EXPECT_EQ(get_bytes_by_gbk(0, g), -1);
  EXPECT_EQ(index_of(g), 84);  // 0xA1F5, the white square
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "get_bytes_by_gbk:87:lseek() failed."));
  // beyond the file: nothing read, the output as it was
  memset(g, 0x3C, sizeof g);
  EXPECT_EQ(get_bytes_by_gbk(0xFFFF, g), ((0xFF - 0xA1) * 94 + (0xFF - 0xA1)) * 32);
  EXPECT_EQ(g[0], 0x3C);
  std::filesystem::remove(Fakes::get().root() + kFont);
  EXPECT_EQ(get_bytes_by_gbk(0xB0A1, g), -1);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "open /usr/share/fonts/HZK16 failed!"));
}

TEST_F(Glyph, PageLayouts) {
  uint8_t in[32] = {0}, out[32];
  in[0] = 0x80;  // row 0, column 0
  font_convert(in, out);
  EXPECT_EQ(out[0], 0x01);
  for (int i = 1; i < 32; i++) EXPECT_EQ(out[i], 0) << i;
  memset(in, 0, sizeof in);
  in[31] = 0x01;  // row 15, column 15
  font_convert(in, out);
  EXPECT_EQ(out[31], 0x80);
  for (int i = 0; i < 31; i++) EXPECT_EQ(out[i], 0) << i;
  memset(in, 0, sizeof in);
  in[2 * 9] = 0x20;  // row 9, column 2: left lower block
  font_convert(in, out);
  EXPECT_EQ(out[8 + 2], 0x02);

  uint8_t bmp[128] = {0}, page[128];
  bmp[0] = 0x80;  // width 16, row 0, column 0
  convert2font(bmp, 16, page);
  EXPECT_EQ(page[0], 0x80);
  for (int i = 1; i < 128; i++) EXPECT_EQ(page[i], 0) << i;
  memset(bmp, 0, sizeof bmp);
  bmp[15 * 2 + 1] = 0x01;  // width 16, row 15, column 15: page 1, bottom bit
  convert2font(bmp, 16, page);
  EXPECT_EQ(page[16 + 15], 0x01);
  memset(bmp, 0xFF, sizeof bmp);
  convert2font(bmp, 32, page);
  for (int i = 0; i < 128; i++) EXPECT_EQ(page[i], 0xFF) << i;
  for (int width : {12, 40, 0, -8}) {
    memset(page, 0x77, sizeof page);
    convert2font(bmp, width, page);
    for (int i = 0; i < 128; i++) ASSERT_EQ(page[i], 0) << width << " " << i;
  }
  memset(page, 0x77, sizeof page);
  convert2font(nullptr, 16, page);
  EXPECT_EQ(page[0], 0);
}

TEST_F(Glyph, BuiltInFont) {
  const uint8_t t[16] = {0x08, 0x08, 0x08, 0xF8, 0x08, 0x08, 0x08, 0x00,
                         0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(memcmp(F8X16['T' - 0x20], t, 16), 0);
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(F8X16['_' - 0x20][i], 0);
    EXPECT_EQ(F8X16['_' - 0x20][8 + i], 0x80);
  }
  for (int i = 0; i < 16; i++) EXPECT_EQ(F8X16[0][i], 0);  // space
  for (char c = '!'; c <= '~'; c++) {
    int lit = 0;
    for (int i = 0; i < 16; i++) lit += F8X16[c - 0x20][i] != 0;
    EXPECT_GT(lit, 0) << c;
  }
}

}  // namespace
