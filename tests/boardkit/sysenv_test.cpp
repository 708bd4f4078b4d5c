// Boot environment, board variables, vendor storage, watchdog and power,
// against the board-tool stand-ins and the fake nodes.
#include <gtest/gtest.h>
#include <linux/watchdog.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "board_test.h"
#include "fake_nodes.h"
#include "hal_log.h"
#include "hal_sysenv.h"
#include "log_sink.h"

using bkfake::board_file_text;
using bkfake::Bytes;
using bkfake::Fakes;
using bkfake::Kind;
using bkfake::Log_recorder;
using bkfake::put_board_file;

namespace {

const std::string kState = "/usr/process/stand-in";

class Env : public bkfake::Board_test {
 protected:
  void SetUp() override {
    bkfake::Board_test::SetUp();
    // A fatal failure in SetUp skips the test body, so no test runs against tools that were not
    // laid out.
    ASSERT_TRUE(bkfake::lay_out_board_tools());
  }
  static std::string calls() { return board_file_text(kState + "/calls.log"); }
  static std::string env() { return board_file_text(kState + "/fw_env"); }
  // Newlines on both sides make this a whole-line match, the one added in front covering the first
  // line: "bootslot=a" does not match "bootslot=ab". The last line is found only if it ends in a
  // newline.
  static bool env_has(const std::string& line) {
    return ("\n" + env()).find("\n" + line + "\n") != std::string::npos;
  }
  // Waits until the background runner has nothing left of ours.
  static bool wait_for(const std::function<bool()>& pred) {
    bkfake::Signal s;
    return s.wait(pred, 10000);
  }
};

TEST_F(Env, PrintenvTakesTheTextAfterTheEquals) {
  // The value starts after the first '=', so "split=a=b" has to yield "a=b".
  put_board_file(kState + "/fw_env", "count=3\nsplit=a=b\n");
  char buf[128] = "untouched";
  EXPECT_EQ(hal_fw_printenv("count", buf), 0);
  EXPECT_STREQ(buf, "3");
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_INFO, "get env :count result :=3"));
  EXPECT_EQ(hal_fw_printenv("split", buf), 0);
  EXPECT_STREQ(buf, "a=b");
  EXPECT_NE(calls().find("fw_printenv split\n"), std::string::npos);

  // Failures leave the buffer as it was.
  strcpy(buf, "untouched");
  EXPECT_EQ(hal_fw_printenv(nullptr, buf), -1);
  EXPECT_EQ(hal_fw_printenv("nosuch", buf), -35);  // the error goes to standard error
  // The canned answer puts the error on standard output instead, where a line without '=' must not
  // be taken for a value.
  put_board_file(kState + "/answers/fw_printenv.out", "## Error: nosuch not defined\n");
  EXPECT_EQ(hal_fw_printenv("nosuch", buf), -35);
  EXPECT_STREQ(buf, "untouched");
  std::filesystem::remove(Fakes::get().root() + kState + "/answers/fw_printenv.out");

  std::filesystem::remove(Fakes::get().root() + kState + "/bin/fw_printenv");
  EXPECT_EQ(hal_fw_printenv("count", buf), -35);
  EXPECT_STREQ(buf, "untouched");
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "popen read_device_info"));
}

TEST_F(Env, OutputIsOneLineOfAtMost127Characters) {
  // Of the 127 characters kept from the line, "v=" takes 2, leaving 125. The rest of that line and
  // the second line are dropped.
  std::string scripted = "v=" + std::string(200, 'x') + "\nsecond=line\n";
  put_board_file(kState + "/answers/fw_printenv.out", scripted);
  char buf[256];
  // Filling with '#' exposes a missing terminator, since the exact comparison would then see extra
  // characters.
  memset(buf, '#', sizeof buf);
  buf[sizeof buf - 1] = '\0';
  EXPECT_EQ(hal_fw_printenv("v", buf), 0);
  EXPECT_EQ(std::string(buf), std::string(125, 'x'));
  put_board_file(kState + "/answers/fw_printenv.out", "v=1\r\n");
  EXPECT_EQ(hal_fw_printenv("v", buf), 0);
  EXPECT_STREQ(buf, "1");
}

