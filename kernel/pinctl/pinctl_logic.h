/* SPDX-License-Identifier: GPL-2.0 */
/* "/dev/drvgpio": GPIO lines by number, levels and edge events. */
#ifndef PINCTL_LOGIC_H
#define PINCTL_LOGIC_H

#include "trel_host.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CMD_GPIO_CONFIG 0x40086721u
#define CMD_GPIO_SETVAL 0x40086722u
#define CMD_GPIO_GETVAL 0xC0086723u
#define CMD_GPIO_DECONFIG 0x40086724u

struct gpio_config_rec {
	s32 gpio;
	char name[32];
	s32 dir; /* 0 input, 1 output */
	s32 trigger; /* 1 rising, 2 falling, 3 both */
	s32 intr_en;
	s32 value;
};

struct gpio_level_rec {
	s32 gpio;
	s32 level;
};

struct gpio_event_rec {
	s32 gpio;
	s32 level;
	u8 zero[72];
};

struct pinctl_prv;

struct gpio_list_node {
	struct trel_irq_hook hook; /* first: the interrupt cookie */
	struct gpio_list_node *next;
	struct pinctl_prv *owner;
	s32 gpio;
	char name[32];
	s32 dir;
	s32 value;
	s32 intr_en;
	s32 intr_req;
	s32 trigger;
	s32 irq;
	char irq_name[36];
	s32 last;
};

struct pinctl_prv {
	void *list_lock; /* mutex: the ioctl commands and unload */
	void *slot_lock; /* spinlock: the event slot */
	void *queue; /* readers */
	u16 pending;
	u32 slot_seq; /* counts events, so a read clears only what it copied */
	struct gpio_event_rec slot;
	struct gpio_list_node *lines;
};

void pinctl_setup(struct pinctl_prv *p, void *list_lock, void *slot_lock,
		  void *queue);
long pinctl_ioctl(struct pinctl_prv *p, unsigned int cmd, void *arg);
long pinctl_read(struct pinctl_prv *p, void *buf, unsigned long count);
unsigned int pinctl_poll_mask(struct pinctl_prv *p);
void pinctl_release_all(struct pinctl_prv *p);

#ifdef __cplusplus
}
#endif

#endif
