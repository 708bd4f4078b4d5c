// The keypad against the shim: key scan and groups, the event ring, knob
// decoding on scripted edges, and the key LEDs decoded from the DIN, CLK
// and LE trace of the MBI5043 chain.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "keymatrix/keymatrix_logic.h"
#include "shim/shim.h"

using shim::st;

namespace {

// Runs the keypad code on the shim step by step: a test describes a board, probes it, sets line
// levels, calls the scan passes, knob interrupts or blink ticks itself, and reads the events back
// from the ring. Groups and LED colours go in through the ioctl, as from user space. For LEDs on
// the chain the helpers take the shim's list of pin writes, rebuild the clocked bits from it and
// then the slots of a whole frame. A test whose probe succeeded removes the keypad again, and the
// fixture then checks that no lock is still held.
constexpr u16 kLe = 90, kDin = 91, kClk = 92;

struct Board {
  std::vector<keypad_key_cfg> keys;
  std::vector<keypad_knob_cfg> knobs;
  keyled_5043_gpio triple{kLe, kDin, kClk};
  keyled_5043_info chain{1, 2, 16, 16, &triple, 4};
  keypad_keys_info ki{};
  keypad_knobs_info ni{};
  keypad_platform_data pd{};

  Board(int nkeys, u16 led_type, int nknobs = 0) {
    for (int i = 0; i < nkeys; i++) {
      keypad_key_cfg c{};
      c.key_code = u16(1 + i);
      c.gpio = u16(10 + i);
      c.led_index = u16(i);
      if (led_type != KEYLED_5043_CTL_TYPE) {
        c.led_gpio_num = 2;
        c.led_gpios[0] = u16(50 + 2 * i);
        c.led_gpios[1] = u16(51 + 2 * i);
      }
      keys.push_back(c);
    }
    for (int k = 0; k < nknobs; k++) knobs.push_back({u16(200 + k), u16(70 + 2 * k), u16(71 + 2 * k)});
    // The pointers are taken only after both vectors are filled, since growing a vector can move
    // its data. They lead into this very object, so a copied Board would still describe the keys
    // and the chain of the original. Editing entries in place before the probe is fine.
    ki = {u32(nkeys), keys.data(), led_type, 2, &chain};
    ni = {u32(nknobs), knobs.data()};
    pd = {&ki, &ni};
  }
};

struct Keypad : ::testing::Test {
  // These are handed over by address only, as the wait queue, the locks and the mutex. Each new
  // keypad_prv needs them set before it is probed, which is why tests that replace kp call SetUp
  // again.
  int queue, lock, group_lock, mutex;
  std::unique_ptr<keypad_prv> kp = std::make_unique<keypad_prv>();

  void SetUp() override {
    shim::reset();
    kp->st_wait_quen = &queue;
    kp->st_buff_lock = &lock;
    kp->group_lock = &group_lock;
    kp->mutex = &mutex;
  }
  void TearDown() override {
    EXPECT_EQ(st().mutex_depth, 0);
    EXPECT_EQ(st().irqsave_depth, 0);
  }

  // Level 0 means pressed, so the key lines are raised before the probe. A test that wants a key
  // held down from the start has to call keypad_probe directly.
  int probe(Board &b) {
    // key lines idle released
    for (auto &k : b.keys) st().level[k.gpio] = 1;
    return keypad_probe(kp.get(), &b.pd);
  }
  void remove() { keypad_remove(kp.get()); }

