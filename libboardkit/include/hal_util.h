/* Small utilities: I2C transfers, sysfs GPIO, delay, clock, print. */
#ifndef HAL_UTIL_H
#define HAL_UTIL_H

#include "bk_common.h"

BK_EXTERN_C_BEGIN

/* dev_addr is the 8-bit form (the 7-bit address shifted left). 0 success,
 * 1 failure. */
BK_API int i2c_writenumbytes(uint8_t bus, uint8_t dev_addr, const uint8_t *reg_addr,
                             uint16_t reg_len, const uint8_t *data, uint16_t data_len);
BK_API int i2c_readnumbytes(uint8_t bus, uint8_t dev_addr, const uint8_t *reg_addr,
                            uint16_t reg_len, uint8_t *data, uint16_t data_len);
BK_API int util_gpio_set(int gpio, int value);
BK_API int util_gpio_get(int gpio);
BK_API void systick_delayms(int ms);
/* Wall-clock microseconds truncated to 32 bits: for differences only. */
BK_API uint32_t tim_get_systime(void);
BK_API void drv_printf(const char *text);

BK_EXTERN_C_END

#endif
