#include "mac/mac_connect.h"

#include "sdk_log.h"

// The responder ends as it does when its raw socket cannot be opened: the
// search service is not part of this build yet.
void* Mac_Connect_task(void* p_arg) {
  LOGE(LOG_DEVICE, "mac connect: search responder not available");
  return nullptr;
}
