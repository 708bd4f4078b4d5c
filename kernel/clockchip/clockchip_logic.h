/* SPDX-License-Identifier: GPL-2.0 */
/* The PT7C4337 clock chip on I2C as the RTC class device. */
#ifndef CLOCKCHIP_LOGIC_H
#define CLOCKCHIP_LOGIC_H

#include "trel_host.h"
#include "trel_pcm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RTC_VL_READ_CMD 0x80047013u
#define RTC_VL_CLR_CMD 0x7014u
#define RTC_I2C_SPEED_MAX 400000u
#define PT7C4337_REG_TIME 0x00
#define PT7C4337_REG_CTRL 0x0E
#define PT7C4337_REG_STATUS 0x0F
#define PT7C4337_BIT7 0x80

struct rtc_platform_data {
	u8 chip_type; /* 0: PT7C4337 */
	u8 bus;
	u8 addr; /* 7-bit */
	u8 unused;
	u32 speed; /* Hz; checked, the bus keeps its own */
};

/* the kernel's struct rtc_time */
struct trel_rtc_time {
	s32 tm_sec;
	s32 tm_min;
	s32 tm_hour;
	s32 tm_mday;
	s32 tm_mon;
	s32 tm_year;
	s32 tm_wday;
	s32 tm_yday;
	s32 tm_isdst;
};

struct rtcdrv_data {
	struct i2c_adapter *adap;
	const struct rtc_platform_data *pd;
};

struct rtcdrv_ops {
	int (*init)(struct rtcdrv_data *d);
	int (*deinit)(struct rtcdrv_data *d);
	int (*get_time)(struct rtcdrv_data *d, struct trel_rtc_time *tm,
			unsigned long size);
	int (*set_time)(struct rtcdrv_data *d, struct trel_rtc_time *tm,
			unsigned long size);
	int (*read_vl)(struct rtcdrv_data *d, int *vl, unsigned long size);
	int (*clear_vl)(struct rtcdrv_data *d);
};

#define RTCDRV_CHIP_NUM 1
extern const struct rtcdrv_ops g_arr_rtcdrv_ops[RTCDRV_CHIP_NUM];

/* the RTC class's validity check: the glue's, or the tests' */
int clockchip_host_valid_tm(const struct trel_rtc_time *tm);

/* the probe up to the class device; releases the adapter on failure */
int rtcdrv_probe(struct rtcdrv_data *d, const struct rtc_platform_data *pd,
		 const char *name);
/* the class device could not be registered */
void rtcdrv_probe_undo(struct rtcdrv_data *d);
int rtcdrv_remove(struct rtcdrv_data *d);
int trel_rtc_read_time(struct rtcdrv_data *d, struct trel_rtc_time *tm);
int trel_rtc_set_time(struct rtcdrv_data *d, struct trel_rtc_time *tm);
int trel_rtc_ioctl(struct rtcdrv_data *d, unsigned int cmd, void *arg);

#ifdef __cplusplus
}
#endif

#endif
