/* Entry points of the infrared decoder. */
#include "ir_decode.h"

#include <stdio.h>
#include <stdlib.h>

const int KEY_CODE_MAX[IR_KEY_CODE_ROWS] = {0, 14, 24, 24, 14, 24, 14, 14, 14, 14, 14, 24, 14, 14};

UINT8 remote_category = REMOTE_CATEGORY_NONE;
UINT8 ir_binary_type = 0;
UINT8* binary_content = NULL;
UINT16 binary_length = 0;

static t_ir_buffer ac_buffer;
t_ir_buffer* p_ir_buffer = &ac_buffer;
static BOOL ir_opened = FALSE;
static BOOL ac_parsed = FALSE;

static const char* lib_version = "0.2.5";

/* Category 14 has no row: it takes the limit of its neighbours. */
static int key_limit(UINT8 category) {
  if (category < IR_KEY_CODE_ROWS) return KEY_CODE_MAX[category];
  return category == REMOTE_CATEGORY_DYSON ? 14 : 0;
}

static void release_content(void) {
  free(binary_content);
  binary_content = NULL;
  binary_length = 0;
}

/* What an earlier open left behind goes before the next one. */
static void drop_open_code(void) {
  if (ac_parsed) free_ac_context();
  ac_parsed = FALSE;
  release_content();
  ir_opened = FALSE;
  p_ir_buffer->data = NULL;
  p_ir_buffer->len = 0;
  tv_bin->data = NULL;
  tv_bin->len = 0;
}

static INT8 read_file(const char* file_name) {
  FILE* stream;
  long size;
  if (file_name == NULL || (stream = fopen(file_name, "rb")) == NULL) {
    ir_printf("\nfile open failed\n");
    return IR_DECODE_FAILED;
  }
  if (fseek(stream, 0, SEEK_END) != 0 || (size = ftell(stream)) < 0 || size > 0xFFFF ||
      fseek(stream, 0, SEEK_SET) != 0) {
    /* the length is held in 16 bits */
    fclose(stream);
    return IR_DECODE_FAILED;
  }
  binary_content = (UINT8*)malloc(size > 0 ? (size_t)size : 1);
  if (binary_content == NULL) {
    ir_printf("\nfailed to alloc memory for binary\n");
    fclose(stream);
    return IR_DECODE_FAILED;
  }
  if (size > 0 && fread(binary_content, (size_t)size, 1, stream) != 1) {
    release_content();
    fclose(stream);
    return IR_DECODE_FAILED;
  }
  binary_length = (UINT16)size;
  fclose(stream);
  return IR_DECODE_SUCCEEDED;
}

static INT8 parse_open_code(UINT8 sub_category, UINT8* data, UINT16 len) {
  if (remote_category == REMOTE_CATEGORY_AC) {
    ir_binary_type = 0;
    p_ir_buffer->data = data;
    p_ir_buffer->len = len;
    p_ir_buffer->offset = 0;
    ac_parsed = TRUE;
    if (ir_ac_lib_parse() != IR_DECODE_SUCCEEDED) return IR_DECODE_FAILED;
  } else {
    ir_binary_type = 1;
    ir_hexadecimal = (UINT8)(sub_category - 1);
    tv_bin->data = data;
    tv_bin->len = len;
    tv_bin->offset = 0;
    if (tv_binary_parse() != IR_DECODE_SUCCEEDED) {
      ir_printf("parse irda binary failed\n");
      return IR_DECODE_FAILED;
    }
  }
  ir_opened = TRUE;
  return IR_DECODE_SUCCEEDED;
}

