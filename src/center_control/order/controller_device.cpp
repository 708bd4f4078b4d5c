// LED display controller driver: not written yet. Its rows use the shared
// not-built functions (order_not_built.cpp): sends refuse every command (-3)
// and the unpack leaves any packet open.
#include "order/order_drivers.h"

namespace {

constexpr order_driver_ops_t kControllerOps = {order_not_built_send, order_not_built_get, order_not_built_monitor, order_not_built_unpack, order_not_built_state, nullptr};
constexpr order_driver_model_t kControllerModels[] = {
    {0x6124, &kControllerOps}, {0x6126, &kControllerOps}, {0x6207, &kControllerOps},
    {0x620F, &kControllerOps}, {0x640F, &kControllerOps}, {0x6208, &kControllerOps},
    {0x6214, &kControllerOps}, {0x6212, &kControllerOps},
};

}  // namespace

extern const order_driver_t order_driver_controller = order_driver("LED display controller", kControllerModels);
