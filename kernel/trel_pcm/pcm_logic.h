/* SPDX-License-Identifier: GPL-2.0 */
/*
 * What the trel_pcm logic needs of the kernel beyond trel_host.h: the SPI,
 * I2C, PWM and input cores and the mutex of the bit-banged interface.
 * trel_pcm_glue.c provides them on the kernel; the tests provide their own.
 */
#ifndef PCM_LOGIC_H
#define PCM_LOGIC_H

#include "trel_pcm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* event types and code limits of the input core (checked by the glue) */
#define TREL_EV_SYN 0x00
#define TREL_EV_KEY 0x01
#define TREL_EV_REL 0x02
#define TREL_EV_ABS 0x03
#define TREL_EV_MSC 0x04
#define TREL_EV_SW 0x05
#define TREL_EV_LED 0x11
#define TREL_EV_SND 0x12
#define TREL_EV_FF_STATUS 0x17
#define TREL_KEY_MAX 0x2ff
#define TREL_ABS_MAX 0x3f
#define TREL_MSC_MAX 0x07
#define TREL_LED_MAX 0x0f
#define TREL_SND_MAX 0x07

/* one I2C message, as the I2C core's struct i2c_msg */
#define TREL_I2C_M_RD 0x0001
struct trel_i2c_msg {
	u16 addr;
	u16 flags;
	u16 len;
	u8 *buf;
};

/* a PWM state; everything the PWM core's state has beyond it is zero */
struct trel_pwm_state {
	u64 period;
	u64 duty_cycle;
	s32 polarity;
	s32 enabled;
};

struct trel_spi_desc {
	const char *modalias;
	int bus_num;
	int chip_select;
	int bits_per_word;
	u32 max_speed_hz;
};

struct spi_device *pcm_host_spi_new(u16 bus, u16 cs, u32 max_speed_hz);
/* stores the locked-transfer flag, bits and speed, then runs spi_setup */
int pcm_host_spi_setup(struct spi_device *spi, u8 locked, u8 bits,
		       u32 max_speed_hz);
void pcm_host_spi_unregister(struct spi_device *spi);
void pcm_host_spi_describe(struct spi_device *spi, struct trel_spi_desc *d);

struct i2c_adapter *pcm_host_i2c_get(int bus);
void pcm_host_i2c_put(struct i2c_adapter *adap);
/* number of messages completed, or a negative errno */
int pcm_host_i2c_transfer(struct i2c_adapter *adap, struct trel_i2c_msg *msgs,
			  int num);

int pcm_host_pwm_apply(struct pwm_device *pwm,
		       const struct trel_pwm_state *state);
void pcm_host_pwm_free(struct pwm_device *pwm);

void pcm_host_cpspi_lock(void);
void pcm_host_cpspi_unlock(void);

struct input_dev *pcm_host_input_alloc(void);
void pcm_host_input_free(struct input_dev *dev);
void pcm_host_input_identity(struct input_dev *dev, const char *name,
			     const char *phys, struct device *parent,
			     u16 bustype);
const char *pcm_host_input_name(struct input_dev *dev);
void pcm_host_input_set_evbit(struct input_dev *dev, unsigned int type);
void pcm_host_input_set_capability(struct input_dev *dev, unsigned int type,
				   unsigned int code);
int pcm_host_input_register(struct input_dev *dev);
void pcm_host_input_event(struct input_dev *dev, unsigned int type,
			  unsigned int code, int value);

/* logic helpers the tests look at directly */
u32 pcm_input_event_mask(u32 report_type);
void pcm_pwm_state_from_param(const struct trel_pwm_param *param,
			      struct trel_pwm_state *state);

#ifdef __cplusplus
}
#endif

#endif
