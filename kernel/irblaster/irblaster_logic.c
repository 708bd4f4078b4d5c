// SPDX-License-Identifier: GPL-2.0
/* Infrared send: the write, the two commands and the timer's steps. */
#include "irblaster_logic.h"
#include "trel_log.h"

static int irsend_set_pwm_para(struct irblaster_prv *p)
{
	struct trel_pwm_param param = {
		.reserved = 0,
		.period_ns = p->period,
		.duty_ns = p->enabled ? p->duty : 0,
		.polarity = p->polarity,
		.enabled = p->enabled,
	};

	return trel_pwm_ctrl(p->pwm, &param);
}

int irblaster_setup(struct irblaster_prv *p, void *lock,
		    const struct irsend_platform_data *pd, int id)
{
	p->lock = lock;
	LOG_INFO("probe 2! ");
	p->period = pd->period_ns;
	p->duty = pd->duty_ns;
	p->polarity = pd->polarity;
	p->enabled = 0;
	LOG_INFO("probe 3! ");
	trel_snprintf(p->pwm_label, sizeof(p->pwm_label), "pwm-irsend%d", id);
	p->pwm = trel_pwm_init(pd->pwm_id, p->pwm_label);
	LOG_INFO("probe 4! ");
	/* also the outcome without a PWM: trel_pwm_ctrl refuses none */
	if (irsend_set_pwm_para(p) < 0) {
		LOG_ERROR("unable to set_pwm_para %s", p->pwm_label);
		if (p->pwm)
			trel_pwm_deinit(p->pwm);
		p->pwm = NULL;
		return -TREL_ENODEV;
	}
	p->ir_mode = 1;
	return 0;
}

long irblaster_write(struct irblaster_prv *p, const void *buf,
		     unsigned long count)
{
	unsigned long n;

	if (!p->ir_mode) {
		LOG_ERROR("irsend io is used for io function, can't send");
		return -TREL_EAGAIN;
	}
	trel_mutex_lock(p->lock);
	if (p->busy) {
		trel_mutex_unlock(p->lock);
		LOG_ERROR("irsend is busy");
		return -TREL_EAGAIN;
	}
	p->busy = 1;
	trel_mutex_unlock(p->lock);

	n = count < IRSEND_MAX_BYTES ? count : IRSEND_MAX_BYTES;
	LOG_INFO("irsend_write size is %d", (int)n);
	if (trel_copy_from_user(p->durations, buf, n)) {
		p->busy = 0;
		return -TREL_EFAULT;
	}
	p->count = (u16)(n / 2);
	LOG_INFO("irsend start");
	p->interval = 0;
	p->position = 0;
	p->phase = 0;
	return (long)n;
}

long irblaster_ioctl(struct irblaster_prv *p, unsigned int cmd, void *arg)
{
	u32 para[4];
	u8 drio[4];

	switch (cmd) {
	case CMD_IRSEND_SET_PARA:
		LOG_INFO("irsend_ioctl CMD_IRSEND_SET_PARA");
		if (trel_copy_from_user(para, arg, sizeof(para))) {
			LOG_ERROR("copy_from_user fail ");
			return -TREL_EIO;
		}
		p->period = (s32)para[0];
		p->duty = (s32)para[1];
		p->polarity = (s32)para[2];
		p->enabled = 0;
		irsend_set_pwm_para(p);
		return 0;
	case CMD_IRSEND_SET_DRIO:
		LOG_INFO("irsend_ioctl CMD_IRSEND_SET_DRIO");
		if (trel_copy_from_user(drio, arg, sizeof(drio))) {
			LOG_ERROR("copy_from_user fail ");
			return -TREL_EIO;
		}
		if (drio[0] == 0) {
			LOG_INFO("disable io function");
			irsend_set_pwm_para(p);
			p->ir_mode = 1;
		} else if (drio[0] == 1) {
			struct trel_pwm_param level = {
				.period_ns = p->period,
				.duty_ns = drio[1] ? p->period : 0,
				.polarity = p->polarity,
				.enabled = 1,
			};

			p->ir_mode = 0;
			trel_pwm_ctrl(p->pwm, &level);
		}
		return 0;
	default:
		LOG_ERROR("cmd is error:[%#x]", cmd);
		return 0;
	}
}

int irblaster_step(struct irblaster_prv *p)
{
	u16 d;

	if (p->position >= p->count) {
		LOG_INFO("send once over");
		p->enabled = 0;
		irsend_set_pwm_para(p);
		p->busy = 0;
		return 0;
	}
	d = p->durations[p->position];
	if (!d) {
		LOG_INFO("send data is zero offset is %d", p->position);
		p->interval = 0;
	} else {
		p->phase = !p->phase;
		p->enabled = p->phase;
		irsend_set_pwm_para(p);
		p->interval = (s64)d * IRSEND_UNIT_NS;
	}
	p->position++;
	return 1;
}

s64 irblaster_next_expiry(s64 expiry, s64 now, s64 interval, s64 resolution)
{
	s64 delta = now - expiry;

	if (interval < resolution)
		interval = resolution;
	if (delta >= interval) {
		/* a whole duration or more was missed: skip it, stay on the grid */
		expiry += interval * (delta / interval);
		if (expiry > now)
			return expiry;
	}
	return expiry + interval;
}

void irblaster_shutdown(struct irblaster_prv *p)
{
	/* the LED is never left lit, whatever the send or the level did */
	p->enabled = 0;
	p->busy = 0;
	if (p->pwm) {
		irsend_set_pwm_para(p);
		trel_pwm_deinit(p->pwm);
		p->pwm = NULL;
	}
}
