// Factory reset, the reset key's address reset, the device name and the
// login token.
#include <dirent.h>
#include "heap_trim.h"
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "board_root.h"
#include "device/cloud.h"
#include "device/device.h"
#include "handler_common.h"
#include "http/http_upload.h"
#include "http/report_bus.h"
#include "interface/interface.h"
#include "mac/DAT_ProtocolQuorvel.h"
#include "mio_file.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "shell_run.h"
#include "trigger_event/trigger.h"

#define RESTORE_RATE_CODE 0x40109u
#define DEVICE_NAME_CODE 0x50102u
#define RESTORE_CONF_PACKAGE "/userdata/iot/conf.iot"
#define RESTORE_TMPFILE_PACKAGE "/userdata/iot/tmpfile/tmpfile.vi"
#define RESTORE_CUSTOM_DIR "/userdata/iot/conf/custom/"
#define RESTORE_LOGO_STD "/usr/process/etc/pexol7100/default/logo_std.bmp"
#define RESTORE_LOGO "/systemconf/logo/logo.bmp"
#define RESTORE_ORDER_DIR "/userdata/iot/conf/device/"
#define RESTORE_ORDER_LIST "order_device_list.json"
// Provisioned per unit, outside "/userdata/iot": no reset, project file or
// peer sync touches it.
#define LOGIN_TOKEN_PATH "/usr/process/etc/login_token"

typedef enum restore_status_e {
  RESTORE_REBOOT = 0,
  RESTORE_IP = 1,
  RESTORE_EDID = 2,
  RESTORE_PIC = 3,
  RESTORE_LANGUE = 4,
  RESTORE_PROJECT = 5,
  RESTORE_PRESET = 6,
  RESTORE_PLAN = 7,
  RESTORE_USER = 8,
  RESTORE_MAX = 9,
} restore_status_t;

namespace {

// The first negative result of the reset's steps; every step still runs.
struct step_result {
  int32_t n_first = 0;
  void take(int32_t n_ret, const char* p_step) {
    if (n_ret >= 0) return;
    LOGE(LOG_DEVICE, "%s error code %d", p_step, n_ret);
    if (n_first == 0) n_first = n_ret;
  }
};

int32_t delete_board_file(const char* p_path) { return mio_deletefile(board_path(p_path).c_str()); }

// The cached project file ("vi_file_name" in the auxiliary folder): only a
// plain name of a regular file is removed, never a folder or a link.
int32_t delete_aux_file() {
  char arr_name[SYS_ENV_BUF_LEN] = {0};
  std::lock_guard<std::mutex> lk(Cloud::get_instance()->cached_file_lock);
  if (get_sys_env("vi_file_name", arr_name) != 0) return 0;
  const std::string str_name = arr_name;
  if (str_name.size() > CLOUD_VI_FILE_NAME_MAX) {
    LOGE(LOG_DEVICE, "vi_file_name not a plain file name: left alone");
    return 0;
  }
  // A plain name of a regular file only; a gone file is no failure.
  if (!Cloud::cached_file_remove(str_name))
    LOGI(LOG_DEVICE, "no cached project file removed for vi_file_name");
  return 0;
}

// The two packages of the project and the auxiliary file.
void delete_packages(step_result* p_res) {
  p_res->take(delete_board_file(RESTORE_CONF_PACKAGE), "rm conf.iot");
  p_res->take(delete_board_file(RESTORE_TMPFILE_PACKAGE), "rm tmpfile.vi");
  p_res->take(delete_aux_file(), "rm auxiliary file");
}

// Names in a board folder (no "." and ".."); false when it cannot be read.
bool folder_names(const std::string& str_dir, std::vector<std::string>* p_names) {
  DIR* p_dir = opendir(str_dir.c_str());
  if (!p_dir) return false;
  while (dirent* p_ent = readdir(p_dir)) {
    if (std::strcmp(p_ent->d_name, ".") == 0 || std::strcmp(p_ent->d_name, "..") == 0) continue;
    p_names->emplace_back(p_ent->d_name);
  }
  closedir(p_dir);
  return true;
}

int32_t run_ok(const std::vector<std::string>& argv) { return shell_run(argv) == 0 ? 0 : -1; }

// Customisation emptied, the factory logo, the bound-device list gone.
void reset_for_reboot(step_result* p_res) {
  const std::string str_custom = board_path(RESTORE_CUSTOM_DIR);
  std::vector<std::string> v_names;
  if (folder_names(str_custom, &v_names)) {
    for (const std::string& str_name : v_names)
      p_res->take(run_ok({"rm", "-rf", "--", str_custom + str_name}), "rm custom");
  }
  p_res->take(mio_copyfile(board_path(RESTORE_LOGO_STD).c_str(), board_path(RESTORE_LOGO).c_str()), "cp logo");
  delete_packages(p_res);
  const std::string str_order = board_path(RESTORE_ORDER_DIR);
  v_names.clear();
  if (folder_names(str_order, &v_names)) {
    for (const std::string& str_name : v_names) {
      if (str_name.compare(0, std::strlen(RESTORE_ORDER_LIST), RESTORE_ORDER_LIST) != 0) continue;
      p_res->take(mio_deletefile((str_order + str_name).c_str()), "rm order_device_list");
    }
  }
  p_res->take(run_ok({"sync"}), "sync");
}

// The marked items of a valid request; false on the first bad element.
bool restore_items(const mio_json* p_body, bool arr_marked[RESTORE_MAX]) {
  const mio_json* p_list = mio_json_getobjectitem(p_body, "restoreFactory");
  const int n_size = mio_json_isarray(p_list) ? mio_json_getarraysize(p_list) : 0;
  if (n_size < 1) return false;
  for (int i = 0; i < n_size; i++) {
    const mio_json* p_item = mio_json_getarrayitem(p_list, i);
    if (!mio_json_isobject(p_item)) return false;
    const mio_json* p_type = mio_json_getobjectitem(p_item, "type");
    const mio_json* p_para = mio_json_getobjectitem(p_item, "para");
    if (!mio_json_isinteger_in(p_type, 0, RESTORE_MAX - 1) || !mio_json_isinteger_in(p_para, 0, INT32_MAX))
      return false;
    if (mio_json_number_clamp(p_para, 0, INT32_MAX, 1) == 0)
      arr_marked[mio_json_number_clamp(p_type, 0, RESTORE_MAX - 1, 0)] = true;
  }
  return true;
}

int32_t run_restore(bool arr_marked[RESTORE_MAX]) {
  step_result st_res;
  st_res.take(Interface::matrixplan_file_reset_config(arr_marked[RESTORE_PLAN] ? 1 : 0), "matrix plans");
  st_res.take(Interface::interface_reinit(arr_marked[RESTORE_USER] ? 1 : 0, arr_marked[RESTORE_EDID] ? 1 : 0),
              "ports");
  // The peer's mirrored reset keeps the address: both units taking the
  // factory address would collide.
  const bool b_keep_ip = arr_marked[RESTORE_IP] || request_source() == REQUEST_SOURCE_PEER;
  st_res.take(Device::device_ipreset(b_keep_ip ? 1 : -1), "network");
  if (!arr_marked[RESTORE_USER]) {
    st_res.take(Device::device_reset(), "device name");
    st_res.take(Trigger::reset(), "rules");
    delete_packages(&st_res);
  }
  if (arr_marked[RESTORE_REBOOT]) reset_for_reboot(&st_res);
  st_res.take(Device::device_reboot(arr_marked[RESTORE_REBOOT] ? 1 : -1), "reboot");
  return st_res.n_first;
}

}  // namespace

