// Device state kept from the SDK's reports: network port, link, and the
// upgrade progress record condensed from the upgrade reports.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "board_root.h"
#include "device/device.h"
#include "device/device_upgrade.h"
#include "kpx_device.pb.h"
#include "mio_json.h"

namespace {

class BoardRoot {
 public:
  BoardRoot() {
    char arr_tmpl[] = "/tmp/chdevXXXXXX";
    root_ = mkdtemp(arr_tmpl);
    const char* p_old = getenv("CTRLHUB_BOARD_ROOT");
    if (p_old) old_ = p_old, had_ = true;
    setenv("CTRLHUB_BOARD_ROOT", root_.c_str(), 1);
    board_root_reload();
    for (const char* p_dir : {"/userdata/iot/conf/device", "/userdata/iot/file"}) {
      std::string str_path = root_ + p_dir;
      for (size_t n = 1; n <= str_path.size(); n++) {
        if (n == str_path.size() || str_path[n] == '/') mkdir(str_path.substr(0, n).c_str(), 0755);
      }
    }
  }
  ~BoardRoot() {
    if (had_) {
      setenv("CTRLHUB_BOARD_ROOT", old_.c_str(), 1);
    } else {
      unsetenv("CTRLHUB_BOARD_ROOT");
    }
    board_root_reload();
    std::string str_rm = "rm -rf '" + root_ + "'";
    if (system(str_rm.c_str()) != 0) perror("rm");
  }
  std::string path(const char* p_abs) const { return root_ + p_abs; }

