// MCU bridge: mailbox packets, SG_IO transfers on a fake bridge disk, its
// lookup and INQUIRY check, the hard reset and the recovery of a failing
// transfer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstring>
#include <filesystem>
#include <thread>

#include "board_test.h"
#include "hal_gpio.h"
#include "hal_sata.h"

using bkfake::Bytes;
using bkfake::Fakes;
using bkfake::Log_recorder;
using bkfake::put_board_file;

namespace {

const std::string kTarget = "/sys/devices/platform/soc/10390000.sata/ata1/host0/target0:0:0";
const std::string kBlock = kTarget + "/0:0:0:0/block/";
const unsigned long kSgIo = 0x2285;
const unsigned long kGpioConfig = 0x40086721UL, kGpioSet = 0x40086722UL, kGpioDeconfig = 0x40086724UL;

// Builds a packet as the microcontroller would send it. make_tlv_packet writes the library's own
// magic 0x55 0xBB, so the first two bytes are swapped afterwards and the sequence number goes in
// at offset 6. The payload has to fit the mailbox packet, as nothing here checks its size.
Bytes packet(uint32_t cmd, const Bytes& payload, uint16_t seq = 0) {
  Bytes p(SATA_PKT_LEN, 0);
  make_tlv_packet(p.data(), payload.data(), static_cast<uint16_t>(payload.size()), cmd);
  p[0] = 0xBB;
  p[1] = 0x55;
  memcpy(p.data() + 6, &seq, 2);
  return p;
}

// The command sits at offset 22, which is not aligned for a 32-bit read, hence the memcpy.
uint32_t cmd_of(const Bytes& p) {
  uint32_t c;
  memcpy(&c, p.data() + 22, 4);
  return c;
}

// Takes the length at offset 28 on trust and copies that many bytes from offset 30, so p must hold
// at least 30 + n bytes.
Bytes payload_of(const Bytes& p) {
  uint16_t n;
  memcpy(&n, p.data() + 28, 2);
  return Bytes(p.begin() + 30, p.begin() + 30 + n);
}

// The GPIO steps of one hard reset, as (request, gpio, value).
using Step = std::tuple<unsigned long, int, int>;
// Nine steps make one reset: configure the three lines with value 0, raise 494, then 492, then
// 493, and release them. The deconfig rows carry 0 because gpio_steps() reads no value for that
// request.
const std::vector<Step> kReset = {
    {kGpioConfig, 492, 0}, {kGpioConfig, 493, 0}, {kGpioConfig, 494, 0},
    {kGpioSet, 494, 1},    {kGpioSet, 492, 1},    {kGpioSet, 493, 1},
    {kGpioDeconfig, 492, 0}, {kGpioDeconfig, 493, 0}, {kGpioDeconfig, 494, 0}};

std::vector<Step> gpio_steps() {
  std::vector<Step> out;
  for (auto& io : Fakes::get().node("/dev/drvgpio").ioctls) {
    // v starts at 0 and stays so for requests that carry no value, which keeps the steps
    // comparable with kReset.
    int32_t g, v = 0;
    memcpy(&g, io.arg.data(), 4);
    // The two requests keep the value at different offsets: 48 in the config argument, 4 in the
    // set argument.
    if (io.request == kGpioConfig) memcpy(&v, io.arg.data() + 48, 4);
    if (io.request == kGpioSet) memcpy(&v, io.arg.data() + 4, 4);
    out.emplace_back(io.request, g, v);
  }
  return out;
}

// Counts whole hard resets; false when their steps interleave or differ.
bool whole_resets(int* count) {
  auto steps = gpio_steps();
  // On false, *count is left as it was, so callers assert the result before they use it. 18
  // matching steps give 2, and no steps at all give true with a count of 0.
  if (steps.size() % kReset.size()) return false;
  for (size_t i = 0; i < steps.size(); i++)
    if (steps[i] != kReset[i % kReset.size()]) return false;
  *count = static_cast<int>(steps.size() / kReset.size());
  return true;
}

// The SG_IOs of the disk, as the library's writes (command, payload).
std::vector<std::pair<uint32_t, Bytes>> mailbox_writes() {
  std::vector<std::pair<uint32_t, Bytes>> out;
  for (auto& w : Fakes::get().node("/dev/sda").writes) out.emplace_back(cmd_of(w), payload_of(w));
  return out;
}

bkfake::Signal g_signal;

// Low byte first, as the payload carries it: u16(1) is {1, 0}.
Bytes u16(uint16_t v) { return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

class Mcu : public bkfake::Board_test {
 protected:
  void SetUp() override {
    Board_test::SetUp();
    // Divides the library's sleeps by 1000, so that a wait of 20 s takes roughly 20 ms plus
    // scheduling time.
    Fakes::get().set_sleep_divisor(1000);
    // The lookup test deletes parts of this tree, so each test starts from a freshly written one.
    std::filesystem::remove_all(Fakes::get().root() + "/sys/devices/platform/soc");
    // sdb is created before sda, yet the lookup is expected to settle on sda, so creation order
    // must not decide.
    put_board_file(kBlock + "sdb/dev", "8:16\n");
    put_board_file(kBlock + "sda/dev", "8:0\n");
    Fakes::get().add("/dev/drvgpio", bkfake::Kind::drvgpio);
    // The disk answers INQUIRY with the very bytes the library compares against. Tests that want a
    // mismatch change this copy.
    Fakes::get().add("/dev/sda", bkfake::Kind::sata_disk).inquiry = Bytes(inquiry_data, inquiry_data + 36);
    // The library's state is global and outlives a test. -1 means no disk is open, and hid_inited
    // at 0 keeps a recovery from sending the HID set-up again.
    sata_usb_prv.sata_dev_fd = -1;
    sata_usb_prv.hid_inited = 0;
  }
  void TearDown() override { sata_usb_prv.sata_dev_fd = -1; }
  // Opens the disk the way the library does after a reset.
  void open_disk() {
    // Goes through a full recovery, then drops the writes and ioctls it caused, so that tests can
    // index the records from 0. A failed ASSERT returns from this helper alone and the calling
    // test goes on.
    ASSERT_EQ(mcu_recover(), 0);
    Fakes::get().with("/dev/sda", [](bkfake::Node& n) { n.writes.clear(); n.ioctls.clear(); });
    Fakes::get().with("/dev/drvgpio", [](bkfake::Node& n) { n.ioctls.clear(); });
  }
};

TEST(McuPacket, HeaderPayloadLimitAndMagic) {
  Bytes buf(SATA_PKT_LEN, 0);
  uint8_t two[2] = {0x01, 0x00};
  make_tlv_packet(buf.data(), two, 2, MCU_CMD_USB_SWITCH);
  EXPECT_EQ(buf[0], 0x55);
  EXPECT_EQ(buf[1], 0xBB);
  EXPECT_EQ(buf[5], 1);
  EXPECT_EQ(buf[8], 24);
  EXPECT_EQ(buf[10], 0x60);
  EXPECT_EQ(buf[11], 0x01);
  EXPECT_EQ(cmd_of(buf), MCU_CMD_USB_SWITCH);
  EXPECT_EQ(buf[28], 2);
  EXPECT_EQ(buf[30], 1);
  // The payload occupies bytes 30 and 31, so byte 32 must still be zero.
  EXPECT_EQ(buf[32], 0);

  tlv_info_t t;
  // Library-to-microcontroller magic is not a reply.
  EXPECT_EQ(analysis_tlv_packet(&t, buf.data(), SATA_PKT_LEN), -1);
  struct Case {
    size_t len;
    int want;
  };
  // The limit follows from the packet size: 30 header bytes and 2530 of payload make 2560, five
  // blocks of 512. A length of 2531 would reach one byte past the end.
  for (Case c : {Case{0, 0}, Case{2530, 0}, Case{2531, -1}}) {
    // The payload is capped at 2530 so the packet itself stays within its buffer. The length of
    // 2531 is then written into the header field alone.
    Bytes p = packet(MCU_CMD_HID_DATA, Bytes(std::min<size_t>(c.len, 2530), 0xAB), 7);
    uint16_t n = static_cast<uint16_t>(c.len);
    memcpy(p.data() + 28, &n, 2);
    EXPECT_EQ(analysis_tlv_packet(&t, p.data(), SATA_PKT_LEN), c.want) << c.len;
    if (c.want == 0) {
      EXPECT_EQ(t.cmd, MCU_CMD_HID_DATA);
      EXPECT_EQ(t.payload_len, c.len);
      EXPECT_EQ(t.seq, 7);
      // The parsed payload points into the packet and is not a copy, so the packet has to outlive
      // t.
      EXPECT_EQ(t.payload, p.data() + 30);
    }
  }
}

TEST_F(Mcu, DiskLookupPicksFirstListedAndFailsWithoutTarget) {
  ASSERT_EQ(mcu_recover(), 0);
  EXPECT_EQ(std::string(sata_usb_prv.sata_dev), "/dev/sda");
  EXPECT_EQ(Fakes::get().node("/dev/sda").opens, 1);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_INFO, "sdx is :sda"));

