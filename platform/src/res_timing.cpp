// Timing calculation (res_timing.h): known formats first, then VESA CVT
// 1.2 with standard (CRT) blanking.
#include "res_timing.h"

#include <cmath>
#include <initializer_list>
#include <limits>

namespace {

// The totals count active plus blanking, and the clock is in units of 10 kHz: 2200 x 1125 x 60 Hz
// is 148.5 MHz, stored as 14850. The back porch is not kept, as it is what the blanking leaves
// after front and sync.
struct known_format_t {
  uint16_t h_active, v_active;
  double refresh_hz;
  uint16_t h_total, v_total;
  uint16_t h_front, h_sync, v_front, v_sync;
  uint32_t clock_10khz;
  bool dmt;  // also a VESA DMT format
};

// CTA-861 formats (the two at 60 Hz below 4K are DMT formats too).
const known_format_t kFormats[] = {
    {3840, 2160, 60.0, 4400, 2250, 176, 88, 8, 10, 59400, false},
    {3840, 2160, 50.0, 5280, 2250, 1056, 88, 8, 10, 59400, false},
    {3840, 2160, 30.0, 4400, 2250, 176, 88, 8, 10, 29700, false},
    {1920, 1080, 60.0, 2200, 1125, 88, 44, 4, 5, 14850, true},
    {1920, 1080, 50.0, 2640, 1125, 528, 44, 4, 5, 14850, false},
    {1280, 720, 60.0, 1650, 750, 110, 40, 5, 5, 7425, true},
    {1280, 720, 50.0, 1980, 750, 440, 40, 5, 5, 7425, false},
};

// Within 0.5 % of the format's rate.
const known_format_t* find_format(uint16_t h, uint16_t v, double refresh, bool dmt_only) {
  for (const known_format_t& f : kFormats) {
    if (f.h_active != h || f.v_active != v || (dmt_only && !f.dmt)) continue;
    // 59.94 Hz at 1920x1080 lies 0.06 from 60, inside the 0.3 allowed, and gets the 60 Hz row with
    // its clock unchanged.
    if (std::fabs(refresh - f.refresh_hz) <= 0.005 * f.refresh_hz) return &f;
  }
  return nullptr;
}

// Held as doubles so that table rows and computed timings pass one range check before they are
// narrowed.
struct timing_t {
  double h_active, h_total, h_front, h_sync;
  double v_active, v_total, v_front, v_sync;
  double clock_10khz;
};

timing_t from_format(const known_format_t& f) {
  return {double(f.h_active), double(f.h_total), double(f.h_front), double(f.h_sync),
          double(f.v_active), double(f.v_total), double(f.v_front), double(f.v_sync),
          double(f.clock_10khz)};
}

// VESA CVT, standard blanking, progressive, no margins.
bool cvt(uint16_t h, uint16_t v, double refresh, timing_t* p_out) {
  constexpr double CELL = 8.0;
  constexpr double MIN_V_FRONT = 3.0;
  constexpr double MIN_V_BACK = 6.0;
  constexpr double MIN_VSYNC_BP_US = 550.0;
  constexpr double H_SYNC_PERCENT = 8.0;
  constexpr double C_PRIME = 30.0;  // (C - J) * K / 256 + J with C 40, J 20, K 128
  constexpr double M_PRIME = 300.0;  // K / 256 * M with M 600
  constexpr double CLOCK_STEP_MHZ = 0.25;

  // A width of 1366 becomes 1360, so the active width reported can be less than the one asked for.
  const double h_active = std::floor(h / CELL) * CELL;
  const double v_active = v;
  // The vertical sync width tells the aspect ratio.
  double v_sync = 10;
  const uint32_t hh = h, vv = v;
  // Ratios must match exactly, on the width before rounding: 1920x1080 gives 17280 on both sides
  // of the 16:9 test and 5 lines, while 1366x768 gives 12288 against 12294 and keeps 10.
  if (vv * 4 == hh * 3) v_sync = 4;
  else if (vv * 16 == hh * 9) v_sync = 5;
  else if (vv * 16 == hh * 10) v_sync = 6;
  else if (vv * 5 == hh * 4 || vv * 15 == hh * 9) v_sync = 7;

  // Estimated line time: for 1920x1080 at 60 Hz, (16666.67 - 550) / 1083 is about 14.88 us. Above
  // roughly 1818 Hz the 550 us uses up the whole frame, and the next test refuses it.
  const double h_period_us = (1e6 / refresh - MIN_VSYNC_BP_US) / (v_active + MIN_V_FRONT);
  if (!(h_period_us > 0)) return false;
  double vsync_bp = std::floor(MIN_VSYNC_BP_US / h_period_us) + 1;
  // At 14.88 us a line, 550 us needs 37 lines, for 1120 in total; the minimum leaves room for the
  // sync and six lines of back porch.
  if (vsync_bp < v_sync + MIN_V_BACK) vsync_bp = v_sync + MIN_V_BACK;
  const double v_total = v_active + vsync_bp + MIN_V_FRONT;

  double duty = C_PRIME - M_PRIME * h_period_us / 1000.0;
  if (duty < 20) duty = 20;
  // Rounded down to two cells so that each half is whole cells: a duty of about 25.54 % gives 656
  // beside 1920 active, 2576 in total.
  const double h_blank = std::floor(h_active * duty / (100.0 - duty) / (2 * CELL)) * (2 * CELL);
  const double h_total = h_active + h_blank;
  // Rounding down leaves the real rate slightly short: 173.10 MHz becomes 173.00, or 59.96 Hz.
  const double clock_mhz = CLOCK_STEP_MHZ * std::floor(h_total / h_period_us / CLOCK_STEP_MHZ);
  const double h_sync = std::floor(H_SYNC_PERCENT / 100.0 * h_total / CELL) * CELL;
  const double h_back = h_blank / 2;
  const double h_front = h_blank - h_sync - h_back;
  *p_out = {h_active, h_total, h_front, h_sync, v_active, v_total, MIN_V_FRONT, v_sync, clock_mhz * 100.0};
  // p_out is filled even when this returns false, so the caller has to look at the result first.
  return h_front >= 0;
}

bool fits16(double d) { return d >= 0 && d <= std::numeric_limits<uint16_t>::max(); }

}  // namespace

