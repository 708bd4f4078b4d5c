// SPDX-License-Identifier: GPL-2.0
/* Fans: probe, speed sampling, the three commands and the debug attributes. */
#include "fanctl_logic.h"
#include "trel_log.h"

// Drives two kinds of fan: PWM fans, whose duty is set in percent and whose speed is counted from
// tachometer pulses, and fans that are only switched by a GPIO level. fan_probe picks the kind
// from the platform data, and fan_remove and the ioctls test the same field again. For a PWM fan
// the interrupt handler adds to pulses, sample_timer turns them into rpm, and the ioctl reads the
// last result. Duty changes from probe, ioctl and sysfs are stored in the fan data first and then
// go out through apply_duty, which sends the full PWM state.
static int apply_duty(struct pwm_fan_data *f)
{
	struct trel_pwm_param p = {
		.reserved = 0,
		.period_ns = (s32)f->period,
		.duty_ns = (s32)f->duty,
		.polarity = (s32)f->polarity,
		.enabled = 1,
	};

	return trel_pwm_ctrl(f->pwm, &p);
}

/* duty from a percent, in 64 bits: period x percent overflows 32 */
static u32 duty_of(u32 period, u64 percent)
{
	// A period of 40000 ns at 50 percent gives 20000 ns. percent stays within 32 bits in both
	// callers, so the product fits in 64; a result too big for 32 bits is capped rather than
	// wrapped.
	u64 d = (u64)period * percent / 100;

	return d > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)d;
}

static int power_level(const struct pwm_fan_data *f, int on)
{
	// With power_flag 0, on gives level 1; with power_flag 1, on gives level 0. The result is a
	// raw line level.
	return f->power_flag ? !on : !!on;
}

static int tach_irq(struct trel_hard_irq_hook *hook, int irq)
{
	(void)irq;
	// The cast relies on tach_hook being the first member of pwm_fan_data. This runs in interrupt
	// context, hence the atomic counter shared with sample_timer.
	trel_atomic_inc(&((struct pwm_fan_data *)hook)->pulses);
	return 1;
}

static int probe_pwm_fan(struct pwm_fan_data *f)
{
	const struct fan_platform_data *pd = f->pd;
	int r;

	LOG_INFO("Request Pwm FAN Driver");
	f->pwm = trel_pwm_init(pd->pwm_id, "pwm-fan");
	// A frequency of 25000 Hz gives 40000 ns, and the fan starts at half duty, 20000 ns. Frequency
	// 0 gives period 0 instead of a division by zero, and the duty is then 0 too.
	f->period = pd->freq ? 1000000000u / pd->freq : 0;
	f->duty = f->period / 2;
	f->polarity = pd->polarity;
	/* without a PWM the fan still registers; its settings do nothing */
	apply_duty(f);
	// Created only after period, duty and polarity are set, since a write can arrive at once and
	// computes from them.
	if (fan_host_attr_create(f, FAN_ATTR_PARAM)) {
		LOG_ERROR("creat sys debug [pwm_debug] file faild");
		goto pwm;
	}
	f->speed_gpio = pd->speed_gpio;
	trel_snprintf(f->label, sizeof(f->label), "fan-speed%d", pd->fan_id);
	if (trel_gpio_request((int)f->speed_gpio, f->label)) {
		LOG_ERROR("speed-gpio %d is invalid", f->speed_gpio);
		r = -TREL_EBUSY;
		goto attr;
	}
	trel_gpio_direction_input((int)f->speed_gpio);
	LOG_DEBUG("gpio request ok return %d", f->speed_gpio);
	f->irq = trel_gpio_to_irq((int)f->speed_gpio);
	LOG_DEBUG("%d gpio pwm fan speed irq is %d", f->speed_gpio, f->irq);
	f->pulses_per_rev = 2;
	// The handler must be in place before the request, because an interrupt may fire as soon as it
	// succeeds.
	f->tach_hook.fn = tach_irq;
	r = trel_irq_request_hard(f->irq, &f->tach_hook, f->irq_name,
				  TREL_IRQ_RISING_ONESHOT);
	if (r) {
		LOG_ERROR("%s faild to request irq ", f->label);
		trel_gpio_free((int)f->speed_gpio);
		goto attr;
	}
	// The first sample measures from here, so this is set before the timer is armed.
	f->sample_ns = trel_mono_ns();
	fan_host_timer_start(f);
	return 0;
attr:
	fan_host_attr_remove(f, FAN_ATTR_PARAM);
	if (f->pwm)
		trel_pwm_deinit(f->pwm);
	f->pwm = NULL;
	return r;
pwm:
	if (f->pwm)
		trel_pwm_deinit(f->pwm);
	f->pwm = NULL;
	return -TREL_ENODEV;
}

