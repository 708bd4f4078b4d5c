// Power sequencer driver: not written yet. Its rows use the shared
// not-built functions (order_not_built.cpp): sends refuse every command (-3)
// and the unpack leaves any packet open.
#include "order/order_drivers.h"

namespace {

constexpr order_driver_ops_t kPowerOps = {order_not_built_send, order_not_built_get, order_not_built_monitor, order_not_built_unpack, order_not_built_state, nullptr};
constexpr order_driver_model_t kPowerModels[] = {
    {0x7213, &kPowerOps},
};

}  // namespace

extern const order_driver_t order_driver_power = order_driver("power sequencer", kPowerModels);
