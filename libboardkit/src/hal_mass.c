/* USB gadget mass-storage function: set-up in configfs and the listener
 * that relays command blocks and data of /dev/mass to the host, one
 * command at a time, waiting for the host's reply. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bk_internal.h"
#include "bk_io.h"
#include "hal_usb.h"
#include "hal_util.h"
#include "usb_internal.h"

#define GADGET "/sys/kernel/config/usb_gadget/g1"
#define FUNCS GADGET "/functions"
#define CONFIG GADGET "/configs/c.1"
#define MASS_FUNC FUNCS "/mtp.mass0"
#define MASS_LINK CONFIG "/mtp.mass0"

hal_mass_state_t hal_mass_prv = {0, {-1}, NULL, 0, 0, 0};

/* How a serving run ended. */
enum { END_DONE = 0, END_UNBIND = 2, END_REBIND = 3, END_QUIET = 5 };

static void mass_event(void) {
  static const uint8_t none[MASS_CBW_LEN];
  mass_data_t ev = {0, 0, MASS_EVENT, MASS_CBW_LEN, none};
  if (hal_mass_prv.callback) hal_mass_prv.callback(&ev);
}

int check_umount_flag(void) {
  if (!hal_mass_prv.umount) return 0;
  hal_mass_prv.umount = 0;
  return 1;
}

static int init_fail(void) {
  BK_LOGE("mass init error, return!!");
  mass_event();
  return -3;
}

int hal_mass_init(void *a, void *b, mass_callback_t callback) {
  if (hal_mass_prv.running) {
    BK_LOGE("mass is runnint, return");
    return -2;
  }
  int ready = 0;
  for (int i = 0; i < 200; i++) {
    if (check_umount_flag()) {
      BK_LOGE("wait hid state to normal, umount");
      return 0;
    }
    if (usb_state_get("hidsee") == FUNCTION_RUN_STATE_NORMAL) {
      ready = 1;
      break;
    }
    BK_LOGI("wait hid state to normal");
    systick_delayms(100);
  }
  if (!ready) {
    BK_LOGE("wait hid state to normal timeout");
    return 0;
  }
  BK_LOGI("set hidsee t0 0");
  usb_state_set("hidsee", FUNCTION_RUN_STATE_HANGUP);
  systick_delayms(500);
  BK_LOGI("set udc t0 0");
  usb_udc_off();
  systick_delayms(2000);
  hal_mass_prv.callback = callback;
  hal_mass_prv.fd[0] = -1;
  if (!is_dir_exist(FUNCS) || !is_dir_exist(CONFIG)) return init_fail();
  if (!is_dir_exist(MASS_FUNC) && bk_mkdir(MASS_FUNC, 0755) != 0) {
    BK_LOGE("mkdir functions error: %s", strerror(errno));
    return init_fail();
  }
  if (!is_dir_exist(MASS_LINK) && bk_symlink(MASS_FUNC, MASS_LINK) != 0) {
    BK_LOGE("ln functions error: %s", strerror(errno));
    return init_fail();
  }
  usb_state_set("masssee", FUNCTION_RUN_STATE_HANGUP);
  usb_udc_on(1);
  hal_mass_prv.running = 1;
  hal_mass_prv.umount = 0;
  pthread_t t;
  int ret = pthread_create(&t, NULL, hal_mass_listen, &hal_mass_prv);
  if (ret != 0) {
    hal_mass_prv.running = 0;
    return ret;
  }
  pthread_detach(t);
  hal_mass_prv.thread = (unsigned long)t;
  return 0;
}

int hal_mass_write(const mass_write_t *w) {
  if (!w || w->channel != 0 || hal_mass_prv.fd[0] <= 0) {
    BK_LOGE("mass fd is none, return");
    return -7;
  }
  ssize_t n = w->len ? bk_write(hal_mass_prv.fd[0], w->data, w->len) : 0;
  if (w->done) hal_mass_prv.waiting = 0;
  return (int)n;
}

void hal_mass_deinit(void *a, void *b) {
  if (!hal_mass_prv.running) {
    BK_LOGW("mass is not running, return");
    return;
  }
  hal_mass_prv.umount = 1;
  BK_LOGI("sst masssee FUNCTION_RUN_STATE_UMOUNT");
  usb_state_set("hidsee", FUNCTION_RUN_STATE_HANGUP);
  systick_delayms(100);
  usb_state_set("masssee", FUNCTION_RUN_STATE_UMOUNT);
  BK_LOGI("wait for udisk unmount");
  systick_delayms(1000);
}

void *hal_mass_timeout_listen(void *arg) {
  for (;;) systick_delayms(10);
  return NULL;
}

/* Opens /dev/mass once the function runs: END_DONE with the device open,
 * else how the listener ends. */
