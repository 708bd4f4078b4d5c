// Temperature and humidity sensor on the driver harness: the read and its
// checks, the temperature encoding, the monitor's reports and the rule
// variables it publishes.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "mio_json.h"
#include "order/driver_frame.h"
#include "order/order.h"
#include "support/driver_harness.h"
#include "trigger_event/rule_var.h"

namespace {

using drivertest::Driver_harness;
using drivertest::hex;

constexpr uint32_t SENSOR = 0xF00527;
const char* const READ = "01 03 00 00 00 02 C4 0B";

// A reply of both registers with its CRC, low byte first.
std::string reply(uint16_t temp, uint16_t humi, uint8_t slave = 1) {
  std::string f;
  for (int b : {static_cast<int>(slave), 3, 4, temp >> 8, temp & 0xFF, humi >> 8, humi & 0xFF})
    f.push_back(static_cast<char>(b));
  uint16_t c = modbus_rtu_check(reinterpret_cast<const uint8_t*>(f.data()), static_cast<uint8_t>(f.size()));
  f.push_back(static_cast<char>(c & 0xFF));
  f.push_back(static_cast<char>(c >> 8));
  return f;
}

double item_val(const cJSON* list, int i) {
  return mio_json_getobjectitem(mio_json_getarrayitem(list, i), "val")->valuedouble;
}

struct fixture_t {
  Driver_harness h;
  fixture_t() { h.bind_uart("th", SENSOR, 81, 4, 2); }
};

TEST(TemperatureHumidity, ReadAnswersTemperatureAndHumidity) {
  EXPECT_EQ(reply(251, 500), hex("01 03 04 00 FB 01 F4 8B D5"));
  struct {
    std::string bytes;
    float temp, humi;
  } rows[] = {
      {hex("01 03 04 00 FB 01 F4 8B D5"), 25.1f, 50.0f},
      {hex("01 03 04 27 11 01 F4 A0 95"), -0.1f, 50.0f},
      {reply(10000, 0), 1000.0f, 0.0f},
      {reply(10100, 1), -10.0f, 0.1f},
      {reply(65535, 65535), -5553.5f, 6553.5f},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(drivertest::to_hex(r.bytes));
    fixture_t f;
    f.h.answer("th", r.bytes);
    send_pack_data_t out;
    // Any parameter node is taken: the read has none.
    ASSERT_EQ(f.h.command("th", 0, 0, R"({"x":1})", true, &out, 3000), 0);
    EXPECT_EQ(f.h.sent("th"), (std::vector<std::string>{hex(READ)}));
    mio_json_ptr list(out.p_result_data);
    ASSERT_EQ(mio_json_getarraysize(list.get()), 2);
    EXPECT_EQ(item_val(list.get(), 0), static_cast<double>(r.temp));  // the float widened
    EXPECT_EQ(item_val(list.get(), 1), static_cast<double>(r.humi));
    mio_json_ptr shape(cJSON_Duplicate(list.get(), 1));
    cJSON_ReplaceItemInObject(mio_json_getarrayitem(shape.get(), 0), "val", cJSON_CreateNumber(0));
    cJSON_ReplaceItemInObject(mio_json_getarrayitem(shape.get(), 1), "val", cJSON_CreateNumber(0));
    mio_json_text t(cJSON_PrintUnformatted(shape.get()));
    EXPECT_STREQ(t.get(), R"([{"valType":10,"val":0,"valDesc":"temp"},{"valType":10,"val":0,"valDesc":"humi"}])");
  }
}

TEST(TemperatureHumidity, RepliesFailingAnyCheckAreNoAnswer) {
  std::string good = hex("01 03 04 00 FB 01 F4 8B D5");
  std::string swapped = hex("01 03 04 00 FB 01 F4 D5 8B");
  struct {
    const char* what;
    std::string bytes;
  } rows[] = {
      {"crc bytes swapped", swapped},
      {"10 bytes", good + std::string(1, '\0')},
      {"slave 2", reply(251, 500, 2)},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    fixture_t f;
    f.h.answer("th", r.bytes);
    send_pack_data_t out;
    EXPECT_EQ(f.h.command("th", 0, 0, "[]", true, &out, 3000), ORDER_ERR_TIMEOUT);
    EXPECT_EQ(out.p_result_data, nullptr);
  }
}


bool find_var(uint32_t id, float* p_val) {
  conditional_variable_t v;
  v.str_vi_device_id = "th";
  v.n_cmd_type = 0;
  v.n_cmd_id = id;
  if (conditional_variable_find_process(&v) != 0) return false;
  EXPECT_EQ(v.st_data.e_type, DATE_TYEP_FLOAT);
  *p_val = v.st_data.f_data;
  return true;
}

TEST(TemperatureHumidity, MonitorReportsBothThenChangesAndPublishesRuleVariables) {
  fixture_t f;
  auto& h = f.h;
  h.answer("th", reply(251, 500));
  ASSERT_EQ(h.monitor("th"), 0);
  auto rep = h.reports(ORDER_REPORT_MONITOR_DATA);
  ASSERT_EQ(rep.size(), 1u);
  EXPECT_EQ(drivertest::report_cmd_ids(rep[0]), (std::vector<int>{0, 1}));
  {
    mio_json_ptr j(cJSON_Parse(rep[0].c_str()));
    cJSON* e = mio_json_getarrayitem(j.get(), 1);
    EXPECT_EQ(mio_json_getobjectitemint(e, "devModelid"), 15729959);
    mio_json_text t(cJSON_PrintUnformatted(mio_json_getobjectitem(e, "cmdInfo")));
    EXPECT_STREQ(t.get(), R"({"cmdType":0,"cmdId":1,"resParaList":[{"valType":10,"val":50,"valDesc":"humi"}],)"
                          R"("respParaList":[{"valType":10,"val":50,"valDesc":"humi"}]})");
  }
  float v = 0;
  ASSERT_TRUE(find_var(0, &v));
  EXPECT_EQ(v, 25.1f);
  ASSERT_TRUE(find_var(1, &v));
  EXPECT_EQ(v, 50.0f);
  EXPECT_FALSE(find_var(2, &v));

  struct {
    const char* what;
    uint16_t temp, humi;
    std::vector<int> ids;  // empty: no report
  } steps[] = {
      {"equal values", 251, 500, {}},
      {"humidity alone", 251, 512, {1}},
      {"both", 260, 500, {0, 1}},
  };
  for (auto& s : steps) {
    SCOPED_TRACE(s.what);
    h.clear_reports();
    h.answer("th", reply(s.temp, s.humi));
    ASSERT_EQ(h.monitor("th"), 0);
    rep = h.reports(ORDER_REPORT_MONITOR_DATA);
    if (s.ids.empty()) {
      EXPECT_TRUE(rep.empty());
    } else {
      ASSERT_EQ(rep.size(), 1u);
      EXPECT_EQ(drivertest::report_cmd_ids(rep[0]), s.ids);
    }
    ASSERT_TRUE(find_var(1, &v));
    EXPECT_EQ(v, static_cast<float>(s.humi * 0.1));
  }
  // A rejected reply leaves the variables and pushes nothing.
  h.clear_reports();
  h.answer("th", reply(300, 700, 2));
  EXPECT_EQ(h.monitor("th"), ORDER_ERR_TIMEOUT);
  EXPECT_TRUE(h.reports(ORDER_REPORT_MONITOR_DATA).empty());
  ASSERT_TRUE(find_var(0, &v));
  EXPECT_EQ(v, 26.0f);
  ASSERT_TRUE(find_var(1, &v));
  EXPECT_EQ(v, 50.0f);
  EXPECT_FALSE(find_var(2, &v));
  EXPECT_EQ(h.release("th"), ORDER_ERR_OFFLINE);
  EXPECT_EQ(h.monitor_copy("th")->p_monitor_info, nullptr);
}

TEST(TemperatureHumidity, ProbeIsTheReadWithTheChannelItem) {
  fixture_t f;
  auto& h = f.h;
  h.answer_none("th");
  h.probe_pass();
  h.answer_none("th");
  h.probe_pass();
  EXPECT_FALSE(h.online("th"));
  h.answer("th", reply(1, 1));
  h.probe_pass();
  EXPECT_TRUE(h.online("th"));
  EXPECT_EQ(h.reports(ORDER_REPORT_ONLINE_STATE),
            (std::vector<std::string>{R"({"deviceId":"th","state":0})", R"({"deviceId":"th","state":1})"}));
  EXPECT_EQ(h.sent("th"), (std::vector<std::string>(3, hex(READ))));
}

}  // namespace
