// Self-test of the unit's card and its online sub-cards: the SDK's result
// texts matched with each model's description, the progress record and
// the kept result.
#include "heap_trim.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/device.h"
#include "handler_common.h"
#include "kpx_device.pb.h"
#include "kpx_public.pb.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "thread/threadpool.h"

#define SELFTEST_REPORT_CODE 0x5040au
#define SELFTEST_ERR_JSON (-3)

namespace {

std::atomic<bool> g_selftest_running{false};

// The value of key k in one result text, as its entry carries it.
void key_value(const device_selftest_keyid_t& st_key, const std::string& str_data, size_t n_pos,
               cJSON* p_entry) {
  const std::string str_name = st_key.n_keyname;
  // The one character after the name separates it from the value.
  const size_t n_value = n_pos + str_name.size() + 1;
  if (str_name == "code_cpp") {
    cJSON_AddStringToObject(p_entry, "value", DEVICE_MAIN_VERSION);
    cJSON_AddNumberToObject(p_entry, "state", 0);
    return;
  }
  if (st_key.n_key_type == 0) {
    // atoi's reading, without its overflow: taken as a 32-bit word.
    const long long n_read = n_value < str_data.size() ? std::strtoll(str_data.c_str() + n_value, nullptr, 10) : 0;
    const uint32_t n_word = static_cast<uint32_t>(static_cast<unsigned long long>(n_read));
    cJSON_AddStringToObject(p_entry, "value", std::to_string(static_cast<int32_t>(n_word)).c_str());
    cJSON_AddNumberToObject(p_entry, "state", n_word >= st_key.n_min && n_word <= st_key.n_max ? 0 : 1);
    return;
  }
  std::string str_text;
  const size_t n_end = n_value < str_data.size() ? str_data.find(';', n_value) : std::string::npos;
  if (n_end != std::string::npos && n_end > n_value)
    str_text = str_data.substr(n_value, std::min<size_t>(n_end - n_value, SELFTEST_TEXT_LEN - 1));
  cJSON_AddStringToObject(p_entry, "value", str_text.c_str());
  cJSON_AddNumberToObject(p_entry, "state", 0);
}

// Entries of one result for the keys of the matching id: false when a
// node could not be made.
bool add_entries(Device* p_dev, const DeviceGetAutoTestnfoPb& st_result, const device_selftest_id_t& st_id,
                 cJSON* p_section) {
  deivce_selftest_info_t& st_info = p_dev->st_selftest_info;
  st_info.n_total_num += st_id.keyid_length;
  for (uint32_t k = 0; k < st_id.keyid_length && k < SELFTEST_KEY_MAX; k++) {
    const device_selftest_keyid_t& st_key = st_id.key_arr[k];
    cJSON* p_entry = cJSON_CreateObject();
    if (!p_entry || !cJSON_AddItemToArray(p_section, p_entry)) {
      cJSON_Delete(p_entry);
      return false;
    }
    cJSON_AddNumberToObject(p_entry, "sequence", st_info.n_index.fetch_add(1));
    cJSON_AddNumberToObject(p_entry, "type", st_result.mode());
    cJSON_AddNumberToObject(p_entry, "index", k);
    const std::string& str_data = st_result.data();
    const size_t n_pos = st_key.n_keyname[0] ? str_data.find(st_key.n_keyname) : std::string::npos;
    if (n_pos == std::string::npos) continue;
    {
      std::lock_guard<std::mutex> lk(p_dev->st_selftest_lock);
      st_info.arr_object = st_key.n_keyname;
    }
    cJSON_AddStringToObject(p_entry, "name", st_key.n_keyname);
    cJSON_AddNumberToObject(p_entry, "showBrief", 1);
    key_value(st_key, str_data, n_pos, p_entry);
  }
  return true;
}

// One card: false when a node could not be made (the run ends).
bool test_card(Device* p_dev, uint32_t n_slot, uint32_t n_model, cJSON* p_section) {
  ApiInterfaceIndexPb st_index;
  st_index.set_slot(n_slot);
  st_index.set_connector(0);
  std::string str_reply;
  const int32_t n_ret = sdk_request(st_index, SOCKET_DEVICE_GET_SELF_TEST, &str_reply);
  LOGD(LOG_DEVICE, "n_ret %d\n", n_ret);
  if (n_ret < 0) return true;
  ApiDeviceGetAutoTestnfoPb st_reply;
  st_reply.ParseFromArray(str_reply.data(), n_ret);
  // Several MB: on the heap, zeroed, read again for every card.
  std::unique_ptr<device_selftest_arr_num_t> p_desc(new device_selftest_arr_num_t());
  Control_Module::get_instance()->selftest_item_from_xml(n_model, p_desc.get());
  for (const DeviceGetAutoTestnfoPb& st_result : st_reply.arr()) {
    LOGD(LOG_DEVICE, "selftest_temp.mode %d\n", static_cast<int>(st_result.mode()));
    LOGD(LOG_DEVICE, "id %d\n", static_cast<int>(st_result.id()));
    LOGD(LOG_DEVICE, "selftest_temp.data %s\n", st_result.data().c_str());
    for (uint32_t i = 0; i < p_desc->length && i < SELFTEST_ITEM_MAX; i++) {
      const device_selftest_itemid_t& st_item = p_desc->p_data[i];
      if (st_item.n_item_id != static_cast<uint32_t>(st_result.mode())) continue;
      for (uint32_t j = 0; j < st_item.id_length && j < SELFTEST_ID_MAX; j++) {
        if (st_item.id_arr[j].n_id != st_result.id()) continue;
        if (!add_entries(p_dev, st_result, st_item.id_arr[j], p_section)) return false;
      }
    }
  }
  return true;
}

// A part {"slotId","modelId","boardId","section"} appended to the parts;
// its section, or null.
cJSON* add_part(cJSON* p_parts, uint32_t n_slot, uint32_t n_model, uint32_t n_board) {
  cJSON* p_part = cJSON_CreateObject();
  if (!p_part || !cJSON_AddItemToArray(p_parts, p_part)) {
    cJSON_Delete(p_part);
    return nullptr;
  }
  cJSON_AddNumberToObject(p_part, "slotId", n_slot);
  cJSON_AddNumberToObject(p_part, "modelId", n_model);
  cJSON_AddNumberToObject(p_part, "boardId", n_board);
  return cJSON_AddArrayToObject(p_part, "section");
}

void run_cards(Device* p_dev, cJSON* p_parts) {
  uint32_t n_slot = 0, n_model = 0, n_board = 0;
  {
    std::lock_guard<std::mutex> guard(p_dev->device_file_lock);
    n_slot = p_dev->st_device_info.n_slot;
    n_model = p_dev->st_device_info.n_modelid;
    n_board = p_dev->st_device_info.n_board_id;
  }
  cJSON* p_section = add_part(p_parts, n_slot, n_model, n_board);
  if (!p_section || !test_card(p_dev, n_slot, n_model, p_section)) {
    LOGE(LOG_DEVICE, "error code %d", SELFTEST_ERR_JSON);
    return;
  }
  std::vector<device_info_t> v_cards;
  pthread_mutex_lock(&p_dev->st_subcard_info_lock);
  v_cards = p_dev->subcard_info;
  pthread_mutex_unlock(&p_dev->st_subcard_info_lock);
  for (const device_info_t& st_card : v_cards) {
    if (st_card.e_status != CARD_ONLINE) continue;
    p_section = add_part(p_parts, st_card.n_slot, st_card.n_modelid, st_card.n_board_id);
    if (!p_section || !test_card(p_dev, st_card.n_slot, st_card.n_modelid, p_section)) {
      LOGE(LOG_DEVICE, "error code %d", SELFTEST_ERR_JSON);
      return;
    }
  }
}

}  // namespace

