// Distributed AV system driver: a layer's source switch (W0706) and a
// screen's preset call (W0805) sent as one-command JSON arrays, answered by
// arrays of {"ack": ...} objects.
#include "heap_trim.h"

#include "order/driver_frame.h"
#include "order/order_drivers.h"
#include "sdk_log.h"

namespace {

// A source type the systems take under another number.
constexpr int DISTRIBUTED_SOURCE_GIVEN = 2;
// A given 2 goes out as 3, and any other number passes unchanged, so a given 3 is sent as 3 too.
constexpr int DISTRIBUTED_SOURCE_SENT = 3;

// The "val" of items 0 to n - 1, in order; the first failing item ends it.
int32_t read_values(cJSON* p_params, int* p_vals, int n_count) {
  for (int i = 0; i < n_count; ++i) {
    // On failure the values read so far stay in p_vals and the rest keep the caller's zeros. Both
    // builders therefore test the return value before using the array.
    const int32_t n_ret = driver_param_int(p_params, i, &p_vals[i]);
    if (n_ret < 0) return n_ret;
  }
  return 0;
}

// [{"cmd": p_cmd, names[i]: vals[i] ...}] printed unformatted as the packet's text.
int32_t store_command(send_pack_data_t* p_pack, const char* p_cmd, const char* const* p_names, const int* p_vals,
                      int n_count) {
  mio_json_ptr p_array(cJSON_CreateArray());
  cJSON* p_obj = cJSON_CreateObject();
  if (!p_array || !p_obj) {
    // The object is not yet in the array, so the smart pointer would not free it. cJSON_Delete
    // accepts null, which covers the case where the object itself was the failed one.
    cJSON_Delete(p_obj);
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
    return ORDER_ERR_NO_MEMORY;
  }
  // From here the array owns the object, so the error return below frees both through p_array.
  cJSON_AddItemToArray(p_array.get(), p_obj);
  bool b_ok = cJSON_AddStringToObject(p_obj, "cmd", p_cmd) != nullptr;
  // The loop stops at the first member that cannot be added, so a command with members missing is
  // not stored.
  for (int i = 0; b_ok && i < n_count; ++i) b_ok = cJSON_AddNumberToObject(p_obj, p_names[i], p_vals[i]) != nullptr;
  if (!b_ok) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
    return ORDER_ERR_NO_MEMORY;
  }
  // The tree is handed over and freed by driver_store_json whatever it returns. For screen 1 and
  // preset 4 the text is [{"cmd":"W0805","screenId":1,"presetId":4}].
  return driver_store_json(p_pack, p_array.release());
}

int32_t distributed_system_switching_source_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  // The names pair with the parameter items by position: item 0 is sent as screenId, item 4 as
  // cropId. Reordering this list changes what each item means to the device.
  static const char* const kNames[] = {"screenId", "layerId", "sourceType", "inputId", "cropId"};
  int arr_vals[5] = {0};
  int32_t n_ret = read_values(p_params, arr_vals, 5);
  if (n_ret == 0) {
    // Index 2 is sourceType. The swap comes before the log line, so the log shows the number that
    // is sent.
    if (arr_vals[2] == DISTRIBUTED_SOURCE_GIVEN) arr_vals[2] = DISTRIBUTED_SOURCE_SENT;
    LOGI(LOG_DEVICE, "screenId:%d layerId:%d sourceType:%d inputID:%d cropID:%d", arr_vals[0], arr_vals[1],
         arr_vals[2], arr_vals[3], arr_vals[4]);
    n_ret = store_command(p_pack, "W0706", kNames, arr_vals, 5);
  }
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

int32_t distributed_preset_set_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  LOGI(LOG_DEVICE, "start");
  static const char* const kNames[] = {"screenId", "presetId"};
  int arr_vals[2] = {0};
  int32_t n_ret = read_values(p_params, arr_vals, 2);
  // A missing or non-numeric item skips the command, and its error code is returned with the
  // packet text left as it was.
  if (n_ret == 0) {
    LOGI(LOG_DEVICE, "screenId:%d presetId:%d ", arr_vals[0], arr_vals[1]);
    n_ret = store_command(p_pack, "W0805", kNames, arr_vals, 2);
  }
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