  // Takes one 8-byte event per read until a read returns anything else, so an error ends the loop
  // just as an empty ring does.
  std::vector<key_code_t> drain() {
    std::vector<key_code_t> out;
    key_code_t ev;
    while (keypad_read(kp.get(), &ev, 8) == 8) out.push_back(ev);
    return out;
  }
  void press(u16 gpio, int level) { st().level[gpio] = level; }
  void pass() { keypad_scan_pass(kp.get()); }
  long combine(s32 n, std::vector<std::vector<u16>> groups) {
    all_combine_keys_cfg c{};
    c.n_combine_keys_num = n;
    for (size_t g = 0; g < groups.size(); g++) {
      c.keys[g].code = u16(100 + g);
      // key_num carries the full size although at most four codes are stored, so a group of five
      // arrives as key_num 5 with four codes. The group count n is passed on its own and need not
      // match the groups filled in.
      c.keys[g].key_num = u16(groups[g].size());
      for (size_t m = 0; m < groups[g].size() && m < 4; m++) c.keys[g].key_codes[m] = groups[g][m];
    }
    return keypad_ioctl(kp.get(), CMD_KEYPAD_COMBINE_SET, &c);
  }
};

using Ev = std::vector<std::pair<int, int>>;  // {code, state}
Ev codes(const std::vector<key_code_t> &v) {
  Ev out;
  for (auto &e : v) out.push_back({e.code, e.state});
  return out;
}

TEST_F(Keypad, ProbeTakesLinesAndStartsTheScan) {
  Board b(3, 0);
  b.keys[1].gpio = 0;  // kept without a line
  ASSERT_EQ(probe(b), 0);
  // The key without a line keeps its place in the table and is counted, but no line is requested
  // for it and its code goes to the log.
  EXPECT_EQ(kp->key_num, 3u);
  EXPECT_EQ(st().requested.at(10), "key_10");
  EXPECT_EQ(st().direction.at(10), 0);
  EXPECT_FALSE(st().requested.count(0));
  EXPECT_EQ(st().direction.at(50), 1);  // LED lines out at 1
  EXPECT_EQ(st().level.at(50), 1);
  EXPECT_TRUE(st().threads.count(KEYPAD_THREAD_SCAN));
  EXPECT_TRUE(shim::logged("this gpio cant set! key_code:[2]"));
  remove();
  EXPECT_TRUE(st().requested.empty());
  EXPECT_TRUE(st().threads.empty());
}

TEST_F(Keypad, ProbeFailuresReleaseWhatTheyTook) {
  struct Case {
    const char *name;
    std::function<void()> arm;
    int code;
  } cases[] = {
      {"key line busy", [] { st().fail_request.insert(11); }, -3},
      {"key direction", [] { st().fail_direction.insert(11); }, -4},
      {"knob irq", [] { st().fail_irq.insert(71 + shim::kIrqBase); }, -6},
      {"scan thread", [] { st().fail_thread.insert(KEYPAD_THREAD_SCAN); }, -8},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    shim::reset();
    kp = std::make_unique<keypad_prv>();
    // SetUp resets the shim as well, so it has to run before the fault is armed.
    SetUp();
    Board b(2, 0, 1);
    c.arm();
    EXPECT_EQ(probe(b), c.code);
    EXPECT_TRUE(st().requested.empty());
    EXPECT_TRUE(st().irqs.empty());
    EXPECT_TRUE(st().threads.empty());
  }
  EXPECT_EQ(keypad_probe(kp.get(), nullptr), -1);
}

TEST_F(Keypad, KeysReportLevelChangesAndAKeyWithoutLineNever) {
  Board b(2, 0);
  b.keys[1].gpio = 0;
  st().level[0] = 0;  // a line 0 that would read pressed
  st().level[10] = 0; // pressed when bound
  // The fixture's probe would raise both lines, so it is bypassed here. The first pass then
  // reports key 1 although its level has not changed since the probe, which shows that a key
  // starts out as released.
  ASSERT_EQ(keypad_probe(kp.get(), &b.pd), 0);
  pass();
  EXPECT_EQ(codes(drain()), (Ev{{1, KEY_PRESSED}}));
  pass();
  EXPECT_TRUE(drain().empty());
  press(10, 1);
  pass();
  EXPECT_EQ(codes(drain()), (Ev{{1, KEY_RELEASED}}));
  remove();
}

TEST_F(Keypad, GroupSequences) {
  Board b(3, 0);
  ASSERT_EQ(probe(b), 0);
  ASSERT_EQ(combine(1, {{1, 2}}), 0);
  press(10, 0);
  pass();
  EXPECT_EQ(codes(drain()), (Ev{{1, KEY_PRESSED}}));
  press(11, 0);
  pass();
  // The pass that completes the group takes key 1 back with a release and then presses the group.
  // Key 2 is not reported alone, because it went down in that same pass. When it goes up, key 1 is
  // pressed again before the group's release is reported.
  EXPECT_EQ(codes(drain()), (Ev{{1, KEY_RELEASED}, {100, KEY_PRESSED}}));
  press(11, 1);
  pass();
  EXPECT_EQ(codes(drain()), (Ev{{1, KEY_PRESSED}, {100, KEY_RELEASED}}));
  remove();
}

TEST_F(Keypad, GroupEdgeShapes) {
  Board b(5, 0);
  ASSERT_EQ(probe(b), 0);
  // five members never; none at once; an unknown member never
  ASSERT_EQ(combine(3, {{1, 2, 3, 4, 5}, {}, {1, 99}}), 0);
  for (int g = 10; g < 15; g++) press(u16(g), 0);
  {
    all_combine_keys_cfg c{};
    c.n_combine_keys_num = 3;
    c.keys[0] = {100, 5, {1, 2, 3, 4}};
    c.keys[1] = {101, 0, {}};
    c.keys[2] = {102, 2, {1, 99}};
    ASSERT_EQ(keypad_ioctl(kp.get(), CMD_KEYPAD_COMBINE_SET, &c), 0);
  }
  pass();
  Ev got = codes(drain());
  // The keys all report singly, since no group that names them completes. Group 101 has no member
  // to wait for, so it is pressed in the first pass, after the keys, and the second pass adds
  // nothing.
  EXPECT_EQ(got, (Ev{{1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {101, KEY_PRESSED}}));
  pass();
  EXPECT_TRUE(drain().empty());
  // 40 groups are taken as 32
  all_combine_keys_cfg c{};
  c.n_combine_keys_num = 40;
  EXPECT_EQ(keypad_ioctl(kp.get(), CMD_KEYPAD_COMBINE_SET, &c), 0);
  EXPECT_EQ(kp->group_num, 32u);
  EXPECT_EQ(keypad_ioctl(kp.get(), CMD_KEYPAD_COMBINE_SET, shim::kBadUser), -TREL_EFAULT);
  // A command that cannot be copied in leaves the group count as it was.
  EXPECT_EQ(kp->group_num, 32u);
  EXPECT_EQ(keypad_ioctl(kp.get(), 0x1234, nullptr), 0);
  EXPECT_TRUE(shim::logged("cmd is error:[0x1234]"));
  remove();
}

TEST_F(Keypad, RingKeepsTheFirst29AndReadsKeepEventsOnFailure) {
  Board b(1, 0);
  ASSERT_EQ(probe(b), 0);
  // Codes 0 to 39 go in with no read between them and 0 to 28 come out, so a full ring drops the
  // new event and keeps the old ones.
  for (int i = 0; i < 40; i++) {
    key_code_t ev{u16(i), 2, 0, 0};
    put_key_to_fifo(kp.get(), &ev);
  }
  key_code_t ev;
  // Only a size of exactly one event, 8 bytes, is served. Reads of 4 and 16 bytes return 0 and
  // remove nothing, as the 29 events drained below show.
  EXPECT_EQ(keypad_read(kp.get(), &ev, 4), 0);
  EXPECT_EQ(keypad_read(kp.get(), &ev, 16), 0);
  EXPECT_EQ(keypad_read(kp.get(), shim::kBadUser, 8), -TREL_EFAULT);
  EXPECT_EQ(keypad_poll_mask(kp.get()), unsigned(TREL_POLLIN | TREL_POLLRDNORM));
  auto all = drain();
  ASSERT_EQ(all.size(), 29u);
  for (int i = 0; i < 29; i++) EXPECT_EQ(all[i].code, i);
  EXPECT_EQ(keypad_read(kp.get(), &ev, 8), 0);
  EXPECT_TRUE(shim::logged("key_read key buf is empt "));
  EXPECT_EQ(keypad_poll_mask(kp.get()), 0u);
  // an open discards what is queued
  put_key_to_fifo(kp.get(), &ev);
  keypad_open(kp.get());
  EXPECT_TRUE(drain().empty());
  remove();
}

// A read whose copy to user space sleeps (a fault) lets another read or an
// open run between its peek and its drop: no event is read twice or lost.
TEST_F(Keypad, AReadInsideAnotherReadsCopyTakesTheNextEvent) {
  Board b(1, 0);
  ASSERT_EQ(probe(b), 0);
  auto queue = [&](std::vector<u16> codes) {
    for (u16 c : codes) {
      key_code_t ev{c, 2, 0, 0};
      put_key_to_fifo(kp.get(), &ev);
    }
  };
  // Folds a read into one number for the comparison: the event's code when a whole event came,
  // otherwise the negated result, so an empty read shows as 0.
  auto code_of = [](long n, const key_code_t &ev) { return n == 8 ? int(ev.code) : -int(n); };

  // a second reader inside the first one's copy
  queue({1, 2, 3});
  key_code_t first{}, inner{};
  long inner_n = -1;
  // The inner read copies too, so the hook must run only once. The outer read has not yet dropped
  // event 1, so the inner one finds it and takes it. The outer read has to notice this and deliver
  // 2, which leaves 3 for the drain.
  st().in_copy_to_user = [&] { inner_n = keypad_read(kp.get(), &inner, 8); };
  long first_n = keypad_read(kp.get(), &first, 8);
  std::vector<int> got{code_of(inner_n, inner), code_of(first_n, first)};
  for (auto &ev : drain()) got.push_back(ev.code);
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));

