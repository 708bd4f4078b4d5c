// Video splicer driver: the model rows, requests of the table and of the
// commands without a row, the reply check and its result forms, the pause
// after an answer, the watch records.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdlib>
#include <list>
#include <string>
#include <vector>

#include "mio_json.h"
#include "order/order.h"
#include "order/splice_device.h"
#include "support/driver_harness.h"
#include "support/log_lines.h"

namespace {

using drivertest::Driver_harness;
using drivertest::lines_with;
using drivertest::print;

// Checks a video splicer driver from table lookup to the timing of its next frame. Commands that
// have a table row go through a Driver_harness with a simulated clock, where time moves by
// advance() and queued work runs in step(). Functions without a row are called directly on a
// direct_t, which holds one waiting command and one received frame. A parser that accepts a reply
// sets the command's state and result; one that refuses leaves it waiting with no result.
// Descriptions made up for the tests exercise the generic request builder and reply parser,
// including running out of memory.
constexpr uint32_t SPLICER = 0x750B;
const char* const SUCCESS = R"([{"valType":5,"val":0,"valDesc":"success"}])";



// Level and text must stand on the same line. Two separate searches of the whole log would also
// pass if the text came at another level.
bool logged(const std::string& log, const std::string& level_tag, const std::string& what) {
  for (const std::string& l : lines_with(log, what))
    if (l.find(level_tag) != std::string::npos) return true;
  return false;
}

TEST(SpliceDriver, TwentyModelsSelectTheSplicerRows) {
  // The order is part of the check: entry i must be found in row 8 + i, so 0x720D is row 8 and
  // 0x751B, the twentieth, is row 27.
  const uint32_t models[] = {0x720D, 0x750B, 0x750A, 0x750E, 0x751E, 0x751F, 0x7520, 0x7513, 0x750F, 0x7511,
                             0x7512, 0x7521, 0x7522, 0x751C, 0x751D, 0x7530, 0x752A, 0x7519, 0x751A, 0x751B};
  for (size_t i = 0; i < 20; ++i) {
    SCOPED_TRACE(models[i]);
    uint32_t n_row = 0;
    const match_pack_process_t* p = match_pack_find_row(models[i], &n_row);
    // The row is dereferenced below, so a failed lookup has to end the test here.
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(n_row, 8 + i);
    EXPECT_EQ(p->send_data_process_func, pack_send_data_func_splice);
    EXPECT_EQ(p->get_data_process_func, get_data_process_func_splice);
    EXPECT_EQ(p->unpack_process_func, unpack_process_func_splice);
  }
  // Rows 7 and 28 border the block on either side; neither may use the splicer's functions.
  for (uint32_t n_row : {7u, 28u}) {
    const match_pack_process_t* p = match_pack_row_at(n_row);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p->send_data_process_func, pack_send_data_func_splice);
    EXPECT_NE(p->unpack_process_func, unpack_process_func_splice);
  }
  // Naming the neighbours' models makes a row inserted or removed before them show up as a shift.
  EXPECT_EQ(match_pack_row_at(7)->n_device_model_id, 0x6212u);
  EXPECT_EQ(match_pack_row_at(28)->n_device_model_id, 0xF00204u);
}

// ---- requests through the bound device ----

