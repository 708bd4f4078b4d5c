/* Keypad: listener on /dev/keypad, LED and combined-key ioctls. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bk_internal.h"
#include "bk_io.h"
#include "hal_keypad.h"

#define KEYPAD_LED_CTL 0x40084C21UL
#define KEYPAD_COMBINE_SET 0x40084C22UL
#define KEYPAD_LED_ARG_LEN 32

hal_keypad_all_info_t gst_hal_keypad_all_info;

/* Every listener and node an init started, so deinit can stop and close
 * them all: a listener left running would read whatever the host opens
 * next under a reused descriptor number. */
struct keypad_listener {
  int fd;
  int has_thread;
  pthread_t thread;
};
static struct keypad_listener *g_listeners;
static size_t g_count, g_cap;
static int g_stop;

static int remember(int fd) {
  if (g_count == g_cap) {
    size_t cap = g_cap ? g_cap * 2 : 4;
    struct keypad_listener *grown = realloc(g_listeners, cap * sizeof *grown);
    if (!grown) return -1;
    g_listeners = grown;
    g_cap = cap;
  }
  g_listeners[g_count].fd = fd;
  g_listeners[g_count].has_thread = 0;
  g_count++;
  return 0;
}

int hal_keypad_init(keypad_callback cb) {
  hal_keypad_all_info_t *st = &gst_hal_keypad_all_info;
  __atomic_store_n(&st->callback, cb, __ATOMIC_RELEASE);
  BK_LOGI("open keypad---");
  int fd = bk_open("/dev/keypad", O_RDWR);
  if (fd < 0) {
    fprintf(stderr, "open keypad error: %s\n", strerror(errno));
    return fd;
  }
  if (remember(fd) != 0) {
    bk_close(fd);
    return BK_ERR_INVAL;
  }
  __atomic_store_n(&st->fd, fd, __ATOMIC_RELEASE);
  __atomic_store_n(&g_stop, 0, __ATOMIC_RELEASE);
  st->running = 1;
  pthread_t tid;
  int err = pthread_create(&tid, NULL, hal_keypad_listen, st);
  if (err != 0) {
    BK_LOGE("create thread hal_keypad_listen failed erron= %d/n", err);
    return BK_ERR_INVAL;
  }
  st->thread = tid;
  g_listeners[g_count - 1].thread = tid;
  g_listeners[g_count - 1].has_thread = 1;
  BK_LOGI("hal_keypad_init over");
  return 0;
}

void *hal_keypad_listen(void *arg) {
  hal_keypad_all_info_t *st = arg;
  BK_LOGI("thread running!!!!");
  while (!__atomic_load_n(&g_stop, __ATOMIC_ACQUIRE)) {
    /* The latest init's node: after a second init every listener reads it. */
    int fd = __atomic_load_n(&st->fd, __ATOMIC_ACQUIRE);
    fd_set rd;
    FD_ZERO(&rd);
    int ready = 0;
    if (fd >= 0 && fd < FD_SETSIZE) {
      FD_SET(fd, &rd);
      struct timeval tv = {0, 200000};
      ready = bk_select(fd + 1, &rd, NULL, NULL, &tv) > 0 && FD_ISSET(fd, &rd);
    } else {
      bk_usleep(200000);
    }
    if (ready) {
      keypad_event ev;
      if (bk_read(fd, &ev, sizeof ev) <= 0) continue;
      keypad_callback cb = __atomic_load_n(&st->callback, __ATOMIC_ACQUIRE);
      if (cb) cb(&ev);
    }
    bk_usleep(20000);
  }
  return NULL;
}

int hal_keypad_led_ctl(const keypad_led_cmd *cmd) {
  if (!cmd) return BK_ERR_INVAL;
  int fd = gst_hal_keypad_all_info.fd;
  if (fd < 1) {
    errno = EBADF;
    return -1;
  }
  uint8_t arg[KEYPAD_LED_ARG_LEN];
  memset(arg, 0, sizeof arg);
  memcpy(arg, cmd, sizeof *cmd);
  return bk_ioctl(fd, KEYPAD_LED_CTL, arg);
}

int hal_keypad_combine_key_set(const combine_keys_cfg *cfg) {
  if (!cfg) return BK_ERR_INVAL;
  if ((uint32_t)cfg->n_combine_keys_num > COMBINE_KEY_NUM_MAX) {
    BK_LOGI("hal_keypad_combine_key_set: all_combine_keys_cfg.n_combine_keys_num > "
            "COMBINE_KEY_NUM_MAX(32)");
    return BK_ERR_INVAL;
  }
  combine_keys_cfg arg;
  memset(&arg, 0, sizeof arg);
  arg.n_combine_keys_num = cfg->n_combine_keys_num;
  memcpy(arg.keys, cfg->keys, (size_t)cfg->n_combine_keys_num * sizeof arg.keys[0]);
  int fd = gst_hal_keypad_all_info.fd;
  if (fd >= 1) bk_ioctl(fd, KEYPAD_COMBINE_SET, &arg);
  return 0;
}

void hal_keypad_deinit(void) {
  hal_keypad_all_info_t *st = &gst_hal_keypad_all_info;
  st->running = 0;
  __atomic_store_n(&g_stop, 1, __ATOMIC_RELEASE);
  for (size_t i = 0; i < g_count; i++)
    if (g_listeners[i].has_thread) pthread_join(g_listeners[i].thread, NULL);
  /* Closed only once no listener can wait on them. */
  for (size_t i = 0; i < g_count; i++) {
    if (g_listeners[i].fd > 0) {
      BK_LOGI("hal_keypad_deinit close fd");
      bk_close(g_listeners[i].fd);
    }
  }
  g_count = 0;
  if (st->fd > 0) st->fd = -1;
}
