// Infrared capture against the shim: edge timing and rounding, the
// watchdog's 20 ms ticks, start and stop, reads.
#include <gtest/gtest.h>

#include <vector>

#include "ircapture/ircapture_logic.h"
#include "shim/shim.h"

using shim::st;

namespace {

// Drives the capture code by hand on the shim's clock: a test sets up a sampler, switches it on
// through the ioctl, fires edges at chosen gaps, runs watchdog ticks until the capture ends and
// then reads the durations. A duration is the gap between two edges in units of 10 us, so the
// first edge only opens a capture. Tests that set up several samplers release each one and clear
// ctx before the next, because the teardown releases whatever ctx still holds and then expects no
// line or interrupt to be left.
constexpr int kGpio = 40;
constexpr int kIrq = kGpio + shim::kIrqBase;

struct Ircapture : ::testing::Test {
  int queue;
  std::unique_ptr<ircapture_prv> prv = std::make_unique<ircapture_prv>();

  void SetUp() override { shim::reset(); }
  void TearDown() override {
    // The release comes before the checks, since it is what has to give back the line and the
    // interrupt. A null ctx means that the test released its sampler itself or that none was
    // created.
    if (prv->ctx) gpio_sample_release(prv->ctx);
    EXPECT_TRUE(st().requested.empty());
    EXPECT_TRUE(st().irqs.empty());
    EXPECT_EQ(st().unbalanced_enable, 0);
  }

