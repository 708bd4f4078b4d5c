/* A/B boot metadata in the "misc" partition. The CRC-32 comes from the
 * host's zlib. A damaged or blank record is never handed on: it is replaced
 * by the default and written back. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include "bk_internal.h"
#include "bk_io.h"
#include "hal_absystem.h"

/* Keeps the boot priority and remaining tries of two slots in one checksummed record at a fixed
   offset of the misc partition. Apart from hal_avb_init, which stores a default unread, the public
   calls load and check the record first. The setters then change slot fields and store the whole
   record with a new CRC. Nothing is cached between calls. The slot with the higher priority is the
   preferred one, so choosing a slot means raising it and lowering the other. */
enum { SLOT_A = 0, SLOT_B = 1, SLOT_COUNT = 2 };

/* Reads (write 0) or writes the record: 2048, or -1. Never creates the
 * partition. */
static int misc_access(avb_ab_data *rec, int write) {
  /* With O_SYNC a write returns only after the data has been handed to the device, which matters
     for a record read at the next boot. */
  int fd = bk_open(AVB_MISC_DEV, O_RDWR | O_SYNC);
  if (fd < 0) {
    BK_LOGE("AVB_MISC_DEV open failed,path: %s\n", AVB_MISC_DEV);
    return -1;
  }
  /* Success is the offset, not 0, so callers test for a negative result. */
  int r = AVB_AB_OFFSET;
  if (bk_lseek(fd, AVB_AB_OFFSET, SEEK_SET) != AVB_AB_OFFSET) {
    BK_LOGE("AVB_MISC_DEV lseek failed\n");
    r = -1;
  } else if (write) {
    /* A short transfer counts as a failure, since part of a record is of no use. */
    if (bk_write(fd, rec, sizeof *rec) != (ssize_t)sizeof *rec) {
      BK_LOGE("AVB_MISC_DEV write failed\n");
      r = -1;
    }
  } else if (bk_read(fd, rec, sizeof *rec) != (ssize_t)sizeof *rec) {
    BK_LOGE("AVB_MISC_DEV read failed\n");
    r = -1;
  }
  bk_close(fd);
  return r;
}

/* Covers the bytes in front of the crc32 field, so the checksum can be stored in the record
   without changing its own input. */
static uint32_t record_crc(const avb_ab_data *rec) {
  return (uint32_t)crc32(0, (const unsigned char *)rec, offsetof(avb_ab_data, crc32));
}

static void default_record(avb_ab_data *rec) {
  /* Clearing first gives fields not set below a known value, and they enter the CRC too. */
  memset(rec, 0, sizeof *rec);
  memcpy(rec->magic, AVB_AB_MAGIC, 4);
  rec->version_major = AVB_AB_MAJOR_VERSION;
  rec->slots[SLOT_A].priority = AVB_AB_MAX_PRIORITY;
  rec->slots[SLOT_A].tries_remaining = AVB_AB_MAX_TRIES;
  rec->slots[SLOT_B].priority = AVB_AB_MAX_PRIORITY - 1;
  rec->slots[SLOT_B].tries_remaining = AVB_AB_MAX_TRIES;
}

static int record_valid(const avb_ab_data *rec) {
  if (memcmp(rec->magic, AVB_AB_MAGIC, 4) != 0) {
    BK_LOGE("Magic is incorrect.\n");
    return 0;
  }
  /* Older major versions pass; a newer one is treated like a damaged record. */
  if (rec->version_major > AVB_AB_MAJOR_VERSION) {
    BK_LOGE("No support for given major version.\n");
    return 0;
  }
  /* The CRC is stored high byte first, whatever the byte order of the CPU: bytes 12 34 56 78 read
     as 0x12345678. */
  uint32_t stored = (uint32_t)rec->crc32[0] << 24 | (uint32_t)rec->crc32[1] << 16 |
                    (uint32_t)rec->crc32[2] << 8 | rec->crc32[3];
  if (stored != record_crc(rec)) {
    BK_LOGE("CRC32 does not match.\n");
    return 0;
  }
  return 1;
}

/* Updates the CRC inside the caller's record, so it must come after the last field change. Returns
   AVB_AB_OFFSET on success. */
static int avb_data_write(avb_ab_data *rec) {
  if (!rec) {
    BK_LOGE("%s: para is NULL!\n", "avb_data_write");
    return BK_ERR_INVAL;
  }
  uint32_t crc = record_crc(rec);
  rec->crc32[0] = (uint8_t)(crc >> 24);
  rec->crc32[1] = (uint8_t)(crc >> 16);
  rec->crc32[2] = (uint8_t)(crc >> 8);
  rec->crc32[3] = (uint8_t)crc;
  if (misc_access(rec, 1) < 0) {
    BK_LOGE("%s: avb data write failed!\n", "avb_data_write");
    return BK_ERR_NODE;
  }
  return AVB_AB_OFFSET;
}

static int avb_data_read(avb_ab_data *out) {
  if (!out) {
    BK_LOGE("%s: para is NULL!\n", "avb_data_read");
    return BK_ERR_INVAL;
  }
  /* Read into a local record, so out stays untouched when the partition cannot be read. */
  avb_ab_data rec;
  if (misc_access(&rec, 0) < 0) {
    BK_LOGE("%s: avb data read failed!\n", "avb_data_read");
    return BK_ERR_NODE;
  }
  if (!record_valid(&rec)) {
    BK_LOGE("%s: avb data verify failed, init\n", "avb_data_read");
    default_record(&rec);
    avb_data_write(&rec); /* the default serves even if it cannot be stored */
  }
  *out = rec;
  return 0;
}

