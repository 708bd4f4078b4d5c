// The infrared code list: its id rule and limit, its file and the four
// routes that list, create, edit and delete codes.
#include "heap_trim.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <string>

#include "control_module.h"
#include "interface/interface.h"
#include "interface/interface_port_request.h"
#include "mio_json.h"
#include "sdk_log.h"

namespace {

// Stored key, API key in "auxInfo".
const char* const k_code_keys[5][2] = {{"devtype", "devType"},
                                       {"devmanufacturer", "devManufacturer"},
                                       {"devmodel", "devModel"},
                                       {"keynum", "keyNum"},
                                       {"keyname", "keyName"}};

// The item's "irFileIdInfo" and its "auxInfo" with a text "keyNum"; null
// when the item lacks any of them.
const cJSON* item_aux(const cJSON* p_item, const cJSON** pp_info) {
  const cJSON* p_info = mio_json_getobjectitem(p_item, "irFileIdInfo");
  const cJSON* p_aux = mio_json_isobject(p_info) ? mio_json_getobjectitem(p_info, "auxInfo") : nullptr;
  if (!mio_json_isobject(p_aux) || !mio_json_isstring(mio_json_getobjectitem(p_aux, "keyNum"))) return nullptr;
  *pp_info = p_info;
  return p_aux;
}

// The code object of an item (texts copied unchanged, a missing one empty).
cJSON* code_object(const cJSON* p_info, const cJSON* p_aux) {
  cJSON* p_code = mio_json_createobject();
  if (p_code == nullptr) return nullptr;
  for (const auto& keys : k_code_keys)
    mio_json_additemtoobject(p_code, keys[0], mio_json_createstring(port_text(p_aux, keys[1])));
  mio_json_additemtoobject(p_code, "data", mio_json_createstring(port_text(p_info, "data")));
  return p_code;
}

std::vector<ir_file_t>::iterator code_of_id(std::vector<ir_file_t>& v_list, const std::string& str_id) {
  return std::find_if(v_list.begin(), v_list.end(), [&](const ir_file_t& st) { return st.n_file_id == str_id; });
}

// The code an item's text "irFileId" names; end() when none.
std::vector<ir_file_t>::iterator code_of_item(std::vector<ir_file_t>& v_list, const cJSON* p_item,
                                              std::string* p_id) {
  const cJSON* p_id_item = mio_json_getobjectitem(p_item, "irFileId");
  if (!mio_json_isstring(p_id_item)) {
    *p_id = "";
    return v_list.end();
  }
  *p_id = mio_json_getobjectitemstr(p_item, "irFileId");
  return code_of_id(v_list, *p_id);
}

// The body of create, edit and delete: an array, else null (the route then
// answers nothing).
mio_json_ptr item_array(const std::string& str_body) {
  mio_json_ptr p_items(mio_json_parse(str_body.c_str()));
  if (!mio_json_isarray(p_items.get())) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return nullptr;
  }
  return p_items;
}


}  // namespace

int32_t Interface::ir_file_insert(const cJSON* p_item, std::string* p_id) {
  const cJSON* p_info = nullptr;
  const cJSON* p_aux = item_aux(p_item, &p_info);
  if (p_aux == nullptr) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return -5;
  }
  ir_file_t st_code;
  st_code.n_file_id = port_text(p_aux, "keyNum");
  st_code.p_json = code_object(p_info, p_aux);
  if (st_code.p_json == nullptr) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return -5;
  }
  LOGI(LOG_CENTRAL_CTRL, "st_file_info.n_file_id = %s", st_code.n_file_id.c_str());
  std::vector<ir_file_t>& v_list = get_instance()->ir_file_info;
  auto it = code_of_id(v_list, st_code.n_file_id);
  if (it != v_list.end()) {
    mio_json_delete(it->p_json);
    v_list.erase(it);
    LOGI(LOG_CENTRAL_CTRL, "overwrite ir_file id = %s", st_code.n_file_id.c_str());
  }
  if (v_list.size() >= IR_FILE_MAX) {
    LOGE(LOG_CENTRAL_CTRL, "over ir_file num");
    mio_json_delete(st_code.p_json);
    return -3;
  }
  if (p_id) *p_id = st_code.n_file_id;
  v_list.push_back(st_code);
  return 0;
}

