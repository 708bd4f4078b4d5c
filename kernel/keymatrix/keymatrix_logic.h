/* SPDX-License-Identifier: GPL-2.0 */
/*
 * "/dev/keypad": front-panel keys, combined-key groups and knob encoders
 * as 8-byte events, and the key LEDs (GPIO lines or an MBI5043 chain).
 */
#ifndef KEYMATRIX_LOGIC_H
#define KEYMATRIX_LOGIC_H

#include "trel_host.h"
#include "trel_log.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CMD_KEYPAD_LED_CTL 0x40084C21u
#define CMD_KEYPAD_COMBINE_SET 0x40084C22u

#define KEY_NUM_MAX 256
#define COMBINE_KEY_NUM_MAX 32
#define COMBINE_MEMBERS_MAX 4
#define KNOB_NUM_MAX 32
#define KEY_LED_GPIO_MAX 8
#define KEY_FIFO_LEN 30
#define KEYLED_5043_CTL_TYPE 1
#define KEY_PRESSED 2
#define KEY_RELEASED 4
#define KNOB_NEG_INTERVAL 110000
#define KEYLED_MODE_STEADY 0
#define KEYLED_MODE_BLINK 1
#define KEYLED_MODE_BREATH 2
#define KEYLED_BRIGHT_LEN 101

