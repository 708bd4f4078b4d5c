// Restart of the unit, as the simulated device-control process receives it
// over the real SDK link.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "device/device.h"
#include "support/sim_process.h"
#include "unix/unix_socket.h"

namespace {

using namespace std::chrono_literals;
using simtest::json_t;
using simtest::num;
using simtest::str;

class DeviceReboot : public ::testing::Test {
 protected:
  simtest::Sim sim;

  void SetUp() override {
    if (!simtest::claim_link()) GTEST_SKIP() << "the link is process-wide: run this test in its own process";
    Device::get_instance()->st_mode_data.n_mode_flag = 0;
    sim.start_with_link();
    ASSERT_FALSE(HasFatalFailure());
  }
  void TearDown() override { sim.remove_root(); }
};

TEST_F(DeviceReboot, OnlyTypeOneAsksTheProcessToRestartInFiveSeconds) {
  sim.must("{\"cmd\":\"clear_log\"}");
  for (int type : {0, -1, 2}) EXPECT_EQ(Device::device_reboot(type), 0) << type;
  EXPECT_EQ(Device::device_reboot(1), 0);

  json_t seen = sim.entries(SOCKET_DEVICE_SHUDTOWN, 1, 10000, true);
  ASSERT_TRUE(seen.ok()) << seen.text();
  cJSON* e = cJSON_GetArrayItem(seen.get("entries"), 0);
  EXPECT_EQ(str(e, "data"), "1005");  // {REBOOT, 5}: mode 0 is not written
  EXPECT_EQ(num(e, "len"), 42);
  EXPECT_EQ(str(e, "role"), "event");  // one-way: an event channel, not the main one
  EXPECT_EQ(str(e, "msg_name"), "ApiDeviceSetShutdownPb");
  cJSON* msg = cJSON_GetObjectItem(e, "msg");
  EXPECT_EQ(num(msg, "time"), 5);
  cJSON* mode = cJSON_GetObjectItem(msg, "mode");
  EXPECT_TRUE(mode == nullptr || (cJSON_IsString(mode) && std::string(mode->valuestring) == "REBOOT"));

  // The other types sent nothing at all.
  json_t all = sim.entries();
  std::vector<int> codes;
  cJSON* it;
  cJSON_ArrayForEach(it, all.get("entries")) {
    if (num(it, "code") != SOCKET_DEVICE_HEARTBEAT) codes.push_back(num(it, "code"));
  }
  EXPECT_EQ(codes, std::vector<int>{SOCKET_DEVICE_SHUDTOWN});
}

}  // namespace
