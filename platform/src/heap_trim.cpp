#include "heap_trim.h"

#include <malloc.h>

#include <cstdlib>

#include "coalesced_call.h"

namespace {

// Forty threads with an arena each make every trim walk forty heaps and
// leave memory scattered over them; a few arenas serve this load as well.
constexpr int HEAP_ARENA_MAX = 4;

coalesced_call& trimmer() {
  // Never destroyed: its thread and late callers outlive static destruction.
  static coalesced_call* p = new coalesced_call([] { malloc_trim(0); }, HEAP_TRIM_INTERVAL_MS);
  return *p;
}

// The C library sets its own heap up on first use, and its malloc_trim does
// that without a lock: with the sanitizers' allocator in place nothing else
// uses that heap first, so two threads trimming at once could walk it half
// made. Done here, before main and any thread. An operator's own
// MALLOC_ARENA_MAX is left as it is.
__attribute__((constructor)) void heap_ready() {
  if (getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, HEAP_ARENA_MAX);
  malloc_trim(0);
}

}  // namespace

void heap_trim() { trimmer().request(); }

void heap_trim_now() { trimmer().run_now(); }

unsigned long heap_trim_count() { return trimmer().count(); }
