// Environmental sensor on the driver harness: reply decoding and checks,
// the probe's online rule, the monitor's reports and rule variables.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "device/device_topological.h"
#include "mio_json.h"
#include "order/driver_frame.h"
#include "order/order.h"
#include "support/driver_harness.h"
#include "trigger_event/rule_var.h"

namespace {

using drivertest::Driver_harness;
using drivertest::hex;

// Plays a serial sensor by feeding hand-built Modbus replies to the driver harness. The helpers
// turn register values into a framed reply with its checksum, and the tests pass that to a direct
// read, a probe pass or a monitor cycle. A read returns a list to the caller, a probe pass changes
// the online state, and a monitor cycle compares the new readings with the cached ones, reports
// the changes and feeds the rule variables. State builds up inside one fixture, so the order of
// passes and cycles within a test matters.
constexpr uint32_t SENSOR = 0xF004FE;
const char* const PROBE_REPLY = "01 11 02 12 34";

// A Modbus reply with its CRC, low byte first.
std::string with_crc(std::string frame) {
  // Covers the bytes present so far, so the frame must be complete before this call and no longer
  // than 255 bytes.
  uint16_t c = CRC16_Check(reinterpret_cast<const uint8_t*>(frame.data()), static_cast<uint8_t>(frame.size()));
  frame.push_back(static_cast<char>(c & 0xFF));
  frame.push_back(static_cast<char>(c >> 8));
  return frame;
}

// The get-data reply of eleven registers.
std::string readings(std::vector<uint16_t> regs) {
  // Shorter lists are filled with zeros: {1, 2, 3} gives three readings and eight zero registers.
  regs.resize(11);
  // Slave 1, function 3, and a byte count of 0x16, which is 22 for eleven registers of two bytes.
  std::string f = hex("01 03 16");
  for (uint16_t r : regs) {
    // Register values go high byte first, the reverse of the checksum's order.
    f.push_back(static_cast<char>(r >> 8));
    f.push_back(static_cast<char>(r & 0xFF));
  }
  return with_crc(f);
}


// A harness with the sensor bound as "env". Built anew where failure counts or cached readings
// must not carry over.
struct fixture_t {
  Driver_harness h;
  fixture_t() { h.bind_uart("env", SENSOR, 51, 3, 1); }
};

TEST(EnvironmentalSensor, GetDataDecodesTenReadingsDbLast) {
  fixture_t f;
  f.h.answer("env", readings({400, 12, 3, 25, 0x1234, 0xFFFF, 30, 20, 500, 250, 42}));
  send_pack_data_t out;
  ASSERT_EQ(f.h.command("env", 2, 0, "[]", true, &out, 3000), 0);
  mio_json_ptr list(out.p_result_data);
  // The lookups below index ten items without checking, so a shorter list has to stop the test
  // here.
  ASSERT_EQ(mio_json_getarraysize(list.get()), 10);
  const char* names[] = {"co2", "tvoc", "ch20", "pm2.5", "humi", "temp", "pm10", "pm01", "lux", "db"};
  for (int i = 0; i < 10; ++i) {
    cJSON* item = mio_json_getarrayitem(list.get(), i);
    EXPECT_STREQ(mio_json_getobjectitemstr(item, "valDesc"), names[i]);
    EXPECT_EQ(mio_json_getobjectitemint(item, "valType"), 5);
  }
  auto val = [&](int i) { return mio_json_getobjectitem(mio_json_getarrayitem(list.get(), i), "val")->valuedouble; };
  // Humidity and temperature are hundredths: 0x1234 is 4660 and gives 46.6. Compared as float,
  // because the double made from a float 46.6 is not the double 46.6.
  EXPECT_EQ(static_cast<float>(val(4)), 46.6f);
  // 0xFFFF is 65535 and gives 655.35, so the register is read as unsigned; a signed reading would
  // give -0.01.
  EXPECT_EQ(static_cast<float>(val(5)), 655.35f);
  EXPECT_EQ(val(0), 400);
  EXPECT_EQ(val(8), 500);
  EXPECT_EQ(val(9), 42);  // register 10; register 9 is never reported
}

TEST(EnvironmentalSensor, RepliesFailingAnyCheckAreNoAnswer) {
  std::string good = readings({1, 2, 3});
  std::string wrong_crc = good;
  // Flips a single bit in the last checksum byte and leaves the data intact.
  wrong_crc.back() ^= 0x01;
  // The first two rows carry a correct checksum, so they fail on the address and on the function
  // code alone. The last row's halves would form a good reply if joined; they are judged
  // separately and neither passes.
  struct {
    const char* what;
    std::vector<std::string> parts;
  } rows[] = {
      {"slave 2", {with_crc(hex("02 03 16") + std::string(22, '\0'))}},
      {"exception reply", {with_crc(hex("01 83 02"))}},
      {"wrong crc", {wrong_crc}},
      {"split over two reports", {good.substr(0, 10), good.substr(10)}},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    fixture_t f;
    f.h.answer_split("env", r.parts);
    send_pack_data_t out;
    EXPECT_EQ(f.h.command("env", 2, 0, "[]", true, &out, 3000), ORDER_ERR_TIMEOUT);
    EXPECT_EQ(out.p_result_data, nullptr);
  }
}

TEST(EnvironmentalSensor, ProbeGoesOfflineAtTheSecondFailureInARow) {
  fixture_t f;
  auto& h = f.h;
  // Silent twice: one report, state 0; then an answer: state 1.
  h.answer_none("env");
  // The first silent pass leaves the device online and unreported; only the second in a row takes
  // it offline.
  h.probe_pass();
  EXPECT_TRUE(h.online("env"));
  EXPECT_TRUE(h.reports(ORDER_REPORT_ONLINE_STATE).empty());
  h.answer_none("env");
  h.probe_pass();
  EXPECT_FALSE(h.online("env"));
  h.answer("env", with_crc(hex(PROBE_REPLY)));
  h.probe_pass();
  EXPECT_TRUE(h.online("env"));
  EXPECT_EQ(h.reports(ORDER_REPORT_ONLINE_STATE),
            (std::vector<std::string>{R"({"deviceId":"env","state":0})", R"({"deviceId":"env","state":1})"}));
  // The probe is addressed to FE while the accepted reply comes from slave 01. Its last two bytes
  // are the checksum 0x0628, low byte first.
  const std::string probe = hex("FE 11 00 00 00 01 28 06");
  // Three passes, three packets: a silent pass does not send its probe again.
  EXPECT_EQ(h.sent("env"), (std::vector<std::string>{probe, probe, probe}));

  // Failure, busy channel, failure: offline at the third pass.
  h.clear_reports();
  h.answer_none("env");
  h.probe_pass();
  {
    // The channel state is changed under the send lock, and the block ends before the probe pass
    // starts.
    std::lock_guard<std::mutex> g(g_send_pack_operation_lock);
    update_deivce_communication_channel_state("env", false);
  }
  h.probe_pass();
  // The pass on a busy channel does not count as a failure, or the device would be offline here.
  // It does not clear the count either, or the next failure would leave the device online.
  EXPECT_TRUE(h.online("env"));
  {
    std::lock_guard<std::mutex> g(g_send_pack_operation_lock);
    update_deivce_communication_channel_state("env", true);
  }
  h.answer_none("env");
  h.probe_pass();
  EXPECT_FALSE(h.online("env"));
  EXPECT_EQ(h.reports(ORDER_REPORT_ONLINE_STATE), (std::vector<std::string>{R"({"deviceId":"env","state":0})"}));
}


TEST(EnvironmentalSensor, MonitorReportsTheWholeSetOnceThenChangesOnly) {
  fixture_t f;
  auto& h = f.h;
  std::vector<uint16_t> regs = {400, 12, 3, 25, 4660, 2150, 30, 20, 500, 250, 42};
  // The reply stays in place for repeated cycles until another answer is set.
  h.answer_always("env", readings(regs));
  ASSERT_EQ(h.monitor("env"), 0);
  auto rep = h.reports(ORDER_REPORT_MONITOR_DATA);
  ASSERT_EQ(rep.size(), 1u);
  // The first cycle has nothing to compare with, so all ten ids are reported. Ids 0 to 8 are the
  // register numbers, and id 9 is register 10.
  EXPECT_EQ(drivertest::report_cmd_ids(rep[0]), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  {
    mio_json_ptr j(cJSON_Parse(rep[0].c_str()));
    cJSON* e0 = mio_json_getarrayitem(j.get(), 0);
    EXPECT_EQ(mio_json_getobjectitemint(e0, "devModelid"), 15729918);
    EXPECT_STREQ(mio_json_getobjectitemstr(e0, "deviceId"), "env");
    cJSON* info = mio_json_getobjectitem(e0, "cmdInfo");
    EXPECT_EQ(drivertest::print(mio_json_getobjectitem(info, "resParaList")), R"([{"valType":0,"val":400,"valDesc":"co2"}])");
    // The same list appears under both spellings, resParaList and respParaList. Here valType is 0,
    // while the direct read gives 5.
    EXPECT_EQ(drivertest::print(mio_json_getobjectitem(info, "respParaList")), R"([{"valType":0,"val":400,"valDesc":"co2"}])");
    EXPECT_EQ(mio_json_getobjectitemint(info, "cmdType"), 0);
  }
  // The steps build on each other: regs keeps earlier changes, so a step's ids are those that
  // differ from the step before. One hundredth is enough to count: 4660 to 4661 reports id 4.
  struct {
    const char* what;
    std::vector<std::pair<int, uint16_t>> set;  // register, value
    std::vector<int> ids;                       // empty: no report
  } steps[] = {
      {"equal readings", {}, {}},
      {"humi 46.6 to 46.61", {{4, 4661}}, {4}},
      {"co2 and lux", {{0, 401}, {8, 501}}, {0, 8}},
  };
  for (auto& s : steps) {
    SCOPED_TRACE(s.what);
    h.clear_reports();
    for (auto& kv : s.set) regs[kv.first] = kv.second;
    h.answer_always("env", readings(regs));
    ASSERT_EQ(h.monitor("env"), 0);
    rep = h.reports(ORDER_REPORT_MONITOR_DATA);
    if (s.ids.empty()) {
      EXPECT_TRUE(rep.empty());
    } else {
      ASSERT_EQ(rep.size(), 1u);
      EXPECT_EQ(drivertest::report_cmd_ids(rep[0]), s.ids);
    }
  }
  // A new monitor list (another md5) makes the next cycle full; the same
  // md5 again does not.
  for (auto& m : {std::make_pair("md5-one", 10u), std::make_pair("md5-one", 0u), std::make_pair("md5-two", 10u)}) {
    SCOPED_TRACE(m.first);
    h.clear_reports();
    std::string out;
    // The readings stay equal in these three rounds, so a report of ten entries can come only from
    // the changed md5.
    order_monitor_data_cache(std::string(R"({"md5":")") + m.first + R"(","data":[]})", out);
    ASSERT_EQ(h.monitor("env"), 0);
    rep = h.reports(ORDER_REPORT_MONITOR_DATA);
    EXPECT_EQ(rep.empty() ? 0u : drivertest::report_cmd_ids(rep[0]).size(), m.second);
  }
  // A timed-out cycle pushes nothing.
  h.clear_reports();
  regs[0] = 999;
  h.answer_none("env");
  EXPECT_EQ(h.monitor("env"), ORDER_ERR_TIMEOUT);
  EXPECT_TRUE(h.reports(ORDER_REPORT_MONITOR_DATA).empty());
}

TEST(EnvironmentalSensor, ReadingsAreFloatRuleVariablesAndTheReleaseFreesAll) {
  fixture_t f;
  auto& h = f.h;
  h.answer("env", readings({400, 12, 3, 25, 4661, 2150, 30, 20, 500, 250, 42}));
  ASSERT_EQ(h.monitor("env"), 0);
  // One monitor cycle is enough to make all ten readings findable by device, type and id.
  for (uint32_t i = 0; i < 10; ++i) {
    conditional_variable_t v;
    v.str_vi_device_id = "env";
    v.n_cmd_type = 0;
    v.n_cmd_id = i;
    ASSERT_EQ(conditional_variable_find_process(&v), 0) << i;
    EXPECT_EQ(v.st_data.e_type, DATE_TYEP_FLOAT) << i;
  }
  conditional_variable_t humi;
  humi.str_vi_device_id = "env";
  humi.n_cmd_id = 4;
  ASSERT_EQ(conditional_variable_find_process(&humi), 0);
  // Works on a copy of the reported set, freed with the pointer.
  mio_json_ptr set(order_monitor_data_copy(h.monitor_copy("env")));
  cJSON* e4 = mio_json_getarrayitem(set.get(), 4);
  double f_humi = mio_json_getobjectitem(
                      mio_json_getarrayitem(mio_json_getobjectitem(mio_json_getobjectitem(e4, "cmdInfo"), "respParaList"), 0),
                      "val")
                      ->valuedouble;
  // The variable holds the reported double narrowed to float, so both sides are narrowed before
  // comparing.
  EXPECT_EQ(humi.st_data.f_data, static_cast<float>(f_humi));
  EXPECT_EQ(humi.st_data.f_data, 46.61f);
  // Offline: no poll; the release frees the cache and the set.
  auto it = h.monitor_copy("env");
  *it->p_device_state = DEVICE_OFFLINE;
  // Drops the packets sent so far, so the empty check below speaks for the offline call alone.
  h.clear_requests();
  EXPECT_EQ(h.monitor("env"), ORDER_ERR_OFFLINE);
  EXPECT_TRUE(h.sent("env").empty());
  // The release returns the offline code yet still frees; its return value does not tell whether
  // anything was released. The pointers are read through a handle taken before the call.
  EXPECT_EQ(h.release("env"), ORDER_ERR_OFFLINE);
  EXPECT_EQ(it->p_monitor_info, nullptr);
  EXPECT_EQ(it->p_monitor_data, nullptr);
  *it->p_device_state = DEVICE_ONLINE;
}

}  // namespace
