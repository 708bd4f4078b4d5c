// Port files and the list files of the port registry: fall-back from the
// port file to its ".bak" and the model's factory default, the fixed array
// order on write, case-insensitive keys, the EDID buffer, and the loaders of
// the infrared code list, matrix routes and matrix plans.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>
#include <websocketpp/base64/base64.hpp>

#include "interface/interface.h"
#include "mio_json.h"
#include "support/temp_board_root.h"

namespace fs = std::filesystem;

namespace {

// Loads port records and list files from a temporary board root and checks what reaches memory and
// what is left on disk. A load tries the working file, then its ".bak", then the factory default,
// and the one that served replaces the working file. Port records and list entries hold raw
// pointers to their JSON objects, so writing a record back gives those same objects in a fixed
// array order. The port tests free the records they load, while the list tests clear the shared
// Interface instance before and after they run.
const char* const PORT_DIR = "/userdata/iot/conf/interface";
const char* const DEFAULT_DIR = "/usr/process/etc/pexol7100/default";

// A board root with the port folder and the factory-default folder.
class Board_root : public boardtest::Temp_board_root {
 public:
  Board_root() : Temp_board_root("ctrlhub_intf", {PORT_DIR, DEFAULT_DIR}) {}
};

// Slot 3 with model 29202 gives interface_3_29202.json. These are board paths; the temporary root
// maps them to disk.
std::string port_file(uint32_t slot, uint32_t model) {
  return std::string(PORT_DIR) + "/interface_" + std::to_string(slot) + "_" + std::to_string(model) + ".json";
}
// Named by model alone, so all slots of a model share one default.
std::string default_file(uint32_t model) {
  return std::string(DEFAULT_DIR) + "/" + std::to_string(model) + ".json";
}

// Port objects are owned by the registry; tests free the ones they load.
void free_record(interface_info_t* p) {
  // The vectors do not free these pointers. A copied record holds the same ones, so free through
  // one record only. The reset at the end empties the vectors, and a second call then finds
  // nothing to free.
  for (auto& x : p->com_info) mio_json_delete(x.p_json);
  for (auto& x : p->io_info) mio_json_delete(x.p_json);
  for (auto& x : p->ir_info) mio_json_delete(x.p_json);
  for (auto& x : p->relay_info) mio_json_delete(x.p_json);
  for (auto& x : p->can_info) mio_json_delete(x.p_json);
  for (auto& x : p->video_info) mio_json_delete(x.p_json);
  for (auto& x : p->audio_info) mio_json_delete(x.p_json);
  *p = interface_info_t();
}

// The instance outlives a test, so the objects are deleted first and the vectors emptied after;
// clearing alone would leak them.
void clear_lists() {
  Interface* p = Interface::get_instance();
  for (auto& x : p->ir_file_info) mio_json_delete(x.p_json);
  for (auto& x : p->matrix_info) mio_json_delete(x.p_json);
  for (auto& x : p->matrixplan_info) mio_json_delete(x.p_json);
  p->ir_file_info.clear();
  p->matrix_info.clear();
  p->matrixplan_info.clear();
}

// Names in file order; text that does not parse gives an empty list.
std::vector<std::string> top_keys(const std::string& text) {
  std::vector<std::string> keys;
  mio_json* p = mio_json_parse(text.c_str());
  for (cJSON* c = p ? p->child : nullptr; c; c = c->next) keys.push_back(c->string);
  mio_json_delete(p);
  return keys;
}

std::string str_of(const mio_json* p, const char* key) {
  const char* s = mio_json_getobjectitemstr(p, key);
  return s ? s : "<none>";
}

// One COM port whose name marks the file it came from.
std::string com_file(const std::string& name) {
  return "{\"com_info\":[{\"connector\":1,\"name\":\"" + name + "\"}]}";
}

}  // namespace

class Port_file_test : public ::testing::Test {
 protected:
  Board_root root;
  interface_info_t rec;
  // Runs after a failed assertion too, so a record loaded into rec is freed in that case as well.
  void TearDown() override { free_record(&rec); }
};

