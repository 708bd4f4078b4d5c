// SPDX-License-Identifier: GPL-2.0
/*
 * A caller of trel_pcm's SPI, bit-banged and input services, which no
 * module of the board calls, with what they drive:
 * - an SPI controller "spi<spi_bus>" below the platform device "test_pcm"
 *   (6 chip selects, 8- and 16-bit words) that logs every message and
 *   answers reads with 0xA0, 0xA1, ...;
 * - a GPIO chip of 8 sleeping lines from gpio_base: two bit-banged devices,
 *   lines base + 4d to base + 4d + 3 the clock, chip select, data in and
 *   data out of device d, each a register file that decodes the frames;
 * - an input handler that records the events of the devices of vendor
 *   0xE3E2 (those trel_input_init makes).
 * Through /sys/kernel/debug/test_pcm: writing a command to "spi", "cpspi"
 * or "input" runs it and reading the file gives its result; "spilog",
 * "cpspilog" and "events" list what the controller, the devices and the
 * handler saw (writing to one empties it).
 *   spi:   take <cs> | free <cs>  (a device of the controller's own)
 *          init <slot> <bus> <cs> <bits> <speed> <locked>  -> "cs <n>" | null
 *          ctl <slot> <bits> <speed> <locked> | deinit <slot>  -> result
 *          write <slot> <hex> | read <slot> <n> | wr <slot> <hex> <n>
 *                -> "<result>[ <hex read>]"
 *          buslock <locked slot> <other slot>: locks the bus through the
 *                first, writes on both, unlocks
 *   cpspi: init <d> <start> <address bits> <data bits> | deinit <d>
 *          write <d> <addr> <value> | read <d> <addr> -> value
 *          preset <d> <addr> <value> | absent <d> <0|1> (data out held high)
 *          hold <gpio> | release <gpio>  (a line taken by someone else)
 *          race <n>: devices 0 and 1 written n times each from two threads
 *                at once, the chip sleeping on every clock edge
 *   input: init <report type> <key code>...  -> "input<n>" | null
 *          report <type> <code> <value> | sync | deinit
 */
#include <linux/completion.h>
#include <linux/debugfs.h>
#include <linux/delay.h>
#include <linux/gpio.h>
#include <linux/gpio/driver.h>
#include <linux/input.h>
#include <linux/kthread.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/platform_device.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/spi/spi.h>
#include <linux/uaccess.h>
#include <linux/workqueue.h>

#include "trel_pcm.h"

static int spi_bus = 3;
module_param(spi_bus, int, 0444);
static int gpio_base = 100;
module_param(gpio_base, int, 0444);

#define SPI_CS 6
#define SLOTS 4
#define LOG_LINES 64
#define LOG_LEN 192
#define DEVS 2
#define XFER_MAX 64

static DEFINE_MUTEX(cmd_lock); /* one command at a time, and its result */
static struct platform_device *pdev;
static struct dentry *dir;

/* a ring of text lines */
struct text_log {
	spinlock_t lock;
	char line[LOG_LINES][LOG_LEN];
	unsigned int n;
};

static void log_add(struct text_log *l, const char *text)
{
	unsigned long f;

	spin_lock_irqsave(&l->lock, f);
	strscpy(l->line[l->n % LOG_LINES], text, LOG_LEN);
	l->n++;
	spin_unlock_irqrestore(&l->lock, f);
}

static int log_show(struct seq_file *s, void *p)
{
	struct text_log *l = s->private;
	unsigned long f;
	unsigned int i, from;
	char *copy = kmalloc(LOG_LEN, GFP_KERNEL);

	if (!copy)
		return -ENOMEM;
	spin_lock_irqsave(&l->lock, f);
	from = l->n > LOG_LINES ? l->n - LOG_LINES : 0;
	spin_unlock_irqrestore(&l->lock, f);
	for (i = from;; i++) {
		spin_lock_irqsave(&l->lock, f);
		if (i >= l->n) {
			spin_unlock_irqrestore(&l->lock, f);
			break;
		}
		strscpy(copy, l->line[i % LOG_LINES], LOG_LEN);
		spin_unlock_irqrestore(&l->lock, f);
		seq_printf(s, "%s\n", copy);
	}
	kfree(copy);
	return 0;
}

