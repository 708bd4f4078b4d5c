/* Fans, backlight and board temperature. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bk_internal.h"
#include "bk_io.h"
#include "hal_fans.h"

#define PWM_LASER_SET_SPEED 0x40084611UL
#define PWM_LASER_GET_SPEED 0x80084612UL
#define PWM_FAN_POWER 0x40084613UL
#define PWM_BL_SET 0x40084211UL
#define ADC_TEMP_PATH "/sys/devices/platform/adc_temperature/adc_temp_debug"

const uint32_t ili9488_arr[BL_DUTY_TABLE_LEN] = {
    7500000, 8500000, 9000000, 9300000, 9500000, 9600000, 9700000, 9800000, 9990000,
    9999000, 9999630, 9999650, 9999700, 9999750, 9999800, 9999850, 9999900,
};

static int fan_open(const fan_info *info, int named) {
  char path[32];
  snprintf(path, sizeof path, "/dev/pwm-fan%d", info->id);
  int fd = bk_open(path, O_RDWR);
  if (fd < 0) {
    if (named)
      BK_LOGE("open dev %s dev error!", path);
    else
      BK_LOGE("open dev pwm-fan dev error!");
  }
  return fd;
}

static int fan_ioctl(fan_info *info, unsigned long request, const char *ioctl_err) {
  if (!info) return BK_ERR_INVAL;
  int fd = fan_open(info, 1);
  if (fd < 0) return BK_ERR_INVAL;
  fan_info rec = *info;
  int r = bk_ioctl(fd, request, &rec);
  bk_close(fd);
  if (r < 0) {
    BK_LOGE("%s", ioctl_err);
    return BK_ERR_INVAL;
  }
  return r;
}

int hal_fans_set_speed(fan_info *info) {
  return fan_ioctl(info, PWM_LASER_SET_SPEED, "ioctl PWM_LASER_SET_SPEED error");
}

int hal_fans_power_ctl(fan_info *info) {
  return fan_ioctl(info, PWM_FAN_POWER, "ioctl PWM fan power error");
}

int hal_fans_get_rpm(fan_info *info) {
  if (!info) return BK_ERR_INVAL;
  int fd = fan_open(info, 0);
  if (fd < 0) return BK_ERR_INVAL;
  fan_info rec;
  memset(&rec, 0, sizeof rec);
  rec.id = info->id;
  rec.speed = info->speed;
  rec.rpm = info->rpm;
  int r = bk_ioctl(fd, PWM_LASER_GET_SPEED, &rec);
  bk_close(fd);
  if (r < 0) {
    BK_LOGE("ioctl PWM_LASER_GET_SPEED error");
    return BK_ERR_INVAL;
  }
  info->rpm = rec.rpm;
  BK_LOGI("fan channel:%d fan_rpm%d", info->id, info->rpm);
  return r;
}

int operation_set_backlight(bl_set_info *info) {
  if (!info) return BK_ERR_INVAL;
  if (info->brightness > 100) info->brightness = 100;
  bl_drv_arg arg = {info->channel, ili9488_arr[info->brightness / 6]};
  char path[32];
  snprintf(path, sizeof path, "/dev/pwm-bl%d", info->channel);
  int fd = bk_open(path, O_RDWR);
  if (fd < 0) {
    BK_LOGE("open dev %s dev error!\n", path);
    return BK_ERR_IO;
  }
  int r = bk_ioctl(fd, PWM_BL_SET, &arg);
  bk_close(fd);
  if (r < 0) {
    BK_LOGE("ioctl PWM_LASER_SET_SPEED error\n");
    return BK_ERR_IO;
  }
  return r;
}

int hal_bl_set(bl_set_info *info) {
  if (!info) {
    BK_LOGE("bl_set_info is NULL!");
    return BK_ERR_INVAL;
  }
  BK_LOGI("hal_set_value: %d", info->brightness);
  operation_set_backlight(info);
  return 0;
}

uint32_t adc_data_to_temp(uint16_t adc) {
  float x = (float)adc / 1024.0f;
  float r = (float)((double)x * 10000.0 / (1.0 - (double)x));
  float l = (float)log((double)(r / 10000.0f));
  float t = 1.0f / (l / 3380.0f + 1.0f / 298.15f) - 273.15f;
  float p = t * 100.0f;
  /* Converting a negative or NaN float to unsigned is undefined. */
  if (!isfinite(p) || !(p > 0.0f)) return 0;
  return (uint32_t)p;
}

int operation_get_boardtemp(int32_t *temp) {
  if (!temp) return BK_ERR_INVAL;
  /* The file itself, not a "cat" pipe: an unreadable file is a failure
   * instead of a reading of 0. */
  int fd = bk_open(ADC_TEMP_PATH, O_RDONLY);
  if (fd < 0) {
    BK_LOGE("popen failed!!\n");
    return BK_ERR_INVAL;
  }
  char buf[128];
  ssize_t n = bk_read(fd, buf, sizeof buf - 1);
  bk_close(fd);
  if (n <= 0) {
    BK_LOGE("popen failed!!\n");
    return BK_ERR_INVAL;
  }
  buf[n] = '\0';
  uint16_t adc = (uint16_t)atoi(buf);
  BK_LOGD("adc_data: %d\n", adc);
  *temp = (int32_t)adc_data_to_temp(adc);
  return 0;
}

int hal_get_boardtemp(int32_t *temp) {
  operation_get_boardtemp(temp);
  if (temp) BK_LOGD("board_temperature: %d", *temp);
  return 0;
}
