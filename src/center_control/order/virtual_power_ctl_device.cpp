// PC power control driver: not written yet. Its rows use the shared
// not-built functions (order_not_built.cpp): sends refuse every command (-3)
// and the unpack leaves any packet open.
#include "order/order_drivers.h"

namespace {

constexpr order_driver_ops_t kVirtualPowerOps = {order_not_built_send, nullptr, order_not_built_monitor, nullptr, nullptr, order_not_built_parse};
constexpr order_driver_model_t kVirtualPowerModels[] = {
    {0xF004ED, &kVirtualPowerOps},
};

}  // namespace

extern const order_driver_t order_driver_virtual_power = order_driver("PC power control", kVirtualPowerModels);
