// Logger: tag table, line format, per-thread tag, dumps, rotation, and the
// behaviour before and after a failed initialisation.
#include <atomic>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board_root.h"
#include "sdk_log.h"
#include "shell_run.h"

namespace {

// A path that cannot be opened reads as an empty string, not as an error. The rotation tests rely
// on this when they read numbered files that may not exist.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A final line without a line break still counts, and a closing line break adds no empty entry, so
// size() is the number of log lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) out.push_back(line);
  return out;
}

// "YYYY-MM-DD hh:mm:ss.mmm" at the start of a line.
bool has_time_prefix(const std::string& line) {
  // The pattern is 23 characters long, with 'd' standing for a digit and the rest matched
  // literally. That length is why the tests below use substr(23) to get what follows the time.
  const std::string shape = "dddd-dd-dd dd:dd:dd.ddd";
  if (line.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); i++) {
    bool digit = line[i] >= '0' && line[i] <= '9';
    // Only the shape is checked, not the ranges: "2024-99-99 99:99:99.999" would pass.
    if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
  }
  return true;
}

// A private board root with its own log configuration.
class LogTest : public ::testing::Test {
 protected:
  // The variable has to be set before board_root_reload(), which picks up the new root. Until both
  // are done, board paths would still lead to the previous root.
  void SetUp() override {
    const char* old = getenv("CTRLHUB_BOARD_ROOT");
    had_old_ = old != nullptr;
    // The text is copied because the pointer from getenv() may not survive the setenv() below.
    if (old) old_ = old;
    char tmpl[] = "/tmp/ctrlhub_log_XXXXXX";
    // mkdtemp() writes the generated name over the X characters, so tmpl has to be a writable
    // array and not a pointer to a literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("CTRLHUB_BOARD_ROOT", root_.c_str(), 1);
    board_root_reload();
    // Only /etc is made here. The tests log to /log without creating it, so they also depend on
    // the logger making that folder.
    mkdir((root_ + "/etc").c_str(), 0755);
  }
  void TearDown() override {
    // The logger is shut down first, while its folder still exists and the test root is still in
    // force. Tests need not have started it, so this call must also work with nothing open.
    sdk_log_fini();
    shell_run({"rm", "-rf", root_});
    if (had_old_)
      setenv("CTRLHUB_BOARD_ROOT", old_.c_str(), 1);
    else
      unsetenv("CTRLHUB_BOARD_ROOT");
    board_root_reload();
  }
  // Replaces the configuration and starts the logger with it; a test may call this again while the
  // logger is running. The unnamed stream is destroyed at the end of its statement, so the text is
  // on disk before it is read. The path given to sdk_log_init() is a board path, resolved below
  // root_.
  int init_with(const std::string& conf) {
    std::ofstream(root_ + "/etc/log.conf") << conf;
    return sdk_log_init("/etc/log.conf");
  }
  std::string log_text() { return read_file(root_ + "/log/ctrlhub.log"); }

  std::string root_;
  std::string old_;
  // Tells a variable that was unset from one that was set to an empty text, so that TearDown() can
  // put back either state.
  bool had_old_ = false;
};

