// Trigger: start-up, the loops it submits and the SDK's network listeners.
#include "trigger_event/trigger.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kpx_central_ctrl.pb.h"
#include "kpx_public.pb.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "thread/threadpool.h"
#include "unix/unix_socket.h"
#include "trigger_event/vi_trigger.h"

std::mutex g_net_listener_lock;

// Test hook of the rules (trigger_test_hook.cpp); starts only when enabled.
void trigger_test_hook_start();

Trigger* Trigger::get_instance() {
  static Trigger s_trigger;
  return &s_trigger;
}

void Trigger::set_lists_loaded() {
  {
    std::lock_guard<std::mutex> guard(loaded_lock);
    b_lists_loaded = true;
  }
  loaded_cv.notify_all();
}

void Trigger::wait_lists_loaded() {
  if (b_lists_loaded) return;
  std::unique_lock<std::mutex> guard(loaded_lock);
  loaded_cv.wait(guard, [this] { return b_lists_loaded.load(); });
}

int32_t Trigger::init() {
  LOGI(LOG_TRIGGER, "start");
  int32_t n_ret = init_trigger_form_json();
  if (n_ret < 0) {
    LOGE(LOG_TRIGGER, "error code %d", n_ret);
    return n_ret;
  }
  n_ret = init_event_form_json();
  if (n_ret < 0) {
    LOGE(LOG_TRIGGER, "error code %d", n_ret);
    return n_ret;
  }
  timeline_start_init();
  get_instance()->set_lists_loaded();
  trigger_test_hook_start();
  n_ret = start_trigger_monitor();
  if (n_ret < 0) LOGE(LOG_TRIGGER, "error code %d", n_ret);
  LOGI(LOG_TRIGGER, "end");
  return n_ret;
}

int32_t Trigger::start_trigger_monitor() {
  Trigger* p_trigger = get_instance();
  // Copies taken under the lock: the listener requests wait for the SDK
  // without holding it.
  std::vector<mio_json*> v_nets;
  {
    std::lock_guard<std::recursive_mutex> guard(p_trigger->trigger_operation_lock);
    for (const list_t& st : p_trigger->net_trigger_list)
      if (mio_json_getobjectitem(st.json, "triggerPara") != nullptr)
        v_nets.push_back(mio_json_copy(st.json));
  }
  for (mio_json* p_json : v_nets) {
    start_sdk_net(p_json);
    mio_json_delete(p_json);
  }
  LOGI(LOG_TRIGGER, "time trigger start");
  Threadpool* p_pool = Threadpool::get_instance();
  p_pool->submit(Trigger::trigger_event_thread);
  p_pool->submit(Trigger::time_trigger_event);
  p_pool->submit(Trigger::timeline_event_process_thread);
  p_pool->submit(Trigger::trigger_timeline_thread);
  return 0;
}

int32_t Trigger::stop_trigger_monitor() {
  Trigger* p_trigger = get_instance();
  mio_json* p_first = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(p_trigger->trigger_operation_lock);
    for (const list_t& st : p_trigger->net_trigger_list) {
      if (mio_json_getobjectitem(st.json, "triggerPara") != nullptr) {
        p_first = mio_json_copy(st.json);
        break;
      }
    }
  }
  if (p_first != nullptr) {
    stop_sdk_net(p_first);
    mio_json_delete(p_first);
  }
  return 0;
}

namespace {

struct net_para_t {
  int32_t n_mode = 0;
  std::string str_ip;
  std::string str_port;
};

// "triggerPara" and its "paraInfo"; -3 when either is missing.
int32_t read_net_para(const mio_json* p_json, net_para_t* p_out) {
  mio_json* p_para = mio_json_getobjectitem(p_json, "triggerPara");
  if (p_para == nullptr) {
    LOGE(LOG_TRIGGER, "error code %d", -3);
    return -3;
  }
  mio_json* p_info = mio_json_getobjectitem(p_para, "paraInfo");
  if (p_info == nullptr) {
    LOGE(LOG_TRIGGER, "error code %d", -3);
    return -3;
  }
  p_out->n_mode = mio_json_getobjectitemint(p_para, "triggerPortMode");
  const char* p_ip = mio_json_getobjectitemstr(p_info, "para1");
  const char* p_port = mio_json_getobjectitemstr(p_info, "para2");
  p_out->str_ip = p_ip ? p_ip : "";
  p_out->str_port = p_port ? p_port : "";
  return 0;
}

int32_t send_net_set(const net_para_t& st_para, bool b_enable) {
  ApiNetInfoPb st_msg;
  st_msg.mutable_interface()->set_slot(100);
  st_msg.mutable_interface()->set_connector(0);
  st_msg.set_enable(b_enable);
  st_msg.set_portnum(static_cast<uint32_t>(atoi(st_para.str_port.c_str())));
  st_msg.set_mode(static_cast<NetCommModeEnum>(st_para.n_mode));
  st_msg.set_ipaddr(st_para.str_ip);
  std::string str_data;
  st_msg.SerializeToString(&str_data);
  std::vector<int8_t> arr_reply(SDK_FRAME_DATA_MAX);
  int32_t n_ret = send_to_sdk_sync(reinterpret_cast<const int8_t*>(str_data.data()),
                                   static_cast<uint32_t>(str_data.size()), SOCKET_NET_SET,
                                   arr_reply.data());
  LOGD(LOG_DEVICE, "n_ret %d", n_ret);
  return n_ret;
}

}  // namespace

int32_t Trigger::start_sdk_net(cJSON* p_json) {
  net_para_t st_para;
  int32_t n_ret = read_net_para(p_json, &st_para);
  if (n_ret < 0) return n_ret;
  return send_net_set(st_para, true);
}

int32_t Trigger::stop_sdk_net(cJSON* p_json) {
  net_para_t st_para;
  int32_t n_ret = read_net_para(p_json, &st_para);
  if (n_ret < 0) return n_ret;
  Trigger* p_trigger = get_instance();
  std::lock_guard<std::mutex> net_guard(g_net_listener_lock);
  int n_count = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(p_trigger->trigger_operation_lock);
    for (const list_t& st : p_trigger->net_trigger_list) {
      mio_json* p_para = mio_json_getobjectitem(st.json, "triggerPara");
      if (p_para == nullptr || mio_json_getobjectitemint(p_para, "triggerPortType") != TRIGGER_NET)
        continue;
      char* p_text = mio_json_printunformatted(st.json);
      LOGD(LOG_TRIGGER, "%s", p_text ? p_text : "");
      mio_json_free(p_text);
      mio_json* p_info = mio_json_getobjectitem(p_para, "paraInfo");
      const char* p_ip = mio_json_getobjectitemstr(p_info, "para1");
      const char* p_port = mio_json_getobjectitemstr(p_info, "para2");
      LOGD(LOG_TRIGGER, "%s %s", p_ip ? p_ip : "", p_port ? p_port : "");
      if (p_ip && p_port && st_para.str_ip == p_ip && st_para.str_port == p_port) ++n_count;
    }
  }
  if (n_count != 1 || vi_index_has_net(st_para.str_ip, st_para.str_port)) {
    LOGD(LOG_TRIGGER, "stop_net repeated");
    return 0;
  }
  return send_net_set(st_para, false);
}


