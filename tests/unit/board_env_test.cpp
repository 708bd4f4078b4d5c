// Board variables against the sysconfig stand-in: what the reader makes of
// the tool's answers (scripted, as its store refuses line ends), and that a
// name or value reaches the tool as one argument.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "mac/DAT_ProtocolQuorvel.h"
#include "support/temp_board_root.h"

namespace {

const char k_state[] = "/usr/process/stand-in";

class BoardEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string bin = root_.disk(std::string(k_state) + "/bin/sysconfig");
    std::filesystem::copy_file(std::string(CTRLHUB_SOURCE_DIR) + "/tools/board_root/standins/boardtool.py", bin);
    chmod(bin.c_str(), 0755);
  }
  // The tool's next answers: these bytes on its output and this status.
  void script(const std::string& out, int status) {
    root_.put(std::string(k_state) + "/answers/sysconfig.out", out);
    root_.put(std::string(k_state) + "/answers/sysconfig.status", std::to_string(status));
  }
  void unscript() {
    std::filesystem::remove(root_.disk(std::string(k_state) + "/answers/sysconfig.out"));
    std::filesystem::remove(root_.disk(std::string(k_state) + "/answers/sysconfig.status"));
  }
  std::string calls() { return root_.get(std::string(k_state) + "/calls.log"); }

  boardtest::Temp_board_root root_{"boardenv", {"/usr/process/stand-in/bin", "/usr/process/stand-in/answers"}};
};

TEST_F(BoardEnv, ReaderTakesTheFirstLineWithoutItsEnd) {
  const std::string str_long(300, 'x');
  struct {
    const char* p_what;
    std::string str_out;
    int n_status;
    int32_t n_ret;
    std::string str_value;  // "=old": the buffer kept what it held
  } cases[] = {
      {"address with CR LF", "192.168.1.100\r\n", 0, 0, "192.168.1.100"},
      {"CR in the middle", "abc\rdef\n", 0, 0, "abc"},
      {"not found", "The variable was not found.\n", 1, SYS_ENV_ERR, "The variable was not found."},
      {"no output", "", 1, SYS_ENV_ERR, "=old"},
      {"no output, status 0", "", 0, SYS_ENV_ERR, "=old"},
      {"several lines", "first\nsecond\nthird\n", 0, 0, "first"},
      {"no line end", "bare", 0, 0, "bare"},
      {"300 characters", str_long + "\n", 0, 0, str_long.substr(0, SYS_ENV_VALUE_MAX)},
      {"CR LF only", "\r\n", 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p_what);
    script(c.str_out, c.n_status);
    char arr_value[SYS_ENV_BUF_LEN];
    std::memset(arr_value, 0, sizeof(arr_value));
    std::strcpy(arr_value, "old");
    EXPECT_EQ(get_sys_env("ipaddr_eth0", arr_value), c.n_ret);
    EXPECT_EQ(std::string(arr_value), c.str_value == "=old" ? std::string("old") : c.str_value);
  }
}

TEST_F(BoardEnv, RejectedSetIsStillZero) {
  script("invalid variable\n", 1);
  EXPECT_EQ(set_sys_env("sn", "x"), 0);
  EXPECT_NE(calls().find("sysconfig set sn x\n"), std::string::npos);
}

TEST_F(BoardEnv, NameAndValueReachTheToolWhole) {
  unscript();
  const std::string str_marker = root_.disk("/ran");
  // Runs of blanks survive only as one argument (the stand-in joins extra
  // arguments with single blanks); a shell would run the touch.
  const std::string str_value = "a  b \"c\" 'd' ; touch " + str_marker + " $(touch " + str_marker + ") `x`";
  ASSERT_EQ(set_sys_env("odd_name", str_value.c_str()), 0);
  char arr_value[SYS_ENV_BUF_LEN] = {0};
  ASSERT_EQ(get_sys_env("odd_name", arr_value), 0);
  EXPECT_EQ(std::string(arr_value), str_value);
  EXPECT_FALSE(std::filesystem::exists(str_marker));

  // A name with blanks is one argument too: an unknown name, not "get a".
  ASSERT_EQ(set_sys_env("a", "one"), 0);
  std::strcpy(arr_value, "old");
  EXPECT_EQ(get_sys_env("a b", arr_value), SYS_ENV_ERR);
  EXPECT_STREQ(arr_value, "The variable was not found.");

  // Every call is the tool, run once each, nothing else.
  const std::string str_calls = calls();
  size_t n_lines = 0;
  for (char ch : str_calls) n_lines += ch == '\n';
  EXPECT_EQ(n_lines, 4u) << str_calls;
  EXPECT_EQ(str_calls.rfind("sysconfig ", 0), 0u);
}

}  // namespace
