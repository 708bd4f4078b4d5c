// Clock chips: IDT6965 and CDCM6208 drivers through host hooks that map the
// device index to its bus, and the clock slots.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstring>

#include "board_test.h"
#include "hal_clock.h"
#include "hal_util.h"

using bkfake::Event;
using bkfake::Fakes;
using bkfake::Kind;

namespace {

std::vector<std::string> g_printed;

int host_print(const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  g_printed.push_back(buf);
  return 0;
}
int host_delay(uint32_t ms) {
  systick_delayms(static_cast<int>(ms));
  return 0;
}
// The host's hooks: the device index picks the bus; I2C hooks report
// success with non-zero.
int idt_write(uint32_t dev, uint16_t addr, const uint8_t* reg, uint8_t rl, const uint8_t* d, uint8_t dl) {
  return i2c_writenumbytes(idt6965_bus_id[dev], static_cast<uint8_t>(addr), reg, rl, d, dl) == 0;
}
int idt_read(uint32_t dev, uint16_t addr, const uint8_t* reg, uint8_t rl, uint8_t* d, uint8_t dl) {
  return i2c_readnumbytes(idt6965_bus_id[dev], static_cast<uint8_t>(addr), reg, rl, d, dl) == 0;
}
int idt_power(uint32_t dev, uint32_t on) { return 0; }
int cdcm_write(uint32_t dev, uint16_t addr, const uint8_t* reg, uint8_t rl, const uint8_t* d, uint8_t dl) {
  return i2c_writenumbytes(cdcm6208_bus_id[dev], static_cast<uint8_t>(addr), reg, rl, d, dl) == 0;
}
int cdcm_read(uint32_t dev, uint16_t addr, const uint8_t* reg, uint8_t rl, uint8_t* d, uint8_t dl) {
  return i2c_readnumbytes(cdcm6208_bus_id[dev], static_cast<uint8_t>(addr), reg, rl, d, dl) == 0;
}
// Drives both the power-down and the reset line of the device.
int cdcm_power(uint32_t dev, uint32_t level) {
  util_gpio_set(cdcm6208_gpio_PDN[dev], static_cast<int>(level));
  util_gpio_set(cdcm6208_gpio_reset[dev], static_cast<int>(level));
  return 0;
}

class Clock : public bkfake::Board_test {
 protected:
  void SetUp() override {
    Board_test::SetUp();
    g_printed.clear();
    idt6965_user_cfg = {host_print, host_delay, idt_power, idt_write, idt_read};
    cdcm6208_user_cfg = {host_print, host_delay, cdcm_power, cdcm_write, cdcm_read};
    for (int bus : {54, 51, 52, 50, 53}) Fakes::get().add("/dev/i2c-" + std::to_string(bus), Kind::i2c);
    for (int bus : {54, 51, 52}) Fakes::get().i2c_device(bus, 0x6A);
    for (int bus : {50, 53}) {
      auto& d = Fakes::get().i2c_device(bus, 0x54);
      d.addr_len = 2;
      d.words = true;
    }
    Fakes::get().add("/sys/class/gpio/export", Kind::gpio_export);
    for (int p : {471, 472, 473, 474})
      Fakes::get().add("/sys/class/gpio/gpio" + std::to_string(p) + "/value", Kind::gpio_value);
    // Every test starts from the VCO of mode 0.
    ASSERT_EQ(idt6965_pll_config(0, 0), 1);
    Fakes::get().clear_transcript();
  }
  // Register writes of the IDT on bus: {register, bytes...}.
  std::vector<bkfake::Bytes> idt_writes(int bus) {
    std::vector<bkfake::Bytes> out;
    for (const Event& e : Fakes::get().transcript())
      if (e.type == 'W' && e.bus == bus) out.push_back(e.out);
    return out;
  }
  // CDCM register writes: (register, value).
  std::vector<std::pair<int, int>> cdcm_writes(int bus) {
    std::vector<std::pair<int, int>> out;
    for (const Event& e : Fakes::get().transcript())
      if (e.type == 'W' && e.bus == bus && e.out.size() == 4)
        out.emplace_back(e.out[0] << 8 | e.out[1], e.out[2] << 8 | e.out[3]);
    return out;
  }
  bkfake::Bytes divider(uint32_t n, uint32_t frac) {
    bkfake::Bytes b(14, 0);
    b[0] = static_cast<uint8_t>(frac >> 22 & 3);
    b[1] = static_cast<uint8_t>(frac >> 14);
    b[2] = static_cast<uint8_t>(frac >> 6);
    b[3] = static_cast<uint8_t>((frac & 0x3F) << 2);
    b[11] = static_cast<uint8_t>(n >> 4);
    b[12] = static_cast<uint8_t>((n & 0xF) << 4);
    return b;
  }
};

bkfake::Bytes with_reg(uint8_t reg, bkfake::Bytes b) {
  b.insert(b.begin(), reg);
  return b;
}

TEST_F(Clock, IdtDividersAtTheStartVco) {
  struct Case {
    uint32_t output, freq, n, frac;
  } cases[] = {
      {1, 25000000, 50, 0},
      {2, 35000000, 35, static_cast<uint32_t>((25ull << 24) / 35)},
      {3, 45000000, 27, static_cast<uint32_t>((35ull << 24) / 45)},
      {4, 0, 0, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.freq);
    Fakes::get().clear_transcript();
    EXPECT_EQ(idt6965_out_freq_config(0, c.output, c.freq), 1);
    EXPECT_EQ(idt_writes(54), (std::vector<bkfake::Bytes>{with_reg(static_cast<uint8_t>(0x12 + 0x10 * c.output),
                                                                    divider(c.n, c.frac))}));
  }
  Fakes::get().clear_transcript();
  EXPECT_EQ(idt6965_out_freq_config(0, 5, 25000000), 0);
  EXPECT_EQ(idt6965_out_freq_config(0, 0, 25000000), 0);
  // A divider above 4095 does not fit.
  EXPECT_EQ(idt6965_out_freq_config(0, 1, 100000), 0);
  EXPECT_TRUE(idt_writes(54).empty());
}

TEST_F(Clock, IdtFineStepWrapsBothWays) {
  struct Case {
    uint32_t n, frac, direction, want_n, want_frac;
  } cases[] = {
      {50, 0, 0, 49, 0xFFFFFF},
      {49, 0xFFFFFF, 1, 50, 0},
      {50, 10, 1, 50, 11},
      {50, 10, 0, 50, 9},
      {50, 10, 7, 50, 10},
  };
  for (auto& c : cases) {
    Fakes::get().with_i2c(51, 0x6A, [&](bkfake::I2c_device& d) {
      auto b = divider(c.n, c.frac);
      for (int i = 0; i < 14; i++) d.set(0x32 + i, b[i]);
    });
    Fakes::get().clear_transcript();
    EXPECT_EQ(idt6965_change_out_freq(1, 2, c.direction), 1);
    EXPECT_EQ(idt_writes(51), (std::vector<bkfake::Bytes>{with_reg(0x32, divider(c.want_n, c.want_frac))}));
  }
  EXPECT_EQ(idt6965_change_out_freq(1, 5, 1), 0);
}

TEST_F(Clock, IdtPortControlAndModes) {
  Fakes::get().with_i2c(54, 0x6A, [](bkfake::I2c_device& d) {
    d.set(0x68, 0x00);
    d.set(0x69, 0x01);
  });
  EXPECT_EQ(idt6965_port_ctrl(0, 2, 1), 1);
  EXPECT_EQ(idt_writes(54), (std::vector<bkfake::Bytes>{{0x68, 0x20}, {0x69, 0x21}, {0x63, 0x01}}));
  Fakes::get().clear_transcript();
  EXPECT_EQ(idt6965_port_ctrl(0, 2, 0), 1);
  EXPECT_EQ(idt_writes(54), (std::vector<bkfake::Bytes>{{0x68, 0x00}, {0x69, 0x01}, {0x63, 0x00}}));
  Fakes::get().clear_transcript();
  EXPECT_EQ(idt6965_port_ctrl(0, 0, 1), 1);
  EXPECT_EQ(idt_writes(54), (std::vector<bkfake::Bytes>{{0x68, 0x80}, {0x69, 0x81}, {0x69, 0x81}}));
  EXPECT_EQ(idt6965_port_ctrl(0, 5, 1), 0);
  Fakes::get().clear_transcript();
  EXPECT_EQ(idt6965_set_out_mode(0, 3, 3), 1);
  EXPECT_EQ(idt_writes(54), (std::vector<bkfake::Bytes>{{0x64, 0x7B}}));
  EXPECT_EQ(idt6965_set_out_mode(0, 0, 3), 0);
}

TEST_F(Clock, IdtPllModesSetBytesAndVco) {
  const uint8_t b7[] = {0x06, 0x06, 0x06, 0x07, 0x07}, b8[] = {0x40, 0x80, 0xC0, 0x00, 0x40};
  for (uint32_t mode = 0; mode < 5; mode++) {
    SCOPED_TRACE(mode);
    Fakes::get().clear_transcript();
    EXPECT_EQ(idt6965_pll_config(2, mode), 1);
    bkfake::Bytes block = {0x60, 0xCC, 0x01, 0x02, 0x00, 0x00, 0x8C, b7[mode], b8[mode], 0x00, 0x00, 0x00};
    EXPECT_EQ(idt_writes(52), (std::vector<bkfake::Bytes>{{0x1C, 0x05}, with_reg(0x10, block), {0x69, 0xFC},
                                                          {0x1C, 0x1F}, {0x1C, 0x9F}}));
    Fakes::get().clear_transcript();
    ASSERT_EQ(idt6965_out_freq_config(2, 1, 25000000), 1);
    EXPECT_EQ(idt_writes(52).at(0), with_reg(0x22, divider(50 + 2 * mode, 0)));
  }
  EXPECT_EQ(idt6965_pll_config(0, 5), 0);
  // Variant 0 block.
  Fakes::get().clear_transcript();
  EXPECT_EQ(idt6965_pll_config(0, 0), 1);
  EXPECT_EQ(idt_writes(54).at(1), with_reg(0x10, {0xA0, 0xCC, 0x01, 0x00, 0x00, 0x00, 0x8C, 0x06, 0x40, 0, 0, 0}));
  // A chip that reads back something else fails the check.
  Fakes::get().with_i2c(54, 0x6A, [](bkfake::I2c_device& d) { d.script[0x15] = {0x99}; });
  EXPECT_EQ(idt6965_pll_config(0, 0), 0);
}

TEST_F(Clock, IdtInitSequence) {
  EXPECT_EQ(idt6965_init(1), 1);
  auto w = idt_writes(51);
  // Outputs off (4 x 3 writes), PLL (5), 4 x 81, 4 modes, 4 dividers, outputs on (4 x 3).
  ASSERT_EQ(w.size(), 12u + 5 + 4 + 4 + 4 + 12);
  EXPECT_EQ(w[17], (bkfake::Bytes{0x21, 0x81}));
  EXPECT_EQ(w[24], (bkfake::Bytes{0x66, 0x7B}));
  EXPECT_EQ(w[25], with_reg(0x22, divider(35, static_cast<uint32_t>((25ull << 24) / 35))));
  EXPECT_EQ(w.back(), (bkfake::Bytes{0x67, 0x01}));
}

TEST_F(Clock, IdtDeviceAboveTwoTouchesNothing) {
  EXPECT_EQ(idt6965_init(3), 0);
  EXPECT_EQ(idt6965_pll_config(3, 0), 0);
  EXPECT_EQ(idt6965_out_freq_config(3, 1, 25000000), 0);
  EXPECT_EQ(idt6965_change_out_freq(3, 1, 1), 0);
  EXPECT_EQ(idt6965_set_out_mode(3, 1, 3), 0);
  EXPECT_EQ(idt6965_port_ctrl(3, 1, 1), 0);
  EXPECT_EQ(idt6965_port_ctrl(200, 1, 1), 0);
  EXPECT_TRUE(Fakes::get().transcript().empty());
}

TEST_F(Clock, IdtWithoutHooksDoesNoIo) {
  idt6965_user_cfg = {};
  EXPECT_EQ(idt6965_pll_config(0, 0), 0);
  EXPECT_EQ(idt6965_out_freq_config(0, 1, 25000000), 1);
  EXPECT_TRUE(Fakes::get().transcript().empty());
}

TEST_F(Clock, CdcmFractionalDividers) {
  static const uint16_t image[21] = {};
  EXPECT_EQ(cdcm_6208_out_freq_config(0, 4, image, 25000000.0), 0);
  EXPECT_EQ(cdcm_writes(50), (std::vector<std::pair<int, int>>{{9, 0x0443}, {10, 0x0045}, {11, 0x5555}, {9, 0x0643}}));
  Fakes::get().clear_transcript();
  EXPECT_EQ(cdcm_6208_out_freq_config(1, 5, image, 25000000.0), 0);
  EXPECT_EQ(cdcm_writes(53), (std::vector<std::pair<int, int>>{{12, 0x0443}, {14, 0x5555}, {13, 0x0045}, {12, 0x0643}}));
  // Output 7 and an output without dividers.
  Fakes::get().clear_transcript();
  EXPECT_EQ(cdcm_6208_out_freq_config(0, 7, image, 25000000.0), 0);
  EXPECT_EQ(cdcm_writes(50).front().first, 18);
  Fakes::get().clear_transcript();
  EXPECT_EQ(cdcm_6208_out_freq_config(0, 2, image, 25000000.0), 0);
  EXPECT_TRUE(cdcm_writes(50).empty());
  // The PLL state is logged from register 21.
  Fakes::get().with_i2c(50, 0x54, [](bkfake::I2c_device& d) { d.set_word(21, 0x0004); });
  bkfake::Log_recorder::get().clear();
  EXPECT_EQ(cdcm_6208_out_freq_config(0, 4, image, 25000000.0), 0);
  EXPECT_TRUE(bkfake::Log_recorder::get().has(LOG_LVL_INFO, "CDCM6208 pll lock"));
  EXPECT_TRUE(bkfake::Log_recorder::get().has(LOG_LVL_INFO, "FrcaDIV = 8.000\t"));
}

TEST_F(Clock, CdcmImpossibleFrequenciesWriteNothing) {
  static const uint16_t image[21] = {};
  for (double f : {200000000.0, 0.0, std::nan(""), 1.0, -25000000.0, double(INFINITY), 0.05}) {
    SCOPED_TRACE(f);
    bkfake::Log_recorder::get().clear();
    Fakes::get().clear_transcript();
    EXPECT_EQ(cdcm_6208_out_freq_config(0, 4, image, f), -22);
    EXPECT_TRUE(Fakes::get().transcript().empty());
    EXPECT_TRUE(bkfake::Log_recorder::get().has(LOG_LVL_ERROR, "CDCM6208 set channal freq fail!"));
  }
  EXPECT_EQ(cdcm_6208_out_freq_config(2, 4, image, 25000000.0), -22);
  cdcm6208_user_cfg.i2c_write = nullptr;
  EXPECT_EQ(cdcm_6208_out_freq_config(0, 4, image, 25000000.0), -22);
  EXPECT_TRUE(Fakes::get().transcript().empty());
}

TEST_F(Clock, CdcmRegisterAccess) {
  EXPECT_EQ(cdcm_6208_writebytedata(0, 0x0105, 0xBEEF), 1);
  auto t = Fakes::get().transcript();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].out, (bkfake::Bytes{0x01, 0x05, 0xBE, 0xEF}));
  uint16_t v = 0;
  EXPECT_EQ(cdcm_6208_readbytedata(0, 0x0105, &v), 1);
  EXPECT_EQ(v, 0xBEEF);
  EXPECT_EQ(cdcm_6208_writebytedata(2, 1, 1), 0);
  EXPECT_EQ(cdcm_6208_readbytedata(2, 1, &v), 0);
  Fakes::get().clear_transcript();
  uint16_t regs[21];
  cdcm6208_read_register(1, regs);
  EXPECT_EQ(Fakes::get().transcript().size(), 21u);
}

