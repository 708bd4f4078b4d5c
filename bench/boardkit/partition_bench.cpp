// hal_partition_update of a 256 MiB image beside cp of the same bytes, and
// juOemMd5 beside md5sum, one run each, under a private board root.
//   partition_bench [MiB]
#include <openssl/evp.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fake_nodes.h"
#include "hal_log.h"
#include "hal_partitionupdate.h"

// Builds an image in memory, writes it into a temporary board tree, then times the two library
// calls in process and the two system tools as child processes. The library calls take board
// paths, while the children get full paths under the root. The exit status depends on the library
// results, not on the timings.
extern char** environ;

namespace {

double seconds_of(const std::function<void()>& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs a program to its end with standard output discarded, so a timing around it includes process
// start and exit. The path must be complete because posix_spawn does not search PATH. Returns -1
// if the spawn fails or the child does not exit normally.
int run(std::vector<std::string> argv) {
  std::vector<char*> a;
  for (auto& s : argv) a.push_back(s.data());
  a.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawn(&pid, a[0], &fa, nullptr, a.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  char tmpl[] = "/tmp/bkbench_XXXXXX";
  const char* root = mkdtemp(tmpl);
  if (!root) return 1;
  setenv("CTRLHUB_BOARD_ROOT", root, 1);
  bkfake::Fakes::get().reset(root);
  log_set_quiet(true);

  // Payload and its header.
  std::string payload(mib << 20, '\0');
  std::mt19937_64 rng(42);
  // The fixed seed gives the same bytes on every run, and a whole number of MiB divides by 8, so
  // no tail is left unfilled.
  for (size_t i = 0; i + 8 <= payload.size(); i += 8) {
    uint64_t v = rng();
    memcpy(&payload[i], &v, 8);
  }
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(payload.data(), payload.size(), d, &n, EVP_md5(), nullptr);
  char hex[33];
  // Each call writes two digits and a terminator that the next call overwrites; the last
  // terminator lands in hex[32].
  for (int i = 0; i < 16; i++) snprintf(hex + 2 * i, 3, "%02x", d[i]);
  std::string json = std::string("{\"md5\":\"") + hex + "\"}";
  uint32_t jl = static_cast<uint32_t>(json.size());
  // The header is a 4-byte tag, the JSON length in host byte order and the JSON: 4 + 4 + 42 = 50
  // bytes.
  std::string header = "Trel" + std::string(reinterpret_cast<char*>(&jl), 4) + json;
  bkfake::put_board_file("/img/update.img", header + payload);
  bkfake::put_board_file("/img/payload.bin", payload);
  bkfake::put_board_file("/proc/cmdline", "androidboot.slot_suffix=_a\n");
  bkfake::put_board_file("/dev/block/by-name/boot_b", std::string(payload.size() + 16384, '\0'));
  // The payload is dropped before timing, so its size is worked out again from mib below.
  payload.clear();
  payload.shrink_to_fit();

  std::string r = root;
  // The total must fit in 32 bits, which keeps the argument below 4096; 256 MiB gives 268435456 +
  // 50 = 268435506.
  uint32_t len = static_cast<uint32_t>(header.size() + (mib << 20));
  int result = 0;
  double update = seconds_of([&] { result = hal_partition_update("/img/update.img", "boot", 0, len); });
  double cp = seconds_of([&] {
    run({"/bin/cp", r + "/img/payload.bin", r + "/dev/block/by-name/boot_b"});
  });
  uint32_t hdr = 0;
  int check = 0;
  double md5 = seconds_of([&] { check = juOemMd5("/img/update.img", 0, len, &hdr); });
  double md5sum = seconds_of([&] { run({"/usr/bin/md5sum", r + "/img/payload.bin"}); });

  printf("image %zu MiB (result %d, check %d)\n", mib, result, check);
  printf("hal_partition_update %.3f s   cp %.3f s   ratio %.2f\n", update, cp, update / cp);
  printf("juOemMd5             %.3f s   md5sum %.3f s   ratio %.2f\n", md5, md5sum, md5 / md5sum);
  std::filesystem::remove_all(root);
  return result == 1 && check == 1 ? 0 : 1;
}
