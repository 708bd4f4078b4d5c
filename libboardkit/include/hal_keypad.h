/* Front-panel keypad: key and knob events, key LEDs, combined keys. */
#ifndef HAL_KEYPAD_H
#define HAL_KEYPAD_H

#include <pthread.h>

#include "bk_common.h"

/* Declares the keypad interface: events come in through a callback, while LED commands and the
   combined-key table go out through calls. The event, LED and table records have fixed sizes, so a
   changed field stops the build. The listener's descriptor, callback and thread are kept in one
   shared record. */
BK_EXTERN_C_BEGIN

#define COMBINE_KEY_NUM_MAX 32
#define COMBINE_KEY_KEYS_MAX 4

typedef struct keypad_event {
  uint16_t code;
  uint8_t state;
  uint8_t speed;
  int32_t interval;
} keypad_event;
BK_STATIC_ASSERT(sizeof(keypad_event) == 8, "keypad event is the driver's 8 bytes");
BK_STATIC_ASSERT(offsetof(keypad_event, interval) == 4, "interval at 4");

typedef struct keypad_led_cmd {
  uint8_t cmd;
  /* Keeps key_code at offset 2; the four 32-bit fields then start at 4 and end at 20. */
  uint8_t reserved;
  uint16_t key_code;
  uint32_t time;
  uint32_t color;
  uint32_t color2;
  uint32_t extra;
} keypad_led_cmd;
BK_STATIC_ASSERT(sizeof(keypad_led_cmd) == 20, "LED command is 20 bytes");
BK_STATIC_ASSERT(offsetof(keypad_led_cmd, key_code) == 2, "key_code at 2");
BK_STATIC_ASSERT(offsetof(keypad_led_cmd, extra) == 16, "extra at 16");

/* Two 16-bit fields and four key codes make 4 + 8 = 12 bytes without padding. */
typedef struct combine_key {
  uint16_t code;
  uint16_t key_num;
  uint16_t keys[COMBINE_KEY_KEYS_MAX];
} combine_key;
BK_STATIC_ASSERT(sizeof(combine_key) == 12, "combined-key entry is 12 bytes");

typedef struct combine_keys_cfg {
  int32_t n_combine_keys_num;
  combine_key keys[COMBINE_KEY_NUM_MAX];
} combine_keys_cfg;
/* 4 bytes of count and 32 entries of 12 bytes: 4 + 384 = 388. */
BK_STATIC_ASSERT(sizeof(combine_keys_cfg) == 388, "combined-key table is 388 bytes");
BK_STATIC_ASSERT(offsetof(combine_keys_cfg, keys) == 4, "entries at 4");

typedef void (*keypad_callback)(keypad_event *ev);

typedef struct hal_keypad_all_info_t {
  int32_t running;
  int32_t fd;
  keypad_callback callback;
  pthread_t thread;
} hal_keypad_all_info_t;

BK_API extern hal_keypad_all_info_t gst_hal_keypad_all_info;

BK_API int hal_keypad_init(keypad_callback cb);
BK_API int hal_keypad_led_ctl(const keypad_led_cmd *cmd);
BK_API int hal_keypad_combine_key_set(const combine_keys_cfg *cfg);
/* Stops and joins every listener the inits started and closes every node
 * they opened. */
BK_API void hal_keypad_deinit(void);
BK_API void *hal_keypad_listen(void *state);

BK_EXTERN_C_END

#endif
