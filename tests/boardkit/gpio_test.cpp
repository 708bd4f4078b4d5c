// GPIO: configuration record, levels, and the listener's start and end.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "board_test.h"
#include "fake_nodes.h"
#include "hal_gpio.h"
#include "hal_log.h"
#include "log_sink.h"

using bkfake::Bytes;
using bkfake::Fakes;
using bkfake::Kind;
using bkfake::Log_recorder;

namespace {

const char* const kNode = "/dev/drvgpio";

class Gpio : public bkfake::Board_test {
 protected:
  void SetUp() override {
    bkfake::Board_test::SetUp();
    Fakes::get().add(kNode, Kind::drvgpio);
  }
};

Bytes edge(int32_t gpio, int32_t level) {
  Bytes rec(80, 0xAA);
  memcpy(rec.data(), &gpio, 4);
  memcpy(rec.data() + 4, &level, 4);
  return rec;
}

TEST_F(Gpio, ConfigurationRecordForEachCase) {
  const std::string n30(30, 'n');
  const std::string n31(31, 'n');
  const struct {
    int32_t gpio, dir, trigger;
    const char* name;
    int32_t intr_en;
    std::string sent_name;
    bool warned;
  } cases[] = {
      {10, 0, 1, "key", 1, "key", false},
      {11, 0, 2, "key", 1, "key", false},
      {12, 0, 3, "key", 1, "key", false},
      {13, 0, 0, "key", 0, "key", false},
      {14, 0, 4, "key", 0, "key", false},
      {15, 1, 3, "led", 0, "led", false},
      {16, 1, 1, n30.c_str(), 0, n30, false},
      {17, 0, 3, n31.c_str(), 1, "hal-gpio-17", true},
      {18, 1, 0, nullptr, 0, "hal-gpio-18", false},
  };
  for (const auto& c : cases) {
    Log_recorder::get().clear();
    gpio_cfg cfg{c.gpio, c.name, c.dir, c.trigger, 77 /* not read */, 1};
    EXPECT_EQ(hal_gpio_config(&cfg), 0) << c.gpio;
    EXPECT_EQ(Log_recorder::get().has(LOG_LVL_WARN, "gpio name id too long, use default name!!\n"),
              c.warned)
        << c.gpio;
  }
  auto n = Fakes::get().node(kNode);
  ASSERT_EQ(n.ioctls.size(), sizeof cases / sizeof cases[0]);
  for (size_t i = 0; i < n.ioctls.size(); i++) {
    const auto& c = cases[i];
    gpio_drv_cfg want;
    memset(&want, 0, sizeof want);
    want.gpio = c.gpio;
    strcpy(want.name, c.sent_name.c_str());
    want.dir = c.dir;
    want.trigger = c.trigger;
    want.intr_en = c.intr_en;
    want.value = 1;
    EXPECT_EQ(n.ioctls[i].request, 0x40086721UL);
    EXPECT_EQ(n.ioctls[i].arg, bkfake::bytes_of(&want, sizeof want)) << c.gpio;
  }
  EXPECT_EQ(n.opens, n.closes);
}

TEST_F(Gpio, LevelsAndDeconfig) {
  gpio_cfg cfg{20, "out", 1, 0, 0, 0};
  ASSERT_EQ(hal_gpio_config(&cfg), 0);
  EXPECT_EQ(hal_gpio_set_value(20, 1), 0);
  EXPECT_EQ(hal_gpio_get_value(20), 1);
  EXPECT_EQ(hal_gpio_deconfig(20), 0);
  EXPECT_EQ(hal_gpio_deconfig(20), 0);  // whether or not configured
  // The driver refuses a pin that is not configured.
  EXPECT_EQ(hal_gpio_get_value(20), 2);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "CMD_GPIO_GETVAL ioctl error\n"));
  EXPECT_EQ(hal_gpio_set_value(20, 1), -1);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "CMD_GPIO_SETVAL ioctl error\n"));
  auto n = Fakes::get().node(kNode);
  ASSERT_EQ(n.ioctls.size(), 7u);
  EXPECT_EQ(n.ioctls[1].request, 0x40086722UL);
  EXPECT_EQ(n.ioctls[2].request, 0xC0086723UL);
  EXPECT_EQ(n.ioctls[3].request, 0x40086724UL);
  int32_t deconf[2] = {20, 0};
  EXPECT_EQ(n.ioctls[3].arg, bkfake::bytes_of(deconf, 8));

  Fakes::get().remove(kNode);
  EXPECT_EQ(hal_gpio_config(&cfg), -1);
  EXPECT_EQ(hal_gpio_set_value(20, 1), -1);
  EXPECT_EQ(hal_gpio_get_value(20), -1);
  EXPECT_EQ(hal_gpio_deconfig(20), -1);
  for (const char* t : {"hal_gpio_config open drvgpio error\n", "hal_gpio_set_value open drvgpio error\n",
                        "hal_gpio_get_value open drvgpio error\n", "hal_gpio_deconfig open drvgpio error\n"})
    EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, t)) << t;
}