  // an open inside the copy discards the ring; what comes after it is read
  queue({4});
  // Event 4 is already being copied when the open discards it, so the outer read has to start over
  // and return 5. Returning 4 would hand out an event that the open threw away.
  st().in_copy_to_user = [&] {
    keypad_open(kp.get());
    queue({5});
  };
  first_n = keypad_read(kp.get(), &first, 8);
  got = {code_of(first_n, first)};
  for (auto &ev : drain()) got.push_back(ev.code);
  EXPECT_EQ(got, (std::vector<int>{5}));

  // a failed copy still keeps the event
  queue({6});
  EXPECT_EQ(keypad_read(kp.get(), shim::kBadUser, 8), -TREL_EFAULT);
  got.clear();
  for (auto &ev : drain()) got.push_back(ev.code);
  EXPECT_EQ(got, (std::vector<int>{6}));
  remove();
}

struct Knob : Keypad {
  Board b{0, 0, 1};
  static constexpr u16 A = 70, B = 71;
  void SetUp() override {
    Keypad::SetUp();
    // The levels are set before the probe so that the knob starts from a known rest, with both
    // lines low.
    st().level[A] = 0;
    st().level[B] = 0;
    ASSERT_EQ(probe(b), 0);
  }
  // the line that changes, then the interrupt of that line
  void edge(u16 gpio, int level) {
    // The level has to change before the interrupt fires, because the handler reads the lines
    // while it runs.
    st().level[gpio] = level;
    EXPECT_TRUE(shim::fire(gpio + shim::kIrqBase));
  }
  // one detent: A first gives direction 1, B first direction 0
  void detent(bool a_first) {
    // Both lines are equal at rest, so the level of A alone tells which rest this is, and both
    // lines move to the opposite level. With A as the upper bit the rests are 0 and 3: from 0, A
    // first passes through 2 and B first through 1.
    int to = st().level[A] ? 0 : 1;
    edge(a_first ? A : B, to);
    edge(a_first ? B : A, to);
  }
};

