#include "trigger_event/trigger.h"

Trigger* Trigger::get_instance() {
  static Trigger s_trigger;
  return &s_trigger;
}

int32_t Trigger::net_trigger_event(int8_t* p_data, uint32_t n_len) { return 0; }
