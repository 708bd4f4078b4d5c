/* Air-conditioner code files: the protocol record, its parse and the frame build. */
#ifndef IR_AC_CONTROL_H
#define IR_AC_CONTROL_H

#include "ir_defs.h"
#include "ir_utils.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TAG_COUNT_FOR_PROTOCOL 29
#define TAG_HEAD_OFFSET (TAG_COUNT_FOR_PROTOCOL * 2 + 1)
#define TAG_INVALID 0xFFFF

#define AC_BOOT_CODE_MAX 16
#define AC_DELAY_CODE_MAX 16
#define AC_DELAY_TIME_MAX 8
#define AC_BIT_NUM_MAX 16
#define AC_POWER_SEG_MAX 2
#define AC_TEMP_SEG_MAX 15
#define AC_MODE_SEG_MAX 5
#define AC_SPEED_SEG_MAX 4
#define AC_FUNCTION_SEG_MAX 7
#define AC_SOLO_MAX 7
#define AC_FORBID_SPEED_MAX 4
#define AC_FORBID_TEMP_MAX 15

typedef enum { AC_POWER_ON = 0, AC_POWER_OFF, AC_POWER_MAX } t_ac_power;

typedef enum {
  AC_TEMP_16 = 0, AC_TEMP_17, AC_TEMP_18, AC_TEMP_19, AC_TEMP_20, AC_TEMP_21, AC_TEMP_22,
  AC_TEMP_23, AC_TEMP_24, AC_TEMP_25, AC_TEMP_26, AC_TEMP_27, AC_TEMP_28, AC_TEMP_29,
  AC_TEMP_30, AC_TEMP_MAX
} t_ac_temperature;

typedef enum {
  AC_MODE_COOL = 0, AC_MODE_HEAT, AC_MODE_AUTO, AC_MODE_FAN, AC_MODE_DRY, AC_MODE_MAX
} t_ac_mode;

typedef enum {
  AC_FUNCTION_POWER = 1, AC_FUNCTION_MODE, AC_FUNCTION_TEMPERATURE_UP,
  AC_FUNCTION_TEMPERATURE_DOWN, AC_FUNCTION_WIND_SPEED, AC_FUNCTION_WIND_SWING,
  AC_FUNCTION_WIND_FIX, AC_FUNCTION_MAX
} t_ac_function;

typedef enum { AC_WS_AUTO = 0, AC_WS_LOW, AC_WS_MEDIUM, AC_WS_HIGH, AC_WS_MAX } t_ac_wind_speed;

typedef enum { AC_SWING_ON = 0, AC_SWING_OFF, AC_SWING_MAX } t_ac_swing;

typedef enum {
  SWING_TYPE_SWING_ONLY = 0, SWING_TYPE_NORMAL, SWING_TYPE_NOT_SPECIFIED, SWING_TYPE_MAX
} swing_type;

typedef enum { TEMP_TYPE_STATIC = 0, TEMP_TYPE_DYNAMIC, TEMP_TYPE_MAX } t_temp_type;

typedef enum {
  CHECKSUM_TYPE_BYTE = 1, CHECKSUM_TYPE_BYTE_INVERSE, CHECKSUM_TYPE_HALF_BYTE,
  CHECKSUM_TYPE_HALF_BYTE_INVERSE, CHECKSUM_TYPE_SPEC_HALF_BYTE,
  CHECKSUM_TYPE_SPEC_HALF_BYTE_INVERSE, CHECKSUM_TYPE_SPEC_HALF_BYTE_ONE_BYTE,
  CHECKSUM_TYPE_SPEC_HALF_BYTE_INVERSE_ONE_BYTE, CHECKSUM_TYPE_MAX
} t_checksum_type;

typedef enum { N_COOL = 0, N_HEAT, N_AUTO, N_FAN, N_DRY, N_MODE_MAX } t_ac_n_mode;

typedef enum {
  AC_APPLY_POWER = 0, AC_APPLY_MODE, AC_APPLY_TEMPERATURE_UP, AC_APPLY_TEMPERATURE_DOWN,
  AC_APPLY_WIND_SPEED, AC_APPLY_WIND_SWING, AC_APPLY_WIND_FIX, AC_APPLY_MAX
} t_ac_apply;

typedef struct {
  t_ac_power ac_power;
  t_ac_temperature ac_temp;
  t_ac_mode ac_mode;
  t_ac_swing ac_wind_dir;
  t_ac_wind_speed ac_wind_speed;
  UINT8 ac_display;
  UINT8 ac_sleep;
  UINT8 ac_timer;
} t_remote_ac_status;
typedef t_remote_ac_status REMOTE_AC_STATUS;