  // Here the block directory remains but is empty. Further down the whole target is gone, which is
  // reported with a different message.
  std::filesystem::remove_all(Fakes::get().root() + kBlock + "sda");
  std::filesystem::remove_all(Fakes::get().root() + kBlock + "sdb");
  EXPECT_EQ(mcu_recover(), -1);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "can't find sdx in " + kBlock + "!"));
  // The earlier recovery had opened a disk, so a failed lookup must also give up that descriptor
  // and not leave a stale number behind.
  EXPECT_EQ(sata_usb_prv.sata_dev_fd, -1);

  std::filesystem::remove_all(Fakes::get().root() + "/sys/devices/platform/soc");
  EXPECT_EQ(mcu_recover(), -1);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "ata1/host0/target0:0:0 can't find"));
}

TEST_F(Mcu, InquiryMatchesExactlyAndClosesTheDisk) {
  struct Case {
    const char* what;
    int flip;     // byte of the answer changed, or -1
    bool fail;    // the ioctl fails
    int want;
  };
  // Flipping one bit is enough for a refusal, in the vendor field at byte 8 as in the revision at
  // byte 33, so the comparison reaches beyond the first fields.
  for (Case c : {Case{"match", -1, false, 0}, Case{"revision differs", 33, false, -1},
                 Case{"vendor differs", 8, false, -1}, Case{"ioctl fails", -1, true, -1}}) {
    // check_inquiry() closes the disk whatever its result, so each case has to open it again.
    open_disk();
    Fakes::get().with("/dev/sda", [&](bkfake::Node& n) {
      // Restores the full answer first, because the previous case may have changed a byte of it.
      n.inquiry = Bytes(inquiry_data, inquiry_data + 36);
      if (c.flip >= 0) n.inquiry[c.flip] ^= 0x20;
      n.fail_sg = c.fail ? 1 : 0;
    });
    EXPECT_EQ(check_inquiry(), c.want) << c.what;
    auto io = Fakes::get().node("/dev/sda").ioctls;
    // A recovery would have added its own transfers to this list, so a single entry shows that the
    // check reports failure and leaves it there.
    ASSERT_EQ(io.size(), 1u) << c.what;  // no recovery from the check
    // 0x24 is the allocation length, 36 bytes, the size of the answer compared.
    EXPECT_EQ(io[0].cdb, (Bytes{0x12, 0, 0, 0, 0x24, 0})) << c.what;
    EXPECT_EQ(sata_usb_prv.sata_dev_fd, -1) << c.what;
    EXPECT_TRUE(Fakes::get().node("/dev/sda").open_fds.empty()) << c.what;
  }
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "Sending SCSI Command failed."));
}

