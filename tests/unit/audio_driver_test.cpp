// Audio processor on the driver harness: frames of every builder, reply
// recognition, the probe's online rule and the level monitor's reports.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <atomic>
#include <list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/device_topological.h"
#include "mio_json.h"
#include "order/audio_device.h"
#include "order/order.h"
#include "support/driver_harness.h"
#include "support/log_lines.h"

namespace {

using drivertest::Driver_harness;
using drivertest::hex;
using drivertest::to_hex;

// Equals 15729156 in decimal, the number that the report check in
// FirstPassReportsTheWholeSetInPassOrder expects as "devModelid". Changing it means changing that
// literal too.
constexpr uint32_t AUDIO_COM = 0xF00204;
constexpr uint32_t AUDIO_NET = 0xF004F1;

// A reply frame with its check byte.
std::string frame(std::vector<int> b) {
  int n_sum = 0;
  // The sum starts at index 2, so the A5 AB header is left out. For A5 AB 02 B7 01 00 00 it is 02
  // + B7 + 01 = BA, which becomes the eighth byte.
  for (size_t i = 2; i < b.size(); ++i) n_sum += b[i];
  std::string out;
  for (int v : b) out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(n_sum & 0xFF));
  return out;
}
// Builds a level reply: group 2 is an input, group 3 an output, and the value goes high byte first
// in two's complement. A value of -20 becomes FF EC, 300 becomes 01 2C.
std::string level(int group, int channel, int value) {
  return frame({0xA5, 0xAB, group, 0xB7, channel, (value >> 8) & 0xFF, value & 0xFF});
}
// Builds a mute reply for a whole group. The channel byte stays 0, and bit c - 1 of the 16-bit
// mask stands for channel c: 0x0102 goes out as 01 02 and means channels 2 and 9.
std::string mutes(int group, int mask) { return frame({0xA5, 0xAB, group, 0xB1, 0, (mask >> 8) & 0xFF, mask & 0xFF}); }

// The text from cJSON is owned by t and copied into the returned string. A null item prints as "",
// so a missing result shows up as a failed comparison and not as a crash.
std::string print(const cJSON* j) {
  mio_json_text t(cJSON_PrintUnformatted(j));
  return t ? t.get() : "";
}

// Recomputes the sum over bytes 2 to 6, so an expected frame mistyped in a table is caught as well
// as a wrong builder. A frame of any other length than 8 fails before a byte is read.
bool check_byte_ok(const std::string& f) {
  if (f.size() != 8) return false;
  int n_sum = 0;
  for (int i = 2; i <= 6; ++i) n_sum += static_cast<uint8_t>(f[i]);
  // The cast on byte 7 matters where char is signed: D7 would otherwise compare as -41 against 215
  // and never match.
  return static_cast<uint8_t>(f[7]) == (n_sum & 0xFF);
}

// Built anew for each table row, so that the sent frames, log and reports a row looks at are its
// own. The device "dsp" is bound before the test body runs.
struct fixture_t {
  Driver_harness h;
  fixture_t() { h.bind_uart("dsp", AUDIO_COM, 41, 3, 2); }
};

TEST(AudioDriver, TableCommandsSendTheirFrames) {
  // The rows fix how values become bytes. Type 0 and 3 commands keep the low byte, so 300 gives 2C
  // and -1 gives FF. In 6/0 the interface picks group 02 or 03, the last value picks 31 (1) or 32
  // (0), and the channel is written twice. In 6/1 the volume takes two bytes: -100 is FF 9C, while
  // 65536 wraps to 00 00. 6/5 ignores its parameters, and 2.9 is cut to 2.
  struct {
    uint32_t type, id;
    const char* params;
    const char* frame;
  } rows[] = {
      {0, 0, R"([{"val":1},{"val":2}])", "A5 AB 04 35 01 02 00 3C"},
      {0, 1, R"([{"val":1},{"val":2}])", "A5 AB 04 36 01 02 00 3D"},
      {0, 0, R"([{"val":300},{"val":-1}])", "A5 AB 04 35 2C FF 00 64"},
      {3, 0, R"([{"val":3}])", "A5 AB 01 30 01 03 00 35"},
      {3, 0, R"([{"val":256}])", "A5 AB 01 30 01 00 00 32"},
      {6, 0, R"([{"val":0},{"val":5},{"val":1}])", "A5 AB 02 31 05 05 00 3D"},
      {6, 0, R"([{"val":0},{"val":16},{"val":1}])", "A5 AB 02 31 10 10 00 53"},
      {6, 0, R"([{"val":1},{"val":16},{"val":0}])", "A5 AB 03 32 10 10 00 55"},
      {6, 1, R"([{"val":0},{"val":3},{"val":-100}])", "A5 AB 02 37 03 FF 9C D7"},
      {6, 1, R"([{"val":1},{"val":1},{"val":300}])", "A5 AB 03 37 01 01 2C 68"},
      {6, 1, R"([{"val":0},{"val":1},{"val":65535}])", "A5 AB 02 37 01 FF FF 38"},
      {6, 1, R"([{"val":0},{"val":1},{"val":-1}])", "A5 AB 02 37 01 FF FF 38"},
      {6, 1, R"([{"val":0},{"val":1},{"val":65536}])", "A5 AB 02 37 01 00 00 3A"},
      {6, 2, R"([{"val":1}])", "A5 AB 02 B7 01 00 00 BA"},
      {6, 3, R"([{"val":2}])", "A5 AB 03 B7 02 00 00 BC"},
      {6, 4, R"([{"val":0}])", "A5 AB 02 B1 00 00 00 B3"},
      {6, 5, R"([{"val":7},{"val":8}])", "A5 AB 03 B1 00 00 00 B4"},
      {6, 2, R"([{"val":2.9}])", "A5 AB 02 B7 02 00 00 BB"},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(std::string(r.params) + " -> " + r.frame);
    fixture_t f;
    // The last argument is false, so the call does not wait for a reply; 0 says only that the
    // command was accepted.
    ASSERT_EQ(f.h.command("dsp", r.type, r.id, r.params, false), 0);
    auto sent = f.h.sent("dsp");
    // Must be an ASSERT: sent[0] is read below and does not exist if nothing went out.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(to_hex(sent[0]), r.frame);
    EXPECT_TRUE(check_byte_ok(sent[0]));
  }
}

