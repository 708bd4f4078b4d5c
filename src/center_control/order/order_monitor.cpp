// Device monitors: one task per monitored model, the monitor-list loop that
// erases the copies of unbound devices, the monitor orders and their file,
// and the report rule every data-monitor function follows.
#include <cjson/cJSON.h>

#include <algorithm>
#include <vector>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "control_module.h"
#include "device/device.h"
#include "mio_json.h"
#include "order/order.h"
#include "order/order_monitor_seam.h"
#include "order/order_engine_internal.h"
#include "sdk_log.h"
#include "thread/threadpool.h"
#include "trigger_event/threshold.h"
#include "trigger_event/vi_trigger.h"

namespace {

// Longest wait of the list loop before it tries a postponed erase again; a notice ends the wait
// sooner.
constexpr uint32_t LIST_PERIOD_MS = 200;
// Wait limit for a task held back by the backup mode or by a list operation.
constexpr uint32_t HOLD_WAIT_MS = 500;

std::atomic<uint32_t> g_monitor_period_ms{500};
// Raised before a task's thread is created and lowered when the task ends, so a thread that is
// still starting is already counted.
std::atomic<int32_t> g_monitor_tasks{0};
// Tasks inside a walk (changed under g_device_monitor_lock): while the unit
// is the acting backup the list loop erases only when none is.
int32_t g_monitor_walking = 0;

// Guards p_monitor_data, p_monitor_list_info and n_frist_report_flag of the
// monitor copies; taken last, never across an SDK request or a report push.
std::mutex g_monitor_data_lock;
// Guards Device::str_order_monitor_md5.
std::mutex g_monitor_md5_lock;

// This and the next two are the conditions handed to g_monitor_waker. A change of one of these
// flags reaches a sleeping loop early only with a notice on that waker.
bool list_operation_requested() { return g_monitor_list_operation_flag.load() == 1; }
bool list_operation_clear() { return g_monitor_list_operation_flag.load() != 1; }
bool orders_not_loading() { return g_monitor_info_init_flag.load() != 1; }

// The state sits in a separate cell that other threads change, hence the atomic load. A copy
// without a cell reads as DEVICE_DEL and is treated like an unbound device.
device_state_type_e cell_state(const device_bind_data_t& st) {
  return st.p_device_state ? __atomic_load_n(st.p_device_state, __ATOMIC_ACQUIRE) : DEVICE_DEL;
}

// Null both for an unknown model and for a known one without a monitor function, so callers need a
// single test.
const match_pack_process_t* monitor_row(uint32_t n_model) {
  const match_pack_process_t* p_row = match_pack_find_row(n_model, nullptr);
  return (p_row && p_row->device_data_monitor_process_func) ? p_row : nullptr;
}

// The caller must hold g_device_monitor_lock, since bindings append to the list.
bool has_model_copy(uint32_t n_model) {
  return std::any_of(device_monitor_list.begin(), device_monitor_list.end(),
                     [&](const device_bind_data_t& c) { return c.n_device_model_id == n_model; });
}

// One-shot switch set by order_monitor_fail_next_print: the next push_text takes it with exchange
// and fails, and the one after that prints normally again.
std::atomic<bool> g_fail_next_print{false};

// False when the report could not be printed (nothing is pushed then).
bool push_text(cJSON* p_json, uint32_t n_code) {
  char* p_text = g_fail_next_print.exchange(false) ? nullptr : cJSON_PrintUnformatted(p_json);
  if (!p_text) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
    return false;
  }
  LOGD(LOG_DEVICE, "report: %s", p_text);
  order_push_report(p_text, n_code);
  cJSON_free(p_text);
  return true;
}