TEST_F(Mcu, TransfersAreTenByteCommandsAtBlockZero) {
  open_disk();
  Bytes out = packet(MCU_CMD_USB_SWITCH, u16(1));
  EXPECT_EQ(sata_write(out.data(), SATA_PKT_LEN, 0, 0), 0);
  Bytes reply = packet(MCU_CMD_ENUM_STATE, Bytes{1}, 3);
  // A queued packet is handed out by one read, so the second read below finds the queue empty.
  Fakes::get().with("/dev/sda", [&](bkfake::Node& n) { n.packets.push_back(reply); });
  Bytes in(SATA_PKT_LEN, 0xEE);
  EXPECT_EQ(sata_read(in.data(), SATA_PKT_LEN, 0, 0), 0);
  EXPECT_EQ(in, reply);
  // Nothing queued: the buffer's header is cleared, not left from before.
  in.assign(SATA_PKT_LEN, 0xEE);
  EXPECT_EQ(sata_read(in.data(), SATA_PKT_LEN, 0, 0), 0);
  EXPECT_EQ(in[0], 0);

  auto io = Fakes::get().node("/dev/sda").ioctls;
  ASSERT_EQ(io.size(), 3u);
  // Bytes 2 to 5 are the block address, 0, and bytes 7 and 8 the block count, 5. The read differs
  // from the write in its opcode alone.
  EXPECT_EQ(io[0].cdb, (Bytes{0x2A, 0, 0, 0, 0, 0, 0, 0, 5, 0}));
  EXPECT_EQ(io[1].cdb, (Bytes{0x28, 0, 0, 0, 0, 0, 0, 0, 5, 0}));
  EXPECT_EQ(Fakes::get().node("/dev/sda").writes.at(0), out);

  // With no descriptor both directions refuse with -1 and log it. The ioctl list was copied before
  // this point, so it describes the three real transfers.
  sata_usb_prv.sata_dev_fd = -1;
  EXPECT_EQ(sata_write(out.data(), SATA_PKT_LEN, 0, 0), -1);
  EXPECT_EQ(sata_read(in.data(), SATA_PKT_LEN, 0, 0), -1);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "sata_usb_prv.sata_dev_fd is null"));
}

