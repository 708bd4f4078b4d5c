// Import and export of the infrared code list as a file: the export for
// download or to a path on the unit's storage, the import of an uploaded
// file or of a file on the unit, with their progress reports.
#include <fcntl.h>
#include "heap_trim.h"
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "board_root.h"
#include "client_path.h"
#include "device/device.h"
#include "http/http_upload.h"
#include "interface/interface.h"
#include "interface/interface_port_request.h"
#include "mio_json.h"
#include "sdk_log.h"

#define IR_DOWNLOAD_PATH "/userdata/iot/conf.iot"
#define IR_RATE_TYPE 1
#define IR_RATE_IMPORT 1
#define IR_RATE_EXPORT 2
#define IR_RATE_RUNNING 1
#define IR_RATE_DONE 2
#define IR_RATE_FAILED 4
#define IR_RATE_FINAL_WAIT_MS 50
// A code file is parsed in memory: no larger than a JSON body may be.
#define IR_CODE_FILE_MAX HTTP_BODY_MEM_MAX

namespace {

void export_rate(int32_t n_percent, int32_t n_state = IR_RATE_RUNNING) {
  Device::report_file_export_rate(n_percent, n_percent, IR_RATE_EXPORT, IR_RATE_TYPE, n_state, FILE_RATE_REPORT_CODE);
}

void import_rate(int32_t n_percent, int32_t n_state = IR_RATE_RUNNING) {
  Device::report_file_export_rate(n_percent, n_percent, IR_RATE_IMPORT, IR_RATE_TYPE, n_state, FILE_RATE_REPORT_CODE);
}

// The whole list in its API form, in list order; *p_ret -5 when an element
// could not be built (the array then holds those before it). Null when the
// array itself cannot be made.
mio_json_ptr code_file_array(int32_t* p_ret) {
  *p_ret = 0;
  mio_json_ptr p_arr(mio_json_createarray());
  if (p_arr == nullptr) {
    *p_ret = -5;
    return p_arr;
  }
  Interface* p_intf = Interface::get_instance();
  std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
  for (const ir_file_t& st_code : p_intf->ir_file_info) {
    cJSON* p_el = Interface::ir_code_api_form(st_code);
    if (p_el == nullptr) {
      *p_ret = -5;
      break;
    }
    mio_json_additemtoarray(p_arr.get(), p_el);
  }
  return p_arr;
}

// The printed code file, or false (logged) when the list cannot be built
// or printed at all.
bool code_file_text(std::string* p_text, int32_t* p_ret) {
  mio_json_ptr p_arr = code_file_array(p_ret);
  if (p_arr == nullptr) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", *p_ret);
    return false;
  }
  if (*p_ret < 0) LOGE(LOG_CENTRAL_CTRL, "error code %d", *p_ret);
  mio_json_text p_printed(mio_json_print(p_arr.get()));
  p_arr.reset();
  if (p_printed == nullptr) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    *p_ret = -5;
    return false;
  }
  p_text->assign(p_printed.get());
  heap_trim();
  return true;
}

// The whole content of an open file, at most n_max bytes; false when it
// cannot be read or is larger.
bool read_fd(int n_fd, size_t n_max, std::string* p_out) {
  p_out->clear();
  char arr_buf[65536];
  for (;;) {
    const ssize_t n = read(n_fd, arr_buf, sizeof(arr_buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (p_out->size() + static_cast<size_t>(n) > n_max) {
      LOGE(LOG_CENTRAL_CTRL, "file over %zu bytes refused", n_max);
      return false;
    }
    p_out->append(arr_buf, static_cast<size_t>(n));
  }
}

// A JSON file of at most n_max bytes (an already resolved path), or null.
mio_json_ptr json_of_file(const std::string& str_path, size_t n_max) {
  const int n_fd = open(str_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (n_fd < 0) return nullptr;
  std::string str_text;
  const bool b_ok = read_fd(n_fd, n_max, &str_text);
  close(n_fd);
  if (!b_ok) return nullptr;
  return mio_json_ptr(mio_json_parse(str_text.c_str()));
}

// A staged part of the upload ("%s/config", "%s/file" of the staging folder).
std::string staged_path(const char* p_part) { return board_path(UPLOAD_DIR) + "/" + p_part; }

// Opens a path a client named, by the rule for such paths (removable
// storage only; the import may also read the download file back); -1 when
// the rule refuses it or it cannot be opened.
int client_file_open(const char* p_path, bool b_write) {
  static const char* const k_import_also[] = {IR_DOWNLOAD_PATH, nullptr};
  client_path_t st_path;
  if (client_path_check(p_path, b_write ? client_path_kind::file_write : client_path_kind::file_read, &st_path,
                        b_write ? nullptr : k_import_also) != 0) {
    LOGE(LOG_CENTRAL_CTRL, "path refused: %s", p_path ? p_path : "(null)");
    return -1;
  }
  return client_path_open(st_path, b_write ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY);
}

}  // namespace

int32_t Interface::export_ir_data_to_file(const char* p_path) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  std::string str_text;
  int32_t n_ret = 0;
  if (p_path == nullptr) {
    n_ret = -1000;
  } else if (code_file_text(&str_text, &n_ret)) {
    // A file that could not be written is a failure, never success.
    if (get_instance()->write_text_to_file(str_text.data(), str_text.size(), p_path) != JSON_WRITE_OK)
      n_ret = -3;
  }
  if (n_ret < 0) LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_ret);
  return n_ret;
}