TEST(SpliceDriver, TableRequestsAndRefusals) {
  // Numbers are truncated toward zero (1.9 to 1, -3.5 to -3), "val" is matched without regard to
  // case, and surplus items are ignored. R0501 sends its third item reduced to a byte, 260 as 4,
  // while param3 is 1 beside a second item of 258 and 0 beside 3. R0400 reads no item, so even
  // text passes there, yet an object in place of the list is still refused.
  struct row_t {
    uint32_t type, id;
    const char* params;
    int32_t result;
    const char* request;  // null: nothing sent
  } rows[] = {
      {3, 0, R"([{"val":1},{"val":2},{"val":3}])", 0, R"([{"cmd":"W0605","deviceId":1,"screenId":2,"presetId":3}])"},
      {3, 0, R"([{"val":1.9},{"val":2.9},{"val":-3.5},{"val":9}])", 0,
       R"([{"cmd":"W0605","deviceId":1,"screenId":2,"presetId":-3}])"},
      {3, 0, R"([{"val":1},{"VAL":2},{"val":3,"x":1}])", 0,
       R"([{"cmd":"W0605","deviceId":1,"screenId":2,"presetId":3}])"},
      {5, 0, R"([{"val":0},{"val":3}])", 0, R"([{"cmd":"R0401","param0":0,"param1":3}])"},
      {5, 1, R"([{"val":0},{"val":258},{"val":5}])", 0, R"([{"cmd":"R0501","param0":0,"param1":258,"param2":5,"param3":1}])"},
      {5, 1, R"([{"val":0},{"val":3},{"val":260}])", 0, R"([{"cmd":"R0501","param0":0,"param1":3,"param2":4,"param3":0}])"},
      {5, 2, R"([{"val":9}])", 0, R"([{"cmd":"R0400","param0":0}])"},
      {5, 2, R"([{"val":"x"}])", 0, R"([{"cmd":"R0400","param0":0}])"},
      {3, 0, R"([{"val":1},{"val":2}])", ORDER_ERR_NULL, nullptr},
      {3, 0, R"([{"val":1},{"val":2},{}])", ORDER_ERR_NULL, nullptr},
      {3, 0, R"([{"val":1},{"val":"2"},{"val":3}])", ORDER_ERR_NOT_ARRAY, nullptr},
      {3, 0, R"([{"val":1},{"val":2},{"val":null}])", ORDER_ERR_NOT_ARRAY, nullptr},
      {5, 1, R"([{"val":0},{"val":3},{"val":"2"}])", ORDER_ERR_NOT_ARRAY, nullptr},
      {5, 0, R"([{"val":0}])", ORDER_ERR_NULL, nullptr},
      // An empty list reaches the builders: the screen list reads none.
      {5, 2, "[]", 0, R"([{"cmd":"R0400","param0":0}])"},
      {3, 0, "[]", ORDER_ERR_NULL, nullptr},
      {5, 2, R"({"val":9})", ORDER_ERR_NOT_ARRAY, nullptr},
  };
  for (const row_t& r : rows) {
    SCOPED_TRACE(std::to_string(r.type) + "/" + std::to_string(r.id) + " " + r.params);
    Driver_harness h;
    h.bind_net("sp", SPLICER, 61);
    // The call is asynchronous, so its return value tells only whether the request could be built
    // and queued; no answer is needed.
    EXPECT_EQ(h.command("sp", r.type, r.id, r.params, false), r.result);
    std::vector<std::string> sent = h.sent("sp");
    if (!r.request) {
      EXPECT_TRUE(sent.empty());
      // A refusal is told by the return value alone and must not come a second time as a report.
      EXPECT_TRUE(h.reports(ORDER_REPORT_CMD_RESULT).empty());
    } else {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0], r.request);
    }
  }
}

TEST(SpliceDriver, PresetPlayIsFiftySixBytes) {
  send_pack_data_t p;
  mio_json_ptr a(drivertest::json(R"([{"val":1},{"val":2},{"val":3}])"));
  ASSERT_EQ(splice_pack_preset_play_func_default(&p, a.get()), 0);
  // The length counts the JSON text without terminator or line end: 2 for the opening brackets, 13
  // for the cmd member, three times 13 for a comma and a one-digit member, and 2 to close make 56.
  EXPECT_EQ(p.n_pack_len, 56u);
  EXPECT_EQ(p.str_data_buf.size(), 56u);
}

TEST(SpliceDriver, WrongTypeNamesItsIndexAndLogsTheValuesBefore) {
  Driver_harness h;
  h.bind_net("sp", SPLICER, 61);
  EXPECT_EQ(h.command("sp", 5, 1, R"([{"val":0},{"val":3},{"val":"2"}])", false), ORDER_ERR_NOT_ARRAY);
  const std::string log = h.log();
  EXPECT_TRUE(logged(log, "ERROR [CENTRAL_CTRL]", "p_arg_data_2->type not cJSON_Number"));
  // Items 0 and 1 were accepted before item 2 failed, so their values are in the log, and only
  // index 2 is complained about.
  EXPECT_FALSE(lines_with(log, "screenId:3").empty());
  EXPECT_TRUE(lines_with(log, "p_arg_data_1->type").empty());
  EXPECT_TRUE(lines_with(log, ": pack:").empty());
}

