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

#define HID_SLOTS 5
#define HID_SLOT_UNSET 0xFF

/* HID report to or from the host: slot 0 keyboard and absolute mouse, 1
 * touch, 2 relative mouse. */
typedef struct hid_data {
  uint32_t slot;
  int32_t len;
  const uint8_t *data;
} hid_data_t;

typedef void (*hid_callback_t)(const hid_data_t *report);

typedef struct hal_hid_state {
  volatile int running;
  int fd[HID_SLOTS];
  uint8_t dev[HID_SLOTS];
  hid_callback_t callback;
  unsigned long thread;
} hal_hid_state_t;

BK_API extern hal_hid_state_t hal_hid_prv;
BK_API extern const uint8_t kb_report_desc[91];
BK_API extern const uint8_t am_report_desc[78];
BK_API extern const uint8_t rm_report_desc[54];
BK_API extern const uint8_t ts_report_desc[694];
BK_API extern const uint8_t prv_hid_report_desc[78];

/* HID configuration from the host: on flags and report ids. */
#define HID_CFG_KB_ON 1
#define HID_CFG_KB_ID 2
#define HID_CFG_TS_ON 4
#define HID_CFG_TS_ID 5
#define HID_CFG_RM_ON 16
#define HID_CFG_RM_ID 17
#define HID_CFG_AM_ON 28
#define HID_CFG_AM_ID 29
#define HID_CFG_SIZE 32

/* Mass-storage records: to the host {channel, kind 0 command block, 1
 * data, 2 event, length, bytes}; from it {channel, length, bytes, done}. */
enum { MASS_CBW = 0, MASS_DATA = 1, MASS_EVENT = 2 };
#define MASS_CBW_LEN 31
#define MASS_DATA_PIECE 32768

typedef struct mass_data {
  uint16_t channel;
  uint16_t reserved;
  int32_t kind;
  int32_t len;
  const uint8_t *data;
} mass_data_t;

typedef struct mass_write {
  uint16_t channel;
  uint32_t len;
  const uint8_t *data;
  int32_t done;
} mass_write_t;

typedef void (*mass_callback_t)(const mass_data_t *record);

typedef struct hal_mass_state {
  volatile int running;
  int fd[1];
  mass_callback_t callback;
  unsigned long thread;
  volatile int waiting;
  volatile int umount;
} hal_mass_state_t;

BK_API extern hal_mass_state_t hal_mass_prv;

BK_API int hal_mass_init(void *a, void *b, mass_callback_t callback);
BK_API int hal_mass_write(const mass_write_t *w);
BK_API void hal_mass_deinit(void *a, void *b);
BK_API int check_umount_flag(void);
BK_API void *hal_mass_listen(void *state);
BK_API void *hal_mass_timeout_listen(void *arg);

BK_API int hal_hid_init(const uint8_t *cfg, hid_callback_t callback);
BK_API int hal_hid_write(const hid_data_t *report);
BK_API void hal_hid_deinit(void *arg);
BK_API void *hal_hid_listen(void *state);

BK_API int is_dir_exist(const char *path);
BK_API int hal_otg_init(const otg_ids_t *ids, int8_t count, otg_callback_t callback);
BK_API int hal_otg_reset(void *arg);
BK_API int hal_otg_start(void *arg);
BK_API int hal_otg_stop(void);
BK_API void *hal_otg_listen(void *state);
BK_API void *hal_udc_listen(void *state);

BK_EXTERN_C_END

#endif
