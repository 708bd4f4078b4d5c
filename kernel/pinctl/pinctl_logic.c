// SPDX-License-Identifier: GPL-2.0
/* The GPIO device's commands, edge filtering and event slot. */
#include "pinctl_logic.h"
#include "trel_log.h"

#define GPIO_DEBOUNCE_MS 20

static void gpio_irq(struct trel_irq_hook *hook);

void pinctl_setup(struct pinctl_prv *p, void *list_lock, void *slot_lock,
		  void *queue)
{
	p->list_lock = list_lock;
	p->slot_lock = slot_lock;
	p->queue = queue;
	p->pending = 0;
	p->lines = NULL;
}

static struct gpio_list_node *gpio_find(struct pinctl_prv *p, s32 gpio)
{
	struct gpio_list_node *n;

	for (n = p->lines; n; n = n->next)
		if (n->gpio == gpio)
			return n;
	return NULL;
}

static int is_gpio_configed(const struct gpio_list_node *n,
			    const struct gpio_config_rec *rec)
{
	if (n->dir != rec->dir) {
		LOG_INFO("dir diff! %d %d", n->dir, rec->dir);
		return 0;
	}
	if (n->intr_en != rec->intr_en) {
		LOG_INFO("intr_en diff! %d %d", n->intr_en, rec->intr_en);
		return 0;
	}
	if (n->trigger != rec->trigger) {
		LOG_INFO("trigger_mode diff! %d %d", n->trigger, rec->trigger);
		return 0;
	}
	if (n->value != rec->value) {
		LOG_INFO("val diff! %d %d", n->value, rec->value);
		return 0;
	}
	return 1;
}

static void gpio_free_all(struct pinctl_prv *p, struct gpio_list_node *n)
{
	struct gpio_list_node **pp;

	LOG_INFO("release gpio %d, irq %d", n->gpio, n->irq);
	if (n->intr_req) {
		LOG_INFO("stop intr!");
		/* waits for a running edge thread of the line */
		trel_irq_free(n->irq, &n->hook);
		n->intr_req = 0;
	}
	LOG_INFO("gpio_free!");
	trel_gpio_free(n->gpio);
	LOG_INFO("list_del!");
	for (pp = &p->lines; *pp; pp = &(*pp)->next)
		if (*pp == n) {
			*pp = n->next;
			break;
		}
}

static void gpio_discard(struct pinctl_prv *p, struct gpio_list_node *n)
{
	gpio_free_all(p, n);
	LOG_INFO("free my_list_tmp!");
	LOG_INFO("free my_list_tmp2!");
	trel_free(n);
}

static long gpio_config(struct pinctl_prv *p, void *arg)
{
	struct gpio_config_rec rec;
	struct gpio_list_node *n;

	if (trel_copy_from_user(&rec, arg, sizeof(rec))) {
		LOG_ERROR("copy_from_user fail !");
		return -TREL_ENOMEM;
	}
	/* the label is used as a string whatever the caller sent */
	rec.name[sizeof(rec.name) - 1] = 0;
	n = gpio_find(p, rec.gpio);
	if (n) {
		if (is_gpio_configed(n, &rec))
			return 0;
		gpio_discard(p, n);
	}
	n = trel_zalloc(sizeof(*n));
	if (!n) {
		LOG_ERROR("list_new kzalloc error!");
		return -TREL_ENOMEM;
	}
	n->hook.fn = gpio_irq;
	n->owner = p;
	trel_memcpy(n->name, rec.name, sizeof(n->name));
	if (trel_gpio_request(rec.gpio, n->name)) {
		LOG_ERROR("gpio request fail %d %s!", rec.gpio, n->name);
		goto err_free;
	}
	if (rec.dir == 0) {
		trel_gpio_direction_input(rec.gpio);
		n->last = trel_gpio_get_raw(rec.gpio);
		LOG_INFO("old val is %d", n->last);
	} else if (rec.dir == 1) {
		trel_gpio_direction_output_raw(rec.gpio, rec.value);
	} else {
		LOG_ERROR("gpio dir para error !");
		goto err_gpio;
	}
	n->gpio = rec.gpio;
	n->dir = rec.dir;
	n->intr_en = rec.intr_en;
	n->trigger = rec.trigger;
	n->value = rec.value;
	if (rec.intr_en == 1) {
		LOG_INFO("init irq");
		n->irq = trel_gpio_to_irq(rec.gpio);
		trel_snprintf(n->irq_name, sizeof(n->irq_name), "gpio%d-irq",
			      rec.gpio);
		if (n->irq < 0 ||
		    trel_irq_request(n->irq, &n->hook, n->irq_name, 0)) {
			LOG_ERROR("request_threaded_irq err");
			goto err_gpio;
		}
		LOG_DEBUG("request_threaded_irq success");
		n->intr_req = 1;
	}
	n->next = p->lines;
	p->lines = n;
	return 0;

err_gpio:
	trel_gpio_free(rec.gpio);
err_free:
	trel_free(n);
	LOG_ERROR("ERR handle!");
	return -TREL_EIO;
}

