// The detailed timing of a thumb timing, through the timing library.
#pragma once
#include <cstdint>

#include "res_timing.h"

// Fills *p_dtd for width x height at frame (0.01 Hz) in the library's
// automatic mode: 0; -1 for a null descriptor; -20 when the library
// refuses the format.
int get_timing_func(uint32_t n_width, uint32_t n_height, uint32_t n_frame, cea861_dtd_t* p_dtd);