  // The index 2 given to the set-up reappears in the names of the interrupt, the line and the
  // task. The ASSERT returns from this helper only, so after a failed set-up the calling test
  // still runs on.
  void probe(int timeout_ms = 100, int max = 100, int type = 0, int first_level = 0) {
    irsample_platform_data pd{};
    pd.type = type;
    pd.gpio = kGpio;
    pd.timeout_ms = timeout_ms;
    pd.max_count = max;
    pd.first_level = u8(first_level);
    ASSERT_EQ(ircapture_setup(prv.get(), &pd, 2, &queue), 0);
  }
  long ctl(int v) { return ircapture_ioctl(prv.get(), CMD_IRSAMPLE_CTL, &v); }
  // edges after the given gaps in ns (the first at once)
  void edges(std::vector<s64> gaps) {
    // The clock moves before the edge fires, so gaps of 0, 560000 and 1690000 give three edges but
    // two durations, 56 and 169. No tick runs in between, so the watchdog cannot end the capture
    // while edges are fed.
    for (s64 g : gaps) {
      shim::advance(g);
      shim::fire(kIrq);
    }
  }
  // runs the capture thread's ticks for `ms`, gives the ms after which it ended
  int tick_for(int ms) {
    // The time returned counts from this call, not from the last edge, and -1 means that no tick
    // ended a capture within ms. The clock stays where the last tick left it.
    for (int t = 20; t <= ms; t += 20) {
      shim::advance(20000000);
      if (irsample_tick(prv->ctx)) return t;
    }
    return -1;
  }
  std::vector<u16> read(unsigned long size = 8192) {
    // The read returns bytes, so 4 bytes leave two durations in the vector. A result of 0 or an
    // error leaves it empty.
    std::vector<u16> out(size / 2 + 1, 0xeeee);
    long n = ircapture_read(prv.get(), out.data(), size);
    EXPECT_GE(n, 0);
    out.resize(n > 0 ? n / 2 : 0);
    return out;
  }
};

TEST_F(Ircapture, RequestedDisabledUntilStart) {
  probe();
  ASSERT_TRUE(st().irqs.count(kIrq));
  EXPECT_EQ(st().irqs[kIrq].name, "irsample_irq2");
  EXPECT_EQ(st().requested[kGpio], "irsample_gpio2");
  EXPECT_EQ(std::string(prv->ctx->task_name), "irsample_task2");
  // With this flag the request leaves the interrupt disabled, so the edge fired next reaches no
  // handler and 400 ms of ticks find nothing to end.
  EXPECT_TRUE(st().irqs[kIrq].flags & TREL_IRQ_NOAUTOEN);
  EXPECT_FALSE(shim::fire(kIrq)) << "an edge before the first start is never seen";
  EXPECT_EQ(tick_for(400), -1);
  EXPECT_EQ(ctl(1), 0);
  EXPECT_TRUE(shim::enabled(kIrq));
  EXPECT_EQ(ctl(1), 0) << "a second start enables nothing twice";
  EXPECT_EQ(ctl(0), 0);
  EXPECT_FALSE(shim::enabled(kIrq));
}

TEST_F(Ircapture, Rounding) {
  // Half a unit rounds up: 14999 ns gives (14999 + 5000) / 10000 = 1, while 15000 ns gives 2. The
  // result is kept in 16 bits, so 700000000 ns is 70000 units and reads as 70000 - 65536 = 4464.
  struct Case {
    s64 gap_ns;
    u16 want;
  } cases[] = {
      {14999, 1},  {15000, 2},  {14000, 1},  {4999, 0},   {5000, 1},
      {9000000, 900}, {655350000, 65535}, {655355000, 0},  // 65536 wraps
      {700000000, u16(70000 % 65536)},
  };
  for (auto &c : cases) {
    shim::reset();
    prv = std::make_unique<ircapture_prv>();
    probe(2000, 100);
    ASSERT_EQ(ctl(1), 0);
    edges({0, c.gap_ns});
    ASSERT_NE(tick_for(3000), -1);
    EXPECT_EQ(read(), std::vector<u16>{c.want}) << c.gap_ns;
    gpio_sample_release(prv->ctx);
    // Without this the teardown would release the last case's sampler a second time.
    prv->ctx = nullptr;
  }
}

TEST_F(Ircapture, CaptureEndsBetweenTimeoutAndTwentyMoreAfterTheLastEdge) {
  for (s64 phase : {0LL, 1000000LL, 19999999LL}) {
    shim::reset();
    prv = std::make_unique<ircapture_prv>();
    probe(100, 100);
    ASSERT_EQ(ctl(1), 0);
    shim::advance(phase);  // where the edge falls between two ticks
    s64 start = st().mono;
    edges({0, 560000, 1690000});
    s64 last = st().mono;
    // ticks on the thread's own 20 ms grid
    s64 grid = start - phase;
    // The whole division puts t on the last grid point at or before the last edge. With phase 0
    // that edge comes at 2.25 ms: the tick at 100 ms is only 97.75 ms after it, so the one at 120
    // ms ends the capture, 117.75 ms after it.
    s64 t = grid + (last - grid) / 20000000 * 20000000;
    int ended = -1;
    while (ended < 0 && t < start + 1000000000) {
      t += 20000000;
      st().mono = t;
      if (irsample_tick(prv->ctx)) ended = 1;
    }
    ASSERT_EQ(ended, 1);
    EXPECT_GE(st().mono - last, 100000000) << phase;
    EXPECT_LE(st().mono - last, 120000000) << phase;
    EXPECT_FALSE(shim::enabled(kIrq));
    EXPECT_EQ(ircapture_poll_mask(prv.get()), unsigned(TREL_POLLIN | TREL_POLLRDNORM));
    EXPECT_EQ(st().wakes, 1);
    EXPECT_EQ(read(), (std::vector<u16>{56, 169}));
    gpio_sample_release(prv->ctx);
    prv->ctx = nullptr;
  }
}

TEST_F(Ircapture, ShortTimeoutNeverEnds) {
  // The timeout is shorter than one 20 ms tick, and such a capture stays open: 2000 ms of ticks do
  // not end it, and a read gives 0 bytes.
  probe(19, 100);
  ASSERT_EQ(ctl(1), 0);
  edges({0, 1000000});
  EXPECT_EQ(tick_for(2000), -1);
  EXPECT_EQ(ircapture_read(prv.get(), nullptr, 8192), 0);
}

TEST_F(Ircapture, MaximumAndItsLimit) {
  struct Case {
    int max;
    int edges;
    // Ten edges make nine durations, of which a maximum of 3 keeps three. A maximum of 9000 is
    // itself cut: 8300 edges make 8299 durations, but 8191 arrive.
    size_t delivered;
  } cases[] = {{3, 10, 3}, {0, 5, 0}, {1, 4, 1}, {9000, 8300, 8191}};
  for (auto &c : cases) {
    shim::reset();
    prv = std::make_unique<ircapture_prv>();
    probe(100, c.max);
    ASSERT_EQ(ctl(1), 0);
    for (int i = 0; i < c.edges; i++) {
      shim::advance(s64(i + 1) * 10000);  // durations 1, 2, 3, ...
      shim::fire(kIrq);
    }
    ASSERT_NE(tick_for(200), -1);
    auto got = read(20000);
    ASSERT_EQ(got.size(), c.delivered) << c.max;
    // The gap before the first edge is not stored, so entry 0 is the second gap, 2 units, and
    // entry i is i + 2. This also shows that a full capture keeps its earliest durations and not
    // its latest.
    for (size_t i = 0; i < got.size(); i++) ASSERT_EQ(got[i], i + 2) << c.max << " " << i;
    gpio_sample_release(prv->ctx);
    prv->ctx = nullptr;
  }
}

// A reader that offers room for the maximum gets a long capture whole in one
// read; a smaller read gets what fits and the rest is gone.
TEST_F(Ircapture, LongCapturesReachOneReadWhole) {
  struct Case {
    int durations;
    unsigned long size;
    size_t delivered;
  } cases[] = {{5000, 2 * IRSAMPLE_MAX_COUNT, 5000},
               {IRSAMPLE_MAX_COUNT, 2 * IRSAMPLE_MAX_COUNT, IRSAMPLE_MAX_COUNT},
               {5000, 8192, 4096}};
  for (auto &c : cases) {
    shim::reset();
    prv = std::make_unique<ircapture_prv>();
    probe(100, IRSAMPLE_MAX_COUNT);
    ASSERT_EQ(ctl(1), 0);
    edges({0});
    for (int i = 0; i < c.durations; i++) edges({s64(10 + i % 50) * 10000});
    ASSERT_NE(tick_for(200), -1);
    auto got = read(c.size);
    ASSERT_EQ(got.size(), c.delivered) << c.durations << " in " << c.size;
    for (size_t i = 0; i < got.size(); i++) ASSERT_EQ(got[i], 10 + i % 50) << i;
    EXPECT_EQ(read(2 * IRSAMPLE_MAX_COUNT), std::vector<u16>{}) << "the capture is consumed";
    gpio_sample_release(prv->ctx);
    prv->ctx = nullptr;
  }
}

TEST_F(Ircapture, FirstEdgeFlagAndLevel) {
  probe(100, 100, 0, 1);
  ASSERT_EQ(ctl(1), 0);
  // The set-up announced a first level of 1, but the line reads 0. The mismatch is only logged and
  // the capture goes on, as the duration stored by the next edge shows.
  st().level[kGpio] = 0;
  edges({0});
  EXPECT_TRUE(shim::logged("a new record start"));
  EXPECT_TRUE(shim::logged("first interrupt level is not correct!!"));
  EXPECT_EQ(prv->isb.first_edge, 1);
  EXPECT_EQ(prv->isb.count, 1);
  edges({100000});
  EXPECT_EQ(prv->isb.first_edge, 0);
  // count is already 1 after the opening edge, when no duration exists yet. The second edge fills
  // durations[0] and clears first_edge but leaves count as it is.
  EXPECT_EQ(prv->isb.count, 1);
  EXPECT_EQ(prv->isb.durations[0], 10);
}

TEST_F(Ircapture, WallClockStepChangesNothing) {
  probe(100, 100);
  ASSERT_EQ(ctl(1), 0);
  edges({0});
  // Only the wall clock jumps, an hour back here and a day forward below, so 90 and 45 units come
  // out only if edges are timed on the monotonic clock.
  shim::step_wall(-3600LL * 1000000000);  // the service sets the clock back
  edges({900000});
  shim::step_wall(86400LL * 1000000000);
  edges({450000});
  ASSERT_NE(tick_for(200), -1);
  EXPECT_EQ(read(), (std::vector<u16>{90, 45}));
}

TEST_F(Ircapture, ReadsAndStates) {
  probe(100, 100);
  EXPECT_EQ(ircapture_read(prv.get(), nullptr, 0), -22);
  EXPECT_EQ(ctl(1), 0);
  edges({0, 100000, 200000, 300000});
  EXPECT_EQ(read(), std::vector<u16>{}) << "not ended yet";
  EXPECT_EQ(ircapture_poll_mask(prv.get()), 0u);
  ASSERT_NE(tick_for(200), -1);
  EXPECT_EQ(ircapture_read(prv.get(), nullptr, 0), -22);
  EXPECT_EQ(ircapture_poll_mask(prv.get()), unsigned(TREL_POLLIN | TREL_POLLRDNORM));
  // a smaller read takes the whole durations that fit and consumes the capture
  EXPECT_EQ(read(5), (std::vector<u16>{10, 20}));
  EXPECT_EQ(read(), std::vector<u16>{});
  EXPECT_EQ(ircapture_poll_mask(prv.get()), 0u);

  // stop mid-capture: the watchdog still ends it
  EXPECT_EQ(ctl(1), 0);
  edges({0, 100000});
  EXPECT_EQ(ctl(0x100), 0) << "only the lowest byte switches";
  EXPECT_FALSE(shim::enabled(kIrq));
  ASSERT_NE(tick_for(200), -1);
  EXPECT_EQ(read(), std::vector<u16>{10});

  // a start during a capture begins afresh
  EXPECT_EQ(ctl(1), 0);
  edges({0, 100000});
  // The lowest byte of 0x201 is 1, so this is a start. It drops the duration of 10 already taken,
  // and the next edge opens a new capture that holds just 30 and 40.
  EXPECT_EQ(ctl(0x201), 0);
  edges({0, 300000, 400000});
  ASSERT_NE(tick_for(200), -1);
  EXPECT_EQ(ircapture_poll_mask(prv.get()), unsigned(TREL_POLLIN | TREL_POLLRDNORM));
  // Unlike a short read, a failed copy does not consume the capture, so the read after it still
  // gets both durations.
  EXPECT_EQ(ircapture_read(prv.get(), shim::kBadUser, 8192), -5);
  EXPECT_EQ(read(), (std::vector<u16>{30, 40}));
}

TEST_F(Ircapture, Commands) {
  probe();
  u8 para[16] = {1, 2, 3};
  EXPECT_EQ(ircapture_ioctl(prv.get(), CMD_IRSAMPLE_SET_PARA, para), 0);
  EXPECT_TRUE(shim::logged("CMD_IRSAMPLE_SET_PARA"));
  EXPECT_FALSE(shim::enabled(kIrq));
  EXPECT_EQ(ircapture_ioctl(prv.get(), CMD_IRSAMPLE_SET_PARA, shim::kBadUser), -5);
  EXPECT_EQ(ircapture_ioctl(prv.get(), CMD_IRSAMPLE_CTL, shim::kBadUser), -5);
  EXPECT_EQ(ircapture_ioctl(prv.get(), 0x4921, nullptr), 0);
  EXPECT_TRUE(shim::logged("cmd is error:[0x4921]"));
  EXPECT_EQ(gpio_sample_enable(nullptr, 1), -1);
  EXPECT_TRUE(shim::logged("para have NULL"));
}

TEST_F(Ircapture, TypesAndFailedSetUps) {
  // Type 1 is accepted without creating a sampler, so the ioctl commands and the poll have to work
  // with a null ctx.
  probe(100, 100, 1);
  EXPECT_EQ(prv->ctx, nullptr);
  EXPECT_EQ(ctl(1), 0);
  u8 para[16] = {};
  EXPECT_EQ(ircapture_ioctl(prv.get(), CMD_IRSAMPLE_SET_PARA, para), 0);
  EXPECT_EQ(ircapture_poll_mask(prv.get()), 0u);
  EXPECT_TRUE(st().irqs.empty());

  irsample_platform_data pd{};
  pd.gpio = kGpio;
  pd.type = 2;
  ircapture_prv q{};
  EXPECT_EQ(ircapture_setup(&q, &pd, 0, &queue), -12);
  EXPECT_TRUE(shim::logged("unknow ir sample type"));
  pd.type = 0;
  st().fail_request.insert(kGpio);
  EXPECT_EQ(ircapture_setup(&q, &pd, 0, &queue), -12);
  EXPECT_TRUE(shim::logged("ir_in pin is exist, but req fail!"));
  st().fail_request.clear();
  st().fail_irq.insert(kIrq);
  EXPECT_EQ(ircapture_setup(&q, &pd, 0, &queue), -12);
  EXPECT_TRUE(shim::logged("gpio_sample_init fail"));
  EXPECT_TRUE(st().requested.empty());
  // no line: a sampler without interrupt
  pd.gpio = -1;
  ASSERT_EQ(ircapture_setup(&q, &pd, 0, &queue), 0);
  // para is all zero, so this is a stop, which must succeed although there is no interrupt to
  // disable. q is not the fixture's prv, so the test has to release its sampler itself.
  EXPECT_EQ(ircapture_ioctl(&q, CMD_IRSAMPLE_CTL, para), 0);
  gpio_sample_release(q.ctx);
}

}  // namespace
