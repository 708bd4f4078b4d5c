// JSON helpers: the look-up choices the handlers rely on, ownership, copies
// and file reading.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "mio_json.h"

namespace {

struct tree_t {
  explicit tree_t(const char* text) : json(mio_json_parse(text)) {}
  ~tree_t() { mio_json_delete(json); }
  mio_json* json;
};

std::string unformatted(const mio_json* json) {
  char* text = mio_json_printunformatted(json);
  std::string out = text ? text : "(null)";
  mio_json_free(text);
  return out;
}

TEST(MioJson, IntLookups) {
  struct {
    const char* doc;
    const char* key;
    int expected;
  } cases[] = {
      {R"({"comId":5})", "comId", 5},
      {R"({"comId":5})", "COMID", 5},          // letter case is ignored
      {R"({"comId":5})", "slot", -1},          // missing member
      {R"({"comId":"5"})", "comId", -1},       // text, not a number
      {R"({"comId":true})", "comId", -1},      // bool, not a number
      {R"({"comId":null})", "comId", -1},
      {R"({"comId":{}})", "comId", -1},
      {R"({"comId":2.9})", "comId", 2},
      {R"({"comId":-7})", "comId", -7},
      {R"({"comId":1e12})", "comId", INT_MAX},  // saturated, not wrapped
      {R"({"comId":-1e12})", "comId", INT_MIN},
      {R"([5])", "comId", -1},
  };
  for (const auto& c : cases) {
    tree_t t(c.doc);
    ASSERT_NE(t.json, nullptr) << c.doc;
    EXPECT_EQ(mio_json_getobjectitemint(t.json, c.key), c.expected) << c.doc << " " << c.key;
  }
  EXPECT_EQ(mio_json_getobjectitemint(nullptr, "comId"), -1);
  tree_t t(R"({"a":1})");
  EXPECT_EQ(mio_json_getobjectitemint(t.json, nullptr), -1);
}

TEST(MioJson, TextLookups) {
  struct {
    const char* doc;
    const char* key;
    const char* expected;  // nullptr: no text
  } cases[] = {
      {R"({"name":"com 1"})", "name", "com 1"},
      {R"({"Name":"com 1"})", "nAME", "com 1"},
      {R"({"name":"com 1"})", "id", nullptr},
      {R"({"name":3})", "name", nullptr},
      {R"({"name":["x"]})", "name", nullptr},
      {R"({"name":""})", "name", ""},
  };
  for (const auto& c : cases) {
    tree_t t(c.doc);
    const char* got = mio_json_getobjectitemstr(t.json, c.key);
    if (c.expected)
      EXPECT_STREQ(got, c.expected) << c.doc;
    else
      EXPECT_EQ(got, nullptr) << c.doc;
  }
  EXPECT_EQ(mio_json_getobjectitemstr(nullptr, "name"), nullptr);
}

TEST(MioJson, ArraySizeAndItems) {
  tree_t t(R"({"list":[1,2,3],"empty":[],"obj":{"a":1,"b":2}})");
  struct {
    const char* key;
    int size;
  } cases[] = {{"list", 3}, {"LIST", 3}, {"empty", 0}, {"missing", 0}, {"obj", 2}};
  for (const auto& c : cases)
    EXPECT_EQ(mio_json_getarraysize(mio_json_getobjectitem(t.json, c.key)), c.size) << c.key;
  EXPECT_EQ(mio_json_getarraysize(nullptr), 0);

  mio_json* list = mio_json_getobjectitem(t.json, "list");
  ASSERT_NE(mio_json_getarrayitem(list, 2), nullptr);
  EXPECT_EQ(mio_json_getarrayitem(list, 2)->valueint, 3);
  EXPECT_EQ(mio_json_getarrayitem(list, 3), nullptr);
  EXPECT_EQ(mio_json_getarrayitem(list, -1), nullptr);
  EXPECT_EQ(mio_json_getarrayitem(nullptr, 0), nullptr);
}

TEST(MioJson, BuildKeepsOrderAndParentOwnsItems) {
  mio_json* root = mio_json_createobject();
  EXPECT_EQ(mio_json_additemtoobject(root, "code", mio_json_createnumber(0)), 0);
  EXPECT_EQ(mio_json_additemtoobject(root, "message", mio_json_createstring("ok")), 0);
  mio_json* arr = mio_json_createarray();
  EXPECT_EQ(mio_json_additemtoarray(arr, mio_json_createbool(true)), 0);
  EXPECT_EQ(mio_json_additemtoarray(arr, mio_json_createnumber(2.5)), 0);
  EXPECT_EQ(mio_json_additemtoobject(root, "data", arr), 0);
  EXPECT_EQ(unformatted(root), R"({"code":0,"message":"ok","data":[true,2.5]})");

  char* pretty = mio_json_print(root);
  ASSERT_NE(pretty, nullptr);
  EXPECT_NE(std::string(pretty).find('\n'), std::string::npos);
  mio_json* back = mio_json_parse(pretty);
  mio_json_free(pretty);
  EXPECT_EQ(unformatted(back), unformatted(root));
  mio_json_delete(back);

  // Refused adds leave the item with the caller.
  mio_json* item = mio_json_createnumber(1);
  EXPECT_EQ(mio_json_additemtoobject(nullptr, "x", item), -1);
  EXPECT_EQ(mio_json_additemtoarray(nullptr, item), -1);
  EXPECT_EQ(mio_json_additemtoobject(root, nullptr, item), -1);
  mio_json_delete(item);
  mio_json_delete(root);

  EXPECT_EQ(mio_json_print(nullptr), nullptr);
  EXPECT_EQ(mio_json_printunformatted(nullptr), nullptr);
  EXPECT_EQ(mio_json_parse("{not json"), nullptr);
  EXPECT_EQ(mio_json_parse(nullptr), nullptr);
  mio_json_delete(nullptr);
}

TEST(MioJson, ReplaceMatchesExactKeyAndAddsWhenAbsent) {
  struct {
    const char* doc;
    const char* key;
    const char* expected;
  } cases[] = {
      {R"({"cap":1,"name":"a"})", "cap", R"({"cap":9,"name":"a"})"},
      {R"({"Cap":1})", "cap", R"({"Cap":1,"cap":9})"},  // case counts
      {R"({"name":"a"})", "cap", R"({"name":"a","cap":9})"},
      {R"({})", "cap", R"({"cap":9})"},
  };
  for (const auto& c : cases) {
    tree_t t(c.doc);
    EXPECT_EQ(mio_json_replaceiteminobjectcasesensitive(t.json, c.key, mio_json_createnumber(9)), 0);
    EXPECT_EQ(unformatted(t.json), c.expected) << c.doc;
  }
  mio_json* item = mio_json_createnumber(1);
  EXPECT_EQ(mio_json_replaceiteminobjectcasesensitive(nullptr, "cap", item), -1);
  mio_json_delete(item);
}

TEST(MioJson, DeleteIgnoresCase) {
  tree_t t(R"({"eventList":[1],"id":"x"})");
  mio_json_deleteitemfromobject(t.json, "EVENTLIST");
  mio_json_deleteitemfromobject(t.json, "missing");
  mio_json_deleteitemfromobject(nullptr, "id");
  EXPECT_EQ(unformatted(t.json), R"({"id":"x"})");
}

TEST(MioJson, CopyIsDeepAndIndependent) {
  tree_t t(R"({"eventList":[{"delay":1,"data":"QQ=="}],"id":"x"})");
  for (int deep : {1, 0}) {
    mio_json* copy = mio_json_copy(t.json, deep);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(unformatted(copy), unformatted(t.json)) << deep;
    mio_json* first = mio_json_getarrayitem(mio_json_getobjectitem(copy, "eventList"), 0);
    mio_json_replaceiteminobjectcasesensitive(first, "delay", mio_json_createnumber(5));
    mio_json_deleteitemfromobject(copy, "id");
    mio_json_delete(copy);
  }
  // The original is untouched by changes to, and the freeing of, its copies.
  EXPECT_EQ(unformatted(t.json), R"({"eventList":[{"delay":1,"data":"QQ=="}],"id":"x"})");
  EXPECT_EQ(mio_json_copy(nullptr, 1), nullptr);
}

TEST(MioJson, FilesRoundTripAndBadFilesGiveNoTree) {
  char tmpl[] = "/tmp/ctrlhub_json_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::string good = dir + "/good.json", bad = dir + "/bad.json", empty = dir + "/empty.json";
  std::ofstream(bad) << "{\"a\":";
  std::ofstream(empty) << "";

  tree_t t(R"({"a":[1,"b"],"c":{"d":null}})");
  EXPECT_EQ(mio_json_tofile(t.json, good.c_str()), 0);
  mio_json* back = mio_json_fromfile(good.c_str());
  EXPECT_EQ(unformatted(back), unformatted(t.json));
  mio_json_delete(back);

  const char* no_tree[] = {nullptr, bad.c_str(), empty.c_str(), "/tmp/ctrlhub_json_none/x.json",
                           dir.c_str()};
  for (const char* p : no_tree) EXPECT_EQ(mio_json_fromfile(p), nullptr) << (p ? p : "null");

  EXPECT_EQ(mio_json_tofile(t.json, (dir + "/none/x.json").c_str()), -1);
  EXPECT_EQ(mio_json_tofile(nullptr, good.c_str()), -1);
  EXPECT_EQ(mio_json_tofile(t.json, nullptr), -1);
  for (const std::string& f : {good, bad, empty}) unlink(f.c_str());
  rmdir(dir.c_str());
}

TEST(MioJson, TypeTests) {
  tree_t t(R"({"s":"x","n":1,"a":[],"o":{}})");
  EXPECT_TRUE(mio_json_isstring(mio_json_getobjectitem(t.json, "s")));
  EXPECT_TRUE(mio_json_isnumber(mio_json_getobjectitem(t.json, "n")));
  EXPECT_TRUE(mio_json_isarray(mio_json_getobjectitem(t.json, "a")));
  EXPECT_TRUE(mio_json_isobject(mio_json_getobjectitem(t.json, "o")));
  EXPECT_FALSE(mio_json_isstring(mio_json_getobjectitem(t.json, "n")));
  EXPECT_FALSE(mio_json_isnumber(nullptr));
}

// The appending printer gives exactly the library's unformatted text.
TEST(MioJson, AppendUnformattedMatchesLibrary) {
  const char* docs[] = {
      R"({"code":0,"message":"ok","data":{"nodeId":0,"modeId":29214,"sn":"KPX1","list":[]}})",
      R"([0,-0,1,-1,7,999999999999999,-999999999999999,1000000000000000,1e16,123456789012345678,
          9007199254740993,0.5,-0.25,0.1,3.14159,1e-7,1e300,-1e-300,2147483648,-2147483649])",
      R"(["", "a\"b", "back\\slash", "\b\f\n\r\t", "\u0001\u001f", "\u007f", "é€😀", "/"])",
      R"({"":1,"k\"ey":{"":[]},"e":{},"n":null,"t":true,"f":false,"nested":[[[{}]],[]]})",
  };
  for (const char* doc : docs) {
    tree_t t(doc);
    ASSERT_NE(t.json, nullptr) << doc;
    std::string out = "prefix";
    ASSERT_TRUE(mio_json_append_unformatted(t.json, out)) << doc;
    EXPECT_EQ(out, "prefix" + unformatted(t.json)) << doc;
  }
  // Numbers the parser cannot produce, a raw member and a null text.
  mio_json* p_root = mio_json_createarray();
  const double arr_d[] = {-0.0, 1.0 / 3.0, 1e15 - 1, -1e15, 4503599627370497.0, NAN, INFINITY, -INFINITY};
  for (double d : arr_d)
    mio_json_additemtoarray(p_root, mio_json_createnumber(d));
  cJSON_AddItemToArray(p_root, cJSON_CreateRaw("{\"raw\":1}"));
  mio_json* p_text = mio_json_createstring("x");
  cJSON_free(p_text->valuestring);
  p_text->valuestring = nullptr;
  mio_json_additemtoarray(p_root, p_text);
  std::string out;
  ASSERT_TRUE(mio_json_append_unformatted(p_root, out));
  EXPECT_EQ(out, unformatted(p_root));
  mio_json_delete(p_root);
}

// What the library cannot print leaves the text as it was.
TEST(MioJson, AppendUnformattedFailureKeepsText) {
  std::string out = "kept";
  EXPECT_FALSE(mio_json_append_unformatted(nullptr, out));
  mio_json* p_root = mio_json_createobject();
  mio_json_additemtoobject(p_root, "a", mio_json_createnumber(1));
  cJSON* p_raw = cJSON_CreateRaw("x");
  cJSON_free(p_raw->valuestring);
  p_raw->valuestring = nullptr;
  mio_json_additemtoobject(p_root, "b", p_raw);
  EXPECT_EQ(unformatted(p_root), "(null)");
  EXPECT_FALSE(mio_json_append_unformatted(p_root, out));
  EXPECT_EQ(out, "kept");
  mio_json_delete(p_root);
}

}  // namespace
