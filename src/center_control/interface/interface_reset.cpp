// Factory restore of the ports: the registry, the infrared code list, the
// matrix routes and plans emptied, their files deleted unless the request
// keeps them, and everything rebuilt as at start-up.
#include "heap_trim.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "board_root.h"
#include "interface/interface.h"
#include "interface/interface_port_request.h"
#include "mio_file.h"
#include "mio_json.h"
#include "sdk_log.h"

#define INTERFACE_FILE_DIR "/userdata/iot/conf/interface/"
#define MATRIX_CARD_MODEL_ID 0x7212u
#define RESET_KEEP 1u

namespace {

// Deletes one file (a missing one counts as deleted); the result as one
// byte, logged with p_fmt.
int32_t delete_logged(const std::string& str_abs, const char* p_fmt) {
  const int32_t n_ret = static_cast<int8_t>(mio_deletefile(board_path(str_abs).c_str()));
  LOGI(LOG_CENTRAL_CTRL, p_fmt, n_ret);
  return n_ret;
}

template <typename T>
int32_t reset_list(std::vector<T>& v_list, uint32_t n_level, const char* p_file, const char* p_bak,
                   const char* p_log_std, const char* p_log_bak) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  for (T& st : v_list) {
    mio_json_delete(st.p_json);
    st.p_json = nullptr;
  }
  v_list.clear();
  int32_t n_ret = 0;
  if (n_level != RESET_KEEP) {
    n_ret = delete_logged(p_file, p_log_std);
    n_ret = delete_logged(p_bak, p_log_bak);
  }
  heap_trim();
  LOGI(LOG_CENTRAL_CTRL, "end ret %d", n_ret);
  return n_ret;
}

bool port_file_kept(uint32_t n_modelid, uint32_t n_edid) {
  return n_modelid == MATRIX_CARD_MODEL_ID && n_edid == RESET_KEEP;
}

}  // namespace

int32_t Interface::ir_file_reset_config(uint32_t n_level) {
  return reset_list(get_instance()->ir_file_info, n_level, IR_FILE_PATH, IR_FILE_BAK_PATH, "delete ir std n_ret %d",
                    "delete ir bak n_ret %d");
}

int32_t Interface::matrix_file_reset_config(uint32_t n_level) {
  return reset_list(get_instance()->matrix_info, n_level, MATRIX_FILE_PATH, MATRIX_FILE_BAK_PATH,
                    "delete matrix std n_ret %d", "delete matrix bak n_ret %d");
}

int32_t Interface::matrixplan_file_reset_config(uint32_t n_level) {
  Interface* p_intf = get_instance();
  // Rules and peer plan runs look plans up under this lock.
  std::lock_guard<std::mutex> lk(p_intf->matrix_route_lock);
  return reset_list(p_intf->matrixplan_info, n_level, MATRIXPLAN_FILE_PATH, MATRIXPLAN_FILE_BAK_PATH,
                    "delete matrixplan std n_ret %d", "delete matrixplan bak n_ret %d");
}

int32_t Interface::interface_reset_config(uint32_t n_level, uint32_t n_edid) {
  Interface* p_intf = get_instance();
  LOGI(LOG_CENTRAL_CTRL, "start");
  // Routes are applied under matrix_route_lock; it comes before the
  // interface lock.
  std::lock_guard<std::mutex> lk_routes(p_intf->matrix_route_lock);
  std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
  LOGI(LOG_CENTRAL_CTRL, "intf size %d", static_cast<int>(p_intf->interface_info.size()));
  for (interface_info_t& st_info : p_intf->interface_info) {
    char arr_file[INTERFACE_PATH_LEN];
    char arr_bak[INTERFACE_PATH_LEN];
    snprintf(arr_file, sizeof(arr_file), INTERFACE_FILE_PATH, st_info.n_slot_id, st_info.n_modelid);
    snprintf(arr_bak, sizeof(arr_bak), INTERFACE_FILE_BAK_PATH, st_info.n_slot_id, st_info.n_modelid);
    interface_reset_data(st_info.n_slot_id);
    if (port_file_kept(st_info.n_modelid, n_edid)) continue;
    delete_logged(arr_file, "delete intf std n_ret %d");
    delete_logged(arr_bak, "delete intf bak n_ret %d");
  }
  // The learn entry stays in place (an infrared report or a learn request
  // may come before the rebuild): only its texts are cleared.
  ir_learn_entry_clear();
  ir_learn_run_reset();
  p_intf->interface_info.clear();
  ir_file_reset_config(n_level);
  const int32_t n_ret = matrix_file_reset_config(n_level);
  LOGI(LOG_CENTRAL_CTRL, "end ret %d", n_ret);
  return n_ret;
}

int32_t Interface::interface_reinit(uint32_t n_level, uint32_t n_edid) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  int32_t n_ret = interface_reset_config(n_level, n_edid);
  if (n_ret < 0) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
  } else {
    n_ret = interface_init();
    if (n_ret < 0) LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
  }
  LOGI(LOG_CENTRAL_CTRL, "end ret %d", n_ret);
  return n_ret;
}
