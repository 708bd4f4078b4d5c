// SPDX-License-Identifier: GPL-2.0
/*
 * 64 non-sleeping GPIO lines with edge interrupts, driven from debugfs:
 *   echo "<line> <level>" > /sys/kernel/debug/test_gpio/set
 *   echo "<line> <hz> <count>" > /sys/kernel/debug/test_gpio/pulse
 *   echo "<us> <line> <level> ..." > /sys/kernel/debug/test_gpio/script
 *   echo "<line>" > /sys/kernel/debug/test_gpio/arm
 * A level change fires the line's interrupt when its trigger matches;
 * "pulse" plays rising and falling edges on an hrtimer, "script" a list of
 * level changes each <us> after the one before; an armed line toggles once
 * just after its interrupt is next enabled. "out" lists the output changes,
 * "<ns> <line> <level>" each (writing to it empties it); "level" all levels.
 */
#include <linux/debugfs.h>
#include <linux/gpio/driver.h>
#include <linux/hrtimer.h>
#include <linux/irq.h>
#include <linux/module.h>
#include <linux/seq_file.h>
#include <linux/uaccess.h>
#include <linux/vmalloc.h>

// The bitmaps below hold one bit per line in a single unsigned long, so 64 is the limit with
// 64-bit longs. More lines would need real bitmap arrays.
#define LINES 64
// At 16 bytes an entry with padding this is 4 MiB, which is why the ring comes from vzalloc.
#define RING 262144
// Steps past the 64th in one script write are ignored.
#define STEPS 64

static struct gpio_chip chip;
static DEFINE_SPINLOCK(lock);
// Lines start masked, so no edge raises an interrupt until the irq core unmasks its line.
static unsigned long levels, outputs, masked = ~0UL;
static unsigned int trigger[LINES];
static struct change {
	s64 ns;
	u8 line, level;
} *ring;
// Counts the changes since the log was last emptied, not the entries held; it runs past RING and
// is reduced modulo RING for each access.
static unsigned int ring_n;
static struct dentry *dir;
static struct hrtimer pulse_timer, script_timer, arm_timer;
static unsigned int pulse_line, pulse_left;
static ktime_t pulse_half;
static struct {
	u32 us;
	u8 line, level;
} steps[STEPS];
static unsigned int step_n, step_at;
static unsigned long armed, armed_fire;

// Both drivers' outputs and the debugfs inputs pass through here. The lock covers the level, the
// log entry and the decision to fire, so they agree with each other. An edge on a masked line
// updates the level but is not kept for later, so unmasking does not replay it.
static void set_level(unsigned int line, int v, int from_output)
{
	unsigned long f;
	int was, fire;

	spin_lock_irqsave(&lock, f);
	was = test_bit(line, &levels);
	if (v)
		set_bit(line, &levels);
	else
		clear_bit(line, &levels);
	// Real changes alone are logged: driving 5 onto a line at 1 compares 1 with !!5 = 1 and adds
	// nothing.
	if (from_output && was != !!v) {
		ring[ring_n % RING].ns = ktime_get_ns();
		ring[ring_n % RING].line = line;
		ring[ring_n % RING].level = !!v;
		ring_n++;
	}
	fire = was != !!v && !test_bit(line, &masked) &&
	       (trigger[line] & (v ? IRQ_TYPE_EDGE_RISING : IRQ_TYPE_EDGE_FALLING));
	spin_unlock_irqrestore(&lock, f);
	// The handler runs after the lock is dropped, because it may set a line and come back into
	// set_level, which would deadlock on the same spinlock. Changes made by an output do not
	// interrupt.
	if (fire && !from_output)
		generic_handle_domain_irq_safe(chip.irq.domain, line);
}

static int tg_get(struct gpio_chip *gc, unsigned int line)
{
	return test_bit(line, &levels);
}

static void tg_set(struct gpio_chip *gc, unsigned int line, int v)
{
	set_level(line, v, 1);
}

static int tg_dir_in(struct gpio_chip *gc, unsigned int line)
{
	// The level stays as the output left it until something plays a new one.
	clear_bit(line, &outputs);
	return 0;
}

static int tg_dir_out(struct gpio_chip *gc, unsigned int line, int v)
{
	set_bit(line, &outputs);
	set_level(line, v, 1);
	return 0;
}

static int tg_get_dir(struct gpio_chip *gc, unsigned int line)
{
	return test_bit(line, &outputs) ? GPIO_LINE_DIRECTION_OUT :
					  GPIO_LINE_DIRECTION_IN;
}

static void tg_mask(struct irq_data *d)
{
	// An immutable irq_chip has to tell gpiolib itself when a line is disabled or enabled;
	// unmasking makes the two calls in the reverse order.
	set_bit(irqd_to_hwirq(d), &masked);
	gpiochip_disable_irq(&chip, irqd_to_hwirq(d));
}

