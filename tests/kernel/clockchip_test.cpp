// The PT7C4337 clock against a register file behind the shim's I2C adapter:
// BCD, the year window, the oscillator flags, probe-time repair and its
// failures.
#include <gtest/gtest.h>

#include <memory>

#include "clockchip/clockchip_logic.h"
#include "shim/shim.h"

using shim::st;

namespace {

constexpr u8 kBus = 1, kAddr = 0x68;

struct Clock : ::testing::Test {
  rtc_platform_data pd{0, kBus, kAddr, 0, 400000};
  rtcdrv_data d{};
  i2c_adapter *a = nullptr;

  void SetUp() override {
    shim::reset();
    a = shim::adapter(kBus);
    load_time();
  }
  void load_time() {
    // 2024-02-29 13:45:30, a Thursday
    const u8 t[7] = {0x30, 0x45, 0x13, 0x04, 0x29, 0x02, 0x24};
    for (int i = 0; i < 7; i++) a->regs[i] = t[i];
  }
  int probe() { return rtcdrv_probe(&d, &pd, "trel,rtc"); }
  trel_rtc_time read() {
    trel_rtc_time tm{};
    tm.tm_yday = 77;  // left as the caller had it
    EXPECT_EQ(trel_rtc_read_time(&d, &tm), 0);
    EXPECT_EQ(tm.tm_yday, 77);
    return tm;
  }
  int vl() {
    int v = -1;
    EXPECT_EQ(trel_rtc_ioctl(&d, RTC_VL_READ_CMD, &v), 0);
    return v;
  }
};

TEST_F(Clock, ReadsTheChipTime) {
  ASSERT_EQ(probe(), 0);
  auto tm = read();
  EXPECT_EQ(tm.tm_sec, 30);
  EXPECT_EQ(tm.tm_min, 45);
  EXPECT_EQ(tm.tm_hour, 13);
  EXPECT_EQ(tm.tm_mday, 29);
  EXPECT_EQ(tm.tm_mon, 1);
  EXPECT_EQ(tm.tm_year, 124);
  EXPECT_EQ(tm.tm_wday, 4);
  // one 7-byte read from register 0
  auto &last = a->transfers.back();
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[0], (i2c_adapter::Msg{kAddr, 0, 1, true}));
  EXPECT_EQ(last[1], (i2c_adapter::Msg{kAddr, TREL_I2C_M_RD, 7, true}));
  EXPECT_EQ(a->refs, 1);
  EXPECT_EQ(rtcdrv_remove(&d), 0);
  EXPECT_EQ(a->refs, 0);
}

TEST_F(Clock, RegisterDecoding) {
  ASSERT_EQ(probe(), 0);
  struct {
    u8 reg, value;
    int year, mon, wday;
  } cases[] = {
      {6, 0x69, 169, 1, 4},  // 2069
      {6, 0x70, 70, 1, 4},   // 1970
      {5, 0x92, 124, 11, 4}, // century bit ignored: December
      {3, 0x07, 124, 1, 0},  // day 7 is Sunday
      {3, 0x0E, 124, 1, 6},  // masked to 6
  };
  for (auto &c : cases) {
    load_time();
    a->regs[c.reg] = c.value;
    auto tm = read();
    EXPECT_EQ(tm.tm_year, c.year) << int(c.reg) << "=" << int(c.value);
    EXPECT_EQ(tm.tm_mon, c.mon) << int(c.reg) << "=" << int(c.value);
    EXPECT_EQ(tm.tm_wday, c.wday) << int(c.reg) << "=" << int(c.value);
  }
}

TEST_F(Clock, SetTimeAndTheYearWindow) {
  ASSERT_EQ(probe(), 0);
  trel_rtc_time tm{59, 58, 23, 31, 11, 169, 6, 0, 0};  // 2069-12-31 Saturday
  EXPECT_EQ(trel_rtc_set_time(&d, &tm), 0);
  const u8 want[7] = {0x59, 0x58, 0x23, 0x06, 0x31, 0x12, 0x69};
  for (int i = 0; i < 7; i++) EXPECT_EQ(a->regs[i], want[i]) << i;
  EXPECT_EQ(a->transfers.back().size(), 1u);
  EXPECT_EQ(a->transfers.back()[0].len, 8);  // register and seven bytes
  auto back = read();
  EXPECT_EQ(back.tm_year, 169);
  EXPECT_EQ(back.tm_wday, 6);
  EXPECT_EQ(tm.tm_year, 169);  // the caller's record is not changed
  for (int year : {170, 69, -1}) {
    trel_rtc_time bad{0, 0, 0, 1, 0, year, 0, 0, 0};
    EXPECT_EQ(g_arr_rtcdrv_ops[0].set_time(&d, &bad, sizeof(bad)), -TREL_EINVAL) << year;
    EXPECT_EQ(trel_rtc_set_time(&d, &bad), -1) << year;  // the class call's failure
  }
  EXPECT_TRUE(shim::logged("time invalid!"));
  EXPECT_TRUE(shim::logged("year:170 mon:0 day:1 hour:0 min:0 sec:0"));
  trel_rtc_time y70{0, 0, 0, 1, 0, 70, 4, 0, 0};
  EXPECT_EQ(trel_rtc_set_time(&d, &y70), 0);
  EXPECT_EQ(a->regs[6], 0x70);
  a->fail = 1;
  EXPECT_EQ(trel_rtc_set_time(&d, &y70), -1);
  trel_rtc_time tmp{};
  EXPECT_EQ(trel_rtc_read_time(&d, &tmp), -1);
  EXPECT_TRUE(shim::logged("rtc_get_time err"));
}