TEST_F(Knob, DirectionsFromEitherRest) {
  detent(true);  // 0 -> 2 -> 3
  detent(true);  // 3 -> 1 -> 0
  detent(false); // 0 -> 1 -> 3
  auto ev = drain();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].code, 200);
  EXPECT_EQ(ev[0].state, 1);
  EXPECT_EQ(ev[1].state, 1);
  EXPECT_EQ(ev[2].state, 0);
  EXPECT_EQ(st().irqs.at(A + shim::kIrqBase).name, "knob_200_a");
  EXPECT_EQ(st().irqs.at(B + shim::kIrqBase).name, "knob_200_b");
  remove();
  EXPECT_TRUE(st().irqs.empty());
}

TEST_F(Knob, ARestReachedWithoutIntermediateIs255) {
  // Both lines move before any interrupt, so the handler sees a jump from 0 to 3 with neither 1
  // nor 2 between. The event is still queued, with 255 in place of a direction.
  st().level[A] = 1;
  st().level[B] = 1;
  EXPECT_TRUE(shim::fire(A + shim::kIrqBase));
  auto ev = drain();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].state, 255);
  EXPECT_EQ(ev[0].speed, 1);
  EXPECT_FALSE(shim::fire(999 + shim::kIrqBase));
  remove();
}