static void tg_unmask(struct irq_data *d)
{
	gpiochip_enable_irq(&chip, irqd_to_hwirq(d));
	clear_bit(irqd_to_hwirq(d), &masked);
	/* the edge is played outside the irq core's locks */
	if (test_and_clear_bit(irqd_to_hwirq(d), &armed)) {
		// The request moves from armed to armed_fire, so it works once per write to "arm". All
		// lines share one timer: a second line unmasked within the 10 us restarts the wait, and
		// both then toggle together.
		set_bit(irqd_to_hwirq(d), &armed_fire);
		hrtimer_start(&arm_timer, ns_to_ktime(10000), HRTIMER_MODE_REL);
	}
}

static int tg_set_type(struct irq_data *d, unsigned int type)
{
	// Level triggers are reduced to 0 here, so a line set to one does not fire.
	trigger[irqd_to_hwirq(d)] = type & IRQ_TYPE_EDGE_BOTH;
	return 0;
}

static const struct irq_chip tg_irq = {
	.name = "test_gpio",
	.irq_mask = tg_mask,
	.irq_unmask = tg_unmask,
	.irq_set_type = tg_set_type,
	.flags = IRQCHIP_IMMUTABLE,
	GPIOCHIP_IRQ_RESOURCE_HELPERS,
};

// Each run toggles the line from its present level, so a train starts with a falling edge if the
// line is high.
static enum hrtimer_restart pulse_step(struct hrtimer *t)
{
	if (!pulse_left)
		return HRTIMER_NORESTART;
	set_level(pulse_line, !test_bit(pulse_line, &levels), 0);
	pulse_left--;
	// The next expiry is counted from the last planned one, so a late run does not shift the rest
	// of the train. Periods missed entirely are skipped in time, but pulse_left still plays every
	// edge.
	hrtimer_forward_now(t, pulse_half);
	return pulse_left ? HRTIMER_RESTART : HRTIMER_NORESTART;
}

static enum hrtimer_restart script_step(struct hrtimer *t)
{
	if (step_at >= step_n)
		return HRTIMER_NORESTART;
	set_level(steps[step_at].line, steps[step_at].level, 0);
	if (++step_at >= step_n)
		return HRTIMER_NORESTART;
	hrtimer_forward_now(t, ns_to_ktime(steps[step_at].us * 1000ULL));
	return HRTIMER_RESTART;
}

static enum hrtimer_restart arm_fire(struct hrtimer *t)
{
	unsigned int line;

	for (line = 0; line < LINES; line++)
		if (test_and_clear_bit(line, &armed_fire))
			set_level(line, !test_bit(line, &levels), 0);
	return HRTIMER_NORESTART;
}

static ssize_t script_write(struct file *f, const char __user *u, size_t n,
			    loff_t *off)
{
	char *buf, *p;
	unsigned int us, line, level, k = 0;
	int used;

	if (n > 4096)
		return -EINVAL;
	buf = memdup_user_nul(u, n);
	if (IS_ERR(buf))
		return PTR_ERR(buf);
	// The timer callback reads steps without a lock, so it must be stopped before they are
	// overwritten.
	hrtimer_cancel(&script_timer);
	// %n stores how many characters were consumed and is not counted in the result, so a full
	// triple gives 3 and p moves on by used. A line out of range ends the list but keeps the steps
	// before it.
	for (p = buf; k < STEPS &&
		      sscanf(p, "%u %u %u%n", &us, &line, &level, &used) == 3;
	     p += used) {
		if (line >= LINES)
			break;
		steps[k].us = us;
		steps[k].line = line;
		steps[k].level = !!level;
		k++;
	}
	kfree(buf);
	if (!k)
		return -EINVAL;
	step_n = k;
	step_at = 0;
	hrtimer_start(&script_timer, ns_to_ktime(steps[0].us * 1000ULL),
		      HRTIMER_MODE_REL);
	return n;
}

static const struct file_operations script_fops = {
	.write = script_write,
};

static ssize_t arm_write(struct file *f, const char __user *u, size_t n,
			 loff_t *off)
{
	unsigned int line;
	int r = kstrtouint_from_user(u, n, 10, &line);

	if (r)
		return r;
	if (line >= LINES)
		return -EINVAL;
	// Nothing toggles yet: tg_unmask picks the bit up, so a line already unmasked waits until it
	// is masked and unmasked again.
	set_bit(line, &armed);
	return n;
}

static const struct file_operations arm_fops = {
	.write = arm_write,
};

