#include "device/cloud.h"

Cloud* Cloud::get_instance() {
  static Cloud s_cloud;
  return &s_cloud;
}
