/* USB gadget: configfs build, controller bind and unbind, the controller
 * watch and the connection listener. State files of the platform's USB
 * driver carry the shared state. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "bk_internal.h"
#include "bk_io.h"
#include "bk_uevent.h"
#include "hal_usb.h"
#include "hal_util.h"
#include "usb_internal.h"

#define GADGET "/sys/kernel/config/usb_gadget/g1"
#define UDC_FILE GADGET "/UDC"
#define UDC_LIST "/sys/class/udc"
#define ANDROID0 "/sys/devices/virtual/android_usb/android0"
#define ANDROID0_DEVPATH "/devices/virtual/android_usb/android0"

hal_otg_state_t hal_otg_prv;
static atomic_int g_otg_running;

int is_dir_exist(const char *path) { return path && bk_access(path, F_OK) == 0; }

/* ---- state files ---- */

static const char *state_path(const char *name, char *buf, size_t cap) {
  snprintf(buf, cap, ANDROID0 "/%s", name);
  return buf;
}

int usb_state_get(const char *name) {
  char path[128];
  state_path(name, path, sizeof path);
  int fd = -1;
  for (int i = 0; i < 4 && fd < 0; i++) {
    fd = bk_open(path, O_RDONLY);
    if (fd < 0) BK_LOGE("get_%s popen fp error", name);
  }
  if (fd < 0) return -3;
  char line[19] = {0};
  ssize_t n = bk_read(fd, line, 18);
  bk_close(fd);
  if (n <= 0) return -3;
  return atoi(line);
}

int usb_state_set(const char *name, int value) {
  char path[128];
  state_path(name, path, sizeof path);
  if (bk_access(path, F_OK) != 0) {
    BK_LOGE("%s dir is not exist!++", name);
    return -3;
  }
  int fd = bk_open(path, O_WRONLY | O_TRUNC);
  if (fd < 0) {
    BK_LOGE("%s dir is not exist!++", name);
    return -3;
  }
  char text[16];
  int len = snprintf(text, sizeof text, "%d\n", value);
  ssize_t n = bk_write(fd, text, (size_t)len);
  bk_close(fd);
  return n == len ? 0 : -3;
}

/* Writes text into a file that must exist: 0, or -1. */
int usb_file_write(const char *path, const char *text) {
  int fd = bk_open(path, O_WRONLY | O_TRUNC);
  if (fd < 0) return -1;
  size_t len = strlen(text);
  ssize_t n = bk_write(fd, text, len);
  bk_close(fd);
  return n == (ssize_t)len ? 0 : -1;
}

/* Creates a file's content (configfs attributes are created by the kernel;
 * under the board root they are plain files). */
int usb_attr_write(const char *path, const void *data, size_t len) {
  int fd = bk_open(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) return -1;
  ssize_t n = bk_write(fd, data, len);
  bk_close(fd);
  return n == (ssize_t)len ? 0 : -1;
}

/* ---- controller ---- */

static int udc_bound(void) {
  int fd = bk_open(UDC_FILE, O_RDONLY);
  if (fd < 0) return 0;
  char name[64] = {0};
  ssize_t n = bk_read(fd, name, sizeof name - 1);
  bk_close(fd);
  if (n <= 0) return 0;
  name[strcspn(name, "\n")] = '\0';
  return name[0] != '\0' && strcmp(name, "none") != 0;
}

static void start_udc_watch(void) {
  pthread_t t;
  if (pthread_create(&t, NULL, hal_udc_listen, &hal_otg_prv) == 0) {
    hal_otg_prv.udc_watch = (unsigned long)t;
    pthread_detach(t);
  }
}

