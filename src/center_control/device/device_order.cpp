// Asynchronous request queue of the PUT routes that send data out of the
// unit: requests marked "isAsync" 1 are answered at once with an order id
// and run here, one after another, each ending with a 0x6f000 report.
#include "device/device_order.h"

#include "heap_trim.h"
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

#include "device/device.h"
#include "handler_common.h"
#include "http/http_upload.h"
#include "http/report_bus.h"
#include "http/route_table.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "test_hooks.h"
#include "unix/unix_socket.h"

namespace {

// Wakes the runner when a request is queued; paired with st_order_info_lock.
std::condition_variable g_order_cond;

// Bytes of the stored bodies in the queue; under st_order_info_lock.
size_t g_n_order_bytes = 0;

// The queue's bounds (tests lower them).
size_t order_queue_max() {
  static const size_t s_n = static_cast<size_t>(test_hook_bound("CTRLHUB_TEST_ORDER_QUEUE_MAX", DEVICE_ORDER_QUEUE_MAX));
  return s_n;
}
size_t order_queue_bytes_max() {
  static const size_t s_n =
      static_cast<size_t>(test_hook_bound("CTRLHUB_TEST_ORDER_QUEUE_BYTES", DEVICE_ORDER_QUEUE_BYTES_MAX));
  return s_n;
}

std::mutex g_hook_lock;
device_order_run_fn g_run_fn = nullptr;
device_order_report_fn g_report_fn = nullptr;

int run_order(const std::string& str_url, const std::string& str_body) {
  device_order_run_fn p_fn;
  {
    std::lock_guard<std::mutex> lk(g_hook_lock);
    p_fn = g_run_fn;
  }
  return p_fn ? p_fn(str_url, str_body) : do_put_order(str_url, str_body);
}

int32_t send_report(const void* p_data, uint32_t n_len, uint32_t n_code) {
  device_order_report_fn p_fn;
  {
    std::lock_guard<std::mutex> lk(g_hook_lock);
    p_fn = g_report_fn;
  }
  return p_fn ? p_fn(p_data, n_len, n_code) : web_socket_send(p_data, n_len, n_code);
}

void report_order(int32_t n_order_id, int32_t n_ret, const std::string& str_url) {
  mio_json_ptr p_obj(mio_json_createobject());
  mio_json_text p_text;
  if (p_obj && mio_json_additemtoobject(p_obj.get(), "orderId", mio_json_createnumber(n_order_id)) == 0 &&
      mio_json_additemtoobject(p_obj.get(), "code", mio_json_createnumber(n_ret)) == 0) {
    p_text.reset(mio_json_printunformatted(p_obj.get()));
  }
  if (p_text) {
    send_report(p_text.get(), static_cast<uint32_t>(strlen(p_text.get())), DEVICE_ORDER_REPORT_CODE);
    LOGI(LOG_CENTRAL_CTRL, "report: \n%s", p_text.get());
  } else {
    // The request has run; only its report is lost. The caller still
    // releases the entry and its id.
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -1000);
  }
  LOGI(LOG_CENTRAL_CTRL, "url:%s oederId:%d n_ret:%d", str_url.c_str(), n_order_id, n_ret);
  p_text.reset();
  p_obj.reset();
  heap_trim();
}

}  // namespace

void device_order_set_hooks(device_order_run_fn p_run, device_order_report_fn p_report) {
  std::lock_guard<std::mutex> lk(g_hook_lock);
  g_run_fn = p_run;
  g_report_fn = p_report;
}

int32_t Device::get_order_id() {
  std::sort(order_id.begin(), order_id.end());
  if (order_id.empty() || order_id.front() != 1) return 1;
  if (order_id.size() == 1) return 2;
  uint32_t n_candidate = 0;
  for (size_t i = 1; i < order_id.size(); i++) {
    if (order_id[i] != order_id[i - 1] + 1) n_candidate = order_id[i - 1] + 1;
  }
  if (n_candidate != 0) return static_cast<int32_t>(n_candidate);
  return static_cast<int32_t>(order_id.back() + 1);
}

