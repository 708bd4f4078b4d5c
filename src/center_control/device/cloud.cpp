#include "device/cloud.h"

#include <malloc.h>

#include "mio_json.h"
#include "sdk_log.h"

Cloud* Cloud::get_instance() {
  static Cloud s_cloud;
  return &s_cloud;
}

int32_t Cloud::could_get_device_info() {
  // The settings hold the cloud password: read as a private file, never logged.
  cJSON* p_json = get_instance()->read_data_from_json(CLOUD_CONF_PATH, CLOUD_CONF_BAK_PATH, nullptr,
                                                      JSON_FILE_MODE_PRIVATE, json_shape_object);
  if (!p_json) {
    LOGE(LOG_DEVICE, "cloud conf file not found");
    return -1;
  }
  cJSON_Delete(p_json);
  malloc_trim(0);
  return 0;
}

// The cloud client is not part of this build yet: no bind query, no
// connection, no login task.
int32_t Cloud::deivce_cloud_init() { return 0; }
