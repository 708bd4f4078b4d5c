// Firmware upgrade: the SDK upgrades card by card and part by part and
// reports its progress; we condense the reports into one progress record,
// push it, serve it, and keep it across the restart that an upgrade of the
// main board brings. upgd_rate and reboot_upgd_rate are guarded by
// device_file_lock, the lock of "device.json" that serialises them too.
#include "heap_trim.h"
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "board_root.h"
#include "device/device.h"
#include "device/device_upgrade.h"
#include "handler_common.h"
#include "http/http_upload.h"
#include "http/report_bus.h"
#include "kpx_device.pb.h"
#include "mio_file.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "shell_run.h"
#include "thread/threadpool.h"
#include "unix/unix_socket.h"

#define UPGD_REPORT_CODE 0x50303u
#define UPGD_FILE_PATH "/userdata/iot/file/file"
#define UPGD_CONF_PATH "/userdata/iot/file/config"
#define UPGD_FAKE_WAIT_COUNT 10

namespace {

// {"list": [{"nodeId","result","rate","parts":[...]}]}; device_file_lock
// held. A part whose slot is n_fake_slot shows the fake result and rate.
cJSON* build_list(Device* p_dev, int32_t n_result, int32_t n_rate, bool b_fake, int32_t n_fake_slot,
                  int32_t n_fake_result, int32_t n_fake_rate) {
  mio_json_ptr p_obj(cJSON_CreateObject());
  cJSON* p_list = p_obj ? cJSON_AddArrayToObject(p_obj.get(), "list") : nullptr;
  cJSON* p_node = p_list ? cJSON_CreateObject() : nullptr;
  if (!p_node) return nullptr;
  cJSON_AddItemToArray(p_list, p_node);
  cJSON_AddNumberToObject(p_node, "nodeId", p_dev->upgd_rate.nodeId.load());
  cJSON_AddNumberToObject(p_node, "result", n_result);
  cJSON_AddNumberToObject(p_node, "rate", n_rate);
  cJSON* p_parts = cJSON_AddArrayToObject(p_node, "parts");
  if (!p_parts) return nullptr;
  for (const slot_rate_t& st_slot : p_dev->upgd_rate.slot_rate) {
    cJSON* p_part = cJSON_CreateObject();
    if (!p_part) return nullptr;
    const bool b_this = b_fake && st_slot.n_slot_id == n_fake_slot;
    cJSON_AddNumberToObject(p_part, "slotId", st_slot.n_slot_id);
    cJSON_AddNumberToObject(p_part, "result", b_this ? n_fake_result : st_slot.n_result);
    cJSON_AddNumberToObject(p_part, "rate", b_this ? n_fake_rate : st_slot.n_rate);
    cJSON_AddItemToArray(p_parts, p_part);
  }
  return p_obj.release();
}

cJSON* build_current_list(Device* p_dev) {
  return build_list(p_dev, p_dev->upgd_rate.result, p_dev->upgd_rate.rate, false, 0, 0, 0);
}

// {"data": {list}, "code": c, "message": ""}; device_file_lock held.
cJSON* build_stored_form(Device* p_dev) {
  cJSON* p_reply = cJSON_CreateObject();
  if (!p_reply) return nullptr;
  cJSON* p_data = build_current_list(p_dev);
  if (p_data) cJSON_AddItemToObject(p_reply, "data", p_data);
  cJSON_AddNumberToObject(p_reply, "code", p_data ? 0 : -3);
  cJSON_AddStringToObject(p_reply, "message", "");
  return p_reply;
}

int32_t push_list(cJSON* p_built) {
  mio_json_ptr p_list(p_built);
  if (report_push(p_list.get(), UPGD_REPORT_CODE) != 0) return -3;
  p_list.reset();
  heap_trim();
  return 0;
}

// The stored progress object becomes the current record; device_file_lock
// held.
int32_t store_rate_locked(Device* p_dev) {
  cJSON* p_form = build_stored_form(p_dev);
  if (!p_form) return -3;
  cJSON_Delete(p_dev->reboot_upgd_rate.rate);
  p_dev->reboot_upgd_rate.rate = p_form;
  return 0;
}

int32_t card_result(int32_t n_avg) {
  if (n_avg == 0) return 0;
  if (n_avg <= 99) return 1;
  if (n_avg == 100) return 2;
  return 3;
}

}  // namespace