/* Equal priorities prefer A. */
static int preferred(const avb_ab_data *rec) {
  return rec->slots[SLOT_A].priority < rec->slots[SLOT_B].priority ? SLOT_B : SLOT_A;
}

/* Replaces whatever is stored, without reading it. Success is AVB_AB_OFFSET, not 0. */
int hal_avb_init(void) {
  avb_ab_data rec;
  default_record(&rec);
  int r = avb_data_write(&rec);
  if (r < 0) BK_LOGE("%s: avb ab init fail!\n", "hal_avb_init");
  return r;
}

int hal_avb_set_retry(uint8_t slot, uint8_t tries) {
  if (slot >= SLOT_COUNT || tries > AVB_AB_MAX_TRIES) {
    BK_LOGE("%s: para is error, slot=%d >= %d, or retry=%d > %d!\n", "hal_avb_set_retry", slot,
            SLOT_COUNT, tries, AVB_AB_MAX_TRIES);
    return BK_ERR_INVAL;
  }
  avb_ab_data rec;
  int r = avb_data_read(&rec);
  /* An unchanged value is not written again, which spares the partition a synchronous write. */
  if (r == 0 && rec.slots[slot].tries_remaining != tries) {
    rec.slots[slot].tries_remaining = tries;
    r = avb_data_write(&rec);
  }
  if (r < 0) {
    BK_LOGE("%s: avb ab set retry fail!\n", "hal_avb_set_retry");
    return r;
  }
  /* After a write r holds the offset; callers of this function get a plain 0. */
  return 0;
}

int hal_avb_set_bootslot(uint8_t slot) {
  if (slot >= SLOT_COUNT) {
    BK_LOGE("%s: para is error, slot=%d >= %d!\n", "hal_avb_set_bootslot", slot, SLOT_COUNT);
    return BK_ERR_IO;
  }
  avb_ab_data rec;
  int r = avb_data_read(&rec);
  if (r == 0 && rec.slots[slot].priority != AVB_AB_MAX_PRIORITY) {
    rec.slots[slot].priority = AVB_AB_MAX_PRIORITY;
    rec.slots[slot].tries_remaining = AVB_AB_MAX_TRIES;
    /* 1 - slot is the other slot: 0 gives 1 and 1 gives 0. It drops one step below the maximum so
       that the chosen slot wins; its tries stay as they were. */
    rec.slots[1 - slot].priority = AVB_AB_MAX_PRIORITY - 1;
    r = avb_data_write(&rec);
  }
  if (r < 0) {
    BK_LOGE("%s: avb ab set bootslot fail!\n", "hal_avb_set_bootslot");
    return r;
  }
  return 0;
}

int hal_avb_set_now(void) {
  avb_ab_data rec;
  int r = avb_data_read(&rec);
  /* rec is unset after a failed read, so the priorities are looked at only when r is 0. The slot
     is the one the record prefers; the running system is not asked. */
  int now = r == 0 ? preferred(&rec) : SLOT_A;
  if (r == 0 && rec.slots[now].tries_remaining != AVB_AB_MAX_TRIES) {
    rec.slots[now].tries_remaining = AVB_AB_MAX_TRIES;
    r = avb_data_write(&rec);
  }
  if (r < 0) {
    BK_LOGE("%s: avb ab set now fail!\n", "hal_avb_set_now");
    return r;
  }
  return 0;
}

int hal_absystem_switch(void) {
  avb_ab_data rec;
  int r = avb_data_read(&rec);
  if (r == 0) {
    int now = preferred(&rec);
    /* Both priorities are set, so the preference flips whatever they were before, and a second
       call flips it back. Both slots get full tries. */
    rec.slots[1 - now].priority = AVB_AB_MAX_PRIORITY;
    rec.slots[1 - now].tries_remaining = AVB_AB_MAX_TRIES;
    rec.slots[now].priority = AVB_AB_MAX_PRIORITY - 1;
    rec.slots[now].tries_remaining = AVB_AB_MAX_TRIES;
    r = avb_data_write(&rec);
  }
  if (r < 0) BK_LOGE("%s: avb ab switch fail!\n", "hal_absystem_switch");
  return r;
}

/* Not purely a read: when the stored record is invalid, avb_data_read writes the default back, and
   that default is what gets shown. */
void hal_avb_data_show(void) {
  avb_ab_data rec;
  if (avb_data_read(&rec) != 0) return;
  BK_LOGI("Slot A information:\n");
  BK_LOGI("slot A: priority = %d, tries_remaining = %d\n\n", rec.slots[SLOT_A].priority,
          rec.slots[SLOT_A].tries_remaining);
  BK_LOGI("Slot B information:\n");
  BK_LOGI("slot B: priority = %d, tries_remaining = %d\n\n", rec.slots[SLOT_B].priority,
          rec.slots[SLOT_B].tries_remaining);
  BK_LOGI("last_boot=%d\n", rec.last_boot);
}
