/* Sensor USB link: packets from and to the sensor host over the board's USB
 * device port ("/dev/sensor_usb"), and the state of that port. */
#ifndef HAL_SENSOR_USB_H
#define HAL_SENSOR_USB_H

#include <pthread.h>

#include "bk_common.h"

BK_EXTERN_C_BEGIN

#define SUSB_DATA_MAX 4096

/* Port states. */
#define SUSB_CONFIGURED 0
#define SUSB_CONNECTED 1
#define SUSB_DISCONNECTED 2

typedef struct susb_data_event {
  uint32_t len;
  uint8_t *data; /* valid during the callback */
} susb_data_event;

typedef struct susb_state_event {
  int32_t prev; /* -1 before the first change */
  int32_t cur;
} susb_state_event;

typedef struct susb_proto_pkt {
  uint32_t len; /* at most SUSB_DATA_MAX */
  const uint8_t *data;
  uint32_t arg1;
  uint32_t arg2;
} susb_proto_pkt;

typedef struct susb_image_pkt {
  uint32_t arg1;
  uint64_t arg2;
  uint64_t arg3;
} susb_image_pkt;

typedef void (*susb_data_callback)(susb_data_event *ev);
typedef void (*susb_state_callback)(susb_state_event *ev);

typedef struct hal_sensor_usb_info_t {
  int32_t running;
  int32_t fd;
  susb_data_callback data_callback;
  susb_state_callback state_callback;
  pthread_t data_thread;
  pthread_t state_thread;
} hal_sensor_usb_info_t;

BK_API extern hal_sensor_usb_info_t hal_sensor_usb_info;

BK_API int hal_sensor_usb_init(susb_data_callback data_cb, susb_state_callback state_cb);
BK_API void hal_sensor_usb_deinit(void);
BK_API int hal_send_protocol_pkt(const susb_proto_pkt *pkt);
BK_API int hal_send_image_pkt(const susb_image_pkt *pkt);
BK_API int hal_clear_flag(const uint16_t *flag);
BK_API int hal_get_usb_connect_state(int32_t *state);
BK_API int dir_exist(const char *path);
BK_API void *hal_sensor_usb_data_listen(void *state);
BK_API void *hal_sensor_usb_state_listen(void *state);

BK_EXTERN_C_END

#endif
