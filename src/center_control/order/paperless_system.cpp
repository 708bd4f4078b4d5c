// Paperless presentation system driver: not written yet. Its rows use the shared
// not-built functions (order_not_built.cpp): sends refuse every command (-3)
// and the unpack leaves any packet open.
#include "order/order_drivers.h"

namespace {

constexpr order_driver_ops_t kPaperlessOps = {order_not_built_send, order_not_built_get, nullptr, nullptr, nullptr, nullptr};
constexpr order_driver_model_t kPaperlessSystemModels[] = {
    {0xF00518, &kPaperlessOps}, {0xF00519, &kPaperlessOps}, {0xF0051A, &kPaperlessOps},
    {0xF0051B, &kPaperlessOps}, {0xF0051C, &kPaperlessOps},
};

}  // namespace

extern const order_driver_t order_driver_paperless_system = order_driver("paperless presentation system", kPaperlessSystemModels);
