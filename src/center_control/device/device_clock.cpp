// Clock, time zone and NTP. The service never sets the system clock: the
// time, the zone and the NTP server go to the SDK, which owns the clock.
// The zone and the NTP settings are members of st_device_info, read and
// written under device_file_lock (the writer of "device.json" reads them
// there too).
#include "heap_trim.h"
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <limits>
#include <mutex>
#include <string>

#include "device/device.h"
#include "handler_common.h"
#include "kpx_device.pb.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "unix/unix_socket.h"

const char arr_timezone_str[TIMEZONE_COUNT][128] = {
    "Pacific/Midway",    "Pacific/Honolulu", "Pacific/Gambier",        "America/Anchorage",
    "America/Phoenix",   "America/Costa_Rica", "America/Chicago",      "America/New_York",
    "America/Halifax",   "Atlantic/South_Georgia", "Atlantic/Azores", "Europe/London",
    "Europe/Belgrade",   "Europe/Athens",    "Asia/Baghdad",           "Asia/Baku",
    "Asia/Oral",         "Asia/Almaty",      "Asia/Bangkok",           "Asia/Shanghai",
    "Asia/Tokyo",        "Australia/Brisbane", "Australia/Hobart",     "Pacific/Majuro",
};

bool timezone_valid(int64_t n_zone) { return n_zone >= TIMEZONE_MIN && n_zone <= TIMEZONE_MAX; }

namespace {

// Hourly update: the first at once, then after every sixth pause.
constexpr unsigned k_ntp_pause_s = 600;
constexpr int k_ntp_pauses = 6;

// {"data": p_data, "code": n_code, "message": ""}, or {"code":-19}.
int reply_read(mio_json_ptr p_data, int n_code, std::string& str_reply) {
  mio_json_ptr p_reply(mio_json_createobject());
  if (!p_reply || !p_data) return reply_take(nullptr, -19, str_reply);
  mio_json_additemtoobject(p_reply.get(), "data", p_data.release());
  mio_json_additemtoobject(p_reply.get(), "code", mio_json_createnumber(n_code));
  mio_json_additemtoobject(p_reply.get(), "message", mio_json_createstring(""));
  return reply_take(std::move(p_reply), n_code, str_reply);
}

void fill_time(const struct tm& st_tm, TimePb* p_time) {
  p_time->set_year(static_cast<uint32_t>(static_cast<int64_t>(st_tm.tm_year) + 1900));
  p_time->set_month(static_cast<uint32_t>(st_tm.tm_mon + 1));
  p_time->set_day(static_cast<uint32_t>(st_tm.tm_mday));
  p_time->set_hour(static_cast<uint32_t>(st_tm.tm_hour));
  p_time->set_minute(static_cast<uint32_t>(st_tm.tm_min));
  p_time->set_second(static_cast<uint32_t>(st_tm.tm_sec));
}

// The wall time of a timestamp in a zone, as the SDK takes it; false when
// it cannot be broken down or its year does not fit the message.
bool wall_time(int64_t n_timestamp, int32_t n_zone, TimePb* p_time) {
  int64_t n_sum = 0;
  if (__builtin_add_overflow(n_timestamp, static_cast<int64_t>(n_zone) * 3600, &n_sum)) return false;
  const time_t n_wall = static_cast<time_t>(n_sum);
  struct tm st_tm {};
  if (!gmtime_r(&n_wall, &st_tm)) return false;
  const int64_t n_year = static_cast<int64_t>(st_tm.tm_year) + 1900;
  if (n_year < 0 || n_year > std::numeric_limits<uint32_t>::max()) return false;
  fill_time(st_tm, p_time);
  return true;
}

// A zone must be given as a whole number: a missing one is no zone.
int64_t json_timezone(const mio_json* p_obj) {
  const mio_json* p_zone = mio_json_getobjectitem(p_obj, "timezone");
  if (!mio_json_isinteger_in(p_zone, TIMEZONE_MIN, TIMEZONE_MAX)) return TIMEZONE_MAX + 1;
  return mio_json_number_clamp(p_zone, TIMEZONE_MIN, TIMEZONE_MAX, 0);
}

int32_t send_set_time(const ApiDeviceSetTimePb& st_set) {
  std::string str_reply;
  return sdk_request(st_set, SOCKET_DEVICE_SET_TIME, &str_reply);
}

}  // namespace

