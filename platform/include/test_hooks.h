// Test hooks of the service: live only with CTRLHUB_TEST_HOOKS=1 in the
// environment and a board root other than "/", so the board never runs them.
#pragma once
#include <cstddef>
#include <string>

bool test_hooks_enabled();

// Listens on a seqpacket socket at the board path of abs_path and hands each
// client to serve(fd) on a thread of its own (serve closes fd). Never returns
// unless the socket cannot be set up.
void test_hook_listen(const char* abs_path, void (*serve)(int));

// Answers each message on fd (at most n_max bytes, one text request) with
// answer(request) until the peer closes; then closes fd.
void test_hook_serve_text(int n_fd, size_t n_max, std::string (*answer)(const std::string&));

// A limit the tests may lower: the positive decimal value of the
// environment variable p_name while test hooks are on, else n_default.
long test_hook_bound(const char* p_name, long n_default);
