/*
 * Starts up the process-wide device object, keeps its identity record in step with "device.json",
 * and handles reboot requests and key reports. Start-up reads the identity file, waits out an
 * upgrade that spans the restart, and only then asks the SDK for the main board's card.
 * device_file_lock guards the identity and upgrade members against the file writer, which takes
 * that lock itself, so no caller may hold it when saving. Where both locks are needed, st_sn_lock
 * is taken after device_file_lock.
 */
#include "device/device.h"

#include "heap_trim.h"
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <string>

#include "board_root.h"
#include "handler_common.h"
#include "http/route_table.h"
#include "kpx_device.pb.h"
#include "kpx_central_ctrl.pb.h"
#include "kpx_public.pb.h"
#include "mio_json.h"
#include "order/order.h"
#include "sdk_log.h"
#include "test_hooks.h"
#include "thread/threadpool.h"
#include "unix/unix_socket.h"

// Built on the first call. C++ makes the initialisation of a function-local static thread-safe, so
// threads racing here get the same object.
Device* Device::get_instance() {
  static Device s_device;
  return &s_device;
}

// The XML record stays owned by Control_Module. The pointer is treated as possibly null:
// device_init tests it before reading the card limit.
Device::Device() {
  log_rate = 0;
  log_state = 0;
  n_reset_flag = 0;
  p_device_xml_info = Control_Module::get_instance()->get_device_xml_info();
}

namespace {

// Text member from a string item; an absent or non-string item leaves it.
void json_take_string(const cJSON* p_obj, const char* p_key, std::string* p_out) {
  cJSON* p_item = cJSON_GetObjectItemCaseSensitive(p_obj, p_key);
  if (cJSON_IsString(p_item) && p_item->valuestring) *p_out = p_item->valuestring;
}

// The limits come from the destination type, so one helper serves signed and unsigned members:
// timezone (int32_t) passes -2147483648 to 2147483647, ntp_enable (uint32_t) passes 0 to
// 4294967295. An absent or non-number item leaves the member as it was.
template <typename T>
void json_take_int(const cJSON* p_obj, const char* p_key, T* p_out) {
  cJSON* p_item = cJSON_GetObjectItemCaseSensitive(p_obj, p_key);
  if (cJSON_IsNumber(p_item))
    *p_out = static_cast<T>(mio_json_number_clamp(p_item, std::numeric_limits<T>::min(),
                                                  std::numeric_limits<T>::max(), 0));
}

// "device.json": an object whose identity members, where present, have
// their types.
bool device_file_shape(const cJSON* p_json) {
  using rule = json_member_rule;
  // "reboot_rate" is not listed, so its type is not checked here; wait_reboot_upgrade copies
  // whatever it finds under that name.
  return json_members_fit(p_json, {{"name", rule::STRING, false},
                                   {"model", rule::STRING, false},
                                   {"ntp_addr", rule::STRING, false},
                                   {"company_name", rule::STRING, false},
                                   {"company_email", rule::STRING, false},
                                   {"company_phone", rule::STRING, false},
                                   {"company_address", rule::STRING, false},
                                   {"timezone", rule::NUMBER, false},
                                   {"upgd_flag", rule::NUMBER, false},
                                   {"ntp_enable", rule::NUMBER, false}});
}

}  // namespace