static long gpio_level(struct pinctl_prv *p, unsigned int cmd, void *arg)
{
	struct gpio_level_rec rec;
	struct gpio_list_node *n;

	if (trel_copy_from_user(&rec, arg, sizeof(rec))) {
		LOG_ERROR("copy_from_user fail !");
		goto err;
	}
	n = gpio_find(p, rec.gpio);
	if (!n) {
		LOG_ERROR("gpio not configed %d!", rec.gpio);
		goto err;
	}
	if (cmd == CMD_GPIO_SETVAL) {
		trel_gpio_set_raw(n->gpio, rec.level);
		return 0;
	}
	rec.level = trel_gpio_get_raw(n->gpio);
	if (trel_copy_to_user(arg, &rec, sizeof(rec))) {
		LOG_PLAIN("copy_to_user failed !\n");
		return -TREL_EFAULT;
	}
	return 0;
err:
	LOG_ERROR("ERR handle!");
	return -TREL_EIO;
}

static long gpio_deconfig(struct pinctl_prv *p, void *arg)
{
	struct gpio_level_rec rec;
	struct gpio_list_node *n;

	if (trel_copy_from_user(&rec, arg, sizeof(rec))) {
		LOG_ERROR("copy_from_user fail !");
		LOG_ERROR("ERR handle!");
		return -TREL_EIO;
	}
	n = gpio_find(p, rec.gpio);
	if (!n)
		return 0;
	LOG_INFO("gpio founded!");
	gpio_discard(p, n);
	return 0;
}

long pinctl_ioctl(struct pinctl_prv *p, unsigned int cmd, void *arg)
{
	long r;

	trel_mutex_lock(p->list_lock);
	switch (cmd) {
	case CMD_GPIO_CONFIG:
		r = gpio_config(p, arg);
		break;
	case CMD_GPIO_SETVAL:
	case CMD_GPIO_GETVAL:
		r = gpio_level(p, cmd, arg);
		break;
	case CMD_GPIO_DECONFIG:
		r = gpio_deconfig(p, arg);
		break;
	default:
		LOG_ERROR("cmd is error:[%#x]", cmd);
		r = 0;
		break;
	}
	trel_mutex_unlock(p->list_lock);
	return r;
}

/* the threaded part of a line's edge interrupt */
static void gpio_irq(struct trel_irq_hook *hook)
{
	struct gpio_list_node *n = (struct gpio_list_node *)hook;
	struct pinctl_prv *p = n->owner;
	int level;

	trel_msleep(GPIO_DEBOUNCE_MS);
	level = trel_gpio_get_raw(n->gpio);
	if (level < 0 || level == n->last)
		return;
	n->last = level;
	if (n->trigger == 3 || (n->trigger == 1 && level == 1) ||
	    (n->trigger == 2 && level == 0)) {
		trel_spin_lock(p->slot_lock);
		p->slot.gpio = n->gpio;
		p->slot.level = level;
		p->slot_seq++;
		p->pending = 1;
		trel_spin_unlock(p->slot_lock);
		trel_wake_up(p->queue);
	}
}

long pinctl_read(struct pinctl_prv *p, void *buf, unsigned long count)
{
	struct gpio_event_rec ev;
	u32 seq;

	if (!count)
		return -TREL_EINVAL;
	trel_spin_lock(p->slot_lock);
	if (!p->pending) {
		trel_spin_unlock(p->slot_lock);
		return 0;
	}
	/* the record is 80 bytes; a shorter read takes nothing */
	if (count < sizeof(ev)) {
		trel_spin_unlock(p->slot_lock);
		return -TREL_EINVAL;
	}
	ev = p->slot;
	seq = p->slot_seq;
	trel_spin_unlock(p->slot_lock);
	if (trel_copy_to_user(buf, &ev, sizeof(ev)))
		return -TREL_EFAULT;
	trel_spin_lock(p->slot_lock);
	if (p->slot_seq == seq)
		p->pending = 0;
	trel_spin_unlock(p->slot_lock);
	return sizeof(ev);
}

unsigned int pinctl_poll_mask(struct pinctl_prv *p)
{
	return p->pending ? TREL_POLLIN | TREL_POLLRDNORM : 0;
}

void pinctl_release_all(struct pinctl_prv *p)
{
	trel_mutex_lock(p->list_lock);
	while (p->lines)
		gpio_discard(p, p->lines);
	trel_mutex_unlock(p->list_lock);
}