TEST_F(Clock, StopFlagWithAValidTimeKeepsTheTime) {
  a->regs[0x0F] = 0x80;
  ASSERT_EQ(probe(), 0);
  EXPECT_EQ(a->regs[0x0F], 0x00);
  EXPECT_EQ(read().tm_year, 124);
  EXPECT_EQ(vl(), 0);
}

TEST_F(Clock, StopFlagWithAnInvalidTimeRepairs) {
  a->regs[0x0F] = 0x80;
  a->regs[5] = 0x13;
  ASSERT_EQ(probe(), 0);
  auto tm = read();
  EXPECT_EQ(tm.tm_year, 122);
  EXPECT_EQ(tm.tm_mon, 0);
  EXPECT_EQ(tm.tm_mday, 1);
  EXPECT_EQ(tm.tm_hour, 0);
  EXPECT_EQ(tm.tm_min, 0);
  EXPECT_EQ(tm.tm_sec, 0);
  EXPECT_EQ(tm.tm_wday, 6);
}

TEST_F(Clock, DisabledOscillatorIsStartedAndTheFlagKept) {
  a->regs[0x0E] = 0x9C;
  a->regs[0x0F] = 0x80;
  a->regs[4] = 0x00;  // day 0: invalid
  ASSERT_EQ(probe(), 0);
  EXPECT_EQ(a->regs[0x0E], 0x1C);
  EXPECT_EQ(vl(), 1);
  EXPECT_EQ(read().tm_year, 122);
  EXPECT_EQ(trel_rtc_ioctl(&d, RTC_VL_CLR_CMD, nullptr), 0);
  EXPECT_EQ(vl(), 0);
}

TEST_F(Clock, UntouchedChipStaysUntouched) {
  ASSERT_EQ(probe(), 0);
  EXPECT_EQ(a->transfers.size(), 2u);  // the two flag reads only
}

TEST_F(Clock, ProbeRefusalsAndFailuresReleaseTheAdapter) {
  struct Case {
    const char *name;
    rtc_platform_data pd;
    int fail_at;
    u8 ctrl, status, mday;
    int code;
    const char *msg;
  } cases[] = {
      {"speed 400001", {0, kBus, kAddr, 0, 400001}, -1, 0, 0, 0x29, -TREL_EINVAL, "para have NULL"},
      {"chip type 1", {1, kBus, kAddr, 0, 100000}, -1, 0, 0, 0x29, -TREL_EINVAL, "para have NULL"},
      {"no adapter", {0, 7, kAddr, 0, 100000}, -1, 0, 0, 0x29, -TREL_EINVAL, "para have NULL"},
      {"control read", {0, kBus, kAddr, 0, 100000}, 0, 0, 0, 0x29, -1, "init err"},
      {"control write", {0, kBus, kAddr, 0, 100000}, 1, 0x80, 0, 0x29, -1, "init err"},
      {"status read", {0, kBus, kAddr, 0, 100000}, 1, 0, 0, 0x29, -1, "init err"},
      {"status write", {0, kBus, kAddr, 0, 100000}, 2, 0, 0x80, 0x29, -1, "init err"},
      {"time read", {0, kBus, kAddr, 0, 100000}, 3, 0, 0x80, 0x29, -1, "rtc_get_time err"},
      {"repair write", {0, kBus, kAddr, 0, 100000}, 4, 0, 0x80, 0x00, -1, "rtc_set_time err"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    d = {};
    a->fail_at = c.fail_at;
    a->regs[0x0E] = c.ctrl;
    a->regs[0x0F] = c.status;
    a->regs[4] = c.mday;
    EXPECT_EQ(rtcdrv_probe(&d, &c.pd, "trel,rtc"), c.code);
    EXPECT_TRUE(shim::logged(c.msg));
    EXPECT_EQ(a->refs, 0);
  }
  EXPECT_EQ(rtcdrv_probe(&d, &pd, nullptr), -TREL_EINVAL);
  EXPECT_EQ(rtcdrv_probe(&d, nullptr, "trel,rtc"), -TREL_EINVAL);
  SetUp();
  pd.speed = 400000;
  EXPECT_EQ(probe(), 0);
}

TEST_F(Clock, IoctlAndClassChecks) {
  ASSERT_EQ(probe(), 0);
  a->regs[0x0F] = 0x80;
  EXPECT_EQ(vl(), 1);
  EXPECT_EQ(trel_rtc_ioctl(&d, RTC_VL_READ_CMD, shim::kBadUser), -1);
  EXPECT_TRUE(shim::logged("copy err"));
  EXPECT_EQ(trel_rtc_ioctl(&d, 0x7015, nullptr), -TREL_EINVAL);
  EXPECT_EQ(trel_rtc_ioctl(nullptr, RTC_VL_CLR_CMD, nullptr), -TREL_EINVAL);
  a->fail = 1;
  int v;
  EXPECT_EQ(trel_rtc_ioctl(&d, RTC_VL_READ_CMD, &v), -1);
  EXPECT_EQ(trel_rtc_ioctl(&d, RTC_VL_CLR_CMD, nullptr), -1);
  EXPECT_TRUE(shim::logged("rtc_clear_vl err"));
  a->fail = 0;
  trel_rtc_time tm{};
  EXPECT_EQ(g_arr_rtcdrv_ops[0].get_time(&d, &tm, sizeof(tm) - 1), -TREL_EINVAL);
  EXPECT_EQ(g_arr_rtcdrv_ops[0].read_vl(&d, &v, 2), -TREL_EINVAL);
  rtcdrv_data none{};
  EXPECT_EQ(rtcdrv_remove(&none), -TREL_EINVAL);
  EXPECT_EQ(rtcdrv_remove(&d), 0);
}

}  // namespace
