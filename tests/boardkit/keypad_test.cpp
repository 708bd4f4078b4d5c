// Keypad: events, LED and combined-key ioctls, and the listeners' end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "board_test.h"
#include "fake_nodes.h"
#include "hal_keypad.h"
#include "hal_log.h"

using bkfake::Bytes;
using bkfake::Fakes;
using bkfake::Kind;

namespace {

const char* const kNode = "/dev/keypad";

// Guards g_events: on_key appends to it from the library's listeners while the test body reads it,
// so both sides take this lock.
std::mutex g_m;
std::vector<Bytes> g_events;
bkfake::Signal g_signal;

// Copies the raw event bytes under the lock and lets go of it before notifying, because a waiter's
// predicate calls events(), which takes the same mutex.
void on_key(keypad_event* ev) {
  {
    std::lock_guard<std::mutex> l(g_m);
    g_events.push_back(bkfake::bytes_of(ev, sizeof *ev));
  }
  g_signal.notify();
}

// Takes the lock itself. Calling it with g_m already held would deadlock, since std::mutex is not
// recursive.
size_t events() {
  std::lock_guard<std::mutex> l(g_m);
  return g_events.size();
}

class Keypad : public bkfake::Board_test {
 protected:
  void SetUp() override {
    bkfake::Board_test::SetUp();
    Fakes::get().add(kNode, Kind::keypad);
  }
};

// Returns the struct's memory image, so one value serves both as the bytes pushed into the node
// and as the bytes expected back.
Bytes key_event(uint16_t code, uint8_t state, uint8_t speed, int32_t interval) {
  keypad_event ev{code, state, speed, interval};
  return bkfake::bytes_of(&ev, sizeof ev);
}

TEST_F(Keypad, EventsReachTheCallbackByteForByteInOrder) {
  ASSERT_EQ(hal_keypad_init(on_key), 0);
  std::vector<Bytes> sent = {key_event(0x101, 1, 0, 0), key_event(0x101, 0, 0, 120),
                             key_event(0x2A0, 2, 7, -5)};
  for (const Bytes& b : sent) ASSERT_TRUE(Fakes::get().push(kNode, b));
  ASSERT_TRUE(g_signal.wait([] { return events() >= 3; }));
  {
    std::lock_guard<std::mutex> l(g_m);
    // Whole-vector equality also fails on a fourth or a reordered event, which the >= 3 of the
    // wait would let through.
    EXPECT_EQ(g_events, sent);
  }
  hal_keypad_deinit();
}

TEST_F(Keypad, LedCommandIsThirtyTwoBytesAndReturnsTheDriversAnswer) {
  ASSERT_EQ(hal_keypad_init(on_key), 0);
  // 3 is neither 0 nor -1, so a wrapper that reduced the driver's answer to success or failure
  // would show up here.
  Fakes::get().with(kNode, [](bkfake::Node& n) { n.answer = 3; });
  for (uint8_t cmd : {1, 0, 7}) {
    keypad_led_cmd c{cmd, 0, 0x0105, 500, 0xFF0000FF, 0x00FF00FF, 9};
    EXPECT_EQ(hal_keypad_led_ctl(&c), 3) << int(cmd);
  }
  Fakes::get().with(kNode, [](bkfake::Node& n) { n.fail_ioctl = true; });
  keypad_led_cmd c{2, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(hal_keypad_led_ctl(&c), -1);

  auto n = Fakes::get().node(kNode);
  // The refused command is recorded too: three answered and one failed make 4. The loop below
  // compares the first three.
  ASSERT_EQ(n.ioctls.size(), 4u);
  for (size_t i = 0; i < 3; i++) {
    const auto& io = n.ioctls[i];
    EXPECT_EQ(io.request, 0x40084C21UL);
    ASSERT_EQ(io.arg.size(), 32u);
    keypad_led_cmd want{static_cast<uint8_t>(i == 0 ? 1 : i == 1 ? 0 : 7), 0, 0x0105, 500,
                        0xFF0000FF, 0x00FF00FF, 9};
    // Vectors compare by length as well, so this holds only while keypad_led_cmd is 20 bytes. The
    // remaining 12 of the 32 bytes must be zero.
    EXPECT_EQ(Bytes(io.arg.begin(), io.arg.begin() + 20), bkfake::bytes_of(&want, sizeof want));
    EXPECT_EQ(Bytes(io.arg.begin() + 20, io.arg.end()), Bytes(12, 0));
  }
  hal_keypad_deinit();
}

TEST_F(Keypad, CombinedKeyTableLimits) {
  ASSERT_EQ(hal_keypad_init(on_key), 0);
  combine_keys_cfg cfg;
  memset(&cfg, 0xEE, sizeof cfg);
  // Counts outside 0 to 32 return -35 before the driver is asked, which the empty ioctl list below
  // confirms.
  for (int32_t bad : {33, -1, 1000}) {
    cfg.n_combine_keys_num = bad;
    EXPECT_EQ(hal_keypad_combine_key_set(&cfg), -35) << bad;
  }
  EXPECT_TRUE(Fakes::get().node(kNode).ioctls.empty());

  for (int k = 0; k < 32; k++) cfg.keys[k] = combine_key{static_cast<uint16_t>(0x300 + k), 2, {1, 2, 0, 0}};
  cfg.n_combine_keys_num = 32;
  EXPECT_EQ(hal_keypad_combine_key_set(&cfg), 0);
  cfg.n_combine_keys_num = 0;
  EXPECT_EQ(hal_keypad_combine_key_set(&cfg), 0);
  cfg.n_combine_keys_num = 2;
  Fakes::get().with(kNode, [](bkfake::Node& n) { n.fail_ioctl = true; });
  EXPECT_EQ(hal_keypad_combine_key_set(&cfg), 0);  // a refused table is not reported

  auto n = Fakes::get().node(kNode);
  ASSERT_EQ(n.ioctls.size(), 3u);
  // cfg still holds its 32 entries with a count of 2, so raising the count rebuilds the exact
  // bytes of the first call.
  combine_keys_cfg full = cfg;
  full.n_combine_keys_num = 32;
  EXPECT_EQ(n.ioctls[0].request, 0x40084C22UL);
  EXPECT_EQ(n.ioctls[0].arg, bkfake::bytes_of(&full, sizeof full));
  // The caller's 32 entries were still filled in when the count was 0, so entries past the count
  // must not be sent.
  EXPECT_EQ(n.ioctls[1].arg, Bytes(388, 0));  // count 0, no entry
  combine_keys_cfg two;
  // The comparison is over raw bytes, so unused slots and any padding have to be zero here.
  memset(&two, 0, sizeof two);
  two.n_combine_keys_num = 2;
  two.keys[0] = cfg.keys[0];
  two.keys[1] = cfg.keys[1];
  EXPECT_EQ(n.ioctls[2].arg, bkfake::bytes_of(&two, sizeof two));
  hal_keypad_deinit();
}

TEST_F(Keypad, DeinitStopsEveryListenerAndClosesEveryNode) {
  int baseline = bkfake::thread_count();
  ASSERT_EQ(hal_keypad_init(on_key), 0);
  // A second init without a deinit opens the node again and starts one more listener, hence two
  // opens and baseline + 2 threads.
  ASSERT_EQ(hal_keypad_init(on_key), 0);
  EXPECT_EQ(bkfake::thread_count_becomes(baseline + 2), baseline + 2);
  EXPECT_EQ(Fakes::get().node(kNode).opens, 2);
  // Both listeners serve the newer node, each event once.
  ASSERT_TRUE(Fakes::get().push(kNode, key_event(1, 1, 0, 0)));
  ASSERT_TRUE(Fakes::get().push(kNode, key_event(2, 1, 0, 0)));
  ASSERT_TRUE(g_signal.wait([] { return events() >= 2; }));

  hal_keypad_deinit();
  EXPECT_EQ(bkfake::thread_count_becomes(baseline), baseline);
  auto n = Fakes::get().node(kNode);
  EXPECT_EQ(n.closes, 2);
  EXPECT_TRUE(n.open_fds.empty());
  EXPECT_EQ(gst_hal_keypad_all_info.fd, -1);
  EXPECT_EQ(gst_hal_keypad_all_info.running, 0);

  // A descriptor number the listeners used now belongs to the host.
  int p[2];
  // pipe() takes the lowest free descriptor numbers, so it can get one that deinit has just
  // released. A listener still reading that number would swallow some of the 4 bytes written next.
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "host", 4), 4);
  usleep(300000);  // longer than a listener pass
  int pending = 0;
  ASSERT_EQ(ioctl(p[0], FIONREAD, &pending), 0);
  EXPECT_EQ(pending, 4);
  EXPECT_EQ(events(), 2u);
  close(p[0]);
  close(p[1]);
}

