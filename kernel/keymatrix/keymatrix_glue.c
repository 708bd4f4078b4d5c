// SPDX-License-Identifier: GPL-2.0
/*
 * keymatrix: the platform driver "keypad" and "/dev/keypad". The instance
 * is reference-counted: the board library keeps the node open, so removal
 * marks it gone and the last release frees it.
 */
#include <linux/fs.h>
#include <linux/kthread.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/platform_device.h>
#include <linux/poll.h>
#include <linux/pwm.h>

#include "trel_host_kernel.h"
#include "trel_instance.h"
#include "keymatrix_logic.h"

// Ties the keypad logic to the kernel: one allocation holds the logic state, its locks, wait queue
// and threads, the device node and a reference count. Probe points the logic state at the locks,
// lets keypad_probe start the hardware, and registers the node last. File operations recover the
// allocation from private_data, and read and ioctl enter the instance around each call into the
// logic. The keypad_host_ functions go the other way, serving the logic with threads and PWM
// calls. Removal closes the node, marks the instance gone, stops the logic and drops the probe's
// reference.
struct keypad_drv_data {
	struct trel_instance in;
	struct miscdevice misc;
	wait_queue_head_t st_wait_quen;
	spinlock_t st_buff_lock;
	struct mutex group_lock;
	struct mutex mutex;
	struct task_struct *scan_task;
	struct task_struct *blink_task;
	struct keypad_prv kp;
};

static struct keypad_drv_data *gp_keypad_drv_data;

// Runs when the last reference goes, which may be in a file's release long after the device was
// removed.
static void keypad_free(struct trel_instance *in)
{
	kfree(container_of(in, struct keypad_drv_data, in));
}

static int thread_scan_key(void *data)
{
	struct keypad_drv_data *d = data;

	KMX_INFO("thread key scan run");
	while (!kthread_should_stop()) {
		// The sleep comes first, so the first pass runs scan_ms after the start, and stopping
		// waits for a sleep already begun.
		msleep(d->kp.scan_ms);
		keypad_scan_pass(&d->kp);
	}
	return 0;
}

static int led_blink_proc(void *data)
{
	struct keypad_drv_data *d = data;

	while (!kthread_should_stop()) {
		keypad_led_blink_tick(&d->kp);
		msleep(d->kp.blink_ms);
	}
	return 0;
}

int keypad_host_thread_start(struct keypad_prv *kp, int which)
{
	// Valid only for a keypad_prv embedded in keypad_drv_data.
	struct keypad_drv_data *d = container_of(kp, struct keypad_drv_data, kp);
	struct task_struct *t;

	if (which == KEYPAD_THREAD_SCAN)
		t = kthread_run(thread_scan_key, d, "keyscan_task");
	else
		t = kthread_run(led_blink_proc, d, "5043_led_blink_task");
	if (IS_ERR(t))
		return PTR_ERR(t);
	// Stored only after success, so a later stop finds NULL or a real task, never an error
	// pointer.
	if (which == KEYPAD_THREAD_SCAN)
		d->scan_task = t;
	else
		d->blink_task = t;
	return 0;
}

void keypad_host_thread_stop(struct keypad_prv *kp, int which)
{
	struct keypad_drv_data *d = container_of(kp, struct keypad_drv_data, kp);
	struct task_struct **t =
		which == KEYPAD_THREAD_SCAN ? &d->scan_task : &d->blink_task;

	// kthread_stop returns once the thread has ended, so the caller may then free what the thread
	// used. Clearing the pointer makes a second stop do nothing.
	if (*t)
		kthread_stop(*t);
	*t = NULL;
}

struct pwm_device *keypad_host_pwm_request(u32 num, const char *label)
{
	struct pwm_device *pwm = pwm_request(num, label);

	// The logic tests for NULL, so the error pointer is turned into one here.
	return IS_ERR(pwm) ? NULL : pwm;
}

