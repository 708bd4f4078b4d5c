#include "test_hooks.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "board_root.h"

bool test_hooks_enabled() {
  const char* p_env = std::getenv("CTRLHUB_TEST_HOOKS");
  return p_env != nullptr && std::strcmp(p_env, "1") == 0 && !board_is_real();
}

void test_hook_listen(const char* abs_path, void (*serve)(int)) {
  sockaddr_un addr;
  if (board_unix_addr(abs_path, &addr) != 0) return;
  const int n_fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (n_fd < 0) return;
  unlink(addr.sun_path);
  if (bind(n_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(n_fd, 8) != 0) {
    close(n_fd);
    return;
  }
  for (;;) {
    const int n_cli = accept4(n_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (n_cli < 0) continue;
    std::thread(serve, n_cli).detach();
  }
}

void test_hook_serve_text(int n_fd, size_t n_max, std::string (*answer)(const std::string&)) {
  std::vector<char> arr_msg(n_max);
  for (;;) {
    const ssize_t n = recv(n_fd, arr_msg.data(), n_max, 0);
    if (n <= 0) break;
    const std::string str_reply = answer(std::string(arr_msg.data(), static_cast<size_t>(n)));
    send(n_fd, str_reply.data(), str_reply.size(), MSG_NOSIGNAL);
  }
  close(n_fd);
}

long test_hook_bound(const char* p_name, long n_default) {
  if (!test_hooks_enabled() || p_name == nullptr) return n_default;
  const char* p_env = std::getenv(p_name);
  if (p_env == nullptr || *p_env == '\0') return n_default;
  char* p_end = nullptr;
  const long n = std::strtol(p_env, &p_end, 10);
  return (*p_end == '\0' && n > 0) ? n : n_default;
}
