// 8-channel relay module driver: not written yet. Its rows use the shared
// not-built functions (order_not_built.cpp): sends refuse every command (-3)
// and the unpack leaves any packet open.
#include "order/order_drivers.h"

namespace {

constexpr order_driver_ops_t kElc8Ops = {order_not_built_send, order_not_built_get, order_not_built_monitor, order_not_built_unpack, order_not_built_state, nullptr};
constexpr order_driver_model_t kRelayElc8Models[] = {
    {0xF0052A, &kElc8Ops},
};

}  // namespace

extern const order_driver_t order_driver_relay_elc8 = order_driver("8-channel relay module", kRelayElc8Models);
