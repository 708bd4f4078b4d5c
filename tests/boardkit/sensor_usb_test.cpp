// Sensor USB link: the data listener and sends on a fake "/dev/sensor_usb",
// the port state from injected uevents, the sysfs state file.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board_test.h"
#include "fake_nodes.h"
#include "hal_sensor_usb.h"
#include "hal_usb_disk.h"
#include "log_sink.h"

using bkfake::Bytes;
using bkfake::Fakes;
using bkfake::Kind;
using bkfake::Log_recorder;
using bkfake::put_board_file;

namespace {

const std::string kNode = "/dev/sensor_usb";
const std::string kAndroid = "/devices/virtual/android_usb/android0";

// The callbacks can run while a test body is reading, so the vectors below are touched only under
// this lock: by the callbacks directly, by the tests through locked().
std::mutex g_m;
std::vector<Bytes> g_data;
std::vector<std::pair<int, int>> g_states;
std::vector<int> g_disk_reports;
bkfake::Signal g_signal;

// Copies the bytes, so the record does not depend on ev after the return. The lock is dropped
// before notify because a woken waiter's predicate takes the same lock through locked(). on_state
// and on_disk keep the same order.
void on_data(susb_data_event* ev) {
  {
    std::lock_guard<std::mutex> l(g_m);
    g_data.emplace_back(ev->data, ev->data + ev->len);
  }
  g_signal.notify();
}

void on_state(susb_state_event* ev) {
  {
    std::lock_guard<std::mutex> l(g_m);
    g_states.emplace_back(ev->prev, ev->cur);
  }
  g_signal.notify();
}

void on_disk(usb_disk_report* r) {
  {
    std::lock_guard<std::mutex> l(g_m);
    g_disk_reports.push_back(r->count);
  }
  g_signal.notify();
}

// Returns a copy made while the lock is held, so the caller can index or compare it freely. Do not
// call it with g_m held: std::mutex is not recursive.
template <class T>
T locked(const T& v) {
  std::lock_guard<std::mutex> l(g_m);
  return v;
}

std::string uevent(const std::string& action, const std::string& devpath, const std::string& state) {
  return bkfake::uevent_text(action, devpath, {"SUBSYSTEM=android_usb", "USB_STATE=" + state});
}

class SensorUsb : public bkfake::Board_test {
 protected:
  void SetUp() override {
    Board_test::SetUp();
    Fakes::get().add(kNode, Kind::sensor_usb);
  }
  // Runs even when an ASSERT has ended the test early. It also follows tests that already called
  // deinit or never called init, so deinit has to accept both.
  void TearDown() override { hal_sensor_usb_deinit(); }
  // Keeps the recorded order, so element 0 is the first call made with this request code.
  static std::vector<bkfake::Ioctl> ioctls(unsigned long request) {
    std::vector<bkfake::Ioctl> out;
    for (auto& i : Fakes::get().node(kNode).ioctls)
      if (i.request == request) out.push_back(i);
    return out;
  }
};

TEST_F(SensorUsb, ReceivesAndSendsThroughTheNode) {
  ASSERT_EQ(hal_sensor_usb_init(on_data, on_state), 0);
  EXPECT_EQ(hal_sensor_usb_init(on_data, on_state), -35);
  EXPECT_TRUE(Log_recorder::get().has(
      LOG_LVL_ERROR, "hal_sensor_usb thread already inited, please call hal_sensor_usb_deinit, then init\n"));
  EXPECT_EQ(Fakes::get().node(kNode).opens, 1);

  // The zero byte in the middle shows that the length comes from the read and not from a string
  // end.
  ASSERT_TRUE(Fakes::get().push(kNode, {1, 2, 3, 0, 5}));
  ASSERT_TRUE(g_signal.wait([] { return !locked(g_data).empty(); }));
  EXPECT_EQ(locked(g_data)[0], (Bytes{1, 2, 3, 0, 5}));
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_INFO, "recv protocol data success, len is 5!\n"));

  uint8_t ten[10] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0xEE};
  susb_proto_pkt pkt = {10, ten, 0x11223344, 0x55667788};
  EXPECT_EQ(hal_send_protocol_pkt(&pkt), 0);
  auto sent = ioctls(0x40087322UL);
  ASSERT_EQ(sent.size(), 1u);
  const Bytes& a = sent[0].arg;
  // 4 bytes of length, 4096 of data and two 4-byte words: 4 + 4096 + 4 + 4 = 4108, so the words
  // sit at 4100 and 4104.
  ASSERT_EQ(a.size(), 4108u);
  uint32_t len, w1, w2;
  memcpy(&len, a.data(), 4);
  memcpy(&w1, a.data() + 4100, 4);
  memcpy(&w2, a.data() + 4104, 4);
  EXPECT_EQ(len, 10u);
  EXPECT_EQ(Bytes(a.begin() + 4, a.begin() + 14), Bytes(ten, ten + 10));
  // The 4096 - 10 unused data bytes must go out as zeros, not as leftover memory.
  EXPECT_EQ(std::count(a.begin() + 14, a.begin() + 4100, 0), 4086);
  EXPECT_EQ(w1, 0x11223344u);
  EXPECT_EQ(w2, 0x55667788u);
  // past the data area: refused, nothing sent
  static uint8_t big[4097];
  susb_proto_pkt too_long = {4097, big, 0, 0};
  EXPECT_EQ(hal_send_protocol_pkt(&too_long), -35);
  EXPECT_EQ(ioctls(0x40087322UL).size(), 1u);

  // Three 64-bit words go out. The middle value uses all eight bytes, so cutting it to 32 bits
  // would show.
  susb_image_pkt img = {7, 0x0102030405060708ULL, 9};
  EXPECT_EQ(hal_send_image_pkt(&img), 0);
  uint64_t words[3];
  ASSERT_EQ(ioctls(0x40087323UL).at(0).arg.size(), 24u);
  memcpy(words, ioctls(0x40087323UL).at(0).arg.data(), 24);
  EXPECT_EQ(words[0], 7u);
  EXPECT_EQ(words[1], 0x0102030405060708ULL);
  EXPECT_EQ(words[2], 9u);
  // The top bit is set, so a sign-extending conversion would give 0xFFFFBEEF instead of 0xBEEF in
  // the first word.
  uint16_t flag = 0xBEEF;
  EXPECT_EQ(hal_clear_flag(&flag), 0);
  uint32_t clear[2];
  memcpy(clear, ioctls(0x40087324UL).at(0).arg.data(), 8);
  EXPECT_EQ(clear[0], 0xBEEFu);
  EXPECT_EQ(clear[1], 0u);

  Fakes::get().with(kNode, [](bkfake::Node& n) { n.fail_requests.insert(0x40087324UL); });
  EXPECT_EQ(hal_clear_flag(&flag), -1);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "ioctl CMD_SUSB_ELEAR_DATA_FLAG fail\n"));

  hal_sensor_usb_deinit();
  EXPECT_EQ(hal_sensor_usb_info.fd, -1);
  EXPECT_EQ(Fakes::get().node(kNode).closes, 1);
  // no node: the send fails as its ioctl would, and nothing reaches the node
  EXPECT_EQ(hal_send_protocol_pkt(&pkt), -1);
  EXPECT_EQ(ioctls(0x40087322UL).size(), 1u);
}

