// External devices through the real engine loops and the loopback rows:
// binding and its file, restore, the online rule and the probe pass, the
// monitor report rule and the monitor tasks, ORDER events and the routes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board_root.h"
#include "device/device.h"
#include "device/device_topological.h"
#include "kpx_central_ctrl.pb.h"
#include "order/order.h"
#include "order/order_loopback.h"
#include "unix/sdk_codes.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// ---- the simulated devices behind the SDK ----
std::mutex g_lock;
std::set<uint32_t> g_silent;                // engine ids that never answer
std::map<uint32_t, std::string> g_values;   // engine id -> value of "9:1" polls
std::vector<std::pair<uint32_t, ApiDeviceConnectInfoPb>> g_connects;
std::atomic<int32_t> g_connect_result{0};
std::vector<std::pair<uint32_t, std::string>> g_reports;  // code, text

int32_t fake_sdk(const int8_t* p, uint32_t n, uint32_t tag, int8_t*) {
  if (tag == SOCKET_NET_DEVICE_CONNECT) {
    ApiDeviceConnectInfoPb m;
    m.ParseFromArray(p, static_cast<int>(n));
    std::lock_guard<std::mutex> g(g_lock);
    g_connects.push_back({tag, m});
    return g_connect_result.load();
  }
  if (tag != SOCKET_NET_DEVICE_CTRL) return 0;
  ApiDeviceCtrlPb m;
  m.ParseFromArray(p, static_cast<int>(n));
  std::string answer = m.data();
  {
    std::lock_guard<std::mutex> g(g_lock);
    if (g_silent.count(m.deviceid())) return 0;
    if (answer.rfind("9:1", 0) == 0) answer += "=" + g_values[m.deviceid()];
  }
  ApiDeviceCtrlPb r;
  r.set_deviceid(m.deviceid());
  r.set_data(answer);
  r.set_online_state(true);
  std::string s = r.SerializeAsString();
  order_device_report_intake(reinterpret_cast<const int8_t*>(s.data()), static_cast<uint32_t>(s.size()));
  return 0;
}

void record_report(const std::string& s, uint32_t code) {
  std::lock_guard<std::mutex> g(g_lock);
  g_reports.push_back({code, s});
}

std::vector<std::string> reports_of(uint32_t code) {
  std::lock_guard<std::mutex> g(g_lock);
  std::vector<std::string> out;
  for (auto& r : g_reports)
    if (r.first == code) out.push_back(r.second);
  return out;
}