// A command in no row goes out as an empty request that no reply ends: a
// synchronous caller gets -4001 at its deadline, an asynchronous one a
// timeout report.
TEST(SpliceDriver, CommandInNoRowGoesOutEmptyAndTimesOut) {
  for (bool b_sync : {true, false}) {
    SCOPED_TRACE(b_sync ? "sync" : "async");
    Driver_harness h;
    h.bind_net("sp", SPLICER, 61);
    // A well-formed acknowledgement comes back for whatever is sent, so the timeout is not due to
    // a silent device.
    h.answer_always("sp", R"([{"ack":"Ok","cmd":"W0605"}])");
    const uint64_t n_start = h.now();
    // The synchronous call uses up the 1500 ms itself, while the asynchronous one returns 0 at
    // once and leaves the outcome to a report.
    EXPECT_EQ(h.command("sp", 9, 9, R"([{"val":9}])", b_sync, nullptr, 1500), b_sync ? ORDER_ERR_TIMEOUT : 0);
    if (!b_sync) {
      h.step();
      EXPECT_TRUE(h.reports(ORDER_REPORT_CMD_RESULT).empty());
      // The clock has to pass the 1500 ms deadline before the next step can find the command
      // expired; the step before it only sends.
      h.advance(1600);
      h.step();
    }
    EXPECT_GE(h.now() - n_start, 1500u);
    // One frame with empty text is expected, which differs from an empty list, where nothing would
    // have been sent.
    EXPECT_EQ(h.sent("sp"), std::vector<std::string>{""});
    const std::vector<std::string> reps = h.reports(ORDER_REPORT_CMD_RESULT);
    if (b_sync) {
      EXPECT_TRUE(reps.empty());
    } else {
      ASSERT_EQ(reps.size(), 1u);
      // Only the asynchronous caller gets the timeout as a report with cmdResult -2; the
      // synchronous one already has it as its return value.
      EXPECT_NE(reps[0].find("\"cmdResult\":-2"), std::string::npos) << reps[0];
    }
    EXPECT_FALSE(lines_with(h.log(), " deviceId does not match [cmd_type:9] [cmd_id:9]").empty());
  }
}

TEST(SpliceDriver, ParametersThatAreNoListAreRefusedWithTheirLine) {
  Driver_harness h;
  h.bind_net("sp", SPLICER, 61);
  EXPECT_EQ(h.command("sp", 3, 0, R"({"val":1})", true), ORDER_ERR_NOT_ARRAY);
  // An empty array passes the list check and fails later, when the first item is missing, hence
  // the different code.
  EXPECT_EQ(h.command("sp", 3, 0, "[]", true), ORDER_ERR_NULL);
  const std::string log = h.log();
  EXPECT_TRUE(logged(log, "ERROR", "p_in_data not cJSON_Array"));
  EXPECT_FALSE(lines_with(log, "n_item_num = 0").empty());
  EXPECT_TRUE(h.sent("sp").empty());
}

// ---- the commands without a row, built and parsed directly ----

struct direct_t {
  // One-element lists, because the parsers take list iterators. The elements live as long as this
  // object, so the iterators stay valid throughout a test.
  std::list<send_pack_data_t> sent{1};
  std::list<unpack_pack_data_t> got{1};
  send_pack_iter_t s() { return sent.begin(); }
  recv_pack_iter_t r(const std::string& text) {
    // Text and length are set together, as they are in a received frame. A second call overwrites
    // the first reply.
    got.front().str_data_buf = text;
    got.front().n_pack_len = static_cast<uint32_t>(text.size());
    return got.begin();
  }
  // Frees the result a parser left behind, so tests may look at it but not delete it. After a
  // refusal the pointer is null, which cJSON_Delete ignores.
  ~direct_t() { cJSON_Delete(sent.front().p_result_data); }
};

// Plain function pointers let the tables below run many builders or parsers through one loop.
typedef int32_t (*builder_fn)(send_pack_data_t*, mio_json*);
typedef int32_t (*parser_fn)(send_pack_iter_t, recv_pack_iter_t);

std::string build(builder_fn fn, const char* params, int32_t* p_ret = nullptr) {
  send_pack_data_t p;
  mio_json_ptr a(drivertest::json(params));
  int32_t n = fn(&p, a.get());
  if (p_ret) *p_ret = n;
  // Checked for refused requests too, where the text stays empty and the length therefore has to
  // be 0.
  EXPECT_EQ(p.n_pack_len, p.str_data_buf.size());
  return p.str_data_buf;
}

