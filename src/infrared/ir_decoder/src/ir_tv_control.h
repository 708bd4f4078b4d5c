/* Key-map codes (every category but air conditioners): parse and decode. */
#ifndef IR_TV_CONTROL_H
#define IR_TV_CONTROL_H

#include "ir_defs.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  IRDA_BOOT = 0, IRDA_STOP, IRDA_SEP, IRDA_ONE, IRDA_ZERO, IRDA_FLIP, IRDA_TWO, IRDA_THREE,
  IRDA_FOUR, IRDA_FIVE, IRDA_SIX, IRDA_SEVEN, IRDA_EIGHT, IRDA_NINE, IRDA_A, IRDA_B, IRDA_C,
  IRDA_D, IRDA_E, IRDA_F, IRDA_MAX
} ir_flags;

typedef enum { IRDA_DECODE_1_BIT = 0, IRDA_DECODE_2_BITS, IRDA_DECODE_4_BITS } ir_decode_flags;

#define IRDA_CYCLES_MAX 5
#define IR_CYCLE_SIZE 5
#define IR_DATA_SIZE 4
#define IR_DATA_TV_SIZE 5
#define IR_FILE_HEAD_SIZE 20

/* One cycle as read from the file (5 bytes, little-endian durations). */
typedef struct {
  UINT8 flag;
  UINT16 mask;
  UINT16 space;
} t_ir_cycles;

typedef struct {
  UINT8 bits;
  UINT8 lsb;
  UINT8 mode;
  UINT8 index;
} t_ir_data;

typedef struct {
  char magic[4];
  UINT8 per_keycode_bytes;
} t_ir_data_tv;

extern t_ir_buffer* tv_bin;
extern UINT8 ir_hexadecimal;

INT8 tv_binary_parse(void);
UINT16 tv_binary_decode(UINT8 key, UINT16* user_data);

#ifdef __cplusplus
}
#endif

#endif
