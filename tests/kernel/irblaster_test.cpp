// Infrared send against the shim: writes, the two commands, and the timer's
// steps on a fake clock that runs the callbacks as late as a test asks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "irblaster/irblaster_logic.h"
#include "shim/shim.h"

using shim::st;

namespace {

struct Irblaster : ::testing::Test {
  int lock;
  std::unique_ptr<irblaster_prv> prv = std::make_unique<irblaster_prv>();
  irsend_platform_data pd{{0, 0}, 2, 26316, 8772, 0};

  void SetUp() override {
    shim::reset();
    ASSERT_EQ(irblaster_setup(prv.get(), &lock, &pd, 3), 0);
  }
  void TearDown() override { EXPECT_EQ(st().mutex_depth, 0); }

  pwm_device *pwm() { return st().pwms.at(0).get(); }
  const trel_pwm_state &carrier() { return pwm()->states.back(); }

  long write(std::vector<u16> d) { return irblaster_write(prv.get(), d.data(), d.size() * 2); }

  struct Step {
    s64 at;        // expiry
    bool carrier;  // after the step
  };
  // plays the send like the timer: started at 0, each expiry run `late(i)` ns
  // after it is due, the next expiry placed by irblaster_next_expiry
  std::vector<Step> play(std::function<s64(int)> late = [](int) { return 0; }, s64 res = 1) {
    std::vector<Step> steps;
    s64 expiry = 0;
    for (int i = 0; i < 10000; i++) {
      s64 now = expiry + late(i);
      int again = irblaster_step(prv.get());
      steps.push_back({expiry, carrier().enabled != 0});
      if (!again) return steps;
      expiry = irblaster_next_expiry(expiry, now, prv->interval, res);
    }
    ADD_FAILURE() << "send never ended";
    return steps;
  }
};

TEST_F(Irblaster, ProbeAppliesTheCarrierOff) {
  EXPECT_EQ(pwm()->alias, 2);
  EXPECT_EQ(pwm()->label, "pwm-irsend3");
  ASSERT_EQ(pwm()->states.size(), 1u);
  EXPECT_EQ(carrier().period, 26316u);
  EXPECT_EQ(carrier().duty_cycle, 0u);
  EXPECT_EQ(carrier().enabled, 0);
  EXPECT_EQ(prv->ir_mode, 1);
}

TEST_F(Irblaster, ProbeFailures) {
  shim::reset();
  st().pwm_missing = 1;
  irblaster_prv p{};
  EXPECT_EQ(irblaster_setup(&p, &lock, &pd, 1), -19);
  EXPECT_TRUE(shim::logged("unable to set_pwm_para pwm-irsend1"));
  EXPECT_TRUE(shim::logged("trel_pwm_ctrl: input handle is NULL"));
  // a carrier that cannot be set fails the probe and gives the PWM back
  st().pwm_missing = 0;
  st().pwm_fail = -5;
  irblaster_prv q{};
  EXPECT_EQ(irblaster_setup(&q, &lock, &pd, 4), -19);
  EXPECT_TRUE(shim::logged("unable to set_pwm_para pwm-irsend4"));
  ASSERT_EQ(st().pwms.size(), 1u);
  EXPECT_TRUE(st().pwms[0]->freed);
}

TEST_F(Irblaster, MarkZeroSpace) {
  ASSERT_EQ(write({100, 0, 50}), 6);
  EXPECT_EQ(prv->busy, 1);
  auto s = play();
  ASSERT_EQ(s.size(), 4u);
  EXPECT_TRUE(s[0].carrier);  // 1 ms mark
  EXPECT_EQ(s[1].at, 1000000);
  EXPECT_TRUE(s[1].carrier) << "a zero changes nothing";
  EXPECT_FALSE(s[2].carrier);  // space after the zero's one resolution
  EXPECT_EQ(s[2].at, 1000001);
  EXPECT_EQ(s[3].at, 1500001);  // 500 us space
  EXPECT_FALSE(s[3].carrier);
  EXPECT_EQ(prv->busy, 0);
  EXPECT_TRUE(shim::logged("send data is zero offset is 1"));
  EXPECT_TRUE(shim::logged("send once over"));
  // the carrier while on is the stored one
  for (auto &c : pwm()->states) {
    if (c.enabled) {
      EXPECT_EQ(c.duty_cycle, 8772u);
    }
  }
}

TEST_F(Irblaster, ExpiriesStayOnTheGrid) {
  ASSERT_EQ(write({100, 100, 100, 100}), 8);
  // every callback 300 us late: the signal is not stretched
  auto s = play([](int) { return 300000; });
  ASSERT_EQ(s.size(), 5u);
  for (int i = 0; i < 5; i++) EXPECT_EQ(s[i].at, i * 1000000LL);
  // one callback later than a whole duration: that duration is lost, the
  // rest stays on the grid
  prv->busy = 0;
  ASSERT_EQ(write({100, 100, 100, 100}), 8);
  s = play([](int i) { return i == 1 ? 1200000 : 0; });
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[1].at, 1000000);
  EXPECT_EQ(s[2].at, 3000000);
  EXPECT_EQ(s[3].at, 4000000);
}

