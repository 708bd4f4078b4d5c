// Fans against the shim: probe and its failures, the three commands, the
// speed sample from tachometer pulses, and the two debug attributes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "fanctl/fanctl_logic.h"
#include "shim/shim.h"

using shim::st;

namespace {

constexpr u32 kTach = 30, kPower = 31;

struct Fan : ::testing::Test {
  std::unique_ptr<pwm_fan_data> f = std::make_unique<pwm_fan_data>();
  fan_platform_data pwm_pd{1, FAN_TYPE_PWM, 3, kTach, 25000, 0, 0, 0};
  fan_platform_data power_pd{2, FAN_TYPE_POWER, 0, 0, 0, 0, kPower, 0};

  void SetUp() override { shim::reset(); }
  void renew() {
    shim::reset();
    f = std::make_unique<pwm_fan_data>();
  }
  pwm_device *pwm() { return st().pwms.at(0).get(); }
  const trel_pwm_state &last() { return pwm()->states.back(); }
  long ioctl(unsigned cmd, s32 speed, s32 power = 0, pwm_fan_cmd *out = nullptr) {
    pwm_fan_cmd c{9, speed, 0, power};
    long r = fan_ioctl(f.get(), cmd, &c);
    if (out) *out = c;
    return r;
  }
  std::string show(long (*fn)(pwm_fan_data *, char *)) {
    char buf[32] = {};
    long n = fn(f.get(), buf);
    return std::string(buf, size_t(n < 0 ? 0 : n));
  }
};

TEST_F(Fan, PwmFanStartsAtHalf) {
  ASSERT_EQ(fan_probe(f.get(), &pwm_pd, "fan1"), 0);
  EXPECT_EQ(std::string(f->name), "pwm-fan1");
  EXPECT_EQ(pwm()->label, "pwm-fan");
  EXPECT_EQ(pwm()->alias, 3);
  EXPECT_EQ(last().period, 40000u);
  EXPECT_EQ(last().duty_cycle, 20000u);
  EXPECT_EQ(last().enabled, 1);
  EXPECT_EQ(st().requested.at(kTach), "fan-speed1");
  EXPECT_EQ(st().direction.at(kTach), 0);
  auto &irq = st().irqs.at(int(kTach) + shim::kIrqBase);
  EXPECT_EQ(irq.name, "fan1");
  EXPECT_EQ(irq.flags, TREL_IRQ_RISING_ONESHOT);
  EXPECT_TRUE(st().attrs.count(FAN_ATTR_PARAM));
  EXPECT_TRUE(st().timer_armed);
  fan_remove(f.get());
  EXPECT_TRUE(pwm()->freed);
  EXPECT_FALSE(st().timer_armed);
  EXPECT_TRUE(st().irqs.empty());
  EXPECT_TRUE(st().requested.empty());
  EXPECT_TRUE(st().attrs.empty());
}

TEST_F(Fan, ProbeFailuresReleaseWhatTheyTook) {
  struct Case {
    const char *name;
    std::function<void(fan_platform_data &)> arm;
    int code;
  } cases[] = {
      {"attribute", [](fan_platform_data &) { st().fail_attr.insert(FAN_ATTR_PARAM); }, -TREL_ENODEV},
      {"tach line", [](fan_platform_data &) { st().fail_request.insert(kTach); }, -TREL_EBUSY},
      {"irq", [](fan_platform_data &) { st().fail_irq.insert(int(kTach) + shim::kIrqBase); }, -TREL_EBUSY},
      {"power line", [](fan_platform_data &p) { p = {2, 1, 0, 0, 0, 0, kPower, 0}; st().fail_request.insert(kPower); }, -TREL_EBUSY},
      {"power attribute", [](fan_platform_data &p) { p = {2, 1, 0, 0, 0, 0, kPower, 0}; st().fail_attr.insert(FAN_ATTR_POWER); }, -TREL_ENODEV},
      {"fan type 2", [](fan_platform_data &p) { p.fan_type = 2; }, -TREL_ENODEV},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    renew();
    fan_platform_data pd = pwm_pd;
    c.arm(pd);
    EXPECT_EQ(fan_probe(f.get(), &pd, "fan1"), c.code);
    EXPECT_TRUE(st().requested.empty());
    EXPECT_TRUE(st().irqs.empty());
    EXPECT_TRUE(st().attrs.empty());
    for (auto &p : st().pwms) EXPECT_TRUE(p->freed);
  }
  renew();
  EXPECT_EQ(fan_probe(f.get(), nullptr, "fan1"), -TREL_ENODEV);
  // without a PWM the fan still registers
  renew();
  st().pwm_missing = 1;
  EXPECT_EQ(fan_probe(f.get(), &pwm_pd, "fan1"), 0);
  EXPECT_EQ(ioctl(PWM_LASER_SET_SPEED, 30), 0);
  fan_remove(f.get());
}

TEST_F(Fan, SetSpeedClipsAndKeepsThePolarity) {
  pwm_pd.polarity = 1;
  ASSERT_EQ(fan_probe(f.get(), &pwm_pd, "fan1"), 0);
  EXPECT_EQ(last().polarity, 1);
  struct {
    s32 speed;
    u64 duty;
  } cases[] = {{30, 12000}, {150, 40000}, {-5, 40000}, {0, 0}, {100, 40000}};
  for (auto &c : cases) {
    EXPECT_EQ(ioctl(PWM_LASER_SET_SPEED, c.speed), 0);
    EXPECT_EQ(last().duty_cycle, c.duty) << c.speed;
    EXPECT_EQ(last().polarity, 1) << c.speed;
    EXPECT_EQ(last().enabled, 1) << c.speed;
  }
  EXPECT_EQ(fan_ioctl(f.get(), PWM_LASER_SET_SPEED, nullptr), -TREL_EFAULT);
  EXPECT_EQ(fan_ioctl(f.get(), PWM_LASER_SET_SPEED, shim::kBadUser), -TREL_EFAULT);
  EXPECT_EQ(fan_ioctl(f.get(), PWM_LASER_GET_SPEED, nullptr), -TREL_EINVAL);
  EXPECT_EQ(fan_ioctl(f.get(), PWM_LASER_SET_POWER, nullptr), -TREL_EINVAL);
  EXPECT_EQ(ioctl(PWM_LASER_SET_POWER, 0, 1), -TREL_EFAULT);
  EXPECT_TRUE(shim::logged("fan type set faild"));
  EXPECT_EQ(ioctl(0x4600, 0), 0);
  EXPECT_TRUE(shim::logged("pwm fan cmd error!"));
  EXPECT_EQ(fan_ioctl(nullptr, PWM_LASER_GET_SPEED, nullptr), -TREL_EFAULT);
  fan_remove(f.get());
}

TEST_F(Fan, RpmFromTachometerPulses) {
  ASSERT_EQ(fan_probe(f.get(), &pwm_pd, "fan1"), 0);
  pwm_fan_cmd out{};
  EXPECT_EQ(ioctl(PWM_LASER_GET_SPEED, 0, 0, &out), 0);
  EXPECT_EQ(out.rpm, 0);
  EXPECT_EQ(out.fan_id, 9);
  // 100 Hz for a second: 3000 rpm at two pulses a revolution
  for (int i = 0; i < 100; i++) {
    shim::advance(10000000);
    EXPECT_TRUE(shim::fire(int(kTach) + shim::kIrqBase));
  }
  sample_timer(f.get());
  EXPECT_EQ(ioctl(PWM_LASER_GET_SPEED, 0, 0, &out), 0);
  EXPECT_EQ(out.rpm, 3000);
  EXPECT_EQ(f->pulses.counter, 0);
  shim::advance(1200000000);  // no pulses
  sample_timer(f.get());
  EXPECT_EQ(f->rpm, 0);
  sample_timer(f.get());  // no time passed
  EXPECT_EQ(f->rpm, 0);
  EXPECT_EQ(fan_ioctl(f.get(), PWM_LASER_GET_SPEED, shim::kBadUser), -TREL_EFAULT);
  fan_remove(f.get());
}

TEST_F(Fan, PowerFollowsThePolarityFlag) {
  struct {
    u32 flag;
    s32 field;
    int level;
  } cases[] = {{0, 1, 1}, {0, 2, 0}, {0, 0, 0}, {1, 1, 0}, {1, 2, 1}, {1, 0, 1}};
  for (auto &c : cases) {
    renew();
    power_pd.power_polarity = c.flag;
    ASSERT_EQ(fan_probe(f.get(), &power_pd, "fan2"), 0);
    EXPECT_EQ(st().level[kPower], c.flag ? 0 : 1);  // on from probe
    EXPECT_EQ(st().requested.at(kPower), "fan-power2");
    EXPECT_EQ(ioctl(PWM_LASER_SET_POWER, 0, c.field), 0);
    EXPECT_EQ(st().level[kPower], c.level) << c.flag << "," << c.field;
    EXPECT_EQ(st().direction[kPower], 1);
    EXPECT_EQ(ioctl(PWM_LASER_SET_SPEED, 50), -TREL_EFAULT);
    EXPECT_EQ(ioctl(PWM_LASER_GET_SPEED, 0), -TREL_EFAULT);
    fan_remove(f.get());
    EXPECT_TRUE(st().requested.empty());
  }
}

TEST_F(Fan, DebugAttributes) {
  ASSERT_EQ(fan_probe(f.get(), &pwm_pd, "fan1"), 0);
  EXPECT_EQ(show(fan_param_show), "level: 50\n");
  EXPECT_EQ(fan_param_store(f.get(), "25\n", 3), 3);
  EXPECT_EQ(last().duty_cycle, 10000u);
  EXPECT_EQ(show(fan_param_show), "level: 25\n");
  // beyond the period: stored, read back, in 64 bits
  EXPECT_EQ(fan_param_store(f.get(), "200000", 6), 6);
  EXPECT_EQ(show(fan_param_show), "level: 200000\n");
  EXPECT_EQ(fan_param_store(f.get(), "x", 1), -TREL_EINVAL);
  fan_remove(f.get());

  struct {
    u32 flag;
    const char *write;
    int level;
    const char *read;
  } cases[] = {{0, "on", 1, "on"}, {0, "on\n", 0, "off"}, {1, "on", 0, "on"}, {1, "off", 1, "off"}, {2, "off", 1, "null"}};
  for (auto &c : cases) {
    renew();
    power_pd.power_polarity = c.flag;
    ASSERT_EQ(fan_probe(f.get(), &power_pd, "fan2"), 0);
    std::string w = c.write;
    EXPECT_EQ(fan_power_store(f.get(), w.data(), w.size()), long(w.size()));
    EXPECT_EQ(st().level[kPower], c.level) << c.write;
    EXPECT_EQ(show(fan_power_show), c.read) << c.flag << " " << c.write;
    EXPECT_EQ(st().direction[kPower], 1);  // the read leaves it an output
    fan_remove(f.get());
  }
}

}  // namespace