void Device::selfcheck_process() {
  Device* p_dev = get_instance();
  deivce_selftest_info_t& st_info = p_dev->st_selftest_info;
  {
    std::lock_guard<std::mutex> lk(p_dev->st_selftest_lock);
    st_info.arr_object.clear();
  }
  st_info.n_index = 0;
  st_info.n_total_num = 0;
  st_info.n_state = SELFTEST_IN_PROGRESS;
  mio_json_ptr p_result(cJSON_CreateObject());
  if (p_result) {
    cJSON_AddNumberToObject(p_result.get(), "nodeId", 0);
    cJSON* p_parts = cJSON_AddArrayToObject(p_result.get(), "parts");
    if (p_parts) run_cards(p_dev, p_parts);
    else LOGE(LOG_DEVICE, "error code %d", SELFTEST_ERR_JSON);
  } else {
    LOGE(LOG_DEVICE, "error code %d", SELFTEST_ERR_JSON);
  }
  st_info.n_state = SELFTEST_END;
  if (p_result) {
    mio_json_text p_text(mio_json_printunformatted(p_result.get()));
    if (p_text) LOGD(LOG_DEVICE, "p_jsondata %s\n", p_text.get());
    report_push(p_result.get(), SELFTEST_REPORT_CODE);
    cJSON* p_copy = cJSON_Duplicate(p_result.get(), 1);
    std::lock_guard<std::mutex> lk(p_dev->st_selftest_lock);
    cJSON_Delete(st_info.p_json);
    st_info.p_json = p_copy;
  }
  p_result.reset();
  heap_trim();
  st_info.n_state = SELFTEST_IDLE;
  g_selftest_running = false;
}

