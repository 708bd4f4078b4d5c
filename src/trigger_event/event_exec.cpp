// Event actions and the three executors that run them: rule event lists
// (with per-event reports), the events of a fired trigger, and single
// timeline events. Lists run in steps: a delay ends the call and the owning
// loop calls again once the delay has passed, so no thread ever sleeps on
// a delay.
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "device/device.h"
#include "http/report_bus.h"
#include "interface/interface.h"
#include "kpx_central_ctrl.pb.h"
#include "kpx_public.pb.h"
#include "mio_json.h"
#include "order/order.h"
#include "sdk_log.h"
#include "trigger_event/trigger.h"
#include "unix/unix_socket.h"

// Delays are compared on a 32-bit clock that wraps, so one may last at most
// half its range.
#define EVENT_DELAY_MAX_MS 0x7fffffffu

namespace {
std::atomic<rule_clock_fn> g_rule_clock{nullptr};
}  // namespace

void rule_set_clock(rule_clock_fn p_fn) { g_rule_clock.store(p_fn); }

uint32_t rule_now_ms() {
  const rule_clock_fn p_fn = g_rule_clock.load();
  if (p_fn != nullptr) return p_fn();
  timespec st_ts{};
  clock_gettime(CLOCK_MONOTONIC, &st_ts);
  const uint64_t n_ms = static_cast<uint64_t>(st_ts.tv_sec) * 1000u +
                        static_cast<uint64_t>(st_ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(n_ms);
}

bool rule_delay_passed(uint32_t n_end, uint32_t n_now) {
  return static_cast<int32_t>(n_now - n_end) >= 0;
}

namespace {

bool acting_backup() { return Device::get_instance()->st_mode_data.acting_backup(); }

uint32_t delay_ms_of(int n_ms) {
  if (n_ms < 0) return 0;
  return std::min(static_cast<uint32_t>(n_ms), EVENT_DELAY_MAX_MS);
}

bool is_port_action(int n_type) {
  return n_type == EVENT_UART || n_type == EVENT_IO || n_type == EVENT_IR ||
         n_type == EVENT_RELAY || n_type == EVENT_CAN || n_type == EVENT_USB;
}

// Port action under the registry lock; an IO set reads the sub-card list,
// whose lock comes first.
int32_t port_action(mio_json* p_para) {
  const bool b_io = mio_json_getobjectitemint(p_para, "type") == EVENT_IO;
  Device* p_dev = Device::get_instance();
  Interface* p_intf = Interface::get_instance();
  if (b_io) pthread_mutex_lock(&p_dev->st_subcard_info_lock);
  int32_t n_ret;
  {
    std::lock_guard<std::mutex> guard(p_intf->interface_operation_lock);
    n_ret = Interface::event_op(p_para);
  }
  if (b_io) pthread_mutex_unlock(&p_dev->st_subcard_info_lock);
  return n_ret;
}

const char* para_text(const mio_json* p_info, const char* p_key) {
  return mio_json_getobjectitemstr(p_info, p_key);
}

// Network send; a message whose texts are missing is refused (-5) rather
// than sent to an empty address.
int32_t net_action(const mio_json* p_para) {
  LOGD(LOG_TRIGGER, "DO EVENT NET");
  const int n_mode = mio_json_getobjectitemint(p_para, "portMode");
  mio_json* p_info = mio_json_getobjectitem(p_para, "paraInfo");
  const char* p_ip = para_text(p_info, "para1");
  const char* p_para2 = para_text(p_info, "para2");
  const char* p_data = mio_json_getobjectitemstr(p_para, "eventData");
  const char* p_para3 = para_text(p_info, "para3");
  const char* p_para4 = para_text(p_info, "para4");
  if (p_ip == nullptr || p_para2 == nullptr || p_data == nullptr ||
      (n_mode == NET_MODE_ART_NET && (p_para3 == nullptr || p_para4 == nullptr))) {
    LOGE(LOG_TRIGGER, "error code %d", -5);
    return -5;
  }
  ApiNetDataPb st_msg;
  st_msg.mutable_interface()->set_slot(100);
  st_msg.mutable_interface()->set_connector(0);
  st_msg.set_ipaddr(p_ip);
  st_msg.set_mode(static_cast<NetCommModeEnum>(n_mode));
  if (n_mode == NET_MODE_ART_NET) {
    st_msg.set_net(static_cast<uint32_t>(atoi(p_para2)));
    st_msg.set_subnet(static_cast<uint32_t>(atoi(p_para3)));
    st_msg.set_universe(static_cast<uint32_t>(atoi(p_para4)));
  } else {
    st_msg.set_portnum(static_cast<uint32_t>(atoi(p_para2)));
  }
  st_msg.set_data(Interface::port_data_decode(p_data));
  std::string str_data;
  st_msg.SerializeToString(&str_data);
  std::vector<int8_t> arr_reply(SDK_FRAME_DATA_MAX);
  return send_to_sdk_sync(reinterpret_cast<const int8_t*>(str_data.data()),
                          static_cast<uint32_t>(str_data.size()), SOCKET_NET_SEND, arr_reply.data());
}

// Order on bound devices; -5 without "paraInfo"."para1".
int32_t order_action(const mio_json* p_para) {
  mio_json* p_orders = mio_json_getobjectitem(mio_json_getobjectitem(p_para, "paraInfo"), "para1");
  if (p_orders == nullptr) {
    LOGE(LOG_TRIGGER, "error code %d", -5);
    return -5;
  }
  return order_device_do_event(mio_json_copy(p_orders));
}

// Copy of the stored event with this id (null when absent); taken under
// the list lock, so the API may replace the stored one meanwhile.
mio_json* event_copy(uint32_t n_event_id) {
  Trigger* p_trigger = Trigger::get_instance();
  std::lock_guard<std::recursive_mutex> guard(p_trigger->trigger_operation_lock);
  list_t st_probe;
  st_probe.n_id = n_event_id;
  auto it = std::find(p_trigger->event_list.begin(), p_trigger->event_list.end(), st_probe);
  if (it == p_trigger->event_list.end()) return nullptr;
  return mio_json_copy(it->json);
}

// Per-event report of a rule list; false when it could not be built.
bool send_event_report(const mio_json* p_event, int n_type, int32_t n_state,
                       const conditional_event_t& st_entry) {
  mio_json_ptr p_owned(mio_json_createobject());
  mio_json* p_report = p_owned.get();
  if (p_report == nullptr) return false;
  const char* p_desc = mio_json_getobjectitemstr(p_event, "eventDesc");
  const char* p_name = mio_json_getobjectitemstr(p_event, "eventName");
  mio_json_additemtoobject(p_report, "type", mio_json_createnumber(n_type));
  mio_json_additemtoobject(p_report, "eventDesc", mio_json_createstring(p_desc ? p_desc : ""));
  mio_json_additemtoobject(p_report, "eventName", mio_json_createstring(p_name ? p_name : ""));
  mio_json_additemtoobject(p_report, "eventState", mio_json_createnumber(n_state));
  mio_json_additemtoobject(p_report, "triggerId",
                           mio_json_createstring(st_entry.str_trigger_id.c_str()));
  char* p_text = mio_json_printunformatted(p_report);
  p_owned.reset();
  if (p_text == nullptr) return false;
  LOGD(LOG_TRIGGER, "report:%s", p_text);
  web_socket_send(p_text, static_cast<uint32_t>(strlen(p_text)),
                  st_entry.n_conditional_trigger_flag == 0 ? THRESHOLD_EVENT_REPORT_CODE
                                                           : TRIGGER_LIST_EVENT_REPORT_CODE);
  mio_json_free(p_text);
  return true;
}

// Start of each executor call: the run is marked and a finished delay is
// passed over.
template <typename Entry>
void begin_step(Entry& st_entry, uint32_t n_sum) {
  st_entry.n_run_flag = 1;
  st_entry.n_event_sum = n_sum;
  if (st_entry.n_delay_flag == 1) {
    st_entry.n_delay_flag = 0;
    st_entry.n_run_seqid += 1;
    st_entry.n_delay_end_time = 0;
  }
}

template <typename Entry>
void start_delay(Entry& st_entry, uint32_t n_ms) {
  st_entry.n_delay_flag = 1;
  st_entry.n_delay_end_time = rule_now_ms() + n_ms;
  LOGD(LOG_TRIGGER, "n_delay_end_time:%lu", static_cast<unsigned long>(st_entry.n_delay_end_time));
}

}  // namespace

int32_t do_event_json(cJSON* p_event_list, conditional_event_t& st_entry) {
  LOGD(LOG_TRIGGER, "start");
  if (p_event_list == nullptr) {
    LOGE(LOG_TRIGGER, "error code %d", -5);
    return -5;
  }
  int32_t n_ret = 0;
  const uint32_t n_sum = static_cast<uint32_t>(mio_json_getarraysize(p_event_list));
  begin_step(st_entry, n_sum);
  for (uint32_t i = 0; i < n_sum; ++i) {
    if (i < st_entry.n_run_seqid) continue;
    mio_json* p_event = mio_json_getarrayitem(p_event_list, static_cast<int>(i));
    mio_json* p_para = mio_json_getobjectitem(p_event, "eventPara");
    if (p_para == nullptr) {
      st_entry.n_run_seqid += 1;
      continue;
    }
    const int n_type = mio_json_getobjectitemint(p_para, "type");
    bool b_delay = false;
    if (n_type == EVENT_ORDER) {
      mio_json* p_orders = mio_json_getobjectitem(mio_json_getobjectitem(p_para, "paraInfo"), "para1");
      if (p_orders == nullptr) {
        n_ret = -5;
        LOGE(LOG_TRIGGER, "error code %d", n_ret);
        return n_ret;
      }
      n_ret = order_action(p_para);
    } else if (n_type == EVENT_DELAY) {
      start_delay(st_entry, delay_ms_of(mio_json_getobjectitemint(p_para, "portMode")));
      b_delay = true;
    } else if (n_type == EVENT_NET) {
      n_ret = net_action(p_para);
    } else if (is_port_action(n_type)) {
      n_ret = port_action(p_para);
    }
    if (mio_json_getobjectitem(p_event, "eventDesc") != nullptr &&
        !send_event_report(p_event, n_type, n_ret, st_entry)) {
      LOGE(LOG_TRIGGER, "json create err");
      return n_ret;
    }
    if (b_delay) break;
    st_entry.n_run_seqid += 1;
  }
  LOGD(LOG_TRIGGER, "end : %d", n_ret);
  return n_ret;
}

int32_t Trigger::do_event(trigger_event_t& st_entry, const list_t& st_trigger) {
  if (acting_backup()) {
    LOGD(LOG_TRIGGER, "#### device is backup mdoe");
    return 0;
  }
  Trigger* p_trigger = get_instance();
  mio_json* p_ids_copy = nullptr;
  {
    // The stored trigger, not the caller's copy: the API may have replaced
    // or freed the JSON the caller saw.
    std::lock_guard<std::recursive_mutex> guard(p_trigger->trigger_operation_lock);
    std::vector<list_t>* p_vec = p_trigger->trigger_vector(st_entry.e_type);
    mio_json* p_json = nullptr;
    if (p_vec != nullptr) {
      auto it = std::find(p_vec->begin(), p_vec->end(), st_trigger);
      if (it != p_vec->end()) p_json = it->json;
    }
    if (p_json == nullptr) {
      LOGE(LOG_TRIGGER, "error code %d", -3);
      return -3;
    }
    mio_json* p_ids = mio_json_getobjectitem(
        mio_json_getobjectitem(mio_json_getobjectitem(p_json, "triggerPara"), "eventInfo"), "eventIds");
    if (p_ids == nullptr) {
      LOGE(LOG_TRIGGER, "error code %d", -3);
      return -3;
    }
    p_ids_copy = mio_json_copy(p_ids);
  }
  mio_json_ptr st_ids(p_ids_copy);
  const uint32_t n_sum = static_cast<uint32_t>(mio_json_getarraysize(p_ids_copy));
  if (n_sum == 0) {
    st_entry.n_run_flag = 1;
    st_entry.n_event_sum = 0;
    LOGD(LOG_TRIGGER, " event argv err");
    return 0;
  }
  begin_step(st_entry, n_sum);
  for (uint32_t i = 0; i < n_sum; ++i) {
    if (i < st_entry.n_run_seqid) continue;
    mio_json* p_item = mio_json_getarrayitem(p_ids_copy, static_cast<int>(i));
    if (p_item == nullptr) {
      st_entry.n_run_seqid += 1;
      continue;
    }
    char* p_text = mio_json_printunformatted(p_ids_copy);
    LOGD(LOG_TRIGGER, "do event %s", p_text ? p_text : "");
    mio_json_free(p_text);
    const int n_mode = mio_json_getobjectitemint(p_item, "eventMode");
    const int n_id = mio_json_getobjectitemint(p_item, "eventId");
    bool b_delay = false;
    if (n_mode == 0) {
      mio_json_ptr st_event(event_copy(static_cast<uint32_t>(n_id)));
      mio_json* p_para = mio_json_getobjectitem(st_event.get(), "eventPara");
      const int n_type = mio_json_getobjectitemint(p_para, "type");
      if (p_para != nullptr && n_type >= 0 && n_type <= EVENT_USB) {
        if (n_type == EVENT_DELAY) {
          start_delay(st_entry, delay_ms_of(mio_json_getobjectitemint(p_para, "portMode")));
          b_delay = true;
        } else if (n_type == EVENT_NET) {
          net_action(p_para);
        } else {
          port_action(p_para);
        }
      }
    } else if (n_mode == 1) {
      Interface* p_intf = Interface::get_instance();
      bool b_found = false;
      {
        std::lock_guard<std::mutex> guard(p_intf->matrix_route_lock);
        matrixplan_info_t st_probe;
        st_probe.n_matrixplan_id = static_cast<uint32_t>(n_id);
        b_found = std::find(p_intf->matrixplan_info.begin(), p_intf->matrixplan_info.end(),
                            st_probe) != p_intf->matrixplan_info.end();
      }
      if (b_found) Interface::plan_op(static_cast<uint32_t>(n_id));
    } else if (n_mode == 2) {
      update_timeline_state(static_cast<uint32_t>(n_id),
                            static_cast<uint32_t>(mio_json_getobjectitemint(p_item, "eventctl")));
    }
    if (b_delay) break;
    st_entry.n_run_seqid += 1;
  }
  return 0;
}

int32_t Trigger::do_timeline_event_id(uint32_t n_event_id) {
  if (acting_backup()) {
    LOGD(LOG_TRIGGER, "#### device is backup mdoe");
    return 0;
  }
  LOGD(LOG_TRIGGER, "do event_id:%d", n_event_id);
  mio_json_ptr st_event(event_copy(n_event_id));
  mio_json* p_para = mio_json_getobjectitem(st_event.get(), "eventPara");
  if (p_para == nullptr) return 0;
  int32_t n_ret = 0;
  const int n_type = mio_json_getobjectitemint(p_para, "type");
  if (n_type == EVENT_ORDER)
    n_ret = order_action(p_para);
  else if (n_type == EVENT_NET)
    n_ret = net_action(p_para);
  else if (is_port_action(n_type))
    n_ret = port_action(p_para);
  LOGD(LOG_TRIGGER, "end : %d", n_ret);
  return n_ret;
}

int32_t Trigger::get_event_type(uint32_t n_event_id, uint32_t* p_type) {
  int32_t n_ret = -3;
  mio_json_ptr st_event(event_copy(n_event_id));
  mio_json* p_para = mio_json_getobjectitem(st_event.get(), "eventPara");
  if (st_event.get() == nullptr) {
    LOGD(LOG_TRIGGER, "no find event id : %d", n_event_id);
  } else if (p_para == nullptr) {
    LOGD(LOG_TRIGGER, "p_para is null");
  } else {
    n_ret = 0;
    if (p_type) *p_type = static_cast<uint32_t>(mio_json_getobjectitemint(p_para, "type"));
    LOGD(LOG_TRIGGER, "envent type is : %d", p_type ? *p_type : 0);
  }
  LOGD(LOG_TRIGGER, "n_ret : %d", n_ret);
  return n_ret;
}

int32_t Trigger::get_delay_event_len_ms(uint32_t n_event_id, uint32_t* p_ms) {
  int32_t n_ret = -3;
  mio_json_ptr st_event(event_copy(n_event_id));
  mio_json* p_para = mio_json_getobjectitem(st_event.get(), "eventPara");
  if (st_event.get() == nullptr) {
    LOGD(LOG_TRIGGER, "not find envent...");
  } else if (p_para == nullptr) {
    LOGD(LOG_TRIGGER, "not find eventPara ...");
  } else {
    n_ret = 0;
    const uint32_t n_ms = delay_ms_of(mio_json_getobjectitemint(p_para, "portMode"));
    if (p_ms) *p_ms = n_ms;
    LOGD(LOG_TRIGGER, "event_id:%d delay_ms:%d", n_event_id, n_ms);
  }
  LOGD(LOG_TRIGGER, "n_ret : %d", n_ret);
  return n_ret;
}
