// The infrared decoder against code files built by tools/irdb from the
// formats: air-conditioner frames worked out by hand, key-map timings,
// capability queries, and files that break the formats.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ir_decode.h"
#include "support/ir_times.h"

namespace {

using irtest::Times;
using irtest::repeat;
using irtest::operator+;

std::string fixture(const std::string& name) {
  // CTRLHUB_BINARY_DIR is set by the build, so the code files have to be generated there before
  // these tests run.
  return std::string(CTRLHUB_BINARY_DIR) + "/irdb-fixtures/" + name + ".bin";
}

std::vector<uint8_t> fixture_bytes(const std::string& name) {
  std::ifstream in(fixture(name), std::ios::binary);
  // istreambuf_iterator reads raw bytes and skips no whitespace. A missing file gives an empty
  // vector instead of an error.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The bit pairs of hand-computed code bytes, most significant bit first.
Times bits(const std::vector<uint8_t>& code, Times zero, Times one) {
  // zero and one are the on/off pairs of the remote under test, so one helper serves remotes with
  // different timings.
  Times out;
  for (uint8_t b : code)
    for (int k = 7; k >= 0; k--) out = out + (((b >> k) & 1) ? one : zero);
  return out;
}

// ac_basic: boot 9000,4500, zero 500,600, one 500,1600, closing one.low.
Times basic_frame(const std::vector<uint8_t>& code) {
  return Times{9000, 4500} + bits(code, {500, 600}, {500, 1600}) + Times{500};
}

Times small_bits(const std::vector<uint8_t>& code) { return bits(code, {1, 2}, {3, 4}); }

t_remote_ac_status state(int power, int mode, int temp, int speed) {
  // The values are cast without a check, because some rows pass numbers outside the enums on
  // purpose. The braces zero the fields not set here.
  t_remote_ac_status s{};
  s.ac_power = static_cast<t_ac_power>(power);
  s.ac_mode = static_cast<t_ac_mode>(mode);
  s.ac_temp = static_cast<t_ac_temperature>(temp);
  s.ac_wind_speed = static_cast<t_ac_wind_speed>(speed);
  s.ac_wind_dir = AC_SWING_ON;
  return s;
}

// Opens, decodes one key, closes.
Times decode(const std::string& name, uint8_t category, uint8_t sub, uint8_t key,
             t_remote_ac_status* st, uint32_t change = 0) {
  EXPECT_EQ(ir_file_open(category, sub, fixture(name).c_str()), 0) << name;
  // The buffer is filled with 0xEEEE, so a count larger than what was written shows up in the
  // comparison instead of passing as zeros.
  std::vector<uint16_t> out(USER_DATA_SIZE, 0xEEEE);
  uint16_t n = ir_decode(key, out.data(), st, change);
  ir_close();
  out.resize(n);
  return out;
}

// st is taken by value, so the decoder gets a pointer to a copy and the const rows stay untouched.
Times ac(const std::string& name, uint8_t key, t_remote_ac_status st) {
  return decode(name, REMOTE_CATEGORY_AC, 1, key, &st);
}

constexpr int COOL = 0, HEAT = 1, DRY = 4;
// The decoder's power values are the reverse of the usual flag: 0 is on and 1 is off.
constexpr int ON = 0, OFF = 1;
// Temperatures are indexes counted from 16 degrees, so T24 is 24 - 16 = 8 and T30 is 14.
constexpr int T16 = 0, T20 = 4, T24 = 8, T30 = 14;

// One decode and its expected result. what is printed on failure, since the index of a row would
// say little.
struct AcRow {
  const char* what;
  const char* file;
  uint8_t key;
  t_remote_ac_status st;
  Times frame;  // empty: no frame
};

// The key decides what a forbidden value does. If the key is the one for that value, such as
// temperature up at 30 degrees, no frame is produced. With another key the value is left out and
// the rest is sent, so the mode key at 30 degrees leaves 0x30 in the temperature byte.
TEST(IrDecoderAc, GoldenFrames) {
  // The ac_basic frames build on 10 20 30 40. Power on adds 0x80, cool adds 1 and index 8 adds 8,
  // giving 90 21 38 40. Their sum 0x129 puts 0x29 in the fifth byte, and the sixth depends on the
  // key. Power off leaves the four bytes alone, so the sum is 0xA0. ac_dynamic has a step of 2:
  // 0x30 + 2 * 8 = 0x40.
  const AcRow rows[] = {
      {"power key, powered on", "ac_basic", 0, state(ON, COOL, T24, 0),
       basic_frame({0x90, 0x21, 0x38, 0x40, 0x29, 0xF1})},
      {"power off: off segment, function, checksum only", "ac_basic", 0, state(OFF, HEAT, T24, 2),
       basic_frame({0x10, 0x20, 0x30, 0x40, 0xA0, 0xF1})},
      {"power off with the speed key", "ac_basic", 9, state(OFF, COOL, T24, 0),
       basic_frame({0x10, 0x20, 0x30, 0x40, 0xA0, 0xF5})},
      {"disabled mode", "ac_basic", 0, state(ON, HEAT, T24, 0), {}},
      {"forbidden temperature, temperature up", "ac_basic", 2, state(ON, COOL, T30, 0), {}},
      {"forbidden temperature, mode key: no temperature", "ac_basic", 1, state(ON, COOL, T30, 0),
       basic_frame({0x90, 0x21, 0x30, 0x40, 0x21, 0xF2})},
      {"static temperature", "ac_basic", 2, state(ON, COOL, T24, 0),
       basic_frame({0x90, 0x21, 0x38, 0x40, 0x29, 0xF3})},
      {"dynamic temperature adds step x index", "ac_dynamic", 0, state(ON, COOL, T24, 0),
       basic_frame({0x90, 0x21, 0x40, 0x40, 0x31, 0xF1})},
      {"forbidden speed, speed key", "ac_basic", 9, state(ON, DRY, T24, 1), {}},
      {"forbidden speed, power key: no speed, no temperature", "ac_basic", 0,
       state(ON, DRY, T24, 1), basic_frame({0x90, 0x25, 0x30, 0x40, 0x25, 0xF1})},
      {"speed key, every temperature forbidden", "ac_basic", 9, state(ON, DRY, T24, 0),
       basic_frame({0x90, 0x25, 0x30, 0x40, 0x25, 0xF5})},
      {"solo function: only its own step", "ac_solo", 9, state(ON, COOL, T24, 3),
       basic_frame({0x10, 0x20, 0x30, 0x43, 0xA3, 0xF5})},
      {"solo function left out of the sequence", "ac_solo", 0, state(ON, COOL, T24, 3),
       basic_frame({0x90, 0x21, 0x38, 0x40, 0x29, 0xF1})},
      {"key 4", "ac_basic", 4, state(ON, COOL, T24, 0), {}},
      {"key 5", "ac_basic", 5, state(ON, COOL, T24, 0), {}},
      {"key 6", "ac_basic", 6, state(ON, COOL, T24, 0), {}},
      {"key 12", "ac_basic", 12, state(ON, COOL, T24, 0), {}},
      {"key 13", "ac_basic", 13, state(ON, COOL, T24, 0), {}},
      {"key 14: beyond the limit", "ac_basic", 14, state(ON, COOL, T24, 0), {}},
      {"mode out of range", "ac_basic", 0, state(ON, 5, T24, 0), {}},
      {"temperature out of range", "ac_basic", 0, state(ON, COOL, 15, 0), {}},
      {"speed out of range", "ac_basic", 0, state(ON, COOL, T24, 4), {}},
      {"power out of range", "ac_basic", 0, state(2, COOL, T24, 0), {}},
      {"no default code", "ac_no_default", 0, state(ON, COOL, T24, 0), {}},
      {"empty tag between equal offsets", "ac_equal_offsets", 0, state(ON, COOL, T24, 0),
       basic_frame({0x90, 0x21, 0x38, 0x40, 0x29, 0xF1})},
      {"pair beyond the code skipped", "ac_pair_outside", 0, state(ON, COOL, T24, 0),
       basic_frame({0x90, 0x21, 0x38, 0x40, 0x29, 0xF1})},
      {"4-bit byte, last bit 1", "ac_frame_bits", 0, state(ON, COOL, T24, 0),
       Times{100, 200, 1, 2, 1, 2, 1, 2, 3, 4} + small_bits({0x0F})},
      {"40-bit byte: 32 zero bits, then the byte", "ac_bits40", 0, state(ON, COOL, T24, 0),
       Times{100, 200} + repeat({1, 2}, 32) + small_bits({0xC1, 0x0F})},
      {"least significant bit first", "ac_lsb", 0, state(ON, COOL, T24, 0),
       Times{100, 200, 3, 4, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 3, 4, 3, 4,
             3, 4, 3, 4, 3, 4, 3, 4, 1, 2, 1, 2, 1, 2, 1, 2}},
      {"delay codes, closing pulse, tail, repeated 3 times", "ac_delay", 0,
       state(ON, COOL, T24, 0),
       repeat(Times{100, 200} + small_bits({0xC1}) + Times{7, 8} + small_bits({0x0F}) +
                  Times{3, 9},
              3)},
      {"each checksum type", "ac_checksums", 0, state(ON, COOL, T24, 0),
       small_bits({0x12, 0x34, 0x47, 0xB9, 0x0A, 0xF3, 0xA9, 0x15, 0xFE, 0x00})},
      {"checksums reaching outside the code skipped", "ac_checksums_outside", 0,
       state(ON, COOL, T24, 0),
       small_bits({0x12, 0x34, 0x47, 0xB9, 0x0A, 0xF3, 0xA9, 0x15, 0xFE, 0x00})},
      {"bit form: a nibble", "ac_bitform", 0, state(ON, COOL, T20, 0), small_bits({0xA0, 0x04})},
      {"bit form: index 0 adds nothing", "ac_bitform", 0, state(ON, COOL, T16, 0),
       small_bits({0xA0, 0x00})},
      {"bit form: a byte across two bytes", "ac_bitform", 0, state(ON, HEAT, T20, 0),
       small_bits({0x0F, 0xF4})},
      {"bit form: two bits in each byte", "ac_bitform", 0, state(ON, 2, T20, 0),
       small_bits({0x02, 0x44})},
      {"bit form: accumulation wraps in its field", "ac_bitform", 0, state(ON, DRY, T20, 0),
       small_bits({0x00, 0x30})},
      {"bit form: triple beyond the code skipped", "ac_bitform_outside", 0, state(ON, 3, T20, 0),
       small_bits({0x50, 0x04})},
      {"bit form: triple with e < s skipped", "ac_bitform_outside", 0, state(ON, DRY, T20, 0),
       small_bits({0x00, 0x30})},
  };
  // Each row opens and closes its file, so nothing carries over between rows, and EXPECT lets the
  // remaining rows run after a failure.
  for (const AcRow& r : rows) EXPECT_EQ(ac(r.file, r.key, r.st), r.frame) << r.what;
}

TEST(IrDecoderAc, NoStateGivesNoFrame) {
  EXPECT_EQ(decode("ac_basic", REMOTE_CATEGORY_AC, 1, 0, nullptr), Times{});
}

TEST(IrDecoderAc, FixedDirectionCarriedAcrossOpens) {
  // The direction index belongs to the caller. The file is closed between presses, so an index
  // kept by the decoder's open file would be lost.
  uint8_t dir = 0;
  std::vector<uint16_t> out(USER_DATA_SIZE);
  t_remote_ac_status st = state(ON, COOL, T24, 0);
  auto press = [&](uint8_t key, uint32_t change) {
    EXPECT_EQ(ir_file_open(REMOTE_CATEGORY_AC, 1, fixture("ac_swing").c_str()), 0);
    uint16_t n = ir_decode_ac(key, out.data(), &st, change, &dir);
    ir_close();
    return Times(out.begin(), out.begin() + n);
  };
  // From 0 the index moves to 1, then 2, and wraps to 1, because state 0 is the swing itself.
  const uint8_t expect[] = {0x11, 0x12, 0x11, 0x12};
  for (uint8_t b : expect) {
    EXPECT_EQ(press(11, 1), small_bits({b}));
    EXPECT_EQ(dir, b & 0x0F);
  }
  EXPECT_EQ(press(10, 1), small_bits({0x10})) << "the swing key applies state 0";
  // Set by hand so that the next steps don't depend on what the swing key did to the index.
  dir = 1;
  press(11, 1);
  EXPECT_EQ(dir, 2);
  EXPECT_EQ(press(14, 1), Times{});
  EXPECT_EQ(dir, 2) << "a key beyond the limit leaves the index";
  // With change 0 the frame is built from the current index 2. The flag is what separates
  // repeating a direction from moving to the next.
  EXPECT_EQ(press(11, 0), small_bits({0x12})) << "without the change flag the index stays";
  EXPECT_EQ(dir, 2);
}

TEST(IrDecoderAc, CapabilityQueries) {
  ASSERT_EQ(ir_file_open(REMOTE_CATEGORY_AC, 1, fixture("ac_basic").c_str()), 0);
  INT8 lo = 0, hi = 0;
  UINT8 v = 0;
  EXPECT_EQ(get_temperature_range(COOL, &lo, &hi), 0);
  EXPECT_EQ(lo, 0);
  // The range is given in indexes: 13 is 29 degrees, because cool forbids index 14, while heat
  // reaches 14.
  EXPECT_EQ(hi, 13);
  EXPECT_EQ(get_temperature_range(HEAT, &lo, &hi), 0);
  EXPECT_EQ(hi, 14);
  // Dry forbids every temperature. The call still succeeds and reports this as -1 for both ends,
  // so a caller must check the values as well as the return code.
  EXPECT_EQ(get_temperature_range(DRY, &lo, &hi), 0);
  EXPECT_EQ(lo, -1);
  EXPECT_EQ(hi, -1);
  EXPECT_EQ(get_temperature_range(5, &lo, &hi), -1);
  EXPECT_EQ(get_temperature_range(COOL, nullptr, &hi), -1);
  EXPECT_EQ(get_supported_mode(&v), 0);
  // One bit for each mode: 0x1D is 11101 in binary, modes 0, 2, 3 and 4, with heat's bit 1 clear.
  EXPECT_EQ(v, 0x1D);
  EXPECT_EQ(get_supported_mode(nullptr), -1);
  EXPECT_EQ(get_supported_wind_speed(COOL, &v), 0);
  EXPECT_EQ(v, 0x0F);
  EXPECT_EQ(get_supported_wind_speed(DRY, &v), 0);
  // Bits 0 and 3 are set, so speeds 1 and 2 are not available in dry mode.
  EXPECT_EQ(v, 0x09);
  EXPECT_EQ(get_supported_wind_speed(5, &v), -1);
  EXPECT_EQ(get_supported_swing(COOL, &v), 0);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(get_supported_swing(5, &v), -1);
  EXPECT_EQ(get_supported_wind_direction(&v), 0);
  EXPECT_EQ(v, 1);
  ir_close();

  ASSERT_EQ(ir_file_open(REMOTE_CATEGORY_AC, 1, fixture("ac_bitform").c_str()), 0);
  EXPECT_EQ(get_supported_mode(&v), 0);
  EXPECT_EQ(v, 0x1F);
  EXPECT_EQ(get_temperature_range(COOL, &lo, &hi), 0);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 14);
  ir_close();

  // directions can be 0 or 255 as well as a real count, and the call returns 0 in each case. A
  // caller has to handle both before using the number as a range.
  struct {
    const char* file;
    UINT8 swing, directions;
  } swings[] = {{"ac_swing", 3, 2}, {"ac_swing_only", 2, 0}, {"ac_swing_none", 0, 255},
                {"ac_swing_other", 2, 255}};
  for (const auto& s : swings) {
    ASSERT_EQ(ir_file_open(REMOTE_CATEGORY_AC, 1, fixture(s.file).c_str()), 0) << s.file;
    EXPECT_EQ(get_supported_swing(COOL, &v), 0);
    EXPECT_EQ(v, s.swing) << s.file;
    EXPECT_EQ(get_supported_wind_direction(&v), 0);
    EXPECT_EQ(v, s.directions) << s.file;
    ir_close();
  }
}

Times tv1_key0(uint16_t flip_mask, uint16_t flip_space) {
  // The decoder joins neighbouring gaps, so the flip space and the 30 after it appear as one
  // value: 8 + 30 = 38 in the first cycle and 10 + 30 = 40 in the second.
  return Times{900, 450, 5, 16} + repeat({5, 6}, 7) + Times{5, 6} + repeat({5, 16}, 7) +
         Times{flip_mask, static_cast<uint16_t>(flip_space + 30), 60};
}

// The key-map counterpart of AcRow. It needs no state, but carries the sub-category because the
// 4-bit remote uses sub 2.
struct TvRow {
  const char* what;
  const char* file;
  uint8_t sub;
  uint8_t key;
  Times times;
};

TEST(IrDecoderKeyMap, GoldenTimings) {
  // In tv2 each pair carries two bits, and its space is 6 + 10 * value: 36, 26, 16, 6 stand for 3,
  // 2, 1, 0. In tv_lead the 900 mark and the next mark of 5 join into 905. The tv_big row has 1 +
  // 254 + 1 + 254 + 2 = 512 pairs, which is exactly the limit of 1024 entries.
  const TvRow rows[] = {
      {"1-bit symbols, lsb 0 and 1, mode 1, zero mask and space", "tv1", 1, 0, tv1_key0(7, 8)},
      {"another key", "tv1", 1, 1,
       Times{900, 450, 5, 6, 5, 16} + repeat({5, 6}, 6) + Times{5, 6} + repeat({5, 16}, 6) +
           Times{5, 6, 7, 38, 60}},
      {"leading carrier-off dropped, carrier-on merged", "tv_lead", 1, 0,
       Times{905, 16} + repeat({5, 6}, 7) + Times{5, 6} + repeat({5, 16}, 7) + Times{7, 38, 60}},
      {"2-bit symbols", "tv2", 1, 0,
       Times{5, 36, 5, 26, 5, 16, 5, 6, 5, 6, 5, 16, 5, 26, 5, 36}},
      {"4-bit symbols", "tv4", 2, 0, Times{5, 112, 5, 103, 5, 103, 5, 112}},
      {"16-bit item: 8 zero symbols, then the byte", "tv16", 1, 0,
       repeat({5, 6}, 8) + Times{5, 16, 5, 6, 5, 16, 5, 6, 5, 6, 5, 16, 5, 6, 5, 16}},
      {"items outside the record or the symbols emit nothing", "tv_bad_items", 1, 0,
       tv1_key0(7, 8)},
      {"key 24 beyond the limit", "tv1", 1, 24, {}},
      {"more than 1024 entries: the first 1024", "tv_big", 1, 0,
       Times{5, 16} + repeat({5, 6}, 254) + Times{5, 16} + repeat({5, 6}, 254) +
           Times{5, 16, 5, 6}},
  };
  for (const TvRow& r : rows)
    EXPECT_EQ(decode(r.file, REMOTE_CATEGORY_TV, r.sub, r.key, nullptr), r.times) << r.what;
}

TEST(IrDecoderKeyMap, FlipAlternatesOverDecodes) {
  // The file stays open over all three decodes because the flip position lasts as long as the open
  // file. Opening it again would start with the first cycle, as the rows above show.
  ASSERT_EQ(ir_file_open(REMOTE_CATEGORY_TV, 1, fixture("tv1").c_str()), 0);
  std::vector<uint16_t> out(USER_DATA_SIZE);
  for (int i = 0; i < 3; i++) {
    uint16_t n = ir_decode(0, out.data(), nullptr, 0);
    EXPECT_EQ(Times(out.begin(), out.begin() + n), i % 2 ? tv1_key0(9, 10) : tv1_key0(7, 8));
  }
  ir_close();
}

TEST(IrDecoderKeyMap, InvalidOneOrZeroGivesNothingForEveryKey) {
  ASSERT_EQ(ir_file_open(REMOTE_CATEGORY_TV, 1, fixture("tv_bad_logic").c_str()), 0);
  std::vector<uint16_t> out(USER_DATA_SIZE);
  // Keys 0 to 23 are the whole range for this category. The cast to int makes a failure print a
  // number, since a uint8_t would be printed as a character.
  for (uint8_t k = 0; k < 24; k++) EXPECT_EQ(ir_decode(k, out.data(), nullptr, 0), 0) << int(k);
  ir_close();
}

TEST(IrDecoderEntry, FromMemoryAndCombined) {
  std::vector<uint8_t> image = fixture_bytes("tv1");
  // image stays alive and unchanged until after ir_close(), so the decoder can read from it while
  // it is open.
  ASSERT_EQ(ir_binary_open(REMOTE_CATEGORY_TV, 1, image.data(), image.size()), 0);
  std::vector<uint16_t> out(USER_DATA_SIZE);
  uint16_t n = ir_decode(0, out.data(), nullptr, 0);
  EXPECT_EQ(Times(out.begin(), out.begin() + n), tv1_key0(7, 8));
  ir_close();

  // The combined call opens, decodes and closes in one step, so it starts with the first flip
  // cycle again.
  n = ir_decode_combo(REMOTE_CATEGORY_TV, 1, image.data(), image.size(), 0, out.data(), nullptr, 0);
  EXPECT_EQ(Times(out.begin(), out.begin() + n), tv1_key0(7, 8));
  // A category outside 1 to 14 gives 0xFFFF, whereas a key beyond the limit or sub-category 3
  // gives 0. A caller must test for both before using the result as a length.
  EXPECT_EQ(ir_decode_combo(15, 1, image.data(), image.size(), 0, out.data(), nullptr, 0), 0xFFFF);
  EXPECT_EQ(ir_decode_combo(0, 1, image.data(), image.size(), 0, out.data(), nullptr, 0), 0xFFFF);
  EXPECT_EQ(ir_decode_combo(REMOTE_CATEGORY_TV, 1, image.data(), image.size(), 24, out.data(),
                            nullptr, 0),
            0);
  EXPECT_EQ(ir_decode_combo(REMOTE_CATEGORY_TV, 3, image.data(), image.size(), 0, out.data(),
                            nullptr, 0),
            0);
  // category 14 has no row of its own: 14 keys
  EXPECT_EQ(ir_decode_combo(REMOTE_CATEGORY_DYSON, 1, image.data(), image.size(), 13, out.data(),
                            nullptr, 0),
            37);
  EXPECT_EQ(ir_decode_combo(REMOTE_CATEGORY_DYSON, 1, image.data(), image.size(), 14, out.data(),
                            nullptr, 0),
            0);

  std::vector<uint8_t> acimg = fixture_bytes("ac_basic");
  t_remote_ac_status st = state(ON, COOL, T24, 0);
  // For an air conditioner, sub-category 2 gives the same frame that the rows above get with 1.
  n = ir_decode_combo(REMOTE_CATEGORY_AC, 2, acimg.data(), acimg.size(), 0, out.data(), &st, 0);
  EXPECT_EQ(Times(out.begin(), out.begin() + n),
            basic_frame({0x90, 0x21, 0x38, 0x40, 0x29, 0xF1}));
  EXPECT_STREQ(get_lib_version(), "0.2.5");
}

TEST(IrDecoderEntry, OpenChecksAndHarmlessCloses) {
  const std::string tv = fixture("tv1");
  // Category must be 1 to 14 and sub-category 1 or 2. The file itself is good, so these refusals
  // come from the arguments alone.
  EXPECT_EQ(ir_file_open(0, 1, tv.c_str()), -1);
  EXPECT_EQ(ir_file_open(15, 1, tv.c_str()), -1);
  EXPECT_EQ(ir_file_open(REMOTE_CATEGORY_TV, 0, tv.c_str()), -1);
  EXPECT_EQ(ir_file_open(REMOTE_CATEGORY_TV, 3, tv.c_str()), -1);
  EXPECT_EQ(ir_file_open(REMOTE_CATEGORY_TV, 1, "/nonexistent/irda_x.bin"), -1);
  // Closing after a refused open, or twice in a row, reports success, so cleanup code can call it
  // without tracking whether a file is open.
  EXPECT_EQ(ir_close(), 0);
  EXPECT_EQ(ir_close(), 0);
  std::vector<uint16_t> out(USER_DATA_SIZE);
  EXPECT_EQ(ir_decode(0, out.data(), nullptr, 0), 0) << "nothing open";

  ASSERT_EQ(ir_file_open(REMOTE_CATEGORY_AC, 1, fixture("ac_basic").c_str()), 0);
  EXPECT_EQ(ir_close(), 0);
  EXPECT_EQ(ir_close(), 0);
  EXPECT_EQ(free_ac_context(), 0);

  // an open without its close is replaced whole by the next one
  ASSERT_EQ(ir_file_open(REMOTE_CATEGORY_AC, 1, fixture("ac_basic").c_str()), 0);
  ASSERT_EQ(ir_file_open(REMOTE_CATEGORY_TV, 1, tv.c_str()), 0);
  // 37 durations are the length of a tv1 key, which shows that the key-map remote is now the one
  // in use and nothing of the air conditioner is left.
  EXPECT_EQ(ir_decode(0, out.data(), nullptr, 0), 37);
  ir_close();

  // the length is held in 16 bits
  std::vector<uint8_t> big = fixture_bytes("ac_basic");
  // 65536 is one more than 16 bits can hold and would be stored as 0. The largest accepted size,
  // 65535, is tried below with the same content.
  big.resize(65536, '|');  // empty items of the last tag
  std::string path = std::string(CTRLHUB_BINARY_DIR) + "/irdb-fixtures/tmp_65536.bin";
  {
    // The scope closes the stream, so the data is written out in full before the decoder opens the
    // file.
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(big.data()), big.size());
  }
  EXPECT_EQ(ir_file_open(REMOTE_CATEGORY_AC, 1, path.c_str()), -1);
  big.resize(65535);
  {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(big.data()), big.size());
  }
  EXPECT_EQ(ir_file_open(REMOTE_CATEGORY_AC, 1, path.c_str()), 0);
  ir_close();
  std::remove(path.c_str());
}

