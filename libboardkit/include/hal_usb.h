/* USB gadget: the composite gadget in configfs, controller binding and the
 * connection listener. */
#ifndef HAL_USB_H
#define HAL_USB_H

#include "bk_common.h"

BK_EXTERN_C_BEGIN

/* Connection states (usbsta and the callback). */
enum { USB_STATE_UNKNOWN = -1, USB_STATE_CONFIGURED = 0, USB_STATE_CONNECTED = 1,
       USB_STATE_DISCONNECTED = 2 };
/* Function states (hidsee, masssee). */
enum { FUNCTION_RUN_STATE_HANGUP = 0, FUNCTION_RUN_STATE_NORMAL = 1, FUNCTION_RUN_STATE_STOP = 2,
       FUNCTION_RUN_STATE_UMOUNT = 3 };

/* Gadget identity from the host. */
typedef struct otg_ids {
  uint16_t reserved;
  uint16_t id_product;
  uint16_t id_vendor;
} otg_ids_t;

typedef void (*otg_callback_t)(int zero, int state);

typedef struct hal_otg_state {
  volatile int running;
  otg_callback_t callback;
  unsigned long listener;
  unsigned long udc_watch;
} hal_otg_state_t;

BK_API extern hal_otg_state_t hal_otg_prv;

BK_API int is_dir_exist(const char *path);
BK_API int hal_otg_init(const otg_ids_t *ids, int8_t count, otg_callback_t callback);
BK_API int hal_otg_reset(void *arg);
BK_API int hal_otg_start(void *arg);
BK_API int hal_otg_stop(void);
BK_API void *hal_otg_listen(void *state);
BK_API void *hal_udc_listen(void *state);

BK_EXTERN_C_END

#endif
