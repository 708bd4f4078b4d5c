// ctrlhub: brings the subsystems up in their fixed order, hands the endless
// loops to the worker pool and parks the main thread.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

#include "board_root.h"
#include "control_module.h"
#include "device/cloud.h"
#include "device/conf_archive.h"
#include "http/cloud_test_hook.h"
#include "device/device.h"
#include "device/device_vi_cache.h"
#include "interface/interface.h"
#include "mac/mac_connect.h"
#include "main/service_stop.h"
#include "main/sigpipe.h"
#include "sdk_log.h"
#include "thread/threadpool.h"
#include "thread/threadpool_process.h"
#include "trel_protocol/trel_protocol.h"
#include "trigger_event/trigger.h"
#include "unix/unix_socket.h"
#if __has_include("http/web_server.h")
#include "http/web_server.h"
#define CTRLHUB_HAVE_WEB_SERVER 1
#endif

#define LOG_CONF_PATH "/usr/process/etc/ctrlhub_log.conf"

namespace {

// Ends the process with a fatal step's result. Pool workers and the link
// threads may still run, and static destructors would wait for or race
// with them, so the process ends at once after flushing.
// The step's own lines name the file it failed on; this one names the step
// and the board root its paths are under.
[[noreturn]] void fatal_exit(int n_ret, const char* p_step) {
  LOGE(LOG_INIT, "error code %d", n_ret);
  LOGE(LOG_INIT, "start-up failed in %s (board root %s)", p_step,
       board_is_real() ? "/" : board_root().c_str());
  service_leak_check();
  std::cout.flush();
  std::cerr.flush();
  fflush(nullptr);
  _exit(n_ret & 0xff);
}

int start_web_servers() {
#ifdef CTRLHUB_HAVE_WEB_SERVER
  return web_server_init();
#else
  return 0;
#endif
}

}  // namespace

int main() {
  // First: SIGTERM stops the service in order from here on.
  service_stop_install();
  Control_Module* p_control = Control_Module::get_instance();
  Device* p_device = Device::get_instance();
  Interface::get_instance();
  Trigger::get_instance();
  Cloud::get_instance();
  Threadpool* p_pool = Threadpool::get_instance();
  Threadpool_process* p_pool_process = Threadpool_process::get_instance();

  InitSignalHandler();

  int n_ret = sdk_log_init(LOG_CONF_PATH);
  if (n_ret < 0) fatal_exit(n_ret, "the log set-up");

  // Before anything reads or writes the configuration folder.
  conf_live_restore();

  // Report handlers take it as soon as the SDK link runs.
  pthread_mutex_init(&p_device->st_subcard_info_lock, nullptr);

  n_ret = sdk_transfer_init();
  if (n_ret < 0) fatal_exit(n_ret, "the SDK link");

  n_ret = p_control->init();
  if (n_ret < 0) fatal_exit(n_ret, "the device description");

  // Before anything can write: what interrupted writes left is of no use,
  // and the work folders of cut-short transfers too. Both keep the cached
  // project file, whose name they ask once, and only if needed.
  cached_file_once cached;
  Control_Module::sweep_stale_temps(cached);
  conf_work_sweep(cached);

  p_pool->start(30);
  p_pool_process->start(THREADPOOL_PROCESS_WORKERS);

  // The web servers take both from their first request.
  pthread_mutex_init(&p_device->http_process_lock, nullptr);
  pthread_mutex_init(&p_device->http_report_lock, nullptr);

  n_ret = start_web_servers();
  if (n_ret < 0) fatal_exit(n_ret, "the web servers");
  cloud_test_hook_start();
  vi_cache_test_hook_start();
  backup_test_hook_start();

  p_pool->submit(Mac_Connect_task, static_cast<void*>(nullptr));

  n_ret = Device::device_init();
  if (n_ret < 0) fatal_exit(n_ret, "the device start-up");

  Cloud::could_get_device_info();

  n_ret = Interface::interface_init();
  if (n_ret < 0) fatal_exit(n_ret, "the interface start-up");
  interface_test_hook_start();

  Device::deive_mode_init();

  n_ret = Trigger::init();
  if (n_ret < 0) fatal_exit(n_ret, "the rule start-up");

  // The upgrade report handler may announce the end at the same moment:
  // whoever clears the flag announces it.
  int8_t n_upgrade_done = 1;
  if (p_device->n_upgrade_done_flag.compare_exchange_strong(n_upgrade_done, 0)) {
    {
      std::lock_guard<std::mutex> guard(p_device->device_file_lock);
      p_device->upgd_rate.result = 2;
      p_device->upgd_rate.rate = 100;
    }
    Device::report_upgd_rate();
    LOGD(LOG_TRANSFER, "upgrade done ...");
  }

  p_pool->submit(Device::device_monitor);
  // The hourly NTP update may wait 30 s for the SDK: a thread of its own.
  std::thread(Device::auto_ntp_time).detach();
  Trel_protocol_Init();
  // The item-cache writer holds no pool worker.
  std::thread(Device::sync_vi_cache_process).detach();
  p_pool->submit(Device::device_order_thread);

  Cloud::deivce_cloud_init();

  LOGI(LOG_INIT, "init done");
  for (;;) sleep(1);
  return 0;
}
