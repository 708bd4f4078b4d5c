// Normalisation of captured infrared timings: protocol detection by the
// header, snapping to the protocol's nominal durations, gaps and failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "interface/ir_timing.h"

namespace {

// Durations in 10 us units -> little-endian buffer.
std::vector<uint8_t> pack(const std::vector<uint32_t>& v_units) {
  std::vector<uint8_t> v;
  for (uint32_t u : v_units) {
    v.push_back(static_cast<uint8_t>(u & 0xFF));
    v.push_back(static_cast<uint8_t>(u >> 8));
  }
  return v;
}

std::vector<uint32_t> unpack(const std::vector<uint8_t>& v) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i + 1 < v.size(); i += 2) out.push_back(v[i] | (v[i + 1] << 8));
  return out;
}

en_ir_data_type detect(uint32_t n_mark_us, uint32_t n_space_us, int32_t* p_ret) {
  const uint32_t arr[2] = {n_mark_us, n_space_us};
  en_ir_data_type e = IR_DATA_END;
  *p_ret = get_ir_data_type_func(arr, &e);
  return e;
}

TEST(IrTiming, HeaderDetection) {
  struct row {
    uint32_t n_mark, n_space;
    int32_t n_ret;
    en_ir_data_type e_type;
  };
  const row arr_rows[] = {
      {9000, 4500, 0, IR_DATA_NEC},
      {6300, 4500, 0, IR_DATA_NEC},   // bounds inclusive
      {11700, 4500, 0, IR_DATA_NEC},
      {6290, 4500, -3, IR_DATA_END},
      {4000, 4500, 0, IR_DATA_NEC_SAMSUNG},
      {2400, 600, 0, IR_DATA_SONY_SIRC},  // never JVC
      {2300, 450, 0, IR_DATA_SONY_SIRC},  // rows 2 and 8 both match
      {889, 889, 0, IR_DATA_RC_5},
      {2666, 889, 0, IR_DATA_RC_6},
      {4500, 1500, 0, IR_DATA_SHARP},
      {1300, 400, 0, IR_DATA_PANASONIC},
      {2200, 400, 0, IR_DATA_VIZIO},
      {1690, 560, 0, IR_DATA_SONY_SIRC},  // Samsung's own header is taken by an earlier row
      {1200, 700, 0, IR_DATA_SAMSUNG},
      {100, 100, -3, IR_DATA_END},
  };
  for (const row& r : arr_rows) {
    int32_t n_ret = 0;
    EXPECT_EQ(detect(r.n_mark, r.n_space, &n_ret), r.e_type) << r.n_mark << "/" << r.n_space;
    EXPECT_EQ(n_ret, r.n_ret) << r.n_mark << "/" << r.n_space;
  }
  en_ir_data_type e = IR_DATA_END;
  EXPECT_EQ(get_ir_data_type_func(nullptr, &e), -1);
  const uint32_t arr[2] = {9000, 4500};
  EXPECT_EQ(get_ir_data_type_func(arr, nullptr), -1);
}

TEST(IrTiming, SnapOrderGapAndMisses) {
  const uint32_t* p_nec = g_sdk_ir_data[IR_DATA_NEC].arr_valid_data;
  EXPECT_EQ(ir_data_loop_check(392, p_nec, 4), 560u);
  EXPECT_EQ(ir_data_loop_check(728, p_nec, 4), 560u);
  EXPECT_EQ(ir_data_loop_check(1600, p_nec, 4), 1690u);  // overlap: the earlier value wins
  EXPECT_EQ(ir_data_loop_check(2197, p_nec, 4), 1690u);
  EXPECT_EQ(ir_data_loop_check(2300, p_nec, 4), 2250u);
  EXPECT_EQ(static_cast<int32_t>(ir_data_loop_check(29990, p_nec, 4)), -3);
  EXPECT_EQ(ir_data_loop_check(30000, p_nec, 4), 30000u);
  EXPECT_EQ(ir_data_loop_check(100000, p_nec, 4), 100000u);
  EXPECT_EQ(static_cast<int32_t>(ir_data_loop_check(500, nullptr, 4)), -1);
}

struct process_case {
  const char* p_name;
  std::vector<uint32_t> v_in;  // 10 us units
  int32_t n_ret;
  std::vector<uint32_t> v_out;
};