int32_t Device::add_order_process(const std::string& in_data, std::string str_url, uint8_t* n_flag,
                                  uint32_t* n_id) {
  LOGD(LOG_CENTRAL_CTRL, "start");
  if (n_flag) *n_flag = 0;
  if (n_flag == nullptr || n_id == nullptr) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return -5;
  }
  mio_json_ptr p_root;
  if (parse_item_array(in_data, ITEM_ARRAY_ANY, &p_root) != 0) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return -5;
  }
  int32_t n_ret = 0;
  int n_item_num = mio_json_getarraysize(p_root.get());
  LOGI(LOG_CENTRAL_CTRL, "n_item_num = %d", n_item_num);
  if (n_item_num > 0) {
    mio_json* p_async = mio_json_getobjectitem(mio_json_getarrayitem(p_root.get(), 0), "isAsync");
    if (p_async == nullptr) {
      n_ret = -5;
      LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
    } else if (mio_json_isnumber(p_async) && p_async->valueint == 1) {
      // The stored copy runs through the same handler; "isAsync" 0 makes
      // that run synchronous.
      cJSON_SetNumberValue(p_async, 0);
      mio_json_text p_text(mio_json_printunformatted(p_root.get()));
      if (p_text == nullptr) {
        n_ret = -5;
        LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
      } else {
        Device* p_dev = get_instance();
        const size_t n_bytes = strlen(p_text.get());
        std::unique_lock<std::mutex> lk(p_dev->st_order_info_lock);
        if (p_dev->st_order_info.size() >= order_queue_max() ||
            g_n_order_bytes + n_bytes > order_queue_bytes_max()) {
          n_ret = DEVICE_ORDER_ERR_FULL;
          LOGE(LOG_CENTRAL_CTRL, "order queue full (%d requests, %d bytes), request of %d bytes refused",
               static_cast<int>(p_dev->st_order_info.size()), static_cast<int>(g_n_order_bytes),
               static_cast<int>(n_bytes));
        } else {
          g_n_order_bytes += n_bytes;
          device_order_info_t st_entry;
          st_entry.n_order_id = p_dev->get_order_id();
          st_entry.str_url = std::move(str_url);
          st_entry.str_order_arg = p_text.get();
          st_entry.n_source = request_source();
          p_dev->order_id.push_back(static_cast<uint32_t>(st_entry.n_order_id));
          p_dev->st_order_info.push_back(std::move(st_entry));
          *n_id = static_cast<uint32_t>(p_dev->st_order_info.back().n_order_id);
          *n_flag = 1;
          lk.unlock();
          g_order_cond.notify_one();
        }
        p_text.reset();
      }
    }
  }
  p_root.reset();
  heap_trim();
  LOGI(LOG_CENTRAL_CTRL, "n_flag:%d n_id:%d", *n_flag, *n_flag ? static_cast<int>(*n_id) : 0);
  return n_ret;
}

int32_t device_order_run_pending() {
  Device* p_dev = Device::get_instance();
  int32_t n_count = 0;
  for (;;) {
    device_order_info_t st_entry;
    {
      std::lock_guard<std::mutex> lk(p_dev->st_order_info_lock);
      if (p_dev->st_order_info.empty()) break;
      st_entry = p_dev->st_order_info.front();
    }
    int32_t n_ret;
    // A handler that throws must not end the runner: its request is
    // reported as failed and the queue goes on.
    try {
      // A queued request is one client request, as on the HTTP thread.
      sdk_request_scope sdk_scope;
      request_source_scope source_scope(static_cast<request_source_e>(st_entry.n_source));
      n_ret = run_order(st_entry.str_url, st_entry.str_order_arg);
    } catch (const std::exception& e) {
      LOGE(LOG_CENTRAL_CTRL, "url:%s handler failed: %s", st_entry.str_url.c_str(), e.what());
      n_ret = DEVICE_ORDER_ERR_HANDLER;
    } catch (...) {
      LOGE(LOG_CENTRAL_CTRL, "url:%s handler failed", st_entry.str_url.c_str());
      n_ret = DEVICE_ORDER_ERR_HANDLER;
    }
    try {
      report_order(st_entry.n_order_id, n_ret, st_entry.str_url);
    } catch (...) {
      LOGE(LOG_CENTRAL_CTRL, "error code %d", -1000);
    }
    {
      std::lock_guard<std::mutex> lk(p_dev->st_order_info_lock);
      auto it_id = std::find(p_dev->order_id.begin(), p_dev->order_id.end(),
                             static_cast<uint32_t>(st_entry.n_order_id));
      if (it_id != p_dev->order_id.end()) p_dev->order_id.erase(it_id);
      auto it_entry = std::find_if(p_dev->st_order_info.begin(), p_dev->st_order_info.end(),
                                   [&](const device_order_info_t& e) {
                                     return e.n_order_id == st_entry.n_order_id;
                                   });
      if (it_entry != p_dev->st_order_info.end()) {
        g_n_order_bytes -= std::min(g_n_order_bytes, it_entry->str_order_arg.size());
        p_dev->st_order_info.erase(it_entry);
      }
    }
    n_count++;
  }
  return n_count;
}

