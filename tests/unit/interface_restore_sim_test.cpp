// The factory restore of the ports while other threads apply routes, look
// plans up, bring a 0x7212 card online and read the learn entry, and plan
// executions beside rules, route edits and plan resets, against the
// simulated device-control process. Meant to run clean under the thread
// sanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/device.h"
#include "interface/interface.h"
#include "kpx_central_ctrl.pb.h"
#include "kpx_public.pb.h"
#include "mio_json.h"
#include "support/sim_process.h"
#include "trigger_event/trigger.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kSignalModel = 0x7212;
// Passed as an argument of a reset or reinit where the tests do not narrow it to 1. With F for
// both arguments, interface_reset_config leaves the port, infrared file and route lists empty.
constexpr uint32_t F = 0xFFFFFFFFu;

// Guards g_paused and g_release, the two halves of a handshake: the rebuild thread sets the first,
// the test sets the second. Both only go from false to true, so the hold works for one test per
// process, which fits the skip in SetUp.
std::mutex g_pause_lock;
std::condition_variable g_pause_cv;
bool g_paused = false;
bool g_release = false;

// The events of stored trigger 1 (a plan event), as a COM report runs them.
void run_trigger_1() {
  list_t st_trigger;
  st_trigger.n_id = 1;
  trigger_event_t st_entry;
  st_entry.n_trigger_id = 1;
  st_entry.e_type = TRIGGER_UART;
  Trigger::do_event(st_entry, st_trigger);
}

// Holds the rebuild just before the learn entry is made anew.
void pause_rebuild() {
  std::unique_lock<std::mutex> lk(g_pause_lock);
  g_paused = true;
  g_pause_cv.notify_all();
  // The wait gives up the lock while it sleeps, so the test can take it to set g_release. The
  // predicate covers spurious wake-ups and a release that came before the wait.
  g_pause_cv.wait(lk, [] { return g_release; });
}

// Gives each test a board of its own: a simulated process behind the link, a temporary file root,
// the own board in slot 100, a card in slot 1, and one stored trigger, two plans and one route.
// The files must be written before the two init calls at the end of SetUp, which load them.
class RestoreOverSim : public ::testing::Test {
 protected:
  simtest::Sim sim;

  void SetUp() override {
    if (!simtest::claim_link()) GTEST_SKIP() << "the link is process-wide: run this test in its own process";
    Device* p_dev = Device::get_instance();
    // While the mode bytes hold the outputs, a send reports success without reaching the
    // simulator. A flag of 0 keeps the requests going out.
    p_dev->st_mode_data.n_mode_flag = 0;
    sim.start_with_link();
    // A failed assertion inside start_with_link returns only from that helper, so SetUp has to
    // look for it here and stop.
    ASSERT_FALSE(HasFatalFailure());
    // Device start-up does not run here, yet the first test locks this mutex by hand, so it has to
    // be initialised first.
    pthread_mutex_init(&p_dev->st_subcard_info_lock, nullptr);
    const std::string str_defaults = "/usr/process/etc/pexol7100/default";
    fs::create_directories(sim.root + str_defaults);
    fs::create_directories(sim.root + "/userdata/iot/conf/interface");
    fs::create_directories(sim.root + "/userdata/iot/conf/trigger");
    fs::create_directories(sim.root + "/userdata/iot/conf/event");
    for (const auto& e : fs::directory_iterator(std::string(CTRLHUB_SOURCE_DIR) + "/tools/board_root/fixtures" +
                                                str_defaults))
      fs::copy_file(e.path(), sim.root + str_defaults + "/" + e.path().filename().string(),
                    fs::copy_options::overwrite_existing);
    // Both plans start without routes. Plan 7 is the one the stored trigger's event names, so it
    // must exist for run_trigger_1 to find it.
    std::ofstream(sim.root + "/userdata/iot/conf/interface/matrix_plan_file.json")
        << R"([{"planId":7,"state":0,"planIdInfo":[]},{"planId":8,"state":1,"planIdInfo":[]}])";
    std::ofstream(sim.root + "/userdata/iot/conf/interface/matrix_file.json")
        << R"([{"matrixId":1,"matrixIdInfo":{"inId":256,"inType":0,"outId":260,"outType":0},"auxInfo":[]}])";
    // Port ids are slot * 256 + connector: 25601 = 100 * 256 + 1 is connector 1 of the own board.
    // The data "AQ==" is the single byte 0x01, and event 7 refers to plan 7 above.
    std::ofstream(sim.root + "/userdata/iot/conf/trigger/trigger_list.json")
        << R"([{"triggerId":1,"triggerPara":{"triggerPortType":0,"triggerPortId":25601,"Data":"AQ==",)"
           R"("eventInfo":{"eventIds":[{"eventId":7,"eventMode":1}]}}}])";
    std::this_thread::sleep_for(1200ms);  // the receive threads pick up their channels
    p_dev->st_device_info.n_slot = 100;
    p_dev->st_device_info.n_modelid = 29214;
    device_info_t st_card;
    st_card.n_slot = 1;
    st_card.n_modelid = kSignalModel;
    p_dev->subcard_info = {st_card};
    ASSERT_EQ(Trigger::init_trigger_form_json(), 0);
    ASSERT_EQ(Interface::interface_init(), 0);
  }

