#include "interface/interface.h"

#include "order/order.h"

#include "device/device.h"

Interface::Interface() {
  p_device_xml_info = Control_Module::get_instance()->get_device_xml_info();
  p_subcard_info = &Device::get_instance()->subcard_info;
}

Interface* Interface::get_instance() {
  static Interface s_interface;
  return &s_interface;
}

int32_t Interface::ir_data_received(int8_t* p_data, uint32_t n_len) { return 0; }
