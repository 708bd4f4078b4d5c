/* SPDX-License-Identifier: GPL-2.0 */
/* "/dev/pwm-fan%d": PWM fans with a tachometer, and power-switched fans. */
#ifndef FANCTL_LOGIC_H
#define FANCTL_LOGIC_H

#include "trel_host.h"
#include "trel_pcm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PWM_LASER_SET_SPEED 0x40084611u
#define PWM_LASER_GET_SPEED 0x80084612u
#define PWM_LASER_SET_POWER 0x40084613u
#define FAN_TYPE_PWM 0
#define FAN_TYPE_POWER 1
#define FAN_SAMPLE_JIFFIES 300

struct fan_platform_data {
	s32 fan_id;
	s32 fan_type;
	s32 pwm_id; /* alias number of the PWM */
	u32 speed_gpio; /* tachometer */
	u32 freq; /* Hz */
	u32 polarity; /* 0 normal, 1 inversed */
	u32 power_gpio;
	u32 power_polarity; /* 0: level 1 is on; 1: level 0 is on */
};

struct pwm_fan_cmd {
	s32 fan_id; /* the node chooses the fan */
	s32 speed; /* percent */
	s32 rpm;
	s32 power; /* 1 on */
};

struct pwm_fan_data {
	struct trel_hard_irq_hook tach_hook; /* first: the interrupt cookie */
	struct pwm_device *pwm;
	const struct fan_platform_data *pd;
	trel_atomic_t pulses;
	u8 pulses_per_rev;
	s32 rpm;
	s64 sample_ns; /* monotonic */
	u32 period;
	u32 duty;
	u32 polarity;
	u32 power_gpio;
	u32 power_flag;
	u32 speed_gpio;
	s32 irq;
	char name[32];
	char label[32];
	const char *irq_name;
};

/* sysfs attributes and the sample timer: the glue's, or the tests' */
#define FAN_ATTR_PARAM 0
#define FAN_ATTR_POWER 1
int fan_host_attr_create(struct pwm_fan_data *f, int which);
void fan_host_attr_remove(struct pwm_fan_data *f, int which);
void fan_host_timer_start(struct pwm_fan_data *f);
/* the callback neither runs nor re-arms after this */
void fan_host_timer_stop(struct pwm_fan_data *f);

/* the probe but the node; irq_name is the platform device's name */
int fan_probe(struct pwm_fan_data *f, const struct fan_platform_data *pd,
	      const char *irq_name);
/* removal after the node is gone */
void fan_remove(struct pwm_fan_data *f);
/* one sample period: the rpm from the pulses since the last one */
void sample_timer(struct pwm_fan_data *f);
long fan_ioctl(struct pwm_fan_data *f, unsigned int cmd, void *arg);
/* sysfs: text into buf (at least 32 bytes), the length or a negative errno */
long fan_param_show(struct pwm_fan_data *f, char *buf);
long fan_param_store(struct pwm_fan_data *f, const char *buf,
		     unsigned long len);
long fan_power_show(struct pwm_fan_data *f, char *buf);
long fan_power_store(struct pwm_fan_data *f, const char *buf,
		     unsigned long len);

#ifdef __cplusplus
}
#endif

#endif
