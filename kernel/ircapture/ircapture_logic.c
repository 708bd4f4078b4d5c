// SPDX-License-Identifier: GPL-2.0
/* Infrared capture: edge timing, the capture watchdog, start, stop, read. */
#include "ircapture_logic.h"
#include "trel_log.h"

static void irsample_irq(struct trel_irq_hook *hook);

int ircapture_setup(struct ircapture_prv *p,
		    const struct irsample_platform_data *pd, int id, void *queue)
{
	struct gpio_sample_info info;

	p->isb.marker = 55;
	p->type = pd->type;
	p->isb.irsample_queue = queue;
	if (p->type == 1)
		return 0;
	if (p->type != 0) {
		LOG_ERROR("unknow ir sample type");
		return -TREL_ENOMEM;
	}
	info.gpio = pd->gpio;
	info.timeout = pd->timeout_ms;
	info.max_count = pd->max_count;
	info.first_level = pd->first_level;
	info.id = (u8)id;
	p->ctx = gpio_sample_init(&info, &p->isb);
	if (!p->ctx) {
		LOG_ERROR("gpio_sample_init fail");
		return -TREL_ENOMEM;
	}
	return 0;
}

struct gpio_sample_ctx *gpio_sample_init(const struct gpio_sample_info *info,
					 struct ir_sample_buffer *isb)
{
	struct gpio_sample_ctx *ctx;

	LOG_INFO("gpio_sample_init start! ");
	if (!info) {
		LOG_ERROR("gpio_sample_info is NULL! ");
		return NULL;
	}
	if (!isb) {
		LOG_ERROR("ir_sample_buffer is NULL! ");
		return NULL;
	}
	ctx = trel_zalloc(sizeof(*ctx));
	if (!ctx)
		return NULL;
	ctx->hook.fn = irsample_irq;
	ctx->isb = isb;
	ctx->irq = -1;
	LOG_INFO("init dog");
	ctx->timeout = info->timeout;
	ctx->reload = info->timeout / IRSAMPLE_TICK_MS;
	ctx->countdown = 0;
	ctx->gpio = info->gpio;
	/* past 8191 an edge would write beyond the buffer */
	ctx->max_count = info->max_count > IRSAMPLE_MAX_COUNT ?
				 IRSAMPLE_MAX_COUNT :
				 info->max_count;
	ctx->first_level = info->first_level;
	trel_snprintf(ctx->gpio_label, sizeof(ctx->gpio_label),
		      "irsample_gpio%d", info->id);
	trel_snprintf(ctx->irq_name, sizeof(ctx->irq_name), "irsample_irq%d",
		      info->id);
	trel_snprintf(ctx->task_name, sizeof(ctx->task_name),
		      "irsample_task%d", info->id);

	LOG_INFO("request gpio and irq");
	if (ctx->gpio >= 0) {
		if (trel_gpio_request(ctx->gpio, ctx->gpio_label)) {
			LOG_ERROR("ir_in pin is exist, but req fail!");
			goto err_ctx;
		}
		trel_gpio_direction_input(ctx->gpio);
		ctx->irq = trel_gpio_to_irq(ctx->gpio);
		/*
		 * Requested disabled: an edge before the first start would
		 * otherwise begin a record the watchdog hands out as a capture.
		 */
		if (ctx->irq < 0 ||
		    trel_irq_request(ctx->irq, &ctx->hook, ctx->irq_name,
				     TREL_IRQ_NOAUTOEN)) {
			ctx->irq = -1;
			goto err_gpio;
		}
		ctx->irq_enabled = 0;
	}
	return ctx;

err_gpio:
	trel_gpio_free(ctx->gpio);
err_ctx:
	trel_free(ctx);
	return NULL;
}

void gpio_sample_release(struct gpio_sample_ctx *ctx)
{
	if (!ctx) {
		LOG_ERROR("para have NULL");
		return;
	}
	if (ctx->irq >= 0)
		trel_irq_free(ctx->irq, &ctx->hook);
	if (ctx->gpio >= 0)
		trel_gpio_free(ctx->gpio);
	trel_free(ctx);
}

static void record_next(struct gpio_sample_ctx *ctx)
{
	struct ir_sample_buffer *isb = ctx->isb;

	if (isb->count == 0) {
		isb->first_edge = 1;
		LOG_INFO("a new record start");
		if (trel_gpio_get_raw(ctx->gpio) != ctx->first_level)
			LOG_ERROR("first interrupt level is not correct!!");
	} else {
		if (isb->first_edge) {
			isb->count--;
			isb->first_edge = 0;
		}
		/* ns to us, then to the nearest 10 us, halves up */
		isb->durations[isb->count] =
			(u16)((((u64)(ctx->cur_ns - ctx->prev_ns)) / 1000 + 5) /
			      10);
	}
	ctx->prev_ns = ctx->cur_ns;
	if (isb->count < ctx->max_count)
		isb->count++;
}