int Device::set_device_selfcheck(const std::string& str_body, std::string& str_reply) {
  (void)str_body;  // {"nodeId"}: the unit has one node
  mio_json_ptr p_reply(mio_json_createobject());
  if (!p_reply) {
    LOGE(LOG_DEVICE, "error code %d", SELFTEST_ERR_JSON);
    return reply_take(nullptr, -19, str_reply);
  }
  // A run in progress is the answer to a second request: two runs would
  // write one record.
  bool b_idle = false;
  if (g_selftest_running.compare_exchange_strong(b_idle, true)) {
    Threadpool::get_instance()->submit([] { selfcheck_process(); });
  } else {
    LOGD(LOG_DEVICE, "self-test already running");
  }
  int n_code = 0;
  mio_json* p_data = mio_json_createobject();
  if (mio_json_additemtoobject(p_reply.get(), "data", p_data) != 0) {
    LOGE(LOG_DEVICE, "error code %d", SELFTEST_ERR_JSON);
    n_code = SELFTEST_ERR_JSON;
  }
  mio_json_additemtoobject(p_reply.get(), "code", mio_json_createnumber(n_code));
  mio_json_additemtoobject(p_reply.get(), "message", mio_json_createstring(""));
  return reply_take(std::move(p_reply), n_code, str_reply);
}

int Device::get_device_selfcheck(const std::string& str_body, std::string& str_reply) {
  (void)str_body;
  Device* p_dev = get_instance();
  mio_json_ptr p_reply(mio_json_createobject());
  if (!p_reply) {
    reply_take(nullptr, -19, str_reply);
    return SELFTEST_ERR_JSON;
  }
  cJSON* p_copy = nullptr;
  {
    std::lock_guard<std::mutex> lk(p_dev->st_selftest_lock);
    if (p_dev->st_selftest_info.p_json) p_copy = cJSON_Duplicate(p_dev->st_selftest_info.p_json, 1);
  }
  if (p_copy) mio_json_additemtoobject(p_reply.get(), "data", p_copy);
  mio_json_additemtoobject(p_reply.get(), "code", mio_json_createnumber(0));
  mio_json_additemtoobject(p_reply.get(), "message", mio_json_createstring(""));
  return reply_take(std::move(p_reply), 0, str_reply);
}

int Device::get_device_selfcheck_rate(const std::string& str_body, std::string& str_reply) {
  (void)str_body;
  Device* p_dev = get_instance();
  const deivce_selftest_info_t& st_info = p_dev->st_selftest_info;
  const uint32_t n_index = st_info.n_index;
  const uint32_t n_total = st_info.n_total_num;
  std::string str_object;
  {
    std::lock_guard<std::mutex> lk(p_dev->st_selftest_lock);
    str_object = st_info.arr_object;
  }
  mio_json_ptr p_reply(mio_json_createobject());
  mio_json* p_data = mio_json_createobject();
  if (!p_reply || mio_json_additemtoobject(p_reply.get(), "data", p_data) != 0) {
    if (!p_reply) mio_json_delete(p_data);
    reply_take(nullptr, -19, str_reply);
    return SELFTEST_ERR_JSON;
  }
  mio_json_additemtoobject(p_data, "nodeId", mio_json_createnumber(0));
  mio_json_additemtoobject(p_data, "progress", mio_json_createnumber(n_total ? n_index * 100u / n_total : 0));
  mio_json_additemtoobject(p_data, "object", mio_json_createstring(str_object.c_str()));
  mio_json_additemtoobject(p_data, "currentIndex", mio_json_createnumber(n_index));
  mio_json_additemtoobject(p_data, "totalNum", mio_json_createnumber(n_total));
  mio_json_additemtoobject(p_data, "state", mio_json_createnumber(st_info.n_state));
  mio_json_additemtoobject(p_reply.get(), "code", mio_json_createnumber(0));
  mio_json_additemtoobject(p_reply.get(), "message", mio_json_createstring(""));
  return reply_take(std::move(p_reply), 0, str_reply);
}
