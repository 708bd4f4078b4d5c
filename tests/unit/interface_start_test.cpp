// Port start-up and the output hold: the start-up push is sent whatever the
// three redundancy mode bytes hold, and leaves them as they were. No SDK
// link is up here, so a request that is sent fails with the short-send code
// while a held one reports success without sending.
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "board_root.h"
#include "device/device.h"
#include "interface/interface.h"
#include "support/sim_process.h"
#include "unix/unix_socket.h"

namespace fs = std::filesystem;

namespace {

// Device start-up initialises the sub-card lock; these tests skip it.
void subcard_lock_ready() {
  static bool b_ready = false;
  if (!b_ready) pthread_mutex_init(&Device::get_instance()->st_subcard_info_lock, nullptr);
  b_ready = true;
}

struct mode_bytes_t {
  uint8_t n_mode_flag;
  uint8_t n_device_mode;
  uint8_t n_current_real_mode;
};

class InterfaceStart : public ::testing::TestWithParam<mode_bytes_t> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ctrlhub_istart_XXXXXX";
    root_ = mkdtemp(tmpl);
    setenv("CTRLHUB_BOARD_ROOT", root_.c_str(), 1);
    board_root_reload();
    fs::create_directories(root_ + "/userdata/iot/conf/interface");
    fs::create_directories(root_ + "/usr/process/etc/pexol7100/default");
    // Own board: one relay only, so the push's result is the relay's.
    std::ofstream(root_ + "/userdata/iot/conf/interface/interface_100_29214.json")
        << R"({"relay_info":[{"connector":1,"state":1,"mode":0}]})";
    Device* p_dev = Device::get_instance();
    subcard_lock_ready();
    p_dev->st_device_info.n_slot = 100;
    p_dev->st_device_info.n_modelid = 29214;
    p_dev->subcard_info.clear();
  }
  void TearDown() override {
    Interface::interface_offline(100, 29214);
    Device::get_instance()->st_mode_data.n_mode_flag = 0;
    Device::get_instance()->st_mode_data.n_device_mode = 0;
    Device::get_instance()->st_mode_data.n_current_real_mode = 0;
    unsetenv("CTRLHUB_BOARD_ROOT");
    board_root_reload();
    fs::remove_all(root_);
  }
  std::string root_;
};

TEST_P(InterfaceStart, PushPassesTheHoldAndLeavesTheModeBytes) {
  const mode_bytes_t st_in = GetParam();
  device_mode_data_t& st_mode = Device::get_instance()->st_mode_data;
  st_mode.n_mode_flag = st_in.n_mode_flag;
  st_mode.n_device_mode = st_in.n_device_mode;
  st_mode.n_current_real_mode = st_in.n_current_real_mode;

  EXPECT_EQ(Interface::interface_init_form_json(), SDK_RESULT_SEND_ERR);

  EXPECT_EQ(st_mode.n_mode_flag.load(), st_in.n_mode_flag);
  EXPECT_EQ(st_mode.n_device_mode.load(), st_in.n_device_mode);
  EXPECT_EQ(st_mode.n_current_real_mode.load(), st_in.n_current_real_mode);
  Interface* p_intf = Interface::get_instance();
  ASSERT_EQ(p_intf->interface_info.size(), 1u);
  EXPECT_EQ(p_intf->interface_info[0].n_slot_id, 100u);

  // Outside the push the hold is what the bytes say.
  int8_t arr_reply[SDK_FRAME_DATA_MAX];
  const bool b_backup = st_in.n_mode_flag == 1 && st_in.n_device_mode == 1 && st_in.n_current_real_mode == 1;
  EXPECT_EQ(send_to_sdk_sync(nullptr, 0, SOCKET_RELAY_SET, arr_reply), b_backup ? 0 : SDK_RESULT_SEND_ERR);
}

INSTANTIATE_TEST_SUITE_P(ModeBytes, InterfaceStart,
                         ::testing::Values(mode_bytes_t{1, 1, 1}, mode_bytes_t{0, 0, 0}, mode_bytes_t{1, 0, 0}));

