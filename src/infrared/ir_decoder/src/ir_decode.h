/* Entry points of the infrared decoder: one open code at a time, decodes
 * into caller arrays of USER_DATA_SIZE entries, capability queries, close. */
#ifndef IR_DECODE_H
#define IR_DECODE_H

#include "ir_defs.h"
#include "ir_ac_control.h"
#include "ir_tv_control.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  REMOTE_CATEGORY_NONE = 0, REMOTE_CATEGORY_AC, REMOTE_CATEGORY_TV, REMOTE_CATEGORY_STB,
  REMOTE_CATEGORY_NETBOX, REMOTE_CATEGORY_IPTV, REMOTE_CATEGORY_DVD, REMOTE_CATEGORY_FAN,
  REMOTE_CATEGORY_PROJECTOR, REMOTE_CATEGORY_STEREO, REMOTE_CATEGORY_LIGHT, REMOTE_CATEGORY_BSTB,
  REMOTE_CATEGORY_CLEANING_ROBOT, REMOTE_CATEGORY_AREMOTE_CLEANER, REMOTE_CATEGORY_DYSON,
  REMOTE_CATEGORY_NEXT
} t_remote_category;

typedef enum {
  SUB_CATEGORY_QUATERNARY = 1, SUB_CATEGORY_HEXADECIMAL = 2, SUB_CATEGORY_NEXT
} t_remote_sub_category;

#define IR_KEY_CODE_ROWS 14
extern const int KEY_CODE_MAX[IR_KEY_CODE_ROWS];

/* Module state of the open code. */
extern UINT8 remote_category;
extern UINT8 ir_binary_type;
extern UINT8* binary_content;
extern UINT16 binary_length;

INT8 ir_file_open(UINT8 category, UINT8 sub_category, const char* file_name);
INT8 ir_binary_open(UINT8 category, UINT8 sub_category, UINT8* binary, UINT16 binary_length);
UINT16 ir_decode(UINT8 key_code, UINT16* user_data, t_remote_ac_status* ac_status,
                 UINT32 change_wind_direction);
UINT16 ir_decode_ac(UINT8 key_code, UINT16* user_data, t_remote_ac_status* ac_status,
                    UINT32 change_wind_direction, UINT8* dir_index);
INT8 ir_close(void);

INT8 get_temperature_range(UINT8 ac_mode, INT8* temp_min, INT8* temp_max);
INT8 get_supported_mode(UINT8* supported_mode);
INT8 get_supported_wind_speed(UINT8 ac_mode, UINT8* supported_wind_speed);
INT8 get_supported_swing(UINT8 ac_mode, UINT8* supported_swing);
INT8 get_supported_wind_direction(UINT8* supported_wind_direction);

UINT16 ir_decode_combo(UINT8 category, UINT8 sub_category, UINT8* binary, UINT16 bin_length,
                       UINT8 key_code, UINT16* user_data, t_remote_ac_status* ac_status,
                       UINT32 change_wind_direction);
const char* get_lib_version(void);

#ifdef __cplusplus
}
#endif

#endif
