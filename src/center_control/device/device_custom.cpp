// Customisation: the model name the unit reports, the company records and
// the boot logo, kept in "custom_file.json" with two snapshots beside it (the
// file as last written with the identity on, and with it off). A change is
// worked out whole first (every check and every read); only an accepted
// request writes, so a refused one leaves files, name, logo and mode alone.
#include "heap_trim.h"

#include <mutex>
#include <string>

#include "board_root.h"
#include "device/device.h"
#include "device/device_file_transfer.h"
#include "handler_common.h"
#include "http/http_upload.h"
#include "mio_file.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "shell_run.h"

#define CUSTOM_ENABLE_PATH "/userdata/iot/conf/custom/custom_lcd_enable_file.json"
#define CUSTOM_DISABLE_PATH "/userdata/iot/conf/custom/custom_lcd_disable_file.json"
#define CUSTOM_LOGO_PATH "/userdata/iot/conf/custom/logo.bmp"
#define BOOT_LOGO_PATH "/systemconf/logo/logo.bmp"
#define LOGO_STD_PATH "/usr/process/etc/pexol7100/default/logo_std.bmp"
#define LOGO_NONE_PATH "/usr/process/etc/pexol7100/default/logo_none.bmp"
#define STD_MODEL_NAME "Pexol 7100"
#define CUSTOM_REPORT_CODE 0xe0100u

