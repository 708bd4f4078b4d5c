// Multi-function card driver: not written yet. Its rows use the shared
// not-built functions (order_not_built.cpp): sends refuse every command (-3)
// and the unpack leaves any packet open.
#include "order/order_drivers.h"

namespace {

constexpr order_driver_ops_t kMultiOps = {order_not_built_send, order_not_built_get, order_not_built_monitor, order_not_built_unpack, order_not_built_state, nullptr};
constexpr order_driver_model_t kMultiModels[] = {
    {0x8101, &kMultiOps},
};

}  // namespace

extern const order_driver_t order_driver_multi = order_driver("multi-function card", kMultiModels);
