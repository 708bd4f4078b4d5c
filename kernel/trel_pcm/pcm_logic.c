// SPDX-License-Identifier: GPL-2.0
/*
 * trel_pcm services that need no kernel header: SPI device creation, I2C
 * message building, PWM states, the bit-banged interface and input devices.
 */
#include "pcm_logic.h"
#include "trel_host.h"
#include "trel_log.h"

struct spi_device *trel_spi_init(struct trel_spi_info *info)
{
	struct trel_spi_desc d = { 0 };
	struct spi_device *spi;
	u16 bus = info->bus_num & 0xffff;
	u16 cs;

	LOG_INFO("register spi id %d .", (int)info->bus_num);
	cs = info->chip_select == 255 ? 0 : info->chip_select;
	spi = pcm_host_spi_new(bus, cs, info->max_speed_hz);
	/* 255: the first chip select from 0 up at which a device comes */
	if (!spi && info->chip_select == 255)
		for (cs = 1; cs <= 4 && !spi; cs++)
			spi = pcm_host_spi_new(bus, cs, info->max_speed_hz);
	if (!spi) {
		LOG_ERROR("Faild creat spi deice cs Faild.");
		return NULL;
	}
	if (pcm_host_spi_setup(spi, info->locked, info->bits_per_word,
			       info->max_speed_hz)) {
		LOG_ERROR("Faild ctl spi is NULL.");
		pcm_host_spi_unregister(spi);
		return NULL;
	}
	pcm_host_spi_describe(spi, &d);
	LOG_INFO("%s:name=%s,bus_num=%d,cs=%d,bits_per_word=%d,speed=%d",
		 __func__, d.modalias, d.bus_num, d.chip_select,
		 d.bits_per_word, (int)d.max_speed_hz);
	return spi;
}

int trel_spi_ctl(struct spi_device *spi, struct trel_spi_info *info)
{
	if (pcm_host_spi_setup(spi, info->locked, info->bits_per_word,
			       info->max_speed_hz)) {
		LOG_ERROR("Faild ctl spi is NULL.");
		return -1;
	}
	return 0;
}

/*
 * The adapter reference is kept until trel_i2c_deinit: an adapter driver
 * may go away while a caller still holds the handle.
 */
struct i2c_adapter *trel_i2c_init(u8 bus)
{
	struct i2c_adapter *adap = pcm_host_i2c_get(bus);

	if (!adap)
		LOG_ERROR("i2c_init err");
	return adap;
}

int trel_i2c_deinit(struct i2c_adapter *adap)
{
	if (adap)
		pcm_host_i2c_put(adap);
	return 0;
}

int trel_i2c_read(struct i2c_adapter *adap, u8 addr, u8 *reg, u16 reglen,
		  u8 *data, u16 datalen)
{
	struct trel_i2c_msg msgs[2];

	if (!adap || !data || !datalen) {
		LOG_ERROR("para err");
		return -TREL_EINVAL;
	}
	if (reglen && !reg) {
		LOG_ERROR("para err");
		return -1;
	}
	msgs[0].addr = addr;
	msgs[0].flags = reglen ? 0 : TREL_I2C_M_RD;
	msgs[0].len = reglen;
	msgs[0].buf = reglen ? reg : NULL;
	msgs[1].addr = addr;
	msgs[1].flags = TREL_I2C_M_RD;
	msgs[1].len = datalen;
	msgs[1].buf = data;
	if (pcm_host_i2c_transfer(adap, msgs, 2) != 2) {
		LOG_ERROR("i2c_read err");
		return -1;
	}
	return 0;
}

