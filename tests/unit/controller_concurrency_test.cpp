// LED display controllers in the running engine, for the thread
// sanitizer: the topology query in a loop while four controllers are
// polled by their monitor tasks, probed, bound and unbound.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "board_root.h"
#include "device/device.h"
#include "device/device_topological.h"
#include "kpx_central_ctrl.pb.h"
#include "mio_json.h"
#include "order/order.h"
#include "order/register_frame.h"
#include "unix/sdk_codes.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Every controller answers a read with as many bytes 03 as asked and a
// write with its acknowledgement.
int32_t led_sdk(const int8_t* p, uint32_t n, uint32_t tag, int8_t*) {
  if (tag != SOCKET_NET_DEVICE_CTRL) return 0;
  ApiDeviceCtrlPb m;
  m.ParseFromArray(p, static_cast<int>(n));
  const std::string& req = m.data();
  if (req.size() < REGISTER_FRAME_MIN_LEN) return 0;
  std::string f = req.substr(0, REGISTER_FRAME_HEAD_LEN);
  f[0] = static_cast<char>(0xAA);
  f[1] = 0x55;
  f[4] = f[5];
  f[5] = static_cast<char>(0xFE);
  if (req[10] == 0x01) {
    f[16] = f[17] = 0;
  } else {
    const size_t n_len = static_cast<uint8_t>(req[16]) | static_cast<uint8_t>(req[17]) << 8;
    f.append(n_len, '\x03');
  }
  f.append(2, '\0');
  register_frame_seal(&f);
  ApiDeviceCtrlPb r;
  r.set_deviceid(m.deviceid());
  r.set_data(f);
  r.set_online_state(true);
  std::string s = r.SerializeAsString();
  order_device_report_intake(reinterpret_cast<const int8_t*>(s.data()), static_cast<uint32_t>(s.size()));
  return 0;
}

void drop_report(const std::string&, uint32_t) {}

device_bind_data_t controller(int i) {
  device_bind_data_t d;
  d.str_vi_device_id = "led" + std::to_string(i);
  d.n_device_model_id = i % 2 ? 0x6124 : 0x6208;
  d.e_type = PACK_NET_TCP;
  d.str_ip_info = "10.0.0." + std::to_string(10 + i);
  d.str_port_info = "5000";
  return d;
}

TEST(ControllerConcurrency, TopologyQueryWhileControllersArePolledProbedBoundAndUnbound) {
  char tmpl[] = "/tmp/ctrlhub_led_XXXXXX";
  const std::string root = mkdtemp(tmpl);
  setenv("CTRLHUB_BOARD_ROOT", root.c_str(), 1);
  board_root_reload();
  fs::create_directories(root + "/userdata/iot/conf/device");
  Device::get_instance()->st_mode_data.n_mode_flag = 0;
  order_engine_set_sdk_sender(led_sdk);
  order_engine_set_report_sink(drop_report);
  order_monitor_set_period_ms(5);
  std::thread send(send_pack_manager_process);
  std::thread match(pack_match_manager_process);

  std::atomic<bool> stop{false};
  std::atomic<int> queries{0};
  std::atomic<int> bad{0};
  std::atomic<int> with_items{0};
  std::thread reader([&] {
    while (!stop.load()) {
      std::string out;
      get_order_device_init_data("{}", out);
      mio_json_ptr j(cJSON_Parse(out.c_str()));
      if (!j || mio_json_getobjectitemint(j.get(), "code") != 0) ++bad;
      if (mio_json_getarraysize(mio_json_getobjectitem(j.get(), "data")) > 0) ++with_items;
      ++queries;
    }
  });
  std::thread prober([&] {
    while (!stop.load()) {
      device_state_monitor_pass();
      std::this_thread::sleep_for(2ms);
    }
  });
  std::thread lister([&] {
    while (!stop.load()) {
      device_monitor_list_pass();
      std::this_thread::sleep_for(2ms);
    }
  });

  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 4; ++i) {
      device_bind_data_t d = controller(i);
      EXPECT_EQ(order_bind_device(&d), 0);
    }
    // A 0x6208 cycle is nine queries, each after its controller's 50 ms.
    std::this_thread::sleep_for(700ms);
    for (int i = 0; i < 4; ++i) {
      device_bind_data_t k;
      k.str_vi_device_id = "led" + std::to_string(i);
      EXPECT_EQ(order_unbind_device_from_id(&k), 0);
    }
    g_monitor_list_operation_flag = 1;
  }
  // The list loop erases the unbound copies; the monitor tasks then end.
  for (int i = 0; i < 10000 && (order_monitor_task_count() != 0 || g_monitor_list_operation_flag.load() != 0); ++i)
    std::this_thread::sleep_for(1ms);
  stop.store(true);
  reader.join();
  prober.join();
  lister.join();
  EXPECT_EQ(order_monitor_task_count(), 0);
  EXPECT_GT(queries.load(), 0);
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(with_items.load(), 0);

  order_engine_loops_stop();
  send.join();
  match.join();
  order_engine_reset();
  order_engine_set_sdk_sender(nullptr);
  order_engine_set_report_sink(nullptr);
  order_device_bind_id.clear();
  {
    std::lock_guard<std::mutex> g(g_device_monitor_operation_lock);
    device_monitor_process_list.clear();
  }
  Device::get_instance()->str_order_monitor_md5.clear();
  unsetenv("CTRLHUB_BOARD_ROOT");
  board_root_reload();
  fs::remove_all(root);
}

}  // namespace
