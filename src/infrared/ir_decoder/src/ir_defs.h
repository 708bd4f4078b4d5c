/* Integer types, results and the diagnostics hook of the infrared decoder. */
#ifndef IR_DEFS_H
#define IR_DEFS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t BOOL;
typedef int8_t INT8;
typedef uint8_t UINT8;
typedef int16_t INT16;
typedef uint16_t UINT16;
typedef int32_t INT32;
typedef uint32_t UINT32;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define IR_DECODE_SUCCEEDED 0
#define IR_DECODE_FAILED (-1)

/* Every caller hands the decoder output arrays of this many 16-bit entries. */
#define USER_DATA_SIZE 1024

/* A region of the open code image: data, length and a read offset. */
typedef struct {
  UINT8* data;
  UINT16 len;
  UINT16 offset;
} t_ir_buffer;

/* Diagnostics go here and are dropped. */
void noprint(const char* fmt, ...);
#define ir_printf noprint

#ifdef __cplusplus
}
#endif

#endif