// Waits (no time assertion: a generous bound) until the condition holds.
template <typename F>
bool eventually(F f) {
  for (int i = 0; i < 10000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return f();
}

std::atomic<uint64_t> g_now{5000};
uint64_t fake_now() { return g_now.load(); }

device_bind_data_t net_device(const std::string& vi, uint32_t model, const std::string& ip = "10.0.0.1",
                              const std::string& port = "5000", order_pack_type_e type = PACK_NET_TCP) {
  device_bind_data_t d;
  d.str_vi_device_id = vi;
  d.n_device_model_id = model;
  d.e_type = type;
  d.str_ip_info = ip;
  d.str_port_info = port;
  d.str_usr_name = "admin";
  d.str_password = "s3cret-pw";
  return d;
}

device_bind_data_t uart_device(const std::string& vi, uint32_t model, uint32_t slot, uint32_t conn,
                               order_pack_type_e type = PACK_UART_485) {
  device_bind_data_t d;
  d.str_vi_device_id = vi;
  d.n_device_model_id = model;
  d.e_type = type;
  d.n_slot = slot;
  d.n_connctor = conn;
  return d;
}

bool online_of(const std::string& vi) {
  std::lock_guard<std::mutex> g(g_device_operation_lock);
  for (auto& d : device_bind_list)
    if (d.str_vi_device_id == vi) return d.b_online_state;
  return false;
}

class ExternalDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ctrlhub_ext_XXXXXX";
    root_ = mkdtemp(tmpl);
    setenv("CTRLHUB_BOARD_ROOT", root_.c_str(), 1);
    board_root_reload();
    fs::create_directories(root_ + "/userdata/iot/conf/device");
    Device::get_instance()->st_mode_data.n_mode_flag = 0;
    {
      std::lock_guard<std::mutex> g(g_lock);
      g_silent.clear();
      g_values.clear();
      g_connects.clear();
      g_reports.clear();
    }
    g_connect_result = 0;
    order_engine_set_sdk_sender(fake_sdk);
    order_engine_set_report_sink(record_report);
    order_loopback_install();
    order_monitor_set_period_ms(20);
    send_ = std::thread(send_pack_manager_process);
    match_ = std::thread(pack_match_manager_process);
  }

  void TearDown() override {
    // Unbind whatever is left and let the monitor tasks end.
    std::vector<std::string> vis;
    {
      std::lock_guard<std::mutex> g(g_device_operation_lock);
      for (auto& d : device_bind_list) vis.push_back(d.str_vi_device_id);
    }
    for (auto& vi : vis) {
      device_bind_data_t k;
      k.str_vi_device_id = vi;
      order_unbind_device_from_id(&k);
    }
    drain_monitor_list();
    EXPECT_TRUE(eventually([] { return order_monitor_task_count() == 0; }));
    order_engine_loops_stop();
    send_.join();
    match_.join();
    order_engine_reset();
    order_engine_set_clock(nullptr);
    order_engine_set_sdk_sender(nullptr);
    order_engine_set_report_sink(nullptr);
    order_model_table_set_test_rows(nullptr, 0);
    order_device_bind_id.clear();
    {
      // Models without a monitor function keep their entry for good.
      std::lock_guard<std::mutex> g(g_device_monitor_operation_lock);
      device_monitor_process_list.clear();
    }
    Device::get_instance()->str_order_monitor_md5.clear();
    unsetenv("CTRLHUB_BOARD_ROOT");
    board_root_reload();
    fs::remove_all(root_);
  }

  // Runs the list loop's pass until every deleted copy is gone.
  void drain_monitor_list() {
    g_monitor_list_operation_flag = 1;
    ASSERT_TRUE(eventually([] {
      device_monitor_list_pass();
      return g_monitor_list_operation_flag.load() == 0;
    }));
  }

  std::string file(const std::string& sys) {
    std::ifstream in(root_ + sys);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  mode_t mode(const std::string& sys) {
    struct stat st;
    return stat((root_ + sys).c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
  }

  std::string root_;
  std::thread send_;
  std::thread match_;
};

// ---- binding ----

TEST_F(ExternalDevices, DuplicatesAndUnknownModelsAreRefusedWithoutSideEffects) {
  const uint32_t m = LOOP_MODEL_PLAIN;
  const uint32_t m2 = LOOP_MODEL_MONITORED;
  device_bind_data_t first = uart_device("a", m, 1, 2);
  ASSERT_EQ(order_bind_device(&first), 0);
  device_bind_data_t net = net_device("n", m, "10.0.0.9", "8080");
  ASSERT_EQ(order_bind_device(&net), 0);
  struct {
    const char* what;
    device_bind_data_t d;
    int32_t result;
  } cases[] = {
      {"same vi id", net_device("a", m2, "10.9.9.9", "1"), ORDER_ERR_NOT_BOUND},
      {"same model, type and port", uart_device("b", m, 1, 2), ORDER_ERR_NOT_BOUND},
      {"same model, type, ip and port text", net_device("c", m, "10.0.0.9", "8080"), ORDER_ERR_NOT_BOUND},
      {"model in no row", uart_device("d", 0x6200, 3, 3), ORDER_ERR_NOT_BOUND},
      {"other model on the port", uart_device("e", m2, 1, 2), 0},
      {"other serial type on the port", uart_device("f", m, 1, 2, PACK_UART_232), 0},
      {"port text with a leading zero", net_device("g", m, "10.0.0.9", "08080"), 0},
  };
  for (auto& c : cases) {
    size_t n_before = device_bind_list.size();
    size_t n_ids = order_device_bind_id.size();
    std::string str_file = file(ORDER_DEVICE_LIST_PATH);
    EXPECT_EQ(order_bind_device(&c.d), c.result) << c.what;
    if (c.result < 0) {
      EXPECT_EQ(device_bind_list.size(), n_before) << c.what;
      EXPECT_EQ(order_device_bind_id.size(), n_ids) << c.what;
      EXPECT_EQ(file(ORDER_DEVICE_LIST_PATH), str_file) << c.what;
    } else {
      EXPECT_EQ(device_bind_list.size(), n_before + 1) << c.what;
    }
  }
}

TEST_F(ExternalDevices, ConcurrentBindsOfOneDeviceBindItOnce) {
  std::vector<std::future<int32_t>> results;
  for (int i = 0; i < 8; ++i)
    results.push_back(std::async(std::launch::async, [] {
      device_bind_data_t d = net_device("same", LOOP_MODEL_PLAIN);
      return order_bind_device(&d);
    }));
  int n_ok = 0;
  for (auto& r : results) n_ok += r.get() == 0;
  EXPECT_EQ(n_ok, 1);
  EXPECT_EQ(device_bind_list.size(), 1u);
  EXPECT_EQ(device_monitor_list.size(), 1u);
  EXPECT_EQ(order_device_bind_id.size(), 1u);
}

TEST_F(ExternalDevices, ExhaustedIdDrawRefusesTheBindingAndConnectsNothing) {
  // Every id the draw can try in this and the next seconds is taken.
  time_t t = time(nullptr);
  for (time_t s = t; s < t + 3; ++s) {
    srand(static_cast<unsigned>(s));
    for (int k = 99; k >= 0; --k) order_device_bind_id.push_back(rand() % 655350 + 1 + k);
  }
  size_t n_ids = order_device_bind_id.size();
  device_bind_data_t d = net_device("x", LOOP_MODEL_PLAIN);
  EXPECT_LT(order_bind_device(&d), 0);
  EXPECT_TRUE(device_bind_list.empty());
  EXPECT_TRUE(device_monitor_list.empty());
  EXPECT_EQ(order_device_bind_id.size(), n_ids);
  std::lock_guard<std::mutex> g(g_lock);
  EXPECT_TRUE(g_connects.empty());
}

TEST_F(ExternalDevices, FileKeepsKeysInOrderAndIsOwnerOnly) {
  device_bind_data_t a = net_device("a", LOOP_MODEL_PLAIN, "10.0.0.2", "7000", PACK_NET_UDP);
  ASSERT_EQ(order_bind_device(&a), 0);
  device_bind_data_t b = uart_device("b", LOOP_MODEL_PLAIN, 1, 3);
  ASSERT_EQ(order_bind_device(&b), 0);
  cJSON* p = cJSON_Parse(file(ORDER_DEVICE_LIST_PATH).c_str());
  ASSERT_TRUE(cJSON_IsArray(p));
  std::vector<std::string> keys;
  for (cJSON* k = cJSON_GetArrayItem(p, 0)->child; k; k = k->next) keys.push_back(k->string);
  EXPECT_EQ(keys, (std::vector<std::string>{"device_vi_id", "device_id", "device_model_id", "device_type",
                                            "monitor_state", "type", "slot", "connctor", "cascadeId", "ip", "port",
                                            "usr", "password", "mac"}));
  EXPECT_EQ(cJSON_GetArraySize(p), 2);
  EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(p, 0), "device_id")->valueint, a.n_device_id);
  cJSON_Delete(p);
  EXPECT_EQ(mode(ORDER_DEVICE_LIST_PATH), 0600u);
  EXPECT_EQ(mode(ORDER_DEVICE_LIST_BAK_PATH), 0600u);
  // The connect request carries the unit's own network port and the device.
  std::lock_guard<std::mutex> g(g_lock);
  ASSERT_EQ(g_connects.size(), 1u);
  const ApiDeviceConnectInfoPb& c = g_connects[0].second;
  EXPECT_EQ(c.interface().slot(), 100u);
  EXPECT_EQ(c.deviceid(), static_cast<uint32_t>(a.n_device_id));
  EXPECT_EQ(c.portnum(), 7000u);
  EXPECT_EQ(c.mode(), NET_MODE_UDP);
  EXPECT_TRUE(c.enable());
}

