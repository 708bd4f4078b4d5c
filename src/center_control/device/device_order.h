// Asynchronous request queue: the runner's parts that tests drive directly,
// and the test-only PUT route that exercises the queue end to end.
#pragma once
#include <cstdint>
#include <string>

#include "handler_common.h"

#define DEVICE_ORDER_REPORT_CODE 0x6f000u
// Report code of a queued request whose handler threw instead of returning.
#define DEVICE_ORDER_ERR_HANDLER (-1000)
// A request refused because the queue is full (nothing queued).
#define DEVICE_ORDER_ERR_FULL RESULT_FULL
// Bounds of the queue: requests waiting or running, and the bytes of their
// stored bodies.
#define DEVICE_ORDER_QUEUE_MAX 64
#define DEVICE_ORDER_QUEUE_BYTES_MAX (4 * 1024 * 1024)

// Runs queued requests, oldest first, until the queue is empty; each is
// reported and then removed with its id. Returns how many ran. The runner
// loop calls this; tests call it directly instead of starting the loop.
int32_t device_order_run_pending();

// Seams for tests: what runs a queued request (default do_put_order) and
// where its report goes (default web_socket_send). Null restores a default.
typedef int (*device_order_run_fn)(const std::string& str_url, const std::string& str_body);
typedef int32_t (*device_order_report_fn)(const void* p_data, uint32_t n_len, uint32_t n_code);
void device_order_set_hooks(device_order_run_fn p_run, device_order_report_fn p_report);

// Test-only PUT route "/quelm/v1/test/async-order", live only while the
// environment has CTRLHUB_TEST_HOOKS=1 (otherwise answered as an unknown
// path). Body: [{"isAsync": 0|1, "result": n, "throw": 1, "sleepMs": n,
// "pad": n}, ...].
// Queued like the port routes; run synchronously, each element sleeps
// "sleepMs" (at most 5000) and gives "result" (default 0); an element with
// "throw" 1 throws when the first element's "isAsync" is 0 (the form the
// queue runs); "pad": n adds a text of n characters to the element's reply.
// Each run logs "test order source:<request source>". Reply: the
// port PUT reply with one {"code"[, "orderId"]} per element.
#define DEVICE_ORDER_TEST_URI "/quelm/v1/test/async-order"
// Its code, resolved only while test hooks are on (cloud and peer requests).
#define DEVICE_ORDER_TEST_TAG 0x7e000u
int device_order_test_put(const std::string& str_body, std::string& str_reply);
