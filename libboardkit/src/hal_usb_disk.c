/* USB disk automount: the first scan from "fdisk -l", then the kernel's
 * partition uevents, each burst reported once it has been quiet 200 ms. */
#define _GNU_SOURCE
#include "hal_usb_disk.h"

#include <errno.h>
#include <pthread.h>
#include <regex.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "bk_internal.h"
#include "bk_io.h"
#include "bk_uevent.h"

#define DISK_RE "/dev/sd[[:lower:]]"
/* all the digits: partition 10 is sda10, never sda1 */
#define PART_RE "/dev/sd[[:lower:]][[:digit:]]+"
#define EVENT_RE "/sd[[:lower:]]/sd[[:lower:]][[:digit:]]+"
#define QUIET_US 200000
#define UEVENT_MAX 4096
#define FDISK_OUT_MAX (256 * 1024)

gst_usb_info_t gst_usb_info;

/* the report and the burst, shared by the first scan and the listener */
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static int64_t g_last_mono; /* monotonic time of the burst's latest event, 0: none */
static int g_listening;

int regex_match(const char *pattern, const char *text, char *out, uint8_t size) {
  if (!pattern || !text || !out || size == 0) return -1;
  regex_t re;
  if (regcomp(&re, pattern, REG_EXTENDED) != 0) return -1;
  regmatch_t m;
  int r = regexec(&re, text, 1, &m, 0);
  regfree(&re);
  if (r != 0) return -1;
  size_t len = (size_t)(m.rm_eo - m.rm_so);
  if (len >= size) {
    BK_LOGE("out buffer is to short!!\n");
    return -1;
  }
  memcpy(out, text + m.rm_so, len);
  out[len] = '\0';
  return 0;
}

int32_t calc_time_interval(long sec1, long usec1, long sec2, long usec2) {
  return (int32_t)((int64_t)(sec2 - sec1) * 1000000 + (usec2 - usec1));
}

static int word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

/* As "grep -w": a match of pattern standing as a whole word somewhere in line. */
static int word_match(const char *pattern, const char *line) {
  regex_t re;
  if (regcomp(&re, pattern, REG_EXTENDED) != 0) return 0;
  int found = 0;
  regmatch_t m;
  for (const char *at = line; !found && *at && regexec(&re, at, 1, &m, at == line ? 0 : REG_NOTBOL) == 0;
       at += m.rm_so + 1) {
    const char *s = at + m.rm_so, *e = at + m.rm_eo;
    found = (s == line || !word_char(s[-1])) && !word_char(*e);
  }
  regfree(&re);
  return found;
}

static void mkdir_p(const char *path) {
  char buf[USB_DISK_PATH_LEN];
  snprintf(buf, sizeof buf, "%s", path);
  for (char *p = buf + 1; *p; p++) {
    if (*p != '/') continue;
    *p = '\0';
    bk_mkdir(buf, 0755);
    *p = '/';
  }
  bk_mkdir(buf, 0755);
}

/* Disks from outside bring no set-user-id programs or device nodes. */
static int mount_partition(const char *dev, const char *mnt) {
  mkdir_p(mnt);
  const char *argv[] = {"mount", "-o", "nosuid,nodev", dev, mnt, NULL};
  int r = bk_run(argv, NULL, 0);
  if (r != 0) {
    BK_LOGE("mount %s %s failed (%d)\n", dev, mnt, r);
    return -1;
  }
  return 0;
}

/* Under g_lock: hands a non-empty report to the host and clears it. */
static void send_report(usb_disk_report *r) {
  if (r->count && gst_usb_info.callback) gst_usb_info.callback(r);
  memset(r, 0, sizeof *r);
}

/* Under g_lock: a full report goes first, so every mount point is told once. */
static void add_mount(usb_disk_report *r, const char *mnt, uint32_t action) {
  if (r->count && (r->count >= USB_DISK_MOUNTS_MAX || r->action != action)) send_report(r);
  snprintf(r->mounts[r->count], USB_DISK_PATH_LEN, "%s", mnt);
  r->count++;
  r->action = action;
}

/* The next line of text from *at (cut to cap - 1), or 0 at the end. */
static int next_line(const char **at, char *line, size_t cap) {
  if (!**at) return 0;
  const char *e = strchr(*at, '\n');
  size_t len = e ? (size_t)(e - *at) : strlen(*at);
  size_t n = len < cap - 1 ? len : cap - 1;
  memcpy(line, *at, n);
  line[n] = '\0';
  *at += len + (e ? 1 : 0);
  return 1;
}