// Pins the texts exactly as they are logged, odd spellings included: LOG_PLAYBACK gives "LAYBACK",
// and LOG_TCP and LOG_UNIX share "SOCKET". Tidying the table changes the log output and fails
// here.
TEST(TagTable, HoldsTheLoggedTextsNotTheEnumeratorNames) {
  EXPECT_EQ(sizeof(tag_tab) / sizeof(tag_tab[0]), 47u);
  EXPECT_EQ(TAG_COUNT, 47);
  // The enumerators index the table directly. The last one is 46, so 47 rows are needed, and
  // adding or removing a tag means updating these numbers together.
  EXPECT_EQ(LOG_MCU, 46);
  EXPECT_EQ(sizeof(tag_tab[0]), 128u);
  struct {
    TAG tag;
    const char* text;
  } cases[] = {
      {LOG_OTHER, "OTHER"},         {LOG_XML, "LOG_XML"},
      {LOG_DEVICE, "DEVICE"},       {LOG_TCP, "SOCKET"},
      {LOG_UNIX, "SOCKET"},         {LOG_FONT, "MVR_FONT"},
      {LOG_PLAYBACK, "LAYBACK"},    {LOG_CENTRAL_CTRL, "CENTRAL_CTRL"},
      {LOG_TRIGGER, "TRIGGER"},     {LOG_CABINET_SERVICE, "LOG_CABINET_SERVICE"},
      {LOG_RPC_CILENT, "LOG_RPC_CILENT"}, {LOG_MCU, "LOG_MCU"},
  };
  for (const auto& c : cases) EXPECT_STREQ(tag_tab[c.tag], c.text) << c.tag;
  // Every field is NUL-padded to its full width.
  for (int i = 0; i < TAG_COUNT; i++) {
    size_t n = strlen(tag_tab[i]);
    // A row left out of the initialiser would be all zero bytes, so an empty text means a tag
    // without an entry.
    ASSERT_GT(n, 0u) << i;
    for (size_t j = n; j < 128; j++) ASSERT_EQ(tag_tab[i][j], '\0') << i;
  }
}

TEST(TagTable, ErrorReplyText) { EXPECT_EQ(error_data, "{\"code\":-19}"); }

TEST_F(LogTest, LineShowsTimeLevelTagPositionFunctionAndText) {
  ASSERT_EQ(init_with("file = /log/ctrlhub.log\nlevel = DEBUG\n"), 0);
  // LOGI must stay on the line directly below this one, since its __LINE__ is compared with this
  // value. Even a comment put between the two breaks the test.
  int line = __LINE__ + 1;
  LOGI(LOG_UNIX, "hello %d %s", 5, "x");
  LOGE(LOG_PLAYBACK, "error code %d", -3);
  // The text brings its own line break, yet the three calls must still give exactly three lines,
  // with no empty one after it.
  LOGD(LOG_FONT, "with its own break\n");
  auto lines = lines_of(log_text());
  ASSERT_EQ(lines.size(), 3u) << log_text();
  ASSERT_TRUE(has_time_prefix(lines[0])) << lines[0];
  // The position shows the file name without its folders. TestBody is the name GoogleTest gives
  // the method that holds a test's code.
  EXPECT_EQ(lines[0].substr(23), " INFO [SOCKET] platform_log_test.cpp:" + std::to_string(line) +
                                     " TestBody: hello 5 x");
  EXPECT_NE(lines[1].find(" ERROR [LAYBACK] "), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("error code -3"), std::string::npos);
  EXPECT_NE(lines[2].find(" DEBUG [MVR_FONT] "), std::string::npos) << lines[2];
}

TEST_F(LogTest, LevelFromConfigurationDropsLowerLines) {
  // Differs from the other configurations on purpose: the level is in lower case and the path has
  // no leading slash. Both must be accepted, and the file still has to land at the place
  // log_text() reads.
  ASSERT_EQ(init_with("file = log/ctrlhub.log\nlevel = info\n"), 0);
  LOGD(LOG_DEVICE, "hidden");
  LOGI(LOG_DEVICE, "shown");
  std::string text = log_text();
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_NE(text.find("shown"), std::string::npos);
}