typedef struct {
  UINT16 tag;
  UINT16 len;
  UINT16 offset;
  UINT8* p_data;
} t_tag_head;

typedef struct {
  UINT8 seg_len;
  UINT8* segment;
} t_tag_comp;

typedef struct t_ac_hex {
  UINT8 len;
  UINT8* data;
} t_ac_hex;

typedef struct {
  UINT16 low;
  UINT16 high;
} t_ac_level;

typedef struct {
  UINT16 len;
  UINT16 data[AC_BOOT_CODE_MAX];
} t_ac_bootcode;

typedef struct {
  INT16 pos;
  UINT16 time[AC_DELAY_TIME_MAX];
  UINT16 time_cnt;
} t_ac_delaycode;

typedef struct {
  UINT8 len;
  t_tag_comp comp_data[AC_POWER_SEG_MAX];
} t_power_1;

typedef struct {
  UINT8 len;
  UINT8 type;
  t_tag_comp comp_data[AC_TEMP_SEG_MAX];
} t_temp_1;

typedef struct {
  UINT8 len;
  t_tag_comp comp_data[AC_MODE_SEG_MAX];
} t_mode_1;

typedef struct {
  UINT8 len;
  t_tag_comp comp_data[AC_SPEED_SEG_MAX];
} t_speed_1;

typedef struct {
  UINT8 len;
  UINT16 count;
  t_tag_comp* comp_data;
} t_swing_1;

typedef struct {
  UINT8 len;
  UINT8 type;
  UINT8 start_byte_pos;
  UINT8 end_byte_pos;
  UINT8 checksum_byte_pos;
  UINT8 checksum_plus;
  UINT8* spec_pos;
} t_tag_checksum_data;

typedef struct {
  UINT8 len;
  UINT16 count;
  t_tag_checksum_data* checksum_data;
} t_checksum;

typedef struct {
  UINT8 len;
  t_tag_comp comp_data[AC_FUNCTION_SEG_MAX];
} t_function_1;

typedef t_temp_1 t_temp_2;
typedef t_mode_1 t_mode_2;
typedef t_speed_1 t_speed_2;
typedef t_swing_1 t_swing_2;
typedef t_function_1 t_function_2;

typedef struct {
  swing_type type;
  UINT8 mode_count;
  UINT8 dir_index;
} t_swing_info;

typedef struct {
  UINT8 len;
  UINT8 solo_func_count;
  UINT8 solo_function_codes[AC_SOLO_MAX];
} t_solo_code;

typedef struct {
  INT16 pos;
  UINT16 bits;
} t_ac_bit_num;

typedef struct {
  UINT8 enable;
  UINT8 all_speed;
  UINT8 all_temp;
  UINT8 temp[AC_FORBID_TEMP_MAX];
  UINT8 temp_cnt;
  UINT8 speed[AC_FORBID_SPEED_MAX];
  UINT8 speed_cnt;
} t_ac_n_mode_info;

typedef struct {
  UINT8 endian;
  t_ac_hex default_code;
  t_ac_level zero;
  t_ac_level one;
  t_ac_bootcode boot_code;
  t_ac_delaycode dc[AC_DELAY_CODE_MAX];
  t_power_1 power1;
  t_temp_1 temp1;
  t_mode_1 mode1;
  t_speed_1 speed1;
  t_swing_1 swing1;
  t_checksum checksum;
  t_function_1 function1;
  t_function_2 function2;
  t_temp_2 temp2;
  t_mode_2 mode2;
  t_speed_2 speed2;
  t_swing_2 swing2;
  t_swing_info si;
  t_solo_code sc;
  UINT8 swing_status;
  UINT32 change_wind_direction;
  UINT16 dc_cnt;
  t_ac_bit_num bit_num[AC_BIT_NUM_MAX];
  UINT16 bit_num_cnt;
  UINT16 repeat_times;
  t_ac_n_mode_info n_mode[N_MODE_MAX];
  UINT16 code_cnt;
  UINT8 last_bit;
  UINT16* time;
  UINT8 solo_function_mark;
  UINT16 frame_length;
} t_ac_protocol;

typedef INT8 (*lp_apply_ac_parameter)(t_remote_ac_status ac_status, UINT8 function_code);