static int mass_open(void) {
  int not_normal = 0, failures = 0;
  while (hal_mass_prv.running) {
    if (hal_mass_prv.umount) {
      BK_LOGI("mass umount before init success");
      return -1;
    }
    if (usb_state_get("masssee") == FUNCTION_RUN_STATE_NORMAL) {
      systick_delayms(200);
      if (usb_state_get("masssee") != FUNCTION_RUN_STATE_NORMAL) continue;
      BK_LOGI("mass_fun_state is FUNCTION_RUN_STATE_NORMAL");
      if (bk_access("/dev/mass", F_OK) != 0) {
        BK_LOGE("can't find dev mass");
        return END_QUIET;
      }
      int fd = bk_open("/dev/mass", O_RDWR);
      if (fd > 0) {
        hal_mass_prv.fd[0] = fd;
        return END_DONE;
      }
      BK_LOGE("mass open error! cnt = %d", failures);
      if (++failures >= 10000) {
        BK_LOGI("callback to mass_serd");
        if (!hal_mass_prv.callback) return END_QUIET;
        mass_event();
        return END_REBIND;
      }
      systick_delayms(500);
      continue;
    }
    BK_LOGW("mass_fun_state is not FUNCTION_RUN_STATE_NORMAL");
    if (++not_normal >= 1000) {
      mass_event();
      return -1;
    }
    systick_delayms(200);
  }
  return -1;
}

static uint32_t le32(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static int mass_serve(void) {
  BK_LOGI("mass thread running!!!!");
  uint8_t *data = malloc(MASS_DATA_PIECE);
  if (!data) return END_REBIND;
  int end = END_DONE;
  while (hal_mass_prv.running) {
    if (hal_mass_prv.umount) {
      BK_LOGW("scsi umount_flag is on");
      end = END_REBIND;
      break;
    }
    if (usb_state_get("masssee") != FUNCTION_RUN_STATE_NORMAL) {
      BK_LOGW("mass_fun_state is nor normal,break");
      break;
    }
    uint8_t cbw[MASS_CBW_LEN];
    ssize_t n = bk_read(hal_mass_prv.fd[0], cbw, sizeof cbw);
    if (n < 0) {
      BK_LOGI("mass read error, disable otg");
      end = END_REBIND;
      break;
    }
    if (n == 0) continue;
    hal_mass_prv.waiting = 1;
    int held = n > 15 && cbw[15] == 0x15;
    if (held) {
      BK_LOGW("command data ignore!!!");
    } else if (hal_mass_prv.callback) {
      mass_data_t r = {0, 0, MASS_CBW, (int32_t)n, cbw};
      hal_mass_prv.callback(&r);
    }
    if (n >= 13 && cbw[12] == 0) {
      /* Data from the computer, in pieces no larger than the buffer. */
      uint32_t left = le32(cbw + 8);
      while (left > 0) {
        if (hal_mass_prv.umount) {
          end = END_REBIND;
          break;
        }
        size_t want = left < MASS_DATA_PIECE ? left : MASS_DATA_PIECE;
        ssize_t got = bk_read(hal_mass_prv.fd[0], data, want);
        if (got <= 0) break;
        BK_LOGI("read data %d", (int)got);
        if (!held && hal_mass_prv.callback) {
          mass_data_t r = {0, 0, MASS_DATA, (int32_t)got, data};
          hal_mass_prv.callback(&r);
        }
        left -= (uint32_t)got;
      }
      if (end == END_REBIND) break;
    }
    if (held) {
      BK_LOGI("cbw callback 2!!!");
      if (hal_mass_prv.callback) {
        mass_data_t r = {0, 0, MASS_CBW, MASS_CBW_LEN, cbw};
        hal_mass_prv.callback(&r);
      }
    }
    int checks = 0;
    while (hal_mass_prv.waiting) {
      if (check_umount_flag()) {
        hal_mass_prv.umount = 1;
        break;
      }
      if (++checks > 7000) {
        BK_LOGI("scsi timeout, just do otg_reset~~~~~~~~~~!!!!");
        end = END_REBIND;
        break;
      }
      systick_delayms(1);
    }
    if (end == END_REBIND) break;
  }
  free(data);
  return end;
}

void *hal_mass_listen(void *state) {
  hal_mass_prv.umount = 0;
  BK_LOGI("mass thread prepare!!!!");
  int end = mass_open();
  if (end == END_DONE) end = mass_serve();
  BK_LOGI("mass thread out, mass_fun_state is %d!", end);
  if (end == END_DONE) {
    systick_delayms(500);
    if (hal_mass_prv.fd[0] > 0) bk_close(hal_mass_prv.fd[0]);
    hal_mass_prv.fd[0] = -1;
  } else if (end == END_UNBIND || end == END_REBIND) {
    BK_LOGI("set udc to 0");
    usb_udc_off();
    systick_delayms(2000);
    BK_LOGI("mass fd clear!!!!");
    if (hal_mass_prv.fd[0] > 0) bk_close(hal_mass_prv.fd[0]);
    hal_mass_prv.fd[0] = -1;
    if (is_dir_exist(MASS_LINK) && bk_unlink(MASS_LINK) != 0)
      BK_LOGE("hal_mass_deinit error: %s", strerror(errno));
    mass_event();
    if (end == END_REBIND) {
      BK_LOGI("set udc to 1");
      systick_delayms(500);
      usb_udc_on(1);
      systick_delayms(1);
      usb_udc_rebind();
      BK_LOGI(">> umount end !!!");
    }
  }
  hal_mass_prv.running = 0;
  return NULL;
}