TEST_F(Mcu, HardResetDrivesTheThreeLinesInOrder) {
  // Drops the sleeps of the set-up, so the waits compared below belong to this one reset.
  Fakes::get().clear_transcript();
  EXPECT_EQ(mcu_hard_rst(), 0);
  int resets = 0;
  ASSERT_TRUE(whole_resets(&resets));
  EXPECT_EQ(resets, 1);
  std::vector<uint64_t> waits;
  for (auto& e : Fakes::get().transcript())
    if (e.type == 'S') waits.push_back(e.us);
  // The transcript holds the times asked for in microseconds, not the shortened ones: 1.061 s in
  // total. Their order is checked here, but not where they fall among the GPIO steps.
  EXPECT_EQ(waits, (std::vector<uint64_t>{510000, 1000, 50000, 500000}));
  for (auto& io : Fakes::get().node("/dev/drvgpio").ioctls)
    if (io.request == kGpioConfig) {
      int32_t dir, trig;
      memcpy(&dir, io.arg.data() + 36, 4);
      memcpy(&trig, io.arg.data() + 40, 4);
      EXPECT_EQ(dir, 1);
      EXPECT_EQ(trig, 0);
    }
  Fakes::get().remove("/dev/drvgpio");
  // Without the driver node the reset has to report failure and not pass over the failed
  // configuration.
  EXPECT_NE(mcu_hard_rst(), 0);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "hal_gpio_config fail! -1"));
}

TEST_F(Mcu, FailingTransferRecoversOnceAndReopens) {
  // The recovery has a longer form once HID is initialised, so both forms are run.
  for (int hid : {0, 1}) {
    open_disk();
    sata_usb_prv.hid_inited = hid;
    // Exactly one transfer fails, so those made by the recovery itself succeed.
    Fakes::get().with("/dev/sda", [](bkfake::Node& n) { n.fail_sg = 1; });
    Bytes out = packet(MCU_CMD_KB, Bytes(9, 1));
    // The write still returns -1 after a successful recovery. The expected mailbox writes below
    // hold no MCU_CMD_KB, so the lost packet is not sent again and resending is up to the caller.
    EXPECT_EQ(sata_write(out.data(), SATA_PKT_LEN, 0, 0), -1);
    int resets = 0;
    ASSERT_TRUE(whole_resets(&resets));
    EXPECT_EQ(resets, 1) << hid;
    auto disk = Fakes::get().node("/dev/sda");
    // One open descriptor means the old one was closed before or after the new one was opened. The
    // next check ties it to the one the library uses.
    EXPECT_EQ(disk.open_fds.size(), 1u);
    EXPECT_EQ(sata_usb_prv.sata_dev_fd, disk.open_fds.at(0));
    std::vector<std::pair<uint32_t, Bytes>> want = {{MCU_CMD_USB_SWITCH, u16(0)},
                                                    {MCU_CMD_USB_SWITCH, u16(1)}};
    if (hid) {
      // With HID initialised the function info is sent again, followed by a second 0, 1 switch
      // pair, making five writes in place of two.
      Bytes fun(8);
      memcpy(fun.data(), &usb_fun_info_default, 8);
      want.push_back({MCU_CMD_USB_FUN, fun});
      want.push_back({MCU_CMD_USB_SWITCH, u16(0)});
      want.push_back({MCU_CMD_USB_SWITCH, u16(1)});
    }
    EXPECT_EQ(mailbox_writes(), want) << hid;
    // The test read went to the reopened disk after the switches.
    EXPECT_EQ(disk.ioctls.at(3).cdb.at(0), 0x28);
    EXPECT_EQ(disk.ioctls.at(3).fd, sata_usb_prv.sata_dev_fd);
  }
  // A failing transfer inside the recovery starts no second one.
  open_disk();
  // Four failures cover the first write, both switches and the test read, so the recovery itself
  // fails throughout. The reset count must still be 1.
  Fakes::get().with("/dev/sda", [](bkfake::Node& n) { n.fail_sg = 4; });
  Bytes out = packet(MCU_CMD_KB, Bytes(9, 1));
  EXPECT_EQ(sata_write(out.data(), SATA_PKT_LEN, 0, 0), -1);
  int resets = 0;
  ASSERT_TRUE(whole_resets(&resets));
  EXPECT_EQ(resets, 1);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "sata test read fail!"));
}