static int log_open(struct inode *inode, struct file *file)
{
	return single_open(file, log_show, inode->i_private);
}

static ssize_t log_clear(struct file *f, const char __user *u, size_t n,
			 loff_t *off)
{
	struct text_log *l = file_inode(f)->i_private;
	unsigned long fl;

	spin_lock_irqsave(&l->lock, fl);
	l->n = 0;
	spin_unlock_irqrestore(&l->lock, fl);
	return n;
}

static const struct file_operations log_fops = {
	.open = log_open,
	.read = seq_read,
	.write = log_clear,
	.llseek = seq_lseek,
	.release = single_release,
};

static struct text_log spi_log, cpspi_log, event_log;

/* a command file: a write runs the command, a read gives its result */
struct command {
	int (*run)(char *args, char *result, size_t size);
	char result[LOG_LEN];
};

static ssize_t command_write(struct file *f, const char __user *u, size_t n,
			     loff_t *off)
{
	struct command *c = file_inode(f)->i_private;
	char *buf;
	int r;

	if (n > 1024)
		return -EINVAL;
	buf = memdup_user_nul(u, n);
	if (IS_ERR(buf))
		return PTR_ERR(buf);
	mutex_lock(&cmd_lock);
	c->result[0] = 0;
	r = c->run(strim(buf), c->result, sizeof(c->result));
	mutex_unlock(&cmd_lock);
	kfree(buf);
	return r ? r : n;
}

static ssize_t command_read(struct file *f, char __user *u, size_t n,
			    loff_t *off)
{
	struct command *c = file_inode(f)->i_private;
	char text[LOG_LEN + 1];
	size_t len;

	mutex_lock(&cmd_lock);
	len = scnprintf(text, sizeof(text), "%s\n", c->result);
	mutex_unlock(&cmd_lock);
	return simple_read_from_buffer(u, n, off, text, len);
}

static const struct file_operations command_fops = {
	.write = command_write,
	.read = command_read,
	.llseek = default_llseek,
};

/* SPI */

static struct spi_controller *ctlr;
static struct spi_device *own[SPI_CS];
static struct spi_device *slot[SLOTS];

static int tp_transfer(struct spi_controller *c, struct spi_message *m)
{
	struct spi_transfer *t;
	char line[LOG_LEN];
	int n, i;

	n = scnprintf(line, sizeof(line), "%u %u", m->spi->chip_select,
		      c->bus_lock_flag);
	list_for_each_entry(t, &m->transfers, transfer_list) {
		n += scnprintf(line + n, sizeof(line) - n, " %u:%u:%u",
			       t->bits_per_word, t->speed_hz, t->cs_change);
		if (t->tx_buf) {
			n += scnprintf(line + n, sizeof(line) - n, " w:");
			for (i = 0; i < t->len && n < sizeof(line) - 3; i++)
				n += scnprintf(line + n, sizeof(line) - n, "%02x",
					       ((const u8 *)t->tx_buf)[i]);
		}
		if (t->rx_buf) {
			n += scnprintf(line + n, sizeof(line) - n, " r:%u",
				       t->len);
			for (i = 0; i < t->len; i++)
				((u8 *)t->rx_buf)[i] = 0xA0 + i;
		}
		m->actual_length += t->len;
	}
	log_add(&spi_log, line);
	m->status = 0;
	spi_finalize_current_message(c);
	return 0;
}

static int hexbytes(const char *hex, u8 *buf, int max)
{
	int len = strlen(hex) / 2;

	if (len < 1 || len > max || hex2bin(buf, hex, len))
		return -EINVAL;
	return len;
}

static void hex_result(char *result, size_t size, int r, const u8 *buf,
		       int len)
{
	int n = scnprintf(result, size, "%d", r);

	if (len > 0)
		n += scnprintf(result + n, size - n, " %*phN", len, buf);
}

/* a write on a worker, so that one that waits cannot hold the command */
struct xfer {
	struct work_struct work;
	struct completion done;
	struct spi_device *spi;
	u8 buf[2];
	int ret;
};

static void xfer_run(struct work_struct *w)
{
	struct xfer *x = container_of(w, struct xfer, work);

	x->ret = trel_spi_write_bytes(x->spi, x->buf, sizeof(x->buf));
	complete(&x->done);
}