TEST_F(ExternalDevices, UnbindRemovesAtOnceAndTheListLoopErasesTheCopy) {
  device_bind_data_t a = net_device("a", LOOP_MODEL_PLAIN);
  ASSERT_EQ(order_bind_device(&a), 0);
  g_connect_result = 7;  // a positive disconnect reply is passed on
  device_bind_data_t k;
  k.str_vi_device_id = "a";
  EXPECT_EQ(order_unbind_device_from_id(&k), 7);
  EXPECT_EQ(k.n_device_id, a.n_device_id);
  EXPECT_TRUE(device_bind_list.empty());
  EXPECT_TRUE(order_device_bind_id.empty());
  ASSERT_EQ(device_monitor_list.size(), 1u);
  EXPECT_EQ(*device_monitor_list.front().p_device_state, DEVICE_DEL);
  EXPECT_EQ(order_unbind_device_from_id(&k), ORDER_ERR_NOT_BOUND);
  drain_monitor_list();
  EXPECT_TRUE(device_monitor_list.empty());
}

// ---- restore ----

TEST_F(ExternalDevices, UnreachableDeviceAtRestoreStaysSilentUntilItAnswers) {
  std::ofstream(root_ + ORDER_DEVICE_LIST_PATH)
      << R"([{"device_vi_id":"r1","device_id":4242,"device_model_id":)" << LOOP_MODEL_MONITORED
      << R"(,"device_type":0,"monitor_state":0,"type":3,"slot":0,"connctor":0,"cascadeId":0,)"
         R"("ip":"10.1.1.1","port":"9000","usr":"u","password":"p"}])";
  g_connect_result = -4000;
  ASSERT_EQ(deive_order_start_init(), 0);
  ASSERT_EQ(device_bind_list.size(), 1u);
  EXPECT_EQ(device_bind_list.front().n_device_id, 4242);
  EXPECT_EQ(device_bind_list.front().str_mac, "");
  EXPECT_FALSE(online_of("r1"));
  EXPECT_EQ(*device_bind_list.front().p_device_state, DEVICE_OFFLINE);
  EXPECT_TRUE(order_device_connect_pending(4242));
  {
    std::lock_guard<std::mutex> g(g_lock);
    g_silent.insert(4242);
  }
  device_state_monitor_pass();
  device_state_monitor_pass();
  EXPECT_TRUE(reports_of(ORDER_REPORT_ONLINE_STATE).empty());
  // Reachable again: the pass connects it, the probe answers.
  g_connect_result = 0;
  {
    std::lock_guard<std::mutex> g(g_lock);
    g_silent.clear();
    g_connects.clear();
  }
  device_state_monitor_pass();
  EXPECT_TRUE(online_of("r1"));
  EXPECT_FALSE(order_device_connect_pending(4242));
  EXPECT_EQ(reports_of(ORDER_REPORT_ONLINE_STATE), (std::vector<std::string>{R"({"deviceId":"r1","state":1})"}));
  {
    std::lock_guard<std::mutex> g(g_lock);
    EXPECT_EQ(g_connects.size(), 1u);
  }
  std::lock_guard<std::mutex> gm(g_device_monitor_lock);
  EXPECT_TRUE(device_monitor_list.front().b_online_state);
  EXPECT_EQ(*device_monitor_list.front().p_device_state, DEVICE_ONLINE);
}

