/* GPIO through /dev/drvgpio: configuration, levels and edge events. */
#ifndef HAL_GPIO_H
#define HAL_GPIO_H

#include <pthread.h>

#include "bk_common.h"

/* Declares the GPIO calls and the records behind them, keeping the caller's form apart from the
   driver's. Callers pass a gpio_cfg and receive a gpio_event through the callback given to
   hal_gpio_init. The shared hal_gpio_info holds the descriptor, callback and listener thread. */
BK_EXTERN_C_BEGIN

#define GPIO_NAME_LEN 32

typedef struct gpio_cfg {
  int32_t gpio;
  const char *name;
  int32_t dir;
  int32_t trigger;
  int32_t intr_en;
  int32_t value;
} gpio_cfg;

/* The driver's configuration record. */
typedef struct gpio_drv_cfg {
  int32_t gpio;
  /* Stored inline, unlike the pointer in gpio_cfg: 32 bytes leave room for 31 characters and the
     terminator. */
  char name[GPIO_NAME_LEN];
  int32_t dir;
  int32_t trigger;
  int32_t intr_en;
  int32_t value;
} gpio_drv_cfg;
BK_STATIC_ASSERT(sizeof(gpio_drv_cfg) == 52, "configuration record is 52 bytes");
/* The name ends at 4 + 32 = 36, and the four integers after it bring the record to 52 bytes. */
BK_STATIC_ASSERT(offsetof(gpio_drv_cfg, dir) == 36 && offsetof(gpio_drv_cfg, trigger) == 40 &&
                     offsetof(gpio_drv_cfg, intr_en) == 44 && offsetof(gpio_drv_cfg, value) == 48,
                 "configuration record layout");

typedef struct gpio_drv_level {
  int32_t gpio;
  int32_t value;
} gpio_drv_level;
BK_STATIC_ASSERT(sizeof(gpio_drv_level) == 8, "level record is 8 bytes");

#define GPIO_EDGE_RECORD_LEN 80

typedef struct gpio_event {
  int32_t gpio;
  const char *name;
  int32_t value;
} gpio_event;

typedef void (*gpio_callback)(gpio_event *ev);

typedef struct hal_gpio_info_t {
  int32_t inited;
  int32_t fd;
  gpio_callback callback;
  pthread_t thread;
} hal_gpio_info_t;

BK_API extern hal_gpio_info_t hal_gpio_info;

BK_API int hal_gpio_init(gpio_callback cb);
BK_API void hal_gpio_deinit(void);
BK_API int hal_gpio_config(const gpio_cfg *cfg);
BK_API int hal_gpio_set_value(int gpio, int value);
BK_API int hal_gpio_get_value(int gpio);
BK_API int hal_gpio_deconfig(int gpio);
/* Has the signature of a pthread start routine. */
BK_API void *hal_gpio_listen(void *state);

BK_EXTERN_C_END

#endif
