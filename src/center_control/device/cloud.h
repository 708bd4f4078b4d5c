// Cloud: the process-wide cloud-link object.
#pragma once
#include <atomic>
#include <cstdint>

#define CLOUD_CONF_PATH "/userdata/iot/cloud_conf_file.json"
#define CLOUD_CONF_BAK_PATH "/userdata/iot/cloud_conf_file.json.bak"

#include "control_module.h"

class Cloud : public Control_Module {
 public:
  static Cloud* get_instance();

  // Start-up: fills the cloud record from the stored settings; 0, or -1
  // when the settings file or an object in it is missing.
  static int32_t could_get_device_info();
  // Start-up of the cloud link; 0.
  static int32_t deivce_cloud_init();

  uint8_t n_ws_type = 0;  // 1 when the cloud link runs over TLS
  // 1 while the cloud link is up; reports go to the cloud only then.
  std::atomic<uint8_t> n_communication_flag{0};

 private:
  Cloud() = default;
};