TEST_F(LogTest, LineWithoutTagCarriesTheThreadsLastTag) {
  ASSERT_EQ(init_with("file = /log/ctrlhub.log\n"), 0);
  LOGI(LOG_TCP, "first");
  // Calls zlog() directly, without the macro that sets a tag, so the line shows what the thread's
  // context still holds. The lengths leave out the terminating NUL, hence the "- 1".
  zlog(sdk_log_rules, __FILE__, sizeof(__FILE__) - 1, __func__,
       sizeof(__func__) - 1, __LINE__, ZLOG_LEVEL_INFO, "second");
  std::string seen_in_thread = "unset";
  std::thread t([&] {
    // Has to be read before this thread's first LOGI, which sets a tag of its own. A null result
    // is turned into text because a std::string cannot be built from a null pointer.
    const char* tag = zlog_get_mdc("tag");
    seen_in_thread = tag ? tag : "null";
    LOGI(LOG_TRIGGER, "third");
  });
  t.join();
  EXPECT_EQ(seen_in_thread, "null");  // the context belongs to each thread
  // The worker has set TRIGGER by now, and this thread must still see the tag from its own last
  // macro call.
  EXPECT_STREQ(zlog_get_mdc("tag"), "SOCKET");
  auto lines = lines_of(log_text());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find("[SOCKET]"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("[TRIGGER]"), std::string::npos) << lines[2];
}

TEST_F(LogTest, DumpWritesRawBytesWithoutPrefix) {
  // The level is ERROR, yet the raw text and the dump below are expected in the file: they are not
  // filtered by level.
  ASSERT_EQ(init_with("file = /log/ctrlhub.log\nlevel = ERROR\n"), 0);
  const unsigned char bytes[] = {0x01, 0xab, 0xff, 0x00};
  LOG_RAW("\n\nsend_data len : %d \n", 4);
  LOG_DUMP("\np_send_pack:", bytes, sizeof bytes);
  // A dump is the title, then two lower-case hex digits and a space for each byte, then two line
  // breaks. The four bytes give "01 ab ff 00 ", including the zero byte, which must not end the
  // output early.
  EXPECT_EQ(log_text(), "\n\nsend_data len : 4 \n\np_send_pack:01 ab ff 00 \n\n");
}

TEST_F(LogTest, RotatesAtTheSizeAndKeepsTheConfiguredFiles) {
  ASSERT_EQ(init_with("file = /log/ctrlhub.log\nmax_size = 300\nkeep = 2\n"), 0);
  // A line here takes about 82 bytes, so three fit into 300 and a fourth would make 328. Forty
  // lines therefore fill some 14 files, far more than are kept, and the oldest must be dropped.
  for (int i = 0; i < 40; i++) LOGI(LOG_DEVICE, "line %02d", i);
  std::string base = root_ + "/log/ctrlhub.log";
  struct stat st;
  ASSERT_EQ(stat(base.c_str(), &st), 0);
  EXPECT_LE(st.st_size, 300);
  EXPECT_EQ(stat((base + ".1").c_str(), &st), 0);
  EXPECT_LE(st.st_size, 300);
  EXPECT_EQ(stat((base + ".2").c_str(), &st), 0);
  // keep = 2 counts the numbered files beside the current one, so .1 and .2 exist and .3 must not.
  EXPECT_NE(stat((base + ".3").c_str(), &st), 0);
  // The newest line is in the current file, the one before the rotation in .1.
  EXPECT_NE(log_text().find("line 39"), std::string::npos);
  auto older = lines_of(read_file(base + ".1"));
  auto current = lines_of(log_text());
  ASSERT_FALSE(older.empty());
  ASSERT_FALSE(current.empty());
  // The text ends in a two-digit number from "%02d". std::stoi reads it in base 10, so "08" gives
  // 8.
  int last_old = std::stoi(older.back().substr(older.back().size() - 2));
  int first_new = std::stoi(current.front().substr(current.front().size() - 2));
  EXPECT_EQ(last_old + 1, first_new);
}

