/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Kernel side of trel_host.h. Each module's glue includes this once, so
 * every module carries its own copy and depends on no other module for it.
 */
#ifndef TREL_HOST_KERNEL_H
#define TREL_HOST_KERNEL_H

#include <linux/delay.h>
#include <linux/gpio.h>
#include <linux/gpio/consumer.h>
#include <linux/interrupt.h>
#include <linux/irq.h>
#include <linux/kernel.h>
#include <linux/mutex.h>
#include <linux/atomic.h>
#include <linux/printk.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/timekeeping.h>
#include <linux/uaccess.h>
#include <linux/wait.h>

#include "trel_host.h"
#include "trel_log.h"

/* Implements the host functions declared for the logic files as thin wrappers over kernel calls.
   The functions are not static, so a second source file of the same module including this would
   define them twice. GPIO numbers are turned into descriptors on each call, and interrupt hooks
   travel as the cookie that the two local handlers turn back into a call to fn. Locks and wait
   queues arrive as void pointers, so the compiler cannot check that the right kind is passed. */
int trel_printk(const char *fmt, ...)
{
	va_list args;
	int r;

	va_start(args, fmt);
	r = vprintk(fmt, args);
	va_end(args);
	return r;
}

const char *trel_basename(const char *path)
{
	/* The result points into path; nothing is allocated. */
	return kbasename(path);
}

void *trel_zalloc(unsigned long size)
{
	/* GFP_KERNEL may sleep, so this is not for interrupt handlers or code holding a spinlock. The
	   result is NULL when memory runs out. */
	return kzalloc(size, GFP_KERNEL);
}

void trel_free(void *p)
{
	kfree(p);
}

void trel_memcpy(void *dst, const void *src, unsigned long n)
{
	memcpy(dst, src, n);
}

void trel_memset(void *dst, int c, unsigned long n)
{
	memset(dst, c, n);
}

int trel_snprintf(char *buf, unsigned long size, const char *fmt, ...)
{
	va_list args;
	int r;

	va_start(args, fmt);
	/* Returns the length the full text needs, not what was stored: 40 characters into a 32-byte
	   buffer store 31 and a terminator, and return 40. */
	r = vsnprintf(buf, size, fmt, args);
	va_end(args);
	return r;
}

unsigned long trel_copy_from_user(void *to, const void *from, unsigned long n)
{
	return copy_from_user(to, (const void __user *)from, n);
}

unsigned long trel_copy_to_user(void *to, const void *from, unsigned long n)
{
	return copy_to_user((void __user *)to, from, n);
}

int trel_gpio_request(int gpio, const char *label)
{
	return gpio_request(gpio, label);
}

void trel_gpio_free(int gpio)
{
	gpio_free(gpio);
}

int trel_gpio_direction_input(int gpio)
{
	return gpiod_direction_input(gpio_to_desc(gpio));
}

int trel_gpio_direction_output_raw(int gpio, int value)
{
	/* Raw means the value is the physical level; an active-low setting of the line is ignored. */
	return gpiod_direction_output_raw(gpio_to_desc(gpio), value);
}

int trel_gpio_get_raw(int gpio)
{
	return gpiod_get_raw_value_cansleep(gpio_to_desc(gpio));
}

void trel_gpio_set_raw(int gpio, int value)
{
	gpiod_set_raw_value_cansleep(gpio_to_desc(gpio), value);
}

int trel_gpio_to_irq(int gpio)
{
	return gpiod_to_irq(gpio_to_desc(gpio));
}

int trel_gpio_get_raw_atomic(int gpio)
{
	return gpiod_get_raw_value(gpio_to_desc(gpio));
}

static irqreturn_t trel_irq_hard(int irq, void *cookie)
{
	struct trel_hard_irq_hook *hook = cookie;

	/* IRQ_NONE tells the kernel the interrupt was not ours, which feeds its detection of stuck
	   interrupts. */
	return hook->fn(hook, irq) ? IRQ_HANDLED : IRQ_NONE;
}

