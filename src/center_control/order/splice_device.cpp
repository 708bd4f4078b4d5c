// Video splicer driver: not written yet. Its rows use the shared
// not-built functions (order_not_built.cpp): sends refuse every command (-3)
// and the unpack leaves any packet open.
#include "order/order_drivers.h"

namespace {

constexpr order_driver_model_t kSpliceModels[] = {
    {0x720D, &order_ops_not_built}, {0x750B, &order_ops_not_built}, {0x750A, &order_ops_not_built},
    {0x750E, &order_ops_not_built}, {0x751E, &order_ops_not_built}, {0x751F, &order_ops_not_built},
    {0x7520, &order_ops_not_built}, {0x7513, &order_ops_not_built}, {0x750F, &order_ops_not_built},
    {0x7511, &order_ops_not_built}, {0x7512, &order_ops_not_built}, {0x7521, &order_ops_not_built},
    {0x7522, &order_ops_not_built}, {0x751C, &order_ops_not_built}, {0x751D, &order_ops_not_built},
    {0x7530, &order_ops_not_built}, {0x752A, &order_ops_not_built}, {0x7519, &order_ops_not_built},
    {0x751A, &order_ops_not_built}, {0x751B, &order_ops_not_built},
};

}  // namespace

extern const order_driver_t order_driver_splice = order_driver("video splicer", kSpliceModels);
