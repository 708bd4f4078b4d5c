// Video matrix driver: not written yet. Its rows use the shared
// not-built functions (order_not_built.cpp): sends refuse every command (-3)
// and the unpack leaves any packet open.
#include "order/order_drivers.h"

namespace {

constexpr order_driver_ops_t kVideoMatrixOps = {order_not_built_send, order_not_built_get, nullptr, nullptr, nullptr, nullptr};
constexpr order_driver_model_t kVideoMatrixModels[] = {
    {0xF004EE, &kVideoMatrixOps}, {0xF004EF, &kVideoMatrixOps}, {0xF004F0, &kVideoMatrixOps},
};

}  // namespace

extern const order_driver_t order_driver_video_matrix = order_driver("video matrix", kVideoMatrixModels);
