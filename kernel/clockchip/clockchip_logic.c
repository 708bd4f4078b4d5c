// SPDX-License-Identifier: GPL-2.0
/* PT7C4337: time in BCD, the oscillator flags, probe-time repair. */
#include "clockchip_logic.h"
#include "trel_log.h"

// Reads and sets the PT7C4337 over I2C and repairs its time at probe. The entry points check their
// arguments, then go through the operations table indexed by chip type, whose functions convert
// between BCD registers and binary time fields. rtcdrv_probe must succeed first, because it sets
// the platform data and adapter that every transfer uses. Transfer failures come back as -1, bad
// arguments as -TREL_EINVAL.
static u8 bcd2bin(u8 v)
{
	return (u8)((v >> 4) * 10 + (v & 0x0F));
}

// Holds two digits: 59 gives 5 << 4 | 9 = 0x59. Values above 99 have no valid encoding, so the
// year is reduced before it gets here.
static u8 bin2bcd(u32 v)
{
	return (u8)(((v / 10) << 4) | (v % 10));
}

static int pt7c4337_read_byte_data(struct rtcdrv_data *d, u8 *reg,
				   u16 reglen, u8 *buf, u16 len)
{
	if (!d || !reg || !reglen || !buf || !len) {
		LOG_ERROR("para have NULL");
		return -TREL_EINVAL;
	}
	return trel_i2c_read(d->adap, d->pd->addr, reg, reglen, buf, len) ? -1 : 0;
}

static int pt7c4337_write_byte_data(struct rtcdrv_data *d, u8 *reg,
				    u16 reglen, u8 *buf, u16 len)
{
	if (!d || !reg || !reglen || !buf || !len) {
		LOG_ERROR("para have NULL");
		return -TREL_EINVAL;
	}
	return trel_i2c_write(d->adap, d->pd->addr, reg, reglen, buf, len) ? -1 : 0;
}

static int read_reg(struct rtcdrv_data *d, u8 reg, u8 *v)
{
	return pt7c4337_read_byte_data(d, &reg, 1, v, 1) ? -1 : 0;
}

static int write_reg(struct rtcdrv_data *d, u8 reg, u8 v)
{
	return pt7c4337_write_byte_data(d, &reg, 1, &v, 1) ? -1 : 0;
}

/* read, clear bit 7, write back */
static int clear_bit7(struct rtcdrv_data *d, u8 reg)
{
	u8 v;

	if (read_reg(d, reg, &v))
		return -1;
	// The other bits go back as they were read, for example 0x83 becomes 0x03.
	return write_reg(d, reg, (u8)(v & ~PT7C4337_BIT7));
}

static int pt7c4337_get_time(struct rtcdrv_data *d, struct trel_rtc_time *tm,
			     unsigned long size)
{
	u8 reg = PT7C4337_REG_TIME, r[7];

	if (!d || !tm || size < sizeof(*tm)) {
		LOG_ERROR("para have NULL");
		return -TREL_EINVAL;
	}
	// One transfer fetches all seven registers, seconds first and year last.
	if (pt7c4337_read_byte_data(d, &reg, 1, r, sizeof(r)))
		return -1;
	// The masks drop bits that are not BCD digits; 0x3F on the hours fits the 24-hour form that
	// pt7c4337_set_time writes.
	tm->tm_sec = bcd2bin(r[0] & 0x7F);
	tm->tm_min = bcd2bin(r[1] & 0x7F);
	tm->tm_hour = bcd2bin(r[2] & 0x3F);
	/* the chip counts days of week 1 to 7: 7 is Sunday, 0 */
	tm->tm_wday = bcd2bin(r[3] & 0x07) % 7;
	tm->tm_mday = bcd2bin(r[4] & 0x3F);
	// The chip counts months from 1, tm_mon from 0.
	tm->tm_mon = bcd2bin(r[5] & 0x1F) - 1;
	tm->tm_year = bcd2bin(r[6]);
	// The chip keeps two year digits, split at 70: 22 becomes 122 (2022), 69 becomes 169 (2069),
	// while 70 stays 1970.
	if (tm->tm_year <= 69)
		tm->tm_year += 100;
	return 0;
}

