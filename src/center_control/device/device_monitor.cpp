// Monitoring: once a second the unit measures its processor, memory and
// storage use with the board's tools and asks the SDK for the main board's
// temperature and fan speed, and pushes both reports.
#include "heap_trim.h"
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <climits>
#include <sstream>
#include <string>
#include <vector>

#include "device/device.h"
#include "handler_common.h"
#include "http/report_bus.h"
#include "kpx_device.pb.h"
#include "kpx_public.pb.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "shell_run.h"
#include "unix/unix_socket.h"

#define MONITOR_INFO_CODE 0x50412u
#define MONITOR_STATUS_CODE 0x50107u
#define MONITOR_DDR_MAX 3899
#define MONITOR_TEXT_LEN 256
#define MONITOR_CPU_TOOL "/usr/process/etc/cpuinfo.sh"
#define MONITOR_EMMC_PART "mmcblk0p9"

namespace {

// The samples are read by request threads while this loop writes them:
// each is one 32-bit word, accessed whole.
uint32_t sample_load(const uint32_t* p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }
void sample_store(uint32_t* p, uint32_t n) { __atomic_store_n(p, n, __ATOMIC_RELAXED); }

// Runs the tool and keeps field n_field (1-based, blank-separated) of each
// output line that contains p_match (all lines when null), one per line,
// as an awk print would. At most 255 bytes; the last character (the line
// end) is removed. -1 when the tool could not be started (p_buf unchanged).
int32_t read_field(const std::vector<std::string>& argv, const char* p_match, size_t n_field, char* p_buf) {
  std::string str_out;
  if (shell_run(argv, "", &str_out) < 0) return -1;
  std::string str_text;
  std::istringstream st_in(str_out);
  std::string str_line;
  while (std::getline(st_in, str_line)) {
    if (p_match && str_line.find(p_match) == std::string::npos) continue;
    std::istringstream st_words(str_line);
    std::vector<std::string> arr_words;
    std::string str_word;
    while (st_words >> str_word) arr_words.push_back(str_word);
    if (arr_words.size() >= n_field) str_text.append(arr_words[n_field - 1]);
    str_text.push_back('\n');
  }
  if (str_text.size() > MONITOR_TEXT_LEN - 1) str_text.resize(MONITOR_TEXT_LEN - 1);
  if (!str_text.empty()) str_text.pop_back();
  memcpy(p_buf, str_text.c_str(), str_text.size() + 1);
  return 0;
}

// Value of the leading digits; 0 when there are none.
int32_t leading_int(const char* p_text) {
  int64_t n_value = 0;
  for (const char* p = p_text; *p && isdigit(static_cast<unsigned char>(*p)); p++) {
    n_value = n_value * 10 + (*p - '0');
    if (n_value > INT32_MAX) return INT32_MAX;
  }
  return static_cast<int32_t>(n_value);
}

int64_t running_minutes(Device* p_dev) {
  const time_t n_now = time(nullptr);
  int64_t n_minutes = (static_cast<int64_t>(n_now) - p_dev->deivce_monitor_info.n_start_time.load()) / 60;
  if (n_minutes < 0) {
    // The clock went back behind the start: count again from now.
    n_minutes = 0;
    p_dev->deivce_monitor_info.n_start_time = n_now;
  }
  return n_minutes;
}

cJSON* info_entry(int n_type, const std::vector<int64_t>& arr_para) {
  mio_json_ptr p_obj(cJSON_CreateObject());
  if (!p_obj) return nullptr;
  cJSON_AddNumberToObject(p_obj.get(), "infoType", n_type);
  cJSON* p_info = cJSON_AddArrayToObject(p_obj.get(), "info");
  if (!p_info) return nullptr;
  for (size_t n_i = 0; n_i < arr_para.size(); n_i++) {
    cJSON* p_para = cJSON_CreateObject();
    if (!p_para) return nullptr;
    cJSON_AddNumberToObject(p_para, "paraType", static_cast<double>(n_i));
    cJSON_AddNumberToObject(p_para, "para", static_cast<double>(arr_para[n_i]));
    cJSON_AddItemToArray(p_info, p_para);
  }
  return p_obj.release();
}

// Monitor-info reply; *p_code 0 or -5.
cJSON* build_monitor_info(Device* p_dev, int* p_code) {
  *p_code = 0;
  const deivce_monitor_info_t& st_mon = p_dev->deivce_monitor_info;
  cJSON* p_reply = cJSON_CreateObject();
  if (!p_reply) return nullptr;
  cJSON* p_data = cJSON_AddArrayToObject(p_reply, "data");
  mio_json_ptr p_owned(p_data ? cJSON_CreateObject() : nullptr);
  cJSON* p_infos = p_owned ? cJSON_AddArrayToObject(p_owned.get(), "monitorInfo") : nullptr;
  if (!p_infos) {
    *p_code = -5;
  } else {
    cJSON* p_node = p_owned.release();
    cJSON_AddNumberToObject(p_node, "nodeId", 0);
    cJSON_AddItemToArray(p_data, p_node);
    const std::vector<std::vector<int64_t>> arr_rows = {
        {st_mon.cpu_rate.load()},
        {st_mon.ddr_rate.load(), st_mon.ddr_used.load(), st_mon.ddr_max.load()},
        {st_mon.mmc_rate.load(), st_mon.mmc_used.load(), st_mon.mmc_max.load()},
        {running_minutes(p_dev)},
    };
    for (int n_type = MONITOR_CPU; n_type < MONITOR_MAX; n_type++) {
      cJSON* p_entry = info_entry(n_type, arr_rows[n_type]);
      if (!p_entry) {
        *p_code = -5;
        break;
      }
      cJSON_AddItemToArray(p_infos, p_entry);
    }
  }
  cJSON_AddNumberToObject(p_reply, "code", *p_code);
  cJSON_AddStringToObject(p_reply, "message", "");
  return p_reply;
}

// Monitor-status reply; *p_code 0, -5 (powers) or -3.
cJSON* build_monitor_status(Device* p_dev, int* p_code) {
  *p_code = 0;
  const uint32_t n_speed = sample_load(&p_dev->st_device_info.st_fan_info.n_speed);
  const uint32_t n_temp = sample_load(&p_dev->st_device_info.st_temp_info.n_value);
  cJSON* p_reply = cJSON_CreateObject();
  if (!p_reply) return nullptr;
  cJSON* p_data = cJSON_AddObjectToObject(p_reply, "data");
  cJSON* p_status = p_data ? cJSON_AddObjectToObject(p_data, "monitorStatus") : nullptr;
  if (!p_status) {
    *p_code = -3;
  } else {
    cJSON* p_powers = cJSON_AddArrayToObject(p_status, "powers");
    cJSON* p_power = p_powers ? cJSON_CreateObject() : nullptr;
    if (!p_power) {
      *p_code = -5;
    } else {
      cJSON_AddNumberToObject(p_power, "index", 0);
      cJSON_AddNumberToObject(p_power, "iSignal", 1);
      cJSON_AddNumberToObject(p_power, "status", 0);
      cJSON_AddNumberToObject(p_power, "voltage", 0);
      cJSON_AddItemToArray(p_powers, p_power);
      cJSON* p_fans = cJSON_AddArrayToObject(p_status, "fans");
      cJSON* p_fan = p_fans ? cJSON_CreateObject() : nullptr;
      if (p_fan) {
        cJSON_AddNumberToObject(p_fan, "index", 0);
        cJSON_AddNumberToObject(p_fan, "speed", n_speed);
        cJSON_AddItemToArray(p_fans, p_fan);
      }
      cJSON* p_temps = p_fan ? cJSON_AddArrayToObject(p_status, "temperatures") : nullptr;
      cJSON* p_temp = p_temps ? cJSON_CreateObject() : nullptr;
      if (!p_temp) {
        *p_code = -3;
      } else {
        cJSON_AddNumberToObject(p_temp, "index", 0);
        cJSON_AddNumberToObject(p_temp, "value", n_temp);
        cJSON_AddItemToArray(p_temps, p_temp);
        cJSON_AddNumberToObject(p_data, "nodeId", 0);
      }
    }
  }
  cJSON_AddNumberToObject(p_reply, "code", *p_code);
  cJSON_AddStringToObject(p_reply, "message", "");
  return p_reply;
}

cJSON* state_entry(int n_type, uint32_t n_value) {
  cJSON* p_obj = cJSON_CreateObject();
  if (!p_obj) return nullptr;
  cJSON_AddNumberToObject(p_obj, "type", n_type);
  cJSON_AddNumberToObject(p_obj, "index", 0);
  cJSON_AddNumberToObject(p_obj, "status", 1);
  cJSON_AddNumberToObject(p_obj, "value", n_value);
  return p_obj;
}

void push_data(cJSON* p_built, uint32_t n_code) {
  mio_json_ptr p_reply(p_built);
  report_push(cJSON_GetObjectItem(p_reply.get(), "data"), n_code);
}

// One SDK query of the main board, its answer parsed into *p_answer; the
// answer's length or the negative result (logged with p_error).
template <typename T>
int32_t query_main_board(Socket_Tag e_tag, const char* p_error, T* p_answer) {
  ApiInterfaceIndexPb st_index;
  st_index.set_slot(Device::get_instance()->st_device_info.n_slot);
  std::string str_reply;
  int32_t n_ret = sdk_request(st_index, e_tag, &str_reply);
  LOGD(LOG_DEVICE, "n_ret %d\n", n_ret);
  if (n_ret < 0) {
    LOGE(LOG_DEVICE, "%s", p_error);
    return n_ret;
  }
  p_answer->ParseFromArray(str_reply.data(), n_ret);
  return n_ret;
}

}  // namespace

