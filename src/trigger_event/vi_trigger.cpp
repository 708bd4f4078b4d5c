// Vi trigger lists: the lists, the matching index and the peripheral
// queue, the list reader shared by the create request and the start-up
// load, the list file, the four route handlers and the three loops that
// evaluate the lists and queue their event lists.
#include "trigger_event/vi_trigger.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <set>

#include "board_root.h"
#include "device/device.h"
#include "interface/interface.h"
#include "interface/interface_port_request.h"
#include "mio_json.h"
#include "order/order.h"
#include "sdk_log.h"
#include "trigger_event/rule_doc.h"
#include "trigger_event/threshold.h"
#include "trigger_event/trigger_seam.h"

std::list<trigger_list_t> g_trigger_list;
std::mutex g_trigger_list_lock;
std::list<trigger_peripheral_data_t> g_trigger_peripheral_map_list;
std::mutex g_trigger_peripheral_list_map_lock;
std::list<trigger_peripheral_data_t> g_trigger_peripheral_list;
// Set when records are queued, so the idle pass loop sleeps until there is
// work instead of polling.
static std::atomic<bool> g_peripheral_queued{false};

static void peripheral_queued() {
  if (!g_peripheral_queued.exchange(true)) rule_loop_wake();
}
std::mutex g_trigger_peripheral_list_lock;

using namespace rule_doc;

bool trigger_peripheral_data_stru_t::operator==(const trigger_peripheral_data_stru_t& o) const {
  switch (o.n_trigger_type) {
    case TRIGGER_UART: return n_com_interface_id == o.n_com_interface_id;
    case TRIGGER_IO: return n_io_interface_id == o.n_io_interface_id;
    case TRIGGER_NET: return str_ip_info == o.str_ip_info && n_port_info == o.n_port_info && n_net_type == o.n_net_type;
    default: return str_trigger_id == o.str_trigger_id && str_id == o.str_id;
  }
}