TEST_F(LogTest, ThreadsNeverMixTheirLines) {
  // With max_size = 0 nothing rotates, so all 1600 lines can be counted in a single file.
  ASSERT_EQ(init_with("file = /log/ctrlhub.log\nmax_size = 0\n"), 0);
  const int threads = 8, per_thread = 200;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; t++)
    pool.emplace_back([t] {
      for (int i = 0; i < per_thread; i++)
        LOGI(t % 2 ? LOG_DEVICE : LOG_TRIGGER, "worker %d item %d end", t, i);
    });
  for (auto& th : pool) th.join();
  auto lines = lines_of(log_text());
  ASSERT_EQ(lines.size(), static_cast<size_t>(threads * per_thread));
  for (const auto& l : lines) {
    ASSERT_TRUE(has_time_prefix(l)) << l;
    size_t at = l.find(": worker ");
    ASSERT_NE(at, std::string::npos) << l;
    ASSERT_EQ(l.substr(l.size() - 4), " end") << l;
    // ": worker " is 9 characters long, so this is the first digit of the worker number. Reading
    // one digit is enough for workers 0 to 7; ten is the most it can tell apart.
    int worker = l[at + 9] - '0';
    // The tag is the one its own thread set.
    EXPECT_EQ(l.substr(23, 17), worker % 2 ? " INFO [DEVICE] pl" : " INFO [TRIGGER] p") << l;
  }
}

// Threads logging together while the file rotates: every line is in a file
// when its call returns, none is lost or doubled, and each thread's lines
// keep their order across the rotated files.
TEST_F(LogTest, ConcurrentLinesAreOutOnReturnAndKeepTheirOrderAcrossRotations) {
  // About 22 of these lines fit into 2000 bytes, so 320 lines need around 15 files. That is well
  // below keep = 100, so no line may disappear by being rotated out.
  ASSERT_EQ(init_with("file = /log/ctrlhub.log\nmax_size = 2000\nkeep = 100\n"), 0);
  const std::string base = root_ + "/log/ctrlhub.log";
  auto all_text = [&] {
    std::string text;
    // Joins the files from oldest to newest, so the text reads in the order of writing. Numbers
    // that were never reached add nothing.
    for (int i = 100; i >= 1; --i) text += read_file(base + "." + std::to_string(i));
    return text + read_file(base);
  };
  // Newest file first: a rotation moves lines only towards older files, so
  // a reader going the same way cannot pass a line that was there when it
  // started.
  auto has_line = [&](const std::string& line) {
    if (read_file(base).find(line) != std::string::npos) return true;
    for (int i = 1; i <= 100; ++i)
      if (read_file(base + "." + std::to_string(i)).find(line) != std::string::npos) return true;
    return false;
  };
  const int threads = 8, per_thread = 40;
  std::atomic<int> n_missing{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; t++)
    pool.emplace_back([&, t] {
      for (int i = 0; i < per_thread; i++) {
        // The closing " end" keeps the search exact: without it, "w0 n1" would also be found
        // inside "w0 n10".
        const std::string mark = "w" + std::to_string(t) + " n" + std::to_string(i) + " end";
        LOGI(LOG_DEVICE, "%s", mark.c_str());
        // Looked up straight after the call, while other threads may be rotating the files. A line
        // still waiting in a buffer would be counted as missing.
        if (!has_line(": " + mark)) ++n_missing;
      }
    });
  for (auto& th : pool) th.join();
  EXPECT_EQ(n_missing.load(), 0);
  std::vector<int> next(threads, 0);
  int n_lines = 0;
  for (const auto& l : lines_of(all_text())) {
    ++n_lines;
    const size_t at = l.find(": w");
    ASSERT_NE(at, std::string::npos) << l;
    // Skips the three characters ": w"; std::stoi then stops at the first character that is not a
    // digit.
    const int t = std::stoi(l.substr(at + 3));
    const int i = std::stoi(l.substr(l.find(" n", at) + 2));
    // next[t] is the number due from thread t. A lost line shows as a jump and a doubled one as a
    // repeat; lines lost at a thread's end show only in the total below.
    EXPECT_EQ(i, next[t]) << l;
    next[t] = i + 1;
  }
  EXPECT_EQ(n_lines, threads * per_thread);
  struct stat st;
  // Makes sure a rotation really happened; otherwise the test would pass without having tried one.
  ASSERT_EQ(stat((base + ".1").c_str(), &st), 0);
  EXPECT_LE(st.st_size, 2000);
}