TEST_F(Env, SetenvReachesTheToolWholeAndNullDeletes) {
  std::string value(300, 'v');
  // Three characters replace three, so the length stays 300, well beyond the 127-character limit
  // on reading.
  value.replace(10, 3, " ; ");  // shell syntax is just text to the tool
  EXPECT_EQ(hal_fw_setenv("long", value.c_str()), 0);
  // hal_fw_setenv can return while the tool is still running, so the result is waited for.
  ASSERT_TRUE(wait_for([&] { return env_has("long=" + value); }));
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_INFO,
                                      "set_value:[/usr/bin/fw_setenv long " + value + "]"));
  EXPECT_EQ(hal_fw_setenv("long", nullptr), 0);
  ASSERT_TRUE(wait_for([&] { return env().find("long=") == std::string::npos; }));
  // Deleting one variable must leave the others in place; this test never sets bootslot itself.
  EXPECT_TRUE(env_has("bootslot=a"));
  EXPECT_EQ(hal_fw_setenv(nullptr, "x"), -35);
  std::filesystem::remove(Fakes::get().root() + kState + "/bin/fw_setenv");
  // A tool that cannot be started is still reported to the caller, although a started run is not
  // waited for.
  EXPECT_EQ(hal_fw_setenv("a", "b"), -35);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "popen read_device_info"));
}

TEST_F(Env, SysconfigGetGivesTheWholeFirstLine) {
  // Unlike in hal_fw_printenv, the text handed back is not cut at an '=': the value keeps its own
  // space and '='.
  put_board_file(kState + "/sysconfig.env", "sn=AB 12=34\n");
  char buf[128] = "untouched";
  EXPECT_EQ(hal_sysconfig_get("sn", buf), 0);
  EXPECT_STREQ(buf, "AB 12=34");
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_INFO, "get env :sn result :AB 12=34\n"));
  EXPECT_EQ(hal_sysconfig_get(nullptr, buf), -35);
  EXPECT_EQ(hal_sysconfig_set("sn", "new value"), 0);  // waits for the tool
  EXPECT_EQ(board_file_text(kState + "/sysconfig.env"), "sn=new value\n");
  EXPECT_EQ(hal_sysconfig_set(nullptr, "x"), -35);
  std::filesystem::remove(Fakes::get().root() + kState + "/bin/sysconfig");
  strcpy(buf, "untouched");
  EXPECT_EQ(hal_sysconfig_get("sn", buf), -35);
  EXPECT_STREQ(buf, "untouched");
  EXPECT_EQ(hal_sysconfig_set("sn", "x"), -35);
}

// The real fw_setenv rewrites the whole block: two runs at once would lose
// one variable. The runs must go one after the other, in call order.
TEST_F(Env, BackToBackSettingsRunOneAtATime) {
  // Slowing the tool widens the window in which two runs would overlap if they were not queued.
  put_board_file(kState + "/fw_setenv.slow", "0.3");
  bkfake::Stdout_capture out;
  hal_control_wdt(1);
  EXPECT_EQ(hal_boot_ctrl(2), 0);
  auto stamps = [] {
    std::vector<std::pair<std::string, long long>> v;
    std::istringstream in(board_file_text(kState + "/fw_setenv.stamps"));
    std::string what;
    long long pid, t;
    while (in >> what >> pid >> t) v.emplace_back(what, t);
    return v;
  };
  // Two runs give four stamps. If they overlapped, the second entry would be "start" rather than
  // "end".
  ASSERT_TRUE(wait_for([&] { return stamps().size() == 4; }));
  auto s = stamps();
  EXPECT_EQ(s[0].first, "start");
  EXPECT_EQ(s[1].first, "end");
  EXPECT_EQ(s[2].first, "start");
  EXPECT_LE(s[1].second, s[2].second);
  EXPECT_TRUE(env_has("wdt=watchdog=open"));
  EXPECT_TRUE(env_has("usr_choice=laststate"));
  std::string log = calls();
  EXPECT_LT(log.find("fw_setenv wdt watchdog=open"), log.find("fw_setenv usr_choice laststate"));
  EXPECT_NE(out.text().find("wdt_set_env_para, env set watchdog=open\n"), std::string::npos);
  // Every run was reaped; the started sync was never our child.
  EXPECT_TRUE(wait_for([] { return bkfake::child_pids().empty(); })) << bkfake::child_pids();
}

