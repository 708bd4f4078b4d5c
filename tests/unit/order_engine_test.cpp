// Order-device engine: queues, send and match managers, waits, reports and
// the reply intake, driven one pass at a time with a loopback driver, an
// injected clock and a recording SDK sender.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kpx_central_ctrl.pb.h"
#include "order/order.h"
#include "sdk_log.h"
#include "support/log_lines.h"
#include "support/order_test_support.h"
#include "support/temp_board_root.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t LOOP_MODEL = 0x7E57;
constexpr uint32_t CMD_ECHO = 1;        // answered: the device echoes the bytes
constexpr uint32_t CMD_NO_ACK = 2;      // the device never answers
constexpr uint32_t CMD_PAUSE = 3;       // answered; the device then needs 50 ms

// ---- injected clock ----
std::atomic<uint64_t> g_now{1000};
uint64_t fake_now() { return g_now.load(); }
void set_now(uint64_t n) {
  g_now.store(n);
  order_engine_clock_changed();
}

// ---- recording SDK sender ----
struct sent_t {
  uint32_t tag;
  std::string payload;
};
std::mutex g_lock;
std::vector<sent_t> g_sent;
std::atomic<int32_t> g_sdk_result{0};
int32_t record_sdk(const int8_t* p, uint32_t n, uint32_t tag, int8_t*) {
  std::lock_guard<std::mutex> g(g_lock);
  g_sent.push_back({tag, std::string(reinterpret_cast<const char*>(p), n)});
  return g_sdk_result.load();
}

// ---- recording report sink ----
std::vector<std::string> g_reports;
void record_report(const std::string& s, uint32_t code) {
  std::lock_guard<std::mutex> g(g_lock);
  EXPECT_EQ(code, 0xf0604u);
  g_reports.push_back(s);
}

// ---- loopback driver ----
std::vector<uint32_t> g_offered;  // cmd ids of the packets offered to unpack

int32_t loop_get(send_pack_data_t* p, cJSON* params) {
  p->str_data_buf.clear();
  p->n_pack_len = 0;
  if (!cJSON_IsArray(params) || cJSON_GetArraySize(params) == 0) return ORDER_ERR_NOT_ARRAY;
  cJSON* v = cJSON_GetObjectItem(cJSON_GetArrayItem(params, 0), "val");
  std::string text = cJSON_IsString(v) ? v->valuestring : "";
  if (text.rfind("hex:", 0) == 0) {  // bytes given as hex text
    std::string hex = text.substr(4);
    str_convert_data_process(&hex, &text);
  }
  switch (p->n_cmd_id) {
    case CMD_NO_ACK:
      p->n_ack_state = 0;
      [[fallthrough]];
    case CMD_ECHO:
    case CMD_PAUSE:
      p->str_data_buf = text;
      p->n_pack_len = static_cast<uint32_t>(text.size());
      return 0;
    default:
      p->e_result = PACK_MATCH_ERROR;  // not in the command table
      return 0;
  }
}

int32_t loop_unpack(send_pack_iter_t s, recv_pack_iter_t r) {
  g_offered.push_back(s->n_cmd_id);
  if (r->str_data_buf == "ERR") {
    s->e_result = PACK_MATCH_ERROR;
  } else if (r->str_data_buf == s->str_data_buf) {
    cJSON* list = cJSON_CreateArray();
    cJSON* item = cJSON_CreateObject();
    cJSON_AddNumberToObject(item, "valType", 5);
    cJSON_AddStringToObject(item, "val", r->str_data_buf.c_str());
    cJSON_AddItemToArray(list, item);
    s->p_result_data = list;
    s->e_result = PACK_MATCH_SUCCEES;
    if (s->n_cmd_id == CMD_PAUSE) order_device_send_pause(s->n_device_id, 50);
  }
  return 0;
}

const match_pack_process_t g_loop_row = {LOOP_MODEL, pack_send_data_common, loop_get, nullptr, loop_unpack,
                                         nullptr,    nullptr};

device_bind_data_t device(const std::string& vi, int32_t id, order_pack_type_e type = PACK_NET_TCP,
                          bool online = true, uint32_t model = LOOP_MODEL) {
  return ordertest::device(vi, id, model, type, online);
}

using ordertest::command;
using ordertest::params;

// Queues an asynchronous command; its result is the entry point's.
int32_t send_async(const std::string& vi, uint32_t cmd, const std::string& val, uint32_t order_id,
                   uint32_t timeout = 1000) {
  send_pack_data_t p = command(vi, cmd, false, timeout, order_id);
  cJSON* a = params(val);
  int32_t r = order_send_data(&p, a);
  cJSON_Delete(a);
  return r;
}

// A synchronous command on a thread of its own.
struct sync_call_t {
  send_pack_data_t pack;
  std::future<int32_t> result;
};
std::unique_ptr<sync_call_t> send_sync(const std::string& vi, const std::string& val, uint32_t timeout = 1000) {
  auto c = std::make_unique<sync_call_t>();
  c->pack = command(vi, CMD_ECHO, true, timeout);
  sync_call_t* raw = c.get();
  c->result = std::async(std::launch::async, [raw, val] {
    cJSON* a = params(val);
    int32_t r = order_send_data(&raw->pack, a);
    cJSON_Delete(a);
    return r;
  });
  return c;
}

