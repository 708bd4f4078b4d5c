// Link state of the network adapters from a sysfs fixture and the mdio and
// iw stand-ins; the HDMI output's HDCP switch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "board_test.h"
#include "fake_nodes.h"
#include "hal_ethlink.h"
#include "log_sink.h"

using bkfake::board_file_text;
using bkfake::Fakes;
using bkfake::Log_recorder;
using bkfake::put_board_file;

namespace {

const std::string kState = "/usr/process/stand-in";

class Ethlink : public bkfake::Board_test {
 protected:
  void SetUp() override {
    Board_test::SetUp();
    ASSERT_TRUE(bkfake::lay_out_board_tools());
    std::filesystem::remove_all(root("/sys/class/net"));
    adapter("eth0", "../../devices/platform/fe2a0000.ethernet/net/eth0", "up", "1");
    adapter("eth10", "../../devices/platform/fe010000.ethernet/net/eth10", "up", "0");
    adapter("eth1", "../../devices/platform/fe2a0000.ethernet/net/eth1", "down", "0");
    adapter("usb0", "../../devices/platform/ffe00000.usb/net/usb0", "up", "1");
    adapter("bond0", "../../devices/virtual/net/bond0", "up", "1");
    adapter("wlan0", "../../devices/platform/wifi/net/wlan0", "up", "1");
  }
  static std::string root(const std::string& p) { return Fakes::get().root() + p; }
  // an adapter: its folder with operstate and carrier, linked from /sys/class/net
  static void adapter(const std::string& name, const std::string& target, const std::string& oper,
                      const std::string& carrier) {
    std::string dev = "/sys/" + target.substr(6);
    put_board_file(dev + "/operstate", oper + "\n");
    put_board_file(dev + "/carrier", carrier + "\n");
    std::filesystem::create_directories(root("/sys/class/net"));
    ASSERT_EQ(symlink(target.c_str(), root("/sys/class/net/" + name).c_str()), 0);
  }
  static std::string calls() { return board_file_text(kState + "/calls.log"); }
};

TEST_F(Ethlink, TwoBitSummaryOfEth0AndEth10) {
  uint16_t v = 9;
  EXPECT_EQ(hal_get_ethlink_status(&v), 0);
  EXPECT_EQ(v, 1);
  put_board_file("/sys/devices/platform/fe010000.ethernet/net/eth10/carrier", "1\n");
  EXPECT_EQ(operation_get_ethlink(&v), 0);
  EXPECT_EQ(v, 3);
  std::filesystem::remove(root("/sys/devices/platform/fe010000.ethernet/net/eth10/carrier"));
  EXPECT_EQ(hal_get_ethlink_status(&v), -35);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "popen failed!!"));
  EXPECT_EQ(v, 3);
}

TEST_F(Ethlink, ByNameThroughTheAdapterTable) {
  struct {
    const char* name;
    int want;
    int status;  // -1: left as it was
  } cases[] = {
      {"eth0", 0, 1},     // table entry, operstate up, carrier 1
      {"eth10", 0, 0},    // the second entry, carrier 0
      {"bond0", 0, 1},    // no table look-up
      {"eth1", -6, -1},   // also matches eth10
      {"usb0", -6, -1},   // a link target in no entry: no method
      {"eth9", -6, -1},
      {"../net/eth0", -6, -1},
  };
  for (const auto& c : cases) {
    uint8_t s = 77;
    EXPECT_EQ(hal_get_ethlink_status_byname(c.name, &s), c.want) << c.name;
    EXPECT_EQ(s, c.status < 0 ? 77 : c.status) << c.name;
  }
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "can not find adapter in config list!"));
  uint8_t s = 77;
  EXPECT_EQ(hal_get_ethlink_status_byname(nullptr, &s), -22);
  // operstate not up: the status is not written
  put_board_file("/sys/devices/platform/fe2a0000.ethernet/net/eth0/operstate", "down\n");
  EXPECT_EQ(hal_get_ethlink_status_byname("eth0", &s), 0);
  EXPECT_EQ(s, 77);
  EXPECT_EQ(calls(), "");  // no tool ran for any of these
}

