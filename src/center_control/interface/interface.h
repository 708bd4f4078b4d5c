// Interface: the process-wide port-registry object.
#pragma once
#include <cstdint>

#include "control_module.h"

class Interface : public Control_Module {
 public:
  static Interface* get_instance();

  // Port start-up: port files, infrared and matrix files, configuration
  // pushed to the SDK; the result of the last step.
  static int32_t interface_init();

  // Report handlers of the SDK link (data: serialized message, its length).
  static int32_t io_state_change(int8_t* p_data, uint32_t n_len);
  static int32_t can_data_received(int8_t* p_data, uint32_t n_len);
  static int32_t com_data_received(int8_t* p_data, uint32_t n_len);
  static int32_t ir_data_received(int8_t* p_data, uint32_t n_len);
  static int32_t video_state_change(int8_t* p_data, uint32_t n_len);

 private:
  Interface() = default;
};
