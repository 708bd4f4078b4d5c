// Trigger: the process-wide trigger object.
#pragma once
#include <cstdint>

#include "control_module.h"

class Trigger : public Control_Module {
 public:
  static Trigger* get_instance();

  // Trigger start-up: lists, timelines and monitor loops; the first
  // negative result, else that of starting the loops.
  static int32_t init();

  // Handler of the SDK's network-data report.
  static int32_t net_trigger_event(int8_t* p_data, uint32_t n_len);

 private:
  Trigger() = default;
};
