/* Sensor USB link: the data listener on "/dev/sensor_usb", the three send
 * requests and the port state from the Android gadget's uevents. */
#define _GNU_SOURCE
#include "hal_sensor_usb.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "bk_internal.h"
#include "bk_io.h"
#include "bk_uevent.h"
#include "hal_usb.h"

#define SUSB_NODE "/dev/sensor_usb"
#define CMD_SUSB_RECV_DATA 0x80087321UL
#define CMD_SUSB_SEND_PROTO_DATA 0x40087322UL
#define CMD_SUSB_SEND_IMAGE_DATA 0x40087323UL
#define CMD_SUSB_ELEAR_DATA_FLAG 0x40087324UL
#define ANDROID0_DEVPATH "/devices/virtual/android_usb/android0"
#define USBSTA_FILE "/sys/devices/virtual/android_usb/android0/usbsta"
#define UEVENT_MSG_MAX 2048

hal_sensor_usb_info_t hal_sensor_usb_info;

/* which listeners were created, so deinit joins only those */
static int g_data_started, g_state_started;

static int running(const hal_sensor_usb_info_t *st) {
  return __atomic_load_n(&st->running, __ATOMIC_ACQUIRE);
}

int hal_sensor_usb_init(susb_data_callback data_cb, susb_state_callback state_cb) {
  hal_sensor_usb_info_t *st = &hal_sensor_usb_info;
  BK_LOGI("hal_sensor_usb_init start\n");
  if (running(st) == 1) {
    BK_LOGE("hal_sensor_usb thread already inited, please call hal_sensor_usb_deinit, then init\n");
    return BK_ERR_INVAL;
  }
  st->data_callback = data_cb;
  st->state_callback = state_cb;
  int fd = bk_open(SUSB_NODE, O_RDWR);
  if (fd < 0) {
    BK_LOGE("open %s error\n", SUSB_NODE);
    return BK_ERR_INVAL;
  }
  st->fd = fd;
  __atomic_store_n(&st->running, 1, __ATOMIC_RELEASE);
  int err = pthread_create(&st->data_thread, NULL, hal_sensor_usb_data_listen, st);
  if (err != 0) {
    BK_LOGE("create thread hal_sensor_usb_data_listen failed erron= %d/n", err);
    return BK_ERR_INVAL;
  }
  g_data_started = 1;
  err = pthread_create(&st->state_thread, NULL, hal_sensor_usb_state_listen, st);
  if (err != 0) {
    BK_LOGE("create thread hal_sensor_usb_state_listen failed erron= %d/n", err);
    return BK_ERR_INVAL;
  }
  g_state_started = 1;
  BK_LOGI("hal_sensor_usb_init over\n");
  return 0;
}

void hal_sensor_usb_deinit(void) {
  hal_sensor_usb_info_t *st = &hal_sensor_usb_info;
  BK_LOGI("hal_sensor_usb_deinit\n");
  /* Both listeners see the cleared flag within their waits (200 and 100
   * ms) and are joined: no callback runs after this returns, and an init
   * right after never has two state listeners reporting each uevent. A
   * cancelled thread would leave its 4 KiB record half unwound. */
  __atomic_store_n(&st->running, 0, __ATOMIC_RELEASE);
  if (g_data_started) {
    pthread_join(st->data_thread, NULL);
    g_data_started = 0;
  }
  if (g_state_started) {
    pthread_join(st->state_thread, NULL);
    g_state_started = 0;
  }
  if (st->fd > 0) bk_close(st->fd);
  st->fd = -1;
  st->data_callback = NULL;
}

void *hal_sensor_usb_data_listen(void *arg) {
  hal_sensor_usb_info_t *st = arg;
  BK_LOGI("sensor usb thread running!!!!\n");
  struct {
    uint32_t len;
    uint8_t data[SUSB_DATA_MAX];
  } rec;
  while (running(st)) {
    int fd = st->fd;
    int n = bk_uevent_wait(fd, 200);
    if (n < 0) {
      BK_LOGE("sensor usb select error\n");
      continue;
    }
    if (n > 0) {
      BK_LOGI("select success, then read!\n");
      memset(&rec, 0, sizeof rec);
      if (bk_ioctl(fd, CMD_SUSB_RECV_DATA, &rec) < 0) continue;
      if (rec.len > SUSB_DATA_MAX) rec.len = SUSB_DATA_MAX;
      BK_LOGI("recv protocol data success, len is %d!\n", (int)rec.len);
      BK_LOGI("call callback!\n");
      susb_data_event ev = {rec.len, rec.data};
      susb_data_callback cb = st->data_callback;
      if (cb) cb(&ev);
    }
    bk_usleep(2000);
    pthread_testcancel();
  }
  BK_LOGI("sensor usb thread out!!!!\n");
  return NULL;
}

