/* USB gadget HID functions: set-up in configfs, the listener that opens
 * /dev/hidg%d while the function runs, and reports to the computer. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>

#include "bk_internal.h"
#include "bk_io.h"
#include "hal_usb.h"
#include "hal_util.h"
#include "usb_internal.h"

#define GADGET "/sys/kernel/config/usb_gadget/g1"
#define FUNCS GADGET "/functions"
#define CONFIG GADGET "/configs/c.1"
#define HID_MARKED 1

hal_hid_state_t hal_hid_prv = {0, {-1, -1, -1, -1, -1}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, NULL, 0};
static atomic_int g_hid_thread;

static int attr_text(const char *func, const char *name, const char *text) {
  char path[160];
  snprintf(path, sizeof path, FUNCS "/%s/%s", func, name);
  return usb_attr_write(path, text, strlen(text));
}

/* Makes a HID function with its descriptor and links it into c.1. An
 * existing function is reused as it is. */
static int make_function(const char *func, const uint8_t *desc, size_t len, int protocol,
                         int subclass, int report_length) {
  char path[160], link[160];
  snprintf(path, sizeof path, FUNCS "/%s", func);
  if (!is_dir_exist(path)) {
    if (bk_mkdir(path, 0755) != 0) {
      BK_LOGE("make %s fun error,%s", strcmp(func, "hid.kbam0") ? func + 4 : "kb", strerror(errno));
      return -3;
    }
    char name[192];
    snprintf(name, sizeof name, "%s/report_desc", path);
    usb_attr_write(name, desc, len);
    char num[16];
    snprintf(num, sizeof num, "%d", protocol);
    attr_text(func, "protocol", num);
    snprintf(num, sizeof num, "%d", subclass);
    attr_text(func, "subclass", num);
    snprintf(num, sizeof num, "%d", report_length);
    attr_text(func, "report_length", num);
  }
  snprintf(link, sizeof link, CONFIG "/%s", func);
  if (!is_dir_exist(link) && bk_symlink(path, link) != 0) BK_LOGE("ln -s %s error: %s", func, strerror(errno));
  return 0;
}

/* Minor number of a function's device, or -1. */
static int function_minor(const char *func) {
  char path[160];
  snprintf(path, sizeof path, FUNCS "/%s/dev", func);
  int fd = bk_open(path, O_RDONLY);
  if (fd < 0) return -1;
  char text[32] = {0};
  ssize_t n = bk_read(fd, text, sizeof text - 1);
  bk_close(fd);
  int major, minor;
  if (n <= 0 || sscanf(text, "%d:%d", &major, &minor) != 2) return -1;
  return minor;
}

static void close_devices(void) {
  for (int i = 0; i < HID_SLOTS; i++) {
    /* Marked closed before the close: a write that starts after the close
     * is refused (-8) instead of reaching a closed descriptor. */
    int fd = hal_hid_prv.fd[i];
    hal_hid_prv.fd[i] = -1;
    if (fd > 0) bk_close(fd);
  }
}

