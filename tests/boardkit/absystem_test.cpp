// A/B boot metadata in a "misc" partition laid out as a regular file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "board_test.h"
#include "fake_nodes.h"
#include "hal_absystem.h"
#include "hal_log.h"
#include "log_sink.h"

using bkfake::board_file_text;
using bkfake::Bytes;
using bkfake::Fakes;
using bkfake::Log_recorder;
using bkfake::put_board_file;

namespace {

const std::string kMisc = "/dev/block/by-name/misc";

struct Slots {
  uint8_t a_pri, a_tries, b_pri, b_tries;
  bool operator==(const Slots& o) const {
    return a_pri == o.a_pri && a_tries == o.a_tries && b_pri == o.b_pri && b_tries == o.b_tries;
  }
};

std::ostream& operator<<(std::ostream& os, const Slots& s) {
  return os << "A " << int(s.a_pri) << "/" << int(s.a_tries) << " B " << int(s.b_pri) << "/"
            << int(s.b_tries);
}

Bytes record(const Slots& s, uint8_t major = 1) {
  Bytes r(32, 0);
  r[1] = 'A';
  r[2] = 'B';
  r[3] = '0';
  r[4] = major;
  r[8] = s.a_pri;
  r[9] = s.a_tries;
  r[12] = s.b_pri;
  r[13] = s.b_tries;
  uint32_t crc = crc32(0, r.data(), 28);
  for (int i = 0; i < 4; i++) r[28 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  return r;
}

class Ab : public bkfake::Board_test {
 protected:
  void SetUp() override {
    bkfake::Board_test::SetUp();
    std::filesystem::remove_all(Fakes::get().root() + "/dev");
    put_board_file(kMisc, std::string(4096, '\x5A'));
  }
  static std::string path() { return Fakes::get().root() + kMisc; }
  static void put(const Bytes& rec) {
    std::string misc = board_file_text(kMisc);
    misc.replace(2048, 32, std::string(rec.begin(), rec.end()));
    put_board_file(kMisc, misc);
    // An old stamp, so a write shows as a change of time.
    timespec old[2] = {{1000, 0}, {1000, 0}};
    utimensat(AT_FDCWD, path().c_str(), old, 0);
  }
  static Bytes stored() {
    std::string misc = board_file_text(kMisc);
    return Bytes(misc.begin() + 2048, misc.begin() + 2080);
  }
  static Slots slots() {
    Bytes r = stored();
    return Slots{r[8], r[9], r[12], r[13]};
  }
  static bool written() {
    struct stat st;
    return stat(path().c_str(), &st) == 0 && st.st_mtim.tv_sec != 1000;
  }
};

TEST_F(Ab, DefaultRecordAndItsBigEndianCrc) {
  EXPECT_EQ(hal_avb_init(), 2048);
  Bytes want = {0x00, 0x41, 0x42, 0x30, 1, 0, 0, 0, 15, 3, 0, 0, 14, 3, 0, 0,
                0,    0,    0,    0,    0, 0, 0, 0, 0,  0, 0, 0, 0x1A, 0xE5, 0x8D, 0x3E};
  EXPECT_EQ(stored(), want);
  EXPECT_EQ(record(Slots{15, 3, 14, 3}), want);
  std::string misc = board_file_text(kMisc);
  EXPECT_EQ(misc.size(), 4096u);
  EXPECT_TRUE(misc.substr(0, 2048) == std::string(2048, '\x5A'));
  EXPECT_TRUE(misc.substr(2080) == std::string(4096 - 2080, '\x5A'));
}

TEST_F(Ab, DamagedRecordsAreReplacedByTheDefault) {
  Bytes bad_crc = record(Slots{10, 1, 12, 2});
  bad_crc[31] ^= 1;
  Bytes bad_magic = record(Slots{10, 1, 12, 2});
  bad_magic[0] = 'X';
  const struct {
    const char* what;
    Bytes rec;
    const char* error;  // null: valid, kept
  } cases[] = {
      {"wrong CRC", bad_crc, "CRC32 does not match.\n"},
      {"major version 2", record(Slots{10, 1, 12, 2}, 2), "No support for given major version.\n"},
      {"wrong magic", bad_magic, "Magic is incorrect.\n"},
      {"blank", Bytes(32, 0), "Magic is incorrect.\n"},
      {"major version 1", record(Slots{10, 1, 12, 2}, 1), nullptr},
  };
  for (const auto& c : cases) {
    put(c.rec);
    Log_recorder::get().clear();
    hal_avb_data_show();
    if (c.error) {
      EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, c.error)) << c.what;
      EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR,
                                          "avb_data_read: avb data verify failed, init\n"))
          << c.what;
      EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_INFO,
                                          "slot A: priority = 15, tries_remaining = 3\n\n"));
      EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_INFO,
                                          "slot B: priority = 14, tries_remaining = 3\n\n"));
      EXPECT_EQ(stored(), record(Slots{15, 3, 14, 3})) << c.what;  // written back
    } else {
      EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_INFO,
                                          "slot A: priority = 10, tries_remaining = 1\n\n"));
      EXPECT_FALSE(written()) << c.what;
    }
  }
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_INFO, "last_boot=0\n"));
}