  void TearDown() override {
    Interface::pf_learn_init_seam = nullptr;
    // TearDown also runs after a skip or a failed SetUp. Without a simulator process there is
    // nothing loaded to reset.
    if (sim.pid > 0) {
      Trigger::reset();
      Interface::matrixplan_file_reset_config(F);
      Interface::interface_reset_config(F, F);
      Interface* p_intf = Interface::get_instance();
      std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
      // The resets above only empty the learn entry and keep its memory, so it is freed by hand.
      // The pointer is nulled under the same lock, so that no later user meets the freed entry.
      mio_json_delete(p_intf->ir_learn_info.ir_file.p_json);
      p_intf->ir_learn_info.ir_file.p_json = nullptr;
    }
    sim.remove_root();
  }
};

TEST_F(RestoreOverSim, ReadersNeverMeetFreedEntriesOrAMissingLearnEntry) {
  Interface* p_intf = Interface::get_instance();
  Device* p_dev = Device::get_instance();
  std::atomic<bool> b_stop{false};
  std::atomic<int> n_missing{0};
  std::atomic<long> n_reads{0};
  std::vector<std::thread> v_threads;

  v_threads.emplace_back([&] {  // route application and a matrix card coming online
    while (!b_stop) {
      Interface::matrix_info_init();
      // Held across both calls, so that a thread taking this lock sees the card either before or
      // after the pair, not offline in between.
      pthread_mutex_lock(&p_dev->st_subcard_info_lock);
      Interface::interface_offline(1, kSignalModel);
      Interface::interface_online(1, kSignalModel);
      pthread_mutex_unlock(&p_dev->st_subcard_info_lock);
    }
  });
  v_threads.emplace_back([&] {  // direct route edits
    // Same route id as the stored one but output 261 instead of 260, so the edit asks for a real
    // change.
    const std::string str_body =
        R"([{"matrixId":1,"matrixIdInfo":{"inId":256,"inType":0,"outId":261,"outType":0},"auxInfo":[]}])";
    while (!b_stop) {
      std::string str_reply;
      Interface::post_matrix_editor(str_body, str_reply);
    }
  });
  v_threads.emplace_back([&] {  // plan look-ups of a trigger's events
    while (!b_stop) {
      run_trigger_1();
      // The lock must cover the whole walk: st_plan refers into the list, and a plan reset on the
      // main thread can free its JSON. It is taken after run_trigger_1, not around it.
      std::lock_guard<std::mutex> lk(p_intf->matrix_route_lock);
      // The sum has no meaning of its own. Taking the size reads through p_json, which lets the
      // sanitizer notice a freed entry.
      for (const matrixplan_info_t& st_plan : p_intf->matrixplan_info) n_reads += mio_json_getarraysize(st_plan.p_json);
    }
  });
  v_threads.emplace_back([&] {  // the learn entry, as an infrared report reads it
    while (!b_stop) {
      std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
      const mio_json* p_entry = p_intf->ir_learn_info.ir_file.p_json;
      // An empty string is fine here. What counts as missing is a null entry, or one whose "data"
      // key is not there yet because it is still being built.
      if (p_entry == nullptr || mio_json_getobjectitemstr(p_entry, "data") == nullptr) ++n_missing;
      ++n_reads;
    }
  });

  // The six rounds cover all four argument pairs of interface_reinit: (F, 1) at i = 0, (1, F) at 1
  // and 5, (F, F) at 2 and 4, (1, 1) at 3. Results of zero or more count as success.
  for (int i = 0; i < 6; ++i) {
    EXPECT_GE(Interface::matrixplan_file_reset_config(i % 2 ? 1 : F), 0);
    EXPECT_GE(Interface::interface_reinit(i % 2 ? 1 : F, i % 3 == 0 ? 1 : F), 0);
  }

  // A rebuild held just before the learn entry is made anew.
  Interface::pf_learn_init_seam = pause_rebuild;
  // Needs a thread of its own: the call blocks in pause_rebuild until this test sets g_release.
  std::thread t_restore([] { Interface::interface_reinit(F, F); });
  {
    std::unique_lock<std::mutex> lk(g_pause_lock);
    ASSERT_TRUE(g_pause_cv.wait_for(lk, 30s, [] { return g_paused; }));
  }
  std::this_thread::sleep_for(300ms);  // the readers run against the held rebuild
  {
    std::lock_guard<std::mutex> lk(g_pause_lock);
    g_release = true;
  }
  g_pause_cv.notify_all();
  t_restore.join();
  // Cleared only after the join, since the restoring thread may read the pointer until then.
  Interface::pf_learn_init_seam = nullptr;

  b_stop = true;
  for (std::thread& t : v_threads) t.join();
  EXPECT_EQ(n_missing.load(), 0);
  // Shows that the readers really ran; otherwise a zero n_missing would prove nothing.
  EXPECT_GT(n_reads.load(), 0);

  std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
  const mio_json* p_entry = p_intf->ir_learn_info.ir_file.p_json;
  ASSERT_NE(p_entry, nullptr);
  // The comparison also fails on a null pointer, so each key must be present as well as empty.
  for (const char* p_key : {"devtype", "devmanufacturer", "devmodel", "keynum", "keyname", "data"})
    EXPECT_STREQ(mio_json_getobjectitemstr(p_entry, p_key), "") << p_key;
}