TEST_F(Knob, SpeedFromTheInterval) {
  detent(true);
  drain();
  // The speeds equal 50 divided by the gap in whole numbers: 50 / 2 = 25, 50 / 20 = 2, 50 / 26 =
  // 1. The order of the rows matters: the last one turns the other way after detents in one
  // direction, and so gets 1 where the same 2 ms gave 25 before.
  struct {
    s64 gap_ms;
    bool a_first;
    int speed;
  } cases[] = {{2, true, 25}, {1, true, 50}, {5, true, 10}, {20, true, 2}, {26, true, 1}, {2, false, 1}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.gap_ms);
    // each detent's two reads wait 200 us in all: keep the gap whole
    shim::advance(c.gap_ms * 1000000 - 200000);
    detent(c.a_first);
    auto ev = drain();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].speed, c.speed);
    EXPECT_EQ(ev[0].interval, c.gap_ms);
  }
  remove();
}

TEST_F(Knob, WallClockSetBackGivesTheFixedInterval) {
  detent(true);
  drain();
  // The interval is taken from the wall clock, so a step of five seconds back would make it
  // negative. A fixed interval takes its place and the speed falls to 1.
  shim::step_wall(-5000000000LL);
  detent(true);
  auto ev = drain();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].interval, KNOB_NEG_INTERVAL);
  EXPECT_EQ(ev[0].speed, 1);
  EXPECT_TRUE(shim::logged("prev timer = "));
  EXPECT_TRUE(shim::logged("curr timer = "));
  remove();
}

// --- key LEDs on the chain ---

struct Edge {
  int din, le;
};
// every rising CLK edge with DIN and LE as they are then
std::vector<Edge> edges(size_t from = 0) {
  std::vector<Edge> out;
  // The pins are taken as 0 at the start and followed from the first write on, even before from,
  // so a later starting point still knows DIN and LE. Writing 1 to CLK twice in a row counts as
  // one edge.
  int din = 0, le = 0, clk = 0;
  auto w = shim::writes();
  for (size_t i = 0; i < w.size(); i++) {
    if (w[i].gpio == kDin) din = w[i].value;
    if (w[i].gpio == kLe) le = w[i].value;
    if (w[i].gpio == kClk) {
      if (!clk && w[i].value && i >= from) out.push_back({din, le});
      clk = w[i].value;
    }
  }
  return out;
}

struct Chain : Keypad {
  Board b{4, KEYLED_5043_CTL_TYPE};
  void SetUp() override {
    Keypad::SetUp();
    ASSERT_EQ(probe(b), 0);
  }
  void TearDown() override {
    // The removal comes first so that the lock depths are checked after it too.
    remove();
    Keypad::TearDown();
  }
  // the slots of the last frame shifted out (chips x channels words and the
  // global latch), or empty when the trace does not end in one
  std::vector<u16> last_frame() {
    const u32 chips = b.chain.chips, n = b.chain.channels, bits = 16;
    auto e = edges();
    // With 2 chips of 16 channels a frame is 32 * 16 + 16 = 528 edges, and whatever came before
    // it, such as the start-up sequences or older frames, is cut off. Fewer edges give an empty
    // vector, which is why callers check the size before they index it.
    size_t words = chips * n, len = words * bits + bits;
    if (e.size() < len) return {};
    e.erase(e.begin(), e.end() - long(len));
    std::vector<u16> slots(words);
    size_t k = 0;
    for (u32 i = 0; i < n; i++) {
      // Channels go out from the highest down, and within a channel the last chip comes first: i =
      // 0 fills slots 31 and 15, i = 1 fills 30 and 14. Bits arrive highest first, and LE is high
      // only on the last bit of each such pair of words.
      long c = long(chips * n) - 1 - long(i);
      for (u32 j = 0; j < chips; j++, c -= n) {
        u16 w = 0;
        for (u32 bit = 0; bit < bits; bit++, k++) {
          w = u16(w << 1 | e[k].din);
          bool last = bit == bits - 1 && j == chips - 1;
          EXPECT_EQ(e[k].le, last ? 1 : 0) << "word " << i << "," << j << " bit " << bit;
        }
        slots[size_t(c)] = w;
      }
    }
    for (u32 bit = 0; bit < bits; bit++) EXPECT_EQ(e[k + bit].le, bit >= bits - 2 ? 1 : 0);
    return slots;
  }
  long cmd(u8 c, u16 code, u32 period, u32 a, u32 bcol, u32 ccol) {
    keyled_cmd r{};
    r.cmd = c;
    r.key_code = code;
    r.period = period;
    r.color_a = a;
    r.color_b = bcol;
    r.color_c = ccol;
    return keypad_ioctl(kp.get(), CMD_KEYPAD_LED_CTL, &r);
  }
  void ticks(int n) {
    for (int i = 0; i < n; i++) keypad_led_blink_tick(kp.get());
  }
};

