#include "support/sim_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "board_root.h"
#include "unix/unix_socket.h"

namespace simtest {

using namespace std::chrono_literals;

json_t& json_t::operator=(json_t&& o) noexcept {
  if (this != &o) {
    cJSON_Delete(p);
    p = o.p;
    o.p = nullptr;
  }
  return *this;
}

bool json_t::ok() const {
  cJSON* v = get("ok");
  return v && cJSON_IsTrue(v);
}

std::string json_t::text() const {
  if (!p) return "no answer";
  char* t = cJSON_PrintUnformatted(p);
  std::string s = t ? t : "";
  cJSON_free(t);
  return s;
}

std::string hex(const std::vector<uint8_t>& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

int num(cJSON* o, const char* k) {
  cJSON* v = cJSON_GetObjectItem(o, k);
  return cJSON_IsNumber(v) ? v->valueint : -1;
}

std::string str(cJSON* o, const char* k) {
  cJSON* v = cJSON_GetObjectItem(o, k);
  return cJSON_IsString(v) ? v->valuestring : "";
}

void Sim::make_root() {
  char tmpl[] = "/tmp/lnkXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  root = tmpl;
  chmod(root.c_str(), 0777);
  mkdir((root + "/tmp").c_str(), 0777);
  chmod((root + "/tmp").c_str(), 01777);
  setenv("CTRLHUB_BOARD_ROOT", root.c_str(), 1);
  board_root_reload();
}

namespace {

// A copy of a folder that every user may read: another user may not be able
// to enter the folders around the clone or the build.
std::string readable_copy(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  if (ec) return from;
  fs::permissions(to, fs::perms(0755), ec);
  for (auto it = fs::recursive_directory_iterator(to, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    fs::permissions(it->path(), fs::perms(it->is_directory() ? 0755 : 0644), ec);
  }
  return to;
}

}  // namespace

void Sim::start(int as_uid, bool with_proto) {
  std::string script = std::string(CTRLHUB_SOURCE_DIR) + "/tools/sdk_sim/sdk_sim.py";
  std::string proto = std::string(CTRLHUB_BINARY_DIR) + "/proto-py";
  if (as_uid >= 0) {
    script = readable_copy(std::string(CTRLHUB_SOURCE_DIR) + "/tools/sdk_sim", root + "/sim") + "/sdk_sim.py";
    if (with_proto) proto = readable_copy(proto, root + "/proto-py");
  }
  const std::string log = root + "/sim.log";
  pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    if (as_uid >= 0) {
      if (setgid(static_cast<gid_t>(as_uid)) != 0 || setuid(static_cast<uid_t>(as_uid)) != 0) _exit(97);
    }
    if (with_proto)
      execl("/usr/bin/python3", "python3", script.c_str(), "--root", root.c_str(), "--proto-py", proto.c_str(),
            nullptr);
    else
      execl("/usr/bin/python3", "python3", script.c_str(), "--root", root.c_str(), nullptr);
    _exit(98);
  }
  for (int i = 0; i < 200; ++i) {
    json_t st = ctl("{\"cmd\":\"status\"}");
    if (st.ok()) {
      if (with_proto) {
        cJSON* p = st.get("proto");
        ASSERT_TRUE(p && cJSON_IsTrue(p)) << "simulator has no message classes from " << proto;
      }
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
  FAIL() << "simulator did not come up; see " << log;
}

void Sim::stop() {
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
}

void Sim::remove_root() {
  stop();
  if (!root.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    root.clear();
  }
}

json_t Sim::ctl(const std::string& line) const {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return json_t();
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof(a.sun_path), "%s/tmp/sdk_sim.ctl", root.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return json_t();
  }
  std::string out = line + "\n";
  if (send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
    close(fd);
    return json_t();
  }
  std::string in;
  char c;
  while (recv(fd, &c, 1, 0) == 1 && c != '\n') in += c;
  close(fd);
  return json_t(cJSON_Parse(in.c_str()));
}

void Sim::must(const std::string& line) const {
  json_t r = ctl(line);
  ASSERT_TRUE(r.ok()) << line << " -> " << r.text();
}

json_t Sim::entries(uint32_t code, int count, int timeout_ms, bool decode) const {
  std::string req = count > 0 ? "{\"cmd\":\"wait_log\",\"count\":" + std::to_string(count) +
                                    ",\"timeout_ms\":" + std::to_string(timeout_ms)
                              : std::string("{\"cmd\":\"log\"");
  if (code) req += ",\"code\":" + std::to_string(code);
  if (decode) req += ",\"decode\":true";
  req += "}";
  return ctl(req);
}

int Sim::settled_conns(int want) const {
  int n = open_conns();
  for (int i = 0; i < 400 && n != want; ++i) {
    std::this_thread::sleep_for(50ms);
    n = open_conns();
  }
  return n;
}

int Sim::open_conns() const {
  json_t st = ctl("{\"cmd\":\"status\"}");
  int n = 0;
  cJSON* c;
  cJSON_ArrayForEach(c, st.get("conns")) if (cJSON_IsTrue(cJSON_GetObjectItem(c, "open")))++ n;
  return n;
}

void Sim::start_with_link() {
  make_root();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  start(-1, true);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  auto f = std::async(std::launch::async, [] { return sdk_transfer_init(); });
  ASSERT_EQ(f.wait_for(std::chrono::seconds(15)), std::future_status::ready);
  ASSERT_EQ(f.get(), 0);
  ASSERT_EQ(settled_conns(5), 5);
}

bool claim_link() {
  static std::atomic<bool> used{false};
  return !used.exchange(true);
}

}  // namespace simtest