static void xfer_start(struct xfer *x, struct spi_device *spi)
{
	INIT_WORK(&x->work, xfer_run);
	init_completion(&x->done);
	x->spi = spi;
	x->buf[0] = 0xC0;
	x->buf[1] = 0xDE;
	queue_work(system_unbound_wq, &x->work);
}

static const char *xfer_state(struct xfer *x, unsigned int ms, char *text)
{
	if (!wait_for_completion_timeout(&x->done, msecs_to_jiffies(ms)))
		return "waiting";
	sprintf(text, "%d", x->ret);
	return text;
}

/*
 * Under the bus lock a device with the locked-transfer flag goes through
 * and another device waits for the unlock.
 */
static void spi_buslock(struct spi_device *locked, struct spi_device *other,
			char *result, size_t size)
{
	static struct xfer a, b;
	char ta[16], tb[16], tc[16];
	const char *sa, *sb, *sc;
	int lock, unlock;

	lock = trel_spi_lock_ctl(locked, 1);
	xfer_start(&a, locked);
	sa = xfer_state(&a, 200, ta);
	xfer_start(&b, other);
	sb = xfer_state(&b, 200, tb);
	unlock = trel_spi_lock_ctl(locked, 0);
	sc = xfer_state(&b, 2000, tc);
	if (!strcmp(sa, "waiting"))
		sa = xfer_state(&a, 2000, ta);
	flush_work(&a.work);
	flush_work(&b.work);
	scnprintf(result, size, "lock %d locked %s other %s then %s unlock %d",
		  lock, sa, sb, sc, unlock);
}

static int spi_command(char *args, char *result, size_t size)
{
	char op[16], hex[2 * XFER_MAX + 1];
	unsigned int s, a, b, c, d, e;
	u8 buf[XFER_MAX], rx[XFER_MAX];
	int len, r;

	if (sscanf(args, "%15s", op) != 1)
		return -EINVAL;
	if (!strcmp(op, "take") || !strcmp(op, "free")) {
		struct spi_board_info bi = { .modalias = "test_pcm_own" };

		if (sscanf(args, "%*s %u", &c) != 1 || c >= SPI_CS)
			return -EINVAL;
		if (op[0] == 't' && !own[c]) {
			bi.chip_select = c;
			own[c] = spi_new_device(ctlr, &bi);
		} else if (op[0] == 'f' && own[c]) {
			spi_unregister_device(own[c]);
			own[c] = NULL;
		}
		scnprintf(result, size, "%s", own[c] ? "taken" : "free");
		return 0;
	}
	if (sscanf(args, "%*s %u", &s) != 1 || s >= SLOTS)
		return -EINVAL;
	if (!strcmp(op, "init")) {
		struct trel_spi_info info;

		if (slot[s] ||
		    sscanf(args, "%*s %*u %i %u %u %u %u", &a, &b, &c, &d, &e) != 5)
			return -EINVAL;
		info.bus_num = a;
		info.chip_select = b;
		info.bits_per_word = c;
		info.max_speed_hz = d;
		info.locked = e;
		slot[s] = trel_spi_init(&info);
		if (slot[s])
			scnprintf(result, size, "cs %u", slot[s]->chip_select);
		else
			scnprintf(result, size, "null");
		return 0;
	}
	if (!slot[s])
		return -ENODEV;
	if (!strcmp(op, "ctl")) {
		struct trel_spi_info info = { 0 };

		if (sscanf(args, "%*s %*u %u %u %u", &c, &d, &e) != 3)
			return -EINVAL;
		info.bits_per_word = c;
		info.max_speed_hz = d;
		info.locked = e;
		scnprintf(result, size, "%d", trel_spi_ctl(slot[s], &info));
	} else if (!strcmp(op, "deinit")) {
		scnprintf(result, size, "%d", trel_spi_deinit(slot[s]));
		slot[s] = NULL;
	} else if (!strcmp(op, "write")) {
		if (sscanf(args, "%*s %*u %128s", hex) != 1)
			return -EINVAL;
		len = hexbytes(hex, buf, XFER_MAX);
		if (len < 0)
			return len;
		hex_result(result, size, trel_spi_write_bytes(slot[s], buf, len),
			   NULL, 0);
	} else if (!strcmp(op, "read")) {
		if (sscanf(args, "%*s %*u %u", &c) != 1 || !c || c > XFER_MAX)
			return -EINVAL;
		memset(rx, 0, sizeof(rx));
		r = trel_spi_read_bytes(slot[s], rx, c);
		hex_result(result, size, r, rx, c);
	} else if (!strcmp(op, "wr")) {
		if (sscanf(args, "%*s %*u %128s %u", hex, &c) != 2 || !c ||
		    c > XFER_MAX)
			return -EINVAL;
		len = hexbytes(hex, buf, XFER_MAX);
		if (len < 0)
			return len;
		memset(rx, 0, sizeof(rx));
		r = trel_spi_write_and_read(slot[s], buf, len, rx, c);
		hex_result(result, size, r, rx, c);
	} else if (!strcmp(op, "buslock")) {
		if (sscanf(args, "%*s %*u %u", &c) != 1 || c >= SLOTS ||
		    !slot[c] || c == s)
			return -EINVAL;
		spi_buslock(slot[s], slot[c], result, size);
	} else {
		return -EINVAL;
	}
	return 0;
}