// Period and duty are nanoseconds, as in struct pwm_state.
void keypad_host_pwm_state(struct pwm_device *pwm, u64 *period, u64 *duty,
			   int *enabled)
{
	struct pwm_state st;

	pwm_get_state(pwm, &st);
	*period = st.period;
	*duty = st.duty_cycle;
	*enabled = st.enabled;
}

int keypad_host_pwm_apply(struct pwm_device *pwm, u64 period, u64 duty,
			  int enabled)
{
	struct pwm_state st;

	/* the polarity stays as the PWM has it */
	pwm_get_state(pwm, &st);
	st.period = period;
	st.duty_cycle = duty;
	st.enabled = enabled;
	return pwm_apply_state(pwm, &st);
}

void keypad_host_pwm_free(struct pwm_device *pwm)
{
	pwm_free(pwm);
}

static int keypad_open_fop(struct inode *inode, struct file *file)
{
	// The misc core leaves the miscdevice in private_data on open; it is replaced below so the
	// other operations get the allocation directly.
	struct keypad_drv_data *d =
		container_of(file->private_data, struct keypad_drv_data, misc);

	trel_instance_get(&d->in);
	file->private_data = d;
	// Empties the one shared ring, so events still waiting for other open files are discarded too.
	keypad_open(&d->kp);
	return 0;
}

static int keypad_release(struct inode *inode, struct file *file)
{
	struct keypad_drv_data *d = file->private_data;

	KMX_INFO("keypad_release");
	// This may free the allocation, so nothing may touch d afterwards.
	trel_instance_put(&d->in);
	return 0;
}

static ssize_t keypad_read_fop(struct file *file, char __user *buf,
			       size_t count, loff_t *off)
{
	struct keypad_drv_data *d = file->private_data;
	long r = trel_instance_enter(&d->in);

	if (r)
		return r;
	// The pointer stays a user address: keypad_read reaches it only through trel_copy_to_user.
	r = keypad_read(&d->kp, (void __force *)buf, count);
	trel_instance_leave(&d->in);
	return r;
}

static __poll_t keypad_poll(struct file *file, poll_table *wait)
{
	struct keypad_drv_data *d = file->private_data;

	if (trel_instance_gone(&d->in))
		return EPOLLERR | EPOLLHUP;
	if (keypad_poll_mask(&d->kp))
		return EPOLLIN | EPOLLRDNORM;
	// The state is checked again after queueing, so an event or a removal that falls between the
	// first check and this line is not slept through.
	poll_wait(file, &d->st_wait_quen, wait);
	if (trel_instance_gone(&d->in))
		return EPOLLERR | EPOLLHUP;
	return keypad_poll_mask(&d->kp) ? EPOLLIN | EPOLLRDNORM : 0;
}

static long keypad_ioctl_fop(struct file *file, unsigned int cmd,
			     unsigned long arg)
{
	struct keypad_drv_data *d = file->private_data;
	long r = trel_instance_enter(&d->in);

	if (r)
		return r;
	r = keypad_ioctl(&d->kp, cmd, (void *)arg);
	trel_instance_leave(&d->in);
	return r;
}

static const struct file_operations st_keypad_fops = {
	.owner = THIS_MODULE,
	.open = keypad_open_fop,
	.release = keypad_release,
	.read = keypad_read_fop,
	.poll = keypad_poll,
	.unlocked_ioctl = keypad_ioctl_fop,
};