int Interface::set_ir_file_out(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  export_rate(10);
  mio_json_ptr p_req(mio_json_parse(str_body.c_str()));
  const int n_type = mio_json_getobjectitemint(p_req.get(), "type");
  int32_t n_ret = 0;
  if (p_req == nullptr || n_type < 0) {
    LOGE(LOG_CENTRAL_CTRL, " max num error code %d", -3);
    n_ret = -3;
  } else {
    export_rate(40);
    std::string str_text;
    if (n_type == 1) {
      // Written whole to a file of its own, then renamed over the download
      // file: the answer is what the file now holds, or -3 (never older
      // bytes).
      if (!code_file_text(&str_text, &n_ret) ||
          get_instance()->write_text_to_file(str_text.data(), str_text.size(), IR_DOWNLOAD_PATH) != JSON_WRITE_OK) {
        n_ret = -3;
      } else {
        str_reply = str_text;
      }
    } else if (n_type == 2) {
      const char* p_path = mio_json_getobjectitemstr(p_req.get(), "path");
      const int n_fd = p_path != nullptr ? client_file_open(p_path, true) : -1;
      if (n_fd < 0) {
        n_ret = -3;
      } else {
        if (!code_file_text(&str_text, &n_ret) ||
            Control_Module::write_text_to_fd(n_fd, str_text.data(), str_text.size()) != JSON_WRITE_OK) {
          LOGE(LOG_CENTRAL_CTRL, "write %s failed", p_path);
          n_ret = -3;
        }
        if (close(n_fd) != 0 && n_ret >= 0) n_ret = -3;
        if (n_ret >= 0) str_reply = "{\"code\":0,\"message\":\"\"}";
      }
    } else {
      n_ret = -3;
    }
    if (n_ret == 0) export_rate(70);
  }
  if (n_ret == -3) str_reply = "{\"code\":-3,\"message\":\"\"}";
  std::this_thread::sleep_for(std::chrono::milliseconds(IR_RATE_FINAL_WAIT_MS));
  export_rate(100, IR_RATE_DONE);
  heap_trim();
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_ret);
  return n_ret;
}

int Interface::set_ir_file_in(const std::string& str_body, std::string& str_reply) {
  (void)str_body;
  LOGI(LOG_CENTRAL_CTRL, "start");
  int32_t n_ret = 0;
  int n_type = -1;
  mio_json_ptr p_file;
  // Only parts this request uploaded count: a cloud or peer request, or an
  // import without its own upload, never takes what an earlier one left.
  mio_json_ptr p_config(upload_staged_part("config") ? json_of_file(staged_path("config"), IR_CODE_FILE_MAX)
                                                      : nullptr);
  bool b_begun = false;
  if (p_config == nullptr) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -3);
    n_ret = -3;
  } else {
    n_type = mio_json_getobjectitemint(p_config.get(), "type");
    LOGI(LOG_CENTRAL_CTRL, "type : %d ", n_type);
    if (n_type == 2) import_rate(0);
    if (n_type == 1) {
      LOGI(LOG_CENTRAL_CTRL, "n_file_path : %s ", staged_path("file").c_str());
      b_begun = true;
      if (upload_staged_part("file")) p_file = json_of_file(staged_path("file"), IR_CODE_FILE_MAX);
    } else if (n_type == 2) {
      import_rate(30);
      const char* p_path = mio_json_getobjectitemstr(p_config.get(), "path");
      if (p_path == nullptr) {
        n_ret = -3;
      } else {
        LOGI(LOG_CENTRAL_CTRL, "n_file_path : %s ", p_path);
        import_rate(50);
        b_begun = true;
        // A path the rule refuses answers as one naming no file.
        const int n_fd = client_file_open(p_path, false);
        if (n_fd >= 0) {
          std::string str_text;
          if (read_fd(n_fd, IR_CODE_FILE_MAX, &str_text)) p_file.reset(mio_json_parse(str_text.c_str()));
          close(n_fd);
        }
      }
    } else {
      n_ret = -3;
    }
  }
  if (b_begun) {
    mio_json_ptr p_data(mio_json_createarray());
    if (p_file == nullptr) {
      LOGE(LOG_CENTRAL_CTRL, "error code %d", -3);
      n_ret = -3;
    } else {
      const int n_num = mio_json_getarraysize(p_file.get());
      LOGI(LOG_CENTRAL_CTRL, "n_item_num = %d", n_num);
      if (n_num <= 0) {
        n_ret = -1;
      } else {
        std::lock_guard<std::mutex> lk(get_instance()->interface_operation_lock);
        ir_file_undo undo(get_instance()->ir_file_info);
        for (int i = 0; i < n_num && n_ret == 0; ++i)
          n_ret = ir_file_add_item(mio_json_getarrayitem(p_file.get(), i), p_data.get());
        if (ir_file_commit(undo) != 0) {
          // Nothing of the file was kept.
          n_ret = -3;
          p_data.reset(mio_json_createarray());
        }
      }
    }
    port_put_reply(p_data.release(), n_ret, str_reply);
  }
  if (n_type == 2) {
    if (n_ret >= 0)
      import_rate(100, IR_RATE_DONE);
    else
      import_rate(50, IR_RATE_FAILED);
  }
  upload_progress_finish(IR_RATE_IMPORT, IR_RATE_TYPE, n_ret >= 0 ? 100 : 90, n_ret >= 0 ? IR_RATE_DONE : IR_RATE_FAILED);
  p_file.reset();
  heap_trim();
  LOGI(LOG_CENTRAL_CTRL, "n_ret : %d", n_ret);
  return n_ret;
}
