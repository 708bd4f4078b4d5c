// SPDX-License-Identifier: GPL-2.0
/* Keypad: key scan, groups, knob decoding, the event ring and key LEDs. */
#include "keymatrix_logic.h"

// Turns key levels and knob edges into events in one ring, and drives key LEDs through direct
// lines or a clocked driver chain. The scan thread and the knob interrupt both end in
// put_key_to_fifo, which wakes readers; keypad_read takes the events out. LED commands store
// colours per key, rgba_to_5043_brightness_locked converts them to chain slots, and the blink tick
// animates the slots and sends frames. The spinlock st_buff_lock guards the ring, group_lock the
// key combinations, and mutex the LED state. keypad_probe takes lines, interrupts and threads in
// order and unwinds them on failure; keypad_remove stops the scan before freeing its lines.
#define MIN(a, b) ((a) < (b) ? (a) : (b))

// Returns 0 with the line held, or a negative code with nothing held: -5 for number 0, -3 when the
// request fails, -4 when the direction cannot be set. Callers tell -5 apart from the others. The
// value matters for outputs only.
int request_set_gpio_dir(int gpio, int output, int value)
{
	char label[16];
	int r;

	if (gpio == 0) {
		KMX_INFO("this gpio cant set! gpio_num:[%d]", gpio);
		return -5;
	}
	trel_snprintf(label, sizeof(label), "key_%d", gpio);
	if (trel_gpio_request(gpio, label)) {
		KMX_ERR("gpio_request fail! gpio_num:[%d]", gpio);
		return -3;
	}
	r = output ? trel_gpio_direction_output_raw(gpio, value) :
		     trel_gpio_direction_input(gpio);
	if (r) {
		KMX_ERR("gpio set direction fail! gpio_num:[%d]", gpio);
		trel_gpio_free(gpio);
		return -4;
	}
	return 0;
}

/* event ring: equal indices are empty, so it holds at most 29 */

static void clear_fifo(struct keypad_prv *kp)
{
	unsigned long f = trel_spin_lock_irqsave(kp->st_buff_lock);

	kp->w = 0;
	kp->r = 0;
	// Counted as a take although no reader took anything. Otherwise a reader that had peeked
	// before the reset could drop a new event that has since landed at the head.
	kp->taken++;
	trel_spin_unlock_irqrestore(kp->st_buff_lock, f);
}

// Called from the scan thread and from the knob interrupt, hence the irqsave lock. The wake-up
// comes after the unlock and only for an event really stored.
void put_key_to_fifo(struct keypad_prv *kp, const key_code_t *ev)
{
	unsigned long f = trel_spin_lock_irqsave(kp->st_buff_lock);
	// With 30 entries, w = 29 gives next = 0; if r is 0 as well, the ring is full with 29 events.
	s32 next = kp->w == KEY_FIFO_LEN - 1 ? 0 : kp->w + 1;
	int stored = 0;

	/* full: the newest is dropped, the unread ones stay in order */
	if (next != kp->r) {
		kp->fifo[kp->w] = *ev;
		kp->w = next;
		stored = 1;
	}
	trel_spin_unlock_irqrestore(kp->st_buff_lock, f);
	if (stored)
		trel_wake_up(kp->st_wait_quen);
}

/* the head and the take count it was seen at */
static int peek_key_from_fifo(struct keypad_prv *kp, key_code_t *ev, u32 *seen)
{
	// Event and count are read under one lock hold, so drop_key_from_fifo can tell whether this
	// same head is still there.
	unsigned long f = trel_spin_lock_irqsave(kp->st_buff_lock);
	int got = kp->w != kp->r;

	if (got)
		*ev = kp->fifo[kp->r];
	*seen = kp->taken;
	trel_spin_unlock_irqrestore(kp->st_buff_lock, f);
	return got;
}

/* drops the head only when it is still the one peeked: 0 when another
 * reader took it or an open emptied the ring meanwhile */
static int drop_key_from_fifo(struct keypad_prv *kp, u32 seen)
{
	unsigned long f = trel_spin_lock_irqsave(kp->st_buff_lock);
	int ours = kp->taken == seen && kp->w != kp->r;

	if (ours) {
		kp->r = kp->r == KEY_FIFO_LEN - 1 ? 0 : kp->r + 1;
		kp->taken++;
	}
	trel_spin_unlock_irqrestore(kp->st_buff_lock, f);
	return ours;
}

// Non-zero when at least one event is waiting.
static int check_empty_fifo(struct keypad_prv *kp)
{
	unsigned long f = trel_spin_lock_irqsave(kp->st_buff_lock);
	int any = kp->w != kp->r;

	trel_spin_unlock_irqrestore(kp->st_buff_lock, f);
	return any;
}

void keypad_open(struct keypad_prv *kp)
{
	KMX_INFO("keypad_open");
	clear_fifo(kp);
}

/*
 * The copy runs outside the ring lock, so a failed one keeps the event.
 * Another reader or an open may come between the peek and the drop: the
 * event then went to that reader or was discarded, and this read takes
 * the next one, so no event is read twice and none is skipped.
 */
long keypad_read(struct keypad_prv *kp, void *buf, unsigned long count)
{
	key_code_t ev;
	u32 seen;

	// Exactly one event per read. Another size returns 0, as does an empty ring; this function
	// never blocks.
	if (count != sizeof(key_code_t)) {
		KMX_ERR("size err! size:[%lu], sizeof(key_code_t):[%lu]", count,
			(unsigned long)sizeof(key_code_t));
		return 0;
	}
	// After a lost race the next copy overwrites buf, so the caller ends up with the event this
	// call itself dropped.
	do {
		if (!peek_key_from_fifo(kp, &ev, &seen)) {
			KMX_INFO("key_read key buf is empt ");
			return 0;
		}
		if (trel_copy_to_user(buf, &ev, sizeof(ev))) {
			KMX_ERR("copy_to_user err");
			return -TREL_EFAULT;
		}
	} while (!drop_key_from_fifo(kp, seen));
	return sizeof(ev);
}