// ---- the online rule ----

TEST_F(ExternalDevices, OnlineRuleCountsFailuresInARowAndReportsEachChangeOnce) {
  device_bind_data_t a = net_device("a", LOOP_MODEL_MONITORED);
  ASSERT_EQ(order_bind_device(&a), 0);
  struct {
    int32_t result;
    bool online;
    size_t reports;
  } steps[] = {
      {-4001, true, 0}, {ORDER_ERR_CHANNEL_BUSY, true, 0}, {-4001, false, 1}, {-4001, false, 1},
      {-4001, false, 1}, {0, true, 2},  {-4001, true, 2},  {0, true, 2},
  };
  int i = 0;
  for (auto& s : steps) {
    std::list<device_bind_data_t> copy{device_bind_list.front()};
    order_device_online_apply(copy.begin(), s.result);
    EXPECT_EQ(online_of("a"), s.online) << "step " << i;
    EXPECT_EQ(reports_of(ORDER_REPORT_ONLINE_STATE).size(), s.reports) << "step " << i;
    ++i;
  }
  EXPECT_EQ(reports_of(ORDER_REPORT_ONLINE_STATE),
            (std::vector<std::string>{R"({"deviceId":"a","state":0})", R"({"deviceId":"a","state":1})"}));
}

TEST_F(ExternalDevices, SilentDeviceGoesOfflineOnTheSecondProbePass) {
  device_bind_data_t a = net_device("a", LOOP_MODEL_MONITORED);
  device_bind_data_t b = net_device("b", LOOP_MODEL_PLAIN);  // no probe: stays online
  ASSERT_EQ(order_bind_device(&a), 0);
  ASSERT_EQ(order_bind_device(&b), 0);
  {
    std::lock_guard<std::mutex> g(g_lock);
    g_silent = {static_cast<uint32_t>(a.n_device_id), static_cast<uint32_t>(b.n_device_id)};
  }
  device_state_monitor_pass();
  EXPECT_TRUE(online_of("a"));
  device_state_monitor_pass();
  EXPECT_FALSE(online_of("a"));
  EXPECT_TRUE(online_of("b"));
  EXPECT_EQ(reports_of(ORDER_REPORT_ONLINE_STATE), (std::vector<std::string>{R"({"deviceId":"a","state":0})"}));
  // Offline: commands are refused.
  send_pack_data_t p;
  p.str_vi_device_id = "a";
  cJSON* params = cJSON_CreateArray();
  EXPECT_EQ(order_send_data(&p, params), ORDER_ERR_OFFLINE);
  cJSON_Delete(params);
}

