// Cloud link settings: loading and saving "cloud_conf_file.json" (private
// files, fallback to the ".bak"), the "state" rule, and the parts of a
// settings object that may be missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "device/cloud.h"
#include "device/device.h"
#include "mio_json.h"
#include "support/temp_board_root.h"

namespace {

const char* k_full =
    R"({"code":0,"massage":"","data":[{"state":1,"report_token_status":1,)"
    R"("labels":{"en":"Europe","zh_cn":"EU"},"node":"n1","bind_host":"wss://b","platform_host":"https://p",)"
    R"("key":"k","icon":"i","username":"u","password":"pw","token":"tok"}]})";

class CloudSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    Device* p_dev = Device::get_instance();
    std::lock_guard<std::mutex> lk(p_dev->st_sn_lock);
    p_dev->st_device_info.arr_sn = "SN-1";
    p_dev->st_device_info.n_modelid = 1234;
  }
  Cloud* cloud() { return Cloud::get_instance(); }
  boardtest::Temp_board_root root_{"cloudconf", {"/userdata/iot/tmpfile"}};
};

TEST_F(CloudSettings, StateRuleAndMissingParts) {
  struct state_case {
    const char* name;
    std::string text;
    int ret;
    int status;
    int token_flag;
    const char* username;
  } cases[] = {
      {"bound", k_full, 0, 1, 1, "u"},
      {"state -3", R"({"data":[{"state":-3,"labels":{},"username":"u"}]})", 0, 0, 0, "u"},
      {"state -4", R"({"data":[{"state":-4,"report_token_status":2,"labels":{}}]})", 0, 0, 0, ""},
      {"no labels", R"({"data":[{"state":1,"report_token_status":1,"username":"u"}]})", -1, 1, 1, ""},
      {"no data", R"({"code":0})", -1, 0, -1, ""},
      {"empty data", R"({"data":[]})", -1, 0, -1, ""},
  };
  for (const state_case& c : cases) {
    cloud()->n_report_token_flag = 7;  // a load that finds no settings keeps it
    root_.put(CLOUD_CONF_PATH, c.text);
    EXPECT_EQ(Cloud::could_get_device_info(), c.ret) << c.name;
    EXPECT_EQ(cloud()->n_cloud_status.load(), c.status) << c.name;
    EXPECT_EQ(cloud()->n_cloud_register_status.load(), c.status) << c.name;
    EXPECT_EQ(cloud()->n_report_token_flag.load(), c.token_flag < 0 ? 7 : c.token_flag) << c.name;
    EXPECT_EQ(cloud()->text(&Cloud::str_username), c.username) << c.name;
    EXPECT_EQ(cloud()->text(&Cloud::arr_sn), "SN-1");
    EXPECT_EQ(cloud()->n_modelid.load(), 1234u);
  }
}

TEST_F(CloudSettings, FallsBackToTheCopyAndSavesWhatItLoaded) {
  root_.put(CLOUD_CONF_PATH, "{damaged");
  root_.put(CLOUD_CONF_BAK_PATH, k_full);
  ASSERT_EQ(Cloud::could_get_device_info(), 0);
  EXPECT_EQ(cloud()->text(&Cloud::str_password), "pw");
  EXPECT_EQ(cloud()->text(&Cloud::str_token), "tok");
  EXPECT_EQ(cloud()->text(&Cloud::str_websocketurl), "wss://b");
  // The copy is put back as the main file, private.
  mio_json_ptr p_main(mio_json_parse(root_.get(CLOUD_CONF_PATH).c_str()));
  ASSERT_TRUE(p_main);
  EXPECT_EQ(root_.mode(CLOUD_CONF_PATH), 0600u);

  // Saving right after loading reproduces the same keys and values.
  ASSERT_EQ(Cloud::sync_cluld_info_to_file(), 0);
  mio_json_ptr p_saved(mio_json_parse(root_.get(CLOUD_CONF_PATH).c_str()));
  mio_json_ptr p_orig(mio_json_parse(k_full));
  ASSERT_TRUE(p_saved);
  EXPECT_TRUE(cJSON_Compare(p_saved.get(), p_orig.get(), true));
  mio_json_text p_text(mio_json_printunformatted(mio_json_getarrayitem(mio_json_getobjectitem(p_saved.get(), "data"), 0)));
  EXPECT_EQ(std::string(p_text.get()).find("\"state\""), 1u);  // keys in the file's order
  EXPECT_EQ(root_.mode(CLOUD_CONF_PATH), 0600u);
  EXPECT_EQ(root_.mode(CLOUD_CONF_BAK_PATH), 0600u);

  // No file at all: -1, the link stays disabled and the texts empty.
  std::remove(root_.disk(CLOUD_CONF_PATH).c_str());
  std::remove(root_.disk(CLOUD_CONF_BAK_PATH).c_str());
  EXPECT_EQ(Cloud::could_get_device_info(), -1);
  EXPECT_EQ(cloud()->n_cloud_status.load(), 0);
  EXPECT_EQ(cloud()->text(&Cloud::str_password), "");
  // Without the board variable the cached file's path is empty.
  EXPECT_EQ(cloud()->text(&Cloud::str_filename), "");
  EXPECT_EQ(cloud()->n_vi_conf_file_status.load(), 0);
}