 private:
  std::string root_;
  std::string old_;
  bool had_ = false;
};

std::string net_report(const std::vector<std::string>& arr_ips) {
  GetDeviceNetInfo st_info;
  for (const std::string& str_ip : arr_ips) {
    ApiDeviceGetNetInfoPb* p_entry = st_info.add_arr();
    p_entry->mutable_netinfo()->set_ipaddr(str_ip);
    p_entry->mutable_netinfo()->set_netmask("255.255.0.0");
    p_entry->mutable_netinfo()->set_gateway("10.0.0.1");
    p_entry->mutable_netinfo()->set_mac("aa:bb");
    p_entry->mutable_netinfo()->set_dhcp(true);
  }
  return st_info.SerializeAsString();
}

std::string link_report(uint32_t n_connector, bool b_state) {
  ApiDeviceLinkInfoPb st_link;
  st_link.mutable_arr()->mutable_interface()->set_slot(100);
  st_link.mutable_arr()->mutable_interface()->set_connector(n_connector);
  st_link.mutable_arr()->set_state(b_state);
  return st_link.SerializeAsString();
}

int32_t feed(int32_t (*p_fn)(int8_t*, uint32_t), std::string str_data) {
  return p_fn(reinterpret_cast<int8_t*>(&str_data[0]), static_cast<uint32_t>(str_data.size()));
}

class NetReports : public ::testing::Test {
 protected:
  void SetUp() override {
    Device* p_dev = Device::get_instance();
    saved_ = p_dev->st_ethinfo;
    net_info_t st_rec;
    st_rec.n_slot = 100;
    st_rec.n_id = 0;
    st_rec.n_link_state = 1;
    st_rec.ip = "192.168.0.10";
    st_rec.netmask = "255.255.255.0";
    st_rec.gateway = "192.168.0.1";
    st_rec.arr_mac = "00:11";
    st_rec.interfacetype = 25;
    p_dev->st_ethinfo = {st_rec};
  }
  void TearDown() override { Device::get_instance()->st_ethinfo = saved_; }
  const net_info_t& port() const { return Device::get_instance()->st_ethinfo.at(0); }
  std::vector<net_info_t> saved_;
};

TEST_F(NetReports, SettingsReportReplacesAddressesButNotLinkState) {
  Device::get_instance()->st_ethinfo[0].n_link_state = 0;
  EXPECT_EQ(0, feed(Device::deivce_net_change, net_report({"10.1.2.3", "10.9.9.9"})));
  EXPECT_EQ("10.1.2.3", port().ip);  // the first entry only
  EXPECT_EQ("255.255.0.0", port().netmask);
  EXPECT_EQ("10.0.0.1", port().gateway);
  EXPECT_EQ("aa:bb", port().arr_mac);
  EXPECT_EQ(1u, port().dhcp);
  EXPECT_EQ(0u, port().n_link_state);
}

TEST_F(NetReports, SettingsReportWithoutEntryChangesNothing) {
  EXPECT_EQ(0, feed(Device::deivce_net_change, net_report({})));
  EXPECT_EQ("192.168.0.10", port().ip);
  EXPECT_EQ("255.255.255.0", port().netmask);
  EXPECT_EQ("00:11", port().arr_mac);
  EXPECT_EQ(0u, port().dhcp);
}

TEST_F(NetReports, ReportsWithoutPortRecordAreIgnored) {
  Device::get_instance()->st_ethinfo.clear();
  EXPECT_EQ(0, feed(Device::deivce_net_change, net_report({"10.1.2.3"})));
  EXPECT_EQ(0, feed(Device::deivce_net_link_change, link_report(0, false)));
  EXPECT_TRUE(Device::get_instance()->st_ethinfo.empty());
}

TEST_F(NetReports, LinkReportCountsOnlyForConnectorZero) {
  struct {
    uint32_t n_connector;
    bool b_state;
    uint32_t n_before;
    uint32_t n_after;
  } arr_cases[] = {{0, false, 1, 0}, {0, true, 0, 1}, {1, true, 0, 0}, {1, false, 1, 1}};
  for (const auto& c : arr_cases) {
    Device::get_instance()->st_ethinfo[0].n_link_state = c.n_before;
    EXPECT_EQ(0, feed(Device::deivce_net_link_change, link_report(c.n_connector, c.b_state)));
    EXPECT_EQ(c.n_after, port().n_link_state) << "connector " << c.n_connector;
  }
}

// ---- upgrade progress ----

struct Part {
  int status;
  int id;
  int rate;
};
struct Card {
  int slot;
  std::vector<Part> parts;
};

std::string upgrade_report(int n_unpack_status, int n_unpack_rate, const std::vector<Card>& arr_cards) {
  ApiUpgradeGetRatePb st_rate;
  st_rate.mutable_unpackrate()->set_status(static_cast<UpgradeStatusEnum>(n_unpack_status));
  st_rate.mutable_unpackrate()->set_rate(n_unpack_rate);
  for (const Card& st_card : arr_cards) {
    UpgradeSubRatePb* p_sub = st_rate.add_arr();
    p_sub->mutable_interface()->set_slot(st_card.slot);
    for (const Part& st_part : st_card.parts) {
      UpgradePartRateParaPb* p_part = p_sub->add_arr();
      p_part->set_status(static_cast<UpgradeStatusEnum>(st_part.status));
      p_part->set_type(UPGRADE_TYPE_MCU);
      p_part->set_id(st_part.id);
      p_part->set_rate(st_part.rate);
    }
  }
  return st_rate.SerializeAsString();
}

const int IDLE = 0, ING = 1, DONE = 2, ERR = 255;

class UpgradeReports : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    Device* p_dev = Device::get_instance();
    p_dev->upgd_rate.slot_rate.clear();
    p_dev->upgd_rate.result = 0;
    p_dev->upgd_rate.rate = 0;
    p_dev->reboot_upgd_rate.state = 0;
    cJSON_Delete(p_dev->reboot_upgd_rate.rate);
    p_dev->reboot_upgd_rate.rate = nullptr;
  }
  BoardRoot root_;
};