/* bit-banged devices on a GPIO chip of their own */

enum { CK, CS, SI, SO };

static struct cp_dev {
	u8 lv[4];
	bool active, reading, absent, bad_start;
	unsigned int falls;
	u32 bits;
	u16 addr;
	u8 start, abits, dbits;
	u16 regs[256];
	/* in a race: frames decoded and those with the expected contents */
	unsigned int frames, whole;
} devs[DEVS];

static struct trel_cpspi_info infos[DEVS];
static bool claimed[DEVS];
static struct gpio_chip chip;
static bool chip_on, handler_on;
static DEFINE_MUTEX(chip_lock); /* devs, selected */
static unsigned int selected, selected_max;
static bool racing;

static u32 low_bits(u32 v, unsigned int n)
{
	return n >= 32 ? v : v & ((1u << n) - 1);
}

/* a frame ends with the fall of its last bit, the chip select then up */
static void cp_frame_end(int d, struct cp_dev *c, u16 value)
{
	char line[LOG_LEN];

	c->active = false;
	if (!c->reading)
		c->regs[c->addr & 0xff] = value;
	if (racing) {
		c->whole += !c->bad_start && c->addr == low_bits(c->frames, c->abits) &&
			    value == low_bits(c->frames, c->dbits);
		c->frames++;
		return;
	}
	scnprintf(line, sizeof(line), "%d %c 0x%x 0x%x cs %u%s", d,
		  c->reading ? 'r' : 'w', c->addr, value, c->lv[CS],
		  c->bad_start ? " bad start" : "");
	log_add(&cpspi_log, line);
}

static void cp_fall(int d, struct cp_dev *c)
{
	unsigned int s = c->start ? 2 : 0, k;

	c->falls++;
	c->bits = c->bits << 1 | c->lv[SI];
	if (c->start && c->falls == 1)
		c->bad_start = !c->lv[SI];
	if (c->start && c->falls == 2)
		c->reading = c->lv[SI];
	if (c->falls == s + c->abits)
		c->addr = low_bits(c->bits, c->abits);
	if (!c->reading) {
		if (c->falls == s + c->abits + c->dbits)
			cp_frame_end(d, c, low_bits(c->bits, c->dbits));
		return;
	}
	/* a read: the turn-around bit, then the register, first bit first */
	if (c->falls <= s + c->abits)
		return;
	k = c->falls - (s + c->abits + 1);
	if (c->absent)
		c->lv[SO] = 1;
	else if (k == 0)
		c->lv[SO] = 0;
	else
		c->lv[SO] = (c->regs[c->addr & 0xff] >> (c->dbits - k)) & 1;
	if (k == c->dbits)
		cp_frame_end(d, c, c->regs[c->addr & 0xff]);
}

static void cp_set_level(unsigned int line, int v)
{
	struct cp_dev *c = &devs[line / 4];
	unsigned int k = line % 4;
	int was;

	mutex_lock(&chip_lock);
	was = c->lv[k];
	c->lv[k] = !!v;
	if (k == CS && was && !v) {
		c->active = true;
		c->reading = false;
		c->bad_start = false;
		c->falls = 0;
		c->bits = 0;
		c->lv[SO] = 1;
		selected++;
		selected_max = max(selected, selected_max);
	} else if (k == CS && !was && v) {
		selected--;
	} else if (k == CK && was && !v && c->active) {
		cp_fall(line / 4, c);
	}
	mutex_unlock(&chip_lock);
	/* in a race the clock sleeps, so the other caller would get between */
	if (k == CK && READ_ONCE(racing))
		usleep_range(20, 40);
}