TEST(AudioDriver, RefusedCommandsQueueNothing) {
  // Codes to keep apart: a value out of range, a value of the wrong type, or a list that is empty
  // or no array gives -18, while an item that is absent or has no "val" gives -1000. The row with
  // only interface 2 gets -18, so the interface is judged before the absent items are noticed.
  // Channel 17 is the first above the range, as 16 is accepted in the table of the test above.
  struct {
    uint32_t type, id;
    const char* params;
    int32_t code;
    const char* log;    // a line the refusal logs, or null
    const char* level = nullptr;  // its level and tag, or null for any
  } rows[] = {
      {6, 0, R"([{"val":0},{"val":17},{"val":1}])", -18, "Channel:17"},
      {6, 0, R"([{"val":2}])", -18, "interface_type:2"},
      {6, 0, R"([{"val":0},{"val":1},{"val":2}])", -18, "cmd_type:2"},
      {6, 1, R"([{"val":0},{"val":0},{"val":5}])", -18, "error Channel:0"},
      {6, 1, R"([{"val":-1},{"val":1},{"val":5}])", -18, "error interface_type:-1"},
      {6, 4, "[]", -18, "n_item_num = 0", "INFO [CENTRAL_CTRL]"},
      {6, 4, "[]", -18, "n_item_num = 0", "ERROR [CENTRAL_CTRL]"},
      {6, 1, R"({"val":0})", -18, "p_in_data not cJSON_Array"},
      {0, 0, R"([{"val":1}])", -1000, "inputChannel:1"},
      {6, 1, R"([{"val":0},{"value":1}])", -1000, nullptr},
      {6, 2, R"([{"val":"1"}])", -18, "p_arg_data_0->type not cJSON_Number"},
      {6, 1, R"([{"val":0},{"val":1},{"val":"x"}])", -18, "p_arg_data_2->type not cJSON_Number"},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.params);
    fixture_t f;
    EXPECT_EQ(f.h.command("dsp", r.type, r.id, r.params, false), r.code);
    EXPECT_TRUE(f.h.sent("dsp").empty());
    // The return code is the whole answer to a refused command; no command result report may
    // follow it.
    EXPECT_TRUE(f.h.reports(ORDER_REPORT_CMD_RESULT).empty());
    if (r.log) {
      const std::string log = f.h.log();
      EXPECT_NE(log.find(r.log), std::string::npos) << r.log;
      if (r.level) {
        // One matching line is enough, because the same text can be logged at several levels: the
        // two "[]" rows want "n_item_num = 0" once as INFO and once as ERROR.
        bool b_found = false;
        for (const std::string& l : drivertest::lines_with(log, r.log)) b_found |= l.find(r.level) != std::string::npos;
        EXPECT_TRUE(b_found) << r.level << " " << r.log;
      }
    }
    // send_pack_list is a global outside the fixture, so it is read under its lock. The check adds
    // to the one on sent(): a refused command must not stay behind in the list either.
    std::lock_guard<std::mutex> g(g_send_pack_operation_lock);
    EXPECT_TRUE(send_pack_list.empty());
  }
}

// A (type, id) in no row is still queued, with an empty frame, and ends at
// its deadline: a synchronous caller gets the timeout.
TEST(AudioDriver, CommandInNoRowGoesOutEmptyAndTimesOut) {
  // The first pair has a type with table rows but an id without one, the second a type without
  // rows.
  for (auto [type, id] : {std::pair<uint32_t, uint32_t>{6, 9}, {9, 0}}) {
    SCOPED_TRACE(std::to_string(type) + "/" + std::to_string(id));
    fixture_t f;
    EXPECT_EQ(f.h.command("dsp", type, id, R"([{"val":1}])", true), ORDER_ERR_TIMEOUT);
    // One empty string, not an empty vector: a send did take place, with no bytes in it.
    EXPECT_EQ(f.h.sent("dsp"), std::vector<std::string>{""});
    EXPECT_FALSE(drivertest::lines_with(f.h.log(), " deviceId does not match [cmd_type:" + std::to_string(type) +
                                                       "] [cmd_id:" + std::to_string(id) + "]")
                     .empty());
  }
}

// The signature the frame builders share: they fill the pack from the JSON parameters and return 0
// or a negative code. Through it the next table calls a builder directly, without looking up a
// type and id.
typedef int32_t (*builder_t)(send_pack_data_t*, cJSON*);