TEST_F(Ab, Operations) {
  const Slots dflt{15, 3, 14, 3};
  const struct {
    const char* what;
    Slots before;
    std::function<int()> op;
    int result;
    Slots after;
    bool writes;
  } cases[] = {
      {"retry (1, 4)", dflt, [] { return hal_avb_set_retry(1, 4); }, -35, dflt, false},
      {"retry (2, 1)", dflt, [] { return hal_avb_set_retry(2, 1); }, -35, dflt, false},
      {"retry (0, 1)", dflt, [] { return hal_avb_set_retry(0, 1); }, 0, {15, 1, 14, 3}, true},
      {"retry (1, 3) unchanged", dflt, [] { return hal_avb_set_retry(1, 3); }, 0, dflt, false},
      {"bootslot (2)", dflt, [] { return hal_avb_set_bootslot(2); }, -1, dflt, false},
      {"bootslot (1)", {15, 2, 14, 1}, [] { return hal_avb_set_bootslot(1); }, 0, {14, 2, 15, 3},
       true},
      {"bootslot (0) already 15", {15, 1, 14, 2}, [] { return hal_avb_set_bootslot(0); }, 0,
       {15, 1, 14, 2}, false},
      {"now, equal priorities", {15, 1, 15, 2}, [] { return hal_avb_set_now(); }, 0,
       {15, 3, 15, 2}, true},
      {"now, B preferred", {14, 1, 15, 2}, [] { return hal_avb_set_now(); }, 0, {14, 1, 15, 3},
       true},
      {"now, tries already 3", {15, 3, 14, 0}, [] { return hal_avb_set_now(); }, 0,
       {15, 3, 14, 0}, false},
      {"switch from B", {14, 1, 15, 2}, [] { return hal_absystem_switch(); }, 2048, {15, 3, 14, 3},
       true},
      {"switch from A", {15, 0, 14, 0}, [] { return hal_absystem_switch(); }, 2048, {14, 3, 15, 3},
       true},
      {"init", {10, 0, 9, 1}, [] { return hal_avb_init(); }, 2048, dflt, true},
  };
  for (const auto& c : cases) {
    put(record(c.before));
    EXPECT_EQ(c.op(), c.result) << c.what;
    EXPECT_EQ(slots(), c.after) << c.what;
    EXPECT_EQ(written(), c.writes) << c.what;
    EXPECT_EQ(stored(), record(c.after)) << c.what;  // the CRC follows every change
  }
  EXPECT_TRUE(Log_recorder::get().has(
      LOG_LVL_ERROR, "hal_avb_set_retry: para is error, slot=1 >= 2, or retry=4 > 3!\n"));
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR,
                                      "hal_avb_set_bootslot: para is error, slot=2 >= 2!\n"));
}

TEST_F(Ab, MissingMiscFailsAndIsNeverCreated) {
  std::filesystem::remove(path());
  const struct {
    const char* what;
    std::function<int()> op;
    const char* line;
  } cases[] = {
      {"init", [] { return hal_avb_init(); }, "hal_avb_init: avb ab init fail!\n"},
      {"retry", [] { return hal_avb_set_retry(0, 1); }, "hal_avb_set_retry: avb ab set retry fail!\n"},
      {"bootslot", [] { return hal_avb_set_bootslot(1); },
       "hal_avb_set_bootslot: avb ab set bootslot fail!\n"},
      {"now", [] { return hal_avb_set_now(); }, "hal_avb_set_now: avb ab set now fail!\n"},
      {"switch", [] { return hal_absystem_switch(); }, "hal_absystem_switch: avb ab switch fail!\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.op(), -5) << c.what;
    EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, c.line)) << c.what;
  }
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR,
                                      "AVB_MISC_DEV open failed,path: /dev/block/by-name/misc\n"));
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "avb_data_read: avb data read failed!\n"));
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "avb_data_write: avb data write failed!\n"));
  Log_recorder::get().clear();
  hal_avb_data_show();
  EXPECT_FALSE(Log_recorder::get().has(LOG_LVL_INFO, "Slot A information:\n"));
  EXPECT_FALSE(std::filesystem::exists(path()));

  put_board_file(kMisc, std::string(2060, '\0'));  // too short to hold the record
  EXPECT_EQ(hal_avb_set_now(), -5);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "AVB_MISC_DEV read failed\n"));
}

}  // namespace