TEST_F(Clock, CdcmFullConfiguration) {
  Fakes::get().with_i2c(50, 0x54, [](bkfake::I2c_device& d) { d.set_word(21, 0x0000); });
  EXPECT_EQ(cdcm6208_out_config(0, cdcm6208_reg_list[0]), 1);
  auto w = cdcm_writes(50);
  ASSERT_EQ(w.size(), 21u + 2);
  for (int r = 0; r < 21; r++) EXPECT_EQ(w[r], std::make_pair(r, int{cdcm6208_reg_list[0][r]}));
  // Soft reset: bit 6 of register 3 cleared, then restored.
  EXPECT_EQ(w[21], std::make_pair(3, 0x00F0 & ~0x40));
  EXPECT_EQ(w[22], std::make_pair(3, 0x00F0));
  EXPECT_EQ(g_printed, (std::vector<std::string>{"Debug: CDCM6208 pll unlock"}));
  // Power-down and reset pulled low, then high.
  std::vector<std::string> gpio;
  for (const Event& e : Fakes::get().transcript())
    if (e.type == 'G') gpio.push_back(e.path.substr(20, 3) + "=" + std::string(e.out.begin(), e.out.end()));
  EXPECT_EQ(gpio, (std::vector<std::string>{"471=0", "472=0", "471=1", "472=1"}));

  // Locked: written and reset a second time.
  Fakes::get().with_i2c(50, 0x54, [](bkfake::I2c_device& d) { d.set_word(21, 0x0004); });
  Fakes::get().clear_transcript();
  g_printed.clear();
  EXPECT_EQ(cdcm6208_out_config(0, cdcm6208_reg_list[0]), 1);
  EXPECT_EQ(cdcm_writes(50).size(), 2u * 23);
  EXPECT_EQ(g_printed, (std::vector<std::string>{"Debug: CDCM6208 pll lock"}));
}

