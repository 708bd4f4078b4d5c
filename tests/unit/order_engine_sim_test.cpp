// Order-device engine over the real SDK link: the send and match loops run,
// commands go to the simulated device-control process, and the devices'
// answers come back as it reports them (networked devices through the
// order-data report, serial ones through the serial-data report).
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kpx_central_ctrl.pb.h"
#include "order/order.h"
#include "support/engine_sim.h"
#include "support/order_test_support.h"
#include "support/sim_process.h"
#include "unix/unix_socket.h"

namespace {

using namespace std::chrono_literals;
using simtest::hex_of;
using simtest::net_request_hex;
using simtest::num;
using simtest::str;
using simtest::uart_request_hex;

constexpr uint32_t LOOP_MODEL = 0x7E58;
constexpr uint32_t CMD_ECHO = 1;

// ---- loopback driver: answered when the device sends back the command's
// bytes, or "ack:" and the bytes ----

int32_t loop_get(send_pack_data_t* p, cJSON* params) {
  p->str_data_buf.clear();
  p->n_pack_len = 0;
  if (!cJSON_IsArray(params) || cJSON_GetArraySize(params) == 0) return ORDER_ERR_NOT_ARRAY;
  if (p->n_cmd_id != CMD_ECHO) {
    p->e_result = PACK_MATCH_ERROR;  // not in the command table
    return 0;
  }
  cJSON* v = cJSON_GetObjectItem(cJSON_GetArrayItem(params, 0), "val");
  p->str_data_buf = cJSON_IsString(v) ? v->valuestring : "";
  p->n_pack_len = static_cast<uint32_t>(p->str_data_buf.size());
  return 0;
}

int32_t loop_unpack(send_pack_iter_t s, recv_pack_iter_t r) {
  if (r->str_data_buf != s->str_data_buf && r->str_data_buf != "ack:" + s->str_data_buf) return 0;
  cJSON* list = cJSON_CreateArray();
  cJSON* item = cJSON_CreateObject();
  cJSON_AddNumberToObject(item, "valType", 5);
  cJSON_AddStringToObject(item, "val", r->str_data_buf.c_str());
  cJSON_AddItemToArray(list, item);
  s->p_result_data = list;
  s->e_result = PACK_MATCH_SUCCEES;
  return 0;
}

const match_pack_process_t g_loop_row = {LOOP_MODEL, pack_send_data_common, loop_get, nullptr, loop_unpack,
                                         nullptr,    nullptr};

// ---- result reports ----

struct report_t {
  int order_id, code, cmd_result;
  std::string device;
};
std::mutex g_rep_lock;
std::condition_variable g_rep_cv;
std::vector<report_t> g_reports;

void record_report(const std::string& s, uint32_t code) {
  cJSON* j = cJSON_Parse(s.c_str());
  report_t r{-1, -1, -1, ""};
  if (j) {
    r.order_id = num(j, "orderId");
    r.code = num(j, "code");
    r.cmd_result = num(j, "cmdResult");
    r.device = str(j, "deviceId");
    cJSON_Delete(j);
  }
  if (code != ORDER_REPORT_CMD_RESULT) r.code = -12345;
  std::lock_guard<std::mutex> g(g_rep_lock);
  g_reports.push_back(r);
  g_rep_cv.notify_all();
}

// The report of an order id, once it has come.
bool wait_report(int order_id, report_t* out, std::chrono::milliseconds limit = 15s) {
  std::unique_lock<std::mutex> g(g_rep_lock);
  return g_rep_cv.wait_for(g, limit, [&] {
    for (const report_t& r : g_reports)
      if (r.order_id == order_id) {
        *out = r;
        return true;
      }
    return false;
  });
}

// ---- devices and commands ----

device_bind_data_t device(const std::string& vi, int32_t id, order_pack_type_e type = PACK_NET_TCP,
                          bool online = true) {
  return ordertest::device(vi, id, LOOP_MODEL, type, online);
}

using ordertest::command;
using ordertest::params;

int32_t send_async(const std::string& vi, const std::string& val, uint32_t order_id, uint32_t timeout = 10000) {
  send_pack_data_t p = command(vi, CMD_ECHO, false, timeout, order_id);
  cJSON* a = params(val);
  int32_t r = order_send_data(&p, a);
  cJSON_Delete(a);
  return r;
}

struct sync_result_t {
  int32_t n_ret;
  pack_match_result_type_e e_result;
  std::string result;  // the parsed result list as text
};
sync_result_t send_sync(const std::string& vi, const std::string& val, uint32_t timeout) {
  send_pack_data_t p = command(vi, CMD_ECHO, true, timeout);
  cJSON* a = params(val);
  sync_result_t r{order_send_data(&p, a), p.e_result, ""};
  cJSON_Delete(a);
  r.result = simtest::take_result_text(&p);
  return r;
}

bool channel_free(const std::string& vi) {
  std::lock_guard<std::mutex> g(g_send_pack_operation_lock);
  bool b = false;
  EXPECT_EQ(get_deivce_communication_channel_state(vi, &b), 0);
  return b;
}

size_t queued() {
  std::lock_guard<std::mutex> g(g_send_pack_operation_lock);
  return send_pack_list.size();
}

const std::string kNetCtrl = std::to_string(SOCKET_NET_DEVICE_CTRL);
const std::string kUartSend = std::to_string(SOCKET_UART_SEND);

// The device echoes what it was sent, through the order-data report.
const std::string kNetEcho = "{\"cmd\":\"set_reply\",\"code\":" + kNetCtrl + ",\"report\":{\"code\":" +
                             std::to_string(REPORT_DEVICE_ORDER_DATA) +
                             ",\"message\":\"ApiDeviceCtrlPb\",\"copy\":[\"deviceId\",\"data\"],"
                             "\"fields\":{\"online_state\":true}}}";

class EngineOverSim : public simtest::Engine_over_sim {
 protected:
  EngineOverSim() : Engine_over_sim(&g_loop_row, record_report) {}
  void SetUp() override {
    {
      std::lock_guard<std::mutex> g(g_rep_lock);
      g_reports.clear();
    }
    Engine_over_sim::SetUp();
  }
};

TEST_F(EngineOverSim, AnswersReportedByTheProcessEndSynchronousAndAsynchronousCommands) {
  ASSERT_EQ(device_bind_list_insert(device("dev-net", 11)), 0);
  ASSERT_EQ(device_bind_list_insert(device("dev-com", 21, PACK_UART_232)), 0);
  sim.must(kNetEcho);
  // The serial device answers with bytes of its own on its port.
  sim.must("{\"cmd\":\"set_reply\",\"code\":" + kUartSend + ",\"report\":{\"code\":" +
           std::to_string(REPORT_UART_DATA) +
           ",\"message\":\"ApiUartDataPb\",\"copy\":[\"interface\"],\"hex_fields\":{\"data\":\"" +
           hex_of("ack:on") + "\"}}}");

  struct sync_case_t {
    const char* vi;
    const char* val;
    const char* result;
  } cases[] = {
      {"dev-net", "ping", "[{\"valType\":5,\"val\":\"ping\"}]"},
      {"dev-com", "on", "[{\"valType\":5,\"val\":\"ack:on\"}]"},
  };
  for (const sync_case_t& c : cases) {
    SCOPED_TRACE(c.vi);
    sync_result_t r = send_sync(c.vi, c.val, 5000);
    EXPECT_EQ(r.n_ret, 0);
    EXPECT_EQ(r.e_result, PACK_MATCH_SUCCEES);
    EXPECT_EQ(r.result, c.result);
    EXPECT_TRUE(channel_free(c.vi));
  }
  EXPECT_EQ(requests(SOCKET_NET_DEVICE_CTRL), std::vector<std::string>{net_request_hex(11, "ping")});
  EXPECT_EQ(requests(SOCKET_UART_SEND), std::vector<std::string>{uart_request_hex(2, 21, "on")});

  ASSERT_EQ(send_async("dev-net", "volume 7", 4711), 0);
  report_t rep;
  ASSERT_TRUE(wait_report(4711, &rep));
  EXPECT_EQ(rep.code, 0);
  EXPECT_EQ(rep.cmd_result, 0);
  EXPECT_EQ(rep.device, "dev-net");
  EXPECT_EQ(queued(), 0u);
  EXPECT_TRUE(channel_free("dev-net"));
  std::lock_guard<std::mutex> g(g_rep_lock);
  EXPECT_EQ(g_reports.size(), 1u);  // synchronous commands are not reported
}

TEST_F(EngineOverSim, SilentDeviceTimesOutAndItsChannelIsFreeAgain) {
  ASSERT_EQ(device_bind_list_insert(device("dev-net", 11)), 0);
  // The process takes the request but the device never answers.
  sync_result_t r = send_sync("dev-net", "ping", 400);
  EXPECT_EQ(r.n_ret, ORDER_ERR_TIMEOUT);
  EXPECT_EQ(r.e_result, PACK_MATCH_TIMEOUT);
  EXPECT_TRUE(r.result.empty());
  EXPECT_EQ(queued(), 0u);
  EXPECT_TRUE(channel_free("dev-net"));
  ASSERT_EQ(requests(SOCKET_NET_DEVICE_CTRL).size(), 1u);

  // Asynchronously the same silence is reported as a timeout.
  ASSERT_EQ(send_async("dev-net", "ping", 9, 400), 0);
  report_t rep;
  ASSERT_TRUE(wait_report(9, &rep));
  EXPECT_EQ(rep.code, -5);
  EXPECT_EQ(rep.cmd_result, -2);

  // The freed channel carries the next command, which is answered.
  sim.must(kNetEcho);
  r = send_sync("dev-net", "again", 5000);
  EXPECT_EQ(r.n_ret, 0);
  EXPECT_EQ(r.result, "[{\"valType\":5,\"val\":\"again\"}]");
  EXPECT_EQ(requests(SOCKET_NET_DEVICE_CTRL).size(), 3u);
}

TEST_F(EngineOverSim, ADeviceHasOneAnsweredCommandOutOthersAreNotHeldUp) {
  ASSERT_EQ(device_bind_list_insert(device("dev-a", 11)), 0);
  ASSERT_EQ(device_bind_list_insert(device("dev-b", 12)), 0);
  sim.must(kNetEcho);
  // The first request (dev-a's first command) stays unanswered for now.
  sim.must("{\"cmd\":\"set_reply\",\"once\":true,\"code\":" + kNetCtrl + "}");
  ASSERT_EQ(send_async("dev-a", "a1", 1), 0);
  ASSERT_TRUE(sim.entries(SOCKET_NET_DEVICE_CTRL, 1).ok());
  ASSERT_EQ(send_async("dev-a", "a2", 2), 0);
  ASSERT_EQ(send_async("dev-b", "b1", 3), 0);
  report_t rep;
  ASSERT_TRUE(wait_report(3, &rep));
  EXPECT_EQ(rep.code, 0);
  // dev-a's second command is still held back behind its first.
  EXPECT_FALSE(sim.entries(SOCKET_NET_DEVICE_CTRL, 3, 1000).ok());
  EXPECT_EQ(requests(SOCKET_NET_DEVICE_CTRL),
            (std::vector<std::string>{net_request_hex(11, "a1"), net_request_hex(12, "b1")}));
  EXPECT_FALSE(channel_free("dev-a"));

  // The device answers the first one late: the second goes out and is answered.
  ApiDeviceCtrlPb answer;
  answer.set_deviceid(11);
  answer.set_data("a1");
  answer.set_online_state(true);
  sim.must("{\"cmd\":\"push_report\",\"code\":" + std::to_string(REPORT_DEVICE_ORDER_DATA) + ",\"data\":\"" +
           hex_of(answer.SerializeAsString()) + "\"}");
  ASSERT_TRUE(wait_report(1, &rep));
  EXPECT_EQ(rep.code, 0);
  ASSERT_TRUE(wait_report(2, &rep));
  EXPECT_EQ(rep.code, 0);
  EXPECT_EQ(requests(SOCKET_NET_DEVICE_CTRL),
            (std::vector<std::string>{net_request_hex(11, "a1"), net_request_hex(12, "b1"),
                                      net_request_hex(11, "a2")}));
  EXPECT_TRUE(channel_free("dev-a"));
}

TEST_F(EngineOverSim, RefusedCommandsNeverReachTheProcess) {
  ASSERT_EQ(device_bind_list_insert(device("dev-a", 11)), 0);
  ASSERT_EQ(device_bind_list_insert(device("dev-off", 13, PACK_NET_TCP, false)), 0);
  // dev-a's channel is taken by a command the device leaves unanswered.
  ASSERT_EQ(send_async("dev-a", "busy", 1), 0);
  ASSERT_TRUE(sim.entries(SOCKET_NET_DEVICE_CTRL, 1).ok());
  for (int i = 0; i < 500 && channel_free("dev-a"); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(channel_free("dev-a"));

  struct row_t {
    const char* what;
    const char* vi;
    uint32_t cmd;
    bool probe;  // through the probe entry point
    int32_t want;
  } rows[] = {
      {"bound but offline", "dev-off", CMD_ECHO, false, ORDER_ERR_OFFLINE},
      {"not bound", "nobody", CMD_ECHO, false, ORDER_ERR_NOT_FOUND},
      {"command the driver does not know", "dev-a", 99, false, ORDER_ERR_NOT_FOUND},
      {"probe while the channel is busy", "dev-a", CMD_ECHO, true, ORDER_ERR_CHANNEL_BUSY},
      {"probe of a device not bound", "nobody", CMD_ECHO, true, ORDER_ERR_CHANNEL_BUSY},
  };
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.what);
    for (bool sync : {false, true}) {
      send_pack_data_t p = command(r.vi, r.cmd, sync, 300, 77);
      cJSON* a = params("x");
      EXPECT_EQ(r.probe ? order_monitor_data_send_data(&p, a) : order_send_data(&p, a), r.want);
      cJSON_Delete(a);
    }
  }
  EXPECT_EQ(queued(), 1u);  // only the busy command
  // Give a wrongly queued packet the time to go out before looking.
  EXPECT_FALSE(sim.entries(SOCKET_NET_DEVICE_CTRL, 2, 1000).ok());
  EXPECT_EQ(requests(SOCKET_NET_DEVICE_CTRL), std::vector<std::string>{net_request_hex(11, "busy")});
  std::lock_guard<std::mutex> g(g_rep_lock);
  EXPECT_TRUE(g_reports.empty());
}

}  // namespace
