// Multimedia player driver: not written yet. Its rows use the shared
// not-built functions (order_not_built.cpp): sends refuse every command (-3)
// and the unpack leaves any packet open.
#include "order/order_drivers.h"

namespace {

constexpr order_driver_ops_t kMultimediaOps = {order_not_built_send, order_not_built_get, nullptr, order_not_built_unpack, nullptr, nullptr};
constexpr order_driver_model_t kMultimediaPlayerModels[] = {
    {0xF0051D, &kMultimediaOps}, {0xF0051E, &kMultimediaOps}, {0xF0051F, &kMultimediaOps},
    {0xF00520, &kMultimediaOps},
};

}  // namespace

extern const order_driver_t order_driver_multimedia_player = order_driver("multimedia player", kMultimediaPlayerModels);