cJSON* Interface::ir_code_api_form(const ir_file_t& st_code) {
  cJSON* p_el = mio_json_createobject();
  cJSON* p_info = mio_json_createobject();
  cJSON* p_aux = mio_json_createobject();
  if (p_el == nullptr || p_info == nullptr || p_aux == nullptr) {
    mio_json_delete(p_el);
    mio_json_delete(p_info);
    mio_json_delete(p_aux);
    return nullptr;
  }
  mio_json_additemtoobject(p_el, "irFileId", mio_json_createstring(st_code.n_file_id.c_str()));
  for (const auto& keys : k_code_keys)
    mio_json_additemtoobject(p_aux, keys[1], mio_json_createstring(port_text(st_code.p_json, keys[0])));
  mio_json_additemtoobject(p_info, "auxInfo", p_aux);
  mio_json_additemtoobject(p_info, "data", mio_json_createstring(port_text(st_code.p_json, "data")));
  mio_json_additemtoobject(p_el, "irFileIdInfo", p_info);
  return p_el;
}

int32_t Interface::ir_file_add_item(const cJSON* p_item, cJSON* p_data) {
  std::string str_id;
  const int32_t n_ret = ir_file_insert(p_item, &str_id);
  cJSON* p_el = n_ret == 0 && p_data ? mio_json_createobject() : nullptr;
  if (p_el) {
    mio_json_additemtoobject(p_el, "irFileId", mio_json_createstring(str_id.c_str()));
    mio_json_additemtoobject(p_el, "irFileIdInfo", mio_json_copy(mio_json_getobjectitem(p_item, "irFileIdInfo")));
    mio_json_additemtoarray(p_data, p_el);
  }
  return n_ret;
}

int32_t Interface::sync_ir_file_to_json() {
  mio_json_ptr p_arr(mio_json_createarray());
  if (p_arr == nullptr) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -1000);
    return -1000;
  }
  for (const ir_file_t& st_code : get_instance()->ir_file_info)
    mio_json_additemtoarray(p_arr.get(), mio_json_copy(st_code.p_json));
  const int n_ret = get_instance()->write_data_to_json(p_arr.get(), IR_FILE_PATH, IR_FILE_BAK_PATH);
  if (n_ret != JSON_WRITE_OK) LOGE(LOG_CENTRAL_CTRL, "save of %s failed: %d", IR_FILE_PATH, n_ret);
  return n_ret;
}

int32_t Interface::ir_file_commit(ir_file_undo& undo) {
  if (sync_ir_file_to_json() == 0) return 0;
  // The file still holds the list as it was: so does memory.
  undo.restore();
  return -3;
}

int Interface::get_ir_file_list(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  mio_json_ptr p_query(mio_json_parse(str_body.c_str()));
  const cJSON* p_id = mio_json_getobjectitem(p_query.get(), "irFileId");
  // The id is the integer part of a number; a negative number or a text
  // looks for "0".
  const bool b_all = p_id == nullptr;
  const std::string str_id = std::to_string(mio_json_number_clamp(p_id, 0, LLONG_MAX, 0));
  Interface* p_intf = get_instance();
  mio_json_ptr p_list(mio_json_createarray());
  int32_t n_code = p_list ? 0 : -5;
  {
    std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
    for (const ir_file_t& st_code : p_intf->ir_file_info) {
      if (n_code != 0) break;
      if (!b_all && st_code.n_file_id != str_id) continue;
      cJSON* p_el = ir_code_api_form(st_code);
      if (p_el == nullptr) {
        LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
        n_code = -5;
        break;
      }
      mio_json_additemtoarray(p_list.get(), p_el);
    }
  }
  port_list_reply(p_list.release(), n_code, str_reply);
  heap_trim();
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_code);
  return n_code;
}