// The first "Ok" ends the command; the result list comes only when every
// element acknowledged. A success without the list still leaves a waiting
// caller the success item, so it is not answered as a failure.
int32_t distributed_unpack_check_func_default(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  const std::string& str_text = p_recv->str_data_buf;
  mio_json_ptr p_answer(cJSON_ParseWithLength(str_text.data(), str_text.size()));
  // Text that does not parse leaves the packet's e_result untouched.
  if (!p_answer) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
    return ORDER_ERR_NO_MEMORY;
  }
  const int n_ack_num = cJSON_GetArraySize(p_answer.get());
  LOGI(LOG_DEVICE, "n_ack_num %d", n_ack_num);
  bool b_all = true;
  for (int i = 0; i < n_ack_num; ++i) {
    const cJSON* p_ack = mio_json_getobjectitem(mio_json_getarrayitem(p_answer.get(), i), "ack");
    // The match is exact and case-sensitive. An element with no "ack", or with one that is not a
    // string, counts as a refusal.
    if (!cJSON_IsString(p_ack) || std::string(p_ack->valuestring) != "Ok") {
      LOGI(LOG_DEVICE, "match packId:%d error", static_cast<int>(p_send->n_pack_id));
      b_all = false;
      break;
    }
    LOGI(LOG_DEVICE, "match packId:%d success", static_cast<int>(p_send->n_pack_id));
    // The mark is set inside the loop, so it survives a later refusal. For Ok then Error the
    // packet is matched but b_all is false; for Error then Ok the loop ends before any mark.
    p_send->e_result = PACK_MATCH_SUCCEES;
  }
  // The tree is released here instead of at the end of the scope, so that its memory is already
  // free when heap_trim runs.
  p_answer.reset();
  heap_trim();
  if (b_all) {
    // With no elements b_all is still true, so this test keeps an empty answer from getting a
    // result list without any acknowledgement.
    if (n_ack_num == 0) return 0;
    // The list is [{"valType":5,"val":1,"valDesc":"4.2"}], owned by the packet afterwards.
    p_send->p_result_data = driver_one_item_list(5, 1, "4.2");
    return p_send->p_result_data ? 0 : ORDER_ERR_NO_MEMORY;
  }
  // Reached after a refusal. It applies when an earlier element said Ok; with the refusal first,
  // e_result stays as it came in.
  if (p_send->e_result == PACK_MATCH_SUCCEES) order_pack_leave_success(&*p_send);
  return 0;
}

// The frame looks rows up by the pair of command type and id. Both commands share one parser
// because their answers have the same form.
const match_command_t distributed_system_match_pack_data_default_func[] = {
    {0, 0, distributed_system_switching_source_on_func_default, distributed_unpack_check_func_default},
    {0, 1, distributed_preset_set_on_func_default, distributed_unpack_check_func_default},
};

// An empty list reaches the builders, which answer -1000 for it.
constexpr driver_frame_t kDistributedFrame = [] {
  driver_frame_t f = driver_frame("distributed AV system", distributed_system_match_pack_data_default_func);
  f.b_empty_array_check = false;
  return f;
}();

int32_t pack_send_data_func_distributed_system(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index) {
  return driver_frame_send_wait(kDistributedFrame, p_pack, p_params, n_index);
}

int32_t get_data_process_func_distributed_system(send_pack_data_t* p_pack, cJSON* p_params) {
  return driver_frame_get(kDistributedFrame, p_pack, p_params);
}

int32_t unpack_process_func_distributed_system(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  return driver_frame_unpack(kDistributedFrame, p_send, p_recv);
}

// The slots are filled by position, so a handler must keep its place among the null ones.
constexpr order_driver_ops_t kDistributedOps = {pack_send_data_func_distributed_system,
                                                get_data_process_func_distributed_system,
                                                nullptr,
                                                unpack_process_func_distributed_system,
                                                nullptr,
                                                nullptr};
constexpr order_driver_model_t kDistributedSystemModels[] = {
    {0xF0050B, &kDistributedOps}, {0xF00504, &kDistributedOps}, {0xF0050C, &kDistributedOps},
    {0xF0050D, &kDistributedOps}, {0xF0050E, &kDistributedOps}, {0xF0050F, &kDistributedOps},
    {0xF00510, &kDistributedOps}, {0xF00511, &kDistributedOps}, {0xF00512, &kDistributedOps},
    {0xF00513, &kDistributedOps}, {0xF00514, &kDistributedOps}, {0xF00515, &kDistributedOps},
    {0xF00516, &kDistributedOps}, {0xF00517, &kDistributedOps}, {0xF00521, &kDistributedOps},
    {0xF00522, &kDistributedOps}, {0xF00523, &kDistributedOps}, {0xF00524, &kDistributedOps},
    {0xF00525, &kDistributedOps}, {0xF00526, &kDistributedOps}, {0xF0052E, &kDistributedOps},
};

}  // namespace

// A const object at namespace scope has internal linkage unless it is declared extern, and other
// files could then not link to it.
extern const order_driver_t order_driver_distributed_system = order_driver("distributed AV system", kDistributedSystemModels);
