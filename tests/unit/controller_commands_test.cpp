// LED display controller commands that no command table lists yet, called
// as a table row would call them: the frames of their worked examples and
// the acknowledgements their parsers take.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <list>
#include <string>

#include "mio_json.h"
#include "order/controller_device.h"
#include "order/order.h"
#include "order/register_frame.h"
#include "support/driver_harness.h"

namespace {

using drivertest::hex;
using drivertest::to_hex;

// A builder fills the packet from the JSON parameters and returns 0 or an ORDER_ERR code.
typedef int32_t (*builder_t)(send_pack_data_t*, cJSON*);
// A parser gets the waiting packet and the reply as list iterators. It reports a match through
// e_result of the packet, not through its return value, which is also 0 when it refuses a reply.
typedef int32_t (*parser_t)(send_pack_iter_t, recv_pack_iter_t);

// Offers a reply to a waiting packet as the router does: the result list
// it was given, or "waiting" when the parser refused the reply.
std::string offer(parser_t fn, const std::string& reply, uint32_t pack_index = 0) {
  // The lists exist because the parsers take iterators; each holds one element and lives until the
  // result has been printed.
  std::list<send_pack_data_t> sent(1);
  sent.front().n_pack_index = pack_index;
  // Has to be set before the call: a packet still in this state afterwards is how a refusal is
  // recognised.
  sent.front().e_result = PACK_MATCH_WAIT;
  std::list<unpack_pack_data_t> got(1);
  got.front().str_data_buf = reply;
  got.front().n_pack_len = static_cast<uint32_t>(reply.size());
  EXPECT_EQ(fn(sent.begin(), got.begin()), 0);
  // Takes ownership before the early return below, so a result list is released on both paths.
  mio_json_ptr result(sent.front().p_result_data);
  if (sent.front().e_result == PACK_MATCH_WAIT) return "waiting";
  mio_json_text t(cJSON_PrintUnformatted(result.get()));
  // An accepted reply whose result cannot be printed gives an empty string, which stays distinct
  // from "waiting".
  return t ? t.get() : "";
}

// In these frames bytes 12 to 15 are the register address and bytes 16 and 17 the data length,
// both low byte first; the data follows, then a two-byte checksum. The checksum is the sum of the
// bytes after the first two, plus 0x5555, low byte first. For "main, register 2" that is FE + 01 +
// 01 + 02 + 02 = 0x104, and 0x5659 is sent as 59 56.
TEST(ControllerCommands, FramesOfTheWorkedExamples) {
  // Numbers are cut to the width of their field, not refused. As one byte, 256 becomes 00, 300
  // becomes 2C and -1 becomes FF; as two bytes, 65541 (0x10005) becomes 05 00 and -1 becomes FF
  // FF. Fractions are dropped: 0.9 gives 00 and 12.7 gives 0C. A string where a number belongs
  // gives ORDER_ERR_NOT_ARRAY, and a missing item or val gives ORDER_ERR_NULL.
  struct row_t {
    const char* what;
    builder_t fn;
    // Surplus items are ignored: the fifth value of the 1920x1080 screen cut, 9, does not reach
    // the frame. The window command needs ten items, and nine are refused.
    const char* params;
    // Matters for the mode switch, where it selects the register: 0 gives 0x02000018 and 1 gives
    // 0x02000098, each with four data bytes, while 2 and 7 give 0x02000100 with two. The data
    // bytes are 00 for val 0 and 80 for the other values tried, -1 and 3.
    uint32_t pack_index;
    int32_t result;
    // Byte order differs between commands: 1920 is 80 07 in the resolution and screen cut frames
    // but 07 80 in the window frames. Window 0 also has a register of its own, 0x13020010, where
    // window 5 uses 0x13020100. Read requests carry the length they ask for but no data, so the
    // colour read has length 03 00 followed directly by its checksum.
    const char* bytes;  // null: nothing built
  } rows[] = {
      {"main, register 2", controller_pack_mode_switch_func_default, R"([{"val":0}])", 2, 0,
       "55 AA 00 00 FE 00 00 00 00 00 01 00 00 01 00 02 02 00 00 00 59 56"},
      {"backup, register 2", controller_pack_mode_switch_func_default, R"([{"val":-1}])", 7, 0,
       "55 AA 00 00 FE 00 00 00 00 00 01 00 00 01 00 02 02 00 80 80 59 57"},
      {"backup, register 0", controller_pack_mode_switch_func_default, R"([{"val":3}])", 0, 0,
       "55 AA 00 00 FE 00 00 00 00 00 01 00 18 00 00 02 04 00 80 80 80 80 72 58"},
      {"main, register 1", controller_pack_mode_switch_func_default, R"([{"val":0}])", 1, 0,
       "55 AA 00 00 FE 00 00 00 00 00 01 00 98 00 00 02 04 00 00 00 00 00 F2 56"},
      {"mode, string", controller_pack_mode_switch_func_default, R"([{"val":"0"}])", 0, ORDER_ERR_NOT_ARRAY, nullptr},
      {"factory reset", controller_pack_set_factory_reset_func_default, "[]", 0, 0,
       "55 AA 00 00 FE 00 00 00 00 00 01 00 02 00 00 01 01 00 00 58 56"},
      {"audio 5", controller_pack_set_audio_func_default, R"([{"val":5}])", 0, 0,
       "55 AA 00 00 FE 00 00 00 00 00 01 00 9F 00 00 13 01 00 05 0C 57"},
      {"audio 256", controller_pack_set_audio_func_default, R"([{"val":256}])", 0, 0,
       "55 AA 00 00 FE 00 00 00 00 00 01 00 9F 00 00 13 01 00 00 07 57"},
      {"audio -1", controller_pack_set_audio_func_default, R"([{"val":-1}])", 0, 0,
       "55 AA 00 00 FE 00 00 00 00 00 01 00 9F 00 00 13 01 00 FF 06 58"},
      {"audio, string", controller_pack_set_audio_func_default, R"([{"val":"5"}])", 0, ORDER_ERR_NOT_ARRAY, nullptr},
      {"audio, no val", controller_pack_set_audio_func_default, "[{}]", 0, ORDER_ERR_NULL, nullptr},
      {"save scene 3", controller_pack_save_scene_func_default, R"([{"val":3}])", 0, 0,
       "55 AA 00 00 FE 00 00 00 00 00 01 00 02 01 51 13 01 00 03 BF 56"},
      {"save scene 256", controller_pack_save_scene_func_default, R"([{"val":256}])", 0, 0,
       "55 AA 00 00 FE 00 00 00 00 00 01 00 02 01 51 13 01 00 00 BC 56"},
      {"delete scene 3", controller_pack_delete_scene_func_default, R"([{"val":3}])", 0, 0,
       "55 AA 00 00 FE 00 00 00 00 00 01 00 04 01 51 13 02 00 03 00 C2 56"},
      {"delete scene 255", controller_pack_delete_scene_func_default, R"([{"val":255}])", 0, 0,
       "55 AA 00 00 FE 00 00 00 00 00 01 00 04 01 51 13 02 00 FF 00 BE 57"},
      {"delete scene, empty", controller_pack_delete_scene_func_default, "[]", 0, ORDER_ERR_NULL, nullptr},
      {"set resolution", controller_pack_set_resolution_func_default,
       R"([{"val":1},{"val":2},{"val":1920},{"val":1080},{"val":60}])", 0, 0,
       "55 AA 00 00 FE 00 00 00 00 00 01 00 00 42 01 13 08 00 01 02 80 07 38 04 3C 00 B4 57"},
      {"set resolution, wide", controller_pack_set_resolution_func_default,
       R"([{"val":1},{"val":2},{"val":65541},{"val":1080},{"val":60}])", 0, 0,
       "55 AA 00 00 FE 00 00 00 00 00 01 00 00 42 01 13 08 00 01 02 05 00 38 04 3C 00 32 57"},
      {"set resolution, short", controller_pack_set_resolution_func_default, R"([{"val":1},{"val":2}])", 0,
       ORDER_ERR_NULL, nullptr},
      {"get resolution", controller_pack_get_resolution_func_default, R"({"x":1})", 0, 0,
       "55 AA 00 00 FE 00 00 00 00 00 00 00 01 00 01 13 00 01 69 56"},
      {"window 0", controller_pack_set_window_arguments_func_default,
       R"([{"val":1},{"val":0},{"val":1},{"val":2},{"val":3},{"val":0},{"val":0},{"val":1920},{"val":1080},{"val":255}])",
       0, 0, "55 AA 00 00 FE 00 00 00 00 00 01 00 10 00 02 13 30 00 01 00 01 02 03 00 00 07 80 00 00 04 38 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 FF 72 58"},
      {"window 5", controller_pack_set_window_arguments_func_default,
       R"([{"val":1},{"val":5},{"val":1},{"val":2},{"val":3},{"val":0},{"val":0},{"val":1920},{"val":1080},{"val":255}])",
       0, 0, "55 AA 00 00 FE 00 00 00 00 00 01 00 00 01 02 13 30 00 01 05 01 02 03 00 00 07 80 00 00 04 38 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 FF 68 58"},
      {"window, nine items", controller_pack_set_window_arguments_func_default,
       R"([{"val":1},{"val":5},{"val":1},{"val":2},{"val":3},{"val":0},{"val":0},{"val":1920},{"val":1080}])",
       0, ORDER_ERR_NULL, nullptr},
      {"window, string at 7", controller_pack_set_window_arguments_func_default,
       R"([{"val":1},{"val":5},{"val":1},{"val":2},{"val":3},{"val":0},{"val":0},{"val":"1920"},{"val":1080},{"val":255}])",
       0, ORDER_ERR_NOT_ARRAY, nullptr},
      {"contrast 50", controller_pack_set_contrast_ctl_func_function_1, R"([{"val":50}])", 0, 0,
       "55 AA 00 00 FE 00 00 00 00 00 01 00 02 00 05 13 01 00 32 A1 56"},
      {"contrast 300", controller_pack_set_contrast_ctl_func_function_1, R"([{"val":300}])", 0, 0,
       "55 AA 00 00 FE 00 00 00 00 00 01 00 02 00 05 13 01 00 2C 9B 56"},
      {"contrast -1", controller_pack_set_contrast_ctl_func_function_1, R"([{"val":-1}])", 0, 0,
       "55 AA 00 00 FE 00 00 00 00 00 01 00 02 00 05 13 01 00 FF 6E 57"},
      {"contrast 255", controller_pack_set_contrast_ctl_func_function_1, R"([{"val":255}])", 0, 0,
       "55 AA 00 00 FE 00 00 00 00 00 01 00 02 00 05 13 01 00 FF 6E 57"},
      {"U-disk 1", controller_pack_udisk_ctl_func_function_1, R"([{"val":1}])", 0, 0,
       "55 AA 00 00 FE 00 00 00 00 00 01 00 00 01 20 02 01 00 01 79 56"},
      {"save parameters", controller_pack_save_parameter_func_function_1, "[]", 0, 0,
       "55 AA 00 00 FE FF 01 FF FF FF 01 00 11 00 00 01 01 00 00 64 5A"},
      {"colour 255 128 0", controller_pack_color_temperature_ctl_func_function_1,
       R"([{"val":255},{"val":128},{"val":0}])", 0, 0,
       "55 AA 00 00 FE FF 01 FF FF FF 01 00 02 00 00 02 03 00 FF 80 00 D7 5B"},
      {"colour zeros", controller_pack_color_temperature_ctl_func_function_1,
       R"([{"val":0},{"val":0},{"val":0.9}])", 0, 0,
       "55 AA 00 00 FE FF 01 FF FF FF 01 00 02 00 00 02 03 00 00 00 00 58 5A"},
      {"colour, two items", controller_pack_color_temperature_ctl_func_function_1, R"([{"val":1},{"val":2}])", 0,
       ORDER_ERR_NULL, nullptr},
      {"colour, string at 1", controller_pack_color_temperature_ctl_func_function_1,
       R"([{"val":1},{"val":"2"},{"val":3}])", 0, ORDER_ERR_NOT_ARRAY, nullptr},
      {"colour read", controller_pack_get_color_temperature_func_function_1, R"([{"val":1}])", 0, 0,
       "55 AA 00 00 FE 00 01 00 00 00 00 00 02 00 00 02 03 00 5B 56"},
      {"resolution read", controller_pack_get_screen_resolution_func_function_1, "[]", 0, 0,
       "55 AA 00 00 FE 00 00 00 00 00 00 00 24 00 00 02 04 00 7D 56"},
      {"source state", controller_pack_get_source_state_func_function_1, "[]", 0, 0,
       "55 AA 00 00 FE 00 00 00 00 00 00 00 EC 00 20 02 01 00 62 57"},
      {"screen cut 1920x1080", controller_pack_screen_cut_func_function_1,
       R"([{"val":1920},{"val":1080},{"val":0},{"val":0},{"val":9}])", 0, 0,
       "55 AA 00 00 FE FF 00 00 00 00 01 00 05 00 20 02 08 00 80 07 38 04 00 00 00 00 45 58"},
      {"screen cut, wide and negative", controller_pack_screen_cut_func_function_1,
       R"([{"val":65541},{"val":-1},{"val":12.7},{"val":0}])", 0, 0,
       "55 AA 00 00 FE FF 00 00 00 00 01 00 05 00 20 02 08 00 05 00 FF FF 0C 00 00 00 91 59"},
      {"screen cut, three items", controller_pack_screen_cut_func_function_1,
       R"([{"val":1},{"val":2},{"val":3}])", 0, ORDER_ERR_NULL, nullptr},
      {"screen cut, string at 2", controller_pack_screen_cut_func_function_1,
       R"([{"val":1},{"val":2},{"val":"3"},{"val":4}])", 0, ORDER_ERR_NOT_ARRAY, nullptr},
      {"screen scaling 1", controller_pack_screen_scaling_func_function_1, R"([{"val":1}])", 0, 0,
       "55 AA 00 00 FE FF 00 00 00 00 01 00 00 00 20 02 01 00 01 77 57"},
      {"save template 3", controller_pack_save_template_func_function_1, R"([{"val":3}])", 0, 0,
       "55 AA 00 00 FE FF 00 00 00 00 01 00 71 00 20 02 01 00 03 EA 57"},
      {"save template 256", controller_pack_save_template_func_function_1, R"([{"val":256}])", 0, 0,
       "55 AA 00 00 FE FF 00 00 00 00 01 00 71 00 20 02 01 00 00 E7 57"},
      {"delete template 3", controller_pack_delete_template_func_function_1, R"([{"val":3}])", 0, 0,
       "55 AA 00 00 FE FF 00 00 00 00 01 00 72 00 20 02 01 00 03 EB 57"},
      {"delete template -1", controller_pack_delete_template_func_function_1, R"([{"val":-1}])", 0, 0,
       "55 AA 00 00 FE FF 00 00 00 00 01 00 72 00 20 02 01 00 FF E7 58"},
  };
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.what);
    // A new packet for each row, so that an empty buffer after a refused command cannot be hidden
    // by bytes from the row before.
    send_pack_data_t p;
    p.n_pack_index = r.pack_index;
    mio_json_ptr a(cJSON_Parse(r.params));
    EXPECT_EQ(r.fn(&p, a.get()), r.result);
    if (r.bytes) {
      // The expected text is turned into bytes and back, so both sides have the same spacing and a
      // mismatch prints as readable hex.
      EXPECT_EQ(to_hex(p.str_data_buf), to_hex(hex(r.bytes)));
      // The length is a separate field that the builder has to keep in step with the buffer.
      EXPECT_EQ(p.n_pack_len, p.str_data_buf.size());
    } else {
      // A builder that returns an error must not leave a partly built frame behind.
      EXPECT_TRUE(p.str_data_buf.empty());
    }
  }
  // A packet as constructed reads n_pack_index 0: the 0x02000018 frame.
  send_pack_data_t fresh;
  mio_json_ptr a(cJSON_Parse(R"([{"val":0}])"));
  ASSERT_EQ(controller_pack_mode_switch_func_default(&fresh, a.get()), 0);
  EXPECT_EQ(to_hex(fresh.str_data_buf), "55 AA 00 00 FE 00 00 00 00 00 01 00 18 00 00 02 04 00 00 00 00 00 72 56");
}