int trel_i2c_write(struct i2c_adapter *adap, u8 addr, u8 *reg, u16 reglen,
		   u8 *data, u16 datalen)
{
	struct trel_i2c_msg msg;
	u32 total = (u32)reglen + datalen;
	u8 *buf = NULL;
	int r;

	if (!adap || !data || !datalen || (reglen && !reg)) {
		LOG_ERROR("para err");
		return -TREL_EINVAL;
	}
	/* one message, and its length field has 16 bits */
	if (total > 0xffff) {
		LOG_ERROR("para err, length %u", total);
		return -TREL_EINVAL;
	}
	msg.addr = addr;
	msg.flags = 0;
	msg.len = (u16)total;
	msg.buf = data;
	if (reglen) {
		buf = trel_zalloc(total);
		if (!buf) {
			LOG_ERROR("no mem");
			return -1;
		}
		trel_memcpy(buf, reg, reglen);
		trel_memcpy(buf + reglen, data, datalen);
		msg.buf = buf;
	}
	r = pcm_host_i2c_transfer(adap, &msg, 1);
	trel_free(buf);
	if (r != 1) {
		LOG_ERROR("i2c_transfer err");
		return -1;
	}
	return 0;
}

void pcm_pwm_state_from_param(const struct trel_pwm_param *param,
			      struct trel_pwm_state *state)
{
	trel_memset(state, 0, sizeof(*state));
	state->period = (u64)(s64)param->period_ns;
	state->duty_cycle = (u64)(s64)param->duty_ns;
	state->polarity = param->polarity;
	state->enabled = param->enabled != 0;
}

int trel_pwm_ctrl(struct pwm_device *pwm, struct trel_pwm_param *param)
{
	struct trel_pwm_state state;

	if (!pwm) {
		LOG_PLAIN("%s: input handle is NULL\n", __func__);
		return -TREL_EINVAL;
	}
	pcm_pwm_state_from_param(param, &state);
	return pcm_host_pwm_apply(pwm, &state);
}

void trel_pwm_deinit(struct pwm_device *pwm)
{
	if (!pwm) {
		LOG_PLAIN("%s: input handle is NULL\n", __func__);
		return;
	}
	pcm_host_pwm_free(pwm);
}

/* bit-banged interface: raw levels, no delays */

static int cpspi_bit(u16 v, unsigned int i)
{
	return i < 16 ? (v >> i) & 1 : 0;
}

static void cpspi_start(const struct trel_cpspi_info *c, int op)
{
	trel_gpio_set_raw(c->gpio_cs, 0);
	trel_gpio_set_raw(c->gpio_clk, 1);
	trel_gpio_set_raw(c->gpio_si, 1);
	trel_gpio_set_raw(c->gpio_clk, 0);
	trel_gpio_set_raw(c->gpio_clk, 1);
	trel_gpio_set_raw(c->gpio_si, op);
	trel_gpio_set_raw(c->gpio_clk, 0);
}

static void cpspi_address(const struct trel_cpspi_info *c, u16 addr)
{
	int i;

	for (i = c->addr_bits - 1; i >= 0; i--) {
		trel_gpio_set_raw(c->gpio_clk, 1);
		trel_gpio_set_raw(c->gpio_si, cpspi_bit(addr, i));
		trel_gpio_set_raw(c->gpio_clk, 0);
	}
}

static void cpspi_end(const struct trel_cpspi_info *c)
{
	trel_gpio_set_raw(c->gpio_clk, 1);
	trel_gpio_set_raw(c->gpio_clk, 0);
	trel_gpio_set_raw(c->gpio_clk, 1);
}

struct cpspi_line {
	int gpio;
	const char *label;
	int output;
};

int trel_pcm_cpspi_init(struct trel_cpspi_info *info)
{
	const struct cpspi_line lines[4] = {
		{ info->gpio_cs, "cpspics", 1 },
		{ info->gpio_clk, "cpspick", 1 },
		{ info->gpio_si, "cpspisi", 1 },
		{ info->gpio_so, "cpspiso", 0 },
	};
	int i, r;

	for (i = 0; i < 4; i++) {
		r = trel_gpio_request(lines[i].gpio, lines[i].label);
		if (!r) {
			r = lines[i].output ?
				    trel_gpio_direction_output_raw(lines[i].gpio, 1) :
				    trel_gpio_direction_input(lines[i].gpio);
			if (r)
				trel_gpio_free(lines[i].gpio);
		}
		if (r) {
			LOG_PLAIN("%s alloc fail!\n", lines[i].label);
			/* a half-claimed interface would drive whatever it got */
			while (--i >= 0)
				trel_gpio_free(lines[i].gpio);
			return r < 0 ? r : -TREL_EBUSY;
		}
	}
	return 0;
}

