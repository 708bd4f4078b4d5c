// SPDX-License-Identifier: GPL-2.0
/*
 * fanctl: the platform driver "trel,pwm-fan" for "fan1" to "fan3", their
 * misc devices and debug attributes. An instance is reference-counted:
 * the board library keeps its nodes open, so removal marks it gone and
 * the last release frees it.
 */
#include <linux/device.h>
#include <linux/fs.h>
#include <linux/jiffies.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/platform_device.h>
#include <linux/timer.h>

#include "trel_host_kernel.h"
#include "trel_instance.h"
#include "fanctl_logic.h"

// Binds each fan platform device to the fan logic and gives it a misc device node, a sample timer
// and sysfs attributes. Probe allocates one fan_dev per device, and the callbacks find it from an
// embedded member or from the driver data. The logic calls back through the fan_host functions to
// arm the timer and create the attributes, so the timer and the driver data must be ready before
// fan_probe runs. Ioctls on a node run between trel_instance_enter and trel_instance_leave, while
// fan_remove ends the timer and sysfs paths.
struct fan_dev {
	struct trel_instance in;
	struct miscdevice misc;
	struct device *dev;
	struct timer_list timer;
	int stopping;
	struct pwm_fan_data f;
};

static void fan_free(struct trel_instance *in)
{
	kfree(container_of(in, struct fan_dev, in));
}

// Valid because the pwm_fan_data handed to the logic here is the one embedded in a fan_dev.
static struct fan_dev *fan_of(struct pwm_fan_data *f)
{
	return container_of(f, struct fan_dev, f);
}

// Runs in timer context, so nothing called from here may sleep. Each run arms the next one until
// stopping is set. sample_timer measures the real interval, so a late callback does not skew the
// rpm.
static void fan_sample_timer(struct timer_list *t)
{
	struct fan_dev *d = from_timer(d, t, timer);

	sample_timer(&d->f);
	if (!READ_ONCE(d->stopping))
		mod_timer(&d->timer, jiffies + FAN_SAMPLE_JIFFIES);
}

// stopping is zero from kzalloc and is not cleared here, so a start after a stop would give one
// sample and no re-arm.
void fan_host_timer_start(struct pwm_fan_data *f)
{
	mod_timer(&fan_of(f)->timer, jiffies + FAN_SAMPLE_JIFFIES);
}

void fan_host_timer_stop(struct pwm_fan_data *f)
{
	struct fan_dev *d = fan_of(f);

	/* del_timer_sync removes a re-arm made by a callback still running */
	WRITE_ONCE(d->stopping, 1);
	del_timer_sync(&d->timer);
}

static ssize_t pwm_param_debug_show(struct device *dev,
				    struct device_attribute *attr, char *buf)
{
	struct fan_dev *d = dev_get_drvdata(dev);

	return fan_param_show(&d->f, buf);
}

static ssize_t pwm_param_debug_store(struct device *dev,
				     struct device_attribute *attr,
				     const char *buf, size_t len)
{
	struct fan_dev *d = dev_get_drvdata(dev);

	return fan_param_store(&d->f, buf, len);
}

static ssize_t pwm_powerfan_debug_show(struct device *dev,
				       struct device_attribute *attr,
				       char *buf)
{
	struct fan_dev *d = dev_get_drvdata(dev);

	return fan_power_show(&d->f, buf);
}

static ssize_t pwm_powerfan_debug_store(struct device *dev,
					struct device_attribute *attr,
					const char *buf, size_t len)
{
	struct fan_dev *d = dev_get_drvdata(dev);

	return fan_power_store(&d->f, buf, len);
}

static DEVICE_ATTR(pwm_param_debug, 0600, pwm_param_debug_show,
		   pwm_param_debug_store);
static DEVICE_ATTR(pwm_powerfan_debug, 0600, pwm_powerfan_debug_show,
		   pwm_powerfan_debug_store);

static struct device_attribute *fan_attr(int which)
{
	return which == FAN_ATTR_PARAM ? &dev_attr_pwm_param_debug :
					 &dev_attr_pwm_powerfan_debug;
}

int fan_host_attr_create(struct pwm_fan_data *f, int which)
{
	return device_create_file(fan_of(f)->dev, fan_attr(which));
}

void fan_host_attr_remove(struct pwm_fan_data *f, int which)
{
	device_remove_file(fan_of(f)->dev, fan_attr(which));
}

static int fan_open(struct inode *inode, struct file *file)
{
	// The misc core leaves the miscdevice in private_data. It is replaced by the fan_dev below,
	// which is what the ioctl and release handlers expect to find there.
	struct fan_dev *d = container_of(file->private_data, struct fan_dev, misc);

	trel_instance_get(&d->in);
	file->private_data = d;
	return 0;
}

