// SPDX-License-Identifier: GPL-2.0
/*
 * trel_pcm: SPI, I2C, PWM, bit-banged and input services for the other
 * modules. This file holds what needs the kernel; pcm_logic.c the rest.
 */
#include <linux/i2c.h>
#include <linux/input.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/pwm.h>
#include <linux/spi/spi.h>

#include "trel_host_kernel.h"
#include "trel_compat.h"
#include "pcm_logic.h"

/* static: never re-initialised while a transaction holds it */
static DEFINE_MUTEX(cpspi_lock);

// One mutex covers all callers, so bit-banged transactions cannot overlap. Taking it may sleep, so
// call it from process context, and unlock from the same task.
void pcm_host_cpspi_lock(void)
{
	mutex_lock(&cpspi_lock);
}

void pcm_host_cpspi_unlock(void)
{
	mutex_unlock(&cpspi_lock);
}

/* SPI */

struct spi_device *pcm_host_spi_new(u16 bus, u16 cs, u32 max_speed_hz)
{
	struct spi_controller *ctlr;
	struct spi_board_info *bi;
	struct spi_device *spi = NULL;

	bi = kzalloc(sizeof(*bi), GFP_KERNEL);
	if (!bi)
		return NULL;
	strscpy(bi->modalias, "trel_spi", sizeof(bi->modalias));
	bi->bus_num = bus;
	bi->chip_select = cs;
	bi->max_speed_hz = max_speed_hz;
	bi->mode = 0;
	ctlr = trel_compat_spi_controller(bus);
	// A bus without a controller leaves spi NULL, the same result as a failed allocation.
	// spi_new_device copies bi and the new device holds its own controller reference, so both can
	// be released here.
	if (ctlr) {
		spi = spi_new_device(ctlr, bi);
		spi_controller_put(ctlr);
	}
	kfree(bi);
	return spi;
}

// The driver data is a two-byte block whose byte 0 tells pcm_spi_sync which transfer call to use.
// It is allocated on the first call, reused later and, being device-managed, needs no kfree. Bits
// and speed must be stored before spi_setup, which applies them to the controller.
int pcm_host_spi_setup(struct spi_device *spi, u8 locked, u8 bits,
		       u32 max_speed_hz)
{
	u8 *block = spi_get_drvdata(spi);

	if (!block) {
		block = devm_kzalloc(&spi->dev, 2, GFP_KERNEL);
		if (!block)
			return -ENOMEM;
		spi_set_drvdata(spi, block);
	}
	block[0] = locked;
	spi->bits_per_word = bits;
	spi->max_speed_hz = max_speed_hz;
	return spi_setup(spi);
}

void pcm_host_spi_unregister(struct spi_device *spi)
{
	spi_unregister_device(spi);
}

void pcm_host_spi_describe(struct spi_device *spi, struct trel_spi_desc *d)
{
	// Borrowed pointer into the device: not to be used after the device is unregistered.
	d->modalias = spi->modalias;
	d->bus_num = spi->controller->bus_num;
	d->chip_select = spi->chip_select;
	d->bits_per_word = spi->bits_per_word;
	d->max_speed_hz = spi->max_speed_hz;
}

int trel_spi_deinit(struct spi_device *spi)
{
	spi_unregister_device(spi);
	return 0;
}

// The lock is on the controller, so it shuts out the bus's other devices until the matching
// unlock. The holder needs its locked flag set by pcm_host_spi_setup: a plain spi_sync would wait
// for the lock its own caller holds.
int trel_spi_lock_ctl(struct spi_device *spi, int lock)
{
	return lock ? spi_bus_lock(spi->controller) :
		      spi_bus_unlock(spi->controller);
}

static int pcm_spi_sync(struct spi_device *spi, struct spi_message *m)
{
	u8 *block = spi_get_drvdata(spi);

	// Without a block, pcm_host_spi_setup has not run and the ordinary call is used.
	return block && block[0] ? spi_sync_locked(spi, m) : spi_sync(spi, m);
}