static int cp_get(struct gpio_chip *gc, unsigned int line)
{
	int v;

	mutex_lock(&chip_lock);
	v = devs[line / 4].lv[line % 4];
	mutex_unlock(&chip_lock);
	return v;
}

static void cp_set(struct gpio_chip *gc, unsigned int line, int v)
{
	cp_set_level(line, v);
}

static int cp_dir_in(struct gpio_chip *gc, unsigned int line)
{
	return line % 4 == SO ? 0 : -EINVAL;
}

static int cp_dir_out(struct gpio_chip *gc, unsigned int line, int v)
{
	if (line % 4 == SO)
		return -EINVAL;
	cp_set_level(line, v);
	return 0;
}

static int cp_get_dir(struct gpio_chip *gc, unsigned int line)
{
	return line % 4 == SO ? GPIO_LINE_DIRECTION_IN : GPIO_LINE_DIRECTION_OUT;
}

struct racer {
	struct completion done;
	int d, n;
};

static int race_run(void *p)
{
	struct racer *r = p;
	int i;

	for (i = 0; i < r->n; i++)
		trel_pcm_cpspi_write(&infos[r->d], low_bits(i, infos[r->d].addr_bits),
				     low_bits(i, infos[r->d].data_bits));
	/* no return into this module once the command may go on */
	kthread_complete_and_exit(&r->done, 0);
}

static void cp_race(int n, char *result, size_t size)
{
	static struct racer rs[DEVS];
	struct task_struct *t;
	int d;

	mutex_lock(&chip_lock);
	selected_max = selected;
	for (d = 0; d < DEVS; d++)
		devs[d].frames = devs[d].whole = 0;
	WRITE_ONCE(racing, true);
	mutex_unlock(&chip_lock);
	for (d = 0; d < DEVS; d++) {
		rs[d].d = d;
		rs[d].n = n;
		init_completion(&rs[d].done);
		t = kthread_run(race_run, &rs[d], "test_pcm_race%d", d);
		if (IS_ERR(t))
			complete(&rs[d].done);
	}
	for (d = 0; d < DEVS; d++)
		wait_for_completion(&rs[d].done);
	mutex_lock(&chip_lock);
	WRITE_ONCE(racing, false);
	scnprintf(result, size, "selected at most %u, frames %u %u, whole %u %u",
		  selected_max, devs[0].frames, devs[1].frames, devs[0].whole,
		  devs[1].whole);
	mutex_unlock(&chip_lock);
}

