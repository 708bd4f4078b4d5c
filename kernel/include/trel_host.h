/* SPDX-License-Identifier: GPL-2.0 */
/*
 * What the logic files need of their surroundings: memory, user copies,
 * raw GPIO levels, interrupts, clock, sleeping, locks and wake-ups. The
 * kernel side is trel_host_kernel.h (one copy per module); the user-space
 * tests provide their own.
 */
#ifndef TREL_HOST_H
#define TREL_HOST_H

#include "trel_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* errno values, the same on every Linux architecture */
#define TREL_EIO 5
#define TREL_EAGAIN 11
#define TREL_ENOMEM 12
#define TREL_EFAULT 14
#define TREL_EBUSY 16
#define TREL_ENODEV 19
#define TREL_EINVAL 22
#define TREL_EPROBE_DEFER 517

#define TREL_POLLIN 0x0001
#define TREL_POLLRDNORM 0x0040

void *trel_zalloc(unsigned long size);
void trel_free(void *p);
void trel_memcpy(void *dst, const void *src, unsigned long n);
void trel_memset(void *dst, int c, unsigned long n);
int trel_snprintf(char *buf, unsigned long size, const char *fmt, ...)
	__attribute__((format(printf, 3, 4)));
/* both give the number of bytes not copied */
unsigned long trel_copy_from_user(void *to, const void *from, unsigned long n);
unsigned long trel_copy_to_user(void *to, const void *from, unsigned long n);

/* GPIO by number, raw levels */
int trel_gpio_request(int gpio, const char *label);
void trel_gpio_free(int gpio);
int trel_gpio_direction_input(int gpio);
int trel_gpio_direction_output_raw(int gpio, int value);
int trel_gpio_get_raw(int gpio);
void trel_gpio_set_raw(int gpio, int value);
int trel_gpio_to_irq(int gpio);
/* for interrupt context: lines that never sleep */
int trel_gpio_get_raw_atomic(int gpio);

/*
 * Threaded one-shot interrupt on both edges. The hook is the cookie: the
 * thread calls hook->fn(hook), so the owner embeds it and finds itself.
 */
struct trel_irq_hook {
	void (*fn)(struct trel_irq_hook *hook);
};
#define TREL_IRQ_NOAUTOEN 1 /* left disabled until trel_irq_enable */
int trel_irq_request(int irq, struct trel_irq_hook *hook, const char *name,
		     int flags);
void trel_irq_free(int irq, struct trel_irq_hook *hook);
/*
 * Hard-interrupt handler (no thread): fn runs in interrupt context with
 * the interrupt number and gives 1 when it handled it. One hook may serve
 * several interrupts.
 */
struct trel_hard_irq_hook {
	int (*fn)(struct trel_hard_irq_hook *hook, int irq);
};
#define TREL_IRQ_BOTH_EDGES 0
#define TREL_IRQ_RISING_ONESHOT 1
int trel_irq_request_hard(int irq, struct trel_hard_irq_hook *hook,
			  const char *name, int trigger);
void trel_irq_free_hard(int irq, struct trel_hard_irq_hook *hook);
void trel_irq_enable(int irq);
void trel_irq_disable(int irq);

s64 trel_mono_ns(void);
s64 trel_wall_ns(void);
void trel_msleep(unsigned int ms);
void trel_udelay(unsigned int us);

/* the kernel's atomic_t layout */
typedef struct {
	s32 counter;
} trel_atomic_t;
void trel_atomic_inc(trel_atomic_t *a);
s32 trel_atomic_read(trel_atomic_t *a);
void trel_atomic_sub(s32 n, trel_atomic_t *a);

/* lock and wait-queue objects belong to the glue; the logic holds pointers */
void trel_mutex_lock(void *mutex);
void trel_mutex_unlock(void *mutex);
void trel_spin_lock(void *lock);
void trel_spin_unlock(void *lock);
/* for locks interrupt handlers take too */
unsigned long trel_spin_lock_irqsave(void *lock);
void trel_spin_unlock_irqrestore(void *lock, unsigned long flags);
void trel_wake_up(void *queue);

#ifdef __cplusplus
}
#endif

#endif