TEST_F(Keypad, NullCallbackConsumesEventsWithoutACall) {
  ASSERT_EQ(hal_keypad_init(nullptr), 0);
  ASSERT_TRUE(Fakes::get().push(kNode, key_event(5, 1, 0, 0)));
  ASSERT_TRUE(Fakes::get().push(kNode, key_event(6, 1, 0, 0)));
  // With no callback there is nothing to count, so the node's own read counter shows that both
  // events were taken.
  ASSERT_TRUE(g_signal.wait([] { return Fakes::get().node(kNode).reads >= 2; }));
  hal_keypad_deinit();
  EXPECT_EQ(events(), 0u);
}

TEST_F(Keypad, MissingNodeStartsNothing) {
  Fakes::get().remove(kNode);
  int baseline = bkfake::thread_count();
  bkfake::Stderr_capture err;
  EXPECT_EQ(hal_keypad_init(on_key), -1);
  // rfind with position 0 can match only at the start, so 0 means the captured text begins with
  // this message.
  EXPECT_EQ(err.text().rfind("open keypad error", 0), 0u) << err.text();
  EXPECT_EQ(bkfake::thread_count_becomes(baseline), baseline);
  // Deinit after a failed init has no listener to stop and must still return.
  hal_keypad_deinit();
}

}  // namespace
