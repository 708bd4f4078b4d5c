// Video splicer screen and layer commands: every row's request, its
// particulars, failures, texts, and which acknowledgement each accepts.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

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

// Pins what a video splicer driver puts on the wire, returns and logs for screen and layer
// commands. Most tests bind a device named "sp" in a fresh Driver_harness, issue a command by type
// and id with a JSON parameter list, then read back the sent text and the log. Requests are
// compared as whole strings, so member order and number spelling count as much as the values. The
// brightness curing commands are instead called directly, with the test owning both the request
// and the received frame. Synchronous commands need their acknowledgement queued before they
// start, or they run into their timeout.
constexpr uint32_t SPLICER = 0x750B;
const char* const SUCCESS = R"([{"valType":5,"val":0,"valDesc":"success"}])";



// [{"val":v0},{"val":v1},...] from numbers.
std::string nums(std::initializer_list<double> vals) {
  mio_json_ptr a(cJSON_CreateArray());
  for (double v : vals) {
    cJSON* o = cJSON_CreateObject();
    // Values go in as doubles, so fractions and numbers beyond 32 bits reach the driver unrounded.
    // Whole ones still print without a decimal point: 2.0 becomes {"val":2}.
    cJSON_AddNumberToObject(o, "val", v);
    cJSON_AddItemToArray(a.get(), o);
  }
  return print(a.get());
}

// The 33 arguments of the text overlay: 100 + i, but for the two sizes and
// the two texts; the first `count` of them.
std::string text_osd_params(int count, const char* chars = "Hello") {
  mio_json_ptr a(cJSON_CreateArray());
  // A short count cuts the list from its end: 29 keeps items 0 to 28, so "bg.png" is the last one
  // and item 29 is the first to be missing.
  for (int i = 0; i < count; ++i) {
    cJSON* o = cJSON_CreateObject();
    // Items 9 and 28 are the two text arguments. A number there, or text at another index, is a
    // type error, which the failure rows below provoke by replacing single items.
    if (i == 9)
      cJSON_AddStringToObject(o, "val", chars);
    else if (i == 28)
      cJSON_AddStringToObject(o, "val", "bg.png");
    else
      cJSON_AddNumberToObject(o, "val", i == 7 ? 1920 : i == 8 ? 1080 : i == 31 ? 800 : i == 32 ? 600 : 100 + i);
    // The array takes the item over, so it is freed together with the array and must not be
    // deleted here.
    cJSON_AddItemToArray(a.get(), o);
  }
  return print(a.get());
}

// The numbers name their source: a member holding 100 + i was filled from item i, so "font":110
// comes from item 10 and "hashSum":130 from item 30. Two swapped arguments therefore show up by
// value. The exceptions are width and height from items 7 and 8, and the image's 800 and 600 from
// items 31 and 32.
const char* const TEXT_OSD_REQUEST =
    R"([{"cmd":"W040C","screenId":100,"deviceId":101,"type":102,"isJudge":103,"enable":104,"x":105,"y":106,)"
    R"("width":1920,"height":1080,"words":{"chars":"Hello","font":110,"fontPercent":111,"scroll":112,)"
    R"("speed":113,"direction":114,"aligned":115,"space":116,"backgroundEnable":117,"backgroundType":118,)"
    R"("fontColor":{"A":119,"R":120,"G":121,"B":122},"backgroundColor":{"A":123,"R":124,"G":125,"B":126},)"
    R"("backgroundImage":{"opacity":127,"file":{"fileName":"bg.png","fileLength":129,"hashSum":130,)"
    R"("width":800,"height":600}}}}])";

// The expected request has two uses: it is compared with the sent text, and its "cmd" supplies the
// code for the acknowledgement. The label only names the row in a failure message.
struct sent_row_t {
  const char* what;
  uint32_t type, id;
  std::string params;
  std::string request;
};

