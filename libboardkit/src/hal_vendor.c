/* Vendor storage: tagged items of up to 64 bytes on /dev/vendor_storage. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <string.h>

#include "bk_internal.h"
#include "bk_io.h"
#include "hal_sysenv.h"

#define VENDOR_NODE "/dev/vendor_storage"

static int vendor_open(void) {
  int fd = bk_open(VENDOR_NODE, O_RDWR);
  if (fd < 0) BK_LOGE("vendor storage open fail\n");
  return fd;
}

static void vendor_req_init(vendor_req *req, uint16_t id, int len) {
  memset(req, 0, sizeof *req);
  req->tag = VENDOR_REQ_TAG;
  req->id = id;
  req->len = (uint16_t)len;
}

int hal_vendor_write(uint16_t id, const uint8_t *buf, int len) {
  if (!buf || len < 0 || len > VENDOR_DATA_MAX) return BK_ERR_INVAL;
  int fd = vendor_open();
  if (fd < 0) return BK_ERR_INVAL;
  BK_LOGI("sys_fd: %d, buf: %.*s, len: %d\n", fd, len, (const char *)buf, len);
  vendor_req req;
  vendor_req_init(&req, id, len);
  /* Clear the item first; only the data write decides the result. */
  int r = bk_ioctl(fd, VENDOR_WRITE_IO, &req);
  if (r != 0) BK_LOGE("vendor clean fail, ret:%d\n", r);
  memcpy(req.data, buf, (size_t)len);
  r = bk_ioctl(fd, VENDOR_WRITE_IO, &req);
  bk_close(fd);
  if (r != 0) {
    BK_LOGE("vendor write fail, ret:%d\n", r);
    return BK_ERR_INVAL;
  }
  return 0;
}

int hal_vendor_read(uint16_t id, uint8_t *buf, int len) {
  if (!buf || len < 0 || len > VENDOR_DATA_MAX) return BK_ERR_INVAL;
  int fd = vendor_open();
  if (fd < 0) return BK_ERR_INVAL;
  BK_LOGI("sys_fd: %d, len: %d\n", fd, len);
  vendor_req req;
  vendor_req_init(&req, id, len);
  int r = bk_ioctl(fd, VENDOR_READ_IO, &req);
  bk_close(fd);
  if (r != 0) {
    BK_LOGE("vendor storage read error, ret:%d\n", r);
    return BK_ERR_INVAL;
  }
  memcpy(buf, req.data, (size_t)len);
  return 0;
}
