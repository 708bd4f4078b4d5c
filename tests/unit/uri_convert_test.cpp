#include <gtest/gtest.h>

#include <string>

#include "http/uri_convert.h"
#include "mio_json.h"

namespace {

// Members of the converted object as "name=kind:value" lines, in order.
std::string members(const std::string& str_json) {
  mio_json* p = mio_json_parse(str_json.c_str());
  if (!p) return "<not json: " + str_json + ">";
  std::string out;
  for (mio_json* it = p->child; it; it = it->next) {
    out += std::string(it->string) + "=";
    if (mio_json_isstring(it)) {
      out += "s:" + std::string(it->valuestring);
    } else if (mio_json_isnumber(it)) {
      out += "n:" + std::to_string(static_cast<long long>(it->valuedouble));
    } else {
      out += "?";
    }
    out += ";";
  }
  mio_json_delete(p);
  return out;
}

struct query_case_t {
  const char* uri;
  std::string expect;
};

TEST(UriConvert, QueryToMembers) {
  const std::string long_name(300, 'n');
  const std::string long_value(300, 'v');
  const query_case_t cases[] = {
      {"/quelm/v1/x?slot=3&name=\"ab\"", "slot=n:3;name=s:ab;"},
      {"/quelm/v1/x?a=-5&b=3.7&c=abc&d=", "a=n:-5;b=n:3;c=n:0;d=n:0;"},
      {"/quelm/v1/x?a=12abc&a=+7", "a=n:12;a=n:7;"},
      {"/quelm/v1/x?big=99999999999&small=-99999999999", "big=n:2147483647;small=n:-2147483648;"},
      // No percent-decoding: %22 is not a quote.
      {"/quelm/v1/x?v=%22ab%22", "v=n:0;"},
      // A quoted value is a string node, never JSON text of its own.
      {"/quelm/v1/x?v=\"a\",\"x\":\"1\"", "v=s:a\",\"x\":\"1;"},
      {"/quelm/v1/x?v=\"", "v=s:;"},
      {"/quelm/v1/x?v=\"\"", "v=s:;"},
      {"/quelm/v1/x?noequals", ""},
      {"/quelm/v1/x?", ""},
      // The special one-member forms take all after the first "=".
      {"/quelm/v1/centralctrl/vi_cache?vId=abc&x=1", "vId=s:abc&x=1;"},
      {"/quelm/v1/centralctrl/timeline_state?viTimelineId=7", "viTimelineId=s:7;"},
      {"/quelm/v1/centralctrl/timeline?viTimelineId=a\"b", "viTimelineId=s:a\"b;"},
      {"/quelm/v1/centralctrl/get_topological_state?deviceId=d1", "deviceId=s:d1;"},
      {"/quelm/v1/centralctrl/topological_list?deviceId=d2&y=2", "deviceId=s:d2&y=2;"},
      {"/quelm/v1/centralctrl/ir_ac_state?ir_ac_device_id=9", "ir_ac_device_id=s:9;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(members(get_uri_body(c.uri)), c.expect) << c.uri;
  }

  // Over-long names and values are cut to the field size.
  std::string uri = "/quelm/v1/x?" + long_name + "=\"" + long_value + "\"";
  std::string expect = std::string(URI_FIELD_MAX, 'n') + "=s:" + std::string(URI_FIELD_MAX - 2, 'v') + ";";
  EXPECT_EQ(members(get_uri_body(uri)), expect);
  std::string uri_special = "/quelm/v1/centralctrl/vi_cache?vId=" + long_value;
  EXPECT_EQ(members(get_uri_body(uri_special)), "vId=s:" + std::string(URI_FIELD_MAX, 'v') + ";");
}

TEST(UriConvert, NoQueryAndPath) {
  EXPECT_EQ(get_uri_body("/quelm/v1/node/list"), "");
  EXPECT_EQ(get_uri_header("/quelm/v1/node/list"), "/quelm/v1/node/list");
  EXPECT_EQ(get_uri_header("/quelm/v1/a?b=1?c=2"), "/quelm/v1/a");
  EXPECT_EQ(get_uri_header("?x=1"), "");
}

}  // namespace