int hal_hid_init(const uint8_t *cfg, hid_callback_t callback) {
  hal_hid_prv.callback = callback;
  for (int i = 0; i < HID_SLOTS; i++) {
    hal_hid_prv.fd[i] = -1;
    hal_hid_prv.dev[i] = HID_SLOT_UNSET;
  }
  if (!is_dir_exist(FUNCS) || !is_dir_exist(CONFIG) || !cfg) return -3;
  BK_LOGI("set hidsee to 0");
  usb_state_set("hidsee", FUNCTION_RUN_STATE_STOP);
  systick_delayms(500);
  usb_state_set("masssee", FUNCTION_RUN_STATE_HANGUP);
  systick_delayms(1000);
  BK_LOGI("set udc to 0");
  usb_udc_off();
  systick_delayms(2000);

  int kb = cfg[HID_CFG_KB_ON], am = cfg[HID_CFG_AM_ON];
  if (kb || am) {
    BK_LOGI("kbam is on,init kbam");
    uint8_t desc[sizeof kb_report_desc + sizeof am_report_desc];
    size_t len = 0;
    if (kb) {
      memcpy(desc, kb_report_desc, sizeof kb_report_desc);
      desc[7] = cfg[HID_CFG_KB_ID];
      len = sizeof kb_report_desc;
    }
    if (am) {
      memcpy(desc + len, am_report_desc, sizeof am_report_desc);
      desc[len + 7] = cfg[HID_CFG_AM_ID];
      len += sizeof am_report_desc;
    }
    if (make_function("hid.kbam0", desc, len, 1, 1, 9) != 0) return -3;
    hal_hid_prv.dev[0] = HID_MARKED;
  }
  if (cfg[HID_CFG_RM_ON]) {
    BK_LOGI("rm is on,init rm");
    uint8_t desc[sizeof rm_report_desc];
    memcpy(desc, rm_report_desc, sizeof desc);
    desc[7] = cfg[HID_CFG_RM_ID];
    if (make_function("hid.rm0", desc, sizeof desc, 2, 1, 5) != 0) return -3;
    hal_hid_prv.dev[2] = HID_MARKED;
  }
  if (cfg[HID_CFG_TS_ON]) {
    BK_LOGI("ts is on,init ts");
    static uint8_t desc[sizeof ts_report_desc];
    memcpy(desc, ts_report_desc, sizeof desc);
    desc[7] = cfg[HID_CFG_TS_ID];
    if (make_function("hid.ts0", desc, sizeof desc, 0, 0, 64) != 0) return -3;
    hal_hid_prv.dev[1] = HID_MARKED;
  }

  static const struct {
    const char *func, *name;
    int slot;
  } fns[] = {{"hid.kbam0", "kbam", 0}, {"hid.ts0", "ts", 1}, {"hid.rm0", "rm", 2}};
  for (size_t i = 0; i < sizeof fns / sizeof fns[0]; i++) {
    int minor = function_minor(fns[i].func);
    if (minor < 0) {
      BK_LOGI("%s0 no dev", fns[i].name);
      continue;
    }
    BK_LOGI("%s id is %d", fns[i].name, minor);
    if (hal_hid_prv.dev[fns[i].slot] == HID_MARKED) {
      hal_hid_prv.dev[fns[i].slot] = (uint8_t)minor;
      BK_LOGI("fix %s id", fns[i].slot == 0 ? "kb" : fns[i].name);
    }
  }
  BK_LOGI("hid slots %d %d %d %d %d", hal_hid_prv.dev[0], hal_hid_prv.dev[1], hal_hid_prv.dev[2],
          hal_hid_prv.dev[3], hal_hid_prv.dev[4]);

  usb_state_set("hidsee", FUNCTION_RUN_STATE_HANGUP);
  usb_udc_on(1);
  systick_delayms(1);
  usb_udc_rebind();
  int expected = 0;
  if (atomic_compare_exchange_strong(&g_hid_thread, &expected, 1)) {
    hal_hid_prv.running = 1;
    pthread_t t;
    int ret = pthread_create(&t, NULL, hal_hid_listen, &hal_hid_prv);
    if (ret != 0) {
      hal_hid_prv.running = 0;
      atomic_store(&g_hid_thread, 0);
      return ret;
    }
    pthread_detach(t);
    hal_hid_prv.thread = (unsigned long)t;
  }
  return 0;
}

int hal_hid_write(const hid_data_t *r) {
  /* Five slots: anything else has no descriptor to write to. */
  if (!r || r->slot >= HID_SLOTS || hal_hid_prv.fd[r->slot] <= 0) {
    BK_LOGE("hid fd is error %d", r && r->slot < HID_SLOTS ? hal_hid_prv.fd[r->slot] : -1);
    return -8;
  }
  if (r->len < 0 || (r->len > 0 && !r->data)) return -8;
  ssize_t n = bk_write(hal_hid_prv.fd[r->slot], r->data, (size_t)r->len);
  if (n < 0) {
    BK_LOGE("write error-------------------------");
    systick_delayms(2000);
  }
  return (int)n;
}