int32_t Device::report_upgd_rate() {
  Device* p_dev = get_instance();
  cJSON* p_list = nullptr;
  int32_t n_result = 0;
  {
    std::lock_guard<std::mutex> guard(p_dev->device_file_lock);
    p_list = build_current_list(p_dev);
    n_result = p_dev->upgd_rate.result;
  }
  int32_t n_ret = push_list(p_list);
  if (n_ret == 0 && (n_result == 2 || n_result == 3)) {
    mio_deletefile(board_path(UPGD_FILE_PATH).c_str());
  }
  return n_ret;
}

int32_t Device::report_fake_upgd_rate(uint32_t n_slot, uint32_t n_rate) {
  Device* p_dev = get_instance();
  int32_t n_result = 1;
  int32_t n_node_rate = 99;
  if (n_rate == 100) {
    n_result = 2;
    n_node_rate = 100;
  } else if (n_rate > 100) {
    n_result = 3;
    n_node_rate = 100;
  }
  cJSON* p_list = nullptr;
  {
    std::lock_guard<std::mutex> guard(p_dev->device_file_lock);
    p_list = build_list(p_dev, n_result, n_node_rate, true, static_cast<int32_t>(n_slot), n_result,
                        static_cast<int32_t>(n_rate));
  }
  return push_list(p_list);
}

int32_t Device::upgd_subcard_process() {
  int32_t n_ret = 0;
  for (int n_i = 0; n_i < UPGD_FAKE_WAIT_COUNT; n_i++) {
    report_fake_upgd_rate(0, 99);
    sleep(1);
  }
  n_ret = report_fake_upgd_rate(0, 100);
  return n_ret;
}

int32_t Device::sync_rate_to_json() {
  Device* p_dev = get_instance();
  std::lock_guard<std::mutex> guard(p_dev->device_file_lock);
  return store_rate_locked(p_dev);
}

int Device::get_upgd_rate(const std::string& str_body, std::string& str_reply) {
  Device* p_dev = get_instance();
  std::lock_guard<std::mutex> guard(p_dev->device_file_lock);
  mio_json_ptr p_reply;
  if (p_dev->reboot_upgd_rate.state == 1 && p_dev->reboot_upgd_rate.rate) {
    p_reply.reset(cJSON_Duplicate(p_dev->reboot_upgd_rate.rate, 1));
  } else {
    p_reply.reset(build_stored_form(p_dev));
  }
  if (!p_reply) return reply_take(nullptr, -19, str_reply);
  cJSON* p_code = cJSON_GetObjectItem(p_reply.get(), "code");
  int n_code = cJSON_IsNumber(p_code) ? p_code->valueint : 0;
  // Here a reply that cannot be printed answers -19 too.
  if (!reply_print(p_reply.get(), str_reply)) {
    str_reply.append(error_data);
    n_code = -19;
  }
  p_reply.reset();
  heap_trim();
  return n_code;
}

int Device::upgrade(const std::string& str_body, std::string& str_reply) {
  Device* p_dev = get_instance();
  int n_code = 0;
  mio_json_ptr p_conf;
  // Only parts staged by this very request count: a description or a
  // package left by an earlier upload must not start an upgrade.
  if (!upload_staged_part("config")) {
    n_code = -3;
  } else {
    p_conf.reset(mio_json_fromfile(board_path(UPGD_CONF_PATH).c_str()));
    if (!p_conf) n_code = -3;
  }
  cJSON* p_first = (n_code == 0 && cJSON_IsArray(p_conf.get())) ? cJSON_GetArrayItem(p_conf.get(), 0) : nullptr;
  if (n_code == 0 && !p_first) n_code = -5;
  if (n_code == 0) {
    cJSON* p_type = cJSON_GetObjectItem(p_first, "type");
    cJSON* p_url = cJSON_GetObjectItem(p_first, "url");
    const int n_type = cJSON_IsNumber(p_type) ? p_type->valueint : -1;
    const char* p_path = (cJSON_IsString(p_url) && p_url->valuestring) ? p_url->valuestring : nullptr;
    if (n_type == 0) {
      const std::string str_src = p_path ? board_path(p_path) : std::string();
      if (!p_path || !mio_fileexist(str_src.c_str())) {
        LOGE(LOG_DEVICE, "not find file %s", p_path ? p_path : "");
        n_code = -18;
      } else {
        // A plain file copy: the name never reaches a shell.
        const std::string str_dst = board_path(UPGD_FILE_PATH);
        mio_deletefile(str_dst.c_str());
        if (mio_copyfile(str_src.c_str(), str_dst.c_str()) != 0) {
          // No package to upgrade from: nothing is started.
          LOGE(LOG_DEVICE, "copy %s failed", p_path);
          n_code = -3;
        }
        shell_run({"sync"});
      }
    } else if (!upload_staged_part("file")) {
      n_code = -3;
    }
  }
  p_conf.reset();
  if (n_code == 0) {
    {
      // Cleared before the request: a progress report may come before its
      // reply and must not be wiped by it.
      std::lock_guard<std::mutex> guard(p_dev->device_file_lock);
      p_dev->upgd_rate.slot_rate.clear();
      p_dev->upgd_rate.result = 0;
      p_dev->upgd_rate.rate = 0;
      p_dev->upgd_rate.nodeId = 0;
    }
    ApiUpgradeSetFilePb st_req;
    st_req.set_upgd_file_path(UPGD_FILE_PATH);
    st_req.set_upgd_conf_path(UPGD_CONF_PATH);
    std::string str_sdk;
    n_code = sdk_result(sdk_request(st_req, SOCKET_DEVICE_SET_UPGD, &str_sdk));
  }
  return reply_code(n_code, str_reply);
}