TEST_F(Mcu, TransfersWaitForARecoveryAndReachTheReopenedDisk) {
  open_disk();
  std::vector<std::thread> others;
  std::atomic<int> failed{0};
  Fakes::get().with("/dev/sda", [&](bkfake::Node& n) {
    n.fail_sg = 1;
    // The hook starts its threads while the failing transfer is still in progress, so they arrive
    // before its recovery has finished.
    n.on_fail = [&] {
      // While the failing transfer recovers: other writers and the host.
      for (int i = 0; i < 4; i++)
        others.emplace_back([&] {
          Bytes p = packet(MCU_CMD_RM, Bytes(4, 2));
          if (sata_write(p.data(), SATA_PKT_LEN, 0, 0) != 0) failed++;
        });
      others.emplace_back([&] {
        if (mcu_recover() != 0) failed++;
      });
    };
  });
  Bytes out = packet(MCU_CMD_KB, Bytes(9, 1));
  EXPECT_EQ(sata_write(out.data(), SATA_PKT_LEN, 0, 0), -1);
  // The threads refer to failed, a local of this test, so they are joined before anything is
  // checked and before it goes out of scope.
  for (auto& t : others) t.join();
  // The hook captures locals by reference, so it is removed from the node before they are gone.
  Fakes::get().with("/dev/sda", [](bkfake::Node& n) { n.on_fail = nullptr; });
  EXPECT_EQ(failed.load(), 0);
  auto disk = Fakes::get().node("/dev/sda");
  // A maximum of 1 means that no two SG_IO calls were on the disk together, despite six threads
  // using it.
  EXPECT_EQ(disk.sg_overlap, 1);
  int resets = 0;
  ASSERT_TRUE(whole_resets(&resets));  // the two recoveries never interleave
  // One reset belongs to the failed transfer and one to the explicit mcu_recover(), so 18 GPIO
  // steps are expected.
  EXPECT_EQ(resets, 2);
  EXPECT_EQ(disk.open_fds.size(), 1u);
  int relayed = 0;
  for (auto& [cmd, data] : mailbox_writes()) relayed += cmd == MCU_CMD_RM;
  // All four packets arrive once each. Had a writer used the old descriptor, its packet would be
  // missing or failed would be above 0.
  EXPECT_EQ(relayed, 4);
}

}  // namespace