TEST(AudioDriver, FramesNoTableRowReaches) {
  // Surplus parameters are ignored: output mute given 2, 3, 9 sends 02 03 00. In group 06, 35 sets
  // and 36 cancels, and byte 5 names the function: 01 feedback, 02 noise, 03 local echo, 04 remote
  // echo. The equalization rows fit a command byte that is the low byte of first * 32 + second: 1
  // and 3 give 23, 2 and 5 give 45, and 8 and 33 give 289 = 0x121, so 21.
  struct {
    builder_t fn;
    const char* params;
    const char* frame;  // null: refused with code
    int32_t code;
  } rows[] = {
      {audio_pack_set_power_off_func_default, R"([{"val":1},{"val":16}])", "A5 AB 02 3C 01 10 00 4F", 0},
      {audio_pack_set_power_on_func_default, R"([{"val":1},{"val":4}])", "A5 AB 02 3B 01 04 00 42", 0},
      {audio_pack_set_input_mute_func_default, R"([{"val":1},{"val":8}])", "A5 AB 02 31 01 08 00 3C", 0},
      {audio_pack_set_cancel_input_mute_func_default, R"([{"val":1},{"val":8}])", "A5 AB 02 32 01 08 00 3D", 0},
      {audio_pack_set_output_mute_func_default, R"([{"val":2},{"val":3},{"val":9}])", "A5 AB 03 31 02 03 00 39", 0},
      {audio_pack_set_output_volume_sub_func_default, R"([{"val":1},{"val":2},{"val":3}])", "A5 AB 03 34 01 02 03 3D", 0},
      {audio_pack_set_input_volume_sub_func_default, R"([{"val":1},{"val":2},{"val":3}])", "A5 AB 02 34 01 02 03 3C", 0},
      {audio_pack_preset_save_func_default, R"([{"val":0},{"val":0},{"val":5}])", "A5 AB 01 40 00 00 05 46", 0},
      {audio_pack_set_output_volume_add_func_default, R"([{"val":255},{"val":255},{"val":255}])",
       "A5 AB 03 33 FF FF FF 33", 0},
      {audio_pack_set_cancel_output_mute_func_default, R"([{"val":300},{"val":-1}])", "A5 AB 03 32 2C FF 00 60", 0},
      {audio_pack_set_power_on_func_default, R"([{"val":2.9},{"val":4}])", "A5 AB 02 3B 02 04 00 43", 0},
      {audio_pack_set_output_volume_sub_func_default, R"([{"val":1},{"val":2}])", nullptr, -1000},
      {audio_pack_set_power_on_func_default, "[]", nullptr, -1000},
      {audio_pack_set_power_on_func_default, R"([{"val":"1"},{"val":2}])", nullptr, -18},
      {audio_pack_set_power_on_func_default, R"([{"val":1},{"value":2}])", nullptr, -1000},
      // No command byte is known: refused, never the power-off bytes.
      {audio_pack_set_input_sensitivity_func_default, R"([{"val":1},{"val":2},{"val":3}])", nullptr, -3},
      {audio_pack_set_mix_component_func_default, R"([{"val":1},{"val":2},{"val":50}])", "A5 AB 04 37 01 02 32 70", 0},
      {audio_pack_set_feedback_input_func_default, R"([{"val":3}])", "A5 AB 06 35 03 01 00 3F", 0},
      {audio_pack_cancel_feedback_input_func_default, R"([{"val":3},{"val":9}])", "A5 AB 06 36 03 01 00 40", 0},
      {audio_pack_set_noise_input_func_default, R"([{"val":1}])", "A5 AB 06 35 01 02 00 3E", 0},
      {audio_pack_cancel_noise_input_func_default, R"([{"val":1}])", "A5 AB 06 36 01 02 00 3F", 0},
      {audio_pack_set_echo_cancellation_local_func_default, R"([{"val":16}])", "A5 AB 06 35 10 03 00 4E", 0},
      {audio_pack_cancel_set_echo_cancellation_local_func_default, R"([{"val":16}])", "A5 AB 06 36 10 03 00 4F", 0},
      {audio_pack_set_echo_cancellation_remote_func_default, R"([{"val":2}])", "A5 AB 06 35 02 04 00 41", 0},
      {audio_pack_cancel_set_echo_cancellation_remote_func_default, R"([{"val":2}])", "A5 AB 06 36 02 04 00 42", 0},
      {audio_pack_set_input_volume_func_default, R"([{"val":1},{"val":-20}])", "A5 AB 02 37 01 FF EC 25", 0},
      {audio_pack_set_output_volume_func_default, R"([{"val":2},{"val":300}])", "A5 AB 03 37 02 01 2C 69", 0},
      {audio_pack_set_output_volume_func_default, R"([{"val":200},{"val":0}])", "A5 AB 03 37 C8 00 00 02", 0},
      {audio_pack_set_input_equalization_func_default, R"([{"val":1},{"val":3},{"val":2},{"val":-6}])",
       "A5 AB 08 23 02 FF FA 26", 0},
      {audio_pack_set_input_equalization_func_default, R"([{"val":2},{"val":5},{"val":1},{"val":100}])",
       "A5 AB 08 45 01 00 64 B2", 0},
      {audio_pack_set_input_equalization_func_default, R"([{"val":8},{"val":33},{"val":1},{"val":0}])",
       "A5 AB 08 21 01 00 00 2A", 0},
      {audio_pack_set_input_equalization_func_default, R"([{"val":1},{"val":3},{"val":2}])", nullptr, -1000},
      {audio_pack_set_input_equalization_func_default, R"([{"val":1},{"val":3},{"val":2},{"val":"3"}])", nullptr, -18},
      {audio_pack_set_input_volume_constraint_func_default, R"([{"val":1},{"val":10},{"val":200}])",
       "A5 AB 02 41 01 0A C8 16", 0},
      {audio_pack_set_output_volume_constraint_func_default, R"([{"val":1},{"val":-10},{"val":10}])",
       "A5 AB 03 41 01 F6 0A 45", 0},
      {audio_pack_dca_channel_manage_func_default, R"([{"val":1},{"val":5}])", "A5 AB 10 01 01 05 01 18", 0},
      {audio_pack_dca_channel_del_func_default, R"([{"val":2}])", "A5 AB 10 20 02 00 00 32", 0},
      {audio_pack_dca_volume_control_func_default, R"([{"val":1},{"val":0},{"val":80}])", "A5 AB 10 02 01 00 50 63", 0},
      {audio_pack_dca_mute_control_func_default, R"([{"val":1},{"val":1}])", "A5 AB 10 04 01 01 00 16", 0},
      {audio_pack_get_Input_output_map_func_default, R"([{"val":1},{"val":2}])", "A5 AB 04 B5 01 02 00 BC", 0},
  };
  // One harness serves all rows, as no device is needed to call a builder. It has to outlive the
  // loop, because the log is searched after the last row.
  Driver_harness h;
  for (auto& r : rows) {
    SCOPED_TRACE(std::string(r.params) + " -> " + (r.frame ? r.frame : "refused"));
    send_pack_data_t p;
    // Marker values: they tell a builder that left the pack alone from one that stored an empty
    // frame or a zero length.
    p.str_data_buf = "old";
    p.n_pack_len = 3;
    mio_json_ptr a(drivertest::json(r.params));
    EXPECT_EQ(r.fn(&p, a.get()), r.code);
    if (r.frame) {
      EXPECT_EQ(to_hex(p.str_data_buf), r.frame);
      EXPECT_EQ(p.n_pack_len, 8u);
      EXPECT_TRUE(check_byte_ok(p.str_data_buf));
    } else {
      EXPECT_EQ(p.str_data_buf, "old");  // a failed builder stores nothing
      EXPECT_EQ(p.n_pack_len, 3u);
    }
    // Holds for accepted and refused rows alike: these builders attach nothing to the pack.
    EXPECT_EQ(p.p_param, nullptr);
  }
  // Belongs to the equalization row whose fourth value is the string "3"; the index in the message
  // counts from 0.
  EXPECT_NE(h.log().find("p_arg_data_3->type not cJSON_Number"), std::string::npos);
}