TEST(SpliceCommands, EveryRowSendsItsRequestAndTakesItsAcknowledgement) {
  // Some values change on the way. W0409 sends type 1 for 0 and type 0 for 1, 2 and -1. W0414
  // sends hdrMode as its argument plus one, after truncation and clamping to a 32-bit integer: 2.9
  // becomes 2 and goes out as 3, while 5e10 becomes 2147483647 and goes out as 2147483648. W040B
  // takes bkgId before enable but writes enable first. Surplus items are ignored, as in the W040A
  // row with its fourth item 77.
  const sent_row_t rows[] = {
      {"W0506", 2, 0, nums({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
       R"([{"cmd":"W0506","deviceId":1,"screenId":2,"layerId":3,"sourceType":4,"interfaceType":5,"inputId":6,)"
       R"("slotId":7,"cropId":8,"streamId":9,"templateId":10}])"},
      {"W0506 source 99", 2, 0, nums({0, 1, 2, 99, 0, 0, 0, 0, 0, 0}),
       R"([{"cmd":"W0506","deviceId":0,"screenId":1,"layerId":2,"sourceType":99,"interfaceType":0,"inputId":0,)"
       R"("slotId":0,"cropId":0,"streamId":0,"templateId":0}])"},
      {"W060C", 3, 1, nums({2, 5, 3, 1}), R"([{"cmd":"W060C","screenId":2,"deviceId":5,"presetGroupId":3,"enable":1}])"},
      {"W0409 0", 4, 0, nums({1, 2, 0}), R"([{"cmd":"W0409","deviceId":1,"screenId":2,"type":1}])"},
      {"W0409 1", 4, 0, nums({1, 2, 1}), R"([{"cmd":"W0409","deviceId":1,"screenId":2,"type":0}])"},
      {"W0409 2", 4, 0, nums({1, 2, 2}), R"([{"cmd":"W0409","deviceId":1,"screenId":2,"type":0}])"},
      {"W0409 -1", 4, 0, nums({1, 2, -1}), R"([{"cmd":"W0409","deviceId":1,"screenId":2,"type":0}])"},
      {"W040A", 4, 1, nums({1, 3, 1, 77}), R"([{"cmd":"W040A","deviceId":1,"screenId":3,"enable":1}])"},
      {"W0410 300", 4, 2, nums({1, 2, 300}), R"([{"cmd":"W0410","deviceId":1,"screenId":2,"brightness":300}])"},
      {"W0410 -5", 4, 2, nums({1, 2, -5}), R"([{"cmd":"W0410","deviceId":1,"screenId":2,"brightness":-5}])"},
      {"W0415", 4, 3, nums({7, 2, 1, 3, 4, 5, 6, 7, 8, 9}),
       R"([{"cmd":"W0415","screenId":7,"deviceId":2,"enable":1,"type":3,"LeftFirstThenRight":4,)"
       R"("startPointUpdown":5,"startPointLeftright":6,"Emitter":7,"delayTimeMs":8,"delayTimeUs":9}])"},
      {"W0414 0", 4, 4, nums({7, 2, 1, 0, 4, 5, 6, 7}),
       R"([{"cmd":"W0414","screenId":7,"deviceId":2,"hdrEn":1,"hdrMode":1,"peakLight":4,"ambientLight":5,)"
       R"("lowGray":6,"modeFlag":7}])"},
      {"W0414 2", 4, 4, nums({7, 2, 1, 2, 4, 5, 6, 7}),
       R"([{"cmd":"W0414","screenId":7,"deviceId":2,"hdrEn":1,"hdrMode":3,"peakLight":4,"ambientLight":5,)"
       R"("lowGray":6,"modeFlag":7}])"},
      {"W0414 -1", 4, 4, nums({7, 2, 1, -1, 4, 5, 6, 7}),
       R"([{"cmd":"W0414","screenId":7,"deviceId":2,"hdrEn":1,"hdrMode":0,"peakLight":4,"ambientLight":5,)"
       R"("lowGray":6,"modeFlag":7}])"},
      {"W0414 2.9", 4, 4, nums({7, 2, 1, 2.9, 4, 5, 6, 7}),
       R"([{"cmd":"W0414","screenId":7,"deviceId":2,"hdrEn":1,"hdrMode":3,"peakLight":4,"ambientLight":5,)"
       R"("lowGray":6,"modeFlag":7}])"},
      {"W0414 max", 4, 4, nums({7, 2, 1, 2147483647, 4, 5, 6, 7}),
       R"([{"cmd":"W0414","screenId":7,"deviceId":2,"hdrEn":1,"hdrMode":2147483648,"peakLight":4,)"
       R"("ambientLight":5,"lowGray":6,"modeFlag":7}])"},
      {"W0414 beyond 32 bits", 4, 4, nums({7, 2, 1, 5e10, 4, 5, 6, 7}),
       R"([{"cmd":"W0414","screenId":7,"deviceId":2,"hdrEn":1,"hdrMode":2147483648,"peakLight":4,)"
       R"("ambientLight":5,"lowGray":6,"modeFlag":7}])"},
      {"W040B", 4, 5, nums({1, 2, 7, 1}), R"([{"cmd":"W040B","deviceId":1,"screenId":2,"enable":1,"bkgId":7}])"},
      {"W040C text", 4, 6, text_osd_params(33), TEXT_OSD_REQUEST},
      {"W040C text, extra items", 4, 6, text_osd_params(33).substr(0, text_osd_params(33).size() - 1) +
                                            R"(,{"x":1},{"val":"y"}])",
       TEXT_OSD_REQUEST},
      {"W040C picture", 4, 7, nums({2, 1, 0}),
       R"([{"cmd":"W040C","screenId":2,"deviceId":1,"type":1,"isJudge":0,"enable":0}])"},
      {"W0411", 4, 8, nums({1, 2}) .substr(0, nums({1, 2}).size() - 1) + R"(,{}])",
       R"([{"cmd":"W0411","deviceId":1,"screenId":2}])"},
      {"W0411 fractions", 4, 8, nums({12.9, -3.5}), R"([{"cmd":"W0411","deviceId":12,"screenId":-3}])"},
  };
  for (const sent_row_t& r : rows) {
    SCOPED_TRACE(r.what);
    // A new harness per row keeps earlier requests out of the sent list, so the count of one below
    // speaks for this row alone.
    Driver_harness h;
    h.bind_net("sp", SPLICER, 81);
    mio_json_ptr sent_req(cJSON_Parse(r.request.c_str()));
    // The code is read from the expected request, because labels such as "W0409 -1" are not
    // command codes.
    const std::string code = mio_json_getobjectitemstr(mio_json_getarrayitem(sent_req.get(), 0), "cmd");
    // The answer has to be in place before the command starts, since the synchronous call returns
    // only once it is acknowledged or 200 ms have passed.
    h.answer("sp", R"([{"ack":"Ok","cmd":")" + code + R"("}])");
    send_pack_data_t out;
    ASSERT_EQ(h.command("sp", r.type, r.id, r.params.c_str(), true, &out, 200), 0);
    // The result tree handed out belongs to the caller; the smart pointer frees it at the end of
    // the row.
    mio_json_ptr result(out.p_result_data);
    EXPECT_EQ(print(result.get()), SUCCESS);
    const std::vector<std::string> sent = h.sent("sp");
    // This has to be an ASSERT: with nothing sent, reading sent[0] would be out of bounds.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], r.request);
  }
}

// The log must show the argument as it came, not the inverted value that is sent: for 2 the
// request carries type 0 but the log says type:2.
TEST(SpliceCommands, FadeToBlackLogsTheValueReceived) {
  for (int v : {0, 1, 2, -1}) {
    Driver_harness h;
    h.bind_net("sp", SPLICER, 81);
    EXPECT_EQ(h.command("sp", 4, 0, nums({1, 2, static_cast<double>(v)}).c_str(), false), 0);
    // The search text has no quote before its colon, so the JSON member "type":1 in a logged
    // request does not match and exactly one line remains.
    const std::vector<std::string> lines = lines_with(h.log(), "type:" + std::to_string(v));
    ASSERT_EQ(lines.size(), 1u) << v;
    EXPECT_NE(lines[0].find("INFO"), std::string::npos);
  }
}

TEST(SpliceCommands, BrightnessCuringWithoutARow) {
  send_pack_data_t p;
  mio_json_ptr a(cJSON_Parse(nums({7, 2, 50}).c_str()));
  // The pack function is called directly, so no device, answer or timeout takes part; it fills
  // both the text and its length.
  ASSERT_EQ(splice_pack_screen_brightness_curing_func_default(&p, a.get()), 0);
  EXPECT_EQ(p.str_data_buf, R"([{"cmd":"W0417","deviceId":7,"screenId":2,"brightness":50}])");
  EXPECT_EQ(p.n_pack_len, p.str_data_buf.size());
  // The unpack function takes list iterators, so one-element lists stand in for the waiting
  // command and the received frame.
  std::list<send_pack_data_t> s(1);
  std::list<unpack_pack_data_t> r(1);
  r.front().str_data_buf = R"([{"ack":"Ok","cmd":"W0417"}])";
  EXPECT_EQ(splice_unpack_screen_brightness_curing_func_default(s.begin(), r.begin()), 0);
  EXPECT_EQ(s.front().e_result, PACK_MATCH_SUCCEES);
  EXPECT_EQ(print(s.front().p_result_data), SUCCESS);
  // With no command call to hand the result on, the test itself has to free it.
  cJSON_Delete(s.front().p_result_data);
  mio_json_ptr shortp(cJSON_Parse(nums({7, 2}).c_str()));
  // A second, untouched pack is used for the refusal; in p the text of the first request would
  // still be there.
  send_pack_data_t q;
  EXPECT_EQ(splice_pack_screen_brightness_curing_func_default(&q, shortp.get()), ORDER_ERR_NULL);
  EXPECT_TRUE(q.str_data_buf.empty());
}

TEST(SpliceCommands, FailuresLogWhatWasTakenAndSendNothing) {
  // Items are not read in index order, and the number in a message is not the item's position.
  // W040B reads item 3 before item 2 and reports them as p_arg_data_2 and p_arg_data_3; W060C
  // reports items 0 and 1 as 1 and 0. A missing item or missing "val" gives ORDER_ERR_NULL, a
  // "val" of the wrong type ORDER_ERR_NOT_ARRAY. When one item is bad and another missing, the one
  // read first decides.
  struct row_t {
    const char* what;
    uint32_t type, id;
    std::string params;
    int32_t result;
    const char* message;                // null: "error code -1000"
    std::vector<std::string> logged;    // accepted before the failure
    std::vector<std::string> unlogged;  // never read
  } rows[] = {
      {"W040B three items", 4, 5, nums({1, 2, 7}), ORDER_ERR_NULL, nullptr, {"deviceId:1", "screenId:2"},
       {"bkgId:", "enable:"}},
      {"W040B item 3 text, 2 missing", 4, 5, R"([{"val":1},{"val":2},{},{"val":"1"}])", ORDER_ERR_NOT_ARRAY,
       "p_arg_data_2->type not cJSON_Number", {"screenId:2"}, {"bkgId:"}},
      {"W040B item 2 text", 4, 5, R"([{"val":1},{"val":2},{"val":"7"},{"val":1}])", ORDER_ERR_NOT_ARRAY,
       "p_arg_data_3->type not cJSON_Number", {"enable:1"}, {"bkgId:"}},
      {"picture item 2 text", 4, 7, R"([{"val":2},{"val":1},{"val":"0"}])", ORDER_ERR_NOT_ARRAY,
       "p_arg_data_3->type not cJSON_Number", {"deviceId:1"}, {}},
      {"W060C item 0 text", 3, 1, R"([{"val":"2"},{"val":5},{"val":3},{"val":1}])", ORDER_ERR_NOT_ARRAY,
       "p_arg_data_1->type not cJSON_Number", {}, {"deviceId:"}},
      {"W060C item 1 text", 3, 1, R"([{"val":2},{"val":"5"},{"val":3},{"val":1}])", ORDER_ERR_NOT_ARRAY,
       "p_arg_data_0->type not cJSON_Number", {"screenId:2"}, {"presetGroupId:"}},
      {"W060C three items", 3, 1, nums({2, 5, 3}), ORDER_ERR_NULL, nullptr, {"presetGroupId:3"}, {"enable:"}},
      {"text overlay 29 items", 4, 6, text_osd_params(29), ORDER_ERR_NULL, nullptr,
       {"screenId:100", "chars:Hello", "opacity:127", "fileName:bg.png"}, {"fileLength:"}},
      {"text overlay item 9 number", 4, 6,
       text_osd_params(33).replace(text_osd_params(33).find(R"("Hello")"), 7, "9"), ORDER_ERR_NOT_ARRAY,
       "p_arg_data_9->type not cJSON_String", {"height:1080"}, {"font:"}},
      {"text overlay item 28 number", 4, 6,
       text_osd_params(33).replace(text_osd_params(33).find(R"("bg.png")"), 8, "9"), ORDER_ERR_NOT_ARRAY,
       "p_arg_data_28->type not cJSON_String", {"opacity:127"}, {"fileLength:"}},
      {"text overlay item 10 text", 4, 6,
       text_osd_params(33).replace(text_osd_params(33).find("110"), 3, R"("110")"), ORDER_ERR_NOT_ARRAY,
       "p_arg_data_10->type not cJSON_Number", {"chars:Hello"}, {"fontPercent:"}},
      {"W0415 nine items", 4, 3, nums({1, 2, 3, 4, 5, 6, 7, 8, 9}), ORDER_ERR_NULL, nullptr, {"delayTimeMs:9"},
       {}},
      {"W0415 item 5 text", 4, 3, R"([{"val":1},{"val":2},{"val":3},{"val":4},{"val":5},{"val":"6"}])",
       ORDER_ERR_NOT_ARRAY, "p_arg_data_5->type not cJSON_Number", {"LeftFirstThenRight:5"}, {}},
      {"W0414 seven items", 4, 4, nums({1, 2, 3, 4, 5, 6, 7}), ORDER_ERR_NULL, nullptr, {"lowGray:7"}, {}},
      {"W0506 nine items", 2, 0, nums({1, 2, 3, 4, 5, 6, 7, 8, 9}), ORDER_ERR_NULL, nullptr, {"streamId:9"}, {}},
      {"W0506 item 8 text", 2, 0, R"([{"val":1},{"val":2},{"val":3},{"val":4},{"val":5},{"val":6},{"val":7},)"
                                  R"({"val":8},{"val":"9"},{"val":10}])",
       ORDER_ERR_NOT_ARRAY, "p_arg_data_8->type not cJSON_Number", {"cropId:8"}, {"templateId:"}},
      {"W0506 item 6 without val", 2, 0, R"([{"val":1},{"val":2},{"val":3},{"val":4},{"val":5},{"val":6},{}])",
       ORDER_ERR_NULL, nullptr, {"inputId:6"}, {"slotId:"}},
      {"W040A item 2 true", 4, 1, R"([{"val":1},{"val":2},{"val":true}])", ORDER_ERR_NOT_ARRAY,
       "p_arg_data_2->type not cJSON_Number", {}, {}},
      {"W0411 one item", 4, 8, nums({1}), ORDER_ERR_NULL, nullptr, {"deviceId:1"}, {"screenId:"}},
      {"W0410 item 2 null", 4, 2, R"([{"val":1},{"val":2},{"val":null}])", ORDER_ERR_NOT_ARRAY,
       "p_arg_data_2->type not cJSON_Number", {}, {}},
  };
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.what);
    Driver_harness h;
    h.bind_net("sp", SPLICER, 81);
    // No answer is queued, because the request must be refused while it is being built, before
    // anything could wait for a reply.
    EXPECT_EQ(h.command("sp", r.type, r.id, r.params.c_str(), true), r.result);
    EXPECT_TRUE(h.sent("sp").empty());
    const std::string log = h.log();
    if (r.message) {
      const std::vector<std::string> l = lines_with(log, r.message);
      // Exactly one such line, since building stops at the first bad argument.
      ASSERT_EQ(l.size(), 1u);
      EXPECT_NE(l[0].find("ERROR [CENTRAL_CTRL]"), std::string::npos);
    } else {
      EXPECT_FALSE(lines_with(log, "error code -1000").empty());
    }
    for (const std::string& s : r.logged) EXPECT_FALSE(lines_with(log, s).empty()) << s;
    // Absence of these names proves that reading stopped: for W060C with text in item 1,
    // screenId:2 is logged but presetGroupId: is not.
    for (const std::string& s : r.unlogged) EXPECT_TRUE(lines_with(log, s).empty()) << s;
    EXPECT_TRUE(lines_with(log, ": pack:").empty());
  }
}

