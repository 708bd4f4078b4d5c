// Control_Module: the device description and the self-test descriptions,
// read from the board fixtures and from files written by the tests.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "board_root.h"
#include "control_module.h"

namespace fs = std::filesystem;

namespace {

// Both paths are relative to the board root. They have to stay relative, because Temp_root::write
// joins them to its folder with the path operator, and an absolute right-hand side would replace
// the folder.
const char* const DEVICE_XML = "usr/process/etc/sdk_config/device/kpx_29214.xml";
const char* const SELFTEST_DIR = "usr/process/etc/sdk_config/autotest";

// Points the board root at a folder for one test and puts the old one back.
class Board_root_guard {
 public:
  // The old value is copied into old_ before setenv runs, since setenv may invalidate the pointer
  // that getenv returned. The reload comes last so that it sees the new variable. The tests
  // declare a guard after its Temp_root, so the guard is destroyed first and the root is put back
  // before the folder goes away.
  explicit Board_root_guard(const std::string& root) {
    const char* old = getenv("CTRLHUB_BOARD_ROOT");
    // Keeps a variable that was unset apart from one set to an empty string: the destructor
    // removes it in the first case and restores it in the second.
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("CTRLHUB_BOARD_ROOT", root.c_str(), 1);
    board_root_reload();
  }
  ~Board_root_guard() {
    if (had_)
      setenv("CTRLHUB_BOARD_ROOT", old_.c_str(), 1);
    else
      unsetenv("CTRLHUB_BOARD_ROOT");
    board_root_reload();
  }