TEST(AudioDriver, RepliesAreRecognisedByTheWaitingQuery) {
  // The volume bytes FF 38 read as a signed 16-bit number: 0xFF38 is 65336, less 65536 is -200.
  // The frame names channel 3 and is used below as the reply to a query for channel 1.
  const std::string in_level = "A5 AB 02 B7 03 FF 38 12";
  // Two ways of matching are covered. A set command is answered by its own frame, byte for byte,
  // so another check byte or one byte more is no answer. A level query goes by the group, B7 and a
  // length of at least 7: 7 and 12 bytes are read, 6 are not, and the channel in the result is the
  // one the reply names.
  struct {
    const char* what;
    uint32_t id;
    const char* params;
    std::vector<std::string> parts;
    const char* result;  // null: no answer (the query times out)
  } rows[] = {
      {"echo", 1, R"([{"val":0},{"val":3},{"val":-100}])", {hex("A5 AB 02 37 03 FF 9C D7")},
       R"([{"valType":5,"val":0,"valDesc":"success"}])"},
      {"echo, other check byte", 1, R"([{"val":0},{"val":3},{"val":-100}])", {hex("A5 AB 02 37 03 FF 9C D8")}, nullptr},
      {"echo, one byte more", 1, R"([{"val":0},{"val":3},{"val":-100}])", {hex("A5 AB 02 37 03 FF 9C D7 00")}, nullptr},
      {"mute echo", 0, R"([{"val":1},{"val":2},{"val":1}])", {hex("A5 AB 03 31 02 02 00 38")},
       R"([{"valType":5,"val":0,"valDesc":"success"}])"},
      {"level of another channel", 2, R"([{"val":1}])", {hex(in_level.c_str())},
       R"([{"valType":5,"val":3,"valDesc":"Channel"},{"valType":5,"val":-200,"valDesc":"Volume"}])"},
      {"7F FF", 2, R"([{"val":1}])", {hex("A5 AB 02 B7 01 7F FF 00")},
       R"([{"valType":5,"val":1,"valDesc":"Channel"},{"valType":5,"val":32767,"valDesc":"Volume"}])"},
      {"80 00", 2, R"([{"val":1}])", {hex("A5 AB 02 B7 01 80 00 00")},
       R"([{"valType":5,"val":1,"valDesc":"Channel"},{"valType":5,"val":-32768,"valDesc":"Volume"}])"},
      {"7 bytes", 3, R"([{"val":1}])", {hex("A5 AB 03 B7 01 00 0A")},
       R"([{"valType":5,"val":1,"valDesc":"Channel"},{"valType":5,"val":10,"valDesc":"Volume"}])"},
      {"6 bytes", 3, R"([{"val":1}])", {hex("A5 AB 03 B7 01 00")}, nullptr},
      {"12 bytes", 3, R"([{"val":1}])", {hex("A5 AB 03 B7 01 01 2C 00 11 22 33 44")},
       R"([{"valType":5,"val":1,"valDesc":"Channel"},{"valType":5,"val":300,"valDesc":"Volume"}])"},
      {"input reply to an output query", 3, R"([{"val":1}])", {hex("A5 AB 02 B7 01 00 0A B4")}, nullptr},
      {"split in two", 2, R"([{"val":1}])", {hex("A5 AB 02 B7"), hex("01 00 0A B4")}, nullptr},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    fixture_t f;
    // Has to be set up before the command, which waits for its reply. Parts are judged one at a
    // time and not joined, which is why the frame split in two ends in a timeout.
    f.h.answer_split("dsp", r.parts);
    send_pack_data_t out;
    int32_t n = f.h.command("dsp", 6, r.id, r.params, true, &out);
    // Takes over the result tree, so it is freed on every path through the row, the failing checks
    // included.
    mio_json_ptr res(out.p_result_data);
    if (r.result) {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(print(res.get()), r.result);
    } else {
      EXPECT_EQ(n, ORDER_ERR_TIMEOUT);
      EXPECT_EQ(res, nullptr);
    }
    // The result of these commands comes as a JSON tree only; the text field stays empty, with or
    // without an answer.
    EXPECT_TRUE(out.str_result_data.empty());
  }
}

