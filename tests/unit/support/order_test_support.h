// Bound devices, commands and parameter lists as the engine tests build them.
#pragma once
#include <cjson/cJSON.h>

#include <cstdint>
#include <string>

#include "order/order.h"

namespace ordertest {

// A bound, online device with a free channel on slot 2.
inline device_bind_data_t device(const std::string& vi, int32_t id, uint32_t model,
                                 order_pack_type_e type = PACK_NET_TCP, bool online = true) {
  device_bind_data_t d;
  d.str_vi_device_id = vi;
  d.n_device_id = id;
  d.n_device_model_id = model;
  d.e_type = type;
  d.b_online_state = online;
  d.b_communication_channel_state = true;
  d.n_slot = 2;
  d.n_connctor = static_cast<uint32_t>(id & 0xFF);
  return d;
}

// [{"val": val}]
inline cJSON* params(const std::string& val) {
  cJSON* a = cJSON_CreateArray();
  cJSON* o = cJSON_CreateObject();
  cJSON_AddStringToObject(o, "val", val.c_str());
  cJSON_AddItemToArray(a, o);
  return a;
}

inline send_pack_data_t command(const std::string& vi, uint32_t cmd_id, bool sync, uint32_t timeout = 1000,
                                uint32_t order_id = 0) {
  send_pack_data_t p;
  p.str_vi_device_id = vi;
  p.n_device_id = static_cast<uint32_t>(-1);
  p.n_cmd_type = 0;
  p.n_cmd_id = cmd_id;
  p.n_timeout_ms = timeout;
  p.n_sync_flag = sync ? 1 : 0;
  p.str_seqId = "seq-" + vi;
  p.n_order_id = order_id;
  return p;
}

}  // namespace ordertest
