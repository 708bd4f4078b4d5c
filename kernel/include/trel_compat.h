/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The kernel differences, chosen by LINUX_VERSION_CODE. The board runs 4.19
 * with a device tree; CI builds against Debian 12's 6.1, which has neither
 * the board's lookup functions nor spi_busnum_to_master. The 4.19 branch
 * is never compiled here, so it stays as small as it can be.
 */
#ifndef TREL_COMPAT_H
#define TREL_COMPAT_H

#include <linux/version.h>
#include <linux/device.h>
#include <linux/err.h>
#include <linux/platform_device.h>
#include <linux/pwm.h>
#include <linux/spi/spi.h>
#include <linux/string.h>

#define TREL_PWM_NO_NODE \
	"%s Faild not get alias device node, Please check dts have pwm for alias\n"
#define TREL_PWM_NO_CHIP \
	"%s Faild not get pwm_chip, Please check enable pwm from dts\n"

#if LINUX_VERSION_CODE < KERNEL_VERSION(5, 0, 0)

#include <linux/of.h>

/* board kernel */
struct device_node *of_alias_get_device_node(int id, const char *stem);
struct pwm_chip *of_node_to_pwmchip(struct device_node *np);

static inline struct pwm_device *trel_compat_pwm_request(int alias,
							 const char *label,
							 const char *fn)
{
	struct device_node *np = of_alias_get_device_node(alias, "pwm");
	struct pwm_chip *chip;

	if (!np) {
		pr_err(TREL_PWM_NO_NODE, fn);
		return NULL;
	}
	chip = of_node_to_pwmchip(np);
	if (!chip) {
		pr_err(TREL_PWM_NO_CHIP, fn);
		return NULL;
	}
	return pwm_request(chip->base, label);
}

static inline void trel_compat_pwm_state(struct pwm_state *st, u64 period,
					 u64 duty, int polarity, int enabled)
{
	memset(st, 0, sizeof(*st));
	st->period = (unsigned int)period;
	st->duty_cycle = (unsigned int)duty;
	st->polarity = polarity;
	st->enabled = enabled;
}

static inline struct spi_controller *trel_compat_spi_controller(u16 bus)
{
	return spi_busnum_to_master(bus);
}

#else

/*
 * Without a device tree the PWM of alias n is the platform device
 * "trel-pwm.<n>", whose driver data is its pwm_chip; channel 0 is ours.
 * Only kernel exports are used, so trel_pcm depends on no other module.
 */
static inline struct pwm_device *trel_compat_pwm_request(int alias,
							 const char *label,
							 const char *fn)
{
	struct pwm_device *pwm;
	struct pwm_chip *chip;
	struct device *dev;
	char name[32];

	snprintf(name, sizeof(name), "trel-pwm.%d", alias);
	dev = bus_find_device_by_name(&platform_bus_type, NULL, name);
	if (!dev) {
		pr_err(TREL_PWM_NO_NODE, fn);
		return NULL;
	}
	chip = dev_get_drvdata(dev);
	if (!chip) {
		put_device(dev);
		pr_err(TREL_PWM_NO_CHIP, fn);
		return NULL;
	}
	pwm = pwm_request_from_chip(chip, 0, label);
	put_device(dev);
	return pwm;
}

static inline void trel_compat_pwm_state(struct pwm_state *st, u64 period,
					 u64 duty, int polarity, int enabled)
{
	memset(st, 0, sizeof(*st));
	st->period = period;
	st->duty_cycle = duty;
	st->polarity = polarity;
	st->enabled = enabled;
}

struct trel_spi_find {
	char name[16];
	struct spi_controller *ctlr;
};

static inline int trel_spi_find_one(struct device *dev, void *data)
{
	struct trel_spi_find *f = data;
	struct device *child = device_find_child_by_name(dev, f->name);

	if (!child)
		return 0;
	if (child->class && !strcmp(child->class->name, "spi_master")) {
		f->ctlr = container_of(child, struct spi_controller, dev);
		return 1;
	}
	put_device(child);
	return 0;
}

/* controllers are named "spi<bus>" below the platform device they drive */
static inline struct spi_controller *trel_compat_spi_controller(u16 bus)
{
	struct trel_spi_find f = { .ctlr = NULL };

	snprintf(f.name, sizeof(f.name), "spi%u", bus);
	bus_for_each_dev(&platform_bus_type, NULL, &f, trel_spi_find_one);
	return f.ctlr;
}

#endif

#endif