ResT_RET_t ResT_calDTD_by_model_constraint(CalcMode_t e_mode, cea861_dtd_t* p_dtd, uint16_t n_h_active,
                                           uint16_t n_v_active, float f_refresh_hz, int32_t /*n_constraint*/) {
  const double refresh = f_refresh_hz;
  if (p_dtd == nullptr || n_h_active == 0 || n_v_active == 0 || !std::isfinite(refresh) || !(refresh > 0))
    return ResT_ERR;
  timing_t t{};
  const known_format_t* p_known = nullptr;
  switch (e_mode) {
    case EN_AUTO:
      // The table wins over the formula: 1920x1080 at 60 Hz takes clock 14850 here, where EN_CVT
      // computes 17300.
      p_known = find_format(n_h_active, n_v_active, refresh, false);
      if (p_known) {
        t = from_format(*p_known);
      } else if (!cvt(n_h_active, n_v_active, refresh, &t)) {
        return ResT_ERR;
      }
      break;
    case EN_DMT:
      p_known = find_format(n_h_active, n_v_active, refresh, true);
      if (!p_known) return ResT_ERR;
      t = from_format(*p_known);
      break;
    case EN_CVT:
      if (!cvt(n_h_active, n_v_active, refresh, &t)) return ResT_ERR;
      break;
    default:
      return ResT_ERR;
  }
  // A width below one character cell leaves nothing active.
  if (!(t.h_active > 0)) return ResT_ERR;
  const double h_blank = t.h_total - t.h_active;
  const double v_blank = t.v_total - t.v_active;
  // The totals are tested too, since both parts may fit 16 bits while their sum does not. Casting
  // a double that is out of range is undefined, so this comes before the casts.
  for (double d : {t.h_active, h_blank, t.v_active, v_blank, t.h_front, t.h_sync, t.v_front, t.v_sync, t.h_total,
                   t.v_total})
    if (!fits16(d)) return ResT_ERR;
  if (!(t.clock_10khz >= 0) || t.clock_10khz > std::numeric_limits<uint32_t>::max()) return ResT_ERR;
  // Nothing is written to p_dtd before this point, so an error leaves the caller's structure as it
  // was.
  p_dtd->PixelClock = static_cast<uint32_t>(t.clock_10khz);
  p_dtd->HorizActivePixels = static_cast<uint16_t>(t.h_active);
  p_dtd->HorizBlankingPixels = static_cast<uint16_t>(h_blank);
  p_dtd->VertActiveLines = static_cast<uint16_t>(t.v_active);
  p_dtd->VertBlankingLines = static_cast<uint16_t>(v_blank);
  p_dtd->HorizSyncOffset = static_cast<uint16_t>(t.h_front);
  p_dtd->HorizSyncPulseWidth = static_cast<uint16_t>(t.h_sync);
  p_dtd->VertSyncOffset = static_cast<uint16_t>(t.v_front);
  p_dtd->VertSyncPulseWidth = static_cast<uint16_t>(t.v_sync);
  p_dtd->HorizBorder = 0;
  p_dtd->VertBorder = 0;
  p_dtd->Interlaced = false;
  // Digital separate sync, both polarities positive.
  p_dtd->SyncSignalDescription = 3;
  p_dtd->SyncSignalInfo = 3;
  return ResT_OK;
}