TEST(SpliceDriver, RowlessRequests) {
  // Argument order differs between commands: W0602 takes screen, device, preset, whereas W0603
  // takes preset, screen, device. The list 7, 0, 1 gives screenId 7 in the first and presetId 7 in
  // the second.
  struct row_t {
    const char* what;
    builder_fn fn;
    const char* params;
    int32_t result;
    const char* request;
  } rows[] = {
      {"W0602", splice_pack_preset_creat_func_default, R"([{"val":1},{"val":2},{"val":3}])", 0,
       R"([{"cmd":"W0602","screenId":1,"deviceId":2,"presetId":3}])"},
      {"W0602 7 0 1", splice_pack_preset_creat_func_default, R"([{"val":7},{"val":0},{"val":1}])", 0,
       R"([{"cmd":"W0602","screenId":7,"deviceId":0,"presetId":1}])"},
      {"W0603", splice_pack_preset_del_func_default, R"([{"val":1},{"val":2},{"val":3}])", 0,
       R"([{"cmd":"W0603","presetId":1,"screenId":2,"deviceId":3}])"},
      {"W0603 7 0 1", splice_pack_preset_del_func_default, R"([{"val":7},{"val":0},{"val":1}])", 0,
       R"([{"cmd":"W0603","presetId":7,"screenId":0,"deviceId":1}])"},
      {"R0600", splice_pack_get_preset_info_func_default, R"([{"val":1},{"val":2}])", 0,
       R"([{"cmd":"R0600","param0":1,"param1":2}])"},
      {"R0405", splice_pack_get_screen_info_func_default, R"([{"val":0},{"val":3}])", 0,
       R"([{"cmd":"R0405","param0":0,"param1":3}])"},
      {"R0500", splice_pack_screen_layer_list_func_default, R"([{"val":0},{"val":3}])", 0,
       R"([{"cmd":"R0500","param0":0,"param1":3}])"},
      {"R0400 no items", splice_pack_get_screen_list_func_default, "[]", 0, R"([{"cmd":"R0400","param0":0}])"},
      {"W0602 short", splice_pack_preset_creat_func_default, R"([{"val":1},{"val":2}])", ORDER_ERR_NULL, ""},
      {"R0600 short", splice_pack_get_preset_info_func_default, R"([{"val":1}])", ORDER_ERR_NULL, ""},
      {"W0603 text", splice_pack_preset_del_func_default, R"([{"val":1},{"val":true},{"val":3}])",
       ORDER_ERR_NOT_ARRAY, ""},
  };
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.what);
    // Starts at 1, which no row expects, so a result that was not stored cannot pass for success.
    int32_t n = 1;
    EXPECT_EQ(build(r.fn, r.params, &n), r.request);
    EXPECT_EQ(n, r.result);
  }
}

TEST(SpliceDriver, ReplyCheckCodesMessagesAndTags) {
  // The checks run in a fixed order: parse, array, "ack", then "cmd", and the first failure names
  // the line. Both strings are compared with case, so "ok" and "w0605" fail. Only the first
  // element is looked at: with {"x":1} in front, a correct acknowledgement behind it does not
  // help. Text that cannot be parsed gives the same -5 as a failed allocation.
  struct row_t {
    const char* reply;
    int32_t result;
    const char* level_tag;
    const char* message;
  } rows[] = {
      {R"([{"ack":"ok","cmd":"W0605"}])", ORDER_ERR_NOT_BOUND, "ERROR [TRIGGER]", "p_ack->valuestring != Ok err"},
      {R"([{"ack":"Error","cmd":"W0605"}])", ORDER_ERR_NOT_BOUND, "ERROR [TRIGGER]", "p_ack->valuestring != Ok err"},
      {R"([{"ack":"Ok","cmd":"W0602"}])", ORDER_ERR_NOT_BOUND, "ERROR [TRIGGER]", "p_cmd->valuestring err"},
      {R"([{"ack":"Ok","cmd":"w0605"}])", ORDER_ERR_NOT_BOUND, "ERROR [TRIGGER]", "p_cmd->valuestring err"},
      {R"([{"ack":"Ok"}])", ORDER_ERR_NOT_BOUND, "ERROR [TRIGGER]", "p_cmd error"},
      {R"([{"ack":1,"cmd":"W0605"}])", ORDER_ERR_NOT_BOUND, "ERROR [TRIGGER]", "p_ack error"},
      {R"({"ack":"Ok","cmd":"W0605"})", ORDER_ERR_NOT_FOUND, "ERROR [DEVICE]", "p_in_data->type != cJSON_Array"},
      {"[]", ORDER_ERR_NOT_BOUND, "ERROR [TRIGGER]", "p_ack error"},
      {"not json", ORDER_ERR_NO_MEMORY, "ERROR [CENTRAL_CTRL]", "error code -5"},
      {R"([{"x":1},{"ack":"Ok","cmd":"W0605"}])", ORDER_ERR_NOT_BOUND, "ERROR [TRIGGER]", "p_ack error"},
  };
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.reply);
    Driver_harness h;  // its log
    direct_t d;
    EXPECT_EQ(splice_unpack_preset_play_func_default(d.s(), d.r(r.reply)), r.result);
    // A refused reply must leave the command as it was, still waiting and without a result, so
    // that it can end by its timeout.
    EXPECT_EQ(d.sent.front().e_result, PACK_MATCH_WAIT);
    EXPECT_EQ(d.sent.front().p_result_data, nullptr);
    EXPECT_TRUE(logged(h.log(), r.level_tag, r.message));
  }
  // Extra members and elements are no reason to refuse.
  direct_t d;
  EXPECT_EQ(splice_unpack_preset_play_func_default(d.s(), d.r(R"([{"cmd":"W0605","x":[1],"ack":"Ok"},7])")), 0);
  EXPECT_EQ(d.sent.front().e_result, PACK_MATCH_SUCCEES);
  EXPECT_EQ(print(d.sent.front().p_result_data), SUCCESS);
}

