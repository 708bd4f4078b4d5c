// Normalisation of captured infrared timings: the protocol is recognised by
// its header and every later duration snapped to the protocol's nominal
// values, so a learned code replays cleanly. Plain functions, no state.
#pragma once
#include <cstdint>

typedef enum en_ir_data_type : int32_t {
  IR_DATA_NEC = 0,
  IR_DATA_NEC_SAMSUNG = 1,
  IR_DATA_SONY_SIRC = 2,
  IR_DATA_RC_5 = 3,
  IR_DATA_RC_6 = 4,
  IR_DATA_SHARP = 5,
  IR_DATA_PANASONIC = 6,
  IR_DATA_JVC = 7,
  IR_DATA_VIZIO = 8,
  IR_DATA_SAMSUNG = 9,
  IR_DATA_END = 10,
} en_ir_data_type;

#define IR_VALID_DATA_MAX 10
#define IR_DATA_ROWS 10
// Durations normalised in a fixed working array; longer codes use the heap.
#define IR_DATA_FIXED_MAX 5120u

typedef int32_t (*ir_data_check_fn)(en_ir_data_type e_type, uint32_t* p_data, uint32_t n_num);

typedef struct ir_check_data_stru_t {
  en_ir_data_type e_type;
  uint32_t arr_head_data[2];
  uint32_t arr_valid_data[IR_VALID_DATA_MAX];
  uint8_t n_valid_data_num;
  ir_data_check_fn ir_data_check_func;
} ir_check_data_t;

extern const ir_check_data_t g_sdk_ir_data[IR_DATA_ROWS];

// In place over 16-bit little-endian durations of 10 us (an odd last byte is
// left alone): 0 normalised or no protocol recognised (unchanged), -1 no
// buffer, -3 a protocol recognised that the code does not fit (unchanged).
int32_t ir_data_process_func(uint8_t* p_buf, uint32_t n_len);
// Protocol of a header (the first two durations in us; the caller makes
// sure there are two): 0, -1 a null pointer, -3 no row matches.
int32_t get_ir_data_type_func(const uint32_t* p_data, en_ir_data_type* p_type);
// Durations in us rewritten to the row's nominal ones: 0, -1 null, -3 one
// fits nothing (then nothing is changed).
int32_t ir_data_check_func_default(en_ir_data_type e_type, uint32_t* p_data, uint32_t n_num);
int32_t ir_data_check_func_nec(en_ir_data_type e_type, uint32_t* p_data, uint32_t n_num);
// The valid duration d snaps to, d itself from 30000 us on; (uint32) -1 for
// a null list, (uint32) -3 when none fits.
uint32_t ir_data_loop_check(uint32_t n_data, const uint32_t* p_valid, uint8_t n_valid_num);
