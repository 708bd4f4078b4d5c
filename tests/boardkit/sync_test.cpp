// PTP switching through the tool stand-ins, and the genlock loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "board_test.h"
#include "hal_sync.h"

using bkfake::Fakes;

namespace {

const std::string kCalls = "/usr/process/stand-in/calls.log";

// An emptied log gives no lines, so the size counts the tool runs logged since the last reset.
std::vector<std::string> call_lines() {
  std::vector<std::string> out;
  std::istringstream in(bkfake::board_file_text(kCalls));
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Compares whole lines: "phc2sys -a -r" does not match a logged "phc2sys -a -rr", which keeps the
// two roles apart.
bool has_call(const std::string& line) {
  auto all = call_lines();
  return std::find(all.begin(), all.end(), line) != all.end();
}

class Sync : public bkfake::Board_test {
 protected:
  void SetUp() override {
    Board_test::SetUp();
    ASSERT_TRUE(bkfake::lay_out_board_tools());
    std::memset(&p, 0, sizeof p);
  }
  // Background starts: wait for their lines.
  bool wait_calls(size_t n) {
    return signal.wait([&] { return call_lines().size() >= n; }, 10000);
  }
  gen_sys_param p;
  bkfake::Signal signal;
};

TEST_F(Sync, PtpOnStartsTheToolsForEachRole) {
  for (int master : {0, 1}) {
    SCOPED_TRACE(master);
    // Without emptying the log, the second round would find the first round's four lines and
    // wait_calls would return at once.
    bkfake::put_board_file(kCalls, "");
    std::strcpy(p.eth_name, "eth0");
    p.is_master = static_cast<uint8_t>(master);
    EXPECT_EQ(ptp_switch_on(&p), 0);
    EXPECT_EQ(p.ptp_state, 3u);
    EXPECT_EQ(p.ptp_enable, 1u);
    ASSERT_TRUE(wait_calls(4));
    auto calls = call_lines();
    // The two kills come first and in a fixed order. The two tools are started in the background
    // and may log in either order, so they are looked up anywhere in the log.
    EXPECT_EQ(calls[0], "killall -9 phc2sys");
    EXPECT_EQ(calls[1], "killall -9 ptp4l");
    EXPECT_TRUE(has_call(master ? "phc2sys -a -rr" : "phc2sys -a -r"));
    EXPECT_TRUE(has_call("ptp4l -i eth0 -s --udp_ttl=64"));
  }
  bkfake::put_board_file(kCalls, "");
  EXPECT_EQ(ptp_switch_off(&p), 0);
  EXPECT_EQ(p.ptp_state, 0u);
  EXPECT_EQ(p.ptp_enable, 0u);
  // Read without waiting, so both kills must have been logged before ptp_switch_off returns.
  EXPECT_EQ(call_lines(), (std::vector<std::string>{"killall -9 phc2sys", "killall -9 ptp4l"}));
  EXPECT_EQ(ptp_switch_on(nullptr), -1);
  EXPECT_EQ(ptp_switch_off(nullptr), -1);
  // The started tools leave no child behind.
  EXPECT_EQ(bkfake::child_pids(), "");
}

TEST_F(Sync, PtpInterfaceNameIsOneArgument) {
  // In a shell the ';' would end the command and run touch x. The file is looked for both in the
  // working directory and in the fake root.
  std::strcpy(p.eth_name, "eth0;touch x");
  EXPECT_EQ(ptp_switch_on(&p), 0);
  ASSERT_TRUE(wait_calls(4));
  EXPECT_TRUE(has_call("ptp4l -i eth0;touch x -s --udp_ttl=64"));
  EXPECT_FALSE(std::filesystem::exists("x"));
  EXPECT_FALSE(std::filesystem::exists(Fakes::get().root() + "/x"));
}

TEST_F(Sync, PtpNameWithoutEndRunsNothing) {
  std::memset(p.eth_name, 'e', sizeof p.eth_name);
  p.refvs_x100 = 0x3030;  // the next field, no zero byte in it either
  EXPECT_EQ(ptp_switch_on(&p), -1);
  EXPECT_NE(p.ptp_state, 3u);
  // Not even the two killall runs happen, so the name is checked before anything is stopped.
  EXPECT_TRUE(call_lines().empty());
}

TEST_F(Sync, PtpStartFailure) {
  std::filesystem::remove(Fakes::get().root() + "/usr/process/stand-in/bin/ptp4l");
  std::strcpy(p.eth_name, "eth0");
  EXPECT_EQ(ptp_switch_on(&p), -1);
  // A failed start leaves state 1, where a successful switch-on gives 3.
  EXPECT_EQ(p.ptp_state, 1u);
  bool logged = false;
  for (auto& l : bkfake::Log_recorder::get().lines())
    logged |= l.level == LOG_LVL_ERROR && l.text.find(":slave ptp4l fail!") != std::string::npos;
  EXPECT_TRUE(logged);
}

// ---- genlock ----

gen_sys_param switched_on(uint16_t refvs, uint16_t h, uint16_t v) {
  gen_sys_param g;
  std::memset(&g, 0, sizeof g);
  g.refvs_x100 = refvs;
  g.h_total = h;
  g.v_total = v;
  EXPECT_EQ(genlock_switch_on(&g), 0);
  return g;
}

TEST_F(Sync, GenlockSwitchOn) {
  gen_sys_param g = switched_on(6000, 2200, 1125);
  // 2200 x 1125 x 60.00 Hz = 148500000, refvs_x100 being the rate times 100. The step limit is 10
  // millionths of that, 1485, and the total deviation 200 millionths, 29700.
  EXPECT_EQ(g.new_freq, 148500000u);
  EXPECT_EQ(g.cur_freq, 148500000u);
  EXPECT_DOUBLE_EQ(g.base_freq, 148500000.0);
  EXPECT_DOUBLE_EQ(g.max_step, 1485.0);
  EXPECT_DOUBLE_EQ(g.max_dev, 29700.0);
  EXPECT_EQ(g.gen_state, 1u);
  EXPECT_EQ(g.genlock_enable, 1u);
  EXPECT_EQ(g.first_sample, 1);
  EXPECT_DOUBLE_EQ(g.kp, 0.001);
  EXPECT_DOUBLE_EQ(g.kd, 0.01);
  EXPECT_EQ(genlock_switch_off(&g), 0);
  EXPECT_EQ(g.gen_state, 0u);
  EXPECT_EQ(g.new_freq, 0u);
  EXPECT_EQ(genlock_switch_on(nullptr), -1);
  EXPECT_EQ(genlock_sys_init(nullptr), -1);
  EXPECT_EQ(genlock_process(nullptr, nullptr), -1);
}

TEST_F(Sync, GenlockSteps) {
  // t x 6000 is a multiple of 1e11 exactly at multiples of 5e7 ns.
  const uint64_t grid = 50000000ull * 1000;
  // The expected error is the lateness with 4500 ns taken off its size: 10000 gives 5500, -10000
  // gives -5500 and 30000 gives 25500. A lateness of 4400 lies inside that band, so the frequency
  // stays. With zero totals the frequency is 0 from the start and stays there, although the error
  // is as large as in the row above.
  struct Case {
    const char* name;
    uint16_t refvs, h, v;
    uint64_t t;
    int result;
    uint32_t state;
    bool changed;
    int64_t err;
  } cases[] = {
      {"on the grid", 6000, 2200, 1125, grid, 0, 3, false, 0},
      {"refvs 0", 0, 2200, 1125, grid + 12345, 0, 3, false, 0},
      {"10 us late", 6000, 2200, 1125, grid + 10000, 0, 3, true, 5500},
      {"10 us early", 6000, 2200, 1125, grid - 10000, 0, 3, true, -5500},
      {"dead band", 6000, 2200, 1125, grid + 4400, 0, 3, false, 0},
      {"far late: adj", 6000, 2200, 1125, grid + 30000, 0, 2, true, 25500},
      {"zero totals", 6000, 0, 0, grid + 30000, 0, 2, false, 25500},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    gen_sys_param g = switched_on(c.refvs, c.h, c.v);
    uint32_t before = g.cur_freq;
    EXPECT_EQ(genlock_process(&g, &c.t), c.result);
    EXPECT_EQ(g.gen_state, c.state);
    if (c.err) {
      EXPECT_EQ(g.prev_err, c.err);
    }
    if (c.changed) {
      EXPECT_NE(g.new_freq, before);
    } else {
      EXPECT_EQ(g.new_freq, before);
    }
  }
  // Idle and error: no step.
  gen_sys_param g = switched_on(6000, 2200, 1125);
  // States 0 and 4 are set by hand. The stamp is 10 us late, which moves the frequency in the
  // table above, so a step taken here would show.
  g.gen_state = 0;
  uint64_t t = grid + 10000;
  EXPECT_EQ(genlock_process(&g, &t), 0);
  EXPECT_EQ(g.gen_state, 0u);
  g.gen_state = 4;
  EXPECT_EQ(genlock_process(&g, &t), 0);
  EXPECT_EQ(g.new_freq, 148500000u);
}

TEST_F(Sync, GenlockEveryStampHasAPlausibleEdge) {
  // With the product taken whole the edge is never more than a cycle before
  // the stamp, so no stamp reaches the implausible-phase branches; the
  // 64-bit product wrapped there for large stamps.
  for (uint64_t t : {~0ull, 1700000000123456789ull, 1ull, 0ull}) {
    SCOPED_TRACE(t);
    gen_sys_param g = switched_on(6000, 2200, 1125);
    EXPECT_EQ(genlock_process(&g, &t), 0);
    EXPECT_TRUE(g.gen_state == 2u || g.gen_state == 3u);
  }
}

TEST_F(Sync, GenlockLimitsOverALongDriftingRun) {
  gen_sys_param g = switched_on(6000, 2200, 1125);
  uint32_t last = g.new_freq;
  // Stamps are 50 ms apart, three whole cycles at 60 Hz, so each has the same 30 us phase. The
  // lasting error drives the frequency up to its limit of 148529700, where the run has to end.
  for (int i = 0; i < 3000; i++) {
    // The output stays 30 us late, whatever the loop does.
    uint64_t t = 50000000ull * (1000 + i) + 30000;
    ASSERT_EQ(genlock_process(&g, &t), 0);
    // One call may move the frequency by at most 2971, two steps of 1485 plus one.
    EXPECT_LE(std::llabs(static_cast<long long>(g.new_freq) - static_cast<long long>(last)), 1485 * 2 + 1);
    EXPECT_LE(g.new_freq, 148500000u + 29700u);
    EXPECT_GE(g.new_freq, 148500000u - 29700u);
    last = g.new_freq;
  }
  EXPECT_EQ(g.new_freq, 148500000u + 29700u);
}

TEST_F(Sync, GenlockSameStepNearEpochNanoseconds) {
  const uint64_t cycle = 100000000000ull / 6000;
  // Grid points: multiples of 1e11 / 6000 only where t x 6000 is a multiple of 1e11.
  const uint64_t big = 1700000000000000000ull / 50000000ull * 50000000ull;  // ~1.7e18, on the grid
  const uint64_t small = 1000000000000ull;                                   // 1e12, on the grid
  for (int64_t offset : {0ll, 10000ll, -10000ll, 30000ll}) {
    SCOPED_TRACE(offset);
    // Both copies start from the same state, so a difference can only come from the size of the
    // stamp. A double near 1.7e18 moves in steps of 256 ns, so rounding the stamp that way would
    // show in prev_err.
    gen_sys_param a = switched_on(6000, 2200, 1125), b = a;
    // A negative offset wraps in the cast and the unsigned addition wraps back, so -10000
    // subtracts 10 us.
    uint64_t ta = big + static_cast<uint64_t>(offset), tb = small + static_cast<uint64_t>(offset);
    ASSERT_EQ(genlock_process(&a, &ta), 0);
    ASSERT_EQ(genlock_process(&b, &tb), 0);
    EXPECT_EQ(a.new_freq, b.new_freq);
    EXPECT_EQ(a.prev_err, b.prev_err);
    EXPECT_EQ(a.gen_state, b.gen_state);
  }
  (void)cycle;
}

TEST_F(Sync, SyncStubs) {
  EXPECT_EQ(hal_sync_init(), 0);
  EXPECT_EQ(hal_sync_deinit(), 0);
  EXPECT_EQ(hal_sync_ptp_on(), 0);
  EXPECT_EQ(hal_sync_ptp_off(), 0);
  EXPECT_EQ(hal_sync_gen_on(), 0);
  EXPECT_EQ(hal_sync_gen_off(), 0);
  EXPECT_EQ(hal_get_genlock_state(), 0);
  EXPECT_EQ(hal_get_ptp_state(), 0);
  EXPECT_EQ(bkfake::Log_recorder::get().count("module not enable, empty implement"), 8);
}

}  // namespace
