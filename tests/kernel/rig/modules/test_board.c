// SPDX-License-Identifier: GPL-2.0
/*
 * The board's platform devices for the guest, with the data layouts the
 * drivers read. Variants by module parameter.
 */
#include <linux/module.h>
#include <linux/platform_device.h>

#include "clockchip/clockchip_logic.h"

static int rtc_bus = 5;
module_param(rtc_bus, int, 0444);
static uint rtc_speed = 100000;
module_param(rtc_speed, uint, 0444);

static struct platform_device *rtc_dev;

static int __init test_board_init(void)
{
	struct rtc_platform_data rtc = {
		.chip_type = 0,
		.bus = rtc_bus,
		.addr = 0x68,
		.speed = rtc_speed,
	};

	rtc_dev = platform_device_register_data(NULL, "trel,rtc", -1, &rtc,
						sizeof(rtc));
	return PTR_ERR_OR_ZERO(rtc_dev);
}

static void __exit test_board_exit(void)
{
	platform_device_unregister(rtc_dev);
}

module_init(test_board_init);
module_exit(test_board_exit);
MODULE_LICENSE("GPL");
