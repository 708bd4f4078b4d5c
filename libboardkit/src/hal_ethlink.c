/* Ethernet link state by adapter, and the SoC HDMI output's HDCP switch.
 * Adapter names reach only a path component under "/sys/class/net/" and
 * single arguments of mdio and iw. */
#define _GNU_SOURCE
#include "hal_ethlink.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bk_internal.h"
#include "bk_io.h"

#define NET_DIR "/sys/class/net"
#define HDCP_ENABLE "/sys/devices/virtual/misc/hdmi_hdcp1x/enable"
#define TEXT_MAX 128

board_ethlink_info board_ethlink_info_list[2] = {
    {0, 1, 0, "fe2a0000.ethernet", "", NULL, NULL},
    {0, 1, 0, "fe010000.ethernet", "", NULL, NULL},
};

/* A file's text (at most 128 bytes): 0; -5 when it cannot be opened, -35
 * when it holds nothing. */
static int file_text(const char *path, char *out) {
  out[0] = '\0';
  int fd = bk_open(path, O_RDONLY);
  if (fd < 0) {
    BK_LOGE("popen failed, cmd:%s s!!", path);
    return ETHLINK_ERR_START;
  }
  ssize_t n = bk_read(fd, out, TEXT_MAX - 1);
  bk_close(fd);
  out[n < 0 ? 0 : n] = '\0';
  if (n <= 0) {
    BK_LOGD("cmd run without printing");
    return BK_ERR_INVAL;
  }
  return 0;
}

/* A tool's output (at most 128 bytes), the same codes. */
static int tool_text(const char *const argv[], char *out) {
  char buf[TEXT_MAX];
  int r = bk_run(argv, buf, sizeof buf);
  if (r < 0) {
    BK_LOGE("popen failed, cmd:%s s!!", argv[0]);
    return ETHLINK_ERR_START;
  }
  snprintf(out, TEXT_MAX, "%s", buf);
  if (!out[0]) {
    BK_LOGD("cmd run without printing");
    return BK_ERR_INVAL;
  }
  return 0;
}

int operation_get_ethlink(uint16_t *out) {
  BK_LOGI("hal_get_ethlink_status start!");
  if (!out) return BK_ERR_INVAL;
  char t0[TEXT_MAX], t10[TEXT_MAX];
  if (file_text(NET_DIR "/eth0/carrier", t0) != 0 || file_text(NET_DIR "/eth10/carrier", t10) != 0) {
    BK_LOGE("popen failed!!");
    return BK_ERR_INVAL;
  }
  int e0 = atoi(t0) ? 1 : 0, e10 = atoi(t10) ? 1 : 0;
  BK_LOGD("state_eth0: %d", e0);
  BK_LOGD("state_eth10: %d", e10);
  *out = (uint16_t)(e0 | e10 << 1);
  BK_LOGI("ethlink_status: %d ", *out);
  return 0;
}

int hal_get_ethlink_status(uint16_t *out) {
  BK_LOGI("hal_get_ethlink_status start");
  int r = operation_get_ethlink(out);
  if (r == 0)
    BK_LOGI("ethlink_status:%d", *out);
  else
    BK_LOGE("operation_get_ethlink failed");
  BK_LOGI("hal_get_ethlink_status end");
  return r;
}

static void adapter_file(char *out, size_t cap, const char *adapter, const char *leaf) {
  snprintf(out, cap, NET_DIR "/%s/%s", adapter, leaf);
}

/* Operstate, then carrier when it is up: the status is written only then. */
static int by_operstate(const char *adapter, uint8_t *status) {
  char path[256], text[TEXT_MAX];
  adapter_file(path, sizeof path, adapter, "operstate");
  int r = file_text(path, text);
  if (r != 0) {
    BK_LOGE("cmd excute failed, cmd:%s", path);
    return r;
  }
  if (!strstr(text, "up")) return 0;
  adapter_file(path, sizeof path, adapter, "carrier");
  r = file_text(path, text);
  if (r != 0) {
    BK_LOGE("cmd excute failed, cmd:%s", path);
    return r;
  }
  *status = (uint8_t)atoi(text);
  return 0;
}

static int by_file(const board_ethlink_info *e, uint8_t *status) {
  char text[TEXT_MAX];
  int r = file_text(e->file, text);
  if (r != 0) {
    BK_LOGE("cmd excute failed, cmd:%s", e->file);
    return r;
  }
  *status = (uint8_t)atoi(text);
  return 0;
}