// Identity of a monitor item: its command and the values marked as keys.
bool same_item(const cJSON* a, const cJSON* b) {
  // Two items are the same when device, command type, command id and the values marked is_key
  // agree. With type 2 and id 5 on one device, a key value of "1" and one of "2" make two separate
  // items. Without marked values both key lists are empty and compare equal, so the other three
  // decide. Values not marked are left out here; a difference in them is a change of the same
  // item.
  const cJSON* ia = mio_json_getobjectitem(a, "cmdInfo");
  const cJSON* ib = mio_json_getobjectitem(b, "cmdInfo");
  if (mio_json_getobjectitemint(ia, "cmdType") != mio_json_getobjectitemint(ib, "cmdType") ||
      mio_json_getobjectitemint(ia, "cmdId") != mio_json_getobjectitemint(ib, "cmdId"))
    return false;
  const char* da = mio_json_getobjectitemstr(a, "deviceId");
  const char* db = mio_json_getobjectitemstr(b, "deviceId");
  // Two items that both lack a deviceId may still match; if just one lacks it they differ.
  if ((da == nullptr) != (db == nullptr) || (da && strcmp(da, db) != 0)) return false;
  auto keys = [](const cJSON* info) {
    cJSON* p_keys = cJSON_CreateArray();
    const cJSON* p_list = mio_json_getobjectitem(info, "respParaList");
    for (int i = 0; i < mio_json_getarraysize(p_list); ++i) {
      const cJSON* v = mio_json_getarrayitem(p_list, i);
      if (mio_json_getobjectitemint(v, "is_key") == 1)
        cJSON_AddItemToArray(p_keys, cJSON_Duplicate(mio_json_getobjectitem(v, "val"), 1));
    }
    return p_keys;
  };
  cJSON* ka = keys(ia);
  cJSON* kb = keys(ib);
  bool b_same = cJSON_Compare(ka, kb, 1);
  cJSON_Delete(ka);
  cJSON_Delete(kb);
  return b_same;
}

}  // namespace

// ---- monitor data guard ----

int32_t order_monitor_poll_check(device_bind_iter_t it) {
  // Lets a driver leave before it sends anything. Only a missing cell and DEVICE_OFFLINE are
  // refused; every other state returns 0.
  if (!it->p_device_state) return -1;
  if (cell_state(*it) == DEVICE_OFFLINE) return ORDER_ERR_OFFLINE;
  return 0;
}

namespace {

// Stores p_set as the copy's monitor data and pushes the whole set after the
// first-report flag, else p_changes, or (p_changes null) the items that
// differ from the set before. Takes both.
int32_t monitor_store_and_push(device_bind_iter_t it, cJSON* p_set, cJSON* p_changes, bool b_compare) {
  // Without a new set the stored data and the first-report flag stay as they are, and only
  // p_changes is freed.
  if (!p_set) {
    cJSON_Delete(p_changes);
    return 0;
  }
  cJSON* p_out = nullptr;
  bool b_whole = false;
  {
    // Swapping the data, taking the flag and comparing with the old set happen under one lock, so
    // the difference always belongs to exactly the set that was replaced. Printing and pushing
    // wait until it is released.
    std::lock_guard<std::mutex> g(g_monitor_data_lock);
    cJSON* p_old = it->p_monitor_data;
    it->p_monitor_data = p_set;
    // The flag wins over both kinds of change report: the whole set goes out and p_changes, if
    // given, is deleted unused below.
    if (it->n_frist_report_flag == 1) {
      it->n_frist_report_flag = 0;
      b_whole = true;
      p_out = cJSON_Duplicate(p_set, 1);
    } else if (!b_compare) {
      // The list moves to p_out; clearing p_changes keeps it from being freed twice.
      p_out = p_changes;
      p_changes = nullptr;
    } else {
      p_out = cJSON_CreateArray();
      // Old items A=1, B=2 and new items A=1, B=3, C=4 report B and C: B differs from its earlier
      // self and C has none. An item that is missing from the new set is not reported.
      for (cJSON* p_new = p_set->child; p_out && p_new; p_new = p_new->next) {
        const cJSON* p_prev = nullptr;
        for (const cJSON* p_o = p_old ? p_old->child : nullptr; p_o; p_o = p_o->next) {
          if (same_item(p_o, p_new)) {
            p_prev = p_o;
            break;
          }
        }
        if (!p_prev || !cJSON_Compare(p_prev, p_new, 1)) cJSON_AddItemToArray(p_out, cJSON_Duplicate(p_new, 1));
      }
    }
    cJSON_Delete(p_old);
  }
  cJSON_Delete(p_changes);
  int32_t n_items = mio_json_getarraysize(p_out);
  // The whole set goes out even when empty ("[]"); a report that cannot be
  // printed asks for the whole set again next time.
  if ((b_whole || n_items > 0) && !push_text(p_out, ORDER_REPORT_MONITOR_DATA)) {
    std::lock_guard<std::mutex> g(g_monitor_data_lock);
    // The new set is already stored, so a later comparison would find no difference and the lost
    // changes would never go out. Setting the flag again brings them back with the next whole set.
    it->n_frist_report_flag = 1;
    n_items = 0;
  }
  cJSON_Delete(p_out);
  return n_items;
}

}  // namespace

