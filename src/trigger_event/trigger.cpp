#include "trigger_event/trigger.h"

Trigger* Trigger::get_instance() {
  static Trigger s_trigger;
  return &s_trigger;
}

int32_t Trigger::net_trigger_event(int8_t* p_data, uint32_t n_len) { return 0; }

// No trigger, event or timeline list is loaded and no loop started until
// the rules are in the service.
int32_t Trigger::init() { return 0; }
