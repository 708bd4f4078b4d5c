// The order-device engine over the real SDK link: the simulated
// device-control process started with the link up on all five channels, the
// send and match loops running, the test's model row set and its reports
// captured by the test. The link is process-wide, so a test using this
// fixture must run in its own process (ctest runs each test so); a second
// test in one process is skipped.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "order/order.h"
#include "support/sim_process.h"

namespace simtest {

class Engine_over_sim : public ::testing::Test {
 protected:
  // The test's model row (null: none) and where reports go.
  Engine_over_sim(const match_pack_process_t* p_row, order_report_fn_t p_sink) : row_(p_row), sink_(p_sink) {}

  void SetUp() override;
  void TearDown() override;

  // Device requests the simulator has logged, as hex of their data.
  std::vector<std::string> requests(uint32_t code) const;

  Sim sim;

 private:
  const match_pack_process_t* row_;
  order_report_fn_t sink_;
  std::thread send_loop_, match_loop_;
};

// A command's result list as unformatted text ("" for none), freed.
std::string take_result_text(send_pack_data_t* p_pack);
// Hex text of bytes, as the simulator logs them.
std::string hex_of(const std::string& bytes);
// Request data as the engine writes it for a networked and a serial device.
std::string net_request_hex(uint32_t id, const std::string& data);
std::string uart_request_hex(uint32_t slot, uint32_t connector, const std::string& data);

}  // namespace simtest
