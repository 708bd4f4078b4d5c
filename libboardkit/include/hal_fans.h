/* Fans (/dev/pwm-fan%d), backlight (/dev/pwm-bl%d), board temperature. */
#ifndef HAL_FANS_H
#define HAL_FANS_H

#include "bk_common.h"

/* Declares fan, backlight and board temperature calls that exchange data through caller-owned
   records, with a separate 8-byte record for the backlight driver. */
BK_EXTERN_C_BEGIN

typedef struct fan_info {
  int32_t id;
  int32_t speed;
  int32_t rpm;
  int32_t power;
} fan_info;
BK_STATIC_ASSERT(sizeof(fan_info) == 16, "fan record is 16 bytes");
BK_STATIC_ASSERT(offsetof(fan_info, rpm) == 8, "rpm at 8");

/* Two bytes of channel, one of brightness and one of padding: narrower than bl_drv_arg, so the two
   cannot be cast to each other. */
typedef struct bl_set_info {
  uint16_t channel;
  uint8_t brightness;
} bl_set_info;
BK_STATIC_ASSERT(offsetof(bl_set_info, brightness) == 2, "brightness at 2");

typedef struct bl_drv_arg {
  uint32_t channel;
  uint32_t duty;
} bl_drv_arg;
BK_STATIC_ASSERT(sizeof(bl_drv_arg) == 8, "backlight argument is 8 bytes");

/* Valid indexes into ili9488_arr are 0 to 16. */
#define BL_DUTY_TABLE_LEN 17
BK_API extern const uint32_t ili9488_arr[BL_DUTY_TABLE_LEN];

BK_API int hal_fans_set_speed(fan_info *info);
BK_API int hal_fans_get_rpm(fan_info *info);
BK_API int hal_fans_power_ctl(fan_info *info);
BK_API int hal_bl_set(bl_set_info *info);
BK_API int operation_set_backlight(bl_set_info *info);
BK_API int hal_get_boardtemp(int32_t *temp);
BK_API int operation_get_boardtemp(int32_t *temp);
/* Hundredths of a degree Celsius; 0 where the formula gives no positive
 * finite value. */
BK_API uint32_t adc_data_to_temp(uint16_t adc);

BK_EXTERN_C_END

#endif
