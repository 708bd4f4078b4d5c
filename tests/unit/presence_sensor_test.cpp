// Presence sensor on the driver harness: report frames fed through the
// reply intake, the monitor's reports and rule variable, frames that must
// change nothing, a frame handed over after the sensor's release, and an
// unbind while frames keep arriving (a thread-sanitizer case).
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "mio_json.h"
#include "order/order.h"
#include "support/driver_harness.h"
#include "trigger_event/rule_var.h"

namespace {

using drivertest::Driver_harness;
using drivertest::hex;

constexpr uint32_t PRESENCE = 0xF0052B;
const char* const PRESENT = "B2 04 C0 01 01 01 C7 2B";
const char* const ABSENT = "B2 04 C0 01 01 00 C6 2B";

std::string entry(int val) {
  const std::string l = R"([{"valType":0,"val":)" + std::to_string(val) + R"(,"valDesc":"human"}])";
  return R"([{"deviceId":"hbs","devModelid":15729963,"cmdInfo":{"cmdType":0,"cmdId":0,"resParaList":)" + l +
         R"(,"respParaList":)" + l + "}}]";
}

float rule_value() {
  conditional_variable_t v;
  v.str_vi_device_id = "hbs";
  v.n_cmd_type = 0;
  v.n_cmd_id = 0;
  EXPECT_EQ(conditional_variable_find_process(&v), 0);
  return v.st_data.f_data;
}

struct fixture_t {
  Driver_harness h;
  fixture_t() { h.bind_uart("hbs", PRESENCE, 91, 3, 6); }
  // The frames as one report each, handed to the match loop.
  void feed(const std::vector<std::string>& parts) {
    for (const std::string& p : parts) h.feed("hbs", p);
    for (int i = 0; i < 3; ++i) h.step();
  }
  std::vector<std::string> pass() {
    h.clear_reports();
    EXPECT_EQ(h.monitor("hbs"), 0);
    return h.reports(ORDER_REPORT_MONITOR_DATA);
  }
};

TEST(PresenceSensor, ReportsTheStateWhenItChanges) {
  fixture_t f;
  EXPECT_EQ(f.pass(), (std::vector<std::string>{entry(0)}));
  EXPECT_EQ(rule_value(), 0.0f);
  struct {
    const char* frame;
    std::vector<std::string> reports;
    float rule;
  } steps[] = {
      {PRESENT, {entry(1)}, 1.0f},
      {PRESENT, {}, 1.0f},
      {ABSENT, {entry(0)}, 0.0f},
      {"B2 04 C0 07 01 01 CD 2B", {entry(1)}, 1.0f},
      {"B2 04 C0 01 01 02 C8 2B", {entry(0)}, 0.0f},
  };
  for (auto& s : steps) {
    SCOPED_TRACE(s.frame);
    f.feed({hex(s.frame)});
    EXPECT_EQ(f.pass(), s.reports);
    EXPECT_EQ(rule_value(), s.rule);
  }
  EXPECT_EQ(f.h.command("hbs", 0, 0, R"([{"val":1}])", false), ORDER_ERR_NOT_FOUND);
}

TEST(PresenceSensor, MalformedFramesChangeNothing) {
  const std::string absent = hex(ABSENT);
  struct {
    const char* what;
    std::vector<std::string> parts;
  } rows[] = {
      {"wrong checksum", {hex("B2 04 C0 01 01 00 C7 2B")}},
      {"B3 start", {hex("B3 04 C0 01 01 00 C6 2B")}},
      {"9 bytes", {hex("B2 04 C0 01 01 00 C6 2B 00")}},
      {"two frames in one report", {absent + absent}},
      {"split over two reports", {absent.substr(0, 4), absent.substr(4)}},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    fixture_t f;
    f.pass();
    f.feed({hex(PRESENT)});
    ASSERT_EQ(f.pass().size(), 1u);
    f.feed(r.parts);
    EXPECT_TRUE(f.pass().empty());
    EXPECT_EQ(rule_value(), 1.0f);
  }
}

TEST(PresenceSensor, AFrameHandedOverAfterTheReleaseChangesNothing) {
  fixture_t f;
  f.pass();
  // Queued while bound, offered to the driver only after the release.
  f.h.feed("hbs", hex(PRESENT));
  EXPECT_EQ(f.h.release("hbs"), ORDER_ERR_OFFLINE);
  f.h.clear_reports();
  for (int i = 0; i < 3; ++i) f.h.step();
  EXPECT_TRUE(f.h.reports(ORDER_REPORT_MONITOR_DATA).empty());
  EXPECT_EQ(f.h.monitor_copy("hbs")->p_monitor_info, nullptr);
  EXPECT_EQ(rule_value(), 0.0f);
}

// Unbound while the sensor sends every few milliseconds: the reply intake,
// the match loop, the monitor and the monitor-list cleanup run at once, and
// nothing is reported once the copy is gone.
TEST(PresenceSensor, UnbindWhileFramesArrive) {
  fixture_t f;
  f.pass();
  std::atomic<bool> b_stop{false};
  std::atomic<int> n_fed{0};
  std::thread feeder([&] {
    for (int i = 0; !b_stop.load(); ++i) {
      f.h.feed("hbs", hex(i % 2 ? PRESENT : ABSENT));
      n_fed.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  auto wait_until = [](const std::function<bool()>& done) {
    for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  std::thread matcher([&] {
    while (!b_stop.load()) {
      pack_match_manager_pass();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // The monitor task's walk: a copy marked running is never erased.
  std::thread monitor([&] {
    for (;;) {
      device_bind_iter_t it;
      {
        std::lock_guard<std::mutex> gm(g_device_monitor_lock);
        it = std::find_if(device_monitor_list.begin(), device_monitor_list.end(),
                          [](const device_bind_data_t& c) { return c.str_vi_device_id == "hbs"; });
        if (it == device_monitor_list.end()) return;
        it->n_monitor_run_flag = 1;
      }
      const match_pack_process_t* p_row = match_pack_find_row(it->n_device_model_id, nullptr);
      p_row->device_data_monitor_process_func(it, 0);
      {
        std::lock_guard<std::mutex> gm(g_device_monitor_lock);
        it->n_monitor_run_flag = 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  // Unbound once the changes are being reported.
  wait_until([&] { return f.h.reports(ORDER_REPORT_MONITOR_DATA).size() >= 3; });
  device_bind_data_t key;
  key.str_vi_device_id = "hbs";
  EXPECT_EQ(order_unbind_device_from_id(&key), 0);
  int32_t n_erased = 0;
  for (int i = 0; i < 2000 && n_erased == 0; ++i) {
    g_monitor_list_operation_flag = 1;
    n_erased = device_monitor_list_pass();
    if (n_erased == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(n_erased, 1);
  monitor.join();
  f.h.clear_reports();
  const int n_at_erase = n_fed.load();
  wait_until([&] { return n_fed.load() >= n_at_erase + 15; });
  b_stop = true;
  feeder.join();
  matcher.join();
  for (int i = 0; i < 3; ++i) f.h.step();
  EXPECT_TRUE(f.h.reports(ORDER_REPORT_MONITOR_DATA).empty());
}

}  // namespace