TEST(InterfaceStartFiles, OwnBoardWithoutAnyPortFileGetsNoRecordAndLeavesTheBytes) {
  char tmpl[] = "/tmp/ctrlhub_istart_XXXXXX";
  std::string root = mkdtemp(tmpl);
  setenv("CTRLHUB_BOARD_ROOT", root.c_str(), 1);
  board_root_reload();
  Device* p_dev = Device::get_instance();
  subcard_lock_ready();
  p_dev->st_device_info.n_slot = 100;
  p_dev->st_device_info.n_modelid = 29214;
  p_dev->st_mode_data.n_mode_flag = 1;
  p_dev->st_mode_data.n_device_mode = 1;
  p_dev->st_mode_data.n_current_real_mode = 1;
  EXPECT_EQ(Interface::interface_init_form_json(), -3);
  EXPECT_TRUE(Interface::get_instance()->interface_info.empty());
  // The hold stays on until the redundancy start-up decides.
  EXPECT_EQ(p_dev->st_mode_data.n_current_real_mode.load(), 1);
  p_dev->st_mode_data.n_mode_flag = 0;
  p_dev->st_mode_data.n_device_mode = 0;
  p_dev->st_mode_data.n_current_real_mode = 0;
  unsetenv("CTRLHUB_BOARD_ROOT");
  board_root_reload();
  fs::remove_all(root);
}

// A second start-up replaces the learn entry; the one it replaces must be
// freed (under the address sanitizer the leak check finds it at once).
TEST(InterfaceStartFiles, RepeatedLearnEntryStartUpFreesTheEntryItReplaces) {
  Interface* p_intf = Interface::get_instance();
  // No pointer to the first entry is kept here: the leak check would see it.
  ASSERT_EQ(Interface::ir_learn_json_init(), 0);
  ASSERT_NE(p_intf->ir_learn_info.ir_file.p_json, nullptr);
  ASSERT_EQ(Interface::ir_learn_json_init(), 0);
  ASSERT_NE(p_intf->ir_learn_info.ir_file.p_json, nullptr);
  EXPECT_EQ(p_intf->ir_learn_info.e_state, CH_IDLE_STATE);
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the replaced learn entry leaked";
#endif
}

// The connector query against the simulated device-control process: one
// request for the connector, its result handed back. Last in this file: it
// brings the link up, which the tests above must not have.
TEST(ConnectorQuery, AsksForOneConnectorAndGivesTheRequestsResult) {
  if (!simtest::claim_link()) GTEST_SKIP() << "the link is process-wide: run this test in its own process";
  simtest::Sim sim;
  Device::get_instance()->st_mode_data.n_mode_flag = 0;
  sim.start_with_link();
  ASSERT_FALSE(HasFatalFailure());
  const std::string str_code = std::to_string(SOCKET_INTERFACE_GET_CONNECTOR_INFO);
  struct case_t {
    const char* p_reply;  // the set_reply arguments
    int32_t n_want;
  } cases[] = {
      {"\"data\":\"0a0408011003\"", 6},  // a reply of six bytes
      {"\"err\":-7", -7},                  // the SDK's refusal
      {"\"data\":\"\"", 0},              // an empty reply
  };
  for (const case_t& c : cases) {
    sim.must("{\"cmd\":\"set_reply\",\"once\":true,\"code\":" + str_code + "," + c.p_reply + "}");
    EXPECT_EQ(Interface::get_connector_info_form_sdk(1, 3), c.n_want) << c.p_reply;
  }
  simtest::json_t seen = sim.entries(SOCKET_INTERFACE_GET_CONNECTOR_INFO, 3);
  ASSERT_TRUE(seen.ok());
  cJSON* p_entry;
  int n_seen = 0;
  cJSON_ArrayForEach(p_entry, seen.get("entries")) {
    EXPECT_EQ(simtest::str(p_entry, "data"), "08011003");  // slot 1, connector 3
    n_seen++;
  }
  EXPECT_EQ(n_seen, 3);
  sim.remove_root();
}

}  // namespace
