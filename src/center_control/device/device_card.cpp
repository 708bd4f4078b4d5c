// Cards of the unit: the sub-card list, kept from the start-up read and the
// SDK's card reports, and the node queries built from it.
#include "heap_trim.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "device/device.h"
#include "handler_common.h"
#include "http/report_bus.h"
#include "interface/interface.h"
#include "kpx_device.pb.h"
#include "kpx_public.pb.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "unix/unix_socket.h"

#define SUBCARD_REPORT_CODE 0x5010au
#define SUBCARD_REPLY_SLOTS 7  // slots 0 to 6
#ifndef DEVICE_AREA_NAME
#define DEVICE_AREA_NAME "Shenzhen"
#endif

namespace {

// The port registry brings a card's ports in and out. Its two calls are
// reached through these so that this unit builds before they exist.
template <typename T>
auto port_online(int, uint32_t n_slot, uint32_t n_model) -> decltype(T::interface_online(n_slot, n_model)) {
  return T::interface_online(n_slot, n_model);
}
template <typename T>
int32_t port_online(long, uint32_t, uint32_t) {
  return 0;
}
template <typename T>
auto port_offline(int, uint32_t n_slot, uint32_t n_model) -> decltype(T::interface_offline(n_slot, n_model)) {
  return T::interface_offline(n_slot, n_model);
}
template <typename T>
int32_t port_offline(long, uint32_t, uint32_t) {
  return 0;
}

device_info_t* find_card(Device* p_dev, uint32_t n_slot) {
  device_info_t st_probe;
  st_probe.n_slot = n_slot;
  for (device_info_t& st_card : p_dev->subcard_info) {
    if (st_card == st_probe) return &st_card;
  }
  return nullptr;
}

device_info_t card_from_attrib(const CardAttribPb& st_attr) {
  device_info_t st_card;
  st_card.n_slot = st_attr.slot();
  st_card.n_modelid = st_attr.modelid();
  st_card.n_board_id = st_attr.boardid();
  st_card.arr_version = st_attr.version();
  st_card.e_status = static_cast<card_status_e>(st_attr.status());
  return st_card;
}

cJSON* card_object(uint32_t n_slot, uint32_t n_model, uint32_t n_board, uint32_t n_online) {
  cJSON* p_obj = cJSON_CreateObject();
  if (!p_obj) return nullptr;
  cJSON_AddNumberToObject(p_obj, "slotId", n_slot);
  cJSON_AddNumberToObject(p_obj, "modeId", n_model);
  cJSON_AddNumberToObject(p_obj, "boardId", n_board);
  cJSON_AddNumberToObject(p_obj, "online", n_online);
  return p_obj;
}

// The whole sub-card reply; st_subcard_info_lock held (it is not
// recursive, so this never takes it). *p_code 0 or -5.
mio_json_ptr build_subcards(Device* p_dev, int* p_code) {
  *p_code = 0;
  mio_json_ptr p_reply(cJSON_CreateObject());
  if (!p_reply) return nullptr;
  cJSON* p_data = cJSON_AddObjectToObject(p_reply.get(), "data");
  cJSON* p_list = p_data ? cJSON_AddArrayToObject(p_data, "subcards") : nullptr;
  if (!p_list) {
    *p_code = -5;
  } else {
    for (uint32_t n_slot = 0; n_slot < SUBCARD_REPLY_SLOTS && *p_code == 0; n_slot++) {
      const device_info_t* p_card = find_card(p_dev, n_slot);
      cJSON* p_obj = p_card ? card_object(p_card->n_slot, p_card->n_modelid, p_card->n_board_id,
                                          static_cast<uint32_t>(p_card->e_status))
                            : card_object(n_slot, 0, 0, 0);
      if (!p_obj) {
        *p_code = -5;
        break;
      }
      cJSON_AddItemToArray(p_list, p_obj);
    }
    if (*p_code == 0) {
      cJSON* p_main = card_object(DEVICE_MAIN_SLOT, DEVICE_MODEL_ID, 0, 1);
      if (p_main) {
        cJSON_AddItemToArray(p_list, p_main);
      } else {
        *p_code = -5;
      }
    }
    if (*p_code == 0) cJSON_AddNumberToObject(p_data, "nodeId", 0);
  }
  cJSON_AddNumberToObject(p_reply.get(), "code", *p_code);
  cJSON_AddStringToObject(p_reply.get(), "message", "");
  return p_reply;
}

// Pushes the "data" of the sub-card reply; st_subcard_info_lock held.
void push_subcards(Device* p_dev) {
  int n_code = 0;
  mio_json_ptr p_reply = build_subcards(p_dev, &n_code);
  report_push(cJSON_GetObjectItem(p_reply.get(), "data"), SUBCARD_REPORT_CODE);
}

}  // namespace