// The learn entry is emptied in place by the reset, not freed.
TEST_F(RestoreOverSim, ResetClearsTheLearnEntryInPlace) {
  Interface* p_intf = Interface::get_instance();
  const mio_json* p_before = nullptr;
  {
    std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
    mio_json* p_entry = p_intf->ir_learn_info.ir_file.p_json;
    ASSERT_NE(p_entry, nullptr);
    // Puts a value in first, so that an empty "keyname" after the reset can only come from the
    // clearing.
    Interface::port_obj_set(p_entry, "keyname", mio_json_createstring("power"));
    p_before = p_entry;
  }
  // The block above has ended, so the lock is free should the reset need it.
  Interface::interface_reset_config(F, F);
  std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
  EXPECT_EQ(p_intf->ir_learn_info.ir_file.p_json, p_before);
  EXPECT_STREQ(mio_json_getobjectitemstr(p_before, "keyname"), "");
  EXPECT_TRUE(p_intf->interface_info.empty());
  EXPECT_TRUE(p_intf->ir_file_info.empty());
  EXPECT_TRUE(p_intf->matrix_info.empty());
}

// Learn requests, infrared reports and repeats from other threads while a
// restore is held before the learn entry is made anew: the rebuilt entry is
// empty and no run waits.
TEST_F(RestoreOverSim, LearningAndRepeatsAcrossARestore) {
  Interface* p_intf = Interface::get_instance();
  std::atomic<bool> b_stop{false};
  std::vector<std::thread> v_threads;
  // 100 * 256 + 2 = 25602, the same port as slot 100, connector 2 in the report below, so
  // requests, reports and repeats all meet on one port.
  const std::string str_port = std::to_string(100 * 256 + 2);
  v_threads.emplace_back([&] {
    int i = 0;
    while (!b_stop) {
      std::string str_reply;
      // The timeout runs through 0, 10 and 20: i++ % 3 is taken first, then multiplied by 10.
      Interface::post_ir_learn(R"({"irId":)" + str_port + R"(,"enable":1,"timeout":)" + std::to_string(i++ % 3 * 10) +
                                   R"(,"liststate":0,"irInfo":{"keyNum":"k","keyName":"n"}})",
                               str_reply);
    }
  });
  v_threads.emplace_back([&] {
    ApiIrDataPb st_msg;
    st_msg.mutable_interface()->set_slot(100);
    st_msg.mutable_interface()->set_connector(2);
    // The length is given because the last byte is zero and would otherwise end the string early.
    // The repeats' "hAPCAQ==" decodes to the first four of these bytes, 84 03 c2 01.
    st_msg.set_data(std::string("\x84\x03\xc2\x01\x38\x00", 6));
    const std::string str_bytes = st_msg.SerializeAsString();
    std::vector<int8_t> v_bytes(str_bytes.begin(), str_bytes.end());
    while (!b_stop) {
      Interface::ir_data_received(v_bytes.data(), static_cast<uint32_t>(v_bytes.size()));
      std::this_thread::sleep_for(2ms);
    }
  });
  v_threads.emplace_back([&] {
    int i = 0;
    while (!b_stop) {
      std::string str_reply;
      Interface::put_ir_ctrl_obj(R"([{"irId":)" + str_port + R"(,"irFileIdObj":{},"data":"hAPCAQ==","mode":)" +
                                     std::to_string(i++ % 3) + "}]",
                                 str_reply);
    }
  });

  Interface::pf_learn_init_seam = pause_rebuild;
  std::thread t_restore([] { Interface::interface_reinit(F, F); });
  {
    std::unique_lock<std::mutex> lk(g_pause_lock);
    ASSERT_TRUE(g_pause_cv.wait_for(lk, 30s, [] { return g_paused; }));
  }
  std::this_thread::sleep_for(300ms);
  // Unlike in the first test, the workers end while the rebuild is still held. Nothing can then
  // write a learned key into the new entry, so the check for empty values is reliable. The joins
  // would hang if a handler had to wait for the held rebuild.
  b_stop = true;
  for (std::thread& t : v_threads) t.join();
  {
    std::lock_guard<std::mutex> lk(g_pause_lock);
    g_release = true;
  }
  g_pause_cv.notify_all();
  t_restore.join();
  Interface::pf_learn_init_seam = nullptr;
  std::string str_reply;
  Interface::put_ir_ctrl_obj(R"([{"irId":)" + str_port + R"(,"irFileIdObj":{},"data":"","mode":2}])", str_reply);

  std::lock_guard<std::mutex> lk(p_intf->interface_operation_lock);
  EXPECT_NE(p_intf->ir_learn_info.e_state, CH_BUSY_STATE);
  const mio_json* p_entry = p_intf->ir_learn_info.ir_file.p_json;
  ASSERT_NE(p_entry, nullptr);
  for (const char* p_key : {"devtype", "devmanufacturer", "devmodel", "keynum", "keyname", "data"})
    EXPECT_STREQ(mio_json_getobjectitemstr(p_entry, p_key), "") << p_key;
}