TEST(SpliceDriver, ResultForms) {
  // Two elements tell the result forms apart: R0401 passes on the whole array, R0405 only its
  // first element.
  const char* two = R"([{"ack":"Ok","cmd":"R0401","a":1},{"b":2}])";
  // R0401, R0501 and R0400 keep the reply's array as "val", R0405 and R0500 unwrap the first
  // element, and R0600 is split into one entry for each of deviceId, screenId and presets. Write
  // commands drop the reply, extra members included, and return the fixed success entry.
  struct row_t {
    parser_fn fn;
    std::string reply;
    const char* result;
  } rows[] = {
      {splice_unpack_get_screen_detail_info_func_default, two,
       R"([{"valType":11,"val":[{"ack":"Ok","cmd":"R0401","a":1},{"b":2}],"valDesc":"ScreenInfo"}])"},
      {splice_unpack_get_screen_info_func_default, R"([{"ack":"Ok","cmd":"R0405","a":1},{"b":2}])",
       R"([{"valType":11,"val":{"ack":"Ok","cmd":"R0405","a":1},"valDesc":"ScreenInfo"}])"},
      {splice_unpack_screen_layer_list_func_default, R"([{"ack":"Ok","cmd":"R0500"}])",
       R"([{"valType":11,"val":{"ack":"Ok","cmd":"R0500"},"valDesc":"ScreenInfo"}])"},
      {splice_unpack_get_layer_detail_info_func_default, R"([{"ack":"Ok","cmd":"R0501"}])",
       R"([{"valType":11,"val":[{"ack":"Ok","cmd":"R0501"}],"valDesc":"ScreenInfo"}])"},
      {splice_unpack_get_screen_list_func_default, R"([{"ack":"Ok","cmd":"R0400"}])",
       R"([{"valType":11,"val":[{"ack":"Ok","cmd":"R0400"}],"valDesc":"ScreenInfo"}])"},
      {splice_unpack_get_preset_info_func_default,
       R"([{"ack":"Ok","cmd":"R0600","deviceId":1,"screenId":2,"presets":[]}])",
       R"([{"valType":0,"val":1,"valDesc":"deviceId"},{"valType":0,"val":2,"valDesc":"screenId"},)"
       R"({"valType":11,"val":[],"valDesc":"presets"}])"},
      {splice_unpack_preset_creat_func_default, R"([{"ack":"Ok","cmd":"W0602","extra":5}])", SUCCESS},
      {splice_unpack_preset_del_func_default, R"([{"ack":"Ok","cmd":"W0603"}])", SUCCESS},
      // Refused: another command's code, a preset answer without "presets".
      {splice_unpack_get_screen_list_func_default, R"([{"ack":"Ok","cmd":"R0401"}])", nullptr},
      {splice_unpack_preset_creat_func_default, R"([{"ack":"Ok","cmd":"W0603"}])", nullptr},
      {splice_unpack_get_preset_info_func_default, R"([{"ack":"Ok","cmd":"R0600","deviceId":1,"screenId":2}])",
       nullptr},
  };
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.reply);
    direct_t d;
    const int32_t n = r.fn(d.s(), d.r(r.reply));
    if (r.result) {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(d.sent.front().e_result, PACK_MATCH_SUCCEES);
      EXPECT_EQ(print(d.sent.front().p_result_data), r.result);
    } else {
      // Only the sign is checked, because the refused rows fail for different reasons.
      EXPECT_LT(n, 0);
      EXPECT_EQ(d.sent.front().e_result, PACK_MATCH_WAIT);
      EXPECT_EQ(d.sent.front().p_result_data, nullptr);
    }
  }
}

// An echoed result and a text argument, on descriptions of this test.
constexpr splice_arg_t kTextArgs[] = {{0, SPLICE_ARG_NUMBER, 0, "deviceId", false},
                                       {1, SPLICE_ARG_TEXT, 1, "name", false}};