namespace {

using guard_t = std::lock_guard<std::mutex>;

// The handlers and the load take turns; Device::str_trigger_list_key is
// used only under this mutex.
std::mutex g_vi_api_lock;

load_gate g_loaded;

std::string& list_key() { return Device::get_instance()->str_trigger_list_key; }

const mio_json* item_para(const mio_json* p_json) { return mio_json_getobjectitem(p_json, "triggerPara"); }

// A required member of one type: -5 missing, -1 of another type.
int32_t need(const mio_json* p_obj, const char* p_key, bool (*is_type)(const mio_json*), const char* p_log,
             const mio_json** pp_out) {
  *pp_out = mio_json_getobjectitem(p_obj, p_key);
  if (*pp_out == nullptr) {
    LOGE(LOG_DEVICE, "error code %d", -5);
    return -5;
  }
  if (is_type != nullptr && !is_type(*pp_out)) {
    LOGE(LOG_DEVICE, "%s", p_log);
    return -1;
  }
  return 0;
}

bool is_object(const mio_json* p) { return mio_json_isobject(p); }

void free_peripheral(trigger_peripheral_data_t& st) {
  mio_json_delete(st.p_trigger_json);
  st.p_trigger_json = nullptr;
}

void free_list(trigger_list_t& st) {
  mio_json_delete(st.p_event_list_json);
  mio_json_delete(st.p_trigger_list_json);
  for (trigger_data_t& st_item : st.threshold_list) free_peripheral(st_item.st_peripheral_info);
}

// A list document as read: its key (when it was read), its lists and their
// index elements, which it owns until they are put in force. From its first
// network item on it holds the listener mutex, so that no trigger delete
// closes a listener it opened before the item's index element is in force.
struct vi_set_t {
  doc_reader_t rd;
  bool b_key = false;
  std::string str_key;
  std::list<trigger_list_t> v_lists;
  std::list<trigger_peripheral_data_t> v_index;
  std::unique_lock<std::mutex> net_hold{g_net_listener_lock, std::defer_lock};
  vi_set_t() = default;
  vi_set_t(const vi_set_t&) = delete;
  vi_set_t& operator=(const vi_set_t&) = delete;
  ~vi_set_t() {
    for (trigger_list_t& st : v_lists) free_list(st);
    for (trigger_peripheral_data_t& st : v_index) free_peripheral(st);
  }
};

// Reads a sensor item's "paraInfo".
read_step_e read_sensor(doc_reader_t& rd, const mio_json* p_info, trigger_data_t* p_item) {
  mio_json* p_dev = nullptr;
  mio_json* p_cmd_type = nullptr;
  mio_json* p_cmd_id = nullptr;
  mio_json* p_compare = nullptr;
  mio_json* p_value_type = nullptr;
  mio_json* p_value = nullptr;
  const read_step_e e = read_members(rd, p_info,
                                     {{"deviceId", is_string, "string", &p_dev},
                                      {"cmdType", is_number, "number", &p_cmd_type},
                                      {"cmdId", is_number, "number", &p_cmd_id},
                                      {"compare", is_number, "number", &p_compare},
                                      {"valueType", is_number, "number", &p_value_type},
                                      {"value", is_string, "string", &p_value}});
  if (e != READ_OK) return e;
  conditional_variable_t& st_th = p_item->st_threshold_value;
  st_th.str_vi_device_id = p_dev->valuestring;
  st_th.n_cmd_type = static_cast<uint32_t>(int_part(p_cmd_type));
  st_th.n_cmd_id = static_cast<uint32_t>(int_part(p_cmd_id));
  st_th.st_data.e_type = static_cast<conditional_type_e>(static_cast<int32_t>(int_part(p_value_type)));
  p_item->n_compare_type = static_cast<uint8_t>(int_part(p_compare));
  const int32_t n_type = st_th.st_data.e_type;
  if (n_type == DATE_TYEP_FLOAT || n_type == DATE_TYEP_INT || n_type == DATE_TYEP_STATE) {
    if (!read_float(p_value->valuestring, &st_th.st_data.f_data)) return rd.skip("value", "number text");
  } else {
    st_th.st_data.str_data = p_value->valuestring;
  }
  LOGD(LOG_DEVICE, "deviceId:%s cmdType:%u cmdId:%u compare:%u valueType:%d value:%s",
       st_th.str_vi_device_id.c_str(), st_th.n_cmd_type, st_th.n_cmd_id, p_item->n_compare_type, n_type,
       p_value->valuestring);
  return READ_OK;
}

// Reads one item; a peripheral item's index element is appended to the set.
read_step_e read_item(vi_set_t& st_set, const mio_json* p_elem, trigger_list_t* p_list, trigger_data_t* p_item) {
  doc_reader_t& rd = st_set.rd;
  mio_json* p_para = nullptr;
  mio_json* p_type = nullptr;
  mio_json* p_info = nullptr;
  mio_json* p_id = nullptr;
  read_step_e e = read_members(rd, p_elem, {{"triggerPara", nullptr, nullptr, &p_para}});
  if (e != READ_OK) return e;
  e = read_members(rd, p_para,
                   {{"triggerPortType", is_number, "number", &p_type}, {"paraInfo", is_object, "object", &p_info}});
  if (e != READ_OK) return e;
  const int64_t n_kind = int_part(p_type);
  p_item->n_trigger_type = static_cast<uint8_t>(n_kind);
  e = read_members(rd, p_elem, {{"logicId", is_string, "string", &p_id}});
  if (e != READ_OK) return e;
  p_item->str_id = p_id->valuestring;
  if (n_kind == VI_SENSOR_ITEM_TYPE) {
    p_list->n_sensor_flag = 1;
    e = read_sensor(rd, p_info, p_item);
    if (e != READ_OK) return e;
    p_item->st_peripheral_info.p_trigger_json = mio_json_copy(p_info);
    return READ_OK;
  }
  p_list->n_peripheral_flag = 1;
  p_item->st_peripheral_info.str_trigger_id = p_list->str_trigger_id;
  if (n_kind == TRIGGER_NET && !st_set.net_hold.owns_lock()) st_set.net_hold.lock();
  const int32_t n_ret = peripheral_parameter_process(p_item, p_elem);
  if (n_ret < 0) {
    LOGI(LOG_DEVICE, "n_ret < 0");
    free_peripheral(p_item->st_peripheral_info);
    rd.n_code = n_ret;
    return READ_SKIP;
  }
  st_set.v_index.push_back(p_item->st_peripheral_info);
  p_item->st_peripheral_info.p_trigger_json = mio_json_copy(p_elem);
  return READ_OK;
}

// Reads one list into the set. b_strict (a create): any failure stops the
// reading.
read_step_e read_list(vi_set_t& st_set, const mio_json* p_obj, bool b_strict) {
  doc_reader_t& rd = st_set.rd;
  trigger_list_t st_list;
  mio_json* p_enable = nullptr;
  mio_json* p_id = nullptr;
  mio_json* p_time = nullptr;
  mio_json* p_name = nullptr;
  mio_json* p_logic = nullptr;
  mio_json* p_events = nullptr;
  mio_json* p_items = nullptr;
  read_step_e e = read_members(rd, p_obj,
                               {{"isEnable", is_number, "number", &p_enable},
                                {"triggerId", is_string, "string", &p_id},
                                {"triggeringTime", is_number, "number", &p_time},
                                {"triggerName", is_string, "string", &p_name},
                                {"logicFunc", is_string, "string", &p_logic},
                                {"eventList", nullptr, nullptr, &p_events},
                                {"triggerList", nullptr, nullptr, &p_items}});
  if (e == READ_SKIP && b_strict) return rd.stop(rd.n_code);
  if (e != READ_OK) return e;
  if (!mio_json_isarray(p_items)) {
    LOGE(LOG_DEVICE, "p_in_data not cJSON_Array");
    return rd.stop(-18);
  }
  st_list.n_enable = static_cast<uint8_t>(int_part(p_enable));
  st_list.str_trigger_id = p_id->valuestring;
  st_list.str_trigger_name = p_name->valuestring;
  st_list.str_logic_list = p_logic->valuestring;
  // Seconds to ms; no hold-off for a negative time, at most the clock's range.
  const int64_t n_secs = int_part(p_time);
  st_list.n_trigger_poll_time =
      n_secs <= 0 ? 0u : static_cast<uint32_t>(std::min<int64_t>(n_secs, 0xFFFFFFFFll / 1000) * 1000);
  LOGI(LOG_DEVICE, "triggerId:%s triggerName:%s isEnable:%u triggeringTime:%lld s logicFunc:%s",
       st_list.str_trigger_id.c_str(), st_list.str_trigger_name.c_str(), st_list.n_enable,
       static_cast<long long>(n_secs), st_list.str_logic_list.c_str());
  const int n_items = mio_json_getarraysize(p_items);
  LOGI(LOG_DEVICE, "n_thresholdInfo_item_num = %d", n_items);
  for (int j = 0; j < n_items; ++j) {
    trigger_data_t st_item;
    e = read_item(st_set, mio_json_getarrayitem(p_items, j), &st_list, &st_item);
    if (e == READ_SKIP && b_strict) e = rd.stop(rd.n_code);
    if (e == READ_STOP) {
      free_list(st_list);
      return e;
    }
    if (e == READ_OK) st_list.threshold_list.push_back(st_item);
  }
  LOGI(LOG_DEVICE, "n_sensor_flag:%d n_peripheral_flag:%d", st_list.n_sensor_flag, st_list.n_peripheral_flag);
  st_list.p_trigger_list_json = mio_json_copy(p_obj);
  st_list.p_event_list_json = mio_json_copy(p_events);
  st_set.v_lists.push_back(st_list);
  return READ_OK;
}

// Reads a list document (key, then the lists) into the set; the caller
// holds g_vi_api_lock. The last code set.
int32_t read_document(const mio_json* p_doc, bool b_strict, vi_set_t* p_set) {
  doc_reader_t& rd = p_set->rd;
  mio_json* p_key = mio_json_getobjectitem(p_doc, "key");
  if (p_key == nullptr) {
    LOGE(LOG_DEVICE, "error code %d", -5);
    rd.stop(-5);
    return rd.n_code;
  }
  if (!mio_json_isstring(p_key)) {
    LOGE(LOG_DEVICE, "p_key not cJSON_String");
    rd.stop(-18);
    return rd.n_code;
  }
  p_set->b_key = true;
  p_set->str_key = p_key->valuestring;
  LOGI(LOG_DEVICE, "key:%s", p_key->valuestring);
  mio_json* p_data = mio_json_getobjectitem(p_doc, "data");
  if (p_data == nullptr) {
    LOGE(LOG_DEVICE, "error code %d", -5);
    rd.stop(-5);
    return rd.n_code;
  }
  if (!mio_json_isarray(p_data)) {
    LOGE(LOG_DEVICE, "p_threshold_data not cJSON_Array");
    rd.stop(-18);
    return rd.n_code;
  }
  const int n_lists = mio_json_getarraysize(p_data);
  LOGI(LOG_DEVICE, "n_item_num = %d", n_lists);
  for (int i = 0; i < n_lists && !rd.b_stopped; ++i) read_list(*p_set, mio_json_getarrayitem(p_data, i), b_strict);
  return rd.n_code;
}

// Empties the index, the queue and the lists. Listeners stay open: a
// network trigger of the same address may use them, and they close only
// for the last such trigger.
void clear_memory() {
  {
    guard_t guard(g_trigger_peripheral_list_map_lock);
    for (trigger_peripheral_data_t& st : g_trigger_peripheral_map_list) free_peripheral(st);
    g_trigger_peripheral_map_list.clear();
  }
  {
    guard_t guard(g_trigger_peripheral_list_lock);
    for (trigger_peripheral_data_t& st : g_trigger_peripheral_list) free_peripheral(st);
    g_trigger_peripheral_list.clear();
  }
  {
    guard_t guard(g_trigger_list_lock);
    for (trigger_list_t& st : g_trigger_list) free_list(st);
    g_trigger_list.clear();
  }
}

// Empties the index, the queue, the lists and the key, then removes the
// file and its backup.
void clear_all() {
  clear_memory();
  list_key().clear();
  unlink(board_path(VI_TRIGGER_FILE_PATH).c_str());
  unlink(board_path(VI_TRIGGER_FILE_BAK_PATH).c_str());
  sync();
}

// Puts a read document in force: its index elements and lists after those
// held (in place of them, with the queue emptied, for b_replace), and its
// key when it was read.
void put_in_force(vi_set_t& st_set, bool b_replace) {
  if (b_replace) clear_memory();
  {
    guard_t guard(g_trigger_peripheral_list_map_lock);
    g_trigger_peripheral_map_list.splice(g_trigger_peripheral_map_list.end(), st_set.v_index);
  }
  {
    guard_t guard(g_trigger_list_lock);
    g_trigger_list.splice(g_trigger_list.end(), st_set.v_lists);
  }
  if (st_set.b_key) list_key() = st_set.str_key;
}


}  // namespace

