// Dispatch of the SDK's reports to their handlers by report code.
#pragma once
#include <cstdint>

#include "unix/sdk_codes.h"

typedef int32_t (*report_func_t)(int8_t* p_data, uint32_t n_len);

typedef struct report_tbl__stru_t {
  Report_tag e_tag;
  report_func_t func;
} report_tbl_t;

#define REPORT_FUNC_TABLE_ROWS 13
extern const report_tbl_t g_report_func_table[REPORT_FUNC_TABLE_ROWS];

// 0 when the code has a row (its handler was called), -3 when it has none.
int32_t report_event_manage(Report_tag e_tag, int8_t* p_data, uint32_t n_len);

// Observer called with each report just before its handler runs (tests).
typedef void (*report_dispatch_hook_t)(uint32_t n_code, const int8_t* p_data, uint32_t n_len);
void report_set_dispatch_hook(report_dispatch_hook_t p_hook);