void order_monitor_fail_next_print() { g_fail_next_print.store(true); }

// Takes p_set and returns the number of items pushed, 0 when nothing changed or the report could
// not be printed.
int32_t order_monitor_report(device_bind_iter_t it, cJSON* p_set) {
  return monitor_store_and_push(it, p_set, nullptr, true);
}

// For a driver that works out the changes itself. Takes both lists; p_changes is pushed as given
// unless the whole set is due.
int32_t order_monitor_report_changes(device_bind_iter_t it, cJSON* p_set, cJSON* p_changes) {
  return monitor_store_and_push(it, p_set, p_changes, false);
}

// The caller owns the copy and must delete it. Null means that no data has been stored yet.
cJSON* order_monitor_data_copy(device_bind_iter_t it) {
  std::lock_guard<std::mutex> g(g_monitor_data_lock);
  return it->p_monitor_data ? cJSON_Duplicate(it->p_monitor_data, 1) : nullptr;
}

cJSON* order_monitor_list_info_copy(device_bind_iter_t it) {
  std::lock_guard<std::mutex> g(g_monitor_data_lock);
  return it->p_monitor_list_info ? cJSON_Duplicate(it->p_monitor_list_info, 1) : nullptr;
}

// Takes p_orders. The old list is freed after the lock is released, which is possible because
// readers get duplicates and never the stored pointer.
void order_monitor_list_info_replace(device_bind_iter_t it, cJSON* p_orders) {
  cJSON* p_old;
  {
    std::lock_guard<std::mutex> g(g_monitor_data_lock);
    p_old = it->p_monitor_list_info;
    it->p_monitor_list_info = p_orders;
  }
  cJSON_Delete(p_old);
}

// Detaches both lists under the lock and frees them outside it. A second call finds null pointers
// and frees nothing, which device_monitor_list_pass relies on when the driver has already
// released. ORDER_ERR_OFFLINE is the fixed return value here, not a sign that freeing failed.
int32_t order_monitor_data_release(device_bind_iter_t it) {
  cJSON* p_data;
  cJSON* p_list;
  {
    std::lock_guard<std::mutex> g(g_monitor_data_lock);
    p_data = it->p_monitor_data;
    p_list = it->p_monitor_list_info;
    it->p_monitor_data = nullptr;
    it->p_monitor_list_info = nullptr;
  }
  cJSON_Delete(p_data);
  cJSON_Delete(p_list);
  return ORDER_ERR_OFFLINE;
}

// Puts the items of all devices into one flat array owned by the caller. g_device_monitor_lock is
// taken before g_monitor_data_lock; taking them the other way round elsewhere could deadlock.
cJSON* order_monitor_data_collect() {
  cJSON* p_all = cJSON_CreateArray();
  if (!p_all) return nullptr;
  std::lock_guard<std::mutex> gm(g_device_monitor_lock);
  std::lock_guard<std::mutex> g(g_monitor_data_lock);
  for (const device_bind_data_t& c : device_monitor_list) {
    // An unbound device's last data is no longer shown.
    if (!c.p_monitor_data || cell_state(c) == DEVICE_DEL) continue;
    for (const cJSON* p_item = c.p_monitor_data->child; p_item; p_item = p_item->next)
      cJSON_AddItemToArray(p_all, cJSON_Duplicate(p_item, 1));
  }
  return p_all;
}

// Unlike order_monitor_data_collect this keeps the devices apart and includes copies in state
// DEVICE_DEL, with their state beside the data. The data is a duplicate, so it stays valid after
// the copy is erased.
std::vector<order_monitor_entry_t> order_monitor_entries_collect() {
  std::vector<order_monitor_entry_t> out;
  std::lock_guard<std::mutex> gm(g_device_monitor_lock);
  std::lock_guard<std::mutex> g(g_monitor_data_lock);
  for (const device_bind_data_t& c : device_monitor_list) {
    if (!c.p_monitor_data) continue;
    cJSON* p_copy = cJSON_Duplicate(c.p_monitor_data, 1);
    if (!p_copy) continue;
    out.push_back({c.str_vi_device_id, cell_state(c), p_copy});
  }
  return out;
}