unsigned int keypad_poll_mask(struct keypad_prv *kp)
{
	return check_empty_fifo(kp) ? TREL_POLLIN | TREL_POLLRDNORM : 0;
}

/* scan */

static void generate_keypad_event(struct keypad_prv *kp, u16 code, u8 cur,
				  u8 *last)
{
	// Speed and interval stay 0 for keys and groups; only knobs fill them.
	key_code_t ev = { 0 };

	// Only a change of level makes an event. last moves on even when the ring is full, so a
	// dropped event is not sent again.
	if (cur == *last)
		return;
	*last = cur;
	ev.code = code;
	// The lines are active low: level 0 is pressed.
	ev.state = cur == 0 ? KEY_PRESSED : KEY_RELEASED;
	put_key_to_fifo(kp, &ev);
}

// Samples every key, lets groups claim their members, then reports changes, and the order matters.
// Say A is held and already reported, and B completes group A+B: both levels are forced to 1, so A
// is reported released, B is never reported, and the group is reported pressed. When B is let go,
// A is reported pressed again and the group released.
void keypad_scan_pass(struct keypad_prv *kp)
{
	u32 i, m;

	/* a key without a line is never read: it stays released */
	for (i = 0; i < kp->key_num; i++)
		if (kp->keys[i].gpio_taken)
			kp->keys[i].level =
				trel_gpio_get_raw(kp->keys[i].cfg->gpio) ? 1 : 0;

	// Held through the event loops as well, so keypad_combine_set cannot swap the table in the
	// middle of a pass.
	trel_mutex_lock(kp->group_lock);
	for (i = 0; i < kp->group_num; i++) {
		struct keypad_group *g = &kp->groups[i];
		// A group that claims more members than its array holds is never pressed.
		int pressed = g->member_num <= COMBINE_MEMBERS_MAX;

		/* an unresolved member is never pressed */
		for (m = 0; pressed && m < g->member_num; m++)
			if (!g->members[m] || g->members[m]->level != 0)
				pressed = 0;
		g->state = pressed ? 0 : 1;
		// Claimed members read as released for the groups after this one, so when two groups share
		// a key the earlier one wins.
		if (pressed)
			for (m = 0; m < g->member_num; m++)
				g->members[m]->level = 1;
	}
	for (i = 0; i < kp->key_num; i++)
		generate_keypad_event(kp, kp->keys[i].code, kp->keys[i].level,
				      &kp->keys[i].last);
	for (i = 0; i < kp->group_num; i++)
		generate_keypad_event(kp, kp->groups[i].code,
				      kp->groups[i].state, &kp->groups[i].last);
	trel_mutex_unlock(kp->group_lock);
}

static long keypad_combine_set(struct keypad_prv *kp, void *arg)
{
	struct all_combine_keys_cfg cfg;
	u32 n, g, m, k;

	KMX_INFO("set combine key set");
	if (trel_copy_from_user(&cfg, arg, sizeof(cfg))) {
		KMX_ERR("copy_from_user st_st_all_combine_keys_info fail ");
		return -TREL_EFAULT;
	}
	// Limits the caller's count to the table before it indexes cfg.keys and groups.
	n = MIN((u32)cfg.n_combine_keys_num, COMBINE_KEY_NUM_MAX);
	trel_mutex_lock(kp->group_lock);
	// Every group is cleared, not just the first n, so each call replaces the whole table and
	// leaves no member from the previous one.
	for (g = 0; g < COMBINE_KEY_NUM_MAX; g++)
		for (m = 0; m < COMBINE_MEMBERS_MAX; m++)
			kp->groups[g].members[m] = NULL;
	for (g = 0; g < n; g++) {
		struct keypad_group *grp = &kp->groups[g];

		grp->code = cfg.keys[g].code;
		// State and last start equal, so replacing the table makes no event by itself. A group
		// held at that moment gets no release, and a new one already held is reported by the next
		// pass.
		grp->state = 1;
		grp->last = 1;
		// Stored without a clamp, so that keypad_scan_pass can recognise an oversized group.
		grp->member_num = cfg.keys[g].key_num;
		for (m = 0; m < MIN(grp->member_num, COMBINE_MEMBERS_MAX); m++)
			for (k = 0; k < kp->key_num; k++)
				if (kp->keys[k].code == cfg.keys[g].key_codes[m]) {
					// The first key with the code is taken. A code that matches no key leaves
					// NULL, and the group can then never be pressed.
					grp->members[m] = &kp->keys[k];
					break;
				}
	}
	kp->group_num = n;
	trel_mutex_unlock(kp->group_lock);
	return 0;
}

/* knobs */

static void wall_now(s64 *sec, s64 *usec)
{
	// For example 1234567890 ns becomes 1 s and 234567 us.
	s64 ns = trel_wall_ns();

	*sec = ns / 1000000000LL;
	*usec = (ns % 1000000000LL) / 1000;
}

/* (A << 1) | B; the line that fired is read last, after it settles */
static u8 get_knob_encoder_state(struct keypad_knob *k, int fired_a,
				 int fired_b)
{
	int a, b;

	if (fired_a) {
		b = trel_gpio_get_raw_atomic(k->cfg->gpio_b);
		trel_udelay(100);
		a = trel_gpio_get_raw_atomic(k->cfg->gpio_a);
	} else if (fired_b) {
		a = trel_gpio_get_raw_atomic(k->cfg->gpio_a);
		trel_udelay(100);
		b = trel_gpio_get_raw_atomic(k->cfg->gpio_b);
	} else {
		a = trel_gpio_get_raw_atomic(k->cfg->gpio_a);
		b = trel_gpio_get_raw_atomic(k->cfg->gpio_b);
	}
	// A high with B low gives 2, both high give 3.
	return (u8)(((a ? 1 : 0) << 1) | (b ? 1 : 0));
}