size_t queued() {
  std::lock_guard<std::mutex> g(g_send_pack_operation_lock);
  return send_pack_list.size();
}

// Waits (without a time assertion) until n packets are queued.
void wait_queued(size_t n) {
  for (int i = 0; i < 5000 && queued() < n; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_GE(queued(), n);
}

// The device's answer as the device-control process reports it.
void answer_net(uint32_t id, const std::string& data, bool online = true) {
  ApiDeviceCtrlPb m;
  m.set_deviceid(id);
  m.set_data(data);
  m.set_online_state(online);
  std::string s = m.SerializeAsString();
  order_device_report_intake(reinterpret_cast<const int8_t*>(s.data()), static_cast<uint32_t>(s.size()));
}

void answer_uart(uint32_t slot, uint32_t connector, const std::string& data) {
  ApiUartDataPb m;
  m.mutable_interface()->set_slot(slot);
  m.mutable_interface()->set_connector(connector);
  m.set_data(data);
  std::string s = m.SerializeAsString();
  order_uart_report_intake(reinterpret_cast<const int8_t*>(s.data()), static_cast<uint32_t>(s.size()));
}

std::vector<std::string> sent_data() {
  std::lock_guard<std::mutex> g(g_lock);
  std::vector<std::string> out;
  for (const sent_t& s : g_sent) {
    if (s.tag == 0x30511) {
      ApiDeviceCtrlPb m;
      m.ParseFromString(s.payload);
      out.push_back(std::to_string(m.deviceid()) + ":" + m.data());
    } else {
      ApiUartDataPb m;
      m.ParseFromString(s.payload);
      out.push_back("uart" + std::to_string(m.interface().slot()) + "/" + std::to_string(m.interface().connector()) +
                    ":" + m.data());
    }
  }
  return out;
}

struct report_t {
  int order_id, code, cmd_result;
  std::string device, resp;
  bool has_req, has_resp;
};
std::vector<report_t> reports() {
  std::lock_guard<std::mutex> g(g_lock);
  std::vector<report_t> out;
  for (const std::string& s : g_reports) {
    cJSON* j = cJSON_Parse(s.c_str());
    cJSON* info = cJSON_GetObjectItem(j, "cmdInfo");
    cJSON* resp = cJSON_GetObjectItem(info, "respParaList");
    char* resp_text = resp ? cJSON_PrintUnformatted(resp) : nullptr;
    out.push_back({cJSON_GetObjectItem(j, "orderId")->valueint, cJSON_GetObjectItem(j, "code")->valueint,
                   cJSON_GetObjectItem(j, "cmdResult")->valueint, cJSON_GetObjectItem(j, "deviceId")->valuestring,
                   resp_text ? resp_text : "", cJSON_GetObjectItem(info, "reqParaList") != nullptr, resp != nullptr});
    cJSON_free(resp_text);
    cJSON_Delete(j);
  }
  return out;
}

bool channel_free(const std::string& vi) {
  std::lock_guard<std::mutex> g(g_send_pack_operation_lock);
  bool b = false;
  EXPECT_EQ(get_deivce_communication_channel_state(vi, &b), 0);
  return b;
}

class OrderEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    order_engine_reset();
    g_now.store(1000);
    order_engine_set_clock(fake_now);
    order_engine_set_sdk_sender(record_sdk);
    order_engine_set_report_sink(record_report);
    order_model_table_set_test_row(&g_loop_row);
    g_sdk_result.store(0);
    std::lock_guard<std::mutex> g(g_lock);
    g_sent.clear();
    g_reports.clear();
    g_offered.clear();
  }
  void TearDown() override {
    order_engine_reset();
    order_engine_set_clock(nullptr);
    order_engine_set_sdk_sender(nullptr);
    order_engine_set_report_sink(nullptr);
    order_model_table_set_test_row(nullptr);
  }
};

TEST_F(OrderEngine, PacketIdsWrapToZero) {
  {
    std::lock_guard<std::mutex> g(g_pack_id_lock);
    g_pack_id = 0xFFFFFFFFu;
  }
  EXPECT_EQ(get_pack_id(), 0xFFFFFFFFu);
  EXPECT_EQ(get_pack_id(), 0u);
  EXPECT_EQ(get_pack_id(), 1u);
}

TEST_F(OrderEngine, SynchronousCommandReturnsTheParsedResultAndLeavesNothingQueued) {
  ASSERT_EQ(device_bind_list_insert(device("dev-a", 11)), 0);
  auto call = send_sync("dev-a", "ping");
  wait_queued(1);
  EXPECT_EQ(send_pack_manager_pass(), 1);
  EXPECT_EQ(sent_data(), std::vector<std::string>{"11:ping"});
  EXPECT_FALSE(channel_free("dev-a"));
  answer_net(11, "ping");
  pack_match_manager_pass();
  ASSERT_EQ(call->result.get(), 0);
  EXPECT_EQ(call->pack.e_result, PACK_MATCH_SUCCEES);
  ASSERT_NE(call->pack.p_result_data, nullptr);
  char* t = cJSON_PrintUnformatted(call->pack.p_result_data);
  EXPECT_STREQ(t, "[{\"valType\":5,\"val\":\"ping\"}]");
  cJSON_free(t);
  cJSON_Delete(call->pack.p_result_data);
  EXPECT_EQ(call->pack.p_param, nullptr);
  EXPECT_EQ(queued(), 0u);
  EXPECT_TRUE(channel_free("dev-a"));
  EXPECT_TRUE(reports().empty());
}