std::vector<device_info_t>* Device::get_subcard_info() { return &get_instance()->subcard_info; }

int32_t Device::get_sub_info() {
  Device* p_dev = get_instance();
  pthread_mutex_lock(&p_dev->st_subcard_info_lock);
  const subcard_map_t* p_mix =
      p_dev->p_device_xml_info ? &p_dev->p_device_xml_info->st_specification.st_slot_map.st_mix : nullptr;
  const uint32_t n_num = p_mix ? std::min<uint32_t>(p_mix->n_num, SDK_SUBCARD_MAP_MAX) : 0;
  for (uint32_t n_i = 0; n_i < n_num; n_i++) {
    const uint32_t n_slot = p_mix->n_slot[n_i];
    if (find_card(p_dev, n_slot)) continue;
    ApiInterfaceIndexPb st_index;
    st_index.set_slot(n_slot);
    std::string str_reply;
    int32_t n_ret = sdk_request(st_index, SOCKET_DEVICE_GET_CARD_ATTRIB, &str_reply);
    if (n_ret < 0) {
      LOGE(LOG_DEVICE, "get subcard arr");
      continue;
    }
    ApiCardGetAttribPb st_attrib;
    st_attrib.ParseFromArray(str_reply.data(), n_ret);
    if (st_attrib.arr_size() != 1) {
      LOGE(LOG_DEVICE, "get subcard arr");
      continue;
    }
    const CardAttribPb& st_attr = st_attrib.arr(0);
    if (st_attr.modelid() == 0) continue;  // empty slot
    device_info_t st_card = card_from_attrib(st_attr);
    st_card.n_slot = n_slot;
    LOGI(LOG_DEVICE, "subcard slot %u model %u", n_slot, st_card.n_modelid);
    p_dev->subcard_info.push_back(st_card);
  }
  push_subcards(p_dev);
  pthread_mutex_unlock(&p_dev->st_subcard_info_lock);
  heap_trim();
  return 0;
}

int32_t Device::deivce_subcard_state_change(int8_t* p_data, uint32_t n_len) {
  Device* p_dev = get_instance();
  ApiCardGetAttribPb st_attrib;
  st_attrib.ParseFromArray(p_data, static_cast<int>(n_len));
  // Lock order: this lock, then the port registry's (taken inside the
  // port registry's calls).
  pthread_mutex_lock(&p_dev->st_subcard_info_lock);
  for (const CardAttribPb& st_attr : st_attrib.arr()) {
    device_info_t* p_card = find_card(p_dev, st_attr.slot());
    if (!p_card) {
      if (st_attr.slot() == DEVICE_MAIN_SLOT) continue;  // the node is not a sub-card
      if (st_attr.modelid() == 0) {
        LOGE(LOG_DEVICE, "slot_id %d online err...", static_cast<int>(st_attr.slot()));
        continue;
      }
      device_info_t st_card = card_from_attrib(st_attr);
      LOGI(LOG_DEVICE, "card online slot %u model %u", st_card.n_slot, st_card.n_modelid);
      port_online<Interface>(0, st_card.n_slot, st_card.n_modelid);
      p_dev->subcard_info.push_back(st_card);
    } else if (st_attr.status() == OFFLINE) {
      const uint32_t n_slot = p_card->n_slot;
      const uint32_t n_model = p_card->n_modelid;
      LOGI(LOG_DEVICE, "card offline slot %u model %u", n_slot, n_model);
      port_offline<Interface>(0, n_slot, n_model);
      // The port registry may not change the list, but find the card anew.
      p_card = find_card(p_dev, n_slot);
      if (p_card) p_dev->subcard_info.erase(p_dev->subcard_info.begin() + (p_card - p_dev->subcard_info.data()));
    }
  }
  push_subcards(p_dev);
  pthread_mutex_unlock(&p_dev->st_subcard_info_lock);
  heap_trim();
  return 0;
}

int Device::get_device_subcards(const std::string& str_body, std::string& str_reply) {
  Device* p_dev = get_instance();
  int n_code = 0;
  pthread_mutex_lock(&p_dev->st_subcard_info_lock);
  mio_json_ptr p_reply = build_subcards(p_dev, &n_code);
  pthread_mutex_unlock(&p_dev->st_subcard_info_lock);
  return reply_take(std::move(p_reply), n_code, str_reply);
}