int usb_udc_on(int watch) {
  if (udc_bound()) {
    BK_LOGE("udc already exist!!");
  } else {
    DIR *dir = bk_opendir(UDC_LIST);
    char first[256] = {0};
    if (dir) {
      struct dirent *e;
      while ((e = readdir(dir)) != NULL) {
        if (e->d_name[0] == '.') continue;
        BK_LOGI("udc is :%s", e->d_name);
        if (!first[0]) snprintf(first, sizeof first, "%s", e->d_name);
      }
      closedir(dir);
    }
    if (!first[0]) {
      BK_LOGE("can't find udc in /sys/calss/udc!");
      return -4;
    }
    usb_state_set("usbsta", USB_STATE_UNKNOWN);
    if (usb_file_write(UDC_FILE, first) != 0) {
      BK_LOGE("echo udc error, %s", strerror(errno));
      return -3;
    }
  }
  if (watch) start_udc_watch();
  return 0;
}

int usb_udc_off(void) {
  if (!udc_bound()) {
    BK_LOGE("no udc exist!!");
    return 0;
  }
  BK_LOGI("echo none to udc");
  if (usb_file_write(UDC_FILE, "none") != 0) {
    BK_LOGE("ucho no to udc error");
    return -3;
  }
  return 0;
}

void usb_udc_rebind(void) {
  usb_udc_off();
  usb_file_write(UDC_FILE, "none");
  systick_delayms(100);
  usb_udc_on(0);
  systick_delayms(100);
}

void *hal_udc_listen(void *state) {
  BK_LOGI("udc thread running!!!!");
  for (int i = 0; i < 1000; i++) {
    if (usb_state_get("usbsta") == USB_STATE_CONFIGURED) {
      BK_LOGI("hal_udc_listen configured!");
      return NULL;
    }
    systick_delayms(20);
  }
  usb_udc_rebind();
  return NULL;
}

/* ---- gadget ---- */

static int make_dir(const char *path) {
  if (is_dir_exist(path)) return 0;
  return bk_mkdir(path, 0755) == 0 || errno == EEXIST ? 0 : -1;
}

int hal_otg_init(const otg_ids_t *ids, int8_t count, otg_callback_t callback) {
  if (!is_dir_exist("/sys/kernel/config/usb_gadget")) return -3;
  if (count > 1) BK_LOGW("can't support more than 1 gadget,just init one!");
  BK_LOGI("hal_otg_init=============================");
  if (make_dir(GADGET) != 0) {
    BK_LOGE("mkdir gadget_dir error: %s", strerror(errno));
    return -3;
  }
  char text[16];
  if (ids) {
    snprintf(text, sizeof text, "0x%04x", ids->id_product);
    usb_attr_write(GADGET "/idProduct", text, strlen(text));
    snprintf(text, sizeof text, "0x%04x", ids->id_vendor);
    usb_attr_write(GADGET "/idVendor", text, strlen(text));
  }
  if (!is_dir_exist(GADGET "/configs/c.1")) {
    make_dir(GADGET "/configs");
    make_dir(GADGET "/configs/c.1");
    make_dir(GADGET "/configs/c.1/strings");
    make_dir(GADGET "/configs/c.1/strings/0x409");
    usb_attr_write(GADGET "/configs/c.1/strings/0x409/configuration", "Conf 1", 6);
    usb_attr_write(GADGET "/configs/c.1/MaxPower", "120", 3);
  }
  if (!is_dir_exist(GADGET "/strings/0x409")) {
    make_dir(GADGET "/strings");
    make_dir(GADGET "/strings/0x409");
    usb_attr_write(GADGET "/strings/0x409/serialnumber", "serial", 6);
    usb_attr_write(GADGET "/strings/0x409/manufacturer", "manufacturer", 12);
    usb_attr_write(GADGET "/strings/0x409/product", "mtp", 3);
  }
  hal_otg_prv.callback = callback;
  BK_LOGI("will pthread_create hal_otg_listen");
  int expected = 0;
  if (atomic_compare_exchange_strong(&g_otg_running, &expected, 1)) {
    hal_otg_prv.running = 1;
    BK_LOGI("pthread_create hal_otg_listen");
    pthread_t t;
    int ret = pthread_create(&t, NULL, hal_otg_listen, &hal_otg_prv);
    if (ret != 0) {
      atomic_store(&g_otg_running, 0);
      hal_otg_prv.running = 0;
      return ret;
    }
    hal_otg_prv.listener = (unsigned long)t;
  }
  return 0;
}