// A reply starts with AA 55, has its ACK in byte 2 and its label in byte 3, and here is exactly 21
// bytes long with the state in byte 18. Apart from the "bad checksum" row, the refused replies
// carry a correct checksum, so each is refused for the cause in its name. With ACK 01, for
// example, the sum rises by one and the checksum goes from 64 57 to 65 57.
TEST(ControllerCommands, SourceStateReply) {
  struct row_t {
    const char* what;
    const char* reply;
    const char* result;  // null: refused
  } rows[] = {
      {"state 2", "AA 55 00 00 00 FE 00 00 00 00 00 00 EC 00 20 02 01 00 02 64 57",
       R"([{"id":0,"valType":0,"val":2,"valDesc":"sourceState"}])"},
      {"ACK 01", "AA 55 01 00 00 FE 00 00 00 00 00 00 EC 00 20 02 01 00 02 65 57", nullptr},
      {"Labels 05", "AA 55 00 05 00 FE 00 00 00 00 00 00 EC 00 20 02 01 00 02 69 57", nullptr},
      {"bad checksum", "AA 55 00 00 00 FE 00 00 00 00 00 00 EC 00 20 02 01 00 02 65 57", nullptr},
      {"20 bytes", "AA 55 00 00 00 FE 00 00 00 00 00 00 EC 00 20 02 01 00 62 57", nullptr},
      {"22 bytes", "AA 55 00 00 00 FE 00 00 00 00 00 00 EC 00 20 02 01 00 02 00 64 57", nullptr},
  };
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.what);
    // A null result stands for a refusal, which offer reports as "waiting".
    EXPECT_EQ(offer(controller_unpack_get_source_state_func_function_1, hex(r.reply)),
              r.result ? r.result : "waiting");
  }
}

