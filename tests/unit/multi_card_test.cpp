// Multi-function card on the driver harness: its fixed register frames and
// the answers each one accepts, the state read, the one-channel forms, the
// probe's online rule and the monitor's report with the card's request
// shape.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <list>
#include <string>
#include <vector>

#include "mio_json.h"
#include "order/multi_function_card_device.h"
#include "order/order.h"
#include "order/register_frame.h"
#include "support/driver_harness.h"

namespace {

using drivertest::Driver_harness;
using drivertest::hex;
using drivertest::to_hex;

constexpr uint32_t CARD = 0x8101;
const char* const SUCCESS = R"([{"valType":5,"val":0,"valDesc":"success"}])";
const char* const ALL_ON = "55 AA 00 F8 FE 00 00 00 00 00 01 00 62 00 00 05 01 00 00 B4 57";
const char* const ALL_ON_ANSWER = "AA 55 00 F8 00 FE 00 00 00 00 01 00 62 00 00 05 00 00 B3 57";
const char* const ALL_OFF = "55 AA 00 FA FE 00 00 00 00 00 01 00 62 00 00 05 01 00 01 B7 57";
const char* const ALL_OFF_ANSWER = "AA 55 00 FA 00 FE 00 00 00 00 01 00 62 00 00 05 00 00 B5 57";
const char* const CH5_ON = "55 AA 00 EF FE 00 00 00 00 00 01 00 14 00 00 05 01 00 00 5D 57";
const char* const CH5_ON_ANSWER = "AA 55 00 EF 00 FE 00 00 00 00 01 00 14 00 00 05 00 00 5C 57";
const char* const CH8_ON_ANSWER = "AA 55 00 F8 00 FE 00 00 00 00 01 00 17 00 00 05 00 00 68 57";
const char* const READ_STATES = "55 AA 00 00 FE 00 00 00 00 00 00 00 10 00 00 05 08 00 70 56";
const char* const STATE_HEAD = "AA 55 00 00 00 FE 00 00 00 00 00 00 10 00 00 05 08 00";

// The card's answer to a write: the request's fields with the header, the
// addresses swapped, no data and its own checksum.
std::string write_answer(const std::string& request) {
  std::string a = request.substr(0, 18);
  a[0] = static_cast<char>(0xAA);
  a[1] = 0x55;
  a[4] = 0x00;
  a[5] = static_cast<char>(0xFE);
  a[16] = 0;
  a += std::string(2, '\0');
  register_frame_seal(&a);
  return a;
}

// The state read's answer: 1 is a channel that is on (data 00).
std::string states_answer(const std::vector<int>& on) {
  std::string a = hex(STATE_HEAD);
  for (int v : on) a.push_back(v ? 0 : 1);
  a += std::string(2, '\0');
  register_frame_seal(&a);
  return a;
}

struct fixture_t {
  Driver_harness h;
  fixture_t() { h.bind_net("card", CARD, 71); }
};

TEST(MultiCard, WholeCardAndChannelFramesEndOnTheirAnswers) {
  struct {
    const char* what;
    uint32_t id;
    const char* params;
    const char* frame;
    std::string answer;
    const char* result;  // null: -4001
  } rows[] = {
      {"all on", 1, "[{}]", ALL_ON, hex(ALL_ON_ANSWER), SUCCESS},
      {"all off", 0, "[]", ALL_OFF, hex(ALL_OFF_ANSWER), SUCCESS},
      {"channel 5 on", 2, R"([{"val":5},{"val":1}])", CH5_ON, hex(CH5_ON_ANSWER), SUCCESS},
      {"21 bytes, 20 matching", 2, R"([{"val":5},{"val":1}])", CH5_ON, hex(CH5_ON_ANSWER) + std::string(1, '\x7f'),
       SUCCESS},
      {"19 bytes", 2, R"([{"val":5},{"val":1}])", CH5_ON, hex(CH5_ON_ANSWER).substr(0, 19), nullptr},
      {"a failure status", 1, "[{}]", ALL_ON, std::string(hex(ALL_ON_ANSWER)).replace(2, 1, "\x01"), nullptr},
      // Labels F8 is shared by all on and channel 8 on.
      {"channel 8 on answered as all on", 2, R"([{"val":8},{"val":1}])", nullptr, hex(ALL_ON_ANSWER), nullptr},
      {"channel 8 on", 2, R"([{"val":8},{"val":1}])", nullptr, hex(CH8_ON_ANSWER), SUCCESS},
      {"all on answered as channel 8 on", 1, "[{}]", ALL_ON, hex(CH8_ON_ANSWER), nullptr},
      {"channel 5 on answered as off", 2, R"([{"val":5},{"val":1}])", CH5_ON,
       write_answer(hex("55 AA 00 F0 FE 00 00 00 00 00 01 00 14 00 00 05 01 00 01 5F 57")), nullptr},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    fixture_t f;
    f.h.answer("card", r.answer);
    send_pack_data_t out;
    const int32_t n = f.h.command("card", 0, r.id, r.params, true, &out, 2000);
    mio_json_ptr list(out.p_result_data);
    auto sent = f.h.sent("card");
    ASSERT_EQ(sent.size(), 1u);
    if (r.frame) {
      EXPECT_EQ(to_hex(sent[0]), r.frame);
    }
    if (r.result) {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(drivertest::print(list.get()), r.result);
    } else {
      EXPECT_EQ(n, ORDER_ERR_TIMEOUT);
    }
  }
}

// Every channel frame carries its own checksum, and each one is answered
// only by its own acknowledgement.
TEST(MultiCard, EveryChannelFrameAndAnswerIsSealed) {
  const int labels[8][2] = {{0x4D, 0x4F}, {0x41, 0x43}, {0x45, 0x47}, {0x49, 0x4C},
                            {0xEF, 0xF0}, {0xF2, 0xF3}, {0xF5, 0xF7}, {0xF8, 0xFA}};
  fixture_t f;
  for (int ch = 1; ch <= 8; ++ch) {
    for (int type = 0; type <= 1; ++type) {
      SCOPED_TRACE("channel " + std::to_string(ch) + " type " + std::to_string(type));
      f.h.clear_requests();
      // The other direction's answer first: it must not end the command.
      std::string other = "55 AA 00 00 FE 00 00 00 00 00 01 00 00 00 00 05 01 00 00 00 00";
      std::string other_req = hex(other.c_str());
      other_req[3] = static_cast<char>(labels[ch - 1][type]);
      other_req[12] = static_cast<char>(0x10 + ch - 1);
      f.h.answer_split("card", {write_answer(other_req)});
      const std::string params = R"([{"val":)" + std::to_string(ch) + R"(},{"val":)" + std::to_string(type) + "}]";
      EXPECT_EQ(f.h.command("card", 0, 2, params.c_str(), true, nullptr, 500), ORDER_ERR_TIMEOUT);
      auto sent = f.h.sent("card");
      ASSERT_EQ(sent.size(), 1u);
      const std::string& req = sent[0];
      ASSERT_EQ(req.size(), 21u);
      EXPECT_EQ(static_cast<uint8_t>(req[3]), labels[ch - 1][1 - type]);
      EXPECT_EQ(static_cast<uint8_t>(req[12]), 0x10 + ch - 1);
      EXPECT_EQ(static_cast<uint8_t>(req[18]), type == 1 ? 0 : 1);
      const uint16_t sum = register_frame_checksum(req);
      EXPECT_EQ(static_cast<uint8_t>(req[19]), sum & 0xFF);
      EXPECT_EQ(static_cast<uint8_t>(req[20]), sum >> 8);
      f.h.answer("card", write_answer(req));
      EXPECT_EQ(f.h.command("card", 0, 2, params.c_str(), true, nullptr, 500), 0);
    }
  }
}

TEST(MultiCard, BadPowerControlParametersSendNothing) {
  struct {
    const char* params;
    int32_t code;
  } rows[] = {
      {R"([{"val":0},{"val":1}])", -18},   {R"([{"val":9},{"val":1}])", -18},
      {R"([{"val":3},{"val":2}])", -18},   {R"([{"val":"3"},{"val":1}])", -18},
      {R"([{"val":3},{"val":"1"}])", -18}, {R"([{"val":3}])", -1000},
      {R"({"val":3})", -18},          {"[]", -1000},
  };
  fixture_t f;
  for (auto& r : rows) {
    SCOPED_TRACE(r.params);
    EXPECT_EQ(f.h.command("card", 0, 2, r.params, true), r.code);
  }
  EXPECT_TRUE(f.h.sent("card").empty());
}

TEST(MultiCard, StateReadAcceptsOnlyItsHeader) {
  const std::string data = "00 01 00 01 00 00 00 00";
  const char* const STATES =
      R"([{"valType":5,"val":1,"valDesc":"channel_1"},{"valType":5,"val":0,"valDesc":"channel_2"},)"
      R"({"valType":5,"val":1,"valDesc":"channel_3"},{"valType":5,"val":0,"valDesc":"channel_4"},)"
      R"({"valType":5,"val":1,"valDesc":"channel_5"},{"valType":5,"val":1,"valDesc":"channel_6"},)"
      R"({"valType":5,"val":1,"valDesc":"channel_7"},{"valType":5,"val":1,"valDesc":"channel_8"}])";
  const std::string head = STATE_HEAD;
  struct {
    const char* what;
    std::string answer;
    bool ok;
  } rows[] = {
      {"26 bytes", hex((head + " " + data).c_str()), true},
      {"28 bytes, wrong checksum", hex((head + " " + data + " 12 34").c_str()), true},
      {"25 bytes", hex((head + " " + data).c_str()).substr(0, 25), false},
      {"status 01", std::string(hex((head + " " + data + " 00 00").c_str())).replace(2, 1, "\x01"), false},
      {"another register", std::string(hex((head + " " + data + " 00 00").c_str())).replace(12, 1, "\x11"), false},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    fixture_t f;
    f.h.answer("card", r.answer);
    send_pack_data_t out;
    const int32_t n = f.h.command("card", 0, 3, "[]", true, &out, 2000);
    mio_json_ptr list(out.p_result_data);
    EXPECT_EQ(to_hex(f.h.sent("card").at(0)), READ_STATES);
    if (r.ok) {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(drivertest::print(list.get()), STATES);
    } else {
      EXPECT_EQ(n, ORDER_ERR_TIMEOUT);
    }
  }
}

// The one-channel forms, called as a table row would call them.
TEST(MultiCard, OneChannelFormsCheckTheChannelAndTheirAnswer) {
  send_pack_data_t pack;
  mio_json_ptr nine(drivertest::json(R"([{"val":9}])"));
  EXPECT_EQ(multi_pack_set_power_on_func_default(&pack, nine.get()), -18);
  EXPECT_EQ(multi_pack_set_power_off_func_default(&pack, nine.get()), -18);
  mio_json_ptr text(drivertest::json(R"([{"val":"3"}])"));
  EXPECT_EQ(multi_pack_set_power_on_func_default(&pack, text.get()), -18);
  mio_json_ptr none(drivertest::json(R"([{}])"));
  EXPECT_EQ(multi_pack_set_power_off_func_default(&pack, none.get()), -1000);
  EXPECT_TRUE(pack.str_data_buf.empty());

  mio_json_ptr three(drivertest::json(R"([{"val":3}])"));
  std::list<send_pack_data_t> sent(1);
  ASSERT_EQ(multi_pack_set_power_on_func_default(&sent.front(), three.get()), 0);
  const std::string req = sent.front().str_data_buf;
  EXPECT_EQ(to_hex(req), "55 AA 00 45 FE 00 00 00 00 00 01 00 12 00 00 05 01 00 00 B1 56");
  ASSERT_NE(sent.front().p_param, nullptr);
  std::list<send_pack_data_t> off_sent(1);
  ASSERT_EQ(multi_pack_set_power_off_func_default(&off_sent.front(), three.get()), 0);
  EXPECT_EQ(to_hex(off_sent.front().str_data_buf), "55 AA 00 47 FE 00 00 00 00 00 01 00 12 00 00 05 01 00 01 B4 56");

  std::string ch4_on = req;
  ch4_on[3] = 0x49;
  ch4_on[12] = 0x13;
  struct {
    const char* what;
    std::string answer;
    bool ok;
  } rows[] = {
      {"channel 3 off's answer", write_answer(off_sent.front().str_data_buf), false},
      {"channel 4 on's answer", write_answer(ch4_on), false},
      {"channel 3 on's answer", write_answer(req), true},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    std::list<unpack_pack_data_t> recv(1);
    recv.front().str_data_buf = r.answer;
    recv.front().n_pack_len = static_cast<uint32_t>(r.answer.size());
    sent.front().e_result = PACK_MATCH_WAIT;
    EXPECT_EQ(multi_unpack_set_power_on_func_default(sent.begin(), recv.begin()), 0);
    EXPECT_EQ(sent.front().e_result, r.ok ? PACK_MATCH_SUCCEES : PACK_MATCH_WAIT);
  }
  EXPECT_EQ(drivertest::print(sent.front().p_result_data), SUCCESS);
  {
    std::list<unpack_pack_data_t> recv(1);
    recv.front().str_data_buf = write_answer(off_sent.front().str_data_buf);
    EXPECT_EQ(multi_unpack_set_power_off_func_default(off_sent.begin(), recv.begin()), 0);
    EXPECT_EQ(off_sent.front().e_result, PACK_MATCH_SUCCEES);
  }
  for (auto* p : {&sent.front(), &off_sent.front()}) {
    cJSON_Delete(p->p_param);
    cJSON_Delete(p->p_result_data);
  }
}

TEST(MultiCard, ProbeGoesOfflineAfterTwoFailuresNotCountingABusyChannel) {
  fixture_t f;
  auto& h = f.h;
  h.answer("card", states_answer({1, 1, 1, 1, 1, 1, 1, 1}));
  h.probe_pass();
  EXPECT_EQ(to_hex(h.sent("card").back()), READ_STATES);
  h.answer_none("card");
  h.probe_pass();
  EXPECT_TRUE(h.online("card"));
  h.answer_none("card");
  ASSERT_EQ(h.command("card", 0, 1, "[{}]", false, nullptr, 10000), 0);
  h.step();
  h.clear_requests();
  h.probe_pass();
  EXPECT_TRUE(h.sent("card").empty());
  EXPECT_TRUE(h.online("card"));
  h.advance(10001);
  h.step();
  h.answer_none("card");
  h.probe_pass();
  EXPECT_FALSE(h.online("card"));
  EXPECT_EQ(h.reports(ORDER_REPORT_ONLINE_STATE), (std::vector<std::string>{R"({"deviceId":"card","state":0})"}));
}

TEST(MultiCard, MonitorReportsChannelsAsSwitchOnCommands) {
  fixture_t f;
  auto& h = f.h;
  // A failed first cycle keeps the whole set due.
  h.answer_none("card");
  EXPECT_EQ(h.monitor("card"), ORDER_ERR_TIMEOUT);
  EXPECT_TRUE(h.reports(ORDER_REPORT_MONITOR_DATA).empty());

  h.answer("card", states_answer({1, 0, 0, 0, 0, 0, 0, 1}));
  ASSERT_EQ(h.monitor("card"), 0);
  EXPECT_EQ(to_hex(h.sent("card").back()), READ_STATES);
  auto rep = h.reports(ORDER_REPORT_MONITOR_DATA);
  ASSERT_EQ(rep.size(), 1u);
  EXPECT_EQ(drivertest::report_channels(rep[0]),
            (std::vector<std::pair<int, int>>{{1, 1}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 1}}));
  EXPECT_EQ(drivertest::report_cmd_ids(rep[0]), std::vector<int>(8, 2));
  {
    mio_json_ptr j(cJSON_Parse(rep[0].c_str()));
    EXPECT_EQ(drivertest::print(mio_json_getarrayitem(j.get(), 1)),
              R"({"deviceId":"card","devModelid":33025,"cmdInfo":{"cmdType":0,"cmdId":2,)"
              R"("resParaList":[{"valType":5,"val":2,"valDesc":"channel","is_key":1},)"
              R"({"valType":5,"val":1,"valDesc":"type"}],)"
              R"("respParaList":[{"valType":5,"val":2,"valDesc":"channel","is_key":1},)"
              R"({"valType":5,"val":0,"valDesc":"type"}]}})");
  }
  h.clear_reports();
  h.answer("card", states_answer({1, 0, 1, 0, 0, 0, 0, 1}));
  ASSERT_EQ(h.monitor("card"), 0);
  rep = h.reports(ORDER_REPORT_MONITOR_DATA);
  ASSERT_EQ(rep.size(), 1u);
  EXPECT_EQ(drivertest::report_channels(rep[0]), (std::vector<std::pair<int, int>>{{3, 1}}));
  h.clear_reports();
  h.answer("card", states_answer({1, 0, 1, 0, 0, 0, 0, 1}));
  ASSERT_EQ(h.monitor("card"), 0);
  EXPECT_TRUE(h.reports(ORDER_REPORT_MONITOR_DATA).empty());
  EXPECT_EQ(h.release("card"), ORDER_ERR_OFFLINE);
  EXPECT_EQ(h.monitor_copy("card")->p_monitor_info, nullptr);
  EXPECT_EQ(h.monitor_copy("card")->p_monitor_data, nullptr);
}

}  // namespace