// Takes p_data in every case: it is stored in the matching copy or, when there is none, deleted.
int32_t order_monitor_data_replace(const std::string& str_vi, cJSON* p_data, device_state_type_e e_state) {
  std::lock_guard<std::mutex> gm(g_device_monitor_lock);
  for (device_bind_data_t& c : device_monitor_list) {
    // A device that was unbound and bound again can have an old copy waiting for erasure under the
    // same id; that one is passed over.
    if (c.str_vi_device_id != str_vi || cell_state(c) == DEVICE_DEL) continue;
    cJSON* p_old;
    {
      std::lock_guard<std::mutex> g(g_monitor_data_lock);
      p_old = c.p_monitor_data;
      c.p_monitor_data = p_data;
    }
    cJSON_Delete(p_old);
    // The release store pairs with the acquire load in cell_state: a thread that reads the new
    // state also sees what was written before it.
    if (c.p_device_state) __atomic_store_n(c.p_device_state, e_state, __ATOMIC_RELEASE);
    return 0;
  }
  cJSON_Delete(p_data);
  return ORDER_ERR_NOT_FOUND;
}

// Gives a synchronous caller [{"valType":5,"val":0,"valDesc":"success"}] and a success result,
// replacing an earlier answer. Other packets are left untouched.
void order_pack_leave_success(send_pack_data_t* p_pack) {
  if (!p_pack || p_pack->n_sync_flag != 1) return;
  cJSON* p_list = cJSON_CreateArray();
  cJSON* p_val = cJSON_CreateObject();
  // Either of the two may have failed; cJSON_Delete accepts null, so both can be passed.
  if (!p_list || !p_val) {
    cJSON_Delete(p_list);
    cJSON_Delete(p_val);
    return;
  }
  cJSON_AddNumberToObject(p_val, "valType", 5);
  cJSON_AddNumberToObject(p_val, "val", 0);
  cJSON_AddStringToObject(p_val, "valDesc", "success");
  cJSON_AddItemToArray(p_list, p_val);
  if (p_pack->p_result_data) cJSON_Delete(p_pack->p_result_data);
  p_pack->p_result_data = p_list;
  p_pack->e_result = PACK_MATCH_SUCCEES;
}

// ---- md5 of the monitor orders ----

std::string order_monitor_md5_get() {
  std::lock_guard<std::mutex> g(g_monitor_md5_lock);
  return Device::get_instance()->str_order_monitor_md5;
}

// Returns true only if the value changed. Comparing and setting under one lock means that of two
// callers bringing the same new value, just one is told so.
bool order_monitor_md5_replace(const std::string& str_md5) {
  std::lock_guard<std::mutex> g(g_monitor_md5_lock);
  std::string& str_cur = Device::get_instance()->str_order_monitor_md5;
  if (str_cur == str_md5) return false;
  str_cur = str_md5;
  return true;
}

// ---- monitor tasks ----

void order_monitor_set_period_ms(uint32_t n_ms) { g_monitor_period_ms.store(n_ms ? n_ms : 1); }
int32_t order_monitor_task_count() { return g_monitor_tasks.load(); }

int32_t add_device_monitor_process(uint32_t n_model) {
  // Held over both the search and the insert, so two bindings of the same model cannot each start
  // a task.
  std::lock_guard<std::mutex> g(g_device_monitor_operation_lock);
  LOGI(LOG_DEVICE, "n_device_id [%d]", static_cast<int>(n_model));
  monitor_process_manage_t st_key;
  st_key.n_device_model_id = n_model;
  if (std::find(device_monitor_process_list.begin(), device_monitor_process_list.end(), st_key) !=
      device_monitor_process_list.end()) {
    LOGI(LOG_DEVICE, "n_device_id is exist [%d]", static_cast<int>(n_model));
    return 0;
  }
  device_monitor_process_list.push_back(st_key);
  uint32_t n_index = 0;
  const match_pack_process_t* p_row = match_pack_find_row(n_model, &n_index);
  if (p_row && p_row->device_data_monitor_process_func) {
    LOGI(LOG_DEVICE, "create process index:%d", static_cast<int>(n_index));
    // A thread of its own: a dozen monitored models must not hold the
    // pool's workers that short jobs need.
    g_monitor_tasks.fetch_add(1);
    // The thread is detached and cannot be joined; order_monitor_task_count is the way to see
    // whether tasks are still running.
    std::thread(device_monitor_process_create, n_model).detach();
  } else {
    LOGE(LOG_DEVICE, "no find monitor process function deviceId:%d", static_cast<int>(n_model));
  }
  return 0;
}