int trel_irq_request_hard(int irq, struct trel_hard_irq_hook *hook,
			  const char *name, int trigger)
{
	unsigned long flags = trigger == TREL_IRQ_RISING_ONESHOT ?
				      IRQF_TRIGGER_RISING | IRQF_ONESHOT :
				      IRQF_TRIGGER_RISING | IRQF_TRIGGER_FALLING;

	return request_threaded_irq(irq, trel_irq_hard, NULL, flags, name, hook);
}

void trel_irq_free_hard(int irq, struct trel_hard_irq_hook *hook)
{
	/* The hook must be the one given at request time. free_irq waits for a running handler, so the
	   owner may free the hook afterwards, but must not call this from the handler. */
	free_irq(irq, hook);
}

static irqreturn_t trel_irq_thread(int irq, void *cookie)
{
	struct trel_irq_hook *hook = cookie;

	hook->fn(hook);
	return IRQ_HANDLED;
}

int trel_irq_request(int irq, struct trel_irq_hook *hook, const char *name,
		     int flags)
{
	/* set before the request, so no edge can come before the first enable */
	if (flags & TREL_IRQ_NOAUTOEN)
		irq_set_status_flags(irq, IRQ_NOAUTOEN);
	/* Without a primary handler the kernel asks for IRQF_ONESHOT, which keeps the line masked
	   until the thread is done. The thread may sleep. */
	return request_threaded_irq(irq, NULL, trel_irq_thread,
				    IRQF_TRIGGER_RISING | IRQF_TRIGGER_FALLING |
					    IRQF_ONESHOT,
				    name, hook);
}

void trel_irq_free(int irq, struct trel_irq_hook *hook)
{
	free_irq(irq, hook);
	/* Cleared only after the free, so a later user of this interrupt gets it enabled on request
	   again. */
	irq_clear_status_flags(irq, IRQ_NOAUTOEN);
}

void trel_irq_enable(int irq)
{
	enable_irq(irq);
}

void trel_irq_disable(int irq)
{
	/* Waits for a running handler to finish, so calling it from that handler would deadlock. */
	disable_irq(irq);
}

s64 trel_mono_ns(void)
{
	/* Does not jump when the clock is set, so it suits measuring intervals; the wall time below
	   can step either way. */
	return ktime_get_ns();
}

s64 trel_wall_ns(void)
{
	return ktime_get_real_ns();
}

void trel_msleep(unsigned int ms)
{
	msleep(ms);
}

void trel_udelay(unsigned int us)
{
	/* Busy-waits, so it works where sleeping is forbidden, but only for short delays. */
	udelay(us);
}

void trel_atomic_inc(trel_atomic_t *a)
{
	/* The casts need both types to have the same layout; the build stops if their sizes differ. */
	BUILD_BUG_ON(sizeof(atomic_t) != sizeof(trel_atomic_t));
	atomic_inc((atomic_t *)a);
}

s32 trel_atomic_read(trel_atomic_t *a)
{
	return atomic_read((atomic_t *)a);
}

void trel_atomic_sub(s32 n, trel_atomic_t *a)
{
	atomic_sub(n, (atomic_t *)a);
}

void trel_mutex_lock(void *mutex)
{
	mutex_lock(mutex);
}

void trel_mutex_unlock(void *mutex)
{
	mutex_unlock(mutex);
}

void trel_spin_lock(void *lock)
{
	spin_lock(lock);
}

void trel_spin_unlock(void *lock)
{
	spin_unlock(lock);
}

unsigned long trel_spin_lock_irqsave(void *lock)
{
	unsigned long flags;

	/* The macro writes the saved interrupt state into flags; the caller must hand that same value
	   to the matching unlock. */
	spin_lock_irqsave((spinlock_t *)lock, flags);
	return flags;
}

void trel_spin_unlock_irqrestore(void *lock, unsigned long flags)
{
	spin_unlock_irqrestore((spinlock_t *)lock, flags);
}

void trel_wake_up(void *queue)
{
	/* Wakes interruptible sleepers only. They check their condition again, so it must be set
	   before this call. */
	wake_up_interruptible((wait_queue_head_t *)queue);
}

#endif
