// Project-file unpacking: what is written is decided from each member's
// header, so archives are built here header by header (including the forms
// tar writers do not produce for harmless input).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device/conf_archive.h"
#include "shell_run.h"
#include "support/temp_board_root.h"

namespace {

// Builds tar archives in memory one header at a time, gzips them into a temporary folder and
// checks which files conf_archive_unpack leaves under dest_ and which code it returns: 0, -1 for
// an archive it refuses, -2 past a bound. header and padded turn one member into 512-byte blocks,
// and tar_of joins the members and adds the end blocks. gz writes to one fixed path, so a test
// that needs several archives at once renames each before making the next. The last test needs no
// archive: it sets up conf and conf_bak folders under a temporary board root and calls
// conf_live_restore.
struct member_t {
  std::string name;
  char type;
  std::string data;
  std::string prefix;
};

// Returns one 512-byte ustar header. b_bad_sum makes the checksum one too high; p_size replaces
// the size digits and must point to at least 11 bytes.
std::string header(const member_t& m, bool b_bad_sum = false, const char* p_size = nullptr) {
  std::string h(512, '\0');
  // A name over 100 bytes is cut here; its full form has to come from an 'L' or 'x' member placed
  // in front, or be split with the prefix.
  memcpy(&h[0], m.name.data(), m.name.size() < 100 ? m.name.size() : 100);
  // Seven digits in an eight-byte field: the last byte keeps the zero from the fill above and ends
  // the text.
  memcpy(&h[100], "0000644", 7);
  memcpy(&h[108], "0000000", 7);
  memcpy(&h[116], "0000000", 7);
  char arr[16];
  // Eleven octal digits, so 3000 bytes of data are written as 00000005670.
  snprintf(arr, sizeof arr, "%011o", static_cast<unsigned>(m.data.size()));
  memcpy(&h[124], p_size ? p_size : arr, 11);
  memcpy(&h[136], "00000000000", 11);
  h[156] = m.type;
  memcpy(&h[257], "ustar", 6);
  memcpy(&h[263], "00", 2);
  // The prefix field holds 155 bytes and the copy does not shorten, so a longer prefix must not be
  // passed.
  memcpy(&h[345], m.prefix.data(), m.prefix.size());
  // A tar checksum counts its own eight bytes as blanks. They must be set after the other fields
  // are filled and before the sum is taken.
  memset(&h[148], ' ', 8);
  unsigned n_sum = 0;
  // Summed as unsigned char, so a byte such as 0x80 in a replaced size counts as 128 and not as a
  // negative number.
  for (unsigned char c : h) n_sum += c;
  snprintf(arr, sizeof arr, "%06o", n_sum + (b_bad_sum ? 1 : 0));
  // Six digits and a zero byte; the eighth byte stays the blank set above. The largest possible
  // sum, 512 * 255, is 377000 in octal and still fits.
  memcpy(&h[148], arr, 7);
  return h;
}

// One pax extended-header record: "<length> key=value\n", the length
// counting itself.
std::string pax_record(const std::string& key, const std::string& value) {
  const std::string body = " " + key + "=" + value + "\n";
  // Starts with room for one digit and grows until the number counts its own digits too. For
  // path=conf/../pax_escape the body has 25 bytes: 26 is tried first, but two digits and 25 bytes
  // make 27, so the record starts with 27.
  size_t n = body.size() + 1;
  while (std::to_string(n).size() + body.size() != n) n++;
  return std::to_string(n) + body;
}

// 3000 bytes leave 440 in the last block and get 72 zeros. The outer remainder keeps empty data
// and full blocks from getting a whole extra block.
std::string padded(const std::string& s) { return s + std::string((512 - s.size() % 512) % 512, '\0'); }

std::string tar_of(const std::vector<member_t>& v) {
  std::string out;
  for (const auto& m : v) out += header(m) + padded(m.data);
  return out + std::string(1024, '\0');
}

class ConfArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ctrlhub_archive_XXXXXX";
    // mkdtemp writes the chosen name into tmpl, which is why it is a writable array and not a
    // pointer to a literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    dest_ = dir_ + "/out";
    ASSERT_EQ(mkdir(dest_.c_str(), 0700), 0);
  }
  void TearDown() override { shell_run({"rm", "-rf", dir_}); }

  // n_zeros: zero bytes written after raw, in the same stream.
  std::string gz(const std::string& raw, bool b_cut = false, uint64_t n_zeros = 0) {
    // The same file for each call: a second call overwrites the first archive, even though the
    // caller still holds its path.
    const std::string path = dir_ + "/a.iot";
    gzFile fp = gzopen(path.c_str(), "wb");
    gzwrite(fp, raw.data(), static_cast<unsigned>(raw.size()));
    // The tail is written in pieces of 1 MiB, so n_zeros can be large without a buffer of that
    // size.
    const std::string zeros(1u << 20, '\0');
    for (; n_zeros > 0; n_zeros -= n_zeros > zeros.size() ? zeros.size() : n_zeros)
      gzwrite(fp, zeros.data(), static_cast<unsigned>(n_zeros > zeros.size() ? zeros.size() : n_zeros));
    gzclose(fp);
    if (b_cut) {
      struct stat st;
      stat(path.c_str(), &st);
      if (truncate(path.c_str(), st.st_size / 2) != 0) ADD_FAILURE() << "truncate";
    }
    return path;
  }
  bool exists(const std::string& rel) {
    // lstat does not follow links, so a symbolic link would be found even if its target is
    // missing.
    struct stat st;
    return lstat((dest_ + "/" + rel).c_str(), &st) == 0;
  }
  // A missing file reads as an empty text, so comparing with non-empty content also proves that
  // the file is there.
  std::string read(const std::string& rel) {
    std::ifstream in(dest_ + "/" + rel);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string dir_, dest_;
};

