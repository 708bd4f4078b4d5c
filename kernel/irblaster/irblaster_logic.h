/* SPDX-License-Identifier: GPL-2.0 */
/* "/dev/irsend%d": infrared durations played on a PWM carrier. */
#ifndef IRBLASTER_LOGIC_H
#define IRBLASTER_LOGIC_H

#include "trel_host.h"
#include "trel_pcm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CMD_IRSEND_SET_PARA 0x80085321u
#define CMD_IRSEND_SET_DRIO 0x80085322u
#define IRSEND_MAX_BYTES 8192
#define IRSEND_UNIT_NS 10000 /* one duration step, 10 us */

struct irsend_platform_data {
	u8 unused[2];
	s16 pwm_id; /* alias number of the carrier PWM */
	s32 period_ns;
	s32 duty_ns;
	s32 polarity;
};

struct irblaster_prv {
	void *lock; /* mutex: the writer's busy test and set are one step */
	struct pwm_device *pwm;
	s32 period;
	s32 duty;
	s32 polarity;
	s32 enabled;
	char pwm_label[32];
	u16 durations[IRSEND_MAX_BYTES / 2];
	u16 count;
	u16 position;
	u16 phase; /* 1 during a mark */
	u8 busy;
	s64 interval; /* the current duration, ns */
	s32 ir_mode; /* 1 sending, 0 the pin held at a static level */
};

int irblaster_setup(struct irblaster_prv *p, void *lock,
		    const struct irsend_platform_data *pd, int id);
/* the bytes taken; the caller then starts the timer at once */
long irblaster_write(struct irblaster_prv *p, const void *buf,
		     unsigned long count);
long irblaster_ioctl(struct irblaster_prv *p, unsigned int cmd, void *arg);
/* one timer expiry: 1 to run again after p->interval, 0 when done */
int irblaster_step(struct irblaster_prv *p);
/* the next expiry: whole intervals after the previous one, past now */
s64 irblaster_next_expiry(s64 expiry, s64 now, s64 interval, s64 resolution);
/* removal, after the timer is cancelled: carrier off, PWM released */
void irblaster_shutdown(struct irblaster_prv *p);

#ifdef __cplusplus
}
#endif

#endif