// ---- items ----

int32_t get_io_state(uint16_t n_interface_id, uint8_t* p_state) {
  Interface* p_intf = Interface::get_instance();
  std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
  if (p_state == nullptr) return -1000;
  *p_state = 0;
  interface_info_t* p_slot = Interface::port_slot_find(n_interface_id >> 8);
  io_info_t* p_io = port_find(p_slot, &interface_info_t::io_info, n_interface_id & 0xFFu);
  if (p_io != nullptr) *p_state = static_cast<uint8_t>(mio_json_getobjectitemint(p_io->p_json, "state"));
  LOGD(LOG_DEVICE, "IO n_interface_id:%d state:%d", n_interface_id, *p_state);
  return 0;
}

int32_t peripheral_parameter_process(trigger_data_t* p_item, const cJSON* p_json) {
  if (p_item == nullptr || p_json == nullptr) {
    LOGE(LOG_DEVICE, "error code %d", -1000);
    return -1000;
  }
  const mio_json* p_para = nullptr;
  const mio_json* p_info = nullptr;
  const mio_json* p_mode = nullptr;
  const mio_json* p_port = nullptr;
  const mio_json* p_data = nullptr;
  const mio_json* p_substr = nullptr;
  int32_t n_ret = need(p_json, "triggerPara", nullptr, "", &p_para);
  if (n_ret == 0) n_ret = need(p_para, "paraInfo", is_object, "p_paraInfo not cJSON_Object", &p_info);
  if (n_ret == 0) n_ret = need(p_para, "triggerPortMode", is_number, "p_triggerPortMode not cJSON_Number", &p_mode);
  if (n_ret == 0) n_ret = need(p_para, "triggerPortId", is_number, "p_triggerPortId not cJSON_Number", &p_port);
  if (n_ret == 0) n_ret = need(p_para, "Data", is_string, "p_Data not cJSON_String", &p_data);
  if (n_ret == 0) n_ret = need(p_para, "isSubstr", is_number, "p_isSubstr not cJSON_Number", &p_substr);
  const mio_json* p_p1 = nullptr;
  const mio_json* p_p2 = nullptr;
  if (n_ret == 0 && p_item->n_trigger_type == TRIGGER_NET) {
    n_ret = need(p_info, "para1", is_string, "p_para1 not cJSON_String", &p_p1);
    if (n_ret == 0) n_ret = need(p_info, "para2", is_string, "p_para2 not cJSON_String", &p_p2);
  }
  if (n_ret < 0) return n_ret;
  trigger_peripheral_data_t& st = p_item->st_peripheral_info;
  st.n_trigger_type = static_cast<int8_t>(p_item->n_trigger_type);
  st.p_trigger_json = mio_json_copy(p_json);
  st.n_substr_flag = static_cast<uint8_t>(int_part(p_substr));
  st.str_id = p_item->str_id;
  const int64_t n_port_id = int_part(p_port);
  const int64_t n_mode = int_part(p_mode);
  switch (p_item->n_trigger_type) {
    case TRIGGER_UART:
      st.n_com_interface_id = static_cast<uint32_t>(n_port_id);
      st.str_com_trigger_data = p_data->valuestring;
      LOGD(LOG_DEVICE, "#### TRIGGER TYPE-COM n_com_interface_id:%u n_substr_flag:%u", st.n_com_interface_id,
           st.n_substr_flag);
      break;
    case TRIGGER_IO:
      st.n_io_interface_id = static_cast<uint16_t>(n_port_id);
      st.n_io_trigger_state = static_cast<uint8_t>(n_mode);
      get_io_state(st.n_io_interface_id, &st.n_io_old_state);
      break;
    case TRIGGER_NET:
      st.n_net_interface_id = static_cast<uint32_t>(n_port_id);
      st.n_net_type = static_cast<uint8_t>(n_mode);
      st.str_net_trigger_data = p_data->valuestring;
      st.str_ip_info = p_p1->valuestring;
      st.n_port_info = static_cast<uint32_t>(std::strtoul(p_p2->valuestring, nullptr, 10));
      LOGD(LOG_DEVICE, "n_net_interface_id:%u n_net_type:%u str_net_trigger_data:%s str_ip_info:%s n_port_info:%u ",
           st.n_net_interface_id, st.n_net_type, st.str_net_trigger_data.c_str(), st.str_ip_info.c_str(),
           st.n_port_info);
      Trigger::start_sdk_net(st.p_trigger_json);
      break;
    case TRIGGER_TIME:
      break;
    default:
      LOGD(LOG_DEVICE, "tyep err - %d", p_item->n_trigger_type);
      break;
  }
  return 0;
}

