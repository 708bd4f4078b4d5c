// USB gadget: the configfs tree under the board root, controller binding
// and the connection listener on injected uevents.
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "board_test.h"
#include "hal_usb.h"

using bkfake::Fakes;
using bkfake::board_file_text;
using bkfake::put_board_file;

namespace {

const std::string kGadget = "/sys/kernel/config/usb_gadget/g1";
const std::string kAndroid = "/sys/devices/virtual/android_usb/android0";

std::mutex g_m;
std::vector<std::pair<int, int>> g_states;
bkfake::Signal g_signal;

void on_state(int zero, int state) {
  {
    std::lock_guard<std::mutex> l(g_m);
    g_states.emplace_back(zero, state);
  }
  g_signal.notify();
}

std::vector<std::pair<int, int>> states() {
  std::lock_guard<std::mutex> l(g_m);
  return g_states;
}

std::string uevent(const std::string& action, const std::string& devpath, const std::string& state) {
  return bkfake::uevent_text(action, devpath, {"SUBSYSTEM=android_usb", "USB_STATE=" + state});
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class Usb : public bkfake::Board_test {
 protected:
  void SetUp() override {
    Board_test::SetUp();
    Fakes::get().set_sleep_divisor(20);
    std::string root = Fakes::get().root();
    std::filesystem::create_directories(root + "/sys/kernel/config/usb_gadget");
    std::filesystem::create_directories(root + "/sys/class/udc/fe800000.usb");
    for (const char* f : {"usbsta", "hidsee", "masssee"}) put_board_file(kAndroid + "/" + f, "5\n");
  }
  std::string attr(const std::string& rel) { return trim(board_file_text(kGadget + "/" + rel)); }
  std::string state(const char* name) { return trim(board_file_text(kAndroid + "/" + name)); }
};

TEST_F(Usb, GadgetBuildAndConnectionListener) {
  // Another listener of the process already holds the process id.
  int other = -1;
  ASSERT_EQ(Fakes::get().socket(AF_NETLINK, SOCK_DGRAM, NETLINK_KOBJECT_UEVENT, &other), 1);
  sockaddr_nl nl{};
  nl.nl_family = AF_NETLINK;
  nl.nl_pid = static_cast<uint32_t>(getpid());
  int res = -1;
  ASSERT_EQ(Fakes::get().bind(other, &nl, sizeof nl, &res), 1);
  ASSERT_EQ(res, 0);

  otg_ids_t ids{0, 0x1234, 0xABCD};
  EXPECT_EQ(hal_otg_init(&ids, 3, on_state), 0);
  EXPECT_TRUE(bkfake::Log_recorder::get().has(LOG_LVL_WARN, "can't support more than 1 gadget,just init one!"));
  EXPECT_EQ(attr("idProduct"), "0x1234");
  EXPECT_EQ(attr("idVendor"), "0xabcd");
  EXPECT_EQ(attr("configs/c.1/strings/0x409/configuration"), "Conf 1");
  EXPECT_EQ(attr("configs/c.1/MaxPower"), "120");
  EXPECT_EQ(attr("strings/0x409/serialnumber"), "serial");
  EXPECT_EQ(attr("strings/0x409/manufacturer"), "manufacturer");
  EXPECT_EQ(attr("strings/0x409/product"), "mtp");
  // One gadget: no second g-folder.
  int gadgets = 0;
  for (auto& e : std::filesystem::directory_iterator(Fakes::get().root() + "/sys/kernel/config/usb_gadget"))
    gadgets += e.is_directory();
  EXPECT_EQ(gadgets, 1);

  // The listener binds beside the other socket and announces usbsta -1.
  ASSERT_TRUE(g_signal.wait([] { return Fakes::get().uevent_sockets() == 2; }));
  ASSERT_TRUE(g_signal.wait([&] { return state("usbsta") == "-1"; }));

  const std::string dev = "/devices/virtual/android_usb/android0";
  // Not ours: another device, or another action.
  Fakes::get().push_uevent(uevent("change", "/devices/virtual/android_usb/android1", "CONFIGURED"));
  Fakes::get().push_uevent(uevent("add", dev, "CONFIGURED"));
  Fakes::get().push_uevent(uevent("change", dev, "CONNECTED"));
  ASSERT_TRUE(g_signal.wait([] { return !states().empty(); }));
  EXPECT_EQ(states(), (std::vector<std::pair<int, int>>{{0, 1}}));
  EXPECT_EQ(state("usbsta"), "1");
  EXPECT_TRUE(bkfake::Log_recorder::get().has(LOG_LVL_INFO, "otg connected!"));

  Fakes::get().push_uevent(uevent("change", dev, "CONFIGURED"));
  ASSERT_TRUE(g_signal.wait([] { return states().size() == 2; }));
  EXPECT_EQ(state("usbsta"), "0");
  EXPECT_EQ(state("hidsee"), "1");
  EXPECT_EQ(state("masssee"), "1");
  Fakes::get().push_uevent(uevent("change", dev, "CONFIGURED"));
  ASSERT_TRUE(g_signal.wait([] { return states().size() == 3; }));
  EXPECT_TRUE(bkfake::Log_recorder::get().has(LOG_LVL_INFO, "otg become configured second!!"));
  Fakes::get().push_uevent(uevent("change", dev, "DISCONNECTED"));
  ASSERT_TRUE(g_signal.wait([] { return states().size() == 4; }));
  EXPECT_EQ(states().back(), std::make_pair(0, 2));
  EXPECT_EQ(state("usbsta"), "2");
  EXPECT_EQ(state("hidsee"), "0");
  EXPECT_EQ(state("masssee"), "0");

  // A second init builds nothing new and starts no second listener.
  EXPECT_EQ(hal_otg_init(&ids, 1, on_state), 0);
  EXPECT_EQ(Fakes::get().uevent_sockets(), 2u);
}

TEST_F(Usb, NoConfigfsNoGadget) {
  std::filesystem::remove_all(Fakes::get().root() + "/sys/kernel/config");
  EXPECT_EQ(hal_otg_init(nullptr, 1, on_state), -3);
  EXPECT_EQ(is_dir_exist("/sys/kernel/config/usb_gadget"), 0);
  EXPECT_EQ(is_dir_exist("/sys/class/udc"), 1);
  EXPECT_EQ(hal_otg_reset(nullptr), 0);
  EXPECT_EQ(hal_otg_start(nullptr), 0);
}

TEST_F(Usb, StopUnbindsAndRemovesEveryLink) {
  std::string root = Fakes::get().root();
  std::filesystem::create_directories(root + kGadget + "/configs/c.1");
  put_board_file(kGadget + "/UDC", "fe800000.usb\n");
  for (const char* f : {"hid.kbam0", "hid.rm0", "hid.ts0", "mtp.mass0"}) {
    std::filesystem::create_directories(root + kGadget + "/functions/" + f);
    std::filesystem::create_directory_symlink(root + kGadget + "/functions/" + f,
                                              root + kGadget + "/configs/c.1/" + f);
  }
  EXPECT_EQ(hal_otg_stop(), 0);
  EXPECT_EQ(state("hidsee"), "2");
  EXPECT_EQ(state("masssee"), "2");
  EXPECT_EQ(attr("UDC"), "none");
  for (auto& e : std::filesystem::directory_iterator(root + kGadget + "/configs/c.1"))
    EXPECT_FALSE(e.is_symlink()) << e.path();
  // The functions themselves stay.
  EXPECT_TRUE(std::filesystem::is_directory(root + kGadget + "/functions/hid.kbam0"));
}

TEST_F(Usb, ListenerEndingClearsHidRunning) {
  // A listener that ends, whether it finds the gadget stopped or cannot
  // open its uevent socket, must not leave HID marked running behind it.
  struct Case {
    const char* name;
    bool refuse_socket;
    int otg_running;
    const char* last_log;
  };
  const Case cases[] = {
      {"gadget stopped", false, 0, "otg thread out!!!"},
      {"uevent socket refused", true, 1, "uevent socket error: Permission denied"},
  };
  int otg = hal_otg_prv.running, hid = hal_hid_prv.running;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bkfake::Log_recorder::get().clear();
    Fakes::get().refuse_uevent_sockets(c.refuse_socket);
    hal_otg_prv.running = c.otg_running;
    hal_hid_prv.running = 1;
    EXPECT_EQ(hal_otg_listen(&hal_otg_prv), nullptr);
    EXPECT_EQ(hal_hid_prv.running, 0);
    EXPECT_EQ(hal_otg_prv.running, 0);
    EXPECT_TRUE(bkfake::Log_recorder::get().has(
        c.refuse_socket ? LOG_LVL_ERROR : LOG_LVL_INFO, c.last_log));
  }
  Fakes::get().refuse_uevent_sockets(false);
  hal_otg_prv.running = otg;
  hal_hid_prv.running = hid;
}

TEST_F(Usb, ControllerWatchRebindsWhenNeverConfigured) {
  std::filesystem::create_directories(Fakes::get().root() + kGadget);
  put_board_file(kGadget + "/UDC", "\n");
  // The watch reads usbsta 1000 times; configured on the way ends it.
  put_board_file(kAndroid + "/usbsta", "1\n");
  hal_udc_listen(nullptr);  // 1000 x 20 ms scaled, then a rebind
  EXPECT_EQ(attr("UDC"), "fe800000.usb");
  EXPECT_EQ(state("usbsta"), "-1");
  EXPECT_TRUE(bkfake::Log_recorder::get().has(LOG_LVL_ERROR, "no udc exist!!"));
  put_board_file(kAndroid + "/usbsta", "0\n");
  bkfake::Log_recorder::get().clear();
  hal_udc_listen(nullptr);
  EXPECT_TRUE(bkfake::Log_recorder::get().has(LOG_LVL_INFO, "hal_udc_listen configured!"));
  // No controller at all.
  std::filesystem::remove_all(Fakes::get().root() + "/sys/class/udc/fe800000.usb");
  put_board_file(kGadget + "/UDC", "\n");
  put_board_file(kAndroid + "/usbsta", "1\n");
  hal_udc_listen(nullptr);
  EXPECT_TRUE(bkfake::Log_recorder::get().has(LOG_LVL_ERROR, "can't find udc in /sys/calss/udc!"));
}

}  // namespace