/* The state a message gives, or -1 when it does not count. */
static int message_state(const char *msg, size_t len) {
  char action[64], devpath[256], usb_state[64];
  bk_uevent_field(msg, len, "ACTION", action, sizeof action);
  bk_uevent_field(msg, len, "DEVPATH", devpath, sizeof devpath);
  bk_uevent_field(msg, len, "USB_STATE", usb_state, sizeof usb_state);
  if (strcmp(devpath, ANDROID0_DEVPATH) != 0 || strncmp(action, "change", 6) != 0) return -1;
  if (strncmp(usb_state, "CONFIGURED", 10) == 0) return SUSB_CONFIGURED;
  if (strncmp(usb_state, "CONNECTED", 9) == 0) return SUSB_CONNECTED;
  if (strncmp(usb_state, "DISCONNECTED", 12) == 0) return SUSB_DISCONNECTED;
  return -1;
}

void *hal_sensor_usb_state_listen(void *arg) {
  hal_sensor_usb_info_t *st = arg;
  BK_LOGI("otg thread running!!!!\n");
  int sock = bk_uevent_open();
  BK_LOGI("uevent socket_fd = %d\n", sock);
  int prev = -1;
  char msg[UEVENT_MSG_MAX];
  while (running(st) && sock >= 0) {
    if (bk_uevent_wait(sock, 100) <= 0) continue;
    for (;;) {
      ssize_t got = recv(sock, msg, sizeof msg, MSG_DONTWAIT);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      if (got == UEVENT_MSG_MAX) continue; /* cut: not a whole message */
      int cur = message_state(msg, (size_t)got);
      if (cur < 0) continue;
      BK_LOGI("connect_cur = %d\n", cur);
      if (cur == SUSB_CONFIGURED)
        BK_LOGI(prev == SUSB_CONFIGURED ? "otg become configured second!!\n"
                                        : "otg become configured, set hidsee and masssee to normal\n");
      else if (cur == SUSB_DISCONNECTED)
        BK_LOGI("otg become disconnected, set hidsee and mass see to hangup\n");
      else
        BK_LOGI("otg connected!\n");
      susb_state_event ev = {prev, cur};
      susb_state_callback cb = st->state_callback;
      if (cb) cb(&ev);
      prev = cur;
    }
    bk_usleep(2000);
    pthread_testcancel();
  }
  if (sock >= 0) bk_close(sock);
  BK_LOGI("otg thread out!!!\n");
  return NULL;
}

/* The sends use the node init opened; before init or after deinit there is
 * none, and the request fails as the ioctl would. */
static int susb_ioctl(unsigned long request, void *arg, const char *fail) {
  int fd = hal_sensor_usb_info.fd;
  int r = -1;
  if (fd > 0)
    r = bk_ioctl(fd, request, arg);
  else
    errno = EBADF;
  if (r < 0) BK_LOGE("%s", fail);
  return r;
}

int hal_send_protocol_pkt(const susb_proto_pkt *pkt) {
  if (!pkt || pkt->len > SUSB_DATA_MAX || (pkt->len && !pkt->data)) return BK_ERR_INVAL;
  uint8_t arg[4 + SUSB_DATA_MAX + 8];
  memset(arg, 0, sizeof arg);
  memcpy(arg, &pkt->len, 4);
  if (pkt->len) memcpy(arg + 4, pkt->data, pkt->len);
  memcpy(arg + 4 + SUSB_DATA_MAX, &pkt->arg1, 4);
  memcpy(arg + 8 + SUSB_DATA_MAX, &pkt->arg2, 4);
  return susb_ioctl(CMD_SUSB_SEND_PROTO_DATA, arg, "ioctl CMD_SUSB_SEND_PROTO_DATA fail\n");
}

int hal_send_image_pkt(const susb_image_pkt *pkt) {
  if (!pkt) return BK_ERR_INVAL;
  uint64_t arg[3] = {pkt->arg1, pkt->arg2, pkt->arg3};
  return susb_ioctl(CMD_SUSB_SEND_IMAGE_DATA, arg, "ioctl CMD_SUSB_SEND_IMAGE_DATA fail\n");
}

int hal_clear_flag(const uint16_t *flag) {
  if (!flag) return BK_ERR_INVAL;
  uint32_t arg[2] = {*flag, 0};
  return susb_ioctl(CMD_SUSB_ELEAR_DATA_FLAG, arg, "ioctl CMD_SUSB_ELEAR_DATA_FLAG fail\n");
}

int hal_get_usb_connect_state(int32_t *state) {
  if (!state) return BK_ERR_INVAL;
  if (!dir_exist(USBSTA_FILE)) {
    BK_LOGE("state dir is not exist\n");
    *state = -1;
    return 0;
  }
  int fd = -1;
  for (int i = 0; i < 4 && fd < 0; i++) {
    fd = bk_open(USBSTA_FILE, O_RDONLY);
    if (fd < 0) BK_LOGE("get_usbsta popen fp error\n");
  }
  if (fd < 0) {
    *state = -1;
    return 0;
  }
  char line[19] = {0};
  ssize_t got = bk_read(fd, line, sizeof line - 1);
  bk_close(fd);
  if (got < 0) got = 0;
  line[got] = '\0';
  char *nl = strchr(line, '\n');
  if (nl) *nl = '\0';
  BK_LOGI("usb state is %s\n", line);
  char *end;
  long v = strtol(line, &end, 10);
  int value = end == line ? -1 : (int)v;
  BK_LOGI("get_usbsta usbsta_v is %d\n", value);
  *state = value;
  return 0;
}

int dir_exist(const char *path) { return is_dir_exist(path); }
