/* Infrared: capture listener over /dev/irsample0-9, send and settings. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include "bk_internal.h"
#include "bk_io.h"
#include "hal_ir.h"

#define CMD_IRSAMPLE_CTL 0x40084921UL
#define CMD_IRSAMPLE_SET_PARA 0x40084922UL
#define CMD_IRSEND_SET_PARA 0x80085321UL
#define CMD_IRSEND_SET_DRIO 0x80085322UL
/* the capture driver's maximum is 8191 durations, and a read smaller than
 * a capture loses its rest: every read offers the whole buffer */
#define IR_SAMPLES_MAX 8192

hal_irsample_all_info_t hal_irsample_all_info;

static int g_nodes_open;
static int g_listening;
static uint16_t g_samples[IR_SAMPLES_MAX]; /* the listener's 16 KiB buffer */

int hal_ir_init(ir_sample_callback cb) {
  hal_irsample_all_info_t *st = &hal_irsample_all_info;
  BK_LOGI("hal_ir_init start");
  __atomic_store_n(&st->callback, cb, __ATOMIC_RELEASE);
  /* A second init only swaps the callback: opening again would run the
   * count past the ten descriptor slots. */
  if (!g_nodes_open) {
    for (int ch = 0; ch < IR_CHANNEL_MAX; ch++) {
      char path[32];
      snprintf(path, sizeof path, "/dev/irsample%d", ch);
      st->fd[ch] = bk_open(path, O_RDWR);
      if (st->fd[ch] < 0) {
        BK_LOGE("open %s error", path);
        break;
      }
      st->count++;
    }
    g_nodes_open = 1;
  }
  if (!g_listening) {
    st->running = 1;
    pthread_t tid;
    int err = pthread_create(&tid, NULL, hal_irsample_listen, st);
    if (err != 0) {
      BK_LOGE("create thread hal_irsample_listen failed erron= %d/n", err);
      return BK_ERR_LISTENER;
    }
    st->thread = tid;
    g_listening = 1;
  }
  BK_LOGI("hal_ir_init over");
  return 0;
}

int hal_ir_deinit(void) { return 0; }

void *hal_irsample_listen(void *arg) {
  hal_irsample_all_info_t *st = arg;
  BK_LOGI("ir thread running!!!!");
  int maxfd = -1;
  for (;;) {
    fd_set rd;
    FD_ZERO(&rd);
    for (int ch = 0; ch < st->count && ch < IR_CHANNEL_MAX; ch++) {
      int fd = st->fd[ch];
      if (fd > 0 && fd < FD_SETSIZE) {
        FD_SET(fd, &rd);
        if (fd > maxfd) maxfd = fd;
      }
    }
    struct timeval tv = {0, 200000};
    if (bk_select(maxfd + 1, &rd, NULL, NULL, &tv) > 0) {
      for (int ch = 0; ch < st->count && ch < IR_CHANNEL_MAX; ch++) {
        int fd = st->fd[ch];
        if (fd <= 0 || fd >= FD_SETSIZE || !FD_ISSET(fd, &rd)) continue;
        BK_LOGI("select channel %d success, then read!", ch);
        ssize_t len = bk_read(fd, g_samples, sizeof g_samples);
        if (len < 1) {
          BK_LOGI("read len is %d", (int)len);
          continue;
        }
        BK_LOGI("read length is %d!", (int)len);
        ir_sample_event ev;
        memset(&ev, 0, sizeof ev);
        ev.channel = (uint8_t)ch;
        ev.count = (uint16_t)(len / 2);
        ev.samples = g_samples;
        BK_LOGI("call callback!");
        ir_sample_callback cb = __atomic_load_n(&st->callback, __ATOMIC_ACQUIRE);
        if (cb) cb(&ev);
      }
    }
    bk_usleep(20000);
  }
  return NULL;
}

static int open_node(const char *fmt, int channel) {
  char path[32];
  snprintf(path, sizeof path, fmt, channel);
  int fd = bk_open(path, O_RDWR);
  if (fd < 0) BK_LOGE("open %s error!", path);
  return fd;
}

static int node_ioctl(const char *fmt, int channel, unsigned long request, void *arg) {
  int fd = open_node(fmt, channel);
  if (fd < 0) return BK_ERR_NODE;
  int r = bk_ioctl(fd, request, arg);
  bk_close(fd);
  return r;
}

int hal_ir_sample_enable(int8_t channel, uint8_t enable) {
  int fd = open_node("/dev/irsample%d", channel);
  if (fd < 0) return BK_ERR_NODE;
  BK_LOGI("hal_ir_sample_enable CMD_IRSAMPLE_CTL, en is %d", enable);
  int arg = enable;
  int r = bk_ioctl(fd, CMD_IRSAMPLE_CTL, &arg);
  bk_close(fd);
  return r;
}

static void para_arg(const ir_para *para, uint32_t arg[4]) {
  arg[0] = para->para1;
  arg[1] = para->para2;
  arg[2] = para->para3;
  arg[3] = 0;
}

int hal_ir_set_samplepara(const ir_para *para) {
  if (!para) return BK_ERR_INVAL;
  uint32_t arg[4];
  para_arg(para, arg);
  return node_ioctl("/dev/irsample%d", para->channel, CMD_IRSAMPLE_SET_PARA, arg);
}

int hal_ir_set_sendpara(const ir_para *para) {
  if (!para) return BK_ERR_INVAL;
  uint32_t arg[4];
  para_arg(para, arg);
  return node_ioctl("/dev/irsend%d", para->channel, CMD_IRSEND_SET_PARA, arg);
}

int hal_ir_sendio(const ir_io *io) {
  if (!io) return BK_ERR_INVAL;
  uint8_t arg[4] = {io->mode, io->level, 0, 0};
  return node_ioctl("/dev/irsend%d", io->channel, CMD_IRSEND_SET_DRIO, arg);
}

int hal_ir_send(const ir_send_data *data) {
  if (!data || (data->count && !data->samples)) return BK_ERR_INVAL;
  char path[32];
  snprintf(path, sizeof path, "/dev/irsend%d", data->channel);
  int fd = bk_open(path, O_RDWR);
  if (fd < 0) {
    BK_LOGE("open %s error!", path);
    return BK_ERR_NODE;
  }
  BK_LOGI("hal_ir_send open %s success, fd is %d", path, fd);
  ssize_t n = bk_write(fd, data->samples, (size_t)data->count * 2u);
  bk_close(fd);
  if (n < 0) {
    BK_LOGE("hal_ir_send return busy!\n");
    return BK_ERR_SEND_BUSY;
  }
  BK_LOGI("hal_ir_send %d writted\n", (int)n);
  return 0;
}
