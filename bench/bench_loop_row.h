// The benchmarks' floor driver: a model row that sends its first
// parameter's text and takes an identical answer as success, with no work
// of its own beyond what the engine does for every row.
#pragma once
#include <cjson/cJSON.h>

#include <string>

#include "order/order.h"

namespace bench {

constexpr uint32_t LOOP_MODEL = 0x7E57;

inline int32_t loop_get(send_pack_data_t* p, cJSON* params) {
  cJSON* v = cJSON_GetObjectItem(cJSON_GetArrayItem(params, 0), "val");
  p->str_data_buf = cJSON_IsString(v) ? v->valuestring : "";
  p->n_pack_len = static_cast<uint32_t>(p->str_data_buf.size());
  return 0;
}

inline int32_t loop_unpack(send_pack_iter_t s, recv_pack_iter_t r) {
  if (r->str_data_buf == s->str_data_buf) s->e_result = PACK_MATCH_SUCCEES;
  return 0;
}

inline const match_pack_process_t g_loop_row = {LOOP_MODEL, pack_send_data_common, loop_get, nullptr,
                                                loop_unpack, nullptr, nullptr};

// A report sink that drops every report.
inline void drop_report(const std::string&, uint32_t) {}

}  // namespace bench
