// SPDX-License-Identifier: GPL-2.0
/*
 * The board's platform devices for the guest, with the data layouts the
 * drivers read: "trel,rtc" on test_i2c, "fan1" (PWM fan on trel-pwm.1,
 * tachometer line 10), "fan2" (power fan, line 11) and "keypad" (keys on
 * lines 20 and 21 with LED lines 30 to 33, one knob on lines 22 and 23),
 * "trel,irsample".0 (line 40, 100 ms timeout, the platform's maximum of 8191
 * durations) and "trel,irsend".0 (the
 * carrier on trel-pwm.2).
 * Variants by module parameter; led_type=1 puts the key LEDs on an MBI5043
 * chain (LE, DIN, CLK on lines 50 to 52, one chip of 16 channels, output
 * enable on trel-pwm.3).
 */
#include <linux/module.h>
#include <linux/platform_device.h>

#include "clockchip/clockchip_logic.h"
#include "fanctl/fanctl_logic.h"
#include "ircapture/ircapture_logic.h"
#include "irblaster/irblaster_logic.h"
#include "keymatrix/keymatrix_logic.h"

static int rtc_bus = 5;
module_param(rtc_bus, int, 0444);
static uint rtc_speed = 100000;
module_param(rtc_speed, uint, 0444);
static uint fan_polarity;
module_param(fan_polarity, uint, 0444);
static uint power_flag;
module_param(power_flag, uint, 0444);
static uint led_type;
module_param(led_type, uint, 0444);
static bool rtc = true, fans = true, keypad = true, ir = true;
module_param(rtc, bool, 0444);
module_param(fans, bool, 0444);
module_param(keypad, bool, 0444);
module_param(ir, bool, 0444);

static const struct keypad_key_cfg keys[] = {
	{ .key_code = 1, .gpio = 20, .led_gpio_num = 2, .led_gpios = { 30, 31 } },
	{ .key_code = 2, .gpio = 21, .led_gpio_num = 2, .led_gpios = { 32, 33 },
	  .led_index = 1 },
};
static const struct keypad_keys_info keys_info = {
	.key_num = 2, .keys = keys, .led_ctl_type = 0, .led_channels = 2,
};
static const struct keyled_5043_gpio chain_lines[] = { { 50, 51, 52 } };
static const struct keyled_5043_info chain = {
	.triple_num = 1, .chips = 1, .channels = 16, .bits = 16,
	.pm5043_gpios = chain_lines, .n_m5043_oe_pwm = 3,
};
static const struct keypad_key_cfg chain_keys[] = {
	{ .key_code = 1, .gpio = 20, .led_index = 0 },
	{ .key_code = 2, .gpio = 21, .led_index = 1 },
};
static const struct keypad_keys_info chain_keys_info = {
	.key_num = 2, .keys = chain_keys, .led_ctl_type = KEYLED_5043_CTL_TYPE,
	.led_channels = 2, .p5043 = &chain,
};
static const struct keypad_knob_cfg knobs[] = { { 200, 22, 23 } };
static const struct keypad_knobs_info knobs_info = { 1, knobs };

static struct platform_device *devs[6];

static int add(int i, const char *name, int id, const void *data, size_t size)
{
	devs[i] = platform_device_register_data(NULL, name, id, data, size);
	if (IS_ERR(devs[i])) {
		int r = PTR_ERR(devs[i]);

		devs[i] = NULL;
		return r;
	}
	return 0;
}

static void remove_all(void)
{
	int i;

	for (i = ARRAY_SIZE(devs) - 1; i >= 0; i--)
		if (devs[i])
			platform_device_unregister(devs[i]);
}

static int __init test_board_init(void)
{
	struct rtc_platform_data rd = {
		.chip_type = 0, .bus = rtc_bus, .addr = 0x68, .speed = rtc_speed,
	};
	struct fan_platform_data f1 = {
		.fan_id = 1, .fan_type = FAN_TYPE_PWM, .pwm_id = 1,
		.speed_gpio = 10, .freq = 25000, .polarity = fan_polarity,
	};
	struct fan_platform_data f2 = {
		.fan_id = 2, .fan_type = FAN_TYPE_POWER, .power_gpio = 11,
		.power_polarity = power_flag,
	};
	struct keypad_platform_data kd = {
		led_type ? &chain_keys_info : &keys_info, &knobs_info,
	};
	struct irsample_platform_data is = {
		.type = 0, .gpio = 40, .timeout_ms = 100,
		.max_count = IRSAMPLE_MAX_COUNT,
	};
	struct irsend_platform_data it = {
		.pwm_id = 2, .period_ns = 26316, .duty_ns = 8772,
	};
	int r = 0;

	if (rtc)
		r = add(0, "trel,rtc", -1, &rd, sizeof(rd));
	if (!r && fans)
		r = add(1, "fan1", -1, &f1, sizeof(f1));
	if (!r && fans)
		r = add(2, "fan2", -1, &f2, sizeof(f2));
	if (!r && keypad)
		r = add(3, "keypad", -1, &kd, sizeof(kd));
	if (!r && ir)
		r = add(4, "trel,irsample", 0, &is, sizeof(is));
	if (!r && ir)
		r = add(5, "trel,irsend", 0, &it, sizeof(it));
	if (r)
		remove_all();
	return r;
}

static void __exit test_board_exit(void)
{
	remove_all();
}

module_init(test_board_init);
module_exit(test_board_exit);
MODULE_LICENSE("GPL");