TEST(CloudMd5, DigestOfAFileOrAnError) {
  boardtest::Temp_board_root root("cloudmd5", {"/userdata/iot/tmpfile"});
  char arr[CLOUD_MD5_BUF_LEN] = {0};
  EXPECT_EQ(Cloud::get_md5sum_value(nullptr, arr), CLOUD_ERR_ARG);
  EXPECT_EQ(Cloud::get_md5sum_value("x", nullptr), CLOUD_ERR_ARG);
  EXPECT_EQ(Cloud::get_md5sum_value(root.disk("/userdata/iot/tmpfile/none").c_str(), arr), CLOUD_ERR_NO_FILE);
  // A name holding a backslash: md5sum marks the line, the digest is the same.
  for (const char* name : {"/userdata/iot/tmpfile/plain.iot", "/userdata/iot/tmpfile/back\\slash.iot"}) {
    root.put(name, "abc");
    std::memset(arr, 0, sizeof(arr));
    EXPECT_EQ(Cloud::get_md5sum_value(root.disk(name).c_str(), arr), 0) << name;
    EXPECT_STREQ(arr, "900150983cd24fb0d6963f7d28e17f72") << name;
  }
}

// Names an announcement may give the cached file, and which previous files
// a download may remove: only regular files with a plain name.
TEST(CloudCachedFile, NamesAndRemoval) {
  struct name_case {
    std::string str_name;
    bool b_ok;
  };
  const name_case k_names[] = {
      {"p.tprj", true}, {"with blank 'q'.tprj", true}, {"back\\slash", true}, {".hidden", true},
      {"", false}, {".", false}, {"..", false}, {"a/b", false}, {"/abs", false}, {"line\nbreak", false},
      {std::string(CLOUD_VI_FILE_NAME_STORE_MAX, 'n'), true},
      {std::string(CLOUD_VI_FILE_NAME_STORE_MAX + 1, 'n'), false},
  };
  for (const name_case& c : k_names) EXPECT_EQ(Cloud::cached_file_name_ok(c.str_name), c.b_ok) << c.str_name;

  boardtest::Temp_board_root root("cloudrm", {"/userdata/iot/tmpfile/sub", "/userdata/iot/conf"});
  root.put("/userdata/iot/tmpfile/old.tprj", "x");
  root.put("/userdata/iot/tmpfile/sub/inner", "y");
  root.put("/userdata/iot/conf/keep.json", "z");
  EXPECT_TRUE(Cloud::cached_file_remove("old.tprj"));
  EXPECT_FALSE(Cloud::cached_file_remove("old.tprj"));  // gone already
  for (const char* name : {"..", ".", "", "sub", "../conf/keep.json", "sub/inner"})
    EXPECT_FALSE(Cloud::cached_file_remove(name)) << name;
  EXPECT_TRUE(root.exists("/userdata/iot/tmpfile/sub/inner"));
  EXPECT_TRUE(root.exists("/userdata/iot/conf/keep.json"));
}

}  // namespace
