// Media player frame driver and the environmental sensor's requests on the
// driver harness: the bytes of every command, refusals, the mixed send's
// four cases, page replies, the pause after a page reply.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "mio_json.h"
#include "order/order.h"
#include "support/driver_harness.h"

namespace {

using drivertest::Driver_harness;
using drivertest::hex;
using drivertest::to_hex;

constexpr uint32_t MEDIA = 0xF00200;
constexpr uint32_t SENSOR = 0xF004FE;
const char* const PAGE_TAIL =
    " 51 56 53 65 72 76 65 72 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

std::vector<std::string> keys(const cJSON* o) {
  std::vector<std::string> out;
  for (const cJSON* c = o ? o->child : nullptr; c; c = c->next) out.push_back(c->string);
  return out;
}

size_t queued() {
  std::lock_guard<std::mutex> g(g_send_pack_operation_lock);
  return send_pack_list.size();
}

std::string print(const cJSON* j) {
  mio_json_text t(cJSON_PrintUnformatted(j));
  return t ? t.get() : "";
}

TEST(MediaDriver, EveryRequestAndRefusal) {
  struct row_t {
    uint32_t model, type, id;
    const char* params;
    int32_t result;
    std::string bytes;  // empty: nothing sent or reported
  } rows[] = {
      {MEDIA, 0, 0, R"([{"val":3}])", 0, "CC 55 CC 55 01 00 00 01 02 00 08 00 0F 01 04 00 02 00 00 00"},
      {MEDIA, 0, 0, R"([{"val":0}])", 0, "CC 55 CC 55 01 00 00 01 02 00 08 00 0F 01 04 00 FF 00 00 00"},
      {MEDIA, 0, 0, R"([{"val":300}])", 0, "CC 55 CC 55 01 00 00 01 02 00 08 00 0F 01 04 00 2B 00 00 00"},
      {MEDIA, 0, 1, R"([{"val":3}])", 0, "CC 55 CC 55 01 00 00 01 02 00 08 00 85 00 04 00 02 00 00 00"},
      {MEDIA, 0, 2, R"([{"val":3}])", 0, "CC 55 CC 55 01 00 00 01 02 00 08 00 10 01 04 00 02 00 00 00"},
      {MEDIA, 0, 3, R"([{"val":3}])", 0, "CC 55 CC 55 01 00 00 01 02 00 08 00 84 00 04 00 02 00 00 00"},
      {MEDIA, 0, 4, R"([{"val":30}])", 0, "CC 55 CC 55 01 00 00 01 02 00 05 00 08 01 01 00 1E"},
      {MEDIA, 0, 4, R"([{"val":300}])", 0, "CC 55 CC 55 01 00 00 01 02 00 05 00 08 01 01 00 2C"},
      {MEDIA, 0, 5, R"([{"val":1}])", 0, "CC 55 CC 55 01 00 00 01 02 00 04 00 07 01 00 00"},
      {MEDIA, 0, 6, R"([{"val":1}])", 0, "CC 55 CC 55 01 00 00 01 02 00 04 00 06 01 00 00"},
      {MEDIA, 0, 7, R"([{"val":1}])", 0, std::string("CC 55 CC 55 01 00 00 01 02 00 28 00 1E 01 24 00") + PAGE_TAIL},
      {MEDIA, 0, 8, R"([{"val":1}])", 0, std::string("CC 55 CC 55 01 00 00 01 02 00 28 00 1F 01 24 00") + PAGE_TAIL},
      {SENSOR, 2, 0, "[]", 0, "01 03 00 00 00 0B 04 0D"},
      {SENSOR, 2, 1, "{}", 0, "FE 11 00 00 00 01 28 06"},
      {MEDIA, 0, 0, R"([{"val":"3"}])", ORDER_ERR_NOT_ARRAY, ""},
      {MEDIA, 0, 4, R"([{"val":"3"}])", ORDER_ERR_NOT_ARRAY, ""},
      {MEDIA, 0, 0, "[{}]", ORDER_ERR_NULL, ""},
      // An empty list reaches the builders: play needs its item, voice on
      // and the page commands read none.
      {MEDIA, 0, 0, "[]", ORDER_ERR_NULL, ""},
      {MEDIA, 0, 6, "[]", 0, "CC 55 CC 55 01 00 00 01 02 00 04 00 06 01 00 00"},
      {MEDIA, 0, 8, "[]", 0, std::string("CC 55 CC 55 01 00 00 01 02 00 28 00 1F 01 24 00") + PAGE_TAIL},
      {MEDIA, 0, 0, R"({"val":3})", ORDER_ERR_NOT_ARRAY, ""},
      {MEDIA, 0, 9, R"([{"val":3}])", ORDER_ERR_NOT_FOUND, ""},
      {SENSOR, 2, 9, "[]", ORDER_ERR_NOT_FOUND, ""},
  };
  for (const row_t& r : rows) {
    SCOPED_TRACE(std::to_string(r.model) + " " + std::to_string(r.type) + "/" + std::to_string(r.id) + " " + r.params);
    Driver_harness h;
    h.bind_net("dev", r.model, 41);
    EXPECT_EQ(h.command("dev", r.type, r.id, r.params, false), r.result);
    std::vector<std::string> sent = h.sent("dev");
    if (r.bytes.empty()) {
      EXPECT_TRUE(sent.empty());
      EXPECT_TRUE(h.reports(ORDER_REPORT_CMD_RESULT).empty());
      EXPECT_EQ(queued(), 0u);
    } else {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(to_hex(sent[0]), r.bytes);
    }
  }
}

TEST(MediaDriver, VoiceOnAnswersAtOnceByItsSyncFlag) {
  Driver_harness h;
  h.bind_net("mp", MEDIA, 42);
  // Asynchronous: one immediate report, in the engine's key order.
  ASSERT_EQ(h.command("mp", 0, 6, R"([{"val":1}])", false, nullptr, 1000, 9), 0);
  auto rep = h.reports(ORDER_REPORT_CMD_RESULT);
  ASSERT_EQ(rep.size(), 1u);
  mio_json_ptr j(cJSON_Parse(rep[0].c_str()));
  EXPECT_EQ(keys(j.get()), (std::vector<std::string>{"orderId", "code", "deviceId", "cmdResult", "seqId", "cmdInfo"}));
  EXPECT_EQ(mio_json_getobjectitemint(j.get(), "orderId"), 9);
  cJSON* info = mio_json_getobjectitem(j.get(), "cmdInfo");
  EXPECT_EQ(print(mio_json_getobjectitem(info, "respParaList")), R"([{"valType":5,"val":0,"valDesc":"success"}])");
  EXPECT_EQ(print(mio_json_getobjectitem(info, "reqParaList")), R"([{"val":1}])");
  // Synchronous: the five-key item, no report.
  h.clear_reports();
  send_pack_data_t out;
  ASSERT_EQ(h.command("mp", 0, 6, R"([{"val":1}])", true, &out, 1000, 12), 0);
  EXPECT_EQ(print(out.p_result_data), R"([{"orderId":12,"code":0,"valType":5,"val":0,"valDesc":"success"}])");
  cJSON_Delete(out.p_result_data);
  EXPECT_TRUE(h.reports(ORDER_REPORT_CMD_RESULT).empty());
  EXPECT_EQ(h.sent("mp").size(), 2u);
  EXPECT_EQ(queued(), 0u);
}

TEST(MediaDriver, PageCommandEndsOnlyOnItsReply) {
  struct {
    const char* reply;
    int32_t result;
  } rows[] = {
      // Only the length, byte 11 and byte 12 count.
      {"AA BB CC DD 00 00 00 00 00 00 00 00 1E 77 77 77 77", 0},
      {"CC 55 CC 55 01 00 00 01 68 00 05 00 1E 01 01 00 01 00", ORDER_ERR_TIMEOUT},
      {"CC 55 CC 55 01 00 00 01 68 00 05 00 1F 01 01 00 01", ORDER_ERR_TIMEOUT},
      {"CC 55 CC 55 01 00 00 01 68 00 05 01 1E 01 01 00 01", ORDER_ERR_TIMEOUT},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.reply);
    Driver_harness h;
    h.bind_net("mp", MEDIA, 43);
    h.answer("mp", hex(r.reply));
    send_pack_data_t out;
    EXPECT_EQ(h.command("mp", 0, 7, R"([{"val":1}])", true, &out), r.result);
    if (r.result == 0) {
      EXPECT_EQ(out.e_result, PACK_MATCH_SUCCEES);
      EXPECT_EQ(print(out.p_result_data), R"([{"valType":5,"val":0,"valDesc":"success"}])");
    } else {
      EXPECT_EQ(out.e_result, PACK_MATCH_TIMEOUT);
    }
    cJSON_Delete(out.p_result_data);
    EXPECT_EQ(queued(), 0u);
  }
}