TEST_F(ExternalDevices, BindAndListNeverWaitForAProbeInFlight) {
  order_engine_set_clock(fake_now);  // the probe's deadline never comes by itself
  device_bind_data_t a = net_device("a", LOOP_MODEL_MONITORED);
  ASSERT_EQ(order_bind_device(&a), 0);
  {
    std::lock_guard<std::mutex> g(g_lock);
    g_silent.insert(static_cast<uint32_t>(a.n_device_id));
  }
  auto pass = std::async(std::launch::async, [] { return device_state_monitor_pass(); });
  ASSERT_TRUE(eventually([] {
    std::lock_guard<std::mutex> g(g_send_pack_operation_lock);
    return !send_pack_list.empty();
  }));
  device_bind_data_t b = uart_device("b", LOOP_MODEL_PLAIN, 1, 1);
  EXPECT_EQ(order_bind_device(&b), 0);
  std::string out;
  EXPECT_EQ(get_order_device_bind_info("", out), 0);
  EXPECT_EQ(pass.wait_for(0s), std::future_status::timeout);  // still probing
  g_now += 10000;
  order_engine_clock_changed();
  EXPECT_EQ(pass.get(), 1);
}

// ---- monitors ----

cJSON* monitor_orders(const std::vector<std::string>& vis) {
  cJSON* a = cJSON_CreateArray();
  for (auto& vi : vis) {
    cJSON* o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "deviceId", vi.c_str());
    cJSON* info = cJSON_AddObjectToObject(o, "cmdInfo");
    cJSON_AddNumberToObject(info, "cmdType", 9);
    cJSON_AddNumberToObject(info, "cmdId", 1);
    cJSON_AddItemToObject(info, "reqParaList", cJSON_CreateArray());
    cJSON_AddItemToArray(a, o);
  }
  return a;
}