TEST_F(Chain, StartUpSequencesAndFirstFrame) {
  auto e = edges();
  // The enable sequence and the four copies take 16 + 4 * 16 = 80 edges, and the first frame comes
  // after them.
  ASSERT_GE(e.size(), 16u * 5);
  // enable: LE high across the 3rd to the 16th edge
  for (int i = 0; i < 16; i++) EXPECT_EQ(e[size_t(i)].le, i >= 2 ? 1 : 0) << i;
  // four copies of 0x82B0, LE high from the 7th edge of the fourth
  for (int copy = 0; copy < 4; copy++) {
    u16 w = 0;
    for (int i = 0; i < 16; i++) {
      const Edge &x = e[size_t(16 + copy * 16 + i)];
      w = u16(w << 1 | x.din);
      EXPECT_EQ(x.le, copy == 3 && i >= 6 ? 1 : 0) << copy << "," << i;
    }
    EXPECT_EQ(w, 0x82B0);
  }
  auto s = last_frame();
  ASSERT_EQ(s.size(), 32u);
  for (int k = 0; k < 4; k++) {
    // Key k owns slots 2k and 2k + 1. 9825 is 655 * 15, so the keys start with the first slot at
    // 15 percent and the second dark.
    EXPECT_EQ(s[size_t(2 * k)], 9825);
    EXPECT_EQ(s[size_t(2 * k + 1)], 0);
  }
  EXPECT_EQ(s[8], 0);  // slots of no key
  auto &pwm = *st().pwms.at(0);
  EXPECT_EQ(pwm.label, "5043_pwm_oe");
  EXPECT_EQ(pwm.alias, 4);
  EXPECT_EQ(pwm.states.back().period, 1000u);
  EXPECT_EQ(pwm.states.back().duty_cycle, 400u);
  EXPECT_EQ(pwm.states.back().enabled, 1);
  EXPECT_TRUE(st().threads.count(KEYPAD_THREAD_BLINK));
}

TEST_F(Chain, SteadyCommandShiftsAtOnce) {
  // The lowest byte is the brightness in percent: 0x64 is 100, which gives 655 * 100 = 65500. The
  // upper bytes choose the slots, FFFFFF the key's first one and 8080FF both. Code 2 owns slots 2
  // and 3, so slot 0 keeps its start value.
  EXPECT_EQ(cmd(1, 2, 0, 0xFFFFFF64, 0, 0), 0);
  auto s = last_frame();
  ASSERT_EQ(s.size(), 32u);
  EXPECT_EQ(s[2], 65500);
  EXPECT_EQ(s[3], 0);
  EXPECT_EQ(s[0], 9825);
  EXPECT_EQ(cmd(1, 2, 0, 0x8080FF00, 0, 0), 0);  // brightness 0: full scale
  s = last_frame();
  EXPECT_EQ(s[2], 0xFFFF);
  EXPECT_EQ(s[3], 0xFFFF);
  EXPECT_EQ(cmd(1, 77, 0, 0, 0, 0), -TREL_EFAULT);
  EXPECT_TRUE(shim::logged("set single keypad led, no this keycode:[77]"));
  // The product is cut to 16 bits: 655 * 101 = 66155, and 66155 - 65536 = 619.
  EXPECT_EQ(get_real_brightness(101), 619);
  // an unknown command only recomputes
  size_t before = shim::writes().size();
  EXPECT_EQ(cmd(7, 0, 0, 0, 0, 0), 0);
  EXPECT_GT(shim::writes().size(), before);
  EXPECT_TRUE(shim::logged("led ctl cmd is error, cmd:[7]"));
}