TEST(SpliceCommands, OverlayTextIsAJsonStringOnOneLogLine) {
  Driver_harness h;
  h.bind_net("sp", SPLICER, 81);
  // The text holds a quote, a backslash and a line break, each of which would damage the JSON or
  // the log if copied raw.
  const std::string chars = "say \"hi\"\\ then\nERROR forged";
  EXPECT_EQ(h.command("sp", 4, 6, text_osd_params(33, chars.c_str()).c_str(), false), 0);
  const std::vector<std::string> sent = h.sent("sp");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].find('\n'), std::string::npos);
  // Parsing the request again and comparing the text shows that escaping lost nothing, which a
  // search in the raw string could not.
  mio_json_ptr req(cJSON_Parse(sent[0].c_str()));
  cJSON* o = mio_json_getarrayitem(req.get(), 0);
  cJSON* words = cJSON_GetObjectItemCaseSensitive(o, "words");
  EXPECT_EQ(std::string(cJSON_GetObjectItemCaseSensitive(words, "chars")->valuestring), chars);
  EXPECT_EQ(cJSON_GetArraySize(o), 11);     // cmd, nine members, words
  EXPECT_EQ(cJSON_GetArraySize(words), 13);  // ten members and three objects
  const std::string log = h.log();
  // A raw line break would let the overlay text begin a log line of its own that reads like an
  // error entry.
  EXPECT_EQ(log.find("\nERROR forged"), std::string::npos);
  EXPECT_EQ(lines_with(log, "chars:").size(), 1u);
}

TEST(SpliceCommands, AcknowledgementsOfOtherCommands) {
  {
    Driver_harness h;
    h.bind_net("sp", SPLICER, 81);
    h.answer("sp", R"([{"ack":"Ok","cmd":"W0410"}])");
    // The acknowledgement carries W0410 while W0409 is waiting. It does not end the command, which
    // stays open until its 200 ms are over.
    EXPECT_EQ(h.command("sp", 4, 0, nums({1, 2, 0}).c_str(), true, nullptr, 200), ORDER_ERR_TIMEOUT);
    // The message tells a refused answer from one that never came; the return code is the same for
    // both.
    EXPECT_FALSE(lines_with(h.log(), "p_cmd->valuestring err").empty());
  }
  // The text overlay and the picture share the code W040C, so both ids must accept the same
  // acknowledgement.
  for (uint32_t id : {6u, 7u}) {
    Driver_harness h;
    h.bind_net("sp", SPLICER, 81);
    h.answer("sp", R"([{"ack":"Ok","cmd":"W040C"}])");
    const std::string params = id == 6 ? text_osd_params(33) : nums({2, 1, 0});
    EXPECT_EQ(h.command("sp", 4, id, params.c_str(), true, nullptr, 200), 0) << id;
  }
}

}  // namespace
