/* Boot environment, board variables, vendor storage, watchdog and power. */
#ifndef HAL_SYSENV_H
#define HAL_SYSENV_H

#include "bk_common.h"

BK_EXTERN_C_BEGIN

/* Output buffers of the two readers take at most this many characters and
 * their NUL. */
#define HAL_ENV_VALUE_MAX 127

/* Boot-environment variables the services set (read by the boot loader). */
#define HAL_ENV_WDT "wdt"
#define HAL_ENV_REBOOT "reboot"
#define HAL_ENV_SOFT_OFF "soft_off"
#define HAL_ENV_USR_CHOICE "usr_choice"

/* Boot environment: a value of fw_printenv, or -1 (null name), -35. */
BK_API int hal_fw_printenv(const char *name, char *value);
/* Queues fw_setenv and returns before it has run; a null value deletes. */
BK_API int hal_fw_setenv(const char *name, const char *value);
BK_API int hal_sysconfig_get(const char *name, char *value);
BK_API int hal_sysconfig_set(const char *name, const char *value);

/* Vendor storage: small items by id on /dev/vendor_storage. */
#define VENDOR_REQ_TAG 0x56524551u
#define VENDOR_DATA_MAX 64
typedef struct vendor_req {
  uint32_t tag;
  uint16_t id;
  uint16_t len;
  uint8_t data[VENDOR_DATA_MAX];
} vendor_req;
BK_STATIC_ASSERT(sizeof(vendor_req) == 72, "vendor request is 72 bytes");
BK_STATIC_ASSERT(offsetof(vendor_req, data) == 8, "vendor data at 8");
#define VENDOR_READ_IO 0x40047601UL
#define VENDOR_WRITE_IO 0x40047602UL

BK_API int hal_vendor_read(uint16_t id, uint8_t *buf, int len);
BK_API int hal_vendor_write(uint16_t id, const uint8_t *buf, int len);

/* Hardware watchdog (/dev/watchdog). Messages go to standard output. */
typedef struct wdt_para {
  int32_t wdt_switch; /* 1 enable, 0 disable */
  int32_t timeout;    /* seconds; up to 10 is raised to 10 */
} wdt_para;
BK_STATIC_ASSERT(sizeof(wdt_para) == 8, "wdt_para is 8 bytes");

BK_API int hal_trel_wdt_swtich(wdt_para *para);
/* 1 or 0: the boot loader's watchdog on or off ("wdt"). */
BK_API void hal_control_wdt(int on);

/* Power. Each returns the board step's result when it is not 0; otherwise
 * it ends in "reboot -f" and does not come back on the board. */
BK_API int hal_reboot(void *arg);
BK_API int hal_poweroff(void *arg);
BK_API int hal_soft_off(void *arg);
/* Power-on behaviour: 0 on, 1 off, 2 the last state; -35 otherwise. */
BK_API int hal_boot_ctrl(uint32_t mode);
BK_API int operation_before_reboot(void *arg);
BK_API int operation_before_poweroff(void *arg);

BK_EXTERN_C_END

#endif
