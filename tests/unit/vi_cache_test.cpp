// Vi cache store: the item-cache pass when its write fails, the stop's
// pass, and the item merge of the vId cache.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "device/device.h"
#include "device/device_vi_cache.h"
#include "mio_json.h"
#include "support/temp_board_root.h"

namespace {

ssize_t failing_write(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

class ViCache : public ::testing::Test {
 protected:
  ViCache() : root_("chvi", {"/userdata/iot/conf/device"}) {
    Device::vi_cache_start_init();
    Device::vi_cache_new_start_init();
    Device::get_instance()->vi_sync_flag = 0;
  }
  ~ViCache() override {
    Control_Module::set_file_write_hook(nullptr);
    Device* p_dev = Device::get_instance();
    for (auto* p_list : {&p_dev->st_vi_info, &p_dev->st_vi_info_new}) {
      for (vi_cache_info_t& e : *p_list) mio_json_delete(e.json);
      p_list->clear();
    }
    p_dev->vi_sync_flag = 0;
  }
  // The file's content printed without formatting.
  std::string file() {
    mio_json_ptr p_json(mio_json_parse(root_.get(VI_CACHE_NEW_FILE).c_str()));
    mio_json_text p_text(p_json ? mio_json_printunformatted(p_json.get()) : nullptr);
    return p_text ? p_text.get() : "";
  }
  std::string save(const char* p_body) {
    std::string str_reply;
    Device::vi_cache_file_info_save(p_body, str_reply);
    return str_reply;
  }
  boardtest::Temp_board_root root_;
};

TEST_F(ViCache, FailedWriteKeepsTheChangesPendingAndTheNextPassWritesThem) {
  EXPECT_EQ(save(R"([{"id":"a"}])"), R"({"data":[],"code":0,"message":"ok"})");
  Control_Module::set_file_write_hook(failing_write);
  EXPECT_LT(Device::sync_vi_cache_pass(true), 0);
  EXPECT_EQ(Device::get_instance()->vi_sync_flag.load(), 1);
  Control_Module::set_file_write_hook(nullptr);
  EXPECT_EQ(Device::sync_vi_cache_pass(true), 0);
  EXPECT_EQ(Device::get_instance()->vi_sync_flag.load(), 0);
  EXPECT_EQ(file(), R"([{"id":"a","seqId":0}])");
}

TEST_F(ViCache, StopWritesOnlyPendingChanges) {
  Device::vi_cache_flush();
  EXPECT_FALSE(root_.exists(VI_CACHE_NEW_FILE));
  save(R"([{"id":"b","v":1},{"id":"c"}])");
  Device::vi_cache_flush();
  EXPECT_EQ(file(), R"([{"id":"b","v":1,"seqId":0},{"id":"c","seqId":1}])");
  EXPECT_EQ(Device::get_instance()->vi_add_flag.load(), 0u);
}

TEST_F(ViCache, ItemMerge) {
  struct merge_case {
    const char* p_entry;
    const char* p_item;
    int32_t n_ret;
    const char* p_after;
  };
  const merge_case cases[] = {
      {R"({"items":[{"id":"1","type":0,"state":1,"x":1}]})", R"({"id":"1","state":5,"type":4,"x":2})", 0,
       R"({"items":[{"id":"1","x":1,"type":4,"state":5}]})"},
      {R"({"items":[{"id":"1"}]})", R"({"id":"2","type":1})", 0, R"({"items":[{"id":"1"},{"id":"2","type":1}]})"},
      {R"({"items":[{"x":1}]})", R"({"id":"2"})", -5, R"({"items":[{"x":1}]})"},
      {R"({"items":[{"id":3}]})", R"({"id":"2"})", -3, R"({"items":[{"id":3}]})"},
      {R"({"items":{}})", R"({"id":"2"})", -3, R"({"items":{}})"},
      {R"({})", R"({"id":"2"})", -5, R"({})"},
      {R"({"items":[]})", R"({"id":2})", -3, R"({"items":[]})"},
  };
  for (const merge_case& c : cases) {
    vi_cache_info_t st_entry;
    st_entry.json = mio_json_parse(c.p_entry);
    mio_json_ptr p_item(mio_json_parse(c.p_item));
    EXPECT_EQ(Device::vi_cache_info_add(&st_entry, p_item.get()), c.n_ret) << c.p_entry << " " << c.p_item;
    mio_json_text p_text(mio_json_printunformatted(st_entry.json));
    EXPECT_STREQ(p_text.get(), c.p_after);
    mio_json_delete(st_entry.json);
  }
  EXPECT_EQ(Device::vi_cache_info_add(nullptr, nullptr), -5);
}

}  // namespace