TEST_F(Env, BootCtrlAndWatchdogSettingRefuseOtherValues) {
  // Refused values must not reach a tool, so the log has to read the same before and after.
  std::string before = calls();
  EXPECT_EQ(hal_boot_ctrl(3), -35);
  bkfake::Stdout_capture out;
  hal_control_wdt(2);
  EXPECT_EQ(out.text(), "hal_control_wdt para error");
  EXPECT_EQ(calls(), before);
  const struct {
    uint32_t mode;
    const char* value;
  } modes[] = {{0, "on"}, {1, "off"}};
  for (const auto& m : modes) {
    EXPECT_EQ(hal_boot_ctrl(m.mode), 0);
    ASSERT_TRUE(wait_for([&] { return env_has(std::string("usr_choice=") + m.value); }));
  }
  hal_control_wdt(0);
  ASSERT_TRUE(wait_for([&] { return env_has("wdt=watchdog=close"); }));
}

TEST_F(Env, RebootAndSoftOffLeaveTheirRequestBeforeRebooting) {
  const struct {
    int (*call)(void*);
    const char* setting;  // null: none
  } cases[] = {{hal_reboot, "reboot"}, {hal_soft_off, "soft_off"}, {hal_poweroff, nullptr}};
  for (const auto& c : cases) {
    // Emptied for each row, so the positions compared below belong to this call only.
    put_board_file(kState + "/calls.log", "");
    EXPECT_EQ(c.call(nullptr), 0);
    // Read straight after the call with no wait, so the reboot line must be logged by the time the
    // call returns.
    std::string log = calls();
    size_t reboot = log.find("reboot -f\n");
    ASSERT_NE(reboot, std::string::npos) << log;
    if (c.setting) {
      // Set, and the tool finished, before the reboot was asked for.
      EXPECT_TRUE(env_has(std::string(c.setting) + "=enable"));
      EXPECT_LT(log.find(std::string("fw_setenv ") + c.setting + " enable\n"), reboot);
    } else {
      // hal_poweroff also ends in "reboot -f" but stores no setting first.
      EXPECT_EQ(log.find("fw_setenv"), std::string::npos);
    }
  }
  EXPECT_EQ(operation_before_reboot(nullptr), 0);
  EXPECT_EQ(operation_before_poweroff(nullptr), 0);
}

