/* Partition update, backup and the MD5 image check. MD5 comes from the
 * host's OpenSSL; the library names no library itself. */
#define _GNU_SOURCE
#define OPENSSL_SUPPRESS_DEPRECATED /* MD5_Init and friends, as the host has them */
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <openssl/md5.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include "bk_internal.h"
#include "bk_io.h"
#include "hal_partitionupdate.h"

#define BY_NAME "/dev/block/by-name/"
#define NAME_MAX_LEN 98 /* names of this length or more are refused */
#define COPY_CHUNK 16384
#define MD5_CHUNK 512

static const struct {
  const char *name;
  const char *path;
} k_partitions[] = {
    {"uboot", BY_NAME "uboot"},       {"boot_a", BY_NAME "boot_a"},
    {"boot_b", BY_NAME "boot_b"},     {"system_a", BY_NAME "system_a"},
    {"system_b", BY_NAME "system_b"}, {"oem_a", BY_NAME "oem_a"},
    {"oem_b", BY_NAME "oem_b"},       {"custom_a", BY_NAME "custom_a"},
    {"custom_b", BY_NAME "custom_b"}, {"vbmeta_a", BY_NAME "vbmeta_a"},
};

/* Reads exactly len bytes unless the file ends or fails first. */
static size_t read_full(int fd, void *buf, size_t len) {
  size_t got = 0;
  while (got < len) {
    ssize_t n = bk_read(fd, (char *)buf + got, len - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += (size_t)n;
  }
  return got;
}

static size_t write_full(int fd, const void *buf, size_t len) {
  size_t put = 0;
  while (put < len) {
    ssize_t n = bk_write(fd, (const char *)buf + put, len - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    put += (size_t)n;
  }
  return put;
}

int getNowSlot(void) {
  char cmdline[1025] = "";
  int fd = bk_open("/proc/cmdline", O_RDONLY);
  if (fd >= 0) {
    size_t n = read_full(fd, cmdline, 1024);
    cmdline[n] = '\0';
    bk_close(fd);
  }
  const char *key = strstr(cmdline, "androidboot.slot_suffix");
  if (!key) return SLOT_B;
  const char *eq = strchr(key, '=');
  char c = eq && eq[1] ? eq[2] : '\0';
  if (c == 'a') {
    BK_LOGI("boot from slot_a.\n");
    return SLOT_A;
  }
  if (c == 'b') {
    BK_LOGI("boot from slot_b.\n");
    return SLOT_B;
  }
  BK_LOGW("unknow boot from where\n");
  return SLOT_NONE;
}

int getPartitionType(const char *name, char *path) {
  if (!name || !path || strlen(name) >= NAME_MAX_LEN) return 0;
  BK_LOGI("getPartitionType===== name:%s\n", name);
  char tmp_name[NAME_MAX_LEN + 3];
  if (strcmp(name, "uboot") == 0) {
    BK_LOGI("uboot partition\n");
    strcpy(tmp_name, name);
  } else {
    int slot = getNowSlot();
    if (slot == SLOT_NONE) return 0;
    /* The target is always the slot that is not running. */
    snprintf(tmp_name, sizeof tmp_name, "%s%s", name, slot == SLOT_A ? "_b" : "_a");
    BK_LOGI("getPartitionType===== tmp_name:%s\n", tmp_name);
  }
  for (size_t i = 0; i < sizeof k_partitions / sizeof k_partitions[0]; i++) {
    if (strcmp(k_partitions[i].name, tmp_name) == 0) {
      BK_LOGI("getPartitionType is %s\n", k_partitions[i].path);
      strcpy(path, k_partitions[i].path);
      return 1;
    }
  }
  return 0;
}

/* Size of a block device, or of a regular file standing in for one. */
static uint64_t partition_size(const char *dev) {
  if (!dev) return 0;
  int fd = bk_open(dev, O_RDONLY);
  if (fd < 0) return 0;
  uint64_t size = 0;
  struct stat st;
  if (bk_fstat(fd, &st) == 0) {
    if (S_ISBLK(st.st_mode)) {
      if (bk_ioctl(fd, BLKGETSIZE64, &size) != 0) size = 0;
    } else {
      size = (uint64_t)st.st_size;
    }
  }
  bk_close(fd);
  return size;
}

uint64_t get_kernel_partition_size(const char *dev) { return partition_size(dev); }

uint64_t get_rootfs_partition_size(const char *dev) { return partition_size(dev); }

static int write_image(const char *img, const char *part, uint64_t offset, uint64_t size,
                       int delayed, uint16_t delay_us) {
  if (delayed)
    BK_LOGI("writeImageToCustomPart ==== part:%s, delay_time: %d\n", part ? part : "", delay_us);
  else
    BK_LOGI("writeImageToCustomPart ==== part:%s\n", part ? part : "");
  char target[PARTITION_PATH_MAX];
  if (!img || !getPartitionType(part, target)) {
    BK_LOGE("%s partition not found, ERR_CODE = %d\n", part ? part : "", 6);
    return 0;
  }
  BK_LOGI("write image of %s to %s.\n", img, target);
  int in = bk_open(img, O_RDONLY);
  if (in < 0) {
    BK_LOGE("Can't open %s, ERR_CODE = %d\n", img, 7);
    return 0;
  }
  struct stat st;
  if (bk_fstat(in, &st) != 0) {
    BK_LOGE("Can't get fd(%d) info, ERR_CODE = %d\n", in, 13);
    bk_close(in);
    return 0;
  }
  if (size == 0) size = (uint64_t)st.st_size;
  BK_LOGI("filesize %llu\n", (unsigned long long)size);
  bk_lseek(in, (off_t)offset, SEEK_SET);
  /* Never created: a missing partition is a failure, not a new file. */
  int out = bk_open(target, O_RDWR);
  if (out < 0) {
    BK_LOGE("Can't open %s\n, ERR_CODE = %d\n", target, 8);
    bk_close(in);
    return 0;
  }
  bk_lseek(out, 0, SEEK_SET);
  uint8_t buf[COPY_CHUNK];
  int ok = 1;
  for (uint64_t left = size; left > 0;) {
    size_t want = left < COPY_CHUNK ? (size_t)left : COPY_CHUNK;
    memset(buf, 0, sizeof buf);
    if (read_full(in, buf, want) != want) {
      BK_LOGE("Read failed(%s), ERR_CODE = %d\n", strerror(errno), 9);
      ok = 0;
      break;
    }
    if (delayed) bk_usleep(delay_us);
    /* The last chunk goes out padded with zeros to a whole chunk. */
    if (write_full(out, buf, sizeof buf) != sizeof buf) {
      BK_LOGE("Write failed(%s), ERR_CODE = %d\n", strerror(errno), 10);
      ok = 0;
      break;
    }
    if (delayed) bk_usleep(delay_us);
    left -= want;
  }
  if (ok) bk_fsync(out);
  bk_close(out);
  bk_close(in);
  return ok;
}

int writeImageToCustomPart(const char *img, const char *part, uint64_t offset, uint64_t size) {
  return write_image(img, part, offset, size, 0, 0);
}

int writeImageToCustomPart_withdealy(const char *img, const char *part, uint64_t offset,
                                     uint64_t size, uint16_t delay_us) {
  return write_image(img, part, offset, size, 1, delay_us);
}

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int get_md5_from_json(const char *json, uint8_t md5[16]) {
  static const char key[] = "\"md5\":\"";
  memset(md5, 0, 16);
  const char *p = json ? strstr(json, key) : NULL;
  if (!p) return 1;
  p += sizeof key - 1;
  uint8_t out[16];
  for (int i = 0; i < 16; i++) {
    /* Fewer than 32 digits count as no key: never read past the text. */
    int hi = hex_digit(p[2 * i]);
    int lo = hi < 0 ? -1 : hex_digit(p[2 * i + 1]);
    if (lo < 0) return 1;
    out[i] = (uint8_t)(hi << 4 | lo);
  }
  memcpy(md5, out, 16);
  return 1;
}

int checkdata(const char *path, uint8_t *md5, uint64_t offset, uint64_t size) {
  BK_LOGI("checkSize = %llu. offset=%llu \n", (unsigned long long)size,
          (unsigned long long)offset);
  int fd = path ? bk_open(path, O_RDONLY) : -1;
  if (fd < 0) {
    BK_LOGE("open file failed %s", path ? path : "");
    return 0;
  }
  bk_lseek(fd, (off_t)offset, SEEK_SET);
  BK_LOGI("checkSize = %llu.\n", (unsigned long long)size);
  MD5_CTX ctx;
  MD5_Init(&ctx);
  uint8_t buf[MD5_CHUNK];
  for (uint64_t left = size; left > 0;) {
    size_t want = left < MD5_CHUNK ? (size_t)left : MD5_CHUNK;
    if (read_full(fd, buf, want) != want) {
      BK_LOGE("fread error.\n");
      bk_close(fd);
      return 0;
    }
    MD5_Update(&ctx, buf, want);
    left -= want;
  }
  bk_close(fd);
  uint8_t digest[16];
  MD5_Final(digest, &ctx);
  BK_LOGI("new md5:");
  for (int i = 0; i < 16; i++) BK_LOGI("%02x\n", digest[i]);
  if (md5) memcpy(md5, digest, 16);
  BK_LOGI("MD5Check is ok of %s\n", path);
  return 1;
}

int comparefile(const char *path1, const char *path2, uint64_t offset1, uint64_t offset2,
                uint64_t size) {
  uint8_t a[16], b[16];
  if (checkdata(path1, a, offset1, size) && checkdata(path2, b, offset2, size) &&
      memcmp(a, b, 16) == 0)
    return 1;
  BK_LOGE("MD5Check is error of %s\n", path1 ? path1 : "");
  return 0;
}

int compareMd5sum(const char *path, const char *hex, uint64_t offset, uint64_t size) {
  uint8_t d[16];
  char text[33];
  if (hex && checkdata(path, d, offset, size)) {
    for (int i = 0; i < 16; i++) snprintf(text + 2 * i, 3, "%02x", d[i]);
    if (strcmp(text, hex) == 0) return 1;
  }
  BK_LOGE("MD5Check is error of %s\n", path ? path : "");
  return 0;
}

#define MD5_ARGS(d) \
  d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11], d[12], d[13], d[14], d[15]

int juOemMd5(const char *img, uint64_t offset, uint64_t len, uint32_t *hdr_len) {
  BK_LOGI("offset: %llu file_len:%llu\n", (unsigned long long)offset, (unsigned long long)len);
  int fd = img ? bk_open(img, O_RDONLY) : -1;
  if (fd < 0) return -1;
  int result = -1;
  char magic[5] = "";
  uint8_t len_bytes[4];
  char *json = NULL;
  bk_lseek(fd, (off_t)offset, SEEK_SET);
  if (read_full(fd, magic, 4) != 4) {
    BK_LOGE("fread fail.\n");
    goto out;
  }
  if (memcmp(magic, TREL_IMAGE_MAGIC, 4) != 0) {
    BK_LOGW("md5 const str not find : %s\n", magic);
    if (hdr_len) *hdr_len = 0;
    goto out;
  }
  BK_LOGI("md5 const str find ok : %s\n", magic);
  if (read_full(fd, len_bytes, 4) != 4) {
    BK_LOGE("fread fail.\n");
    goto out;
  }
  uint32_t json_len = (uint32_t)len_bytes[0] | (uint32_t)len_bytes[1] << 8 |
                      (uint32_t)len_bytes[2] << 16 | (uint32_t)len_bytes[3] << 24;
  /* A region no longer than its header has no payload: a shorter one would
   * wrap the payload length, an equal one would reach the writer as size 0
   * (the whole file). */
  if (json_len >= TREL_JSON_MAX || len <= 8 + (uint64_t)json_len) goto out;
  json = calloc(1, json_len + 1);
  if (!json || read_full(fd, json, json_len) != json_len) {
    BK_LOGE("fread fail.\n");
    goto out;
  }
  uint8_t want[16], have[16];
  get_md5_from_json(json, want);
  bk_close(fd);
  fd = -1;
  if (!checkdata(img, have, offset + 8 + json_len, len - 8 - json_len)) goto out;
  BK_LOGI("get md5 from oem.img: %x %x %x %x %x %x %x %x %x %x %x %x %x %x %x %x\n",
          MD5_ARGS(want));
  BK_LOGI("calculate md5 from oem.img: %x %x %x %x %x %x %x %x %x %x %x %x %x %x %x %x\n",
          MD5_ARGS(have));
  if (memcmp(want, have, 16) == 0) {
    BK_LOGE("md5 check successed!\n");
    if (hdr_len) *hdr_len = 8 + json_len;
    result = 1;
  } else {
    BK_LOGI("md5 check failed\n");
    result = -2;
  }
out:
  free(json);
  if (fd >= 0) bk_close(fd);
  return result;
}

int hal_partition_update(const char *img, const char *part, uint32_t offset, uint32_t len) {
  if (!part) {
    BK_LOGE("please set the partition to be upgraded, ERR_CODE = %d\n", 6);
    return -1;
  }
  if (!img) {
    BK_LOGE("img_path is NULL, ERR_CODE = %d\n", 3);
    return -1;
  }
  uint32_t hdr = 0;
  int r = juOemMd5(img, offset, len, &hdr);
  if (r < 0) {
    BK_LOGE("juOemMd5 failed!\n");
    return -1;
  }
  BK_LOGI("start update partiton %s\n", part);
  if (!writeImageToCustomPart(img, part, (uint64_t)offset + hdr, (uint64_t)len - hdr)) {
    BK_LOGE("writeImageToPartition failed.\n");
    return -1;
  }
  BK_LOGI("update partiton %s is ok! ERR_CODE = %d\n", part, 0);
  return r;
}

static void set_dirty_ratios(const char *background, const char *ratio) {
  char a[64], b[64];
  snprintf(a, sizeof a, "vm.dirty_background_ratio=%s", background);
  snprintf(b, sizeof b, "vm.dirty_ratio=%s", ratio);
  const char *argv1[] = {"sysctl", "-w", a, NULL};
  const char *argv2[] = {"sysctl", "-w", b, NULL};
  bk_run(argv1, NULL, 0);
  bk_run(argv2, NULL, 0);
}

/* The backup after the name checks; delayed: the pausing copy, with the
 * kernel writing dirty pages out early meanwhile. */
static int backup(const char *name, int delayed, uint16_t delay_us) {
  int slot = getNowSlot();
  if (slot == SLOT_NONE) return -1;
  char src[sizeof BY_NAME + NAME_MAX_LEN + 3];
  snprintf(src, sizeof src, BY_NAME "%s%s", name, slot == SLOT_A ? "_a" : "_b");
  uint64_t size;
  if (strcmp(name, "boot") == 0) {
    size = get_kernel_partition_size(src);
    if (size == 0) {
      BK_LOGE("get_kernel_partition_size failed\n");
      return -1;
    }
  } else if (strcmp(name, "system") == 0) {
    size = get_rootfs_partition_size(src);
    if (size == 0) {
      BK_LOGE("get_rootfs_partition_size failed\n");
      return -1;
    }
  } else {
    BK_LOGE("unknow partition name: %s!\n", name);
    return -1;
  }
  BK_LOGI("start backup partiton %s\n", src);
  if (delayed) {
    BK_LOGI("set vm.dirty_background_rati=1, vm.dirty_ratio=1\n");
    set_dirty_ratios("1", "1");
  }
  int ok = delayed ? writeImageToCustomPart_withdealy(src, name, 0, size, delay_us)
                   : writeImageToCustomPart(src, name, 0, size);
  if (!ok) {
    BK_LOGE("backup partiton %s failed.\n", name);
    return -1;
  }
  BK_LOGI("backup partiton %s is ok! ERR_CODE = %d\n", name, 0);
  return 0;
}

static int backup_name_ok(const char *name) {
  if (!name) {
    BK_LOGE("please set the partition to be backup, ERR_CODE = %d\n", 6);
    return 0;
  }
  return strlen(name) < NAME_MAX_LEN;
}

int trel_partition_backup(const char *name) {
  return backup_name_ok(name) ? backup(name, 0, 0) : -1;
}

int trel_partition_backup_withdelay(const char *name, uint16_t delay_us) {
  if (!backup_name_ok(name)) return -1;
  int r = backup(name, 1, delay_us);
  BK_LOGI("set vm.dirty_background_rati=10, vm.dirty_ratio=20\n");
  set_dirty_ratios("10", "20");
  return r;
}

void hal_partition_backup(const char *name) { trel_partition_backup(name); }
