// Presence sensor driver: not written yet. Its rows use the shared
// not-built functions (order_not_built.cpp): sends refuse every command (-3)
// and the unpack leaves any packet open.
#include "order/order_drivers.h"

namespace {

constexpr order_driver_ops_t kHbs1Ops = {nullptr, nullptr, order_not_built_monitor, order_not_built_unpack, nullptr, nullptr};
constexpr order_driver_model_t kHumanHbs1Models[] = {
    {0xF0052B, &kHbs1Ops}, {0xF0052C, &kHbs1Ops},
};

}  // namespace

extern const order_driver_t order_driver_human_hbs1 = order_driver("presence sensor", kHumanHbs1Models);
