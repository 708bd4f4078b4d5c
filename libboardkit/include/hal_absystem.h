/* A/B boot metadata: the 32-byte record at 2048 of the "misc" partition
 * from which the boot loader picks slot A or B. */
#ifndef HAL_ABSYSTEM_H
#define HAL_ABSYSTEM_H

#include "bk_common.h"

BK_EXTERN_C_BEGIN

#define AVB_MISC_DEV "/dev/block/by-name/misc"
#define AVB_AB_OFFSET 2048
#define AVB_AB_MAGIC "\0AB0"
#define AVB_AB_MAJOR_VERSION 1
#define AVB_AB_MAX_PRIORITY 15
#define AVB_AB_MAX_TRIES 3

typedef struct avb_slot_data {
  uint8_t priority;        /* 0 to 15 */
  uint8_t tries_remaining;
  uint8_t flag;            /* 0 */
  uint8_t reserved;
} avb_slot_data;

typedef struct avb_ab_data {
  uint8_t magic[4];
  uint8_t version_major;
  uint8_t version_minor;
  uint8_t reserved1[2];
  avb_slot_data slots[2]; /* A, B */
  uint8_t last_boot;
  uint8_t reserved2[11];
  uint8_t crc32[4]; /* zlib crc32 of bytes 0 to 27, big-endian */
} avb_ab_data;
BK_STATIC_ASSERT(sizeof(avb_ab_data) == 32, "A/B record is 32 bytes");
BK_STATIC_ASSERT(offsetof(avb_ab_data, slots) == 8, "slots at 8");
BK_STATIC_ASSERT(offsetof(avb_ab_data, last_boot) == 16, "last_boot at 16");
BK_STATIC_ASSERT(offsetof(avb_ab_data, crc32) == 28, "crc at 28");

/* Writes the default record (A preferred): 2048, or -35, -5. */
BK_API int hal_avb_init(void);
/* slot 0 or 1, tries 0 to 3: 0, or -35, -5. */
BK_API int hal_avb_set_retry(uint8_t slot, uint8_t tries);
/* Makes slot the preferred one: 0, -1 for a bad slot, -35, -5. */
BK_API int hal_avb_set_bootslot(uint8_t slot);
/* Renews the preferred slot's tries: 0, -35, -5. */
BK_API int hal_avb_set_now(void);
/* Prefers the other slot (after an update): 2048, or -35, -5. */
BK_API int hal_absystem_switch(void);
BK_API void hal_avb_data_show(void);

BK_EXTERN_C_END

#endif