TEST_F(Clock, CdcmReadBackMismatchStops) {
  // Register 4 reads back another high byte once.
  Fakes::get().with_i2c(53, 0x54, [](bkfake::I2c_device& d) { d.script[4 * 2] = {0x11}; });
  EXPECT_EQ(cdcm6208_out_config(1, cdcm6208_reg_list[1]), 0);
  EXPECT_EQ(g_printed, (std::vector<std::string>{"ERROR: reg=0x0004, set=0x20ef, get=0x11ef"}));
  EXPECT_EQ(cdcm_writes(53).size(), 21u);
}

TEST_F(Clock, SlotsAndStubs) {
  clock_config_register(0);
  for (int i = 0; i < 5; i++) {
    SCOPED_TRACE(i);
    const clock_slot_t& s = clock_config[i];
    if (i < 2) {
      EXPECT_EQ(s.type, CLOCK_CDCM6208);
      EXPECT_EQ(s.cdcm_index, i);
      EXPECT_EQ(s.cdcm_bus, cdcm6208_bus_id);
      EXPECT_EQ(s.cdcm_pdn, cdcm6208_gpio_PDN);
      EXPECT_EQ(s.cdcm_reset, cdcm6208_gpio_reset);
      EXPECT_EQ(static_cast<const void*>(s.cdcm_images), static_cast<const void*>(cdcm6208_reg_list));
    } else {
      EXPECT_EQ(s.type, CLOCK_IDT6965);
      EXPECT_EQ(s.idt_index, i - 2);
      EXPECT_EQ(s.idt_bus, idt6965_bus_id);
    }
  }
  EXPECT_EQ(hal_clock_init(nullptr), 0);
  EXPECT_EQ(hal_clock_register(nullptr), 0);
  EXPECT_EQ(hal_clock_out_freq(1, 2, 3), 0);
  EXPECT_EQ(bkfake::Log_recorder::get().count("module not enable, empty implement"), 3);
  EXPECT_EQ(idt6965_devlist[2].freq[3], 45000000u);
  EXPECT_EQ(cdcm6208_devlist[1].freq[5], 200000000u);
  EXPECT_EQ(cdcm6208_devlist[1].freq[6], 0u);
}

}  // namespace