/* the keypad prints its prefix and its text as two messages */
#define KMX_LOG(lvl, tag, fmt, ...)                                    \
	do {                                                           \
		trel_printk(lvl "[" tag "][%s][%s][%d]:",              \
			    trel_basename(__FILE__), __func__, __LINE__); \
		trel_printk(lvl fmt, ##__VA_ARGS__);                   \
	} while (0)
#define KMX_INFO(fmt, ...) KMX_LOG(TREL_LVL_INFO, "INFO", fmt, ##__VA_ARGS__)
#define KMX_ERR(fmt, ...) KMX_LOG(TREL_LVL_ERR, "ERR", fmt, ##__VA_ARGS__)
#define KMX_WARNING(fmt, ...) \
	KMX_LOG(TREL_LVL_WARNING, "WARNING", fmt, ##__VA_ARGS__)

/* board platform data, read only */
struct keypad_key_cfg {
	u16 key_code;
	u16 gpio; /* 0: no line */
	u16 led_gpio_num;
	u16 led_gpios[KEY_LED_GPIO_MAX];
	u16 led_index; /* position on the MBI5043 chain */
};

struct keyled_5043_gpio {
	u16 le;
	u16 din;
	u16 clk;
};

struct keyled_5043_info {
	s32 triple_num;
	u32 chips;
	u32 channels;
	u32 bits;
	const struct keyled_5043_gpio *pm5043_gpios;
	u32 n_m5043_oe_pwm;
};

struct keypad_keys_info {
	u32 key_num;
	const struct keypad_key_cfg *keys;
	u16 led_ctl_type;
	u32 led_channels;
	const struct keyled_5043_info *p5043;
};

struct keypad_knob_cfg {
	u16 knob_code;
	u16 gpio_a;
	u16 gpio_b;
};

struct keypad_knobs_info {
	u32 knob_num;
	const struct keypad_knob_cfg *knobs;
};

struct keypad_platform_data {
	const struct keypad_keys_info *p_base_keys;
	const struct keypad_knobs_info *p_knobs;
};

typedef struct {
	u16 code;
	u8 state;
	u8 speed;
	s32 interval;
} key_code_t;

struct keypad_combine_cfg {
	u16 code;
	u16 key_num;
	u16 key_codes[COMBINE_MEMBERS_MAX];
};

struct all_combine_keys_cfg {
	s32 n_combine_keys_num;
	struct keypad_combine_cfg keys[COMBINE_KEY_NUM_MAX];
};

struct keyled_cmd {
	u8 cmd;
	u8 reserved;
	u16 key_code;
	u32 period;
	u32 color_a;
	u32 color_b;
	u32 color_c;
	u8 unused[12];
};

struct keypad_key {
	u16 code;
	u8 level;
	u8 last;
	const struct keypad_key_cfg *cfg;
	u32 color_a;
	u32 color_b;
	u32 color_c;
	u32 period;
	u16 index;
	u16 led_mode;
	u8 gpio_taken;
	u8 led_taken; /* bit per LED line */
};

struct keypad_group {
	u16 code;
	u8 state;
	u8 last;
	u32 member_num;
	struct keypad_key *members[COMBINE_MEMBERS_MAX];
};

struct keypad_knob {
	u16 code;
	u8 dir;
	u8 last_dir;
	u8 rest;
	s32 irq_a;
	s32 irq_b;
	s64 sec;
	s64 usec;
	const struct keypad_knob_cfg *cfg;
	char name_a[32];
	char name_b[32];
	u8 irq_taken; /* bit 0 line A, bit 1 line B */
};

struct keyled_slot {
	u16 cur;
	u16 b;
	u16 c;
	u16 step;
	u16 tick;
	u16 mode;
};

struct pwm_device;

struct keypad_prv {
	struct trel_hard_irq_hook knob_hook;
	u32 key_num;
	struct keypad_key keys[KEY_NUM_MAX];
	u32 group_num;
	struct keypad_group groups[COMBINE_KEY_NUM_MAX];
	u32 knob_num;
	struct keypad_knob knobs[KNOB_NUM_MAX];
	u32 scan_ms;
	/* the glue's objects */
	void *st_wait_quen;
	void *st_buff_lock; /* spinlock: the ring, also from the knob interrupt */
	void *group_lock; /* mutex: a scan pass against a group replacement */
	void *mutex; /* LED slots, key LED fields and every shift */
	key_code_t fifo[KEY_FIFO_LEN];
	s32 w;
	s32 r;
	u32 taken; /* events taken and rings emptied: a reader's drop checks it */
	const struct keypad_platform_data *p_keypad_platform_data;
	/* key LEDs */
	struct pwm_device *pwm_oe;
	u32 blink_ms;
	struct keyled_slot *slots;
	u32 slot_num;
	u16 brightness[KEYLED_BRIGHT_LEN];
	u8 chain_gpios_taken; /* triples whose three lines are held */
	u8 scan_running;
	u8 blink_running;
	u8 chain_up;
};

/* threads and the output-enable PWM: the glue's, or the tests' */
#define KEYPAD_THREAD_SCAN 0
#define KEYPAD_THREAD_BLINK 1
int keypad_host_thread_start(struct keypad_prv *kp, int which);
void keypad_host_thread_stop(struct keypad_prv *kp, int which);
struct pwm_device *keypad_host_pwm_request(u32 num, const char *label);
void keypad_host_pwm_state(struct pwm_device *pwm, u64 *period, u64 *duty,
			   int *enabled);
int keypad_host_pwm_apply(struct pwm_device *pwm, u64 period, u64 duty,
			  int enabled);
void keypad_host_pwm_free(struct pwm_device *pwm);

/* probe steps 1 to 7 (the node is the glue's); releases all on failure */
int keypad_probe(struct keypad_prv *kp, const struct keypad_platform_data *pd);
/* removal after the node is gone: threads, lines, interrupts, LEDs */
void keypad_remove(struct keypad_prv *kp);
void keypad_scan_pass(struct keypad_prv *kp);
int keypad_knob_irq(struct keypad_prv *kp, int irq);
void keypad_led_blink_tick(struct keypad_prv *kp);

void keypad_open(struct keypad_prv *kp);
/* one event per read of 8 bytes; readers on any number of opens share the
 * ring, and each event goes to one of them once */
long keypad_read(struct keypad_prv *kp, void *buf, unsigned long count);
unsigned int keypad_poll_mask(struct keypad_prv *kp);
long keypad_ioctl(struct keypad_prv *kp, unsigned int cmd, void *arg);

int request_set_gpio_dir(int gpio, int output, int value);
void put_key_to_fifo(struct keypad_prv *kp, const key_code_t *ev);
u16 get_real_brightness(u8 percent);

#ifdef __cplusplus
}
#endif

#endif
