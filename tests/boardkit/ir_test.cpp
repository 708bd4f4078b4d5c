// Infrared: capture listener, send and the settings ioctls.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "board_test.h"
#include "fake_nodes.h"
#include "hal_ir.h"
#include "hal_log.h"
#include "log_sink.h"

using bkfake::Bytes;
using bkfake::Fakes;
using bkfake::Kind;
using bkfake::Log_recorder;

namespace {

struct Capture {
  int callback;  // 1 or 2
  int channel;
  Bytes samples;
};

// Shared between the listener's callbacks and the test body, hence the lock around each access to
// the list.
std::mutex g_m;
std::vector<Capture> g_caps;
bkfake::Signal g_signal;

void record(int which, ir_sample_event* ev) {
  {
    std::lock_guard<std::mutex> l(g_m);
    // The samples are copied during the callback, so checks do not depend on the event's buffer
    // afterwards. The count is in 16-bit durations: 100 of them make 200 bytes.
    g_caps.push_back(Capture{which, ev->channel, bkfake::bytes_of(ev->samples, ev->count * 2u)});
  }
  // Sent after g_m is released, because the wait predicates call caps() while holding the signal's
  // mutex.
  g_signal.notify();
}
void on_capture(ir_sample_event* ev) { record(1, ev); }
// Differs from on_capture only in its tag, which tells a test which installed callback was run.
void on_capture2(ir_sample_event* ev) { record(2, ev); }

std::vector<Capture> caps() {
  std::lock_guard<std::mutex> l(g_m);
  return g_caps;
}

using Ir = bkfake::Board_test;

// Bytes run 1, 8, 15 and so on, wrapping at 256 (index 37 gives 260, stored as 4). As 7 is odd,
// 256 neighbouring bytes are all different, so a shifted or lost byte shows in a comparison.
Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(i * 7 + 1);
  return b;
}

TEST_F(Ir, OpensTheNodesThatExistAndServesEach) {
  Fakes::get().add("/dev/irsample0", Kind::irsample);
  Fakes::get().add("/dev/irsample1", Kind::irsample);
  ASSERT_EQ(hal_ir_init(on_capture), 0);
  EXPECT_EQ(hal_irsample_all_info.count, 2);
  EXPECT_EQ(hal_irsample_all_info.running, 1);
  // A missing node is logged but does not fail the init; the two present ones are still served.
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "open /dev/irsample2 error"));

  Bytes one = pattern(200);
  ASSERT_TRUE(Fakes::get().push("/dev/irsample1", one));
  // Waiting here before the second push fixes the order across the two nodes, which the checks on
  // c[0] and c[1] rely on.
  ASSERT_TRUE(g_signal.wait([] { return caps().size() >= 1; }));
  // An odd byte is dropped: 8191 bytes are 4095 durations.
  Bytes odd = pattern(8191);
  ASSERT_TRUE(Fakes::get().push("/dev/irsample0", odd));
  ASSERT_TRUE(g_signal.wait([] { return caps().size() >= 2; }));
  auto c = caps();
  EXPECT_EQ(c[0].channel, 1);
  EXPECT_EQ(c[0].samples, one);
  EXPECT_EQ(c[1].channel, 0);
  EXPECT_EQ(c[1].samples.size(), 8190u);
  EXPECT_EQ(c[1].samples, Bytes(odd.begin(), odd.begin() + 8190));
}

// A node gives a read only the whole durations that fit and drops the rest,
// as the capture driver does: captures past 4096 durations up to the
// driver's maximum of 8191 reach the callback whole.
TEST_F(Ir, LongCapturesReachTheCallbackWhole) {
  Fakes::get().add("/dev/irsample0", Kind::irsample);
  ASSERT_EQ(hal_ir_init(on_capture), 0);
  // Counts from the present size, so each wait ends with the capture just pushed and back() is
  // that one.
  size_t want = caps().size();
  for (size_t durations : {5000u, 8191u}) {
    Bytes capture = pattern(durations * 2);
    ASSERT_TRUE(Fakes::get().push("/dev/irsample0", capture));
    want++;
    ASSERT_TRUE(g_signal.wait([want] { return caps().size() >= want; }));
    EXPECT_EQ(caps().back().samples.size(), durations * 2);
    EXPECT_EQ(caps().back().samples, capture);
  }
}

TEST_F(Ir, SecondInitKeepsTheListenerAndTakesTheNewCallback) {
  Fakes::get().add("/dev/irsample0", Kind::irsample);
  // Taken before the first init, so one listener thread reads as baseline + 1; a second init that
  // started another would give baseline + 2.
  int baseline = bkfake::thread_count();
  ASSERT_EQ(hal_ir_init(on_capture), 0);
  ASSERT_EQ(hal_ir_init(on_capture2), 0);
  EXPECT_EQ(bkfake::thread_count_becomes(baseline + 1), baseline + 1);
  EXPECT_EQ(hal_irsample_all_info.count, 1);
  EXPECT_EQ(Fakes::get().node("/dev/irsample0").opens, 1);
  EXPECT_EQ(hal_ir_deinit(), 0);
  // Pushed after the deinit on purpose: the listener keeps running and still delivers, now to the
  // second callback.
  ASSERT_TRUE(Fakes::get().push("/dev/irsample0", pattern(10)));
  ASSERT_TRUE(g_signal.wait([] { return caps().size() >= 1; }));
  EXPECT_EQ(caps()[0].callback, 2);
}

