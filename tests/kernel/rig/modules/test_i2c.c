// SPDX-License-Identifier: GPL-2.0
/*
 * An I2C adapter with one PT7C4337 register file (0x00 to 0x0F) behind
 * it. The file is the module parameter "regs", so the guest presets and
 * reads it through sysfs; "fail_next" fails that many next transfers.
 */
#include <linux/i2c.h>
#include <linux/module.h>

static int bus = 5;
module_param(bus, int, 0444);
static int addr = 0x68;
module_param(addr, int, 0444);
static unsigned char regs[16];
static int nregs = 16;
module_param_array(regs, byte, &nregs, 0644);
static int fail_next;
module_param(fail_next, int, 0644);

static u8 pointer;

static int test_i2c_xfer(struct i2c_adapter *adap, struct i2c_msg *msgs,
			 int num)
{
	int i, k;

	if (fail_next > 0) {
		fail_next--;
		return -EIO;
	}
	for (i = 0; i < num; i++) {
		struct i2c_msg *m = &msgs[i];

		if (m->addr != addr)
			return -ENXIO;
		if (m->flags & I2C_M_RD) {
			for (k = 0; k < m->len; k++)
				m->buf[k] = regs[pointer++ & 0x0F];
		} else if (m->len) {
			pointer = m->buf[0];
			for (k = 1; k < m->len; k++)
				regs[pointer++ & 0x0F] = m->buf[k];
		}
	}
	return num;
}

static u32 test_i2c_func(struct i2c_adapter *adap)
{
	return I2C_FUNC_I2C;
}

static const struct i2c_algorithm test_i2c_algo = {
	.master_xfer = test_i2c_xfer,
	.functionality = test_i2c_func,
};

static struct i2c_adapter adapter = {
	.owner = THIS_MODULE,
	.algo = &test_i2c_algo,
	.name = "test_i2c",
};

static int __init test_i2c_init(void)
{
	adapter.nr = bus;
	return i2c_add_numbered_adapter(&adapter);
}

static void __exit test_i2c_exit(void)
{
	i2c_del_adapter(&adapter);
}

module_init(test_i2c_init);
module_exit(test_i2c_exit);
MODULE_LICENSE("GPL");