TEST(IrTiming, Normalise) {
  const process_case arr_cases[] = {
      {"two durations become the header", {880, 470}, 0, {900, 450}},
      {"NEC long spaces by the value before",
       {905, 447, 57, 230, 58, 60, 890, 200, 56},
       0,
       {900, 450, 56, 169, 56, 56, 900, 225, 56}},
      {"the 30000 us pass", {900, 450, 56, 3000, 10000, 56}, 0, {900, 450, 56, 3000, 10000, 56}},
      {"29990 us fits nothing: unchanged", {900, 450, 56, 2999, 56}, -3, {900, 450, 56, 2999, 56}},
      {"no protocol: unchanged", {10, 10, 65535, 3, 7}, 0, {10, 10, 65535, 3, 7}},
      {"RC5 keeps the dropped remainder", {90, 88, 90, 177}, 0, {88, 88, 88, 177}},
      {"SIRC", {245, 58, 62, 118, 60}, 0, {240, 60, 60, 120, 60}},
  };
  for (const process_case& c : arr_cases) {
    std::vector<uint8_t> v_buf = pack(c.v_in);
    EXPECT_EQ(ir_data_process_func(v_buf.data(), static_cast<uint32_t>(v_buf.size())), c.n_ret) << c.p_name;
    EXPECT_EQ(unpack(v_buf), c.v_out) << c.p_name;
  }
}

TEST(IrTiming, ShortAndOddBuffers) {
  EXPECT_EQ(ir_data_process_func(nullptr, 4), -1);
  uint8_t arr_empty[1] = {0xAB};
  EXPECT_EQ(ir_data_process_func(arr_empty, 0), 0);
  EXPECT_EQ(arr_empty[0], 0xAB);
  for (uint32_t n_len : {2u, 3u}) {
    uint8_t arr[3] = {0x84, 0x03, 0x5A};  // 900 units, one duration only
    EXPECT_EQ(ir_data_process_func(arr, n_len), 0) << n_len;
    EXPECT_EQ(arr[0], 0x84);
    EXPECT_EQ(arr[1], 0x03);
    EXPECT_EQ(arr[2], 0x5A);
  }
  std::vector<uint8_t> v_buf = pack({905, 447, 57, 230});
  v_buf.push_back(0x77);
  EXPECT_EQ(ir_data_process_func(v_buf.data(), static_cast<uint32_t>(v_buf.size())), 0);
  EXPECT_EQ(v_buf.back(), 0x77);
  v_buf.pop_back();
  EXPECT_EQ(unpack(v_buf), (std::vector<uint32_t>{900, 450, 56, 169}));
}

// A jittered NEC frame and its repeat, and a long code normalised whole.
TEST(IrTiming, JitteredCaptureAndLongCode) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> jitter(-8, 8);  // percent
  auto jit = [&](uint32_t n_us) { return n_us * (100 + jitter(rng)) / 100 / 10; };
  std::vector<uint32_t> v_in = {jit(9000), jit(4500)};
  std::vector<uint32_t> v_want = {900, 450};
  for (int i = 0; i < 32; ++i) {
    v_in.push_back(jit(560));
    v_want.push_back(56);
    const bool b_one = (i % 3) == 0;
    v_in.push_back(jit(b_one ? 1690 : 560));
    v_want.push_back(b_one ? 169 : 56);
  }
  v_in.push_back(jit(560));
  v_want.push_back(56);
  // Gap, then the repeat frame: 9000 mark, 2250 space, 560 mark.
  v_in.insert(v_in.end(), {4000, jit(9000), jit(2250), jit(560)});
  v_want.insert(v_want.end(), {4000, 900, 225, 56});
  std::vector<uint8_t> v_buf = pack(v_in);
  EXPECT_EQ(ir_data_process_func(v_buf.data(), static_cast<uint32_t>(v_buf.size())), 0);
  EXPECT_EQ(unpack(v_buf), v_want);

  // 12,000 bytes: 6000 durations, past the fixed working array.
  std::vector<uint32_t> v_long = {900, 450};
  std::vector<uint32_t> v_long_want = {900, 450};
  while (v_long.size() < 6000) {
    v_long.push_back(jit(560));
    v_long_want.push_back(56);
  }
  v_long.back() = 170;
  v_long_want.back() = 169;
  v_buf = pack(v_long);
  ASSERT_EQ(v_buf.size(), 12000u);
  EXPECT_EQ(ir_data_process_func(v_buf.data(), static_cast<uint32_t>(v_buf.size())), 0);
  EXPECT_EQ(unpack(v_buf), v_long_want);
}

}  // namespace
