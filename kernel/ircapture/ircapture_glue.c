// SPDX-License-Identifier: GPL-2.0
/*
 * ircapture: the platform driver "trel,irsample" and its misc devices. An
 * instance is reference-counted: the board library keeps its nodes open,
 * so removal marks it gone and the last release frees it.
 */
#include <linux/fs.h>
#include <linux/kthread.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/platform_device.h>
#include <linux/poll.h>

#include "trel_host_kernel.h"
#include "trel_instance.h"
#include "ircapture_logic.h"

struct ircapture_dev {
	struct trel_instance in;
	struct miscdevice misc;
	char misc_name[32];
	wait_queue_head_t queue;
	struct task_struct *task;
	struct ircapture_prv ir;
};

static void ircapture_free(struct trel_instance *in)
{
	kfree(container_of(in, struct ircapture_dev, in));
}

static int irsample_task(void *data)
{
	struct ircapture_dev *d = data;

	LOG_INFO("ir_task is runuing %d...", d->ir.isb.marker);
	while (!kthread_should_stop()) {
		msleep(IRSAMPLE_TICK_MS);
		irsample_tick(d->ir.ctx);
	}
	return 0;
}

static int irsample_open(struct inode *inode, struct file *file)
{
	struct ircapture_dev *d =
		container_of(file->private_data, struct ircapture_dev, misc);

	LOG_INFO("irsample_open");
	trel_instance_get(&d->in);
	file->private_data = d;
	return 0;
}

static int irsample_release(struct inode *inode, struct file *file)
{
	struct ircapture_dev *d = file->private_data;

	LOG_INFO("irsample_release");
	trel_instance_put(&d->in);
	return 0;
}

static ssize_t irsample_read(struct file *file, char __user *buf, size_t size,
			     loff_t *off)
{
	struct ircapture_dev *d = file->private_data;
	long r;

	if (!d) {
		LOG_ERROR("ir have NULL");
		return -ENOMEM;
	}
	r = trel_instance_enter(&d->in);
	if (r)
		return r;
	r = ircapture_read(&d->ir, (void __force *)buf, size);
	trel_instance_leave(&d->in);
	return r;
}

static __poll_t irsample_poll(struct file *file, poll_table *wait)
{
	struct ircapture_dev *d = file->private_data;

	poll_wait(file, &d->queue, wait);
	if (trel_instance_gone(&d->in))
		return EPOLLERR | EPOLLHUP;
	return ircapture_poll_mask(&d->ir) ? EPOLLIN | EPOLLRDNORM : 0;
}

static long irsample_ioctl(struct file *file, unsigned int cmd,
			   unsigned long arg)
{
	struct ircapture_dev *d = file->private_data;
	long r;

	if (!d) {
		LOG_ERROR("ir have NULL");
		return -ENOMEM;
	}
	r = trel_instance_enter(&d->in);
	if (r)
		return r;
	r = ircapture_ioctl(&d->ir, cmd, (void *)arg);
	trel_instance_leave(&d->in);
	return r;
}

static const struct file_operations irsample_fops = {
	.owner = THIS_MODULE,
	.open = irsample_open,
	.release = irsample_release,
	.read = irsample_read,
	.poll = irsample_poll,
	.unlocked_ioctl = irsample_ioctl,
};

static void ircapture_stop(struct ircapture_dev *d)
{
	if (d->task)
		kthread_stop(d->task);
	d->task = NULL;
	if (d->ir.ctx)
		gpio_sample_release(d->ir.ctx);
	d->ir.ctx = NULL;
}

static int platform_driver_irsample_probe(struct platform_device *pdev)
{
	struct irsample_platform_data *pd;
	struct ircapture_dev *d;
	int r;

	BUILD_BUG_ON(CMD_IRSAMPLE_CTL != _IOW('I', 33, void *));
	BUILD_BUG_ON(CMD_IRSAMPLE_SET_PARA != _IOW('I', 34, void *));
	LOG_INFO("probe start! ");
	d = kzalloc(sizeof(*d), GFP_KERNEL);
	if (!d)
		return -ENOMEM;
	trel_instance_init(&d->in, ircapture_free);
	init_waitqueue_head(&d->queue);
	LOG_INFO("get plat data");
	pd = dev_get_platdata(&pdev->dev);
	if (!pd) {
		LOG_ERROR("irsample_platform_data is NULL");
		kfree(d);
		return -ENOMEM;
	}
	r = ircapture_setup(&d->ir, pd, pdev->id, &d->queue);
	if (r) {
		kfree(d);
		return r;
	}
	if (d->ir.ctx) {
		LOG_INFO("kthread_create and run");
		d->task = kthread_run(irsample_task, d, "%s", d->ir.ctx->task_name);
		if (IS_ERR(d->task)) {
			d->task = NULL;
			LOG_ERROR("ir_task thread create fail！.");
			LOG_ERROR("gpio_sample_init fail");
			ircapture_stop(d);
			kfree(d);
			return -ENOMEM;
		}
		LOG_INFO("gpio_sample_init over");
	}

	LOG_INFO("register miscdev");
	LOG_DEBUG("p_dev->id = %d", pdev->id);
	snprintf(d->misc_name, sizeof(d->misc_name), "irsample%d", pdev->id);
	d->misc.minor = MISC_DYNAMIC_MINOR;
	d->misc.name = d->misc_name;
	d->misc.fops = &irsample_fops;
	platform_set_drvdata(pdev, d);
	if (misc_register(&d->misc)) {
		LOG_ERROR("%s: Can't register misc device", d->misc_name);
		ircapture_stop(d);
		kfree(d);
		return -EBUSY;
	}
	return 0;
}

static int platform_driver_irsample_remove(struct platform_device *pdev)
{
	struct ircapture_dev *d = platform_get_drvdata(pdev);

	misc_deregister(&d->misc);
	trel_instance_kill(&d->in);
	ircapture_stop(d);
	trel_instance_leave(&d->in);
	wake_up_interruptible(&d->queue);
	trel_instance_put(&d->in);
	return 0;
}

static struct platform_driver irsample_driver = {
	.probe = platform_driver_irsample_probe,
	.remove = platform_driver_irsample_remove,
	.driver = {
		.name = "trel,irsample",
	},
};

static int __init irsample_module_init(void)
{
	LOG_INFO("irsample_module_init! ");
	/* a failed registration shows as a failed load */
	return platform_driver_register(&irsample_driver);
}

static void __exit irsample_module_exit(void)
{
	LOG_INFO("irsample_module_exit! ");
	platform_driver_unregister(&irsample_driver);
}

module_init(irsample_module_init);
module_exit(irsample_module_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Infrared capture from GPIO edges");