namespace {

// Guards the three lists below, which the library's threads fill through the callbacks while the
// test reads them.
std::mutex g_m;
std::vector<std::pair<int, int>> g_states;
std::vector<Bytes> g_hid;
std::vector<std::pair<int, Bytes>> g_mass;  // kind, bytes

// As in the other callbacks here, the lock ends before notify(), because the waiting predicates
// take g_m themselves.
void on_state(int zero, int state) {
  {
    std::lock_guard<std::mutex> l(g_m);
    g_states.emplace_back(zero, state);
  }
  g_signal.notify();
}

void on_hid(const hid_data_t* r) {
  {
    std::lock_guard<std::mutex> l(g_m);
    // Keeps a copy of the bytes, not the pointer, so the record does not depend on what later
    // happens to the caller's buffer.
    g_hid.push_back(Bytes(r->data, r->data + r->len));
  }
  g_signal.notify();
}

void on_mass(const mass_data_t* r) {
  {
    std::lock_guard<std::mutex> l(g_m);
    g_mass.emplace_back(r->kind, Bytes(r->data, r->data + r->len));
  }
  g_signal.notify();
}

// Returns a copy made while the lock is held, so a test can look at a list without blocking the
// callbacks. The copy is complete before the guard is released. Not to be called with g_m held.
template <class T>
T locked(const T& v) {
  std::lock_guard<std::mutex> l(g_m);
  return v;
}

const std::string kIrq = "/sys/class/gpio/gpio100/value";
const std::string kVbus = "/sys/class/gpio/gpio96/value";

// Queues packets on the disk and raises the interrupt line once each.
void from_mcu(const std::vector<Bytes>& pkts) {
  for (const Bytes& p : pkts) {
    // The count is taken before the packet is queued, so the wait ends when that packet has been
    // read. Sending the next one earlier could let two receives overlap and change the order.
    int before = Fakes::get().node("/dev/sda").reads;
    Fakes::get().with("/dev/sda", [&](bkfake::Node& n) { n.packets.push_back(p); });
    Fakes::get().set_line(kIrq, "1");
    g_signal.wait([&] { return Fakes::get().node("/dev/sda").reads > before; });
  }
}

// A 31-byte USB mass-storage command wrapper: signature USBC, transfer length at offset 8 and the
// SCSI opcode at 15. The remaining fields stay zero.
Bytes cbw(uint8_t op, uint32_t len) {
  Bytes c(31, 0);
  c[0] = 'U', c[1] = 'S', c[2] = 'B', c[3] = 'C';
  memcpy(c.data() + 8, &len, 4);
  c[15] = op;
  return c;
}

// A WRITE(10) of len bytes from the computer, in packets of the most the
// mailbox carries; returns the data records the host got for it.
std::vector<size_t> write10(uint32_t len) {
  {
    std::lock_guard<std::mutex> l(g_m);
    g_mass.clear();
  }
  std::vector<Bytes> pkts = {packet(MCU_CMD_MASS_CBW, cbw(0x2A, len), 1)};
  // Each packet is filled with its own index, which the order check below relies on. With 2530
  // bytes per packet, 40000 bytes make 15 full packets and one of 2050.
  for (uint32_t off = 0; off < len; off += SATA_PAYLOAD_MAX)
    pkts.push_back(packet(MCU_CMD_MASS_IN, Bytes(std::min<uint32_t>(SATA_PAYLOAD_MAX, len - off),
                                                 static_cast<uint8_t>(off / SATA_PAYLOAD_MAX))));
  from_mcu(pkts);
  // The command waits for the previous one's watch to end (its scaled 10 s
  // in a thousand sleeps, seconds on a loaded machine): a generous bound.
  size_t got = 0;
  g_signal.wait(
      [&] {
        std::lock_guard<std::mutex> l(g_m);
        // The predicate can run many times, so the sum starts from zero on each run.
        got = 0;
        for (auto& [k, b] : g_mass) got += k == MASS_DATA ? b.size() : 0;
        return got >= len;
      },
      30000);
  std::vector<size_t> sizes;
  Bytes all;
  // Taken after the wait, since the predicate locks the same mutex, and held until the sizes are
  // returned.
  std::lock_guard<std::mutex> l(g_m);
  for (auto& [k, b] : g_mass)
    if (k == MASS_DATA) {
      sizes.push_back(b.size());
      all.insert(all.end(), b.begin(), b.end());
    }
  // Nothing lost, nothing out of order.
  for (size_t i = 0; i < all.size(); i++)
    if (all[i] != static_cast<uint8_t>(i / SATA_PAYLOAD_MAX)) {
      // Reports the first wrong byte and stops, so one lost packet does not produce thousands of
      // failures.
      ADD_FAILURE() << "byte " << i;
      break;
    }
  return sizes;
}

TEST_F(Mcu, MassWritesGoInPiecesAndHidWritesPickTheirCommand) {
  open_disk();
  Bytes data(1300, 0x5A);
  mass_write_t w = {0, 1300, data.data(), 0};
  EXPECT_EQ(sata_mass_write(&w), 0);
  std::vector<size_t> sizes;
  for (auto& [cmd, p] : mailbox_writes()) {
    EXPECT_EQ(cmd, MCU_CMD_MASS_OUT);
    sizes.push_back(p.size());
  }
  // 1300 bytes go out as 512 + 512 + 276.
  EXPECT_EQ(sizes, (std::vector<size_t>{512, 512, 276}));

  struct Case {
    uint32_t slot;
    uint8_t first;
    int want;
    uint32_t cmd;
  };
  // For slot 0 the first report byte is matched against these two ids: 9 selects AM, 7 selects KB,
  // and 3 matches neither and goes out as command 0. Slots 1 and 2 have a fixed command, and slot
  // 3 is refused without a write.
  usb_fun_info_default.kb_id = 7;
  usb_fun_info_default.am_id = 9;
  for (Case c : {Case{0, 9, 0, MCU_CMD_AM}, Case{0, 7, 0, MCU_CMD_KB}, Case{0, 3, 0, 0},
                 Case{1, 0, 0, MCU_CMD_TS}, Case{2, 0, 0, MCU_CMD_RM}, Case{3, 0, -1, 0}}) {
    // Each case looks at its own write alone, so the previous one is removed.
    Fakes::get().with("/dev/sda", [](bkfake::Node& n) { n.writes.clear(); });
    Bytes rep = {c.first, 1, 2, 3};
    hid_data_t r = {c.slot, 4, rep.data()};
    EXPECT_EQ(sata_hid_write(&r), c.want) << c.slot;
    auto wr = mailbox_writes();
    if (c.want != 0) {
      EXPECT_TRUE(wr.empty());
      continue;
    }
    ASSERT_EQ(wr.size(), 1u);
    EXPECT_EQ(wr[0].first, c.cmd) << c.slot << " " << int(c.first);
    EXPECT_EQ(wr[0].second, rep);
  }
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "unknow hal_hid_dev"));
}

// Before the dispatcher runs (start-up below): a full ring keeps its 99
// packets and drops the newest.
TEST_F(Mcu, FullRingDropsTheNewest) {
  open_disk();
  sata_usb_prv.w_idx = sata_usb_prv.r_idx = 0;
  Fakes::get().with("/dev/sda", [](bkfake::Node& n) {
    for (int i = 0; i < SATA_RING_SLOTS; i++)
      n.packets.push_back(packet(MCU_CMD_HID_DATA, Bytes{static_cast<uint8_t>(i)}));
  });
  // One receive at a time, each waited for, so packet i lands in slot i and the content check
  // below can rely on it.
  for (int i = 0; i < SATA_RING_SLOTS; i++) {
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, nullptr, rcv, nullptr), 0);
    ASSERT_TRUE(g_signal.wait([&] {
      // The last packet is read but not stored, so w_idx never reaches i + 1 for it. The log line
      // ends that wait instead.
      return Fakes::get().node("/dev/sda").reads > i &&
             (sata_usb_prv.w_idx == i + 1 ||
              Log_recorder::get().count("mailbox ring full, packet dropped") == 1);
    }));
  }
  // One more step would bring the write index round to 0, equal to r_idx, which is how the empty
  // ring was set up above. One slot therefore stays unused.
  EXPECT_EQ(sata_usb_prv.w_idx, SATA_RING_SLOTS - 1);
  EXPECT_EQ(Log_recorder::get().count("mailbox ring full, packet dropped"), 1);
  for (int i = 0; i < SATA_RING_SLOTS - 1; i++) EXPECT_EQ(sata_usb_prv.ring[i][30], i);
  // Nothing has consumed these packets, so they are wiped before a dispatcher started by a later
  // test could relay them.
  memset(sata_usb_prv.ring, 0, sizeof sata_usb_prv.ring);
  sata_usb_prv.w_idx = sata_usb_prv.r_idx = 0;
}

