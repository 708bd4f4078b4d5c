// Route tables: row counts and closing rows, dispatch by path, and the
// lookups between codes and paths.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "http/route_table.h"
#include "support/temp_board_root.h"

namespace {

// count leaves out the closing row, so rows[count] is that closing row and still lies inside the
// array.
struct table_case {
  const char* name;
  const event_t* rows;
  int count;
};

// The cloud table is not listed because its rows have another type, with tag in place of n_tag;
// its end is checked separately after the loop.
const table_case k_tables[] = {
    {"GET", g_get_func_table, ROUTE_GET_NUM},
    {"POST", g_post_func_table, ROUTE_POST_NUM},
    {"PUT", g_put_func_table, ROUTE_PUT_NUM},
    {"DELETE", g_delete_func_table, ROUTE_DELETE_NUM},
};

// Reading the closing row at index count ties the ROUTE_*_NUM constants to the tables. A count one
// too small would put a real route at rows[count]; one too large would bring the closing row into
// the loop, where the prefix check fails on it.
TEST(RouteTable, EachTableHasItsRowsThenOneClosingRow) {
  for (const table_case& t : k_tables) {
    SCOPED_TRACE(t.name);
    std::set<std::string> paths;
    for (int i = 0; i < t.count; i++) {
      const event_t& row = t.rows[i];
      // The prefix is ten characters long with its last slash, so a path under /quelm/v10/ would
      // fail.
      EXPECT_EQ(std::strncmp(row.arr_uri, "/quelm/v1/", 10), 0) << row.arr_uri;
      EXPECT_NE(row.n_tag, ROUTE_TAG_END) << row.arr_uri;
      EXPECT_NE(row.func, nullptr) << row.arr_uri;
      // insert gives second as false when the path is already present. The set is made anew for
      // each table, so the same path may stand in the tables of two methods.
      EXPECT_TRUE(paths.insert(row.arr_uri).second) << "twice: " << row.arr_uri;
    }
    const event_t& end = t.rows[t.count];
    // The cast matters where char is signed: a stored 0xFF would read as -1 there and not compare
    // equal to 255.
    EXPECT_EQ(static_cast<unsigned char>(end.arr_uri[0]), 0xFF);
    for (size_t i = 1; i < sizeof(end.arr_uri); i++) EXPECT_EQ(end.arr_uri[i], 0);
    EXPECT_EQ(end.n_tag, ROUTE_TAG_END);
    EXPECT_EQ(end.func, nullptr);
  }
  EXPECT_EQ(g_cloud_func_table[ROUTE_CLOUD_NUM].tag, EN_CLOUD_TAG_UNKNOE);
  EXPECT_EQ(g_cloud_func_table[ROUTE_CLOUD_NUM].func, nullptr);
}

// The dispatchers return 0 even when no row matches; the miss shows in the reply, as code -3.
// Since a path followed by ?x=1 misses, a caller has to take off the query string before
// dispatching.
TEST(RouteTable, DispatchByExactPath) {
  struct dispatch_case {
    int (*dispatch)(const std::string&, const std::string&, std::string&);
    const char* path;
    const char* reply;
  } cases[] = {
      {post_event, "/quelm/v1/system/setting/logo", "ok"},
      {post_event, "/quelm/v1/system/custom/info", "ok"},
      {get_event, "/quelm/v1/system/customization", "ok"},
      {put_event, "/quelm/v1/node/upgrade/config", "ok"},
      {get_event, "/quelm/v1/nowhere", "{\"code\":-3}"},
      {get_event, "/quelm/v1/system/customization/", "{\"code\":-3}"},
      {get_event, "/quelm/v1/system/customization?x=1", "{\"code\":-3}"},
      {get_event, "/QUELM/v1/system/customization", "{\"code\":-3}"},
      // A path of another method's table only.
      {get_event, "/quelm/v1/system/setting/logo", "{\"code\":-3}"},
      {delete_event, "/quelm/v1/node/upgrade/config", "{\"code\":-3}"},
  };
  for (const dispatch_case& c : cases) {
    std::string reply;
    EXPECT_EQ(c.dispatch(c.path, "{}", reply), 0) << c.path;
    EXPECT_EQ(reply, c.reply) << c.path;
  }
}

// The result is the row's index within its table, and the table number comes back through the
// pointer. Rows can share a code: irfile-import and irfile-export both have 0x63424, and the
// lookup must settle on the import row, index 2 of the POST table.
TEST(RouteTable, GetTableIdFindsTheFirstRowOfACode) {
  struct id_case {
    uint32_t code;
    int index;
    uint32_t table;
    const char* path;  // for method tables
  } cases[] = {
      {0xf0300, 0, ROUTE_TABLE_CLOUD, nullptr},
      {0xf0308, 6, ROUTE_TABLE_CLOUD, nullptr},
      {0x50101, 0, ROUTE_TABLE_GET, "/quelm/v1/node/list"},
      {0x63424, 2, ROUTE_TABLE_POST, "/quelm/v1/interface/irfile-import"},
      {0x50106, 11, ROUTE_TABLE_GET, "/quelm/v1/node/clock"},
      {0xf0501, 50, ROUTE_TABLE_GET, "/quelm/v1/centralctrl/vi_cache"},
      {0xf0902, 58, ROUTE_TABLE_GET, "/quelm/v1/centralctrl/trigger_list_key"},
      {0x40105, 1, ROUTE_TABLE_PUT, "/quelm/v1/system/restore-factory"},
      {0xf0903, 8, ROUTE_TABLE_DELETE, "/quelm/v1/centralctrl/clear_trigger_list"},
      {0xFFFFFFFF, 9, ROUTE_TABLE_GET, "/quelm/v1/node/monitor-status"},
  };
  // Indexed by table number, so this relies on ROUTE_TABLE_GET to ROUTE_TABLE_DELETE being 1 to 4
  // in this order. The cloud cases have a null path and skip the lookup.
  const event_t* method[] = {nullptr, g_get_func_table, g_post_func_table, g_put_func_table,
                             g_delete_func_table};
  for (const id_case& c : cases) {
    SCOPED_TRACE(c.code);
    uint32_t table = 99;
    EXPECT_EQ(get_table_id(c.code, &table), c.index);
    EXPECT_EQ(table, c.table);
    if (c.path) {
      EXPECT_STREQ(method[c.table][c.index].arr_uri, c.path);
    }
  }
  // ROUTE_TAG_END is among the misses because the closing rows hold it: a search that compared
  // codes before testing for the end would report a closing row as a route.
  for (uint32_t code : {0x12345u, 0xf0309u, ROUTE_TAG_END, 0u}) {
    uint32_t table = 99;
    EXPECT_EQ(get_table_id(code, &table), ROUTE_ERR_NO_TAG) << code;
    EXPECT_EQ(table, 99u) << "table number written for " << code;
  }
}

// This is no exact inverse of the lookup by code: irfile-export gives 0x63424, while that code
// leads back to irfile-import. login_cloud is found and returns 0, yet its code is ROUTE_TAG_NONE,
// so a caller has to look at the code as well as the result.
TEST(RouteTable, GetTableTagSearchesWritingRowsOnly) {
  struct tag_case {
    const char* path;
    int ret;
    uint32_t code;
  } cases[] = {
      {"/quelm/v1/node/list", -1, 0},
      {"/quelm/v1/centralctrl/device_mode_get", -1, 0},
      {"/quelm/v1/node/ethernet", 0, 0x50231},
      {"/quelm/v1/interface/irfile-export", 0, 0x63424},
      {"/quelm/v1/centralctrl/login_cloud", 0, ROUTE_TAG_NONE},
      {"/quelm/v1/centralctrl/clear_trigger_list", 0, 0xf0903},
      {"/quelm/v1/node/ethernet/", -1, 0},
  };
  for (const tag_case& c : cases) {
    uint32_t code = 0;
    EXPECT_EQ(get_table_tag(c.path, &code), c.ret) << c.path;
    EXPECT_EQ(code, c.code) << c.path;
  }
}

// is_get starts at 7 so that a 0 proves the call wrote it. On a miss the flag is still set to 0,
// while the path stays empty.
TEST(RouteTable, GetTableUrlSetsItsGetFlag) {
  struct url_case {
    uint32_t code;
    int ret;
    const char* path;
    uint8_t is_get;
  } cases[] = {
      {0x50106, 0, "/quelm/v1/node/clock", 1},
      {0xf0602, 0, "/quelm/v1/centralctrl/add_topological", 0},
      {0x63424, 0, "/quelm/v1/interface/irfile-import", 0},
      {0xf0703, 0, "/quelm/v1/centralctrl/clear_threshold_value", 0},
      {0x12345, -1, "", 0},
      // Cloud commands are no route.
      {0xf0300, -1, "", 0},
  };
  for (const url_case& c : cases) {
    std::string path;
    uint8_t is_get = 7;
    EXPECT_EQ(get_table_url(path, c.code, &is_get), c.ret) << c.code;
    EXPECT_EQ(path, c.path) << c.code;
    EXPECT_EQ(is_get, c.is_get) << c.code;
  }
}

TEST(RouteTable, DoPutOrderRunsPutRowsOnly) {
  EXPECT_EQ(do_put_order("/quelm/v1/no-such-route", "{}"), -1);
  // POST and GET paths are no PUT routes.
  EXPECT_EQ(do_put_order("/quelm/v1/system/setting/logo", "{}"), -1);
  EXPECT_EQ(do_put_order("/quelm/v1/node/list", "{}"), -1);
  EXPECT_EQ(do_put_order("/quelm/v1/node/upgrade/config", "{}"), 0);
}

// Every path the policy names is a row of a method table (a misspelt path
// would silently lose its flag). Of the HTTP-only rows the GET ones and the
// cloud login are never mirrored; the two POST placeholders go to the peer
// by their code, which it refuses.
TEST(RoutePolicy, FlaggedPathsAreRowsAndUncodedRowsStayLocal) {
  const event_t* tables[] = {g_get_func_table, g_post_func_table, g_put_func_table, g_delete_func_table,
                             g_test_put_func_table};
  auto is_row = [&](const std::string& path) {
    for (const event_t* t : tables)
      for (const event_t* p = t; p->n_tag != ROUTE_TAG_END; p++)
        if (path == p->arr_uri) return true;
    return false;
  };
  std::set<std::string> seen;
  // Without this check an empty policy table would skip the loop below and the test would pass.
  ASSERT_GT(g_route_policy_num, 0u);
  for (size_t i = 0; i < g_route_policy_num; i++) {
    const route_policy_row_t& row = g_route_policy_table[i];
    // This has to stop the test, because is_row would otherwise build a std::string from a null
    // pointer, which is undefined.
    ASSERT_NE(row.p_uri, nullptr);
    EXPECT_TRUE(is_row(row.p_uri)) << row.p_uri;
    // A row without flags would have no effect, since a path missing from the policy gives 0 as
    // well.
    EXPECT_NE(row.n_flags, 0u) << row.p_uri;
    EXPECT_TRUE(seen.insert(row.p_uri).second) << "twice: " << row.p_uri;
  }
  const std::set<std::string> sent = {"/quelm/v1/system/custom/info", "/quelm/v1/system/setting/logo"};
  int n_uncoded = 0;
  for (const event_t* t : tables) {
    for (const event_t* p = t; p->n_tag != ROUTE_TAG_END; p++) {
      if (p->n_tag != ROUTE_TAG_NONE) continue;
      n_uncoded++;
      const bool b_local = (route_policy(p->arr_uri) & ROUTE_FLAG_UNMIRRORED) != 0;
      // The comparison works in both directions: it fails for a local row that lacks the flag and
      // for one of the two sent paths that has it.
      EXPECT_EQ(b_local, sent.count(p->arr_uri) == 0) << p->arr_uri;
    }
  }
  EXPECT_EQ(n_uncoded, 8);  // the HTTP-only rows (the test row has a code of its own)
  EXPECT_EQ(route_policy("/quelm/v1/centralctrl/login_cloud"), ROUTE_FLAG_UNMIRRORED);
  // Test rows live in their own table only.
  for (const event_t* p = g_test_put_func_table; p->n_tag != ROUTE_TAG_END; p++)
    EXPECT_TRUE(route_policy(p->arr_uri) & ROUTE_FLAG_TEST_ONLY) << p->arr_uri;
}

TEST(RoutePolicy, FlagsOfEachListedPath) {
  const route_flags_t S = ROUTE_FLAG_SHIELDED, U = ROUTE_FLAG_UNMIRRORED, F = ROUTE_FLAG_FILE_ANSWER,
                      T = ROUTE_FLAG_TEST_ONLY, P = ROUTE_FLAG_UPLOAD_PULLED, O = ROUTE_FLAG_UPLOAD_OWN;
  struct policy_case {
    const char* path;
    route_flags_t flags;
  } cases[] = {
      {"/quelm/v1/centralctrl/trigger-create", S},
      {"/quelm/v1/centralctrl/event-create", S},
      {"/quelm/v1/centralctrl/timeline_create", S},
      {"/quelm/v1/interface/ir-learn", S | U},
      {"/quelm/v1/node/ethernet", U},
      {"/quelm/v1/node/upgrade/upload", U},
      {"/quelm/v1/node/general", U},
      {"/quelm/v1/centralctrl/device_mode_set", U},
      {"/quelm/v1/centralctrl/ctl_topological", U},
      {"/quelm/v1/centralctrl/master_mode_switch", U},
      {"/quelm/v1/node/exportlog", U | F},
      {"/quelm/v1/node/vi_cache_export", F},
      {"/quelm/v1/test/async-order", T | U},
      // Uploads: a pull carries what the first ones make, not the others'.
      {"/quelm/v1/project-file/import", P},
      {"/quelm/v1/interface/irfile-import", P},
      {"/quelm/v1/interface/edid-file", P},
      {"/quelm/v1/custom/logo", O},
      {"/quelm/v1/system/auxiliary/tempfile/import", O},
      {"/quelm/v1/interface/irfile-export", 0},
      // Everything else is mirrored and answered as text.
      {"/quelm/v1/centralctrl/trigger-edit", 0},
      {"/quelm/v1/interface/com-config", 0},
      {"/quelm/v1/node/exportlog/", 0},
      {"/quelm/v1/node/exportlog?x=1", 0},
      {"", 0},
  };
  // Flags are compared as a whole, so an extra one fails just like a missing one.
  for (const policy_case& c : cases) EXPECT_EQ(route_policy(c.path), c.flags) << c.path;
}

// The test-only PUT row answers as an unknown path unless test hooks are on.
TEST(RoutePolicy, TestOnlyRowsNeedTestHooks) {
  const char* path = "/quelm/v1/test/async-order";
  unsetenv("CTRLHUB_TEST_HOOKS");
  std::string reply;
  EXPECT_EQ(put_event(path, "[]", reply), 0);
  EXPECT_EQ(reply, "{\"code\":-3}");
  EXPECT_EQ(do_put_order(path, "[]"), -1);
  // Other methods never reach it.
  reply.clear();
  EXPECT_EQ(post_event(path, "[]", reply), 0);
  EXPECT_EQ(reply, "{\"code\":-3}");

  boardtest::Temp_board_root root("route_policy", {});
  // The calls above ran in this same process with the variable unset, so the setting has to be
  // looked up at the time of the call; a value cached at first use would keep the row hidden.
  setenv("CTRLHUB_TEST_HOOKS", "1", 1);
  reply.clear();
  // Not an array: the row itself answers.
  EXPECT_EQ(put_event(path, "{}", reply), 0);
  EXPECT_EQ(reply, "{\"code\":-5}");
  // do_put_order hands back the code as its result, where put_event returns 0 and puts the same -5
  // into the reply.
  EXPECT_EQ(do_put_order(path, "{}"), -5);
  // Tests in one process share the environment, so leaving the variable set would open the test
  // row to later ones.
  unsetenv("CTRLHUB_TEST_HOOKS");
}

}  // namespace