static ssize_t set_write(struct file *f, const char __user *u, size_t n,
			 loff_t *off)
{
	char buf[64];
	unsigned int line, a, b = 0;
	int k;

	if (n >= sizeof(buf) || copy_from_user(buf, u, n))
		return -EINVAL;
	buf[n] = 0;
	k = sscanf(buf, "%u %u %u", &line, &a, &b);
	if (k < 2 || line >= LINES)
		return -EINVAL;
	// "set" and "pulse" share this handler and are told apart by the first letter of the file
	// name, so renaming either one changes what it does.
	if (f->f_path.dentry->d_name.name[0] == 's') {
		set_level(line, a, 0);
	} else {
		/* a rising and a falling edge per period */
		if (k < 3 || !a)
			return -EINVAL;
		hrtimer_cancel(&pulse_timer);
		pulse_line = line;
		// For "40 1000 2501" this gives 5002 edges, spaced 500000000 / 1000 = 500000 ns apart.
		pulse_left = 2 * b;
		pulse_half = ns_to_ktime(500000000ULL / a);
		hrtimer_start(&pulse_timer, pulse_half, HRTIMER_MODE_REL);
	}
	return n;
}

static const struct file_operations set_fops = {
	.write = set_write,
};

static int out_show(struct seq_file *s, void *p)
{
	unsigned long f;
	unsigned int i, from;

	spin_lock_irqsave(&lock, f);
	// Once the ring has wrapped, the oldest entry kept is RING behind the count: with ring_n at
	// 262150 the listing starts at 6.
	from = ring_n > RING ? ring_n - RING : 0;
	for (i = from; i < ring_n; i++)
		seq_printf(s, "%lld %u %u\n", ring[i % RING].ns,
			   ring[i % RING].line, ring[i % RING].level);
	spin_unlock_irqrestore(&lock, f);
	return 0;
}

static int out_open(struct inode *inode, struct file *file)
{
	// Sizing the buffer up front at 32 bytes a line spares seq_file from growing it and formatting
	// the whole log again after each overflow.
	return single_open_size(file, out_show, inode->i_private,
				(ring_n < RING ? ring_n : RING) * 32 + PAGE_SIZE);
}

static ssize_t out_write(struct file *f, const char __user *u, size_t n,
			 loff_t *off)
{
	unsigned long fl;

	spin_lock_irqsave(&lock, fl);
	// Whatever is written, resetting the count is enough, since old entries are overwritten before
	// they can be listed.
	ring_n = 0;
	spin_unlock_irqrestore(&lock, fl);
	return n;
}

static const struct file_operations out_fops = {
	.open = out_open,
	.read = seq_read,
	.write = out_write,
	.llseek = seq_lseek,
	.release = single_release,
};

static int level_show(struct seq_file *s, void *p)
{
	unsigned int i;

	for (i = 0; i < LINES; i++)
		seq_printf(s, "%u %d %s\n", i, test_bit(i, &levels),
			   test_bit(i, &outputs) ? "out" : "in");
	return 0;
}
// Builds level_fops from level_show.
DEFINE_SHOW_ATTRIBUTE(level);

static int __init test_gpio_init(void)
{
	struct gpio_irq_chip *girq;
	int r;

	chip.label = "test_gpio";
	chip.owner = THIS_MODULE;
	chip.base = 0; /* the board data uses numbers 0 to 63 */
	chip.ngpio = LINES;
	chip.can_sleep = false;
	chip.get = tg_get;
	chip.set = tg_set;
	chip.direction_input = tg_dir_in;
	chip.direction_output = tg_dir_out;
	chip.get_direction = tg_get_dir;
	girq = &chip.irq;
	// The irq chip has to be attached before gpiochip_add_data, which creates the irq domain that
	// set_level fires through.
	gpio_irq_chip_set_chip(girq, &tg_irq);
	girq->handler = handle_simple_irq;
	girq->default_type = IRQ_TYPE_NONE;
	hrtimer_init(&pulse_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	pulse_timer.function = pulse_step;
	hrtimer_init(&script_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	script_timer.function = script_step;
	hrtimer_init(&arm_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	arm_timer.function = arm_fire;
	// The ring must exist before the chip is registered, because a driver may set an output from
	// then on.
	ring = vzalloc(sizeof(*ring) * RING);
	if (!ring)
		return -ENOMEM;
	r = gpiochip_add_data(&chip, NULL);
	if (r) {
		vfree(ring);
		return r;
	}
	dir = debugfs_create_dir("test_gpio", NULL);
	debugfs_create_file("set", 0200, dir, NULL, &set_fops);
	debugfs_create_file("pulse", 0200, dir, NULL, &set_fops);
	debugfs_create_file("script", 0200, dir, NULL, &script_fops);
	debugfs_create_file("arm", 0200, dir, NULL, &arm_fops);
	debugfs_create_file("out", 0600, dir, NULL, &out_fops);
	debugfs_create_file("level", 0400, dir, NULL, &level_fops);
	return 0;
}

static void __exit test_gpio_exit(void)
{
	hrtimer_cancel(&pulse_timer);
	hrtimer_cancel(&script_timer);
	hrtimer_cancel(&arm_timer);
	debugfs_remove_recursive(dir);
	// The chip goes before the ring is freed, as tg_set writes to the ring for as long as the chip
	// is registered.
	gpiochip_remove(&chip);
	vfree(ring);
}

module_init(test_gpio_init);
module_exit(test_gpio_exit);
MODULE_LICENSE("GPL");