upgd_fold_t upgd_rate_fold(const std::vector<slot_rate_t>& prev, const ApiUpgradeGetRatePb& st_rate) {
  upgd_fold_t st_out;
  st_out.slot_rate = prev;
  enum { MAIN_NONE, MAIN_FINISHED, MAIN_FAILED } e_main = MAIN_NONE;
  int64_t n_sum = st_rate.unpackrate().rate();
  int64_t n_count = 1;
  bool b_failed = st_rate.unpackrate().status() == UPGRADE_STATUS_ERR;
  bool b_settled = true;

  for (const UpgradeSubRatePb& st_sub : st_rate.arr()) {
    const int32_t n_slot = static_cast<int32_t>(st_sub.interface().slot());
    if (n_slot == DEVICE_MAIN_SLOT) st_out.b_main_seen = true;
    slot_rate_t st_card_key;
    st_card_key.n_slot_id = n_slot;
    auto it_card = std::find(st_out.slot_rate.begin(), st_out.slot_rate.end(), st_card_key);
    slot_rate_t* p_card = it_card == st_out.slot_rate.end() ? nullptr : &*it_card;
    if (!p_card) {
      slot_rate_t st_new;
      st_new.n_slot_id = n_slot;
      st_out.slot_rate.push_back(st_new);
      p_card = &st_out.slot_rate.back();
    }
    int64_t n_card_sum = 0;
    int32_t n_parts = 0;
    bool b_card_failed = false;
    for (const UpgradePartRateParaPb& st_part : st_sub.arr()) {
      const int32_t n_status = static_cast<int32_t>(st_part.status());
      const int32_t n_part_rate = static_cast<int32_t>(st_part.rate());
      if (n_status == UPGRADE_STATUS_IDLE || n_status == UPGRADE_STATUS_ING) b_settled = false;
      section_rate_t st_sec_key;
      st_sec_key.id = static_cast<int32_t>(st_part.id());
      auto it_sec = std::find(p_card->section_rate.begin(), p_card->section_rate.end(), st_sec_key);
      section_rate_t* p_sec = it_sec == p_card->section_rate.end() ? nullptr : &*it_sec;
      const bool b_first = p_sec == nullptr;
      if (b_first) {
        p_card->section_rate.push_back(section_rate_t());
        p_sec = &p_card->section_rate.back();
      }
      p_sec->n_type = static_cast<int32_t>(st_part.type());
      p_sec->id = static_cast<int32_t>(st_part.id());
      p_sec->n_rate = n_part_rate;
      p_sec->n_result = n_status;
      // A part's first report never counts: only a confirmed DONE on the
      // main board means its firmware is in.
      if (!b_first && n_slot == DEVICE_MAIN_SLOT) {
        if (n_part_rate == 100 && n_status == UPGRADE_STATUS_DONE) {
          e_main = MAIN_FINISHED;
        } else if (n_status == UPGRADE_STATUS_ERR) {
          e_main = MAIN_FAILED;
        }
      }
      int32_t n_value = n_part_rate;
      if (n_status == UPGRADE_STATUS_ERR) {
        n_value = 100;
        b_card_failed = true;
        b_failed = true;
      }
      n_card_sum += n_value;
      n_count++;
      st_out.n_sections++;
      n_parts++;
    }
    n_sum += n_card_sum;
    const int32_t n_avg = n_parts ? static_cast<int32_t>(n_card_sum / n_parts) : 0;
    if (b_card_failed) {
      p_card->n_result = 3;
      p_card->n_rate = 99;
    } else {
      p_card->n_result = card_result(n_avg);
      p_card->n_rate = n_avg;
    }
  }
  st_out.n_rate = static_cast<int32_t>(n_sum / n_count);
  if (st_out.n_rate == 100 && st_rate.arr_size() == 0) st_out.n_rate = 10;  // unpacked, no card yet
  if (b_failed && b_settled) {
    st_out.n_result = 3;
  } else if (e_main == MAIN_FAILED) {
    st_out.n_result = 3;
  } else if (st_out.n_rate <= 99) {
    st_out.n_result = 1;
  } else if (st_out.n_rate == 100 && b_settled) {
    st_out.n_result = 2;
  } else {
    st_out.n_result = 3;
  }
  st_out.b_main_finished = e_main == MAIN_FINISHED;
  st_out.n_last_slot = st_out.slot_rate.empty() ? 0 : st_out.slot_rate.back().n_slot_id;
  return st_out;
}