// Faster turning gives a larger factor: 10 ms between steps gives 1000 / 200 = 5, 25 ms gives 2,
// 50 ms or more gives 1. Intervals above 50 skip the division, which also keeps 20 * interval from
// overflowing. A change of direction starts again at 1.
static u8 knob_speed(u8 dir, u8 last_dir, s32 interval)
{
	s32 q;

	if (dir != last_dir || interval <= 0)
		return 1;
	q = interval > 50 ? 0 : 1000 / (20 * interval);
	if (q > 100)
		q = 100;
	return q ? (u8)q : 1;
}

// A step runs from one resting state (0 or 3) through a midway state (1 or 2) to the other. The
// midway state only sets the direction; the event is sent on reaching the opposite rest. Falling
// back to the same rest is bounce and sends nothing. Returns 0 only for an interrupt that belongs
// to no knob.
int keypad_knob_irq(struct keypad_prv *kp, int irq)
{
	struct keypad_knob *k = NULL;
	key_code_t ev;
	s64 sec, usec;
	u32 i, n = MIN(kp->knob_num, KNOB_NUM_MAX);
	s32 now_ms, prev_ms, interval;
	u8 state;

	// Taken before the lines are read, so the settling delay does not count in the interval.
	wall_now(&sec, &usec);
	for (i = 0; i < n; i++)
		if (kp->knobs[i].irq_a == irq || kp->knobs[i].irq_b == irq) {
			k = &kp->knobs[i];
			break;
		}
	if (!k) {
		KMX_ERR("irq:[%d] no knob", irq);
		return 0;
	}
	state = get_knob_encoder_state(k, k->irq_a == irq, k->irq_b == irq);
	if (state == 1 || state == 2) {
		// The parity gives one value per direction from either rest: 0 through 2 and 3 through 1
		// are the same rotation and both give 1, while 0 through 1 and 3 through 2 give 0.
		k->dir = (u8)(~(state + k->rest) & 1);
		return 1;
	}
	if (state == k->rest)
		return 1;
	/* milliseconds in 32 bits, as the interval is reported */
	now_ms = (s32)((u32)sec * 1000u + (u32)(usec / 1000));
	prev_ms = (s32)((u32)k->sec * 1000u + (u32)(k->usec / 1000));
	// Unsigned subtraction keeps the difference right when the millisecond count wraps.
	interval = (s32)((u32)now_ms - (u32)prev_ms);
	// The wall clock can be set back between steps; a fixed interval is then reported instead of a
	// negative one.
	if (interval < 0) {
		KMX_WARNING("prev timer = %lld us",
			    (long long)(k->sec * 1000000 + k->usec));
		KMX_WARNING("curr timer = %lld us",
			    (long long)(sec * 1000000 + usec));
		interval = KNOB_NEG_INTERVAL;
	}
	ev.code = k->code;
	ev.state = k->dir;
	ev.speed = knob_speed(k->dir, k->last_dir, interval);
	ev.interval = interval;
	put_key_to_fifo(kp, &ev);
	k->last_dir = k->dir;
	// The state just reached is the rest from which the next step is judged.
	k->rest = state;
	k->sec = sec;
	k->usec = usec;
	return 1;
}

/* key LEDs */

u16 get_real_brightness(u8 percent)
{
	// A percentage becomes a 16-bit duty: 15 gives 9825 and 100 gives 65500. Zero means full
	// scale, not off; a channel is switched off by its colour instead.
	return percent ? (u16)(percent * 655u) : 0xFFFF;
}

/* the channels a colour word lights: bit 0 channel 0, bit 1 channel 1 */
static unsigned int color_channels(u32 word)
{
	// Only the upper 24 bits name the colour, the low byte is its brightness. Words not listed
	// light neither channel.
	switch (word >> 8) {
	case 0xFFFFFF:
		return 1;
	case 0x0000FF:
		return 2;
	case 0x8080FF:
		return 3;
	default:
		return 0;
	}
}

// For LEDs wired straight to GPIOs, where level 0 lights a channel. The whole word must match, low
// byte included; another word leaves the lines as they were.
static void set_keypad_led(struct keypad_key *key, u32 color)
{
	int l0, l1;
	u16 i;

	if (!key->cfg || !key->cfg->led_gpio_num)
		return;
	switch (color) {
	case 0x00000000:
		l0 = 1, l1 = 1;
		break;
	case 0x0000FF00:
		l0 = 1, l1 = 0;
		break;
	case 0x8080FF00:
		l0 = 0, l1 = 0;
		break;
	case 0xFFFFFF00:
		l0 = 0, l1 = 1;
		break;
	default:
		return;
	}
	for (i = 0; i < 2; i++)
		if (key->led_taken & (1u << i))
			trel_gpio_direction_output_raw(key->cfg->led_gpios[i],
						       i ? l1 : l0);
}

// The pointer may be NULL; init_5043 tests it, and the other callers run only once a chain has
// been found.
static const struct keyled_5043_info *chain_info(struct keypad_prv *kp)
{
	return kp->p_keypad_platform_data->p_base_keys->p5043;
}

static void chain_set(int gpio, int v)
{
	trel_gpio_set_raw(gpio, v);
}

