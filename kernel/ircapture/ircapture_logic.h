/* SPDX-License-Identifier: GPL-2.0 */
/* "/dev/irsample%d": infrared pulse and gap durations from a GPIO's edges. */
#ifndef IRCAPTURE_LOGIC_H
#define IRCAPTURE_LOGIC_H

#include "trel_host.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CMD_IRSAMPLE_CTL 0x40084921u
#define CMD_IRSAMPLE_SET_PARA 0x40084922u
#define IRSAMPLE_BUF_LEN 8192
#define IRSAMPLE_MAX_COUNT (IRSAMPLE_BUF_LEN - 1) /* index max is written too */
#define IRSAMPLE_TICK_MS 20

struct irsample_platform_data {
	s32 type; /* 0 GPIO edge sampler, 1 no sampler */
	s16 gpio; /* negative: no line */
	u8 unused[14];
	s32 timeout_ms;
	s32 max_count;
	u8 first_level;
};

struct ir_sample_buffer {
	void *irsample_queue;
	u16 durations[IRSAMPLE_BUF_LEN];
	s16 count;
	s16 study_ok;
	s16 first_edge;
	s32 marker;
};

struct gpio_sample_info {
	s16 gpio;
	s32 timeout;
	s32 max_count;
	u8 first_level;
	u8 id;
};

struct gpio_sample_ctx {
	struct trel_irq_hook hook; /* first: the interrupt cookie */
	s32 irq;
	s8 irq_enabled;
	s64 prev_ns; /* monotonic: the wall clock may be set mid-capture */
	s64 cur_ns;
	s32 countdown; /* 20 ms ticks; 0 not running */
	s32 reload;
	s16 gpio;
	s32 timeout;
	s32 max_count;
	u8 first_level;
	char gpio_label[32];
	char irq_name[32];
	char task_name[32];
	struct ir_sample_buffer *isb;
};

struct ircapture_prv {
	s32 type;
	struct ir_sample_buffer isb;
	struct gpio_sample_ctx *ctx;
};

/* the probe's part: sampler for type 0; 0 or a negative errno */
int ircapture_setup(struct ircapture_prv *p,
		    const struct irsample_platform_data *pd, int id, void *queue);
struct gpio_sample_ctx *gpio_sample_init(const struct gpio_sample_info *info,
					 struct ir_sample_buffer *isb);
void gpio_sample_release(struct gpio_sample_ctx *ctx);
int gpio_sample_enable(struct gpio_sample_ctx *ctx, int on);
/* one 20 ms tick of the capture thread; 1 when it ended a capture */
int irsample_tick(struct gpio_sample_ctx *ctx);
long ircapture_ioctl(struct ircapture_prv *p, unsigned int cmd, void *arg);
/*
 * The finished capture, 2 x count bytes. A read gets the whole durations
 * that fit in its size and consumes the capture, the rest is gone: a
 * reader must offer room for the maximum, 2 x IRSAMPLE_MAX_COUNT bytes.
 */
long ircapture_read(struct ircapture_prv *p, void *buf, unsigned long size);
unsigned int ircapture_poll_mask(struct ircapture_prv *p);

#ifdef __cplusplus
}
#endif

#endif