void trel_pcm_cpspi_deinit(struct trel_cpspi_info *info)
{
	trel_gpio_free(info->gpio_clk);
	trel_gpio_free(info->gpio_cs);
	trel_gpio_free(info->gpio_si);
	trel_gpio_free(info->gpio_so);
}

void trel_pcm_cpspi_write(struct trel_cpspi_info *info, u16 addr, u16 data)
{
	int i;

	pcm_host_cpspi_lock();
	if (info->start_seq)
		cpspi_start(info, 0);
	cpspi_address(info, addr);
	for (i = info->data_bits - 1; i >= 0; i--) {
		trel_gpio_set_raw(info->gpio_clk, 1);
		if (i == 0)
			trel_gpio_set_raw(info->gpio_cs, 1);
		trel_gpio_set_raw(info->gpio_si, cpspi_bit(data, i));
		trel_gpio_set_raw(info->gpio_clk, 0);
	}
	cpspi_end(info);
	pcm_host_cpspi_unlock();
}

void trel_pcm_cpspi_read(struct trel_cpspi_info *info, u16 addr, u16 *out)
{
	u16 value = 0;
	int i;

	pcm_host_cpspi_lock();
	if (info->start_seq)
		cpspi_start(info, 1);
	cpspi_address(info, addr);
	trel_gpio_set_raw(info->gpio_clk, 1);
	trel_gpio_set_raw(info->gpio_clk, 0);
	if (trel_gpio_get_raw(info->gpio_so)) {
		/* the device is not answering */
		trel_gpio_set_raw(info->gpio_cs, 1);
		trel_gpio_set_raw(info->gpio_clk, 1);
		LOG_PLAIN("getmiso error \n");
		*out = 0;
		pcm_host_cpspi_unlock();
		return;
	}
	for (i = 0; i < info->data_bits; i++) {
		trel_gpio_set_raw(info->gpio_clk, 1);
		if (i == info->data_bits - 1)
			trel_gpio_set_raw(info->gpio_cs, 1);
		trel_gpio_set_raw(info->gpio_clk, 0);
		value = (u16)((value << 1) |
			      (trel_gpio_get_raw(info->gpio_so) ? 1 : 0));
	}
	cpspi_end(info);
	*out = value;
	pcm_host_cpspi_unlock();
}

/* input devices */

u32 pcm_input_event_mask(u32 report_type)
{
	u32 mask = report_type & 0x3f;

	if (report_type & TREL_REPORT_LED)
		mask |= 1u << TREL_EV_LED;
	if (report_type & TREL_REPORT_SND)
		mask |= 1u << TREL_EV_SND;
	if (report_type & TREL_REPORT_FF_STATUS)
		mask |= 1u << TREL_EV_FF_STATUS;
	return mask;
}

/* codes past the core's limits would set bits beyond its bitmaps */
static int input_codes(struct input_dev *dev, const char *name,
		       unsigned int type, const u16 *codes, unsigned int num,
		       unsigned int room, unsigned int max)
{
	unsigned int i;

	if (num > room)
		num = room;
	for (i = 0; i < num; i++) {
		if (codes[i] > max) {
			LOG_ERROR("%s input device code %u of type %u above %u",
				  name, codes[i], type, max);
			return -TREL_EINVAL;
		}
		pcm_host_input_set_capability(dev, type, codes[i]);
	}
	return 0;
}

