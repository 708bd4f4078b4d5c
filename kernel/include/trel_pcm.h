/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The services trel_pcm exports to other modules, and their records.
 * Handles are kernel objects the callers never look into.
 */
#ifndef TREL_PCM_H
#define TREL_PCM_H

#include "trel_types.h"

#ifdef __cplusplus
extern "C" {
#define TREL_STATIC_ASSERT static_assert
#else
#define TREL_STATIC_ASSERT _Static_assert
#endif

struct device;
struct spi_device;
struct i2c_adapter;
struct pwm_device;
struct input_dev;

struct trel_spi_info {
	u32 bus_num; /* the low 16 bits select the bus */
	u32 max_speed_hz;
	u16 chip_select; /* 255: the first one from 0 up that works */
	u8 bits_per_word;
	u8 locked; /* every transfer takes the bus-locked path */
};

struct trel_pwm_param {
	s32 reserved;
	s32 period_ns;
	s32 duty_ns;
	s32 polarity; /* 0 normal, 1 inversed */
	s32 enabled;
};

struct trel_cpspi_info {
	u32 gpio_clk;
	u32 gpio_cs; /* active low */
	u32 gpio_si; /* to the device */
	u32 gpio_so; /* from the device */
	u8 start_seq;
	u8 reserved;
	u8 addr_bits;
	u8 data_bits;
};

#define TREL_INPUT_KEYS 256
#define TREL_INPUT_PAIR 2

struct trel_input_info {
	const char *name;
	const char *phys;
	struct device *parent;
	u32 bustype;
	u32 report_type;
	u16 key_codes[TREL_INPUT_KEYS];
	u8 unused0[4];
	u16 abs_codes[TREL_INPUT_PAIR];
	u16 msc_codes[TREL_INPUT_PAIR];
	u8 unused1[32];
	u16 led_codes[TREL_INPUT_PAIR];
	u16 snd_codes[TREL_INPUT_PAIR];
	u16 ff_codes[TREL_INPUT_PAIR];
	u16 key_num;
	u16 unused2;
	u16 abs_num;
	u16 msc_num;
	u16 unused3;
	u16 led_num;
	u16 snd_num;
	u16 ff_num;
};

TREL_STATIC_ASSERT(sizeof(struct trel_spi_info) == 12, "trel_spi_info");
TREL_STATIC_ASSERT(sizeof(struct trel_pwm_param) == 20, "trel_pwm_param");
TREL_STATIC_ASSERT(sizeof(struct trel_cpspi_info) == 20, "trel_cpspi_info");
#if __SIZEOF_POINTER__ == 8
TREL_STATIC_ASSERT(sizeof(struct trel_input_info) == 616, "trel_input_info");
TREL_STATIC_ASSERT(__builtin_offsetof(struct trel_input_info, abs_codes) == 548,
		   "abs codes");
TREL_STATIC_ASSERT(__builtin_offsetof(struct trel_input_info, led_codes) == 588,
		   "led codes");
TREL_STATIC_ASSERT(__builtin_offsetof(struct trel_input_info, key_num) == 600,
		   "key count");
TREL_STATIC_ASSERT(__builtin_offsetof(struct trel_input_info, led_num) == 610,
		   "led count");
#endif

/* report-type bits of trel_input_init and trel_input_report */
#define TREL_REPORT_SYN 0x1
#define TREL_REPORT_KEY 0x2
#define TREL_REPORT_REL 0x4
#define TREL_REPORT_ABS 0x8
#define TREL_REPORT_MSC 0x10
#define TREL_REPORT_SW 0x20
#define TREL_REPORT_LED 0x800
#define TREL_REPORT_SND 0x1000
#define TREL_REPORT_FF_STATUS 0x8000

struct spi_device *trel_spi_init(struct trel_spi_info *info);
int trel_spi_deinit(struct spi_device *spi);
int trel_spi_ctl(struct spi_device *spi, struct trel_spi_info *info);
int trel_spi_lock_ctl(struct spi_device *spi, int lock);
int trel_spi_read_bytes(struct spi_device *spi, u8 *buf, u16 len);
int trel_spi_write_bytes(struct spi_device *spi, u8 *buf, u16 len);
int trel_spi_write_and_read(struct spi_device *spi, u8 *tx, u16 txlen, u8 *rx,
			    u16 rxlen);

struct i2c_adapter *trel_i2c_init(u8 bus);
int trel_i2c_deinit(struct i2c_adapter *adap);
int trel_i2c_read(struct i2c_adapter *adap, u8 addr, u8 *reg, u16 reglen,
		  u8 *data, u16 datalen);
int trel_i2c_write(struct i2c_adapter *adap, u8 addr, u8 *reg, u16 reglen,
		   u8 *data, u16 datalen);

struct pwm_device *trel_pwm_init(int alias, const char *label);
int trel_pwm_ctrl(struct pwm_device *pwm, struct trel_pwm_param *param);
void trel_pwm_deinit(struct pwm_device *pwm);

int trel_pcm_cpspi_init(struct trel_cpspi_info *info);
void trel_pcm_cpspi_deinit(struct trel_cpspi_info *info);
void trel_pcm_cpspi_write(struct trel_cpspi_info *info, u16 addr, u16 data);
void trel_pcm_cpspi_read(struct trel_cpspi_info *info, u16 addr, u16 *out);

struct input_dev *trel_input_init(struct trel_input_info *info);
int trel_input_report(struct input_dev *dev, u32 type, u16 code, s32 value);
int trel_input_report_sync(struct input_dev *dev);
int trel_input_deinit(struct input_dev *dev);

#ifdef __cplusplus
}
#endif

#endif