// The "val" of each Channel_mute item.
std::vector<int> mute_vals(const cJSON* list, std::vector<std::string>* names = nullptr) {
  std::vector<int> out;
  // A null list gives an empty vector, so the size check in the caller reports it.
  for (const cJSON* e = list ? list->child : nullptr; e; e = e->next) {
    out.push_back(mio_json_getobjectitemint(e, "val"));
    if (names) names->push_back(mio_json_getobjectitemstr(e, "valDesc"));
  }
  return out;
}

TEST(AudioDriver, MuteRepliesSetOneItemPerChannel) {
  // Mask bytes come high byte first. 01 02 is 0x0102 with bits 1 and 8 set, so channels 2 and 9;
  // 80 01 has bits 15 and 0, so channels 16 and 1.
  struct {
    uint32_t id;
    const char* reply;
    std::vector<int> on;  // channels with val 1
  } rows[] = {
      {4, "A5 AB 02 B1 00 01 02 77", {2, 9}},
      {5, "A5 AB 03 B1 00 80 01 00", {1, 16}},
      {5, "A5 AB 03 B1 00 00 00 00", {}},
      {4, "A5 AB 02 B1 00 FF FF 00", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.reply);
    fixture_t f;
    f.h.answer("dsp", hex(r.reply));
    send_pack_data_t out;
    ASSERT_EQ(f.h.command("dsp", 6, r.id, R"([{"val":0}])", true, &out), 0);
    mio_json_ptr res(out.p_result_data);
    std::vector<std::string> names;
    std::vector<int> vals = mute_vals(res.get(), &names);
    // All 16 items must be there, muted or not. It is an ASSERT because the loop below indexes
    // both vectors up to 15.
    ASSERT_EQ(vals.size(), 16u);
    for (int c = 1; c <= 16; ++c) {
      EXPECT_EQ(names[c - 1], "Channel_mute_" + std::to_string(c));
      bool on = std::find(r.on.begin(), r.on.end(), c) != r.on.end();
      EXPECT_EQ(vals[c - 1], on ? 1 : 0) << c;
    }
  }
}

TEST(AudioDriver, MapParserReadsTheStateByte) {
  // The state is inverted: byte 00 gives val 1, byte 01 gives val 0. It is the last byte but one,
  // so in the 7-byte row 02 is read, which is not zero and gives 0. The row with 07 09 answers a
  // query for 1 and 2, so those two numbers are not compared.
  struct {
    const char* got;
    int val;  // -1: not the answer
  } rows[] = {
      {"A5 AB 04 B5 01 02 00 BC", 1},
      {"A5 AB 04 B5 01 02 01 BD", 0},
      {"A5 AB 04 B5 07 09 00 C9", 1},
      {"A5 AB 04 B5 01 02 00", 0},  // 7 bytes: the state byte is byte 5
      {"A5 AB 04 B6 01 02 00 BD", -1},
      {"A5 AB 04 B5 01 02", -1},
  };
  Driver_harness h;
  for (auto& r : rows) {
    SCOPED_TRACE(r.got);
    // The parser takes list iterators, one to the waiting pack and one to the received frame, so
    // each is put in a list of its own.
    std::list<send_pack_data_t> sent(1);
    std::list<unpack_pack_data_t> got(1);
    mio_json_ptr a(drivertest::json(R"([{"val":1},{"val":2}])"));
    ASSERT_EQ(audio_pack_get_Input_output_map_func_default(&sent.front(), a.get()), 0);
    // Nothing is queued here, so the waiting state is set by hand. A frame that is not the answer
    // must leave it as it is.
    sent.front().e_result = PACK_MATCH_WAIT;
    got.front().str_data_buf = hex(r.got);
    // The return value is 0 whether or not the frame matched; the outcome is in e_result.
    EXPECT_EQ(audio_unpack_get_Input_output_map_func_default(sent.begin(), got.begin()), 0);
    mio_json_ptr res(sent.front().p_result_data);
    if (r.val < 0) {
      EXPECT_EQ(sent.front().e_result, PACK_MATCH_WAIT);
      EXPECT_EQ(res, nullptr);
    } else {
      EXPECT_EQ(sent.front().e_result, PACK_MATCH_SUCCEES);
      EXPECT_EQ(print(res.get()), R"([{"valType":5,"val":)" + std::to_string(r.val) + R"(,"valDesc":"state"}])");
    }
  }
  // An echo parser of the second set: the mix-component frame itself.
  std::list<send_pack_data_t> sent(1);
  std::list<unpack_pack_data_t> got(2);
  mio_json_ptr a(drivertest::json(R"([{"val":1},{"val":2},{"val":50}])"));
  ASSERT_EQ(audio_pack_set_mix_component_func_default(&sent.front(), a.get()), 0);
  // Differs from the sent frame in the check byte alone: 04 + 37 + 01 + 02 + 32 = 70, not 71. The
  // pack must still be waiting afterwards, so that the right frame can complete it.
  got.front().str_data_buf = hex("A5 AB 04 37 01 02 32 71");
  got.back().str_data_buf = hex("A5 AB 04 37 01 02 32 70");
  audio_unpack_set_mix_component_func_default(sent.begin(), got.begin());
  EXPECT_EQ(sent.front().e_result, PACK_MATCH_WAIT);
  audio_unpack_set_mix_component_func_default(sent.begin(), std::next(got.begin()));
  EXPECT_EQ(sent.front().e_result, PACK_MATCH_SUCCEES);
  mio_json_ptr res(sent.front().p_result_data);
  EXPECT_EQ(print(res.get()), R"([{"valType":5,"val":0,"valDesc":"success"}])");
}

