// Distributed AV system driver: not written yet. Its rows use the shared
// not-built functions (order_not_built.cpp): sends refuse every command (-3)
// and the unpack leaves any packet open.
#include "order/order_drivers.h"

namespace {

constexpr order_driver_ops_t kDistributedOps = {order_not_built_send, order_not_built_get, nullptr, order_not_built_unpack, nullptr, nullptr};
constexpr order_driver_model_t kDistributedSystemModels[] = {
    {0xF0050B, &kDistributedOps}, {0xF00504, &kDistributedOps}, {0xF0050C, &kDistributedOps},
    {0xF0050D, &kDistributedOps}, {0xF0050E, &kDistributedOps}, {0xF0050F, &kDistributedOps},
    {0xF00510, &kDistributedOps}, {0xF00511, &kDistributedOps}, {0xF00512, &kDistributedOps},
    {0xF00513, &kDistributedOps}, {0xF00514, &kDistributedOps}, {0xF00515, &kDistributedOps},
    {0xF00516, &kDistributedOps}, {0xF00517, &kDistributedOps}, {0xF00521, &kDistributedOps},
    {0xF00522, &kDistributedOps}, {0xF00523, &kDistributedOps}, {0xF00524, &kDistributedOps},
    {0xF00525, &kDistributedOps}, {0xF00526, &kDistributedOps}, {0xF0052E, &kDistributedOps},
};

}  // namespace

extern const order_driver_t order_driver_distributed_system = order_driver("distributed AV system", kDistributedSystemModels);