TEST_F(LogTest, BeforeInitLinesGoToStandardError) {
  // SetUp() has not started the logger, so this shuts down one that is not running, and TearDown()
  // does it once more. Both calls must be harmless.
  sdk_log_fini();
  testing::internal::CaptureStderr();
  LOGE(LOG_DEVICE, "error code %d", -1001);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ERROR [DEVICE]"), std::string::npos) << err;
  EXPECT_NE(err.find("error code -1001"), std::string::npos) << err;
}

TEST_F(LogTest, UnusableConfigurationFailsAndLoggingGoesOn) {
  // A file where the log folder should be.
  std::ofstream(root_ + "/blocked") << "x";
  struct {
    const char* name;
    const char* conf;  // nullptr: no configuration file at all
  } cases[] = {
      {"missing file", nullptr},
      {"no log file named", "level = INFO\n"},
      {"unknown level", "file = /log/a.log\nlevel = LOUD\n"},
      {"unknown key", "file = /log/a.log\ncolour = red\n"},
      {"not key = value", "file /log/a.log\n"},
      {"bad size", "file = /log/a.log\nmax_size = big\n"},
      {"leaves the board root", "file = /../../a.log\n"},
      {"folder cannot be made", "file = /blocked/a.log\n"},
  };
  for (const auto& c : cases) {
    // Each case begins with a working logger. The failed start that follows must therefore also
    // give up the earlier log file, as the next line is expected on standard error.
    ASSERT_EQ(init_with("file = /log/ctrlhub.log\n"), 0);
    int ret;
    if (c.conf) {
      ret = init_with(c.conf);
    } else {
      // The good start above has just written this file, so it has to go before the case can find
      // it missing.
      unlink((root_ + "/etc/log.conf").c_str());
      ret = sdk_log_init("/etc/log.conf");
    }
    EXPECT_LT(ret, 0) << c.name;
    testing::internal::CaptureStderr();
    LOGE(LOG_DEVICE, "error code %d", ret);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("error code"), std::string::npos) << c.name;
  }
  EXPECT_LT(sdk_log_init(nullptr), 0);
  // There is no result to compare: the call only has to return when the category, file and
  // function are all null.
  zlog(nullptr, nullptr, 0, nullptr, 0, 0, ZLOG_LEVEL_ERROR, "%s", "no category");
}

}  // namespace

TEST_F(LogTest, LongTextsAndDumpsAreCutToOneBoundedLine) {
  ASSERT_EQ(init_with("file = /log/ctrlhub.log\nlevel = DEBUG\n"), 0);
  const std::string str_big(1 << 20, 'x');
  LOGI(LOG_CENTRAL_CTRL, "recv: %s", str_big.c_str());
  std::vector<unsigned char> arr_data(65535, 0xab);
  // Written out whole at three characters a byte, this dump would take 196605 characters.
  LOG_DUMP("frame:", arr_data.data(), arr_data.size());
  LOGI(LOG_CENTRAL_CTRL, "after");
  const std::string text = log_text();
  // Three calls, each allowed LOG_TEXT_MAX bytes of text plus 300 for the prefix and the note
  // about the cut.
  EXPECT_LT(text.size(), 3u * (LOG_TEXT_MAX + 300)) << text.size();
  EXPECT_NE(text.find("bytes not logged]"), std::string::npos);
  // "recv: " adds 6 characters to the 1048576 of str_big. The note must name exactly what is left
  // after LOG_TEXT_MAX, so the kept text has that length and the note comes on top of it.
  EXPECT_NE(text.find(" [" + std::to_string((1 << 20) + 6 - LOG_TEXT_MAX) + " bytes not logged]"), std::string::npos);
  EXPECT_NE(text.find("after"), std::string::npos);
  for (const auto& line : lines_of(text)) EXPECT_LT(line.size(), LOG_TEXT_MAX + 300u);
}