TEST(AudioDriver, ProbeAsksInputOneAndGoesOfflineAtTheSecondFailure) {
  fixture_t f;
  auto& h = f.h;
  h.answer_none("dsp");
  h.probe_pass();
  // One unanswered probe is not enough to change the state; the second in a row is.
  EXPECT_TRUE(h.online("dsp"));
  h.answer_none("dsp");
  h.probe_pass();
  EXPECT_FALSE(h.online("dsp"));
  h.answer("dsp", level(2, 1, 0));
  h.probe_pass();
  // A single reply brings the device back at once.
  EXPECT_TRUE(h.online("dsp"));
  // Reports come on a change of state only: three sweeps, two reports, and none for the first
  // failure.
  EXPECT_EQ(h.reports(ORDER_REPORT_ONLINE_STATE),
            (std::vector<std::string>{R"({"deviceId":"dsp","state":0})", R"({"deviceId":"dsp","state":1})"}));
  const std::string probe = hex("A5 AB 02 B7 01 00 00 BA");
  EXPECT_EQ(h.sent("dsp"), (std::vector<std::string>{probe, probe, probe}));

  // Failure, busy channel, failure: offline at the third sweep.
  h.clear_reports();
  h.answer_none("dsp");
  h.probe_pass();
  {
    // The channel state is changed with the lock held, and the braces release it before the sweep
    // runs.
    std::lock_guard<std::mutex> g(g_send_pack_operation_lock);
    update_deivce_communication_channel_state("dsp", false);
  }
  h.probe_pass();
  // Shows two things: the earlier reply cleared the failure count, or the failure before this
  // sweep would have been the second, and a sweep over a busy channel adds no failure.
  EXPECT_TRUE(h.online("dsp"));
  EXPECT_TRUE(h.reports(ORDER_REPORT_ONLINE_STATE).empty());
  {
    std::lock_guard<std::mutex> g(g_send_pack_operation_lock);
    update_deivce_communication_channel_state("dsp", true);
  }
  h.answer_none("dsp");
  h.probe_pass();
  // The busy sweep did not clear the count either, so this failure is the second one counted.
  EXPECT_FALSE(h.online("dsp"));
  EXPECT_EQ(h.reports(ORDER_REPORT_ONLINE_STATE), (std::vector<std::string>{R"({"deviceId":"dsp","state":0})"}));
}

// ---- the monitor ----

struct levels_t {
  // Index c - 1 holds channel c. The zero defaults match what the monitor starts from, so a
  // default levels_t causes no change reports on a first pass.
  int in[16] = {};
  int out[16] = {};
  // Bit c - 1 is set when channel c is muted.
  int in_mask = 0, out_mask = 0;
};

// The 34 answers of one pass.
void answer_pass(Driver_harness& h, const std::string& vi, const levels_t& l) {
  // Answers are used up in the order they are queued, so this order has to follow the requests of
  // a pass: 16 inputs, 16 outputs, then the input mask and the output mask.
  for (int c = 1; c <= 16; ++c) h.answer(vi, level(2, c, l.in[c - 1]));
  for (int c = 1; c <= 16; ++c) h.answer(vi, level(3, c, l.out[c - 1]));
  h.answer(vi, mutes(2, l.in_mask));
  h.answer(vi, mutes(3, l.out_mask));
}

// (cmdId, interface, channel, value) of each item of a monitor report.
struct item_t {
  // cmd_id 1 carries a level in value, cmd_id 0 a mute flag of 0 or 1. The interface is 0 for
  // inputs and 1 for outputs, unlike the 2 and 3 used in frames.
  int cmd_id, iface, channel, value;
  bool operator==(const item_t& o) const {
    return cmd_id == o.cmd_id && iface == o.iface && channel == o.channel && value == o.value;
  }
};
std::vector<item_t> items_of(const std::string& text) {
  // Text that does not parse gives an empty list, so the comparison in the test fails and nothing
  // is dereferenced.
  mio_json_ptr j(cJSON_Parse(text.c_str()));
  std::vector<item_t> out;
  for (cJSON* e = j ? j->child : nullptr; e; e = e->next) {
    cJSON* info = mio_json_getobjectitem(e, "cmdInfo");
    cJSON* resp = mio_json_getobjectitem(info, "respParaList");
    out.push_back({mio_json_getobjectitemint(info, "cmdId"), mio_json_getobjectitemint(mio_json_getarrayitem(resp, 0), "val"),
                   mio_json_getobjectitemint(mio_json_getarrayitem(resp, 1), "val"),
                   mio_json_getobjectitemint(mio_json_getarrayitem(resp, 2), "val")});
  }
  return out;
}
// The 64 items of a full report, in order. The two masks are spread out to one item per channel,
// so 34 replies become 32 levels and 32 mute flags.
std::vector<item_t> whole(const levels_t& l) {
  std::vector<item_t> out;
  for (int c = 1; c <= 16; ++c) out.push_back({1, 0, c, l.in[c - 1]});
  for (int c = 1; c <= 16; ++c) out.push_back({1, 1, c, l.out[c - 1]});
  for (int c = 1; c <= 16; ++c) out.push_back({0, 0, c, (l.in_mask >> (c - 1)) & 1});
  for (int c = 1; c <= 16; ++c) out.push_back({0, 1, c, (l.out_mask >> (c - 1)) & 1});
  return out;
}
std::vector<std::vector<item_t>> all_reports(Driver_harness& h) {
  std::vector<std::vector<item_t>> out;
  for (const std::string& r : h.reports(ORDER_REPORT_MONITOR_DATA)) out.push_back(items_of(r));
  return out;
}