TEST_F(UpgradeReports, NodeAndCardFiguresFollowTheReports) {
  struct Case {
    const char* p_name;
    std::vector<std::string> arr_reports;
    int n_rate;
    int n_result;
    std::vector<std::vector<int>> arr_cards;  // {slot, result, rate}
  };
  const std::vector<Case> arr_cases = {
      {"unpacked, no card yet", {upgrade_report(DONE, 100, {})}, 10, 1, {}},
      {"unpacking half way", {upgrade_report(ING, 50, {})}, 50, 1, {}},
      {"two parts of one card",
       {upgrade_report(DONE, 100, {{1, {{ING, 1, 50}, {DONE, 2, 100}}}})},
       83,
       1,
       {{1, 1, 75}}},
      {"failed part while another runs",
       {upgrade_report(DONE, 100, {{1, {{ERR, 1, 20}}}, {2, {{ING, 1, 40}}}})},
       80,
       1,
       {{1, 3, 99}, {2, 1, 40}}},
      {"failed part, all settled",
       {upgrade_report(DONE, 100, {{1, {{ERR, 1, 20}, {DONE, 2, 100}}}})},
       100,
       3,
       {{1, 3, 99}}},
      {"failed unpacking, settled", {upgrade_report(ERR, 30, {{1, {{IDLE, 1, 0}}}}), upgrade_report(ERR, 30, {})},
       30, 3, {{1, 0, 0}}},
      {"cards keep their first-report order",
       {upgrade_report(DONE, 100, {{3, {{ING, 1, 10}}}}), upgrade_report(DONE, 100, {{1, {{ING, 1, 20}}}}),
        upgrade_report(DONE, 100, {{3, {{ING, 1, 30}}}})},
       65,
       1,
       {{3, 1, 30}, {1, 1, 20}}},
  };
  for (const Case& c : arr_cases) {
    clear();
    for (const std::string& str_r : c.arr_reports) feed(Device::device_upgd_rate, str_r);
    Device* p_dev = Device::get_instance();
    EXPECT_EQ(c.n_rate, p_dev->upgd_rate.rate.load()) << c.p_name;
    EXPECT_EQ(c.n_result, p_dev->upgd_rate.result.load()) << c.p_name;
    ASSERT_EQ(c.arr_cards.size(), p_dev->upgd_rate.slot_rate.size()) << c.p_name;
    for (size_t n = 0; n < c.arr_cards.size(); n++) {
      const slot_rate_t& st_s = p_dev->upgd_rate.slot_rate[n];
      EXPECT_EQ(c.arr_cards[n][0], st_s.n_slot_id) << c.p_name;
      EXPECT_EQ(c.arr_cards[n][1], st_s.n_result) << c.p_name;
      EXPECT_EQ(c.arr_cards[n][2], st_s.n_rate) << c.p_name;
    }
  }
}

TEST_F(UpgradeReports, MainBoardDoneOnlyOnItsSecondReportKeepsStateForRestart) {
  Device* p_dev = Device::get_instance();
  const std::string str_r =
      upgrade_report(DONE, 100, {{100, {{DONE, 1, 100}}}, {1, {{ING, 1, 40}}}});
  feed(Device::device_upgd_rate, str_r);
  EXPECT_EQ(0, p_dev->reboot_upgd_rate.state) << "a part's first report never counts";
  feed(Device::device_upgd_rate, str_r);
  EXPECT_EQ(1, p_dev->reboot_upgd_rate.state);
  cJSON* p_file = mio_json_fromfile(root_.path(DEVICE_JSON_PATH).c_str());
  ASSERT_NE(nullptr, p_file);
  EXPECT_EQ(1, cJSON_GetObjectItem(p_file, "upgd_flag")->valueint);
  cJSON* p_stored = cJSON_GetObjectItem(p_file, "reboot_rate");
  ASSERT_NE(nullptr, p_stored);
  cJSON* p_node = cJSON_GetArrayItem(cJSON_GetObjectItem(cJSON_GetObjectItem(p_stored, "data"), "list"), 0);
  ASSERT_NE(nullptr, p_node);
  EXPECT_EQ(p_dev->upgd_rate.rate.load(), cJSON_GetObjectItem(p_node, "rate")->valueint);
  EXPECT_EQ(2, cJSON_GetArraySize(cJSON_GetObjectItem(p_node, "parts")));
  cJSON_Delete(p_file);

  // The progress query answers from the stored object meanwhile.
  const cJSON* p_keep = p_dev->reboot_upgd_rate.rate;
  feed(Device::device_upgd_rate, upgrade_report(DONE, 100, {{1, {{ING, 1, 70}}}}));
  std::string str_reply;
  EXPECT_EQ(0, Device::get_upgd_rate("", str_reply));
  char* p_text = cJSON_PrintUnformatted(p_keep);
  EXPECT_EQ(std::string(p_text), str_reply);
  cJSON_free(p_text);
}