static int cpspi_command(char *args, char *result, size_t size)
{
	char op[16];
	unsigned int d, a, b, c;
	u16 v;

	if (sscanf(args, "%15s %i", op, &d) != 2)
		return -EINVAL;
	if (!strcmp(op, "hold") || !strcmp(op, "release")) {
		if (op[0] == 'h')
			scnprintf(result, size, "%d", gpio_request(d, "test_pcm"));
		else
			gpio_free(d);
		return 0;
	}
	if (!strcmp(op, "race")) {
		if (!claimed[0] || !claimed[1] || !d)
			return -EINVAL;
		cp_race(d, result, size);
		return 0;
	}
	if (d >= DEVS)
		return -EINVAL;
	if (!strcmp(op, "init")) {
		struct trel_cpspi_info *i = &infos[d];
		int r;

		if (claimed[d] ||
		    sscanf(args, "%*s %*u %u %u %u", &a, &b, &c) != 3 ||
		    b > 16 || c > 16)
			return -EINVAL;
		i->gpio_clk = gpio_base + 4 * d + CK;
		i->gpio_cs = gpio_base + 4 * d + CS;
		i->gpio_si = gpio_base + 4 * d + SI;
		i->gpio_so = gpio_base + 4 * d + SO;
		i->start_seq = a;
		i->addr_bits = b;
		i->data_bits = c;
		mutex_lock(&chip_lock);
		devs[d].start = a;
		devs[d].abits = b;
		devs[d].dbits = c;
		mutex_unlock(&chip_lock);
		r = trel_pcm_cpspi_init(i);
		claimed[d] = !r;
		scnprintf(result, size, "%d", r);
		return 0;
	}
	if (!strcmp(op, "preset") || !strcmp(op, "absent")) {
		if (sscanf(args, "%*s %*u %i %i", &a, &b) != (op[0] == 'p' ? 2 : 1))
			return -EINVAL;
		mutex_lock(&chip_lock);
		if (op[0] == 'p')
			devs[d].regs[a & 0xff] = b;
		else
			devs[d].absent = a;
		mutex_unlock(&chip_lock);
		return 0;
	}
	if (!claimed[d])
		return -ENODEV;
	if (!strcmp(op, "deinit")) {
		trel_pcm_cpspi_deinit(&infos[d]);
		claimed[d] = false;
	} else if (!strcmp(op, "write")) {
		if (sscanf(args, "%*s %*u %i %i", &a, &b) != 2)
			return -EINVAL;
		trel_pcm_cpspi_write(&infos[d], a, b);
	} else if (!strcmp(op, "read")) {
		if (sscanf(args, "%*s %*u %i", &a) != 1)
			return -EINVAL;
		v = 0xFFFF;
		trel_pcm_cpspi_read(&infos[d], a, &v);
		scnprintf(result, size, "0x%04x", v);
	} else {
		return -EINVAL;
	}
	return 0;
}

/* input */

static struct input_dev *idev;
static struct trel_input_info iinfo = {
	.name = "test_pcm input",
	.phys = "test_pcm/input0",
	.bustype = 0x10019, /* the low 16 bits: BUS_HOST */
	.abs_codes = { ABS_X, ABS_Y },
	.abs_num = 2,
	.msc_codes = { MSC_SCAN },
	.msc_num = 1,
	/* the console's keyboard handler drives LEDs 0 to 2 of every keyboard */
	.led_codes = { LED_MISC, LED_MAIL },
	.led_num = 2,
	.snd_codes = { SND_BELL },
	.snd_num = 1,
};

static void tp_event(struct input_handle *h, unsigned int type,
		     unsigned int code, int value)
{
	char line[48];

	scnprintf(line, sizeof(line), "%u %u %d", type, code, value);
	log_add(&event_log, line);
}

static int tp_connect(struct input_handler *handler, struct input_dev *dev,
		      const struct input_device_id *id)
{
	struct input_handle *h = kzalloc(sizeof(*h), GFP_KERNEL);
	int r;

	if (!h)
		return -ENOMEM;
	h->dev = dev;
	h->handler = handler;
	h->name = "test_pcm";
	r = input_register_handle(h);
	if (!r) {
		r = input_open_device(h);
		if (r)
			input_unregister_handle(h);
	}
	if (r)
		kfree(h);
	return r;
}

static void tp_disconnect(struct input_handle *h)
{
	input_close_device(h);
	input_unregister_handle(h);
	kfree(h);
}

static const struct input_device_id tp_ids[] = {
	{ .flags = INPUT_DEVICE_ID_MATCH_VENDOR, .vendor = 0xE3E2 },
	{},
};

static struct input_handler tp_handler = {
	.event = tp_event,
	.connect = tp_connect,
	.disconnect = tp_disconnect,
	.name = "test_pcm",
	.id_table = tp_ids,
};

static int input_command(char *args, char *result, size_t size)
{
	char op[16];
	unsigned int a, b;
	int v, used, at;

	if (sscanf(args, "%15s%n", op, &at) != 1)
		return -EINVAL;
	if (!strcmp(op, "init")) {
		if (idev || sscanf(args + at, "%i%n", &a, &used) != 1)
			return -EINVAL;
		iinfo.report_type = a;
		iinfo.parent = &pdev->dev;
		iinfo.key_num = 0;
		for (at += used; iinfo.key_num < TREL_INPUT_KEYS &&
				 sscanf(args + at, "%i%n", &b, &used) == 1;
		     at += used)
			iinfo.key_codes[iinfo.key_num++] = b;
		idev = trel_input_init(&iinfo);
		scnprintf(result, size, "%s", idev ? dev_name(&idev->dev) : "null");
		return 0;
	}
	if (!idev)
		return -ENODEV;
	if (!strcmp(op, "report")) {
		if (sscanf(args + at, "%i %i %i", &a, &b, &v) != 3)
			return -EINVAL;
		scnprintf(result, size, "%d", trel_input_report(idev, a, b, v));
	} else if (!strcmp(op, "sync")) {
		scnprintf(result, size, "%d", trel_input_report_sync(idev));
	} else if (!strcmp(op, "deinit")) {
		scnprintf(result, size, "%d", trel_input_deinit(idev));
		idev = NULL;
	} else {
		return -EINVAL;
	}
	return 0;
}