namespace {

// Create, edit and delete: step(item) for each item under
// interface_operation_lock until one gives a code other than 0; the list
// saved whatever the code, then the reply {"data": p_data, "code",
// "message"}. A failed save puts the list back and answers -3 (an empty
// "data"). A body that is no JSON array gets no reply text.
template <typename Step>
int ir_file_walk(const std::string& str_body, std::string& str_reply, cJSON* p_data, Step step) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  mio_json_ptr p_owned_data(p_data);
  mio_json_ptr p_items = item_array(str_body);
  if (p_items == nullptr) return -5;
  const int n_num = mio_json_getarraysize(p_items.get());
  LOGI(LOG_CENTRAL_CTRL, "n_item_num = %d", n_num);
  int32_t n_code = 0;
  Interface* p_intf = Interface::get_instance();
  std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
  {
    Interface::ir_file_undo undo(p_intf->ir_file_info);
    for (int i = 0; i < n_num && n_code == 0; ++i) n_code = step(mio_json_getarrayitem(p_items.get(), i));
    if (Interface::ir_file_commit(undo) != 0) {
      // Nothing of the request was kept.
      n_code = -3;
      if (p_owned_data) p_owned_data.reset(mio_json_createarray());
    }
  }
  Interface::port_put_reply(p_owned_data.release(), n_code, str_reply);
  heap_trim();
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_code);
  return n_code;
}

// The stored code an edit or delete item names (a text "irFileId"), or
// null with -3 logged.
ir_file_t* named_code(const cJSON* p_item, std::vector<ir_file_t>::iterator* p_it) {
  std::vector<ir_file_t>& v_list = Interface::get_instance()->ir_file_info;
  std::string str_id;
  auto it = code_of_item(v_list, p_item, &str_id);
  if (it == v_list.end()) {
    LOGE(LOG_CENTRAL_CTRL, "invalid ir_file id = %s", str_id.c_str());
    return nullptr;
  }
  *p_it = it;
  return &*it;
}

}  // namespace

int Interface::post_ir_file_add(const std::string& str_body, std::string& str_reply) {
  cJSON* p_data = mio_json_createarray();
  return ir_file_walk(str_body, str_reply, p_data,
                      [p_data](const cJSON* p_item) { return ir_file_add_item(p_item, p_data); });
}

int Interface::post_ir_file_editor(const std::string& str_body, std::string& str_reply) {
  return ir_file_walk(str_body, str_reply, nullptr, [](const cJSON* p_item) {
    const cJSON* p_info = nullptr;
    const cJSON* p_aux = item_aux(p_item, &p_info);
    if (p_aux == nullptr) {
      LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
      return -5;
    }
    std::vector<ir_file_t>::iterator it;
    ir_file_t* p_code = named_code(p_item, &it);
    if (p_code == nullptr) return -3;
    // The code keeps its id and place, also under a new "keyNum".
    for (const auto& keys : k_code_keys)
      port_obj_set(p_code->p_json, keys[0], mio_json_createstring(port_text(p_aux, keys[1])));
    port_obj_set(p_code->p_json, "data", mio_json_createstring(port_text(p_info, "data")));
    return 0;
  });
}

int Interface::post_ir_file_delete(const std::string& str_body, std::string& str_reply) {
  return ir_file_walk(str_body, str_reply, nullptr, [](const cJSON* p_item) {
    std::vector<ir_file_t>::iterator it;
    ir_file_t* p_code = named_code(p_item, &it);
    if (p_code == nullptr) return -3;
    LOGI(LOG_CENTRAL_CTRL, "delete ir_file id = %s", p_code->n_file_id.c_str());
    mio_json_delete(p_code->p_json);
    get_instance()->ir_file_info.erase(it);
    return 0;
  });
}

int32_t Interface::reset_ir_file_config() {
  Interface* p_intf = get_instance();
  std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
  for (ir_file_t& st_code : p_intf->ir_file_info) mio_json_delete(st_code.p_json);
  p_intf->ir_file_info.clear();
  heap_trim();
  return 0;
}

int32_t Interface::init_ir_file_config() { return ir_file_data_init_form_json(); }

int32_t Interface::reinit_ir_file_interface() {
  int32_t n_ret = reset_ir_file_config();
  if (n_ret >= 0) n_ret = init_ir_file_config();
  if (n_ret < 0) LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
  return n_ret;
}
