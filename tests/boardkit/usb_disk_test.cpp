// USB disk automount: the first scan from a scripted "fdisk -l", bursts of
// injected partition uevents, the mount and umount stand-ins' calls.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board_test.h"
#include "fake_nodes.h"
#include "hal_usb_disk.h"
#include "log_sink.h"

using bkfake::board_file_text;
using bkfake::Fakes;
using bkfake::Log_recorder;
using bkfake::put_board_file;

namespace {

const std::string kState = "/usr/process/stand-in";

struct Seen {
  uint32_t action;
  std::vector<std::string> mounts;
  bool operator==(const Seen& o) const { return action == o.action && mounts == o.mounts; }
};

std::mutex g_m;
std::vector<Seen> g_reports;
bkfake::Signal g_signal;
// The listener never ends and clears the report after each callback, so
// the report lives as long as the process, not a fixture.
usb_disk_report g_report;

void on_report(usb_disk_report* r) {
  Seen s{r->action, {}};
  for (int i = 0; i < r->count; i++) s.mounts.push_back(r->mounts[i]);
  {
    std::lock_guard<std::mutex> l(g_m);
    g_reports.push_back(s);
  }
  g_signal.notify();
}

std::vector<Seen> reports() {
  std::lock_guard<std::mutex> l(g_m);
  return g_reports;
}

std::string partition(const std::string& action, const std::string& name) {
  std::string path = "/devices/platform/usb/host0/block/" + name.substr(0, 3) + "/" + name;
  return bkfake::uevent_text(action, path, {"SUBSYSTEM=block", "DEVTYPE=partition", "DEVNAME=" + name});
}

const char* kFdisk =
    "Disk /dev/mmcblk0: 7.28 GiB, 7818182656 bytes, 15269888 sectors\n"
    "Disk /dev/sda: 14.32 GiB, 15376000000 bytes, 30031250 sectors\n"
    "Device     Boot   Start      End  Sectors  Size Id Type\n"
    "/dev/sda1          2048  1050623  1048576  512M  b W95 FAT32\n"
    "/dev/sda2       1050624 30031249 28980626 13.8G 83 Linux\n"
    "Disk /dev/sdb: 1 GiB, 1073741824 bytes, 2097152 sectors\n"
    "Disk /dev/sdc: 29.8 GiB, 32015679488 bytes, 62530624 sectors\n"
    "/dev/sdc10         2048 62530623 62528576 29.8G  7 HPFS/NTFS/exFAT\n";

class UsbDisk : public bkfake::Board_test {
 protected:
  void SetUp() override {
    Board_test::SetUp();
    ASSERT_TRUE(bkfake::lay_out_board_tools());
    put_board_file(kState + "/answers/fdisk.out", kFdisk);
  }
  static std::string calls() { return board_file_text(kState + "/calls.log"); }
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
  }
  void start() {
    ASSERT_EQ(hal_usb_init(on_report, &g_report), 0);
    ASSERT_TRUE(g_signal.wait([] { return Fakes::get().uevent_sockets() == 1; }));
  }
  static void wait_reports(size_t n) {
    ASSERT_TRUE(g_signal.wait([n] { return reports().size() >= n; })) << reports().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // and no more
    ASSERT_EQ(reports().size(), n);
  }
};

TEST_F(UsbDisk, FirstScanMountsEveryPartitionOfEachDisk) {
  start();
  EXPECT_EQ(reports(), (std::vector<Seen>{{1, {"/mnt/dev/sda1", "/mnt/dev/sda2"}},
                                          {1, {"/mnt/dev/sdc10"}}}));
  // partition 10 keeps its number; outside disks bring no set-user-id or device files
  EXPECT_NE(calls().find("mount -o nosuid,nodev /dev/sdc10 /mnt/dev/sdc10\n"), std::string::npos)
      << calls();
  EXPECT_EQ(calls().find("/dev/sdb"), std::string::npos);
  struct stat st;
  EXPECT_EQ(stat((Fakes::get().root() + "/mnt/dev/sdc10").c_str(), &st), 0);
  EXPECT_EQ(Fakes::get().uevent_ports(), (std::set<uint32_t>{0}));
}

