// Multi-function card driver: every request and every expected answer is a
// fixed 55 AA register frame; an answer is recognised by its first 20 bytes
// (a write's whole acknowledgement) or, for the state read, by its header.
#include "order/multi_function_card_device.h"

#include "order/order_drivers.h"
#include "order/register_frame.h"
#include "sdk_log.h"

namespace {

constexpr uint32_t MULTI_CMD_TYPE = 0;
constexpr uint32_t MULTI_CMD_STATE = 3;
constexpr uint32_t MULTI_MONITOR_TIMEOUT_MS = 3000;
// A write's acknowledgement: the header with DataLength 0 and the checksum.
constexpr size_t MULTI_ACK_LEN = 20;
constexpr size_t MULTI_STATE_HEAD_LEN = 18;
constexpr size_t MULTI_STATE_REPLY_LEN = 26;

const char* const kAllOnHex = "55 aa 00 f8 fe 00 00 00 00 00 01 00 62 00 00 05 01 00 00 B4 57";
const char* const kAllOnReplyHex = "aa 55 00 f8 00 fe 00 00 00 00 01 00 62 00 00 05 00 00 B3 57";
const char* const kAllOffHex = "55 aa 00 fa fe 00 00 00 00 00 01 00 62 00 00 05 01 00 01 B7 57";
const char* const kAllOffReplyHex = "aa 55 00 fa 00 fe 00 00 00 00 01 00 62 00 00 05 00 00 B5 57";
const char* const kStateHex = "55 aa 00 00 fe 00 00 00 00 00 00 00 10 00 00 05 08 00 70 56";
const char* const kStateReplyHex =
    "aa 55 00 00 00 fe 00 00 00 00 00 00 10 00 00 05 08 00 00 00 00 00 00 00 00 00 00 00";

// Channel n writes register 0x05000010 + n - 1 (00 on, 01 off); each frame
// has its own Labels byte.
struct channel_frames_t {
  const char* p_on;
  const char* p_on_reply;
  const char* p_off;
  const char* p_off_reply;
};
const channel_frames_t kChannelFrames[8] = {
    {"55 aa 00 4d fe 00 00 00 00 00 01 00 10 00 00 05 01 00 00 b7 56",
     "aa 55 00 4d 00 fe 00 00 00 00 01 00 10 00 00 05 00 00 b6 56",
     "55 aa 00 4f fe 00 00 00 00 00 01 00 10 00 00 05 01 00 01 ba 56",
     "aa 55 00 4f 00 fe 00 00 00 00 01 00 10 00 00 05 00 00 b8 56"},
    {"55 aa 00 41 fe 00 00 00 00 00 01 00 11 00 00 05 01 00 00 ac 56",
     "aa 55 00 41 00 fe 00 00 00 00 01 00 11 00 00 05 00 00 ab 56",
     "55 aa 00 43 fe 00 00 00 00 00 01 00 11 00 00 05 01 00 01 af 56",
     "aa 55 00 43 00 fe 00 00 00 00 01 00 11 00 00 05 00 00 ad 56"},
    {"55 aa 00 45 fe 00 00 00 00 00 01 00 12 00 00 05 01 00 00 b1 56",
     "aa 55 00 45 00 fe 00 00 00 00 01 00 12 00 00 05 00 00 b0 56",
     "55 aa 00 47 fe 00 00 00 00 00 01 00 12 00 00 05 01 00 01 b4 56",
     "aa 55 00 47 00 fe 00 00 00 00 01 00 12 00 00 05 00 00 b2 56"},
    {"55 aa 00 49 fe 00 00 00 00 00 01 00 13 00 00 05 01 00 00 b6 56",
     "aa 55 00 49 00 fe 00 00 00 00 01 00 13 00 00 05 00 00 b5 56",
     "55 aa 00 4c fe 00 00 00 00 00 01 00 13 00 00 05 01 00 01 ba 56",
     "aa 55 00 4c 00 fe 00 00 00 00 01 00 13 00 00 05 00 00 b8 56"},
    {"55 aa 00 ef fe 00 00 00 00 00 01 00 14 00 00 05 01 00 00 5d 57",
     "aa 55 00 ef 00 fe 00 00 00 00 01 00 14 00 00 05 00 00 5c 57",
     "55 aa 00 f0 fe 00 00 00 00 00 01 00 14 00 00 05 01 00 01 5f 57",
     "aa 55 00 f0 00 fe 00 00 00 00 01 00 14 00 00 05 00 00 5d 57"},
    {"55 aa 00 f2 fe 00 00 00 00 00 01 00 15 00 00 05 01 00 00 61 57",
     "aa 55 00 f2 00 fe 00 00 00 00 01 00 15 00 00 05 00 00 60 57",
     "55 aa 00 f3 fe 00 00 00 00 00 01 00 15 00 00 05 01 00 01 63 57",
     "aa 55 00 f3 00 fe 00 00 00 00 01 00 15 00 00 05 00 00 61 57"},
    {"55 aa 00 f5 fe 00 00 00 00 00 01 00 16 00 00 05 01 00 00 65 57",
     "aa 55 00 f5 00 fe 00 00 00 00 01 00 16 00 00 05 00 00 64 57",
     "55 aa 00 f7 fe 00 00 00 00 00 01 00 16 00 00 05 01 00 01 68 57",
     "aa 55 00 f7 00 fe 00 00 00 00 01 00 16 00 00 05 00 00 66 57"},
    {"55 aa 00 f8 fe 00 00 00 00 00 01 00 17 00 00 05 01 00 00 69 57",
     "aa 55 00 f8 00 fe 00 00 00 00 01 00 17 00 00 05 00 00 68 57",
     "55 aa 00 fa fe 00 00 00 00 00 01 00 17 00 00 05 01 00 01 6c 57",
     "aa 55 00 fa 00 fe 00 00 00 00 01 00 17 00 00 05 00 00 6a 57"},
};

int32_t store_frame(send_pack_data_t* p_pack, const char* p_hex) {
  p_pack->str_data_buf = driver_hex(p_hex);
  p_pack->n_pack_len = static_cast<uint32_t>(p_pack->str_data_buf.size());
  return 0;
}

// The channel of item 0 (1 to 8).
int32_t read_channel(cJSON* p_params, int32_t* p_channel, bool b_range_log) {
  int32_t n_ret = driver_param_int(p_params, 0, p_channel);
  if (n_ret < 0) return n_ret;
  LOGI(LOG_DEVICE, "channel:%d", *p_channel);
  if (*p_channel < 1 || *p_channel > 8) {
    if (b_range_log) LOGE(LOG_DEVICE, "error channel:%d", *p_channel);
    return ORDER_ERR_NOT_ARRAY;
  }
  return 0;
}

// The parsers read what the builder was given back from the queued copy.
void keep_params(send_pack_data_t* p_pack, cJSON* p_params) {
  if (!p_pack->p_param) p_pack->p_param = cJSON_Duplicate(p_params, 1);
}

// A write is answered when the first 20 bytes equal its acknowledgement.
int32_t ack_reply(send_pack_iter_t p_send, recv_pack_iter_t p_recv, const char* p_reply_hex) {
  int32_t n_ret = 0;
  LOGI(LOG_DEVICE, "start");
  if (register_reply_prefix(p_recv->str_data_buf, driver_hex(p_reply_hex), MULTI_ACK_LEN, true))
    n_ret = driver_answered(p_send, driver_success_list());
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

// ---- builders ----

int32_t multi_pack_set_all_power_off_func_default(send_pack_data_t* p_pack, cJSON*) {
  return store_frame(p_pack, kAllOffHex);
}

int32_t multi_pack_set_all_power_on_func_default(send_pack_data_t* p_pack, cJSON*) {
  return store_frame(p_pack, kAllOnHex);
}

int32_t multi_pack_power_control_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  int32_t n_channel = 0, n_type = 0;
  int32_t n_ret = read_channel(p_params, &n_channel, true);
  if (n_ret == 0) n_ret = driver_param_int(p_params, 1, &n_type);
  if (n_ret == 0) {
    LOGI(LOG_DEVICE, "type:%d", n_type);
    if (n_type < 0 || n_type > 1) {
      LOGE(LOG_DEVICE, "error type:%d", n_type);
      n_ret = ORDER_ERR_NOT_ARRAY;
    }
  }
  if (n_ret == 0) {
    const channel_frames_t& f = kChannelFrames[n_channel - 1];
    keep_params(p_pack, p_params);
    n_ret = store_frame(p_pack, n_type == 1 ? f.p_on : f.p_off);
  }
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

int32_t multi_pack_get_power_state_func_default(send_pack_data_t* p_pack, cJSON*) {
  LOGI(LOG_DEVICE, "start");
  const int32_t n_ret = store_frame(p_pack, kStateHex);
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

// ---- parsers ----

int32_t multi_unpack_set_all_power_off_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return ack_reply(p_send, p_recv, kAllOffReplyHex);
}

int32_t multi_unpack_set_all_power_on_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return ack_reply(p_send, p_recv, kAllOnReplyHex);
}

int32_t multi_unpack_power_control_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  int32_t n_channel = 0, n_type = 0;
  if (read_channel(p_send->p_param, &n_channel, false) < 0 || driver_param_int(p_send->p_param, 1, &n_type) < 0)
    return 0;
  LOGI(LOG_DEVICE, "type:%d", n_type);
  const channel_frames_t& f = kChannelFrames[n_channel - 1];
  return ack_reply(p_send, p_recv, n_type == 0 ? f.p_off_reply : f.p_on_reply);
}