 private:
  bool had_ = false;
  std::string old_;
};

class Temp_root {
 public:
  Temp_root() {
    // mkdtemp overwrites the six X characters in place, so the template is a writable array, and
    // path_ takes a copy of the final name.
    char tmpl[] = "/tmp/ctrlhub_cm_XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~Temp_root() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }
  // The stream is a temporary that is flushed and closed at the end of its statement, so the file
  // is complete before the code under test opens it. An empty text still creates a file, which the
  // empty-file case relies on.
  void write(const std::string& rel, const std::string& text) const {
    fs::path p = fs::path(path_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }

 private:
  std::string path_;
};

std::string fixtures_root() { return std::string(CTRLHUB_SOURCE_DIR) + "/tools/board_root/fixtures"; }

// The braces hold two pointers, so they select the iterator range constructor and give the first
// n_num entries, not a list of two numbers. Comparing the vector checks count, order and values at
// once; a count of 0 gives an empty vector.
std::vector<uint32_t> slots(const subcard_map& m) { return {m.n_slot, m.n_slot + m.n_num}; }
std::vector<uint32_t> models(const subcard_map& m) { return {m.n_subcard, m.n_subcard + m.n_subcard_num}; }

TEST(ControlModuleDeviceXml, BoardDescriptionFixture) {
  Board_root_guard root(fixtures_root());
  Control_Module* cm = Control_Module::get_instance();
  // Both calls return the same object, so what one test loads is still in it when the next one
  // starts. A test therefore loads its own file before it looks at the result.
  ASSERT_EQ(cm, Control_Module::get_instance());
  ASSERT_EQ(cm->init(), 0);
  const device_specification_t& spec = cm->get_device_xml_info()->st_specification;
  EXPECT_EQ(slots(spec.st_slot_map.st_mix), (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(slots(spec.st_slot_map.st_backcard), (std::vector<uint32_t>{5, 6}));
  EXPECT_EQ(slots(spec.st_slot_map.st_maincard), (std::vector<uint32_t>{100}));
  EXPECT_EQ(models(spec.st_slot_map.st_mix), (std::vector<uint32_t>{29202, 29203, 29204, 29205}));
  EXPECT_EQ(models(spec.st_slot_map.st_backcard), (std::vector<uint32_t>{29216}));
  EXPECT_EQ(models(spec.st_slot_map.st_maincard), (std::vector<uint32_t>{29214}));
  // The totals run over the roles: 4 mixed, 2 back and 1 main slot make 7, and 4 + 1 + 1 models
  // make 6.
  EXPECT_EQ(spec.n_card_num_max, 7u);
  EXPECT_EQ(spec.n_card_type_max, 6u);
  // A second read starts from zeros and gives the same description.
  ASSERT_EQ(cm->get_xml_info(), 0);
  // Counters carried over from the first read would show 14 and 8 here.
  EXPECT_EQ(cm->get_device_xml_info()->st_specification.n_card_num_max, 7u);
  EXPECT_EQ(cm->get_device_xml_info()->st_specification.st_slot_map.st_mix.n_num, 4u);
}

struct Xml_case {
  const char* name;
  std::string xml;
  // Slots of the three roles first, then the models of the same roles; the brace lists below
  // depend on this order.
  std::vector<uint32_t> mix, back, main, mix_models, back_models, main_models;
};

// Values run from 1 to n, so a list cut to ten entries can be recognised as the first ten and not
// the last.
std::string many(const char* elem, const char* attr, int n) {
  std::string s;
  for (int i = 1; i <= n; i++) s += std::string("<") + elem + " " + attr + "=\"" + std::to_string(i) + "\"/>\n";
  return s;
}

TEST(ControlModuleDeviceXml, DescriptionShapes) {
  // In the second case 12x reads as 12, abc as 0, and the element named Other still counts because
  // it has an Index, which gives 7, 12, 0, 9. In the fourth case the mixed group has no sub-cards
  // and picks up 55 and 56 from the back group, while the main group has nothing after it and
  // stays empty.
  const std::vector<Xml_case> cases = {
      {"only mixed slots, no sub-cards",
       "<D>\n<MixCardSlots>\n<Slot Index=\"1\"/>\n<Slot Index=\"2\"/>\n<Slot Index=\"3\"/>\n</MixCardSlots>\n</D>\n",
       {1, 2, 3}, {}, {}, {}, {}, {}},
      {"slot without Index is skipped, numbers read like atoi",
       "<D>\n<MixCardSlots>\n<Slot Index=\"7\"/>\n<Slot/>\n<Slot Index=\"12x\"/>\n<Slot Index=\"abc\"/>\n"
       "<Other Index=\"9\"/>\n</MixCardSlots>\n</D>\n",
       {7, 12, 0, 9}, {}, {}, {}, {}, {}},
      {"two mixed groups: the first counts",
       "<D>\n<MixCardSlots>\n<Slot Index=\"1\"/>\n<Subcards>\n<Subcard ModelId=\"11\"/>\n</Subcards>\n</MixCardSlots>\n"
       "<MixCardSlots>\n<Slot Index=\"2\"/>\n<Slot Index=\"3\"/>\n<Subcards>\n<Subcard ModelId=\"22\"/>\n</Subcards>\n"
       "</MixCardSlots>\n</D>\n",
       {1}, {}, {}, {11}, {}, {}},
      {"group without its own sub-cards takes the next group's",
       "<D>\n<MixCardSlots>\n<Slot Index=\"1\"/>\n</MixCardSlots>\n<BackCardSlots>\n<Slot Index=\"5\"/>\n"
       "<Subcards>\n<Subcard ModelId=\"55\"/>\n<Subcard/>\n<Subcard ModelId=\"56\"/>\n</Subcards>\n</BackCardSlots>\n"
       "<MainControlCardSlots>\n<Slot Index=\"100\"/>\n</MainControlCardSlots>\n</D>\n",
       {1}, {5}, {100}, {55, 56}, {55, 56}, {}},
      {"the group is the document's root element",
       "<MixCardSlots>\n<Slot Index=\"8\"/>\n<Subcards>\n<Subcard ModelId=\"88\"/>\n</Subcards>\n</MixCardSlots>\n",
       {8}, {}, {}, {88}, {}, {}},
      {"elements without white space between them",
       "<D><MixCardSlots><Slot Index=\"1\"/><Slot Index=\"2\"/><Subcards><Subcard ModelId=\"3\"/></Subcards>"
       "</MixCardSlots></D>",
       {1, 2}, {}, {}, {3}, {}, {}},
      {"more than ten slots and sub-cards: ten are kept",
       "<D>\n<MixCardSlots>\n" + many("Slot", "Index", 12) + "<Subcards>\n" + many("Subcard", "ModelId", 11) +
           "</Subcards>\n</MixCardSlots>\n<BackCardSlots>\n<Slot Index=\"50\"/>\n</BackCardSlots>\n</D>\n",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {50}, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {}, {}},
  };
  for (const Xml_case& c : cases) {
    SCOPED_TRACE(c.name);
    Temp_root tmp;
    tmp.write(DEVICE_XML, c.xml);
    Board_root_guard root(tmp.path());
    Control_Module* cm = Control_Module::get_instance();
    // A failed ASSERT leaves the test function, so the remaining cases do not run; the trace names
    // the case that stopped it.
    ASSERT_EQ(cm->get_xml_info(), 0);
    const device_specification_t& spec = cm->get_device_xml_info()->st_specification;
    const slot_map& m = spec.st_slot_map;
    EXPECT_EQ(slots(m.st_mix), c.mix);
    EXPECT_EQ(slots(m.st_backcard), c.back);
    EXPECT_EQ(slots(m.st_maincard), c.main);
    EXPECT_EQ(models(m.st_mix), c.mix_models);
    EXPECT_EQ(models(m.st_backcard), c.back_models);
    EXPECT_EQ(models(m.st_maincard), c.main_models);
    // The totals count entries per role, not distinct numbers: borrowed sub-cards 55 and 56 appear
    // under two roles and make 4 models. Dropped entries do not count, so twelve mixed slots and
    // one back slot give 10 + 1 = 11.
    EXPECT_EQ(spec.n_card_num_max, c.mix.size() + c.back.size() + c.main.size());
    EXPECT_EQ(spec.n_card_type_max, c.mix_models.size() + c.back_models.size() + c.main_models.size());
    // Nothing beyond the arrays: the neighbouring roles stay empty.
    EXPECT_EQ(m.st_output.n_num + m.st_output.n_subcard_num + m.st_power.n_num + m.st_fancard.n_num, 0u);
  }
}

TEST(ControlModuleDeviceXml, UnreadableFileIsAnError) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"missing file", nullptr},
      {"not XML", "{\"slots\": [1, 2]}"},
      {"broken XML", "<D><MixCardSlots><Slot Index=\"1\"></D>"},
      {"empty file", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    Temp_root tmp;
    // A null text leaves the folder without the file, while the empty string creates a file of
    // zero length; both must end in the same error.
    if (c.second != nullptr) tmp.write(DEVICE_XML, c.second);
    Board_root_guard root(tmp.path());
    Control_Module* cm = Control_Module::get_instance();
    EXPECT_EQ(cm->init(), XML_FILE_ERROR);
    // The shared instance may still hold a description loaded by an earlier test, so the zero also
    // shows that a failed init does not leave old totals behind.
    EXPECT_EQ(cm->get_device_xml_info()->st_specification.n_card_num_max, 0u);
  }
}

// The record with a guard area behind it, to see that nothing is written
// past its end.
struct Guarded_selftest {
  // The record has to come first, so that a write running past its end lands in the guard. An
  // overrun that skips more than 4096 bytes would go unseen.
  device_selftest_arr_num_t rec;
  unsigned char guard[4096];
};

std::unique_ptr<Guarded_selftest> new_record() {
  auto g = std::make_unique<Guarded_selftest>();
  // The whole block is zeroed before the guard gets its pattern; the other way round the guard
  // would be wiped. The pattern is not zero, so a stray terminator or cleared field behind the
  // record shows up too.
  memset(g.get(), 0, sizeof(*g));
  memset(g->guard, 0xA5, sizeof(g->guard));
  return g;
}

bool guard_intact(const Guarded_selftest& g) {
  for (unsigned char b : g.guard)
    if (b != 0xA5) return false;
  return true;
}

TEST(ControlModuleSelftestXml, BoardFixture) {
  Board_root_guard root(fixtures_root());
  auto g = new_record();
  // The model number selects the file: the tests below write kpx_1234_autotest.xml for model 1234.
  ASSERT_EQ(Control_Module::get_instance()->selftest_item_from_xml(29214, &g->rec), 0);
  const device_selftest_arr_num_t& r = g->rec;
  // An ASSERT, because the checks below index the first three items and mean nothing if fewer were
  // read.
  ASSERT_EQ(r.length, 3u);
  EXPECT_EQ(r.p_data[0].n_item_id, 1u);
  EXPECT_EQ(r.p_data[1].n_item_id, 6u);
  EXPECT_EQ(r.p_data[2].n_item_id, 10u);
  EXPECT_EQ(r.p_data[1].id_length, 2u);
  EXPECT_EQ(r.p_data[1].id_arr[0].keyid_length, 3u);
  EXPECT_EQ(r.p_data[1].id_arr[1].n_id, 1u);

  const device_selftest_keyid_arr_t& text_key = r.p_data[0].id_arr[0].key_arr[0];
  EXPECT_STREQ(text_key.n_keyname, "eth0_link");
  EXPECT_STREQ(text_key.arr_brief, "LAN link");
  // Key type 1 is compared with a text, so arr_normal is filled and the limits stay 0. Type 0, the
  // next key, has limits and an empty arr_normal.
  EXPECT_EQ(text_key.n_key_type, 1u);
  EXPECT_STREQ(text_key.arr_normal, "up");
  EXPECT_EQ(text_key.n_max + text_key.n_min, 0u);

  const device_selftest_keyid_arr_t& num_key = r.p_data[0].id_arr[0].key_arr[1];
  EXPECT_EQ(num_key.n_key_type, 0u);
  EXPECT_EQ(num_key.n_max, 1000u);
  EXPECT_EQ(num_key.n_min, 100u);
  EXPECT_EQ(num_key.n_keyid, 1u);
  EXPECT_EQ(num_key.n_key_level, 1u);
  EXPECT_STREQ(num_key.arr_normal, "");
  EXPECT_EQ(num_key.n_keyidnum, 1u);

  // A fresh record keeps the three items of the first model out of the count for the second.
  auto sub = new_record();
  ASSERT_EQ(Control_Module::get_instance()->selftest_item_from_xml(29202, &sub->rec), 0);
  EXPECT_EQ(sub->rec.length, 2u);
}

// Even keys get keyType 0 and odd ones keyType 1, yet each carries Max, Min and Normal. The test
// can then see that the reader takes just the attributes that belong to the type.
std::string key_xml(int n, const std::string& extra = "") {
  std::string s;
  for (int i = 0; i < n; i++)
    s += "<Item keyType=\"" + std::to_string(i % 2) + "\" keyLevel=\"2\" keyId=\"" + std::to_string(i) +
         "\" key=\"k" + std::to_string(i) + "\" ShowBrief=\"b\" Max=\"90\" Min=\"10\" Normal=\"ok\" type=\"3\"" +
         extra + "/>\n";
  return s;
}

std::string group_xml(int id, int keys) {
  return "<id Id=\"" + std::to_string(id) + "\">\n" + key_xml(keys) + "</id>\n";
}

// The attributes are passed as raw text so that a caller can leave out itemId.
std::string item_xml(const std::string& attrs, const std::string& body) {
  return "<ITEM " + attrs + ">\n" + body + "</ITEM>\n";
}

std::string list_xml(const std::string& body) { return "<SelfTestLists>\n" + body + "</SelfTestLists>\n"; }

TEST(ControlModuleSelftestXml, ItemsGroupsAndKeys) {
  Temp_root tmp;
  const std::string long_text(300, 'x');
  tmp.write(std::string(SELFTEST_DIR) + "/kpx_1234_autotest.xml",
            list_xml(item_xml("itemId=\"4\"", group_xml(0, 3) + group_xml(1, 3)) +
                     item_xml("itemId=\"5\"", group_xml(0, 3) + group_xml(2, 3)) +
                     // no itemId: its groups join item 5
                     item_xml("name=\"extra\"", group_xml(7, 1)) +
                     item_xml("itemId=\"6\"",
                              "<id Id=\"0\">\n<Item keyType=\"1\"/>\n<Item keyType=\"1\" key=\"" + long_text +
                                  "\" ShowBrief=\"" + long_text + "\" Normal=\"" + long_text +
                                  "\"/>\n<Item keyType=\"0\" Max=\"-5\" Min=\"abc\"/>\n<Item key=\"no type\"/>\n</id>\n")));
  Board_root_guard root(tmp.path());
  auto g = new_record();
  ASSERT_EQ(Control_Module::get_instance()->selftest_item_from_xml(1234, &g->rec), 0);
  const device_selftest_arr_num_t& r = g->rec;
  // Four ITEM elements were written, but the one without itemId does not open an entry of its own.
  ASSERT_EQ(r.length, 3u);

  for (int i = 0; i < 2; i++) {
    const device_selftest_item_arr_t& it = r.p_data[i];
    // n_itemidnum, n_idnum and n_keyidnum are 1 in each entry checked here and are not totals:
    // this item has at least two groups. The totals are in the length fields.
    EXPECT_EQ(it.n_itemidnum, 1u);
    for (int j = 0; j < 2; j++) {
      EXPECT_EQ(it.id_arr[j].n_idnum, 1u);
      EXPECT_EQ(it.id_arr[j].keyid_length, 3u);
      for (int k = 0; k < 3; k++) EXPECT_EQ(it.id_arr[j].key_arr[k].n_keyidnum, 1u);
    }
  }
  EXPECT_EQ(r.p_data[0].id_length, 2u);
  // Two groups of its own, 0 and 2, plus group 7 from the ITEM without itemId.
  EXPECT_EQ(r.p_data[1].id_length, 3u);
  EXPECT_EQ(r.p_data[1].id_arr[2].n_id, 7u);

  const device_selftest_keyid_arr_t& numeric = r.p_data[0].id_arr[0].key_arr[0];
  EXPECT_EQ(numeric.n_key_type, 0u);
  EXPECT_EQ(numeric.n_max, 90u);
  EXPECT_EQ(numeric.n_min, 10u);
  // The file gives Normal as ok for this key as well; it is dropped because the key is numeric.
  EXPECT_EQ(numeric.arr_normal[0], '\0');
  EXPECT_EQ(numeric.n_type, 3u);
  const device_selftest_keyid_arr_t& textual = r.p_data[0].id_arr[0].key_arr[1];
  EXPECT_STREQ(textual.arr_normal, "ok");
  EXPECT_EQ(textual.n_max + textual.n_min, 0u);

  const device_selftest_id_arr_t& odd = r.p_data[2].id_arr[0];
  ASSERT_EQ(odd.keyid_length, 3u);  // the Item without keyType is no key
  EXPECT_STREQ(odd.key_arr[0].n_keyname, "");  // attributes missing: zeros
  // The 300 characters are cut to 254, and n_value stays empty next to the cut texts.
  EXPECT_EQ(strlen(odd.key_arr[1].n_keyname), 254u);
  EXPECT_EQ(strlen(odd.key_arr[1].arr_brief), 254u);
  EXPECT_EQ(strlen(odd.key_arr[1].arr_normal), 254u);
  EXPECT_EQ(odd.key_arr[1].n_value[0], '\0');
  // The text -5 is stored in an unsigned field and reads back as 4294967291; abc gives 0, as with
  // the slot numbers.
  EXPECT_EQ(odd.key_arr[2].n_max, static_cast<uint32_t>(-5));
  EXPECT_EQ(odd.key_arr[2].n_min, 0u);
  EXPECT_TRUE(guard_intact(*g));
}

TEST(ControlModuleSelftestXml, MoreEntriesThanTheRecordHolds) {
  std::string body;
  // 14 items; the first holds 11 groups, the first group 31 keys.
  body += item_xml("itemId=\"0\"", group_xml(0, 31) + [] {
    std::string s;
    for (int j = 1; j < 11; j++) s += group_xml(j, 1);
    return s;
  }());
  for (int i = 1; i < 14; i++) body += item_xml("itemId=\"" + std::to_string(i) + "\"", group_xml(0, 30));
  Temp_root tmp;
  tmp.write(std::string(SELFTEST_DIR) + "/kpx_77_autotest.xml", list_xml(body));
  Board_root_guard root(tmp.path());
  auto g = new_record();
  ASSERT_EQ(Control_Module::get_instance()->selftest_item_from_xml(77, &g->rec), 0);
  EXPECT_EQ(g->rec.length, static_cast<uint32_t>(SELFTEST_ITEM_MAX));
  EXPECT_EQ(g->rec.p_data[0].id_length, static_cast<uint32_t>(SELFTEST_ID_MAX));
  EXPECT_EQ(g->rec.p_data[0].id_arr[0].keyid_length, static_cast<uint32_t>(SELFTEST_KEY_MAX));
  // The entries near the limits keep their own ids, so surplus groups and items were dropped and
  // did not overwrite them. Item 11 shows that 30 keys still fit, while the 31 of the first item
  // were cut.
  EXPECT_EQ(g->rec.p_data[0].id_arr[9].n_id, 9u);
  EXPECT_EQ(g->rec.p_data[11].n_item_id, 11u);
  EXPECT_EQ(g->rec.p_data[11].id_arr[0].keyid_length, 30u);
  EXPECT_TRUE(guard_intact(*g));
}

TEST(ControlModuleSelftestXml, FileProblems) {
  struct Case {
    const char* name;
    const char* text;  // nullptr: no file
    int result;
  };
  // A well-formed file without the expected list is no error: the call returns 0 and leaves the
  // record empty, even though an ITEM sits under the other root.
  const std::vector<Case> cases = {
      {"no file for the model", nullptr, XML_FILE_ERROR},
      {"not XML", "selftest: none", XML_FILE_ERROR},
      {"no list", "<Other>\n<ITEM itemId=\"1\"/>\n</Other>\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Temp_root tmp;
    if (c.text != nullptr) tmp.write(std::string(SELFTEST_DIR) + "/kpx_5_autotest.xml", c.text);
    Board_root_guard root(tmp.path());
    auto g = new_record();
    EXPECT_EQ(Control_Module::get_instance()->selftest_item_from_xml(5, &g->rec), c.result);
    EXPECT_EQ(g->rec.length, 0u);
    EXPECT_EQ(g->rec.p_data[0].id_length, 0u);
  }
  // Runs after the loop, when the last guard has put the board root back. A null record gives -1.
  EXPECT_EQ(Control_Module::get_instance()->selftest_item_from_xml(5, nullptr), -1);
}

}  // namespace