// The entries between OPEN and CLOSE land in the nested object "inner". For an ARG entry the third
// field is the index of the argument, so "plus" uses number 0 a second time, now with one added.
constexpr splice_out_t kTextOut[] = {{SPLICE_OUT_ARG, "deviceId", 0, SPLICE_X_NONE},
                                     {SPLICE_OUT_OPEN, "inner", 0, SPLICE_X_NONE},
                                     {SPLICE_OUT_ARG, "name", 1, SPLICE_X_NONE},
                                     {SPLICE_OUT_CONST, "k", 7, SPLICE_X_NONE},
                                     {SPLICE_OUT_CLOSE, nullptr, 0, SPLICE_X_NONE},
                                     {SPLICE_OUT_ARG, "plus", 0, SPLICE_X_PLUS_ONE}};
// The 2 and the 6 are the lengths of the two arrays and have to change along with them.
constexpr splice_cmd_desc_t kTextCmd = {"W0999", kTextArgs, 2, kTextOut, 6, false};
// Differs from kTextCmd in its code and in the last flag, which keeps the request out of the log.
constexpr splice_cmd_desc_t kSecretCmd = {"W0998", kTextArgs, 2, kTextOut, 6, true};
constexpr splice_reply_desc_t kEchoed = {"W0999", SPLICE_REPLY_ECHOED, nullptr, 0};

TEST(SpliceDriver, EchoedResultOutlivesTheReply) {
  direct_t d;
  // The reply already has a "valType". An echoed result appends its own members without replacing
  // any, so the name appears twice, first with 1 and then with 5.
  EXPECT_EQ(splice_parse_reply(kEchoed, d.s(), d.r(R"([{"cmd":"W0999","ack":"Ok","id":4,"valType":1}])")), 0);
  d.got.front().str_data_buf.assign(200, 'x');  // the frame's text is gone
  EXPECT_EQ(print(d.sent.front().p_result_data),
            R"([{"cmd":"W0999","ack":"Ok","id":4,"valType":1,"valType":5,"val":0,"valDesc":"success"}])");
}

// cJSON's allocations on this thread fail once this many have been made
// (-1: none fails).
thread_local int t_allocs_left = -1;
void* failing_malloc(size_t n) {
  // With the counter at 2, two allocations succeed and the third fails, as do all after it, since
  // 0 is not counted down further. The negative value passes both tests and never changes.
  if (t_allocs_left == 0) return nullptr;
  if (t_allocs_left > 0) --t_allocs_left;
  return malloc(n);
}

// Whichever allocation of a write result fails, the -5 comes with its line.
TEST(SpliceDriver, WriteResultThatCannotBeBuiltLogsItsErrorCode) {
  struct row_t {
    parser_fn fn;
    const char* reply;
  } rows[] = {
      {splice_unpack_preset_play_func_default, R"([{"ack":"Ok","cmd":"W0605"}])"},
      {[](send_pack_iter_t s, recv_pack_iter_t r) { return splice_parse_reply(kEchoed, s, r); },
       R"([{"cmd":"W0999","ack":"Ok","id":4}])"},
  };
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.reply);
    int n_failed = 0;
    // Each round lets one more allocation succeed, so the failure moves through parsing and
    // building step by step until the call gets through.
    for (int n = 0;; ++n) {
      // Bounds the loop in case the parser never succeeds.
      ASSERT_LT(n, 1000);
      Driver_harness h;  // its log
      direct_t d;
      // Harness, command and reply are set up before the hooks go in, so the countdown covers only
      // what the parser allocates.
      recv_pack_iter_t it_r = d.r(r.reply);
      t_allocs_left = n;
      cJSON_Hooks st_hooks = {failing_malloc, free};
      cJSON_InitHooks(&st_hooks);
      const int32_t n_ret = r.fn(d.s(), it_r);
      // The default allocator has to be back before the checks and destructors run, or they would
      // work with an exhausted counter. Memory from the hook comes from malloc, so the default
      // free can release it.
      cJSON_InitHooks(nullptr);
      t_allocs_left = -1;
      if (n_ret == 0) break;
      ++n_failed;
      EXPECT_EQ(n_ret, ORDER_ERR_NO_MEMORY) << n;
      EXPECT_EQ(d.sent.front().e_result, PACK_MATCH_WAIT) << n;
      EXPECT_TRUE(logged(h.log(), "ERROR", "error code -5")) << "allocation " << n;
    }
    // Proves that the hook was really in use: without it the first round would succeed and nothing
    // would have been tested.
    EXPECT_GT(n_failed, 2);
  }
}