namespace {

std::mutex g_hid_m;
std::vector<std::pair<uint32_t, bkfake::Bytes>> g_reports;
bkfake::Signal g_hid_signal;

void on_report(const hid_data_t* r) {
  {
    std::lock_guard<std::mutex> l(g_hid_m);
    g_reports.emplace_back(r->slot, bkfake::Bytes(r->data, r->data + r->len));
  }
  g_hid_signal.notify();
}

std::vector<std::pair<uint32_t, bkfake::Bytes>> reports() {
  std::lock_guard<std::mutex> l(g_hid_m);
  return g_reports;
}

class Hid : public Usb {
 protected:
  void SetUp() override {
    Usb::SetUp();
    Fakes::get().set_sleep_divisor(50);
    std::string root = Fakes::get().root();
    std::filesystem::create_directories(root + kGadget + "/functions");
    std::filesystem::create_directories(root + kGadget + "/configs/c.1");
    put_board_file(kGadget + "/UDC", "fe800000.usb\n");
  }
};

TEST_F(Hid, DescriptorsHaveTheirSizesAndReportIds) {
  EXPECT_EQ(sizeof kb_report_desc, 91u);
  EXPECT_EQ(sizeof am_report_desc, 78u);
  EXPECT_EQ(sizeof rm_report_desc, 54u);
  EXPECT_EQ(sizeof ts_report_desc, 694u);
  EXPECT_EQ(sizeof prv_hid_report_desc, 78u);
  EXPECT_EQ(kb_report_desc[6], 0x85);
  EXPECT_EQ(kb_report_desc[7], 1);
  EXPECT_EQ(am_report_desc[7], 2);
  EXPECT_EQ(rm_report_desc[7], 2);
  EXPECT_EQ(ts_report_desc[7], 16);
  // Every descriptor closes what it opens.
  for (auto [d, n] : std::vector<std::pair<const uint8_t*, size_t>>{
           {kb_report_desc, 91}, {am_report_desc, 78}, {rm_report_desc, 54}, {ts_report_desc, 694}}) {
    int depth = 0;
    for (size_t i = 0; i < n;) {
      uint8_t item = d[i];
      size_t size = (item & 3) == 3 ? 4 : (item & 3);
      if ((item & 0xFC) == 0xA0) depth++;
      if ((item & 0xFC) == 0xC0) depth--;
      i += 1 + size;
      ASSERT_LE(i, n);
    }
    EXPECT_EQ(depth, 0);
  }
}

TEST_F(Hid, SetUpListenAndWrite) {
  std::string root = Fakes::get().root();
  // An existing relative-mouse function is reused as it is.
  std::filesystem::create_directories(root + kGadget + "/functions/hid.rm0");
  put_board_file(kGadget + "/functions/hid.rm0/report_desc", "kept");
  put_board_file(kGadget + "/functions/hid.rm0/dev", "236:7\n");
  Fakes::get().add("/dev/hidg0", bkfake::Kind::hidg);
  Fakes::get().add("/dev/hidg7", bkfake::Kind::hidg);

  uint8_t cfg[HID_CFG_SIZE] = {};
  cfg[HID_CFG_KB_ON] = 1;
  cfg[HID_CFG_KB_ID] = 5;
  cfg[HID_CFG_AM_ON] = 1;
  cfg[HID_CFG_AM_ID] = 6;
  cfg[HID_CFG_RM_ON] = 1;
  cfg[HID_CFG_RM_ID] = 9;
  ASSERT_EQ(hal_hid_init(cfg, on_report), 0);

  std::string desc = board_file_text(kGadget + "/functions/hid.kbam0/report_desc");
  ASSERT_EQ(desc.size(), 169u);
  EXPECT_EQ(desc[7], 5);
  EXPECT_EQ(desc[98], 6);
  EXPECT_EQ(desc.substr(0, 7), std::string(reinterpret_cast<const char*>(kb_report_desc), 7));
  EXPECT_EQ(desc.substr(91, 7), std::string(reinterpret_cast<const char*>(am_report_desc), 7));
  EXPECT_EQ(attr("functions/hid.kbam0/protocol"), "1");
  EXPECT_EQ(attr("functions/hid.kbam0/subclass"), "1");
  EXPECT_EQ(attr("functions/hid.kbam0/report_length"), "9");
  EXPECT_EQ(attr("functions/hid.rm0/report_desc"), "kept");
  EXPECT_TRUE(std::filesystem::is_symlink(root + kGadget + "/configs/c.1/hid.kbam0"));
  EXPECT_TRUE(std::filesystem::is_symlink(root + kGadget + "/configs/c.1/hid.rm0"));
  EXPECT_FALSE(std::filesystem::exists(root + kGadget + "/functions/hid.ts0"));
  EXPECT_EQ(hal_hid_prv.dev[0], 0);
  EXPECT_EQ(hal_hid_prv.dev[1], HID_SLOT_UNSET);
  EXPECT_EQ(hal_hid_prv.dev[2], 7);
  EXPECT_EQ(state("hidsee"), "0");
  EXPECT_EQ(attr("UDC"), "fe800000.usb");

  // The function runs: the listener opens the configured devices.
  put_board_file(kAndroid + "/hidsee", "1\n");
  ASSERT_TRUE(g_hid_signal.wait([] {
    return Fakes::get().node("/dev/hidg0").open_fds.size() == 1 &&
           Fakes::get().node("/dev/hidg7").open_fds.size() == 1;
  }));
  ASSERT_TRUE(g_hid_signal.wait([] { return Fakes::get().push("/dev/hidg7", {1, 2, 3}); }));
  ASSERT_TRUE(g_hid_signal.wait([] { return !reports().empty(); }));
  EXPECT_EQ(reports()[0], std::make_pair(2u, bkfake::Bytes{1, 2, 3}));

  const uint8_t key[9] = {5, 0, 0, 4};
  hid_data_t out{0, 9, key};
  EXPECT_EQ(hal_hid_write(&out), 9);
  EXPECT_EQ(Fakes::get().node("/dev/hidg0").writes.back(), bkfake::Bytes(key, key + 9));
  hid_data_t bad{5, 9, key};
  EXPECT_EQ(hal_hid_write(&bad), -8);
  hid_data_t closed{1, 9, key};
  EXPECT_EQ(hal_hid_write(&closed), -8);
  EXPECT_EQ(Fakes::get().node("/dev/hidg0").writes.size(), 1u);

  // The function stops: the devices close.
  put_board_file(kAndroid + "/hidsee", "0\n");
  ASSERT_TRUE(g_hid_signal.wait([] { return Fakes::get().node("/dev/hidg0").open_fds.empty(); }));
  EXPECT_EQ(hal_hid_write(&out), -8);
  hal_hid_deinit(nullptr);
  EXPECT_EQ(hal_hid_prv.running, 0);
  ASSERT_TRUE(g_hid_signal.wait([] {
    return bkfake::Log_recorder::get().count("hid thread out!!!!~~~~~~~~~~~~~~~~~~~") == 1;
  }));
}

TEST_F(Hid, MissingTreeAndStoppedListener) {
  std::filesystem::remove_all(Fakes::get().root() + kGadget + "/configs");
  uint8_t cfg[HID_CFG_SIZE] = {};
  EXPECT_EQ(hal_hid_init(cfg, on_report), -3);
  hal_hid_deinit(nullptr);
  EXPECT_TRUE(bkfake::Log_recorder::get().has(LOG_LVL_WARN, "hid is not running, return"));
}

}  // namespace