TEST_F(UpgradeReports, EndedOrFailedUpgradeRemovesTheStagedPackage) {
  const std::string str_pkg = root_.path("/userdata/iot/file/file");
  std::ofstream(str_pkg) << "pkg";
  feed(Device::device_upgd_rate, upgrade_report(DONE, 100, {{100, {{ING, 1, 50}}}}));
  EXPECT_EQ(0, access(str_pkg.c_str(), F_OK)) << "still running: the package stays";
  feed(Device::device_upgd_rate, upgrade_report(DONE, 100, {{100, {{ERR, 1, 50}}}}));
  EXPECT_EQ(3, Device::get_instance()->upgd_rate.result.load());
  EXPECT_NE(0, access(str_pkg.c_str(), F_OK));
}

// The fold alone: what one report makes of the cards before it, with no
// lock, record or report involved.
upgd_fold_t fold(const std::vector<slot_rate_t>& prev, const std::string& str_report) {
  ApiUpgradeGetRatePb st_rate;
  EXPECT_TRUE(st_rate.ParseFromString(str_report));
  return upgd_rate_fold(prev, st_rate);
}

TEST(UpgradeFold, OneReportGivesNodeAndCardFigures) {
  struct Case {
    const char* p_name;
    std::string str_report;
    int n_rate, n_result, n_sections;
    bool b_main_seen;
    std::vector<std::vector<int>> arr_cards;  // {slot, result, rate}
  };
  const std::vector<Case> arr_cases = {
      {"unpacked, no card yet", upgrade_report(DONE, 100, {}), 10, 1, 0, false, {}},
      {"parts at 50 and 100 of one card", upgrade_report(DONE, 100, {{1, {{ING, 1, 50}, {DONE, 2, 100}}}}), 83, 1,
       2, false, {{1, 1, 75}}},
      {"failed part while another runs",
       upgrade_report(DONE, 100, {{1, {{ERR, 1, 20}}}, {100, {{ING, 1, 40}}}}), 80, 1, 2, true,
       {{1, 3, 99}, {100, 1, 40}}},
      {"failed part, all settled", upgrade_report(DONE, 100, {{1, {{ERR, 1, 20}, {DONE, 2, 100}}}}), 100, 3, 2,
       false, {{1, 3, 99}}},
      {"all done", upgrade_report(DONE, 100, {{1, {{DONE, 1, 100}}}}), 100, 2, 1, false, {{1, 2, 100}}},
  };
  for (const Case& c : arr_cases) {
    const upgd_fold_t st = fold({}, c.str_report);
    EXPECT_EQ(c.n_rate, st.n_rate) << c.p_name;
    EXPECT_EQ(c.n_result, st.n_result) << c.p_name;
    EXPECT_EQ(c.n_sections, st.n_sections) << c.p_name;
    EXPECT_EQ(c.b_main_seen, st.b_main_seen) << c.p_name;
    ASSERT_EQ(c.arr_cards.size(), st.slot_rate.size()) << c.p_name;
    for (size_t n = 0; n < c.arr_cards.size(); n++) {
      EXPECT_EQ(c.arr_cards[n][0], st.slot_rate[n].n_slot_id) << c.p_name;
      EXPECT_EQ(c.arr_cards[n][1], st.slot_rate[n].n_result) << c.p_name;
      EXPECT_EQ(c.arr_cards[n][2], st.slot_rate[n].n_rate) << c.p_name;
    }
    EXPECT_EQ(c.arr_cards.empty() ? 0 : c.arr_cards.back()[0], st.n_last_slot) << c.p_name;
  }
}

TEST(UpgradeFold, MainBoardFinishedOnlyOnAPartsSecondReport) {
  const std::string str_r = upgrade_report(DONE, 100, {{100, {{DONE, 1, 100}}}, {1, {{ING, 1, 50}}}});
  const upgd_fold_t st_first = fold({}, str_r);
  EXPECT_TRUE(st_first.b_main_seen);
  EXPECT_FALSE(st_first.b_main_finished) << "a part's first report never counts";
  const upgd_fold_t st_second = fold(st_first.slot_rate, str_r);
  EXPECT_TRUE(st_second.b_main_finished);
  EXPECT_EQ(2, st_second.n_sections);
  EXPECT_EQ(1, st_second.n_last_slot);
  // A failed repeat of the main board's part fails the node at once.
  const upgd_fold_t st_failed =
      fold(st_first.slot_rate, upgrade_report(DONE, 100, {{100, {{ERR, 1, 10}}}, {1, {{ING, 1, 50}}}}));
  EXPECT_FALSE(st_failed.b_main_finished);
  EXPECT_EQ(3, st_failed.n_result);
}

