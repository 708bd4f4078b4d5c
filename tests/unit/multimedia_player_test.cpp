// Multimedia player on the driver harness: its register frames, the actions
// it refuses and the reply head that acknowledges.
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

constexpr uint32_t PLAYER = 0xF0051E;
const char* const PLAY5 = "55 AA 00 01 FC 00 08 00 00 00 01 00 0C 00 00 00 02 00 02 05 70 56";
const char* const RESULT = R"([{"valType":5,"val":1,"valDesc":"4.2"}])";

TEST(MultimediaPlayer, Frames) {
  struct {
    uint32_t id;
    const char* params;
    const char* frame;
  } rows[] = {
      {0, R"([{"val":5}])", PLAY5},
      {0, R"([{"val":261},{"val":"ignored"}])", PLAY5},
      {3, R"([{"val":5}])", PLAY5},
      {4, R"([{"val":-1}])", "55 AA 00 01 FC 00 08 00 00 00 01 00 06 00 00 00 01 00 FF 61 57"},
      {1, R"([{"val":0}])", "55 AA 00 01 FC 00 08 00 00 00 01 00 0C 00 00 00 01 00 03 6B 56"},
      {1, R"([{"val":1}])", "55 AA 00 01 FC 00 08 00 00 00 01 00 0C 00 00 00 01 00 04 6C 56"},
      {2, "[]", "55 AA 00 01 FC 00 08 00 00 00 01 00 0C 00 00 00 01 00 05 6D 56"},
      {2, R"([{"val":"x"}])", "55 AA 00 01 FC 00 08 00 00 00 01 00 0C 00 00 00 01 00 05 6D 56"},
      {5, R"([{"val":0}])", "55 AA 00 01 FC 00 07 00 00 00 01 00 06 00 00 00 01 00 00 61 56"},
      {5, R"([{"val":1}])", "55 AA 00 01 FC 00 07 00 00 00 01 00 07 00 00 00 01 00 00 62 56"},
      {5, R"([{"val":2}])", "55 AA 00 01 FC 00 08 00 00 00 01 00 05 00 00 00 01 00 00 61 56"},
      {5, R"([{"val":3}])", "55 AA 00 01 FC 00 08 00 00 00 01 00 05 00 00 00 01 00 01 62 56"},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.id) + " " + r.params);
    Driver_harness h;
    h.bind_uart("qz", PLAYER, 91, 3, 4);
    h.answer_none("qz");
    ASSERT_EQ(h.command("qz", 0, r.id, r.params, false), 0);
    h.step();
    auto sent = h.sent("qz");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(to_hex(sent[0]), r.frame);
  }
}

TEST(MultimediaPlayer, RefusedParametersQueueNothing) {
  struct {
    uint32_t id;
    const char* params;
    int32_t code;
  } rows[] = {
      {1, R"([{"val":2}])", -18}, {1, R"([{"val":-1}])", -18}, {5, R"([{"val":4}])", -18},
      {0, R"([{"val":"5"}])", -18}, {4, "[]", -1000},        {0, R"([{"value":5}])", -1000},
      {2, R"({"val":1})", -18},
  };
  Driver_harness h;
  h.bind_uart("qz", PLAYER, 91, 3, 4);
  for (auto& r : rows) {
    SCOPED_TRACE(r.params);
    EXPECT_EQ(h.command("qz", 0, r.id, r.params, true), r.code);
  }
  h.step();
  EXPECT_TRUE(h.sent("qz").empty());
}

TEST(MultimediaPlayer, ReplyHeadAnywhereAcknowledges) {
  struct {
    const char* what;
    std::string reply;
    bool ok;
  } rows[] = {
      {"head first", hex("AA 55 00 01 00 FC 08 00 00 00 01 00 0C 00 00 00 00 00 6A 56"), true},
      {"after other bytes", hex("01 02 AA 55 00 01"), true},
      {"inside other data", hex("10 20 30 AA 55 00 40"), true},
      {"a failure status", hex("AA 55 01 01 00 FC 08 00 00 00 01 00 0C 00 00 00 00 00 6B 56"), false},
      {"no head", hex("55 AA 00 01"), false},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    Driver_harness h;
    h.bind_uart("qz", PLAYER, 91, 3, 4);
    h.answer("qz", r.reply);
    send_pack_data_t out;
    const int32_t n = h.command("qz", 0, 2, "[]", true, &out, 2000);
    mio_json_ptr list(out.p_result_data);
    if (r.ok) {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(drivertest::print(list.get()), RESULT);
    } else {
      EXPECT_EQ(n, ORDER_ERR_TIMEOUT);
    }
  }
}

}  // namespace