int32_t Device::get_sys_time(struct tm* p_tm) {
  std::string str_reply;
  const int32_t n_ret = sdk_request(std::string(), SOCKET_DEVICE_GET_TIME, &str_reply);
  if (n_ret < 0) return n_ret;
  LOGD(LOG_DEVICE, "n_ret %d\n", n_ret);
  ApiDeviceGetTimePb st_time;
  st_time.ParseFromArray(str_reply.data(), n_ret);
  const TimePb& st_sys = st_time.sys_time();
  LOGD(LOG_DEVICE, "%d-%d-%d %d:%d:%d", static_cast<int>(st_sys.year()), static_cast<int>(st_sys.month()),
       static_cast<int>(st_sys.day()), static_cast<int>(st_sys.hour()), static_cast<int>(st_sys.minute()),
       static_cast<int>(st_sys.second()));
  LOGD(LOG_DEVICE, "timezone:%d", static_cast<int>(st_time.timezone()));
  p_tm->tm_year = static_cast<int>(static_cast<int64_t>(st_sys.year()) - 1900);
  p_tm->tm_mon = static_cast<int>(st_sys.month()) - 1;
  p_tm->tm_mday = static_cast<int>(st_sys.day());
  p_tm->tm_hour = static_cast<int>(st_sys.hour());
  p_tm->tm_min = static_cast<int>(st_sys.minute());
  p_tm->tm_sec = static_cast<int>(st_sys.second());
  p_tm->tm_isdst = -1;
  return n_ret;
}

int32_t Device::ntp_time_update() {
  Device* p_dev = get_instance();
  LOGD(LOG_DEVICE, "start");
  int32_t n_zone = 0;
  uint32_t n_enable = 0;
  std::string str_addr;
  {
    std::lock_guard<std::mutex> guard(p_dev->device_file_lock);
    n_zone = p_dev->st_device_info.timezone;
    n_enable = p_dev->st_device_info.st_ntp_info.n_enable;
    str_addr = p_dev->st_device_info.st_ntp_info.ntp_addr;
  }
  if (!timezone_valid(n_zone)) return -3;
  if (n_enable == 0) return 0;
  struct tm st_info {};
  const int32_t n_read = get_sys_time(&st_info);
  LOGD(LOG_DEVICE, "st_info.tm_year %d", st_info.tm_year);
  LOGD(LOG_DEVICE, "st_info.tm_mon %d", st_info.tm_mon);
  LOGD(LOG_DEVICE, "st_info.tm_mday %d", st_info.tm_mday);
  LOGD(LOG_DEVICE, "st_info.tm_hour %d", st_info.tm_hour);
  LOGD(LOG_DEVICE, "st_info.tm_min %d", st_info.tm_min);
  LOGD(LOG_DEVICE, "st_info.tm_sec %d", st_info.tm_sec);
  ApiDeviceSetTimePb st_set;
  st_set.set_mode(SYNC_RTC);
  st_set.set_auto_(true);
  st_set.set_timezone(n_zone);
  st_set.set_timezone_str(arr_timezone_str[n_zone - TIMEZONE_MIN]);
  st_set.set_ntp_addr(str_addr);
  TimePb* p_time = st_set.mutable_time();
  // Without a time read the fields stay 0: the SDK takes the time from
  // the server anyway.
  if (n_read >= 0) fill_time(st_info, p_time);
  const int32_t n_ret = send_set_time(st_set);
  LOGD(LOG_DEVICE, "end");
  return n_ret;
}

void Device::auto_ntp_time() {
  int n_count = k_ntp_pauses;
  for (;;) {
    if (++n_count >= k_ntp_pauses) {
      n_count = 0;
      ntp_time_update();
    }
    sleep(k_ntp_pause_s);
  }
}