TEST_F(ExternalDevices, MonitorReportsTheWholeSetFirstAndThenOnlyChanges) {
  device_bind_data_t a = net_device("a", LOOP_MODEL_MONITORED);
  device_bind_data_t b = net_device("b", LOOP_MODEL_MONITORED + 1);
  ASSERT_EQ(order_bind_device(&a), 0);
  ASSERT_EQ(order_bind_device(&b), 0);
  {
    std::lock_guard<std::mutex> g(g_lock);
    g_values[a.n_device_id] = "10";
    g_values[b.n_device_id] = "20";
  }
  cJSON* orders = monitor_orders({"a", "b"});
  ASSERT_EQ(order_device_monitor_data_process(orders), 0);
  auto value_reports = [](const std::string& vi) {
    std::vector<std::string> out;
    for (auto& r : reports_of(ORDER_REPORT_MONITOR_DATA))
      if (r.find("\"" + vi + "\"") != std::string::npos) out.push_back(r);
    return out;
  };
  ASSERT_TRUE(eventually([&] { return value_reports("a").size() == 1 && value_reports("b").size() == 1; }));
  EXPECT_NE(value_reports("a")[0].find(R"("respParaList":[{"valType":1,"val":"10","valDesc":"value"}])"),
            std::string::npos);
  {
    std::lock_guard<std::mutex> g(g_lock);
    g_values[a.n_device_id] = "11";
  }
  ASSERT_TRUE(eventually([&] { return value_reports("a").size() == 2; }));
  EXPECT_NE(value_reports("a")[1].find(R"("val":"11")"), std::string::npos);
  EXPECT_EQ(value_reports("b").size(), 1u);  // unchanged: not reported again
  // New orders raise the first-report flag: a whole set again.
  ASSERT_EQ(order_device_monitor_data_process(orders), 0);
  ASSERT_TRUE(eventually([&] { return value_reports("b").size() == 2; }));
  cJSON_Delete(orders);
  std::string out;
  get_order_device_init_data("", out);
  EXPECT_NE(out.find(R"("deviceId":"a")"), std::string::npos);
  EXPECT_NE(out.find(R"("deviceId":"b")"), std::string::npos);
}

TEST_F(ExternalDevices, OneMonitorTaskPerModelEndsWithItsLastDeviceAndStartsAgain) {
  for (int round = 0; round < 5; ++round) {
    device_bind_data_t a = net_device("a", LOOP_MODEL_MONITORED, "10.0.0.1", "1");
    device_bind_data_t b = net_device("b", LOOP_MODEL_MONITORED, "10.0.0.1", "2");
    ASSERT_EQ(order_bind_device(&a), 0);
    ASSERT_EQ(order_bind_device(&b), 0);
    EXPECT_EQ(order_monitor_task_count(), 1) << round;
    for (const char* vi : {"a", "b"}) {
      device_bind_data_t k;
      k.str_vi_device_id = vi;
      order_unbind_device_from_id(&k);
    }
    // A device of the model bound while the task may be ending is still
    // monitored.
    device_bind_data_t c = net_device("c", LOOP_MODEL_MONITORED, "10.0.0.1", "3");
    drain_monitor_list();
    ASSERT_EQ(order_bind_device(&c), 0);
    EXPECT_TRUE(eventually([] {
      std::lock_guard<std::mutex> g(g_device_monitor_lock);
      return device_monitor_list.size() == 1 && device_monitor_list.front().n_monitor_run_flag == 1;
    })) << round;
    device_bind_data_t k;
    k.str_vi_device_id = "c";
    order_unbind_device_from_id(&k);
    drain_monitor_list();
    EXPECT_TRUE(eventually([] { return order_monitor_task_count() == 0; })) << round;
    std::lock_guard<std::mutex> g(g_device_monitor_operation_lock);
    monitor_process_manage_t key;
    key.n_device_model_id = LOOP_MODEL_MONITORED;
    EXPECT_EQ(std::count(device_monitor_process_list.begin(), device_monitor_process_list.end(), key), 0) << round;
  }
}

