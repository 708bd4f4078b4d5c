#include "unix/report_event.h"

#include <atomic>

#include "device/device.h"
#include "interface/interface.h"
#include "sdk_log.h"
#include "trigger_event/trigger.h"

const report_tbl_t g_report_func_table[REPORT_FUNC_TABLE_ROWS] = {
    {REPORT_DEVICE_CARD_ATTRIB, Device::deivce_subcard_state_change},
    {REPORT_DEVICE_NET, Device::deivce_net_change},
    {REPORT_DEVICE_NET_LINK, Device::deivce_net_link_change},
    {REPORT_DEVICE_UPGRADE, Device::device_upgd_rate},
    {REPORT_IO_STATE, Interface::io_state_change},
    {REPORT_CAN_DATA, Interface::can_data_received},
    {REPORT_UART_DATA, Interface::com_data_received},
    {REPORT_NET_DATA, Trigger::net_trigger_event},
    {REPORT_IR_DATA, Interface::ir_data_received},
    {REPORT_INTERFACE_CONNECTOR, Interface::video_state_change},
    {REPORT_DEVICE_ORDER_DATA, Device::order_report_process},
    {REPORT_DEVICE_KEY_DATA, Device::key_report_process},
    {REPORT_UNKNOW, nullptr},
};

namespace {
std::atomic<report_dispatch_hook_t> g_p_hook{nullptr};
}

void report_set_dispatch_hook(report_dispatch_hook_t p_hook) { g_p_hook.store(p_hook); }

int32_t report_event_manage(Report_tag e_tag, int8_t* p_data, uint32_t n_len) {
  LOGI(LOG_DEVICE, "start");
  int32_t n_ret = -3;
  for (const report_tbl_t& row : g_report_func_table) {
    if (row.e_tag == REPORT_UNKNOW) break;
    if (row.e_tag != e_tag) continue;
    n_ret = 0;
    if (row.func) {
      LOGI(LOG_DEVICE, "report tag %d", static_cast<int>(e_tag));
      report_dispatch_hook_t p_hook = g_p_hook.load();
      if (p_hook) p_hook(static_cast<uint32_t>(e_tag), p_data, n_len);
      row.func(p_data, n_len);
    }
    break;
  }
  LOGI(LOG_DEVICE, "end");
  return n_ret;
}
