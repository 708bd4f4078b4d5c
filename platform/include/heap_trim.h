// Handing freed heap memory back to the system (coalesced_call.h). Every
// place that frees a large tree (JSON replies, frames) calls heap_trim()
// instead of trimming itself: the calls are coalesced and the trim runs on
// a thread of its own at most once per HEAP_TRIM_INTERVAL_MS, so a request
// never walks the arenas and memory freed before a call is back within
// about that long.
#pragma once

#define HEAP_TRIM_INTERVAL_MS 50

// Asks for a trim. Costs one atomic exchange while a trim is already due.
void heap_trim();

// Trims now, on the calling thread, and returns once it is done (tests and
// benchmarks that read resident memory).
void heap_trim_now();

// Number of trims run so far (by the trim thread and heap_trim_now).
unsigned long heap_trim_count();