static int platform_driver_keypad_probe(struct platform_device *pdev)
{
	struct keypad_platform_data *pd = dev_get_platdata(&pdev->dev);
	struct keypad_drv_data *d;
	int r;

	// These pin the layout shared with user space. _IOW encodes the size of a pointer, so the
	// command numbers also fix the pointer width.
	BUILD_BUG_ON(CMD_KEYPAD_LED_CTL != _IOW('L', 33, void *));
	BUILD_BUG_ON(CMD_KEYPAD_COMBINE_SET != _IOW('L', 34, void *));
	BUILD_BUG_ON(sizeof(key_code_t) != 8);
	BUILD_BUG_ON(sizeof(struct keyled_cmd) != 32);
	BUILD_BUG_ON(sizeof(struct all_combine_keys_cfg) != 388);
	BUILD_BUG_ON(sizeof(struct keypad_key_cfg) != 24);
	BUILD_BUG_ON(sizeof(struct keypad_knob_cfg) != 6);
	if (!pd) {
		LOG_PLAIN("p_keypad_platform_data is NULL!!!! \n");
		return -1;
	}
	KMX_INFO("key_probe start! ");
	// The zeroing matters: the logic takes its taken and running flags, slots and task pointers as
	// clear at the start.
	d = kzalloc(sizeof(*d), GFP_KERNEL);
	if (!d) {
		KMX_ERR("gp_keypad_drv_data devm_kzalloc error! ");
		return -2;
	}
	trel_instance_init(&d->in, keypad_free);
	init_waitqueue_head(&d->st_wait_quen);
	spin_lock_init(&d->st_buff_lock);
	mutex_init(&d->group_lock);
	mutex_init(&d->mutex);
	// Must be set before keypad_probe, whose interrupts and threads can use the locks before it
	// returns.
	d->kp.st_wait_quen = &d->st_wait_quen;
	d->kp.st_buff_lock = &d->st_buff_lock;
	d->kp.group_lock = &d->group_lock;
	d->kp.mutex = &d->mutex;
	gp_keypad_drv_data = d;
	r = keypad_probe(&d->kp, pd);
	if (r) {
		gp_keypad_drv_data = NULL;
		kfree(d);
		return r;
	}
	d->misc.minor = MISC_DYNAMIC_MINOR;
	d->misc.name = "keypad";
	d->misc.fops = &st_keypad_fops;
	platform_set_drvdata(pdev, d);
	// Last, because the node can be opened before this call even returns.
	if (misc_register(&d->misc)) {
		KMX_ERR("%s: Can't register misc device", d->misc.name);
		keypad_remove(&d->kp);
		gp_keypad_drv_data = NULL;
		kfree(d);
		return -7;
	}
	KMX_INFO("key_probe over ");
	return 0;
}

static int platform_driver_keypad_remove(struct platform_device *pdev)
{
	struct keypad_drv_data *d = platform_get_drvdata(pdev);

	misc_deregister(&d->misc);
	KMX_INFO("misc_deregister succeed");
	/* no file operation or LED command runs past this */
	trel_instance_kill(&d->in);
	// The empty lock and unlock wait for whoever holds the LED mutex to finish.
	mutex_lock(&d->mutex);
	mutex_unlock(&d->mutex);
	// After the instance is marked gone, so a woken poller sees that and reports EPOLLERR and
	// EPOLLHUP.
	wake_up_interruptible(&d->st_wait_quen);
	keypad_remove(&d->kp);
	trel_instance_leave(&d->in);
	gp_keypad_drv_data = NULL;
	// Open files hold their own references, so the memory outlives this call while one remains.
	trel_instance_put(&d->in);
	return 0;
}

static struct platform_driver gst_keypad_driver = {
	.probe = platform_driver_keypad_probe,
	.remove = platform_driver_keypad_remove,
	.driver = {
		.name = "keypad",
	},
};

static int __init keypad_module_init(void)
{
	KMX_INFO("keypad_module_init! ");
	/* a failed registration shows as a failed load */
	return platform_driver_register(&gst_keypad_driver);
}

static void __exit keypad_module_exit(void)
{
	KMX_INFO("keypad_module_exit! ");
	platform_driver_unregister(&gst_keypad_driver);
}

module_init(keypad_module_init);
module_exit(keypad_module_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Front-panel keypad, knobs and key LEDs");