// The threads started here run for the rest of the process: one test.
TEST_F(Mcu, StartUpRelaysAndVbus) {
  ASSERT_TRUE(bkfake::lay_out_board_tools());
  Fakes::get().add("/sys/class/gpio/export", bkfake::Kind::gpio_export);
  Fakes::get().add(kIrq, bkfake::Kind::gpio_line);
  Fakes::get().add(kVbus, bkfake::Kind::gpio_line);
  put_board_file("/sys/class/gpio/gpio100/edge", "none");
  put_board_file("/sys/class/gpio/gpio96/edge", "none");
  otg_ids_t ids = {0, 0x1234, 0xABCD};
  ASSERT_EQ(sata_otg_init(&ids, 0, 0, 100, 0, on_state), 0);
  // The second member of otg_ids_t ends up as the pid and the third as the vid, and distinct
  // values show a swap.
  EXPECT_EQ(usb_fun_info_default.vid, 0xABCD);
  EXPECT_EQ(usb_fun_info_default.pid, 0x1234);
  EXPECT_NE(bkfake::board_file_text("/usr/process/stand-in/calls.log").find("bspmm 0x10FF0100 0x1200\n"),
            std::string::npos);
  // The length 7 counts the terminating zero, which the library writes along with the six letters.
  // The same holds for both with 5.
  EXPECT_EQ(bkfake::board_file_text("/sys/class/gpio/gpio100/edge"), std::string("rising", 7));
  EXPECT_EQ(bkfake::board_file_text("/sys/class/gpio/gpio96/edge"), std::string("both", 5));
  auto wr = mailbox_writes();
  ASSERT_GE(wr.size(), 2u);
  EXPECT_EQ(wr[0], std::make_pair(MCU_CMD_USB_SWITCH, u16(0)));
  EXPECT_EQ(wr[1], std::make_pair(MCU_CMD_USB_SWITCH, u16(1)));
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_INFO, "sata test read success!"));
  // A second start-up succeeds and logs that it was already initialised.
  EXPECT_EQ(sata_otg_init(&ids, 0, 0, 100, 0, on_state), 0);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_INFO, "sata otg inited, just sen message to mcu"));

  // HID data from the computer, through the interrupt line.
  uint8_t cfg[HID_CFG_SIZE] = {};
  ASSERT_EQ(sata_hid_init(cfg, on_hid), 0);
  ASSERT_EQ(sata_mass_init(nullptr, nullptr, on_mass), 0);
  from_mcu({packet(MCU_CMD_HID_DATA, Bytes{1, 2, 3}, 5)});
  ASSERT_TRUE(g_signal.wait([] { return !locked(g_hid).empty(); }));
  EXPECT_EQ(locked(g_hid).at(0), (Bytes{1, 2, 3}));

  // Three receives at once fill three slots.
  {
    std::lock_guard<std::mutex> l(g_m);
    g_hid.clear();
  }
  Fakes::get().with("/dev/sda", [](bkfake::Node& n) {
    for (uint8_t i = 0; i < 3; i++) n.packets.push_back(packet(MCU_CMD_HID_DATA, Bytes{i}, i));
  });
  pthread_t t[3];
  for (auto& x : t) ASSERT_EQ(pthread_create(&x, nullptr, rcv, nullptr), 0);
  ASSERT_TRUE(g_signal.wait([] { return locked(g_hid).size() >= 3; }));
  auto hid = locked(g_hid);
  // The three receives race each other, so their order is not fixed. Sorting checks that each
  // packet was relayed once without relying on it.
  std::sort(hid.begin(), hid.end());
  EXPECT_EQ(hid, (std::vector<Bytes>{{0}, {1}, {2}}));

  // A WRITE(10) within the buffer as one record, a longer one in
  // records of 32768 as it arrives; 56 + ~60 packets also wrap the ring.
  EXPECT_EQ(write10(40000), (std::vector<size_t>{32768, 7232}));
  // Three full records of 32768 make 98304, which leaves 1696 for the last.
  EXPECT_EQ(write10(100000), (std::vector<size_t>{32768, 32768, 32768, 1696}));
  EXPECT_EQ(write10(2000), (std::vector<size_t>{2000}));
  {
    std::lock_guard<std::mutex> l(g_m);
    ASSERT_FALSE(g_mass.empty());
    // write10() empties the list first, so the front record belongs to the 2000-byte command. The
    // host has to see the command before its data.
    EXPECT_EQ(g_mass.front().first, MASS_CBW);
    EXPECT_EQ(g_mass.front().second, cbw(0x2A, 2000));
  }
  Bytes csw = cbw(0, 13);
  // The buffer has 31 bytes, but the length passes on just the first 13.
  mass_write_t done = {0, 13, csw.data(), 1};
  EXPECT_EQ(sata_mass_write(&done), 0);
  // Commands left without a reply were reported by their watch (its scaled
  // 10 s may still be running on a loaded machine).
  bkfake::Signal watch;
  EXPECT_TRUE(watch.wait([] {
    return Log_recorder::get().has(LOG_LVL_INFO, "==============xxxxxxxxxxxxxxxxxxxxxxxxxx=============") &&
           Log_recorder::get().has(LOG_LVL_INFO, "mass_write_len = 40000");
  }));
  // 9c40 is 40000 in hexadecimal, the length of the first command above.
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_INFO, "transfer_len = 9c40 byte"));
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_INFO, "mass_write_len = 40000"));

  // Past slot 99 the ring wraps, every packet relayed once and in order.
  {
    std::lock_guard<std::mutex> l(g_m);
    g_hid.clear();
  }
  std::vector<Bytes> many, want;
  for (int i = 0; i < 60; i++) {
    many.push_back(packet(MCU_CMD_HID_DATA, Bytes{static_cast<uint8_t>(i)}));
    want.push_back(Bytes{static_cast<uint8_t>(i)});
  }
  from_mcu(many);
  ASSERT_TRUE(g_signal.wait([] { return locked(g_hid).size() >= 60; }));
  EXPECT_EQ(locked(g_hid), want);
  // The receives above took 1 + 3 + 17 + 41 + 2 = 64 slots. Another 60 pass slot 99 and end near
  // 24, while an index that had not wrapped would be beyond 60.
  EXPECT_LT(sata_usb_prv.w_idx, 60);  // wrapped

  // VBUS without enumeration for the 20 s: (0, 1), then the USB restart.
  Fakes::get().with("/dev/sda", [](bkfake::Node& n) { n.writes.clear(); });
  Fakes::get().set_line(kVbus, "1");
  ASSERT_TRUE(g_signal.wait([] { return !locked(g_states).empty(); }));
  EXPECT_EQ(locked(g_states).at(0), std::make_pair(0, int{USB_STATE_CONNECTED}));
  ASSERT_TRUE(g_signal.wait([] { return Log_recorder::get().count("b.restart mcu usb over") == 1; }));
  auto restart = mailbox_writes();
  ASSERT_EQ(restart.size(), 2u);
  EXPECT_EQ(restart[0], std::make_pair(MCU_CMD_USB_SWITCH, u16(0)));
  EXPECT_EQ(restart[1], std::make_pair(MCU_CMD_USB_SWITCH, u16(1)));
  // Enumerated, then unplugged, then plugged again.
  from_mcu({packet(MCU_CMD_ENUM_STATE, Bytes{1})});
  // The relay is asynchronous, so the unplug has to wait until the flag is set. Otherwise the
  // disconnect could be handled first.
  ASSERT_TRUE(g_signal.wait([] { return sata_usb_prv.usb_enum == 1; }));
  Fakes::get().set_line(kVbus, "0");
  ASSERT_TRUE(g_signal.wait([] { return locked(g_states).size() >= 2; }));
  EXPECT_EQ(locked(g_states).at(1), std::make_pair(0, int{USB_STATE_DISCONNECTED}));
  // Read as soon as the callback has been seen, so the library must clear the flag before it
  // reports the disconnect.
  EXPECT_EQ(sata_usb_prv.usb_enum, 0);
  from_mcu({packet(MCU_CMD_ENUM_STATE, Bytes{1})});
  ASSERT_TRUE(g_signal.wait([] { return sata_usb_prv.usb_enum == 1; }));
  // Enumeration was reported before VBUS rises this time, so the state is CONFIGURED and not
  // CONNECTED as on the first plug.
  Fakes::get().set_line(kVbus, "1");
  ASSERT_TRUE(g_signal.wait([] { return locked(g_states).size() >= 3; }));
  EXPECT_EQ(locked(g_states).at(2), std::make_pair(0, int{USB_STATE_CONFIGURED}));
}

}  // namespace