// Called by the task itself when it ends, which lets a later binding start a new one. An unlisted
// model is only logged.
int32_t remove_device_monitor_process(uint32_t n_model) {
  std::lock_guard<std::mutex> g(g_device_monitor_operation_lock);
  monitor_process_manage_t st_key;
  st_key.n_device_model_id = n_model;
  auto it = std::find(device_monitor_process_list.begin(), device_monitor_process_list.end(), st_key);
  if (it == device_monitor_process_list.end()) {
    LOGE(LOG_DEVICE, "n_device_id no find [%d]", static_cast<int>(n_model));
    return 0;
  }
  device_monitor_process_list.erase(it);
  return 0;
}

// Body of a model's monitor task. Each round first waits out the backup mode, a pending list
// operation and a running order load, then polls the model's copies one by one and sleeps for the
// period. The task ends when a full walk met no copy, or when the loops are stopped.
void device_monitor_process_create(uint32_t n_model) {
  LOGI(LOG_DEVICE, "create n_modeid:%d", static_cast<int>(n_model));
  const match_pack_process_t* p_row = monitor_row(n_model);
  int32_t n_ret = 0;
  if (!p_row) {
    LOGE(LOG_DEVICE, "no find n_modeid:%d", static_cast<int>(n_model));
    n_ret = ORDER_ERR_NOT_FOUND;
    remove_device_monitor_process(n_model);
    g_monitor_tasks.fetch_sub(1);
    LOGI(LOG_DEVICE, "end:%d n_modeid:%d", n_ret, static_cast<int>(n_model));
    return;
  }
  bool b_parked = false;
  for (;;) {
    if (order_acting_backup()) {
      if (!order_monitor_pause(HOLD_WAIT_MS)) break;
      LOGI(LOG_DEVICE, "#### backup mode , stop run...");
      continue;
    }
    // Parking: clearing the run marks of this model's copies tells device_monitor_list_pass that
    // no poll is using them. b_parked limits this to once per stay, and without the notice the
    // list loop would find out only after its own wait.
    if (g_monitor_list_operation_flag.load() == 1) {
      if (!b_parked) {
        std::lock_guard<std::mutex> gm(g_device_monitor_lock);
        for (device_bind_data_t& c : device_monitor_list)
          if (c.n_device_model_id == n_model) c.n_monitor_run_flag = 0;
        b_parked = true;
        // The list loop waits for the tasks to park.
        g_monitor_waker.notify();
      }
      LOGI(LOG_DEVICE, "wait monitor list operation n_modeid:%d", static_cast<int>(n_model));
      if (!g_monitor_waker.wait_until_ready(list_operation_clear, HOLD_WAIT_MS)) break;
      continue;
    }
    b_parked = false;
    if (g_monitor_info_init_flag.load() == 1) {
      if (!g_monitor_waker.wait_until_ready(orders_not_loading)) break;
      continue;
    }
    // The walk advances under the lock (bindings append meanwhile) and
    // polls without it; a copy it marked is not erased until it parks.
    bool b_met = false;
    // Turns false when a list operation or an order load cuts the walk short. Having met no copy
    // then proves nothing, and the task must not end because of it.
    bool b_complete = true;
    bool b_started = false;
    device_bind_iter_t it_cur;
    for (;;) {
      device_bind_iter_t it_next;
      {
        std::lock_guard<std::mutex> gm(g_device_monitor_lock);
        if (!b_started) {
          b_started = true;
          ++g_monitor_walking;
          it_next = device_monitor_list.begin();
        } else {
          it_next = std::next(it_cur);
        }
        // Tested under the lock that the erasing pass also holds, so with a request pending no
        // further copy is marked and the walk ends here.
        if (g_monitor_list_operation_flag.load() == 1) {
          b_complete = false;
          break;
        }
        while (it_next != device_monitor_list.end() && it_next->n_device_model_id != n_model) ++it_next;
        if (it_next == device_monitor_list.end()) break;
        // The mark outlives the lock and keeps device_monitor_list_pass from erasing the copy
        // while it is polled below.
        it_next->n_monitor_run_flag = 1;
        b_met = true;
      }
      it_cur = it_next;
      if (g_monitor_info_init_flag.load() == 1) {
        b_complete = false;
        break;
      }
      // An offline copy is only logged, yet it was met and marked, so the task stays alive for the
      // time it comes back.
      if (cell_state(*it_cur) == DEVICE_ONLINE)
        p_row->device_data_monitor_process_func(it_cur, 0);
      else
        LOGI(LOG_DEVICE, "deivce is off-line %s ", it_cur->str_vi_device_id.c_str());
    }
    {
      std::lock_guard<std::mutex> gm(g_device_monitor_lock);
      // Changed under the lock because the list pass reads it to decide whether a backup unit may
      // erase.
      --g_monitor_walking;
    }
    g_monitor_waker.notify();
    if (b_complete && !b_met && g_monitor_info_init_flag.load() == 0) {
      // Decided under the lock a binding appends under: a device of this
      // model bound now either is seen here or starts a new task.
      std::lock_guard<std::mutex> gm(g_device_monitor_lock);
      if (!has_model_copy(n_model)) {
        LOGI(LOG_DEVICE, "n_run_flag == 0");
        remove_device_monitor_process(n_model);
        break;
      }
    }
    if (!g_monitor_waker.sleep_for(g_monitor_period_ms.load())) break;
  }
  // On a stop the model is still listed and is removed here. If it was already removed above, the
  // second call just logs that.
  if (g_monitor_waker.stopped()) remove_device_monitor_process(n_model);
  g_monitor_tasks.fetch_sub(1);
  LOGI(LOG_DEVICE, "end:%d n_modeid:%d", n_ret, static_cast<int>(n_model));
}