int Device::get_node_list(const std::string& str_body, std::string& str_reply) {
  Device* p_dev = get_instance();
  std::string str_ip;
  {
    std::lock_guard<std::mutex> guard(p_dev->st_ethinfo_lock);
    if (!p_dev->st_ethinfo.empty()) str_ip = p_dev->st_ethinfo[0].ip;
  }
  std::string str_name;
  {
    std::lock_guard<std::mutex> guard(p_dev->device_file_lock);
    str_name = p_dev->st_device_info.name;
  }
  int n_code = 0;
  mio_json_ptr p_reply(cJSON_CreateObject());
  if (!p_reply) return reply_take(nullptr, -19, str_reply);
  cJSON* p_data = cJSON_AddObjectToObject(p_reply.get(), "data");
  cJSON* p_list = p_data ? cJSON_AddArrayToObject(p_data, "list") : nullptr;
  cJSON* p_node = p_list ? cJSON_CreateObject() : nullptr;
  if (!p_node) {
    n_code = -3;
  } else {
    cJSON_AddNumberToObject(p_node, "nodeId", 0);
    cJSON_AddNumberToObject(p_node, "modelId", DEVICE_MODEL_ID);
    cJSON_AddStringToObject(p_node, "name", str_name.c_str());
    cJSON_AddNumberToObject(p_node, "online", 1);
    cJSON_AddStringToObject(p_node, "onlineDetail", "");
    cJSON_AddStringToObject(p_node, "ip", str_ip.c_str());
    cJSON_AddItemToArray(p_list, p_node);
  }
  cJSON_AddNumberToObject(p_reply.get(), "total", 1);
  cJSON_AddNumberToObject(p_reply.get(), "onlineNum", 1);
  cJSON_AddNumberToObject(p_reply.get(), "offlineNum", 0);
  cJSON_AddNumberToObject(p_reply.get(), "abnormalNum", 0);
  cJSON_AddNumberToObject(p_reply.get(), "code", n_code);
  cJSON_AddStringToObject(p_reply.get(), "message", "");
  return reply_take(std::move(p_reply), n_code, str_reply);
}

namespace {

// The detail reply has a fixed shape and is the API's most asked query: it
// is written as text, the bytes the printed tree gave (same members, same
// order), instead of building, printing and freeing some ninety nodes per
// request. Each fragment carries the fixed text up to the next value.

// One {...} per row, comma-separated; put(row) writes a row's members.
template <typename Rows, typename Put>
void detail_rows(std::string& o, const Rows& rows, Put put) {
  bool b_first = true;
  for (const auto& row : rows) {
    if (!b_first) o += ',';
    b_first = false;
    put(row);
  }
}

void detail_num(std::string& o, const char* p_fragment, long long n) {
  o += p_fragment;
  mio_json_append_integer(n, o);
}

void detail_write(Device* p_dev, std::string& o) {
  std::string str_sn, str_version, str_name;
  uint32_t n_model = 0;
  {
    std::lock_guard<std::mutex> guard(p_dev->device_file_lock);
    str_sn = p_dev->st_device_info.arr_sn;
    str_version = p_dev->st_device_info.arr_version;
    str_name = p_dev->st_device_info.name;
    n_model = p_dev->st_device_info.n_modelid;
  }
  o.reserve(o.size() + 512);
  detail_num(o, "{\"code\":0,\"message\":\"ok\",\"data\":{\"nodeId\":0,\"modeId\":", n_model);
  o += ",\"status\":1,\"sn\":";
  mio_json_append_quoted(str_sn.c_str(), o);
  o += ",\"version\":";
  mio_json_append_quoted(str_version.c_str(), o);
  o += ",\"general\":{\"name\":";
  mio_json_append_quoted(str_name.c_str(), o);
  o += "},\"area\":{\"areaId\":0,\"areaName\":";
  mio_json_append_quoted(DEVICE_AREA_NAME, o);
  o += "},\"mode\":{\"workMode\":1,\"masterSlave\":1},\"location\":{\"enable\":0},"
       "\"time\":{\"timestamp\":0,\"timezone\":0},\"monitorStatus\":{\"powers\":[";
  detail_rows(o, p_dev->st_power_info, [&o](const power_info_t& st_p) {
    detail_num(o, "{\"index\":", st_p.n_id);
    detail_num(o, ",\"iSignal\":", st_p.n_signal);
    detail_num(o, ",\"status\":", st_p.n_state);
    detail_num(o, ",\"voltage\":", st_p.n_voltage);
    o += '}';
  });
  o += "],\"fans\":[";
  detail_rows(o, p_dev->st_fan_info, [&o](const fan_info_t& st_f) {
    detail_num(o, "{\"index\":", st_f.n_id);
    detail_num(o, ",\"speed\":", st_f.n_speed);
    o += '}';
  });
  o += "],\"temperatures\":[";
  detail_rows(o, p_dev->st_temperature_info, [&o](const temperatures_info_t& st_t) {
    detail_num(o, "{\"index\":", st_t.n_index);
    detail_num(o, ",\"value\":", st_t.n_value);
    o += '}';
  });
  o += "]},\"syncTime\":{\"timeMode\":0},\"networkType\":1,\"subcards\":[";
  pthread_mutex_lock(&p_dev->st_subcard_info_lock);
  try {
    detail_rows(o, p_dev->subcard_info, [&o](const device_info_t& st_card) {
      detail_num(o, "{\"slotId\":", st_card.n_slot);
      detail_num(o, ",\"modeId\":", st_card.n_modelid);
      detail_num(o, ",\"boardId\":", st_card.n_board_id);
      detail_num(o, ",\"online\":", static_cast<uint32_t>(st_card.e_status));
      o += '}';
    });
  } catch (...) {
    pthread_mutex_unlock(&p_dev->st_subcard_info_lock);
    throw;
  }
  pthread_mutex_unlock(&p_dev->st_subcard_info_lock);
  o += "]}}";
}

}  // namespace

