// The shared driver frame: the fire-and-forget send on a test member, the
// Modbus checksum, the probe parameter lists, and a networked device
// without a probe that comes back once its reconnect succeeds.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <fstream>
#include <string>
#include <vector>

#include "mio_json.h"
#include "order/driver_frame.h"
#include "support/driver_harness.h"

namespace {

using drivertest::Driver_harness;
using drivertest::hex;

// Exercises the driver code that device models share, using a made-up model whose table row points
// at the frame's own send and get functions. The first test sends through that row and reads back
// the immediate report, the sent bytes and the empty send queue. The others check the checksum and
// the probe lists as plain functions, then restore a device from the list file and let probe
// passes reconnect it.
constexpr uint32_t FIRE_MODEL = 0x7E5F;

// Builds a fixed payload; n_pack_len has to match its four characters.
int32_t fire_build(send_pack_data_t* p, cJSON*) {
  p->str_data_buf = "fire";
  p->n_pack_len = 4;
  p->n_ack_state = 1;  // the frame decides after the builder
  return 0;
}
// Both rows carry type 0 and id 1. The first has no builder, and the "fire" packets expected below
// show that it does not keep the second from being used.
const match_command_t kFireTable[] = {{0, 1, nullptr, nullptr}, {0, 1, fire_build, nullptr}};
constexpr driver_frame_t kFireFrame = driver_frame("fire test", kFireTable);
// The model row takes plain function pointers with no place for a frame, so these two wrappers
// bind kFireFrame.
int32_t fire_send(send_pack_data_t* p, cJSON* a, uint32_t i) { return driver_frame_send_fire(kFireFrame, p, a, i); }
int32_t fire_get(send_pack_data_t* p, cJSON* a) { return driver_frame_get(kFireFrame, p, a); }
// Registered by address, so it sits at namespace scope and outlives the test that installs it.
const match_pack_process_t kFireRow = {FIRE_MODEL, fire_send, fire_get, nullptr, nullptr, nullptr, nullptr};

// Member names in stored order, empty for null. Pass an object: array elements have no name, and a
// std::string cannot be built from null.
std::vector<std::string> keys(const cJSON* o) {
  std::vector<std::string> out;
  for (const cJSON* c = o ? o->child : nullptr; c; c = c->next) out.push_back(c->string);
  return out;
}

TEST(DriverFrame, FireAndForgetReportsAtOnceInItsKeyOrderWhateverSyncSays) {
  Driver_harness h;
  order_model_table_set_test_row(&kFireRow);
  h.bind_net("fire-1", FIRE_MODEL, 31);
  for (bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "sync" : "async");
    h.clear_reports();
    send_pack_data_t out;
    ASSERT_EQ(h.command("fire-1", 0, 1, R"([{"val":1}])", sync, &out, 1000, 77), 0);
    // No step() runs between the command and this read, so the report must already exist when the
    // command returns, in the waiting case too.
    auto rep = h.reports(ORDER_REPORT_CMD_RESULT);
    ASSERT_EQ(rep.size(), 1u);
    EXPECT_EQ(rep[0].find('\n'), std::string::npos);  // unformatted
    mio_json_ptr j(cJSON_Parse(rep[0].c_str()));
    EXPECT_EQ(keys(j.get()), (std::vector<std::string>{"orderId", "code", "cmdResult", "deviceId", "seqId", "cmdInfo"}));
    EXPECT_EQ(mio_json_getobjectitemint(j.get(), "orderId"), 77);
    EXPECT_EQ(mio_json_getobjectitemint(j.get(), "cmdResult"), 0);
    cJSON* info = mio_json_getobjectitem(j.get(), "cmdInfo");
    EXPECT_EQ(keys(info), (std::vector<std::string>{"cmdType", "cmdId", "reqParaList"}));
    // A waiting caller also gets the success entry and owns it, hence the delete below.
    if (sync) {
      ASSERT_NE(out.p_result_data, nullptr);
      mio_json_text t(cJSON_PrintUnformatted(out.p_result_data));
      EXPECT_STREQ(t.get(), R"([{"valType":5,"val":0,"valDesc":"success"}])");
      cJSON_Delete(out.p_result_data);
    } else {
      EXPECT_EQ(out.p_result_data, nullptr);
    }
  }
  // Sent once each, none left after the sweep.
  EXPECT_EQ(h.sent("fire-1"), (std::vector<std::string>{"fire", "fire"}));
  {
    // The queue is shared and guarded by this lock; the inner block releases it before the next
    // command.
    std::lock_guard<std::mutex> g(g_send_pack_operation_lock);
    EXPECT_TRUE(send_pack_list.empty());
  }
  // A command the table does not know is refused before anything is queued.
  h.clear_reports();
  EXPECT_EQ(h.command("fire-1", 0, 9, "[{}]", false), ORDER_ERR_NOT_FOUND);
  EXPECT_TRUE(h.reports(ORDER_REPORT_CMD_RESULT).empty());
  EXPECT_EQ(h.sent("fire-1").size(), 2u);
}

