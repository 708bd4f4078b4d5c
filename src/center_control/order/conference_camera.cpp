// Conference camera driver: not written yet. Its rows use the shared
// not-built functions (order_not_built.cpp): sends refuse every command (-3)
// and the unpack leaves any packet open.
#include "order/order_drivers.h"

namespace {

constexpr order_driver_ops_t kCameraOps = {order_not_built_send, order_not_built_get, nullptr, nullptr, nullptr, nullptr};
constexpr order_driver_model_t kConferenceCameraModels[] = {
    {0xF00505, &kCameraOps}, {0xF00506, &kCameraOps}, {0xF00507, &kCameraOps}, {0xF00508, &kCameraOps},
    {0xF00509, &kCameraOps}, {0xF0050A, &kCameraOps},
};

}  // namespace

extern const order_driver_t order_driver_conference_camera = order_driver("conference camera", kConferenceCameraModels);
