// Cloud: the process-wide cloud-link object.
#pragma once
#include <cstdint>

#include "control_module.h"

class Cloud : public Control_Module {
 public:
  static Cloud* get_instance();

  uint8_t n_ws_type = 0;  // 1 when the cloud link runs over TLS

 private:
  Cloud() = default;
};