TEST_F(SensorUsb, InitFailsWithoutTheNode) {
  Fakes::get().remove(kNode);
  EXPECT_EQ(hal_sensor_usb_init(on_data, on_state), -35);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "open /dev/sensor_usb error\n"));
}

TEST_F(SensorUsb, PortStateFromTheGadgetsUevents) {
  ASSERT_EQ(hal_sensor_usb_init(on_data, on_state), 0);
  // Events pushed before the listener has its socket could be missed, so the test waits for it to
  // be open.
  ASSERT_TRUE(g_signal.wait([] { return Fakes::get().uevent_sockets() == 1; }));
  // bound with port id 0: the kernel picks one, beside any other listener
  EXPECT_EQ(Fakes::get().uevent_ports(), (std::set<uint32_t>{0}));
  // The first two events must be ignored, one for its device path and one for its action; the four
  // after them are reported.
  Fakes::get().push_uevent(uevent("change", "/devices/virtual/android_usb/android1", "CONFIGURED"));
  Fakes::get().push_uevent(uevent("add", kAndroid, "CONFIGURED"));
  Fakes::get().push_uevent(uevent("change", kAndroid, "CONFIGURED"));
  Fakes::get().push_uevent(uevent("change", kAndroid, "CONFIGURED"));
  Fakes::get().push_uevent(uevent("change", kAndroid, "DISCONNECTED"));
  Fakes::get().push_uevent(uevent("change", kAndroid, "CONNECTED"));
  ASSERT_TRUE(g_signal.wait([] { return locked(g_states).size() >= 4; }));
  // Pairs are previous and current state: CONFIGURED is 0, CONNECTED 1, DISCONNECTED 2, and -1
  // stands before the first event. The repeated CONFIGURED is still reported, as {0, 0}.
  EXPECT_EQ(locked(g_states), (std::vector<std::pair<int, int>>{{-1, 0}, {0, 0}, {0, 2}, {2, 1}}));
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_INFO, "otg become configured second!!\n"));
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_INFO, "otg become disconnected, set hidsee and mass see to hangup\n"));
}