static int probe_power_fan(struct pwm_fan_data *f)
{
	const struct fan_platform_data *pd = f->pd;

	LOG_INFO("Request Power FAN");
	trel_snprintf(f->label, sizeof(f->label), "fan-power%d", pd->fan_id);
	if (trel_gpio_request((int)pd->power_gpio, f->label)) {
		LOG_ERROR("power-gpio %d is invalid", pd->power_gpio);
		return -TREL_EBUSY;
	}
	f->power_gpio = pd->power_gpio;
	// power_level reads this flag, so it is stored before the line is driven. The fan is switched
	// on at probe.
	f->power_flag = pd->power_polarity;
	trel_gpio_direction_output_raw((int)f->power_gpio, power_level(f, 1));
	if (fan_host_attr_create(f, FAN_ATTR_POWER)) {
		LOG_ERROR("creat sys debug [pwm_debug] file faild");
		trel_gpio_free((int)f->power_gpio);
		return -TREL_ENODEV;
	}
	return 0;
}

int fan_probe(struct pwm_fan_data *f, const struct fan_platform_data *pd,
	      const char *irq_name)
{
	/* the board gives every fan its data; one without is refused */
	if (!pd) {
		LOG_ERROR("para have NULL");
		return -TREL_ENODEV;
	}
	// Only the pointer is kept, so the platform data must outlive the fan; fan_remove still reads
	// the type and the ioctls check it.
	f->pd = pd;
	f->irq_name = irq_name;
	trel_snprintf(f->name, sizeof(f->name), "pwm-fan%d", pd->fan_id);
	switch (pd->fan_type) {
	case FAN_TYPE_PWM:
		return probe_pwm_fan(f);
	case FAN_TYPE_POWER:
		return probe_power_fan(f);
	default:
		return -TREL_ENODEV;
	}
}

void fan_remove(struct pwm_fan_data *f)
{
	if (f->pd->fan_type == FAN_TYPE_PWM) {
		fan_host_attr_remove(f, FAN_ATTR_PARAM);
		if (f->pwm)
			trel_pwm_deinit(f->pwm);
		f->pwm = NULL;
		// The timer and the interrupt both use the fan data, so both end before the caller can
		// free it. The interrupt goes before the GPIO it comes from.
		fan_host_timer_stop(f);
		trel_irq_free_hard(f->irq, &f->tach_hook);
		trel_gpio_free((int)f->speed_gpio);
	} else {
		/* the attribute first: no write drives a released line */
		fan_host_attr_remove(f, FAN_ATTR_POWER);
		trel_gpio_free((int)f->power_gpio);
	}
	LOG_INFO("platform_driver_fan_remove");
}

void sample_timer(struct pwm_fan_data *f)
{
	s32 n = trel_atomic_read(&f->pulses);
	s64 now, elapsed;

	/* pulses that come meanwhile count for the next sample */
	trel_atomic_sub(n, &f->pulses);
	now = trel_mono_ns();
	elapsed = (now - f->sample_ns) / 1000000;
	// With 2 pulses per revolution, 60 pulses in 1200 ms give 60 * 60000 / 2400 = 1500 rpm. An
	// interval under one millisecond gives 0 and avoids dividing by zero.
	f->rpm = elapsed > 0 ? (s32)((s64)n * 60 * 1000 /
				     ((s64)f->pulses_per_rev * elapsed)) :
			       0;
	f->sample_ns = now;
}

static long fan_copy_in(struct pwm_fan_cmd *c, void *arg, const char *msg)
{
	if (trel_copy_from_user(c, arg, sizeof(*c))) {
		LOG_ERROR("%s", msg);
		return -TREL_EFAULT;
	}
	return 0;
}