TEST_F(Ethlink, PhyAndFileMethodsAndTheWirelessAdapter) {
  board_ethlink_info saved = board_ethlink_info_list[0];
  board_ethlink_info_list[0].method = ETHLINK_BY_PHY;
  board_ethlink_info_list[0].phy_addr = 3;
  put_board_file(kState + "/answers/mdio.out", "0x7c0d\n");
  uint8_t s = 0;
  EXPECT_EQ(hal_get_ethlink_status_byname("eth0", &s), 0);
  EXPECT_EQ(s, 2);
  EXPECT_EQ(calls(), "mdio eth0 3 0x1f 0x0df0\nmdio eth0 3 0x10\n");
  put_board_file(kState + "/answers/mdio.out", "0x6c0d\n");
  EXPECT_EQ(hal_get_ethlink_status_byname("eth0", &s), 0);
  EXPECT_EQ(s, 1);
  put_board_file("/sys/devices/platform/fe2a0000.ethernet/net/eth0/carrier", "0\n");
  EXPECT_EQ(hal_get_ethlink_status_byname("eth0", &s), 0);
  EXPECT_EQ(s, 0);

  board_ethlink_info_list[0].method = ETHLINK_BY_FILE;
  snprintf(board_ethlink_info_list[0].file, sizeof board_ethlink_info_list[0].file, "/tmp/link_state");
  put_board_file("/tmp/link_state", "1\n");
  EXPECT_EQ(hal_get_ethlink_status_byname("eth0", &s), 0);
  EXPECT_EQ(s, 1);
  board_ethlink_info_list[0].method = ETHLINK_NONE;
  s = 55;
  EXPECT_EQ(hal_get_ethlink_status_byname("eth0", &s), 0);
  EXPECT_EQ(s, 55);
  board_ethlink_info_list[0] = saved;

  EXPECT_EQ(hal_get_ethlink_status_byname("wlan0", &s), 0);
  EXPECT_EQ(s, 0);
  put_board_file(kState + "/answers/iw.out", "Connected to 11:22:33:44:55:66 (on wlan0)\n\tSSID: x\n");
  EXPECT_EQ(hal_get_ethlink_status_byname("wlan0", &s), 0);
  EXPECT_EQ(s, 1);
  EXPECT_NE(calls().find("iw dev wlan0 link\n"), std::string::npos);
}

TEST_F(Ethlink, HdmiOutputHdcpSwitch) {
  const std::string enable = "/sys/devices/virtual/misc/hdmi_hdcp1x/enable";
  put_board_file(enable, "");
  EXPECT_EQ(hal_armhdmi_out_set_hdcp(0, 1), 0);
  EXPECT_EQ(board_file_text(enable), "1");
  EXPECT_EQ(hal_armhdmi_out_set_hdcp(1, 1), -1);
  EXPECT_EQ(hal_armhdmi_out_set_hdcp(0, 2), -1);
  arm_video_out out = {0, 0};
  EXPECT_EQ(hal_arm_video_out_init(&out), 0);
  EXPECT_EQ(hal_arm_video_out_set_hdcp(&out, 0), 0);
  EXPECT_EQ(board_file_text(enable), "0");
  arm_video_out other = {1, 0};
  EXPECT_EQ(hal_arm_video_out_set_hdcp(&other, 1), -1);
  EXPECT_EQ(hal_arm_video_out_set_hdcp(nullptr, 1), -1);
  EXPECT_EQ(hal_arm_video_out_init(nullptr), -1);
  EXPECT_EQ(hal_arm_video_out_deinit(&out), 0);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "[HAL]error: para arm_video_out is NULL!"));
}

}  // namespace
