// Send manager, match manager, result reports and the synchronous wait.
#include <cjson/cJSON.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "kpx_central_ctrl.pb.h"
#include "order/order.h"
#include "order/order_engine_internal.h"
#include "sdk_log.h"
#include "thread/lock_check.h"
#include "unix/sdk_codes.h"
#include "unix/unix_socket.h"

namespace {

constexpr uint64_t NO_WAKE = std::numeric_limits<uint64_t>::max();
// Longest sleep of a loop before it looks at the clock again; only matters
// for an injected clock, real deadlines wake the loops themselves.
constexpr uint64_t LOOP_WAIT_CAP_MS = 1000;
constexpr uint32_t SDK_REPLY_LEN = 65535;
// Senders of the send manager: one per request channel of the SDK link, so
// that requests to different devices overlap there.
constexpr int SEND_LANES = UNIX_EVENT_CHANNEL_2 - UNIX_EVENT_CHANNEL + 1;

// Devices (vi ids) whose request is with the SDK right now. Their further
// packets wait until it returns, so a device's packets reach the SDK in
// queue order whichever sender takes them. Send lock; at most SEND_LANES.
std::vector<std::string> g_vi_at_sdk;

// When the match manager next has to walk the queue for packets nobody
// waits for (sent without an answer, or asynchronous ones whose deadline
// comes): only a sender's pick makes such a packet. Send lock.
bool g_sweep_now = false;
uint64_t g_sweep_due_ms = std::numeric_limits<uint64_t>::max();

bool sync_ack(const send_pack_data_t& st);

void sweep_mark(const send_pack_data_t& st) {
  if (sync_ack(st)) return;
  if (st.n_ack_state == 0)
    g_sweep_now = true;
  else
    g_sweep_due_ms = std::min(g_sweep_due_ms, st.n_pack_enqueue_time + st.n_timeout_ms);
}

bool at_sdk(const std::string& str_vi) {
  return std::find(g_vi_at_sdk.begin(), g_vi_at_sdk.end(), str_vi) != g_vi_at_sdk.end();
}

bool sync_ack(const send_pack_data_t& st) { return st.n_sync_flag == 1 && st.n_ack_state == 1; }

void free_json(cJSON** pp) {
  if (*pp) {
    cJSON_Delete(*pp);
    *pp = nullptr;
  }
}

// Sleeps until the waker moves past n_gen, the wake time passes or the
// loops are stopped.
void loop_wait(thread_waker& w, uint64_t n_gen, uint64_t n_wake_ms) {
  if (g_order_loops_stop.load()) return;
  uint64_t n_wait = LOOP_WAIT_CAP_MS;
  if (n_wake_ms != NO_WAKE) {
    uint64_t n_now = order_now_ms();
    n_wait = order_time_passed(n_wake_ms, n_now) ? 0 : std::min<uint64_t>(n_wake_ms - n_now + 1, n_wait);
  }
  if (n_wait == 0) return;
  w.wait_for(n_gen, n_wait);
}

// Next packet the send manager may hand out, with the wake time of packets
// held back by a device pause. Send lock held.
struct send_pick_t {
  bool b_found = false;
  send_pack_data_t st_copy;
  uint64_t n_wake_ms = NO_WAKE;
  int32_t n_given_up = 0;
  bool b_more = false;  // another packet could go at once as well
};

// Whether the device's next packet may go now, and (when it is held back by
// a device pause) the time it may. Send lock held.
bool device_may_send(const device_bind_data_t& st_dev, uint64_t n_now, uint64_t* p_wake) {
  if (!st_dev.b_communication_channel_state) return false;
  if (st_dev.n_send_not_before_ms && static_cast<int64_t>(n_now - st_dev.n_send_not_before_ms) < 0) {
    *p_wake = std::min(*p_wake, st_dev.n_send_not_before_ms);
    return false;
  }
  return true;
}

send_pick_t pick_next_packet() {
  assert_held(g_send_pack_operation_lock);
  send_pick_t r;
  const uint64_t n_now = order_now_ms();
  for (send_pack_data_t& st : send_pack_list) {
    if (st.b_send_state) continue;
    if (at_sdk(st.str_vi_device_id)) continue;
    device_bind_iter_t it_dev = order_find_bound_by_vi(st.str_vi_device_id);
    if (it_dev == device_bind_list.end()) {
      LOGE(LOG_DEVICE, "ERROR get_deivce_communication_channel_state");
      // Never sent; ends like a sent packet that got no answer.
      st.b_send_state = true;
      sweep_mark(st);
      ++r.n_given_up;
      continue;
    }
    if (!device_may_send(*it_dev, n_now, &r.n_wake_ms)) continue;
    if (r.b_found) {
      // Another device's packet can go too: a free sender takes it.
      r.b_more = true;
      break;
    }
    st.b_send_state = true;
    sweep_mark(st);
    // The channel is taken before the request goes out: the device's answer
    // may be matched (and the channel freed) before the SDK's reply returns.
    if (st.n_ack_state == 1) it_dev->b_communication_channel_state = false;
    g_vi_at_sdk.push_back(st.str_vi_device_id);
    r.b_found = true;
    r.st_copy = st;
    r.st_copy.p_param = nullptr;
    r.st_copy.p_result_data = nullptr;
    if (static_cast<int>(g_vi_at_sdk.size()) >= SEND_LANES) break;  // nobody left to take another
  }
  return r;
}

}  // namespace