// Asynchronous outcomes: answered, refused by the device, and silent.
TEST_F(OrderEngine, AsynchronousCommandsReportTheirOutcomeWithTheirOrderId) {
  struct row_t {
    const char* answer;  // null: the device stays silent
    int code, cmd_result;
    bool resp;
  } rows[] = {{"on", 0, 0, true}, {"ERR", -5, -3, false}, {nullptr, -5, -2, false}};
  uint32_t order_id = 40;
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.answer ? r.answer : "silent");
    order_engine_reset();
    { std::lock_guard<std::mutex> g(g_lock); g_reports.clear(); }
    ASSERT_EQ(device_bind_list_insert(device("dev-a", 11)), 0);
    ASSERT_EQ(send_async("dev-a", CMD_ECHO, "on", ++order_id, 500), 0);
    send_pack_manager_pass();
    if (r.answer) {
      answer_net(11, r.answer);
    } else {
      pack_match_manager_pass();
      EXPECT_TRUE(reports().empty());  // not due yet
      set_now(g_now.load() + 501);
    }
    pack_match_manager_pass();
    auto rep = reports();
    ASSERT_EQ(rep.size(), 1u);
    EXPECT_EQ(rep[0].order_id, static_cast<int>(order_id));
    EXPECT_EQ(rep[0].code, r.code);
    EXPECT_EQ(rep[0].cmd_result, r.cmd_result);
    EXPECT_EQ(rep[0].device, "dev-a");
    EXPECT_TRUE(rep[0].has_req);
    EXPECT_EQ(rep[0].has_resp, r.resp);
    EXPECT_EQ(queued(), 0u);
    EXPECT_TRUE(channel_free("dev-a"));
  }
}

TEST_F(OrderEngine, SilentDeviceGivesTimeoutToTheWaitingCallerAndFreesItsChannel) {
  ASSERT_EQ(device_bind_list_insert(device("dev-a", 11)), 0);
  auto call = send_sync("dev-a", "ping", 300);
  wait_queued(1);
  send_pack_manager_pass();
  EXPECT_FALSE(channel_free("dev-a"));
  set_now(g_now.load() + 301);
  EXPECT_EQ(call->result.get(), ORDER_ERR_TIMEOUT);
  EXPECT_EQ(call->pack.e_result, PACK_MATCH_TIMEOUT);
  EXPECT_EQ(queued(), 0u);
  EXPECT_TRUE(channel_free("dev-a"));
  // A late answer finds nothing to match and is not queued.
  answer_net(11, "ping");
  EXPECT_EQ(pack_match_manager_pass(), 0);
}

// A waited-for command's end lines are written once, by its caller: when
// the answer wakes it, and when the match lands after its deadline but
// before it takes the send lock (forced through the engine's wait-gap hook).
TEST_F(OrderEngine, EveryAnsweredCommandWritesItsEndLinesOnce) {
  const char* p_conf = "/usr/process/etc/engine_test_log.conf";
  const char* p_file = "/userdata/iot/log/engine_test.log";
  for (bool b_gap : {false, true}) {
    SCOPED_TRACE(b_gap ? "match after the deadline" : "match before it");
    boardtest::Temp_board_root root("ch_engine_lines", {"/usr/process/etc", "/userdata/iot/log"});
    root.put(p_conf, std::string("file = ") + p_file + "\nlevel = INFO\n");
    ASSERT_EQ(sdk_log_init(p_conf), 0);
    ASSERT_EQ(device_bind_list_insert(device("dev-a", 11)), 0);
    auto call = send_sync("dev-a", "ping", 300);
    wait_queued(1);
    send_pack_manager_pass();
    if (b_gap) {
      order_engine_set_wait_gap_hook([] {
        answer_net(11, "ping");
        pack_match_manager_pass();
      });
      set_now(g_now.load() + 301);
    } else {
      answer_net(11, "ping");
      pack_match_manager_pass();
    }
    EXPECT_EQ(call->result.get(), 0);
    order_engine_set_wait_gap_hook(nullptr);
    EXPECT_EQ(call->pack.e_result, PACK_MATCH_SUCCEES);
    cJSON_Delete(call->pack.p_result_data);
    EXPECT_EQ(queued(), 0u);
    EXPECT_TRUE(channel_free("dev-a"));
    EXPECT_TRUE(reports().empty());
    sdk_log_fini();
    const std::string log = root.get(p_file);
    EXPECT_EQ(drivertest::lines_with(log, "pack match ok deviceId:dev-a ").size(), 1u) << log;
    EXPECT_EQ(drivertest::lines_with(log, "communication channel state update").size(), 1u) << log;
    order_engine_reset();
  }
}