// Plan executions from two handler threads, a rule thread running a plan
// through plan_op, route edits and the restore's plan reset, all at once,
// while the simulator answers every route request late: no deadlock, no
// freed plan or route met, and the lists stay whole.
TEST_F(RestoreOverSim, PlanExecutionsBesideRulesEditsAndResets) {
  Interface* p_intf = Interface::get_instance();
  // The delay stretches the time between a route request and its reply, giving resets and edits
  // room to fall into the middle of a plan execution.
  sim.must("{\"cmd\":\"set_reply\",\"code\":" + std::to_string(SOCKET_MATRIX_INFO) + ",\"delay_ms\":20}");
  const std::string str_routes =
      R"([{"matrixId":1,"matrixIdInfo":{"inId":257,"inType":0,"outId":260,"outType":0},"auxInfo":[]}])";
  // The two plans carry no planId, so their numbers are left to the call. It is used again after
  // each reset, so that the executions keep finding plans.
  auto add_plans = [&] {
    std::string str_reply;
    return Interface::post_matrix_plan_add(R"([{"name":"a","planIdInfo":)" + str_routes + R"(},{"name":"b","planIdInfo":)" +
                                               str_routes + "}]",
                                           str_reply);
  };
  {
    std::string str_reply;
    // Plan 7 is stored without routes. It gets one here, so that running it by request or by
    // trigger has something to apply.
    ASSERT_EQ(Interface::post_matrix_plan_editor(R"([{"planId":7,"state":0,"planIdInfo":)" + str_routes + "}]",
                                                 str_reply),
              0);
  }
  ASSERT_EQ(add_plans(), 0);
  std::atomic<bool> b_stop{false};
  std::atomic<int> n_bad{0};
  std::atomic<int> n_runs{0};
  std::vector<std::thread> v_threads;
  for (int t = 0; t < 2; ++t) {
    v_threads.emplace_back([&, t] {  // executions by the HTTP handler
      for (int i = 0; !b_stop; ++i) {
        std::string str_reply;
        // Ids run from 7 to 10. At the same i the threads are one apart: at i = 3 the first asks
        // for plan 10, the second for 7 + 4 % 4 = 7.
        const int n = Interface::post_matrix_plan_excu("{\"planId\":" + std::to_string(7 + (i + t) % 4) + "}", str_reply);
        // A reset may have just removed the plan, so -3 is accepted beside 0. Other codes are
        // counted and checked after the join.
        if (n != 0 && n != -3) ++n_bad;
        ++n_runs;
        // The lock is not fair: leave the others a turn.
        std::this_thread::sleep_for(2ms);
      }
    });
  }
  v_threads.emplace_back([&] {  // a rule's event of mode 1, and plan_op itself
    while (!b_stop) {
      run_trigger_1();
      const int n = Interface::plan_op(9);
      if (n != 0 && n != -3) ++n_bad;
      std::this_thread::sleep_for(2ms);
    }
  });
  v_threads.emplace_back([&] {  // route edits
    while (!b_stop) {
      std::string str_reply;
      Interface::post_matrix_editor(str_routes, str_reply);
      std::this_thread::sleep_for(2ms);
    }
  });
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(30ms);
    EXPECT_GE(Interface::matrixplan_file_reset_config(i % 2 ? 1 : F), 0);
    EXPECT_EQ(add_plans(), 0);
    // Rounds 0, 3 and 6 also reload the plan list, on top of the reset and refill that each round
    // does.
    if (i % 3 == 0) {
      EXPECT_GE(Interface::reinit_matrixplan_file_interface(), 0);
    }
  }
  b_stop = true;
  for (std::thread& t : v_threads) t.join();
  EXPECT_EQ(n_bad.load(), 0);
  EXPECT_GT(n_runs.load(), 0);
  std::lock_guard<std::mutex> lk(p_intf->matrix_route_lock);
  // Stored route, plans and edits all use matrixId 1, so they must replace one another. A second
  // entry would mean that one was added twice.
  ASSERT_EQ(p_intf->matrix_info.size(), 1u);
  for (const matrixplan_info_t& st_plan : p_intf->matrixplan_info) {
    // The id is kept twice, in the list entry and in its JSON. A mismatch would show that an entry
    // was left half updated.
    EXPECT_EQ(mio_json_getobjectitemint(st_plan.p_json, "planId"), static_cast<int>(st_plan.n_matrixplan_id));
    const int n_state = mio_json_getobjectitemint(st_plan.p_json, "state");
    EXPECT_TRUE(n_state == 0 || n_state == 1);
  }
}

}  // namespace