// The steps run in a fixed order, and the first negative result among the checked ones ends
// start-up, leaving the later steps undone.
int32_t Device::device_init() {
  Device* p_dev = get_instance();
  // Output hold: the unit acts as backup until the redundancy start-up
  // sets its real mode.
  p_dev->st_mode_data.n_mode_flag = 1;
  p_dev->st_mode_data.n_device_mode = 1;
  p_dev->st_mode_data.n_current_real_mode = 1;

  int32_t n_ret = device_info_init();
  if (n_ret < 0) {
    LOGE(LOG_DEVICE, "error code %d", n_ret);
    return n_ret;
  }
  n_ret = get_device_info();
  if (n_ret < 0) {
    LOGE(LOG_DEVICE, "error code %d", n_ret);
    if (n_ret == DEVICE_ERR_NO_FILE)
      LOGE(LOG_DEVICE, "none of %s, %s, %s is readable JSON", board_path(DEVICE_JSON_PATH).c_str(),
           board_path(DEVICE_JSON_BAK_PATH).c_str(), board_path(DEVICE_JSON_DEFAULT_PATH).c_str());
    return n_ret;
  }
  n_ret = get_net_info();
  if (n_ret < 0) {
    LOGE(LOG_DEVICE, "error code %d", n_ret);
    return n_ret;
  }
  n_ret = get_net_link_info();
  if (n_ret < 0) {
    LOGE(LOG_DEVICE, "error code %d", n_ret);
    return n_ret;
  }
  // The results of the two cache steps are not looked at, so a failure there does not stop
  // start-up. The same holds for the matching and infrared steps at the end, and the value
  // returned is the one from get_sub_info.
  vi_cache_start_init();
  vi_cache_new_start_init();
  n_ret = get_sub_info();
  if (n_ret < 0) {
    LOGE(LOG_DEVICE, "error code %d", n_ret);
    return n_ret;
  }
  LOGD(LOG_DEVICE, "card num %d",
       static_cast<int>(p_dev->p_device_xml_info ? p_dev->p_device_xml_info->st_specification.n_card_num_max
                                                 : 0));
  pack_match_init();
  ir_sqlite3_init(DEVICE_IRDB_PATH);
  ir_ac_deive_start_init();
  return n_ret;
}