int32_t Device::report_restore_factory_rate(int32_t n_status) {
  mio_json_ptr p_obj(mio_json_createobject());
  if (!p_obj) return -5;
  mio_json_additemtoobject(p_obj.get(), "status", mio_json_createnumber(n_status));
  report_push(p_obj.get(), RESTORE_RATE_CODE);
  p_obj.reset();
  heap_trim();
  return 0;
}

int Device::restore_factory(const std::string& str_body, std::string& str_reply) {
  int32_t n_ret = -3;
  mio_json_ptr p_body(mio_json_parse(str_body.c_str()));
  if (p_body) {
    report_restore_factory_rate(1);
    bool arr_marked[RESTORE_MAX] = {false};
    if (restore_items(p_body.get(), arr_marked)) {
      p_body.reset();
      n_ret = run_restore(arr_marked);
    }
  }
  p_body.reset();
  report_restore_factory_rate(n_ret < 0 ? 3 : 2);
  return reply_code(n_ret, str_reply);
}

int32_t Device::reset_key_process() {
  Device* p_dev = get_instance();
  report_restore_factory_rate(1);
  const int32_t n_ret = device_ipreset(0);
  p_dev->n_reset_flag = 0;
  report_restore_factory_rate(n_ret < 0 ? 3 : 2);
  return 0;
}

int Device::set_device_name(const std::string& str_body, std::string& str_reply) {
  mio_json_ptr p_body(mio_json_parse(str_body.c_str()));
  const mio_json* p_general = p_body ? mio_json_getobjectitem(p_body.get(), "general") : nullptr;
  const char* p_name = mio_json_isobject(p_general) ? mio_json_getobjectitemstr(p_general, "name") : nullptr;
  if (!p_name) return reply_code(-3, str_reply);
  const std::string str_name = p_name;
  p_body.reset();
  // A name that could not be stored is neither kept nor announced.
  if (device_info_store(&device_info_t::name, str_name) != 0) return reply_code(-3, str_reply);
  web_socket_send(str_body.data(), static_cast<uint32_t>(str_body.size()), DEVICE_NAME_CODE);
  return reply_code(0, str_reply);
}

int Device::device_login(const std::string& str_body, std::string& str_reply) {
  (void)str_body;
  std::string str_token;
  std::ifstream in(board_path(LOGIN_TOKEN_PATH));
  if (!in || !std::getline(in, str_token)) str_token.clear();
  if (!str_token.empty() && str_token.back() == '\r') str_token.pop_back();
  if (str_token.empty()) LOGE(LOG_DEVICE, "no login token in %s", LOGIN_TOKEN_PATH);
  mio_json_ptr p_reply(mio_json_createobject());
  if (!p_reply) return reply_take(nullptr, -19, str_reply);
  mio_json* p_data = mio_json_createobject();
  if (mio_json_additemtoobject(p_reply.get(), "data", p_data) != 0) return reply_take(nullptr, -19, str_reply);
  mio_json_additemtoobject(p_data, "token", mio_json_createstring(str_token.c_str()));
  mio_json_additemtoobject(p_reply.get(), "code", mio_json_createnumber(0));
  mio_json_additemtoobject(p_reply.get(), "message", mio_json_createstring(""));
  return reply_take(std::move(p_reply), 0, str_reply);
}
