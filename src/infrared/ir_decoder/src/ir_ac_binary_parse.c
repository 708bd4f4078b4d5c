/* The container of an air-conditioner code file: tag count, offsets, lengths. */
#include <string.h>

#include "ir_ac_control.h"

static const UINT16 tag_index[TAG_COUNT_FOR_PROTOCOL] = {
    1, 2, 3, 4, 5, 6, 7, 21, 22, 23, 24, 25, 26, 27, 28,
    29, 30, 31, 32, 33, 34, 41, 42, 43, 44, 45, 46, 47, 48};

static t_tag_head tag_table[TAG_COUNT_FOR_PROTOCOL];
t_tag_head* tags = tag_table;
UINT8 tag_count = 0;
UINT16 tag_head_offset = 0;

INT8 binary_parse_offset(void) {
  UINT16 i;
  memset(tag_table, 0, sizeof(tag_table));
  if (p_ir_buffer->data == NULL || p_ir_buffer->len < TAG_HEAD_OFFSET) return IR_DECODE_FAILED;
  tag_count = p_ir_buffer->data[0];
  if (tag_count != TAG_COUNT_FOR_PROTOCOL) return IR_DECODE_FAILED;
  tag_head_offset = TAG_HEAD_OFFSET;
  for (i = 0; i < TAG_COUNT_FOR_PROTOCOL; i++) {
    const UINT8* p = p_ir_buffer->data + 1 + 2 * i;
    tags[i].tag = tag_index[i];
    tags[i].offset = (UINT16)(p[0] | (p[1] << 8));
    if (tags[i].offset == TAG_INVALID) tags[i].len = 0;
  }
  return IR_DECODE_SUCCEEDED;
}

INT8 binary_parse_len(void) {
  UINT16 data_len = (UINT16)(p_ir_buffer->len - TAG_HEAD_OFFSET);
  INT32 prev = -1;
  UINT16 i, j;
  for (i = 0; i < TAG_COUNT_FOR_PROTOCOL; i++) {
    if (tags[i].offset == TAG_INVALID) continue;
    /* offsets of present tags ascend and stay inside the data area */
    if ((INT32)tags[i].offset < prev || tags[i].offset > data_len) return IR_DECODE_FAILED;
    prev = tags[i].offset;
    for (j = (UINT16)(i + 1); j < TAG_COUNT_FOR_PROTOCOL; j++)
      if (tags[j].offset != TAG_INVALID) break;
    if (j == TAG_COUNT_FOR_PROTOCOL) {
      tags[i].len = (UINT16)(data_len - tags[i].offset);
      break;
    }
    if (tags[j].offset < tags[i].offset) return IR_DECODE_FAILED;
    tags[i].len = (UINT16)(tags[j].offset - tags[i].offset);
  }
  return IR_DECODE_SUCCEEDED;
}

void binary_parse_data(void) {
  UINT16 i;
  for (i = 0; i < TAG_COUNT_FOR_PROTOCOL; i++)
    tags[i].p_data = tags[i].offset == TAG_INVALID
                         ? NULL
                         : p_ir_buffer->data + tag_head_offset + tags[i].offset;
}

t_tag_head* ir_ac_find_tag(UINT16 tag) {
  UINT16 i;
  for (i = 0; i < TAG_COUNT_FOR_PROTOCOL; i++)
    if (tags[i].tag == tag) return &tags[i];
  return NULL;
}