TEST_F(Ir, NullCallbackDropsCaptures) {
  Fakes::get().add("/dev/irsample0", Kind::irsample);
  ASSERT_EQ(hal_ir_init(nullptr), 0);
  ASSERT_TRUE(Fakes::get().push("/dev/irsample0", pattern(10)));
  // No callback will fire, so the node's read count is the only sign that the capture was
  // consumed. Without this wait the empty list would prove nothing.
  ASSERT_TRUE(g_signal.wait([] { return Fakes::get().node("/dev/irsample0").reads >= 1; }));
  EXPECT_TRUE(caps().empty());
}

TEST_F(Ir, NoNodeAtAllIsNoError) {
  ASSERT_EQ(hal_ir_init(on_capture), 0);
  EXPECT_EQ(hal_irsample_all_info.count, 0);
}

TEST_F(Ir, SendWritesTheDurationsAndReportsBusy) {
  Fakes::get().add("/dev/irsend2", Kind::irsend);
  uint16_t samples[] = {900, 450, 56, 56, 56, 169};
  ir_send_data d{};
  d.channel = 2;
  d.count = 6;
  d.samples = samples;
  EXPECT_EQ(hal_ir_send(&d), 0);
  Fakes::get().with("/dev/irsend2", [](bkfake::Node& n) { n.busy = true; });
  // The result is the negated errno, EBUSY being 16.
  EXPECT_EQ(hal_ir_send(&d), -16);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "hal_ir_send return busy!\n"));
  auto n = Fakes::get().node("/dev/irsend2");
  // The refused send leaves no record, so one write stands against two opens and two closes: each
  // send uses its own descriptor and closes it on failure as well.
  ASSERT_EQ(n.writes.size(), 1u);
  EXPECT_EQ(n.writes[0], bkfake::bytes_of(samples, sizeof samples));
  EXPECT_EQ(n.opens, 2);
  EXPECT_EQ(n.closes, 2);
}

TEST_F(Ir, SettingsIoctlsCarryTheirRecords) {
  Fakes::get().add("/dev/irsample1", Kind::irsample);
  Fakes::get().add("/dev/irsend1", Kind::irsend);
  EXPECT_EQ(hal_ir_sample_enable(1, 1), 0);
  ir_para p{};
  p.channel = 1;
  p.para1 = 26316;
  p.para2 = 8772;
  p.para3 = 1;
  EXPECT_EQ(hal_ir_set_samplepara(&p), 0);
  EXPECT_EQ(hal_ir_set_sendpara(&p), 0);
  ir_io io{1, 1, 1};
  EXPECT_EQ(hal_ir_sendio(&io), 0);

  auto s = Fakes::get().node("/dev/irsample1");
  ASSERT_EQ(s.ioctls.size(), 2u);
  EXPECT_EQ(s.ioctls[0].request, 0x40084921UL);
  int on = 1;
  // The enable flag travels as a four-byte int, not as a single byte.
  EXPECT_EQ(s.ioctls[0].arg, bkfake::bytes_of(&on, 4));
  // The channel selects the node and is not part of the record: the three parameters come first,
  // then a zero word, 16 bytes in all. Sample and send settings share this layout.
  uint32_t words[4] = {26316, 8772, 1, 0};
  EXPECT_EQ(s.ioctls[1].request, 0x40084922UL);
  EXPECT_EQ(s.ioctls[1].arg, bkfake::bytes_of(words, 16));
  auto t = Fakes::get().node("/dev/irsend1");
  ASSERT_EQ(t.ioctls.size(), 2u);
  EXPECT_EQ(t.ioctls[0].request, 0x80085321UL);
  EXPECT_EQ(t.ioctls[0].arg, bkfake::bytes_of(words, 16));
  EXPECT_EQ(t.ioctls[1].request, 0x80085322UL);
  // Three fields of 1 go in, but only two ones arrive, followed by two zero bytes; the channel
  // again only picks the node.
  EXPECT_EQ(t.ioctls[1].arg, (Bytes{1, 1, 0, 0}));
  // Two settings calls per node, each with its own open and close.
  EXPECT_EQ(s.closes, 2);
  EXPECT_EQ(t.closes, 2);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_INFO, "hal_ir_sample_enable CMD_IRSAMPLE_CTL, en is 1"));

  // The driver's failure comes back unchanged.
  Fakes::get().with("/dev/irsend1", [](bkfake::Node& n) { n.fail_ioctl = true; });
  // A failed ioctl gives -1, which keeps it apart from the -5 of a node that cannot be opened.
  EXPECT_EQ(hal_ir_set_sendpara(&p), -1);
}

TEST_F(Ir, MissingNodeGivesMinusFive) {
  ir_para p{};
  p.channel = 3;
  ir_io io{3, 0, 0};
  uint16_t one = 1;
  ir_send_data d{};
  d.channel = 3;
  d.count = 1;
  // A valid one-duration buffer, so that the missing node is what makes the send fail.
  d.samples = &one;
  EXPECT_EQ(hal_ir_sample_enable(3, 1), -5);
  EXPECT_EQ(hal_ir_set_samplepara(&p), -5);
  EXPECT_EQ(hal_ir_set_sendpara(&p), -5);
  EXPECT_EQ(hal_ir_sendio(&io), -5);
  EXPECT_EQ(hal_ir_send(&d), -5);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "open /dev/irsend3 error!"));
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "open /dev/irsample3 error!"));
}

}  // namespace
