// Media player driver: not written yet. Its rows use the shared
// not-built functions (order_not_built.cpp): sends refuse every command (-3)
// and the unpack leaves any packet open.
#include "order/order_drivers.h"

namespace {

constexpr order_driver_ops_t kMediaOps = {order_not_built_send, order_not_built_get, nullptr, order_not_built_unpack, nullptr, nullptr};
constexpr order_driver_ops_t kMediaHttpsOps = {order_not_built_send, order_not_built_get, nullptr, nullptr, nullptr, nullptr};
constexpr order_driver_model_t kMediaModels[] = {
    {0xF00200, &kMediaOps}, {0xF00201, &kMediaOps}, {0xF00202, &kMediaOps}, {0xF00208, &kMediaOps},
    {0xF00209, &kMediaOps}, {0xF0020A, &kMediaOps}, {0xF0020B, &kMediaOps}, {0xF00206, &kMediaOps},
    {0xF00205, &kMediaOps}, {0xF00207, &kMediaOps}, {0xF00203, &kMediaHttpsOps},
};

}  // namespace

extern const order_driver_t order_driver_media = order_driver("media player", kMediaModels);
