/* Turning the code bytes into the timing array of one frame. */
#include "ir_ac_control.h"

/* Set when an append would pass the caller's capacity: the frame is dropped,
 * since a cut frame would be a wrong code. */
static BOOL frame_overflow = FALSE;

static void append_time(UINT16 value) {
  if (context->code_cnt >= USER_DATA_SIZE) {
    frame_overflow = TRUE;
    return;
  }
  context->time[context->code_cnt++] = value;
}

UINT8 bits_per_byte(UINT8 index) {
  UINT16 i, count = context->bit_num_cnt < AC_BIT_NUM_MAX ? context->bit_num_cnt : AC_BIT_NUM_MAX;
  for (i = 0; i < count; i++) {
    if (context->bit_num[i].pos == index) return (UINT8)context->bit_num[i].bits;
    if (context->bit_num[i].pos > index) break;
  }
  return 8;
}

void add_delaycode(UINT8 index) {
  UINT8 i, count = (UINT8)context->dc_cnt;
  INT16 tail = -1;
  UINT16 j;
  for (i = 0; i < count && i < AC_DELAY_CODE_MAX; i++) {
    const t_ac_delaycode* dc = &context->dc[i];
    if (dc->pos == index)
      for (j = 0; j < dc->time_cnt && j < AC_DELAY_TIME_MAX; j++) append_time(dc->time[j]);
    else if (dc->pos == -1)
      tail = i;
  }
  if (index + 1 == ir_hex_len) {
    if (context->last_bit == 0) append_time(context->one.low);
    if (tail >= 0)
      for (j = 0; j < context->dc[tail].time_cnt && j < AC_DELAY_TIME_MAX; j++)
        append_time(context->dc[tail].time[j]);
  }
}

UINT16 create_ir_frame(void) {
  UINT16 i, j, k, t;
  frame_overflow = FALSE;
  context->code_cnt = 0;
  for (i = 0; i < context->boot_code.len && i < AC_BOOT_CODE_MAX; i++)
    append_time(context->boot_code.data[i]);
  for (i = 0; i < ir_hex_len; i++) {
    UINT8 n = bits_per_byte((UINT8)i);
    UINT8 byte = ir_hex_code[i];
    for (j = 0; j < n; j++) {
      /* bit positions of 8 and above read as 0 */
      UINT16 bit_pos = context->endian == 0 ? (UINT16)(n - 1 - j) : j;
      UINT8 bit = bit_pos < 8 ? (UINT8)((byte >> bit_pos) & 1) : 0;
      const t_ac_level* level = bit ? &context->one : &context->zero;
      append_time(level->low);
      append_time(level->high);
    }
    add_delaycode((UINT8)i);
  }
  t = context->code_cnt;
  for (k = 1; k < context->repeat_times && !frame_overflow; k++)
    for (i = 0; i < t; i++) append_time(context->time[i]);
  if (frame_overflow) return 0;
  return context->code_cnt;
}