TEST_F(Chain, BlinkAlternatesEveryHalfPeriod) {
  EXPECT_EQ(cmd(3, 1, 1000, 0, 0x0000FF64, 0), 0);
  EXPECT_EQ(kp->slots[1].cur, 65500);
  size_t mark = shim::writes().size();
  // Half of 1000 ms takes 50 ticks, so one tick stands for 10 ms. The 50th tick changes to
  // color_c, which is 0 here, and the 100th changes back.
  ticks(49);
  EXPECT_EQ(shim::writes().size(), mark);  // nothing changed, nothing shifted
  ticks(1);
  auto s = last_frame();
  EXPECT_EQ(s[1], 0);
  ticks(50);
  s = last_frame();
  EXPECT_EQ(s[1], 65500);
  // the second blink colour takes the brightness of the first
  EXPECT_EQ(cmd(3, 2, 1000, 0, 0x0000FF32, 0xFFFFFF00), 0);
  // The brightness byte of color_c is 0, yet the slot does not go to full scale: the 0x32 of
  // color_b is 50, and 655 * 50 = 32750.
  EXPECT_EQ(kp->slots[2].c, 32750);
  // below 20 ms: every tick
  EXPECT_EQ(cmd(3, 3, 5, 0, 0x0000FF64, 0), 0);
  EXPECT_EQ(kp->keys[2].period, 20u);
  // The period of 5 is raised to 20 ms, whose half is exactly one 10 ms tick.
  EXPECT_EQ(kp->slots[5].step, 1);
}

TEST_F(Chain, BreathingPeriodRoundsUpAndKeepsItsPhase) {
  EXPECT_EQ(cmd(5, 1, 1500, 0, 0x0000FF64, 0), 0);
  EXPECT_EQ(kp->keys[0].period, 2000u);
  // step packs two numbers: the low byte holds the ticks per phase, and the bits above it count
  // the phases. 1500 rounds up to 2000 and gives 2 ticks per phase, so phase 47 is reached after 2
  // * 47 = 94 ticks.
  EXPECT_EQ(kp->slots[1].step, 2);
  EXPECT_EQ(kp->slots[1].c, 100);  // the percent itself
  ticks(2 * 47);
  EXPECT_EQ(kp->slots[1].step >> 8, 47);
  EXPECT_EQ(kp->slots[1].cur, 655 * 100);
  EXPECT_EQ(cmd(3, 2, 1000, 0, 0x0000FF64, 0), 0);  // another key
  // Setting one key must not restart the others, or their breathing would jump with each command.
  EXPECT_EQ(kp->slots[1].step >> 8, 47);
  // period 0 breathes one tick per phase
  EXPECT_EQ(cmd(5, 3, 0, 0, 0x0000FF64, 0), 0);
  EXPECT_EQ(kp->slots[5].step & 0xFF, 1);
  ticks(1);
  EXPECT_EQ(kp->slots[5].step >> 8, 1);
}

TEST_F(Keypad, ChainStartUpRefusesATableTheChainCannotHold) {
  Board b(4, KEYLED_5043_CTL_TYPE);
  b.keys[3].led_index = 20;  // needs 42 slots of 32
  // Two slots per key put index 20 at slots 40 and 41, beyond the last slot, 31. The probe refuses
  // the whole table and leaves no pwm, line or thread behind.
  EXPECT_EQ(probe(b), -TREL_EINVAL);
  EXPECT_TRUE(shim::logged("init_5043 init fail"));
  EXPECT_TRUE(st().pwms.empty());
  EXPECT_TRUE(st().requested.empty());
  EXPECT_TRUE(st().threads.empty());
}

