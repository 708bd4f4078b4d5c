// LED display controller commands that no shipped command table lists, sent
// through the engine and the real SDK link to the simulator's controller
// model: a test model row whose table lists them, bound like a networked
// controller.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>

#include "order/controller_device.h"
#include "order/driver_frame.h"
#include "order/order.h"
#include "order/register_frame.h"
#include "support/engine_sim.h"
#include "support/order_test_support.h"
#include "unix/unix_socket.h"

namespace {

constexpr uint32_t LED_TEST_MODEL = 0x7E5A;
constexpr int32_t LED_ID = 31;
const char* const kAddress = R"("address":{"ip":"10.0.0.7","port":5000})";

// Every pair of these commands, under test (type, id)s.
const match_command_t kLedTestTable[] = {
    {0, 0, controller_pack_mode_switch_func_default, controller_unpack_mode_switch_func_default},
    {0, 1, controller_pack_set_factory_reset_func_default, controller_unpack_set_factory_reset_func_default},
    {0, 2, controller_pack_set_audio_func_default, controller_unpack_set_audio_func_default},
    {0, 3, controller_pack_save_scene_func_default, controller_unpack_save_scene_func_default},
    {0, 4, controller_pack_delete_scene_func_default, controller_unpack_delete_scene_func_default},
    {1, 0, controller_pack_set_resolution_func_default, controller_unpack_set_resolution_func_default},
    {1, 1, controller_pack_get_resolution_func_default, controller_unpack_get_resolution_func_default},
    {1, 2, controller_pack_set_window_arguments_func_default, controller_unpack_set_window_arguments_func_default},
    {2, 0, controller_pack_set_contrast_ctl_func_function_1, controller_unpack_set_contrast_ctl_func_function_1},
    {2, 1, controller_pack_udisk_ctl_func_function_1, controller_unpack_udisk_ctl_func_function_1},
    {2, 2, controller_pack_save_parameter_func_function_1, controller_unpack_save_parameter_func_function_1},
    {2, 3, controller_pack_color_temperature_ctl_func_function_1, controller_unpack_color_temperature_ctl_func_function_1},
    {2, 4, controller_pack_get_color_temperature_func_function_1, controller_unpack_get_color_temperature_func_function_1},
    {2, 5, controller_pack_get_screen_resolution_func_function_1, controller_unpack_get_screen_resolution_func_function_1},
    {3, 0, controller_pack_get_source_state_func_function_1, controller_unpack_get_source_state_func_function_1},
    {3, 1, controller_pack_screen_cut_func_function_1, controller_unpack_screen_cut_func_function_1},
    {3, 2, controller_pack_screen_scaling_func_function_1, controller_unpack_screen_scaling_func_function_1},
    {3, 3, controller_pack_save_template_func_function_1, controller_unpack_save_template_func_function_1},
    {3, 4, controller_pack_delete_template_func_function_1, controller_unpack_delete_template_func_function_1},
};

// The controllers' departures from the frame: [] reaches the builders,
// replies under 20 bytes reach no parser, 50 ms after each offered reply.
constexpr driver_frame_t led_test_frame() {
  driver_frame_t f = driver_frame("LED controller test model", kLedTestTable);
  f.b_empty_array_check = false;
  f.n_unpack_pause_ms = 50;
  f.n_min_reply_len = REGISTER_FRAME_MIN_LEN;
  return f;
}
constexpr driver_frame_t kLedTestFrame = led_test_frame();

int32_t led_send(send_pack_data_t* p, cJSON* params, uint32_t n_index) {
  return driver_frame_send_wait(kLedTestFrame, p, params, n_index);
}
int32_t led_get(send_pack_data_t* p, cJSON* params) { return driver_frame_get(kLedTestFrame, p, params); }
int32_t led_unpack(send_pack_iter_t s, recv_pack_iter_t r) { return driver_frame_unpack(kLedTestFrame, s, r); }

const match_pack_process_t g_led_row = {LED_TEST_MODEL, led_send, led_get, nullptr, led_unpack, nullptr, nullptr};

void drop_report(const std::string&, uint32_t) {}

struct result_t {
  int32_t n_ret;
  std::string list;  // the result list as text
};

class LedOverSim : public simtest::Engine_over_sim {
 protected:
  LedOverSim() : Engine_over_sim(&g_led_row, drop_report) {}