static int pcm_spi_one(struct spi_device *spi, const u8 *tx, u8 *rx, u16 len)
{
	// The transfer and message may live on the stack because the synchronous call returns only
	// once the controller is done with them.
	struct spi_transfer t = {
		.tx_buf = tx,
		.rx_buf = rx,
		.len = len,
		.bits_per_word = spi->bits_per_word,
	};
	struct spi_message m;

	spi_message_init(&m);
	spi_message_add_tail(&t, &m);
	return pcm_spi_sync(spi, &m);
}

int trel_spi_read_bytes(struct spi_device *spi, u8 *buf, u16 len)
{
	return pcm_spi_one(spi, NULL, buf, len);
}

int trel_spi_write_bytes(struct spi_device *spi, u8 *buf, u16 len)
{
	return pcm_spi_one(spi, buf, NULL, len);
}

// With txlen 1 and rxlen 3, four bytes are clocked and rx gets the last three; what arrives during
// the first is dropped.
int trel_spi_write_and_read(struct spi_device *spi, u8 *tx, u16 txlen, u8 *rx,
			    u16 rxlen)
{
	struct spi_transfer t[2] = {
		{ .tx_buf = tx, .len = txlen, .bits_per_word = spi->bits_per_word },
		{ .rx_buf = rx, .len = rxlen, .bits_per_word = spi->bits_per_word },
	};
	struct spi_message m;

	/* chip select stays active from the first transfer to the second */
	spi_message_init(&m);
	spi_message_add_tail(&t[0], &m);
	spi_message_add_tail(&t[1], &m);
	return pcm_spi_sync(spi, &m);
}

/* I2C */

struct i2c_adapter *pcm_host_i2c_get(int bus)
{
	return i2c_get_adapter(bus);
}

void pcm_host_i2c_put(struct i2c_adapter *adap)
{
	i2c_put_adapter(adap);
}

int pcm_host_i2c_transfer(struct i2c_adapter *adap, struct trel_i2c_msg *msgs,
			  int num)
{
	struct i2c_msg m[2];
	int i;

	// m holds two messages, enough for a write followed by a read, so num is checked before the
	// copy.
	if (num < 1 || num > 2)
		return -EINVAL;
	for (i = 0; i < num; i++) {
		m[i].addr = msgs[i].addr;
		// Only the read bit passes: flags 0x0011 become I2C_M_RD, 0x0010 becomes 0.
		m[i].flags = msgs[i].flags & TREL_I2C_M_RD ? I2C_M_RD : 0;
		m[i].len = msgs[i].len;
		m[i].buf = msgs[i].buf;
	}
	return i2c_transfer(adap, m, num);
}

/* PWM */

struct pwm_device *trel_pwm_init(int alias, const char *label)
{
	struct pwm_device *pwm = trel_compat_pwm_request(alias, label, __func__);

	// Callers see NULL for each failure and cannot tell them apart. A NULL result and
	// -EPROBE_DEFER stay silent; other errors are logged.
	if (IS_ERR_OR_NULL(pwm)) {
		if (pwm && PTR_ERR(pwm) != -EPROBE_DEFER)
			pr_err("Could not get PWM: %d\n", (int)PTR_ERR(pwm));
		return NULL;
	}
	return pwm;
}

int pcm_host_pwm_apply(struct pwm_device *pwm, const struct trel_pwm_state *s)
{
	struct pwm_state st;

	trel_compat_pwm_state(&st, s->period, s->duty_cycle,
			      s->polarity ? PWM_POLARITY_INVERSED :
					    PWM_POLARITY_NORMAL,
			      s->enabled);
	return pwm_apply_state(pwm, &st);
}

void pcm_host_pwm_free(struct pwm_device *pwm)
{
	pwm_free(pwm);
}

/* input */

struct input_dev *pcm_host_input_alloc(void)
{
	return input_allocate_device();
}