TEST_F(ConfArchive, WritesOnlyFoldersAndFilesUnderConf) {
  // 130 characters, too long for the name field, so the member's real name travels in the 'L'
  // record.
  const std::string long_name = "conf/" + std::string(120, 'l') + ".json";
  const std::string raw = tar_of({
      {"conf/", '5', "", ""},
      {"conf/device/device.json", '0', "{\"modelid\":29214}", ""},
      {"./conf/event/e.json", '\0', "[]", ""},
      {"deep/x.json", '0', "prefixed", "conf"},  // ustar prefix field
      {"conf/link", '2', "", ""},
      {"conf/hard", '1', "", ""},
      {"conf/fifo", '6', "", ""},
      {"cloud_conf_file.json", '0', "{}", ""},
      {"/conf/abs.json", '0', "x", ""},
      {"conf/../escape.json", '0', "x", ""},
      {"conf/./dot.json", '0', "x", ""},
      {"conf//empty.json", '0', "x", ""},
      {"././@LongLink", 'L', long_name + std::string(1, '\0'), ""},
      {"conf/cut", '0', "long", ""},
      {"pax", 'x', pax_record("path", "conf/../pax_escape"), ""},
      {"conf/innocent", '0', "pax", ""},
      {"conf/device/device.json", '0', "{\"modelid\":29214,\"again\":1}", ""},  // a later copy wins
  });
  conf_unpack_result_t res;
  ASSERT_EQ(conf_archive_unpack(gz(raw).c_str(), dest_.c_str(), &res), 0);
  EXPECT_EQ(read("conf/device/device.json"), "{\"modelid\":29214,\"again\":1}");
  EXPECT_EQ(read("conf/event/e.json"), "[]");
  EXPECT_EQ(read("conf/deep/x.json"), "prefixed");
  EXPECT_EQ(read(long_name), "long");
  // conf/cut and conf/innocent are the names in the headers themselves. The record in front of
  // each replaces its name, so neither may turn up.
  for (const char* p : {"conf/link", "conf/hard", "conf/fifo", "cloud_conf_file.json", "abs.json", "conf/abs.json",
                        "escape.json", "conf/dot.json", "conf/empty.json", "conf/cut", "pax_escape", "conf/innocent"})
    EXPECT_FALSE(exists(p)) << p;
  struct stat st;
  ASSERT_EQ(stat((dest_ + "/conf/device/device.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // device.json counts twice, as both copies are written; the others are e.json, x.json and the
  // long name. The folder is not counted.
  EXPECT_EQ(res.n_written, 5u);
  // Three members of other types, the file outside conf, the absolute path, the three paths with
  // "..", "." or an empty part, and the member renamed by the pax record. The 'L' and 'x' records
  // themselves are not counted.
  EXPECT_EQ(res.skipped.size(), 9u);
}

TEST_F(ConfArchive, RefusesWhatIsNoGzipTar) {
  const std::string good = tar_of({{"conf/a.json", '0', std::string(3000, 'a'), ""}});
  struct case_t {
    const char* what;
    std::string path;
  };
  std::vector<case_t> cases;
  {
    const std::string p = dir_ + "/plain.tar";
    std::ofstream(p) << good;
    cases.push_back({"plain tar, not gzip", p});
  }
  std::string cut = dir_ + "/cut.iot";
  // Moved away at once because the next call of gz writes a.iot again.
  rename(gz(good, true).c_str(), cut.c_str());
  cases.push_back({"cut gzip stream", cut});
  const std::string bad_sum = header({"conf/a.json", '0', "x", ""}, true) + padded("x") + std::string(1024, '\0');
  std::string copy_bad = dir_ + "/bad.iot";
  rename(gz(bad_sum).c_str(), copy_bad.c_str());
  cases.push_back({"header checksum wrong", copy_bad});
  // The replaced size contains zero bytes, which is why header copies a fixed 11 bytes and does
  // not treat it as a C string.
  const std::string bad_size =
      header({"conf/a.json", '0', "x", ""}, false, "\x80\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01") + padded("x");
  std::string copy_size = dir_ + "/size.iot";
  rename(gz(bad_size).c_str(), copy_size.c_str());
  cases.push_back({"size field not octal", copy_size});
  std::string no_end = dir_ + "/noend.iot";
  rename(gz(header({"conf/a.json", '0', "x", ""}) + padded("x")).c_str(), no_end.c_str());
  cases.push_back({"no end blocks", no_end});
  cases.push_back({"missing file", dir_ + "/none.iot"});
  for (const auto& c : cases) EXPECT_EQ(conf_archive_unpack(c.path.c_str(), dest_.c_str(), nullptr), -1) << c.what;
}

// The gzip trailer (CRC-32 and length, the last 8 bytes) is checked: a
// stream cut into it or with a wrong CRC is refused like a cut tar.
TEST_F(ConfArchive, ReadsTheGzipStreamToItsTrailer) {
  const std::string raw = tar_of({{"conf/", '5', "", ""}, {"conf/a.json", '0', "{}", ""}});
  struct case_t {
    const char* what;
    size_t n_cut;     // bytes cut off the end
    // Counted from the end, 8 is the first byte of the CRC and 1 the last byte of the length.
    int n_flip;       // a byte counted from the end made wrong, or 0
    int32_t n_want;
  };
  const case_t cases[] = {
      {"whole", 0, 0, 0},
      {"length cut", 4, 0, -1},
      {"trailer cut", 8, 0, -1},
      {"trailer and the end of the data cut", 10, 0, -1},
      {"CRC wrong", 0, 8, -1},
      {"length wrong", 0, 1, -1},
  };
  for (const auto& c : cases) {
    std::ifstream in(gz(raw), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    data.resize(data.size() - c.n_cut);
    // XOR with a value that is not zero changes the byte whatever it was, so the flip cannot miss.
    if (c.n_flip) data[data.size() - static_cast<size_t>(c.n_flip)] ^= 0x55;
    const std::string path = dir_ + "/t.iot";
    std::ofstream(path, std::ios::binary) << data;
    EXPECT_EQ(conf_archive_unpack(path.c_str(), dest_.c_str(), nullptr), c.n_want) << c.what;
  }
}

// Bytes inflated and headers read are bounded; beyond either the answer is
// -2, and a member that would pass the byte bound is not written at all.
TEST_F(ConfArchive, BoundsBytesAndMembers) {
  const uint64_t n_max = CONF_UNPACK_BYTES_MAX;
  std::vector<member_t> at_bound;
  for (uint32_t i = 0; i < CONF_UNPACK_MEMBERS_MAX; i++)
    at_bound.push_back({"conf/m" + std::to_string(i), '0', "", ""});
  std::vector<member_t> past_bound = at_bound;
  past_bound.push_back({"conf/one_more", '0', "", ""});
  // A member whose header asks for more than the bound; its data need not
  // follow, as nothing of it is read.
  char arr_huge[16];
  // The size equals the bound; together with the member already inflated before it, the archive
  // passes the bound.
  snprintf(arr_huge, sizeof arr_huge, "%011llo", static_cast<unsigned long long>(n_max));
  const std::string huge = header({"conf/huge", '0', "", ""}, false, arr_huge) + std::string(512, '\0');
  struct case_t {
    const char* what;
    std::string raw;
    // These rows have a complete tar in front of the zeros, so the bound also has to count what
    // follows the end blocks.
    uint64_t n_zeros;
    int32_t n_want;
    const char* p_absent;
  };
  const case_t cases[] = {
      {"as many members as allowed", tar_of(at_bound), 0, 0, nullptr},
      {"one member more", tar_of(past_bound), 0, -2, "conf/one_more"},
      {"a member larger than the bound", tar_of({{"conf/a", '0', "a", ""}}).substr(0, 1024) + huge, 0, -2,
       "conf/huge"},
      {"zeros past the end blocks", tar_of({{"conf/a", '0', "a", ""}}), n_max, -2, nullptr},
  };
  for (const auto& c : cases) {
    // All rows unpack into the same dest_; a file left by an earlier row would spoil the check for
    // an absent one.
    shell_run({"rm", "-rf", dest_ + "/conf"});
    conf_unpack_result_t res;
    EXPECT_EQ(conf_archive_unpack(gz(c.raw, false, c.n_zeros).c_str(), dest_.c_str(), &res), c.n_want) << c.what;
    if (c.p_absent) {
      EXPECT_FALSE(exists(c.p_absent)) << c.what;
    }
  }
}

// Start-up: a "conf_bak" of this model comes back when "conf" is missing;
// otherwise nothing moves.
TEST(ConfLiveRestore, PutsBackAWholeConfBakOnlyWhenConfIsMissing) {
  struct case_t {
    const char* what;
    bool b_conf;
    const char* p_bak_device;  // "conf_bak/device/device.json", or none
    bool b_want;
  };
  const case_t cases[] = {
      {"cut between the renames", false, "{\"modelid\":29214}", true},
      {"conf_bak of another model", false, "{\"modelid\":29202}", false},
      {"conf_bak without device.json", false, nullptr, false},
      {"conf present", true, "{\"modelid\":29214}", false},
  };
  for (const auto& c : cases) {
    // A new root for each row. The folder conf_bak/device exists in all of them, so the row
    // without device.json tests the missing file, not a missing folder.
    boardtest::Temp_board_root root("confrestore", {"/userdata/iot/conf_bak/device"});
    if (c.b_conf) {
      std::filesystem::create_directories(root.disk("/userdata/iot/conf/device"));
      // This text differs from what conf_bak holds, so reading it back shows that a present conf
      // was left alone.
      root.put("/userdata/iot/conf/device/device.json", "live");
    }
    if (c.p_bak_device) root.put("/userdata/iot/conf_bak/device/device.json", c.p_bak_device);
    EXPECT_EQ(conf_live_restore(), c.b_want) << c.what;
    // conf_bak is gone exactly when it was restored: it is moved, not copied.
    EXPECT_EQ(root.exists("/userdata/iot/conf_bak"), !c.b_want) << c.what;
    if (c.b_want || c.b_conf) {
      EXPECT_EQ(root.get("/userdata/iot/conf/device/device.json"), c.b_want ? c.p_bak_device : "live") << c.what;
    }
  }
}

}  // namespace