/* the threaded part of the receiver line's edge interrupt */
static void irsample_irq(struct trel_irq_hook *hook)
{
	struct gpio_sample_ctx *ctx = (struct gpio_sample_ctx *)hook;

	/*
	 * One tick more than the reload: the first tick comes up to 20 ms
	 * after the edge, and the capture must not end before its timeout.
	 */
	ctx->countdown = ctx->reload ? ctx->reload + 1 : 0;
	ctx->cur_ns = trel_mono_ns();
	record_next(ctx);
}

int irsample_tick(struct gpio_sample_ctx *ctx)
{
	struct ir_sample_buffer *isb = ctx->isb;

	if (!ctx->countdown)
		return 0;
	if (--ctx->countdown)
		return 0;
	LOG_INFO("study over...");
	LOG_INFO("close irq");
	if (ctx->irq_enabled) {
		trel_irq_disable(ctx->irq);
		ctx->irq_enabled = 0;
	}
	LOG_INFO("ir_sample_buffer->study_ok = 1");
	isb->study_ok = 1;
	LOG_INFO("wake_up_interruptible irsample_queue");
	trel_wake_up(isb->irsample_queue);
	return 1;
}

int gpio_sample_enable(struct gpio_sample_ctx *ctx, int on)
{
	struct ir_sample_buffer *isb;

	if (!ctx) {
		LOG_ERROR("para have NULL");
		return -1;
	}
	isb = ctx->isb;
	if (!isb) {
		LOG_ERROR("ir have NULL");
		return -1;
	}
	if (on == 1) {
		isb->count = 0;
		isb->study_ok = 0;
		isb->first_edge = 0;
		ctx->prev_ns = 0;
		ctx->cur_ns = 0;
		ctx->countdown = 0;
		ctx->reload = ctx->timeout / IRSAMPLE_TICK_MS;
		if (!ctx->irq_enabled && ctx->irq >= 0) {
			trel_irq_enable(ctx->irq);
			ctx->irq_enabled = 1;
		}
	} else if (ctx->irq_enabled) {
		/* a running watchdog still ends the capture */
		trel_irq_disable(ctx->irq);
		ctx->irq_enabled = 0;
	}
	return 0;
}

static long irsample_type_other(void)
{
	LOG_ERROR("unknow ir sample type");
	return -TREL_EIO;
}

long ircapture_ioctl(struct ircapture_prv *p, unsigned int cmd, void *arg)
{
	u8 para[16];
	s32 sw;

	LOG_INFO("irsample_ioctl");
	switch (cmd) {
	case CMD_IRSAMPLE_CTL:
		if (trel_copy_from_user(&sw, arg, sizeof(sw))) {
			LOG_ERROR("copy_from_user fail ");
			return -TREL_EIO;
		}
		if (p->type == 1)
			return 0;
		if (p->type != 0)
			return irsample_type_other();
		if (gpio_sample_enable(p->ctx, sw & 0xff)) {
			LOG_ERROR("gpio_sample_enable error");
			return -TREL_EIO;
		}
		return 0;
	case CMD_IRSAMPLE_SET_PARA:
		LOG_INFO("CMD_IRSAMPLE_SET_PARA");
		if (trel_copy_from_user(para, arg, sizeof(para))) {
			LOG_ERROR("copy_from_user fail ");
			return -TREL_EIO;
		}
		if (p->type == 1)
			return 0;
		if (p->type != 0)
			return irsample_type_other();
		/* accepted, changes nothing */
		if (!p->ctx) {
			LOG_ERROR("para have NULL");
			LOG_ERROR("gpio_sample_enable error");
			return -TREL_EIO;
		}
		return 0;
	default:
		LOG_ERROR("cmd is error:[%#x]", cmd);
		return 0;
	}
}

long ircapture_read(struct ircapture_prv *p, void *buf, unsigned long size)
{
	struct ir_sample_buffer *isb = &p->isb;
	unsigned long n;

	LOG_INFO("irsample_read size %d", (int)size);
	if (!size)
		return -TREL_EINVAL;
	if (!isb->study_ok)
		return 0;
	/* never past the caller's buffer: the whole durations that fit */
	n = 2 * (unsigned long)isb->count;
	if (n > size)
		n = size & ~1UL;
	LOG_INFO("copy_to_user diff_offset %d", (int)n);
	if (trel_copy_to_user(buf, isb->durations, n))
		return -TREL_EIO;
	isb->count = 0;
	isb->study_ok = 0;
	return (long)n;
}

unsigned int ircapture_poll_mask(struct ircapture_prv *p)
{
	if (!p->isb.study_ok)
		return 0;
	LOG_INFO("study_ok ok");
	return TREL_POLLIN | TREL_POLLRDNORM;
}
