// Report frames: an SDK frame with two request blocks, first the prefix
// block (code 0x00102101, a JSON text naming the sender and the unit's
// serial number), then the report code with the report data.
#pragma once
#include <cstdint>
#include <string>

#include "unix/sdk_frame.h"

#define REPORT_PREFIX_CODE 0x00102101u
#define REPORT_PREFIX_SOURCE "iot-ardentix"

// A buffer that holds any frame these writers accept: the 16-bit
// n_frame_len limits everything after the 22-byte header to 65535 bytes.
#define REPORT_FRAME_BUF_LEN (SDK_FRAME_HEAD_LEN + 65535)

// Both return the total length (prefix text + n + 48); 0 when the prefix
// object cannot be created; -1 when the frame would not fit the 16-bit
// length fields (nothing is written, no label is taken). p_buf must hold
// the whole frame (REPORT_FRAME_BUF_LEN always does).
int32_t report_packet_data(int8_t* p_buf, const int8_t* p_data, uint32_t n_len, uint32_t n_code);
int32_t cloud_packet_data(int8_t* p_buf, const int8_t* p_data, uint32_t n_len, uint32_t n_code);

// The prefix text as the writers put it into the frame.
std::string report_prefix_text();