TEST(IrDecoderEntry, MalformedFilesRefused) {
  struct {
    const char* file;
    uint8_t category;
  } rows[] = {
      {"bad_tag_count", 1}, {"bad_short", 1}, {"bad_boot_17", 1}, {"bad_delay_17", 1},
      {"bad_delay_9", 1}, {"bad_bitnum_17", 1}, {"bad_speed_5", 1}, {"bad_temp_16", 1},
      {"bad_piece", 1}, {"bad_no_comma", 1}, {"bad_default_count", 1},
      {"bad_default_short", 1}, {"bad_solo_count", 1}, {"bad_solo_9", 1},
      {"bad_descending", 1}, {"bad_past_end", 1}, {"bad_segment", 1}, {"bad_function", 1},
      {"bad_function_head", 1}, {"bad_checksum_short", 1}, {"bad_checksum_spec_short", 1},
      {"bad_checksum_len", 1}, {"bad_checksum_type", 1}, {"bad_temp_short", 1},
      {"tv_no_irda", 2}, {"tv_short_counts", 2}, {"tv_short_cycles", 2},
      {"tv_short_items", 2}, {"tv_short_header", 2}, {"tv_long_cycles", 2},
  };
  // Each broken image goes through both ways of opening, from a path and from memory, and both
  // have to refuse it.
  for (const auto& r : rows) {
    EXPECT_EQ(ir_file_open(r.category, 1, fixture(r.file).c_str()), -1) << r.file;
    std::vector<uint8_t> image = fixture_bytes(r.file);
    // A missing fixture would make ir_file_open return -1 as well and look like a correct refusal.
    // This check shows that the file was really there.
    ASSERT_FALSE(image.empty()) << r.file;
    EXPECT_EQ(ir_binary_open(r.category, 1, image.data(), image.size()), -1) << r.file;
    EXPECT_EQ(ir_close(), 0);
  }
}

}  // namespace
