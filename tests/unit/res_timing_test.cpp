// The timing library stand-in: the known formats, the CVT formula against
// published VESA figures, the DMT-only mode and every refusal; and
// get_timing_func over it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "interface/interface_timing.h"
#include "res_timing.h"

namespace {

// Expected horizontal and vertical timing, each in the order active, front porch, sync width,
// total. The descriptor holds blanking and not totals, so the test adds active and blanking before
// comparing: 4400 total for 3840 active means 560 of blanking.
struct want_t {
  uint16_t h_active, h_front, h_sync, h_total;
  uint16_t v_active, v_front, v_sync, v_total;
  // In units of 10 kHz: 4400 x 2250 x 60 Hz is 594 MHz, written 59400.
  uint32_t clock_10khz;  // 0: not checked
};

// The mode decides which figures a size gets. 1920x1080 at 60 Hz has totals of 2200x1125 under
// EN_AUTO and EN_DMT but 2576x1120 under EN_CVT, while 2560x1440 under EN_AUTO is expected to
// carry formula figures.
TEST(ResTiming, FormatsAndTheCvtFormula) {
  struct row_t {
    CalcMode_t mode;
    uint16_t h, v;
    float hz;
    want_t want;
  } rows[] = {
      {EN_AUTO, 3840, 2160, 60.0f, {3840, 176, 88, 4400, 2160, 8, 10, 2250, 59400}},
      {EN_AUTO, 1920, 1080, 60.0f, {1920, 88, 44, 2200, 1080, 4, 5, 1125, 14850}},
      {EN_AUTO, 1280, 720, 60.0f, {1280, 110, 40, 1650, 720, 5, 5, 750, 7425}},
      // Within 0.5 % of a known rate: the known format.
      {EN_AUTO, 1920, 1080, 59.94f, {1920, 88, 44, 2200, 1080, 4, 5, 1125, 0}},
      {EN_DMT, 1920, 1080, 60.0f, {1920, 88, 44, 2200, 1080, 4, 5, 1125, 14850}},
      {EN_DMT, 1280, 720, 60.0f, {1280, 110, 40, 1650, 720, 5, 5, 750, 7425}},
      // VESA CVT 1.2 (standard blanking) published figures.
      {EN_CVT, 1920, 1080, 60.0f, {1920, 128, 200, 2576, 1080, 3, 5, 1120, 17300}},
      {EN_AUTO, 2560, 1440, 60.0f, {2560, 192, 272, 3488, 1440, 3, 5, 1493, 31225}},
  };
  for (const row_t& r : rows) {
    // All rows share the same assertions, so the trace is what tells which row failed.
    SCOPED_TRACE(std::to_string(r.mode) + " " + std::to_string(r.h) + "x" + std::to_string(r.v) + "@" +
                 std::to_string(r.hz));
    cea861_dtd_t d;
    memset(&d, 0, sizeof(d));
    // A fatal check: if the call fails, the test ends here and does not compare a descriptor that
    // was never filled.
    ASSERT_EQ(ResT_calDTD_by_model_constraint(r.mode, &d, r.h, r.v, r.hz, 4), ResT_OK);
    EXPECT_EQ(d.HorizActivePixels, r.want.h_active);
    EXPECT_EQ(d.HorizSyncOffset, r.want.h_front);
    EXPECT_EQ(d.HorizSyncPulseWidth, r.want.h_sync);
    EXPECT_EQ(d.HorizActivePixels + d.HorizBlankingPixels, r.want.h_total);
    EXPECT_EQ(d.VertActiveLines, r.want.v_active);
    EXPECT_EQ(d.VertSyncOffset, r.want.v_front);
    EXPECT_EQ(d.VertSyncPulseWidth, r.want.v_sync);
    EXPECT_EQ(d.VertActiveLines + d.VertBlankingLines, r.want.v_total);
    // The 59.94 Hz row leaves the clock open: 2200 x 1125 gives about 14835 at 59.94 Hz and 14850
    // at 60 Hz.
    if (r.want.clock_10khz) {
      EXPECT_EQ(d.PixelClock, r.want.clock_10khz);
    }
  }
}

// Most rows break one condition. At 2000 Hz a frame lasts 500 us, less than the 550 us CVT
// reserves for vertical sync and back porch. A width of 65528 fits in 16 bits, but more than 7
// pixels of blanking push the total past 65535.
TEST(ResTiming, Refusals) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct row_t {
    const char* what;
    CalcMode_t mode;
    uint16_t h, v;
    float hz;
  } rows[] = {
      {"zero width", EN_AUTO, 0, 1080, 60.0f},
      {"zero height", EN_AUTO, 1920, 0, 60.0f},
      {"width below one cell", EN_CVT, 7, 1080, 60.0f},
      {"zero rate", EN_AUTO, 1920, 1080, 0.0f},
      {"negative rate", EN_AUTO, 1920, 1080, -60.0f},
      {"NaN rate", EN_AUTO, 1920, 1080, nan},
      {"infinite rate", EN_AUTO, 1920, 1080, inf},
      {"rate beyond the sync time", EN_CVT, 1920, 1080, 2000.0f},
      {"no DMT format", EN_DMT, 3840, 2160, 60.0f},
      {"DMT at another rate", EN_DMT, 1920, 1080, 50.0f},
      {"totals beyond 16 bits", EN_CVT, 65528, 4000, 60.0f},
      {"unknown mode", static_cast<CalcMode_t>(7), 1920, 1080, 60.0f},
  };
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.what);
    cea861_dtd_t d;
    // A nonzero fill makes stray writes visible, even writes of zero; a refused call must leave
    // the caller's descriptor untouched.
    memset(&d, 0xAB, sizeof(d));
    cea861_dtd_t before = d;
    EXPECT_EQ(ResT_calDTD_by_model_constraint(r.mode, &d, r.h, r.v, r.hz, 4), ResT_ERR);
    EXPECT_EQ(memcmp(&d, &before, sizeof(d)), 0);
  }
  EXPECT_EQ(ResT_calDTD_by_model_constraint(EN_AUTO, nullptr, 1920, 1080, 60.0f, 4), ResT_ERR);
}

// The rate is passed in hundredths of a hertz, so 6000 selects the 60 Hz format. Sizes or rates
// the library refuses come back as -20, a null descriptor as -1.
TEST(ResTiming, GetTimingFunc) {
  cea861_dtd_t d;
  memset(&d, 0, sizeof(d));
  EXPECT_EQ(get_timing_func(3840, 2160, 6000, &d), 0);
  EXPECT_EQ(d.HorizActivePixels + d.HorizBlankingPixels, 4400);
  EXPECT_EQ(d.VertActiveLines + d.VertBlankingLines, 2250);
  EXPECT_EQ(get_timing_func(1920, 1080, 0, &d), -20);
  EXPECT_EQ(get_timing_func(0, 1080, 6000, &d), -20);
  // Only the low 16 bits of a size reach the library: 65536 + 1920 is 1920.
  EXPECT_EQ(get_timing_func(65536 + 1920, 1080, 6000, &d), 0);
  // The first call stored 3840 here, so reading 1920 shows that this call refilled the descriptor.
  EXPECT_EQ(d.HorizActivePixels, 1920);
  EXPECT_EQ(get_timing_func(1920, 1080, 6000, nullptr), -1);
}

}  // namespace