TEST(ControllerCommands, ColourAndResolutionReads) {
  // The two zero bytes at the end of each text are room for the checksum; register_frame_seal
  // writes into them and does not lengthen the frame.
  auto sealed = [](const char* text) {
    std::string f = hex(text);
    register_frame_seal(&f);
    return f;
  };
  // Since the replies are sealed, the short, long and ACK 02 rows are refused for their size or
  // status and not for a wrong checksum. In the short colour reply the length field still says 3
  // although two data bytes follow. Values are read low byte first: 80 07 is 0x0780, which is
  // 1920, and 38 04 is 0x0438, which is 1080.
  struct row_t {
    const char* what;
    parser_t fn;
    std::string reply;
    const char* result;
  } rows[] = {
      {"colour", controller_unpack_get_color_temperature_func_function_1,
       sealed("AA 55 00 00 00 FE 01 00 00 00 00 00 02 00 00 02 03 00 C8 96 64 00 00"),
       R"([{"id":0,"valType":0,"val":200,"valDesc":"rgb_r"},{"id":1,"valType":0,"val":150,"valDesc":"rgb_g"},)"
       R"({"id":2,"valType":0,"val":100,"valDesc":"rgb_b"}])"},
      {"colour, one byte short", controller_unpack_get_color_temperature_func_function_1,
       sealed("AA 55 00 00 00 FE 01 00 00 00 00 00 02 00 00 02 03 00 C8 96 00 00"), nullptr},
      {"resolution", controller_unpack_get_screen_resolution_func_function_1,
       sealed("AA 55 00 00 00 FE 00 00 00 00 00 00 24 00 00 02 04 00 80 07 38 04 00 00"),
       R"([{"id":0,"valType":2,"val":1920,"valDesc":"Width"},{"id":1,"valType":2,"val":1080,"valDesc":"Height"}])"},
      {"resolution zeros", controller_unpack_get_screen_resolution_func_function_1,
       sealed("AA 55 00 00 00 FE 00 00 00 00 00 00 24 00 00 02 04 00 00 00 00 00 00 00"),
       R"([{"id":0,"valType":2,"val":0,"valDesc":"Width"},{"id":1,"valType":2,"val":0,"valDesc":"Height"}])"},
      {"resolution, one byte long", controller_unpack_get_screen_resolution_func_function_1,
       sealed("AA 55 00 00 00 FE 00 00 00 00 00 00 24 00 00 02 04 00 80 07 38 04 00 00 00"), nullptr},
      {"resolution, ACK 02", controller_unpack_get_screen_resolution_func_function_1,
       sealed("AA 55 02 00 00 FE 00 00 00 00 00 00 24 00 00 02 04 00 80 07 38 04 00 00"), nullptr},
  };
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(offer(r.fn, r.reply), r.result ? r.result : "waiting");
  }
}