static int fan_release(struct inode *inode, struct file *file)
{
	struct fan_dev *d = file->private_data;

	trel_instance_put(&d->in);
	return 0;
}

static long fan_ioctl_fop(struct file *file, unsigned int cmd,
			  unsigned long arg)
{
	struct fan_dev *d = file->private_data;
	long r;

	if (!d)
		return fan_ioctl(NULL, cmd, (void *)arg);
	// A nonzero result goes straight to the caller and the fan is not touched; only a successful
	// enter is paired with a leave.
	r = trel_instance_enter(&d->in);
	if (r)
		return r;
	r = fan_ioctl(&d->f, cmd, (void *)arg);
	trel_instance_leave(&d->in);
	return r;
}

static const struct file_operations fan_fops = {
	.owner = THIS_MODULE,
	.open = fan_open,
	.release = fan_release,
	.unlocked_ioctl = fan_ioctl_fop,
};

static int platform_driver_fan_probe(struct platform_device *pdev)
{
	struct fan_dev *d;
	int r;

	// The logic header spells the command numbers out, so they are checked against the kernel
	// macros here. In 0x40084611 the 08 is the size of a pointer, 46 is 'F' and 11 is 17 in hex;
	// the size field does not describe the 16-byte pwm_fan_cmd.
	BUILD_BUG_ON(PWM_LASER_SET_SPEED != _IOW('F', 17, void *));
	BUILD_BUG_ON(PWM_LASER_GET_SPEED != _IOR('F', 18, void *));
	BUILD_BUG_ON(PWM_LASER_SET_POWER != _IOW('F', 19, void *));
	BUILD_BUG_ON(sizeof(struct fan_platform_data) != 32);
	BUILD_BUG_ON(sizeof(struct pwm_fan_cmd) != 16);
	d = kzalloc(sizeof(*d), GFP_KERNEL);
	if (!d)
		return -ENOMEM;
	trel_instance_init(&d->in, fan_free);
	d->dev = &pdev->dev;
	timer_setup(&d->timer, fan_sample_timer, 0);
	// Must precede fan_probe: the attributes it creates can be read at once, and their handlers
	// fetch the fan_dev from here.
	platform_set_drvdata(pdev, d);
	r = fan_probe(&d->f, dev_get_platdata(&pdev->dev), pdev->name);
	if (r) {
		// A plain kfree is enough, as no node exists yet to hold a reference. fan_probe arms the
		// timer as its last step, so a failure leaves none pending.
		kfree(d);
		return r;
	}
	d->misc.minor = MISC_DYNAMIC_MINOR;
	// The name is not copied: it points into the same allocation, which outlives the registration.
	d->misc.name = d->f.name;
	d->misc.fops = &fan_fops;
	if (misc_register(&d->misc)) {
		LOG_ERROR("%s: Can't register misc device", d->f.name);
		fan_remove(&d->f);
		kfree(d);
		return -EBUSY;
	}
	return 0;
}

static int platform_driver_fan_remove(struct platform_device *pdev)
{
	struct fan_dev *d = platform_get_drvdata(pdev);

	// Deregistering first stops new opens. The instance is then killed before fan_remove releases
	// the hardware, so ioctls on nodes still open are turned away. After the final put d may
	// already be freed.
	misc_deregister(&d->misc);
	trel_instance_kill(&d->in);
	fan_remove(&d->f);
	trel_instance_leave(&d->in);
	trel_instance_put(&d->in);
	return 0;
}

/* a fan keeps its state over suspend */
static int fan_suspend(struct device *dev)
{
	return 0;
}

static int fan_resume(struct device *dev)
{
	return 0;
}

static const struct dev_pm_ops fan_ops = {
	.suspend = fan_suspend,
	.resume = fan_resume,
};

static const struct platform_device_id fan_ids[] = {
	{ "fan1", 0 },
	{ "fan2", 0 },
	{ "fan3", 0 },
	{}
};
MODULE_DEVICE_TABLE(platform, fan_ids);

// With an id table the platform bus matches devices by the names in it, not by the driver name
// below.
static struct platform_driver fan_driver = {
	.probe = platform_driver_fan_probe,
	.remove = platform_driver_fan_remove,
	.id_table = fan_ids,
	.driver = {
		.name = "trel,pwm-fan",
		.pm = &fan_ops,
	},
};

static int __init fandrv_module_init(void)
{
	LOG_INFO("trel_fan_module_init! ");
	/* a failed registration shows as a failed load */
	return platform_driver_register(&fan_driver);
}

static void __exit fandrv_module_exit(void)
{
	LOG_INFO("trel_fan_module_exit! ");
	platform_driver_unregister(&fan_driver);
}

module_init(fandrv_module_init);
module_exit(fandrv_module_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("trel fan control driver");