// Sends one word, top bit first, with din set before each rising clock. On the last word of a pass
// le is high for the final clock only, while mbi5041_ledshow_global holds it for two; the number
// of clocks under le tells the two apart.
static void mbi5041_ledshow_data_for_port(const struct keyled_5043_info *c,
					  u16 w, u32 j, u32 b)
{
	const struct keyled_5043_gpio *g = &c->pm5043_gpios[0];
	u32 i;

	for (i = 0; i < c->bits; i++) {
		chain_set(g->din, (w >> 15) & 1);
		if (i == c->bits - 1 && j == b - 1)
			chain_set(g->le, 1);
		trel_udelay(2);
		chain_set(g->clk, 1);
		trel_udelay(2);
		if (i == c->bits - 1)
			chain_set(g->le, 0);
		chain_set(g->clk, 0);
		w = (u16)(w << 1);
	}
}

static void mbi5041_ledshow_global(const struct keyled_5043_info *c)
{
	const struct keyled_5043_gpio *g = &c->pm5043_gpios[0];
	u32 i;

	for (i = 0; i < c->bits; i++) {
		// With 16 bits le rises at i = 14 and covers the last two clocks. Fewer than 2 bits would
		// wrap this subtraction, which is why check_slots refuses them.
		if (i == c->bits - 2)
			chain_set(g->le, 1);
		trel_udelay(2);
		chain_set(g->clk, 1);
		trel_udelay(2);
		chain_set(g->clk, 0);
		if (i == c->bits - 1)
			chain_set(g->le, 0);
	}
}

static void keyleds_show(struct keypad_prv *kp, int chain, u32 b)
{
	const struct keyled_5043_info *c = chain_info(kp);
	u32 n = c->channels, i, j;
	s64 s;

	(void)chain;
	for (i = 0; i < n; i++) {
		// Each pass sends one channel for all chips, the highest slot first. With 2 chips of 16
		// channels pass 0 sends slots 31 and 15, pass 1 sends 30 and 14, and the last sends 16 and
		// 0. s is signed because it drops below zero after the last word.
		s = (s64)b * n - 1 - i;
		for (j = 0; j < b; j++, s -= n)
			mbi5041_ledshow_data_for_port(c, kp->slots[s].cur, j, b);
	}
}

// Both callers hold mutex, so two frames cannot mix their clock pulses on the shared lines.
static void show_frame(struct keypad_prv *kp)
{
	keyleds_show(kp, 0, chain_info(kp)->chips);
	mbi5041_ledshow_global(chain_info(kp));
}

static void mbi5043_enbale(const struct keyled_5043_info *c)
{
	const struct keyled_5043_gpio *g = &c->pm5043_gpios[0];
	u32 i;

	LOG_PLAIN("mbi5043_enbale %d %d %d %d\n", g->clk, g->din, g->le,
		  c->bits);
	chain_set(g->le, 0);
	for (i = 0; i < c->bits; i++) {
		chain_set(g->clk, 1);
		trel_udelay(2);
		chain_set(g->clk, 0);
		// le goes up after the second clock and down after the sixteenth, so it is high for 14
		// rising edges.
		if (i == 1)
			chain_set(g->le, 1);
		else if (i == 15)
			chain_set(g->le, 0);
		trel_udelay(2);
	}
}

static void mbi5043_config(const struct keyled_5043_info *c)
{
	const struct keyled_5043_gpio *g = &c->pm5043_gpios[0];
	u32 copy, i;
	u16 w;

	LOG_PLAIN("mbi5043_config %d %d %d %d\n", g->clk, g->din, g->le,
		  c->bits);
	for (copy = 0; copy < 4; copy++) {
		w = 0x82B0;
		for (i = 0; i < c->bits; i++) {
			chain_set(g->din, (w >> 15) & 1);
			trel_udelay(2);
			chain_set(g->clk, 1);
			trel_udelay(2);
			// Only on the fourth copy does le go up. It changes while clk is high, after the edges
			// at i = 5 and i = 15, so it covers 10 rising edges, those at i = 6 to 15.
			if (copy == 3) {
				if (i == 5)
					chain_set(g->le, 1);
				else if (i == 15)
					chain_set(g->le, 0);
			}
			w = (u16)(w << 1);
			chain_set(g->clk, 0);
		}
	}
}

static void channel_values(u32 word, u16 value, u16 *v0, u16 *v1)
{
	unsigned int ch = color_channels(word);

	*v0 = (ch & 1) ? value : 0;
	*v1 = (ch & 2) ? value : 0;
}