// ---- fire-and-forget, events, routes ----

TEST_F(ExternalDevices, FireAndForgetDriverLeavesASuccessListForASynchronousCaller) {
  device_bind_data_t f = net_device("f", LOOP_MODEL_FIRE);
  ASSERT_EQ(order_bind_device(&f), 0);
  std::string out;
  order_device_send(R"([{"deviceId":"f","seqId":"s","sync":1,"cmdInfo":{"cmdType":1,"cmdId":1,"reqParaList":[]}}])",
                    out);
  EXPECT_NE(out.find(R"("respParaList":[{"valType":5,"val":0,"valDesc":"success"}]},"cmdResult":0)"),
            std::string::npos)
      << out;
}

TEST_F(ExternalDevices, OrderEventSendsTheFirstWellFormedItem) {
  device_bind_data_t a = net_device("a", LOOP_MODEL_PLAIN);
  ASSERT_EQ(order_bind_device(&a), 0);
  auto item = [](const std::string& dev, const std::string& val, bool seq = true) {
    return "{\"deviceId\":" + dev + (seq ? ",\"seqId\":\"s\"" : "") +
           ",\"cmdInfo\":{\"cmdType\":1,\"cmdId\":2,\"reqParaList\":[{\"val\":\"" + val + "\"}]}}";
  };
  struct {
    const char* what;
    std::string json;
    int32_t result;
    std::vector<std::string> sent;
  } cases[] = {
      {"two items", "[" + item("\"a\"", "one") + "," + item("\"a\"", "two") + "]", 0, {"1:2:one"}},
      {"numeric id skipped", "[" + item("7", "x") + "," + item("\"a\"", "y") + "]", 0, {"1:2:y"}},
      {"no seqId stops", "[" + item("\"a\"", "z", false) + "," + item("\"a\"", "w") + "]", -5, {}},
      {"empty", "[]", 0, {}},
      {"not an array", "{}", ORDER_ERR_NOT_ARRAY, {}},
      {"not bound", "[" + item("\"zz\"", "q") + "]", ORDER_ERR_NOT_FOUND, {}},
      {"answered with a failure", "[" + item("\"a\"", "fail") + "]", -PACK_MATCH_ERROR, {"1:2:fail"}},
  };
  for (auto& c : cases) {
    std::vector<std::string> sent;
    order_engine_set_sdk_sender([](const int8_t* p, uint32_t n, uint32_t tag, int8_t* r) -> int32_t {
      ApiDeviceCtrlPb m;
      m.ParseFromArray(p, static_cast<int>(n));
      if (tag == SOCKET_NET_DEVICE_CTRL && m.data() == "1:2:fail") {
        ApiDeviceCtrlPb a;
        a.set_deviceid(m.deviceid());
        a.set_data("ERR:1:2:fail");
        a.set_online_state(true);
        std::string s = a.SerializeAsString();
        std::lock_guard<std::mutex> g(g_lock);
        g_values[0] += m.data() + "|";
        order_device_report_intake(reinterpret_cast<const int8_t*>(s.data()), static_cast<uint32_t>(s.size()));
        return 0;
      }
      if (tag == SOCKET_NET_DEVICE_CTRL) {
        std::lock_guard<std::mutex> g(g_lock);
        g_values[0] += m.data() + "|";
      }
      return fake_sdk(p, n, tag, r);
    });
    {
      std::lock_guard<std::mutex> g(g_lock);
      g_values[0].clear();
    }
    EXPECT_EQ(order_device_do_event(cJSON_Parse(c.json.c_str())), c.result) << c.what;
    std::string str_expect;
    for (auto& s : c.sent) str_expect += s + "|";
    std::lock_guard<std::mutex> g(g_lock);
    EXPECT_EQ(g_values[0], str_expect) << c.what;
  }
  EXPECT_EQ(order_device_do_event(nullptr), -5);
}

