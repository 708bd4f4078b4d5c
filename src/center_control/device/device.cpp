#include "device/device.h"

Device* Device::get_instance() {
  static Device s_device;
  return &s_device;
}

int32_t Device::deivce_subcard_state_change(int8_t* p_data, uint32_t n_len) { return 0; }
int32_t Device::deivce_net_change(int8_t* p_data, uint32_t n_len) { return 0; }
int32_t Device::deivce_net_link_change(int8_t* p_data, uint32_t n_len) { return 0; }
int32_t Device::device_upgd_rate(int8_t* p_data, uint32_t n_len) { return 0; }
int32_t Device::order_report_process(int8_t* p_data, uint32_t n_len) { return 0; }
int32_t Device::key_report_process(int8_t* p_data, uint32_t n_len) { return 0; }