int Device::get_device_detail(const std::string& str_body, std::string& str_reply) {
  const size_t n_before = str_reply.size();
  try {
    detail_write(get_instance(), str_reply);
  } catch (const std::bad_alloc&) {
    // Out of memory: nothing at all is answered, as for a node that could
    // not be created.
    str_reply.resize(n_before);
    heap_trim();
    return -5;
  }
  return 0;
}

int Device::get_device_version(const std::string& str_body, std::string& str_reply) {
  Device* p_dev = get_instance();
  int n_code = 0;
  mio_json_ptr p_reply(cJSON_CreateObject());
  if (!p_reply) return reply_take(nullptr, -19, str_reply);
  cJSON* p_data = cJSON_AddObjectToObject(p_reply.get(), "data");
  cJSON* p_node = p_data ? cJSON_AddObjectToObject(p_data, "nodeVersion") : nullptr;
  cJSON* p_parts = p_node ? cJSON_AddArrayToObject(p_node, "parts") : nullptr;
  if (!p_parts) {
    n_code = -5;
  } else {
    pthread_mutex_lock(&p_dev->st_subcard_info_lock);
    for (uint32_t n_slot = 0; n_slot < SUBCARD_REPLY_SLOTS; n_slot++) {
      const device_info_t* p_card = find_card(p_dev, n_slot);
      mio_json_ptr p_owned(cJSON_CreateObject());
      cJSON* p_section = p_owned ? cJSON_CreateArray() : nullptr;
      if (!p_section) {
        n_code = -5;
        break;
      }
      cJSON* p_part = p_owned.release();
      cJSON_AddNumberToObject(p_part, "slotId", n_slot);
      cJSON_AddNumberToObject(p_part, "modelId", p_card ? p_card->n_modelid : 0);
      cJSON_AddNumberToObject(p_part, "boardId", p_card ? p_card->n_board_id : 0);
      cJSON_AddStringToObject(p_part, "version", p_card ? p_card->arr_version.c_str() : "");
      cJSON_AddStringToObject(p_part, "brief", "");
      cJSON_AddItemToObject(p_part, "section", p_section);
      cJSON_AddItemToArray(p_parts, p_part);
    }
    pthread_mutex_unlock(&p_dev->st_subcard_info_lock);
    if (n_code == 0) {
      cJSON_AddStringToObject(p_node, "version", DEVICE_MAIN_VERSION);
      cJSON_AddStringToObject(p_node, "brief", "");
      cJSON_AddNumberToObject(p_data, "nodeId", 0);
    }
  }
  cJSON_AddNumberToObject(p_reply.get(), "code", n_code);
  cJSON_AddStringToObject(p_reply.get(), "message", "");
  return reply_take(std::move(p_reply), n_code, str_reply);
}