TEST(SpliceDriver, TextGoesOutAsAJsonStringAndLogsOnOneLine) {
  Driver_harness h;
  // Quote, backslash, line break and a control character each need their own escape in JSON.
  const std::string text = "a\"b\\c\nfake line\x01";
  mio_json_ptr a(cJSON_CreateArray());
  cJSON* i0 = cJSON_CreateObject();
  // The largest 32-bit signed value, so that adding one for "plus" has to be done in a wider type.
  cJSON_AddNumberToObject(i0, "val", 2147483647.0);
  cJSON* i1 = cJSON_CreateObject();
  cJSON_AddStringToObject(i1, "val", text.c_str());
  cJSON_AddItemToArray(a.get(), i0);
  cJSON_AddItemToArray(a.get(), i1);
  send_pack_data_t p;
  ASSERT_EQ(splice_build_request(kTextCmd, &p, a.get()), 0);
  mio_json_ptr sent(cJSON_Parse(p.str_data_buf.c_str()));
  cJSON* o = mio_json_getarrayitem(sent.get(), 0);
  EXPECT_EQ(std::string(cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(o, "inner"), "name")
                            ->valuestring),
            text);
  EXPECT_EQ(p.str_data_buf.find('\n'), std::string::npos);
  // 2147483647 plus one must not wrap to a negative number.
  EXPECT_NE(p.str_data_buf.find(R"("plus":2147483648)"), std::string::npos);
  // The members are cmd, deviceId, inner and plus; "name" and "k" count inside "inner".
  EXPECT_EQ(cJSON_GetArraySize(o), 4);
  const std::string log = h.log();
  EXPECT_EQ(lines_with(log, "name:").size(), 1u);
  // A backslash stands as it is; only control characters are escaped.
  EXPECT_FALSE(lines_with(log, R"(name:a"b\c\nfake line\x01)").empty());
  // No line of the log starts with the text after the line break.
  EXPECT_EQ(log.find("\nfake line"), std::string::npos);

  // Marked as carrying secrets: neither the printed request nor its bytes.
  Driver_harness h2;
  send_pack_data_t p2;
  ASSERT_EQ(splice_build_request(kSecretCmd, &p2, a.get()), 0);
  // The flag affects the log alone; the request itself is still built in full.
  EXPECT_NE(p2.str_data_buf.find("W0998"), std::string::npos);
  const std::string log2 = h2.log();
  EXPECT_TRUE(lines_with(log2, "W0998").empty());
  EXPECT_TRUE(lines_with(log2, "p_send_pack").empty());
}

// ---- the pause after an answer ----

// Accepted or not, an answer offered to a waiting command keeps that
// splicer's next frame back 50 ms, whoever sends it; another splicer's goes.
TEST(SpliceDriver, AnswerOfferedToAWaitingCommandHoldsThatSplicersNextFrame) {
  // The first row ends with an accepted answer. In the second the answer is refused and the
  // command times out after 20 ms, which leaves most of the 50 ms pause still to run.
  struct {
    const char* reply;
    int32_t result;
    uint32_t timeout_ms;  // the refused one ends well before the pause does
  } rows[] = {{R"([{"ack":"Ok","cmd":"W0605"}])", 0, 200}, {R"([{"ack":"Error","cmd":"W0605"}])", ORDER_ERR_TIMEOUT, 20}};
  const char* params = R"([{"val":1},{"val":2},{"val":3}])";
  for (const auto& r : rows) {
    SCOPED_TRACE(r.reply);
    Driver_harness h;
    // Two devices at different addresses show that the pause belongs to one splicer and does not
    // stop the other.
    h.bind_net("sp-a", SPLICER, 71, "10.0.0.5");
    h.bind_net("sp-b", SPLICER, 72, "10.0.0.6");
    h.answer("sp-a", r.reply);
    ASSERT_EQ(h.command("sp-a", 3, 0, params, true, nullptr, r.timeout_ms), r.result);
    ASSERT_EQ(h.requests().size(), 1u);
    // The pause is measured from the answer, which the harness gives as the request goes out, so
    // the request's time serves as its start.
    const uint64_t t_offer = h.requests()[0].at_ms;
    // If the command came back later than this, the pause could be over already and the empty list
    // for "sp-a" would prove nothing.
    ASSERT_LT(h.now(), t_offer + 49);
    // Removes the first command's frame, so that sent() below shows only what goes out after the
    // answer.
    h.clear_requests();
    // The inner function may run after this one has returned, so it copies both pointers; the
    // texts they point to outlive it.
    auto async_cmd = [&h, params](const char* vi) {
      return h.start([vi, params] {
        send_pack_data_t p;
        p.str_vi_device_id = vi;
        p.n_device_id = static_cast<uint32_t>(-1);
        // Far longer than the pause, so the held command cannot expire before it is sent.
        p.n_timeout_ms = 1000;
        p.n_cmd_type = 3;
        mio_json_ptr prm(cJSON_Parse(params));
        return order_send_data(&p, prm.get());
      });
    };
    // Waiting for the return value makes sure the command is queued before the clock and the queue
    // are moved on.
    ASSERT_EQ(async_cmd("sp-a").get(), 0);
    ASSERT_EQ(async_cmd("sp-b").get(), 0);
    h.step();
    EXPECT_EQ(h.sent("sp-b").size(), 1u);
    EXPECT_TRUE(h.sent("sp-a").empty());
    // Stops one millisecond short of the end of the pause. The times are unsigned, so the clock
    // must not have passed that point yet.
    h.advance(t_offer + 49 - h.now());
    h.step();
    EXPECT_TRUE(h.sent("sp-a").empty());
    // Two milliseconds more bring the clock to t_offer + 51, just beyond the pause.
    h.advance(2);
    h.step();
    ASSERT_EQ(h.sent("sp-a").size(), 1u);
    // The lower bound of 50 is checked on the recorded time of the frame, not on the moment the
    // test looked.
    EXPECT_GE(h.requests().back().at_ms, t_offer + 50);
  }
}