namespace {

bool identity_on(int n_mode) { return n_mode == 1 || n_mode == 3; }

// A snapshot, or the factory file when it cannot be read (nothing is
// written by the read).
mio_json_ptr read_snapshot(const char* p_path) {
  mio_json_ptr p_json(mio_json_fromfile(board_path(p_path).c_str()));
  if (!mio_json_isobject(p_json.get())) p_json.reset(mio_json_fromfile(board_path(DEVICE_CUSTOM_DEFAULT_PATH).c_str()));
  if (!mio_json_isobject(p_json.get())) p_json.reset();
  return p_json;
}

mio_json_ptr read_custom_file() {
  mio_json_ptr p_json(Device::get_instance()->read_data_from_json(DEVICE_CUSTOM_PATH, DEVICE_CUSTOM_BAK_PATH,
                                                                  DEVICE_CUSTOM_DEFAULT_PATH, 0, json_shape_object));
  return p_json;
}

// The record list of a "company" value: the value itself when it is an
// array, else its "customAttribute" array; null for neither.
cJSON* company_records(cJSON* p_company) {
  if (mio_json_isarray(p_company)) return p_company;
  cJSON* p_attr = mio_json_getobjectitem(p_company, "customAttribute");
  if (!p_attr) {
    LOGE(LOG_DEVICE, "p_read_company is null");
    return nullptr;
  }
  if (!mio_json_isarray(p_attr)) {
    LOGE(LOG_DEVICE, "p_read_company->type != cJSON_Array");
    return nullptr;
  }
  return p_attr;
}

void set_text(cJSON* p_obj, const char* p_key, const char* p_text) {
  mio_json_replaceiteminobjectcasesensitive(p_obj, p_key, mio_json_createstring(p_text));
}

void set_number(cJSON* p_obj, const char* p_key, double n_val) {
  mio_json_replaceiteminobjectcasesensitive(p_obj, p_key, mio_json_createnumber(n_val));
}

// The customisation object as GET "/quelm/v1/custom" answers it under
// "data": 0, -3 (no readable file, no "company" or "customModel"), -5.
int32_t build_custom_data(mio_json_ptr* p_out) {
  mio_json_ptr p_obj(read_custom_file());
  if (!p_obj) return -3;
  cJSON* p = p_obj.get();
  set_text(p, "bkg", "");
  set_text(p, "logo", BOOT_LOGO_PATH);
  set_text(p, "version", DEVICE_MAIN_VERSION);
  cJSON* p_model = mio_json_getobjectitem(p, "customModel");
  if (!mio_json_getobjectitem(p, "company") || !p_model) return -3;
  const char* p_name = mio_json_getobjectitemstr(p_model, "customName");
  if (!p_name || !*p_name) set_text(p_model, "customName", STD_MODEL_NAME);
  set_text(p_model, "name", STD_MODEL_NAME);
  if (!mio_json_getobjectitem(p, "customSwitch")) {
    mio_json_ptr p_switch(mio_json_createobject());
    if (!p_switch) return -5;
    mio_json_additemtoobject(p_switch.get(), "islcd", mio_json_createnumber(1));
    mio_json_additemtoobject(p_switch.get(), "state",
                             mio_json_createnumber(mio_json_getobjectitemint(p, "mode") == 2 ? 0 : 1));
    if (mio_json_additemtoobject(p, "customSwitch", p_switch.get()) == 0) p_switch.release();
  }
  mio_json_ptr p_company(cJSON_DetachItemFromObjectCaseSensitive(p, "company"));
  if (!p_company) p_company.reset(cJSON_DetachItemFromObject(p, "company"));
  if (!mio_json_getobjectitem(p_company.get(), "customAttribute")) {
    mio_json_ptr p_api(mio_json_createobject());
    if (!p_api) return -5;
    Device* p_dev = Device::get_instance();
    {
      std::lock_guard<std::mutex> guard(p_dev->device_file_lock);
      const device_info_t& st = p_dev->st_device_info;
      mio_json_additemtoobject(p_api.get(), "name", mio_json_createstring(st.str_company_name.c_str()));
      mio_json_additemtoobject(p_api.get(), "email", mio_json_createstring(st.str_company_email.c_str()));
      mio_json_additemtoobject(p_api.get(), "phone", mio_json_createstring(st.str_company_phone.c_str()));
      mio_json_additemtoobject(p_api.get(), "address", mio_json_createstring(st.str_company_address.c_str()));
    }
    if (mio_json_additemtoobject(p_api.get(), "customAttribute", p_company.get()) == 0) p_company.release();
    p_company = std::move(p_api);
  }
  if (mio_json_additemtoobject(p, "company", p_company.get()) == 0) p_company.release();
  *p_out = std::move(p_obj);
  return 0;
}

// What an accepted request does, worked out before anything changes.
struct custom_plan_t {
  mio_json_ptr p_write;          // the new customisation file
  const char* p_snapshot = nullptr;  // the snapshot it is copied over, or null
  bool b_name = false;           // the model name changes
  std::string str_name;
  const char* p_logo = nullptr;  // the file that becomes the boot logo, or null
  uint32_t n_mode = 0;
  uint32_t n_close = 0;
};

int32_t plan_custom(const std::string& str_body, custom_plan_t* p_plan) {
  mio_json_ptr p_req(mio_json_parse(str_body.c_str()));
  if (!mio_json_isobject(p_req.get())) return -3;
  cJSON* p = p_req.get();
  const int n_req_mode = mio_json_getobjectitemint(p, "mode");
  cJSON* p_model = mio_json_getobjectitem(p, "customModel");
  if (!mio_json_getobjectitem(p, "softwareName") || !mio_json_isobject(p_model) ||
      !mio_json_getobjectitemstr(p_model, "customName") || !mio_json_getobjectitem(p, "company"))
    return -3;

  Device* p_dev = Device::get_instance();
  uint32_t n_mode;
  uint32_t n_close;
  {
    std::lock_guard<std::mutex> guard(p_dev->device_file_lock);
    n_mode = p_dev->st_device_info.n_custom_mode;
    n_close = p_dev->st_device_info.n_custom_close_state;
  }
  cJSON* p_switch = mio_json_getobjectitem(p, "customSwitch");
  const int n_islcd = p_switch ? mio_json_getobjectitemint(p_switch, "islcd") : -1;
  const int n_state = p_switch ? mio_json_getobjectitemint(p_switch, "state") : -1;
  const bool b_switch = p_switch && n_islcd == 1;
  const bool b_switch_on = b_switch && n_state == 1;
  int n_apply;
  if (!p_switch) {
    n_apply = n_req_mode;
    if (identity_on(n_apply)) n_close = static_cast<uint32_t>(n_apply);
    n_mode = static_cast<uint32_t>(n_apply);
  } else if (b_switch && n_state == 0) {
    if (identity_on(static_cast<int>(n_mode))) n_close = n_mode;
    n_mode = 2;
    n_apply = 2;
  } else if (b_switch_on) {
    n_mode = n_close;
    n_apply = static_cast<int>(n_close);
  } else {
    n_apply = n_req_mode;
  }
  set_number(p, "custom_old", n_close);

  if (n_apply == 3) {
    p_plan->b_name = true;
    if (b_switch_on) {
      mio_json_ptr p_snap(read_snapshot(CUSTOM_ENABLE_PATH));
      const char* p_name = mio_json_getobjectitemstr(mio_json_getobjectitem(p_snap.get(), "customModel"),
                                                     "customName");
      if (!p_name) return -3;
      p_plan->str_name = p_name;
      p_plan->p_logo = CUSTOM_LOGO_PATH;
    } else {
      p_plan->str_name = mio_json_getobjectitemstr(p_model, "customName");
    }
  } else if (n_apply == 1 || n_apply == 2) {
    p_plan->b_name = true;
    p_plan->str_name = n_apply == 1 ? STD_MODEL_NAME : "";
    p_plan->p_logo = n_apply == 1 ? LOGO_STD_PATH : LOGO_NONE_PATH;
    set_text(p_model, "customName", p_plan->str_name.c_str());
  }

  if (!b_switch && n_apply >= 1 && n_apply <= 3) {
    mio_json_ptr p_stored(read_custom_file());
    if (!p_stored) return -3;
    cJSON* p_stored_company = mio_json_getobjectitem(p_stored.get(), "company");
    if (!p_stored_company) return -3;
    cJSON* p_stored_list = company_records(p_stored_company);
    if (!p_stored_list) return -3;
    cJSON* p_list = company_records(mio_json_getobjectitem(p, "company"));
    if (!p_list) return -3;
    std::string str_lang;
    if (n_apply == 3) {
      const char* p_lang = mio_json_getobjectitemstr(mio_json_getarrayitem(p_list, 0), "language");
      if (!p_lang) return -3;
      str_lang = p_lang;
    }
    const int n_count = mio_json_getarraysize(p_stored_list);
    for (int i = 0; i < n_count; i++) {
      cJSON* p_rec = mio_json_getarrayitem(p_stored_list, i);
      if (n_apply == 3) {
        const char* p_lang = mio_json_getobjectitemstr(p_rec, "language");
        if (!p_lang || str_lang == p_lang) continue;
      }
      cJSON* p_copy = mio_json_copy(p_rec);
      if (mio_json_additemtoarray(p_list, p_copy) != 0) {
        mio_json_delete(p_copy);
        return -5;
      }
    }
  }

  if (b_switch) {
    const bool b_enable = identity_on(n_apply);
    mio_json_ptr p_snap(read_snapshot(b_enable ? CUSTOM_ENABLE_PATH : CUSTOM_DISABLE_PATH));
    if (!p_snap) return -3;
    set_number(p_snap.get(), "mode", b_enable ? n_apply : 2);
    set_number(p_snap.get(), "custom_old", n_close);
    p_plan->p_write = std::move(p_snap);
  } else {
    p_plan->p_snapshot = identity_on(n_apply) ? CUSTOM_ENABLE_PATH : CUSTOM_DISABLE_PATH;
    p_plan->p_write = std::move(p_req);
  }
  p_plan->n_mode = n_mode;
  p_plan->n_close = n_close;
  return 0;
}

}  // namespace

