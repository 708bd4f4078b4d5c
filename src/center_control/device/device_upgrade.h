// The fold of one firmware-upgrade progress report into the progress
// record, apart from the record's lock and the reports, so it can be
// checked alone.
#pragma once
#include <cstdint>
#include <vector>

#include "device/device.h"
#include "kpx_device.pb.h"

// What one report makes of the cards' progress.
struct upgd_fold_t {
  std::vector<slot_rate_t> slot_rate;  // the cards and parts after the report
  int32_t n_rate = 0;                  // node rate
  int32_t n_result = 0;                // node result: 1 running, 2 finished, 3 failed
  int32_t n_sections = 0;              // parts in this report
  bool b_main_seen = false;            // the report names the main board
  bool b_main_finished = false;        // a repeated part of the main board is DONE at 100
  int32_t n_last_slot = 0;             // slot of the last card entry (0 without one)
};

// prev: the cards before the report. No state is read or changed.
upgd_fold_t upgd_rate_fold(const std::vector<slot_rate_t>& prev, const ApiUpgradeGetRatePb& st_rate);