// Measuring functions: fill a 256-byte text, 0; -1 when the tool cannot
// be started.
int getCPURate(char* p_buf) {
  return read_field({MONITOR_CPU_TOOL}, nullptr, 2, p_buf);
}

int getDDRUsed(char* p_buf) {
  return read_field({"free", "-m"}, "Mem", 3, p_buf);
}

int getEMMC_used(char* p_buf) {
  return read_field({"df", "-m"}, MONITOR_EMMC_PART, 5, p_buf);
}

int32_t Device::get_device_temperatures() {
  Device* p_dev = get_instance();
  ApiCardGetTemperaturePb st_temp;
  int32_t n_ret = query_main_board(SOCKET_DEVICE_GET_DEVICE_TEMP, "get temp arr", &st_temp);
  if (n_ret < 0) return n_ret;
  if (st_temp.arr_size() != 1) {
    LOGE(LOG_DEVICE, "get temp arr");
    return n_ret;
  }
  sample_store(&p_dev->st_device_info.st_temp_info.n_index, 0);
  sample_store(&p_dev->st_device_info.st_temp_info.n_value, st_temp.arr(0).temperature());
  return 0;
}

int32_t Device::get_device_fan_speed() {
  Device* p_dev = get_instance();
  ApiDeviceGetFancardInfoPb st_fan;
  int32_t n_ret = query_main_board(SOCKET_DEVICE_GET_FAN_SPEED, "get fan arr", &st_fan);
  if (n_ret < 0) return n_ret;
  LOGD(LOG_DEVICE, "recv arr size %d", st_fan.arr_size());
  if (st_fan.arr_size() != 1) {
    LOGE(LOG_DEVICE, "get fan arr");
    return n_ret;
  }
  sample_store(&p_dev->st_device_info.st_fan_info.n_id, 0);
  sample_store(&p_dev->st_device_info.st_fan_info.n_speed, st_fan.arr(0).fan_speed());
  return 0;
}