int32_t Device::device_order_thread() {
  LOGI(LOG_CENTRAL_CTRL, "start");
  Device* p_dev = get_instance();
  for (;;) {
    size_t n_size;
    {
      std::unique_lock<std::mutex> lk(p_dev->st_order_info_lock);
      g_order_cond.wait(lk, [p_dev] { return !p_dev->st_order_info.empty(); });
      n_size = p_dev->st_order_info.size();
    }
    LOGI(LOG_CENTRAL_CTRL, "device.st_order_info.size():%d", static_cast<int>(n_size));
    device_order_run_pending();
  }
  return 0;
}

int device_order_test_put(const std::string& str_body, std::string& str_reply) {
  if (!test_hooks_enabled()) {
    str_reply.append("{\"code\":-3}");
    return -3;
  }
  mio_json_ptr p_owned;
  if (parse_item_array(str_body, ITEM_ARRAY_ANY, &p_owned) != 0) {
    str_reply.append("{\"code\":-5}");
    return -5;
  }
  mio_json* p_root = p_owned.get();
  uint8_t n_flag = 0;
  uint32_t n_id = 0;
  if (Device::add_order_process(str_body, DEVICE_ORDER_TEST_URI, &n_flag, &n_id) == DEVICE_ORDER_ERR_FULL) {
    reply_code(DEVICE_ORDER_ERR_FULL, str_reply);
    return DEVICE_ORDER_ERR_FULL;
  }

  mio_json* p_first = mio_json_getarrayitem(p_root, 0);
  mio_json* p_async = mio_json_getobjectitem(p_first, "isAsync");
  const bool b_stored_copy = mio_json_isnumber(p_async) && p_async->valueint == 0;
  // The tests read where each run came from.
  if (!n_flag) LOGI(LOG_CENTRAL_CTRL, "test order source:%s", request_source_name(request_source()));

  mio_json_ptr p_data(mio_json_createarray());
  int32_t n_code = 0;
  int n_items = mio_json_getarraysize(p_root);
  for (int i = 0; i < n_items; i++) {
    mio_json* p_item = mio_json_getarrayitem(p_root, i);
    int32_t n_item_ret = 0;
    if (!n_flag) {
      int n_sleep = mio_json_getobjectitemint(p_item, "sleepMs");
      if (n_sleep > 0) usleep(static_cast<useconds_t>(std::min(n_sleep, 5000)) * 1000);
      if (b_stored_copy && mio_json_getobjectitemint(p_item, "throw") == 1) {
        throw std::runtime_error("test handler throws");
      }
      mio_json* p_result = mio_json_getobjectitem(p_item, "result");
      if (mio_json_isnumber(p_result)) n_item_ret = p_result->valueint;
      if (n_item_ret < 0) n_code = n_item_ret;
    }
    mio_json* p_entry = mio_json_createobject();
    mio_json_additemtoobject(p_entry, "code", mio_json_createnumber(n_item_ret));
    const int n_pad = mio_json_getobjectitemint(p_item, "pad");
    if (!n_flag && n_pad >= 0 && n_pad <= 65535)
      mio_json_additemtoobject(p_entry, "pad", mio_json_createstring(std::string(n_pad, 'p').c_str()));
    if (n_flag) mio_json_additemtoobject(p_entry, "orderId", mio_json_createnumber(n_id));
    mio_json_additemtoarray(p_data.get(), p_entry);
  }
  p_owned.reset();
  reply_data(std::move(p_data), n_code, str_reply);
  return n_code;
}