int find_usb_disk_once(usb_disk_report *report) {
  BK_LOGI("find_usb_disk_once out\n");
  if (!report) return -1;
  char *out = malloc(FDISK_OUT_MAX);
  if (!out) return -1;
  const char *argv[] = {"fdisk", "-l", NULL};
  if (bk_run(argv, out, FDISK_OUT_MAX) < 0) {
    free(out);
    return -1;
  }
  pthread_mutex_lock(&g_lock);
  memset(report, 0, sizeof *report);
  char line[1024], disk[100], part_re[128], part[100], mnt[USB_DISK_PATH_LEN];
  for (const char *at = out; next_line(&at, line, sizeof line);) {
    if (!word_match(DISK_RE, line) || regex_match(DISK_RE, line, disk, 100) != 0) continue;
    snprintf(part_re, sizeof part_re, "%s[[:digit:]]", disk);
    char pline[1024];
    for (const char *p = out; next_line(&p, pline, sizeof pline);) {
      if (regex_match(part_re, pline, part, 100) != 0) continue;
      if (regex_match(PART_RE, pline, part, 100) != 0) continue;
      snprintf(mnt, sizeof mnt, "/mnt%s", part);
      if (mount_partition(part, mnt) == 0) add_mount(report, mnt, USB_DISK_MOUNTED);
    }
    send_report(report);
  }
  pthread_mutex_unlock(&g_lock);
  free(out);
  return 0;
}

/* Under g_lock: one partition event of the listener. */
static void partition_event(usb_disk_report *r, const char *text, int added) {
  char name[100], mnt[USB_DISK_PATH_LEN], dev[USB_DISK_PATH_LEN];
  if (regex_match(EVENT_RE, text, name, 100) != 0) return;
  const char *leaf = strchr(name + 1, '/'); /* "/sdb1" */
  snprintf(mnt, sizeof mnt, "/mnt/dev%s", leaf);
  snprintf(dev, sizeof dev, "/dev%s", leaf);
  BK_LOGI("netlink_process %s\n", mnt);
  if (added) {
    if (mount_partition(dev, mnt) != 0) return;
    BK_LOGI("netlink_process mount %s %s\n", dev, mnt);
    add_mount(r, mnt, USB_DISK_MOUNTED);
  } else {
    add_mount(r, mnt, USB_DISK_UNMOUNTED);
    const char *argv[] = {"umount", mnt, NULL};
    bk_run(argv, NULL, 0);
  }
  bk_gettime(&gst_usb_info.last);
  g_last_mono = bk_monotonic_us();
}

/* Under g_lock: sends a burst once it has been quiet 200 ms. The interval
 * runs on the monotonic clock, so a clock set back loses no report. */
static void quiet_check(usb_disk_report *r) {
  bk_gettime(&gst_usb_info.now);
  if (!g_last_mono) return;
  if (bk_monotonic_us() - g_last_mono < QUIET_US) return;
  send_report(r);
  memset(&gst_usb_info.now, 0, sizeof gst_usb_info.now);
  memset(&gst_usb_info.last, 0, sizeof gst_usb_info.last);
  g_last_mono = 0;
}

void *netlink_process(void *arg) {
  gst_usb_info_t *st = arg;
  pthread_setname_np(pthread_self(), "netlink_process");
  int sock = bk_uevent_open_groups(1, 16 * 1024 * 1024);
  if (sock < 0) {
    BK_LOGE("netlink_process socket error: %s\n", strerror(errno));
    return NULL;
  }
  char msg[UEVENT_MAX + 1];
  for (;;) {
    int ready = bk_uevent_wait(sock, 50);
    if (ready < 0) continue;
    ssize_t got = ready ? recv(sock, msg, UEVENT_MAX, MSG_DONTWAIT) : 0;
    if (got < 0) got = 0;
    for (ssize_t i = 0; i < got; i++)
      if (msg[i] == '\0') msg[i] = '\n';
    msg[got] = '\0';
    int block = strstr(msg, "SUBSYSTEM=block") && strstr(msg, "DEVTYPE=partition");
    pthread_mutex_lock(&g_lock);
    usb_disk_report *r = st->report;
    if (r && block && strstr(msg, "ACTION=add"))
      partition_event(r, msg, 1);
    else if (r && block && strstr(msg, "ACTION=remove"))
      partition_event(r, msg, 0);
    else if (r)
      quiet_check(r);
    pthread_mutex_unlock(&g_lock);
  }
  return NULL;
}

int hal_usb_init(usb_disk_callback cb, usb_disk_report *report) {
  if (!cb || !report) {
    BK_LOGE("err para is null!!\n");
    return BK_ERR_MISSING;
  }
  pthread_mutex_lock(&g_lock);
  gst_usb_info.callback = cb;
  gst_usb_info.report = report;
  pthread_mutex_unlock(&g_lock);
  if (find_usb_disk_once(report) != 0) {
    BK_LOGE("find_usb_disk_once fail\n");
    return BK_ERR_BUSY_INIT;
  }
  /* The listener runs for the life of the process; a second init keeps it
   * (two would mount and report every partition twice). */
  if (!__atomic_exchange_n(&g_listening, 1, __ATOMIC_ACQ_REL)) {
    if (pthread_create(&gst_usb_info.thread, NULL, netlink_process, &gst_usb_info) != 0) {
      __atomic_store_n(&g_listening, 0, __ATOMIC_RELEASE);
      BK_LOGE("create thread netlink_process faile\n");
      return BK_ERR_LISTENER;
    }
    pthread_detach(gst_usb_info.thread);
  }
  BK_LOGI("gst_usb_info.tid_usb:%u\n", (unsigned)gst_usb_info.thread);
  BK_LOGI("hal_usb_init over\n");
  return 0;
}

int hal_usb_deinit(void) { return 0; }