// Only for a device that was never registered; a registered one goes through trel_input_deinit.
void pcm_host_input_free(struct input_dev *dev)
{
	input_free_device(dev);
}

void pcm_host_input_identity(struct input_dev *dev, const char *name,
			     const char *phys, struct device *parent,
			     u16 bustype)
{
	// The strings are kept by pointer, so name and phys must outlive the device.
	dev->name = name;
	dev->phys = phys;
	dev->dev.parent = parent;
	dev->id.bustype = bustype;
	dev->id.vendor = 0xE3E2;
	dev->id.product = 1;
	dev->id.version = 1;
}

const char *pcm_host_input_name(struct input_dev *dev)
{
	return dev->name;
}

void pcm_host_input_set_evbit(struct input_dev *dev, unsigned int type)
{
	__set_bit(type, dev->evbit);
}

// Also sets the event type's own bit, so no separate pcm_host_input_set_evbit call is needed for
// that type.
void pcm_host_input_set_capability(struct input_dev *dev, unsigned int type,
				   unsigned int code)
{
	input_set_capability(dev, type, code);
}

int pcm_host_input_register(struct input_dev *dev)
{
	return input_register_device(dev);
}

void pcm_host_input_event(struct input_dev *dev, unsigned int type,
			  unsigned int code, int value)
{
	input_event(dev, type, code, value);
}

int trel_input_deinit(struct input_dev *dev)
{
	input_unregister_device(dev);
	return 0;
}

EXPORT_SYMBOL(trel_spi_init);
EXPORT_SYMBOL(trel_spi_deinit);
EXPORT_SYMBOL(trel_spi_ctl);
EXPORT_SYMBOL(trel_spi_lock_ctl);
EXPORT_SYMBOL(trel_spi_read_bytes);
EXPORT_SYMBOL(trel_spi_write_bytes);
EXPORT_SYMBOL(trel_spi_write_and_read);
EXPORT_SYMBOL(trel_i2c_init);
EXPORT_SYMBOL(trel_i2c_deinit);
EXPORT_SYMBOL(trel_i2c_read);
EXPORT_SYMBOL(trel_i2c_write);
EXPORT_SYMBOL(trel_pwm_init);
EXPORT_SYMBOL(trel_pwm_ctrl);
EXPORT_SYMBOL(trel_pwm_deinit);
EXPORT_SYMBOL_GPL(trel_pcm_cpspi_init);
EXPORT_SYMBOL_GPL(trel_pcm_cpspi_deinit);
EXPORT_SYMBOL_GPL(trel_pcm_cpspi_write);
EXPORT_SYMBOL_GPL(trel_pcm_cpspi_read);
EXPORT_SYMBOL(trel_input_init);
EXPORT_SYMBOL(trel_input_report);
EXPORT_SYMBOL(trel_input_report_sync);
EXPORT_SYMBOL(trel_input_deinit);

static int __init trel_pcm_init(void)
{
	// The logic uses its own copies of these constants; a kernel whose values differ stops the
	// build here instead of misreporting events at run time.
	BUILD_BUG_ON(TREL_EV_LED != EV_LED || TREL_EV_SND != EV_SND ||
		     TREL_EV_FF_STATUS != EV_FF_STATUS || TREL_EV_SW != EV_SW);
	BUILD_BUG_ON(TREL_KEY_MAX != KEY_MAX || TREL_ABS_MAX != ABS_MAX ||
		     TREL_MSC_MAX != MSC_MAX || TREL_LED_MAX != LED_MAX ||
		     TREL_SND_MAX != SND_MAX);
	BUILD_BUG_ON(TREL_I2C_M_RD != I2C_M_RD);
	printk(KERN_DEFAULT "trel pcm insmod-v0.0.1\n");
	return 0;
}

static void __exit trel_pcm_exit(void)
{
	printk(KERN_DEFAULT "trel pcm byebye\n");
}

module_init(trel_pcm_init);
module_exit(trel_pcm_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Shared SPI, I2C, PWM, bit-banged and input services");
