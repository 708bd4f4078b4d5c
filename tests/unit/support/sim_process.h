// The simulated device-control process as a subprocess of a unit test, on a
// private short board root, driven through its control socket.
#pragma once
#include <cjson/cJSON.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace simtest {

// Owns a parsed control answer.
struct json_t {
  cJSON* p = nullptr;
  explicit json_t(cJSON* q = nullptr) : p(q) {}
  json_t(json_t&& o) noexcept : p(o.p) { o.p = nullptr; }
  json_t& operator=(json_t&& o) noexcept;
  json_t(const json_t&) = delete;
  json_t& operator=(const json_t&) = delete;
  ~json_t() { cJSON_Delete(p); }
  cJSON* get(const char* k) const { return p ? cJSON_GetObjectItemCaseSensitive(p, k) : nullptr; }
  bool ok() const;
  std::string text() const;
};

std::string hex(const std::vector<uint8_t>& b);
int num(cJSON* o, const char* k);
std::string str(cJSON* o, const char* k);

class Sim {
 public:
  std::string root;
  pid_t pid = -1;

  ~Sim() { stop(); }

  // A fresh board root under /tmp (short enough for a socket path), set as
  // the process's board root.
  void make_root();
  // Starts the simulator on the root; as_uid >= 0 runs it under that user,
  // with_proto gives it the generated message classes of the build.
  void start(int as_uid = -1, bool with_proto = false);
  void stop();
  // Stops the simulator and removes the board root.
  void remove_root();

  // make_root, start with the message classes, and the service's SDK link
  // up on all five channels (fatal test failures otherwise).
  void start_with_link();

  json_t ctl(const std::string& line) const;
  // Fails the test unless the simulator answers ok.
  void must(const std::string& line) const;
  // Entries of the frame log, filtered by code when code != 0; with count > 0
  // waits until that many match.
  json_t entries(uint32_t code = 0, int count = 0, int timeout_ms = 10000, bool decode = false) const;
  // Open connections once the simulator has taken them all (it accepts on a
  // thread of its own); gives up after about twenty seconds.
  int settled_conns(int want) const;
  int open_conns() const;
};

// The SDK link's state is process-wide: only the first test of a process
// may start it. True for that caller, false (the test should skip) after.
bool claim_link();

}  // namespace simtest
