/* USB disk automount: partitions of the "/dev/sd" disks mounted under
 * "/mnt/dev" as they come and unmounted as they go; the host hears which
 * mount points came or went. */
#ifndef HAL_USB_DISK_H
#define HAL_USB_DISK_H

#include <pthread.h>
#include <sys/time.h>

#include "bk_common.h"

BK_EXTERN_C_BEGIN

#define USB_DISK_MOUNTS_MAX 8
#define USB_DISK_PATH_LEN 128

/* Actions of a report. */
#define USB_DISK_UNMOUNTED 0
#define USB_DISK_MOUNTED 1

typedef struct usb_disk_report {
  uint8_t reserved0;
  uint32_t action;
  uint32_t reserved1;
  uint8_t count;
  char mounts[USB_DISK_MOUNTS_MAX][USB_DISK_PATH_LEN];
} usb_disk_report;

typedef void (*usb_disk_callback)(usb_disk_report *report);

typedef struct gst_usb_info_t {
  usb_disk_callback callback;
  pthread_t thread;
  usb_disk_report *report;
  struct timeval now;  /* time of day of the latest check */
  struct timeval last; /* time of day of the latest partition event; zero: none pending */
} gst_usb_info_t;

BK_API extern gst_usb_info_t gst_usb_info;

/* report: the host's buffer, which the listener fills and clears from then
 * on (it never ends), so it must live as long as the process. */
BK_API int hal_usb_init(usb_disk_callback cb, usb_disk_report *report);
BK_API int hal_usb_deinit(void);
BK_API int find_usb_disk_once(usb_disk_report *report);
BK_API void *netlink_process(void *state);
BK_API int regex_match(const char *pattern, const char *text, char *out, uint8_t size);
BK_API int32_t calc_time_interval(long sec1, long usec1, long sec2, long usec2);

BK_EXTERN_C_END

#endif