// The 276-byte list reply: record 1 is source 1 at 1920 x 1080, 60 Hz.
std::string resolution_list(size_t n_records = 8, uint8_t ack = 0, bool zero_length = false) {
  // The 18-byte head ends in length 00 01, low byte first, so 256 bytes: 8 records of 32. With the
  // two checksum bytes that makes 276.
  std::string f = hex("AA 55 00 00 00 FE 00 00 00 00 00 00 01 00 01 13 00 01");
  f[2] = static_cast<char>(ack);
  // Clears just the length field; the records still follow, so the refusal comes from the stated
  // length.
  if (zero_length) f[16] = f[17] = 0;
  std::string records(32 * n_records, '\0');
  // Record 1 starts at offset 32 and its first byte stays 0; the eight bytes go in behind it. The
  // check on n_records is needed because with one record or none offset 33 lies past the end, and
  // replace would throw.
  if (n_records > 1) records.replace(32 + 1, 8, hex("00 01 80 07 38 04 3C 00"));
  f += records;
  f.append(2, '\0');
  // Sealing comes last, because the checksum covers the ACK, the length and the records set above.
  register_frame_seal(&f);
  return f;
}

// Does the work of offer for a parser that also needs the parameters of the request: it takes the
// record index from p_param of the waiting packet. The return value goes out through p_ret, since
// here it is not always 0.
std::string resolution_reply(const char* params, const std::string& reply, int32_t* p_ret) {
  std::list<send_pack_data_t> sent(1);
  sent.front().e_result = PACK_MATCH_WAIT;
  // A null text stands for a request that was sent without parameters.
  sent.front().p_param = params ? cJSON_Parse(params) : nullptr;
  std::list<unpack_pack_data_t> got(1);
  got.front().str_data_buf = reply;
  got.front().n_pack_len = static_cast<uint32_t>(reply.size());
  *p_ret = controller_unpack_get_resolution_func_default(sent.begin(), got.begin());
  // The test owns the parameters and frees them here; cJSON_Delete accepts null. The result is
  // printed afterwards, so it must not point into them.
  cJSON_Delete(sent.front().p_param);
  mio_json_ptr result(sent.front().p_result_data);
  if (sent.front().e_result == PACK_MATCH_WAIT) return "waiting";
  mio_json_text t(cJSON_PrintUnformatted(result.get()));
  return t ? t.get() : "";
}