/* The record of the open code, its working code bytes and the tag table. */
extern t_ac_protocol* context;
extern UINT8* ir_hex_code;
extern UINT8 ir_hex_len;
extern t_tag_head* tags;
extern UINT8 tag_count;
extern UINT16 tag_head_offset;
extern t_ir_buffer* p_ir_buffer;
extern lp_apply_ac_parameter apply_table[AC_APPLY_MAX];

/* Parse (the open image that p_ir_buffer points at) and release. */
INT8 ir_ac_lib_parse(void);
INT8 free_ac_context(void);
BOOL is_solo_function(UINT8 function_code);

/* Container. */
INT8 binary_parse_offset(void);
INT8 binary_parse_len(void);
void binary_parse_data(void);
t_tag_head* ir_ac_find_tag(UINT16 tag);

/* Tag parsers: each refuses (-1) content that would run past the record. */
INT8 parse_boot_code(const t_tag_head* tag);
INT8 parse_zero(const t_tag_head* tag);
INT8 parse_one(const t_tag_head* tag);
INT8 parse_delay_code(const t_tag_head* tag);
INT8 parse_frame_len(const t_tag_head* tag);
INT8 parse_endian(const t_tag_head* tag);
INT8 parse_lastbit(const t_tag_head* tag);
INT8 parse_repeat_times(const t_tag_head* tag);
INT8 parse_bit_num(const t_tag_head* tag);
INT8 parse_default_code(const t_tag_head* tag);
INT8 parse_common_ac_parameter(const t_tag_head* tag, t_tag_comp* comp_data, UINT8 seg_count);
INT8 parse_temp_1(const t_tag_head* tag, t_temp_1* temp);
INT8 parse_temp_2(const t_tag_head* tag, t_temp_2* temp);
INT8 parse_checksum(const t_tag_head* tag);
INT8 parse_solo_code(const t_tag_head* tag);
INT8 parse_function_1_tag29(const t_tag_head* tag);
INT8 parse_function_2_tag34(const t_tag_head* tag);
INT8 parse_nmode(const t_tag_head* tag, t_ac_n_mode index);
INT8 parse_swing_info(const t_tag_head* tag);

/* Frame build. */
UINT16 ir_ac_control(t_remote_ac_status ac_status, UINT16* user_data, UINT8 key_code,
                     UINT32 change_wind_direction);
INT8 apply_power(t_remote_ac_status ac_status, UINT8 function_code);
INT8 apply_mode(t_remote_ac_status ac_status, UINT8 function_code);
INT8 apply_wind_speed(t_remote_ac_status ac_status, UINT8 function_code);
INT8 apply_swing(t_remote_ac_status ac_status, UINT8 function_code);
INT8 apply_temperature(t_remote_ac_status ac_status, UINT8 function_code);
INT8 apply_ac_power(t_ac_protocol* protocol, UINT8 power_status);
INT8 apply_ac_mode(t_ac_protocol* protocol, UINT8 mode_status);
INT8 apply_ac_wind_speed(t_ac_protocol* protocol, UINT8 wind_speed);
INT8 apply_ac_temperature(t_ac_protocol* protocol, UINT8 temp_diff);
INT8 apply_ac_swing(t_ac_protocol* protocol, UINT8 swing_mode);
INT8 apply_ac_parameter_type_1(UINT8* dc_data, const t_tag_comp* comp_data, UINT8 current_seg,
                               UINT8 is_temp);
INT8 apply_ac_parameter_type_2(UINT8* dc_data, const t_tag_comp* comp_data, UINT8 current_seg,
                               UINT8 is_temp);
INT8 apply_function(t_ac_protocol* protocol, UINT8 function);
INT8 apply_checksum_byte(UINT8* ac_code, t_tag_checksum_data sc, BOOL inverse);
INT8 apply_checksum_halfbyte(UINT8* ac_code, t_tag_checksum_data sc, BOOL inverse);
INT8 apply_checksum_spec_byte(UINT8* ac_code, t_tag_checksum_data sc, BOOL inverse);
INT8 apply_checksum_spec_byte_onebyte(UINT8* ac_code, t_tag_checksum_data sc, BOOL inverse);
INT8 apply_checksum(t_ac_protocol* protocol);
BOOL has_function(t_ac_protocol* protocol, UINT8 function);
UINT16 create_ir_frame(void);
UINT8 bits_per_byte(UINT8 index);
void add_delaycode(UINT8 index);

#ifdef __cplusplus
}
#endif

#endif