TEST(AudioMonitor, FirstPassReportsTheWholeSetInPassOrder) {
  fixture_t f;
  auto& h = f.h;
  levels_t l;
  answer_pass(h, "dsp", l);
  ASSERT_EQ(h.monitor("dsp"), 0);
  // One report and no one-item report before it, since all the zeros equal the starting values.
  auto rep = all_reports(h);
  ASSERT_EQ(rep.size(), 1u);
  EXPECT_EQ(rep[0], whole(l));
  // The request order: 16 input levels, 16 output levels, the two masks.
  auto sent = h.sent("dsp");
  ASSERT_EQ(sent.size(), 34u);
  EXPECT_EQ(to_hex(sent[0]), "A5 AB 02 B7 01 00 00 BA");
  // The last of the 32 level queries: output channel 16, written as hex 10.
  EXPECT_EQ(to_hex(sent[31]), "A5 AB 03 B7 10 00 00 CA");
  EXPECT_EQ(to_hex(sent[32]), "A5 AB 02 B1 00 00 00 B3");
  EXPECT_EQ(to_hex(sent[33]), "A5 AB 03 B1 00 00 00 B4");
  // The item's shape, unformatted.
  std::string text = h.reports(ORDER_REPORT_MONITOR_DATA)[0];
  EXPECT_EQ(text.find('\n'), std::string::npos);
  mio_json_ptr j(cJSON_Parse(text.c_str()));
  // Items 0 to 15 are the inputs, so item 16 is the first output: interface 1, channel 1.
  EXPECT_EQ(print(mio_json_getarrayitem(j.get(), 16)),
            R"({"deviceId":"dsp","devModelid":15729156,"cmdInfo":{"cmdType":6,"cmdId":1,"resParaList":[)"
            R"({"valType":5,"val":1,"valDesc":"interface_type","is_key":1},{"valType":5,"val":1,"valDesc":"Channel","is_key":1}],)"
            R"("respParaList":[{"valType":5,"val":1,"valDesc":"interface_type","is_key":1},)"
            R"({"valType":5,"val":1,"valDesc":"Channel","is_key":1},{"valType":5,"val":0,"valDesc":"volume"}]}})");
  // Item 40 lies in the input mutes, which take 32 to 47, so it is channel 9. The third entry is
  // called "cmd_type" there and "volume" in a level item.
  EXPECT_EQ(print(mio_json_getarrayitem(mio_json_getobjectitem(mio_json_getobjectitem(mio_json_getarrayitem(j.get(), 40), "cmdInfo"), "respParaList"), 2)),
            R"({"valType":5,"val":0,"valDesc":"cmd_type"})");
}

TEST(AudioMonitor, ChangesArePushedOneByOneAndTheSetOnlyOnRequest) {
  fixture_t f;
  auto& h = f.h;
  levels_t l;
  // Channel 3 differs from the starting value 0, so even the first pass has a change to push.
  l.in[2] = -20;
  answer_pass(h, "dsp", l);
  ASSERT_EQ(h.monitor("dsp"), 0);
  auto rep = all_reports(h);
  ASSERT_EQ(rep.size(), 2u);
  // The change is pushed ahead of the whole set, which follows when the pass is complete.
  EXPECT_EQ(rep[0], (std::vector<item_t>{{1, 0, 3, -20}}));
  EXPECT_EQ(rep[1], whole(l));

  // 5 -> 6 -> 5 between passes: two one-item reports; no whole set.
  for (int v : {5, 6, 5}) {
    h.clear_reports();
    l.out[9] = v;
    answer_pass(h, "dsp", l);
    ASSERT_EQ(h.monitor("dsp"), 0);
    rep = all_reports(h);
    ASSERT_EQ(rep.size(), 1u) << v;
    EXPECT_EQ(rep[0], (std::vector<item_t>{{1, 1, 10, v}}));
  }
  h.clear_reports();
  answer_pass(h, "dsp", l);
  ASSERT_EQ(h.monitor("dsp"), 0);
  // A pass without a change sends no report at all; the whole set went out once and is not asked
  // for again.
  EXPECT_TRUE(h.reports(ORDER_REPORT_MONITOR_DATA).empty());

  // Mask changes: one report per changed bit, in channel order.
  l.in_mask = 0x0102;
  answer_pass(h, "dsp", l);
  ASSERT_EQ(h.monitor("dsp"), 0);
  rep = all_reports(h);
  ASSERT_EQ(rep.size(), 2u);
  EXPECT_EQ(rep[0], (std::vector<item_t>{{0, 0, 2, 1}}));
  EXPECT_EQ(rep[1], (std::vector<item_t>{{0, 0, 9, 1}}));
}