/* under mutex */
static void rgba_to_5043_brightness_locked(struct keypad_prv *kp)
{
	// Rebuilds every slot from the key table, so a command for one key also restarts the tick
	// count of all the others and puts blinking keys back on colour b together.
	int animated = 0;
	u32 i;

	/* a chain-type board without a chain keeps the values only */
	if (!kp->slots)
		return;
	for (i = 0; i < kp->key_num; i++) {
		struct keypad_key *key = &kp->keys[i];
		// A key owns two neighbouring slots: led_index 3 means slots 6 and 7. check_slots has made
		// sure they exist.
		struct keyled_slot *s0 = &kp->slots[2 * key->cfg->led_index];
		struct keyled_slot *s1 = s0 + 1;
		u32 p = key->period, ticks;

		channel_values(key->color_a,
			       get_real_brightness(key->color_a & 0xFF),
			       &s0->cur, &s1->cur);
		channel_values(key->color_b,
			       get_real_brightness(key->color_b & 0xFF), &s0->b,
			       &s1->b);
		// Breathing keeps the plain percentage in c, because the tick scales it by the curve.
		// Otherwise color_c chooses only the channels, and the brightness comes from the low byte
		// of color_b.
		if (key->led_mode == KEYLED_MODE_BREATH)
			channel_values(key->color_b, key->color_b & 0xFF,
				       &s0->c, &s1->c);
		else
			channel_values(key->color_c,
				       get_real_brightness(key->color_b & 0xFF),
				       &s0->c, &s1->c);
		if (key->led_mode != KEYLED_MODE_STEADY) {
			s0->cur = s0->b;
			s1->cur = s1->b;
			animated = 1;
		}
		s0->mode = key->led_mode;
		s1->mode = key->led_mode;
		// Breathing periods round up to whole seconds, 1500 becoming 2000.
		if (key->led_mode == KEYLED_MODE_BREATH && p % 1000)
			p = (p / 1000 + 1) * 1000;
		// Keeps the step at 1 or more; steady keys arrive here with a period of 0.
		if (p < 20)
			p = 20;
		key->period = p;
		if (key->led_mode != KEYLED_MODE_BREATH) {
			// Half a period in ticks of 10 ms: 1000 gives 50 ticks on each colour.
			s0->step = s1->step = (u16)(p / 20);
		} else if (key->color_a == 0xFFFFFFFF) {
			/* 1 to 255 ticks per phase: the step's low byte */
			ticks = p / 1000;
			if (ticks < 1)
				ticks = 1;
			if (ticks > 255)
				ticks = 255;
			// The high byte of step is the phase and the low byte the ticks per phase, so this
			// also restarts the curve. A period of 2000 gives 2 ticks for each of 100 phases, 2 s
			// in all. Clearing the color_a marker keeps later commands for other keys from
			// restarting this breath.
			s0->step = s1->step = (u16)ticks;
			key->color_a = 0;
		}
		s0->tick = 0;
		s1->tick = 0;
	}
	// With an animated key the frame is left to the tick, which sends all slots at its next
	// change.
	if (!animated)
		show_frame(kp);
}

void keypad_led_blink_tick(struct keypad_prv *kp)
{
	int changed = 0;
	u32 s, n, phase;

	trel_mutex_lock(kp->mutex);
	if (!kp->slots) {
		KMX_ERR("led_info is NULL");
		trel_mutex_unlock(kp->mutex);
		return;
	}
	// Covers the slots that can be animated, bounded by the allocation.
	n = kp->key_num * kp->p_keypad_platform_data->p_base_keys->led_channels;
	n = MIN(n, kp->slot_num);
	for (s = 0; s < n; s++) {
		struct keyled_slot *sl = &kp->slots[s];

		if (sl->mode == KEYLED_MODE_BLINK) {
			if (++sl->tick >= sl->step) {
				sl->tick = 0;
				sl->cur = sl->cur == sl->b ? sl->c : sl->b;
				changed = 1;
			}
		} else if (sl->mode == KEYLED_MODE_BREATH) {
			if (++sl->tick == (sl->step & 0xFF)) {
				sl->tick = 0;
				phase = ((sl->step >> 8) + 1) % 100;
				// Dividing first keeps the result within 16 bits. At phase 10 the curve holds
				// 3000, so c = 50 gives 30 * 50 = 1500; the peak is 655 * 100 = 65500.
				sl->cur = (u16)((kp->brightness[phase] / 100) *
						sl->c);
				sl->step = (u16)(phase * 256 + (sl->step & 0xFF));
				changed = 1;
			}
		}
	}
	if (changed)
		show_frame(kp);
	trel_mutex_unlock(kp->mutex);
}

static struct keypad_key *find_key(struct keypad_prv *kp, u16 code)
{
	u32 i;

	for (i = 0; i < kp->key_num; i++)
		if (kp->keys[i].code == code)
			return &kp->keys[i];
	return NULL;
}

// Commands 3 and 4 blink, 5 and 6 breathe.
static void led_timed(struct keypad_key *key, const struct keyled_cmd *c)
{
	key->period = c->period;
	key->color_b = c->color_b;
	key->color_c = c->color_c;
	if (c->cmd == 3 || c->cmd == 4) {
		key->led_mode = KEYLED_MODE_BLINK;
		key->color_a = c->color_a;
	} else {
		key->led_mode = KEYLED_MODE_BREATH;
		key->color_a = 0xFFFFFFFF; /* the breathing step is recomputed */
	}
}

// Direct lines change at once; for a chain the stored colour takes effect when the slots are
// rebuilt.
static void led_steady(struct keypad_key *key, u32 color)
{
	set_keypad_led(key, color);
	key->color_a = color;
	key->period = 0;
	key->led_mode = KEYLED_MODE_STEADY;
}

static long keypad_led_ctl(struct keypad_prv *kp, void *arg)
{
	const struct keypad_keys_info *ki = kp->p_keypad_platform_data->p_base_keys;
	struct keyled_cmd c;
	struct keypad_key *key;
	long r = 0;
	u32 i;

	if (!ki->led_channels)
		return -TREL_EFAULT;
	// Copied before the mutex is taken, since a user copy may sleep and the blink tick needs the
	// same lock.
	if (trel_copy_from_user(&c, arg, sizeof(c)))
		return -TREL_EFAULT;
	trel_mutex_lock(kp->mutex);
	switch (c.cmd) {
	case 1:
		key = find_key(kp, c.key_code);
		// Only command 1 reports an unknown key code; commands 3 and 5 ignore it and return 0.
		if (!key || !key->cfg) {
			KMX_ERR("set single keypad led, no this keycode:[%u]",
				c.key_code);
			r = -TREL_EFAULT;
			goto out;
		}
		led_steady(key, c.color_a);
		break;
	case 2:
		for (i = 0; i < kp->key_num; i++)
			led_steady(&kp->keys[i], c.color_a);
		break;
	case 3:
	case 5:
		key = find_key(kp, c.key_code);
		if (key)
			led_timed(key, &c);
		break;
	case 4:
	case 6:
		for (i = 0; i < kp->key_num; i++)
			led_timed(&kp->keys[i], &c);
		break;
	default:
		KMX_ERR("led ctl cmd is error, cmd:[%d]", c.cmd);
		break;
	}
	// One rebuild after all keys are updated, so a command for every key does not send a frame per
	// key.
	if (ki->led_ctl_type == KEYLED_5043_CTL_TYPE)
		rgba_to_5043_brightness_locked(kp);
out:
	trel_mutex_unlock(kp->mutex);
	return r;
}

