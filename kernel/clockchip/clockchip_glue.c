// SPDX-License-Identifier: GPL-2.0
/* clockchip: the platform driver "trel,rtc" and its RTC class device. */
#include <linux/module.h>
#include <linux/platform_device.h>
#include <linux/rtc.h>

#include "trel_host_kernel.h"
#include "clockchip_logic.h"

// Ties the platform driver "trel,rtc" to the chip logic and publishes the chip as an RTC class
// device. Probe allocates the per-device state, stores it as driver data, has rtcdrv_probe bring
// up the chip and registers the class device last. The class callbacks then fetch that state again
// and pass time structs on by pointer cast, which the build checks in probe guard.
int clockchip_host_valid_tm(const struct trel_rtc_time *tm)
{
	return rtc_valid_tm((struct rtc_time *)tm) == 0;
}

// The RTC core calls back with the parent, here the platform device, so this returns the pointer
// probe stored.
static struct rtcdrv_data *rtcdrv_of(struct device *dev)
{
	return dev_get_drvdata(dev);
}

static int rtcdrv_read_time(struct device *dev, struct rtc_time *tm)
{
	return trel_rtc_read_time(rtcdrv_of(dev), (struct trel_rtc_time *)tm);
}

static int rtcdrv_set_time(struct device *dev, struct rtc_time *tm)
{
	return trel_rtc_set_time(rtcdrv_of(dev), (struct trel_rtc_time *)tm);
}

static int rtcdrv_ioctl(struct device *dev, unsigned int cmd,
			unsigned long arg)
{
	return trel_rtc_ioctl(rtcdrv_of(dev), cmd, (void *)arg);
}

static const struct rtc_class_ops trel_rtc_ops = {
	.ioctl = rtcdrv_ioctl,
	.read_time = rtcdrv_read_time,
	.set_time = rtcdrv_set_time,
};

static int platform_driver_rtcdrv_probe(struct platform_device *pdev)
{
	struct rtc_device *rtc;
	struct rtcdrv_data *d;
	int r;

	// The callbacks cast struct rtc_time without converting it, so a differing size must stop the
	// build; field order has to match too.
	BUILD_BUG_ON(sizeof(struct trel_rtc_time) != sizeof(struct rtc_time));
	BUILD_BUG_ON(sizeof(struct rtc_platform_data) != 8);
	// rtcdrv_ioctl forwards cmd untranslated, so both sets of numbers must agree.
	BUILD_BUG_ON(RTC_VL_READ_CMD != RTC_VL_READ);
	BUILD_BUG_ON(RTC_VL_CLR_CMD != RTC_VL_CLR);
	if (!pdev->name) {
		LOG_ERROR("name have NULL");
		return -EINVAL;
	}
	d = devm_kzalloc(&pdev->dev, sizeof(*d), GFP_KERNEL);
	if (!d) {
		LOG_ERROR("para have NULL");
		return -EINVAL;
	}
	// Must precede registration, since callbacks can run as soon as the class device exists.
	platform_set_drvdata(pdev, d);
	r = rtcdrv_probe(d, dev_get_platdata(&pdev->dev), pdev->name);
	if (r)
		return r;
	rtc = devm_rtc_device_register(&pdev->dev, pdev->name, &trel_rtc_ops,
				       THIS_MODULE);
	if (IS_ERR(rtc)) {
		LOG_ERROR("rtc_register err");
		// The adapter is not device-managed, unlike d, so this path releases it explicitly.
		rtcdrv_probe_undo(d);
		return -EINVAL;
	}
	return 0;
}

static int platform_driver_rtcdrv_remove(struct platform_device *pdev)
{
	return rtcdrv_remove(platform_get_drvdata(pdev));
}

static struct platform_driver rtcdrv_driver = {
	.probe = platform_driver_rtcdrv_probe,
	.remove = platform_driver_rtcdrv_remove,
	.driver = {
		.name = "trel,rtc",
	},
};

static int __init rtcdrv_module_init(void)
{
	LOG_INFO("rtcdrv_module_init");
	/* a failed registration shows as a failed load */
	return platform_driver_register(&rtcdrv_driver);
}

static void __exit rtcdrv_module_exit(void)
{
	LOG_INFO("rtcdrv_module_exit");
	platform_driver_unregister(&rtcdrv_driver);
}

module_init(rtcdrv_module_init);
module_exit(rtcdrv_module_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("PT7C4337 real-time clock");
