/* Partition update and image check: an update image goes to the slot that
 * is not running, after its MD5 is checked against the one in its header.
 * MD5 catches damage, not forgery. */
#ifndef HAL_PARTITIONUPDATE_H
#define HAL_PARTITIONUPDATE_H

#include "bk_common.h"

BK_EXTERN_C_BEGIN

/* Image region: "Trel", u32 json_len (little-endian, below 512), the JSON
 * text with "md5":"<32 hex digits>", then the payload. */
#define TREL_IMAGE_MAGIC "Trel"
#define TREL_JSON_MAX 512
#define PARTITION_PATH_MAX 50

/* Running slot: 0 A, 1 B, 2 neither. */
#define SLOT_A 0
#define SLOT_B 1
#define SLOT_NONE 2

BK_API int getNowSlot(void);
/* 1 and the other slot's device path of name in path (at least 50 bytes);
 * 0 when there is none. */
BK_API int getPartitionType(const char *name, char *path);
BK_API uint64_t get_kernel_partition_size(const char *dev);
BK_API uint64_t get_rootfs_partition_size(const char *dev);
/* 1 success, 0 failure. size 0: the image file's whole size. */
BK_API int writeImageToCustomPart(const char *img, const char *part, uint64_t offset,
                                  uint64_t size);
BK_API int writeImageToCustomPart_withdealy(const char *img, const char *part, uint64_t offset,
                                            uint64_t size, uint16_t delay_us);
/* 1 success, -1 failure. */
BK_API int hal_partition_update(const char *img, const char *part, uint32_t offset,
                                uint32_t len);
/* "boot" or "system" of the running slot copied to the other: 0 or -1. */
BK_API int trel_partition_backup(const char *name);
BK_API int trel_partition_backup_withdelay(const char *name, uint16_t delay_us);
BK_API void hal_partition_backup(const char *name);
/* 1 the payload's digest matches the header's, -2 it does not, -1 any
 * other failure. hdr_len gets 8 + json_len on a match, 0 for a wrong
 * magic. */
BK_API int juOemMd5(const char *img, uint64_t offset, uint64_t len, uint32_t *hdr_len);
/* The 16 bytes after "md5":"; zeros without the key and its 32 digits. */
BK_API int get_md5_from_json(const char *json, uint8_t md5[16]);
/* MD5 of size bytes from offset: 1 (md5 filled when not null) or 0. */
BK_API int checkdata(const char *path, uint8_t *md5, uint64_t offset, uint64_t size);
BK_API int comparefile(const char *path1, const char *path2, uint64_t offset1, uint64_t offset2,
                       uint64_t size);
/* 1 when hex is the digest in 32 lower-case digits, else 0. */
BK_API int compareMd5sum(const char *path, const char *hex, uint64_t offset, uint64_t size);

BK_EXTERN_C_END

#endif
