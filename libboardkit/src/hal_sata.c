/* MCU bridge: mailbox transfers to the USB microcontroller's SATA disk,
 * its reset and recovery, and the relays of its USB traffic to the host.
 * Every SG_IO transfer holds one lock, so none reaches a descriptor that a
 * recovery has closed or reopened. */
#define _GNU_SOURCE
#include "hal_sata.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bk_internal.h"
#include "bk_io.h"
#include "hal_gpio.h"
#include "hal_util.h"

#define SG_IO_REQ 0x2285
#define SATA_TARGET "/sys/devices/platform/soc/10390000.sata/ata1/host0/target0:0:0"
#define SATA_BLOCK SATA_TARGET "/0:0:0:0/block/"

sata_usb_state_t sata_usb_prv = {
    .sata_dev_fd = -1,
    .gpio_fd = -1,
    .vbus_gpio = MCU_GPIO_VBUS,
    .vbus_gpio_fd = -1,
    .ring_lock = PTHREAD_MUTEX_INITIALIZER,
    .wake_lock = PTHREAD_MUTEX_INITIALIZER,
    .wake = PTHREAD_COND_INITIALIZER,
};
safe_info_t safe_info = {.mutex = PTHREAD_MUTEX_INITIALIZER, .cond = PTHREAD_COND_INITIALIZER};
volatile int flag;
usb_fun_info_t usb_fun_info_default = {0x2323, 0x5757, 7, 8, 9, 10};

const uint8_t inquiry_data[36] = {
    0x00, 0x00, 0x05, 0x02, 91, 0x00, 0x00, 0x02,
    'A', 'T', 'A', ' ', ' ', ' ', ' ', ' ',
    'W', 'C', 'H', ' ', 'S', 'D', ' ', 't', 'o', ' ', 'S', 'A', 'T', 'A', ' ', 'T',
    '.', '0', ' ', ' '};

/* Held by every SG_IO transfer and by a whole recovery. */
static pthread_mutex_t g_xfer_lock = PTHREAD_MUTEX_INITIALIZER;

static int recover_locked(void);

void make_tlv_packet(uint8_t *buf, const void *payload, uint16_t length, uint32_t command) {
  uint16_t total = (uint16_t)(length + 22);
  buf[0] = 0x55;
  buf[1] = 0xBB;
  buf[5] = 1;
  memcpy(buf + 8, &total, 2);
  buf[10] = 0x60;
  buf[11] = 0x01;
  memcpy(buf + 22, &command, 4);
  memcpy(buf + 28, &length, 2);
  if (length && payload) memcpy(buf + SATA_HDR_LEN, payload, length);
}

int analysis_tlv_packet(tlv_info_t *out, const uint8_t *packet, int length) {
  memset(out, 0, sizeof *out);
  if (packet[0] != 0xBB || packet[1] != 0x55) return -1;
  memcpy(&out->len, packet + 8, 2);
  memcpy(&out->cmd, packet + 22, 4);
  memcpy(&out->payload_len, packet + 28, 2);
  memcpy(&out->seq, packet + 6, 2);
  /* A longer payload would lead a relay past its slot. */
  if (out->payload_len > SATA_PAYLOAD_MAX) return -1;
  out->payload = packet + SATA_HDR_LEN;
  return 0;
}

void show_sense_buffer(const sg_io_hdr_t *h) {
  char line[3 * 64 + 2];
  size_t used = 0;
  for (int i = 0; i < h->sb_len_wr && i < 64; i++)
    used += (size_t)snprintf(line + used, sizeof line - used, "%02x ", h->sbp[i]);
  line[used] = '\0';
  printf("%s\n", line);
}

