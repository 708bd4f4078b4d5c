// Fixture of the board-library tests: no fake left from before, standard
// error quiet, and every record the library logs kept for inspection.
#pragma once
#include <gtest/gtest.h>

#include "fake_nodes.h"
#include "hal_log.h"
#include "log_sink.h"

namespace bkfake {

class Board_test : public ::testing::Test {
 protected:
  void SetUp() override {
    Fakes::get().reset(Fakes::get().root());
    log_set_quiet(true);
    Log_recorder::get().install();
    Log_recorder::get().clear();
  }
};

}  // namespace bkfake
