// File helpers: copies that never leave a half-written target, folders, and
// offset reads and writes.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mio_file.h"
#include "shell_run.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
  closedir(d);
  return out;
}

class MioFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ctrlhub_file_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { shell_run({"rm", "-rf", dir_}); }
  std::string dir_;
};

TEST_F(MioFile, CopyReplacesTargetAndKeepsSourceMode) {
  std::string src = dir_ + "/device.json", dst = dir_ + "/device.json.bak";
  std::ofstream(src) << "{\"new\":1}";
  std::ofstream(dst) << "old content that is longer than the new one";
  chmod(src.c_str(), 0640);
  ASSERT_EQ(mio_copyfile(src.c_str(), dst.c_str()), 0);
  EXPECT_EQ(read_file(dst), "{\"new\":1}");
  struct stat st;
  ASSERT_EQ(stat(dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(dir_).size(), 2u);  // no temporary file left behind

  // A fresh target is created as well.
  std::string fresh = dir_ + "/fresh.json";
  ASSERT_EQ(mio_copyfile(src.c_str(), fresh.c_str()), 0);
  EXPECT_EQ(read_file(fresh), "{\"new\":1}");
}

TEST_F(MioFile, FailedCopyLeavesTargetUnchanged) {
  std::string dst = dir_ + "/target.json";
  mkdir((dir_ + "/folder").c_str(), 0755);
  struct {
    const char* name;
    std::string src;
    std::string dst;
  } cases[] = {
      {"missing source", dir_ + "/missing.json", dst},
      {"source is a folder", dir_ + "/folder", dst},
      {"null source", "", dst},
      {"target folder missing", dst, dir_ + "/none/target.json"},
      {"target is a folder", dst, dir_ + "/folder"},
  };
  for (const auto& c : cases) {
    std::ofstream(dst) << "kept";
    const char* src = c.src.empty() ? nullptr : c.src.c_str();
    EXPECT_EQ(mio_copyfile(src, c.dst.c_str()), -1) << c.name;
    EXPECT_EQ(read_file(dst), "kept") << c.name;
    EXPECT_EQ(entries(dir_).size(), 2u) << c.name;  // target and folder only
    EXPECT_TRUE(entries(dir_ + "/folder").empty()) << c.name;
  }
  EXPECT_EQ(mio_copyfile(dst.c_str(), nullptr), -1);
}

TEST_F(MioFile, FoldersAndExistence) {
  std::string deep = dir_ + "/userdata/iot/conf/interface";
  EXPECT_FALSE(mio_directoryexist(deep.c_str()));
  EXPECT_EQ(mio_createdirectory(deep.c_str()), 0);
  EXPECT_EQ(mio_createdirectory((deep + "/").c_str()), 0);  // exists already
  EXPECT_TRUE(mio_directoryexist(deep.c_str()));
  EXPECT_FALSE(mio_fileexist(deep.c_str()));

  std::string f = deep + "/ir_file.json";
  std::ofstream(f) << "12345";
  EXPECT_TRUE(mio_fileexist(f.c_str()));
  EXPECT_FALSE(mio_directoryexist(f.c_str()));
  EXPECT_EQ(mio_getfilesize(f.c_str()), 5);
  EXPECT_EQ(mio_createdirectory((f + "/sub").c_str()), -1);  // a file stands in the way

  EXPECT_EQ(mio_deletefile(f.c_str()), 0);
  EXPECT_FALSE(mio_fileexist(f.c_str()));
  EXPECT_EQ(mio_deletefile(f.c_str()), 0);  // already gone
  EXPECT_EQ(mio_getfilesize(f.c_str()), -1);
  EXPECT_EQ(mio_deletefile(nullptr), -1);
  EXPECT_FALSE(mio_fileexist(nullptr));
  EXPECT_FALSE(mio_directoryexist(nullptr));
  EXPECT_EQ(mio_createdirectory(nullptr), -1);
}

TEST_F(MioFile, ReadAndWriteAtOffsets) {
  std::string f = dir_ + "/edid_1_2.bin";
  FILE* w = mio_openwritefile(f.c_str());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(mio_writestructtosd(w, 0, "abcdef", 6), 6);
  EXPECT_EQ(mio_writestructtosd(w, 2, "XY", 2), 2);
  EXPECT_EQ(mio_closefile(w), 0);
  EXPECT_EQ(read_file(f), "abXYef");

  FILE* r = mio_openreadfile(f.c_str());
  ASSERT_NE(r, nullptr);
  char buf[16] = {};
  EXPECT_EQ(mio_readcharfromsd(r, 4, buf, sizeof buf), 2);
  EXPECT_EQ(std::string(buf, 2), "ef");
  EXPECT_EQ(mio_readcharfromsd(r, 0, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "abX");
  EXPECT_EQ(mio_readcharfromsd(r, 6, buf, sizeof buf), 0);  // at the end
  EXPECT_EQ(mio_readcharfromsd(r, -1, buf, 1), -1);
  EXPECT_EQ(mio_closefile(r), 0);

  EXPECT_EQ(mio_openreadfile((dir_ + "/missing").c_str()), nullptr);
  EXPECT_EQ(mio_openwritefile((dir_ + "/none/x").c_str()), nullptr);
  EXPECT_EQ(mio_openreadfile(nullptr), nullptr);
  EXPECT_EQ(mio_readcharfromsd(nullptr, 0, buf, 1), -1);
  EXPECT_EQ(mio_writestructtosd(nullptr, 0, "a", 1), -1);
  EXPECT_EQ(mio_closefile(nullptr), 0);
}

}  // namespace
