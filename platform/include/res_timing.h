// Video timing calculation: a detailed timing descriptor for an active size
// and refresh rate, from a table of known formats or by the VESA CVT
// formula (standard blanking). Stands in for the board's timing library,
// with the same entry point; the model constraint is accepted and not used.
#pragma once
#include <cstdint>

typedef enum CalcMode_e : int32_t {
  EN_CVT = 0,    // the CVT formula alone
  EN_DMT = 1,    // the DMT formats of the table only
  EN_AUTO = 15,  // a format of the table, else the CVT formula
} CalcMode_t;

typedef enum ResT_RET_e : int32_t {
  ResT_OK = 0,
  ResT_ERR = 1,
} ResT_RET_t;

// The fields of a CEA-861 detailed timing descriptor. PixelClock is in
// units of 10 kHz, as in the EDID block.
typedef struct edid_CEA861DetailedTimingDescriptor {
  uint32_t PixelClock;
  uint16_t HorizActivePixels;
  uint16_t HorizBlankingPixels;
  uint16_t VertActiveLines;
  uint16_t VertBlankingLines;
  uint16_t HorizSyncOffset;
  uint16_t HorizSyncPulseWidth;
  uint16_t VertSyncOffset;
  uint16_t VertSyncPulseWidth;
  uint16_t HorizImageSize_mm;
  uint16_t VertImageSize_mm;
  uint8_t HorizBorder;
  uint8_t VertBorder;
  bool Interlaced;
  uint8_t StereoModeDecode;
  uint8_t SyncSignalDescription;
  uint8_t SyncSignalInfo;
  bool Native;
} cea861_dtd_t;

// Fills the timing fields of *p_dtd (progressive, no borders, digital
// separate sync with positive polarities). ResT_ERR, *p_dtd untouched, for
// a null descriptor, a zero size, a refresh rate that is not positive and
// finite, an unknown mode, a format the mode does not know, or values that
// do not fit the descriptor.
ResT_RET_t ResT_calDTD_by_model_constraint(CalcMode_t e_mode, cea861_dtd_t* p_dtd, uint16_t n_h_active,
                                           uint16_t n_v_active, float f_refresh_hz, int32_t n_constraint);