namespace {

// The folded report becomes the progress record; device_file_lock held.
// True when it ends an upgrade that spans a restart: the record then shows
// 99 % until that end is announced.
bool upgd_apply_locked(Device* p_dev, upgd_fold_t& st_fold) {
  device_rate_t& st_upgd = p_dev->upgd_rate;
  st_upgd.slot_rate = std::move(st_fold.slot_rate);
  st_upgd.nodeId = 0;
  st_upgd.rate = st_fold.n_rate;
  st_upgd.result = st_fold.n_result;
  if (st_fold.n_result != 2 || p_dev->reboot_upgd_rate.state != 1 || st_fold.n_sections < 2) return false;
  st_upgd.result = 1;
  st_upgd.rate = 99;
  p_dev->n_upgrade_done_flag = 1;
  p_dev->upgrade_done_waker.notify();
  return true;
}

void set_reboot_state(Device* p_dev, int32_t n_state, bool b_store) {
  {
    std::lock_guard<std::mutex> guard(p_dev->device_file_lock);
    p_dev->reboot_upgd_rate.state = n_state;
    if (b_store) store_rate_locked(p_dev);
  }
  Device::sync_device_info_to_file();
}

// The end of an upgrade that spans a restart: ten reports of 99 % while
// the restarted unit gets ready, then the end. The last fake report's
// result.
int32_t upgd_announce_restart_done(Device* p_dev, int32_t n_last_slot) {
  int32_t n_ret = 0;
  for (int n_i = 0; n_i < UPGD_FAKE_WAIT_COUNT; n_i++) {
    LOGD(LOG_DEVICE, "upgrade done wait device init...");
    n_ret = Device::report_fake_upgd_rate(static_cast<uint32_t>(n_last_slot), 99);
    sleep(1);
  }
  // Whoever clears the flag announces the end; the other stays silent.
  int8_t n_expected = 1;
  if (p_dev->n_upgrade_done_flag.compare_exchange_strong(n_expected, 0)) {
    {
      std::lock_guard<std::mutex> guard(p_dev->device_file_lock);
      p_dev->upgd_rate.result = 2;
      p_dev->upgd_rate.rate = 100;
    }
    Device::report_upgd_rate();
    LOGD(LOG_DEVICE, "upgrade done ...");
  }
  set_reboot_state(p_dev, 0, false);
  return n_ret;
}

void upgd_announce(Device* p_dev, const upgd_fold_t& st_fold) {
  if (st_fold.n_result == 2) {
    set_reboot_state(p_dev, 0, false);
  } else if (st_fold.b_main_seen && st_fold.n_sections >= 2 && st_fold.b_main_finished) {
    // The main board's firmware is in while other parts go on: keep the
    // state for the restart.
    set_reboot_state(p_dev, 1, true);
  }
  if (!st_fold.b_main_seen && st_fold.n_rate == 100) {
    Threadpool::get_instance()->submit(Device::upgd_subcard_process);
  } else {
    Device::report_upgd_rate();
  }
}

}  // namespace

int32_t Device::device_upgd_rate(int8_t* p_data, uint32_t n_len) {
  Device* p_dev = get_instance();
  ApiUpgradeGetRatePb st_rate;
  st_rate.ParseFromArray(p_data, static_cast<int>(n_len));
  upgd_fold_t st_fold;
  bool b_restart_done = false;
  {
    std::lock_guard<std::mutex> guard(p_dev->device_file_lock);
    st_fold = upgd_rate_fold(p_dev->upgd_rate.slot_rate, st_rate);
    b_restart_done = upgd_apply_locked(p_dev, st_fold);
  }
  if (b_restart_done) return upgd_announce_restart_done(p_dev, st_fold.n_last_slot);
  upgd_announce(p_dev, st_fold);
  return 0;
}
