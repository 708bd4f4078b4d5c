// Loopback devices for tests (see order_loopback.h), and the start-up of
// the bound devices, which installs them first when the hooks are on.
#include "order/order_loopback.h"

#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "mio_json.h"
#include "order/order.h"
#include "order/order_drivers.h"
#include "order/order_engine_internal.h"
#include "sdk_log.h"
#include "test_hooks.h"

namespace {

constexpr uint32_t LOOP_TIMEOUT_MS = 500;

// Builds a list with a single value entry. The caller owns it; loop_unpack passes it on as the
// packet's p_result_data. The value is stored as text even when the command carried a number.
cJSON* value_list(int n_type, const std::string& str_val, const char* p_desc) {
  cJSON* p_list = cJSON_CreateArray();
  cJSON* p_val = cJSON_CreateObject();
  cJSON_AddNumberToObject(p_val, "valType", n_type);
  cJSON_AddStringToObject(p_val, "val", str_val.c_str());
  cJSON_AddStringToObject(p_val, "valDesc", p_desc);
  cJSON_AddItemToArray(p_list, p_val);
  return p_list;
}

// Builds the bytes to send: type 3, id 7 and a first val of "on" give "3:7:on" with length 6. The
// buffer and length are reset first, so that a rejected parameter list leaves an empty packet and
// not earlier bytes.
int32_t loop_get(send_pack_data_t* p_pack, cJSON* p_params) {
  p_pack->str_data_buf.clear();
  p_pack->n_pack_len = 0;
  if (!mio_json_isarray(p_params)) {
    LOGE(LOG_DEVICE, "p_in_data not cJSON_Array");
    return ORDER_ERR_NOT_ARRAY;
  }
  std::string str = std::to_string(p_pack->n_cmd_type) + ":" + std::to_string(p_pack->n_cmd_id);
  cJSON* p_val = mio_json_getobjectitem(mio_json_getarrayitem(p_params, 0), "val");
  // Only the first parameter counts. A number goes through valueint, so 2.7 is sent as 2; with no
  // val, or one of another type, the bytes stay at "3:7".
  if (mio_json_isstring(p_val))
    str += std::string(":") + p_val->valuestring;
  else if (mio_json_isnumber(p_val))
    str += ":" + std::to_string(p_val->valueint);
  p_pack->str_data_buf = str;
  p_pack->n_pack_len = static_cast<uint32_t>(str.size());
  return 0;
}

// Decides whether a received packet answers a sent one. With "3:7" sent, "3:7=21" succeeds with
// the value "21", and "3:7=" succeeds with an empty value. "3:70" matches nothing, because the
// character after the common start must be "=". Without a match e_result is left as it was and the
// return value is still 0, so the result is to be read from e_result.
int32_t loop_unpack(send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  const std::string& sent = p_send->str_data_buf;
  const std::string& got = p_recv->str_data_buf;
  if (got == sent) {
    p_send->p_result_data = value_list(1, got, "echo");
    p_send->e_result = PACK_MATCH_SUCCEES;
  } else if (got.size() > sent.size() && got.compare(0, sent.size(), sent) == 0 && got[sent.size()] == '=') {
    p_send->p_result_data = value_list(1, got.substr(sent.size() + 1), "value");
    p_send->e_result = PACK_MATCH_SUCCEES;
  } else if (got == "ERR:" + sent) {
    // A failure answer carries no value list; p_result_data stays as it was.
    p_send->e_result = PACK_MATCH_ERROR;
  }
  return 0;
}

int32_t loop_state(device_bind_iter_t it, uint32_t) {
  return order_device_online_probe(it, 0, 0, LOOP_TIMEOUT_MS);
}

// Monitor orders of a copy: the list is replaced by the first order of a
// new set and extended by the others.
int32_t loop_parse(device_bind_iter_t it, cJSON* p_item) {
  // While the clear flag is set the stored orders are ignored and this order starts a new array.
  // The flag is reset below, so the next order of the same set finds the array and extends it. The
  // work is done on a copy that is swapped in at the end, because a monitor task may be reading
  // the stored list.
  cJSON* p_orders = it->n_monitor_list_clear_flag ? nullptr : order_monitor_list_info_copy(it);
  if (!p_orders) p_orders = cJSON_CreateArray();
  // Duplicated because p_item stays with the caller, who frees the whole order array later.
  cJSON_AddItemToArray(p_orders, cJSON_Duplicate(mio_json_getobjectitem(p_item, "cmdInfo"), 1));
  order_monitor_list_info_replace(it, p_orders);
  it->n_monitor_list_clear_flag = 0;
  return 0;
}

// Called with flag 0 by the monitor task for a poll, and with flag 1 by device_monitor_list_pass
// just before the copy is erased, when it only frees the stored data.
int32_t loop_monitor(device_bind_iter_t it, uint32_t n_flag) {
  if (n_flag == 1) return order_monitor_data_release(it);
  int32_t n_ret = order_monitor_poll_check(it);
  if (n_ret < 0) return n_ret;
  // Polling from a copy keeps the data lock free during the requests, and a new order set may
  // replace the stored list meanwhile. Null means no orders were given yet, so there is nothing to
  // report.
  cJSON* p_orders = order_monitor_list_info_copy(it);
  if (!p_orders) return 0;
  cJSON* p_set = cJSON_CreateArray();
  // The n_ret test ends the pass at the first failed poll.
  for (cJSON* p_cmd = p_orders->child; p_cmd && n_ret == 0; p_cmd = p_cmd->next) {
    send_pack_data_t st_pack;
    st_pack.n_device_model_id = it->n_device_model_id;
    st_pack.str_vi_device_id = it->str_vi_device_id;
    st_pack.n_cmd_type = static_cast<uint32_t>(mio_json_getobjectitemint(p_cmd, "cmdType"));
    st_pack.n_cmd_id = static_cast<uint32_t>(mio_json_getobjectitemint(p_cmd, "cmdId"));
    st_pack.n_timeout_ms = LOOP_TIMEOUT_MS;
    st_pack.n_ack_state = 1;
    st_pack.n_sync_flag = 1;
    cJSON* p_params = mio_json_getobjectitem(p_cmd, "reqParaList");
    // loop_get rejects anything but an array, so an order without reqParaList gets an empty one.
    // In the other case p_empty is null and deleting it does nothing.
    cJSON* p_empty = p_params ? nullptr : cJSON_CreateArray();
    n_ret = order_monitor_data_send_data(&st_pack, p_params ? p_params : p_empty);
    cJSON_Delete(p_empty);
    if (n_ret == 0 && st_pack.e_result == PACK_MATCH_SUCCEES && st_pack.p_result_data) {
      cJSON* p_item = cJSON_CreateObject();
      cJSON_AddStringToObject(p_item, "deviceId", it->str_vi_device_id.c_str());
      cJSON_AddNumberToObject(p_item, "devModelid", it->n_device_model_id);
      cJSON* p_info = cJSON_AddObjectToObject(p_item, "cmdInfo");
      cJSON_AddNumberToObject(p_info, "cmdType", st_pack.n_cmd_type);
      cJSON_AddNumberToObject(p_info, "cmdId", st_pack.n_cmd_id);
      // The answer is reported under two names. A cJSON node can have only one parent, so the
      // first gets a duplicate and the second the original; the packet's pointer is then cleared
      // to keep the delete below from freeing it again.
      cJSON_AddItemToObject(p_info, "resParaList", cJSON_Duplicate(st_pack.p_result_data, 1));
      cJSON_AddItemToObject(p_info, "respParaList", st_pack.p_result_data);
      st_pack.p_result_data = nullptr;
      cJSON_AddItemToArray(p_set, p_item);
    } else if (n_ret == 0) {
      // A request that went through but brought no successful answer counts as a failed poll too.
      n_ret = -1;
    }
    if (st_pack.p_result_data) cJSON_Delete(st_pack.p_result_data);
  }
  cJSON_Delete(p_orders);
  // A pass with a failed poll reports nothing: no half sets.
  if (n_ret < 0) {
    cJSON_Delete(p_set);
    return n_ret;
  }
  // Hands p_set over: it becomes the copy's stored monitor data and must not be freed here.
  order_monitor_report(it, p_set);
  return 0;
}

// Fire-and-forget: done once sent; a synchronous caller gets the success
// list, an asynchronous one this driver's own result report.
int32_t loop_fire_send(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index) {
  int32_t n_ret = pack_send_data_common(p_pack, p_params, n_index);
  if (n_ret < 0) return n_ret;
  // order_pack_leave_success acts on synchronous packets only, so the other case builds its own
  // report below.
  if (p_pack->n_sync_flag == 1) {
    order_pack_leave_success(p_pack);
    return 0;
  }
  cJSON* p_report = cJSON_CreateObject();
  cJSON_AddNumberToObject(p_report, "orderId", p_pack->n_order_id);
  cJSON_AddNumberToObject(p_report, "code", 0);
  cJSON_AddStringToObject(p_report, "deviceId", p_pack->str_vi_device_id.c_str());
  cJSON_AddNumberToObject(p_report, "cmdResult", 0);
  cJSON_AddStringToObject(p_report, "seqId", p_pack->str_seqId.c_str());
  cJSON* p_info = cJSON_AddObjectToObject(p_report, "cmdInfo");
  cJSON_AddNumberToObject(p_info, "cmdType", p_pack->n_cmd_type);
  cJSON_AddNumberToObject(p_info, "cmdId", p_pack->n_cmd_id);
  char* p_text = cJSON_PrintUnformatted(p_report);
  cJSON_Delete(p_report);
  // A report that cannot be printed is dropped, and the command still counts as done because it
  // was sent.
  if (p_text) {
    order_push_report(p_text, ORDER_REPORT_CMD_RESULT);
    cJSON_free(p_text);
  }
  return 0;
}

// Same bytes as loop_get, but with the acknowledge state cleared: kLoopFireOps has no unpack
// function that could match an answer.
int32_t loop_fire_get(send_pack_data_t* p_pack, cJSON* p_params) {
  int32_t n_ret = loop_get(p_pack, p_params);
  p_pack->n_ack_state = 0;
  return n_ret;
}

constexpr order_driver_ops_t kLoopMonitoredOps = {pack_send_data_common, loop_get,   loop_monitor,
                                                   loop_unpack,           loop_state, loop_parse};
// The null monitor entry means that add_device_monitor_process starts no task for this model, and
// the null parse entry makes order_device_monitor_data_process pass over its orders.
constexpr order_driver_ops_t kLoopPlainOps = {pack_send_data_common, loop_get, nullptr, loop_unpack, nullptr, nullptr};
constexpr order_driver_ops_t kLoopFireOps = {loop_fire_send, loop_fire_get, nullptr, nullptr, nullptr, nullptr};
constexpr order_driver_model_t kLoopModels[] = {
    {LOOP_MODEL_MONITORED + 0, &kLoopMonitoredOps},  {LOOP_MODEL_MONITORED + 1, &kLoopMonitoredOps},
    {LOOP_MODEL_MONITORED + 2, &kLoopMonitoredOps},  {LOOP_MODEL_MONITORED + 3, &kLoopMonitoredOps},
    {LOOP_MODEL_MONITORED + 4, &kLoopMonitoredOps},  {LOOP_MODEL_MONITORED + 5, &kLoopMonitoredOps},
    {LOOP_MODEL_MONITORED + 6, &kLoopMonitoredOps},  {LOOP_MODEL_MONITORED + 7, &kLoopMonitoredOps},
    {LOOP_MODEL_MONITORED + 8, &kLoopMonitoredOps},  {LOOP_MODEL_MONITORED + 9, &kLoopMonitoredOps},
    {LOOP_MODEL_MONITORED + 10, &kLoopMonitoredOps}, {LOOP_MODEL_MONITORED + 11, &kLoopMonitoredOps},
    {LOOP_MODEL_PLAIN, &kLoopPlainOps},              {LOOP_MODEL_FIRE, &kLoopFireOps},
};
// The monitored rows are written out by hand, from +0 to +11. A change of LOOP_MONITORED_MODELS
// stops the build here until the rows and this number have been brought into line.
static_assert(LOOP_MONITORED_MODELS == 12, "one model entry per monitored loopback model");

}  // namespace

// A const at namespace scope is local to its file unless declared extern, and this descriptor is
// used from outside.
extern const order_driver_t order_driver_loopback = order_driver("loopback test device", kLoopModels);

bool order_loopback_enabled() { return test_hooks_enabled(); }

void order_loopback_install() { order_model_table_set_test_rows(match_pack_test_rows, match_pack_test_row_count); }

int32_t order_devices_start_init() {
  // Restored loopback devices need their rows before the restore.
  if (order_loopback_enabled()) {
    LOGI(LOG_DEVICE, "loopback device rows installed");
    order_loopback_install();
  }
  return deive_order_start_init();
}