namespace {

struct Mass_record {
  int kind;
  bkfake::Bytes data;
};

std::mutex g_mass_m;
std::vector<Mass_record> g_mass;
bkfake::Signal g_mass_signal;

void on_mass(const mass_data_t* r) {
  {
    std::lock_guard<std::mutex> l(g_mass_m);
    g_mass.push_back({r->kind, bkfake::Bytes(r->data, r->data + r->len)});
  }
  g_mass_signal.notify();
}

std::vector<Mass_record> mass_records() {
  std::lock_guard<std::mutex> l(g_mass_m);
  return g_mass;
}

bkfake::Bytes cbw(uint8_t op, uint8_t flags, uint32_t len) {
  bkfake::Bytes b(31, 0);
  b[0] = 'U', b[1] = 'S', b[2] = 'B', b[3] = 'C';
  for (int i = 0; i < 4; i++) b[8 + i] = static_cast<uint8_t>(len >> (8 * i));
  b[12] = flags;
  b[15] = op;
  return b;
}

class Mass : public Hid {
 protected:
  void SetUp() override {
    Hid::SetUp();
    Fakes::get().add("/dev/mass", bkfake::Kind::hidg);
    put_board_file(kAndroid + "/hidsee", "1\n");
    ASSERT_EQ(hal_mass_init(nullptr, nullptr, on_mass), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(Fakes::get().root() + kGadget + "/configs/c.1/mtp.mass0"));
    EXPECT_EQ(state("masssee"), "0");
    put_board_file(kAndroid + "/masssee", "1\n");
    ASSERT_TRUE(g_mass_signal.wait([] { return Fakes::get().node("/dev/mass").open_fds.size() == 1; }));
  }
  void reply() {
    const uint8_t csw[13] = {'U', 'S', 'B', 'S'};
    mass_write_t w{0, 13, csw, 1};
    EXPECT_EQ(hal_mass_write(&w), 13);
  }
};

TEST_F(Mass, CommandsDataAndReplies) {
  // A read from the computer's side: the block, then the host answers.
  ASSERT_TRUE(Fakes::get().push("/dev/mass", cbw(0x28, 0x80, 512)));
  ASSERT_TRUE(g_mass_signal.wait([] { return mass_records().size() == 1; }));
  EXPECT_EQ(mass_records()[0].kind, MASS_CBW);
  EXPECT_EQ(mass_records()[0].data, cbw(0x28, 0x80, 512));
  EXPECT_EQ(hal_mass_prv.waiting, 1);
  reply();
  EXPECT_EQ(hal_mass_prv.waiting, 0);
  EXPECT_EQ(Fakes::get().node("/dev/mass").writes.size(), 1u);

  // A write: the block, then its data in pieces of at most 32768.
  ASSERT_TRUE(Fakes::get().push("/dev/mass", cbw(0x2A, 0x00, 40000)));
  ASSERT_TRUE(Fakes::get().push("/dev/mass", bkfake::Bytes(32768, 7)));
  ASSERT_TRUE(Fakes::get().push("/dev/mass", bkfake::Bytes(40000 - 32768, 8)));
  ASSERT_TRUE(g_mass_signal.wait([] { return mass_records().size() == 4; }));
  auto r = mass_records();
  EXPECT_EQ(r[1].kind, MASS_CBW);
  EXPECT_EQ(r[2].kind, MASS_DATA);
  EXPECT_EQ(r[2].data.size(), 32768u);
  EXPECT_EQ(r[3].data.size(), 40000u - 32768u);
  reply();

  // 0x15 (MODE SELECT) reaches the host after its data phase, without it.
  ASSERT_TRUE(Fakes::get().push("/dev/mass", cbw(0x15, 0x00, 8)));
  ASSERT_TRUE(Fakes::get().push("/dev/mass", bkfake::Bytes(8, 9)));
  ASSERT_TRUE(g_mass_signal.wait([] { return mass_records().size() == 5; }));
  EXPECT_EQ(mass_records()[4].kind, MASS_CBW);
  EXPECT_EQ(mass_records()[4].data, cbw(0x15, 0x00, 8));
  EXPECT_TRUE(bkfake::Log_recorder::get().has(LOG_LVL_INFO, "cbw callback 2!!!"));
  reply();

  // Writes on another channel are refused.
  const uint8_t x = 0;
  mass_write_t other{1, 1, &x, 1};
  EXPECT_EQ(hal_mass_write(&other), -7);
  // Already running.
  EXPECT_EQ(hal_mass_init(nullptr, nullptr, on_mass), -2);
}

TEST_F(Mass, NoReplyEndsServingAndRebinds) {
  ASSERT_TRUE(Fakes::get().push("/dev/mass", cbw(0x28, 0x80, 512)));
  // 7000 checks of 1 ms, scaled.
  ASSERT_TRUE(g_mass_signal.wait([] { return hal_mass_prv.running == 0; }, 20000));
  EXPECT_TRUE(bkfake::Log_recorder::get().has(LOG_LVL_INFO, "scsi timeout, just do otg_reset~~~~~~~~~~!!!!"));
  EXPECT_FALSE(std::filesystem::exists(Fakes::get().root() + kGadget + "/configs/c.1/mtp.mass0"));
  auto r = mass_records();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back().kind, MASS_EVENT);
  EXPECT_EQ(r.back().data.size(), 31u);
  EXPECT_TRUE(bkfake::Log_recorder::get().has(LOG_LVL_INFO, ">> umount end !!!"));
  EXPECT_EQ(attr("UDC"), "fe800000.usb");
  EXPECT_TRUE(Fakes::get().node("/dev/mass").open_fds.empty());
  const uint8_t x = 0;
  mass_write_t w{0, 1, &x, 1};
  EXPECT_EQ(hal_mass_write(&w), -7);
}

TEST_F(Mass, DeinitUnmounts) {
  hal_mass_deinit(nullptr, nullptr);
  EXPECT_EQ(state("masssee"), "3");
  EXPECT_EQ(state("hidsee"), "0");
  // The listener sits in its read until the device gives it something.
  ASSERT_TRUE(Fakes::get().push("/dev/mass", cbw(0x00, 0x80, 0)));
  ASSERT_TRUE(g_mass_signal.wait([] { return hal_mass_prv.running == 0; }, 20000));
  EXPECT_TRUE(bkfake::Log_recorder::get().has(LOG_LVL_WARN, "scsi umount_flag is on"));
  EXPECT_FALSE(std::filesystem::exists(Fakes::get().root() + kGadget + "/configs/c.1/mtp.mass0"));
  hal_mass_deinit(nullptr, nullptr);
  EXPECT_TRUE(bkfake::Log_recorder::get().has(LOG_LVL_WARN, "mass is not running, return"));
  // The flag stays set until it is checked.
  EXPECT_EQ(check_umount_flag(), 1);
  EXPECT_EQ(check_umount_flag(), 0);
}

}  // namespace
