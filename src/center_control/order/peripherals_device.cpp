// Relay module and dimming module drivers: not written yet. Their rows use the shared
// not-built functions (order_not_built.cpp): sends refuse every command (-3)
// and the unpack leaves any packet open.
#include "order/order_drivers.h"

namespace {

constexpr order_driver_ops_t kPeripheralOps = {order_not_built_send, order_not_built_get, nullptr, order_not_built_unpack, nullptr, nullptr};
constexpr order_driver_model_t kRelayModuleModels[] = {
    {0xF004FF, &kPeripheralOps}, {0xF00500, &kPeripheralOps}, {0xF00501, &kPeripheralOps},
};
constexpr order_driver_model_t kDimmingModuleModels[] = {
    {0xF00502, &kPeripheralOps}, {0xF00503, &kPeripheralOps},
};

}  // namespace

extern const order_driver_t order_driver_relay_module = order_driver("relay module", kRelayModuleModels);
extern const order_driver_t order_driver_dimming_module = order_driver("dimming module", kDimmingModuleModels);
