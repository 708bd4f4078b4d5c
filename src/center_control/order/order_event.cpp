// ORDER events: an event list's device command, sent through the engine and
// waited for.
#include <cjson/cJSON.h>

#include "mio_json.h"
#include "order/order.h"
#include "sdk_log.h"

// Takes ownership of p_array: the not-an-array path and the normal end both delete it, so the
// caller must not touch it after a non-null call. At most one command goes out per call. Items
// with a field of the wrong type are skipped, and the first item that passes the checks is sent
// and ends the loop. An empty array sends nothing and returns 0.
int32_t order_device_do_event(cJSON* p_array) {
  LOGI(LOG_DEVICE, "start");
  if (!p_array) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
    return ORDER_ERR_NO_MEMORY;
  }
  if (!mio_json_isarray(p_array)) {
    LOGE(LOG_DEVICE, "p_in_data not cJSON_Array");
    cJSON_Delete(p_array);
    return ORDER_ERR_NOT_ARRAY;
  }
  int32_t n_ret = 0;
  int n_num = mio_json_getarraysize(p_array);
  LOGI(LOG_DEVICE, "n_item_num = %d", n_num);
  for (int i = 0; i < n_num; ++i) {
    send_pack_data_t st_pack;
    cJSON* p_item = mio_json_getarrayitem(p_array, i);
    cJSON* p_dev = mio_json_getobjectitem(p_item, "deviceId");
    cJSON* p_seq = mio_json_getobjectitem(p_item, "seqId");
    cJSON* p_info = mio_json_getobjectitem(p_item, "cmdInfo");
    cJSON* p_type = mio_json_getobjectitem(p_info, "cmdType");
    cJSON* p_id = mio_json_getobjectitem(p_info, "cmdId");
    cJSON* p_params = mio_json_getobjectitem(p_info, "reqParaList");
    // A missing member ends the loop with an error, whereas a member of the wrong type below only
    // moves on to the next item. reqParaList just has to be present; its type is not looked at
    // here.
    if (!p_item || !p_dev || !p_seq || !p_info || !p_type || !p_id || !p_params) {
      n_ret = ORDER_ERR_NO_MEMORY;
      LOGE(LOG_DEVICE, "error code %d", n_ret);
      break;
    }
    if (!mio_json_isstring(p_dev)) {
      LOGE(LOG_DEVICE, "p_dev_id not cJSON_String");
      n_ret = -1;
      continue;
    }
    if (!mio_json_isstring(p_seq)) {
      LOGE(LOG_DEVICE, "p_seqId not cJSON_String");
      n_ret = -1;
      continue;
    }
    if (!mio_json_isnumber(p_type)) {
      LOGE(LOG_DEVICE, "p_cmd_type not cJSON_Number");
      n_ret = -1;
      continue;
    }
    if (!mio_json_isnumber(p_id)) {
      LOGE(LOG_DEVICE, "p_cmd_id not cJSON_Number");
      n_ret = -1;
      continue;
    }
    st_pack.str_vi_device_id = p_dev->valuestring;
    st_pack.str_seqId = p_seq->valuestring;
    st_pack.n_cmd_type = static_cast<uint32_t>(p_type->valueint);
    st_pack.n_cmd_id = static_cast<uint32_t>(p_id->valueint);
    st_pack.n_timeout_ms = 1000;
    st_pack.n_sync_flag = 1;
    st_pack.n_ack_state = 1;
    st_pack.n_device_id = 0xFFFFFFFFu;
    st_pack.n_order_id = 0;
    // p_params still belongs to p_array, which is why the array is deleted only after this call.
    n_ret = order_send_data(&st_pack, p_params);
    // Answered, but with a failure: that is no success either.
    if (n_ret == 0 && (st_pack.e_result == PACK_MATCH_ERROR || st_pack.e_result == PACK_MATCH_TIMEOUT)) n_ret = -static_cast<int32_t>(st_pack.e_result);
    // The caller gets only the return code, so an answer left in the packet is freed here.
    if (st_pack.p_result_data) cJSON_Delete(st_pack.p_result_data);
    break;
  }
  cJSON_Delete(p_array);
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}
