// Leaks one block on purpose: the leak check of the sanitizer run must
// report it and fail the process (tests/leak/check_canary.cmake).
#include <cstdio>
#include <cstdlib>

namespace {
void* volatile g_p_block = nullptr;

__attribute__((noinline)) void leak_by_design() {
  g_p_block = std::malloc(4242);
  g_p_block = nullptr;  // the only pointer to it is gone
}
}  // namespace

int main() {
  leak_by_design();
  std::puts("canary: one block of 4242 bytes lost");
  return 0;
}
