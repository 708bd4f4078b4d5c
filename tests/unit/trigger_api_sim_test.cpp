// Trigger routes called from two threads at once while the rules' loops
// run, with the network listeners answered by the simulated device-control
// process. Meant to run clean under the thread sanitizer too.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "device/device.h"
#include "kpx_central_ctrl.pb.h"
#include "kpx_public.pb.h"
#include "mio_json.h"
#include "support/net_set_log.h"
#include "support/sim_process.h"
#include "trigger_event/threshold.h"
#include "trigger_event/trigger.h"
#include "unix/unix_socket.h"

namespace {

using namespace std::chrono_literals;
using simtest::json_t;

// "AQ==" decodes to the single byte 0x01, so every entry built here is the same COM trigger apart
// from "n". No "triggerId" is sent, which leaves the choice of id to the create route.
std::string com_trigger(int n) {
  return "[{\"triggerPara\":{\"triggerPortType\":0,\"triggerPortId\":25601,\"Data\":\"AQ==\"},\"n\":" +
         std::to_string(n) + "}]";
}

// p_id_member is pasted in front of "triggerPara" as it stands, so it must be empty or a whole
// member with its trailing comma. The address and port are fixed: two calls describe two triggers
// on one listener.
std::string net_trigger(const char* p_id_member) {
  return std::string("[{") + p_id_member +
         "\"triggerPara\":{\"triggerPortType\":2,\"triggerPortMode\":0,"
         "\"paraInfo\":{\"para1\":\"10.9.8.7\",\"para2\":\"7000\"}}}]";
}

class TriggerApiOverSim : public ::testing::Test {
 protected:
  simtest::Sim sim;
  std::thread runner, evaluator;

  void SetUp() override {
    // A skip ends SetUp but TearDown still runs, which is why TearDown checks sim.pid and
    // joinable() before it acts.
    if (!simtest::claim_link()) GTEST_SKIP() << "the link is process-wide: run this test in its own process";
    Device::get_instance()->st_mode_data.n_mode_flag = 0;  // no output hold
    sim.start_with_link();
    // A fatal assertion inside start_with_link returns from that function only; this check stops
    // SetUp as well.
    ASSERT_FALSE(HasFatalFailure());
    for (const char* p : {"/userdata/iot/conf/trigger", "/userdata/iot/conf/event", "/userdata/iot/conf/device"})
      std::filesystem::create_directories(sim.root + p);
    std::this_thread::sleep_for(1200ms);  // the receive threads pick up their channels
    ASSERT_EQ(Trigger::init(), 0);
    threshold_value_start_init();
    runner = std::thread(do_conditional_event_process);
    evaluator = std::thread(conditional_trigger_value_update_process);
  }

  void TearDown() override {
    if (sim.pid > 0) {
      std::string r;
      // Has to come before remove_root, because a reset also rewrites the trigger, event and
      // timeline files under the root.
      Trigger::reset();  // frees the stored entries
      Device::set_threshold_clear("", r);
    }
    // The stop goes before the joins, which wait until both loops have returned. A std::thread
    // destroyed while still joinable would terminate the process.
    conditional_loops_stop();
    if (runner.joinable()) runner.join();
    if (evaluator.joinable()) evaluator.join();
    sim.remove_root();
  }

  std::string file(const char* p_sys) const {
    std::ifstream in(sim.root + p_sys);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(TriggerApiOverSim, ConcurrentCreatesDrawDistinctIds) {
  // A threshold rule set alongside, so the evaluation loop has work.
  std::string r;
  Device::order_device_threshold_value_set(
      R"({"key":"k","data":[{"isEnable":1,"triggerId":"x","triggeringTime":0,"triggerName":"x",)"
      R"("logicFunc":"1","eventList":[{"eventPara":{"type":7}}],"thresholdInfo":[]}]})",
      r);
  auto creator = [](int base) {
    for (int i = 0; i < 200; ++i) {
      std::string reply;
      Trigger::create_trigger(com_trigger(base + i), reply);
    }
  };
  // The bases keep "n" apart, 0 to 199 and 1000 to 1199, while both threads draw from the same id
  // list.
  std::thread a(creator, 0), b(creator, 1000);
  a.join();
  b.join();
  mio_json* p_file = mio_json_parse(file(TRIGGER_FILE_PATH).c_str());
  ASSERT_NE(p_file, nullptr);
  EXPECT_EQ(mio_json_getarraysize(p_file), 400);
  std::set<int> ids;
  for (int i = 0; i < mio_json_getarraysize(p_file); ++i)
    ids.insert(mio_json_getobjectitemint(mio_json_getarrayitem(p_file, i), "triggerId"));
  mio_json_delete(p_file);
  // A duplicate id would shrink the set below the 400 array entries. With 400 distinct values,
  // lowest 0 and highest 399, the ids are exactly 0 to 399 without a gap.
  EXPECT_EQ(ids.size(), 400u);
  EXPECT_EQ(*ids.begin(), 0);
  EXPECT_EQ(*ids.rbegin(), 399);
}

// The edit turns trigger 0 into a COM trigger while the create adds another user of its listener.
// In either order one network trigger remains, so the last listener request must be an enabling
// one.
TEST_F(TriggerApiOverSim, EditBesideCreateOnTheSameListenerLeavesItOpen) {
  std::string reply;
  Trigger::create_trigger(net_trigger(""), reply);  // trigger 0, listener open
  ASSERT_NE(reply.find("\"triggerId\":0"), std::string::npos) << reply;
  // Set only after the first create, so the 500 ms delay holds up just the two racing calls and
  // makes them overlap.
  sim.must("{\"cmd\":\"set_reply\",\"code\":" + std::to_string(SOCKET_NET_SET) + ",\"delay_ms\":500}");
  std::thread edit([] {
    std::string out;
    Trigger::set_trigger(
        R"([{"triggerId":0,"triggerPara":{"triggerPortType":0,"triggerPortId":25601,"Data":"AQ=="}}])", out);
  });
  std::thread create([] {
    std::string out;
    Trigger::create_trigger(net_trigger(""), out);
  });
  edit.join();
  create.join();
  ApiNetInfoPb msg;
  ASSERT_TRUE(simtest::last_net_set(sim, &msg));
  EXPECT_EQ(msg.ipaddr(), "10.9.8.7");
  EXPECT_TRUE(msg.enable());
}

}  // namespace