long fan_ioctl(struct pwm_fan_data *f, unsigned int cmd, void *arg)
{
	struct pwm_fan_cmd c;
	u32 speed;

	if (!f) {
		LOG_ERROR("para have NULL");
		return -TREL_EFAULT;
	}
	switch (cmd) {
	case PWM_LASER_SET_SPEED:
		if (!arg) {
			LOG_ERROR("rr pwm_fan: invalid argument.");
			return -TREL_EFAULT;
		}
		if (fan_copy_in(&c, arg, "jj copy_from_user failed."))
			return -TREL_EFAULT;
		if (f->pd->fan_type != FAN_TYPE_PWM)
			break;
		// The unsigned compare turns a negative speed into a large number, so -1 ends up at 100
		// just as 150 does.
		speed = (u32)c.speed > 100 ? 100 : (u32)c.speed;
		f->duty = duty_of(f->period, speed);
		/* the board's polarity, as at probe and in sysfs */
		apply_duty(f);
		return 0;
	case PWM_LASER_GET_SPEED:
		if (!arg) {
			LOG_ERROR("gg pwm_fan: invalid argument.");
			return -TREL_EINVAL;
		}
		// The command is read first so that the copy back returns the caller's other fields
		// unchanged, with only rpm replaced.
		if (fan_copy_in(&c, arg, "copy_from_user failed"))
			return -TREL_EFAULT;
		if (f->pd->fan_type != FAN_TYPE_PWM)
			break;
		c.rpm = f->rpm;
		if (trel_copy_to_user(arg, &c, sizeof(c))) {
			LOG_ERROR("nn copy_to_user failed");
			return -TREL_EFAULT;
		}
		return 0;
	case PWM_LASER_SET_POWER:
		if (!arg) {
			LOG_ERROR("gg pwm_fan: invalid argument.");
			return -TREL_EINVAL;
		}
		if (fan_copy_in(&c, arg, "copy_from_user failed"))
			return -TREL_EFAULT;
		if (f->pd->fan_type != FAN_TYPE_POWER)
			break;
		/* on and off through the polarity flag, as at probe and in sysfs */
		trel_gpio_direction_output_raw((int)f->power_gpio,
					       power_level(f, c.power == 1));
		return 0;
	default:
		LOG_ERROR("pwm fan cmd error!");
		return 0;
	}
	// Reached by the breaks above, when the command does not suit this type of fan.
	LOG_ERROR("fan type set faild");
	return -TREL_EFAULT;
}

long fan_param_show(struct pwm_fan_data *f, char *buf)
{
	// Both divisions round down: a period of 33333 set to 50 percent stores 16666, which reads
	// back as 49.
	u32 level = f->period ? (u32)((u64)f->duty * 100 / f->period) : 0;

	return trel_snprintf(buf, 32, "level: %d\n", level);
}

/* a decimal number, an optional line end after it */
static int parse_uint(const char *buf, unsigned long len, u64 *out)
{
	unsigned long i = 0;
	u64 v = 0;

	if (len && buf[len - 1] == '\n')
		len--;
	if (!len)
		return -TREL_EINVAL;
	for (; i < len; i++) {
		// Checking v before it grows keeps the next step far below the 64-bit limit. The check
		// after the loop catches the last digit: 4294967295 passes and 4294967296 is refused.
		if (buf[i] < '0' || buf[i] > '9' || v > 0xFFFFFFFFull)
			return -TREL_EINVAL;
		v = v * 10 + (u64)(buf[i] - '0');
	}
	if (v > 0xFFFFFFFFull)
		return -TREL_EINVAL;
	*out = v;
	return 0;
}

long fan_param_store(struct pwm_fan_data *f, const char *buf,
		     unsigned long len)
{
	u64 p;

	if (parse_uint(buf, len, &p))
		return -TREL_EINVAL;
	f->duty = duty_of(f->period, p);
	apply_duty(f);
	return (long)len;
}

long fan_power_show(struct pwm_fan_data *f, char *buf)
{
	/* the line stays an output: read back the level it drives */
	int level = trel_gpio_get_raw((int)f->power_gpio) ? 1 : 0;
	const char *s = "null";

	// Inverts power_level: with power_flag 1, level 0 reads as on.
	if (f->power_flag == 1)
		s = level ? "off" : "on";
	else if (f->power_flag == 0)
		s = level ? "on" : "off";
	return trel_snprintf(buf, 32, "%s", s);
}

long fan_power_store(struct pwm_fan_data *f, const char *buf,
		     unsigned long len)
{
	int on = len == 2 && buf[0] == 'o' && buf[1] == 'n';

	trel_gpio_direction_output_raw((int)f->power_gpio, power_level(f, on));
	return (long)len;
}