static int pt7c4337_set_time(struct rtcdrv_data *d, struct trel_rtc_time *tm,
			     unsigned long size)
{
	u8 reg = PT7C4337_REG_TIME, r[7];

	if (!d || !tm || size < sizeof(*tm)) {
		LOG_ERROR("para have NULL");
		return -TREL_EINVAL;
	}
	// Reverses the split in pt7c4337_get_time, so 122 is stored as 22. Only 1970 to 2069 can be
	// represented. The caller's struct is changed in place, so pass a copy.
	if (tm->tm_year >= 100 && tm->tm_year <= 169) {
		tm->tm_year -= 100;
	} else if (tm->tm_year < 70 || tm->tm_year > 99) {
		LOG_ERROR("time invalid!");
		LOG_ERROR("year:%d mon:%d day:%d hour:%d min:%d sec:%d",
			  tm->tm_year, tm->tm_mon, tm->tm_mday, tm->tm_hour,
			  tm->tm_min, tm->tm_sec);
		return -TREL_EINVAL;
	}
	r[0] = bin2bcd((u32)tm->tm_sec);
	r[1] = bin2bcd((u32)tm->tm_min);
	r[2] = bin2bcd((u32)tm->tm_hour); /* bit 6 clear: 24-hour mode */
	r[3] = bin2bcd((u32)tm->tm_wday & 7);
	r[4] = bin2bcd((u32)tm->tm_mday);
	r[5] = bin2bcd((u32)tm->tm_mon + 1); /* century bit 0 */
	r[6] = bin2bcd((u32)tm->tm_year);
	return pt7c4337_write_byte_data(d, &reg, 1, r, sizeof(r)) ? -1 : 0;
}

/* 0, -1 on an I2C failure, -EAGAIN when the time cannot be trusted */
static int pt7c4337_init(struct rtcdrv_data *d)
{
	u8 v;

	if (read_reg(d, PT7C4337_REG_CTRL, &v))
		return -1;
	if (v & PT7C4337_BIT7) {
		/* a stopped oscillator would never run again: start it */
		if (write_reg(d, PT7C4337_REG_CTRL, (u8)(v & ~PT7C4337_BIT7)))
			return -1;
		return -TREL_EAGAIN;
	}
	if (read_reg(d, PT7C4337_REG_STATUS, &v))
		return -1;
	if (!(v & PT7C4337_BIT7))
		return 0;
	// Clearing the flag keeps the next probe from doubting the time again; the return value tells
	// this one to check it.
	if (write_reg(d, PT7C4337_REG_STATUS, (u8)(v & ~PT7C4337_BIT7)))
		return -1;
	return -TREL_EAGAIN;
}

static int pt7c4337_deinit(struct rtcdrv_data *d)
{
	(void)d;
	return 0;
}

static int pt7c4337_read_vl(struct rtcdrv_data *d, int *vl, unsigned long size)
{
	u8 v;

	if (!d || !vl || size != sizeof(*vl)) {
		LOG_ERROR("para have NULL");
		return -TREL_EINVAL;
	}
	if (read_reg(d, PT7C4337_REG_STATUS, &v))
		return -1;
	*vl = (v & PT7C4337_BIT7) ? 1 : 0;
	return 0;
}

static int pt7c4337_clear_vl(struct rtcdrv_data *d)
{
	if (!d) {
		LOG_ERROR("para have NULL");
		return -TREL_EINVAL;
	}
	return clear_bit7(d, PT7C4337_REG_STATUS);
}

// Indexed by chip_type, and the initialisers are positional, so entries must follow the order of
// the chip types and of the struct's members.
const struct rtcdrv_ops g_arr_rtcdrv_ops[RTCDRV_CHIP_NUM] = {
	{ pt7c4337_init, pt7c4337_deinit, pt7c4337_get_time, pt7c4337_set_time,
	  pt7c4337_read_vl, pt7c4337_clear_vl },
};

static int pd_ok(const struct rtc_platform_data *pd)
{
	return pd && pd->chip_type < RTCDRV_CHIP_NUM &&
	       pd->speed <= RTC_I2C_SPEED_MAX;
}

// Needs a checked d->pd: pd_ok or class_checks has to run first to keep the index inside the
// table.
static const struct rtcdrv_ops *ops_of(struct rtcdrv_data *d)
{
	return &g_arr_rtcdrv_ops[d->pd->chip_type];
}

void rtcdrv_probe_undo(struct rtcdrv_data *d)
{
	trel_i2c_deinit(d->adap);
	// With the pointer cleared, a later rtcdrv_remove is refused instead of releasing the adapter
	// twice.
	d->adap = NULL;
}