TEST_F(OrderEngine, OneAnsweredCommandPerDeviceIsOutstanding) {
  ASSERT_EQ(device_bind_list_insert(device("dev-a", 11)), 0);
  ASSERT_EQ(device_bind_list_insert(device("dev-b", 12)), 0);
  ASSERT_EQ(send_async("dev-a", CMD_ECHO, "a1", 1), 0);
  ASSERT_EQ(send_async("dev-b", CMD_ECHO, "b1", 2), 0);
  ASSERT_EQ(send_async("dev-a", CMD_ECHO, "a2", 3), 0);
  EXPECT_EQ(send_pack_manager_pass(), 2);
  EXPECT_EQ(sent_data(), (std::vector<std::string>{"11:a1", "12:b1"}));
  EXPECT_EQ(send_pack_manager_pass(), 0);
  answer_net(11, "a1");
  pack_match_manager_pass();
  EXPECT_EQ(send_pack_manager_pass(), 1);
  EXPECT_EQ(sent_data().back(), "11:a2");
}

// An answer that arrives before its command is marked sent survives the
// pass in which another device's synchronous command ends.
TEST_F(OrderEngine, AnotherDevicesEndingInTheSamePassKeepsTheFirstDevicesAnswer) {
  ASSERT_EQ(device_bind_list_insert(device("dev-a", 11)), 0);
  ASSERT_EQ(device_bind_list_insert(device("dev-b", 12)), 0);
  auto call_b = send_sync("dev-b", "b1");
  wait_queued(1);
  EXPECT_EQ(send_pack_manager_pass(), 1);  // only b's command so far
  ASSERT_EQ(send_async("dev-a", CMD_ECHO, "a1", 7), 0);
  answer_net(12, "b1");
  answer_net(11, "a1");  // a's answer, a step ahead of the send manager
  pack_match_manager_pass();
  EXPECT_EQ(call_b->result.get(), 0);
  cJSON_Delete(call_b->pack.p_result_data);
  EXPECT_EQ(send_pack_manager_pass(), 1);
  pack_match_manager_pass();
  auto rep = reports();
  ASSERT_EQ(rep.size(), 1u);
  EXPECT_EQ(rep[0].order_id, 7);
  EXPECT_EQ(rep[0].code, 0);
  EXPECT_TRUE(channel_free("dev-a"));
}

TEST_F(OrderEngine, FireAndForgetPacketsAreNeitherOfferedNorReportedNorFreeTheChannel) {
  ASSERT_EQ(device_bind_list_insert(device("dev-a", 11)), 0);
  ASSERT_EQ(send_async("dev-a", CMD_NO_ACK, "x", 1), 0);
  ASSERT_EQ(send_async("dev-a", CMD_ECHO, "k1", 2), 0);
  EXPECT_EQ(send_pack_manager_pass(), 2);
  EXPECT_FALSE(channel_free("dev-a"));
  answer_net(11, "x");  // looks like the no-ack packet's bytes
  pack_match_manager_pass();
  EXPECT_EQ(g_offered, std::vector<uint32_t>{CMD_ECHO});
  EXPECT_EQ(queued(), 1u);  // the no-ack packet is gone, k1 is open
  EXPECT_FALSE(channel_free("dev-a"));
  ASSERT_EQ(send_async("dev-a", CMD_ECHO, "k2", 3), 0);
  EXPECT_EQ(send_pack_manager_pass(), 0);
  EXPECT_TRUE(reports().empty());
}

TEST_F(OrderEngine, RefusalsComeBeforeAnythingIsQueued) {
  ASSERT_EQ(device_bind_list_insert(device("dev-a", 11)), 0);
  ASSERT_EQ(device_bind_list_insert(device("dev-off", 13, PACK_NET_TCP, false)), 0);
  ASSERT_EQ(device_bind_list_insert(device("dev-hbs", 14, PACK_UART_485, true, 0xF0052B)), 0);
  ASSERT_EQ(device_bind_list_insert(device("dev-nodrv", 15, PACK_UART_485, true, 0x6200)), 0);
  struct row_t {
    const char* vi;
    uint32_t cmd;
    cJSON* params;
    int32_t want;
  } rows[] = {
      {"nobody", CMD_ECHO, params("v"), ORDER_ERR_NOT_FOUND},
      {"dev-off", CMD_ECHO, params("v"), ORDER_ERR_OFFLINE},
      {"dev-hbs", CMD_ECHO, params("v"), ORDER_ERR_NOT_FOUND},    // row without a send function
      {"dev-nodrv", CMD_ECHO, params("v"), ORDER_ERR_NOT_FOUND},  // model in no row
      {"dev-a", 99, params("v"), ORDER_ERR_NOT_FOUND},            // command the driver does not know
      {"dev-a", CMD_ECHO, cJSON_CreateArray(), ORDER_ERR_NOT_ARRAY},
      {"dev-a", CMD_ECHO, cJSON_CreateObject(), ORDER_ERR_NOT_ARRAY},
  };
  for (row_t& r : rows) {
    SCOPED_TRACE(std::string(r.vi) + " cmd " + std::to_string(r.cmd));
    for (bool sync : {false, true}) {
      send_pack_data_t p = command(r.vi, r.cmd, sync);
      EXPECT_EQ(order_send_data(&p, r.params), r.want);
      EXPECT_EQ(p.p_param, nullptr);
      EXPECT_EQ(queued(), 0u);
    }
    cJSON_Delete(r.params);
  }
  send_pack_data_t p = command("dev-a", CMD_ECHO, false);
  EXPECT_EQ(order_send_data(nullptr, nullptr), ORDER_ERR_NULL);
  EXPECT_EQ(order_send_data(&p, nullptr), ORDER_ERR_NULL);
  EXPECT_EQ(send_pack_insert(nullptr), ORDER_ERR_NULL);
  EXPECT_EQ(recv_pack_insert(nullptr), ORDER_ERR_NULL);
}

