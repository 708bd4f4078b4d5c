// Vi trigger-list routes called from two threads at once while the loops
// run, with the network listeners answered by the simulated device-control
// process. Meant to run clean under the thread sanitizer too.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/device.h"
#include "interface/interface.h"
#include "kpx_central_ctrl.pb.h"
#include "mio_json.h"
#include "support/net_set_log.h"
#include "support/sim_process.h"
#include "trigger_event/threshold.h"
#include "trigger_event/trigger.h"
#include "trigger_event/vi_trigger.h"
#include "unix/unix_socket.h"

namespace {

using namespace std::chrono_literals;
using simtest::json_t;

std::string net_item(const char* p_id) {
  return std::string("{\"logicId\":\"") + p_id +
         "\",\"triggerPara\":{\"triggerPortType\":2,\"triggerPortMode\":0,\"triggerPortId\":0,"
         "\"Data\":\"AQ==\",\"isSubstr\":0,\"paraInfo\":{\"para1\":\"10.9.8.7\",\"para2\":\"7000\"}}}";
}

std::string com_item(const char* p_id) {
  return std::string("{\"logicId\":\"") + p_id +
         "\",\"triggerPara\":{\"triggerPortType\":0,\"triggerPortMode\":0,\"triggerPortId\":25601,"
         "\"Data\":\"AQ==\",\"isSubstr\":0,\"paraInfo\":{}}}";
}

// A configuration of n lists, each with one COM item, under key k.
std::string config(const std::string& str_key, int n) {
  std::string out = "{\"key\":\"" + str_key + "\",\"data\":[";
  for (int i = 0; i < n; ++i) {
    if (i) out += ",";
    out += "{\"isEnable\":1,\"triggerId\":\"" + str_key + std::to_string(i) +
           "\",\"triggeringTime\":0,\"triggerName\":\"n\",\"logicFunc\":\"c\",\"eventList\":[],"
           "\"triggerList\":[" + com_item("c") + "]}";
  }
  return out + "]}";
}

class ViTriggerOverSim : public ::testing::Test {
 protected:
  simtest::Sim sim;
  std::vector<std::thread> loops;

  void SetUp() override {
    if (!simtest::claim_link()) GTEST_SKIP() << "the link is process-wide: run this test in its own process";
    Device::get_instance()->st_mode_data.n_mode_flag = 0;  // no output hold
    sim.start_with_link();
    ASSERT_FALSE(HasFatalFailure());
    for (const char* p : {"/userdata/iot/conf/trigger", "/userdata/iot/conf/event", "/userdata/iot/conf/device"})
      std::filesystem::create_directories(sim.root + p);
    std::this_thread::sleep_for(1200ms);  // the receive threads pick up their channels
    before_rules();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(Trigger::init(), 0);
    trigger_list_start_init();
    loops.emplace_back(do_conditional_event_process);
    loops.emplace_back(trigger_value_update_process);
    loops.emplace_back(peripheral_trigger_value_update_process);
    loops.emplace_back(time_trigger_event);
  }

  // Set-up between the link and the rules' start.
  virtual void before_rules() {}

  void TearDown() override {
    if (sim.pid > 0) {
      std::string r;
      Trigger::reset();
      Device::set_trigger_list_clear("", r);
    }
    conditional_loops_stop();
    for (std::thread& t : loops)
      if (t.joinable()) t.join();
    sim.remove_root();
  }