// Which file serves a load, and what the port file holds afterwards.
TEST_F(Port_file_test, LoadFallsBackFromFileToBakToDefault) {
  // With main false the port file is present but holds broken text. With bak or def false that
  // file is not written at all. In the first row all three are readable, which shows that the port
  // file wins.
  struct Case {
    const char* what;
    bool main, bak, def;
    int ret;
    const char* loaded;  // name of the loaded COM port, null: nothing loaded
  } cases[] = {
      {"port file", true, true, true, 0, "main"},
      {"damaged port file, backup", false, true, true, 0, "bak"},
      {"no port file nor backup, default", false, false, true, 0, "def"},
      {"nothing readable", false, false, false, -3, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A root per row, so files copied by one load cannot serve the next.
    Board_root r;
    const std::string file = port_file(3, 29202);
    r.put(file, c.main ? com_file("main") : "{ not json");
    if (c.bak) r.put(file + ".bak", com_file("bak"));
    if (c.def) r.put(default_file(29202), com_file("def"));

    interface_info_t st;
    st.n_slot_id = 77;  // must stay when nothing is read
    EXPECT_EQ(Interface::get_data_form_json(&st, 3, 29202), c.ret);
    if (c.loaded) {
      ASSERT_EQ(st.com_info.size(), 1u);
      EXPECT_EQ(str_of(st.com_info[0].p_json, "name"), c.loaded);
      // Slot and model come from the call's arguments; the file's text holds neither.
      EXPECT_EQ(st.n_slot_id, 3u);
      EXPECT_EQ(st.n_modelid, 29202u);
      // The file that served now stands as the port file.
      mio_json* p_disk = mio_json_parse(r.get(file).c_str());
      // In the backup and default rows the broken text has been replaced, so the next load would
      // succeed from the port file itself.
      EXPECT_EQ(str_of(mio_json_getarrayitem(mio_json_getobjectitem(p_disk, "com_info"), 0), "name"),
                c.loaded);
      mio_json_delete(p_disk);
    } else {
      EXPECT_TRUE(st.com_info.empty());
      EXPECT_EQ(st.n_slot_id, 77u);
      // The model stays 0 as the record was created, just as the slot stays 77: a failed load
      // leaves the record untouched.
      EXPECT_EQ(st.n_modelid, 0u);
    }
    free_record(&st);
  }
}

TEST_F(Port_file_test, ModelZeroReadsNothing) {
  root.put(port_file(5, 0), com_file("x"));
  rec.n_slot_id = 9;
  // The file exists, yet the call returns 0 and loads nothing. A return of 0 therefore does not
  // prove that the record was filled.
  EXPECT_EQ(Interface::get_data_form_json(&rec, 5, 0), 0);
  EXPECT_TRUE(rec.com_info.empty());
  EXPECT_EQ(rec.n_slot_id, 9u);
}

// Arrays in any order and keys in any case load the same ports; writing back
// gives the fixed order and keeps every key of a port object as it was.
TEST_F(Port_file_test, AnyOrderAndCaseInLoadFixedOrderOnWrite) {
  // Array names and port keys vary in case and the arrays stand in a different order from the
  // written one, so neither can be what the loader depends on.
  const std::string text =
      "{\"AUDIO_INFO\":[{\"ID\":7,\"workmode\":1}],"
      "\"can_info\":[{\"Connector\":4,\"bitrate\":250000}],"
      "\"video_info\":[{\"Id\":2,\"EdidState\":1}],"
      "\"ir_info\":[{\"connector\":2,\"isEnable\":1}],"
      "\"relay_info\":[{\"connector\":1,\"state\":1}],"
      "\"io_info\":[{\"CONNECTOR\":2,\"workMode\":1},{\"connector\":3}],"
      "\"com_info\":[{\"connector\":1,\"vendorNote\":\"keep me\",\"rate\":115200}]}";
  root.put(port_file(100, 29214), text);
  ASSERT_EQ(Interface::get_data_form_json(&rec, 100, 29214), 0);

  ASSERT_EQ(rec.com_info.size(), 1u);
  EXPECT_EQ(rec.com_info[0].n_connector_id, 1u);
  ASSERT_EQ(rec.io_info.size(), 2u);
  EXPECT_EQ(rec.io_info[0].n_connector_id, 2u);
  EXPECT_EQ(rec.io_info[1].n_connector_id, 3u);
  ASSERT_EQ(rec.ir_info.size(), 1u);
  EXPECT_EQ(rec.ir_info[0].n_connector_id, 2u);
  // The run-time state starts idle although the file says isEnable 1.
  EXPECT_EQ(rec.ir_info[0].e_state, CH_IDLE_STATE);
  ASSERT_EQ(rec.relay_info.size(), 1u);
  ASSERT_EQ(rec.can_info.size(), 1u);
  EXPECT_EQ(rec.can_info[0].n_connector_id, 4u);
  ASSERT_EQ(rec.video_info.size(), 1u);
  // Video and audio ports are identified by "id", the other kinds by "connector".
  EXPECT_EQ(rec.video_info[0].n_intf_id, 2u);
  EXPECT_EQ(rec.video_info[0].edidState, 1u);
  ASSERT_EQ(rec.audio_info.size(), 1u);
  EXPECT_EQ(rec.audio_info[0].n_intf_id, 7u);

  // The target name comes from the slot and model in the record, so a record that was not filled
  // by a load would not go to this file.
  ASSERT_EQ(Interface::write_json_to_file(rec), 0);
  const std::string written = root.get(port_file(100, 29214));
  EXPECT_EQ(top_keys(written), (std::vector<std::string>{"com_info", "io_info", "relay_info", "ir_info",
                                                          "can_info", "video_info", "audio_info"}));
  mio_json* p_disk = mio_json_parse(written.c_str());
  mio_json* p_com = mio_json_getarrayitem(mio_json_getobjectitem(p_disk, "com_info"), 0);
  // The loader has no field for this key. It survives because the port's JSON object is written
  // back, not a new one built from the fields.
  EXPECT_EQ(str_of(p_com, "vendorNote"), "keep me");
  EXPECT_EQ(mio_json_getobjectitemint(p_com, "rate"), 115200);
  // The stored key keeps its own spelling.
  mio_json* p_io = mio_json_getarrayitem(mio_json_getobjectitem(p_disk, "io_info"), 0);
  // Looked up with exact case, since the usual lookup would also accept a changed spelling.
  ASSERT_NE(cJSON_GetObjectItemCaseSensitive(p_io, "workMode"), nullptr);
  mio_json_delete(p_disk);
}

TEST_F(Port_file_test, MissingArraysMeanNoPorts) {
  root.put(port_file(1, 29202), "{\"relay_info\":[{\"connector\":1}]}");
  ASSERT_EQ(Interface::get_data_form_json(&rec, 1, 29202), 0);
  EXPECT_EQ(rec.relay_info.size(), 1u);
  EXPECT_TRUE(rec.com_info.empty() && rec.io_info.empty() && rec.ir_info.empty() &&
              rec.can_info.empty() && rec.video_info.empty() && rec.audio_info.empty());
  ASSERT_EQ(Interface::write_json_to_file(rec), 0);
  // Written back with every array, empty ones included.
  EXPECT_EQ(top_keys(root.get(port_file(1, 29202))).size(), 7u);
}

// edid_buf holds the first 512 decoded bytes; a shorter EDID leaves zeros;
// the file's "edid" text survives a load and a write.
TEST_F(Port_file_test, EdidFillsFirst512Bytes) {
  // Covers no data, less than the buffer, exactly 512 bytes and more than fits.
  for (size_t n : {0u, 128u, 256u, 512u, 600u}) {
    SCOPED_TRACE(n);
    Board_root r;
    std::string raw(n, '\0');
    // The pattern starts 1, 8, 15, so copied bytes can be told from the zero filling.
    for (size_t i = 0; i < n; i++) raw[i] = static_cast<char>((i * 7 + 1) & 0xFF);
    const std::string b64 = websocketpp::base64_encode(raw);
    r.put(port_file(2, 29202), "{\"video_info\":[{\"id\":4,\"edid\":\"" + b64 + "\"}]}");
    interface_info_t st;
    ASSERT_EQ(Interface::get_data_form_json(&st, 2, 29202), 0);
    ASSERT_EQ(st.video_info.size(), 1u);
    // With 600 bytes the last 88 are dropped; with 128 bytes the remaining 384 are zeros.
    std::string expect = raw.substr(0, 512);
    expect.resize(512, '\0');
    // The length is given explicitly, because the data contains zero bytes that would end a C
    // string.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(st.video_info[0].edid_buf), 512), expect);
    ASSERT_EQ(Interface::write_json_to_file(st), 0);
    mio_json* p_disk = mio_json_parse(r.get(port_file(2, 29202)).c_str());
    // The file keeps the full text even for 600 bytes: the cut affects edid_buf, not the JSON
    // object that is written.
    EXPECT_EQ(str_of(mio_json_getarrayitem(mio_json_getobjectitem(p_disk, "video_info"), 0), "edid"), b64);
    mio_json_delete(p_disk);
    free_record(&st);
  }
}

TEST_F(Port_file_test, EdidAbsentOrNotTextStaysZero) {
  // Neither a missing "edid" nor a number in its place fails the load or drops the port.
  root.put(port_file(2, 29202), "{\"video_info\":[{\"id\":1},{\"id\":2,\"edid\":5}]}");
  ASSERT_EQ(Interface::get_data_form_json(&rec, 2, 29202), 0);
  ASSERT_EQ(rec.video_info.size(), 2u);
  const uint8_t zeros[512] = {};
  for (const auto& v : rec.video_info) EXPECT_EQ(memcmp(v.edid_buf, zeros, 512), 0);
}

// The record written is a copy that shares the registry's port objects; the
// second write leaves the first content in the backup.
TEST_F(Port_file_test, WriteSharesPortObjectsAndKeepsBackup) {
  root.put(port_file(100, 29214), com_file("first"));
  ASSERT_EQ(Interface::get_data_form_json(&rec, 100, 29214), 0);
  // Copies the vectors but not the JSON objects: both records point to the same ones. Only rec is
  // freed, in TearDown.
  interface_info_t st_copy = rec;
  ASSERT_EQ(Interface::write_json_to_file(st_copy), 0);
  const std::string first = root.get(port_file(100, 29214));

  // Changes the object through rec, while the write below goes through st_copy; the new name
  // reaches the file because the object is shared. The replaced object takes ownership of the new
  // string.
  mio_json_replaceiteminobjectcasesensitive(rec.com_info[0].p_json, "name", mio_json_createstring("second"));
  ASSERT_EQ(Interface::write_json_to_file(st_copy), 0);
  // The backup holds the content from before this write, not a second copy of the new one.
  EXPECT_EQ(root.get(port_file(100, 29214) + ".bak"), first);
  mio_json* p_disk = mio_json_parse(root.get(port_file(100, 29214)).c_str());
  EXPECT_EQ(str_of(mio_json_getarrayitem(mio_json_getobjectitem(p_disk, "com_info"), 0), "name"), "second");
  mio_json_delete(p_disk);
}

// Loading twice into one record doubles its ports, so a caller that reloads has to free and empty
// the record first.
TEST_F(Port_file_test, LoaderAppendsWithoutClearing) {
  root.put(port_file(4, 29202), com_file("a"));
  ASSERT_EQ(Interface::get_data_form_json(&rec, 4, 29202), 0);
  ASSERT_EQ(Interface::get_data_form_json(&rec, 4, 29202), 0);
  EXPECT_EQ(rec.com_info.size(), 2u);
  // The loads parse separate objects, so freeing both entries deletes nothing twice.
  EXPECT_NE(rec.com_info[0].p_json, rec.com_info[1].p_json);
}

// The shipped factory defaults: what the port operations and tests rely on.
TEST(Port_defaults, ShippedDefaultsHaveEveryPortKind) {
  // 0x7212 is 29202, the model the tests above write in decimal.
  for (uint32_t model : {29214u, 0x7212u}) {
    SCOPED_TRACE(model);
    Board_root r;
    // Puts the shipped default alone into an empty root, so the load has to reach the last step of
    // the fall-back.
    fs::copy_file(std::string(CTRLHUB_SOURCE_DIR) + "/tools/board_root/fixtures" + default_file(model),
                  r.disk(default_file(model)));
    interface_info_t st;
    ASSERT_EQ(Interface::get_data_form_json(&st, 100, model), 0);
    // The load has turned the default into a port file for slot 100.
    EXPECT_TRUE(r.exists(port_file(100, model)));
    EXPECT_EQ(st.com_info.size(), 2u);
    EXPECT_GE(st.io_info.size(), 2u);
    ASSERT_FALSE(st.ir_info.empty());
    // Looks for an IO port on the connector of the first infrared port; further infrared ports are
    // not compared.
    bool b_twin = false;
    for (const auto& io : st.io_info)
      if (io.n_connector_id == st.ir_info[0].n_connector_id) b_twin = true;
    EXPECT_TRUE(b_twin) << "an infrared port shares its connector with an IO port";
    EXPECT_EQ(st.relay_info.size(), 1u);
    EXPECT_EQ(st.can_info.size(), 1u);
    EXPECT_FALSE(st.audio_info.empty());
    // Ids 0 to 3 count as low and 4 upwards as high; the defaults need at least one of both.
    bool b_low = false, b_high = false;
    std::vector<int> selects;
    for (const auto& v : st.video_info) {
      (v.n_intf_id < 4 ? b_low : b_high) = true;
      selects.push_back(mio_json_getobjectitemint(v.p_json, "timingSelect"));
      mio_json* p_preset = mio_json_getobjectitem(v.p_json, "presetTiming");
      EXPECT_NE(mio_json_getobjectitem(p_preset, "horizontal"), nullptr);
      EXPECT_NE(mio_json_getobjectitem(p_preset, "vertical"), nullptr);
      // An EDID block starts with 00 FF, so this shows that the text was decoded into the buffer
      // and not left at zeros.
      EXPECT_EQ(v.edid_buf[0], 0x00);
      EXPECT_EQ(v.edid_buf[1], 0xFF);
    }
    EXPECT_TRUE(b_low && b_high) << "video inputs on both sides of 4";
    // Sorted first, so the ports may come in any order. The comparison also fixes the count:
    // exactly three video ports, with timingSelect 0, 1 and 2 once each.
    std::sort(selects.begin(), selects.end());
    EXPECT_EQ(selects, (std::vector<int>{0, 1, 2}));
    free_record(&st);
  }
}

// ---- list files: infrared codes, matrix routes, matrix plans ----

namespace {

// Lets one test body run over the three lists, whose record types and key fields differ.
struct List_kind {
  const char* name;
  const char* file;  // system path; ".bak" and the default beside it
  const char* def;
  std::function<int32_t()> load;
  std::function<size_t()> count;
  std::function<std::string(size_t)> id;  // the record's key field as text
};

// The entries capture the Interface pointer and read its vectors when called, so counts are
// current after a load. Their order matters: a test below picks the plans by index 2.
std::vector<List_kind> list_kinds() {
  Interface* p = Interface::get_instance();
  return {
      {"infrared codes", IR_FILE_PATH, IR_FILE_DEFAULT_PATH, Interface::ir_file_data_init_form_json,
       [p] { return p->ir_file_info.size(); }, [p](size_t i) { return p->ir_file_info[i].n_file_id; }},
      {"matrix routes", MATRIX_FILE_PATH, MATRIX_FILE_DEFAULT_PATH, Interface::matrix_data_init_form_json,
       [p] { return p->matrix_info.size(); },
       [p](size_t i) { return std::to_string(p->matrix_info[i].n_matrix_id); }},
      {"matrix plans", MATRIXPLAN_FILE_PATH, MATRIXPLAN_FILE_DEFAULT_PATH,
       Interface::matrixplan_data_init_form_json, [p] { return p->matrixplan_info.size(); },
       [p](size_t i) { return std::to_string(p->matrixplan_info[i].n_matrixplan_id); }},
  };
}

// Three elements with ids 3, 1, 2 in each list's own key.
std::string three_entries(const List_kind& k, const std::string& tag) {
  std::string out = "[";
  // Deliberately unsorted, so a loader that sorted by id would fail the order checks.
  const int ids[] = {3, 1, 2};
  for (int i = 0; i < 3; i++) {
    if (i) out += ",";
    const std::string n = std::to_string(ids[i]);
    // Chosen by name, so the names here must match those in list_kinds(); an unknown name would
    // get plan entries. Infrared ids are text, the other two are numbers.
    if (std::string(k.name) == "infrared codes")
      out += "{\"keyNum\":\"" + n + "\",\"tag\":\"" + tag + "\"}";
    else if (std::string(k.name) == "matrix routes")
      out += "{\"matrixId\":" + n + ",\"tag\":\"" + tag + "\"}";
    else
      out += "{\"planId\":" + n + ",\"state\":" + (i == 0 ? "1" : "0") + ",\"tag\":\"" + tag +
             "\",\"planIdInfo\":[{\"matrixId\":9}]}";
  }
  return out + "]";
}

}  // namespace

// The lists live in the process-wide instance. Clearing on both sides keeps entries from another
// test out of the counts and frees what this one loaded.
class List_file_test : public ::testing::Test {
 protected:
  void SetUp() override { clear_lists(); }
  void TearDown() override { clear_lists(); }
};

TEST_F(List_file_test, LoadsFileThenBakThenDefault) {
  for (const List_kind& k : list_kinds()) {
    // The default is present in all three rounds, so the "file" and "bak" rounds also show that it
    // is not preferred. In the later two the working file holds broken text.
    for (const char* source : {"file", "bak", "default"}) {
      SCOPED_TRACE(std::string(k.name) + " from " + source);
      clear_lists();
      Board_root r;
      const std::string file = k.file;
      const std::string src = source;
      if (src == "file") r.put(file, three_entries(k, "file"));
      if (src == "bak") r.put(file + ".bak", three_entries(k, "bak"));
      r.put(k.def, three_entries(k, "default"));
      if (src != "file") r.put(file, "[ broken");
      ASSERT_EQ(k.load(), 0);
      ASSERT_EQ(k.count(), 3u);
      // File order is kept: 3, 1, 2.
      EXPECT_EQ(k.id(0), "3");
      EXPECT_EQ(k.id(1), "1");
      EXPECT_EQ(k.id(2), "2");
      // The tag names the source, so finding "bak" or "default" in the working file proves it was
      // overwritten by the one that served.
      EXPECT_NE(r.get(file).find("\"" + src + "\""), std::string::npos) << "served file copied over the file";
    }
  }
}

TEST_F(List_file_test, NothingReadableGivesMinus5AndKeepsList) {
  for (const List_kind& k : list_kinds()) {
    // Null leaves the file missing. The other case is valid JSON but an object, which is refused
    // like a missing file because the loader needs an array.
    for (const char* content : std::vector<const char*>{nullptr, "{\"not\":\"a list\"}"}) {
      SCOPED_TRACE(k.name);
      clear_lists();
      Board_root r;
      // This first load supplies the three entries that the failing one must leave in place.
      r.put(k.file, three_entries(k, "x"));
      ASSERT_EQ(k.load(), 0);
      fs::remove(r.disk(k.file));
      if (content) r.put(k.file, content);
      EXPECT_EQ(k.load(), -5);
      // A loader that emptied the list before reading would leave 0 here.
      EXPECT_EQ(k.count(), 3u);
    }
  }
}

TEST_F(List_file_test, CodesKeepDuplicatesAndMissingKeys) {
  Board_root r;
  // Two equal ids, one entry without an id and one whose id is a number. All four are kept, the
  // last two with an empty id, so an id is neither unique nor certain to be present.
  r.put(IR_FILE_PATH, "[{\"keynum\":\"5\",\"n\":1},{\"KEYNUM\":\"5\",\"n\":2},{\"n\":3},{\"keynum\":6,\"n\":4}]");
  ASSERT_EQ(Interface::ir_file_data_init_form_json(), 0);
  Interface* p = Interface::get_instance();
  ASSERT_EQ(p->ir_file_info.size(), 4u);
  EXPECT_EQ(p->ir_file_info[0].n_file_id, "5");
  EXPECT_EQ(p->ir_file_info[1].n_file_id, "5");
  EXPECT_EQ(p->ir_file_info[2].n_file_id, "");
  EXPECT_EQ(p->ir_file_info[3].n_file_id, "");  // a number is not a text id
  // The numbers 1 to 4 show that the entries kept their file order and their own objects.
  for (int i = 0; i < 4; i++) EXPECT_EQ(mio_json_getobjectitemint(p->ir_file_info[i].p_json, "n"), i + 1);
}

TEST_F(List_file_test, PlansKeepRoutesInsideTheirObject) {
  Board_root r;
  // Index 2 is the matrix plans entry of list_kinds().
  r.put(MATRIXPLAN_FILE_PATH, three_entries(list_kinds()[2], "p"));
  ASSERT_EQ(Interface::matrixplan_data_init_form_json(), 0);
  Interface* p = Interface::get_instance();
  ASSERT_EQ(p->matrixplan_info.size(), 3u);
  // three_entries gives state 1 to the first plan and 0 to the others.
  EXPECT_EQ(p->matrixplan_info[0].n_state, 1u);
  EXPECT_EQ(p->matrixplan_info[1].n_state, 0u);
  for (const auto& plan : p->matrixplan_info) {
    // The loader does not fill matrix_info. A plan's routes are found in its JSON object under
    // planIdInfo, here one per plan.
    EXPECT_TRUE(plan.matrix_info.empty());
    EXPECT_EQ(mio_json_getarraysize(mio_json_getobjectitem(plan.p_json, "planIdInfo")), 1);
  }
}

TEST_F(List_file_test, ShippedDefaultsLoad) {
  for (const List_kind& k : list_kinds()) {
    SCOPED_TRACE(k.name);
    Board_root r;
    // Neither the working file nor a backup is put in place, so the load must use the shipped
    // default and then create the working file.
    fs::copy_file(std::string(CTRLHUB_SOURCE_DIR) + "/tools/board_root/fixtures" + k.def, r.disk(k.def));
    EXPECT_EQ(k.load(), 0);
    EXPECT_TRUE(r.exists(k.file));
  }
}