TEST_F(Env, VendorStorageClearsThenWritesAndReadsBack) {
  Fakes::get().add("/dev/vendor_storage", Kind::vendor_storage);
  const uint8_t data[3] = {'a', 'b', 'c'};
  EXPECT_EQ(hal_vendor_write(7, data, 3), 0);
  auto n = Fakes::get().node("/dev/vendor_storage");
  // One hal_vendor_write sends two requests with the same code. Each is compared as the full
  // struct, so leftover bytes behind the data would show.
  ASSERT_EQ(n.ioctls.size(), 2u);
  vendor_req want{};
  want.tag = VENDOR_REQ_TAG;
  want.id = 7;
  want.len = 3;
  EXPECT_EQ(n.ioctls[0].request, 0x40047602UL);
  EXPECT_EQ(n.ioctls[0].arg, bkfake::bytes_of(&want, sizeof want));  // the cleared item
  memcpy(want.data, data, 3);
  EXPECT_EQ(n.ioctls[1].request, 0x40047602UL);
  EXPECT_EQ(n.ioctls[1].arg, bkfake::bytes_of(&want, sizeof want));  // 3 bytes, 61 zeros
  // Pins the first four bytes as sent, apart from the constant that the comparisons above are
  // built with.
  EXPECT_EQ(Bytes(n.ioctls[1].arg.begin(), n.ioctls[1].arg.begin() + 4),
            (Bytes{0x51, 0x45, 0x52, 0x56}));

  uint8_t back[8];
  // The 0xEE still standing after the third byte shows that only the requested length is copied
  // back.
  memset(back, 0xEE, sizeof back);
  EXPECT_EQ(hal_vendor_read(7, back, 3), 0);
  EXPECT_EQ(Bytes(back, back + 4), (Bytes{'a', 'b', 'c', 0xEE}));
  n = Fakes::get().node("/dev/vendor_storage");
  EXPECT_EQ(n.ioctls.back().request, 0x40047601UL);
  EXPECT_EQ(n.opens, 2);
  EXPECT_EQ(n.closes, 2);

  // 64 is the largest length taken. 65 and a negative length are refused, and so is a null buffer
  // with a length of 1.
  uint8_t big[65] = {};
  EXPECT_EQ(hal_vendor_write(8, big, 64), 0);
  EXPECT_EQ(hal_vendor_write(8, big, 65), -35);
  EXPECT_EQ(hal_vendor_write(8, big, -1), -35);
  EXPECT_EQ(hal_vendor_read(8, big, 65), -35);
  EXPECT_EQ(hal_vendor_write(8, nullptr, 1), -35);
  EXPECT_EQ(hal_vendor_read(8, nullptr, 1), -35);
  EXPECT_EQ(hal_vendor_read(99, back, 3), -35);  // no such item
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "vendor storage read error, ret:-1\n"));
}

TEST_F(Env, VendorStorageFailures) {
  uint8_t b[4] = {1, 2, 3, 4};
  EXPECT_EQ(hal_vendor_write(1, b, 4), -35);
  EXPECT_EQ(hal_vendor_read(1, b, 4), -35);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "vendor storage open fail\n"));
  // With the ioctls failing, both messages are logged: the write is tried even after the clearing
  // failed, and the node is closed once.
  Fakes::get().add("/dev/vendor_storage", Kind::vendor_storage).fail_ioctl = true;
  EXPECT_EQ(hal_vendor_write(1, b, 4), -35);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "vendor clean fail, ret:-1\n"));
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "vendor write fail, ret:-1\n"));
  EXPECT_EQ(Fakes::get().node("/dev/vendor_storage").closes, 1);
}

TEST_F(Env, WatchdogTimeoutOptionsAndMagicClose) {
  Fakes::get().add("/dev/watchdog", Kind::watchdog);
  // Timeouts below 10 are raised to 10: 0 and 5 are sent as 10, while 10 and 11 go out as given.
  const struct {
    int32_t sw, timeout, sent, option;
    const char* said;
  } cases[] = {{1, 0, 10, WDIOS_ENABLECARD, "Watchdog card enabled."},
               {1, 5, 10, WDIOS_ENABLECARD, "Watchdog card enabled."},
               {0, 10, 10, WDIOS_DISABLECARD, "Watchdog card close."},
               {1, 11, 11, WDIOS_ENABLECARD, "Watchdog card enabled."}};
  for (const auto& c : cases) {
    // Drops the records of the row before, so the counts below are for one call. opens and closes
    // keep adding up, hence they are compared with each other.
    Fakes::get().with("/dev/watchdog", [](bkfake::Node& n) {
      n.ioctls.clear();
      n.writes.clear();
    });
    bkfake::Stdout_capture out;
    wdt_para p{c.sw, c.timeout};
    EXPECT_EQ(hal_trel_wdt_swtich(&p), 0);
    auto n = Fakes::get().node("/dev/watchdog");
    ASSERT_EQ(n.ioctls.size(), 2u);
    // The timeout is set before the card option, although the printed card message comes first.
    EXPECT_EQ(n.ioctls[0].request, static_cast<unsigned long>(WDIOC_SETTIMEOUT));
    EXPECT_EQ(n.ioctls[0].arg, bkfake::bytes_of(&c.sent, 4)) << c.timeout;
    EXPECT_EQ(n.ioctls[1].request, static_cast<unsigned long>(WDIOC_SETOPTIONS));
    EXPECT_EQ(n.ioctls[1].arg, bkfake::bytes_of(&c.option, 4));
    ASSERT_EQ(n.writes.size(), 1u);
    // Linux watchdog drivers with magic close take a 'V' written before the close as leave to stop
    // the timer; without it, closing leaves the timer running.
    EXPECT_EQ(n.writes[0], (Bytes{'V'}));
    EXPECT_EQ(n.opens, n.closes);
    EXPECT_EQ(out.text(), std::string(c.said) + "Watchdog timeout set to " +
                              std::to_string(c.sent) +
                              " seconds.\nwatchdog write v sucess,allow release ");
  }
}

