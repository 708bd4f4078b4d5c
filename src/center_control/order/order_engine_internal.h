// Shared between the engine's own files only.
#pragma once
#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "order/order.h"
#include "spin_lock.h"
#include "thread/lock_check.h"
#include "thread/waker.h"

// The loops sleep on these until their nearest deadline or a change. The
// send manager's own sender waits on g_send_waker, the senders beside it on
// g_send_lane_waker: woken when a packet can go while the manager's sender
// is busy with the SDK (g_send_lead_busy), not for every change.
extern thread_waker& g_send_waker;
extern thread_waker& g_send_lane_waker;
extern std::atomic<bool> g_send_lead_busy;
// A change that may let a packet go: wakes a free sender.
void order_send_notify();
extern thread_waker& g_match_waker;
// Woken by every change the monitor, probe and list loops wait for.
extern thread_waker& g_monitor_waker;
// A pause of the monitor, probe or list loops for state nobody signals yet
// (the unit's mode): up to n_ms, less when a change comes. False once the
// loops are stopped.
inline bool order_monitor_pause(uint32_t n_ms) {
  g_monitor_waker.wait_for(g_monitor_waker.gen(), n_ms);
  return !g_monitor_waker.stopped();
}
extern std::atomic<bool> g_order_loops_stop;

// The queue locks on the command path are taken with spin_lock: a hundred
// callers, the senders and the match manager take them for every command.
using queue_lock_guard = spin_lock_guard;

// Bound device by vi id (engine id -1), or end(); send lock held.
device_bind_iter_t order_find_bound_by_vi(const std::string& str_vi);
// Every insert into and erase from device_bind_list goes through these
// (send lock held), which keep the vi index: a command finds its device
// without a walk over every bound one. The append also wakes the senders
// and the monitor.
void order_bound_append(const device_bind_data_t& st);
void order_bound_erase(device_bind_iter_t it);
// Bound device by engine id, or end(); send lock held.
device_bind_iter_t order_find_bound_by_id(uint32_t n_device_id);
// Queued packets of one device (engine id), in queue order; null when it
// has none. Every insert into and erase from send_pack_list goes through
// send_pack_insert and order_send_pack_erase, which keep this index, so
// that a reply looks at its own device's packets and not at every queued
// command. Send lock held.
const std::vector<send_pack_iter_t>* order_queued_of(uint32_t n_device_id);
// With p_out the packet is moved there (to be freed once the lock is let go).
void order_send_pack_erase(send_pack_iter_t it, std::list<send_pack_data_t>* p_out = nullptr);
// Ends a packet for its waiting caller: marks it done under its wait mutex
// (send lock held); order_waiter_wake_sent then wakes the caller once the
// send lock is let go, so that no holder of it waits for the system call.
void order_wake_waiter(send_pack_data_t& st_pack);
void order_waiter_wake_sent(send_pack_iter_t it);
// Wakes every waiting caller (clock changes). Send lock held.
void order_wake_all_waiters();
// Forgets which devices have a request with the SDK (engine reset). Send
// lock held.
void order_send_lanes_reset();
// update_deivce_communication_channel_state in two halves: the change
// (send lock held) and its INFO line, which a caller holding the queue locks
// writes once it has released them.
int32_t order_channel_state_set(const std::string& str_vi_device_id, bool b_state);
void order_channel_state_log(const std::string& str_vi_device_id, bool b_state);