TEST_F(OrderEngine, ProbesNeverWaitBehindAnOutstandingCommand) {
  ASSERT_EQ(device_bind_list_insert(device("dev-a", 11)), 0);
  cJSON* a = params("probe");
  send_pack_data_t probe = command("nobody", CMD_ECHO, true);
  EXPECT_EQ(order_monitor_data_send_data(&probe, a), ORDER_ERR_CHANNEL_BUSY);
  ASSERT_EQ(send_async("dev-a", CMD_ECHO, "a1", 1), 0);
  send_pack_manager_pass();
  probe = command("dev-a", CMD_ECHO, true);
  EXPECT_EQ(order_monitor_data_send_data(&probe, a), ORDER_ERR_CHANNEL_BUSY);
  EXPECT_EQ(queued(), 1u);
  cJSON_Delete(a);
}

TEST_F(OrderEngine, DevicePauseHoldsEverySenderOfThatDeviceOnly) {
  ASSERT_EQ(device_bind_list_insert(device("dev-a", 11)), 0);
  ASSERT_EQ(device_bind_list_insert(device("dev-b", 12)), 0);
  ASSERT_EQ(send_async("dev-a", CMD_PAUSE, "p1", 1), 0);
  send_pack_manager_pass();
  answer_net(11, "p1");
  pack_match_manager_pass();  // the router asks for 50 ms
  ASSERT_EQ(send_async("dev-a", CMD_ECHO, "a2", 2), 0);
  ASSERT_EQ(send_async("dev-b", CMD_ECHO, "b1", 3), 0);
  EXPECT_EQ(send_pack_manager_pass(), 1);
  EXPECT_EQ(sent_data().back(), "12:b1");
  set_now(g_now.load() + 49);
  EXPECT_EQ(send_pack_manager_pass(), 0);
  set_now(g_now.load() + 1);
  EXPECT_EQ(send_pack_manager_pass(), 1);
  EXPECT_EQ(sent_data().back(), "11:a2");
}

TEST_F(OrderEngine, FailedSendLeavesTheChannelFreeAndEndsByTimeout) {
  ASSERT_EQ(device_bind_list_insert(device("dev-a", 11)), 0);
  ASSERT_EQ(device_bind_list_insert(device("dev-relay", 17, PACK_RELAY)), 0);
  g_sdk_result.store(-4001);
  ASSERT_EQ(send_async("dev-a", CMD_ECHO, "a1", 1, 100), 0);
  ASSERT_EQ(send_async("dev-relay", CMD_ECHO, "r1", 2, 100), 0);
  EXPECT_EQ(send_pack_manager_pass(), 2);
  EXPECT_EQ(sent_data().size(), 1u);  // the relay transport never reaches the SDK
  EXPECT_TRUE(channel_free("dev-a"));
  EXPECT_TRUE(channel_free("dev-relay"));
  set_now(g_now.load() + 101);
  pack_match_manager_pass();
  auto rep = reports();
  ASSERT_EQ(rep.size(), 2u);
  EXPECT_EQ(rep[0].cmd_result, -2);
  EXPECT_EQ(rep[1].cmd_result, -2);
}

TEST_F(OrderEngine, UnboundDevicesPacketIsNeverSentAndTimesOut) {
  ASSERT_EQ(device_bind_list_insert(device("dev-a", 11)), 0);
  ASSERT_EQ(send_async("dev-a", CMD_ECHO, "a1", 5, 100), 0);
  ASSERT_EQ(device_bind_list_erase("dev-a"), 0);
  EXPECT_EQ(send_pack_manager_pass(), 0);
  EXPECT_TRUE(sent_data().empty());
  set_now(g_now.load() + 101);
  pack_match_manager_pass();
  auto rep = reports();
  ASSERT_EQ(rep.size(), 1u);
  EXPECT_EQ(rep[0].order_id, 5);
  EXPECT_EQ(rep[0].cmd_result, -2);
}

// Enqueue times near 2^32 ms: the deadline does not wrap to the past.
TEST_F(OrderEngine, DeadlinesNearTwoToTheThirtyTwoMillisecondsTimeOutOnTime) {
  ASSERT_EQ(device_bind_list_insert(device("dev-a", 11)), 0);
  set_now((1ull << 32) - 10);
  ASSERT_EQ(send_async("dev-a", CMD_ECHO, "a1", 1, 100), 0);
  send_pack_manager_pass();
  set_now((1ull << 32) + 50);
  pack_match_manager_pass();
  EXPECT_TRUE(reports().empty());
  set_now((1ull << 32) + 91);
  pack_match_manager_pass();
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0].cmd_result, -2);
}