TEST(AudioMonitor, AnEarlyEndKeepsThePreviousSetAndThePendingWholeReport) {
  fixture_t f;
  auto& h = f.h;
  levels_t l;
  answer_pass(h, "dsp", l);
  ASSERT_EQ(h.monitor("dsp"), 0);
  auto it = h.monitor_copy("dsp");
  // Kept as a tree of its own, to be compared with the stored set after the broken pass.
  mio_json_ptr before(order_monitor_data_copy(it));

  // A new monitor list asks for the whole set again.
  std::string out;
  order_monitor_data_cache(R"({"md5":"another","data":[]})", out);
  h.clear_reports();
  levels_t l2 = l;
  l2.in[0] = 7;
  l2.out[5] = -3;
  for (int c = 1; c <= 16; ++c) h.answer("dsp", level(2, c, l2.in[c - 1]));
  // With the 16 inputs this makes 22 replies, so the pass breaks off at its 23rd request, with the
  // masks still unread.
  for (int c = 1; c <= 6; ++c) h.answer("dsp", level(3, c, l2.out[c - 1]));
  h.answer_none("dsp");  // output 7 silent
  EXPECT_EQ(h.monitor("dsp"), ORDER_ERR_TIMEOUT);
  auto rep = all_reports(h);
  // Changes go out while the pass is running, so both reach the reports although the pass fails.
  // The whole set does not, as it needs a complete pass.
  EXPECT_EQ(rep, (std::vector<std::vector<item_t>>{{{1, 0, 1, 7}}, {{1, 1, 6, -3}}}));
  mio_json_ptr after(order_monitor_data_copy(it));
  // The stored set is replaced by a complete pass only: it still has 0 for input 1, although 7 was
  // already pushed.
  EXPECT_EQ(print(after.get()), print(before.get()));

  // The next complete pass: the whole set, no one-item report for values
  // already pushed.
  h.clear_reports();
  answer_pass(h, "dsp", l2);
  ASSERT_EQ(h.monitor("dsp"), 0);
  rep = all_reports(h);
  // Changes are measured against the values last pushed, not against the stored set, or 7 and -3
  // would be reported a second time. The request for the whole set has outlived the failed pass.
  ASSERT_EQ(rep.size(), 1u);
  EXPECT_EQ(rep[0], whole(l2));
}

TEST(AudioMonitor, AReplyNamingAnotherChannelIsNoDataForTheAskedOne) {
  fixture_t f;
  auto& h = f.h;
  levels_t l;
  // The query for channel 5 gets a frame naming channel 4 with -30. That value must count for
  // neither channel.
  for (int c = 1; c <= 16; ++c) h.answer("dsp", c == 5 ? level(2, 4, -30) : level(2, c, 0));
  for (int c = 1; c <= 16; ++c) h.answer("dsp", level(3, c, 0));
  h.answer("dsp", mutes(2, 0));
  h.answer("dsp", mutes(3, 0));
  ASSERT_EQ(h.monitor("dsp"), 0);
  auto rep = all_reports(h);
  ASSERT_EQ(rep.size(), 1u);  // the whole set only: nothing pushed for 5
  std::vector<item_t> expect = whole(l);
  // Index 4 is input channel 5. It is left out of the report altogether, while channel 4 keeps the
  // 0 from its own reply.
  expect.erase(expect.begin() + 4);
  EXPECT_EQ(rep[0], expect);
  EXPECT_EQ(rep[0].size(), 63u);
}

TEST(AudioMonitor, OfflineAndReleased) {
  fixture_t f;
  auto& h = f.h;
  levels_t l;
  answer_pass(h, "dsp", l);
  ASSERT_EQ(h.monitor("dsp"), 0);
  auto it = h.monitor_copy("dsp");
  *it->p_device_state = DEVICE_OFFLINE;
  // Drops the 34 frames of the pass, so that the check on sent() sees only what the offline call
  // does.
  h.clear_requests();
  EXPECT_EQ(h.monitor("dsp"), ORDER_ERR_OFFLINE);
  EXPECT_TRUE(h.sent("dsp").empty());
  *it->p_device_state = DEVICE_ONLINE;
  h.clear_reports();
  // The device is online again here, so this code is what a release returns in any case, not a
  // sign of a lost device.
  EXPECT_EQ(h.release("dsp"), ORDER_ERR_OFFLINE);
  // The release clears both the monitor info and the stored data, and it reports nothing about it.
  EXPECT_EQ(it->p_monitor_info, nullptr);
  EXPECT_EQ(it->p_monitor_data, nullptr);
  EXPECT_TRUE(h.reports(ORDER_REPORT_MONITOR_DATA).empty());
  // A release of a processor that never had a pass.
  h.bind_net("dsp2", AUDIO_NET, 42);
  EXPECT_EQ(h.release("dsp2"), ORDER_ERR_OFFLINE);
}

// Readers of the monitor sets while two processors are monitored and probed.
TEST(AudioMonitor, SetsReadWhileTwoProcessorsAreMonitoredAndProbed) {
  Driver_harness h;
  h.bind_uart("a1", AUDIO_COM, 61, 3, 2);
  h.bind_net("a2", AUDIO_NET, 62);
  std::atomic<bool> stop{false};
  // The loop checks nothing itself; it is there to read the sets while the passes below replace
  // them.
  std::thread reader([&] {
    while (!stop.load()) {
      std::string out;
      get_order_device_init_data("", out);
    }
  });
  levels_t l;
  for (int round = 0; round < 3; ++round) {
    // A different channel changes each round, so there is something new to store and to push while
    // the reader runs.
    l.in[round] = round + 1;
    // The probe replies are queued before those of the pass, because the probe asks first and
    // takes the first one waiting.
    h.answer("a1", level(2, 1, 0));
    h.answer("a2", level(2, 1, 0));
    h.probe_pass();
    answer_pass(h, "a1", l);
    // EXPECT and not ASSERT: an ASSERT would return from the test with the reader still joinable,
    // and destroying such a std::thread ends the program.
    EXPECT_EQ(h.monitor("a1"), 0);
    answer_pass(h, "a2", l);
    EXPECT_EQ(h.monitor("a2"), 0);
  }
  stop.store(true);
  // The reader uses stop and the devices held by h, so it has to end before either goes out of
  // scope.
  reader.join();
  std::string out;
  get_order_device_init_data("", out);
  EXPECT_NE(out.find("a1"), std::string::npos);
  EXPECT_NE(out.find("a2"), std::string::npos);
}

}  // namespace