  void SetUp() override {
    Engine_over_sim::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The connect tells the simulator the controller's engine id.
    device_bind_data_t d = ordertest::device("led", LED_ID, LED_TEST_MODEL);
    d.str_ip_info = "10.0.0.7";
    d.str_port_info = "5000";
    ASSERT_EQ(device_bind_list_insert(d), 0);
    ASSERT_EQ(order_device_connect(d, true), 0);
    // Source 1 at 1920 x 1080, 60 Hz (record 1 of the resolution list);
    // colour temperature 200, 150, 100; screen 1920 x 1080; source state 2.
    controller(R"("model":"led_controller","state":{"registers":{"0x13010022":"0001800738043C00",)"
               R"("0x02000002":"C89664","0x02000024":"80073804","0x022000EC":"02"}})");
  }

  void controller(const std::string& members) { sim.must(std::string(R"({"cmd":"device",)") + kAddress + "," + members + "}"); }

  // How many requests the controller has taken (each one answered).
  int answered() {
    simtest::json_t st = sim.ctl(std::string(R"({"cmd":"device",)") + kAddress + "}");
    return simtest::num(st.p, "requests");
  }

  result_t command(uint32_t type, uint32_t id, const char* params, uint32_t timeout_ms = 3000) {
    send_pack_data_t p = ordertest::command("led", id, true, timeout_ms);
    p.n_cmd_type = type;
    cJSON* a = cJSON_Parse(params);
    result_t r{order_send_data(&p, a), ""};
    cJSON_Delete(a);
    r.list = simtest::take_result_text(&p);
    return r;
  }
};

TEST_F(LedOverSim, ReadsAnswerTheirLists) {
  struct row_t {
    const char* what;
    uint32_t type, id;
    const char* params;
    const char* list;
  } rows[] = {
      {"get resolution of source 1", 1, 1, R"([{"val":1}])",
       R"([{"valType":5,"val":1,"valDesc":"CardNo"},{"valType":5,"val":1,"valDesc":"state"},)"
       R"({"valType":5,"val":1920,"valDesc":"Width"},{"valType":5,"val":1080,"valDesc":"Height"},)"
       R"({"valType":5,"val":60,"valDesc":"Frame"}])"},
      {"colour temperature", 2, 4, "[]",
       R"([{"id":0,"valType":0,"val":200,"valDesc":"rgb_r"},{"id":1,"valType":0,"val":150,"valDesc":"rgb_g"},)"
       R"({"id":2,"valType":0,"val":100,"valDesc":"rgb_b"}])"},
      {"screen resolution", 2, 5, "[]",
       R"([{"id":0,"valType":2,"val":1920,"valDesc":"Width"},{"id":1,"valType":2,"val":1080,"valDesc":"Height"}])"},
      {"source state", 3, 0, "[]", R"([{"id":0,"valType":0,"val":2,"valDesc":"sourceState"}])"},
  };
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.what);
    result_t got = command(r.type, r.id, r.params);
    EXPECT_EQ(got.n_ret, 0);
    EXPECT_EQ(got.list, r.list);
  }
  EXPECT_EQ(answered(), 4);
}

TEST_F(LedOverSim, RepliesTheParsersRefuseEndInTimeouts) {
  // The model answers the list, but its parser has no index to read.
  EXPECT_EQ(command(1, 1, "[]", 1000).n_ret, ORDER_ERR_TIMEOUT);
  EXPECT_EQ(answered(), 1);
  // A write acknowledged as written succeeds; with a trailing byte it times out.
  EXPECT_EQ(command(2, 0, R"([{"val":50}])").n_ret, 0);
  controller(R"("state":{"extra_byte":true})");
  EXPECT_EQ(command(2, 0, R"([{"val":50}])", 1000).n_ret, ORDER_ERR_TIMEOUT);
  EXPECT_EQ(answered(), 3);
  EXPECT_EQ(requests(SOCKET_NET_DEVICE_CTRL).size(), 3u);
}

}  // namespace