bool vi_index_has_net(const std::string& str_ip, const std::string& str_port) {
  guard_t guard(g_trigger_peripheral_list_map_lock);
  for (const trigger_peripheral_data_t& st : g_trigger_peripheral_map_list) {
    if (st.n_trigger_type != TRIGGER_NET) continue;
    const mio_json* p_info = mio_json_getobjectitem(item_para(st.p_trigger_json), "paraInfo");
    const char* p_port = mio_json_getobjectitemstr(p_info, "para2");
    if (st.str_ip_info == str_ip && p_port != nullptr && str_port == p_port) return true;
  }
  return false;
}

// ---- start-up and the routes ----

int32_t trigger_list_start_init() {
  LOGI(LOG_DEVICE, "start");
  int32_t n_ret = 0;
  {
    guard_t api(g_vi_api_lock);
    mio_json* p_doc =
        Control_Module::get_instance()->read_data_from_json(VI_TRIGGER_FILE_PATH, VI_TRIGGER_FILE_BAK_PATH, nullptr);
    if (p_doc == nullptr) {
      LOGE(LOG_TRIGGER, "p_data json is null ...");
    } else {
      vi_set_t st_set;
      n_ret = read_document(p_doc, false, &st_set);
      put_in_force(st_set, false);
      mio_json_delete(p_doc);
    }
  }
  g_loaded.open();
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

void trigger_list_wait_loaded() { g_loaded.wait(); }

int Device::trigger_list_create(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_DEVICE, "start");
  trigger_list_wait_loaded();
  guard_t api(g_vi_api_lock);
  int32_t n_ret;
  mio_json* p_body = mio_json_parse(str_body.c_str());
  vi_set_t st_set;
  if (p_body == nullptr) {
    LOGE(LOG_DEVICE, "error code %d", -5);
    n_ret = -5;
  } else {
    n_ret = read_document(p_body, true, &st_set);
  }
  if (n_ret == 0) {
    // The lists in force are given up only once the new ones are stored:
    // when the file cannot be written they stay, in memory and on disk,
    // and the answer is -3.
    if (Control_Module::get_instance()->write_data_to_json(p_body, VI_TRIGGER_FILE_PATH, VI_TRIGGER_FILE_BAK_PATH) != 0)
      n_ret = -3;
    else
      put_in_force(st_set, true);
  } else {
    // A body that does not read whole leaves no configuration at all.
    clear_all();
  }
  mio_json_delete(p_body);
  n_ret = append_reply(nullptr, n_ret, str_reply);
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

int Device::trigger_list_switch(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_DEVICE, "start");
  trigger_list_wait_loaded();
  guard_t api(g_vi_api_lock);
  const int32_t n_ret = append_reply(nullptr, switch_by_id(str_body, g_trigger_list_lock, g_trigger_list), str_reply);
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

int Device::get_trigger_list_key(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_DEVICE, "start");
  trigger_list_wait_loaded();
  guard_t api(g_vi_api_lock);
  const int32_t n_ret = append_key_reply(list_key(), str_reply);
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

int Device::set_trigger_list_clear(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_DEVICE, "start");
  trigger_list_wait_loaded();
  guard_t api(g_vi_api_lock);
  clear_all();
  const int32_t n_ret = append_reply(nullptr, 0, str_reply);
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

// ---- received data ----

int32_t peripheral_trigger_list_add(trigger_peripheral_data_stru_t st_data) {
  guard_t guard(g_trigger_peripheral_list_map_lock);
  if (order_acting_backup()) {
    LOGD(LOG_DEVICE, "#### backup mode , stop run...");
    return 0;
  }
  if (g_trigger_peripheral_map_list.empty()) {
    LOGD(LOG_DEVICE, "g_trigger_peripheral_map_list is null");
    return 0;
  }
  LOGD(LOG_DEVICE, "#### size()-[%d] add trigger type:%d", static_cast<int>(g_trigger_peripheral_map_list.size()),
       st_data.n_trigger_type);
  int32_t n_ret = 0;
  std::set<std::string> v_served;
  std::list<trigger_peripheral_data_t> v_new;
  for (const trigger_peripheral_data_t& st_elem : g_trigger_peripheral_map_list) {
    if (!(st_elem == st_data) || v_served.count(st_elem.str_trigger_id) != 0) continue;
    if (st_elem.p_trigger_json == nullptr) {
      n_ret = -1000;
      LOGE(LOG_DEVICE, "error code %d", n_ret);
      break;
    }
    trigger_peripheral_data_t st_rec = st_data;
    st_rec.str_trigger_id = st_elem.str_trigger_id;
    st_rec.n_substr_flag = st_elem.n_substr_flag;
    st_rec.str_id = st_elem.str_id;
    st_rec.p_trigger_json = mio_json_copy(st_elem.p_trigger_json);
    v_new.push_back(st_rec);
    v_served.insert(st_elem.str_trigger_id);
  }
  LOGD(LOG_DEVICE, "#### trigger count - %d", static_cast<int>(v_new.size()));
  if (!v_new.empty()) {
    {
      guard_t queue(g_trigger_peripheral_list_lock);
      g_trigger_peripheral_list.splice(g_trigger_peripheral_list.end(), v_new);
    }
    peripheral_queued();
  }
  LOGD(LOG_DEVICE, "end n_ret:%d", n_ret);
  return n_ret;
}

// ---- evaluation ----

namespace {

bool level_item(const trigger_data_t& st) {
  return st.n_trigger_type == TRIGGER_IO &&
         (st.st_peripheral_info.n_io_trigger_state == IO_DOWN || st.st_peripheral_info.n_io_trigger_state == IO_UP);
}

bool level_truth(const trigger_data_t& st) {
  return st.st_peripheral_info.n_io_old_state == st.st_peripheral_info.n_io_trigger_state;
}

// An IO record against an item on its port; stores the port's new level in
// the list's first item named by the record.
bool io_item_truth(const trigger_data_t& st_item, const trigger_peripheral_data_t& st_rec, trigger_list_t& st_list) {
  const mio_json* p_para = item_para(st_item.st_peripheral_info.p_trigger_json);
  if (p_para == nullptr) {
    LOGE(LOG_DEVICE, "p_para == NULL");
    return false;
  }
  const bool b_match = mio_json_getobjectitemint(p_para, "triggerPortMode") == st_rec.n_io_recv_state;
  LOGD(LOG_DEVICE, "io_recv_state-[%d] io_trigger_state-[%d]", st_rec.n_io_recv_state,
       mio_json_getobjectitemint(p_para, "triggerPortMode"));
  for (trigger_data_t& st : st_list.threshold_list) {
    if (st.str_id != st_rec.str_id) continue;
    st.st_peripheral_info.n_io_old_state = (st_rec.n_io_recv_state == IO_UP || st_rec.n_io_recv_state == IO_RISE) ? 1 : 0;
    break;
  }
  return b_match;
}

// An item's truth for one queued record. Level items of other ports, and
// of every port for records of other kinds, are taken by their level.
bool record_item_truth(trigger_data_t& st_item, const trigger_peripheral_data_t& st_rec, trigger_list_t& st_list) {
  if (st_item.n_trigger_type == VI_SENSOR_ITEM_TYPE)
    return rule_sensor_truth(st_item.st_threshold_value, st_item.n_compare_type, &st_item.st_real_value);
  const trigger_peripheral_data_t& st_p = st_item.st_peripheral_info;
  const bool b_same_kind = st_item.n_trigger_type == static_cast<uint8_t>(st_rec.n_trigger_type);
  if (b_same_kind) {
    switch (st_rec.n_trigger_type) {
      case TRIGGER_UART:
        if (st_p.n_com_interface_id == st_rec.n_com_interface_id)
          return vi_item_bytes_match(item_para(st_p.p_trigger_json), st_rec.str_com_recv_data, st_p.n_substr_flag == 1);
        return false;
      case TRIGGER_NET:
        if (st_p.str_ip_info == st_rec.str_ip_info && st_p.n_port_info == st_rec.n_port_info &&
            st_p.n_net_type == st_rec.n_net_type)
          return vi_item_bytes_match(item_para(st_p.p_trigger_json), st_rec.str_net_recv_data, st_p.n_substr_flag == 1);
        return false;
      case TRIGGER_TIME:
        return st_item.str_id == st_rec.str_id;
      case TRIGGER_IO:
        if (st_p.n_io_interface_id == st_rec.n_io_interface_id) return io_item_truth(st_item, st_rec, st_list);
        break;
      default:
        return false;
    }
  }
  return level_item(st_item) && level_truth(st_item);
}

// After an evaluation: the run to queue when the list fires.
bool list_fires(std::list<trigger_list_t>::iterator it, uint32_t n_now, std::vector<conditional_event_t>* p_runs) {
  if (it->n_enable != 1 || !trigger_list_logic_process(it) || !rule_fires(*it, n_now)) return false;
  conditional_event_t st_run;
  st_run.str_trigger_id = it->str_trigger_id;
  st_run.p_event_list_json = mio_json_copy(it->p_event_list_json);
  st_run.n_conditional_trigger_flag = 1;
  p_runs->push_back(st_run);
  return true;
}

// The report goes out before the run is queued, so it precedes the run's
// event reports; a report that cannot be made is left out.
void queue_runs(std::vector<conditional_event_t>& v_runs) {
  for (conditional_event_t& st_run : v_runs) {
    if (!rule_report_fired(st_run.str_trigger_id, VI_TRIGGER_FIRED_REPORT_CODE)) LOGE(LOG_DEVICE, "json create err");
    conditional_event_list_push(st_run);
  }
}

}  // namespace

bool trigger_list_logic_process(std::list<trigger_list_t>::iterator it) {
  std::string str_logic = it->str_logic_list;
  for (const trigger_data_t& st : it->threshold_list) str_logic = replaceAll(str_logic, st.str_id, st.b_flag ? "1" : "0");
  LOGD(LOG_DEVICE, "str_trigger_id:%s old-%s new-%s", it->str_trigger_id.c_str(), it->str_logic_list.c_str(),
       str_logic.c_str());
  const bool b_value = conditional_variable_eval_expr(str_logic);
  LOGD(LOG_DEVICE, "result value-[%d]", b_value ? 1 : 0);
  return b_value;
}

bool trigger_value_update_pass(uint32_t n_now) {
  if (order_acting_backup()) {
    LOGD(LOG_DEVICE, "#### backup mode , stop run...");
    return false;
  }
  std::vector<conditional_event_t> v_runs;
  {
    guard_t guard(g_trigger_list_lock);
    if (g_trigger_list.empty()) return false;
    for (auto it = g_trigger_list.begin(); it != g_trigger_list.end(); ++it) {
      if (it->n_sensor_flag == 0) continue;
      for (trigger_data_t& st : it->threshold_list) {
        st.b_flag = false;
        if (st.n_trigger_type == VI_SENSOR_ITEM_TYPE)
          st.b_flag = rule_sensor_truth(st.st_threshold_value, st.n_compare_type, &st.st_real_value);
        else if (level_item(st))
          st.b_flag = level_truth(st);
      }
      list_fires(it, n_now, &v_runs);
    }
  }
  queue_runs(v_runs);
  return true;
}

bool peripheral_trigger_value_update_pass(uint32_t n_now) {
  if (order_acting_backup()) {
    LOGD(LOG_DEVICE, "#### backup mode , stop run...");
    return false;
  }
  // The records come out under the queue lock alone: the report paths that
  // queue them never wait out a pass.
  std::list<trigger_peripheral_data_t> v_recs;
  g_peripheral_queued.store(false);
  {
    guard_t guard(g_trigger_peripheral_list_lock);
    v_recs.splice(v_recs.end(), g_trigger_peripheral_list);
  }
  if (v_recs.empty()) return false;
  std::vector<conditional_event_t> v_runs;
  {
    guard_t guard(g_trigger_list_lock);
    for (trigger_peripheral_data_t& st_rec : v_recs) {
      auto it = std::find_if(g_trigger_list.begin(), g_trigger_list.end(),
                             [&](const trigger_list_t& st) { return st.str_trigger_id == st_rec.str_trigger_id; });
      if (it == g_trigger_list.end()) {
        LOGD(LOG_DEVICE, "#### not find str_trigger_id-[%s]", st_rec.str_trigger_id.c_str());
      } else {
        for (trigger_data_t& st_item : it->threshold_list) {
          st_item.b_flag = false;
          st_item.b_flag = record_item_truth(st_item, st_rec, *it);
        }
        list_fires(it, n_now, &v_runs);
      }
      free_peripheral(st_rec);
    }
  }
  queue_runs(v_runs);
  return true;
}

void vi_time_trigger_pass(time_t n_last, time_t n_now) {
  // On the acting backup the master runs the time items: nothing is kept to
  // fire hours late when the hold ends.
  if (order_acting_backup()) return;
  guard_t guard(g_trigger_peripheral_list_map_lock);
  for (const trigger_peripheral_data_t& st : g_trigger_peripheral_map_list) {
    if (st.n_trigger_type != TRIGGER_TIME) continue;
    const mio_json* p_para = item_para(st.p_trigger_json);
    if (p_para == nullptr) {
      LOGE(LOG_DEVICE, "trigger_id:%s str_id:%s p_para == NULL", st.str_trigger_id.c_str(), st.str_id.c_str());
      continue;
    }
    const int n_due = trigger_time_due(p_para, n_last, n_now);
    for (int i = 0; i < n_due; ++i) {
      LOGI(LOG_DEVICE, "#### ok trigger_id:%s str_id:%s", st.str_trigger_id.c_str(), st.str_id.c_str());
      trigger_peripheral_data_t st_rec = st;
      st_rec.p_trigger_json = mio_json_copy(st.p_trigger_json);
      trigger_seam_time_record(st.str_trigger_id, st.str_id);
      {
        guard_t queue(g_trigger_peripheral_list_lock);
        g_trigger_peripheral_list.push_back(st_rec);
      }
      peripheral_queued();
    }
  }
}

int32_t trigger_value_update_process() {
  while (!rule_loops_stopped()) rule_loop_sleep(trigger_value_update_pass(rule_now_ms()) ? 1000u : 500u);
  return 0;
}

int32_t peripheral_trigger_value_update_process() {
  while (!rule_loops_stopped()) {
    const bool b_had = peripheral_trigger_value_update_pass(rule_now_ms());
    // After a pass with records, 50 ms lets a burst gather; idle, the loop
    // waits for a record (the backup keeps its slow pace: it leaves them).
    if (order_acting_backup())
      rule_loop_sleep(500u);
    else if (b_had)
      rule_loop_sleep(50u);
    else
      rule_loop_wait(500u, &g_peripheral_queued);
  }
  return 0;
}

void time_trigger_event() {
  time_t n_last = trigger_wall_now();
  while (!rule_loops_stopped()) {
    const time_t n_now = trigger_wall_now();
    vi_time_trigger_pass(n_last, n_now);
    n_last = n_now;
    rule_loop_sleep(1000u);
  }
}

// ---- test hook ----

std::string vi_trigger_dump() {
  mio_json* p_out = mio_json_createobject();
  mio_json* p_index = mio_json_createarray();
  {
    guard_t guard(g_trigger_peripheral_list_map_lock);
    for (const trigger_peripheral_data_t& st : g_trigger_peripheral_map_list) {
      mio_json* p_e = mio_json_createobject();
      mio_json_additemtoobject(p_e, "triggerId", mio_json_createstring(st.str_trigger_id.c_str()));
      mio_json_additemtoobject(p_e, "logicId", mio_json_createstring(st.str_id.c_str()));
      mio_json_additemtoobject(p_e, "type", mio_json_createnumber(st.n_trigger_type));
      mio_json_additemtoobject(p_e, "ioLevel", mio_json_createnumber(st.n_io_old_state));
      mio_json_additemtoarray(p_index, p_e);
    }
  }
  mio_json* p_lists = mio_json_createarray();
  {
    guard_t guard(g_trigger_list_lock);
    for (const trigger_list_t& st : g_trigger_list) {
      mio_json* p_l = mio_json_createobject();
      mio_json_additemtoobject(p_l, "triggerId", mio_json_createstring(st.str_trigger_id.c_str()));
      mio_json_additemtoobject(p_l, "isEnable", mio_json_createnumber(st.n_enable));
      mio_json_additemtoobject(p_l, "pollTime", mio_json_createnumber(st.n_trigger_poll_time));
      mio_json_additemtoobject(p_l, "sensor", mio_json_createnumber(st.n_sensor_flag));
      mio_json_additemtoobject(p_l, "peripheral", mio_json_createnumber(st.n_peripheral_flag));
      mio_json* p_items = mio_json_createarray();
      for (const trigger_data_t& st_item : st.threshold_list) {
        mio_json* p_i = mio_json_createobject();
        mio_json_additemtoobject(p_i, "logicId", mio_json_createstring(st_item.str_id.c_str()));
        mio_json_additemtoobject(p_i, "type", mio_json_createnumber(st_item.n_trigger_type));
        mio_json_additemtoobject(p_i, "fValue", mio_json_createnumber(st_item.st_threshold_value.st_data.f_data));
        mio_json_additemtoobject(p_i, "sValue",
                                 mio_json_createstring(st_item.st_threshold_value.st_data.str_data.c_str()));
        mio_json_additemtoobject(p_i, "ioLevel", mio_json_createnumber(st_item.st_peripheral_info.n_io_old_state));
        mio_json_additemtoarray(p_items, p_i);
      }
      mio_json_additemtoobject(p_l, "items", p_items);
      mio_json_additemtoarray(p_lists, p_l);
    }
  }
  {
    guard_t api(g_vi_api_lock);
    mio_json_additemtoobject(p_out, "key", mio_json_createstring(list_key().c_str()));
  }
  mio_json_additemtoobject(p_out, "lists", p_lists);
  mio_json_additemtoobject(p_out, "index", p_index);
  char* p_text = mio_json_printunformatted(p_out);
  mio_json_delete(p_out);
  std::string str_out = p_text ? p_text : "{}";
  mio_json_free(p_text);
  return str_out;
}