TEST(UpgradeFold, LeavesTheCardsItIsGivenAsTheyWere) {
  const upgd_fold_t st_first = fold({}, upgrade_report(DONE, 100, {{1, {{ING, 1, 20}}}}));
  const std::vector<slot_rate_t> arr_before = st_first.slot_rate;
  const upgd_fold_t st_next = fold(arr_before, upgrade_report(DONE, 100, {{1, {{ING, 1, 60}}}, {2, {}}}));
  ASSERT_EQ(1u, arr_before.size());
  EXPECT_EQ(20, arr_before[0].n_rate);
  ASSERT_EQ(2u, st_next.slot_rate.size());
  EXPECT_EQ(60, st_next.slot_rate[0].n_rate);
  EXPECT_EQ(0, st_next.slot_rate[1].n_rate) << "a card without parts averages 0";
  EXPECT_EQ(1u, st_next.slot_rate[0].section_rate.size()) << "a repeated part is updated, not added";
}

}  // namespace

namespace {

// The detail reply as a tree of the members in their order, printed by the
// JSON library: what the handler's text must equal byte for byte.
std::string detail_reference(const Device& d) {
  mio_json* p_root = cJSON_CreateObject();
  cJSON_AddNumberToObject(p_root, "code", 0);
  cJSON_AddStringToObject(p_root, "message", "ok");
  cJSON* p_data = cJSON_AddObjectToObject(p_root, "data");
  cJSON_AddNumberToObject(p_data, "nodeId", 0);
  cJSON_AddNumberToObject(p_data, "modeId", d.st_device_info.n_modelid);
  cJSON_AddNumberToObject(p_data, "status", 1);
  cJSON_AddStringToObject(p_data, "sn", d.st_device_info.arr_sn.c_str());
  cJSON_AddStringToObject(p_data, "version", d.st_device_info.arr_version.c_str());
  cJSON_AddStringToObject(cJSON_AddObjectToObject(p_data, "general"), "name", d.st_device_info.name.c_str());
  cJSON* p_area = cJSON_AddObjectToObject(p_data, "area");
  cJSON_AddNumberToObject(p_area, "areaId", 0);
  cJSON_AddStringToObject(p_area, "areaName", "Shenzhen");
  cJSON* p_mode = cJSON_AddObjectToObject(p_data, "mode");
  cJSON_AddNumberToObject(p_mode, "workMode", 1);
  cJSON_AddNumberToObject(p_mode, "masterSlave", 1);
  cJSON_AddNumberToObject(cJSON_AddObjectToObject(p_data, "location"), "enable", 0);
  cJSON* p_time = cJSON_AddObjectToObject(p_data, "time");
  cJSON_AddNumberToObject(p_time, "timestamp", 0);
  cJSON_AddNumberToObject(p_time, "timezone", 0);
  cJSON* p_mon = cJSON_AddObjectToObject(p_data, "monitorStatus");
  cJSON* p_arr = cJSON_AddArrayToObject(p_mon, "powers");
  for (const power_info_t& p : d.st_power_info) {
    cJSON* p_o = cJSON_CreateObject();
    cJSON_AddNumberToObject(p_o, "index", p.n_id);
    cJSON_AddNumberToObject(p_o, "iSignal", p.n_signal);
    cJSON_AddNumberToObject(p_o, "status", p.n_state);
    cJSON_AddNumberToObject(p_o, "voltage", p.n_voltage);
    cJSON_AddItemToArray(p_arr, p_o);
  }
  p_arr = cJSON_AddArrayToObject(p_mon, "fans");
  for (const fan_info_t& f : d.st_fan_info) {
    cJSON* p_o = cJSON_CreateObject();
    cJSON_AddNumberToObject(p_o, "index", f.n_id);
    cJSON_AddNumberToObject(p_o, "speed", f.n_speed);
    cJSON_AddItemToArray(p_arr, p_o);
  }
  p_arr = cJSON_AddArrayToObject(p_mon, "temperatures");
  for (const temperatures_info_t& t : d.st_temperature_info) {
    cJSON* p_o = cJSON_CreateObject();
    cJSON_AddNumberToObject(p_o, "index", t.n_index);
    cJSON_AddNumberToObject(p_o, "value", t.n_value);
    cJSON_AddItemToArray(p_arr, p_o);
  }
  cJSON_AddNumberToObject(cJSON_AddObjectToObject(p_data, "syncTime"), "timeMode", 0);
  cJSON_AddNumberToObject(p_data, "networkType", 1);
  p_arr = cJSON_AddArrayToObject(p_data, "subcards");
  for (const device_info_t& c : d.subcard_info) {
    cJSON* p_o = cJSON_CreateObject();
    cJSON_AddNumberToObject(p_o, "slotId", c.n_slot);
    cJSON_AddNumberToObject(p_o, "modeId", c.n_modelid);
    cJSON_AddNumberToObject(p_o, "boardId", c.n_board_id);
    cJSON_AddNumberToObject(p_o, "online", static_cast<uint32_t>(c.e_status));
    cJSON_AddItemToArray(p_arr, p_o);
  }
  char* p_text = mio_json_printunformatted(p_root);
  std::string str_text = p_text;
  mio_json_free(p_text);
  mio_json_delete(p_root);
  return str_text;
}

}  // namespace