// The index is passed as text because the expected value can be 4294967295, which does not fit an
// int.
std::string five(const char* index, int state, int w, int h, int f) {
  return std::string(R"([{"valType":5,"val":)") + index + R"(,"valDesc":"CardNo"},{"valType":5,"val":)" +
         std::to_string(state) + R"(,"valDesc":"state"},{"valType":5,"val":)" + std::to_string(w) +
         R"(,"valDesc":"Width"},{"valType":5,"val":)" + std::to_string(h) + R"(,"valDesc":"Height"},{"valType":5,"val":)" +
         std::to_string(f) + R"(,"valDesc":"Frame"}])";
}

// The eight records are numbered 0 to 7, so index 8 lies past the list. It is still answered, with
// zeros, and so is -1, which comes back as the unsigned 4294967295. Bad parameters return an error
// code and leave the packet waiting, whereas a refused reply returns 0 and leaves it waiting.
TEST(ControllerCommands, ResolutionListReply) {
  struct row_t {
    const char* what;
    const char* params;
    std::string reply;
    int32_t result;
    std::string list;
  } rows[] = {
      {"index 1", R"([{"val":1}])", resolution_list(), 0, five("1", 1, 1920, 1080, 60)},
      {"index 8", R"([{"val":8}])", resolution_list(), 0, five("8", 0, 0, 0, 0)},
      {"index -1", R"([{"val":-1}])", resolution_list(), 0, five("4294967295", 0, 0, 0, 0)},
      {"275 bytes", R"([{"val":1}])", [] {
         std::string f = resolution_list();
         // Removes the last record byte, the one in front of the checksum, and seals the frame
         // again. The 275-byte reply is still accepted, so this parser does not insist on the full
         // 276 bytes.
         f.erase(f.size() - 3, 1);
         register_frame_seal(&f);
         return f;
       }(), 0, five("1", 1, 1920, 1080, 60)},
      {"no parameters", nullptr, resolution_list(), ORDER_ERR_NULL, "waiting"},
      {"empty parameters", "[]", resolution_list(), ORDER_ERR_NOT_ARRAY, "waiting"},
      {"string index", R"([{"val":"1"}])", resolution_list(), ORDER_ERR_NOT_ARRAY, "waiting"},
      {"length 00 00", R"([{"val":1}])", resolution_list(8, 0, true), 0, "waiting"},
      {"ACK 01", R"([{"val":1}])", resolution_list(8, 1), 0, "waiting"},
  };
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.what);
    int32_t n_ret = 0;
    // This call sets n_ret, so it has to come before the check of the return value.
    EXPECT_EQ(resolution_reply(r.params, r.reply, &n_ret), r.list);
    EXPECT_EQ(n_ret, r.result);
  }
  std::string ack = hex("AA 55 00 00 00 FE 00 00 00 00 01 00 00 42 01 13 00 00 AA 56");
  EXPECT_NE(offer(controller_unpack_set_resolution_func_default, ack), "waiting");
  // One extra zero byte is enough for a refusal, although the rest of the frame is the one just
  // accepted.
  EXPECT_EQ(offer(controller_unpack_set_resolution_func_default, ack + '\0'), "waiting");
  // The register 0x12345678 and the five data bytes match no window request above, and the reply
  // is accepted all the same: the parser ties it to neither.
  std::string window_ack = hex("AA 55 00 00 00 FE 00 00 00 00 01 00 78 56 34 12 05 00 01 02 03 04 05 00 00");
  register_frame_seal(&window_ack);
  EXPECT_NE(offer(controller_unpack_set_window_arguments_func_default, window_ack), "waiting");
  window_ack[2] = 0x02;
  // Sealed again after the ACK was changed, so the refusal is due to ACK 02 and not to a stale
  // checksum.
  register_frame_seal(&window_ack);
  EXPECT_EQ(offer(controller_unpack_set_window_arguments_func_default, window_ack), "waiting");
}

