/* Shared by the USB gadget's modules. */
#ifndef USB_INTERNAL_H
#define USB_INTERNAL_H

#include <stddef.h>

/* State files usbsta, hidsee, masssee of the platform's USB driver. */
int usb_state_get(const char *name);
int usb_state_set(const char *name, int value);
int usb_file_write(const char *path, const char *text);
int usb_attr_write(const char *path, const void *data, size_t len);
/* Controller bind (optionally with the watch thread), unbind, rebind. */
int usb_udc_on(int watch);
int usb_udc_off(void);
void usb_udc_rebind(void);
/* The USB state a uevent announces for devpath, or -1. */
int usb_state_of(const char *msg, size_t len, const char *devpath);

#endif