// The detail reply, written as text, is what the printed tree of its
// members gives: with empty lists, and with rows in every list, texts that
// need escaping and numbers at the ends of their ranges.
TEST(NodeDetail, TextEqualsThePrintedTree) {
  Device* p_dev = Device::get_instance();
  const device_info_t st_info = p_dev->st_device_info;
  const auto powers = p_dev->st_power_info;
  const auto fans = p_dev->st_fan_info;
  const auto temps = p_dev->st_temperature_info;
  const auto cards = p_dev->subcard_info;

  std::string str_reply = "kept:";
  EXPECT_EQ(Device::get_device_detail("", str_reply), 0);
  EXPECT_EQ(str_reply, "kept:" + detail_reference(*p_dev));

  p_dev->st_device_info.arr_sn = "SN\"1\\2";
  p_dev->st_device_info.arr_version = "V\n\t\x01\x1f/\xc3\xa9";
  p_dev->st_device_info.name = "";
  p_dev->st_device_info.n_modelid = 4294967295u;
  p_dev->st_power_info = {power_info_t{1, 2, 3, 4}, power_info_t{0, 4294967295u, 0, 7}};
  p_dev->st_fan_info = {fan_info_t{9, 1200}};
  p_dev->st_temperature_info = {temperatures_info_t{0, 45}, temperatures_info_t{1, 0}};
  device_info_t st_card;
  st_card.n_slot = 2;
  st_card.n_modelid = 29202;
  st_card.n_board_id = 5;
  st_card.e_status = static_cast<card_status_e>(1);
  p_dev->subcard_info = {st_card, st_card};
  p_dev->subcard_info[1].n_slot = 6;
  p_dev->subcard_info[1].e_status = static_cast<card_status_e>(0);
  str_reply.clear();
  EXPECT_EQ(Device::get_device_detail("", str_reply), 0);
  EXPECT_EQ(str_reply, detail_reference(*p_dev));

  p_dev->st_device_info = st_info;
  p_dev->st_power_info = powers;
  p_dev->st_fan_info = fans;
  p_dev->st_temperature_info = temps;
  p_dev->subcard_info = cards;
}