int Device::set_custom(const std::string& str_body, std::string& str_reply) {
  Device* p_dev = get_instance();
  std::lock_guard<std::mutex> lock(p_dev->custom_lock);
  custom_plan_t st_plan;
  int32_t n_code = plan_custom(str_body, &st_plan);
  // The model name lives in "device.json": stored first, and put back with
  // its file when the customisation file cannot be written.
  std::string str_old_model;
  if (n_code == 0 && st_plan.b_name) {
    {
      std::lock_guard<std::mutex> guard(p_dev->device_file_lock);
      str_old_model = p_dev->st_device_info.model;
    }
    if (device_info_store(&device_info_t::model, st_plan.str_name) != 0) n_code = -3;
  }
  if (n_code == 0 &&
      p_dev->write_data_to_json(st_plan.p_write.get(), DEVICE_CUSTOM_PATH, DEVICE_CUSTOM_BAK_PATH) != 0) {
    LOGE(LOG_DEVICE, "customisation file not written");
    n_code = -3;
    if (st_plan.b_name) device_info_store(&device_info_t::model, str_old_model);
  }
  if (n_code != 0) {
    heap_trim();
    return reply_code(n_code == -5 ? -3 : n_code, str_reply);
  }
  if (st_plan.p_snapshot &&
      mio_copyfile(board_path(DEVICE_CUSTOM_PATH).c_str(), board_path(st_plan.p_snapshot).c_str()) != 0)
    LOGE(LOG_DEVICE, "snapshot %s not written", st_plan.p_snapshot);
  {
    std::lock_guard<std::mutex> guard(p_dev->device_file_lock);
    p_dev->st_device_info.n_custom_mode = st_plan.n_mode;
    p_dev->st_device_info.n_custom_close_state = st_plan.n_close;
  }
  if (st_plan.p_logo) {
    const std::string str_logo = board_path(st_plan.p_logo);
    // A missing default or installer's logo leaves the boot logo as it is.
    if (mio_fileexist(str_logo.c_str())) {
      if (mio_copyfile(str_logo.c_str(), board_path(BOOT_LOGO_PATH).c_str()) != 0)
        LOGE(LOG_DEVICE, "boot logo not replaced");
      shell_run({"sync"});
    }
  }
  st_plan.p_write.reset();
  mio_json_ptr p_data;
  if (build_custom_data(&p_data) == 0) report_push(p_data.get(), CUSTOM_REPORT_CODE, "custom");
  p_data.reset();
  heap_trim();
  return reply_code(0, str_reply);
}

