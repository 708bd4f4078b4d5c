// The infrared remote database, intelligent matching and air-conditioner
// devices: the handlers called in-process on a board root holding the
// database of tools/irdb/make_irdb.py, with the simulated device-control
// process taking the infrared sends.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <websocketpp/base64/base64.hpp>

#include "board_root.h"
#include "device/device.h"
#include "infrared/ir_database.h"
#include "kpx_central_ctrl.pb.h"
#include "mio_json.h"
#include "support/ir_times.h"
#include "support/sim_process.h"
#include "unix/sdk_codes.h"

namespace {

using namespace std::chrono_literals;
using simtest::json_t;
using irtest::Times;
using irtest::repeat;
using irtest::operator+;
using Handler = int (*)(const std::string&, std::string&);

// Key-map remotes of the database (the tv1 layout): boot 900,450, byte 0
// least significant bit first, byte 1 inverted most significant bit first,
// one 5,16, zero 5,6, then the first flip cycle, sep and stop.
Times tv_key(uint8_t b0, uint8_t b1) {
  // The two bytes run in opposite directions. For tv_key(1, 0x80), byte 0 gives one 5,16 and then
  // seven 5,6. Byte 1 inverts to 0x7F and gives 5,6 and then seven 5,16. With boot and tail that
  // makes 2 + 32 + 3 = 37 durations.
  Times t{900, 450};
  for (int j = 0; j < 8; j++) t = t + (((b0 >> j) & 1) ? Times{5, 16} : Times{5, 6});
  const uint8_t inv = static_cast<uint8_t>(~b1);
  for (int j = 7; j >= 0; j--) t = t + (((inv >> j) & 1) ? Times{5, 16} : Times{5, 6});
  // The 38 is the first flip cycle's space of 8 merged with the 30 that follows it, because two
  // neighbouring gaps go out as one duration.
  return t + Times{7, 38, 60};
}

// ac_basic's frame of code bytes: boot, bit pairs most significant first,
// closing pulse.
Times ac_basic_frame(const std::vector<uint8_t>& code) {
  // Six code bytes give 2 + 6 * 16 + 1 = 99 durations. The single closing pulse makes the count
  // odd.
  Times t{9000, 4500};
  for (uint8_t b : code)
    for (int k = 7; k >= 0; k--) t = t + (((b >> k) & 1) ? Times{500, 1600} : Times{500, 600});
  return t + Times{500};
}

Times ac_swing_frame(uint8_t b) {
  // This remote has neither boot nor closing pulse, so a one-byte code is just 16 durations. In
  // 0x10 the fourth pair is the 300,400 one.
  Times t;
  for (int k = 7; k >= 0; k--) t = t + (((b >> k) & 1) ? Times{300, 400} : Times{100, 200});
  return t;
}

// The bytes the SDK gets: durations / 10, low byte first.
std::string wire(const Times& t) {
  // The division drops the remainder: 9000 becomes 900 = 0x0384 and goes out as 84 03. In key-map
  // frames 5 and 6 both become 0 and 16 becomes 1, so a one and a zero still differ in their
  // second duration.
  std::string s;
  for (uint16_t v : t) {
    s.push_back(static_cast<char>((v / 10) & 0xFF));
    s.push_back(static_cast<char>((v / 10) >> 8));
  }
  // The string holds zero bytes, so it has to be handled by its size and compared as a
  // std::string, not as a C string.
  return s;
}

// A match reply carries its codes as base64 text of the same wire bytes, so the expected value is
// built from wire() too.
std::string b64(const Times& t) {
  const std::string s = wire(t);
  return websocketpp::base64_encode(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

std::vector<uint8_t> unhex(const std::string& s) {
  std::vector<uint8_t> out;
  // Testing i + 1 instead of size() - 1 keeps an empty string out of the loop, where the unsigned
  // subtraction would wrap. A last unpaired digit is ignored.
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

// Holds the parsed reply tree. The pointers from data() and anything looked up below it belong to
// that tree, so they must not be used once the Reply is assigned again or goes out of scope.
struct Reply {
  mio_json_ptr json;
  int code() const { return mio_json_getobjectitemint(json.get(), "code"); }
  const mio_json* data() const { return mio_json_getobjectitem(json.get(), "data"); }
  int result() const { return mio_json_getobjectitemint(data(), "result"); }
  // The unformatted print keeps the order of the keys, so tests that compare this text also pin
  // down the order in which the handler writes them.
  std::string text() const {
    mio_json_text t(mio_json_printunformatted(json.get()));
    return t ? t.get() : "";
  }
};

// The handler's own return value is dropped; tests judge a call by the "code" inside the JSON. The
// check is an EXPECT because a fatal assertion can't be used in a function that returns a value.
Reply call(Handler h, const std::string& body) {
  std::string out;
  h(body, out);
  Reply r{mio_json_ptr(mio_json_parse(out.c_str()))};
  EXPECT_TRUE(r.json) << out;
  return r;
}

// Builds the one-element array that opens a matching series. With on = 0 the same body ends a
// series. The id is pasted in without escaping, so it must hold no quotes or backslashes.
std::string start(const char* id, int category, int brand, int on = 1) {
  return "[{\"start\":" + std::to_string(on) + ",\"series_id\":\"" + id + "\",\"category_id\":" +
         std::to_string(category) + ",\"brand_id\":" + std::to_string(brand) + "}]";
}
// ir_id packs the port into one number, slot in the high byte and connector in the low byte:
// 0x0203 arrives as slot 2, connector 3.
std::string send(const char* id, int port, int key) {
  return "[{\"series_id\":\"" + std::string(id) + "\",\"ir_id\":" + std::to_string(port) +
         ",\"key_id\":" + std::to_string(key) + "}]";
}
// stable is the user's answer to the code just sent: 1 confirms it, while 0 and 2 both reject it.
std::string result(const char* id, int stable, int key = 0) {
  return "[{\"series_id\":\"" + std::string(id) + "\",\"stable\":" + std::to_string(stable) +
         ",\"key_id\":" + std::to_string(key) + "}]";
}
// The extra ir_ac_device_id is the name under which a confirmed air conditioner is stored and
// later addressed.
std::string ac_result(const char* id, int stable, const char* dev) {
  return "[{\"series_id\":\"" + std::string(id) + "\",\"stable\":" + std::to_string(stable) +
         ",\"key_id\":0,\"ir_ac_device_id\":\"" + dev + "\"}]";
}
std::string ac_send_item(const char* dev, int mode, int power, int temp, int swing, int speed, int dir,
                         int port = 0x0203) {
  // Returns a bare object without brackets, so that a test can join several items into one array.
  // The units differ from the decoder's: temperature is in degrees (24, not index 8) and power 1
  // means on, where the decoder uses 0.
  return "{\"ir_ac_device_id\":\"" + std::string(dev) + "\",\"ac_mode\":" + std::to_string(mode) +
         ",\"ac_power\":" + std::to_string(power) + ",\"ac_temperature\":" + std::to_string(temp) +
         ",\"ac_swing_switch\":" + std::to_string(swing) + ",\"ac_wind_speed\":" + std::to_string(speed) +
         ",\"ac_wind_dir\":" + std::to_string(dir) + ",\"ir_id\":" + std::to_string(port) + "}";
}

// Gives each test its own board root with a fresh database copy and an empty series and device
// list. The link, the Device instance and the ir globals belong to the process, so SetUp puts the
// latter two into a known state instead of relying on new objects.
class IrDatabaseOverSim : public ::testing::Test {
 protected:
  simtest::Sim sim;
  int n_seen = 0;  // infrared sends already looked at

  void SetUp() override {
    if (!simtest::claim_link()) GTEST_SKIP() << "the link is process-wide: run this test in its own process";
    // These three fields together decide whether the hub acts as backup, in which state
    // air-conditioner commands are stored but not sent. They live in a singleton, so values left
    // by earlier code would otherwise carry over.
    Device::get_instance()->st_mode_data.n_mode_flag = 0;
    Device::get_instance()->st_mode_data.n_device_mode = 0;
    Device::get_instance()->st_mode_data.n_current_real_mode = 0;
    sim.start_with_link();
    // A fatal failure inside start_with_link() only leaves that function. Without this line SetUp
    // would go on with a half-started simulation.
    ASSERT_FALSE(HasFatalFailure());
    namespace fs = std::filesystem;
    // The database is copied, not shared, because a test may insert rows of its own. The copy has
    // to be in place before ir_sqlite3_init, which fails on a missing file instead of creating
    // one.
    fs::copy(std::string(CTRLHUB_BINARY_DIR) + "/irdb-root/usr", sim.root + "/usr",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // The stored air-conditioner list and its backup are written to this folder.
    fs::create_directories(sim.root + "/userdata/iot/conf/device");
    std::this_thread::sleep_for(1200ms);  // the receive threads pick up their channels
    ASSERT_EQ(Device::ir_sqlite3_init(DEVICE_IRDB_PATH), 0);
    // ir_lock() guards both the device list and the matching series. Tests hold it just around
    // direct access to these globals, in a scope of its own, and let go before calling a handler,
    // since a std::mutex can't be locked twice by one thread.
    std::lock_guard<std::mutex> guard(ir_lock());
    g_ir_data_list.clear();
    ir_match_series_end(&g_st_ir_data);
  }

  // GoogleTest runs this even when SetUp skipped or failed, so the simulation may not have been
  // started at this point.
  void TearDown() override { sim.remove_root(); }

  // The infrared sends since the last look: port and bytes.
  std::vector<std::pair<std::pair<uint32_t, uint32_t>, std::string>> sends(int expect_new, int timeout_ms = 5000) {
    std::vector<std::pair<std::pair<uint32_t, uint32_t>, std::string>> out;
    // The simulator's log is cumulative, so the wait is for the old entries plus the expected new
    // ones. With n_seen = 3 and one send expected, it asks for 4.
    json_t log = sim.entries(SOCKET_IR_SEND, n_seen + expect_new, timeout_ms);
    cJSON* it;
    int i = 0;
    cJSON_ArrayForEach(it, log.get("entries")) {
      // Entries returned by an earlier call are counted but not decoded again.
      if (i++ < n_seen) continue;
      const std::vector<uint8_t> data = unhex(simtest::str(it, "data"));
      ApiIrDataPb msg;
      EXPECT_TRUE(msg.ParseFromArray(data.data(), static_cast<int>(data.size())));
      out.push_back({{msg.interface().slot(), msg.interface().connector()}, msg.data()});
    }
    // Set to the full length of the log, not to n_seen + expect_new: surplus sends are returned
    // now and don't turn up in the next call.
    n_seen = i;
    return out;
  }

  std::string file(const std::string& p) const {
    // A file that can't be opened yields an empty string, the same as an empty file.
    std::ifstream in(sim.root + p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(IrDatabaseOverSim, TvMatchingNarrowsByTheAnswers) {
  // Remotes A and B share code_a on key 0 and E has code_e. This overlap is what the test uses to
  // see candidates kept or dropped in groups.
  const std::string code_a = wire(tv_key(1, 0x80)), code_e = wire(tv_key(0x21, 0x90));
  EXPECT_EQ(call(Device::ir_intelligent_match, start("s1", 2, 1)).code(), 0);
  {
    std::lock_guard<std::mutex> guard(ir_lock());
    // Five rows are loaded even though two of them can't be used. Indexes 0 and 1 are A and B, 2
    // and 3 are the unusable rows and 4 is E. Flag 1 marks a candidate as excluded from the start,
    // so a send passes over it.
    EXPECT_EQ(g_st_ir_data.n_item_num, 5u);
    EXPECT_EQ(g_st_ir_data.arr_ir_data[3].str_path_name, "NULL");
    EXPECT_EQ(g_st_ir_data.arr_ir_data[2].n_model_match_flag, 1) << "code file missing";
    EXPECT_EQ(g_st_ir_data.arr_ir_data[3].n_model_match_flag, 1) << "null remote_map";
    EXPECT_TRUE(g_st_ir_data.arr_ir_data[2].arr_ir_data[0].empty());
  }
  EXPECT_EQ(call(Device::ir_intelligent_data_send, send("s1", 0x0203, 0)).code(), 0);
  auto s = sends(1);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].first, std::make_pair(2u, 3u));
  EXPECT_EQ(s[0].second, code_a);

  // A and B share key 0: a confirmation keeps both
  Reply r = call(Device::ir_result_data_match_process, result("s1", 1));
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.result(), 0);
  {
    std::lock_guard<std::mutex> guard(ir_lock());
    // Flag 2 marks a candidate that agreed with a confirmed code. E's key 0 differs, so it is
    // excluded, but with A and B both left the result stays 0, undecided.
    EXPECT_EQ(g_st_ir_data.arr_ir_data[0].n_model_match_flag, 2);
    EXPECT_EQ(g_st_ir_data.arr_ir_data[1].n_model_match_flag, 2);
    EXPECT_EQ(g_st_ir_data.arr_ir_data[4].n_model_match_flag, 1);
  }
  // a new start: rejecting the shared code excludes both, E comes next
  EXPECT_EQ(call(Device::ir_intelligent_match, start("s2", 2, 1)).code(), 0);
  // Starting s2 replaced the series, so the id of s1 no longer fits. The two refusals here put
  // nothing on the link, and the next sends(1) sees just the send that follows them.
  EXPECT_EQ(call(Device::ir_intelligent_data_send, send("s1", 0x0203, 0)).code(), -3) << "old series id";
  EXPECT_EQ(call(Device::ir_intelligent_data_send, send("s2", 0x0203, 14)).code(), -3) << "key 14";
  EXPECT_EQ(call(Device::ir_intelligent_data_send, send("s2", 0x0101, 0)).code(), 0);
  EXPECT_EQ(sends(1).at(0).second, code_a);
  r = call(Device::ir_result_data_match_process, result("s2", 2));
  EXPECT_EQ(r.result(), 0) << "stable 2 is a rejection";
  EXPECT_EQ(call(Device::ir_intelligent_data_send, send("s2", 0x0101, 0)).code(), 0);
  EXPECT_EQ(sends(1).at(0).second, code_e);
  // "[]" changes nothing
  EXPECT_EQ(call(Device::ir_result_data_match_process, "[]").code(), -5);
  EXPECT_EQ(call(Device::ir_result_data_match_process, "[{\"series_id\":\"s2\",\"stable\":\"1\",\"key_id\":0}]").code(),
            -5)
      << "a number as text";
  // E is the only one left: a confirmation matches with its 14 codes
  r = call(Device::ir_result_data_match_process, result("s2", 1, 7));
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.result(), 1);
  // The name "ir_data" occurs twice: as the array, and inside each element as the base64 code
  // beside its key_id, which runs from 0 to 13.
  const mio_json* p_codes = mio_json_getobjectitem(r.data(), "ir_data");
  ASSERT_EQ(mio_json_getarraysize(p_codes), 14);
  EXPECT_STREQ(mio_json_getobjectitemstr(mio_json_getarrayitem(p_codes, 0), "ir_data"),
               b64(tv_key(0x21, 0x90)).c_str());
  EXPECT_EQ(mio_json_getobjectitemint(mio_json_getarrayitem(p_codes, 13), "key_id"), 13);
  // the series has ended
  EXPECT_EQ(call(Device::ir_intelligent_data_send, send("s2", 0x0101, 0)).code(), -3);
  EXPECT_EQ(call(Device::ir_intelligent_data_send, send("", 0x0101, 0)).code(), -3) << "ir match err";
  // After the end of a series the two handlers treat an empty id differently: the send refuses it
  // with -3, while the result handler accepts it and reports 2, nothing left to match.
  r = call(Device::ir_result_data_match_process, result("", 1));
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.result(), 2) << "a confirmation without candidates";

  // rejecting the last candidate left: 2 and no codes
  EXPECT_EQ(call(Device::ir_intelligent_match, start("s3", 2, 1)).code(), 0);
  call(Device::ir_intelligent_data_send, send("s3", 0x0101, 0));
  call(Device::ir_result_data_match_process, result("s3", 0));
  call(Device::ir_intelligent_data_send, send("s3", 0x0101, 0));
  r = call(Device::ir_result_data_match_process, result("s3", 0));
  EXPECT_EQ(r.result(), 2);
  EXPECT_EQ(mio_json_getarraysize(mio_json_getobjectitem(r.data(), "ir_data")), 0);

  // a network box matches with 11 codes
  EXPECT_EQ(call(Device::ir_intelligent_match, start("n", 4, 2)).code(), 0);
  call(Device::ir_intelligent_data_send, send("n", 0x0101, 3));
  r = call(Device::ir_result_data_match_process, result("n", 1, 3));
  EXPECT_EQ(r.result(), 1);
  EXPECT_EQ(mio_json_getarraysize(mio_json_getobjectitem(r.data(), "ir_data")), 11);

  // 120 rows: only the 100 lowest priorities are loaded
  EXPECT_EQ(call(Device::ir_intelligent_match, start("big", 2, 9)).code(), 0);
  {
    std::lock_guard<std::mutex> guard(ir_lock());
    EXPECT_EQ(g_st_ir_data.n_item_num, 100u);
  }
  call(Device::ir_intelligent_data_send, send("big", 0x0101, 0));
  // Four sends have gone out since the last look, two for s3, one for n and one for big, so the
  // last entry is the one wanted.
  EXPECT_EQ(sends(4).back().second, wire(tv_key(0x51, 0xB0)));
  // A single rejection leaves none of the 100 loaded candidates, and the rows beyond the limit are
  // not fetched afterwards.
  EXPECT_EQ(call(Device::ir_result_data_match_process, result("big", 0)).result(), 2);

  // a brand without rows
  EXPECT_EQ(call(Device::ir_intelligent_match, start("none", 2, 7)).code(), -3);
  EXPECT_EQ(call(Device::ir_intelligent_data_send, send("none", 0x0101, 0)).code(), -3);
  // a start 0 ends whatever series
  EXPECT_EQ(call(Device::ir_intelligent_match, start("other", 0, 0, 0)).code(), 0);
  EXPECT_EQ(call(Device::ir_intelligent_match, "{}").code(), -18);
  EXPECT_EQ(call(Device::ir_intelligent_match, "x").code(), -5);
}

TEST_F(IrDatabaseOverSim, NegativeIdsFindNothing) {
  // Remotes under category 0 and brand 0, which a negative id must not
  // reach (the service's own handle only reads).
  sqlite3* p_db = nullptr;
  // A second connection to the same file, opened for writing, adds the rows while the service
  // already has the database open.
  ASSERT_EQ(sqlite3_open(board_path(DEVICE_IRDB_PATH).c_str(), &p_db), SQLITE_OK);
  const int n_insert = sqlite3_exec(p_db,
                                    "INSERT INTO remote_index (remote_map, sub_cate, category_id, brand_id, priority) "
                                    "VALUES ('tv_a', 1, 2, 0, 1), ('tv_a', 1, 0, 1, 1);",
                                    nullptr, nullptr, nullptr);
  // Closed before the insert is checked, so a failed assertion doesn't leave the connection open.
  sqlite3_close(p_db);
  ASSERT_EQ(n_insert, SQLITE_OK);
  // The first two cases prove that the rows with a zero id can be found. If a negative id were
  // turned into 0, {2, -1} and {-1, 1} would reach exactly these rows and return 0 instead of -3.
  // The last case is an ordinary brand without rows.
  struct case_t {
    int n_category, n_brand, n_code;
  } cases[] = {{2, 0, 0}, {0, 1, 0}, {2, -1, -3}, {-1, 1, -3}, {-2, -2, -3}, {2, 7, -3}};
  for (const case_t& c : cases) {
    EXPECT_EQ(call(Device::ir_intelligent_match, start("neg", c.n_category, c.n_brand)).code(), c.n_code)
        << c.n_category << " " << c.n_brand;
    // An empty series: a send finds no candidate and sends nothing.
    if (c.n_code != 0) {
      // The id is the same in each case, so a series surviving from an earlier successful start
      // would accept this send. The -3 shows that a failed start also clears what was there.
      EXPECT_EQ(call(Device::ir_intelligent_data_send, send("neg", 0x0101, 0)).code(), -3);
    }
  }
  json_t none = sim.entries(SOCKET_IR_SEND);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(cJSON_GetArraySize(none.get("entries")), 0);
}

TEST_F(IrDatabaseOverSim, AirConditionersMatchStoreAndSend) {
  const std::string k_list = "/userdata/iot/conf/device/ir_ac_device_list.json";
  EXPECT_EQ(call(Device::ir_intelligent_match, start("a", 1, 3)).code(), 0);
  // every send carries key 0's default-state frame (cool 26, auto, power on)
  EXPECT_EQ(call(Device::ir_intelligent_data_send, send("a", 0x0203, 5)).code(), 0);
  // The fifth byte is the low byte of the sum of the first four: 0x90 + 0x21 + 0x3A + 0x40 = 0x12B
  // gives 0x2B. 0x3A is 0x30 plus index 10, that is 26 - 16 degrees. Key 5 was requested, yet the
  // frame ends in key 0's 0xF1.
  const std::string frame0 = wire(ac_basic_frame({0x90, 0x21, 0x3A, 0x40, 0x2B, 0xF1}));
  EXPECT_EQ(sends(1).at(0).second, frame0);
  Reply r = call(Device::ir_ac_result_data_match_process, ac_result("a", 1, "ac1"));
  EXPECT_EQ(r.code(), 0);
  // Unlike a key-map remote, an air conditioner matches on the first confirmation, although
  // ac_swing is also a candidate of this brand.
  EXPECT_EQ(r.result(), 1);
  const mio_json* p_data = r.data();
  char* p_modes = mio_json_printunformatted(mio_json_getobjectitem(p_data, "ac_mode_list"));
  // Mode 1, heat, is missing because ac_basic disables it. The arrays below have one entry for
  // each listed mode, so index 3 is mode 4.
  EXPECT_STREQ(p_modes, "[0,2,3,4]");
  mio_json_free(p_modes);
  char* p_state = mio_json_printunformatted(mio_json_getobjectitem(p_data, "ir_ac_state"));
  EXPECT_STREQ(p_state, R"({"ac_mode":0,"ac_power":1,"ac_temperature":26,"ac_swing_switch":1,"ac_wind_speed":0})");
  mio_json_free(p_state);
  const mio_json* p_ac = mio_json_getobjectitem(p_data, "ir_ac_data");
  ASSERT_EQ(mio_json_getarraysize(p_ac), 4);
  char* p_cool = mio_json_printunformatted(mio_json_getarrayitem(p_ac, 0));
  EXPECT_STREQ(p_cool,
               R"({"ac_mode":0,"ac_power":[0,1],"ac_temperature_min":16,"ac_temperature_max":29,)"
               R"("ac_swing_switch":[0,1],"ac_wind_speed":[0,1,2,3],"ac_wind_dir":[0,1]})");
  mio_json_free(p_cool);
  char* p_dry = mio_json_printunformatted(mio_json_getarrayitem(p_ac, 3));
  // In dry mode this remote forbids every temperature, and the reply then shows the whole span of
  // 16 to 30. Cool forbids just 30 degrees and therefore ends at 29.
  EXPECT_STREQ(p_dry,
               R"({"ac_mode":4,"ac_power":[0,1],"ac_temperature_min":16,"ac_temperature_max":30,)"
               R"("ac_swing_switch":[0,1],"ac_wind_speed":[0,3],"ac_wind_dir":[0,1]})");
  mio_json_free(p_dry);
  {
    // thirteen keys in file order
    mio_json_ptr p_file(mio_json_parse(file(k_list).c_str()));
    ASSERT_EQ(mio_json_getarraysize(p_file.get()), 1);
    std::string keys;
    // Walks the object's child list directly, because a lookup by name would not show the order of
    // the keys.
    for (const cJSON* c = mio_json_getarrayitem(p_file.get(), 0)->child; c; c = c->next)
      keys += std::string(c->string) + "=" +
              (cJSON_IsString(c) ? std::string(c->valuestring) : std::to_string(c->valueint)) + " ";
    EXPECT_EQ(keys,
              "n_category_id=1 n_brand_id=3 str_ir_file_name=ac_basic n_ir_hex_encode=1 str_device_id=ac1 "
              "n_order_id=0 n_power_state=1 n_ac_mode=0 n_temp=26 n_wind_speed=0 n_swing_mode=1 "
              "n_wind_direction=1 n_ac_wind_dir=0 ");
  }
  // Kept to compare with the backup, which the next successful add has to produce from this file.
  const std::string first_file = file(k_list);

  // the second remote (three swing states), after rejecting the first
  EXPECT_EQ(call(Device::ir_intelligent_match, start("b", 1, 3)).code(), 0);
  call(Device::ir_intelligent_data_send, send("b", 0x0203, 0));
  // A rejection stores nothing even though it carries a device id; ac2 enters the list with the
  // confirmation further down.
  EXPECT_EQ(call(Device::ir_ac_result_data_match_process, ac_result("b", 0, "ac2")).result(), 0);
  call(Device::ir_intelligent_data_send, send("b", 0x0203, 0));
  EXPECT_EQ(sends(2).at(1).second, wire(ac_swing_frame(0x10)));
  r = call(Device::ir_ac_result_data_match_process, ac_result("b", 1, "ac2"));
  EXPECT_EQ(r.result(), 1);
  EXPECT_EQ(file(k_list + ".bak"), first_file) << "the first file kept as the backup";

  // the state query
  r = call(Device::ir_ic_device_data_get, "");
  EXPECT_EQ(r.code(), 0);
  const mio_json* p_list = mio_json_getobjectitem(r.data(), "ir_ac_data");
  ASSERT_EQ(mio_json_getarraysize(p_list), 2);
  char* p_one = mio_json_printunformatted(mio_json_getarrayitem(p_list, 1));
  EXPECT_STREQ(p_one,
               R"({"ir_ac_device_id":"ac2","ac_mode":0,"ac_power":1,"ac_temperature":26,"ac_swing_switch":1,)"
               R"("ac_wind_speed":0,"n_order_id":1,"str_ir_file_name":"ac_swing","n_ir_hex_encode":1})");
  mio_json_free(p_one);
  r = call(Device::ir_ic_device_data_get, R"({"ir_ac_device_id":"nope"})");
  EXPECT_EQ(r.text(), R"({"data":{"ir_ac_data":[]},"code":-3,"message":"ok"})");
  EXPECT_EQ(call(Device::ir_ic_device_data_get, R"({"other":"ac1"})").code(), -5);
  EXPECT_EQ(call(Device::ir_ic_device_data_get, R"({"ir_ac_device_id":5})").code(), -1);

  // a command: the frame of the whole state
  EXPECT_EQ(call(Device::ir_ac_device_data_send, "[" + ac_send_item("ac1", 0, 1, 24, 1, 0, 0) + "]").code(), 0);
  auto s = sends(1);
  EXPECT_EQ(s.at(0).first, std::make_pair(2u, 3u));
  // 24 degrees is index 8, so the third byte is 0x38 and the sum 0x129 gives 0x29. The last byte
  // stays 0x00 here, where the matching frame had 0xF1.
  EXPECT_EQ(s.at(0).second, wire(ac_basic_frame({0x90, 0x21, 0x38, 0x40, 0x29, 0x00})));
  // out of range: -2, not stored, nothing sent
  for (int t : {31, 272}) {
    EXPECT_EQ(call(Device::ir_ac_device_data_send, "[" + ac_send_item("ac1", 0, 1, t, 1, 0, 0) + "]").code(), -2);
    r = call(Device::ir_ic_device_data_get, R"({"ir_ac_device_id":"ac1"})");
    EXPECT_EQ(mio_json_getobjectitemint(mio_json_getarrayitem(mio_json_getobjectitem(r.data(), "ir_ac_data"), 0),
                                        "ac_temperature"),
              24);
  }
  EXPECT_EQ(call(Device::ir_ac_device_data_send, "[]").code(), 0);
  // a second item without "ir_id": the first is sent, -5
  EXPECT_EQ(call(Device::ir_ac_device_data_send,
                 "[" + ac_send_item("ac1", 2, 1, 20, 1, 0, 0) +
                     R"(,{"ir_ac_device_id":"ac1","ac_mode":0,"ac_power":1,"ac_temperature":20,)"
                     R"("ac_swing_switch":1,"ac_wind_speed":0}])")
                .code(),
            -5);
  EXPECT_EQ(call(Device::ir_ac_device_data_send, R"([{"ir_ac_device_id":7}])").code(), -5);
  EXPECT_EQ(call(Device::ir_ac_device_data_send, "[" + ac_send_item("zz", 0, 1, 20, 1, 0, 0) + "]").code(), -3);
  s = sends(1);
  ASSERT_EQ(s.size(), 1u) << "nothing sent for the refused items";
  EXPECT_EQ(s[0].second, wire(ac_basic_frame({0x90, 0x23, 0x34, 0x40, 0x27, 0x00})));

  // fixed directions move on and wrap to 1
  for (uint8_t b : {0x12, 0x11, 0x12}) {
    EXPECT_EQ(call(Device::ir_ac_device_data_send, "[" + ac_send_item("ac2", 0, 1, 26, 1, 0, 1) + "]").code(), 0);
    EXPECT_EQ(sends(1).at(0).second, wire(ac_swing_frame(b)));
  }
  // the swing key: state 0, and the direction flag cleared
  EXPECT_EQ(call(Device::ir_ac_device_data_send, "[" + ac_send_item("ac2", 0, 1, 26, 0, 0, 1) + "]").code(), 0);
  EXPECT_EQ(sends(1).at(0).second, wire(ac_swing_frame(0x10)));

  // acting backup: 0, nothing sent, the state kept
  auto& mode = Device::get_instance()->st_mode_data;
  mode.n_mode_flag = 1;
  mode.n_device_mode = 1;
  mode.n_current_real_mode = 1;
  EXPECT_EQ(call(Device::ir_ac_device_data_send, "[" + ac_send_item("ac1", 3, 1, 18, 1, 2, 0) + "]").code(), 0);
  mode.n_mode_flag = 0;
  mode.n_device_mode = 0;
  mode.n_current_real_mode = 0;
  r = call(Device::ir_ic_device_data_get, R"({"ir_ac_device_id":"ac1"})");
  // Mode 3, 18 degrees and speed 2 come from the command that was held back, so its state was
  // stored although nothing was sent.
  EXPECT_EQ(r.text(),
            R"({"data":{"ir_ac_data":[{"ac_mode":3,"ac_power":1,"ac_temperature":18,"ac_swing_switch":1,)"
            R"("ac_wind_speed":2}]},"code":0,"message":"ok"})");
  EXPECT_EQ(call(Device::ir_ac_device_data_send, "[" + ac_send_item("ac1", 0, 1, 20, 1, 0, 0) + "]").code(), 0);
  EXPECT_EQ(sends(1).size(), 1u) << "only the send after the hold";
  // the states sent stay in memory; the next add writes them with the list
  size_t n_stored = 2;
  // Reads the file anew on each call and checks its length against n_stored, which is captured by
  // reference and raised to 3 after the add below.
  auto file_state = [&](int n_index, const char* p_key) {
    mio_json_ptr p_file(mio_json_parse(file(k_list).c_str()));
    EXPECT_EQ(mio_json_getarraysize(p_file.get()), static_cast<int>(n_stored));
    return mio_json_getobjectitemint(mio_json_getarrayitem(p_file.get(), n_index), p_key);
  };
  // The last command for ac1 asked for 20 degrees, but the file still holds the 26 written when
  // the remote was matched.
  EXPECT_EQ(file_state(0, "n_temp"), 26);
  EXPECT_EQ(file_state(0, "n_ac_mode"), 0);
  EXPECT_EQ(file_state(1, "n_swing_mode"), 1);
  {
    std::lock_guard<std::mutex> guard(ir_lock());
    ir_ac_device_data_t st_new;
    st_new.str_device_id = "ac3";
    // ir_ac_device_add is called with ir_lock() held and doesn't take it itself. It gives the
    // device the next order number and writes the whole list, including the states changed since
    // the last write.
    ASSERT_EQ(ir_ac_device_add(&st_new, &g_ir_data_list), 0);
  }
  n_stored = 3;
  EXPECT_EQ(file_state(2, "n_order_id"), 2);
  EXPECT_EQ(file_state(0, "n_temp"), 20);
  EXPECT_EQ(file_state(0, "n_ac_mode"), 0);
  EXPECT_EQ(file_state(1, "n_swing_mode"), 0);
  EXPECT_EQ(file_state(1, "n_ac_wind_dir"), 0) << "cleared by the swing key";
}

TEST_F(IrDatabaseOverSim, AirConditionersThatCannotBeStoredAreNotKeptAndSendsNeedNoFile) {
  const std::string k_list = "/userdata/iot/conf/device/ir_ac_device_list.json";
  EXPECT_EQ(call(Device::ir_intelligent_match, start("a", 1, 3)).code(), 0);
  call(Device::ir_intelligent_data_send, send("a", 0x0203, 5));
  sends(1);
  // This match also creates the list file, which the rename below needs.
  ASSERT_EQ(call(Device::ir_ac_result_data_match_process, ac_result("a", 1, "ac1")).code(), 0);
  const std::string stored = file(k_list);
  const std::string state = call(Device::ir_ic_device_data_get, "").text();

  // A folder where the list's file goes: no write can replace it.
  namespace fs = std::filesystem;
  fs::rename(sim.root + k_list, sim.root + k_list + ".aside");
  fs::create_directory(sim.root + k_list);
  // a send writes no file: it goes out and its state is kept
  EXPECT_EQ(call(Device::ir_ac_device_data_send, "[" + ac_send_item("ac1", 0, 1, 24, 1, 0, 0) + "]").code(), 0);
  EXPECT_EQ(sends(1).size(), 1u);
  // The command changed the temperature from 26 to 24 in memory. This text, not the earlier one,
  // is what a failed add has to leave behind.
  const std::string sent_state = call(Device::ir_ic_device_data_get, "").text();
  EXPECT_NE(sent_state, state);
  EXPECT_EQ(call(Device::ir_intelligent_match, start("b", 1, 3)).code(), 0);
  call(Device::ir_intelligent_data_send, send("b", 0x0203, 5));
  sends(1);
  // The match itself succeeds, but storing it fails. The handler reports -3, and ac2 must not stay
  // in the list in memory.
  EXPECT_EQ(call(Device::ir_ac_result_data_match_process, ac_result("b", 1, "ac2")).code(), -3);
  // fs::remove deletes a directory only when it is empty, so this also throws if something was
  // written into it.
  fs::remove(sim.root + k_list);
  fs::rename(sim.root + k_list + ".aside", sim.root + k_list);

  EXPECT_EQ(call(Device::ir_ic_device_data_get, "").text(), sent_state) << "the list as before the add";
  EXPECT_EQ(file(k_list), stored);
}

TEST_F(IrDatabaseOverSim, DeviceListLoadLimitAndForeignNames) {
  const std::string dir = sim.root + "/userdata/iot/conf/device/";
  // Builds a record with the full set of thirteen keys, so that only the id, the order number and
  // the file name vary.
  auto rec = [](const char* id, int order, const char* file_name) {
    return std::string("{\"n_category_id\":1,\"n_brand_id\":3,\"str_ir_file_name\":\"") + file_name +
           "\",\"n_ir_hex_encode\":1,\"str_device_id\":\"" + id + "\",\"n_order_id\":" + std::to_string(order) +
           ",\"n_power_state\":1,\"n_ac_mode\":0,\"n_temp\":24,\"n_wind_speed\":0,\"n_swing_mode\":1,"
           "\"n_wind_direction\":1,\"n_ac_wind_dir\":0}";
  };
  {
    std::ofstream f(dir + "ir_ac_device_list.json");
    // The records are out of order on purpose and include a repeated id, a bare number and an
    // object with one key. The stream's own scope closes the file before it is loaded.
    f << "[" << rec("five", 5, "ac_basic") << "," << rec("two", 2, "ac_basic") << "," << rec("nine", 9, "x/../irda_ac_basic")
      << "," << rec("two", 7, "ac_basic") << ",3,{\"str_device_id\":\"half\"}]";
  }
  ASSERT_EQ(Device::ir_ac_deive_start_init(), 0);
  {
    std::lock_guard<std::mutex> guard(ir_lock());
    ASSERT_EQ(g_ir_data_list.size(), 3u);
    // Loading sorts by order number and then renumbers: 2, 5, 9 become 0, 1, 2. "two" in first
    // place shows that its record with order 2 was kept, since the one with 7 would stand after
    // "five".
    EXPECT_EQ(g_ir_data_list[0].str_device_id, "two");
    EXPECT_EQ(g_ir_data_list[1].str_device_id, "five");
    EXPECT_EQ(g_ir_data_list[2].str_device_id, "nine");
    for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(g_ir_data_list[i].n_order_id, i);
  }
  // a name holding '/' reaches a real code file through "irda_x": refused
  ASSERT_TRUE(std::filesystem::is_directory(sim.root + IR_CODE_FILE_DIR + "irda_x"));
  EXPECT_EQ(call(Device::ir_ac_device_data_send, "[" + ac_send_item("nine", 0, 1, 24, 1, 0, 0) + "]").code(), -3);
  EXPECT_EQ(call(Device::ir_ac_device_data_send, "[" + ac_send_item("two", 0, 1, 24, 1, 0, 0) + "]").code(), 0);
  EXPECT_EQ(sends(1).size(), 1u);
  // Asks for a second entry and expects the wait to time out after 500 ms, because one send is all
  // that may be in the log.
  EXPECT_FALSE(sim.entries(SOCKET_IR_SEND, 2, 500).ok()) << "nothing sent for the foreign name";

  // at most 21 devices: the oldest goes
  {
    std::lock_guard<std::mutex> guard(ir_lock());
    // Three loaded devices plus 25 new ones make 28, so seven drop out from the front: two, five,
    // nine and d0 to d3. That leaves d4 first and d24 last with order number 20.
    for (int i = 0; i < 25; i++) {
      ir_ac_device_data_t d;
      d.str_device_id = "d" + std::to_string(i);
      ir_ac_device_add(&d, &g_ir_data_list);
    }
    EXPECT_EQ(g_ir_data_list.size(), 21u);
    EXPECT_EQ(g_ir_data_list.front().str_device_id, "d4");
    EXPECT_EQ(g_ir_data_list.back().str_device_id, "d24");
    EXPECT_EQ(g_ir_data_list.back().n_order_id, 20u);
    // Adding a known id removes the old entry and appends the new one, so d10 moves to the back
    // while the length stays at 21.
    ir_ac_device_data_t again;
    again.str_device_id = "d10";
    ir_ac_device_add(&again, &g_ir_data_list);
    EXPECT_EQ(g_ir_data_list.size(), 21u) << "a stored id is replaced, nothing dropped";
    EXPECT_EQ(g_ir_data_list.front().str_device_id, "d4");
    EXPECT_EQ(g_ir_data_list.back().str_device_id, "d10");
  }
}

TEST_F(IrDatabaseOverSim, HandlersFromSeveralThreads) {
  // sends wait on delayed replies while other threads match, add and replace
  sim.must("{\"cmd\":\"set_reply\",\"code\":" + std::to_string(SOCKET_IR_SEND) + ",\"delay_ms\":30}");
  std::string out;
  Device::ir_intelligent_match(start("c", 1, 3), out);
  Device::ir_intelligent_data_send(send("c", 0x0101, 0), out);
  Device::ir_ac_result_data_match_process(ac_result("c", 1, "base"), out);
  std::atomic<int> n_sent{0};
  std::thread sender([&] {
    for (int i = 0; i < 20; i++) {
      std::string r;
      // The temperature runs from 16 to 30 and starts again at 16 for i = 15. Port 0x0101 marks
      // these frames, while the matcher uses 0x0102.
      Device::ir_ac_device_data_send("[" + ac_send_item("base", 0, 1, 16 + (i % 15), 1, 0, 0, 0x0101) + "]", r);
      if (r.find("\"code\":0") != std::string::npos) n_sent++;
    }
  });
  std::thread matcher([] {
    for (int i = 0; i < 10; i++) {
      std::string r;
      // Three ids over ten rounds cover both paths of the add: a new device at first, then the
      // replacement of a stored one.
      const std::string id = "m" + std::to_string(i % 3);
      Device::ir_intelligent_match(start(id.c_str(), 1, 3), r);
      Device::ir_intelligent_data_send(send(id.c_str(), 0x0102, 0), r);
      Device::ir_ac_result_data_match_process(ac_result(id.c_str(), 1, id.c_str()), r);
      Device::ir_ic_device_data_get("", r);
    }
  });
  sender.join();
  matcher.join();
  EXPECT_EQ(n_sent.load(), 20);
  // each frame sent on port 0x0101 carries its item's temperature
  auto s = sends(20 + 10 + 1, 20000);
  std::vector<std::string> on_base;
  for (auto& e : s)
    if (e.first == std::make_pair(1u, 1u)) on_base.push_back(e.second);
  // The setup's matching frame went out on the same port and comes first, which is why the loop
  // below compares entry i + 1.
  ASSERT_EQ(on_base.size(), 21u);
  for (int i = 0; i < 20; i++) {
    // 30 degrees is forbidden in cool: the fixed-direction key leaves it out
    const uint8_t t = static_cast<uint8_t>(i % 15 == 14 ? 0x30 : 0x30 + (i % 15));
    const uint8_t sum = static_cast<uint8_t>(0x90 + 0x21 + t + 0x40);
    EXPECT_EQ(on_base[i + 1], wire(ac_basic_frame({0x90, 0x21, t, 0x40, sum, 0x00}))) << i;
  }
}

TEST(IrDatabase, MissingDatabaseFailsAtTheQuery) {
  // mkdtemp replaces the X characters in place, so this has to be a writable array.
  char tmpl[] = "/tmp/irdbXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  setenv("CTRLHUB_BOARD_ROOT", tmpl, 1);
  // The board root has to be read again after the environment variable changes, or the paths would
  // still point to the previous root.
  board_root_reload();
  EXPECT_NE(Device::ir_sqlite3_init(DEVICE_IRDB_PATH), 0);
  EXPECT_FALSE(std::filesystem::exists(std::string(tmpl) + DEVICE_IRDB_PATH)) << "nothing created";
  std::string out;
  // Without a database the handlers still answer, with the same -3 as for a brand without rows.
  // This test needs no link, so it doesn't use the fixture.
  EXPECT_EQ(Device::ir_intelligent_match(start("s", 2, 1), out), -3) << out;
  EXPECT_EQ(Device::ir_intelligent_data_send(send("s", 0x0101, 0), out), -3);
  std::filesystem::remove_all(tmpl);
  EXPECT_EQ(Device::ir_sqlite3_init(nullptr), -5);
}

}  // namespace