TEST_F(SensorUsb, InitRightAfterDeinitHasOneStateListener) {
  ASSERT_EQ(hal_sensor_usb_init(on_data, on_state), 0);
  hal_sensor_usb_deinit();
  EXPECT_EQ(Fakes::get().uevent_sockets(), 0u);  // closed when it ended
  ASSERT_EQ(hal_sensor_usb_init(on_data, on_state), 0);
  ASSERT_TRUE(g_signal.wait([] { return Fakes::get().uevent_sockets() == 1; }));
  Fakes::get().push_uevent(uevent("change", kAndroid, "CONNECTED"));
  ASSERT_TRUE(g_signal.wait([] { return !locked(g_states).empty(); }));
  // Leaves time for a second listener, had one survived the deinit, to report the same event
  // again.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(locked(g_states).size(), 1u);
}

TEST_F(SensorUsb, AutomountAndStateListenerBothHearEveryUevent) {
  ASSERT_TRUE(bkfake::lay_out_board_tools());
  // The automount listener never ends and clears the report after each
  // callback, so the report must outlive the test.
  static usb_disk_report report;
  ASSERT_EQ(hal_usb_init(on_disk, &report), 0);
  ASSERT_EQ(hal_sensor_usb_init(on_data, on_state), 0);
  ASSERT_TRUE(g_signal.wait([] { return Fakes::get().uevent_sockets() == 2; }));
  Fakes::get().push_uevent(uevent("change", kAndroid, "CONNECTED"));
  std::string add = bkfake::uevent_text("add", "/devices/x/block/sdb/sdb1",
                                        {"SUBSYSTEM=block", "DEVTYPE=partition"});
  Fakes::get().push_uevent(add);
  ASSERT_TRUE(g_signal.wait([] { return !locked(g_states).empty() && !locked(g_disk_reports).empty(); }));
  // Two listeners hear two events, and each has to drop the one meant for the other: one state
  // report and one disk report.
  EXPECT_EQ(locked(g_states).size(), 1u);
  EXPECT_EQ(locked(g_disk_reports), std::vector<int>{1});
}

TEST_F(SensorUsb, ConnectStateFromSysfs) {
  const std::string file = "/sys/devices/virtual/android_usb/android0/usbsta";
  // No case expects 7, so reading -1 shows that the call writes the state even when the file is
  // absent. The return value stays 0.
  int32_t state = 7;
  EXPECT_EQ(hal_get_usb_connect_state(&state), 0);
  EXPECT_EQ(state, -1);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "state dir is not exist\n"));
  struct {
    const char* text;
    int32_t want;
  } cases[] = {{"1\n", 1}, {"2", 2}, {"none\n", -1}, {"", -1}};
  for (const auto& c : cases) {
    put_board_file(file, c.text);
    EXPECT_EQ(hal_get_usb_connect_state(&state), 0);
    EXPECT_EQ(state, c.want) << c.text;
  }
  // usbsta is a plain file, so dir_exist answers 1 for more than directories.
  EXPECT_EQ(dir_exist(file.c_str()), 1);
  EXPECT_EQ(dir_exist("/sys/devices/virtual/android_usb/android9"), 0);
}

}  // namespace