void hal_hid_deinit(void *arg) {
  if (!hal_hid_prv.running) {
    BK_LOGW("hid is not running, return");
    return;
  }
  hal_hid_prv.running = 0;
  BK_LOGI("hid_thread_state change to 0");
  BK_LOGI("wait for hid stop");
  systick_delayms(100);
}

/* Opens the configured devices once the function runs: 1 open, 0 the
 * thread ends. */
static int open_devices(void) {
  for (;;) {
    systick_delayms(2);
    if (!hal_hid_prv.running) return 0;
    int st = usb_state_get("hidsee");
    if (st == FUNCTION_RUN_STATE_STOP) {
      BK_LOGW("hid thread break!");
      return 0;
    }
    if (st != FUNCTION_RUN_STATE_NORMAL) {
      if (st != 0) BK_LOGW("unknow hid_fun_state");
      continue;
    }
    systick_delayms(1000);
    if (usb_state_get("hidsee") != FUNCTION_RUN_STATE_NORMAL) continue;
    BK_LOGI("hid thread hidsee ready!!!!");
    int tries = 0, failed = 0;
    do {
      failed = 0;
      for (int i = 0; i < 4; i++) {
        if (hal_hid_prv.dev[i] == HID_SLOT_UNSET) {
          BK_LOGI("hid %d is not configed! no need to open", i);
          continue;
        }
        if (hal_hid_prv.fd[i] > 0) continue;
        char path[32];
        snprintf(path, sizeof path, "/dev/hidg%d", hal_hid_prv.dev[i]);
        hal_hid_prv.fd[i] = bk_open(path, O_RDWR);
        if (hal_hid_prv.fd[i] < 0) {
          BK_LOGE("open %s error", path);
          failed = 1;
        }
      }
      if (!failed) return 1;
      systick_delayms(200);
    } while (++tries < 5);
    return 0;
  }
}

void *hal_hid_listen(void *state) {
  BK_LOGI("hid thread prepare!!!!");
  while (hal_hid_prv.running) {
    if (!open_devices()) break;
    BK_LOGI("hid thread running!!!!");
    while (hal_hid_prv.running && usb_state_get("hidsee") == FUNCTION_RUN_STATE_NORMAL) {
      fd_set rd;
      FD_ZERO(&rd);
      int top = -1;
      for (int i = 0; i < HID_SLOTS; i++)
        if (hal_hid_prv.fd[i] > 0) {
          FD_SET(hal_hid_prv.fd[i], &rd);
          if (hal_hid_prv.fd[i] > top) top = hal_hid_prv.fd[i];
        }
      struct timeval tv = {0, 20000};
      if (top < 0 || bk_select(top + 1, &rd, NULL, NULL, &tv) <= 0) continue;
      for (int i = 0; i < HID_SLOTS; i++) {
        if (hal_hid_prv.fd[i] <= 0 || !FD_ISSET(hal_hid_prv.fd[i], &rd)) continue;
        uint8_t buf[100];
        ssize_t n = bk_read(hal_hid_prv.fd[i], buf, sizeof buf);
        if (n > 0 && hal_hid_prv.callback) {
          hid_data_t r = {(uint32_t)i, (int32_t)n, buf};
          hal_hid_prv.callback(&r);
        }
      }
    }
    if (!hal_hid_prv.running) break;
    BK_LOGE("hid_fun_state is not FUNCTION_RUN_STATE_NORMAL");
    BK_LOGI("hid thread clear!!!!");
    close_devices();
  }
  hal_hid_prv.running = 0;
  atomic_store(&g_hid_thread, 0);
  BK_LOGI("hid thread out!!!!~~~~~~~~~~~~~~~~~~~");
  close_devices();
  return NULL;
}