static struct command spi_cmd = { .run = spi_command };
static struct command cpspi_cmd = { .run = cpspi_command };
static struct command input_cmd = { .run = input_command };

/* what a command left behind, then the providers */
static void test_pcm_remove_all(void)
{
	int i;

	if (idev)
		trel_input_deinit(idev);
	idev = NULL;
	for (i = 0; i < DEVS; i++)
		if (claimed[i])
			trel_pcm_cpspi_deinit(&infos[i]);
	for (i = 0; i < SLOTS; i++)
		if (slot[i])
			trel_spi_deinit(slot[i]);
	for (i = 0; i < SPI_CS; i++)
		if (own[i])
			spi_unregister_device(own[i]);
	if (handler_on)
		input_unregister_handler(&tp_handler);
	if (chip_on)
		gpiochip_remove(&chip);
	if (ctlr)
		spi_unregister_controller(ctlr);
	if (pdev)
		platform_device_unregister(pdev);
}

static int __init test_pcm_init(void)
{
	int d, r;

	spin_lock_init(&spi_log.lock);
	spin_lock_init(&cpspi_log.lock);
	spin_lock_init(&event_log.lock);
	for (d = 0; d < DEVS; d++)
		memset(devs[d].lv, 1, sizeof(devs[d].lv));
	pdev = platform_device_register_simple("test_pcm", -1, NULL, 0);
	if (IS_ERR(pdev)) {
		r = PTR_ERR(pdev);
		pdev = NULL;
		return r;
	}
	ctlr = spi_alloc_master(&pdev->dev, 0);
	if (!ctlr) {
		r = -ENOMEM;
		goto fail;
	}
	ctlr->bus_num = spi_bus;
	ctlr->num_chipselect = SPI_CS;
	ctlr->bits_per_word_mask = SPI_BPW_MASK(8) | SPI_BPW_MASK(16);
	ctlr->transfer_one_message = tp_transfer;
	r = spi_register_controller(ctlr);
	if (r) {
		spi_controller_put(ctlr);
		ctlr = NULL;
		goto fail;
	}
	chip.label = "test_pcm";
	chip.owner = THIS_MODULE;
	chip.base = gpio_base;
	chip.ngpio = 4 * DEVS;
	chip.can_sleep = true;
	chip.get = cp_get;
	chip.set = cp_set;
	chip.direction_input = cp_dir_in;
	chip.direction_output = cp_dir_out;
	chip.get_direction = cp_get_dir;
	chip.parent = &pdev->dev;
	r = gpiochip_add_data(&chip, NULL);
	if (r)
		goto fail;
	chip_on = true;
	r = input_register_handler(&tp_handler);
	if (r)
		goto fail;
	handler_on = true;
	dir = debugfs_create_dir("test_pcm", NULL);
	debugfs_create_file("spi", 0600, dir, &spi_cmd, &command_fops);
	debugfs_create_file("cpspi", 0600, dir, &cpspi_cmd, &command_fops);
	debugfs_create_file("input", 0600, dir, &input_cmd, &command_fops);
	debugfs_create_file("spilog", 0600, dir, &spi_log, &log_fops);
	debugfs_create_file("cpspilog", 0600, dir, &cpspi_log, &log_fops);
	debugfs_create_file("events", 0600, dir, &event_log, &log_fops);
	return 0;
fail:
	test_pcm_remove_all();
	return r;
}

static void __exit test_pcm_exit(void)
{
	debugfs_remove_recursive(dir);
	test_pcm_remove_all();
}

module_init(test_pcm_init);
module_exit(test_pcm_exit);
MODULE_LICENSE("GPL"); /* the bit-banged calls are exported to GPL modules */