TEST_F(UsbDisk, BurstsAreReportedOnceQuiet) {
  start();
  wait_reports(2);
  Fakes::get().push_uevent(partition("add", "sdd1"));
  Fakes::get().push_uevent(partition("add", "sdd2"));
  wait_reports(3);
  EXPECT_EQ(reports()[2], (Seen{1, {"/mnt/dev/sdd1", "/mnt/dev/sdd2"}}));
  EXPECT_EQ(gst_usb_info.last.tv_sec, 0);  // nothing pending

  Fakes::get().push_uevent(partition("remove", "sdd1"));
  Fakes::get().push_uevent(partition("remove", "sdd2"));
  wait_reports(4);
  EXPECT_EQ(reports()[3], (Seen{0, {"/mnt/dev/sdd1", "/mnt/dev/sdd2"}}));
  EXPECT_EQ(count(calls(), "umount /mnt/dev/sdd"), 2u);

  // a removal and an addition in one burst: the removed stick is never told as mounted
  Fakes::get().push_uevent(partition("remove", "sdc10"));
  Fakes::get().push_uevent(partition("add", "sde1"));
  wait_reports(6);
  EXPECT_EQ(reports()[4], (Seen{0, {"/mnt/dev/sdc10"}}));
  EXPECT_EQ(reports()[5], (Seen{1, {"/mnt/dev/sde1"}}));

  // nine in one burst: a full report of eight, then one
  for (int i = 1; i <= 9; i++) Fakes::get().push_uevent(partition("add", "sdf" + std::to_string(i)));
  wait_reports(8);
  EXPECT_EQ(reports()[6].mounts.size(), 8u);
  EXPECT_EQ(reports()[7], (Seen{1, {"/mnt/dev/sdf9"}}));
  // other uevents are not partitions
  Fakes::get().push_uevent(std::string("change@/devices/x\0ACTION=change\0SUBSYSTEM=usb", 44));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(reports().size(), 8u);
}

TEST_F(UsbDisk, FailingMountIsNotReported) {
  put_board_file(kState + "/answers/mount.status", "32\n");
  ASSERT_EQ(hal_usb_init(on_report, &g_report), 0);
  ASSERT_TRUE(g_signal.wait([] { return Fakes::get().uevent_sockets() == 1; }));
  Fakes::get().push_uevent(partition("add", "sdd1"));
  EXPECT_TRUE(g_signal.wait(
      [] { return calls().find("mount -o nosuid,nodev /dev/sdd1 /mnt/dev/sdd1") != std::string::npos; }))
      << calls();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // and no report after it
  EXPECT_TRUE(reports().empty());
}

TEST_F(UsbDisk, WallClockSetBackDuringABurstLosesNothing) {
  start();
  wait_reports(2);
  timeval before;
  gettimeofday(&before, nullptr);
  Fakes::get().step_wall_clock(-3600LL * 1000000);
  Fakes::get().push_uevent(partition("add", "sdd1"));
  ASSERT_TRUE(g_signal.wait([] { return gst_usb_info.last.tv_sec != 0 || reports().size() > 2; }));
  // the latest event keeps its wall time, an hour back
  if (reports().size() == 2) {
    EXPECT_LT(gst_usb_info.last.tv_sec, before.tv_sec - 3000);
  }
  Fakes::get().step_wall_clock(-3600LL * 1000000);
  wait_reports(3);
  EXPECT_EQ(reports()[2], (Seen{1, {"/mnt/dev/sdd1"}}));
  EXPECT_FALSE(Log_recorder::get().has(LOG_LVL_INFO, "netlink_process time err\n"));
}

TEST_F(UsbDisk, ArgumentsAndHelpers) {
  EXPECT_EQ(hal_usb_init(nullptr, &g_report), -22);
  EXPECT_EQ(hal_usb_init(on_report, nullptr), -22);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "err para is null!!\n"));
  EXPECT_EQ(find_usb_disk_once(nullptr), -1);
  char out[16];
  EXPECT_EQ(regex_match("/dev/sd[[:lower:]]", "Disk /dev/sda: 1 GiB", out, 8), -1);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "out buffer is to short!!\n"));
  EXPECT_EQ(regex_match("/dev/sd[[:lower:]]", "Disk /dev/sda: 1 GiB", out, 9), 0);
  EXPECT_STREQ(out, "/dev/sda");
  EXPECT_EQ(regex_match("/dev/sd[[:lower:]]", "no disk", out, 9), -1);
  EXPECT_EQ(regex_match(nullptr, "x", out, 9), -1);
  EXPECT_EQ(calc_time_interval(10, 900000, 11, 100000), 200000);
  EXPECT_EQ(calc_time_interval(11, 100000, 10, 900000), -200000);
  EXPECT_EQ(hal_usb_deinit(), 0);
}

}  // namespace
