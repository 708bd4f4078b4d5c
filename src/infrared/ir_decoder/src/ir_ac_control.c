/* Air-conditioner codes: the parse of a code file into the one protocol
 * record, its release, and the frame build for a state and a key. */
#include "ir_ac_control.h"

#include <stdlib.h>
#include <string.h>

static t_ac_protocol ac_context;
t_ac_protocol* context = &ac_context;
UINT8* ir_hex_code = NULL;
UINT8 ir_hex_len = 0;

lp_apply_ac_parameter apply_table[AC_APPLY_MAX] = {
    apply_power, apply_mode, apply_temperature, apply_temperature,
    apply_wind_speed, apply_swing, apply_swing};

static void ir_context_init(void) { memset(context, 0, sizeof(t_ac_protocol)); }

static INT8 parse_tag_first(const t_tag_head* tag) {
  switch (tag->tag) {
    case 1: return parse_boot_code(tag);
    case 2: return parse_zero(tag);
    case 3: return parse_one(tag);
    case 5: return parse_frame_len(tag);
    case 6: return parse_endian(tag);
    case 21:
      context->power1.len = (UINT8)((UINT8)tag->len / 2);
      return parse_common_ac_parameter(tag, context->power1.comp_data, AC_POWER_SEG_MAX);
    case 22: return parse_default_code(tag);
    case 23: return parse_temp_1(tag, &context->temp1);
    case 24:
      context->mode1.len = (UINT8)((UINT8)tag->len / 2);
      return parse_common_ac_parameter(tag, context->mode1.comp_data, AC_MODE_SEG_MAX);
    case 25:
      context->speed1.len = (UINT8)((UINT8)tag->len / 2);
      return parse_common_ac_parameter(tag, context->speed1.comp_data, AC_SPEED_SEG_MAX);
    case 26:
    case 33: {
      t_swing_1* swing = tag->tag == 26 ? &context->swing1 : &context->swing2;
      UINT8 count = context->si.mode_count;
      if (context->si.type != SWING_TYPE_NORMAL) return IR_DECODE_SUCCEEDED;
      swing->count = count;
      swing->len = (UINT8)((UINT8)tag->len / 2);
      if (count == 0) return IR_DECODE_SUCCEEDED;
      swing->comp_data = (t_tag_comp*)calloc(count, sizeof(t_tag_comp));
      if (swing->comp_data == NULL) {
        swing->count = 0;
        return IR_DECODE_FAILED;
      }
      return parse_common_ac_parameter(tag, swing->comp_data, count);
    }
    case 27: return parse_checksum(tag);
    case 28:
      if (parse_solo_code(tag) != IR_DECODE_SUCCEEDED) return IR_DECODE_FAILED;
      context->solo_function_mark = 1;
      return IR_DECODE_SUCCEEDED;
    case 29: return parse_function_1_tag29(tag);
    case 30: return parse_temp_2(tag, &context->temp2);
    case 31:
      context->mode2.len = (UINT8)((UINT8)tag->len / 2);
      return parse_common_ac_parameter(tag, context->mode2.comp_data, AC_MODE_SEG_MAX);
    case 32:
      context->speed2.len = (UINT8)((UINT8)tag->len / 2);
      return parse_common_ac_parameter(tag, context->speed2.comp_data, AC_SPEED_SEG_MAX);
    case 34: return parse_function_2_tag34(tag);
    case 41: case 42: case 43: case 44: case 45:
      return parse_nmode(tag, (t_ac_n_mode)(tag->tag - 41));
    case 47: return parse_repeat_times(tag);
    case 48: return parse_bit_num(tag);
    default: return IR_DECODE_SUCCEEDED;
  }
}

INT8 ir_ac_lib_parse(void) {
  UINT16 i;
  UINT8 f;
  ir_context_init();
  context->endian = 0;
  context->last_bit = 0;
  context->repeat_times = 1;
  for (i = 0; i < N_MODE_MAX; i++) context->n_mode[i].enable = 1;

  if (binary_parse_offset() != IR_DECODE_SUCCEEDED) return IR_DECODE_FAILED;
  if (binary_parse_len() != IR_DECODE_SUCCEEDED) return IR_DECODE_FAILED;
  binary_parse_data();

  parse_swing_info(ir_ac_find_tag(46));

  for (i = 0; i < TAG_COUNT_FOR_PROTOCOL; i++) {
    if (tags[i].len == 0) continue;
    if (parse_tag_first(&tags[i]) != IR_DECODE_SUCCEEDED) return IR_DECODE_FAILED;
  }
  for (i = 0; i < TAG_COUNT_FOR_PROTOCOL; i++) {
    if (tags[i].len == 0) continue;
    if (tags[i].tag == 4 && parse_delay_code(&tags[i]) != IR_DECODE_SUCCEEDED)
      return IR_DECODE_FAILED;
    if (tags[i].tag == 7 && parse_lastbit(&tags[i]) != IR_DECODE_SUCCEEDED)
      return IR_DECODE_FAILED;
  }

  if (context->default_code.len > 0) {
    ir_hex_code = (UINT8*)calloc(context->default_code.len, 1);
    if (ir_hex_code == NULL) return IR_DECODE_FAILED;
  }
  ir_hex_len = context->default_code.len;

  if (context->solo_function_mark == 1) {
    context->solo_function_mark = 0;
    for (f = AC_FUNCTION_POWER; f < AC_FUNCTION_MAX; f++)
      if (is_in(context->sc.solo_function_codes, f, context->sc.solo_func_count))
        context->solo_function_mark |= (UINT8)(1 << (f - 1));
  }
  return IR_DECODE_SUCCEEDED;
}