TEST_F(Irblaster, WriteSizes) {
  struct Case {
    size_t bytes;
    long result;
    int count;
  } cases[] = {{0, 0, 0}, {1, 1, 0}, {5, 5, 2}, {8192, 8192, 4096}, {8193, 8192, 4096}, {10000, 8192, 4096}};
  std::vector<u8> buf(10000, 1);
  for (auto &c : cases) {
    EXPECT_EQ(irblaster_write(prv.get(), buf.data(), c.bytes), c.result) << c.bytes;
    EXPECT_EQ(prv->count, c.count) << c.bytes;
    if (c.count == 0) {
      auto s = play();
      EXPECT_EQ(s.size(), 1u) << "ends at the first expiry";
      EXPECT_FALSE(s[0].carrier);
    }
    prv->busy = 0;
  }
}

TEST_F(Irblaster, BusyAndFailedCopies) {
  ASSERT_EQ(write({100}), 2);
  EXPECT_EQ(write({100}), -11);
  EXPECT_TRUE(shim::logged("irsend is busy"));
  play();
  EXPECT_EQ(write({100}), 2);
  play();
  EXPECT_EQ(irblaster_write(prv.get(), shim::kBadUser, 4), -14);
  EXPECT_EQ(prv->busy, 0);
  EXPECT_EQ(write({100}), 2);
}

TEST_F(Irblaster, StaticLevelRefusesWrites) {
  u8 drio[4] = {1, 1, 0, 0};
  EXPECT_EQ(irblaster_ioctl(prv.get(), CMD_IRSEND_SET_DRIO, drio), 0);
  EXPECT_EQ(carrier().duty_cycle, carrier().period);
  EXPECT_EQ(carrier().enabled, 1);
  EXPECT_EQ(write({100}), -11);
  EXPECT_TRUE(shim::logged("irsend io is used for io function, can't send"));
  drio[1] = 0;
  EXPECT_EQ(irblaster_ioctl(prv.get(), CMD_IRSEND_SET_DRIO, drio), 0);
  EXPECT_EQ(carrier().duty_cycle, 0u);
  EXPECT_EQ(carrier().enabled, 1);
  drio[0] = 7;
  size_t n = pwm()->states.size();
  EXPECT_EQ(irblaster_ioctl(prv.get(), CMD_IRSEND_SET_DRIO, drio), 0);
  EXPECT_EQ(pwm()->states.size(), n);
  EXPECT_EQ(write({100}), -11);
  drio[0] = 0;
  EXPECT_EQ(irblaster_ioctl(prv.get(), CMD_IRSEND_SET_DRIO, drio), 0);
  EXPECT_TRUE(shim::logged("disable io function"));
  EXPECT_EQ(carrier().enabled, 0);
  EXPECT_EQ(write({100}), 2);
}

TEST_F(Irblaster, SetParaIgnoresItsFourthWord) {
  u32 a[4] = {25000, 12500, 1, 0}, b[4] = {25000, 12500, 1, 0xffffffff};
  EXPECT_EQ(irblaster_ioctl(prv.get(), CMD_IRSEND_SET_PARA, a), 0);
  trel_pwm_state sa = carrier();
  EXPECT_EQ(irblaster_ioctl(prv.get(), CMD_IRSEND_SET_PARA, b), 0);
  EXPECT_EQ(memcmp(&sa, &carrier(), sizeof sa), 0);
  EXPECT_EQ(sa.enabled, 0);
  EXPECT_EQ(sa.polarity, 1);
  ASSERT_EQ(write({10}), 2);
  play();
  EXPECT_EQ(pwm()->states[pwm()->states.size() - 2].duty_cycle, 12500u);
  EXPECT_EQ(irblaster_ioctl(prv.get(), CMD_IRSEND_SET_PARA, shim::kBadUser), -5);
  EXPECT_EQ(irblaster_ioctl(prv.get(), CMD_IRSEND_SET_DRIO, shim::kBadUser), -5);
  EXPECT_EQ(irblaster_ioctl(prv.get(), 0x5323, nullptr), 0);
  EXPECT_TRUE(shim::logged("cmd is error:[0x5323]"));
}

TEST_F(Irblaster, RemovalLeavesTheCarrierOff) {
  ASSERT_EQ(write({100, 100, 100}), 6);
  ASSERT_EQ(irblaster_step(prv.get()), 1);
  ASSERT_EQ(carrier().enabled, 1);
  irblaster_shutdown(prv.get());  // the timer is cancelled first
  EXPECT_EQ(carrier().enabled, 0);
  EXPECT_EQ(carrier().duty_cycle, 0u);
  EXPECT_TRUE(pwm()->freed);
  // and after a static level too
  shim::reset();
  irblaster_prv p{};
  ASSERT_EQ(irblaster_setup(&p, &lock, &pd, 0), 0);
  u8 drio[4] = {1, 1};
  irblaster_ioctl(&p, CMD_IRSEND_SET_DRIO, drio);
  irblaster_shutdown(&p);
  EXPECT_EQ(st().pwms[0]->states.back().enabled, 0);
}

}  // namespace