int hal_otg_reset(void *arg) { return 0; }
int hal_otg_start(void *arg) { return 0; }

int hal_otg_stop(void) {
  usb_state_set("masssee", FUNCTION_RUN_STATE_STOP);
  usb_state_set("hidsee", FUNCTION_RUN_STATE_STOP);
  BK_LOGI("set udc to 0");
  systick_delayms(500);
  usb_udc_off();
  systick_delayms(2000);
  /* hid.kbam0 is the link HID set-up makes for keyboard and mouse. */
  static const char *const links[] = {"mtp.mass0", "hid.am0", "hid.rm0", "hid.ts0", "hid.kb0",
                                      "hid.kbam0"};
  for (size_t i = 0; i < sizeof links / sizeof links[0]; i++) {
    char path[160];
    snprintf(path, sizeof path, GADGET "/configs/c.1/%s", links[i]);
    if (is_dir_exist(path) && bk_unlink(path) != 0) BK_LOGE("rm %s error: %s", links[i], strerror(errno));
  }
  return 0;
}

static void otg_state_change(int state, int *last) {
  BK_LOGI("connect_cur = %d", state);
  usb_state_set("usbsta", state);
  if (state == USB_STATE_CONFIGURED) {
    if (*last != USB_STATE_CONFIGURED) {
      BK_LOGI("otg become configured, set hidsee and masssee to normal");
      usb_state_set("hidsee", FUNCTION_RUN_STATE_NORMAL);
      usb_state_set("masssee", FUNCTION_RUN_STATE_NORMAL);
    } else {
      BK_LOGI("otg become configured second!!");
    }
  } else if (state == USB_STATE_DISCONNECTED) {
    usb_state_set("hidsee", FUNCTION_RUN_STATE_HANGUP);
    usb_state_set("masssee", FUNCTION_RUN_STATE_HANGUP);
  } else if (state == USB_STATE_CONNECTED) {
    BK_LOGI("otg connected!");
  }
  *last = state;
  if (hal_otg_prv.callback) hal_otg_prv.callback(0, state);
}

int usb_state_of(const char *msg, size_t len, const char *devpath) {
  char action[32], path[256], st[32];
  if (!bk_uevent_field(msg, len, "ACTION", action, sizeof action)) return -1;
  if (!bk_uevent_field(msg, len, "DEVPATH", path, sizeof path)) return -1;
  if (strcmp(action, "change") != 0 || strcmp(path, devpath) != 0) return -1;
  if (!bk_uevent_field(msg, len, "USB_STATE", st, sizeof st)) return -1;
  if (strcmp(st, "CONFIGURED") == 0) return USB_STATE_CONFIGURED;
  if (strcmp(st, "CONNECTED") == 0) return USB_STATE_CONNECTED;
  if (strcmp(st, "DISCONNECTED") == 0) return USB_STATE_DISCONNECTED;
  return -1;
}

void *hal_otg_listen(void *state) {
  BK_LOGI("otg thread running!!!!");
  int fd = bk_uevent_open();
  if (fd < 0) {
    BK_LOGE("uevent socket error: %s", strerror(errno));
    atomic_store(&g_otg_running, 0);
    hal_otg_prv.running = 0;
    hal_hid_prv.running = 0;
    return NULL;
  }
  BK_LOGI("uevent socket_fd = %d", fd);
  usb_state_set("usbsta", USB_STATE_UNKNOWN);
  int last = USB_STATE_UNKNOWN;
  while (hal_otg_prv.running) {
    if (bk_uevent_wait(fd, 100) <= 0) continue;
    /* Every pending message, then a short pause. */
    do {
      char msg[2048];
      ssize_t n = bk_read(fd, msg, sizeof msg);
      if (n <= 0) break;
      int st = usb_state_of(msg, (size_t)n, ANDROID0_DEVPATH);
      if (st >= 0) otg_state_change(st, &last);
    } while (bk_uevent_wait(fd, 0) > 0);
    systick_delayms(2);
  }
  bk_close(fd);
  hal_hid_prv.running = 0;
  BK_LOGI("otg thread out!!!");
  return NULL;
}