void Device::device_monitor() {
  Device* p_dev = get_instance();
  deivce_monitor_info_t& st_mon = p_dev->deivce_monitor_info;
  st_mon.ddr_max = MONITOR_DDR_MAX;
  st_mon.n_start_time = time(nullptr);
  char arr_buf[MONITOR_TEXT_LEN];
  for (;;) {
    // A tool that cannot be started keeps its value's last reading; the
    // pass goes on.
    if (getCPURate(arr_buf) == 0) st_mon.cpu_rate = leading_int(arr_buf);
    if (getDDRUsed(arr_buf) == 0) {
      st_mon.ddr_used = leading_int(arr_buf);
      st_mon.ddr_rate = static_cast<int32_t>(static_cast<int64_t>(st_mon.ddr_used) * 100 / st_mon.ddr_max);
    }
    if (getEMMC_used(arr_buf) == 0) st_mon.mmc_rate = leading_int(arr_buf);
    int n_code = 0;
    push_data(build_monitor_info(p_dev, &n_code), MONITOR_INFO_CODE);
    get_device_temperatures();
    get_device_fan_speed();
    push_data(build_monitor_status(p_dev, &n_code), MONITOR_STATUS_CODE);
    heap_trim();
    sleep(1);
  }
}

int Device::get_monitor_info(const std::string& str_body, std::string& str_reply) {
  int n_code = 0;
  mio_json_ptr p_reply(build_monitor_info(get_instance(), &n_code));
  return reply_take(std::move(p_reply), n_code, str_reply);
}

