// Audio processor driver: not written yet. Its rows use the shared
// not-built functions (order_not_built.cpp): sends refuse every command (-3)
// and the unpack leaves any packet open.
#include "order/order_drivers.h"

namespace {

constexpr order_driver_ops_t kAudioOps = {order_not_built_send, order_not_built_get, order_not_built_monitor, order_not_built_unpack, order_not_built_state, nullptr};
constexpr order_driver_model_t kAudioModels[] = {
    {0xF00204, &kAudioOps}, {0x180060, &kAudioOps}, {0x180061, &kAudioOps}, {0x180062, &kAudioOps},
    {0xF004F1, &kAudioOps}, {0xF004F2, &kAudioOps}, {0xF004F3, &kAudioOps}, {0xF004F4, &kAudioOps},
    {0xF004F5, &kAudioOps}, {0xF004F6, &kAudioOps}, {0xF004F7, &kAudioOps}, {0xF004F8, &kAudioOps},
    {0xF004F9, &kAudioOps}, {0xF004FA, &kAudioOps}, {0xF004FB, &kAudioOps}, {0xF004FC, &kAudioOps},
    {0xF004FD, &kAudioOps},
};

}  // namespace

extern const order_driver_t order_driver_audio = order_driver("audio processor", kAudioModels);