// ---- monitor-list loop ----

int32_t device_monitor_list_pass() {
  // Returns the number of copies erased, which is 0 as well when nothing was requested or the pass
  // was postponed.
  if (g_monitor_list_operation_flag.load() != 1) return 0;
  int32_t n_erased = 0;
  std::lock_guard<std::mutex> gm(g_device_monitor_lock);
  if (device_monitor_list.empty()) {
    g_monitor_list_operation_flag.store(0);
    return 0;
  }
  LOGI(LOG_DEVICE, "device_monitor_list.size():%d", static_cast<int>(device_monitor_list.size()));
  // A single marked copy postpones the whole pass, whichever model it belongs to.
  const bool b_any_run = std::any_of(device_monitor_list.begin(), device_monitor_list.end(),
                                     [](const device_bind_data_t& c) { return c.n_monitor_run_flag == 1; });
  const bool b_backup = order_acting_backup();
  if (b_backup) LOGI(LOG_DEVICE, "n_run_stop_flag = 1");
  // On the acting backup the tasks are held before they reach the parking step, so their run marks
  // can stay set. There it is enough that no task is inside a walk; otherwise the request would
  // stay open for as long as the unit is the backup.
  if (!b_any_run || (b_backup && g_monitor_walking == 0)) {
    LOGI(LOG_DEVICE, "monitor list operation...");
    for (auto it = device_monitor_list.begin(); it != device_monitor_list.end();) {
      // A copy goes when its state is DEVICE_DEL or when it has no state cell at all.
      if (it->p_device_state && cell_state(*it) != DEVICE_DEL) {
        ++it;
        continue;
      }
      LOGI(LOG_DEVICE, "deivce is erase %s ", it->str_vi_device_id.c_str());
      const match_pack_process_t* p_row = monitor_row(it->n_device_model_id);
      // The driver's own release comes first, while the copy still has its data and state cell.
      if (p_row) p_row->device_data_monitor_process_func(it, 1);
      // Whatever the driver left behind goes with the copy.
      order_monitor_data_release(it);
      // The cell is freed together with the copy, so no pointer to it may be used after this.
      delete it->p_device_state;
      it = device_monitor_list.erase(it);
      ++n_erased;
    }
    // Withdrawn only after a full sweep. In the other branch the request stays set and the list
    // loop tries again.
    g_monitor_list_operation_flag.store(0);
  } else {
    LOGI(LOG_DEVICE, "wait thread stop...");
  }
  return n_erased;
}

