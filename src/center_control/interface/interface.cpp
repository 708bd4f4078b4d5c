/*
 * Builds the one port registry on first use, linked to Control_Module's XML info and Device's
 * sub-card list.
 */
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