// The wait follows the engine's monotonic clock only: real time going by
// (as a change of the wall clock would seem to) does not end it.
TEST_F(OrderEngine, SynchronousWaitEndsOnlyByTheEngineClock) {
  ASSERT_EQ(device_bind_list_insert(device("dev-a", 11)), 0);
  auto call = send_sync("dev-a", "ping", 20);
  wait_queued(1);
  send_pack_manager_pass();
  send_pack_data_t probe;
  {
    std::lock_guard<std::mutex> g(g_send_pack_operation_lock);
    probe = send_pack_list.front();
  }
  EXPECT_EQ(probe.n_pack_enqueue_time, 1000u);
  EXPECT_EQ(call->pack.st_ts.tv_sec, 1);  // 1000 ms + 20 ms on the engine clock
  EXPECT_EQ(call->pack.st_ts.tv_nsec, 20 * 1000000);
  EXPECT_EQ(call->result.wait_for(200ms), std::future_status::timeout);
  set_now(1021);
  EXPECT_EQ(call->result.get(), ORDER_ERR_TIMEOUT);
}

TEST_F(OrderEngine, ReplyIntakeKeepsOnlyAnswersSomeoneWaitsFor) {
  ASSERT_EQ(device_bind_list_insert(device("dev-a", 11)), 0);
  ASSERT_EQ(device_bind_list_insert(device("dev-com", 21, PACK_UART_232)), 0);
  answer_net(11, "x");  // nothing queued at all
  ASSERT_EQ(send_async("dev-a", CMD_ECHO, "a1", 1), 0);
  ASSERT_EQ(send_async("dev-com", CMD_ECHO, "hex:55 00 AA", 2), 0);
  send_pack_manager_pass();
  answer_net(12, "x");         // another device
  answer_net(11, "a1", false); // connection reported down
  answer_uart(2, 22, "y");     // another port
  EXPECT_EQ(pack_match_manager_pass(), 0);
  answer_uart(2, 21, std::string("\x55\x00\xAA", 3));  // zero byte kept
  answer_net(11, "a1");
  EXPECT_EQ(pack_match_manager_pass(), 2);
  auto rep = reports();
  ASSERT_EQ(rep.size(), 2u);
  EXPECT_EQ(rep[0].code, 0);
  EXPECT_EQ(rep[1].code, 0);
  auto sent = sent_data();
  EXPECT_EQ(sent[1], std::string("uart2/21:\x55\x00\xAA", 12));
}

TEST_F(OrderEngine, UnansweredPacketIsDroppedOnItsSecondPass) {
  ASSERT_EQ(device_bind_list_insert(device("dev-a", 11)), 0);
  ASSERT_EQ(send_async("dev-a", CMD_ECHO, "a1", 1), 0);
  send_pack_manager_pass();
  answer_net(11, "noise");
  EXPECT_EQ(pack_match_manager_pass(), 1);
  EXPECT_EQ(pack_match_manager_pass(), 1);
  EXPECT_EQ(pack_match_manager_pass(), 0);
  EXPECT_EQ(g_offered.size(), 2u);
  EXPECT_EQ(queued(), 1u);
}

// ---- the send manager's own loops ----

// The send and match loops on threads of their own, stopped and joined at
// the end.
struct engine_loops_t {
  std::thread send{send_pack_manager_process}, match{pack_match_manager_process};
  ~engine_loops_t() {
    order_engine_loops_stop();
    send.join();
    match.join();
  }
};

// An SDK whose requests the test sees one by one, with the engine clock at
// each; device 11's request "a1" is held until released; every other
// acknowledged request is answered by its device at once.
struct lane_sdk_t {
  std::mutex lock;
  std::condition_variable cv;
  std::vector<std::pair<std::string, uint64_t>> sent;  // "id:data", engine ms
  bool a1_held = false, a1_released = false;
  std::map<uint32_t, int> at_sdk;  // requests in hand, by device
  int same_device_overlaps = 0;
};
lane_sdk_t* g_lane = nullptr;

int32_t lane_sdk(const int8_t* p, uint32_t n, uint32_t, int8_t*) {
  ApiDeviceCtrlPb m;
  m.ParseFromArray(p, static_cast<int>(n));
  const std::string key = std::to_string(m.deviceid()) + ":" + m.data();
  {
    std::unique_lock<std::mutex> g(g_lane->lock);
    g_lane->sent.emplace_back(key, order_now_ms());
    if (++g_lane->at_sdk[m.deviceid()] > 1) ++g_lane->same_device_overlaps;
    g_lane->cv.notify_all();
    if (key == "11:a1") {
      g_lane->a1_held = true;
      g_lane->cv.notify_all();
      g_lane->cv.wait(g, [] { return g_lane->a1_released; });
    }
  }
  // A request of device 13 stays a while at the SDK, so that a sender
  // taking the device's next one at once would overtake it.
  if (m.deviceid() == 13) std::this_thread::sleep_for(2ms);
  {
    std::lock_guard<std::mutex> g(g_lane->lock);
    --g_lane->at_sdk[m.deviceid()];
  }
  if (m.data()[0] != 'n') answer_net(m.deviceid(), m.data());
  return 0;
}