static void free_comps(t_tag_comp* comp, UINT16 count) {
  UINT16 i;
  for (i = 0; i < count; i++) {
    free(comp[i].segment);
    comp[i].segment = NULL;
    comp[i].seg_len = 0;
  }
}

static void free_swing(t_swing_1* swing) {
  if (swing->comp_data != NULL) {
    free_comps(swing->comp_data, swing->count);
    free(swing->comp_data);
  }
  swing->comp_data = NULL;
  swing->count = 0;
  swing->len = 0;
}

INT8 free_ac_context(void) {
  UINT16 i;
  free(ir_hex_code);
  ir_hex_code = NULL;
  ir_hex_len = 0;
  free(context->default_code.data);
  context->default_code.data = NULL;
  context->default_code.len = 0;
  free_comps(context->power1.comp_data, AC_POWER_SEG_MAX);
  context->power1.len = 0;
  free_comps(context->temp1.comp_data, AC_TEMP_SEG_MAX);
  context->temp1.len = 0;
  free_comps(context->temp2.comp_data, AC_TEMP_SEG_MAX);
  context->temp2.len = 0;
  free_comps(context->mode1.comp_data, AC_MODE_SEG_MAX);
  context->mode1.len = 0;
  free_comps(context->mode2.comp_data, AC_MODE_SEG_MAX);
  context->mode2.len = 0;
  free_comps(context->speed1.comp_data, AC_SPEED_SEG_MAX);
  context->speed1.len = 0;
  free_comps(context->speed2.comp_data, AC_SPEED_SEG_MAX);
  context->speed2.len = 0;
  free_comps(context->function1.comp_data, AC_FUNCTION_SEG_MAX);
  context->function1.len = 0;
  free_comps(context->function2.comp_data, AC_FUNCTION_SEG_MAX);
  context->function2.len = 0;
  free_swing(&context->swing1);
  free_swing(&context->swing2);
  if (context->checksum.checksum_data != NULL) {
    for (i = 0; i < context->checksum.count; i++) {
      free(context->checksum.checksum_data[i].spec_pos);
      context->checksum.checksum_data[i].spec_pos = NULL;
    }
    free(context->checksum.checksum_data);
  }
  context->checksum.checksum_data = NULL;
  context->checksum.count = 0;
  context->checksum.len = 0;
  return IR_DECODE_SUCCEEDED;
}

BOOL is_solo_function(UINT8 function_code) {
  if (function_code < AC_FUNCTION_POWER || function_code >= AC_FUNCTION_MAX) return FALSE;
  return (BOOL)((context->solo_function_mark >> (function_code - 1)) & 1);
}

static UINT8 key_to_function(UINT8 key_code) {
  switch (key_code) {
    case 0: return AC_FUNCTION_POWER;
    case 1: return AC_FUNCTION_MODE;
    case 2: case 7: return AC_FUNCTION_TEMPERATURE_UP;
    case 3: case 8: return AC_FUNCTION_TEMPERATURE_DOWN;
    case 9: return AC_FUNCTION_WIND_SPEED;
    case 10: return AC_FUNCTION_WIND_SWING;
    case 11: return AC_FUNCTION_WIND_FIX;
    default: return 0;
  }
}

UINT16 ir_ac_control(t_remote_ac_status ac_status, UINT16* user_data, UINT8 key_code,
                     UINT32 change_wind_direction) {
  UINT8 f = key_to_function(key_code);
  if (f == 0) {
    ir_printf("unsupported key_code\n");
    return 0;
  }
  /* values outside their enumerations would index the record */
  if ((UINT32)ac_status.ac_power >= AC_POWER_MAX || (UINT32)ac_status.ac_mode >= AC_MODE_MAX ||
      (UINT32)ac_status.ac_temp >= AC_TEMP_MAX ||
      (UINT32)ac_status.ac_wind_speed >= AC_WS_MAX)
    return 0;
  if (context->default_code.len == 0 || ir_hex_code == NULL || user_data == NULL) {
    ir_printf("\ndefault code is empty\n");
    return 0;
  }
  context->change_wind_direction = change_wind_direction;
  context->time = user_data;
  memcpy(ir_hex_code, context->default_code.data, context->default_code.len);

  if (ac_status.ac_power == AC_POWER_OFF) {
    apply_power(ac_status, f);
  } else {
    if (context->n_mode[ac_status.ac_mode].enable != 1) return 0;
    if (is_solo_function(f)) {
      apply_table[f - 1](ac_status, f);
    } else {
      if (!is_solo_function(AC_FUNCTION_POWER)) apply_power(ac_status, f);
      if (!is_solo_function(AC_FUNCTION_MODE) && apply_mode(ac_status, f) != IR_DECODE_SUCCEEDED)
        return 0;
      if (!is_solo_function(AC_FUNCTION_WIND_SPEED) &&
          apply_wind_speed(ac_status, f) != IR_DECODE_SUCCEEDED)
        return 0;
      if (!is_solo_function(AC_FUNCTION_WIND_SWING) && !is_solo_function(AC_FUNCTION_WIND_FIX) &&
          apply_swing(ac_status, f) != IR_DECODE_SUCCEEDED)
        return 0;
      if (!is_solo_function(AC_FUNCTION_TEMPERATURE_UP) &&
          !is_solo_function(AC_FUNCTION_TEMPERATURE_DOWN) &&
          apply_temperature(ac_status, f) != IR_DECODE_SUCCEEDED)
        return 0;
    }
  }
  apply_function(context, f);
  apply_checksum(context);
  return create_ir_frame();
}