int Device::get_device_clock(const std::string& str_body, std::string& str_reply) {
  (void)str_body;
  Device* p_dev = get_instance();
  struct tm st_tm {};
  const int32_t n_ret = get_sys_time(&st_tm);
  if (n_ret < 0) return reply_code(n_ret, str_reply);
  // The SDK's wall time read as local time of this process.
  const int64_t n_seconds = static_cast<int64_t>(mktime(&st_tm));
  int32_t n_zone = 0;
  {
    std::lock_guard<std::mutex> guard(p_dev->device_file_lock);
    n_zone = p_dev->st_device_info.timezone;
  }
  mio_json_ptr p_data(mio_json_createobject());
  if (!p_data) return reply_take(nullptr, -19, str_reply);
  mio_json* p_time = mio_json_createobject();
  if (mio_json_additemtoobject(p_data.get(), "time", p_time) != 0) return reply_take(nullptr, -19, str_reply);
  mio_json_additemtoobject(p_time, "timezone", mio_json_createnumber(n_zone));
  mio_json_additemtoobject(p_time, "timestamp", mio_json_createnumber(static_cast<double>(n_seconds)));
  mio_json_additemtoobject(p_data.get(), "nodeid", mio_json_createnumber(0));
  return reply_read(std::move(p_data), 0, str_reply);
}

int Device::set_device_clock(const std::string& str_body, std::string& str_reply) {
  Device* p_dev = get_instance();
  mio_json_ptr p_body(mio_json_parse(str_body.c_str()));
  const mio_json* p_time = p_body ? mio_json_getobjectitem(p_body.get(), "time") : nullptr;
  if (!mio_json_isobject(p_time)) return reply_code(-3, str_reply);
  const int64_t n_timestamp = mio_json_number_clamp(mio_json_getobjectitem(p_time, "timestamp"),
                                                    std::numeric_limits<int64_t>::min(),
                                                    std::numeric_limits<int64_t>::max(), -1);
  const int64_t n_zone = json_timezone(p_time);
  p_body.reset();
  heap_trim();
  if (n_timestamp < 0 || !timezone_valid(n_zone)) return reply_code(-3, str_reply);
  ApiDeviceSetTimePb st_set;
  if (!wall_time(n_timestamp, static_cast<int32_t>(n_zone), st_set.mutable_time())) return reply_code(-3, str_reply);
  st_set.set_mode(SYNC_RTC);
  st_set.set_auto_(false);
  st_set.set_timezone(static_cast<int32_t>(n_zone));
  st_set.set_timezone_str(arr_timezone_str[n_zone - TIMEZONE_MIN]);

  struct tm st_now {};
  int32_t n_ret = get_sys_time(&st_now);
  if (n_ret < 0) return reply_code(n_ret, str_reply);
  // The step of the clock, taken before the SDK moves it, keeps the
  // running time counted from n_start_time.
  const int64_t n_step = n_timestamp - static_cast<int64_t>(time(nullptr));
  n_ret = send_set_time(st_set);
  if (n_ret < 0) return reply_code(n_ret, str_reply);
  p_dev->deivce_monitor_info.n_start_time += static_cast<time_t>(n_step);
  // The clock is set; a zone that could not be stored is not kept.
  if (device_info_store(&device_info_t::timezone, static_cast<int32_t>(n_zone)) != 0)
    return reply_code(-3, str_reply);
  return reply_code(0, str_reply);
}

int Device::get_device_clock_mode(const std::string& str_body, std::string& str_reply) {
  (void)str_body;
  Device* p_dev = get_instance();
  ntp_info_t st_ntp;
  {
    std::lock_guard<std::mutex> guard(p_dev->device_file_lock);
    st_ntp = p_dev->st_device_info.st_ntp_info;
  }
  mio_json_ptr p_data(mio_json_createobject());
  if (!p_data) return reply_take(nullptr, -19, str_reply);
  mio_json_additemtoobject(p_data.get(), "nodeid", mio_json_createnumber(0));
  mio_json* p_sync = mio_json_createobject();
  if (mio_json_additemtoobject(p_data.get(), "syncTime", p_sync) != 0) return reply_take(nullptr, -19, str_reply);
  mio_json_additemtoobject(p_sync, "enable", mio_json_createnumber(st_ntp.n_enable));
  mio_json* p_config = mio_json_createarray();
  if (mio_json_additemtoobject(p_sync, "config", p_config) != 0) return reply_take(nullptr, -19, str_reply);
  mio_json* p_entry = mio_json_createobject();
  if (mio_json_additemtoarray(p_config, p_entry) != 0) return reply_take(nullptr, -19, str_reply);
  mio_json_additemtoobject(p_entry, "type", mio_json_createnumber(st_ntp.n_type));
  mio_json_additemtoobject(p_entry, "para", mio_json_createstring(st_ntp.ntp_addr.c_str()));
  mio_json_additemtoobject(p_entry, "oder", mio_json_createnumber(st_ntp.n_oder));
  return reply_read(std::move(p_data), 0, str_reply);
}

