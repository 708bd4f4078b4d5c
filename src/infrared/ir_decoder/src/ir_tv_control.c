/* Key-map codes: a protocol of symbols made of cycles, items that emit
 * symbols or the bits of a key byte, and one record of bytes per key. */
#include "ir_tv_control.h"

#include <string.h>

static t_ir_buffer tv_buffer;
t_ir_buffer* tv_bin = &tv_buffer;
UINT8 ir_hexadecimal = 0;

static const UINT8* ir_cycles_num;                /* count per symbol */
static const UINT8* prot_cycles_data[IRDA_MAX];   /* first cycle of each symbol */
static UINT8 prot_items_cnt;
static const UINT8* prot_items_data;
static const UINT8* remote_pdata;                 /* key records */
static UINT8 per_keycode_bytes;
static UINT8 cycles_num_size;
static UINT8 ir_decode_flag;
static UINT8 ir_toggle_bit;
static UINT8 ir_level;
static UINT16 time_index;
static BOOL output_full;
static UINT16* ir_time;

static UINT16 read_u16(const UINT8* p) { return (UINT16)(p[0] | (p[1] << 8)); }

static t_ir_cycles cycle_at(const UINT8* p) {
  t_ir_cycles c;
  c.flag = p[0];
  c.mask = read_u16(p + 1);
  c.space = read_u16(p + 3);
  return c;
}

static INT8 get_ir_protocol(void) {
  const UINT8* data = tv_bin->data;
  UINT32 len = tv_bin->len, area, sum = 0, reduced = 0, pos;
  UINT8 k;
  if (ir_hexadecimal == 0) {
    cycles_num_size = 8;
  } else if (ir_hexadecimal == 1) {
    cycles_num_size = IRDA_MAX;
  } else {
    return IR_DECODE_FAILED;
  }
  if (data == NULL || len < IR_FILE_HEAD_SIZE + (UINT32)cycles_num_size) return IR_DECODE_FAILED;
  ir_cycles_num = data + IR_FILE_HEAD_SIZE;
  if (ir_hexadecimal == 0)
    ir_decode_flag = (ir_cycles_num[IRDA_TWO] == 0 && ir_cycles_num[IRDA_THREE] == 0)
                         ? IRDA_DECODE_1_BIT : IRDA_DECODE_2_BITS;
  else
    ir_decode_flag = IRDA_DECODE_4_BITS;

  area = IR_FILE_HEAD_SIZE + cycles_num_size;
  memset(prot_cycles_data, 0, sizeof(prot_cycles_data));
  for (k = 0; k < cycles_num_size; k++) {
    UINT8 count = ir_cycles_num[k];
    if (count != 0) {
      if (area + IR_CYCLE_SIZE * (sum + count) > len) return IR_DECODE_FAILED;
      prot_cycles_data[k] = data + area + IR_CYCLE_SIZE * sum;
    }
    sum += count;
    reduced = (reduced + count) & 0xFF;
  }
  pos = area + IR_CYCLE_SIZE * reduced;
  if (pos + 1 > len) return IR_DECODE_FAILED;
  prot_items_cnt = data[pos];
  prot_items_data = data + pos + 1;
  pos += 1 + (UINT32)IR_DATA_SIZE * prot_items_cnt;
  if (pos > len) return IR_DECODE_FAILED;
  tv_bin->offset = (UINT16)pos;
  return IR_DECODE_SUCCEEDED;
}

static INT8 get_ir_keymap(void) {
  UINT32 pos = tv_bin->offset;
  const UINT8* head;
  if (pos + IR_DATA_TV_SIZE > tv_bin->len) return IR_DECODE_FAILED;
  head = tv_bin->data + pos;
  if (memcmp(head, "irda", 4) != 0) return IR_DECODE_FAILED;
  per_keycode_bytes = head[4];
  remote_pdata = head + IR_DATA_TV_SIZE;
  return IR_DECODE_SUCCEEDED;
}

INT8 tv_binary_parse(void) {
  if (get_ir_protocol() != IR_DECODE_SUCCEEDED) return IR_DECODE_FAILED;
  if (get_ir_keymap() != IR_DECODE_SUCCEEDED) return IR_DECODE_FAILED;
  ir_toggle_bit = 0;
  return IR_DECODE_SUCCEEDED;
}

/* The first append past the capacity ends the key's output. */
static BOOL put_time(UINT16 value) {
  if (output_full) return FALSE;
  if (time_index >= USER_DATA_SIZE) {
    ir_printf("time index exceeded\n");
    output_full = TRUE;
    return FALSE;
  }
  ir_time[time_index++] = value;
  return TRUE;
}

static void add_on(UINT16 value) {
  if (output_full) return;
  if (ir_level == 1 && time_index > 0)
    ir_time[time_index - 1] = (UINT16)(ir_time[time_index - 1] + value);
  else if (ir_level == 0)
    put_time(value);
  ir_level = 1;
}