INT8 ir_file_open(UINT8 category, UINT8 sub_category, const char* file_name) {
  drop_open_code();
  if (category == REMOTE_CATEGORY_NONE || category >= REMOTE_CATEGORY_NEXT) {
    ir_printf("wrong remote category : %d\n", category);
    return IR_DECODE_FAILED;
  }
  remote_category = category;
  if (sub_category < SUB_CATEGORY_QUATERNARY || sub_category >= SUB_CATEGORY_NEXT) {
    ir_printf("wrong remote sub category : %d\n", sub_category);
    return IR_DECODE_FAILED;
  }
  if (read_file(file_name) != IR_DECODE_SUCCEEDED) return IR_DECODE_FAILED;
  if (parse_open_code(sub_category, binary_content, binary_length) != IR_DECODE_SUCCEEDED) {
    drop_open_code();
    return IR_DECODE_FAILED;
  }
  return IR_DECODE_SUCCEEDED;
}

INT8 ir_binary_open(UINT8 category, UINT8 sub_category, UINT8* binary, UINT16 bin_length) {
  drop_open_code();
  if (category == REMOTE_CATEGORY_NONE || category >= REMOTE_CATEGORY_NEXT) {
    ir_printf("wrong remote category\n");
    return IR_DECODE_FAILED;
  }
  remote_category = category;
  if (sub_category < SUB_CATEGORY_QUATERNARY || sub_category >= SUB_CATEGORY_NEXT) {
    ir_printf("wrong remote sub category\n");
    return IR_DECODE_FAILED;
  }
  if (binary == NULL) return IR_DECODE_FAILED;
  if (parse_open_code(sub_category, binary, bin_length) != IR_DECODE_SUCCEEDED) {
    drop_open_code();
    return IR_DECODE_FAILED;
  }
  return IR_DECODE_SUCCEEDED;
}

/* 0 for the early returns (key beyond the limit, no AC state). */
static UINT16 decode_open_code(UINT8 key_code, UINT16* user_data, t_remote_ac_status* ac_status,
                               UINT32 change_wind_direction, BOOL* decoded) {
  int limit = key_limit(remote_category);
  *decoded = FALSE;
  ir_printf("remote_category = %d, KEY_CODE_MAX = %d\n", remote_category, limit);
  if (key_code >= limit) {
    ir_printf("key_code exceeded!\n");
    return 0;
  }
  if (!ir_opened || user_data == NULL) return 0;
  if (ir_binary_type == 1) {
    UINT16 i;
    for (i = 0; i < 818; i++) user_data[i] = 0;
    *decoded = TRUE;
    return tv_binary_decode(key_code, user_data);
  }
  if (ac_status == NULL) return 0;
  ir_printf("ac status is not null in decode core : power = %d, mode = %d, temp = %d, "
            "wind_dir = %d, wind_speed = %d, key_code = %d, change_wind_direction = %d\n",
            ac_status->ac_power, ac_status->ac_mode, ac_status->ac_temp, ac_status->ac_wind_dir,
            ac_status->ac_wind_speed, key_code, change_wind_direction);
  *decoded = TRUE;
  return ir_ac_control(*ac_status, user_data, key_code, change_wind_direction);
}

UINT16 ir_decode(UINT8 key_code, UINT16* user_data, t_remote_ac_status* ac_status,
                 UINT32 change_wind_direction) {
  BOOL decoded;
  return decode_open_code(key_code, user_data, ac_status, change_wind_direction, &decoded);
}

UINT16 ir_decode_ac(UINT8 key_code, UINT16* user_data, t_remote_ac_status* ac_status,
                    UINT32 change_wind_direction, UINT8* dir_index) {
  BOOL decoded;
  UINT16 count;
  if (dir_index != NULL) context->si.dir_index = *dir_index;
  count = decode_open_code(key_code, user_data, ac_status, change_wind_direction, &decoded);
  if (decoded && dir_index != NULL) *dir_index = context->si.dir_index;
  return count;
}

INT8 ir_close(void) {
  if (ir_binary_type == 1) ir_printf("tv binary close\n");
  else ir_printf("ac binary close\n");
  drop_open_code();
  return IR_DECODE_SUCCEEDED;
}