TEST_F(ExternalDevices, SynchronousCommandTimeoutIsClampedAndFailuresAreNoSuccess) {
  order_engine_set_clock(fake_now);
  device_bind_data_t a = net_device("a", LOOP_MODEL_PLAIN);
  ASSERT_EQ(order_bind_device(&a), 0);
  {
    std::lock_guard<std::mutex> g(g_lock);
    g_silent.insert(static_cast<uint32_t>(a.n_device_id));
  }
  auto call = std::async(std::launch::async, [] {
    std::string out;
    order_device_send(
        R"([{"deviceId":"a","seqId":"s","sync":1,"timeout":600000,"cmdInfo":{"cmdType":1,"cmdId":1,"reqParaList":[]}}])",
        out);
    return out;
  });
  ASSERT_TRUE(eventually([] {
    std::lock_guard<std::mutex> g(g_send_pack_operation_lock);
    return !send_pack_list.empty() && send_pack_list.front().b_send_state;
  }));
  g_now += 60001;  // past the clamped wait, far before the asked one
  order_engine_clock_changed();
  EXPECT_EQ(call.get(), R"({"data":[],"code":-4001,"message":"ok"})");
}

TEST_F(ExternalDevices, RoutesBindListAndUnbindWithoutShowingThePassword) {
  std::string out;
  EXPECT_EQ(order_device_bind(R"([{"devModelid":)" + std::to_string(LOOP_MODEL_PLAIN) +
                                  R"(,"deviceId":"d1","transferInfo":{"type":3,"usr":"u","password":"topsecret",)"
                                  R"("cascadeId":"2","ip":"10.2.2.2","port":8080}}])",
                              out),
            0);
  EXPECT_EQ(out, R"({"data":[{"deviceId":"d1","devModelid":)" + std::to_string(LOOP_MODEL_PLAIN) +
                     R"(}],"code":0,"message":"ok"})");
  out.clear();
  EXPECT_EQ(get_order_device_bind_info(R"({"deviceId":"d1"})", out), 0);
  EXPECT_EQ(out, R"({"data":[{"deviceId":"d1","devModelid":)" + std::to_string(LOOP_MODEL_PLAIN) +
                     R"(,"transferInfo":{"state":1,"type":3,"InterfaceId":0,"ip":"10.2.2.2","port":8080,"usr":"u",)"
                     R"("password":""}}],"code":0,"message":"ok"})");
  out.clear();
  EXPECT_EQ(get_order_device_state("", out), 0);
  EXPECT_EQ(out, R"({"data":[{"deviceId":"d1","state":1}],"code":0,"message":"ok"})");
  out.clear();
  // The last element decides the code; the save goes to the pool.
  EXPECT_EQ(order_device_unbind(R"([{"deviceId":"d1"},{"deviceId":"nope"}])", out), -1);
  EXPECT_EQ(out, R"({"data":[],"code":-1,"message":"ok"})");
  EXPECT_TRUE(device_bind_list.empty());
  EXPECT_EQ(g_monitor_list_operation_flag.load(), 1);
}

}  // namespace