int Device::get_monitor_status(const std::string& str_body, std::string& str_reply) {
  int n_code = 0;
  mio_json_ptr p_reply(build_monitor_status(get_instance(), &n_code));
  return reply_take(std::move(p_reply), n_code, str_reply);
}

int Device::get_monitor_state_info(const std::string& str_body, std::string& str_reply) {
  Device* p_dev = get_instance();
  const uint32_t n_speed = sample_load(&p_dev->st_device_info.st_fan_info.n_speed);
  const uint32_t n_temp = sample_load(&p_dev->st_device_info.st_temp_info.n_value);
  int n_code = 0;
  mio_json_ptr p_reply(cJSON_CreateObject());
  if (!p_reply) return reply_take(nullptr, -19, str_reply);
  cJSON* p_data = cJSON_AddObjectToObject(p_reply.get(), "data");
  if (!p_data) {
    n_code = -3;
  } else {
    cJSON_AddNumberToObject(p_data, "nodeId", 0);
    cJSON* p_state = cJSON_AddObjectToObject(p_data, "stateInfo");
    cJSON* p_slots = p_state ? cJSON_AddArrayToObject(p_state, "slot") : nullptr;
    mio_json_ptr p_owned(p_slots ? cJSON_CreateObject() : nullptr);
    cJSON* p_list = p_owned ? cJSON_CreateArray() : nullptr;
    if (!p_list) {
      n_code = -5;
    } else {
      cJSON* p_slot = p_owned.release();
      cJSON_AddNumberToObject(p_slot, "slotId", DEVICE_MAIN_SLOT);
      cJSON_AddItemToObject(p_slot, "status", p_list);
      cJSON_AddItemToArray(p_slots, p_slot);
      const int arr_type[4] = {0, 4, 2, 1};
      const uint32_t arr_value[4] = {0, 1, n_speed, n_temp};
      for (int n_i = 0; n_i < 4; n_i++) {
        cJSON* p_entry = state_entry(arr_type[n_i], arr_value[n_i]);
        if (!p_entry) {
          n_code = -5;
          break;
        }
        cJSON_AddItemToArray(p_list, p_entry);
      }
    }
  }
  cJSON_AddNumberToObject(p_reply.get(), "code", n_code);
  cJSON_AddStringToObject(p_reply.get(), "message", "");
  return reply_take(std::move(p_reply), n_code, str_reply);
}