INT8 get_temperature_range(UINT8 ac_mode, INT8* temp_min, INT8* temp_max) {
  const t_ac_n_mode_info* m;
  UINT8 t;
  if (ac_mode >= AC_MODE_MAX || temp_min == NULL || temp_max == NULL) return IR_DECODE_FAILED;
  m = &context->n_mode[ac_mode];
  *temp_min = -1;
  *temp_max = -1;
  if (m->all_temp) return IR_DECODE_SUCCEEDED;
  for (t = 0; t < AC_TEMP_MAX; t++) {
    if (is_in(m->temp, t, m->temp_cnt)) continue;
    if (context->temp1.len != 0 && context->temp1.comp_data[t].seg_len == 0) continue;
    if (context->temp2.len != 0 && context->temp2.comp_data[t].seg_len == 0) continue;
    if (*temp_min == -1) *temp_min = (INT8)t;
    *temp_max = (INT8)t;
  }
  return IR_DECODE_SUCCEEDED;
}

INT8 get_supported_mode(UINT8* supported_mode) {
  UINT8 m;
  if (supported_mode == NULL) return IR_DECODE_FAILED;
  *supported_mode = 0x1F;
  for (m = 0; m < AC_MODE_MAX; m++) {
    if (context->n_mode[m].enable == 0 ||
        (context->mode1.len != 0 && context->mode1.comp_data[m].seg_len == 0) ||
        (context->mode2.len != 0 && context->mode2.comp_data[m].seg_len == 0))
      *supported_mode &= (UINT8)~(1 << m);
  }
  return IR_DECODE_SUCCEEDED;
}

INT8 get_supported_wind_speed(UINT8 ac_mode, UINT8* supported_wind_speed) {
  const t_ac_n_mode_info* m;
  UINT8 s;
  if (ac_mode >= AC_MODE_MAX || supported_wind_speed == NULL) return IR_DECODE_FAILED;
  m = &context->n_mode[ac_mode];
  if (m->all_speed) {
    *supported_wind_speed = 0;
    return IR_DECODE_SUCCEEDED;
  }
  *supported_wind_speed = 0x0F;
  for (s = 0; s < AC_WS_MAX; s++) {
    if (is_in(m->speed, s, m->speed_cnt) ||
        (context->speed1.len != 0 && context->speed1.comp_data[s].seg_len == 0) ||
        (context->speed2.len != 0 && context->speed2.comp_data[s].seg_len == 0))
      *supported_wind_speed &= (UINT8)~(1 << s);
  }
  return IR_DECODE_SUCCEEDED;
}

INT8 get_supported_swing(UINT8 ac_mode, UINT8* supported_swing) {
  if (ac_mode >= AC_MODE_MAX || supported_swing == NULL) return IR_DECODE_FAILED;
  switch (context->si.type) {
    case SWING_TYPE_NORMAL: *supported_swing = 3; break;
    case SWING_TYPE_SWING_ONLY: *supported_swing = 2; break;
    case SWING_TYPE_NOT_SPECIFIED: *supported_swing = 0; break;
    default: *supported_swing = 1; break;
  }
  return IR_DECODE_SUCCEEDED;
}

INT8 get_supported_wind_direction(UINT8* supported_wind_direction) {
  if (supported_wind_direction != NULL)
    *supported_wind_direction = (UINT8)(context->si.mode_count - 1);
  return IR_DECODE_SUCCEEDED;
}

UINT16 ir_decode_combo(UINT8 category, UINT8 sub_category, UINT8* binary, UINT16 bin_length,
                       UINT8 key_code, UINT16* user_data, t_remote_ac_status* ac_status,
                       UINT32 change_wind_direction) {
  UINT16 count;
  if (category == REMOTE_CATEGORY_NONE || category >= REMOTE_CATEGORY_NEXT) {
    ir_printf("wrong remote category\n");
    return 0xFFFF;
  }
  remote_category = category;
  if (key_code >= key_limit(category)) {
    ir_printf("key_code exceeded!\n");
    return 0;
  }
  if (ir_binary_open(category, sub_category, binary, bin_length) != IR_DECODE_SUCCEEDED) return 0;
  count = ir_decode(key_code, user_data, ac_status, change_wind_direction);
  ir_close();
  return count;
}

const char* get_lib_version(void) { return lib_version; }
