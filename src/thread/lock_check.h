// assert_held(m): a check, in debug builds (and the sanitizer builds, which
// define CTRLHUB_LOCK_CHECKS), that the calling thread holds m, for the
// functions whose contract is "caller holds X". It reads the owner that
// glibc records in every pthread mutex, so it works on the std::mutex and
// std::recursive_mutex members as they are; in release builds, or without
// glibc, it compiles to nothing.
#pragma once
#include <mutex>

#if !defined(CTRLHUB_LOCK_CHECKS) && !defined(NDEBUG)
#define CTRLHUB_LOCK_CHECKS 1
#endif

#if defined(CTRLHUB_LOCK_CHECKS) && CTRLHUB_LOCK_CHECKS && defined(__GLIBC__)
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace lock_check {
template <class Mutex>
inline bool held_by_caller(Mutex& m) {
  return m.native_handle()->__data.__owner == static_cast<int>(gettid());
}
[[noreturn]] inline void fail(const char* p_what, const char* p_file, int n_line) {
  std::fprintf(stderr, "%s:%d: %s is not held by this thread\n", p_file, n_line, p_what);
  std::abort();
}
}  // namespace lock_check

#define assert_held(m) \
  ((lock_check::held_by_caller(m)) ? static_cast<void>(0) : lock_check::fail(#m, __FILE__, __LINE__))
#else
// Unevaluated, so the mutex named only here still counts as used.
#define assert_held(m) static_cast<void>(sizeof(m))
#endif
