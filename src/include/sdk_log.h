// Log tags, the per-unit tag table and the log macros every unit uses.
// A line sets the per-thread context "tag" first, then logs on
// sdk_log_rules; raw dumps go to sdk_printf_rules without touching the tag.
#pragma once
#include <cstddef>
#include <string>

#include "zlog.h"

typedef enum {
  LOG_OTHER = 0,
  LOG_XML = 1,
  LOG_REPORT = 2,
  LOG_INIT = 3,
  LOG_SHM = 4,
  LOG_DEVICE = 5,
  LOG_INTERFACE = 6,
  LOG_INPUT = 7,
  LOG_OUTPUT = 8,
  LOG_LAYER = 9,
  LOG_MVR = 10,
  LOG_SCREEN = 11,
  LOG_PRESET = 12,
  LOG_JSON = 13,
  LOG_TRANSFER = 14,
  LOG_TCP = 15,
  LOG_UNIX = 16,
  LOG_HAL = 17,
  LOG_FONT = 18,
  LOG_CU_TEST = 19,
  LOG_UPGRADE = 20,
  LOG_DISPATCHER = 21,
  LOG_RVCARD_MANAGE = 22,
  LOG_RVCARD_DISCOVER = 23,
  LOG_CABINET_MANAGE = 24,
  LOG_TOPOLOGY = 25,
  LOG_SENDER_OUTPUT = 26,
  LOG_CABINET_SERVICE = 27,
  LOG_PICTURE = 28,
  LOG_BMP = 29,
  LOG_PLAYBACK = 30,
  LOG_CENTRAL_CTRL = 31,
  LOG_TRIGGER = 32,
  LOG_SEND_SERVICE = 33,
  LOG_DATA_CENTRE = 34,
  LOG_HWSCREEN = 35,
  LOG_ETH_CAPACITY = 36,
  LOG_RECEIVE = 37,
  LOG_AUTO_TEST = 38,
  LOG_LIB = 39,
  LOG_USB = 40,
  LOG_CP = 41,
  LOG_CANVAS = 42,
  LOG_RPC_SERVER = 43,
  LOG_RPC_CILENT = 44,
  LOG_WATCH_DOG = 45,
  LOG_MCU = 46,
} TAG;

// Number of entries of TAG and tag_tab.
constexpr int TAG_COUNT = 47;

// What reaches the log for each TAG. The texts are not the enumerator names
// (LOG_TCP and LOG_UNIX both log "SOCKET", LOG_PLAYBACK logs "LAYBACK").
static const char tag_tab[TAG_COUNT][128] = {
    "OTHER",
    "LOG_XML",
    "REPORT",
    "LOG_INIT",
    "LOG_SHM",
    "DEVICE",
    "INTERFACE",
    "INPUT",
    "OUTPUT",
    "LAYER",
    "MVR",
    "SCREEN",
    "PRESET",
    "JSON",
    "TRANSFER",
    "SOCKET",
    "SOCKET",
    "HAL",
    "MVR_FONT",
    "CU_TEST",
    "UPGRADE",
    "DISPATCHER",
    "RVCARD_MANAGE",
    "RVCARD_DISCOVER",
    "CABINET_MANAGE",
    "TOPOLOGY",
    "SENDER_OUTPUT",
    "LOG_CABINET_SERVICE",
    "PICTURE",
    "BMP",
    "LAYBACK",
    "CENTRAL_CTRL",
    "TRIGGER",
    "SEND_SERVICE",
    "DATA_CENTRE",
    "LOG_HWSCREEN",
    "LOG_ETH_CAPACITY",
    "LOG_RECEIVE",
    "LOG_AUTO_TEST",
    "LOG_LIB",
    "LOG_USB",
    "LOG_CP",
    "LOG_CANVAS",
    "LOG_RPC_SERVER",
    "LOG_RPC_CILENT",
    "LOG_WATCH_DOG",
    "LOG_MCU",
};

// Reply body for a request whose JSON cannot be used.
static const std::string error_data = "{\"code\":-19}";

#define SDK_LOG(tag, level, fmt, ...)                                        \
  do {                                                                       \
    zlog_put_mdc("tag", tag_tab[(tag)]);                                     \
    zlog(sdk_log_rules, __FILE__, sizeof(__FILE__) - 1, __func__,            \
         sizeof(__func__) - 1, __LINE__, (level), fmt, ##__VA_ARGS__);       \
  } while (0)

#define LOGD(tag, fmt, ...) SDK_LOG(tag, ZLOG_LEVEL_DEBUG, fmt, ##__VA_ARGS__)
#define LOGI(tag, fmt, ...) SDK_LOG(tag, ZLOG_LEVEL_INFO, fmt, ##__VA_ARGS__)
#define LOGE(tag, fmt, ...) SDK_LOG(tag, ZLOG_LEVEL_ERROR, fmt, ##__VA_ARGS__)

// Raw text on the dump category at ERROR, exactly as formatted.
#define LOG_RAW(fmt, ...)                                                    \
  zlog(sdk_printf_rules, __FILE__, sizeof(__FILE__) - 1, __func__,           \
       sizeof(__func__) - 1, __LINE__, ZLOG_LEVEL_ERROR, fmt, ##__VA_ARGS__)

// Raw dump: heading (as is), then "%02x " per byte, then "\n\n".
void sdk_log_dump(const char* file, size_t filelen, const char* func,
                  size_t funclen, long line, const char* heading,
                  const void* data, size_t len);
#define LOG_DUMP(heading, data, len)                                         \
  sdk_log_dump(__FILE__, sizeof(__FILE__) - 1, __func__,                     \
               sizeof(__func__) - 1, __LINE__, (heading), (data), (len))
