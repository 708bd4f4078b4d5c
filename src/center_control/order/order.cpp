#include "order/order.h"

// Nothing is bound and no rule is stored until the engine is in the
// service: there is no loop to start.
int32_t pack_match_init() { return 0; }