int rtcdrv_probe(struct rtcdrv_data *d, const struct rtc_platform_data *pd,
		 const char *name)
{
	struct trel_rtc_time tm;
	int r;

	if (!name) {
		LOG_ERROR("name have NULL");
		return -TREL_EINVAL;
	}
	if (!pd_ok(pd)) {
		LOG_ERROR("para have NULL");
		return -TREL_EINVAL;
	}
	// Only the pointer is kept, so the platform data must outlive d.
	d->pd = pd;
	d->adap = trel_i2c_init(pd->bus);
	if (!d->adap) {
		LOG_ERROR("para have NULL");
		return -TREL_EINVAL;
	}
	r = ops_of(d)->init(d);
	if (r == -1) {
		LOG_ERROR("init err");
		goto fail;
	}
	// The clock had stopped at some point, but its time is replaced only if it is not a valid
	// date; a valid one is kept.
	if (r == -TREL_EAGAIN) {
		trel_memset(&tm, 0, sizeof(tm));
		if (ops_of(d)->get_time(d, &tm, sizeof(tm))) {
			LOG_ERROR("rtc_get_time err");
			goto fail;
		}
		if (!clockchip_host_valid_tm(&tm)) {
			/* 2022-01-01 00:00:00, a Saturday */
			trel_memset(&tm, 0, sizeof(tm));
			// Years count from 1900, so 122 is 2022.
			tm.tm_year = 122;
			tm.tm_mon = 0;
			tm.tm_mday = 1;
			tm.tm_wday = 6;
			if (ops_of(d)->set_time(d, &tm, sizeof(tm))) {
				LOG_ERROR("rtc_set_time err");
				goto fail;
			}
		}
	}
	return 0;
// Reached only once the adapter is held, so there is always something to release.
fail:
	rtcdrv_probe_undo(d);
	return -1;
}

int rtcdrv_remove(struct rtcdrv_data *d)
{
	if (!d || !d->adap) {
		LOG_ERROR("para null");
		return -TREL_EINVAL;
	}
	if (!pd_ok(d->pd)) {
		LOG_ERROR("para err");
		return -TREL_EINVAL;
	}
	if (ops_of(d)->deinit(d)) {
		LOG_ERROR("deinit err");
		return -1;
	}
	return trel_i2c_deinit(d->adap);
}

// Shared guard of the class entry points; it makes ops_of usable but does not look at the adapter.
static int class_checks(struct rtcdrv_data *d)
{
	if (!d) {
		LOG_ERROR("para null");
		return -TREL_EINVAL;
	}
	if (!d->pd || d->pd->chip_type >= RTCDRV_CHIP_NUM) {
		LOG_ERROR("para err");
		return -TREL_EINVAL;
	}
	return 0;
}

/* seconds to day of week: the fields the chip holds */
static void copy_seven(struct trel_rtc_time *to, const struct trel_rtc_time *from)
{
	to->tm_sec = from->tm_sec;
	to->tm_min = from->tm_min;
	to->tm_hour = from->tm_hour;
	to->tm_mday = from->tm_mday;
	to->tm_mon = from->tm_mon;
	to->tm_year = from->tm_year;
	to->tm_wday = from->tm_wday;
}

int trel_rtc_read_time(struct rtcdrv_data *d, struct trel_rtc_time *tm)
{
	struct trel_rtc_time t;
	int r = class_checks(d);

	if (r)
		return r;
	trel_memset(&t, 0, sizeof(t));
	if (ops_of(d)->get_time(d, &t, sizeof(t))) {
		LOG_ERROR("rtc_get_time err");
		return -1;
	}
	// The caller's struct is written only after a good read, so a failure leaves it untouched.
	copy_seven(tm, &t);
	return 0;
}

int trel_rtc_set_time(struct rtcdrv_data *d, struct trel_rtc_time *tm)
{
	struct trel_rtc_time t;
	int r = class_checks(d);

	if (r)
		return r;
	trel_memset(&t, 0, sizeof(t));
	// The chip function shifts tm_year in place; working on a copy keeps the caller's 122 from
	// turning into 22.
	copy_seven(&t, tm);
	if (ops_of(d)->set_time(d, &t, sizeof(t))) {
		LOG_ERROR("rtc_set_time err");
		return -1;
	}
	return 0;
}

int trel_rtc_ioctl(struct rtcdrv_data *d, unsigned int cmd, void *arg)
{
	int r = class_checks(d), vl = 0;

	if (r)
		return r;
	switch (cmd) {
	case RTC_VL_CLR_CMD:
		if (ops_of(d)->clear_vl(d)) {
			LOG_ERROR("rtc_clear_vl err");
			return -1;
		}
		return 0;
	case RTC_VL_READ_CMD:
		if (ops_of(d)->read_vl(d, &vl, sizeof(vl))) {
			LOG_ERROR("para null");
			return -1;
		}
		// arg is a user-space pointer, so the flag is read into a local first and then copied out;
		// a nonzero result means the copy failed.
		if (trel_copy_to_user(arg, &vl, sizeof(vl))) {
			LOG_ERROR("copy err");
			return -1;
		}
		return 0;
	default:
		LOG_ERROR("para err");
		return -TREL_EINVAL;
	}
}
