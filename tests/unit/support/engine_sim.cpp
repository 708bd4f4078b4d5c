/*
 * Runs the order engine's send and match loops on two threads against a simulated device-control
 * process, and turns logged requests and command results into text that tests can compare. SetUp
 * brings the link up, then configures the engine, and starts the loops last; TearDown stops and
 * joins the loops before it resets the engine and drops the sink and model row they may use.
 */
#include "support/engine_sim.h"

#include <chrono>

#include "device/device.h"
#include "kpx_central_ctrl.pb.h"

namespace simtest {

void Engine_over_sim::SetUp() {
  if (!claim_link()) GTEST_SKIP() << "the link is process-wide: run this test in its own process";
  Device::get_instance()->st_mode_data.n_mode_flag = 0;  // no output hold
  sim.start_with_link();
  // A fatal assertion ends only the function it is in, so a failure during the start is checked
  // again here before the loops are started.
  ASSERT_FALSE(HasFatalFailure());
  // The receive threads pick up their channels within a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));

  order_engine_reset();
  order_engine_set_clock(nullptr);
  order_engine_set_sdk_sender(nullptr);  // the real link
  order_engine_set_report_sink(sink_);
  order_model_table_set_test_row(row_);
  send_loop_ = std::thread(send_pack_manager_process);
  match_loop_ = std::thread(pack_match_manager_process);
}

void Engine_over_sim::TearDown() {
  order_engine_loops_stop();
  // TearDown also runs after a skipped or failed SetUp, when no thread was started, and joining
  // such a thread would throw.
  if (send_loop_.joinable()) send_loop_.join();
  if (match_loop_.joinable()) match_loop_.join();
  order_engine_reset();
  order_engine_set_report_sink(nullptr);
  order_model_table_set_test_row(nullptr);
  sim.remove_root();
}

std::vector<std::string> Engine_over_sim::requests(uint32_t code) const {
  std::vector<std::string> out;
  json_t log = sim.entries(code);
  cJSON* it;
  cJSON_ArrayForEach(it, log.get("entries")) out.push_back(str(it, "data"));
  return out;
}

std::string take_result_text(send_pack_data_t* p_pack) {
  std::string out;
  if (!p_pack->p_result_data) return out;
  char* t = cJSON_PrintUnformatted(p_pack->p_result_data);
  if (t) out = t;
  cJSON_free(t);
  cJSON_Delete(p_pack->p_result_data);
  // Clearing the pointer makes a second call return "" instead of freeing the tree twice.
  p_pack->p_result_data = nullptr;
  return out;
}

std::string hex_of(const std::string& bytes) { return hex(std::vector<uint8_t>(bytes.begin(), bytes.end())); }

std::string net_request_hex(uint32_t id, const std::string& data) {
  ApiDeviceCtrlPb m;
  m.set_deviceid(id);
  m.set_data(data);
  return hex_of(m.SerializeAsString());
}

std::string uart_request_hex(uint32_t slot, uint32_t connector, const std::string& data) {
  ApiUartDataPb m;
  m.mutable_interface()->set_slot(slot);
  m.mutable_interface()->set_connector(connector);
  m.set_data(data);
  return hex_of(m.SerializeAsString());
}

}  // namespace simtest
