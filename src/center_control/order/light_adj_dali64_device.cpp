// DALI lighting gateway driver: not written yet. Its rows use the shared
// not-built functions (order_not_built.cpp): sends refuse every command (-3)
// and the unpack leaves any packet open.
#include "order/order_drivers.h"

namespace {

constexpr order_driver_ops_t kLightAdjOps = {order_not_built_send, order_not_built_get, nullptr, order_not_built_unpack, nullptr, nullptr};
constexpr order_driver_model_t kLightadjModels[] = {
    {0xF0052D, &kLightAdjOps},
};

}  // namespace

extern const order_driver_t order_driver_lightadj = order_driver("DALI lighting gateway", kLightadjModels);
