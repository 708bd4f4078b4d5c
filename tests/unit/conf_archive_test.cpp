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

namespace {

struct member_t {
  std::string name;
  char type;
  std::string data;
  std::string prefix;
};

std::string header(const member_t& m, bool b_bad_sum = false, const char* p_size = nullptr) {
  std::string h(512, '\0');
  memcpy(&h[0], m.name.data(), m.name.size() < 100 ? m.name.size() : 100);
  memcpy(&h[100], "0000644", 7);
  memcpy(&h[108], "0000000", 7);
  memcpy(&h[116], "0000000", 7);
  char arr[16];
  snprintf(arr, sizeof arr, "%011o", static_cast<unsigned>(m.data.size()));
  memcpy(&h[124], p_size ? p_size : arr, 11);
  memcpy(&h[136], "00000000000", 11);
  h[156] = m.type;
  memcpy(&h[257], "ustar", 6);
  memcpy(&h[263], "00", 2);
  memcpy(&h[345], m.prefix.data(), m.prefix.size());
  memset(&h[148], ' ', 8);
  unsigned n_sum = 0;
  for (unsigned char c : h) n_sum += c;
  snprintf(arr, sizeof arr, "%06o", n_sum + (b_bad_sum ? 1 : 0));
  memcpy(&h[148], arr, 7);
  return h;
}

// One pax extended-header record: "<length> key=value\n", the length
// counting itself.
std::string pax_record(const std::string& key, const std::string& value) {
  const std::string body = " " + key + "=" + value + "\n";
  size_t n = body.size() + 1;
  while (std::to_string(n).size() + body.size() != n) n++;
  return std::to_string(n) + body;
}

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
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    dest_ = dir_ + "/out";
    ASSERT_EQ(mkdir(dest_.c_str(), 0700), 0);
  }
  void TearDown() override { shell_run({"rm", "-rf", dir_}); }

  std::string gz(const std::string& raw, bool b_cut = false) {
    const std::string path = dir_ + "/a.iot";
    gzFile fp = gzopen(path.c_str(), "wb");
    gzwrite(fp, raw.data(), static_cast<unsigned>(raw.size()));
    gzclose(fp);
    if (b_cut) {
      struct stat st;
      stat(path.c_str(), &st);
      if (truncate(path.c_str(), st.st_size / 2) != 0) ADD_FAILURE() << "truncate";
    }
    return path;
  }
  bool exists(const std::string& rel) {
    struct stat st;
    return lstat((dest_ + "/" + rel).c_str(), &st) == 0;
  }
  std::string read(const std::string& rel) {
    std::ifstream in(dest_ + "/" + rel);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string dir_, dest_;
};

TEST_F(ConfArchive, WritesOnlyFoldersAndFilesUnderConf) {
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
  for (const char* p : {"conf/link", "conf/hard", "conf/fifo", "cloud_conf_file.json", "abs.json", "conf/abs.json",
                        "escape.json", "conf/dot.json", "conf/empty.json", "conf/cut", "pax_escape", "conf/innocent"})
    EXPECT_FALSE(exists(p)) << p;
  struct stat st;
  ASSERT_EQ(stat((dest_ + "/conf/device/device.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(res.n_written, 5u);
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
  rename(gz(good, true).c_str(), cut.c_str());
  cases.push_back({"cut gzip stream", cut});
  const std::string bad_sum = header({"conf/a.json", '0', "x", ""}, true) + padded("x") + std::string(1024, '\0');
  std::string copy_bad = dir_ + "/bad.iot";
  rename(gz(bad_sum).c_str(), copy_bad.c_str());
  cases.push_back({"header checksum wrong", copy_bad});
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

}  // namespace