int Device::set_device_clock_mode(const std::string& str_body, std::string& str_reply) {
  mio_json_ptr p_body(mio_json_parse(str_body.c_str()));
  const mio_json* p_sync = p_body ? mio_json_getobjectitem(p_body.get(), "syncTime") : nullptr;
  if (!mio_json_isobject(p_sync)) return reply_code(-3, str_reply);
  // The whole request is checked before any of it is kept: the hourly
  // update must not run on the half of a refused request.
  const mio_json* p_config = mio_json_getobjectitem(p_sync, "config");
  if (!mio_json_isarray(p_config) || mio_json_getarraysize(p_config) != 1) return reply_code(-3, str_reply);
  const mio_json* p_entry = mio_json_getarrayitem(p_config, 0);
  if (!mio_json_isobject(p_entry) || mio_json_getobjectitemint(p_entry, "type") != 0)
    return reply_code(-3, str_reply);
  ntp_info_t st_ntp;
  st_ntp.n_enable = static_cast<uint32_t>(
      mio_json_number_clamp(mio_json_getobjectitem(p_sync, "enable"), 0, std::numeric_limits<uint32_t>::max(), 0));
  st_ntp.n_type = 0;
  const mio_json* p_para = mio_json_getobjectitem(p_entry, "para");
  if (mio_json_isstring(p_para) && p_para->valuestring) st_ntp.ntp_addr = p_para->valuestring;
  st_ntp.n_oder = static_cast<int32_t>(mio_json_number_clamp(mio_json_getobjectitem(p_entry, "oder"),
                                                               std::numeric_limits<int32_t>::min(),
                                                               std::numeric_limits<int32_t>::max(), 0));
  p_body.reset();
  heap_trim();
  // Stored before it is used: settings that could not be stored change
  // nothing.
  if (device_info_store(&device_info_t::st_ntp_info, st_ntp) != 0) return reply_code(-3, str_reply);
  const int32_t n_ret = ntp_time_update();
  return reply_code(n_ret < 0 ? n_ret : 0, str_reply);
}

int Device::get_device_timezone(const std::string& str_body, std::string& str_reply) {
  (void)str_body;
  Device* p_dev = get_instance();
  int32_t n_zone = 0;
  {
    std::lock_guard<std::mutex> guard(p_dev->device_file_lock);
    n_zone = p_dev->st_device_info.timezone;
  }
  mio_json_ptr p_data(mio_json_createobject());
  if (!p_data) return reply_take(nullptr, -19, str_reply);
  mio_json_additemtoobject(p_data.get(), "nodeid", mio_json_createnumber(0));
  mio_json_additemtoobject(p_data.get(), "timezone", mio_json_createnumber(n_zone));
  return reply_read(std::move(p_data), 0, str_reply);
}

int Device::set_device_timezone(const std::string& str_body, std::string& str_reply) {
  mio_json_ptr p_body(mio_json_parse(str_body.c_str()));
  if (!mio_json_isobject(p_body.get())) return reply_code(-3, str_reply);
  const int64_t n_zone = json_timezone(p_body.get());
  p_body.reset();
  heap_trim();
  if (!timezone_valid(n_zone)) return reply_code(-3, str_reply);
  if (device_info_store(&device_info_t::timezone, static_cast<int32_t>(n_zone)) != 0)
    return reply_code(-3, str_reply);
  return reply_code(0, str_reply);
}