void device_monitor_list_operation() {
  LOGI(LOG_DEVICE, "start");
  for (;;) {
    if (!g_monitor_waker.wait_until_ready(list_operation_requested)) return;
    // Read before the pass, so that a notice arriving while it runs ends the wait below at once
    // and is not missed.
    const uint64_t n_gen = g_monitor_waker.gen();
    device_monitor_list_pass();
    // Still requested: tasks are finishing a walk; each parks or ends its
    // walk with a notice.
    if (list_operation_requested()) g_monitor_waker.wait_for(n_gen, LIST_PERIOD_MS);
  }
}

// ---- monitor orders ----

int32_t order_device_monitor_data_process(cJSON* p_array) {
  LOGI(LOG_DEVICE, "start");
  // p_array stays with the caller, so a driver's parse function has to duplicate whatever it wants
  // to keep.
  if (!p_array) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
    return ORDER_ERR_NULL;
  }
  // While this is 1 the monitor tasks break off their walks and start no new one, so the copies
  // are not polled with half of an order set.
  g_monitor_info_init_flag.store(1);
  int32_t n_ret = 0;
  // MACs a monitor parse set on a monitor copy, for the bound records.
  std::vector<std::pair<std::string, std::string>> arr_macs;
  {
    std::lock_guard<std::mutex> gm(g_device_monitor_lock);
    int n_num = mio_json_getarraysize(p_array);
    LOGI(LOG_DEVICE, "n_item_num = %d", n_num);
    // Drivers read it without this lock.
    for (device_bind_data_t& c : device_monitor_list) __atomic_store_n(&c.n_monitor_list_clear_flag, 1, __ATOMIC_RELEASE);
    for (int i = 0; i < n_num; ++i) {
      cJSON* p_item = mio_json_getarrayitem(p_array, i);
      const char* p_vi = mio_json_getobjectitemstr(p_item, "deviceId");
      cJSON* p_info = mio_json_getobjectitem(p_item, "cmdInfo");
      // A missing member ends the load with an error, and orders parsed before it stay in place. A
      // deviceId that is present but not text only skips its item further down.
      if (!p_item || !mio_json_getobjectitem(p_item, "deviceId") || !p_info ||
          !mio_json_getobjectitem(p_info, "cmdType") || !mio_json_getobjectitem(p_info, "cmdId")) {
        n_ret = ORDER_ERR_NO_MEMORY;
        LOGE(LOG_DEVICE, "error code %d", n_ret);
        break;
      }
      LOGI(LOG_DEVICE, "device_id:%s cmd_type:%d cmd_id:%d", p_vi ? p_vi : "",
           mio_json_getobjectitemint(p_info, "cmdType"), mio_json_getobjectitemint(p_info, "cmdId"));
      if (!p_vi) continue;
      // A copy still waiting for erasure never takes orders.
      auto it = std::find_if(device_monitor_list.begin(), device_monitor_list.end(), [&](const device_bind_data_t& c) {
        return c.str_vi_device_id == p_vi && cell_state(c) != DEVICE_DEL;
      });
      if (it == device_monitor_list.end()) continue;
      const match_pack_process_t* p_row = match_pack_find_row(it->n_device_model_id, nullptr);
      if (!p_row || !p_row->device_monitor_parse_process_func) continue;
      // The parse function does not say whether it set a MAC, so the value before is compared with
      // the one after.
      const std::string str_mac_before = it->str_mac;
      p_row->device_monitor_parse_process_func(it, p_item);
      if (it->str_mac != str_mac_before) arr_macs.emplace_back(it->str_vi_device_id, it->str_mac);
    }
    // Only a complete load asks every copy for its whole set; after an error the reports go on
    // with changes.
    if (n_ret == 0) {
      std::lock_guard<std::mutex> g(g_monitor_data_lock);
      for (device_bind_data_t& c : device_monitor_list) c.n_frist_report_flag = 1;
    }
  }
  // The bound records take them once the monitor lock is released, under
  // g_device_operation_lock and then g_send_pack_operation_lock (the
  // order of every change to the list; the command path copies records
  // under the second): neither is taken inside g_device_monitor_lock here.
  // The caller saves the list afterwards.
  if (!arr_macs.empty()) {
    std::lock_guard<std::mutex> gd(g_device_operation_lock);
    std::lock_guard<std::mutex> gs(g_send_pack_operation_lock);
    for (const auto& m : arr_macs)
      for (device_bind_data_t& b : device_bind_list)
        if (b.str_vi_device_id == m.first) b.str_mac = m.second;
  }
  g_monitor_info_init_flag.store(0);
  LOGI(LOG_DEVICE, "end");
  return n_ret;
}

