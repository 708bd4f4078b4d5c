#include "trigger_event/trigger_seam.h"

#include <mutex>
#include <vector>
#include <websocketpp/base64/base64.hpp>

#include "mio_json.h"
#include "test_hooks.h"
#include "trigger_event/trigger.h"

namespace {

std::mutex g_seam_lock;
std::vector<std::string> g_seam_calls;

bool seam_on() {
  static const bool s_on = test_hooks_enabled();
  return s_on;
}

void seam_add(mio_json* p_obj) {
  char* p_text = mio_json_printunformatted(p_obj);
  mio_json_delete(p_obj);
  if (p_text == nullptr) return;
  std::lock_guard<std::mutex> lk(g_seam_lock);
  g_seam_calls.emplace_back(p_text);
  mio_json_free(p_text);
}

mio_json* seam_obj(const char* p_fn) {
  mio_json* p_obj = mio_json_createobject();
  mio_json_additemtoobject(p_obj, "fn", mio_json_createstring(p_fn));
  return p_obj;
}

void seam_num(mio_json* p_obj, const char* p_key, double d) {
  mio_json_additemtoobject(p_obj, p_key, mio_json_createnumber(d));
}

std::string seam_b64(const std::string& str) {
  return websocketpp::base64_encode(reinterpret_cast<const unsigned char*>(str.data()),
                                    static_cast<unsigned int>(str.size()));
}

}  // namespace

void trigger_seam_peripheral(const trigger_peripheral_data_stru_t& st_data) {
  if (!seam_on()) return;
  mio_json* p_obj = seam_obj("peripheral_trigger_list_add");
  seam_num(p_obj, "type", st_data.n_trigger_type);
  seam_num(p_obj, "comId", st_data.n_com_interface_id);
  mio_json_additemtoobject(p_obj, "comData", mio_json_createstring(seam_b64(st_data.str_com_recv_data).c_str()));
  seam_num(p_obj, "ioId", st_data.n_io_interface_id);
  seam_num(p_obj, "ioOld", st_data.n_io_old_state);
  seam_num(p_obj, "ioRecv", st_data.n_io_recv_state);
  seam_add(p_obj);
}

void trigger_seam_io(uint32_t n_port_id, int32_t n_kind) {
  if (!seam_on()) return;
  mio_json* p_obj = seam_obj("io_trigger_event");
  seam_num(p_obj, "id", n_port_id);
  seam_num(p_obj, "kind", n_kind);
  seam_add(p_obj);
}

void trigger_seam_can(uint32_t n_port_id, int32_t n_format, int32_t n_type, uint32_t n_ident,
                      const std::string& str_data) {
  if (!seam_on()) return;
  mio_json* p_obj = seam_obj("can_trigger_event");
  seam_num(p_obj, "id", n_port_id);
  seam_num(p_obj, "format", n_format);
  seam_num(p_obj, "type", n_type);
  seam_num(p_obj, "ident", n_ident);
  mio_json_additemtoobject(p_obj, "data", mio_json_createstring(seam_b64(str_data).c_str()));
  seam_add(p_obj);
}

void trigger_seam_time_record(const std::string& str_trigger_id, const std::string& str_logic_id) {
  if (!seam_on()) return;
  mio_json* p_obj = seam_obj("vi_time_record");
  mio_json_additemtoobject(p_obj, "triggerId", mio_json_createstring(str_trigger_id.c_str()));
  mio_json_additemtoobject(p_obj, "logicId", mio_json_createstring(str_logic_id.c_str()));
  seam_add(p_obj);
}

std::string trigger_seam_take() {
  std::vector<std::string> v_calls;
  {
    std::lock_guard<std::mutex> lk(g_seam_lock);
    v_calls.swap(g_seam_calls);
  }
  std::string str_out = "[";
  for (size_t i = 0; i < v_calls.size(); ++i) {
    if (i) str_out += ",";
    str_out += v_calls[i];
  }
  return str_out + "]";
}
