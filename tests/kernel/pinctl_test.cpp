// The GPIO device's commands, debounce and event slot against the shim.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "pinctl/pinctl_logic.h"
#include "shim/shim.h"

using shim::st;

namespace {

// Each test starts from a reset shim and zeroed device state, drives the device through the
// helpers below, and ends with a release that must leave no requested line, no interrupt and no
// held lock. The two locks and the queue are plain ints left unset, since just their addresses are
// handed over.
struct Pinctl : ::testing::Test {
  int list_lock, slot_lock, queue;
  pinctl_prv prv{};

  void SetUp() override {
    shim::reset();
    pinctl_setup(&prv, &list_lock, &slot_lock, &queue);
  }
  void TearDown() override {
    pinctl_release_all(&prv);
    EXPECT_TRUE(st().requested.empty());
    EXPECT_TRUE(st().irqs.empty());
    EXPECT_EQ(st().mutex_depth, 0);
    EXPECT_EQ(st().spin_depth, 0);
  }

  // The record starts zeroed, so a name shorter than the field is ended by the zeros behind it. A
  // name that fills the field goes in without a terminator, which UnterminatedNameIsCutAt31 relies
  // on.
  long config(int gpio, int dir, int trigger, int intr, int value, const char *name = "pin") {
    gpio_config_rec r{};
    r.gpio = gpio;
    memcpy(r.name, name, std::min(strlen(name), sizeof r.name));
    r.dir = dir;
    r.trigger = trigger;
    r.intr_en = intr;
    r.value = value;
    return pinctl_ioctl(&prv, CMD_GPIO_CONFIG, &r);
  }
  // The record's level is copied back after failed commands too, so value then holds whatever the
  // call left there. A null value sends level 0 and drops the answer.
  long level(unsigned cmd, int gpio, int *value) {
    gpio_level_rec r{gpio, value ? *value : 0};
    long ret = pinctl_ioctl(&prv, cmd, &r);
    if (value) *value = r.level;
    return ret;
  }
  // an edge: the line changes now, the thread runs its 20 ms debounce
  void edge(int gpio, int to, s64 back_after_ms = -1) {
    st().level[gpio] = to;
    // The return must be scheduled before fire(), which itself moves the clock through the
    // debounce: with back_after_ms = 10 the line is back halfway through the 20 ms. The default of
    // -1 leaves the line at its new level.
    if (back_after_ms >= 0) shim::at(st().mono + back_after_ms * 1000000, gpio, !to);
    shim::fire(gpio + shim::kIrqBase);
  }
  std::pair<long, gpio_event_rec> read(unsigned long count = 80) {
    gpio_event_rec ev;
    // The 0xee fill lets a caller tell bytes the read wrote from bytes it left alone, so the check
    // of ev.zero proves real zeros.
    memset(&ev, 0xee, sizeof ev);
    long r = pinctl_read(&prv, &ev, count);
    return {r, ev};
  }
};

TEST_F(Pinctl, FallingTriggerReportsOnlyFallingEdgesThatHold) {
  st().level[5] = 1;
  ASSERT_EQ(config(5, 0, 2, 1, 0), 0);
  EXPECT_EQ(st().irqs[5 + shim::kIrqBase].name, "gpio5-irq");
  EXPECT_TRUE(shim::logged("old val is 1"));
  EXPECT_EQ(read().first, 0);

  s64 t0 = st().mono;
  edge(5, 0);
  EXPECT_EQ(st().mono - t0, 20000000) << "20 ms debounce";
  EXPECT_EQ(pinctl_poll_mask(&prv), unsigned(TREL_POLLIN | TREL_POLLRDNORM));
  EXPECT_EQ(st().wakes, 1);
  auto [n, ev] = read();
  ASSERT_EQ(n, 80);
  EXPECT_EQ(ev.gpio, 5);
  EXPECT_EQ(ev.level, 0);
  for (u8 b : ev.zero) EXPECT_EQ(b, 0);
  EXPECT_EQ(read().first, 0);
  EXPECT_EQ(pinctl_poll_mask(&prv), 0u);

  edge(5, 1);  // rising: silent, but remembered
  EXPECT_EQ(read().first, 0);
  // This falling edge counts only because the silent rise was remembered; against a stale 0 it
  // would look like no change.
  edge(5, 0);
  EXPECT_EQ(read().first, 80);
}

TEST_F(Pinctl, GlitchShorterThanDebounceReportsNothing) {
  st().level[6] = 0;
  ASSERT_EQ(config(6, 0, 3, 1, 0), 0);
  edge(6, 1, 10);  // back to 0 after 10 ms
  EXPECT_EQ(read().first, 0);
  EXPECT_EQ(st().wakes, 0);
}

TEST_F(Pinctl, OnlyTheLatestEventIsKept) {
  ASSERT_EQ(config(1, 0, 3, 1, 0), 0);
  ASSERT_EQ(config(2, 0, 3, 1, 0), 0);
  edge(1, 1);
  edge(2, 1);
  auto [n, ev] = read();
  ASSERT_EQ(n, 80);
  EXPECT_EQ(ev.gpio, 2);
  EXPECT_EQ(read().first, 0);
}

// Trigger 1 reports rises, 2 falls and 3 both; 0 and 4 report neither, though the interrupt is
// enabled.
TEST_F(Pinctl, TriggerRules) {
  struct Case {
    int trigger, from, to;
    bool reported;
  } cases[] = {
      {1, 0, 1, true}, {1, 1, 0, false}, {2, 1, 0, true}, {2, 0, 1, false},
      {3, 0, 1, true}, {3, 1, 0, true},  {4, 0, 1, false}, {0, 1, 0, false},
  };
  for (auto &c : cases) {
    pinctl_release_all(&prv);
    // The starting level has to be in place before config(), which takes it as the old value that
    // the first edge is compared with.
    st().level[9] = c.from;
    ASSERT_EQ(config(9, 0, c.trigger, 1, 0), 0);
    edge(9, c.to);
    EXPECT_EQ(read().first, c.reported ? 80 : 0) << c.trigger << " " << c.from << "->" << c.to;
    // the level is remembered either way: the same level again is no edge
    edge(9, c.to);
    EXPECT_EQ(read().first, 0);
  }
}

TEST_F(Pinctl, OutputWithInterruptReportsItsOwnChanges) {
  ASSERT_EQ(config(3, 1, 1, 1, 0), 0);
  ASSERT_TRUE(st().irqs.count(3 + shim::kIrqBase));
  int one = 1;
  EXPECT_EQ(level(CMD_GPIO_SETVAL, 3, &one), 0);
  // The test fires the interrupt itself after SETVAL. The line was configured at 0 and now reads
  // 1, so trigger 1 sees a rise just as on an input.
  shim::fire(3 + shim::kIrqBase);
  auto [n, ev] = read();
  EXPECT_EQ(n, 80);
  EXPECT_EQ(ev.level, 1);
}

TEST_F(Pinctl, ReconfigurationAndItsMessages) {
  ASSERT_EQ(config(4, 1, 0, 0, 1, "first"), 0);
  EXPECT_EQ(st().requested[4], "first");
  EXPECT_EQ(st().level[4], 1);
  size_t writes = st().trace.size();

  // same settings, other name: nothing changes
  EXPECT_EQ(config(4, 1, 0, 0, 1, "second"), 0);
  EXPECT_EQ(st().requested[4], "first");
  EXPECT_EQ(st().trace.size(), writes);

  // a level set since then is not driven back
  int zero = 0;
  EXPECT_EQ(level(CMD_GPIO_SETVAL, 4, &zero), 0);
  // The request matches the configured value of 1, not the line's present 0, so it counts as
  // unchanged and the line stays at 0.
  EXPECT_EQ(config(4, 1, 0, 0, 1), 0);
  EXPECT_EQ(st().level[4], 0);

  // Each row is applied over dir 1, trigger 0, intr 0, value 1. The second row differs in trigger
  // and value as well, which shows that intr_en is compared before both.
  struct Case {
    int dir, trigger, intr, value;
    const char *message;
  } cases[] = {
      {0, 1, 1, 0, "dir diff! 1 0"},            // every field differs: the first counts
      {1, 1, 1, 0, "intr_en diff! 0 1"},
      {1, 2, 0, 1, "trigger_mode diff! 0 2"},
      {1, 0, 0, 0, "val diff! 1 0"},
  };
  for (auto &c : cases) {
    pinctl_release_all(&prv);
    ASSERT_EQ(config(4, 1, 0, 0, 1, "first"), 0);
    // Clearing the log here keeps the count of "diff!" lines to the reconfiguration alone; it must
    // be one even where several fields differ.
    st().log.clear();
    EXPECT_EQ(config(4, c.dir, c.trigger, c.intr, c.value, "again"), 0);
    EXPECT_TRUE(shim::logged(c.message)) << c.message;
    int diffs = 0;
    for (auto &l : st().log) diffs += l.text.find("diff!") != std::string::npos;
    EXPECT_EQ(diffs, 1) << c.message;
    EXPECT_EQ(st().requested[4], "again");
    EXPECT_TRUE(shim::logged("free my_list_tmp2!"));
  }
  // a new output value is driven
  pinctl_release_all(&prv);
  ASSERT_EQ(config(4, 1, 0, 0, 1), 0);
  ASSERT_EQ(config(4, 1, 0, 0, 0), 0);
  EXPECT_EQ(st().level[4], 0);
}

TEST_F(Pinctl, LevelCommands) {
  st().level[8] = 1;
  ASSERT_EQ(config(8, 0, 0, 0, 0), 0);
  int v = -1;
  EXPECT_EQ(level(CMD_GPIO_GETVAL, 8, &v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(level(CMD_GPIO_GETVAL, 7, &v), -5);
  EXPECT_TRUE(shim::logged("gpio not configed 7!"));
  EXPECT_TRUE(shim::logged("ERR handle!"));
  EXPECT_EQ(level(CMD_GPIO_SETVAL, 7, &v), -5);
  // Removing a line that was not configured succeeds, unlike reading or setting its level.
  EXPECT_EQ(level(CMD_GPIO_DECONFIG, 7, nullptr), 0);
  EXPECT_EQ(pinctl_ioctl(&prv, CMD_GPIO_SETVAL, shim::kBadUser), -5);
  EXPECT_EQ(pinctl_ioctl(&prv, CMD_GPIO_DECONFIG, shim::kBadUser), -5);
  EXPECT_EQ(pinctl_ioctl(&prv, CMD_GPIO_CONFIG, shim::kBadUser), -12);
  // An unknown command is logged but still returns 0, so the return value alone does not show that
  // it was refused.
  EXPECT_EQ(pinctl_ioctl(&prv, 0x1234, nullptr), 0);
  EXPECT_TRUE(shim::logged("cmd is error:[0x1234]"));
  EXPECT_EQ(level(CMD_GPIO_DECONFIG, 8, nullptr), 0);
  EXPECT_TRUE(shim::logged("gpio founded!"));
  EXPECT_FALSE(st().requested.count(8));
  EXPECT_EQ(level(CMD_GPIO_GETVAL, 8, &v), -5);
}

TEST_F(Pinctl, FailedConfigurationsLeaveNothing) {
  st().fail_request.insert(10);
  EXPECT_EQ(config(10, 0, 0, 0, 0, "busy"), -5);
  EXPECT_TRUE(shim::logged("gpio request fail 10 busy!"));
  EXPECT_EQ(config(11, 2, 0, 0, 0), -5);
  EXPECT_TRUE(shim::logged("gpio dir para error !"));
  st().fail_irq.insert(12 + shim::kIrqBase);
  EXPECT_EQ(config(12, 0, 3, 1, 0), -5);
  EXPECT_TRUE(shim::logged("request_threaded_irq err"));
  EXPECT_TRUE(st().requested.empty());
  int v = 0;
  EXPECT_EQ(level(CMD_GPIO_GETVAL, 12, &v), -5);
  // a failed reconfiguration leaves the line unconfigured
  ASSERT_EQ(config(13, 0, 0, 0, 0), 0);
  EXPECT_EQ(config(13, 5, 0, 0, 0), -5);
  EXPECT_EQ(level(CMD_GPIO_GETVAL, 13, &v), -5);
  st().fail_alloc = 1;
  EXPECT_EQ(config(14, 0, 0, 0, 0), -12);
  EXPECT_TRUE(shim::logged("list_new kzalloc error!"));
}

// The 35 characters overrun the name field, and the last byte kept is given up for the terminator,
// which leaves 31.
TEST_F(Pinctl, UnterminatedNameIsCutAt31) {
  ASSERT_EQ(config(15, 0, 0, 0, 0, "0123456789abcdef0123456789abcdefXYZ"), 0);
  EXPECT_EQ(st().requested[15], "0123456789abcdef0123456789abcde");
}

TEST_F(Pinctl, ReadResults) {
  EXPECT_EQ(read(0).first, -22);
  // With an empty slot a count of 1 gives 0, while a count of 0 is refused regardless; the minimum
  // of 80 matters once an event is pending.
  EXPECT_EQ(read(1).first, 0);  // nothing pending
  ASSERT_EQ(config(1, 0, 3, 1, 0), 0);
  edge(1, 1);
  EXPECT_EQ(read(0).first, -22);
  EXPECT_EQ(read(1).first, -22);
  EXPECT_EQ(read(79).first, -22);
  // A failed copy to the caller must not use up the event, as the next read still gets it.
  EXPECT_EQ(pinctl_read(&prv, shim::kBadUser, 80), -14);
  EXPECT_EQ(read(4096).first, 80) << "kept through the refused reads";
  EXPECT_EQ(read().first, 0);
}

TEST_F(Pinctl, UnloadFreesInterruptsAndLines) {
  ASSERT_EQ(config(1, 0, 3, 1, 0), 0);
  ASSERT_EQ(config(2, 1, 0, 0, 0), 0);
  // TearDown releases once more, so this also covers a release with nothing left to free.
  pinctl_release_all(&prv);
  EXPECT_TRUE(st().irqs.empty());
  EXPECT_TRUE(st().requested.empty());
  EXPECT_TRUE(shim::logged("stop intr!"));
}

}  // namespace