long keypad_ioctl(struct keypad_prv *kp, unsigned int cmd, void *arg)
{
	switch (cmd) {
	case CMD_KEYPAD_LED_CTL:
		return keypad_led_ctl(kp, arg);
	case CMD_KEYPAD_COMBINE_SET:
		return keypad_combine_set(kp, arg);
	default:
		KMX_ERR("cmd is error:[%#x]", cmd);
		return 0;
	}
}

/* start-up and teardown */

static void release_chain_gpios(struct keypad_prv *kp)
{
	const struct keyled_5043_info *c = chain_info(kp);
	u32 t;

	// Frees only the triples counted as taken, so it also fits a start that stopped halfway. The
	// reset count makes a second call do nothing.
	for (t = 0; t < kp->chain_gpios_taken; t++) {
		trel_gpio_free(c->pm5043_gpios[t].din);
		trel_gpio_free(c->pm5043_gpios[t].le);
		trel_gpio_free(c->pm5043_gpios[t].clk);
	}
	kp->chain_gpios_taken = 0;
}

static void release_pwm_oe(struct keypad_prv *kp)
{
	u64 period, duty;
	int enabled;

	if (!kp->pwm_oe)
		return;
	keypad_host_pwm_state(kp->pwm_oe, &period, &duty, &enabled);
	// The output is switched off before the PWM is given back, with period and duty unchanged.
	if (enabled)
		keypad_host_pwm_apply(kp->pwm_oe, period, duty, 0);
	keypad_host_pwm_free(kp->pwm_oe);
	kp->pwm_oe = NULL;
}

// Unlike a key, the chain cannot run without one of its lines, so number 0 is a failure here too.
static int take_chain_line(int gpio, const char *name)
{
	int r = request_set_gpio_dir(gpio, 1, 0);

	if (r == -5)
		KMX_INFO("this gpio cant set! pm5043_gpios %s", name);
	else if (r)
		KMX_INFO("this gpio request or set fail! pm5043_gpios %s", name);
	return r;
}

// Takes all three lines or none, so init_5043 can count whole triples.
static int take_chain_triple(const struct keyled_5043_gpio *g)
{
	int r = take_chain_line(g->din, "din");

	if (r)
		return r;
	r = take_chain_line(g->le, "le");
	if (r) {
		trel_gpio_free(g->din);
		return r;
	}
	r = take_chain_line(g->clk, "clk");
	if (r) {
		trel_gpio_free(g->din);
		trel_gpio_free(g->le);
	}
	return r;
}

static int start_pwm_oe(struct keypad_prv *kp, u32 num)
{
	u64 period, duty;
	int enabled;

	kp->pwm_oe = keypad_host_pwm_request(num, "5043_pwm_oe");
	if (!kp->pwm_oe) {
		KMX_ERR("pwm_oe register fail");
		return -5;
	}
	keypad_host_pwm_state(kp->pwm_oe, &period, &duty, &enabled);
	// Setting the timing and enabling are separate steps. A PWM already running at 400 of 1000 ns
	// is left untouched.
	if ((period != 1000 || duty != 400) &&
	    keypad_host_pwm_apply(kp->pwm_oe, 1000, 400, enabled)) {
		KMX_ERR("led_dev->pwm_oe config fail");
		keypad_host_pwm_free(kp->pwm_oe);
		kp->pwm_oe = NULL;
		return -5;
	}
	if (!enabled && keypad_host_pwm_apply(kp->pwm_oe, 1000, 400, 1)) {
		KMX_ERR("pwm_oe enable fail");
		keypad_host_pwm_apply(kp->pwm_oe, 1000, 400, 0);
		keypad_host_pwm_free(kp->pwm_oe);
		kp->pwm_oe = NULL;
		return -5;
	}
	return 0;
}

/* the slots the key table needs: two per LED index, and the animated ones */
static int check_slots(struct keypad_prv *kp, const struct keyled_5043_info *c)
{
	// Worked out in 64 bits so that large counts cannot wrap and pass the test. With 10 keys, 2
	// LED channels and a highest led_index of 12, need is 26, not 20; two chips of 16 channels
	// give 32 and are enough.
	u64 have = (u64)c->chips * c->channels, need, n;
	u32 i;

	need = (u64)kp->key_num *
	       kp->p_keypad_platform_data->p_base_keys->led_channels;
	for (i = 0; i < kp->key_num; i++) {
		n = 2 * ((u64)kp->keys[i].cfg->led_index + 1);
		if (n > need)
			need = n;
	}
	if (need > have || have > 0xFFFFFFFFull || c->bits < 2) {
		KMX_ERR("led table needs %llu slots, the chain has %llu",
			(unsigned long long)need, (unsigned long long)have);
		return -TREL_EINVAL;
	}
	kp->slot_num = (u32)have;
	return 0;
}