int32_t multi_unpack_get_power_state_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  const std::string& str_got = p_recv->str_data_buf;
  if (str_got.size() < MULTI_STATE_REPLY_LEN ||
      !register_reply_prefix(str_got, driver_hex(kStateReplyHex), MULTI_STATE_HEAD_LEN, true))
    return 0;
  mio_json_ptr p_list(cJSON_CreateArray());
  for (int n = 1; p_list && n <= 8; ++n) {
    const std::string str_desc = "channel_" + std::to_string(n);
    cJSON* p_item = driver_value_item(5, str_got[MULTI_STATE_HEAD_LEN + n - 1] == 0 ? 1 : 0, str_desc.c_str());
    if (!p_item) {
      LOGE(LOG_DEVICE, "p_data is null");
      return driver_answered(p_send, nullptr);
    }
    cJSON_AddItemToArray(p_list.get(), p_item);
  }
  if (!p_list) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
    return driver_answered(p_send, nullptr);
  }
  return driver_answered(p_send, p_list.release());
}

const match_command_t multi_match_pack_data_default_func[] = {
    {MULTI_CMD_TYPE, 0, multi_pack_set_all_power_off_func_default, multi_unpack_set_all_power_off_func_default},
    {MULTI_CMD_TYPE, 1, multi_pack_set_all_power_on_func_default, multi_unpack_set_all_power_on_func_default},
    {MULTI_CMD_TYPE, 2, multi_pack_power_control_func_default, multi_unpack_power_control_func_default},
    {MULTI_CMD_TYPE, MULTI_CMD_STATE, multi_pack_get_power_state_func_default,
     multi_unpack_get_power_state_func_default},
};