TEST_F(Env, WatchdogFailuresCloseTheNode) {
  {
    bkfake::Stdout_capture out;
    EXPECT_EQ(hal_trel_wdt_swtich(nullptr), -1);
    wdt_para bad{2, 20};
    EXPECT_EQ(hal_trel_wdt_swtich(&bad), -1);
    wdt_para p{1, 20};
    EXPECT_EQ(hal_trel_wdt_swtich(&p), -1);
    std::string t = out.text();
    EXPECT_EQ(t.rfind("hal_trel_wdt_swtich parm error '", 0), 0u) << t;
    EXPECT_NE(t.find("parm->wdt_switch parm error '"), std::string::npos);
    EXPECT_NE(t.find("Watchdog device (/dev/watchdog) not found.\n"), std::string::npos);
  }
  Fakes::get().add("/dev/watchdog", Kind::watchdog);
  const struct {
    std::function<void(bkfake::Node&)> inject;
    const char* said;
  } cases[] = {
      {[](bkfake::Node& n) { n.fail_requests = {WDIOC_SETTIMEOUT}; }, "WDIOC_SETTIMEOUT error '"},
      {[](bkfake::Node& n) { n.fail_requests = {WDIOC_SETOPTIONS}; }, "WDIOS_ENABLECARD error '"},
      {[](bkfake::Node& n) { n.fail_write = true; },
       "watchdog write v failed,not allow release (5)...\n"},
  };
  for (const auto& c : cases) {
    Fakes::get().with("/dev/watchdog", [&](bkfake::Node& n) {
      // The earlier injection is undone first; a request still failing from the row before would
      // end the call ahead of the step under test.
      n.fail_requests.clear();
      n.fail_write = false;
      c.inject(n);
    });
    bkfake::Stdout_capture out;
    wdt_para p{1, 30};
    EXPECT_EQ(hal_trel_wdt_swtich(&p), -1);
    EXPECT_NE(out.text().find(c.said), std::string::npos) << out.text();
    auto n = Fakes::get().node("/dev/watchdog");
    EXPECT_EQ(n.opens, n.closes);
    EXPECT_TRUE(n.open_fds.empty());
  }
  Fakes::get().with("/dev/watchdog", [](bkfake::Node& n) {
    // The last row left its write failure set. open_errno now makes the open itself fail, with a
    // different message from the one for a missing node.
    n.fail_write = false;
    n.open_errno = EACCES;
  });
  bkfake::Stdout_capture out;
  wdt_para p{0, 30};
  EXPECT_EQ(hal_trel_wdt_swtich(&p), -1);
  // The card message is printed before the open is tried, so it appears even though the open
  // fails.
  EXPECT_EQ(out.text(), "Watchdog card close.Run watchdog as root.");
}

}  // namespace
