// Library frame: logger, syslog sink, stub families, I2C and sysfs GPIO.
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <syslog.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "fake_nodes.h"
#include "hal_log.h"
#include "hal_stubs.h"
#include "hal_util.h"
#include "log_sink.h"

using bkfake::Bytes;
using bkfake::Fakes;
using bkfake::Kind;
using bkfake::Log_recorder;

namespace {

class Frame : public ::testing::Test {
 protected:
  void SetUp() override {
    Fakes::get().reset(Fakes::get().root());
    log_set_quiet(false);
    log_set_level(LOG_LVL_INFO);
    log_set_lock(nullptr, nullptr);
  }
  std::string disk(const std::string& sys) { return Fakes::get().root() + sys; }
  std::string file(const std::string& sys) {
    std::ifstream in(disk(sys));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(Frame, InfoGoesToStderrAndSyslogDebugOnlyToSyslogQuietSilencesStderr) {
  bkfake::Stderr_capture err;
  log_log(LOG_LVL_INFO, "mod.c", 12, "hello %d", 7);
  log_log(LOG_LVL_DEBUG, "mod.c", 13, "quiet one");
  std::string text = err.text();
  EXPECT_NE(text.find(" INFO  mod.c:12: hello 7\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("quiet one"), std::string::npos) << text;
  // "%H:%M:%S" first.
  ASSERT_GE(text.size(), 9u);
  EXPECT_EQ(text[2], ':');
  EXPECT_EQ(text[5], ':');

  log_set_quiet(true);
  log_log(LOG_LVL_ERROR, "mod.c", 14, "error while quiet");
  EXPECT_EQ(err.text(), text);

  auto sys = Fakes::get().syslog();
  ASSERT_EQ(sys.size(), 3u);
  EXPECT_EQ(sys[0].text, "INFO  mod.c:12: hello 7");
  EXPECT_EQ(sys[1].text, "DEBUG mod.c:13: quiet one");
  EXPECT_EQ(sys[2].text, "ERROR mod.c:14: error while quiet");
  for (const auto& r : sys) {
    EXPECT_EQ(r.ident, "libboardkit");
    EXPECT_EQ(r.option, LOG_PID | LOG_CONS);
    EXPECT_EQ(r.facility, LOG_LOCAL5);
  }
  // Opened and closed once per record.
  EXPECT_EQ(Fakes::get().syslog_opens(), 3);
  EXPECT_EQ(Fakes::get().syslog_closes(), 3);
}

TEST_F(Frame, SyslogPriorityOfEachLevel) {
  const struct {
    int level;
    int priority;
    const char* name;
  } cases[] = {
      {LOG_LVL_TRACE, LOG_DEBUG, "TRACE"}, {LOG_LVL_DEBUG, LOG_DEBUG, "DEBUG"},
      {LOG_LVL_INFO, LOG_INFO, "INFO"},    {LOG_LVL_WARN, LOG_WARNING, "WARN"},
      {LOG_LVL_ERROR, LOG_ERR, "ERROR"},   {LOG_LVL_FATAL, LOG_EMERG, "FATAL"},
      {9, LOG_DEBUG, "UNKNOWN"},           {-1, LOG_DEBUG, "UNKNOWN"},
  };
  log_set_quiet(true);
  for (const auto& c : cases) {
    Fakes::get().reset(Fakes::get().root());
    log_log(c.level, "f.c", 1, "x");
    auto sys = Fakes::get().syslog();
    ASSERT_EQ(sys.size(), c.level < 0 ? 0u : 1u) << c.level;  // below TRACE: no sink takes it
    if (c.level >= 0) {
      EXPECT_EQ(sys[0].priority, c.priority) << c.level;
      char want[64];
      snprintf(want, sizeof want, "%-5s f.c:1: x", c.name);
      EXPECT_EQ(sys[0].text, want);
    }
    EXPECT_STREQ(log_level_string(c.level), c.name);
  }
  EXPECT_STREQ(log_level_string(6), "UNKNOWN");
}

TEST_F(Frame, LevelNineIsWrittenAsUnknown) {
  bkfake::Stderr_capture err;
  log_log(9, "f.c", 2, "odd level");
  EXPECT_NE(err.text().find(" UNKNOWN f.c:2: odd level\n"), std::string::npos) << err.text();
}

std::vector<int> g_lock_calls;
std::vector<size_t> g_syslog_seen_in_lock;

void lock_fn(int acquire, void* udata) {
  g_lock_calls.push_back(acquire);
  *static_cast<int*>(udata) += 1;
  g_syslog_seen_in_lock.push_back(Fakes::get().syslog().size());
}

TEST_F(Frame, LockHookSurroundsEveryRecord) {
  int calls = 0;
  log_set_quiet(true);
  log_set_lock(lock_fn, &calls);
  log_log(LOG_LVL_INFO, "f.c", 1, "one");
  log_log(LOG_LVL_DEBUG, "f.c", 2, "two");
  log_set_lock(nullptr, nullptr);
  log_log(LOG_LVL_INFO, "f.c", 3, "three");
  EXPECT_EQ(g_lock_calls, (std::vector<int>{1, 0, 1, 0}));
  EXPECT_EQ(calls, 4);
  // The syslog sink ran inside each pair.
  EXPECT_EQ(g_syslog_seen_in_lock, (std::vector<size_t>{0, 1, 1, 2}));
}

void count_sink(log_event* ev) { ++*static_cast<int*>(ev->udata); }

TEST_F(Frame, SinkTableHoldsThirtyOneMoreThenRefuses) {
  int hits[31] = {};
  for (int i = 0; i < 31; i++)
    ASSERT_EQ(log_add_callback(count_sink, &hits[i], i == 0 ? LOG_LVL_ERROR : LOG_LVL_TRACE), 0) << i;
  int extra = 0;
  EXPECT_EQ(log_add_callback(count_sink, &extra, LOG_LVL_TRACE), -1);
  EXPECT_EQ(log_add_fp(stderr, LOG_LVL_TRACE), -1);
  log_set_quiet(true);
  log_log(LOG_LVL_WARN, "f.c", 1, "w");
  EXPECT_EQ(hits[0], 0);  // below that sink's level
  EXPECT_EQ(hits[30], 1);
  EXPECT_EQ(extra, 0);
}

TEST_F(Frame, FileSinkStampsDateAndTime) {
  FILE* fp = tmpfile();
  ASSERT_NE(fp, nullptr);
  ASSERT_EQ(log_add_fp(fp, LOG_LVL_WARN), 0);
  log_set_quiet(true);
  log_log(LOG_LVL_INFO, "f.c", 1, "not this");
  log_log(LOG_LVL_ERROR, "f.c", 2, "value %s", "kept");
  rewind(fp);
  char line[256] = {};
  ASSERT_NE(fgets(line, sizeof line, fp), nullptr);
  std::string s = line;
  // "YYYY-MM-DD HH:MM:SS ERROR f.c:2: value kept\n"
  ASSERT_GT(s.size(), 20u);
  EXPECT_EQ(s[4], '-');
  EXPECT_EQ(s[10], ' ');
  EXPECT_EQ(s.substr(19), " ERROR f.c:2: value kept\n");
  EXPECT_EQ(fgets(line, sizeof line, fp), nullptr);
  fclose(fp);
}

TEST_F(Frame, EveryStubLogsItsWarningAndReturnsZero) {
  Log_recorder::get().install();
  const std::string generic = "module not enable, empty implement";
  const std::string mtp = "hal mtp not enable, empty implement";
  const std::string avio = "hal_avio not enable, empty implement";
  uint32_t u = 0;
  int32_t i = 0;
  const struct {
    const char* name;
    std::function<int()> call;
    std::string text;
  } stubs[] = {
      {"hal_wifi_link", [] { return hal_wifi_link(nullptr); }, generic},
      {"hal_mtp_init", [] { return hal_mtp_init(nullptr); }, mtp},
      {"hal_mtp_write", [] { return hal_mtp_write("x", 1); }, mtp},
      {"hal_mtp_deinit", [] { return hal_mtp_deinit(), 0; }, mtp},
      {"hal_hisivo_init", [] { return hal_hisivo_init(nullptr); }, generic},
      {"hal_hisivo_deinit", [] { return hal_hisivo_deinit(), 0; }, generic},
      {"hal_prv_hid_init", [] { return hal_prv_hid_init(nullptr); }, generic},
      {"hal_prv_hid_write", [] { return hal_prv_hid_write("x", 1); }, generic},
      {"hal_prv_hid_deinit", [] { return hal_prv_hid_deinit(), 0; }, generic},
      {"hal_avio_init", [] { return hal_avio_init(nullptr); }, avio},
      {"hal_avio_write", [] { return hal_avio_write("x", 1); }, avio},
      {"hal_avio_deinit", [] { return hal_avio_deinit(), 0; }, avio},
      {"hal_fpga_load_program_async", [] { return hal_fpga_load_program_async("/a"); }, generic},
      {"hal_fpga_load_program_sync", [] { return hal_fpga_load_program_sync("/a"); }, generic},
      {"hal_fpga_poll_init", [] { return hal_fpga_poll_init(nullptr); }, generic},
      {"hal_fpga_poll_deinit", [] { return hal_fpga_poll_deinit(), 0; }, generic},
      {"hal_fpga_read", [&] { return hal_fpga_read(1, &u); }, generic},
      {"hal_fpga_write", [] { return hal_fpga_write(1, 2); }, generic},
      {"hal_video_get_inputfreq", [] { return hal_video_get_inputfreq(nullptr); }, generic},
      {"hal_tbar_init", [] { return hal_tbar_init(nullptr); }, generic},
      {"hal_tbar_deinit", [] { return hal_tbar_deinit(), 0; }, generic},
      {"hal_tbar_read_data", [] { return hal_tbar_read_data(nullptr); }, generic},
      {"hal_tbar_set_lock", [] { return hal_tbar_set_lock(1); }, generic},
      {"hal_keypad_listen_v2", [] { return hal_keypad_listen_v2(nullptr) == nullptr ? 0 : 1; }, generic},
      {"hal_keypad_led_ctl_v2", [] { return hal_keypad_led_ctl_v2(nullptr); }, generic},
      {"hal_keypad_combine_key_set_v2", [] { return hal_keypad_combine_key_set_v2(nullptr); }, generic},
      {"hal_keypad_init_v2", [] { return hal_keypad_init_v2(nullptr); }, generic},
      {"hal_keypad_deinit_v2", [] { return hal_keypad_deinit_v2(), 0; }, generic},
      {"hal_phy_irq_init", [] { return hal_phy_irq_init(nullptr); }, generic},
      {"hal_phy_irq_deinit", [] { return hal_phy_irq_deinit(), 0; }, generic},
      {"hal_cp_read_reg", [&] { return hal_cp_read_reg(1, &u); }, generic},
      {"hal_cp_write_reg", [] { return hal_cp_write_reg(1, 2); }, generic},
      {"hal_cp_setlink", [] { return hal_cp_setlink(1); }, generic},
      {"hal_cp_get_id", [&] { return hal_cp_get_id(&u); }, generic},
      {"hal_cp_get_temperature", [&] { return hal_cp_get_temperature(&i); }, generic},
      {"hal_cp_soft_reset", [] { return hal_cp_soft_reset(); }, generic},
      {"hal_cp_hard_reset", [] { return hal_cp_hard_reset(); }, generic},
      {"hal_oled_show_string", [] { return hal_oled_show_string(0, 0, "x"); }, generic},
      {"hal_oled_fill_data", [] { return hal_oled_fill_data(nullptr, 0); }, generic},
      {"hal_oled_display_ctl", [] { return hal_oled_display_ctl(1); }, generic},
      {"hal_oled_scroll_ctl", [] { return hal_oled_scroll_ctl(1); }, generic},
      {"hal_oled_inverse_ctl", [] { return hal_oled_inverse_ctl(1); }, generic},
      {"hal_oled_brightness_set", [] { return hal_oled_brightness_set(1); }, generic},
      {"hal_oled_clear", [] { return hal_oled_clear(); }, generic},
      {"hal_get_oled_info", [] { return hal_get_oled_info(nullptr); }, generic},
      {"hal_oled_test", [] { return hal_oled_test(); }, generic},
  };
  log_set_quiet(true);
  for (const auto& s : stubs) {
    Log_recorder::get().clear();
    EXPECT_EQ(s.call(), 0) << s.name;
    auto lines = Log_recorder::get().lines();
    ASSERT_EQ(lines.size(), 1u) << s.name;
    EXPECT_EQ(lines[0].level, LOG_LVL_WARN) << s.name;
    EXPECT_EQ(lines[0].text, s.text) << s.name;
  }
  // Listener entries nothing starts return at once, silently.
  Log_recorder::get().clear();
  EXPECT_EQ(hal_mtp_state_listen(nullptr), nullptr);
  EXPECT_EQ(hal_tbar_listen(nullptr), nullptr);
  EXPECT_EQ(hal_fpga_intr_listen(nullptr), nullptr);
  EXPECT_TRUE(Log_recorder::get().lines().empty());
  const hal_stub_info_t zero{};
  EXPECT_EQ(memcmp(&hal_mtp_prv, &zero, sizeof zero), 0);
  EXPECT_EQ(memcmp(&gst_hal_keypad_all_info_v2, &zero, sizeof zero), 0);
}

TEST_F(Frame, MtpDirExistLooksUnderTheBoardRoot) {
  std::filesystem::create_directories(disk("/userdata/media"));
  EXPECT_EQ(mtp_is_dir_exist("/userdata/media"), 1);
  EXPECT_EQ(mtp_is_dir_exist("/userdata/none"), 0);
  EXPECT_EQ(mtp_is_dir_exist(nullptr), 0);
  // A path that does not fit under the root is refused, not cut to one that exists.
  std::string longer = "/userdata/media/" + std::string(5000, 'a');
  EXPECT_EQ(mtp_is_dir_exist(longer.c_str()), 0);
  EXPECT_STREQ(VER_STR, "BSP_HAL_VER: 2025-02-13-20-07-57");
}

TEST_F(Frame, ClockAndPrint) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  uint32_t before = static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000000u + tv.tv_usec);
  uint32_t now = tim_get_systime();
  EXPECT_LT(static_cast<uint32_t>(now - before), 5000000u);  // modulo 2^32
  drv_printf(nullptr);
}

// ---- I2C ----

class I2c : public Frame {
 protected:
  void SetUp() override {
    Frame::SetUp();
    Fakes::get().add("/dev/i2c-1", Kind::i2c);
    Fakes::get().i2c_device(1, 0x50).addr_len = 2;
  }
};

TEST_F(I2c, WriteIsOneMessageToTheSevenBitAddress) {
  const uint8_t reg[] = {0x00, 0x10};
  const uint8_t data[] = {1, 2, 3, 4};
  EXPECT_EQ(i2c_writenumbytes(1, 0xA0, reg, 2, data, 4), 0);
  auto n = Fakes::get().node("/dev/i2c-1");
  ASSERT_EQ(n.transfers.size(), 1u);
  ASSERT_EQ(n.transfers[0].size(), 1u);
  EXPECT_EQ(n.transfers[0][0].addr, 0x50);
  EXPECT_EQ(n.transfers[0][0].flags, 0);
  EXPECT_EQ(n.transfers[0][0].data, (Bytes{0x00, 0x10, 1, 2, 3, 4}));
  EXPECT_EQ(n.i2c_settings, (std::vector<std::pair<unsigned long, unsigned long>>{
                                {I2C_TIMEOUT, 1}, {I2C_RETRIES, 2}}));
  EXPECT_EQ(Fakes::get().i2c_device(1, 0x50).regs[0x12], 3);
}

TEST_F(I2c, OverlongDataAndRegisterAddressAreClampedWithWarnings) {
  bkfake::Stderr_capture err;
  std::vector<uint8_t> data(1500);
  for (size_t k = 0; k < data.size(); k++) data[k] = static_cast<uint8_t>(k);
  const uint8_t reg3[] = {0x01, 0x02, 0x03};
  EXPECT_EQ(i2c_writenumbytes(1, 0xA0, reg3, 3, data.data(), 1500), 0);
  auto n = Fakes::get().node("/dev/i2c-1");
  ASSERT_EQ(n.transfers.size(), 1u);
  const Bytes& sent = n.transfers[0][0].data;
  ASSERT_EQ(sent.size(), 2u + 1024u);
  EXPECT_EQ(sent[0], 0x01);
  EXPECT_EQ(sent[1], 0x02);
  EXPECT_EQ(Bytes(sent.begin() + 2, sent.end()), Bytes(data.begin(), data.begin() + 1024));
  std::string text = err.text();
  EXPECT_NE(text.find("Warning: !!!(data_len = 1500)at most 1024 bytes! \n"), std::string::npos) << text;
  EXPECT_NE(text.find("Warning: !!!(regaddr_len=3) at most 2 bytes! \n"), std::string::npos) << text;
}

TEST_F(I2c, ReadIsOneTransferOfTwoMessages) {
  auto& dev = Fakes::get().i2c_device(1, 0x50);
  dev.regs[0x0100] = 0xAB;
  dev.regs[0x0101] = 0xCD;
  const uint8_t reg[] = {0x01, 0x00, 0x77};
  uint8_t out[3] = {};
  bkfake::Stderr_capture err;
  EXPECT_EQ(i2c_readnumbytes(1, 0xA0, reg, 3, out, 3), 0);
  EXPECT_NE(err.text().find("Warning: !!!(regaddr_len=3) at most 2 bytes! \n"), std::string::npos);
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{0xAB, 0xCD, 0xFF}));
  auto n = Fakes::get().node("/dev/i2c-1");
  ASSERT_EQ(n.transfers.size(), 1u);
  ASSERT_EQ(n.transfers[0].size(), 2u);
  EXPECT_EQ(n.transfers[0][0].flags, 0);
  EXPECT_EQ(n.transfers[0][0].data, (Bytes{0x01, 0x00}));
  EXPECT_EQ(n.transfers[0][1].flags, I2C_M_RD);
  EXPECT_EQ(n.transfers[0][1].data.size(), 3u);
  EXPECT_EQ(n.transfers[0][1].addr, 0x50);
}

TEST_F(I2c, BusIsOpenedOnceAndBadArgumentsFail) {
  const uint8_t reg[] = {0, 0};
  uint8_t buf[2] = {};
  EXPECT_EQ(i2c_writenumbytes(1, 0xA0, reg, 2, buf, 2), 0);
  EXPECT_EQ(i2c_readnumbytes(1, 0xA0, reg, 2, buf, 2), 0);
  EXPECT_EQ(i2c_writenumbytes(1, 0xA0, nullptr, 2, buf, 2), 1);
  EXPECT_EQ(i2c_writenumbytes(1, 0xA0, reg, 2, buf, 0), 1);
  EXPECT_EQ(i2c_readnumbytes(1, 0xA0, reg, 0, buf, 2), 1);
  EXPECT_EQ(i2c_readnumbytes(1, 0xA0, reg, 2, nullptr, 2), 1);
  // No device at 0x51: the transfer fails.
  EXPECT_EQ(i2c_writenumbytes(1, 0xA2, reg, 2, buf, 2), 1);
  auto n = Fakes::get().node("/dev/i2c-1");
  EXPECT_EQ(n.opens, 1);
  EXPECT_EQ(n.transfers.size(), 3u);
}

TEST_F(I2c, FallsBackToTheSecondNodeNameAndReportsNeither) {
  Fakes::get().add("/dev/i2c/3", Kind::i2c);
  Fakes::get().i2c_device(3, 0x20);
  const uint8_t reg[] = {5};
  const uint8_t data[] = {9};
  EXPECT_EQ(i2c_writenumbytes(3, 0x40, reg, 1, data, 1), 0);
  EXPECT_EQ(Fakes::get().node("/dev/i2c/3").transfers.size(), 1u);

  bkfake::Stderr_capture err;
  EXPECT_EQ(i2c_writenumbytes(4, 0x40, reg, 1, data, 1), 1);
  EXPECT_EQ(err.text(),
            "Error: Could not open file `/dev/i2c-4' or `/dev/i2c/4': No such file or directory\n");
  // Tried again on the next call.
  Fakes::get().add("/dev/i2c-4", Kind::i2c);
  Fakes::get().i2c_device(4, 0x20);
  EXPECT_EQ(i2c_writenumbytes(4, 0x40, reg, 1, data, 1), 0);
}

// ---- sysfs GPIO ----

TEST_F(Frame, SysfsGpioExportsThenDrivesThePin) {
  Fakes::get().add("/sys/class/gpio/export", Kind::gpio_export);
  EXPECT_EQ(util_gpio_set(17, 5), 0);
  auto exp = Fakes::get().node("/sys/class/gpio/export");
  ASSERT_EQ(exp.writes.size(), 1u);
  EXPECT_EQ(std::string(exp.writes[0].begin(), exp.writes[0].end()), "17");
  EXPECT_EQ(file("/sys/class/gpio/gpio17/direction"), "out");
  EXPECT_EQ(file("/sys/class/gpio/gpio17/value"), "1");
  EXPECT_EQ(util_gpio_set(17, 0), 0);
  EXPECT_EQ(file("/sys/class/gpio/gpio17/value"), "0");
  // Already exported: export is not written again.
  EXPECT_EQ(Fakes::get().node("/sys/class/gpio/export").writes.size(), 1u);

  std::ofstream(disk("/sys/class/gpio/gpio17/value")) << "1\n";
  EXPECT_EQ(util_gpio_get(17), 1);
  EXPECT_EQ(file("/sys/class/gpio/gpio17/direction").substr(0, 2), "in");
  std::ofstream(disk("/sys/class/gpio/gpio17/value")) << "0\n";
  EXPECT_EQ(util_gpio_get(17), 0);
}

TEST_F(Frame, SysfsGpioFailsWithoutExport) {
  EXPECT_EQ(util_gpio_set(18, 1), -1);
  EXPECT_EQ(util_gpio_get(18), -1);
  // An empty value file is a failed read.
  Fakes::get().add("/sys/class/gpio/export", Kind::gpio_export);
  ASSERT_EQ(util_gpio_set(19, 1), 0);
  std::ofstream(disk("/sys/class/gpio/gpio19/value"), std::ios::trunc);
  EXPECT_EQ(util_gpio_get(19), -1);
}

}  // namespace
