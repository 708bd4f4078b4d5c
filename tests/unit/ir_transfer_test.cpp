// Export of the infrared code list when its file cannot be written: the
// download answers -3 and never the bytes an earlier export left, and the
// export operation reports the failure. An import's outcome goes only into
// its own upload's running progress record.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "device/device.h"
#include "http/http_upload.h"
#include "interface/interface.h"
#include "mio_json.h"
#include "support/temp_board_root.h"

namespace {

const char* const DOWNLOAD = "/userdata/iot/conf.iot";

ssize_t failing_write(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

class Ir_export : public ::testing::Test {
 protected:
  Ir_export() : root_("ctrlhub_irx", {"/userdata/iot/conf/interface", "/userdata/iot/tmpfile"}) {
    const char* p_item =
        R"({"irFileIdInfo":{"auxInfo":{"devType":"tv","devManufacturer":"acme","devModel":"m",)"
        R"("keyNum":"4","keyName":"on"},"data":"AAE="}})";
    mio_json_ptr p(mio_json_parse(p_item));
    Interface* p_intf = Interface::get_instance();
    std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
    EXPECT_EQ(Interface::ir_file_insert(p.get(), nullptr), 0);
  }
  ~Ir_export() override {
    Control_Module::set_file_write_hook(nullptr);
    Interface* p_intf = Interface::get_instance();
    for (auto& x : p_intf->ir_file_info) mio_json_delete(x.p_json);
    p_intf->ir_file_info.clear();
  }
  boardtest::Temp_board_root root_;
};

TEST_F(Ir_export, FailedDownloadWriteAnswersMinusThreeNotTheOldFile) {
  const std::string old_text = R"([{"irFileId":"old","irFileIdInfo":{"auxInfo":{},"data":"OLD"}}])";
  root_.put(DOWNLOAD, old_text);
  std::string reply;
  Control_Module::set_file_write_hook(failing_write);
  EXPECT_EQ(Interface::set_ir_file_out(R"({"type":1})", reply), -3);
  EXPECT_EQ(reply, R"({"code":-3,"message":""})");
  // The old file stays whole; nothing half-written replaced it.
  EXPECT_EQ(root_.get(DOWNLOAD), old_text);
  EXPECT_EQ(Interface::export_ir_data_to_file("/userdata/iot/tmpfile/ir.json"), -3);
  EXPECT_FALSE(root_.exists("/userdata/iot/tmpfile/ir.json"));

  Control_Module::set_file_write_hook(nullptr);
  reply.clear();
  EXPECT_EQ(Interface::set_ir_file_out(R"({"type":1})", reply), 0);
  EXPECT_EQ(reply, root_.get(DOWNLOAD));
  mio_json_ptr p_got(mio_json_parse(reply.c_str()));
  ASSERT_EQ(mio_json_getarraysize(p_got.get()), 1);
  EXPECT_STREQ(mio_json_getobjectitemstr(mio_json_getarrayitem(p_got.get(), 0), "irFileId"), "4");
  EXPECT_EQ(Interface::export_ir_data_to_file("/userdata/iot/tmpfile/ir.json"), 0);
  EXPECT_EQ(root_.get("/userdata/iot/tmpfile/ir.json"), reply);
}

// The pool is not started in this process: the report task the start
// submits stays queued, so the record is this test's alone.
TEST(UploadProgress, OutcomeWrittenOnlyIntoItsOwnRunningRecord) {
  Device* p_dev = Device::get_instance();
  auto record = [p_dev] {
    std::lock_guard<std::mutex> lk(p_dev->st_file_ctl_state_lock);
    return p_dev->st_file_ctl_state;
  };
  const std::vector<std::string> v_staged = {"config"};
  upload_progress_hook(1, 4096, 7);
  ASSERT_EQ(record().state, 1);
  // No request on this thread (a cloud or peer request), then another one's.
  EXPECT_FALSE(upload_progress_finish(1, 1, 100, 2));
  upload_set_current(&v_staged, 8);
  EXPECT_FALSE(upload_progress_finish(1, 1, 100, 2));
  EXPECT_EQ(record().state, 1);
  upload_set_current(&v_staged, 7);
  EXPECT_TRUE(upload_progress_finish(1, 1, 100, 2));
  EXPECT_EQ(record().state, 2);
  EXPECT_EQ(record().percent, 100);
  EXPECT_EQ(record().subpercent, 100);
  // Ended: a second outcome changes nothing.
  EXPECT_FALSE(upload_progress_finish(1, 1, 90, 4));
  EXPECT_EQ(record().state, 2);
  upload_set_current(nullptr);
  std::lock_guard<std::mutex> lk(p_dev->st_file_ctl_state_lock);
  p_dev->st_file_ctl_state = device_file_ctl_state_t();
}

}  // namespace
