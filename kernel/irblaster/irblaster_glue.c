// SPDX-License-Identifier: GPL-2.0
/*
 * irblaster: the platform driver "trel,irsend" and its misc devices. An
 * instance is reference-counted: the board library keeps its nodes open,
 * so removal marks it gone and the last release frees it.
 */
#include <linux/fs.h>
#include <linux/hrtimer.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/platform_device.h>

#include "trel_host_kernel.h"
#include "trel_instance.h"
#include "irblaster_logic.h"

struct irblaster_dev {
	struct trel_instance in;
	struct miscdevice misc;
	char misc_name[32];
	struct mutex lock;
	struct hrtimer timer;
	struct irblaster_prv ir;
};

static void irblaster_free(struct trel_instance *in)
{
	kfree(container_of(in, struct irblaster_dev, in));
}

static enum hrtimer_restart ir_send_callbake(struct hrtimer *t)
{
	struct irblaster_dev *d = container_of(t, struct irblaster_dev, timer);
	s64 next;

	if (!irblaster_step(&d->ir))
		return HRTIMER_NORESTART;
	/* anchored on the previous expiry, not on when this callback ran */
	next = irblaster_next_expiry(ktime_to_ns(hrtimer_get_expires(t)),
				     ktime_to_ns(hrtimer_cb_get_time(t)),
				     d->ir.interval, hrtimer_resolution);
	hrtimer_set_expires(t, ns_to_ktime(next));
	return HRTIMER_RESTART;
}

static int irsend_open(struct inode *inode, struct file *file)
{
	struct irblaster_dev *d =
		container_of(file->private_data, struct irblaster_dev, misc);

	LOG_INFO("irsend open");
	trel_instance_get(&d->in);
	file->private_data = d;
	return 0;
}

static int irsend_release(struct inode *inode, struct file *file)
{
	struct irblaster_dev *d = file->private_data;

	LOG_INFO("irsend close");
	trel_instance_put(&d->in);
	return 0;
}

static ssize_t irsend_write(struct file *file, const char __user *buf,
			    size_t count, loff_t *off)
{
	struct irblaster_dev *d = file->private_data;
	long r;

	if (!d) {
		LOG_ERROR("irblaster_prv have NULL");
		return -ENOMEM;
	}
	r = trel_instance_enter(&d->in);
	if (r)
		return r;
	r = irblaster_write(&d->ir, (const void __force *)buf, count);
	if (r >= 0)
		hrtimer_start(&d->timer, 0, HRTIMER_MODE_REL);
	trel_instance_leave(&d->in);
	return r;
}

static long irsend_ioctl(struct file *file, unsigned int cmd,
			 unsigned long arg)
{
	struct irblaster_dev *d = file->private_data;
	long r;

	if (!d) {
		LOG_ERROR("irblaster_prv have NULL");
		return -ENOMEM;
	}
	r = trel_instance_enter(&d->in);
	if (r)
		return r;
	r = irblaster_ioctl(&d->ir, cmd, (void *)arg);
	trel_instance_leave(&d->in);
	return r;
}

static const struct file_operations irsend_fops = {
	.owner = THIS_MODULE,
	.open = irsend_open,
	.release = irsend_release,
	.write = irsend_write,
	.unlocked_ioctl = irsend_ioctl,
};

static int platform_driver_irsend_probe(struct platform_device *pdev)
{
	struct irsend_platform_data *pd;
	struct irblaster_dev *d;
	int r;

	BUILD_BUG_ON(sizeof(struct irsend_platform_data) != 16);
	BUILD_BUG_ON(CMD_IRSEND_SET_PARA != _IOR('S', 33, void *));
	BUILD_BUG_ON(CMD_IRSEND_SET_DRIO != _IOR('S', 34, void *));
	LOG_INFO("platform_driver_irsend_probe start! ");
	d = kzalloc(sizeof(*d), GFP_KERNEL);
	if (!d)
		return -ENOMEM;
	trel_instance_init(&d->in, irblaster_free);
	mutex_init(&d->lock);
	LOG_INFO("get plat data");
	pd = dev_get_platdata(&pdev->dev);
	if (!pd) {
		LOG_ERROR("dev.platform_data is null");
		kfree(d);
		return -ENOMEM;
	}
	r = irblaster_setup(&d->ir, &d->lock, pd, pdev->id);
	if (r) {
		kfree(d);
		return r;
	}
	hrtimer_init(&d->timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	d->timer.function = ir_send_callbake;

	LOG_INFO("register miscdev");
	LOG_DEBUG("p_dev->id = %d", pdev->id);
	snprintf(d->misc_name, sizeof(d->misc_name), "irsend%d", pdev->id);
	d->misc.minor = MISC_DYNAMIC_MINOR;
	d->misc.name = d->misc_name;
	d->misc.fops = &irsend_fops;
	platform_set_drvdata(pdev, d);
	if (misc_register(&d->misc)) {
		LOG_ERROR("%s: Can't register misc device", d->misc_name);
		trel_pwm_deinit(d->ir.pwm);
		kfree(d);
		return -EBUSY;
	}
	return 0;
}

static int platform_driver_irsend_remove(struct platform_device *pdev)
{
	struct irblaster_dev *d = platform_get_drvdata(pdev);

	misc_deregister(&d->misc);
	trel_instance_kill(&d->in);
	hrtimer_cancel(&d->timer);
	irblaster_shutdown(&d->ir);
	trel_instance_leave(&d->in);
	trel_instance_put(&d->in);
	return 0;
}

static struct platform_driver irsend_driver = {
	.probe = platform_driver_irsend_probe,
	.remove = platform_driver_irsend_remove,
	.driver = {
		.name = "trel,irsend",
	},
};

static int __init irsend_module_init(void)
{
	LOG_INFO("irsend_module_init! ");
	/* a failed registration shows as a failed load */
	return platform_driver_register(&irsend_driver);
}

static void __exit irsend_module_exit(void)
{
	LOG_INFO("irsend_module_exit! ");
	platform_driver_unregister(&irsend_driver);
}

module_init(irsend_module_init);
module_exit(irsend_module_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Infrared send on a PWM carrier");