// The card, network-port and upgrade-progress records are looked up by
// value: equality is their key field alone, so a probe that holds only the
// key finds the first stored record with it, whatever else either holds.
TEST(RecordKeys, EqualByKeyFieldAlone) {
  device_info_t st_card_a;
  st_card_a.n_slot = 3;
  st_card_a.n_modelid = 0x7212;
  st_card_a.name = "first";
  device_info_t st_card_b;
  st_card_b.n_slot = 3;
  st_card_b.n_modelid = 0x7213;
  st_card_b.e_status = CARD_ONLINE;
  device_info_t st_card_c;
  st_card_c.n_slot = 4;
  st_card_c.n_modelid = 0x7212;
  EXPECT_TRUE(st_card_a == st_card_b);
  EXPECT_FALSE(st_card_a == st_card_c);

  net_info_t st_net_a;
  st_net_a.n_id = 1;
  st_net_a.ip = "10.0.0.1";
  net_info_t st_net_b;
  st_net_b.n_id = 1;
  st_net_b.n_slot = 9;
  st_net_b.ip = "10.0.0.2";
  net_info_t st_net_c = st_net_a;
  st_net_c.n_id = 2;
  EXPECT_TRUE(st_net_a == st_net_b);
  EXPECT_FALSE(st_net_a == st_net_c);

  slot_rate_t st_slot_a;
  st_slot_a.n_slot_id = 100;
  st_slot_a.n_rate = 40;
  slot_rate_t st_slot_b;
  st_slot_b.n_slot_id = 100;
  st_slot_b.n_result = 3;
  st_slot_b.section_rate.push_back(section_rate_t());
  slot_rate_t st_slot_c = st_slot_a;
  st_slot_c.n_slot_id = 1;
  EXPECT_TRUE(st_slot_a == st_slot_b);
  EXPECT_FALSE(st_slot_a == st_slot_c);

  section_rate_t st_sec_a;
  st_sec_a.id = 2;
  st_sec_a.n_type = 1;
  section_rate_t st_sec_b;
  st_sec_b.id = 2;
  st_sec_b.n_rate = 100;
  st_sec_b.n_result = 2;
  section_rate_t st_sec_c = st_sec_a;
  st_sec_c.id = 3;
  EXPECT_TRUE(st_sec_a == st_sec_b);
  EXPECT_FALSE(st_sec_a == st_sec_c);
}

TEST(RecordKeys, ProbeWithOnlyTheKeyFindsTheFirstStoredRecord) {
  std::vector<device_info_t> arr_cards(3);
  arr_cards[0].n_slot = 1;
  arr_cards[1].n_slot = 2;
  arr_cards[1].n_modelid = 0x7212;
  arr_cards[2].n_slot = 2;
  arr_cards[2].n_modelid = 0x7213;
  device_info_t st_card_probe;
  st_card_probe.n_slot = 2;
  auto it_card = std::find(arr_cards.begin(), arr_cards.end(), st_card_probe);
  ASSERT_NE(arr_cards.end(), it_card);
  EXPECT_EQ(0x7212u, it_card->n_modelid);

  std::vector<net_info_t> arr_nets(2);
  arr_nets[0].n_id = 0;
  arr_nets[0].ip = "10.0.0.1";
  arr_nets[1].n_id = 1;
  arr_nets[1].ip = "10.0.0.2";
  net_info_t st_net_probe;
  st_net_probe.n_id = 1;
  auto it_net = std::find(arr_nets.begin(), arr_nets.end(), st_net_probe);
  ASSERT_NE(arr_nets.end(), it_net);
  EXPECT_EQ("10.0.0.2", it_net->ip);

  std::vector<slot_rate_t> arr_slots(2);
  arr_slots[0].n_slot_id = 100;
  arr_slots[1].n_slot_id = 1;
  arr_slots[1].n_rate = 55;
  slot_rate_t st_slot_probe;
  st_slot_probe.n_slot_id = 1;
  auto it_slot = std::find(arr_slots.begin(), arr_slots.end(), st_slot_probe);
  ASSERT_NE(arr_slots.end(), it_slot);
  EXPECT_EQ(55, it_slot->n_rate);

  std::vector<section_rate_t> arr_secs(3);
  arr_secs[0].id = 1;
  arr_secs[1].id = 2;
  arr_secs[1].n_rate = 30;
  arr_secs[2].id = 2;
  arr_secs[2].n_rate = 90;
  section_rate_t st_sec_probe;
  st_sec_probe.id = 2;
  auto it_sec = std::find(arr_secs.begin(), arr_secs.end(), st_sec_probe);
  ASSERT_NE(arr_secs.end(), it_sec);
  EXPECT_EQ(30, it_sec->n_rate);
}
