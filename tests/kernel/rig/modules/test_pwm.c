// SPDX-License-Identifier: GPL-2.0
/*
 * PWM chips on the platform devices "trel-pwm.<n>" (n = 0 to 3), the chip
 * as driver data, as trel_pcm looks them up. Every apply is logged to
 * /sys/kernel/debug/test_pwm/log as "<ns> <n> <period> <duty> <polarity>
 * <enabled>".
 */
#include <linux/debugfs.h>
#include <linux/module.h>
#include <linux/platform_device.h>
#include <linux/pwm.h>
#include <linux/seq_file.h>

#define CHIPS 4
#define RING 256

struct tp {
	struct pwm_chip chip;
	int n;
};

static struct platform_device *devs[CHIPS];
static struct tp tps[CHIPS];
static DEFINE_SPINLOCK(lock);
static struct {
	s64 ns;
	int n;
	u64 period, duty;
	int polarity, enabled;
} ring[RING];
static unsigned int ring_n;
static struct dentry *dir;

static int tp_apply(struct pwm_chip *chip, struct pwm_device *pwm,
		    const struct pwm_state *st)
{
	struct tp *t = container_of(chip, struct tp, chip);
	unsigned long f;

	spin_lock_irqsave(&lock, f);
	ring[ring_n % RING].ns = ktime_get_ns();
	ring[ring_n % RING].n = t->n;
	ring[ring_n % RING].period = st->period;
	ring[ring_n % RING].duty = st->duty_cycle;
	ring[ring_n % RING].polarity = st->polarity;
	ring[ring_n % RING].enabled = st->enabled;
	ring_n++;
	spin_unlock_irqrestore(&lock, f);
	return 0;
}

static const struct pwm_ops tp_ops = {
	.apply = tp_apply,
	.owner = THIS_MODULE,
};

static int log_show(struct seq_file *s, void *p)
{
	unsigned long f;
	unsigned int i, from;

	spin_lock_irqsave(&lock, f);
	from = ring_n > RING ? ring_n - RING : 0;
	for (i = from; i < ring_n; i++)
		seq_printf(s, "%lld %d %llu %llu %d %d\n", ring[i % RING].ns,
			   ring[i % RING].n, ring[i % RING].period,
			   ring[i % RING].duty, ring[i % RING].polarity,
			   ring[i % RING].enabled);
	spin_unlock_irqrestore(&lock, f);
	return 0;
}
DEFINE_SHOW_ATTRIBUTE(log);

static void test_pwm_remove_all(void)
{
	int i;

	for (i = 0; i < CHIPS; i++) {
		if (!devs[i])
			continue;
		if (tps[i].chip.dev)
			pwmchip_remove(&tps[i].chip);
		platform_device_unregister(devs[i]);
		devs[i] = NULL;
	}
}

static int __init test_pwm_init(void)
{
	int i, r;

	for (i = 0; i < CHIPS; i++) {
		devs[i] = platform_device_register_simple("trel-pwm", i, NULL, 0);
		if (IS_ERR(devs[i])) {
			r = PTR_ERR(devs[i]);
			devs[i] = NULL;
			goto fail;
		}
		tps[i].n = i;
		tps[i].chip.dev = &devs[i]->dev;
		tps[i].chip.ops = &tp_ops;
		tps[i].chip.npwm = 1;
		r = pwmchip_add(&tps[i].chip);
		if (r) {
			tps[i].chip.dev = NULL;
			goto fail;
		}
		platform_set_drvdata(devs[i], &tps[i].chip);
	}
	dir = debugfs_create_dir("test_pwm", NULL);
	debugfs_create_file("log", 0400, dir, NULL, &log_fops);
	return 0;
fail:
	test_pwm_remove_all();
	return r;
}

static void __exit test_pwm_exit(void)
{
	debugfs_remove_recursive(dir);
	test_pwm_remove_all();
}

module_init(test_pwm_init);
module_exit(test_pwm_exit);
MODULE_LICENSE("GPL");
