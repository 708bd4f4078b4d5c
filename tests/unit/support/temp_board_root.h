// A private board root for one test: a fresh folder under /tmp made the
// board root (CTRLHUB_BOARD_ROOT) for its lifetime, with the system folders
// the test needs, and file helpers that take system paths.
#pragma once
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "board_root.h"

namespace boardtest {

class Temp_board_root {
 public:
  // p_name names the folder ("/tmp/<p_name>_XXXXXX"); dirs are system paths.
  Temp_board_root(const char* p_name, std::initializer_list<const char*> dirs) {
    std::string tmpl = std::string("/tmp/") + p_name + "_XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    root_ = mkdtemp(buf.data());
    const char* old = getenv("CTRLHUB_BOARD_ROOT");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("CTRLHUB_BOARD_ROOT", root_.c_str(), 1);
    board_root_reload();
    for (const char* p_dir : dirs) std::filesystem::create_directories(root_ + p_dir);
  }
  ~Temp_board_root() {
    if (had_)
      setenv("CTRLHUB_BOARD_ROOT", old_.c_str(), 1);
    else
      unsetenv("CTRLHUB_BOARD_ROOT");
    board_root_reload();
    std::filesystem::remove_all(root_);
  }
  Temp_board_root(const Temp_board_root&) = delete;
  Temp_board_root& operator=(const Temp_board_root&) = delete;

  // The on-disk path of a system path.
  std::string disk(const std::string& sys) const { return root_ + sys; }
  void put(const std::string& sys, const std::string& text) const { std::ofstream(disk(sys)) << text; }
  bool exists(const std::string& sys) const { return std::filesystem::exists(disk(sys)); }
  std::string get(const std::string& sys) const {
    std::ifstream in(disk(sys));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  mode_t mode(const std::string& sys) const {
    struct stat st;
    return stat(disk(sys).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }
  // The names in a folder, sorted.
  std::vector<std::string> folder(const std::string& sys) const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(disk(sys)))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
  std::string old_;
  bool had_ = false;
};

}  // namespace boardtest