TEST(ControllerCommands, AcknowledgementsTheirParsersTake) {
  // The acknowledgements are 20 bytes long: the head with length 00 00, then the checksum. The
  // register of the request comes back in bytes 12 to 15, which is how the reply to one command is
  // told from that to another.
  const std::string mode0 = "AA 55 00 00 00 FE 00 00 00 00 01 00 18 00 00 02 00 00 6E 56";
  const std::string mode1 = "AA 55 00 00 00 FE 00 00 00 00 01 00 98 00 00 02 00 00 EE 56";
  // Bytes 12 to 15 name 0x02000100, the register used from pack index 2 on. At index 5 this reply
  // is taken with ACK 02 as well as with ACK 00.
  const std::string mode2_02 = "AA 55 02 00 00 FE 00 00 00 00 01 00 00 01 00 02 00 00 59 56";
  const std::string mode2_00 = "AA 55 00 00 00 FE 00 00 00 00 01 00 00 01 00 02 00 00 57 56";
  // Differs from the delete reply in the low register byte, 02 against 04, and in the checksum
  // that follows from it. That is enough for the delete parser to refuse it.
  const std::string save = "AA 55 00 00 00 FE 00 00 00 00 01 00 02 01 51 13 00 00 BB 56";
  const std::string del = "AA 55 00 00 00 FE 00 00 00 00 01 00 04 01 51 13 00 00 BD 56";
  // Requests that carry FE FF in bytes 4 and 5 are acknowledged with FF FE there, the two swapped.
  // The save parameters request begins 55 AA 00 00 FE FF, for instance, and its reply AA 55 00 00
  // FF FE.
  struct row_t {
    const char* what;
    parser_t fn;
    // Chooses the register that the mode parser expects, so the reply for register 1 is refused at
    // index 0.
    uint32_t pack_index;
    // A std::string and not a C string, because the frames contain zero bytes and one row appends
    // another.
    std::string reply;
    bool accepted;
  } rows[] = {
      {"mode, register 0", controller_unpack_mode_switch_func_default, 0, hex(mode0.c_str()), true},
      {"mode, register 1", controller_unpack_mode_switch_func_default, 1, hex(mode1.c_str()), true},
      {"mode 0 given register 1's", controller_unpack_mode_switch_func_default, 0, hex(mode1.c_str()), false},
      {"mode 0 given ACK 02", controller_unpack_mode_switch_func_default, 0, hex(mode2_02.c_str()), false},
      {"mode 5, ACK 02", controller_unpack_mode_switch_func_default, 5, hex(mode2_02.c_str()), true},
      {"mode 5, ACK 00", controller_unpack_mode_switch_func_default, 5, hex(mode2_00.c_str()), true},
      {"factory reset", controller_unpack_set_factory_reset_func_default, 0,
       hex("AA 55 00 00 00 FE 00 00 00 00 01 00 02 00 00 01 00 00 57 56"), true},
      {"audio", controller_unpack_set_audio_func_default, 0,
       hex("AA 55 00 00 00 FE 00 00 00 00 01 00 9F 00 00 13 00 00 06 57"), true},
      {"save scene", controller_unpack_save_scene_func_default, 0, hex(save.c_str()), true},
      {"delete scene", controller_unpack_delete_scene_func_default, 0, hex(del.c_str()), true},
      {"delete scene given save's", controller_unpack_delete_scene_func_default, 0, hex(save.c_str()), false},
      {"delete scene, one byte more", controller_unpack_delete_scene_func_default, 0, hex(del.c_str()) + '\0', false},
      {"contrast", controller_unpack_set_contrast_ctl_func_function_1, 0,
       hex("AA 55 00 00 00 FE 00 00 00 00 01 00 02 00 05 13 00 00 6E 56"), true},
      {"U-disk", controller_unpack_udisk_ctl_func_function_1, 0,
       hex("AA 55 00 00 00 FE 00 00 00 00 01 00 00 01 20 02 00 00 77 56"), true},
      {"U-disk, other checksum", controller_unpack_udisk_ctl_func_function_1, 0,
       hex("AA 55 00 00 00 FE 00 00 00 00 01 00 00 01 20 02 00 00 78 56"), false},
      {"save parameters", controller_unpack_save_parameter_func_function_1, 0,
       hex("AA 55 00 00 FF FE 01 FF FF FF 01 00 11 00 00 01 00 00 63 5A"), true},
      {"colour", controller_unpack_color_temperature_ctl_func_function_1, 0,
       hex("AA 55 00 00 FF FE 01 FF FF FF 01 00 02 00 00 02 00 00 55 5A"), true},
      {"screen cut", controller_unpack_screen_cut_func_function_1, 0,
       hex("AA 55 00 00 FF FE 00 00 00 00 01 00 05 00 20 02 00 00 7A 57"), true},
      {"screen scaling", controller_unpack_screen_scaling_func_function_1, 0,
       hex("AA 55 00 00 FF FE 00 00 00 00 01 00 00 00 20 02 00 00 75 57"), true},
      {"save template", controller_unpack_save_template_func_function_1, 0,
       hex("AA 55 00 00 FF FE 00 00 00 00 01 00 71 00 20 02 00 00 E6 57"), true},
      {"delete template", controller_unpack_delete_template_func_function_1, 0,
       hex("AA 55 00 00 FF FE 00 00 00 00 01 00 72 00 20 02 00 00 E7 57"), true},
      {"delete template, ACK 02", controller_unpack_delete_template_func_function_1, 0,
       hex("AA 55 02 00 FF FE 00 00 00 00 01 00 72 00 20 02 00 00 E9 57"), false},
  };
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.what);
    // The accepted replies in this table give the same fixed success list, so the comparison
    // checks both the match and its content.
    EXPECT_EQ(offer(r.fn, r.reply, r.pack_index),
              r.accepted ? R"([{"valType":5,"val":0,"valDesc":"success"}])" : "waiting");
  }
}

}  // namespace