// ---- send manager ----

void order_send_lanes_reset() {
  assert_held(g_send_pack_operation_lock);
  g_vi_at_sdk.clear();
  g_sweep_now = false;
  g_sweep_due_ms = NO_WAKE;
}

int32_t pack_send_to_sdk(const send_pack_data_t* p_pack) {
  LOGI(LOG_DEVICE, "start");
  int32_t n_ret = 0;
  // The reply is not examined: one buffer per sending thread, never cleared.
  thread_local std::unique_ptr<int8_t[]> t_reply(new int8_t[SDK_REPLY_LEN]);
  int8_t* p_reply = t_reply.get();
  std::string str_out;
  switch (p_pack->e_type) {
    case PACK_UART_485:
    case PACK_UART_232:
    case PACK_UART_422: {
      ApiUartDataPb st_msg;
      st_msg.mutable_interface()->set_slot(p_pack->n_slot);
      st_msg.mutable_interface()->set_connector(p_pack->n_connctor);
      st_msg.set_data(p_pack->str_data_buf);
      st_msg.SerializeToString(&str_out);
      n_ret = order_sdk_sender()(reinterpret_cast<const int8_t*>(str_out.data()), static_cast<uint32_t>(str_out.size()),
                                 SOCKET_UART_SEND, p_reply);
      LOGD(LOG_DEVICE, "n_sdk_ret:%d\n", n_ret);
      break;
    }
    case PACK_NET_TCP:
    case PACK_NET_UDP: {
      ApiDeviceCtrlPb st_msg;
      st_msg.set_deviceid(p_pack->n_device_id);
      st_msg.set_data(p_pack->str_data_buf);
      st_msg.SerializeToString(&str_out);
      n_ret = order_sdk_sender()(reinterpret_cast<const int8_t*>(str_out.data()), static_cast<uint32_t>(str_out.size()),
                                 SOCKET_NET_DEVICE_CTRL, p_reply);
      LOGD(LOG_DEVICE, "n_sdk_ret:%d", n_ret);
      break;
    }
    default:
      LOGE(LOG_DEVICE, "p_pack_data->e_type ERRPR %d", static_cast<int>(p_pack->e_type));
      n_ret = ORDER_ERR_NOT_FOUND;
      break;
  }
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

namespace {

// One pass of a sender: sends until no packet can go; *p_wake gets the
// time a held-back packet may go. The lead is the manager's own sender.
int32_t send_pass(bool b_lead, uint64_t* p_wake) {
  int32_t n_sent = 0;
  *p_wake = NO_WAKE;
  // The packet this sender last handed to the SDK: its device is let go
  // under the same lock as the next pick.
  bool b_prev = false;
  send_pack_data_t st_prev;
  int32_t n_prev_ret = 0;
  for (;;) {
    send_pick_t st_pick;
    bool b_prev_channel_freed = false;
    {
      queue_lock_guard g(g_send_pack_operation_lock);
      if (b_prev) {
        if (b_lead) g_send_lead_busy.store(false);
        auto it_out = std::find(g_vi_at_sdk.begin(), g_vi_at_sdk.end(), st_prev.str_vi_device_id);
        if (it_out != g_vi_at_sdk.end()) g_vi_at_sdk.erase(it_out);  // gone after an engine reset
        // Left open; it ends by its deadline, with the channel free.
        if (n_prev_ret < 0 && st_prev.n_ack_state == 1) {
          if (order_channel_state_set(st_prev.str_vi_device_id, true) == 0)
            b_prev_channel_freed = true;
          else
            LOGE(LOG_DEVICE, "ERROR get_deivce_communication_channel_state");
        }
      }
      st_pick = pick_next_packet();
      if (!st_pick.b_found) *p_wake = st_pick.n_wake_ms;
      // Set under the lock: a packet queued after this pick sees it and
      // wakes the other senders.
      if (b_lead && st_pick.b_found) g_send_lead_busy.store(true);
    }
    if (b_prev) {
      if (b_prev_channel_freed) order_channel_state_log(st_prev.str_vi_device_id, true);
      // The match manager has work from a send only for packets nobody
      // waits for (to sweep, or whose deadline it keeps); a waited-for one
      // reaches it through its answer.
      if (!sync_ack(st_prev) || n_prev_ret < 0 || st_pick.n_given_up) g_match_waker.notify();
    } else if (st_pick.n_given_up) {
      g_match_waker.notify();
    }
    if (!st_pick.b_found) break;
    if (st_pick.b_more) {
      // Whichever sender is free takes it, the manager's own among them.
      g_send_lane_waker.notify();
      if (!b_lead) g_send_waker.notify();
    }
    // Sent without the send lock: the report thread takes it in the reply
    // intake, and the other senders go on with other devices meanwhile.
    const send_pack_data_t& st = st_pick.st_copy;
    LOGI(LOG_DEVICE, "send n_ack_state:%d deviceId:%s packId:%d", st.n_ack_state, st.str_vi_device_id.c_str(),
         static_cast<int>(st.n_pack_id));
    n_prev_ret = pack_send_to_sdk(&st);
    ++n_sent;
    if (n_prev_ret < 0)
      LOGE(LOG_DEVICE, "ERROR pack_send_to_sdk deviceId:%s packId:%d", st.str_vi_device_id.c_str(),
           static_cast<int>(st.n_pack_id));
    // The device's next packet is this sender's next pick, unless another
    // comes first; then that pick wakes a free sender for it.
    st_prev = std::move(st_pick.st_copy);
    b_prev = true;
  }
  return n_sent;
}

void send_loop(bool b_lead) {
  thread_waker& w = b_lead ? g_send_waker : g_send_lane_waker;
  while (!g_order_loops_stop.load()) {
    uint64_t n_gen = w.gen();
    uint64_t n_wake = NO_WAKE;
    send_pass(b_lead, &n_wake);
    loop_wait(w, n_gen, n_wake);
  }
}

}  // namespace

int32_t send_pack_manager_pass() {
  uint64_t n_wake = 0;
  return send_pass(true, &n_wake);
}

void send_pack_manager_process() {
  LOGI(LOG_DEVICE, "start");
  // This task is one sender; the others run on threads of their own for
  // as long as it runs.
  std::vector<std::thread> arr_lanes;
  for (int i = 1; i < SEND_LANES; ++i) arr_lanes.emplace_back(send_loop, false);
  send_loop(true);
  for (std::thread& t : arr_lanes) t.join();
}

// ---- match manager ----

void order_wake_waiter(send_pack_data_t& st) {
  assert_held(g_send_pack_operation_lock);
  if (!st.st_wait_lock || !st.st_wait_signal) return;
  __atomic_store_n(&st.n_wake_pending, 1, __ATOMIC_RELAXED);
  pthread_mutex_lock(st.st_wait_lock);
  st.n_wait_done = 1;
  pthread_mutex_unlock(st.st_wait_lock);
}

void order_waiter_wake_sent(send_pack_iter_t it) {
  // Woken with its mutex free, so that it does not wake only to wait for
  // it. The packet and its wait objects stay until n_wake_pending is 0;
  // after that store this thread touches neither.
  pthread_cond_broadcast(it->st_wait_signal);
  __atomic_store_n(&it->n_wake_pending, 0, __ATOMIC_RELEASE);
}

void order_wake_all_waiters() {
  assert_held(g_send_pack_operation_lock);
  for (send_pack_data_t& st : send_pack_list) {
    if (!st.st_wait_lock || !st.st_wait_signal) continue;
    pthread_mutex_lock(st.st_wait_lock);
    pthread_cond_broadcast(st.st_wait_signal);
    pthread_mutex_unlock(st.st_wait_lock);
  }
}

int32_t pack_result_report_process(send_pack_iter_t it, std::vector<std::string>* p_out) {
  LOGI(LOG_DEVICE, "wait deviceId:%d device_model_id:%d packId:%d timeout_len:%dms", static_cast<int>(it->n_device_id),
       static_cast<int>(it->n_device_model_id), static_cast<int>(it->n_pack_id), static_cast<int>(it->n_timeout_ms));
  const bool b_ok = it->e_result == PACK_MATCH_SUCCEES;
  cJSON* p_report = cJSON_CreateObject();
  cJSON* p_info = p_report ? cJSON_CreateObject() : nullptr;
  if (!p_report || !p_info) {
    LOGE(LOG_DEVICE, "json create err");
    cJSON_Delete(p_report);
    free_json(&it->p_param);
    free_json(&it->p_result_data);
    return 0;
  }
  cJSON_AddNumberToObject(p_report, "orderId", it->n_order_id);
  cJSON_AddNumberToObject(p_report, "code", b_ok ? 0 : -5);
  cJSON_AddStringToObject(p_report, "deviceId", it->str_vi_device_id.c_str());
  cJSON_AddNumberToObject(p_report, "cmdResult", -static_cast<int>(it->e_result));
  cJSON_AddStringToObject(p_report, "seqId", it->str_seqId.c_str());
  cJSON_AddNumberToObject(p_info, "cmdType", it->n_cmd_type);
  cJSON_AddNumberToObject(p_info, "cmdId", it->n_cmd_id);
  if (it->p_param) {
    cJSON_AddItemToObject(p_info, "reqParaList", it->p_param);
    it->p_param = nullptr;
  }
  if (b_ok && it->p_result_data) {
    cJSON_AddItemToObject(p_info, "respParaList", it->p_result_data);
    it->p_result_data = nullptr;
  }
  free_json(&it->p_result_data);
  cJSON_AddItemToObject(p_report, "cmdInfo", p_info);
  char* p_text = cJSON_PrintUnformatted(p_report);
  cJSON_Delete(p_report);
  if (p_text) {
    LOGD(LOG_DEVICE, "report: \n%s", p_text);
    if (p_out)
      p_out->emplace_back(p_text);
    else
      order_push_report(p_text, ORDER_REPORT_CMD_RESULT);
    cJSON_free(p_text);
  }
  return 0;
}

namespace {

bool is_tigger_model(uint32_t n_model) {
  return std::find(std::begin(arr_match_tigger_device), std::end(arr_match_tigger_device), n_model) !=
         std::end(arr_match_tigger_device);
}

// The lines of an ended packet, written once the queue locks are released:
// a line written under them keeps every sender, waiting caller and the
// reply intake behind the log's own lock. A waited-for packet's lines are
// written by its caller as it wakes, not by the match manager that every
// command passes through.
struct ended_line_t {
  std::string str_vi;
  uint32_t n_model = 0;
  uint32_t n_pack_id = 0;
  int32_t n_result = 0;
  uint8_t n_sync = 0;
  uint8_t n_ack = 0;
  bool b_channel_freed = false;
};

ended_line_t ended_line_of(const send_pack_data_t& st) {
  ended_line_t e;
  e.str_vi = st.str_vi_device_id;
  e.n_model = st.n_device_model_id;
  e.n_pack_id = st.n_pack_id;
  e.n_result = static_cast<int32_t>(st.e_result);
  e.n_sync = st.n_sync_flag;
  e.n_ack = st.n_ack_state;
  e.b_channel_freed = st.b_end_channel_freed;
  return e;
}

void log_ended(const std::vector<ended_line_t>& arr) {
  for (const ended_line_t& e : arr) {
    LOGI(LOG_DEVICE, "pack match ok deviceId:%s device_model_id:%d packId:%d result:%d n_sync_flag:%d n_ack_state:%d",
         e.str_vi.c_str(), static_cast<int>(e.n_model), static_cast<int>(e.n_pack_id), static_cast<int>(e.n_result),
         e.n_sync, e.n_ack);
    LOGI(LOG_DEVICE, "communication channel state update");
    if (e.b_channel_freed) order_channel_state_log(e.str_vi, true);
  }
}

// Waiting callers whose packet this thread ended under the send lock, to
// be woken once it is let go (order_waiter_wake_sent).
thread_local std::vector<send_pack_iter_t> t_wakes;

void send_wakes() {
  for (send_pack_iter_t it : t_wakes) order_waiter_wake_sent(it);
  t_wakes.clear();
}

// Ends a decided packet. Send lock held. True when it was erased.
bool end_packet(send_pack_iter_t it, std::vector<std::string>* p_reports, std::vector<ended_line_t>* p_lines) {
  assert_held(g_send_pack_operation_lock);
  ended_line_t st_line = ended_line_of(*it);
  st_line.b_channel_freed = order_channel_state_set(it->str_vi_device_id, true) == 0;
  if (sync_ack(*it)) {
    it->b_end_channel_freed = st_line.b_channel_freed;
    order_wake_waiter(*it);
    if (it->st_wait_lock && it->st_wait_signal) t_wakes.push_back(it);
    return false;
  }
  p_lines->push_back(std::move(st_line));
  pack_result_report_process(it, p_reports);
  order_send_pack_erase(it);
  return true;
}

// Offers R to every sent, open, acknowledged packet of its device. True
// when one of them was decided. Both queue locks held.
bool offer_received(recv_pack_iter_t it_r, std::vector<std::string>* p_reports, std::vector<ended_line_t>* p_lines) {
  assert_held(g_recv_pack_operation_lock);
  assert_held(g_send_pack_operation_lock);
  bool b_decided = false;
  const std::vector<send_pack_iter_t>* p_queued = order_queued_of(it_r->n_device_id);
  if (!p_queued) return false;
  // A copy: ending a packet takes it out of the index.
  thread_local std::vector<send_pack_iter_t> t_queued;
  t_queued.assign(p_queued->begin(), p_queued->end());
  for (send_pack_iter_t it : t_queued) {
    // Fire-and-forget packets are never offered: their driver reported them.
    if (it->b_send_state && it->n_ack_state == 1 && it->e_result == PACK_MATCH_WAIT) {
      const match_pack_process_t* p_row = match_pack_find_row(it->n_device_model_id, nullptr);
      if (!p_row) {
        LOGE(LOG_DEVICE, "no find function deviceId:%d device_model_id:%d", static_cast<int>(it->n_device_id),
             static_cast<int>(it->n_device_model_id));
        it->e_result = PACK_MATCH_ERROR;
      } else if (!p_row->unpack_process_func) {
        LOGE(LOG_DEVICE, "function is null deviceId:%d device_model_id:%d", static_cast<int>(it->n_device_id),
             static_cast<int>(it->n_device_model_id));
        it->e_result = PACK_MATCH_ERROR;
      } else {
        p_row->unpack_process_func(it, it_r);
      }
      if (it->e_result != PACK_MATCH_WAIT) {
        b_decided = true;
        end_packet(it, p_reports, p_lines);
      }
    }
  }
  return b_decided;
}

// Sweep of sent packets nobody waits for. Send lock held. *p_wake gets the
// earliest deadline still to come.
void sweep(std::vector<std::string>* p_reports, uint64_t* p_wake) {
  assert_held(g_send_pack_operation_lock);
  const uint64_t n_now = order_now_ms();
  // Nothing to end yet: no walk over a queue of waiting commands.
  if (!g_sweep_now && (g_sweep_due_ms == NO_WAKE || !order_time_passed(g_sweep_due_ms, n_now))) {
    *p_wake = std::min(*p_wake, g_sweep_due_ms);
    return;
  }
  g_sweep_now = false;
  g_sweep_due_ms = NO_WAKE;
  for (send_pack_iter_t it = send_pack_list.begin(); it != send_pack_list.end();) {
    send_pack_iter_t it_next = std::next(it);
    if (it->b_send_state && !sync_ack(*it)) {
      if (it->n_ack_state == 0) {
        LOGI(LOG_DEVICE, "deviceId:%d device_model_id:%d packId:%d b_send_state:%d no ack",
             static_cast<int>(it->n_device_id), static_cast<int>(it->n_device_model_id),
             static_cast<int>(it->n_pack_id), static_cast<int>(it->b_send_state));
        // Its channel was never taken; an answered command of the device
        // may hold it now.
        free_json(&it->p_param);
        free_json(&it->p_result_data);
        order_send_pack_erase(it);
      } else {
        const uint64_t n_deadline = it->n_pack_enqueue_time + it->n_timeout_ms;
        if (order_time_passed(n_deadline, n_now)) {
          LOGE(LOG_DEVICE, "deviceId:%d device_model_id:%d packId:%d b_send_state:%d timeout",
               static_cast<int>(it->n_device_id), static_cast<int>(it->n_device_model_id),
               static_cast<int>(it->n_pack_id), static_cast<int>(it->b_send_state));
          it->e_result = PACK_MATCH_TIMEOUT;
          const std::string str_vi = it->str_vi_device_id;
          pack_result_report_process(it, p_reports);
          order_send_pack_erase(it);
          LOGI(LOG_DEVICE, "communication channel state update");
          update_deivce_communication_channel_state(str_vi, true);
        } else {
          *p_wake = std::min(*p_wake, n_deadline);
          g_sweep_due_ms = std::min(g_sweep_due_ms, n_deadline);
        }
      }
    }
    it = it_next;
  }
}

int32_t match_pass(uint64_t* p_wake) {
  *p_wake = NO_WAKE;
  int32_t n_seen = 0;
  std::vector<std::string> arr_reports;
  std::vector<ended_line_t> arr_lines;
  // The receive lock is held for one reply at a time, not for the pass:
  // the reply intake appends meanwhile. Only this pass erases from the
  // list, and an append leaves its iterators valid.
  std::unique_lock<std::mutex> gr(g_recv_pack_operation_lock, std::defer_lock);
  auto lock_recv = [&] {
    spin_lock(g_recv_pack_operation_lock);
    gr = std::unique_lock<std::mutex>(g_recv_pack_operation_lock, std::adopt_lock);
  };
  lock_recv();
  for (recv_pack_iter_t it_r = recv_pack_list.begin(); it_r != recv_pack_list.end();) {
    ++n_seen;
    it_r->n_trigger_flag = 0;
    bool b_decided;
    {
      queue_lock_guard gs(g_send_pack_operation_lock);
      b_decided = offer_received(it_r, &arr_reports, &arr_lines);
    }
    send_wakes();
    recv_pack_iter_t it_next = std::next(it_r);
    if (b_decided) {
      recv_pack_list.erase(it_r);
    } else if (it_r->n_pack_process_id == 0) {
      it_r->n_pack_process_id = 1;
      // Looked at again on the next pass, which comes soon.
      *p_wake = std::min(*p_wake, order_now_ms());
    } else {
      if (is_tigger_model(it_r->n_device_model_id)) {
        const match_pack_process_t* p_row = match_pack_find_row(it_r->n_device_model_id, nullptr);
        if (!p_row) {
          LOGE(LOG_DEVICE, "no find function deviceId:%d device_model_id:%d", static_cast<int>(it_r->n_device_id),
               static_cast<int>(it_r->n_device_model_id));
        } else if (!p_row->unpack_process_func) {
          LOGE(LOG_DEVICE, "function is null deviceId:%d device_model_id:%d", static_cast<int>(it_r->n_device_id),
               static_cast<int>(it_r->n_device_model_id));
        } else {
          LOGI(LOG_DEVICE, "tigger device reporting %d", static_cast<int>(it_r->n_device_model_id));
          it_r->n_trigger_flag = 1;
          p_row->unpack_process_func(send_pack_list.end(), it_r);
        }
      }
      if (it_r->n_trigger_flag != 1) LOGI(LOG_DEVICE, "recv match error n_pack_process_id:%d", it_r->n_pack_process_id);
      recv_pack_list.erase(it_r);
    }
    it_r = it_next;
    gr.unlock();
    lock_recv();
  }
  gr.unlock();
  {
    queue_lock_guard gs(g_send_pack_operation_lock);
    sweep(&arr_reports, p_wake);
  }
  // Pushed outside the queue locks: the report bus takes locks of its own.
  log_ended(arr_lines);
  for (const std::string& s : arr_reports) order_push_report(s, ORDER_REPORT_CMD_RESULT);
  return n_seen;
}

}  // namespace

int32_t pack_match_manager_pass() {
  uint64_t n_wake = 0;
  return match_pass(&n_wake);
}

void pack_match_manager_process() {
  LOGI(LOG_DEVICE, "start");
  while (!g_order_loops_stop.load()) {
    uint64_t n_gen = g_match_waker.gen();
    uint64_t n_wake = NO_WAKE;
    match_pass(&n_wake);
    loop_wait(g_match_waker, n_gen, n_wake);
  }
}

// ---- synchronous wait ----

namespace {
std::atomic<order_wait_gap_fn_t> g_wait_gap_hook{nullptr};
}  // namespace

void order_engine_set_wait_gap_hook(order_wait_gap_fn_t p_fn) { g_wait_gap_hook.store(p_fn); }

int32_t wait_pack_match_process(send_pack_data_t* p_pack, send_pack_iter_t it) {
  LOGI(LOG_DEVICE, "start");
  if (!p_pack) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
    return ORDER_ERR_NULL;
  }
  pthread_mutex_t* p_lock = it->st_wait_lock;
  pthread_cond_t* p_cond = it->st_wait_signal;
  const uint64_t n_deadline =
      static_cast<uint64_t>(p_pack->st_ts.tv_sec) * 1000u + static_cast<uint64_t>(p_pack->st_ts.tv_nsec) / 1000000u;
  // Whether this caller has written its packet's end lines; the match never
  // writes them for a waited-for packet.
  bool b_lines_written = false;
  if (p_lock && p_cond) {
    pthread_mutex_lock(p_lock);
    // The copy stays in the queue until this caller erases it, so `it`
    // is valid; n_wait_done is only touched under p_lock.
    while (!it->n_wait_done) {
      uint64_t n_now = order_now_ms();
      if (order_time_passed(n_deadline, n_now) || n_deadline == n_now) break;
      uint64_t n_left = std::min<uint64_t>(n_deadline - n_now, LOOP_WAIT_CAP_MS);
      timespec ts;
      clock_gettime(CLOCK_MONOTONIC, &ts);
      uint64_t n_ns = static_cast<uint64_t>(ts.tv_nsec) + n_left * 1000000u;
      ts.tv_sec += static_cast<time_t>(n_ns / 1000000000u);
      ts.tv_nsec = static_cast<long>(n_ns % 1000000000u);
      pthread_cond_timedwait(p_cond, p_lock, &ts);
    }
    // Ended by its answer: the match wrote the packet's outcome before
    // n_wait_done and never touches it again.
    const bool b_matched = it->n_wait_done != 0;
    pthread_mutex_unlock(p_lock);
    if (b_matched) {
      log_ended({ended_line_of(*it)});
      b_lines_written = true;
    }
  }
  LOGI(LOG_DEVICE, "pthread_mutex_unlock(iter->st_wait_lock)");
  if (!b_lines_written) {
    order_wait_gap_fn_t p_hook = g_wait_gap_hook.load();
    if (p_hook) p_hook();
  }

  bool b_timeout = false;
  // A match that landed after the deadline, before this caller took the
  // send lock: its lines are still this caller's.
  std::vector<ended_line_t> arr_late_lines;
  std::list<send_pack_data_t> arr_gone;  // freed with the lock let go
  uint32_t n_pack_id = 0;
  bool b_sent = false;
  LOGI(LOG_DEVICE, "g_send_pack_operation_lock is lock");
  {
    queue_lock_guard g(g_send_pack_operation_lock);
    // Decided under the send lock: once it is marked ended here the match
    // manager never offers it to a parser again.
    if (it->e_result == PACK_MATCH_WAIT) {
      b_timeout = true;
      it->e_result = PACK_MATCH_TIMEOUT;
      if (it->b_send_state) {
        LOGI(LOG_DEVICE, "communication channel state update");
        update_deivce_communication_channel_state(it->str_vi_device_id, true);
      }
    } else if (!b_lines_written) {
      arr_late_lines.push_back(ended_line_of(*it));
    }
    p_pack->str_result_data = it->str_result_data;
    p_pack->e_result = it->e_result;
    free_json(&p_pack->p_result_data);
    p_pack->p_result_data = it->p_result_data;
    it->p_result_data = nullptr;
    free_json(&it->p_param);
    free_json(&p_pack->p_param);
    n_pack_id = it->n_pack_id;
    b_sent = it->b_send_state;
    // The match manager may still be sending the wake-up (it does so with
    // the send lock let go, and needs nothing more to finish).
    for (int i = 0; __atomic_load_n(&it->n_wake_pending, __ATOMIC_ACQUIRE); ++i) {
      if (i < 1000)
        spin_relax();
      else
        sched_yield();
    }
    order_send_pack_erase(it, &arr_gone);
  }
  // Written with the lock free (see log_ended).
  log_ended(arr_late_lines);
  LOGI(LOG_DEVICE, "packId:%d b_send_state:%d", static_cast<int>(n_pack_id), static_cast<int>(b_sent));
  LOGI(LOG_DEVICE, "g_send_pack_operation_lock is unlock");
  // Nobody can reach them any more.
  if (p_lock) {
    pthread_mutex_destroy(p_lock);
    delete p_lock;
  }
  if (p_cond) {
    pthread_cond_destroy(p_cond);
    delete p_cond;
  }
  p_pack->st_wait_lock = nullptr;
  p_pack->st_wait_signal = nullptr;
  int32_t n_ret = 0;
  if (b_timeout) {
    n_ret = ORDER_ERR_TIMEOUT;
    LOGE(LOG_DEVICE, "deviceId:%d device_model_id:%d packId:%d timeout", static_cast<int>(p_pack->n_device_id),
         static_cast<int>(p_pack->n_device_model_id), static_cast<int>(p_pack->n_pack_id));
  }
  LOGI(LOG_DEVICE, "end:%d", n_ret);
  return n_ret;
}