TEST(DriverFrame, ModbusChecksumAndItsSecondName) {
  const std::string digits = "123456789";
  // 0x4B37 is the well-known Modbus CRC check value for the digits 1 to 9. With length 0 the start
  // value 0xFFFF comes back and the null pointer is not read.
  EXPECT_EQ(CRC16_Check(reinterpret_cast<const uint8_t*>(digits.data()), 9), 0x4B37);
  EXPECT_EQ(CRC16_Check(nullptr, 0), 0xFFFF);
  // Values are numbers, not wire order: 0x0628 travels as 28 06, low byte first.
  struct {
    const char* bytes;
    uint16_t crc;
  } rows[] = {{"01 03 00 00 00 0B", 0x0D04}, {"FE 11 00 00 00 01", 0x0628}, {"01 03 00 00 00 02", 0x0BC4}};
  for (auto& r : rows) {
    std::string b = hex(r.bytes);
    // The length is a uint8_t, so a frame for this function can have at most 255 bytes.
    EXPECT_EQ(CRC16_Check(reinterpret_cast<const uint8_t*>(b.data()), static_cast<uint8_t>(b.size())), r.crc) << r.bytes;
    EXPECT_EQ(modbus_rtu_check(reinterpret_cast<const uint8_t*>(b.data()), static_cast<uint8_t>(b.size())), r.crc);
  }
}

TEST(DriverFrame, ProbeParameterLists) {
  mio_json_ptr p1(driver_probe_params_p1());
  mio_json_ptr p2(driver_probe_params_p2());
  mio_json_text t1(cJSON_PrintUnformatted(p1.get()));
  mio_json_text t2(cJSON_PrintUnformatted(p2.get()));
  EXPECT_STREQ(t1.get(), R"([{"valType":0,"val":1,"valDesc":"Channel","is_key":1}])");
  // The second list is the first plus a "type" entry, which has no is_key mark.
  EXPECT_STREQ(t2.get(), R"([{"valType":0,"val":1,"valDesc":"Channel","is_key":1},{"valType":0,"val":1,"valDesc":"type"}])");
}

// A restored networked device whose connect failed, of a model without a
// probe: only a successful reconnect can bring it back.
TEST(DriverFrame, DeviceWithoutProbeIsOnlineAfterItsReconnectSucceeds) {
  Driver_harness h;
  {
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before the start-up code reads it.
    std::ofstream(h.board_file(ORDER_DEVICE_LIST_PATH))
        << R"([{"device_vi_id":"mp-r","device_id":5150,"device_model_id":15729152,"device_type":0,)"
           R"("monitor_state":0,"type":3,"slot":0,"connctor":0,"cascadeId":0,"ip":"10.2.2.2","port":"7000"}])";
  }
  // Set before the start-up, because restoring the device already tries to connect.
  h.set_connect_result(-4000);
  ASSERT_EQ(deive_order_start_init(), 0);
  h.track("mp-r", 5150);
  EXPECT_FALSE(h.online("mp-r"));
  EXPECT_EQ(h.command("mp-r", 0, 0, R"([{"val":3}])", false), ORDER_ERR_OFFLINE);
  // Still refused: the pass tries again and fails.
  h.probe_pass();
  EXPECT_FALSE(h.online("mp-r"));
  // A failed retry leaves the state at offline, and an unchanged state is not reported.
  EXPECT_TRUE(h.reports(ORDER_REPORT_ONLINE_STATE).empty());
  h.set_connect_result(0);
  h.probe_pass();
  EXPECT_TRUE(h.online("mp-r"));
  EXPECT_EQ(h.reports(ORDER_REPORT_ONLINE_STATE), (std::vector<std::string>{R"({"deviceId":"mp-r","state":1})"}));
  EXPECT_EQ(h.command("mp-r", 0, 0, R"([{"val":3}])", false), 0);
  // One frame only: the command refused while offline was not kept for sending later.
  EXPECT_EQ(h.sent("mp-r"), (std::vector<std::string>{hex("CC 55 CC 55 01 00 00 01 02 00 08 00 0F 01 04 00 02 00 00 00")}));
}

}  // namespace