namespace {

void take_device_file(Device* p_dev, const cJSON* p_json) {
  device_info_t& st_info = p_dev->st_device_info;
  std::lock_guard<std::mutex> guard(p_dev->device_file_lock);
  json_take_string(p_json, "name", &st_info.name);
  json_take_int(p_json, "timezone", &st_info.timezone);
  json_take_int(p_json, "upgd_flag", &p_dev->reboot_upgd_rate.state);
  // "company_name" decides for the whole group: without it the other three company members are not
  // read either, and all four keep their values.
  if (cJSON_GetObjectItemCaseSensitive(p_json, "company_name")) {
    json_take_string(p_json, "company_name", &st_info.str_company_name);
    json_take_string(p_json, "company_email", &st_info.str_company_email);
    json_take_string(p_json, "company_phone", &st_info.str_company_phone);
    json_take_string(p_json, "company_address", &st_info.str_company_address);
  }
}

void take_custom_file(Device* p_dev) {
  mio_json_ptr p_custom(
      p_dev->read_data_from_json(DEVICE_CUSTOM_PATH, DEVICE_CUSTOM_BAK_PATH, DEVICE_CUSTOM_DEFAULT_PATH, 0,
                                 json_shape_object));
  // With no usable customisation file both members keep what they had, and start-up goes on.
  if (!p_custom) return;
  json_take_int(p_custom.get(), "mode", &p_dev->st_device_info.n_custom_mode);
  json_take_int(p_custom.get(), "custom_old", &p_dev->st_device_info.n_custom_close_state);
}

void take_device_file_rest(Device* p_dev, const cJSON* p_json) {
  device_info_t& st_info = p_dev->st_device_info;
  std::lock_guard<std::mutex> guard(p_dev->device_file_lock);
  json_take_string(p_json, "model", &st_info.model);
  json_take_int(p_json, "ntp_enable", &st_info.st_ntp_info.n_enable);
  json_take_string(p_json, "ntp_addr", &st_info.st_ntp_info.ntp_addr);
}

// Deleting a null tree is allowed in cJSON. The pointer is cleared at once because later code
// deletes or copies whatever it points to.
void clear_upgrade(Device* p_dev) {
  std::lock_guard<std::mutex> guard(p_dev->device_file_lock);
  cJSON_Delete(p_dev->reboot_upgd_rate.rate);
  p_dev->reboot_upgd_rate.rate = nullptr;
  p_dev->upgd_rate.nodeId = 0;
  p_dev->upgd_rate.result = 0;
  p_dev->upgd_rate.rate = 0;
}

#define DEVICE_UPGRADE_WAIT_STEPS 400

// An upgrade that spans this restart: the SDK's upgrade reports (on the
// report thread) finish it; give up after 400 s without progress (tests
// shorten the count with CTRLHUB_TEST_UPGRADE_WAIT_STEPS).
void wait_reboot_upgrade(Device* p_dev, const cJSON* p_json) {
  const long n_steps = test_hook_bound("CTRLHUB_TEST_UPGRADE_WAIT_STEPS", DEVICE_UPGRADE_WAIT_STEPS);
  {
    std::lock_guard<std::mutex> guard(p_dev->device_file_lock);
    cJSON_Delete(p_dev->reboot_upgd_rate.rate);
    // A deep copy is needed because the parsed file is freed when get_device_info leaves its
    // block, while sync_device_info_to_file still writes this tree back later. Without
    // "reboot_rate" in the file the copy is null, and the save leaves the member out.
    p_dev->reboot_upgd_rate.rate = cJSON_Duplicate(cJSON_GetObjectItemCaseSensitive(p_json, "reboot_rate"), 1);
  }
  int n_count = 0;
  int32_t n_last_rate = p_dev->upgd_rate.rate;
  for (;;) {
    // The generation is read before the flag is tested, so a report that arrives between the test
    // and the wait is not missed: the waker has moved past n_gen by then. With the two swapped,
    // such a report could cost a full step.
    const uint64_t n_gen = p_dev->upgrade_done_waker.gen();
    if (p_dev->n_upgrade_done_flag == 1) break;
    LOGD(LOG_DEVICE, "wait upgrade done upgd_rate.rate:%d n_upgrade_done_flag:%d",
         static_cast<int>(p_dev->upgd_rate.rate), static_cast<int>(p_dev->n_upgrade_done_flag));
    // Woken at once when the last upgrade report sets the flag; the
    // one-second steps count the give-up time.
    if (p_dev->upgrade_done_waker.wait_for(n_gen, 1000) && p_dev->n_upgrade_done_flag == 1) break;
    n_count++;
    const int32_t n_rate = p_dev->upgd_rate.rate;
    if (n_count >= n_steps) {
      if (n_rate == n_last_rate) {
        {
          std::lock_guard<std::mutex> guard(p_dev->device_file_lock);
          // State 0 is what the save below stores as "upgd_flag", so the next start does not wait
          // for this upgrade again.
          p_dev->reboot_upgd_rate.state = 0;
          p_dev->upgd_rate.result = 0;
          p_dev->upgd_rate.nodeId = 0;
          p_dev->upgd_rate.rate = 0;
        }
        // Called after the inner block has released device_file_lock, since the save locks the
        // same non-recursive mutex and would otherwise deadlock.
        Device::sync_device_info_to_file();
        LOGE(LOG_DEVICE, "timeout");
        break;
      }
      n_count = 0;
    }
    n_last_rate = n_rate;
  }
  // Reached both when the upgrade finished and when the wait was given up, so the main card
  // request that follows comes at least ten seconds later in either case.
  sleep(10);
}

// The main board's identity from the SDK into the record: the SDK result,
// or DEVICE_ERR_MAIN_CARD when the reply does not hold exactly one card.
int32_t read_main_card(Device* p_dev) {
  ApiInterfaceIndexPb st_index;
  st_index.set_slot(DEVICE_MAIN_SLOT);
  st_index.set_connector(0);
  std::string str_reply;
  int32_t n_ret = sdk_request(st_index, SOCKET_DEVICE_GET_CARD_ATTRIB, &str_reply);
  if (n_ret < 0) {
    LOGE(LOG_DEVICE, "error code %d", n_ret);
    return n_ret;
  }
  ApiCardGetAttribPb st_attrib;
  // n_ret is the reply's length here. An empty reply parses to a message without cards and ends in
  // DEVICE_ERR_MAIN_CARD below.
  st_attrib.ParseFromArray(str_reply.data(), n_ret);
  if (st_attrib.arr_size() != 1) {
    LOGE(LOG_DEVICE, "get main device arr");
    return DEVICE_ERR_MAIN_CARD;
  }
  const CardAttribPb& st_card = st_attrib.arr(0);
  device_info_t& st_info = p_dev->st_device_info;
  std::lock_guard<std::mutex> guard(p_dev->device_file_lock);
  st_info.n_slot = DEVICE_MAIN_SLOT;
  st_info.n_modelid = st_card.modelid();
  st_info.n_board_id = st_card.boardid();
  {
    // Nested inside device_file_lock because get_device_sn takes only this lock. Any other writer
    // of the serial number has to follow the same order, or two threads could block each other.
    std::lock_guard<std::mutex> sn_guard(p_dev->st_sn_lock);
    st_info.arr_sn = st_card.sn();
  }
  st_info.arr_mac = st_card.mac();
  // The version is the constant built into this program, not a value from the SDK's reply.
  st_info.arr_version = DEVICE_MAIN_VERSION;
  st_info.e_status = CARD_ONLINE;
  return n_ret;
}

}  // namespace