// ---- watch records ----

TEST(SpliceWatchRecords, ZeroedCopiedAndFoundById) {
  device_splice_screen_data_t s;
  const uint8_t* bytes = &s.n_freeze_enable;
  EXPECT_EQ(s.n_screen_id, 0u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], 0) << i;
  splice_layer_info_t l;
  EXPECT_EQ(l.n_layer_id, 0);
  const uint8_t* lb = &l.sourceType;
  for (int i = 0; i < 14; ++i) EXPECT_EQ(lb[i], 0) << i;

  // The id has 16 bits, so 70000 keeps only 70000 - 65536 = 4464.
  l.n_layer_id = static_cast<uint16_t>(70000);
  EXPECT_EQ(l.n_layer_id, 4464);

  s.n_screen_id = 3;
  for (uint16_t id : {1, 2, 3}) {
    splice_layer_info_t x;
    x.n_layer_id = id;
    x.cropId = static_cast<uint8_t>(id * 10);
    s.layer_info.push_back(x);
  }
  // The copy is taken before s is changed, so the next three lines must not show in it: it keeps
  // three layers, a first cropId of 10 and a brightness of 0.
  device_splice_screen_data_t copy = s;
  s.layer_info.front().cropId = 99;
  s.layer_info.pop_back();
  s.n_brightness = 7;
  ASSERT_EQ(copy.layer_info.size(), 3u);
  EXPECT_EQ(copy.layer_info.front().cropId, 10);
  EXPECT_EQ(copy.n_brightness, 0);
  // Screens compare by n_screen_id alone; layers and brightness differ here, yet the two are
  // equal. A comparison of the full contents needs other means.
  EXPECT_TRUE(copy == s);
  device_splice_screen_data_t other = s;
  other.n_screen_id = 4;
  EXPECT_FALSE(other == s);
  splice_layer_info_t a, b;
  // Layers likewise compare by id only: cropId is 1 in a and 0 in b.
  a.n_layer_id = b.n_layer_id = 4660;
  a.cropId = 1;
  EXPECT_TRUE(a == b);
  b.n_layer_id = 4661;
  EXPECT_FALSE(a == b);

  device_splice_monitor_data_t m;
  for (uint32_t id : {7u, 2u, 9u}) {
    device_splice_screen_data_t x;
    x.n_screen_id = id;
    m.screen_info.push_back(x);
  }
  // Because equality looks at the id alone, an otherwise empty record is enough as a search key
  // for std::find.
  device_splice_screen_data_t key;
  key.n_screen_id = 2;
  auto it = std::find(m.screen_info.begin(), m.screen_info.end(), key);
  ASSERT_NE(it, m.screen_info.end());
  // The ids are stored as 7, 2, 9, so 2 is found at position 1; the list is neither sorted nor
  // searched by rank.
  EXPECT_EQ(std::distance(m.screen_info.begin(), it), 1);
  key.n_screen_id = 5;
  EXPECT_EQ(std::find(m.screen_info.begin(), m.screen_info.end(), key), m.screen_info.end());
}

}  // namespace
