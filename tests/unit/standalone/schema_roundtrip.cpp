// One side of the round trip between the service's message classes and the
// simulator's (Python) ones. With CTRLHUB_ROUNDTRIP_DIR set it writes the
// example table as encoded here ("cpp_examples.json") and decodes what the
// Python side left there ("py_messages.json") into "cpp_decoded.json";
// tests/e2e/test_schema_roundtrip.py drives both directions.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kpx_central_ctrl.pb.h"
#include "kpx_device.pb.h"
#include "kpx_interface.pb.h"
#include "kpx_public.pb.h"

namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::Message;
using google::protobuf::MessageFactory;
using google::protobuf::util::MessageDifferencer;

// Blanks are dropped first, so "08 03" and "0803" give the same two bytes. The digits are then
// taken in pairs, and a last digit without a partner is left out. Empty text gives an empty
// string, as the all-default examples need.
std::string unhex(const std::string& text) {
  std::string out;
  std::string digits;
  for (char c : text)
    if (c != ' ') digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// Iterating as unsigned char keeps bytes from 0x80 up positive; a negative char would be widened
// and print as more than two digits. The buffer holds two digits and the terminator.
std::string hex(const std::string& bytes) {
  std::string out;
  char buf[3];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

// Replaces the whole address. For 0/0 the address itself has no bytes, but the caller's
// mutable_interface() has already made it present in its parent, hence the "0A 00" in the port id
// 0 example.
void at(ApiInterfaceIndexPb* dst, uint32_t slot, uint32_t connector) {
  ApiInterfaceIndexPb a;
  a.set_slot(slot);
  a.set_connector(connector);
  dst->CopyFrom(a);
}

// A row states one message three independent ways: by setters, by bytes and by field text. The
// test compares the setters' result with both of the others, so a slip in any one shows.
struct Example {
  const char* what;
  std::function<std::unique_ptr<Message>()> build;  // fields set by hand
  const char* wire;                                 // hex as the SDK writes it
  const char* fields;                               // the same fields, by schema name
};

// T has to be named at the call, since it cannot be deduced from a lambda. The typed setter is
// wrapped behind the common Message base so that rows of different types fit in one table. It is
// captured by value because the row outlives the call, and each build gives a new message owned by
// the caller.
template <class T>
std::function<std::unique_ptr<Message>()> make(std::function<void(T&)> fill) {
  return [fill] {
    auto m = std::make_unique<T>();
    fill(*m);
    return std::unique_ptr<Message>(std::move(m));
  };
}

// A representative choice from each schema file the service speaks.
std::vector<Example> examples() {
  // In the bytes, a tag is the field number times 8 plus the wire type, so 08 is field 1 as a
  // varint and 0A is field 1 with a length. Fields stand in ascending number order and zero values
  // are absent, so a new row must leave them out of its text and bytes too.
  return {
      // port address and shared messages
      {"address 3/2", make<ApiInterfaceIndexPb>([](auto& m) { at(&m, 3, 2); }), "08 03 10 02",
       R"({"slot":3,"connector":2})"},
      {"address 0/0 is empty", make<ApiInterfaceIndexPb>([](auto& m) { at(&m, 0, 0); }), "", "{}"},
      {"rectangle, negative x", make<PosPb>([](auto& m) {
         // Varints carry seven bits a byte, lowest first: 1920 is 15 * 128 + 0, so it is written
         // 80 0F.
         m.set_w(1920);
         m.set_h(1080);
         // A negative number is extended to 64 bits before encoding, so -1 takes ten bytes: nine
         // FF and a 01.
         m.set_x(-1);
       }), "08 80 0F 10 B8 08 18 FF FF FF FF FF FF FF FF FF 01", R"({"w":1920,"h":1080,"x":-1})"},
      {"negative result", make<ReturnValue>([](auto& m) { m.set_value(-2); }), "10 FE FF FF FF FF FF FF FF FF 01",
       R"({"value":-2})"},
      // ports, networked devices, keys, matrix
      {"port id 0 still carries its address", make<ApiUartDataPb>([](auto& m) { at(m.mutable_interface(), 0, 0); }),
       "0A 00", R"({"interface":{}})"},
      {"com config 9600 8E1", make<ApiUartInfoPb>([](auto& m) {
         at(m.mutable_interface(), 1, 3);
         // 9600 is 75 * 128 + 0, which gives 80 4B.
         m.set_boundrate(9600);
         m.set_databit(UART_DATA_8_BIT);
         // This enumerator is the zero one, so the setter leaves no trace: field 4 is missing from
         // the bytes, and the text has no stop bit.
         m.set_stopbit(UART_STOP_1_BIT);
         m.set_paritybit(UART_PARITY_EVEN);
         m.set_timeout(150);
       }), "0A 04 08 01 10 03 10 80 4B 18 03 28 02 38 96 01",
       R"({"interface":{"slot":1,"connector":3},"boundRate":9600,"dataBit":"UART_DATA_8_BIT",)"
       R"("parityBit":"UART_PARITY_EVEN","timeout":150})"},
      {"com send in DMX mode", make<ApiUartDataPb>([](auto& m) {
         at(m.mutable_interface(), 1, 2);
         // A bytes field appears in JSON as base64, so 01 FF becomes "Af8=" in the field text.
         m.set_data(std::string("\x01\xFF", 2));
         m.set_pollingtime(200);
         m.set_uartmode(UART_MODE_DMX);
       }), "0A 04 08 01 10 02 12 02 01 FF 18 C8 01 20 01",
       R"({"interface":{"slot":1,"connector":2},"data":"Af8=","pollingTime":200,"uartMode":"UART_MODE_DMX"})"},
      {"net send with wait", make<ApiNetDataPb>([](auto& m) {
         // Connector 0 is not written, so the address shrinks to two bytes, 08 64, and the text
         // names the slot alone.
         at(m.mutable_interface(), 100, 0);
         m.set_mode(NET_MODE_TCP);
         m.set_ipaddr("10.0.0.9");
         // 3000 is 23 * 128 + 56, which gives B8 17.
         m.set_portnum(3000);
         m.set_data("start");
         m.set_waitmode(WAIT_MODE_YES);
       }), "0A 02 08 64 10 01 1A 08 31 30 2E 30 2E 30 2E 39 20 B8 17 2A 05 73 74 61 72 74 48 01",
       R"({"interface":{"slot":100},"mode":"NET_MODE_TCP","ipAddr":"10.0.0.9","portNum":3000,)"
       R"("data":"c3RhcnQ=","waitMode":"WAIT_MODE_YES"})"},
      {"device report online", make<ApiDeviceCtrlPb>([](auto& m) {
         m.set_deviceid(7);
         m.set_data(std::string("\x55\xAA", 2));
         m.set_online_state(true);
       }), "08 07 12 02 55 AA 18 01", R"({"deviceId":7,"data":"Vao=","online_state":true})"},
      {"reset key", make<ApiDeviceKeyPb>([](auto& m) {
         m.set_keyid(17);
         m.set_code(1);
       }), "08 11 10 01", R"({"keyId":17,"code":1})"},
      {"matrix route", make<ApiMatrixInfoPb>([](auto& m) {
         at(m.mutable_inintf(), 1, 1);
         at(m.mutable_outintf(), 2, 3);
       }), "0A 04 08 01 10 01 12 04 08 02 10 03",
       R"({"inIntf":{"slot":1,"connector":1},"outIntf":{"slot":2,"connector":3}})"},
      // unit settings, clock, restart, upgrade
      {"restart", make<ApiDeviceSetShutdownPb>([](auto& m) {
         // REBOOT is the zero enumerator and is therefore not written; the bytes hold nothing but
         // the time.
         m.set_mode(REBOOT);
         m.set_time(5);
       }), "10 05", R"({"time":5})"},
      {"clock set by hand", make<ApiDeviceSetTimePb>([](auto& m) {
         m.set_mode(SYNC_RTC);
         // The generated setter ends in an underscore because auto is a C++ keyword. False is the
         // default, so neither the bytes nor the text show it.
         m.set_auto_(false);
         auto* t = m.mutable_time();
         // 2023 is 15 * 128 + 103, which gives E7 0F.
         t->set_year(2023);
         t->set_month(11);
         t->set_day(15);
         t->set_hour(6);
         t->set_minute(13);
         t->set_second(20);
         m.set_timezone(8);
         m.set_timezone_str("Asia/Shanghai");
       }), "08 01 1A 0D 08 E7 0F 10 0B 18 0F 20 06 28 0D 30 14 20 08 32 0D 41 73 69 61 2F 53 68 61 6E 67 68 61 69",
       R"({"mode":"SYNC_RTC","time":{"year":2023,"month":11,"day":15,"hour":6,"minute":13,"second":20},)"
       R"("timezone":8,"timezone_str":"Asia/Shanghai"})"},
      {"negative zone", make<ApiDeviceSetTimePb>([](auto& m) { m.set_timezone(-5); }),
       "20 FB FF FF FF FF FF FF FF FF 01", R"({"timezone":-5})"},
      {"link report port 1 up", make<ApiDeviceLinkInfoPb>([](auto& m) {
         at(m.mutable_arr()->mutable_interface(), 100, 1);
         m.mutable_arr()->set_state(true);
       }), "0A 08 0A 04 08 64 10 01 10 01", R"({"arr":{"interface":{"slot":100,"connector":1},"state":true}})"},
      {"net get request", make<GetDeviceNetInfo>([](auto& m) {
         auto* e = m.add_arr();
         at(e->mutable_interface(), 100, 0);
         // The call matters although its result is dropped: it makes the sub-message present but
         // empty, which is the "12 00" at the end and the "netinfo":{} in the text.
         e->mutable_netinfo();
       }), "0A 06 0A 02 08 64 12 00", R"({"arr":[{"interface":{"slot":100},"netinfo":{}}]})"},
      {"part rate", make<ApiUpgradeGetRatePb>([](auto& m) {
         auto* s = m.add_arr();
         at(s->mutable_interface(), 3, 0);
         auto* p = s->add_arr();
         // Encodes as FF 01, that is 127 + 1 * 128 = 255, an enumerator that needs two bytes.
         p->set_status(UPGRADE_STATUS_ERR);
         p->set_type(UPGRADE_TYPE_FPGA);
         p->set_id(1);
         p->set_rate(100);
       }), "22 0F 0A 02 08 03 12 09 08 FF 01 10 02 18 01 20 64",
       R"({"arr":[{"interface":{"slot":3},"arr":[{"status":"UPGRADE_STATUS_ERR","type":"UPGRADE_TYPE_FPGA",)"
       R"("id":1,"rate":100}]}]})"},
      // connectors and timings
      {"connector stable outside its enumeration",
       make<ApiInterfaceGetConnectorInfoPb>([](auto& m) { m.set_stable(static_cast<SourceStableEnum>(7)); }),
       "10 07", R"({"stable":7})"},
      {"preset 1080p60 on connector 1", make<ApiInterfaceSetResolutionPresetPb>([](auto& m) {
         auto* e = m.add_resolution_arr();
         // Here the slot is the zero half, so the address holds just 10 01, the connector.
         at(e->mutable_interface(), 0, 1);
         e->mutable_resolution()->set_h(1920);
         e->mutable_resolution()->set_v(1080);
         // 6000 is 46 * 128 + 112, which gives F0 2E.
         e->mutable_resolution()->set_frame(6000);
       }), "0A 0F 0A 02 10 01 12 09 08 80 0F 10 B8 08 18 F0 2E",
       R"({"resolution_arr":[{"interface":{"connector":1},"resolution":{"h":1920,"v":1080,"frame":6000}}]})"},
  };
}

// A variable that is set but empty counts as not set, so file names are not built from an empty
// directory.
const char* roundtrip_dir() {
  const char* d = std::getenv("CTRLHUB_ROUNDTRIP_DIR");
  return d && *d ? d : nullptr;
}

// Looks a message up by its schema name at run time, as the Python rows carry it. An unknown name
// gives null; otherwise the caller owns the new message.
std::unique_ptr<Message> new_message(const std::string& name) {
  const auto* desc = DescriptorPool::generated_pool()->FindMessageTypeByName(name);
  if (!desc) return nullptr;
  return std::unique_ptr<Message>(MessageFactory::generated_factory()->GetPrototype(desc)->New());
}

// The document stays with the caller; the printed text alone is released here, through cJSON's own
// free so that it matches the allocator. The stream's state gives the result, so a file that could
// not be opened returns false.
bool write_file(const std::string& path, cJSON* doc) {
  char* text = cJSON_Print(doc);
  std::ofstream out(path);
  out << text;
  cJSON_free(text);
  return static_cast<bool>(out);
}

TEST(SchemaRoundTrip, ExamplesEncodeAsWrittenAndMatchTheirFieldText) {
  cJSON* doc = cJSON_CreateArray();
  for (const Example& e : examples()) {
    SCOPED_TRACE(e.what);
    std::unique_ptr<Message> m = e.build();
    std::string wire;
    ASSERT_TRUE(m->SerializeToString(&wire));
    // The expected text goes through unhex and hex to lose its blanks and capitals: "08 03 10 02"
    // becomes "08031002". Comparing hex rather than raw bytes keeps a failure readable.
    EXPECT_EQ(hex(wire), hex(unhex(e.wire)));
    // The field text names the same values the setters set.
    std::unique_ptr<Message> from_text(m->New());
    // The JSON parser accepts both the schema's own names and their camel-case form, so names such
    // as online_state can stand as the schema has them. A name the message does not have fails the
    // parse.
    ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(e.fields, from_text.get()).ok()) << e.fields;
    EXPECT_TRUE(MessageDifferencer::Equals(*m, *from_text)) << from_text->ShortDebugString();

    cJSON* row = cJSON_CreateObject();
    cJSON_AddStringToObject(row, "what", e.what);
    cJSON_AddStringToObject(row, "message", m->GetDescriptor()->full_name().c_str());
    cJSON_AddStringToObject(row, "hex", hex(wire).c_str());
    // The parsed fields now belong to the row, and the row below to the document, so the single
    // delete at the end frees everything.
    cJSON_AddItemToObject(row, "fields", cJSON_Parse(e.fields));
    cJSON_AddItemToArray(doc, row);
  }
  // Without the directory the comparisons above still count; just the file for the Python side is
  // left out.
  if (const char* dir = roundtrip_dir()) {
    EXPECT_TRUE(write_file(std::string(dir) + "/cpp_examples.json", doc));
  }
  cJSON_Delete(doc);
}

// Rows {what, message, hex, fields} written by the Python side: each must
// parse here to exactly the message its fields describe.
TEST(SchemaRoundTrip, PythonEncodingsDecodeToTheirFields) {
  const char* dir = roundtrip_dir();
  // GTEST_SKIP returns from the test, so dir is not null from here on.
  if (!dir) GTEST_SKIP() << "CTRLHUB_ROUNDTRIP_DIR not set: run through the end-to-end round trip";
  std::ifstream in(std::string(dir) + "/py_messages.json");
  ASSERT_TRUE(in) << "no py_messages.json in " << dir;
  std::stringstream ss;
  ss << in.rdbuf();
  cJSON* rows = cJSON_Parse(ss.str().c_str());
  // Also false for the null that a failed parse gives, so broken JSON stops here.
  ASSERT_TRUE(cJSON_IsArray(rows));
  // An empty list would otherwise pass without comparing anything.
  ASSERT_GT(cJSON_GetArraySize(rows), 0);
  cJSON* out = cJSON_CreateArray();
  cJSON* row;
  cJSON_ArrayForEach(row, rows) {
    const std::string what = cJSON_GetObjectItem(row, "what")->valuestring;
    SCOPED_TRACE(what);
    std::unique_ptr<Message> m = new_message(cJSON_GetObjectItem(row, "message")->valuestring);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->ParseFromString(unhex(cJSON_GetObjectItem(row, "hex")->valuestring)));
    std::unique_ptr<Message> want(m->New());
    // The fields arrive as a parsed tree, but the protobuf parser wants text, so they are printed
    // again and that text is released after use.
    char* fields = cJSON_PrintUnformatted(cJSON_GetObjectItem(row, "fields"));
    EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(fields, want.get()).ok()) << fields;
    cJSON_free(fields);
    EXPECT_TRUE(MessageDifferencer::Equals(*m, *want)) << m->ShortDebugString() << " vs " << want->ShortDebugString();

    google::protobuf::util::JsonPrintOptions opt;
    // Without this, names would come out in camel case, timezone_str as timezoneStr, and would no
    // longer match the schema's names in the rows.
    opt.preserve_proto_field_names = true;
    std::string decoded;
    // Printed from the message parsed out of the bytes, not from the one built from the fields, so
    // the Python side sees what the bytes really gave.
    ASSERT_TRUE(google::protobuf::util::MessageToJsonString(*m, &decoded, opt).ok());
    cJSON* o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "what", what.c_str());
    cJSON_AddItemToObject(o, "fields", cJSON_Parse(decoded.c_str()));
    cJSON_AddItemToArray(out, o);
  }
  EXPECT_TRUE(write_file(std::string(dir) + "/cpp_decoded.json", out));
  cJSON_Delete(out);
  cJSON_Delete(rows);
}

}  // namespace
