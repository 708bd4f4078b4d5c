// SPDX-License-Identifier: GPL-2.0
/* pinctl: GPIO lines for user space through the misc device "/dev/drvgpio". */
#include <linux/fs.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/poll.h>

#include "trel_host_kernel.h"
#include "pinctl_logic.h"

struct pinctl_dev {
	struct miscdevice misc;
	wait_queue_head_t gpio_queue;
	struct mutex list_lock;
	spinlock_t slot_lock;
	struct pinctl_prv prv;
};

static struct pinctl_dev *pinctl_prv_g;

static int gpio_open(struct inode *inode, struct file *file)
{
	return 0;
}

static int gpio_release(struct inode *inode, struct file *file)
{
	return 0;
}

static ssize_t gpio_read(struct file *file, char __user *buf, size_t count,
			 loff_t *off)
{
	return pinctl_read(&pinctl_prv_g->prv, (void __force *)buf, count);
}

static __poll_t gpio_poll(struct file *file, poll_table *wait)
{
	poll_wait(file, &pinctl_prv_g->gpio_queue, wait);
	return pinctl_poll_mask(&pinctl_prv_g->prv) ? EPOLLIN | EPOLLRDNORM : 0;
}

static long gpio_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	return pinctl_ioctl(&pinctl_prv_g->prv, cmd, (void *)arg);
}

static const struct file_operations gpio_fops = {
	.owner = THIS_MODULE,
	.open = gpio_open,
	.release = gpio_release,
	.read = gpio_read,
	.poll = gpio_poll,
	.unlocked_ioctl = gpio_ioctl,
};

static int __init gpio_module_init(void)
{
	struct pinctl_dev *d;

	BUILD_BUG_ON(sizeof(struct gpio_config_rec) != 52);
	BUILD_BUG_ON(sizeof(struct gpio_event_rec) != 80);
	BUILD_BUG_ON(CMD_GPIO_CONFIG != _IOW('g', 33, void *));
	BUILD_BUG_ON(CMD_GPIO_GETVAL != _IOWR('g', 35, void *));
	d = kzalloc(sizeof(*d), GFP_KERNEL);
	if (!d)
		return -ENOMEM;
	LOG_INFO("gpio_module_init");
	/* everything a file operation reaches is ready before the node exists */
	init_waitqueue_head(&d->gpio_queue);
	mutex_init(&d->list_lock);
	spin_lock_init(&d->slot_lock);
	pinctl_setup(&d->prv, &d->list_lock, &d->slot_lock, &d->gpio_queue);
	pinctl_prv_g = d;
	d->misc.minor = MISC_DYNAMIC_MINOR;
	d->misc.name = "drvgpio";
	d->misc.fops = &gpio_fops;
	LOG_INFO("register misc device");
	if (misc_register(&d->misc)) {
		LOG_ERROR("%s: Can't register misc device", d->misc.name);
		pinctl_prv_g = NULL;
		kfree(d);
		return -EBUSY;
	}
	return 0;
}

static void __exit gpio_module_exit(void)
{
	LOG_INFO("gpio_module_exit! ");
	pinctl_release_all(&pinctl_prv_g->prv);
	misc_deregister(&pinctl_prv_g->misc);
	kfree(pinctl_prv_g);
	pinctl_prv_g = NULL;
}

module_init(gpio_module_init);
module_exit(gpio_module_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("GPIO lines by number through /dev/drvgpio");