void pri_time(void) {
  struct timeval tv;
  bk_gettime(&tv);
  BK_LOGI("time: %lld ms", (long long)tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

/* One READ(10)/WRITE(10) at block 0; the caller holds the transfer lock.
 * A failed ioctl recovers the bridge only when recover is set. */
static int scsi_io(int fd, int write, sg_io_hdr_t *h, int recover) {
  uint8_t *cdb = h->cmdp;
  uint16_t blocks = (uint16_t)(h->dxfer_len / 512);
  memset(cdb, 0, 10);
  cdb[0] = write ? 0x2A : 0x28;
  cdb[7] = (uint8_t)(blocks >> 8);
  cdb[8] = (uint8_t)blocks;
  h->cmd_len = 10;
  h->dxfer_direction = write ? SG_DXFER_TO_DEV : SG_DXFER_FROM_DEV;
  int r = bk_ioctl(fd, SG_IO_REQ, h);
  if (r < 0) {
    BK_LOGE(write ? "Sending SCSI Command failed,mcu_recover" : "Sending SCSI Command failed, mcu_recover");
    if (recover) recover_locked();
    return r;
  }
  return h->status;
}

int scsi_read(int fd, int a, int b, sg_io_hdr_t *h) {
  pthread_mutex_lock(&g_xfer_lock);
  int r = scsi_io(fd, 0, h, 1);
  pthread_mutex_unlock(&g_xfer_lock);
  return r;
}

int scsi_write(int fd, int a, int b, sg_io_hdr_t *h) {
  pthread_mutex_lock(&g_xfer_lock);
  int r = scsi_io(fd, 1, h, 1);
  pthread_mutex_unlock(&g_xfer_lock);
  return r;
}

/* One mailbox transfer on the bridge disk; the caller holds the lock. */
static int xfer(int write, uint8_t *buf, int len, int recover) {
  if (sata_usb_prv.sata_dev_fd < 0) {
    if (write) BK_LOGE("sata_usb_prv.sata_dev_fd is null");
    return -1;
  }
  if (len <= 0) return -1;
  uint8_t cdb[10], sense[32];
  sg_io_hdr_t h;
  memset(&h, 0, sizeof h);
  memset(sense, 0, sizeof sense);
  h.interface_id = 'S';
  h.cmdp = cdb;
  h.dxferp = buf;
  h.dxfer_len = (unsigned)len;
  h.sbp = sense;
  h.mx_sb_len = sizeof sense;
  if (write) h.timeout = 2000;
  else memset(buf, 0, len < 8 ? (size_t)len : 8);
  return scsi_io(sata_usb_prv.sata_dev_fd, write, &h, recover);
}

int sata_read(uint8_t *buf, int len, int a, int b) {
  pthread_mutex_lock(&g_xfer_lock);
  int r = xfer(0, buf, len, 1);
  pthread_mutex_unlock(&g_xfer_lock);
  return r;
}

int sata_write(const uint8_t *buf, int len, int a, int b) {
  pthread_mutex_lock(&g_xfer_lock);
  int r = xfer(1, (uint8_t *)buf, len, 1);
  pthread_mutex_unlock(&g_xfer_lock);
  return r;
}

int check_inquiry(void) {
  uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0}, answer[36], sense[32];
  sg_io_hdr_t h;
  memset(&h, 0, sizeof h);
  memset(answer, 0, sizeof answer);
  h.interface_id = 'S';
  h.cmdp = cdb;
  h.cmd_len = sizeof cdb;
  h.dxferp = answer;
  h.dxfer_len = sizeof answer;
  h.dxfer_direction = SG_DXFER_FROM_DEV;
  h.sbp = sense;
  h.mx_sb_len = sizeof sense;
  int r = -1;
  pthread_mutex_lock(&g_xfer_lock);
  if (bk_ioctl(sata_usb_prv.sata_dev_fd, SG_IO_REQ, &h) < 0) {
    BK_LOGE("Sending SCSI Command failed.");
  } else if (h.status != 0) {
    show_sense_buffer(&h);
  } else if (memcmp(answer, inquiry_data, sizeof answer) == 0) {
    r = 0;
  }
  if (sata_usb_prv.sata_dev_fd >= 0) bk_close(sata_usb_prv.sata_dev_fd);
  sata_usb_prv.sata_dev_fd = -1;
  pthread_mutex_unlock(&g_xfer_lock);
  return r;
}

/* The bridge disk's name: the first entry of its block folder, in the
 * order a listing gives. */
static int find_disk(char *name, size_t cap) {
  if (bk_access(SATA_TARGET, F_OK) != 0) {
    BK_LOGE("ata1/host0/target0:0:0 can't find");
    return -1;
  }
  DIR *d = bk_opendir(SATA_BLOCK);
  if (!d) {
    BK_LOGE("open sata block error");
    return -1;
  }
  name[0] = '\0';
  struct dirent *e;
  while ((e = readdir(d)) != NULL) {
    size_t len = strlen(e->d_name);
    if (e->d_name[0] == '.' || len >= cap) continue;
    if (!name[0] || strcmp(e->d_name, name) < 0) memcpy(name, e->d_name, len + 1);
  }
  closedir(d);
  if (!name[0]) {
    BK_LOGE("can't find sdx in " SATA_BLOCK "!");
    return -1;
  }
  BK_LOGI("sdx is :%s", name);
  return 0;
}

/* Finds and opens the bridge disk; the caller holds the lock. */
static int open_disk(void) {
  char name[sizeof sata_usb_prv.sata_dev - 5];
  if (find_disk(name, sizeof name) != 0) return -1;
  snprintf(sata_usb_prv.sata_dev, sizeof sata_usb_prv.sata_dev, "/dev/%s", name);
  int fd = bk_open(sata_usb_prv.sata_dev, O_RDWR);
  if (fd < 0) {
    BK_LOGE("open sata dev failed");
    return -1;
  }
  sata_usb_prv.sata_dev_fd = fd;
  return 0;
}

static int gpio_line(int gpio, const char *name) {
  gpio_cfg c = {gpio, name, 1, 0, 0, 0};
  int r = hal_gpio_config(&c);
  if (r != 0) BK_LOGE("hal_gpio_config fail! %d", r);
  return r;
}

int mcu_hard_rst(void) {
  BK_LOGI("mcu_hard_rst~~~~~~~~~~~~~~");
  gpio_line(MCU_GPIO_PWR, "mcu_pwr");
  gpio_line(MCU_GPIO_RST, "mcu_rst");
  int r = gpio_line(MCU_GPIO_PRG, "mcu_prg");
  bk_usleep(510000);
  hal_gpio_set_value(MCU_GPIO_PRG, 1);
  bk_usleep(1000);
  hal_gpio_set_value(MCU_GPIO_PWR, 1);
  bk_usleep(50000);
  hal_gpio_set_value(MCU_GPIO_RST, 1);
  bk_usleep(500000);
  hal_gpio_deconfig(MCU_GPIO_PWR);
  hal_gpio_deconfig(MCU_GPIO_RST);
  hal_gpio_deconfig(MCU_GPIO_PRG);
  BK_LOGI("mcu_hard_rst over");
  return r;
}

/* Mailbox writes of the library. Without take_lock the caller holds the
 * lock (a recovery, whose transfers must not start another). */
static int send_packet(uint32_t cmd, const void *payload, uint16_t len, int take_lock) {
  uint8_t pkt[SATA_PKT_LEN];
  memset(pkt, 0, sizeof pkt);
  if (len > SATA_PAYLOAD_MAX) return -1;
  make_tlv_packet(pkt, payload, len, cmd);
  if (!take_lock) return xfer(1, pkt, sizeof pkt, 0);
  return sata_write(pkt, sizeof pkt, 0, 0);
}

static int usb_switch(uint16_t v, int take_lock) {
  int r = send_packet(MCU_CMD_USB_SWITCH, &v, sizeof v, take_lock);
  if (r != 0) BK_LOGE("sata write error");
  return r;
}

static int hid_start(int take_lock) {
  int r = send_packet(MCU_CMD_USB_FUN, &usb_fun_info_default, sizeof usb_fun_info_default, take_lock);
  r = usb_switch(0, take_lock);
  bk_usleep(1000000);
  r = usb_switch(1, take_lock);
  BK_LOGI("mcu_hid_init over");
  return r;
}

static void ring_wake(void) {
  pthread_mutex_lock(&sata_usb_prv.wake_lock);
  pthread_cond_signal(&sata_usb_prv.wake);
  pthread_mutex_unlock(&sata_usb_prv.wake_lock);
}

/* Puts a received packet into the ring: each receive owns its buffer until
 * the copy, so concurrent receives never fill one slot twice. */
static void ring_put(const uint8_t *pkt) {
  pthread_mutex_lock(&sata_usb_prv.ring_lock);
  int w = __atomic_load_n(&sata_usb_prv.w_idx, __ATOMIC_ACQUIRE);
  int next = (w + 1) % SATA_RING_SLOTS;
  if (next == __atomic_load_n(&sata_usb_prv.r_idx, __ATOMIC_ACQUIRE)) {
    pthread_mutex_unlock(&sata_usb_prv.ring_lock);
    BK_LOGW("mailbox ring full, packet dropped");
    return;
  }
  memcpy(sata_usb_prv.ring[w], pkt, SATA_PKT_LEN);
  __atomic_store_n(&sata_usb_prv.w_idx, next, __ATOMIC_RELEASE);
  pthread_mutex_unlock(&sata_usb_prv.ring_lock);
  ring_wake();
}

/* One mailbox receive. */
static int receive(int take_lock) {
  uint8_t pkt[SATA_PKT_LEN];
  int r = take_lock ? sata_read(pkt, sizeof pkt, 0, 0) : xfer(0, pkt, sizeof pkt, 0);
  if (r != 0) {
    BK_LOGE("sata_read error");
    return r;
  }
  tlv_info_t t;
  if (analysis_tlv_packet(&t, pkt, sizeof pkt) == 0) ring_put(pkt);
  return 0;
}

static int test_read(int take_lock) {
  uint8_t pkt[SATA_PKT_LEN];
  int r = take_lock ? sata_read(pkt, sizeof pkt, 0, 0) : xfer(0, pkt, sizeof pkt, 0);
  if (r == 0) BK_LOGI("sata test read success!");
  else BK_LOGE("sata test read fail!");
  return r;
}

static int recover_locked(void) {
  if (sata_usb_prv.sata_dev_fd >= 0) bk_close(sata_usb_prv.sata_dev_fd);
  sata_usb_prv.sata_dev_fd = -1;
  mcu_hard_rst();
  if (open_disk() != 0) return -1;
  BK_LOGI("open sata device,%s", sata_usb_prv.sata_dev);
  BK_LOGI("sata dev fd is %d", sata_usb_prv.sata_dev_fd);
  usb_switch(0, 0);
  usb_switch(1, 0);
  bk_usleep(500000);
  test_read(0);
  if (sata_usb_prv.hid_inited) {
    BK_LOGI("hid inited-ss");
    if (hid_start(0) != 0) BK_LOGE("mcu_hid_init fail~");
  }
  return 0;
}

int mcu_recover(void) {
  pthread_mutex_lock(&g_xfer_lock);
  int r = recover_locked();
  pthread_mutex_unlock(&g_xfer_lock);
  return r;
}

/* sysfs GPIO */
static int gpio_write(const char *path, const void *text, size_t len, const char *what) {
  int fd = bk_open(path, O_WRONLY);
  if (fd < 0) {
    perror(what);
    return -1;
  }
  ssize_t n = bk_write(fd, text, len);
  bk_close(fd);
  if (n != (ssize_t)len) {
    perror(what);
    return -1;
  }
  return 0;
}

int gpio_export(int n) {
  char t[16];
  int len = snprintf(t, sizeof t, "%d", n);
  return gpio_write("/sys/class/gpio/export", t, (size_t)len, "gpio/export");
}

int gpio_unexport(int n) {
  char t[16];
  int len = snprintf(t, sizeof t, "%d", n);
  return gpio_write("/sys/class/gpio/unexport", t, (size_t)len, "gpio/export");
}

int gpio_set_dir(int n, int out) {
  char p[64];
  snprintf(p, sizeof p, "/sys/class/gpio/gpio%d/direction", n);
  const char *t = out ? "out" : "in";
  return gpio_write(p, t, strlen(t), "gpio/direction");
}

int gpio_get_value(int n, int *v) {
  char p[64], c = 0;
  snprintf(p, sizeof p, "/sys/class/gpio/gpio%d/value", n);
  int fd = bk_open(p, O_RDONLY);
  if (fd < 0) {
    perror("gpio/get-value");
    return -1;
  }
  ssize_t got = bk_read(fd, &c, 1);
  bk_close(fd);
  if (got != 1) {
    perror("gpio/get-value");
    return -1;
  }
  *v = c != '0';
  return 0;
}

int gpio_set_edge(int n, const char *text) {
  char p[64];
  snprintf(p, sizeof p, "/sys/class/gpio/gpio%d/edge", n);
  return gpio_write(p, text, strlen(text) + 1, "gpio/set-edge");
}

int gpio_fd_open(int n) {
  char p[64];
  snprintf(p, sizeof p, "/sys/class/gpio/gpio%d/value", n);
  int fd = bk_open(p, O_RDONLY | O_NONBLOCK);
  if (fd < 0) perror("gpio/fd_open");
  return fd;
}

int gpio_fd_close(int fd) { return bk_close(fd); }

/* Relays */
static void mass_deliver(const uint8_t *data, uint32_t len) {
  mass_callback_t cb = sata_usb_prv.mass_callback;
  mass_data_t rec = {0, 0, MASS_DATA, (int32_t)len, data};
  if (cb && len) cb(&rec);
}

/* Data of a WRITE(10). Up to the buffer's size it is passed on once
 * complete; a longer one in records of 32768 bytes as it arrives. */
static void mass_data_in(const uint8_t *p, uint32_t n) {
  sata_usb_state_t *s = &sata_usb_prv;
  int stream = s->mass_write_len > SATA_MASS_BUF;
  if (s->mass_write_len > s->mass_count && n > s->mass_write_len - s->mass_count)
    n = s->mass_write_len - s->mass_count;
  uint32_t room = SATA_MASS_BUF - s->mass_off;
  uint32_t keep = n < room ? n : room;
  memcpy(s->mass_buf + s->mass_off, p, keep);
  s->mass_off += keep;
  s->mass_count += n;
  if (stream) {
    while (s->mass_off >= MASS_DATA_PIECE) {
      mass_deliver(s->mass_buf, MASS_DATA_PIECE);
      s->mass_off -= MASS_DATA_PIECE;
      memmove(s->mass_buf, s->mass_buf + MASS_DATA_PIECE, s->mass_off);
    }
  }
  if (s->mass_count < s->mass_write_len) return;
  if (!stream && s->mass_off > MASS_DATA_PIECE) {
    mass_deliver(s->mass_buf, MASS_DATA_PIECE);
    mass_deliver(s->mass_buf + MASS_DATA_PIECE, s->mass_off - MASS_DATA_PIECE);
  } else {
    mass_deliver(s->mass_buf, s->mass_off);
  }
  s->mass_off = 0;
}

static uint32_t le32(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void mass_cbw(const tlv_info_t *t) {
  const uint8_t *p = t->payload;
  /* The previous command's watch reports from these fields: they change
   * only once it has ended. */
  while (__atomic_load_n(&safe_info.busy, __ATOMIC_ACQUIRE)) bk_usleep(1000);
  safe_info.scsi_cmd = p[15];
  safe_info.transfer_len = le32(p + 8);
  safe_info.command_offset = (uint32_t)p[17] << 24 | (uint32_t)p[18] << 16 | (uint32_t)p[19] << 8 | p[20];
  safe_info.series_old = safe_info.series_now;
  safe_info.series_now = t->seq;
  pthread_mutex_lock(&safe_info.mutex);
  safe_info.waiting = 1;
  pthread_mutex_unlock(&safe_info.mutex);
  __atomic_store_n(&safe_info.busy, 1, __ATOMIC_RELEASE);
  pthread_t tid;
  if (pthread_create(&tid, NULL, safe_handle, &safe_info) != 0) {
    __atomic_store_n(&safe_info.busy, 0, __ATOMIC_RELEASE);
    BK_LOGE("create thread safe_handle failed");
  }
  mass_callback_t cb = sata_usb_prv.mass_callback;
  mass_data_t rec = {0, 0, MASS_CBW, t->payload_len, t->payload};
  if (cb) cb(&rec);
  if (p[15] == 0x2A) {
    sata_usb_prv.mass_write_len = safe_info.transfer_len;
    memset(sata_usb_prv.mass_buf, 0, sizeof sata_usb_prv.mass_buf);
    sata_usb_prv.mass_count = 0;
    sata_usb_prv.mass_off = 0;
  }
}

static void dispatch(const uint8_t *slot) {
  tlv_info_t t;
  if (analysis_tlv_packet(&t, slot, SATA_PKT_LEN) != 0) return;
  switch (t.cmd) {
    case MCU_CMD_ENUM_STATE:
      if (t.payload_len > 0 && t.payload[0] == 1) {
        BK_LOGI("mcu report usb enum state, usb_enum_state = 1");
        sata_usb_prv.usb_enum = 1;
      } else {
        BK_LOGW("mcu report usb enum state, but state is error");
      }
      break;
    case MCU_CMD_MASS_IN:
      mass_data_in(t.payload, t.payload_len);
      break;
    case MCU_CMD_HID_DATA: {
      hid_callback_t cb = sata_usb_prv.hid_callback;
      hid_data_t r = {0, t.payload_len, t.payload};
      if (cb) cb(&r);
      break;
    }
    case MCU_CMD_MASS_CBW:
      if (t.payload_len >= 21) mass_cbw(&t);
      else BK_LOGW("short command block wrapper");
      break;
    default:
      BK_LOGW("unknow command");
      break;
  }
}

static void *dispatcher(void *arg) {
  sata_usb_state_t *s = &sata_usb_prv;
  for (;;) {
    pthread_mutex_lock(&s->wake_lock);
    while (__atomic_load_n(&s->r_idx, __ATOMIC_ACQUIRE) == __atomic_load_n(&s->w_idx, __ATOMIC_ACQUIRE))
      pthread_cond_wait(&s->wake, &s->wake_lock);
    pthread_mutex_unlock(&s->wake_lock);
    int r = __atomic_load_n(&s->r_idx, __ATOMIC_ACQUIRE);
    dispatch(s->ring[r]);
    memset(s->ring[r], 0, SATA_SLOT_LEN);
    __atomic_store_n(&s->r_idx, (r + 1) % SATA_RING_SLOTS, __ATOMIC_RELEASE);
  }
  return NULL;
}

void *rcv(void *arg) {
  flag = 1;
  pthread_detach(pthread_self());
  receive(1);
  flag = 0;
  return NULL;
}

void *safe_handle(void *arg) {
  pthread_detach(pthread_self());
  safe_info_t *w = &safe_info;
  __atomic_store_n(&w->busy, 1, __ATOMIC_RELEASE);
  int timed_out = 0;
  /* 10 s in 10 ms checks, so the seam scales the wait. */
  for (int i = 0;; i++) {
    pthread_mutex_lock(&w->mutex);
    int waiting = w->waiting;
    pthread_mutex_unlock(&w->mutex);
    if (!waiting) break;
    if (i >= 1000) {
      timed_out = 1;
      break;
    }
    bk_usleep(10000);
  }
  if (timed_out) {
    BK_LOGI("==============xxxxxxxxxxxxxxxxxxxxxxxxxx=============");
    BK_LOGI("scsi_command = %02x", w->scsi_cmd);
    BK_LOGI("command_offset = %04x sector", w->command_offset);
    BK_LOGI("transfer_len = %04x byte", w->transfer_len);
    BK_LOGI("series_old = %d", w->series_old);
    BK_LOGI("series_now = %d", w->series_now);
    if (w->scsi_cmd == 0x2A) {
      BK_LOGI("cur_lrn = %d", (int)sata_usb_prv.mass_count);
      BK_LOGI("mass_write_len = %d", (int)sata_usb_prv.mass_write_len);
    }
    receive(1);
  }
  __atomic_store_n(&w->busy, 0, __ATOMIC_RELEASE);
  return NULL;
}

int sata_hid_init(const uint8_t *cfg, hid_callback_t cb) {
  sata_usb_prv.hid_callback = cb;
  usb_fun_info_default.kb_id = cfg[HID_CFG_KB_ID];
  usb_fun_info_default.rm_id = cfg[HID_CFG_RM_ID];
  usb_fun_info_default.am_id = cfg[HID_CFG_AM_ID];
  usb_fun_info_default.ts_id = cfg[HID_CFG_TS_ID];
  BK_LOGI("sata_hid_init!");
  int r = hid_start(1);
  sata_usb_prv.hid_inited = 1;
  return r;
}

int sata_hid_write(const hid_data_t *r) {
  uint32_t cmd = 0;
  if (r->slot > 2) {
    BK_LOGE("unknow hal_hid_dev");
    return -1;
  }
  if (r->slot == 2) cmd = MCU_CMD_RM;
  else if (r->slot == 1) cmd = MCU_CMD_TS;
  else if (r->len > 0 && r->data[0] == usb_fun_info_default.kb_id) cmd = MCU_CMD_KB;
  else if (r->len > 0 && r->data[0] == usb_fun_info_default.am_id) cmd = MCU_CMD_AM;
  if (r->len < 0 || r->len > SATA_PAYLOAD_MAX) return -1;
  return send_packet(cmd, r->data, (uint16_t)r->len, 1);
}

void sata_hid_deinit(void *arg) {
  BK_LOGI("sata_hid_deinit");
  sata_usb_prv.hid_callback = NULL;
}

int sata_mass_init(void *a, void *b, mass_callback_t cb) {
  BK_LOGI("sata_mass_init");
  usb_switch(0, 1);
  bk_usleep(1000000);
  int r = usb_switch(0x0101, 1);
  sata_usb_prv.mass_callback = cb;
  return r;
}

int sata_mass_write(const mass_write_t *r) {
  if (r->done == 1) {
    pthread_mutex_lock(&safe_info.mutex);
    safe_info.waiting = 0;
    pthread_cond_signal(&safe_info.cond);
    pthread_mutex_unlock(&safe_info.mutex);
  }
  int res = 0;
  for (uint32_t off = 0; off < r->len; off += SATA_MASS_PIECE) {
    uint32_t n = r->len - off < SATA_MASS_PIECE ? r->len - off : SATA_MASS_PIECE;
    res = send_packet(MCU_CMD_MASS_OUT, r->data + off, (uint16_t)n, 1);
  }
  return res;
}

void sata_mass_deinit(void *a, void *b) {
  BK_LOGI("sata_mass_deinit");
  usb_switch(0, 1);
  bk_usleep(1000000);
  usb_switch(1, 1);
  sata_usb_prv.mass_callback = NULL;
}

void sata_otg_deinit(void) {
  BK_LOGI("sata_mass_deinit");
  usb_switch(0, 1);
}

/* Starts the dispatcher and pollers */
static int gpio_input(int gpio, const char *edge) {
  if (gpio_export(gpio) != 0) return -1;
  if (gpio_set_dir(gpio, 0) != 0) return -1;
  return gpio_set_edge(gpio, edge);
}

/* Waits up to timeout_ms for a change of a sysfs GPIO value file. */
static int wait_change(int fd, int timeout_ms) {
  struct pollfd p = {fd, POLLPRI | POLLERR, 0};
  int n = bk_poll(&p, 1, timeout_ms);
  if (n < 0 || (n > 0 && (p.revents & POLLNVAL))) {
    /* A file that cannot be polled must not turn the poller into a spin. */
    bk_usleep((uint64_t)timeout_ms * 1000);
    return 0;
  }
  return n > 0 && (p.revents & POLLPRI);
}

static int read_level(int fd) {
  char c = '0';
  bk_lseek(fd, 0, SEEK_SET);
  if (bk_read(fd, &c, 1) != 1) return -1;
  return c != '0';
}

static void *irq_poller(void *arg) {
  sata_usb_state_t *s = &sata_usb_prv;
  BK_LOGI("gpio_pollint...");
  s->gpio_fd = gpio_fd_open(s->irq_gpio);
  BK_LOGI("sata_usb_prv.gpio_fd is %d", s->gpio_fd);
  read_level(s->gpio_fd);
  receive(1);
  for (;;) {
    if (!wait_change(s->gpio_fd, 1500)) continue;
    read_level(s->gpio_fd);
    receive(1);
  }
  return NULL;
}

static void vbus_inserted(int *first) {
  sata_usb_state_t *s = &sata_usb_prv;
  int v = 1;
  for (int i = 0; i < 2000 && !s->usb_enum; i++) {
    if (gpio_get_value(s->vbus_gpio, &v) == 0 && v != 1) break;
    bk_usleep(10000);
  }
  otg_callback_t cb = s->otg_callback;
  if (s->usb_enum) {
    BK_LOGI(*first ? "mcu usb enumed success, allling alllback" : "mcu usb enumed success");
    if (cb) cb(0, USB_STATE_CONFIGURED);
  } else if (v == 1) {
    BK_LOGW("WARNNING!!! usb insert, but not enum 20s");
    if (cb) cb(0, USB_STATE_CONNECTED);
    BK_LOGW(*first ? "b.restart mcu usb" : "a.restart mcu usb");
    usb_switch(0, 1);
    bk_usleep(2000000);
    usb_switch(1, 1);
    BK_LOGW(*first ? "b.restart mcu usb over" : "a.restart mcu usb over");
  }
  *first = 0;
}

static void *vbus_poller(void *arg) {
  sata_usb_state_t *s = &sata_usb_prv;
  BK_LOGI("vbus_pollint...");
  s->vbus_gpio_fd = gpio_fd_open(s->vbus_gpio);
  BK_LOGI("sata_usb_prv.vbus_gpio_fd is %d", s->vbus_gpio_fd);
  int first = 1;
  int level = read_level(s->vbus_gpio_fd);
  if (level == 1) {
    BK_LOGI("vbus already to 1 , usb inserted!!!!");
    vbus_inserted(&first);
  }
  for (;;) {
    if (!wait_change(s->vbus_gpio_fd, 1500)) continue;
    BK_LOGI("vbus changee!!!!");
    int now = read_level(s->vbus_gpio_fd);
    if (now == 1) {
      BK_LOGI("vbus change to 1 , usb insert!!!!");
      vbus_inserted(&first);
    } else if (now == 0) {
      BK_LOGI("vbus change to 0 , usb desert!!!!");
      s->usb_enum = 0;
      otg_callback_t cb = s->otg_callback;
      if (cb) cb(0, USB_STATE_DISCONNECTED);
    }
  }
  return NULL;
}

static int start_thread(void *(*fn)(void *), const char *name) {
  pthread_t t;
  int err = pthread_create(&t, NULL, fn, NULL);
  if (err != 0) {
    BK_LOGE("create thread %s failed erron= %d", name, err);
    return -1;
  }
  pthread_detach(t);
  return 0;
}

int sata_otg_init(const otg_ids_t *ids, int a, int b, int irq_gpio, int c, otg_callback_t cb) {
  sata_usb_state_t *s = &sata_usb_prv;
  if (s->inited) {
    BK_LOGI("sata otg inited, just sen message to mcu");
    usb_switch(1, 1);
    return 0;
  }
  mcu_hard_rst();
  int found = 0;
  for (int i = 0; i < 600; i++) {
    if (bk_access(SATA_TARGET, F_OK) == 0) {
      BK_LOGE("ata1/host0/target0:0:0 find, %d", i);
      found = 1;
      break;
    }
    BK_LOGE("ata1/host0/target0:0:0 can't find, retry, %d", i);
    bk_usleep(100000);
  }
  if (!found) return -1;
  pthread_mutex_lock(&g_xfer_lock);
  int r = open_disk();
  pthread_mutex_unlock(&g_xfer_lock);
  if (r != 0) return -1;
  BK_LOGI("sata device is:%s", s->sata_dev);
  s->otg_callback = cb;
  usb_switch(0, 1);
  const char *const bspmm[] = {"bspmm", "0x10FF0100", "0x1200", NULL};
  bk_run(bspmm, NULL, 0);
  s->irq_gpio = irq_gpio;
  s->vbus_gpio = MCU_GPIO_VBUS;
  gpio_input(irq_gpio, "rising");
  gpio_input(MCU_GPIO_VBUS, "both");
  __atomic_store_n(&s->w_idx, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&s->r_idx, 0, __ATOMIC_RELEASE);
  if (ids) {
    usb_fun_info_default.vid = ids->id_vendor;
    usb_fun_info_default.pid = ids->id_product;
  }
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  pthread_cond_init(&safe_info.cond, &ca);
  pthread_condattr_destroy(&ca);
  if (start_thread(dispatcher, "dispatcher") != 0 || start_thread(irq_poller, "gpio_pollint") != 0 ||
      start_thread(vbus_poller, "vbus_pollint") != 0)
    return -1;
  usb_switch(1, 1);
  bk_usleep(500000);
  test_read(1);
  s->inited = 1;
  return 0;
}