// Returns the length of the SDK's reply on success, not 0, so callers must test for a negative
// result.
int32_t Device::get_device_info() {
  Device* p_dev = get_instance();
  {
    mio_json_ptr p_json(
        p_dev->read_data_from_json(DEVICE_JSON_PATH, DEVICE_JSON_BAK_PATH, DEVICE_JSON_DEFAULT_PATH, 0,
                                   device_file_shape));
    if (!p_json) {
      LOGE(LOG_DEVICE, "p_json is null");
      return DEVICE_ERR_NO_FILE;
    }
    take_device_file(p_dev, p_json.get());
    take_custom_file(p_dev);
    take_device_file_rest(p_dev, p_json.get());
    p_dev->st_selftest_info.p_json = nullptr;
    // 0 drops leftover progress and 1 waits for the upgrade to end; with another value neither is
    // done and the upgrade members stay as they are.
    const int32_t n_state = p_dev->reboot_upgd_rate.state;
    if (n_state == 0) clear_upgrade(p_dev);
    if (n_state == 1) wait_reboot_upgrade(p_dev, p_json.get());
  }
  // Runs after the block has freed the parsed file, so that memory can be given back too.
  heap_trim();
  return read_main_card(p_dev);
}

// Returns a copy under st_sn_lock alone, so a thread building a report frame does not wait while a
// save holds device_file_lock for its file write.
std::string Device::get_device_sn() {
  Device* p_dev = get_instance();
  std::lock_guard<std::mutex> guard(p_dev->st_sn_lock);
  return p_dev->st_device_info.arr_sn;
}