  std::string file() const {
    std::ifstream in(sim.root + VI_TRIGGER_FILE_PATH);
    if (!in) return "";
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(ViTriggerOverSim, CreatesAndClearsFromTwoThreadsLeaveOneWholeConfiguration) {
  auto worker = [](const std::string& str_key, int n) {
    for (int i = 0; i < 100; ++i) {
      std::string r;
      Device::trigger_list_create(config(str_key, n), r);
      if (i % 3 == 2) Device::set_trigger_list_clear("", r);
    }
  };
  std::thread a(worker, "a", 2), b(worker, "b", 3);
  a.join();
  b.join();
  mio_json* p_dump = mio_json_parse(vi_trigger_dump().c_str());
  ASSERT_NE(p_dump, nullptr);
  const std::string str_key = mio_json_getobjectitemstr(p_dump, "key");
  const int n_lists = mio_json_getarraysize(mio_json_getobjectitem(p_dump, "lists"));
  const int n_index = mio_json_getarraysize(mio_json_getobjectitem(p_dump, "index"));
  mio_json_delete(p_dump);
  const std::string str_file = file();
  if (str_key.empty()) {
    EXPECT_EQ(n_lists, 0);
    EXPECT_EQ(n_index, 0);
    EXPECT_EQ(str_file, "");
  } else {
    const int n_want = str_key == "a" ? 2 : 3;
    EXPECT_EQ(n_lists, n_want);
    EXPECT_EQ(n_index, n_want);
    mio_json* p_file = mio_json_parse(str_file.c_str());
    ASSERT_NE(p_file, nullptr);
    EXPECT_STREQ(mio_json_getobjectitemstr(p_file, "key"), str_key.c_str());
    EXPECT_EQ(mio_json_getarraysize(mio_json_getobjectitem(p_file, "data")), n_want);
    mio_json_delete(p_file);
  }
}

TEST_F(ViTriggerOverSim, TriggerDeleteBesideViCreateOnTheSameListenerLeavesItOpen) {
  std::string reply;
  Trigger::create_trigger(
      R"([{"triggerPara":{"triggerPortType":2,"triggerPortMode":0,"paraInfo":{"para1":"10.9.8.7","para2":"7000"}}}])",
      reply);
  ASSERT_NE(reply.find("\"triggerId\":0"), std::string::npos) << reply;
  sim.must("{\"cmd\":\"set_reply\",\"code\":" + std::to_string(SOCKET_NET_SET) + ",\"delay_ms\":500}");
  std::thread del([] {
    std::string out;
    Trigger::delete_trigger(R"([{"triggerId":0}])", out);
  });
  std::thread create([] {
    std::string out;
    Device::trigger_list_create(std::string("{\"key\":\"k\",\"data\":[{\"isEnable\":1,\"triggerId\":\"n\","
                                            "\"triggeringTime\":0,\"triggerName\":\"n\",\"logicFunc\":\"n1\","
                                            "\"eventList\":[],\"triggerList\":[") +
                                    net_item("n1") + "]}]}",
                                out);
  });
  del.join();
  create.join();
  ApiNetInfoPb msg;
  ASSERT_TRUE(simtest::last_net_set(sim, &msg));
  EXPECT_EQ(msg.ipaddr(), "10.9.8.7");
  EXPECT_TRUE(msg.enable());
}

// The own unit's ports (100), loaded from the factory defaults.
class ViTriggerPortsOverSim : public ViTriggerOverSim {
 protected:
  void before_rules() override {
    namespace fs = std::filesystem;
    Device* p_dev = Device::get_instance();
    pthread_mutex_init(&p_dev->st_subcard_info_lock, nullptr);
    const std::string str_defaults = "/usr/process/etc/pexol7100/default";
    fs::create_directories(sim.root + str_defaults);
    fs::create_directories(sim.root + "/userdata/iot/conf/interface");
    for (const auto& e : fs::directory_iterator(std::string(CTRLHUB_SOURCE_DIR) + "/tools/board_root/fixtures" +
                                                str_defaults))
      fs::copy_file(e.path(), sim.root + str_defaults + "/" + e.path().filename().string(),
                    fs::copy_options::overwrite_existing);
    p_dev->st_device_info.n_slot = 100;
    p_dev->st_device_info.n_modelid = 29214;
    p_dev->subcard_info.clear();
    ASSERT_EQ(Interface::interface_init(), 0);
  }

  void TearDown() override {
    if (sim.pid > 0) {
      Interface::matrixplan_file_reset_config(0xFFFFFFFFu);
      Interface::interface_reset_config(0xFFFFFFFFu, 0xFFFFFFFFu);
      Interface* p_intf = Interface::get_instance();
      std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
      mio_json_delete(p_intf->ir_learn_info.ir_file.p_json);
      p_intf->ir_learn_info.ir_file.p_json = nullptr;
    }
    ViTriggerOverSim::TearDown();
  }
};

int frame_count(const simtest::Sim& sim, uint32_t n_code) {
  json_t seen = sim.entries(n_code);
  return seen.ok() ? cJSON_GetArraySize(seen.get("entries")) : -1;
}

// The list's IO and COM actions wait 1 s each for the SDK while IO reports
// of the port come every 20 ms: every run the list starts completes.
TEST_F(ViTriggerPortsOverSim, IoFiredListCompletesEveryRunUnderIoReports) {
  constexpr uint32_t kPort = 100u * 256 + 1;  // IO1 and COM1
  const std::string str_list =
      "{\"key\":\"k\",\"data\":[{\"isEnable\":1,\"triggerId\":\"io\",\"triggeringTime\":2,"
      "\"triggerName\":\"n\",\"logicFunc\":\"i\",\"eventList\":["
      "{\"eventName\":\"lamp\",\"eventPara\":{\"type\":1,\"portId\":" + std::to_string(kPort) +
      ",\"portMode\":1}},"
      "{\"eventName\":\"say\",\"eventPara\":{\"type\":0,\"portId\":" + std::to_string(kPort) +
      ",\"portMode\":0,\"dataType\":0,\"eventData\":\"aGk=\"}}],"
      "\"triggerList\":[{\"logicId\":\"i\",\"triggerPara\":{\"triggerPortType\":1,\"triggerPortMode\":2,"
      "\"triggerPortId\":" + std::to_string(kPort) + ",\"Data\":\"\",\"isSubstr\":0,\"paraInfo\":{}}}]}]}";
  std::string reply;
  Device::trigger_list_create(str_list, reply);
  ASSERT_NE(reply.find("\"code\":0"), std::string::npos) << reply;
  for (uint32_t n_code : {static_cast<uint32_t>(SOCKET_IO_SET), static_cast<uint32_t>(SOCKET_UART_SEND)})
    sim.must("{\"cmd\":\"set_reply\",\"code\":" + std::to_string(n_code) + ",\"delay_ms\":1000}");
  sim.must("{\"cmd\":\"clear_log\"}");

  const auto t_end = std::chrono::steady_clock::now() + 10s;
  for (int i = 0; std::chrono::steady_clock::now() < t_end; ++i) {
    ApiIoStatePb st_msg;
    st_msg.mutable_interface()->set_slot(100);
    st_msg.mutable_interface()->set_connector(1);
    st_msg.set_state(static_cast<IoStateEnum>(i % 2));
    std::string str_data;
    st_msg.SerializeToString(&str_data);
    std::vector<int8_t> v_data(str_data.begin(), str_data.end());
    Interface::io_state_change(v_data.data(), static_cast<uint32_t>(v_data.size()));
    std::this_thread::sleep_for(20ms);
  }
  // Each run sends its IO frame, then its COM frame: every run started has
  // ended once the counts agree and stay.
  int n_io = 0, n_com = -1;
  for (int n_same = 0, n_wait = 0; n_same < 3 && n_wait < 40; ++n_wait) {
    std::this_thread::sleep_for(1s);
    const int n_io_now = frame_count(sim, SOCKET_IO_SET);
    const int n_com_now = frame_count(sim, SOCKET_UART_SEND);
    n_same = (n_io_now == n_com_now && n_io_now == n_io) ? n_same + 1 : 0;
    n_io = n_io_now;
    n_com = n_com_now;
  }
  EXPECT_GE(n_io, 3);
  EXPECT_EQ(n_io, n_com);
}

}  // namespace