static int init_5043(struct keypad_prv *kp)
{
	const struct keyled_5043_info *c = chain_info(kp);
	s32 t;
	u32 i;
	int r;

	// A missing chain is no error: slots stays NULL, and the functions that use it check for that.
	if (!c || c->triple_num < 1) {
		KMX_INFO("this device don't have 5043");
		return 0;
	}
	r = check_slots(kp, c);
	if (r)
		return r;
	LOG_PLAIN("n_m5043_oe_pwm = %d\n", c->n_m5043_oe_pwm);
	r = start_pwm_oe(kp, c->n_m5043_oe_pwm);
	if (r)
		return r;
	for (t = 0; t < c->triple_num; t++) {
		r = take_chain_triple(&c->pm5043_gpios[t]);
		if (r)
			goto fail;
		// Raised after each whole triple, so the failure path frees exactly the lines held.
		kp->chain_gpios_taken = (u8)(t + 1);
	}
	mbi5043_enbale(c);
	mbi5043_config(c);
	/* init_keys_led */
	for (i = 0; i < kp->key_num; i++) {
		kp->keys[i].color_a = 0x00FFFF00;
		kp->keys[i].color_b = 0x00FFFF00;
		kp->keys[i].color_c = 0;
		kp->keys[i].period = 0;
		kp->keys[i].index = (u16)i;
		kp->keys[i].led_mode = KEYLED_MODE_STEADY;
	}
	/* init_leds */
	LOG_PLAIN("ports is %d\n", kp->slot_num);
	kp->slots = trel_zalloc(sizeof(*kp->slots) * kp->slot_num);
	if (!kp->slots) {
		KMX_INFO("led_info kmalloc fail");
		r = -TREL_ENOMEM;
		goto fail;
	}
	for (i = 0; i < kp->key_num; i++) {
		// Replaces the colour set above before the first frame: channel 0 at 15 percent.
		kp->keys[i].color_a = 0xFFFFFF0F;
		kp->keys[i].period = 0;
		kp->keys[i].led_mode = KEYLED_MODE_STEADY;
	}
	trel_mutex_lock(kp->mutex);
	rgba_to_5043_brightness_locked(kp);
	trel_mutex_unlock(kp->mutex);
	// Set before the thread starts, because the thread reads it.
	kp->blink_ms = 10;
	r = keypad_host_thread_start(kp, KEYPAD_THREAD_BLINK);
	if (r) {
		KMX_WARNING("%s: %d: failed to create task: %d", __func__,
			    __LINE__, r);
		goto fail;
	}
	kp->blink_running = 1;
	kp->chain_up = 1;
	return 0;
// No blink thread is running on any path to here, so slots can be freed without the mutex.
fail:
	trel_free(kp->slots);
	kp->slots = NULL;
	release_chain_gpios(kp);
	release_pwm_oe(kp);
	return r;
}

static void deinit_5043(struct keypad_prv *kp)
{
	if (!kp->chain_up)
		return;
	// The thread goes first: its tick writes the slots and drives the lines released below.
	if (kp->blink_running)
		keypad_host_thread_stop(kp, KEYPAD_THREAD_BLINK);
	kp->blink_running = 0;
	release_pwm_oe(kp);
	release_chain_gpios(kp);
	trel_free(kp->slots);
	kp->slots = NULL;
	kp->chain_up = 0;
}

static void free_key_lines(struct keypad_prv *kp, u32 n)
{
	u32 i, l;

	for (i = 0; i < n; i++) {
		struct keypad_key *key = &kp->keys[i];

		if (key->gpio_taken)
			trel_gpio_free(key->cfg->gpio);
		for (l = 0; l < KEY_LED_GPIO_MAX; l++)
			if (key->led_taken & (1u << l))
				trel_gpio_free(key->cfg->led_gpios[l]);
		// Cleared so that a second call frees nothing.
		key->gpio_taken = 0;
		key->led_taken = 0;
	}
}

static void free_knob_irqs(struct keypad_prv *kp)
{
	u32 k;

	// Walks the whole table and trusts the bits, 1 for line A and 2 for line B, so a knob with
	// only one interrupt is handled too.
	for (k = 0; k < KNOB_NUM_MAX; k++) {
		if (kp->knobs[k].irq_taken & 1)
			trel_irq_free_hard(kp->knobs[k].irq_a, &kp->knob_hook);
		if (kp->knobs[k].irq_taken & 2)
			trel_irq_free_hard(kp->knobs[k].irq_b, &kp->knob_hook);
		kp->knobs[k].irq_taken = 0;
	}
	kp->knob_num = 0;
}

/* 0 taken, 1 no line (kept without one), or the failure code */
static int take_key_line(int gpio, int output, u16 code)
{
	// Level 1 leaves a direct LED dark; for inputs the value has no effect.
	int r = request_set_gpio_dir(gpio, output, 1);

	if (r == -5) {
		KMX_INFO("this gpio cant set! key_code:[%d]", code);
		return 1;
	}
	if (r)
		KMX_ERR("this gpio request or set fail! key_code:[%d]", code);
	return r;
}

static int init_keys_info(struct keypad_prv *kp)
{
	const struct keypad_keys_info *ki = kp->p_keypad_platform_data->p_base_keys;
	u32 n = ki ? MIN(ki->key_num, KEY_NUM_MAX) : 0, i, l;
	int r;

	for (i = 0; i < n; i++) {
		struct keypad_key *key = &kp->keys[i];
		const struct keypad_key_cfg *cfg = &ki->keys[i];

		key->code = cfg->key_code;
		// Keys start as released, so the first scan reports only those actually held.
		key->level = 1;
		key->last = 1;
		key->cfg = cfg;
		kp->key_num = i + 1; /* so a failure frees this key's lines */
		r = take_key_line(cfg->gpio, 0, cfg->key_code);
		if (r < 0)
			goto fail;
		key->gpio_taken = r == 0;
		for (l = 0; l < MIN(cfg->led_gpio_num, KEY_LED_GPIO_MAX); l++) {
			r = take_key_line(cfg->led_gpios[l], 1, cfg->key_code);
			if (r < 0)
				goto fail;
			if (r == 0)
				key->led_taken |= (u8)(1u << l);
		}
	}
	kp->key_num = n;
	return 0;
fail:
	KMX_ERR("keys info init fail");
	free_key_lines(kp, kp->key_num);
	kp->key_num = 0;
	return r;
}