static void add_off(UINT16 value) {
  if (output_full) return;
  if (ir_level == 0 && time_index > 0)
    ir_time[time_index - 1] = (UINT16)(ir_time[time_index - 1] + value);
  else if (ir_level == 1)
    put_time(value);
  ir_level = 0;
}

static void emit_cycle(t_ir_cycles c) {
  if (c.flag == 0) {
    add_on(c.mask);
    add_off(c.space);
  } else if (c.flag == 1) {
    add_off(c.space);
    add_on(c.mask);
  }
}

/* Symbol items: a zero duration leaves its half out. */
static void emit_symbol_cycle(t_ir_cycles c) {
  if (c.mask == 0 && c.space == 0) return;
  if (c.mask == 0) {
    add_off(c.space);
  } else if (c.space == 0) {
    add_on(c.mask);
  } else {
    emit_cycle(c);
  }
}

/* Only the symbol's first cycle stands for a data symbol. */
static void replace_with(UINT8 symbol) {
  if (symbol >= cycles_num_size || ir_cycles_num[symbol] == 0 || prot_cycles_data[symbol] == NULL)
    return;
  emit_cycle(cycle_at(prot_cycles_data[symbol]));
}

static UINT8 convert_to_ir_time(UINT8 value) {
  if (value == 0) return IRDA_ZERO;
  if (value == 1) return IRDA_ONE;
  return (UINT8)(IRDA_TWO + value - 2);
}

static void process_decode_number(UINT8 value, const t_ir_data* item) {
  UINT8 s, m;
  UINT16 n, j;
  switch (ir_decode_flag) {
    case IRDA_DECODE_1_BIT: s = 1; m = 1; break;
    case IRDA_DECODE_2_BITS: s = 2; m = 3; break;
    default: s = 4; m = 15; break;
  }
  n = (UINT16)(item->bits / s);
  for (j = 0; j < n && !output_full; j++) {
    UINT16 shift = item->lsb == 0 ? (UINT16)(j * s) : (UINT16)(item->bits - (j + 1) * s);
    /* bits of the key byte at 8 and above read as 0 */
    UINT8 symbol = shift < 8 ? (UINT8)((value >> shift) & m) : 0;
    replace_with(convert_to_ir_time(symbol));
  }
}

static void print_ir_time(const t_ir_data* item, UINT8 key) {
  if (ir_cycles_num[IRDA_ONE] != 1 || ir_cycles_num[IRDA_ZERO] != 1) {
    ir_printf("logical 1 or 0 is invalid\n");
    return;
  }
  if (time_index >= USER_DATA_SIZE) {
    ir_printf("time index exceeded\n");
    return;
  }
  if (item->bits == 1) {
    UINT8 count, i;
    const UINT8* pcycles;
    if (item->index >= cycles_num_size) return;
    pcycles = prot_cycles_data[item->index];
    count = ir_cycles_num[item->index];
    if (pcycles == NULL || count == 0) {
      ir_printf("pcycles is null\n");
      return;
    }
    if (count > IRDA_CYCLES_MAX) {
      ir_printf("cycles number exceeded\n");
      return;
    }
    if (item->index == IRDA_FLIP && count == 2) {
      emit_symbol_cycle(cycle_at(pcycles + (ir_toggle_bit == 1 ? IR_CYCLE_SIZE : 0)));
      return;
    }
    for (i = 0; i < count; i++) emit_symbol_cycle(cycle_at(pcycles + IR_CYCLE_SIZE * i));
  } else {
    UINT32 at;
    UINT8 value;
    if (item->index == 0 || item->index - 1 >= per_keycode_bytes) return;
    at = (UINT32)(remote_pdata - tv_bin->data) + (UINT32)key * per_keycode_bytes + item->index - 1;
    if (at >= tv_bin->len) return;
    value = tv_bin->data[at];
    if (item->mode == 1) value = (UINT8)~value;
    process_decode_number(value, item);
  }
}

UINT16 tv_binary_decode(UINT8 key, UINT16* user_data) {
  UINT16 i;
  ir_time = user_data;
  time_index = 0;
  ir_level = 0;
  output_full = FALSE;
  for (i = 0; i < prot_items_cnt; i++) {
    t_ir_data item;
    const UINT8* p = prot_items_data + IR_DATA_SIZE * i;
    item.bits = p[0];
    item.lsb = p[1];
    item.mode = p[2];
    item.index = p[3];
    print_ir_time(&item, key);
  }
  if (ir_cycles_num[IRDA_FLIP] == 2) ir_toggle_bit = (UINT8)(ir_toggle_bit == 0 ? 1 : 0);
  return time_index;
}