/* mdio <adapter> <phy address> <register> [value]: reads print the value. */
static int by_phy(const char *adapter, const board_ethlink_info *e, uint8_t *status) {
  uint8_t up = 0;
  int r = by_operstate(adapter, &up);
  if (r != 0) return r;
  if (!up) {
    *status = 0;
    return 0;
  }
  char phy[8], text[TEXT_MAX];
  snprintf(phy, sizeof phy, "%u", e->phy_addr);
  const char *page[] = {"mdio", adapter, phy, "0x1f", "0x0df0", NULL};
  if (bk_run(page, NULL, 0) != 0) BK_LOGE("cmd excute failed, cmd:%s", "mdio");
  const char *read[] = {"mdio", adapter, phy, "0x10", NULL};
  r = tool_text(read, text);
  if (r != 0) {
    BK_LOGE("cmd excute failed, cmd:%s", "mdio");
    return r;
  }
  unsigned long v = strtoul(text, NULL, 0);
  *status = (v & 0x1000) ? 2 : 1;
  return 0;
}

static int by_wireless(const char *adapter, uint8_t *status) {
  char out[4096];
  const char *argv[] = {"iw", "dev", adapter, "link", NULL};
  if (bk_run(argv, out, sizeof out) < 0) {
    BK_LOGE("cmd excute failed, cmd:%s", "iw");
    return BK_ERR_INVAL;
  }
  *status = strstr(out, "Connected to") ? 1 : 0;
  return 0;
}

/* Entries of the net folder whose name contains text. */
static int count_adapters(const char *text) {
  DIR *d = bk_opendir(NET_DIR);
  if (!d) return 0;
  int n = 0;
  struct dirent *e;
  while ((e = readdir(d)))
    if (e->d_name[0] != '.' && strstr(e->d_name, text)) n++;
  closedir(d);
  return n;
}

static int get_byname(const char *adapter, uint8_t *status) {
  if (!adapter || !status) {
    BK_LOGE("Invalid argument: adapter_name!");
    return BK_ERR_MISSING;
  }
  /* a plain interface name, one path component */
  if (!adapter[0] || strchr(adapter, '/') || count_adapters(adapter) != 1) {
    BK_LOGE("No such ethernet adapter: %s", adapter);
    return ETHLINK_ERR_NO_ADAPTER;
  }
  if (strstr(adapter, "bond0")) {
    BK_LOGI("virtual ethernet adapter: %s", adapter);
    return by_operstate(adapter, status);
  }
  if (strstr(adapter, "wlan")) {
    BK_LOGI("wlan adapter: %s", adapter);
    return by_wireless(adapter, status);
  }
  char link[256], target[512];
  snprintf(link, sizeof link, NET_DIR "/%s", adapter);
  bk_readlink(link, target, sizeof target);
  const board_ethlink_info *e = NULL;
  for (size_t i = 0; i < sizeof board_ethlink_info_list / sizeof board_ethlink_info_list[0]; i++)
    if (board_ethlink_info_list[i].match[0] && strstr(target, board_ethlink_info_list[i].match)) {
      e = &board_ethlink_info_list[i];
      break;
    }
  if (!e) {
    BK_LOGE("can not find adapter in config list!");
    return ETHLINK_ERR_NO_ADAPTER;
  }
  BK_LOGD("match adapter in config list!");
  BK_LOGD("adapter name: %d", e->method);
  BK_LOGD("adapter port num: %d", e->port);
  if (e->before) e->before();
  int r;
  switch (e->method) {
    case ETHLINK_BY_FILE:
      r = by_file(e, status);
      break;
    case ETHLINK_NONE:
      r = 0;
      break;
    case ETHLINK_BY_PHY:
      r = by_phy(adapter, e, status);
      break;
    default:
      r = by_operstate(adapter, status);
      break;
  }
  if (e->after) e->after();
  return r;
}

int hal_get_ethlink_status_byname(const char *adapter, uint8_t *status) {
  BK_LOGD("hal_get_ethlink_status_byname start");
  int r = get_byname(adapter, status);
  if (r == 0)
    BK_LOGD("ethlink_status:%d", *status);
  else
    BK_LOGE("operation_get_ethlink_byname failed");
  BK_LOGD("hal_get_ethlink_status_byname end");
  return r;
}

int hal_arm_video_out_init(arm_video_out *r) {
  if (!r) {
    BK_LOGE("[HAL]error: para arm_video_out is NULL!");
    return -1;
  }
  return 0;
}

int hal_arm_video_out_deinit(arm_video_out *r) { return hal_arm_video_out_init(r); }

int hal_arm_video_out_set_hdcp(arm_video_out *r, int on) {
  if (!r) {
    BK_LOGE("[HAL]error: para arm_video_out is NULL!");
    return -1;
  }
  return r->kind == 0 ? hal_armhdmi_out_set_hdcp(r->port, on) : -1;
}

int hal_armhdmi_out_set_hdcp(int port, int on) {
  if (port != 0 || (on != 0 && on != 1)) return -1;
  int fd = bk_open(HDCP_ENABLE, O_WRONLY);
  if (fd < 0) return -1;
  ssize_t n = bk_write(fd, on ? "1" : "0", 1);
  bk_close(fd);
  return n == 1 ? 0 : -1;
}