// Checks without changing anything. An id of 65535 passes, 65536 and -1 are refused, and an item
// whose id is missing or not a number is passed over.
int32_t order_monitor_list_check(const cJSON* p_array) {
  const int n_num = mio_json_getarraysize(p_array);
  for (int i = 0; i < n_num; ++i) {
    const cJSON* p_id = mio_json_getobjectitem(mio_json_getobjectitem(mio_json_getarrayitem(p_array, i), "cmdInfo"), "cmdId");
    if (!mio_json_isnumber(p_id)) continue;
    // The monitor report carries the command id in 16 bits: 65539 would be
    // reported as 3, another command with another screen state.
    const long long n_id = mio_json_number_clamp(p_id, LLONG_MIN, LLONG_MAX, 0);
    if (n_id < 0 || n_id > 0xFFFF) {
      LOGE(LOG_DEVICE, "monitor cmd id not supported :%lld", n_id);
      return ORDER_ERR_NOT_ARRAY;
    }
  }
  return 0;
}

int32_t order_monitor_data_cache_init() {
  LOGI(LOG_DEVICE, "start");
  cJSON* p_root =
      Control_Module::get_instance()->read_data_from_json(ORDER_MONITOR_LIST_PATH, ORDER_MONITOR_LIST_BAK_PATH, nullptr,
                                                          0, [](const cJSON* p_json) {
                                                            using rule = json_member_rule;
                                                            return json_members_fit(
                                                                p_json, {{"data", rule::ARRAY, true},
                                                                         {"md5", rule::STRING, true}});
                                                          });
  cJSON* p_data = mio_json_getobjectitem(p_root, "data");
  cJSON* p_md5 = mio_json_getobjectitem(p_root, "md5");
  int32_t n_ret = 0;
  // A file that could not be read leaves p_root null and ends here; the data and md5 types are
  // tested before either is used.
  if (!p_root || !p_data) {
    n_ret = ORDER_ERR_NO_MEMORY;
    LOGE(LOG_DEVICE, "error code %d", n_ret);
  } else if (!mio_json_isstring(p_md5)) {
    LOGE(LOG_DEVICE, "p_md5 not cJSON_Array");
    n_ret = ORDER_ERR_NOT_ARRAY;
  } else if (!mio_json_isarray(p_data)) {
    LOGE(LOG_DEVICE, "p_monitor_data not cJSON_Array");
    n_ret = ORDER_ERR_NOT_ARRAY;
  } else {
    // p_md5 and p_data are parts of p_root, so it can be deleted only after both have been used.
    order_monitor_md5_replace(p_md5->valuestring);
    n_ret = order_device_monitor_data_process(p_data);
  }
  cJSON_Delete(p_root);
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

// ---- start-up ----

int32_t order_devices_start_loops() {
  Threadpool::get_instance()->submit(device_state_monitor_process);
  Threadpool::get_instance()->submit(device_monitor_list_operation);
  // The rules' runner and threshold loop, before the rules are loaded.
  Threadpool::get_instance()->submit(do_conditional_event_process);
  Threadpool::get_instance()->submit(conditional_trigger_value_update_process);
  Threadpool::get_instance()->submit(trigger_value_update_process);
  Threadpool::get_instance()->submit(peripheral_trigger_value_update_process);
  Threadpool::get_instance()->submit(time_trigger_event);
  // The models are gathered under the lock and the tasks started after it is released. Several
  // devices of one model give repeated entries, which add_device_monitor_process ignores.
  std::vector<uint32_t> arr_models;
  {
    std::lock_guard<std::mutex> gm(g_device_monitor_lock);
    for (const device_bind_data_t& c : device_monitor_list) arr_models.push_back(c.n_device_model_id);
  }
  for (uint32_t n_model : arr_models) add_device_monitor_process(n_model);
  // Loaded once the monitor copies exist, because orders for a device without a copy are skipped.
  // Tasks that are already running hold back through g_monitor_info_init_flag.
  order_monitor_data_cache_init();
  threshold_value_start_init();
  trigger_list_start_init();
  return 0;
}
