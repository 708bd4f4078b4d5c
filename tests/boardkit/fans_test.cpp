// Fans, backlight and board temperature.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "board_test.h"
#include "fake_nodes.h"
#include "hal_fans.h"
#include "hal_log.h"
#include "log_sink.h"

using bkfake::Bytes;
using bkfake::Fakes;
using bkfake::Kind;
using bkfake::Log_recorder;

namespace {

const char* const kAdc = "/sys/devices/platform/adc_temperature/adc_temp_debug";

class Board : public bkfake::Board_test {
 protected:
  void SetUp() override {
    bkfake::Board_test::SetUp();
    std::filesystem::remove_all(Fakes::get().root() + "/sys");
  }
  void put_adc(const std::string& text) {
    std::string p = Fakes::get().root() + kAdc;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p) << text;
  }
};

TEST_F(Board, AdcToTemperature) {
  const struct {
    uint16_t adc;
    uint32_t temp;
  } cases[] = {{512, 2500}, {100, 9774}, {256, 5699}, {600, 1614},
               {768, 0},    {0, 0},      {1024, 0},   {2000, 0}};
  for (const auto& c : cases) EXPECT_EQ(adc_data_to_temp(c.adc), c.temp) << c.adc;
}

TEST_F(Board, TemperatureFromTheAdcFile) {
  put_adc("512\n");
  int32_t t = -1;
  EXPECT_EQ(operation_get_boardtemp(&t), 0);
  EXPECT_EQ(t, 2500);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_DEBUG, "adc_data: 512\n"));
  put_adc("100");
  EXPECT_EQ(hal_get_boardtemp(&t), 0);
  EXPECT_EQ(t, 9774);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_DEBUG, "board_temperature: 9774"));
}

TEST_F(Board, UnreadableAdcFileLeavesTheValueAlone) {
  int32_t t = 1234;
  EXPECT_EQ(operation_get_boardtemp(&t), -35);
  EXPECT_EQ(t, 1234);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "popen failed!!\n"));
  EXPECT_EQ(hal_get_boardtemp(&t), 0);
  EXPECT_EQ(t, 1234);
  put_adc("");  // empty: nothing to read is no 0 degrees either
  EXPECT_EQ(operation_get_boardtemp(&t), -35);
  EXPECT_EQ(t, 1234);
}

TEST_F(Board, BacklightDutyFromTheTable) {
  Fakes::get().add("/dev/pwm-bl1", Kind::pwm_bl);
  const struct {
    uint8_t brightness;
    uint32_t duty;
    uint8_t stored;
  } cases[] = {{0, 7500000, 0},    {5, 7500000, 5},     {6, 8500000, 6},  {95, 9999850, 95},
               {96, 9999900, 96}, {100, 9999900, 100}, {101, 9999900, 100}, {255, 9999900, 100}};
  for (const auto& c : cases) {
    bl_set_info bl{1, c.brightness};
    EXPECT_EQ(hal_bl_set(&bl), 0);
    EXPECT_EQ(bl.brightness, c.stored);
  }
  auto n = Fakes::get().node("/dev/pwm-bl1");
  ASSERT_EQ(n.ioctls.size(), sizeof cases / sizeof cases[0]);
  for (size_t i = 0; i < n.ioctls.size(); i++) {
    bl_drv_arg want{1, cases[i].duty};
    EXPECT_EQ(n.ioctls[i].request, 0x40084211UL);
    EXPECT_EQ(n.ioctls[i].arg, bkfake::bytes_of(&want, sizeof want)) << int(cases[i].brightness);
  }
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_INFO, "hal_set_value: 101"));
}

TEST_F(Board, BacklightFailures) {
  EXPECT_EQ(hal_bl_set(nullptr), -35);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "bl_set_info is NULL!"));
  bl_set_info bl{2, 50};
  EXPECT_EQ(operation_set_backlight(&bl), -1);
  EXPECT_EQ(hal_bl_set(&bl), 0);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "open dev /dev/pwm-bl2 dev error!\n"));
  Fakes::get().add("/dev/pwm-bl2", Kind::pwm_bl).fail_ioctl = true;
  EXPECT_EQ(operation_set_backlight(&bl), -1);
  EXPECT_EQ(Fakes::get().node("/dev/pwm-bl2").closes, 1);
}

TEST_F(Board, FanRecordsAndResults) {
  Fakes::get().add("/dev/pwm-fan0", Kind::pwm_fan).rpm = 2400;
  fan_info f{0, 60, -7, 1};
  EXPECT_EQ(hal_fans_set_speed(&f), 0);
  EXPECT_EQ(hal_fans_power_ctl(&f), 0);
  EXPECT_EQ(hal_fans_get_rpm(&f), 0);
  EXPECT_EQ(f.rpm, 2400);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_INFO, "fan channel:0 fan_rpm2400"));
  auto n = Fakes::get().node("/dev/pwm-fan0");
  ASSERT_EQ(n.ioctls.size(), 3u);
  fan_info sent{0, 60, -7, 1};
  EXPECT_EQ(n.ioctls[0].request, 0x40084611UL);
  EXPECT_EQ(n.ioctls[0].arg, bkfake::bytes_of(&sent, 16));
  EXPECT_EQ(n.ioctls[1].request, 0x40084613UL);
  EXPECT_EQ(n.ioctls[1].arg, bkfake::bytes_of(&sent, 16));
  fan_info asked{0, 60, -7, 0};  // id, speed and rpm copied in
  EXPECT_EQ(n.ioctls[2].request, 0x80084612UL);
  EXPECT_EQ(n.ioctls[2].arg, bkfake::bytes_of(&asked, 16));
  EXPECT_EQ(n.opens, 3);
  EXPECT_EQ(n.closes, 3);
}

TEST_F(Board, FanFailuresLeaveRpmAlone) {
  fan_info f{3, 50, 1111, 1};
  EXPECT_EQ(hal_fans_set_speed(&f), -35);
  EXPECT_EQ(hal_fans_power_ctl(&f), -35);
  EXPECT_EQ(hal_fans_get_rpm(&f), -35);
  EXPECT_EQ(f.rpm, 1111);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "open dev /dev/pwm-fan3 dev error!"));
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "open dev pwm-fan dev error!"));
  Fakes::get().add("/dev/pwm-fan3", Kind::pwm_fan).fail_ioctl = true;
  EXPECT_EQ(hal_fans_set_speed(&f), -35);
  EXPECT_EQ(hal_fans_get_rpm(&f), -35);
  EXPECT_EQ(hal_fans_power_ctl(&f), -35);
  EXPECT_EQ(f.rpm, 1111);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "ioctl PWM_LASER_GET_SPEED error"));
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "ioctl PWM_LASER_SET_SPEED error"));
  auto n = Fakes::get().node("/dev/pwm-fan3");
  EXPECT_EQ(n.opens, 3);
  EXPECT_EQ(n.closes, 3);
  EXPECT_EQ(hal_fans_get_rpm(nullptr), -35);
}

}  // namespace
