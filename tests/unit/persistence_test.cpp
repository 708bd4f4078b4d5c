// JSON persistence: fall-back from the main file to the backup and the
// default, backups on write, whole-file replacement, failed writes and the
// modes of files that hold secrets.
#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control_module.h"
#include "device/cloud.h"
#include "device/conf_archive.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "shell_run.h"
#include "support/temp_board_root.h"

namespace fs = std::filesystem;

namespace {

// A board root with the device folder and the factory-default folder; the
// file-write hook is back to the real one afterwards.
class Persist_root : public boardtest::Temp_board_root {
 public:
  Persist_root()
      : Temp_board_root("ctrlhub_persist",
                        {"/userdata/iot/conf/device", "/usr/process/etc/pexol7100/default"}) {}
  // The hook is set through a static function and so outlives a test body. Putting the real one
  // back in the destructor also covers a body that an ASSERT_ leaves early.
  ~Persist_root() { Control_Module::set_file_write_hook(nullptr); }
};

// Paths are written as the board sees them; disk() gives the place under the temporary root. BAK
// is built from MAIN, so MAIN has to stay defined first.
const std::string MAIN = "/userdata/iot/conf/device/device.json";
const std::string BAK = MAIN + ".bak";
const std::string DEF = "/usr/process/etc/pexol7100/default/device.json";

// A missing or non-text member gives "", because building a std::string from a null pointer is
// undefined. The comparison then fails with a readable message.
std::string src_of(cJSON* tree) {
  char* s = mio_json_getobjectitemstr(tree, "src");
  return s != nullptr ? s : "";
}

// The caller owns the returned tree and deletes it; the string item goes with the object it was
// added to.
cJSON* doc(const std::string& src) {
  cJSON* j = mio_json_createobject();
  mio_json_additemtoobject(j, "src", mio_json_createstring(src.c_str()));
  return j;
}

// Mode 0 stands for "no mode given": a new file then gets 0644, and a replaced file keeps the mode
// it had. The write does not take over the tree, so it is deleted here whether the write worked or
// not.
int write_doc(const std::string& src, mode_t mode = 0) {
  cJSON* j = doc(src);
  int ret = Control_Module::get_instance()->write_data_to_json(j, MAIN.c_str(), BAK.c_str(), mode);
  mio_json_delete(j);
  return ret;
}

enum State { VALID, MISSING, CORRUPT };
const char* state_name(State s) { return s == VALID ? "valid" : s == MISSING ? "missing" : "corrupt"; }

// Runs 27 combinations of three states for three files with a default path, plus 9 without one, 36
// in all. Each expectation is worked out from the states alone.
TEST(JsonPersistence, ReadFallsBackFromMainToBackupToDefault) {
  const State states[] = {VALID, MISSING, CORRUPT};
  for (State m : states)
    for (State b : states)
      for (State d : states)
        for (bool with_default : {true, false}) {
          // Without a default path the state of the default file makes no difference, so one of
          // its three states is enough.
          if (!with_default && d != MISSING) continue;
          SCOPED_TRACE(std::string("main ") + state_name(m) + ", bak " + state_name(b) + ", default " +
                       (with_default ? state_name(d) : "none"));
          // A read moves and creates files, so each combination needs a root of its own.
          Persist_root r;
          const std::string contents[3] = {"{\"src\": \"main\"}", "{\"src\": \"bak\"}", "{\"src\": \"default\"}"};
          const std::string* paths[3] = {&MAIN, &BAK, &DEF};
          const State st[3] = {m, b, d};
          for (int i = 0; i < 3; i++) {
            if (st[i] == VALID) r.put(*paths[i], contents[i]);
            // The text stops inside a string, so it cannot parse.
            if (st[i] == CORRUPT) r.put(*paths[i], "{\"src\": \"broken");
          }
          // Taken before the read, which may rename or replace these files; the checks below
          // compare against them.
          const std::string main_before = r.exists(MAIN) ? r.get(MAIN) : "";
          const std::string bak_before = r.exists(BAK) ? r.get(BAK) : "";
          const std::string def_before = r.exists(DEF) ? r.get(DEF) : "";

          cJSON* tree = Control_Module::get_instance()->read_data_from_json(
              MAIN.c_str(), BAK.c_str(), with_default ? DEF.c_str() : nullptr);

          // The expected source is the first valid file in the order main, backup, default. With
          // main corrupt, backup missing and default valid, used ends as 2; with no valid file it
          // stays -1.
          int used = -1;
          for (int i = 0; i < 3 && used < 0; i++)
            if (st[i] == VALID) used = i;
          if (used < 0) {
            EXPECT_EQ(tree, nullptr);
            EXPECT_FALSE(r.exists(MAIN));  // nothing created; a damaged one moved aside
          } else {
            ASSERT_NE(tree, nullptr);
            EXPECT_EQ(src_of(tree), std::string(used == 0 ? "main" : used == 1 ? "bak" : "default"));
            // The file that served is now, byte for byte, the main file.
            EXPECT_EQ(r.get(MAIN), contents[used]);
          }
          // A damaged main file is kept beside it for inspection.
          EXPECT_EQ(r.exists(MAIN + ".bad"), m == CORRUPT);
          // Outside this case main_before may be empty or hold good text, and there is no ".bad"
          // file to compare it with.
          if (m == CORRUPT) {
            EXPECT_EQ(r.get(MAIN + ".bad"), main_before);
          }
          // A damaged backup that had to be tried is moved aside too.
          if (b == CORRUPT && m != VALID) {
            EXPECT_FALSE(r.exists(BAK));
            EXPECT_EQ(r.get(BAK + ".bad"), bak_before);
          } else {
            // With a valid main file the read does not get as far as the backup, so even a corrupt
            // backup stays where it is.
            EXPECT_EQ(r.exists(BAK) ? r.get(BAK) : "", bak_before);
          }
          // The factory default is a source to copy from: it keeps its place and content even when
          // it is corrupt.
          EXPECT_EQ(r.exists(DEF) ? r.get(DEF) : "", def_before);
          mio_json_delete(tree);
        }
}

TEST(JsonPersistence, WritesKeepThePreviousContentInTheBackup) {
  Persist_root r;
  ASSERT_EQ(write_doc("first"), 0);
  EXPECT_FALSE(r.exists(BAK));  // nothing to back up yet
  EXPECT_EQ(r.mode(MAIN), 0644u);
  // Each write moves the content on by one: after "second" the backup holds "first", after "third"
  // it holds "second".
  ASSERT_EQ(write_doc("second"), 0);
  ASSERT_EQ(write_doc("third"), 0);

  // Both files are parsed straight from disk. Reading through Control_Module could fall back to
  // the backup and hide a bad main file.
  cJSON* main_tree = mio_json_fromfile(r.disk(MAIN).c_str());
  cJSON* bak_tree = mio_json_fromfile(r.disk(BAK).c_str());
  EXPECT_EQ(src_of(main_tree), "third");
  EXPECT_EQ(src_of(bak_tree), "second");
  mio_json_delete(main_tree);
  mio_json_delete(bak_tree);
  // No temporary file is left beside them.
  EXPECT_EQ(r.folder("/userdata/iot/conf/device"), (std::vector<std::string>{"device.json", "device.json.bak"}));
}

// Covers the argument errors, the folder that has to be made first, and a write without a backup
// path.
TEST(JsonPersistence, WriteArgumentsAndMissingFolder) {
  Persist_root r;
  Control_Module* cm = Control_Module::get_instance();
  cJSON* j = doc("x");
  EXPECT_EQ(cm->write_data_to_json(nullptr, MAIN.c_str(), BAK.c_str()), JSON_WRITE_ERR_ARG);
  EXPECT_EQ(cm->write_data_to_json(j, nullptr, BAK.c_str()), JSON_WRITE_ERR_ARG);
  // A missing folder is made (a data partition that starts empty); one
  // that cannot be made fails the write.
  EXPECT_EQ(cm->write_data_to_json(j, "/userdata/iot/none/x.json", "/userdata/iot/none/x.json.bak"), 0);
  EXPECT_TRUE(r.exists("/userdata/iot/none/x.json"));
  // A plain file where the folder should be makes the creation fail for root too, which a folder
  // without write permission would not.
  r.put("/userdata/iot/plain", "a file, not a folder");
  EXPECT_EQ(cm->write_data_to_json(j, "/userdata/iot/plain/x.json", nullptr), JSON_WRITE_ERR_CREATE);
  EXPECT_EQ(cm->write_data_to_json(j, MAIN.c_str(), nullptr), 0);  // no backup wanted
  EXPECT_FALSE(r.exists(BAK));
  mio_json_delete(j);
}

// The first start copies the factory default into a folder not made yet.
TEST(JsonPersistence, DefaultCopyMakesTheFolder) {
  Persist_root r;
  r.put(DEF, "{\"src\":\"default\"}");
  // The custom folder is not among those Persist_root creates, so the copy has to make it.
  const std::string main_file = "/userdata/iot/conf/custom/x.json";
  cJSON* j = Control_Module::get_instance()->read_data_from_json(main_file.c_str(), (main_file + ".bak").c_str(),
                                                                 DEF.c_str());
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(src_of(j), "default");
  mio_json_delete(j);
  // The default is copied as text, not parsed and printed again, so its spacing survives.
  EXPECT_EQ(r.get(main_file), r.get(DEF));
}

// The file layer fails part way: after half the text, or at once.
ssize_t write_half_then_fail(int fd, const void* buf, size_t len) {
  // Remembers, per thread, that the short write has been handed out. For 20 bytes the first call
  // writes 10 and returns 10; the caller comes back for the rest and gets ENOSPC. The flag is
  // cleared then, so the next write starts over. The len > 1 test keeps half of the length from
  // being 0.
  static thread_local bool wrote = false;
  if (!wrote && len > 1) {
    wrote = true;
    return write(fd, buf, len / 2);
  }
  wrote = false;
  errno = ENOSPC;
  return -1;
}
ssize_t write_fails(int, const void*, size_t) {
  errno = EIO;
  return -1;
}

TEST(JsonPersistence, FailedWriteIsReportedAndKeepsTheOldFile) {
  // One hook fails after part of the text is on disk, the other before any of it is.
  for (Control_Module::file_write_fn hook : {write_half_then_fail, write_fails}) {
    Persist_root r;
    // The old file is written before the hook goes in, so only the second write fails. Its private
    // mode lets the check below tell a kept file from a new one, which would be 0644.
    ASSERT_EQ(write_doc("old", JSON_FILE_MODE_PRIVATE), 0);
    const std::string old_text = r.get(MAIN);
    Control_Module::set_file_write_hook(hook);
    EXPECT_LT(write_doc("new"), 0);
    Control_Module::set_file_write_hook(nullptr);
    EXPECT_EQ(r.get(MAIN), old_text);
    EXPECT_EQ(r.mode(MAIN), 0600u);
    // A first write leaves no backup, so the device.json.bak listed here comes from the failed
    // write: the backup is made even though the new text cannot be stored. No half-written
    // temporary file remains.
    EXPECT_EQ(r.folder("/userdata/iot/conf/device"), (std::vector<std::string>{"device.json", "device.json.bak"}));
    // A read after the failure still finds the old content in the main file.
    cJSON* tree = Control_Module::get_instance()->read_data_from_json(MAIN.c_str(), BAK.c_str(), nullptr);
    EXPECT_EQ(src_of(tree), "old");
    mio_json_delete(tree);
  }
}

TEST(JsonPersistence, PrivateFilesStayOwnerOnly) {
  Persist_root r;
  // With a mask of 0 nothing is filtered out of the mode a file is created with, so the 0600 below
  // must come from the write itself.
  umask(0);  // the mode must not depend on the caller's umask
  ASSERT_EQ(write_doc("one", JSON_FILE_MODE_PRIVATE), 0);
  EXPECT_EQ(r.mode(MAIN), 0600u);
  ASSERT_EQ(write_doc("two", JSON_FILE_MODE_PRIVATE), 0);
  // The backup now holds "one", which is as secret as the main file, so it must be just as
  // private.
  EXPECT_EQ(r.mode(BAK), 0600u);
  // A writer that does not pass the mode keeps the mode of the file it replaces.
  ASSERT_EQ(write_doc("three"), 0);
  // Passing no mode must not widen the file to the 0644 that a new file would get.
  EXPECT_EQ(r.mode(MAIN), 0600u);
  EXPECT_EQ(r.mode(BAK), 0600u);
  // The mask belongs to the whole process, so it must not stay at 0 for the tests that follow.
  umask(022);

  // A main file restored from its backup stays owner-only too.
  fs::remove(r.disk(MAIN));
  // After three writes the backup holds "two", one step behind the removed main file, and that is
  // what the read restores.
  cJSON* tree = Control_Module::get_instance()->read_data_from_json(MAIN.c_str(), BAK.c_str(), nullptr,
                                                                    JSON_FILE_MODE_PRIVATE);
  EXPECT_EQ(src_of(tree), "two");
  EXPECT_EQ(r.mode(MAIN), 0600u);
  mio_json_delete(tree);
}

TEST(JsonPersistence, ConcurrentWritesOfDifferentFiles) {
  Persist_root r;
  // Eight threads with 40 writes each make 320 writes through the one Control_Module. As a
  // constant, rounds can be used in the lambda without being captured.
  const int files = 8, rounds = 40;
  std::vector<std::thread> writers;
  // Sized before the threads start and not resized later. Each thread touches just its own
  // element, so no lock is needed.
  std::vector<int> failures(files, 0);
  for (int f = 0; f < files; f++)
    writers.emplace_back([f, &failures] {
      const std::string path = "/userdata/iot/conf/device/file_" + std::to_string(f) + ".json";
      const std::string bak = path + ".bak";
      for (int i = 0; i < rounds; i++) {
        // The text names the file and the round, such as "3/17", so content that landed in another
        // thread's file would show.
        cJSON* j = doc(std::to_string(f) + "/" + std::to_string(i));
        if (Control_Module::get_instance()->write_data_to_json(j, path.c_str(), bak.c_str()) != 0) failures[f]++;
        mio_json_delete(j);
      }
    });
  // The counters and files are read after all writers have ended.
  for (auto& t : writers) t.join();
  for (int f = 0; f < files; f++) {
    SCOPED_TRACE(f);
    EXPECT_EQ(failures[f], 0);
    const std::string path = "/userdata/iot/conf/device/file_" + std::to_string(f) + ".json";
    cJSON* main_tree = mio_json_fromfile(r.disk(path).c_str());
    cJSON* bak_tree = mio_json_fromfile(r.disk(path + ".bak").c_str());
    // The last round is 39, so file 3 must end with "3/39" in the main file and "3/38" in the
    // backup.
    EXPECT_EQ(src_of(main_tree), std::to_string(f) + "/" + std::to_string(rounds - 1));
    EXPECT_EQ(src_of(bak_tree), std::to_string(f) + "/" + std::to_string(rounds - 2));
    mio_json_delete(main_tree);
    mio_json_delete(bak_tree);
  }
  // Eight main files and eight backups make 16 names; a temporary file left behind would raise the
  // count.
  EXPECT_EQ(r.folder("/userdata/iot/conf/device").size(), static_cast<size_t>(2 * files));
}

TEST(JsonPersistence, ReadLogsPathAndSizeNotContent) {
  Persist_root r;
  fs::create_directories(r.root() + "/usr/process/etc");
  fs::create_directories(r.root() + "/userdata/iot/log");
  // DEBUG lets the detailed lines into the log too, where content would be most likely to show up.
  // The file is written under the root, while sdk_log_init gets the board path.
  std::ofstream(r.root() + "/usr/process/etc/test_log.conf")
      << "file = /userdata/iot/log/test.log\nlevel = DEBUG\n";
  ASSERT_EQ(sdk_log_init("/usr/process/etc/test_log.conf"), 0);
  // There is no main file, so the read takes the backup path and loads a text that holds a
  // password.
  r.put(BAK, "{\"src\": \"bak\", \"password\": \"hunter2-secret\"}");
  cJSON* tree = Control_Module::get_instance()->read_data_from_json(MAIN.c_str(), BAK.c_str(), nullptr);
  ASSERT_NE(tree, nullptr);
  mio_json_delete(tree);
  cJSON* j = mio_json_parse("{\"token\": \"tok-secret-42\"}");
  // The second secret goes through the write path, which must not log content either.
  ASSERT_EQ(Control_Module::get_instance()->write_data_to_json(j, MAIN.c_str(), BAK.c_str()), 0);
  mio_json_delete(j);
  // The logger is stopped before its file is read.
  sdk_log_fini();

  std::ifstream in(r.root() + "/userdata/iot/log/test.log");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string log = ss.str();
  // Shows that the read did reach the log. Without this, an empty log would pass the two checks
  // for secrets.
  EXPECT_NE(log.find("load bak file " + BAK), std::string::npos) << log;
  EXPECT_NE(log.find(BAK), std::string::npos);
  EXPECT_EQ(log.find("hunter2-secret"), std::string::npos) << log;
  EXPECT_EQ(log.find("tok-secret-42"), std::string::npos) << log;
}

// The log of one read: a board-root log file at ERROR and above.
struct Error_log {
  // Keeps a reference to the root, so it must be declared after the root and not outlive it.
  explicit Error_log(Persist_root& r) : r_(r) {
    fs::create_directories(r.root() + "/usr/process/etc");
    fs::create_directories(r.root() + "/userdata/iot/log");
    std::ofstream(r.root() + "/usr/process/etc/err_log.conf")
        << "file = /userdata/iot/log/err.log\nlevel = ERROR\n";
    // EXPECT_ rather than ASSERT_, because a fatal assertion returns from the function and cannot
    // be used in a constructor.
    EXPECT_EQ(sdk_log_init("/usr/process/etc/err_log.conf"), 0);
  }
  // The error lines so far (the logger stopped).
  std::vector<std::string> lines() {
    // Stopping the logger ends the capture, so call this after the reads under test; what runs
    // later is not in the result.
    sdk_log_fini();
    std::ifstream in(r_.root() + "/userdata/iot/log/err.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(line);
    return out;
  }
  Persist_root& r_;
};

// A stored file that parses but has the wrong shape is treated as a
// damaged one, for every way a file can be unusable, with and without a
// good backup: the caller gets the backup (or the default, or nothing),
// one error line names the file, the bad content is kept once as ".bad",
// and the next write leaves a backup with good content.
TEST(JsonPersistence, UnusableFileFallsBackAndNeverBecomesTheBackup) {
  struct Case {
    const char* p_name;
    const char* p_text;
  };
  // The first and the last text fail to parse. The two in the middle are valid JSON, so it takes
  // the shape check to reject them: one is an array, the other has a number where text is wanted.
  const Case cases[] = {
      {"unparsable", "[{\"src\": "},
      {"wrong top-level type", "[1, 2]"},
      {"wrong member type", "{\"src\": 5}"},
      {"empty", ""},
  };
  // A record with a text member "src".
  json_shape_fn shape = [](const cJSON* p_json) {
    return json_members_fit(p_json, {{"src", json_member_rule::STRING, true}});
  };
  for (const Case& c : cases)
    for (bool with_bak : {true, false})
      for (bool with_default : {true, false}) {
        SCOPED_TRACE(std::string(c.p_name) + (with_bak ? ", good bak" : ", no bak") +
                     (with_default ? ", default" : ", no default"));
        Persist_root r;
        Error_log log(r);
        r.put(MAIN, c.p_text);
        if (with_bak) r.put(BAK, "{\"src\": \"bak\"}");
        if (with_default) r.put(DEF, "{\"src\": \"default\"}");
        // The 0 leaves the mode unset; it is passed so that the shape check can follow it.
        cJSON* tree = Control_Module::get_instance()->read_data_from_json(
            MAIN.c_str(), BAK.c_str(), with_default ? DEF.c_str() : nullptr, 0, shape);
        // The backup wins over the default when both are there, as it holds data stored later than
        // the factory state.
        const std::string want = with_bak ? "bak" : with_default ? "default" : "";
        if (want.empty()) {
          EXPECT_EQ(tree, nullptr);
          EXPECT_FALSE(r.exists(MAIN));
        } else {
          ASSERT_NE(tree, nullptr);
          EXPECT_EQ(src_of(tree), want);
        }
        mio_json_delete(tree);
        EXPECT_EQ(r.get(MAIN + ".bad"), c.p_text);
        std::vector<std::string> errors = log.lines();
        // One line is expected whichever source served, and also when none did, so falling through
        // several files must not log an error for each.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(MAIN + " unusable"), std::string::npos) << errors[0];
        if (with_bak) {
          EXPECT_NE(errors[0].find("recovered from " + BAK), std::string::npos) << errors[0];
        }

        // After a recovery the main file is good again, and this write turns that content into the
        // backup. With nothing recovered there is no main file and so no backup, hence the test
        // for its existence.
        ASSERT_EQ(write_doc("next"), 0);
        if (r.exists(BAK)) {
          cJSON* bak = mio_json_fromfile(r.disk(BAK).c_str());
          // The backup may hold "bak" or "default" depending on the case, so its shape is checked
          // and not its text.
          EXPECT_TRUE(shape(bak)) << r.get(BAK);
          mio_json_delete(bak);
        }
        // The later write must leave the damaged content that was set aside as it is.
        EXPECT_EQ(r.get(MAIN + ".bad"), c.p_text);
      }
}

TEST(JsonPersistence, RecoveryFromTheBackupIsOneErrorNamingBoth) {
  Persist_root r;
  Error_log log(r);
  r.put(BAK, "{\"src\": \"bak\"}");
  // This read restores the main file, which is why the second read finds it in place and adds no
  // line.
  cJSON* tree = Control_Module::get_instance()->read_data_from_json(MAIN.c_str(), BAK.c_str(), nullptr);
  ASSERT_NE(tree, nullptr);
  mio_json_delete(tree);
  // A main file that is simply there reads silently.
  tree = Control_Module::get_instance()->read_data_from_json(MAIN.c_str(), BAK.c_str(), nullptr);
  mio_json_delete(tree);
  std::vector<std::string> errors = log.lines();
  ASSERT_EQ(errors.size(), 1u);
  // A main file that is absent is logged as "missing", one that is damaged as "unusable".
  EXPECT_NE(errors[0].find(MAIN + " missing; recovered from " + BAK), std::string::npos) << errors[0];
}

// With neither a main file nor a backup, nothing was lost, so using the default logs no error. A
// damaged main file served from the default does log one.
TEST(JsonPersistence, FirstStartFromTheDefaultIsNoError) {
  Persist_root r;
  Error_log log(r);
  r.put(DEF, "{\"src\": \"default\"}");
  cJSON* tree = Control_Module::get_instance()->read_data_from_json(MAIN.c_str(), BAK.c_str(), DEF.c_str());
  ASSERT_NE(tree, nullptr);
  mio_json_delete(tree);
  EXPECT_TRUE(log.lines().empty());
}

TEST(JsonPersistence, StartUpSweepRemovesOnlyStaleTemporaryFiles) {
  Persist_root r;
  // The board variables' stand-in: the cached project file's name.
  ASSERT_EQ(shell_run({"bash", std::string(CTRLHUB_SOURCE_DIR) + "/tools/board_root/layout.sh", r.root()}), 0);
  // The cached project file is given a name shaped like a download temporary. The sweep must then
  // keep .download.ABC123 while it removes .download.Zz9Yy8 from the same folder.
  ASSERT_EQ(shell_run({"/usr/bin/sysconfig", "set", "vi_file_name", ".download.ABC123"}), 0);
  fs::create_directories(r.root() + "/userdata/iot/conf/interface");
  fs::create_directories(r.root() + "/userdata/iot/download");
  fs::create_directories(r.root() + "/userdata/iot/tmpfile");
  // These names start with a dot and end in six letters or digits, the form of an unfinished
  // write, backup or download.
  const std::vector<std::string> stale = {
      "/userdata/iot/conf/interface/.matrix_file.json.tmp.Ab12Cd",
      "/userdata/iot/conf/device/.device.json.bak.x9Y8z7",
      "/userdata/iot/.device_mode_info.json.tmp.QWERTY",
      "/userdata/iot/.conf.iot.tmp.a1B2c3",
      "/userdata/iot/download/.download.Ab12Cd",
      "/userdata/iot/tmpfile/.download.Zz9Yy8",
  };
  // Near misses: finished files, hidden files without the ending, a temporary name built on a .txt
  // file, and .download.keep, whose ending has four characters instead of six.
  const std::vector<std::string> kept = {
      "/userdata/iot/conf/interface/matrix_file.json",
      "/userdata/iot/conf/interface/.hidden",
      "/userdata/iot/conf/interface/.notes.txt.tmp.Ab12Cd",
      "/userdata/iot/conf/device/device.json.bak",
      "/userdata/iot/conf.iot",
      "/userdata/iot/tmpfile/.download.ABC123",
      "/userdata/iot/tmpfile/.download.keep",
      "/userdata/iot/download/notes.txt",
  };
  for (const std::string& p : stale) r.put(p, "x");
  for (const std::string& p : kept) r.put(p, "x");
  cached_file_once cached;
  // The return value is the number of files removed, here 6.
  EXPECT_EQ(Control_Module::sweep_stale_temps(cached), static_cast<int>(stale.size()));
  for (const std::string& p : stale) EXPECT_FALSE(r.exists(p)) << p;
  for (const std::string& p : kept) EXPECT_TRUE(r.exists(p)) << p;
}

// Asking for the name runs a command, so the two sweeps share one answer and skip the question
// when no file looks like a temporary.
TEST(JsonPersistence, StartUpSweepsAskTheCachedNameOnceAndOnlyForATemporary) {
  // (what, files in tmpfile/, the one "vi_file_name" names, "sysconfig get
  // vi_file_name" runs, files left)
  struct Row {
    const char* what;
    std::vector<std::string> files;
    const char* cached;
    int asks;
    std::vector<std::string> left;
  };
  // None of these counts as a temporary: the endings "keep", "ab" and "toolong" have 4, 2 and 7
  // characters, not 6.
  const std::vector<std::string> plain = {"notes.txt", ".download.keep", ".copy.ab", ".import.toolong", "vi_file.json"};
  const std::vector<Row> rows = {
      {"none", {}, "vi_file.json", 0, {}},
      {"no temporary's name", plain, "vi_file.json", 0, plain},
      {"a temporary of each sweep", {".download.Ab12Cd", ".copy.Zz9Yy8", ".import.Q1w2E3", "vi_file.json"},
       "vi_file.json", 1, {"vi_file.json"}},
      {"the cached file named like a temporary", {".copy.Zz9Yy8", ".import.Q1w2E3"}, ".copy.Zz9Yy8", 1,
       {".copy.Zz9Yy8"}},
  };
  for (const Row& row : rows) {
    Persist_root r;
    ASSERT_EQ(shell_run({"bash", std::string(CTRLHUB_SOURCE_DIR) + "/tools/board_root/layout.sh", r.root()}), 0);
    ASSERT_EQ(shell_run({"/usr/bin/sysconfig", "set", "vi_file_name", row.cached}), 0);
    fs::create_directories(r.root() + "/userdata/iot/tmpfile");
    for (const std::string& f : row.files) r.put("/userdata/iot/tmpfile/" + f, "x");
    const std::string calls = r.root() + "/usr/process/stand-in/calls.log";
    // The set-up above runs commands as well, so the log is cleared to count just the calls of the
    // sweeps.
    fs::remove(calls);
    // One object serves both sweeps; with one for each, the third row could ask twice.
    cached_file_once cached;
    Control_Module::sweep_stale_temps(cached);
    conf_work_sweep(cached);
    int asks = 0;
    std::ifstream in(calls);
    // The whole line has to match, so other sysconfig calls are not counted; a match adds 1.
    for (std::string line; std::getline(in, line);) asks += line == "sysconfig get vi_file_name";
    EXPECT_EQ(asks, row.asks) << row.what;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(r.root() + "/userdata/iot/tmpfile"))
      left.push_back(e.path().filename().string());
    // A directory is listed in no fixed order, so both lists are sorted before they are compared.
    std::sort(left.begin(), left.end());
    std::vector<std::string> want = row.left;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(left, want) << row.what;
  }
}

}  // namespace