TEST_F(Keypad, ChainStartUpFailures) {
  struct Case {
    const char *name;
    std::function<void()> arm;
    int code;
    const char *msg;
  } cases[] = {
      {"no pwm", [] { st().pwm_missing = 1; }, -5, "pwm_oe register fail"},
      {"pwm config", [] { st().pwm_fail = -22; }, -5, "led_dev->pwm_oe config fail"},
      {"din zero", [] {}, -5, "this gpio cant set! pm5043_gpios din"},
      {"le busy", [] { st().fail_request.insert(kLe); }, -3, "this gpio request or set fail! pm5043_gpios le"},
      {"slots", [] { st().fail_alloc = 1; }, -12, "led_info kmalloc fail"},
      {"blink thread", [] { st().fail_thread.insert(KEYPAD_THREAD_BLINK); }, -TREL_ENOMEM, "failed to create task"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    shim::reset();
    kp = std::make_unique<keypad_prv>();
    SetUp();
    Board b(2, KEYLED_5043_CTL_TYPE);
    // This fault lies in the board's description and not in the shim, so its arm does nothing and
    // the case is picked by name. The edit has to come before the probe reads the pins.
    if (std::string(c.name) == "din zero") b.triple.din = 0;
    c.arm();
    EXPECT_EQ(probe(b), c.code);
    EXPECT_TRUE(shim::logged(c.msg));
    EXPECT_TRUE(st().requested.empty());
    EXPECT_TRUE(st().threads.empty());
    EXPECT_EQ(kp->slots, nullptr);
    for (auto &p : st().pwms) EXPECT_TRUE(p->freed);
  }
}

TEST_F(Keypad, ChainTypeWithoutChainStoresOnly) {
  Board b(2, KEYLED_5043_CTL_TYPE);
  // With no pin triple there is nothing to shift to, so the probe succeeds and a command only
  // updates the key's stored mode. The blink tick and the removal at the end have to cope with
  // this state as well.
  b.chain.triple_num = 0;
  ASSERT_EQ(probe(b), 0);
  keyled_cmd r{};
  r.cmd = 3;
  r.key_code = 1;
  r.period = 500;
  r.color_b = 0x0000FF64;
  EXPECT_EQ(keypad_ioctl(kp.get(), CMD_KEYPAD_LED_CTL, &r), 0);
  EXPECT_EQ(kp->keys[0].led_mode, KEYLED_MODE_BLINK);
  EXPECT_TRUE(shim::writes().empty());
  keypad_led_blink_tick(kp.get());
  remove();
}

TEST_F(Keypad, GpioLedColours) {
  Board b(1, 0);
  ASSERT_EQ(probe(b), 0);
  struct {
    // LEDs on plain lines light at level 0: 0000FF lights the second, FFFFFF the first, 8080FF
    // both and 000000 neither. The same colours choose the same LEDs of a key on the chain.
    u32 color;
    int l0, l1;
  } cases[] = {{0x0000FF00, 1, 0}, {0x8080FF00, 0, 0}, {0xFFFFFF00, 0, 1}, {0x00000000, 1, 1}};
  for (auto &c : cases) {
    keyled_cmd r{};
    r.cmd = 1;
    r.key_code = 1;
    r.color_a = c.color;
    EXPECT_EQ(keypad_ioctl(kp.get(), CMD_KEYPAD_LED_CTL, &r), 0);
    EXPECT_EQ(st().level[50], c.l0) << std::hex << c.color;
    EXPECT_EQ(st().level[51], c.l1) << std::hex << c.color;
  }
  size_t before = shim::writes().size();
  keyled_cmd r{};
  r.cmd = 2;
  r.color_a = 0xFFFFFF64;  // a brightness byte: no colour of the table
  EXPECT_EQ(keypad_ioctl(kp.get(), CMD_KEYPAD_LED_CTL, &r), 0);
  // The whole 32-bit value has to match a colour, so 0xFFFFFF64 is not taken for 0xFFFFFF00. The
  // command still returns 0, and the lines keep their levels.
  EXPECT_EQ(shim::writes().size(), before);
  EXPECT_EQ(keypad_ioctl(kp.get(), CMD_KEYPAD_LED_CTL, shim::kBadUser), -TREL_EFAULT);
  b.ki.led_channels = 0;
  EXPECT_EQ(keypad_ioctl(kp.get(), CMD_KEYPAD_LED_CTL, shim::kBadUser), -TREL_EFAULT);
  remove();
}

}  // namespace
