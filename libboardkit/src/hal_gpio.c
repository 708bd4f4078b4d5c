/* GPIO through /dev/drvgpio. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include "bk_internal.h"
#include "bk_io.h"
#include "hal_gpio.h"

#define CMD_GPIO_CONFIG 0x40086721UL
#define CMD_GPIO_SETVAL 0x40086722UL
#define CMD_GPIO_GETVAL 0xC0086723UL
#define CMD_GPIO_DECONFIG 0x40086724UL
#define GPIO_NAME_MAX 30

hal_gpio_info_t hal_gpio_info;

static int g_thread_started;

int hal_gpio_init(gpio_callback cb) {
  hal_gpio_info_t *st = &hal_gpio_info;
  BK_LOGI("hal_gpio_init start\n");
  if (st->inited) {
    BK_LOGE("hal_gpio already inited, please call hal_gpio_deinit, then init\n");
    return BK_ERR_BUSY_INIT;
  }
  int fd = bk_open("/dev/drvgpio", O_RDWR);
  if (fd < 0) {
    BK_LOGE("open drvgpio error\n");
    st->fd = -1;
    return BK_ERR_IO;
  }
  st->fd = fd;
  st->callback = cb;
  st->inited = 1;
  pthread_t tid;
  int err = pthread_create(&tid, NULL, hal_gpio_listen, st);
  if (err != 0) {
    BK_LOGE("create thread hal_gpio_listen failed erron= %d/n", err);
    return BK_ERR_THREAD;
  }
  st->thread = tid;
  g_thread_started = 1;
  BK_LOGI("hal_gpio_init over\n");
  return 0;
}

/* Cancellation acts only in the wait, the read, the pause and the explicit
 * point; the callback and the logging run with it disabled. */

void *hal_gpio_listen(void *arg) {
  hal_gpio_info_t *st = arg;
  bk_cancel_off();
  BK_LOGI("gpio thread running!!!!\n");
  for (;;) {
    int fd = st->fd;
    fd_set rd;
    FD_ZERO(&rd);
    if (fd >= 0 && fd < FD_SETSIZE) FD_SET(fd, &rd);
    struct timeval tv = {0, 200000};
    bk_cancel_on();
    int n = bk_select(fd + 1, &rd, NULL, NULL, &tv);
    bk_cancel_off();
    if (n < 0) {
      BK_LOGE("select error\n");
      continue;
    }
    if (n > 0 && fd >= 0 && fd < FD_SETSIZE && FD_ISSET(fd, &rd)) {
      int32_t rec[GPIO_EDGE_RECORD_LEN / 4];
      bk_cancel_on();
      ssize_t got = bk_read(fd, rec, sizeof rec);
      bk_cancel_off();
      if (got <= 0) continue;
      gpio_event ev = {.gpio = rec[0], .name = NULL, .value = rec[1]};
      gpio_callback cb = st->callback;
      if (cb) cb(&ev);
    }
    bk_cancel_on();
    bk_usleep(2000);
    pthread_testcancel();
    bk_cancel_off();
  }
  return NULL;
}

void hal_gpio_deinit(void) {
  hal_gpio_info_t *st = &hal_gpio_info;
  BK_LOGI("hal_gpio_deinit\n");
  if (g_thread_started) {
    pthread_cancel(st->thread);
    pthread_join(st->thread, NULL);
    g_thread_started = 0;
  }
  st->inited = 0;
  if (st->fd > 0) bk_close(st->fd);
  st->fd = -1;
  st->callback = NULL;
}

/* One ioctl on a node opened for the call. */
static int gpio_ioctl(unsigned long request, void *arg, const char *open_err, const char *ioctl_err) {
  int fd = bk_open("/dev/drvgpio", O_RDWR);
  if (fd < 0) {
    BK_LOGE("%s", open_err);
    return BK_ERR_IO;
  }
  int r = bk_ioctl(fd, request, arg);
  if (r < 0) BK_LOGE("%s", ioctl_err);
  bk_close(fd);
  return r;
}

int hal_gpio_config(const gpio_cfg *cfg) {
  if (!cfg) return BK_ERR_INVAL;
  gpio_drv_cfg rec;
  memset(&rec, 0, sizeof rec);
  rec.gpio = cfg->gpio;
  if (cfg->name && strnlen(cfg->name, GPIO_NAME_MAX + 1) <= GPIO_NAME_MAX) {
    strcpy(rec.name, cfg->name);
  } else {
    if (cfg->name) BK_LOGW("gpio name id too long, use default name!!\n");
    snprintf(rec.name, sizeof rec.name, "hal-gpio-%d", cfg->gpio);
  }
  rec.dir = cfg->dir;
  rec.trigger = cfg->trigger;
  rec.intr_en = cfg->dir == 0 && cfg->trigger >= 1 && cfg->trigger <= 3;
  rec.value = cfg->value;
  return gpio_ioctl(CMD_GPIO_CONFIG, &rec, "hal_gpio_config open drvgpio error\n",
                    "CMD_GPIO_CONFIG ioctl error!\n");
}

int hal_gpio_set_value(int gpio, int value) {
  gpio_drv_level rec = {gpio, value};
  return gpio_ioctl(CMD_GPIO_SETVAL, &rec, "hal_gpio_set_value open drvgpio error\n",
                    "CMD_GPIO_SETVAL ioctl error\n");
}

int hal_gpio_get_value(int gpio) {
  int fd = bk_open("/dev/drvgpio", O_RDWR);
  if (fd < 0) {
    BK_LOGE("hal_gpio_get_value open drvgpio error\n");
    return BK_ERR_IO;
  }
  gpio_drv_level rec = {gpio, 0};
  int r = bk_ioctl(fd, CMD_GPIO_GETVAL, &rec);
  bk_close(fd);
  if (r < 0) {
    BK_LOGE("CMD_GPIO_GETVAL ioctl error\n");
    return 2; /* not a level */
  }
  return rec.value;
}

int hal_gpio_deconfig(int gpio) {
  gpio_drv_level rec = {gpio, 0};
  return gpio_ioctl(CMD_GPIO_DECONFIG, &rec, "hal_gpio_deconfig open drvgpio error\n",
                    "CMD_GPIO_DECONFIG ioctl error\n");
}