// The whole-card commands and the state read take no parameter, so an
// empty list is a command too.
constexpr driver_frame_t kMultiFrame = [] {
  driver_frame_t f = driver_frame("multi-function card", multi_match_pack_data_default_func);
  f.b_empty_array_check = false;
  return f;
}();

// ---- one-channel forms ----

int32_t one_channel_pack(send_pack_data_t* p_pack, cJSON* p_params, bool b_on) {
  LOGI(LOG_DEVICE, "start");
  int32_t n_channel = 0;
  int32_t n_ret = read_channel(p_params, &n_channel, true);
  if (n_ret == 0) {
    const channel_frames_t& f = kChannelFrames[n_channel - 1];
    keep_params(p_pack, p_params);
    n_ret = store_frame(p_pack, b_on ? f.p_on : f.p_off);
  }
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

int32_t one_channel_unpack(send_pack_iter_t p_send, recv_pack_iter_t p_recv, bool b_on) {
  int32_t n_channel = 0;
  if (read_channel(p_send->p_param, &n_channel, false) < 0) return 0;
  const channel_frames_t& f = kChannelFrames[n_channel - 1];
  return ack_reply(p_send, p_recv, b_on ? f.p_on_reply : f.p_off_reply);
}

// ---- row functions ----

int32_t pack_send_data_func_multi(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index) {
  return driver_frame_send_wait(kMultiFrame, p_pack, p_params, n_index);
}

int32_t get_data_process_func_multi(send_pack_data_t* p_pack, cJSON* p_params) {
  return driver_frame_get(kMultiFrame, p_pack, p_params);
}

int32_t unpack_process_func_multi(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return driver_frame_unpack(kMultiFrame, p_send, p_recv);
}

int32_t device_state_monitor_process_func_multi(device_bind_iter_t it, uint32_t) {
  return driver_frame_probe(it, MULTI_CMD_TYPE, MULTI_CMD_STATE, driver_probe_params_p2);
}

// The poll names no channel: [{"valType":0,"val":0,"valDesc":"Channel"}].
cJSON* multi_poll_params() {
  mio_json_ptr p_list(cJSON_CreateArray());
  cJSON* p_item = driver_value_item(0, 0, "Channel");
  if (!p_list || !p_item) {
    cJSON_Delete(p_item);
    LOGE(LOG_CENTRAL_CTRL, "error code %d", ORDER_ERR_NO_MEMORY);
    return nullptr;
  }
  cJSON_AddItemToArray(p_list.get(), p_item);
  return p_list.release();
}

constexpr driver_monitor_t kMultiMonitor = {MULTI_CMD_TYPE,           MULTI_CMD_STATE,
                                            MULTI_MONITOR_TIMEOUT_MS, multi_poll_params,
                                            driver_channel8_cache_new, driver_channel8_cache_free,
                                            driver_channel8_body_request_on};

int32_t device_monitor_process_func_multi(device_bind_iter_t it, uint32_t n_operate_type) {
  return driver_frame_monitor(kMultiMonitor, it, n_operate_type);
}

constexpr order_driver_ops_t kMultiOps = {pack_send_data_func_multi,         get_data_process_func_multi,
                                          device_monitor_process_func_multi, unpack_process_func_multi,
                                          device_state_monitor_process_func_multi, nullptr};
constexpr order_driver_model_t kMultiModels[] = {
    {0x8101, &kMultiOps},
};

}  // namespace

int32_t multi_pack_set_power_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return one_channel_pack(p_pack, p_params, true);
}

int32_t multi_unpack_set_power_on_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return one_channel_unpack(p_send, p_recv, true);
}

int32_t multi_pack_set_power_off_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return one_channel_pack(p_pack, p_params, false);
}

int32_t multi_unpack_set_power_off_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return one_channel_unpack(p_send, p_recv, false);
}

extern const order_driver_t order_driver_multi = order_driver("multi-function card", kMultiModels);