std::atomic<int> g_calls{0};
std::atomic<int32_t> g_gpio{0}, g_value{0};
std::atomic<bool> g_name_null{false};
bkfake::Signal g_signal;

void on_edge(gpio_event* ev) {
  g_gpio = ev->gpio;
  g_value = ev->value;
  g_name_null = ev->name == nullptr;
  g_calls++;
  g_signal.notify();
}

TEST_F(Gpio, EdgesReachTheCallbackAndASecondInitIsRefused) {
  ASSERT_EQ(hal_gpio_init(on_edge), 0);
  EXPECT_EQ(hal_gpio_info.inited, 1);
  EXPECT_EQ(hal_gpio_init(on_edge), -2);
  EXPECT_TRUE(Log_recorder::get().has(
      LOG_LVL_ERROR, "hal_gpio already inited, please call hal_gpio_deinit, then init\n"));
  EXPECT_EQ(Fakes::get().node(kNode).opens, 1);
  ASSERT_TRUE(Fakes::get().push(kNode, edge(33, 1)));
  ASSERT_TRUE(g_signal.wait([] { return g_calls >= 1; }));
  EXPECT_EQ(g_gpio, 33);
  EXPECT_EQ(g_value, 1);
  EXPECT_TRUE(g_name_null);
  hal_gpio_deinit();
  EXPECT_EQ(hal_gpio_info.inited, 0);
  EXPECT_EQ(hal_gpio_info.fd, -1);
  EXPECT_EQ(Fakes::get().node(kNode).closes, 1);
  // Idle again: init works.
  EXPECT_EQ(hal_gpio_init(on_edge), 0);
  hal_gpio_deinit();
}

TEST_F(Gpio, MissingNodeLeavesTheServiceIdle) {
  Fakes::get().remove(kNode);
  EXPECT_EQ(hal_gpio_init(on_edge), -1);
  EXPECT_EQ(hal_gpio_info.inited, 0);
  EXPECT_EQ(hal_gpio_info.fd, -1);
  EXPECT_TRUE(Log_recorder::get().has(LOG_LVL_ERROR, "open drvgpio error\n"));
}

// The callback of the first edge holds the listener while a second edge is
// queued and deinit is asked for: deinit waits for the callback, and the
// pending edge is never delivered.
std::atomic<bool> g_release{false};
std::atomic<bool> g_deinit_returned{false};
std::atomic<bool> g_late_call{false};
std::atomic<int> g_held_calls{0};

void holding_edge(gpio_event* ev) {
  if (g_deinit_returned) g_late_call = true;
  g_held_calls++;
  g_signal.notify();
  while (!g_release) usleep(1000);
}

TEST_F(Gpio, AfterDeinitNoCallbackRunsThoughAnEdgeIsPending) {
  int baseline = bkfake::thread_count();
  ASSERT_EQ(hal_gpio_init(holding_edge), 0);
  ASSERT_TRUE(Fakes::get().push(kNode, edge(1, 1)));
  ASSERT_TRUE(g_signal.wait([] { return g_held_calls >= 1; }));
  ASSERT_TRUE(Fakes::get().push(kNode, edge(2, 0)));
  std::thread stopper([] {
    hal_gpio_deinit();
    g_deinit_returned = true;
  });
  ASSERT_TRUE(g_signal.wait([] { return Log_recorder::get().count("hal_gpio_deinit\n") == 1; }));
  usleep(50000);  // let the cancel request land before the callback returns
  EXPECT_FALSE(g_deinit_returned);  // waiting for the callback
  g_release = true;
  stopper.join();
  EXPECT_EQ(g_held_calls, 1);
  EXPECT_FALSE(g_late_call);
  EXPECT_EQ(bkfake::thread_count_becomes(baseline), baseline);
  EXPECT_EQ(Fakes::get().node(kNode).closes, 1);
}

}  // namespace
