/* Shared by the public headers of libboardkit. */
#ifndef BK_COMMON_H
#define BK_COMMON_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define BK_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#define BK_EXTERN_C_BEGIN extern "C" {
#define BK_EXTERN_C_END }
#else
#define BK_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#define BK_EXTERN_C_BEGIN
#define BK_EXTERN_C_END
#endif

#define BK_API __attribute__((visibility("default")))

/* Failure codes of the board services. */
#define BK_ERR_IO (-1)
#define BK_ERR_BUSY_INIT (-2)
#define BK_ERR_THREAD (-3)
#define BK_ERR_NODE (-5)
#define BK_ERR_LISTENER (-10)
#define BK_ERR_SEND_BUSY (-16)
#define BK_ERR_MISSING (-22)
#define BK_ERR_INVAL (-35)

#endif
