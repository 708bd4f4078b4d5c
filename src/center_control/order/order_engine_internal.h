// Shared between the engine's own files only.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "order/order.h"

// Wakes a loop without losing a notice that comes while it is busy.
struct order_waker_t {
  std::mutex m;
  std::condition_variable cv;
  uint64_t n_gen = 0;
  void notify() {
    {
      std::lock_guard<std::mutex> g(m);
      ++n_gen;
    }
    cv.notify_all();
  }
  uint64_t gen() {
    std::lock_guard<std::mutex> g(m);
    return n_gen;
  }
};

extern order_waker_t g_send_waker;
extern order_waker_t g_match_waker;
extern std::atomic<bool> g_order_loops_stop;

// Bound device by vi id (engine id -1), or end(); send lock held.
device_bind_iter_t order_find_bound_by_vi(const std::string& str_vi);
// Bound device by engine id, or end(); send lock held.
device_bind_iter_t order_find_bound_by_id(uint32_t n_device_id);
// Ends a packet for its waiting caller: marks it done under its wait mutex
// and wakes the caller. Send lock held.
void order_wake_waiter(send_pack_data_t& st_pack);
// Wakes every waiting caller (clock changes). Send lock held.
void order_wake_all_waiters();
void order_push_report(const std::string& str_text, uint32_t n_code);
order_sdk_send_fn_t order_sdk_sender();