static int knob_irq_hook(struct trel_hard_irq_hook *hook, int irq)
{
	// The cast needs knob_hook to be the first member of struct keypad_prv.
	return keypad_knob_irq((struct keypad_prv *)hook, irq);
}

static int init_knobs_info(struct keypad_prv *kp)
{
	const struct keypad_knobs_info *ni = kp->p_keypad_platform_data->p_knobs;
	u32 n = ni ? MIN(ni->knob_num, KNOB_NUM_MAX) : 0, k;
	int r;

	kp->knob_hook.fn = knob_irq_hook;
	for (k = 0; k < n; k++) {
		struct keypad_knob *kn = &kp->knobs[k];
		u8 state;

		kn->cfg = &ni->knobs[k];
		kn->code = kn->cfg->knob_code;
		// 255 is neither direction, so the first event gets speed 1.
		kn->dir = 255;
		kn->last_dir = 255;
		wall_now(&kn->sec, &kn->usec);
		kn->irq_a = trel_gpio_to_irq(kn->cfg->gpio_a);
		kn->irq_b = trel_gpio_to_irq(kn->cfg->gpio_b);
		state = get_knob_encoder_state(kn, 0, 0);
		// A knob found between two resting states is taken to rest at 0.
		kn->rest = (state == 0 || state == 3) ? state : 0;
		trel_snprintf(kn->name_a, sizeof(kn->name_a), "knob_%d_a", kn->code);
		trel_snprintf(kn->name_b, sizeof(kn->name_b), "knob_%d_b", kn->code);
		kp->knob_num = k + 1; /* the record is whole before its interrupts */
		r = trel_irq_request_hard(kn->irq_a, &kp->knob_hook, kn->name_a,
					  TREL_IRQ_BOTH_EDGES);
		if (r) {
			KMX_ERR("%s: %s: failed to request irq: %d", kn->name_a,
				"init_knobs_info", r);
			goto fail;
		}
		kn->irq_taken |= 1;
		r = trel_irq_request_hard(kn->irq_b, &kp->knob_hook, kn->name_b,
					  TREL_IRQ_BOTH_EDGES);
		if (r) {
			KMX_ERR("%s: %s: failed to request irq: %d", kn->name_b,
				"init_knobs_info", r);
			goto fail;
		}
		kn->irq_taken |= 2;
	}
	kp->knob_num = n;
	return 0;
fail:
	KMX_ERR("knobs info init fail");
	free_knob_irqs(kp);
	return -6;
}

static void build_brightness(struct keypad_prv *kp)
{
	u32 k, v;

	// A squared rise up to entry 50 and its mirror down to 100: entries 10 and 90 hold 3000. From
	// k = 47, where 30 * 47 * 47 = 66270, the value is capped at 65535.
	for (k = 0; k <= 50; k++) {
		v = 30 * k * k;
		if (v > 65535)
			v = 65535;
		kp->brightness[k] = (u16)v;
		kp->brightness[100 - k] = (u16)v;
	}
}

int keypad_probe(struct keypad_prv *kp, const struct keypad_platform_data *pd)
{
	int r;

	if (!pd) {
		LOG_PLAIN("p_keypad_platform_data is NULL!!!! \n");
		return -1;
	}
	kp->p_keypad_platform_data = pd;
	kp->w = 0;
	kp->r = 0;
	r = init_keys_info(kp);
	if (r)
		return r;
	r = init_knobs_info(kp);
	if (r)
		goto keys;
	// Must be set before the scan thread starts, which sleeps for this time at once.
	kp->scan_ms = 10;
	if (keypad_host_thread_start(kp, KEYPAD_THREAD_SCAN)) {
		KMX_ERR("keyscan thread create fail！.");
		r = -8;
		goto knobs;
	}
	kp->scan_running = 1;
	// Filled before init_5043 starts the blink thread that reads it.
	build_brightness(kp);
	if (pd->p_base_keys &&
	    pd->p_base_keys->led_ctl_type == KEYLED_5043_CTL_TYPE) {
		LOG_PLAIN("KEYLED_5043_CTL_TYPE\n");
		r = init_5043(kp);
		if (r) {
			KMX_ERR("init_5043 init fail");
			goto scan;
		}
	}
	return 0;
// The labels undo the steps in reverse, and the scan thread ends before the lines it reads are
// freed.
scan:
	keypad_host_thread_stop(kp, KEYPAD_THREAD_SCAN);
	kp->scan_running = 0;
knobs:
	free_knob_irqs(kp);
keys:
	free_key_lines(kp, kp->key_num);
	kp->key_num = 0;
	return r;
}

void keypad_remove(struct keypad_prv *kp)
{
	// The scan thread reads the key lines, so it must end before they are freed.
	if (kp->scan_running) {
		keypad_host_thread_stop(kp, KEYPAD_THREAD_SCAN);
		kp->scan_running = 0;
		KMX_INFO("kernel_thread stop succeed!");
	}
	free_key_lines(kp, kp->key_num);
	KMX_INFO("gpio_free succeed!");
	free_knob_irqs(kp);
	KMX_INFO("irq free succeed!");
	if (kp->p_keypad_platform_data->p_base_keys &&
	    kp->p_keypad_platform_data->p_base_keys->led_ctl_type ==
		    KEYLED_5043_CTL_TYPE) {
		LOG_PLAIN("KEYLED_5043_CTL_TYPE\n");
		// The blink thread runs until here; it uses the slots and chain lines, not the key lines
		// already released.
		deinit_5043(kp);
	}
}
