// The service's timer: one thread runs each job once its delay has passed
// (CLOCK_MONOTONIC), sleeping on a waker until the nearest deadline or a
// new job. Jobs should only hand work on (to the pool); a long job holds up
// the others.
#pragma once
#include <cstdint>
#include <functional>

// Runs fn on the timer thread after n_delay_ms.
void service_timer_add(uint32_t n_delay_ms, std::function<void()> fn);