TEST(MediaDriver, UnacknowledgedCommandsNeverPileUp) {
  Driver_harness h;
  h.bind_net("mp", MEDIA, 44);
  for (int i = 0; i < 250; ++i) {
    ASSERT_EQ(h.command("mp", 0, 6, R"([{"val":1}])", true), 0);
    ASSERT_EQ(h.command("mp", 0, 0, R"([{"val":2}])", false), 0);
  }
  EXPECT_EQ(h.sent("mp").size(), 500u);
  EXPECT_EQ(queued(), 0u);
  h.answer("mp", hex("CC 55 CC 55 01 00 00 01 68 00 05 00 1F 01 01 00 01"));
  EXPECT_EQ(h.command("mp", 0, 8, R"([{"val":1}])", true), 0);
}

// The player needs 50 ms after a page reply: its next frame waits, whoever
// queued it; another player's does not.
TEST(MediaDriver, PageReplyHoldsOnlyThatPlayersNextFrame) {
  Driver_harness h;
  h.bind_net("mp-a", MEDIA, 45, "10.0.0.5");
  h.bind_net("mp-b", MEDIA, 46, "10.0.0.6");
  h.answer("mp-a", hex("CC 55 CC 55 01 00 00 01 68 00 05 00 1E 01 01 00 01"));
  ASSERT_EQ(h.command("mp-a", 0, 7, R"([{"val":1}])", true), 0);
  const uint64_t t_reply = h.now();
  h.clear_requests();
  // Queued without stepping: a client's command to A, then one to B.
  auto voice_on = [&h](const char* vi) {
    return h.start([vi] {
      send_pack_data_t p;
      p.str_vi_device_id = vi;
      p.n_device_id = static_cast<uint32_t>(-1);
      p.n_timeout_ms = 1000;
      p.n_cmd_id = 6;
      mio_json_ptr prm(cJSON_Parse(R"([{"val":1}])"));
      return order_send_data(&p, prm.get());
    });
  };
  ASSERT_EQ(voice_on("mp-a").get(), 0);
  ASSERT_EQ(voice_on("mp-b").get(), 0);
  h.step();
  EXPECT_EQ(h.sent("mp-b").size(), 1u);
  EXPECT_TRUE(h.sent("mp-a").empty());
  h.advance(t_reply + 49 - h.now());
  h.step();
  EXPECT_TRUE(h.sent("mp-a").empty());
  h.advance(2);
  h.step();
  ASSERT_EQ(h.sent("mp-a").size(), 1u);
  EXPECT_GE(h.requests().back().at_ms, t_reply + 50);
}

}  // namespace