std::vector<std::string> lane_sent_of(const std::string& prefix) {
  std::lock_guard<std::mutex> g(g_lane->lock);
  std::vector<std::string> out;
  for (const auto& s : g_lane->sent)
    if (s.first.rfind(prefix, 0) == 0) out.push_back(s.first);
  return out;
}

uint64_t lane_sent_at(const std::string& key) {
  std::lock_guard<std::mutex> g(g_lane->lock);
  for (const auto& s : g_lane->sent)
    if (s.first == key) return s.second;
  return 0;
}

// Waits until the SDK has seen n requests of the prefix; false when that
// never comes (a stuck sender, not a slow one).
bool wait_lane_sent(const std::string& prefix, size_t n) {
  for (int i = 0; i < 10000; ++i) {
    if (lane_sent_of(prefix).size() >= n) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// Device A's request is held at the SDK: device B's commands go out and
// end meanwhile, each device's packets reach the SDK in queue order, and
// B's pause holds its next packet until the engine clock has passed it.
TEST_F(OrderEngine, SendersOverlapDevicesAndKeepEachDevicesOrderAndPause) {
  lane_sdk_t lane;
  g_lane = &lane;
  order_engine_set_sdk_sender(lane_sdk);
  ASSERT_EQ(device_bind_list_insert(device("dev-a", 11)), 0);
  ASSERT_EQ(device_bind_list_insert(device("dev-b", 12)), 0);
  ASSERT_EQ(device_bind_list_insert(device("dev-c", 13)), 0);
  {
    engine_loops_t loops;
    // Declared after the loops: released before they are joined, also when
    // an assertion ends the test early.
    struct release_t {
      lane_sdk_t& lane;
      void now() {
        std::lock_guard<std::mutex> g(lane.lock);
        lane.a1_released = true;
        lane.cv.notify_all();
      }
      ~release_t() { now(); }
    } release{lane};
    ASSERT_EQ(send_async("dev-a", CMD_ECHO, "a1", 1), 0);
    {
      std::unique_lock<std::mutex> g(lane.lock);
      ASSERT_TRUE(lane.cv.wait_for(g, 10s, [&] { return lane.a1_held; }));
    }
    ASSERT_EQ(send_async("dev-a", CMD_ECHO, "a2", 2), 0);

    // B: a synchronous command ends while A's request is still held.
    auto call = send_sync("dev-b", "b1", 5000);
    ASSERT_EQ(call->result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(call->result.get(), 0);
    cJSON_Delete(call->pack.p_result_data);

    // B again: answered with a 50 ms pause, then two more in a row.
    ASSERT_EQ(send_async("dev-b", CMD_PAUSE, "p1", 3), 0);
    ASSERT_EQ(send_async("dev-b", CMD_ECHO, "b2", 4), 0);
    ASSERT_EQ(send_async("dev-b", CMD_ECHO, "b3", 5), 0);
    ASSERT_TRUE(wait_lane_sent("12:", 2));
    const uint64_t answered = lane_sent_at("12:p1");
    // The clock moves on in 10 ms steps until b2 has gone.
    for (int i = 0; i < 10000 && lane_sent_of("12:").size() < 3; ++i) {
      set_now(g_now.load() + 10);
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(wait_lane_sent("12:", 4));
    EXPECT_GE(lane_sent_at("12:b2"), answered + 50);

    // C: unanswered packets, each staying a while at the SDK.
    for (int i = 1; i <= 6; ++i) ASSERT_EQ(send_async("dev-c", CMD_NO_ACK, "n" + std::to_string(i), 10 + i), 0);
    ASSERT_TRUE(wait_lane_sent("13:", 6));

    EXPECT_EQ(lane_sent_of("11:"), std::vector<std::string>{"11:a1"});  // a2 waits behind a1
    release.now();
    ASSERT_TRUE(wait_lane_sent("11:", 2));
  }
  EXPECT_EQ(lane_sent_of("11:"), (std::vector<std::string>{"11:a1", "11:a2"}));
  EXPECT_EQ(lane_sent_of("12:"), (std::vector<std::string>{"12:b1", "12:p1", "12:b2", "12:b3"}));
  EXPECT_EQ(lane_sent_of("13:"), (std::vector<std::string>{"13:n1", "13:n2", "13:n3", "13:n4", "13:n5", "13:n6"}));
  EXPECT_EQ(lane.same_device_overlaps, 0);  // one request of a device at a time
  g_lane = nullptr;
}

// An SDK answering every request at once, recording each device's
// requests in the order they came and any second request of a device
// while one is in hand.
struct busy_sdk_t {
  std::mutex lock;
  std::map<uint32_t, std::vector<std::string>> sent;
  std::map<uint32_t, int> at_sdk;
  int same_device_overlaps = 0;
};
busy_sdk_t* g_busy = nullptr;

int32_t busy_sdk(const int8_t* p, uint32_t n, uint32_t, int8_t*) {
  ApiDeviceCtrlPb m;
  m.ParseFromArray(p, static_cast<int>(n));
  {
    std::lock_guard<std::mutex> g(g_busy->lock);
    g_busy->sent[m.deviceid()].push_back(m.data());
    if (++g_busy->at_sdk[m.deviceid()] > 1) ++g_busy->same_device_overlaps;
  }
  answer_net(m.deviceid(), m.data());
  std::lock_guard<std::mutex> g(g_busy->lock);
  --g_busy->at_sdk[m.deviceid()];
  return 0;
}

// Many devices' callers at once through the running loops: every caller
// gets its own command's answer, each device's commands reach the SDK in
// its caller's order and one at a time, and nothing stays queued.
TEST_F(OrderEngine, ManyDevicesCallersAtOnceEachGetTheirOwnAnswerInOrder) {
  busy_sdk_t sdk;
  g_busy = &sdk;
  order_engine_set_sdk_sender(busy_sdk);
  constexpr int DEVICES = 24, COMMANDS = 25;
  for (int d = 0; d < DEVICES; ++d) ASSERT_EQ(device_bind_list_insert(device("dev" + std::to_string(d), 100 + d)), 0);
  std::atomic<int> wrong{0};
  {
    engine_loops_t loops;
    std::vector<std::thread> callers;
    for (int d = 0; d < DEVICES; ++d) {
      callers.emplace_back([d, &wrong] {
        for (int k = 0; k < COMMANDS; ++k) {
          const std::string val = "d" + std::to_string(d) + "k" + std::to_string(k);
          send_pack_data_t pack = command("dev" + std::to_string(d), CMD_ECHO, true, 5000);
          cJSON* a = params(val);
          const int32_t r = order_send_data(&pack, a);
          cJSON_Delete(a);
          cJSON* v = cJSON_GetObjectItem(cJSON_GetArrayItem(pack.p_result_data, 0), "val");
          if (r != 0 || !cJSON_IsString(v) || val != v->valuestring) ++wrong;
          cJSON_Delete(pack.p_result_data);
        }
      });
    }
    for (std::thread& t : callers) t.join();
  }
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(sdk.same_device_overlaps, 0);
  for (int d = 0; d < DEVICES; ++d) {
    std::vector<std::string> want;
    for (int k = 0; k < COMMANDS; ++k) want.push_back("d" + std::to_string(d) + "k" + std::to_string(k));
    EXPECT_EQ(sdk.sent[100 + d], want) << "device " << d;
  }
  EXPECT_EQ(queued(), 0u);
  g_busy = nullptr;
}

TEST(OrderBytes, HexTextBecomesBytes) {
  struct row_t {
    const char* in;
    std::string out;
  } rows[] = {{"55 AA 0f", std::string("\x55\xAA\x0F", 3)},
              {"A5 AB 02 3B 00 00 00 00", std::string("\xA5\xAB\x02\x3B\x00\x00\x00\x00", 8)},
              {"1FF", "\xFF"},
              {"55,AA", "\x55"},
              {"  0x10   zz  ", std::string("\x10\x00", 2)},
              {"", ""}};
  for (const row_t& r : rows) {
    std::string in = r.in, out = "old";
    EXPECT_EQ(str_convert_data_process(&in, &out), 0);
    EXPECT_EQ(out, r.out) << r.in;
  }
  std::string out;
  const unsigned char raw[] = {0x00, 0x41, 0x00};
  EXPECT_EQ(data_convert_str_process(&out, raw, 3), 0);
  EXPECT_EQ(out, std::string("\0A\0", 3));
  EXPECT_EQ(str_convert_data_process(nullptr, &out), ORDER_ERR_NULL);
  EXPECT_EQ(data_convert_str_process(nullptr, raw, 3), ORDER_ERR_NULL);
}

TEST(OrderModelTable, EveryModelHasOneRowAndThePresenceSensorsNoSender) {
  std::set<uint32_t> ids;
  for (const match_pack_process_t& r : match_pack_data_process_func) ids.insert(r.n_device_model_id);
  EXPECT_EQ(ids.size(), static_cast<size_t>(MATCH_PACK_TABLE_ROWS));
  struct row_t {
    uint32_t model, index;
    bool send, unpack;
  } rows[] = {{0x6124, 0, true, true},     {0x720D, 8, true, true},    {0xF00203, 39, true, false},
              {0xF004ED, 45, true, false}, {0xF004FD, 61, true, true}, {0xF0052B, 107, false, true},
              {0xF0052C, 108, false, true}, {0xF0052E, 110, true, true}};
  for (const row_t& r : rows) {
    uint32_t index = 0;
    const match_pack_process_t* p = match_pack_find_row(r.model, &index);
    ASSERT_NE(p, nullptr) << std::hex << r.model;
    EXPECT_EQ(index, r.index);
    EXPECT_EQ(p->send_data_process_func != nullptr, r.send);
    EXPECT_EQ(p->unpack_process_func != nullptr, r.unpack);
  }
  EXPECT_EQ(match_pack_find_row(0x6200, nullptr), nullptr);
}

}  // namespace