int32_t Device::sync_device_info_to_file() {
  Device* p_dev = get_instance();
  // Held until the write is over, so the file gets one consistent set of members and two saves
  // cannot overlap.
  std::lock_guard<std::mutex> guard(p_dev->device_file_lock);
  const device_info_t& st_info = p_dev->st_device_info;
  mio_json_ptr p_owned(cJSON_CreateObject());
  cJSON* p_json = p_owned.get();
  if (!p_json) {
    LOGE(LOG_DEVICE, "error code %d", -5);
    return -5;
  }
  cJSON_AddStringToObject(p_json, "model", st_info.model.c_str());
  cJSON_AddStringToObject(p_json, "name", st_info.name.c_str());
  cJSON_AddNumberToObject(p_json, "timezone", st_info.timezone);
  cJSON_AddNumberToObject(p_json, "upgd_flag", p_dev->reboot_upgd_rate.state);
  cJSON_AddNumberToObject(p_json, "ntp_enable", st_info.st_ntp_info.n_enable);
  cJSON_AddStringToObject(p_json, "ntp_addr", st_info.st_ntp_info.ntp_addr.c_str());
  cJSON_AddNumberToObject(p_json, "modelid", DEVICE_MODEL_ID);
  cJSON_AddStringToObject(p_json, "company_name", st_info.str_company_name.c_str());
  cJSON_AddStringToObject(p_json, "company_email", st_info.str_company_email.c_str());
  cJSON_AddStringToObject(p_json, "company_phone", st_info.str_company_phone.c_str());
  cJSON_AddStringToObject(p_json, "company_address", st_info.str_company_address.c_str());
  if (p_dev->reboot_upgd_rate.state == 1 && p_dev->reboot_upgd_rate.rate) {
    // The tree takes ownership of an added item and frees it with the rest, so it is given a copy;
    // adding the member itself would leave reboot_upgd_rate.rate dangling.
    cJSON* p_rate = cJSON_Duplicate(p_dev->reboot_upgd_rate.rate, 1);
    if (p_rate) cJSON_AddItemToObject(p_json, "reboot_rate", p_rate);
  }
  const int n_ret = p_dev->write_data_to_json(p_json, DEVICE_JSON_PATH, DEVICE_JSON_BAK_PATH);
  if (n_ret != JSON_WRITE_OK) LOGE(LOG_DEVICE, "save of %s failed: %d", DEVICE_JSON_PATH, n_ret);
  // Freed ahead of the trim rather than at scope end, so that the tree's memory is already free
  // when the heap is trimmed.
  p_owned.reset();
  heap_trim();
  return n_ret;
}

// Puts the name back to the model text and touches no other setting. The model is copied out first
// because device_info_store takes device_file_lock itself; if the save fails, the old name returns
// and the result is -3.
int32_t Device::device_reset() {
  Device* p_dev = get_instance();
  std::string str_model;
  {
    std::lock_guard<std::mutex> guard(p_dev->device_file_lock);
    str_model = p_dev->st_device_info.model;
  }
  return device_info_store(&device_info_t::name, str_model);
}

int32_t Device::device_reboot(int32_t n_type) {
  if (n_type != 1) return 0;
  ApiDeviceSetShutdownPb st_shutdown;
  st_shutdown.set_mode(REBOOT);
  st_shutdown.set_time(5);
  return sdk_post(st_shutdown, SOCKET_DEVICE_SHUDTOWN);
}


bool Device::acting_master_connected() { return get_instance()->st_mode_data.acting_master_connected(); }

int32_t Device::order_report_process(int8_t* p_data, uint32_t n_len) {
  return order_device_report_intake(p_data, n_len);
}
// Only key 17 with code 1 starts the address reset; other reports are just logged. The reset runs
// on a pool thread, so the report thread is not held up, and the result is 0 in each case.
int32_t Device::key_report_process(int8_t* p_data, uint32_t n_len) {
  ApiDeviceKeyPb st_key;
  st_key.ParseFromArray(p_data, static_cast<int>(n_len));
  LOGD(LOG_DEVICE, "key:%d code:%d", static_cast<int>(st_key.keyid()), static_cast<int>(st_key.code()));
  if (st_key.keyid() == 17 && st_key.code() == 1) {
    // Test and set in one step, in report order: a press while the reset
    // is queued or runs starts none.
    uint8_t n_idle = 0;
    Device* p_dev = get_instance();
    // A failed exchange stores the flag's current value in n_idle, which is what the log line in
    // the other branch prints.
    if (p_dev->n_reset_flag.compare_exchange_strong(n_idle, 1)) {
      Threadpool::get_instance()->submit([] { reset_key_process(); });
    } else {
      LOGD(LOG_DEVICE, "device.n_reset_flag:%d", static_cast<int>(n_idle));
    }
  }
  LOGD(LOG_DEVICE, "end %d", 0);
  return 0;
}