static int input_capabilities(struct input_dev *dev,
			      const struct trel_input_info *info)
{
	u32 rt = info->report_type;
	int r = 0;

	if (rt & TREL_REPORT_KEY)
		r = input_codes(dev, info->name, TREL_EV_KEY, info->key_codes,
				info->key_num, TREL_INPUT_KEYS, TREL_KEY_MAX);
	if (!r && (rt & TREL_REPORT_REL))
		LOG_ERROR("ABS %s input device not set", info->name);
	if (!r && (rt & TREL_REPORT_ABS))
		r = input_codes(dev, info->name, TREL_EV_ABS, info->abs_codes,
				info->abs_num, TREL_INPUT_PAIR, TREL_ABS_MAX);
	if (!r && (rt & TREL_REPORT_MSC))
		r = input_codes(dev, info->name, TREL_EV_MSC, info->msc_codes,
				info->msc_num, TREL_INPUT_PAIR, TREL_MSC_MAX);
	if (!r && (rt & TREL_REPORT_LED))
		r = input_codes(dev, info->name, TREL_EV_LED, info->led_codes,
				info->led_num, TREL_INPUT_PAIR, TREL_LED_MAX);
	if (!r && (rt & TREL_REPORT_SND))
		r = input_codes(dev, info->name, TREL_EV_SND, info->snd_codes,
				info->snd_num, TREL_INPUT_PAIR, TREL_SND_MAX);
	/*
	 * Force-feedback codes stay unset: without a force-feedback device
	 * behind them an effect upload would find nothing to call.
	 */
	return r;
}

struct input_dev *trel_input_init(struct trel_input_info *info)
{
	struct input_dev *dev;
	u32 mask;
	unsigned int type;

	dev = pcm_host_input_alloc();
	if (!dev) {
		LOG_ERROR("Failed to allocate input device.");
		return NULL;
	}
	pcm_host_input_identity(dev, info->name, info->phys, info->parent,
				info->bustype & 0xffff);
	if (!info->report_type) {
		LOG_ERROR("Please set %s input device report type", info->name);
		pcm_host_input_free(dev);
		return NULL;
	}
	mask = pcm_input_event_mask(info->report_type);
	for (type = 0; type < 32; type++)
		if (mask & (1u << type))
			pcm_host_input_set_evbit(dev, type);
	LOG_INFO("input_dev evbit 0x%x report_type is 0x%x", mask,
		 info->report_type);
	if (input_capabilities(dev, info)) {
		pcm_host_input_free(dev);
		return NULL;
	}
	if (pcm_host_input_register(dev)) {
		LOG_ERROR("Register %s input device failed", info->name);
		pcm_host_input_free(dev);
		return NULL;
	}
	return dev;
}

int trel_input_report(struct input_dev *dev, u32 type, u16 code, s32 value)
{
	switch (type) {
	case TREL_REPORT_SYN:
		pcm_host_input_event(dev, TREL_EV_SYN, code, value);
		break;
	case TREL_REPORT_KEY:
		pcm_host_input_event(dev, TREL_EV_KEY, code, value != 0);
		break;
	case TREL_REPORT_REL:
		pcm_host_input_event(dev, TREL_EV_REL, code, value);
		break;
	case TREL_REPORT_ABS:
		pcm_host_input_event(dev, TREL_EV_ABS, code, value);
		break;
	case TREL_REPORT_MSC:
		pcm_host_input_event(dev, TREL_EV_MSC, code, value);
		break;
	case TREL_REPORT_SW:
		pcm_host_input_event(dev, TREL_EV_SW, code, value != 0);
		break;
	case TREL_REPORT_LED:
		pcm_host_input_event(dev, TREL_EV_LED, code, value);
		break;
	case TREL_REPORT_FF_STATUS:
		pcm_host_input_event(dev, TREL_EV_FF_STATUS, code, value);
		break;
	case TREL_REPORT_SND:
		break;
	default:
		LOG_ERROR("%s input device %d not set", pcm_host_input_name(dev),
			  (int)type);
		break;
	}
	return 0;
}

int trel_input_report_sync(struct input_dev *dev)
{
	pcm_host_input_event(dev, TREL_EV_SYN, 0, 0);
	return 0;
}
