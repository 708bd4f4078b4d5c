// Order-device engine: bound external devices, their send and receive
// queues and the rule loops.
#pragma once
#include <cstdint>

// Start of the engine at device start-up; always 0.
int32_t pack_match_init();