int Device::get_custom(const std::string& str_body, std::string& str_reply) {
  (void)str_body;
  mio_json_ptr p_data;
  const int32_t n_code = build_custom_data(&p_data);
  if (n_code != 0) return reply_code(n_code, str_reply);
  mio_json_ptr p_reply(mio_json_createobject());
  if (!p_reply) return reply_take(nullptr, -19, str_reply);
  if (mio_json_additemtoobject(p_reply.get(), "data", p_data.get()) == 0) p_data.release();
  mio_json_additemtoobject(p_reply.get(), "code", mio_json_createnumber(0));
  mio_json_additemtoobject(p_reply.get(), "message", mio_json_createstring(""));
  const int n_ret = reply_take(std::move(p_reply), 0, str_reply);
  heap_trim();
  return n_ret;
}

int Device::set_logo(const std::string& str_body, std::string& str_reply) {
  (void)str_body;
  // Only a picture this very request uploaded.
  if (!upload_staged_part("file")) return reply_code(-3, str_reply);
  const std::string str_file = board_path(STAGED_FILE_PATH);
  shell_run({"python3", "/usr/bin/bmpconvert", str_file});
  int32_t n_code = 0;
  if (mio_copyfile(str_file.c_str(), board_path(BOOT_LOGO_PATH).c_str()) != 0) {
    LOGE(LOG_DEVICE, "boot logo not replaced");
    n_code = -3;
  } else if (mio_copyfile(str_file.c_str(), board_path(CUSTOM_LOGO_PATH).c_str()) != 0) {
    LOGE(LOG_DEVICE, "installer's logo not kept");
    n_code = -3;
  }
  shell_run({"sync"});
  return reply_code(n_code, str_reply);
}

int Device::get_logo(const std::string& str_body, std::string& str_reply) {
  mio_json_ptr p_body(mio_json_parse(str_body.c_str()));
  const int n_type = p_body ? mio_json_getobjectitemint(p_body.get(), "type") : -1;
  int32_t n_code = -3;
  if (n_type == 1) {
    std::string str_bytes;
    if (reply_file_bytes(board_path(BOOT_LOGO_PATH), str_bytes) == 0) {
      str_reply.append(str_bytes);
      return 0;
    }
  } else if (n_type == 2) {
    const char* p_path = mio_json_getobjectitemstr(p_body.get(), "path");
    if (p_path && client_copy_out(board_path(BOOT_LOGO_PATH), p_path) == 0) n_code = 0;
  }
  return reply_code(n_code, str_reply);
}
