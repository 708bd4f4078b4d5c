// trel_pcm's services against the shim: bit-banged traces, I2C message
// shapes and results, SPI chip-select search, PWM states, input devices.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "shim/shim.h"

using shim::st;

namespace {

// Numbered from 1 because the values also index the message table in
// FailedClaimReleasesTheOtherLines, whose entry 0 is empty.
enum { CK = 1, CS = 2, SI = 3, SO = 4 };

// Every test starts from a fresh State and has to end with the cpspi lock and the mutexes
// released. Where a test calls reset() for each case, this check sees the depths of the last case.
struct Fixture : ::testing::Test {
  void SetUp() override { shim::reset(); }
  void TearDown() override {
    EXPECT_EQ(st().cpspi_depth, 0);
    EXPECT_EQ(st().mutex_depth, 0);
  }
};

trel_cpspi_info cpspi(u8 start, u8 abits, u8 dbits) {
  trel_cpspi_info c{};
  c.gpio_clk = CK;
  c.gpio_cs = CS;
  c.gpio_si = SI;
  c.gpio_so = SO;
  c.start_seq = start;
  c.addr_bits = abits;
  c.data_bits = dbits;
  return c;
}

using Seq = std::vector<std::pair<int, int>>;

// Reduces the writes to pairs of pin and value. The step numbers are dropped from the result, so
// their order is checked here.
Seq trace() {
  Seq s;
  int last = 0;
  for (auto &w : shim::writes()) {
    EXPECT_GT(w.step, last);  // steps in order, none lost
    last = w.step;
    s.push_back({w.gpio, w.value});
  }
  return s;
}

Seq cat(std::initializer_list<Seq> parts) {
  Seq s;
  for (auto &p : parts) s.insert(s.end(), p.begin(), p.end());
  return s;
}

// Chip select goes low, then a 1 and b are clocked out. The tests expect b as 0 for a write and 1
// for a read.
Seq start(int b) { return {{CS, 0}, {CK, 1}, {SI, 1}, {CK, 0}, {CK, 1}, {SI, b}, {CK, 0}}; }
// One bit: the data line changes while the clock is high, and the clock then falls.
Seq bit(int v) { return {{CK, 1}, {SI, v}, {CK, 0}}; }
// Clock edges expected after the last bit, when chip select is already high again.
const Seq kEnd = {{CK, 1}, {CK, 0}, {CK, 1}};

using TrelPcmCpspi = Fixture;

// Bits go out most significant first. In the first case address 0x2 gives 1, 0 and data 0x5 gives
// 1, 0, 1. The last data bit is spelled out instead of using bit(), because chip select rises in
// the same clock pulse, before the data line is set. Without a start sequence nothing pulls chip
// select low, and with 0 address bits the address 0xffff leaves no trace.
TEST_F(TrelPcmCpspi, WriteTraces) {
  struct Case {
    const char *name;
    trel_cpspi_info info;
    u16 addr, data;
    Seq want;
  } cases[] = {
      {"start, 2 address bits, 3 data bits", cpspi(1, 2, 3), 0x2, 0x5,
       cat({start(0), bit(1), bit(0), bit(1), bit(0), {{CK, 1}, {CS, 1}, {SI, 1}, {CK, 0}}, kEnd})},
      {"no start, no address", cpspi(0, 0, 2), 0xffff, 0x2,
       cat({bit(1), {{CK, 1}, {CS, 1}, {SI, 0}, {CK, 0}}, kEnd})},
      // bits past 16 shift out as 0
      {"18 address bits", cpspi(0, 18, 1), 0xffff, 1,
       cat({bit(0), bit(0), bit(1), bit(1), bit(1), bit(1), bit(1), bit(1), bit(1), bit(1), bit(1),
            bit(1), bit(1), bit(1), bit(1), bit(1), bit(1), bit(1),
            {{CK, 1}, {CS, 1}, {SI, 1}, {CK, 0}}, kEnd})},
  };
  for (auto &c : cases) {
    shim::reset();
    trel_pcm_cpspi_write(&c.info, c.addr, c.data);
    EXPECT_EQ(trace(), c.want) << c.name;
  }
}

TEST_F(TrelPcmCpspi, ReadTraceAndValue) {
  trel_cpspi_info c = cpspi(1, 1, 3);
  // A 0 in the first place is the device's answer; 1, 0, 1 then make 0x5. The four reads match the
  // four clock pulses after the address bit, the last of which also raises chip select.
  st().reads[SO] = {0, 1, 0, 1};  // answer bit, then the data MSB first
  // Filled with other bits beforehand, so bits left over from the old value would show.
  u16 v = 0xdead;
  trel_pcm_cpspi_read(&c, 1, &v);
  EXPECT_EQ(v, 0x5);
  Seq want = cat({start(1), bit(1), {{CK, 1}, {CK, 0}}, {{CK, 1}, {CK, 0}}, {{CK, 1}, {CK, 0}},
                  {{CK, 1}, {CS, 1}, {CK, 0}}, kEnd});
  EXPECT_EQ(trace(), want);
}

TEST_F(TrelPcmCpspi, ReadWithoutAnswerLeavesChipSelectHigh) {
  trel_cpspi_info c = cpspi(0, 0, 8);
  // The line stays at 1 for all reads, which means no answer.
  st().level[SO] = 1;
  u16 v = 7;
  trel_pcm_cpspi_read(&c, 0, &v);
  EXPECT_EQ(v, 0);
  // After the one pulse for the answer there are no data clocks: chip select goes high and the
  // clock is left high. The value becomes 0 rather than keeping its 7.
  EXPECT_EQ(trace(), (Seq{{CK, 1}, {CK, 0}, {CS, 1}, {CK, 1}}));
  EXPECT_TRUE(shim::logged("getmiso error"));
}

TEST_F(TrelPcmCpspi, ReadOfMoreThan16BitsKeepsTheLast16) {
  trel_cpspi_info c = cpspi(0, 0, 18);
  st().reads[SO] = {0, 1, 1};  // answer, then 1,1, then the rest low...
  // Adds 0, 1, 0, 1 and so on, which read most significant bit first is 0x5555. The two leading
  // ones are pushed out of the 16-bit value.
  for (int i = 0; i < 16; i++) st().reads[SO].push_back(i & 1);
  u16 v = 0;
  trel_pcm_cpspi_read(&c, 0, &v);
  EXPECT_EQ(v, 0x5555);
}

// The three outputs are expected to be driven high in the order chip select, clock, data out,
// while SO becomes an input. Releasing has to give back all four lines.
TEST_F(TrelPcmCpspi, ClaimOrderAndLevels) {
  trel_cpspi_info c = cpspi(1, 8, 8);
  ASSERT_EQ(trel_pcm_cpspi_init(&c), 0);
  EXPECT_EQ(st().requested, (std::map<int, std::string>{
                                {CK, "cpspick"}, {CS, "cpspics"}, {SI, "cpspisi"}, {SO, "cpspiso"}}));
  EXPECT_EQ(trace(), (Seq{{CS, 1}, {CK, 1}, {SI, 1}}));
  EXPECT_EQ(st().direction[SO], 0);
  trel_pcm_cpspi_deinit(&c);
  EXPECT_TRUE(st().requested.empty());
}

// Each of the four lines fails once at the request and once at setting its direction, eight rounds
// in all. In the second kind the failing line itself is already claimed, so it has to be released
// as well. The message names the failing line in both kinds.
TEST_F(TrelPcmCpspi, FailedClaimReleasesTheOtherLines) {
  for (int bad : {CS, CK, SI, SO}) {
    for (bool direction : {false, true}) {
      shim::reset();
      (direction ? st().fail_direction : st().fail_request).insert(bad);
      trel_cpspi_info c = cpspi(1, 8, 8);
      EXPECT_LT(trel_pcm_cpspi_init(&c), 0) << bad;
      EXPECT_TRUE(st().requested.empty()) << bad;
      const char *msg[] = {"", "cpspick alloc fail!", "cpspics alloc fail!", "cpspisi alloc fail!",
                           "cpspiso alloc fail!"};
      EXPECT_TRUE(shim::logged(msg[bad])) << bad;
    }
  }
}

using TrelPcmI2c = Fixture;

using Msgs = std::vector<i2c_adapter::Msg>;

// A write joins register and data into one message, 1 + 2 = 3 bytes. A read sends two messages,
// the register and then the data; without a register the first one is still there, as an empty
// read with no buffer.
TEST_F(TrelPcmI2c, MessageShapes) {
  i2c_adapter *a = shim::adapter(1);
  u8 reg[2] = {0x10, 0x00};
  u8 data[4] = {0xa1, 0xb2, 0xc3, 0xd4};
  EXPECT_EQ(trel_i2c_write(a, 0x51, reg, 1, data, 2), 0);
  // Without a register the first data byte acts as the address: 0xa1 becomes the pointer and the
  // next two bytes land there, so the values at 0x10 and 0x11 checked below stay as they were.
  EXPECT_EQ(trel_i2c_write(a, 0x51, nullptr, 0, data, 3), 0);
  u8 out[2] = {};
  EXPECT_EQ(trel_i2c_read(a, 0x51, reg, 1, out, 2), 0);
  EXPECT_EQ(trel_i2c_read(a, 0x51, nullptr, 0, out, 2), 0);
  ASSERT_EQ(a->transfers.size(), 4u);
  EXPECT_EQ(a->transfers[0], (Msgs{{0x51, 0, 3, true}}));
  EXPECT_EQ(a->transfers[1], (Msgs{{0x51, 0, 3, true}}));
  EXPECT_EQ(a->transfers[2], (Msgs{{0x51, 0, 1, true}, {0x51, TREL_I2C_M_RD, 2, true}}));
  EXPECT_EQ(a->transfers[3], (Msgs{{0x51, TREL_I2C_M_RD, 0, false}, {0x51, TREL_I2C_M_RD, 2, true}}));
  // the register file saw the register address first, then the data
  EXPECT_EQ(a->regs[0x10], 0xa1);
  EXPECT_EQ(a->regs[0x11], 0xb2);
}

TEST_F(TrelPcmI2c, RegisterRoundTrip) {
  i2c_adapter *a = shim::adapter(0);
  u8 reg = 0x20;
  u8 data[3] = {1, 2, 3};
  ASSERT_EQ(trel_i2c_write(a, 0x68, &reg, 1, data, 3), 0);
  u8 out[3] = {};
  // The write left the pointer at 0x23, so the read gets the data back only if it sends the
  // register 0x20 again.
  ASSERT_EQ(trel_i2c_read(a, 0x68, &reg, 1, out, 3), 0);
  EXPECT_EQ(std::vector<u8>(out, out + 3), std::vector<u8>(data, data + 3));
}

// Refused calls have to stop before the bus, which the empty transfer list at the end shows. A
// register length without a buffer gives -1 for a read but -22 for a write.
TEST_F(TrelPcmI2c, ParameterResults) {
  i2c_adapter *a = shim::adapter(0);
  u8 reg = 0, data = 0;
  struct Case {
    const char *name;
    bool write;
    i2c_adapter *adap;
    u8 *reg;
    u16 reglen;
    u8 *data;
    u16 datalen;
    int want;
  } cases[] = {
      {"read without adapter", false, nullptr, &reg, 1, &data, 1, -22},
      {"read without data", false, a, &reg, 1, nullptr, 1, -22},
      {"read of 0 bytes", false, a, &reg, 1, &data, 0, -22},
      {"read, register length without buffer", false, a, nullptr, 1, &data, 1, -1},
      {"write without adapter", true, nullptr, &reg, 1, &data, 1, -22},
      {"write without data", true, a, &reg, 1, nullptr, 1, -22},
      {"write of 0 bytes", true, a, &reg, 1, &data, 0, -22},
      {"write, register length without buffer", true, a, nullptr, 1, &data, 1, -22},
  };
  for (auto &c : cases) {
    // Cleared for each case, so a message from an earlier case cannot satisfy the check.
    st().log.clear();
    int r = c.write ? trel_i2c_write(c.adap, 0x50, c.reg, c.reglen, c.data, c.datalen)
                    : trel_i2c_read(c.adap, 0x50, c.reg, c.reglen, c.data, c.datalen);
    EXPECT_EQ(r, c.want) << c.name;
    EXPECT_TRUE(shim::logged("para err")) << c.name;
  }
  EXPECT_TRUE(a->transfers.empty());
}

// The adapter's -EIO is not passed on: transfer errors and a failed allocation alike come back as
// -1, and the log tells them apart.
TEST_F(TrelPcmI2c, FailuresGiveMinusOne) {
  i2c_adapter *a = shim::adapter(0);
  u8 reg = 0, data = 0;
  a->fail = 1;
  EXPECT_EQ(trel_i2c_read(a, 0x50, &reg, 1, &data, 1), -1);
  EXPECT_TRUE(shim::logged("i2c_read err"));
  EXPECT_EQ(trel_i2c_write(a, 0x50, &reg, 1, &data, 1), -1);
  EXPECT_TRUE(shim::logged("i2c_transfer err"));
  a->fail = 0;
  st().fail_alloc = 1;
  EXPECT_EQ(trel_i2c_write(a, 0x50, &reg, 1, &data, 1), -1);
  EXPECT_TRUE(shim::logged("no mem"));
  // The two failed transfers are recorded, but the write that got no memory never reached the bus.
  EXPECT_EQ(a->transfers.size(), 2u);
}

// A write puts both lengths into one 16-bit field: 1 + 65535 = 65536 would wrap to 0 and is
// refused, while 1 + 65534 = 65535 just fits.
TEST_F(TrelPcmI2c, LengthsAtTheSixteenBitLimit) {
  i2c_adapter *a = shim::adapter(0);
  std::vector<u8> big(65535, 0x5a), reg(65535, 0);
  EXPECT_EQ(trel_i2c_write(a, 0x50, nullptr, 0, big.data(), 65535), 0);
  ASSERT_EQ(a->transfers.size(), 1u);
  EXPECT_EQ(a->transfers[0], (Msgs{{0x50, 0, 65535, true}}));
  // register plus data would wrap the one message's length
  EXPECT_EQ(trel_i2c_write(a, 0x50, reg.data(), 1, big.data(), 65535), -22);
  EXPECT_EQ(a->transfers.size(), 1u);
  EXPECT_EQ(trel_i2c_write(a, 0x50, reg.data(), 1, big.data(), 65534), 0);
  EXPECT_EQ(a->transfers[1], (Msgs{{0x50, 0, 65535, true}}));
  // a read's two messages carry their own lengths
  EXPECT_EQ(trel_i2c_read(a, 0x50, reg.data(), 65535, big.data(), 65535), 0);
  EXPECT_EQ(a->transfers[2], (Msgs{{0x50, 0, 65535, true}, {0x50, TREL_I2C_M_RD, 65535, true}}));
}

// A successful init holds one reference and deinit gives it back. Bus 7 was never created in the
// shim, so init finds nothing; deinit accepts a null adapter and answers 0.
TEST_F(TrelPcmI2c, InitKeepsTheAdapterUntilDeinit) {
  EXPECT_EQ(trel_i2c_init(7), nullptr);
  EXPECT_TRUE(shim::logged("i2c_init err"));
  i2c_adapter *a = shim::adapter(2);
  EXPECT_EQ(trel_i2c_init(2), a);
  EXPECT_EQ(a->refs, 1);
  EXPECT_EQ(trel_i2c_deinit(a), 0);
  EXPECT_EQ(a->refs, 0);
  EXPECT_EQ(trel_i2c_deinit(nullptr), 0);
}

using TrelPcmSpi = Fixture;

// 255 asks for a search through chip selects 0 to 4 that ends at the first free one. Any other
// number in the table is tried once, with no fallback even if others are free. The tried list
// checks the order as well as the end of the search.
TEST_F(TrelPcmSpi, ChipSelectSearch) {
  struct Case {
    const char *name;
    u16 cs;
    std::set<u16> free;
    std::vector<u16> tried;
    int made_at;  // -1: none
  } cases[] = {
      {"255 takes 0 when free", 255, {0, 1}, {0}, 0},
      {"255 goes on to 3", 255, {3, 4}, {0, 1, 2, 3}, 3},
      {"255 tries five chip selects", 255, {}, {0, 1, 2, 3, 4}, -1},
      {"255 never tries 5", 255, {5}, {0, 1, 2, 3, 4}, -1},
      {"another chip select is final", 2, {0, 1, 3}, {2}, -1},
      {"another chip select when free", 2, {2}, {2}, 2},
  };
  for (auto &c : cases) {
    shim::reset();
    st().spi_free_cs = c.free;
    trel_spi_info info{0x10001, 1000000, c.cs, 8, 1};
    spi_device *spi = trel_spi_init(&info);
    EXPECT_EQ(st().spi_tried, c.tried) << c.name;
    if (c.made_at < 0) {
      EXPECT_EQ(spi, nullptr) << c.name;
      EXPECT_TRUE(shim::logged("Faild creat spi deice cs Faild.")) << c.name;
    } else {
      ASSERT_NE(spi, nullptr) << c.name;
      EXPECT_EQ(spi->cs, c.made_at);
      EXPECT_EQ(spi->bus, 1) << "low 16 bits select the bus";
      EXPECT_EQ(spi->locked, 1);
      EXPECT_TRUE(shim::logged("trel_spi_init:name=trel_spi,bus_num=1,cs=")) << c.name;
    }
  }
}

TEST_F(TrelPcmSpi, FailedSetupUnregisters) {
  st().spi_free_cs = {0};
  st().spi_setup_result = -22;
  trel_spi_info info{0, 1000, 0, 8, 0};
  EXPECT_EQ(trel_spi_init(&info), nullptr);
  EXPECT_FALSE(st().spis.at(0)->registered);
  EXPECT_TRUE(shim::logged("Faild ctl spi is NULL."));
  // Set by hand, so that trel_spi_ctl() can be called on the same device by itself. It turns the
  // setup's -22 into -1.
  st().spis.at(0)->registered = true;
  EXPECT_EQ(trel_spi_ctl(st().spis.at(0).get(), &info), -1);
  st().spi_setup_result = 0;
  info.bits_per_word = 16;
  EXPECT_EQ(trel_spi_ctl(st().spis.at(0).get(), &info), 0);
  EXPECT_EQ(st().spis.at(0)->bits, 16);
}

using TrelPcmPwm = Fixture;

// The signed parameters are widened with their sign: -1 becomes ~0ULL and -2 becomes ~0ULL - 1.
// The first parameter, 123, 0 or -5, does not show up in the state, and a last parameter of 7 is
// reduced to 1.
TEST_F(TrelPcmPwm, StateFromParamSignWidenedRestZero) {
  struct Case {
    trel_pwm_param p;
    trel_pwm_state want;
  } cases[] = {
      {{123, 26315, 8771, 0, 1}, {26315, 8771, 0, 1}},
      {{0, -1, -2, 1, 7}, {~0ULL, ~0ULL - 1, 1, 1}},
      {{-5, 1000, 0, 0, 0}, {1000, 0, 0, 0}},
  };
  for (auto &c : cases) {
    pwm_device *pwm = trel_pwm_init(3, "lbl");
    EXPECT_EQ(trel_pwm_ctrl(pwm, &c.p), 0);
    ASSERT_EQ(pwm->states.size(), 1u);
    // Compares the whole structure, so a field that is not listed in want has to be zero in the
    // applied state too.
    EXPECT_EQ(memcmp(&pwm->states[0], &c.want, sizeof c.want), 0) << c.p.period_ns;
  }
  pwm_device *pwm = st().pwms[0].get();
  pwm->fail = -110;
  trel_pwm_param p{};
  // Unlike the I2C and SPI calls, this one hands the apply error on unchanged.
  EXPECT_EQ(trel_pwm_ctrl(pwm, &p), -110);
}

// A null handle gives -22 from the control call. The release call has no result, so there the log
// line is what can be checked.
TEST_F(TrelPcmPwm, NullHandles) {
  trel_pwm_param p{};
  EXPECT_EQ(trel_pwm_ctrl(nullptr, &p), -22);
  EXPECT_TRUE(shim::logged("trel_pwm_ctrl: input handle is NULL"));
  trel_pwm_deinit(nullptr);
  EXPECT_TRUE(shim::logged("trel_pwm_deinit: input handle is NULL"));
  pwm_device *pwm = trel_pwm_init(0, "x");
  trel_pwm_deinit(pwm);
  EXPECT_TRUE(pwm->freed);
}

using TrelPcmInput = Fixture;

// The buffer is shared between calls, but it is cleared first and returned by value, so each test
// gets its own record to change.
trel_input_info record(u32 report_type) {
  // built as the 616 bytes a caller hands over
  static unsigned char raw[616];
  memset(raw, 0, sizeof raw);
  trel_input_info *r = reinterpret_cast<trel_input_info *>(raw);
  r->name = "kp";
  r->phys = "kp/input0";
  // Has a bit above the low 16 on purpose: the created device is expected to show 0x19.
  r->bustype = 0x10019;
  r->report_type = report_type;
  return *r;
}

// Writes at a byte offset without going through the field names, so the test notices when a field
// moves.
void put16(trel_input_info &r, size_t off, u16 v) { memcpy(reinterpret_cast<char *>(&r) + off, &v, 2); }

// Pins the record's layout, which callers fill as raw bytes. The codes get distinct values, so
// each is tied to its own offset. The counts are all 1: the sum of 6 shows that the six offsets
// hold the six counts, but not which one is where.
TEST_F(TrelPcmInput, RecordOffsets) {
  trel_input_info r = record(0);
  put16(r, 32, 30);
  put16(r, 548, 1);
  put16(r, 552, 4);
  put16(r, 588, 2);
  put16(r, 592, 3);
  put16(r, 596, 0x50);
  put16(r, 600, 1);
  put16(r, 604, 1);
  put16(r, 606, 1);
  put16(r, 610, 1);
  put16(r, 612, 1);
  put16(r, 614, 1);
  EXPECT_EQ(r.key_codes[0], 30);
  EXPECT_EQ(r.abs_codes[0], 1);
  EXPECT_EQ(r.msc_codes[0], 4);
  EXPECT_EQ(r.led_codes[0], 2);
  EXPECT_EQ(r.snd_codes[0], 3);
  EXPECT_EQ(r.ff_codes[0], 0x50);
  EXPECT_EQ(r.key_num + r.abs_num + r.msc_num + r.led_num + r.snd_num + r.ff_num, 6);
}

// For the low bits of report_type the bit number is the event type: 0x24 has bits 2 and 5 and
// gives types 2 and 5. The higher ones are mapped: 0x800 gives 17, 0x1000 gives 18 and 0x8000
// gives 23. Counts above the size of a code array are capped, and one code above its type's
// maximum refuses the whole device.
TEST_F(TrelPcmInput, EventTypesAndCapabilities) {
  struct Case {
    const char *name;
    u32 report_type;
    void (*fill)(trel_input_info &);
    bool made;
    std::set<unsigned> evbits;
    std::map<unsigned, std::set<unsigned>> caps;
  } cases[] = {
      {"keys", 0x3, [](trel_input_info &r) { r.key_codes[0] = 30; r.key_codes[1] = 48; r.key_num = 2; },
       true, {0, 1}, {{1, {30, 48}}}},
      {"count past 256 takes 256",
       0x2, [](trel_input_info &r) { for (int i = 0; i < 256; i++) r.key_codes[i] = u16(i + 1); r.key_num = 300; },
       true, {1}, {}},
      {"key code above KEY_MAX", 0x2, [](trel_input_info &r) { r.key_codes[0] = 0x300; r.key_num = 1; },
       false, {}, {}},
      {"key code at KEY_MAX", 0x2, [](trel_input_info &r) { r.key_codes[0] = 0x2ff; r.key_num = 1; },
       true, {1}, {{1, {0x2ff}}}},
      {"absolute axes, two at most", 0x8,
       [](trel_input_info &r) { r.abs_codes[0] = 0; r.abs_codes[1] = 1; r.abs_num = 9; r.msc_codes[0] = 77; },
       true, {3}, {{3, {0, 1}}}},
      {"absolute axis above ABS_MAX", 0x8, [](trel_input_info &r) { r.abs_codes[0] = 0x40; r.abs_num = 1; },
       false, {}, {}},
      {"misc above MSC_MAX", 0x10, [](trel_input_info &r) { r.msc_codes[0] = 8; r.msc_num = 1; }, false, {}, {}},
      {"misc", 0x10, [](trel_input_info &r) { r.msc_codes[0] = 4; r.msc_num = 1; }, true, {4}, {{4, {4}}}},
      {"relative declares no axes, switch none", 0x24, [](trel_input_info &) {}, true, {2, 5}, {}},
      {"LEDs as EV_LED", 0x800, [](trel_input_info &r) { r.led_codes[0] = 1; r.led_codes[1] = 2; r.led_num = 2; },
       true, {17}, {{17, {1, 2}}}},
      {"LED above LED_MAX", 0x800, [](trel_input_info &r) { r.led_codes[0] = 16; r.led_num = 1; }, false, {}, {}},
      {"sound as EV_SND", 0x1000, [](trel_input_info &r) { r.snd_codes[0] = 1; r.snd_num = 1; }, true, {18},
       {{18, {1}}}},
      {"force feedback: status only, codes ignored", 0x8000,
       [](trel_input_info &r) { r.ff_codes[0] = 0x50; r.ff_num = 1; }, true, {23}, {}},
      {"0x400 and 0x4000 are no classes", 0x4400,
       [](trel_input_info &r) { r.led_codes[0] = 1; r.led_num = 1; r.ff_codes[0] = 0x50; r.ff_num = 1; }, true, {},
       {}},
  };
  for (auto &c : cases) {
    shim::reset();
    trel_input_info r = record(c.report_type);
    c.fill(r);
    input_dev *d = trel_input_init(&r);
    if (!c.made) {
      EXPECT_EQ(d, nullptr) << c.name;
      // The device was allocated before the bad code was found, so it has to exist in the shim and
      // be marked freed.
      ASSERT_EQ(st().inputs.size(), 1u);
      EXPECT_TRUE(st().inputs[0]->freed) << c.name;
      continue;
    }
    ASSERT_NE(d, nullptr) << c.name;
    EXPECT_TRUE(d->registered);
    EXPECT_EQ(d->bustype, 0x19);
    EXPECT_EQ(d->evbits, c.evbits) << c.name;
    // The codes 1 to 256 are all different, so the size of the set shows the cap without listing
    // them: a count of 300 may add no more than 256.
    if (std::string(c.name) == "count past 256 takes 256")
      EXPECT_EQ(d->caps[1].size(), 256u);
    else
      EXPECT_EQ(d->caps, c.caps) << c.name;
    EXPECT_EQ(d->caps.count(21), 0u) << "never EV_FF";
  }
}

// Creation is refused for an empty report type, a failed registration and a failed allocation. In
// the first two a device already exists and has to be freed again.
TEST_F(TrelPcmInput, RefusedCreations) {
  trel_input_info r = record(0);
  EXPECT_EQ(trel_input_init(&r), nullptr);
  EXPECT_TRUE(shim::logged("Please set kp input device report type"));
  EXPECT_TRUE(st().inputs.back()->freed);
  r = record(0x2);
  st().input_register_result = -12;
  EXPECT_EQ(trel_input_init(&r), nullptr);
  EXPECT_TRUE(shim::logged("Register kp input device failed"));
  EXPECT_TRUE(st().inputs.back()->freed);
  st().fail_alloc = 1;
  EXPECT_EQ(trel_input_init(&r), nullptr);
  EXPECT_TRUE(shim::logged("Failed to allocate input device."));
  // Relative axes do not stop the creation: the device is made although a message is logged.
  r = record(0x4);
  st().input_register_result = 0;
  EXPECT_NE(trel_input_init(&r), nullptr);
  EXPECT_TRUE(shim::logged("ABS kp input device not set"));
  EXPECT_TRUE(shim::logged("input_dev evbit 0x4 report_type is 0x4"));
}

// Keys and switches are reduced to 0 or 1, so 7 and -9 both arrive as 1, while the other types
// pass the value through. 0x800 and 0x8000 are sent although this device was created with 0x3f. A
// mask of two bits such as 0x3 matches no type.
TEST_F(TrelPcmInput, ReportMapping) {
  trel_input_info r = record(0x3f);
  input_dev *d = trel_input_init(&r);
  ASSERT_NE(d, nullptr);
  struct Case {
    u32 bit;
    s32 value;
    bool sent;
    unsigned type;
    int want;
  } cases[] = {
      {0x1, 5, true, 0, 5},       {0x2, 7, true, 1, 1},       {0x2, 0, true, 1, 0},
      {0x4, -3, true, 2, -3},     {0x8, 900, true, 3, 900},   {0x10, 42, true, 4, 42},
      {0x20, -9, true, 5, 1},     {0x800, 2, true, 17, 2},    {0x8000, 3, true, 23, 3},
      {0x1000, 1, false, 0, 0},   {0x40, 1, false, 0, 0},     {0x3, 1, false, 0, 0},
  };
  for (auto &c : cases) {
    d->events.clear();
    st().log.clear();
    // The result is 0 even for a report that is not sent, so the events and the log have to tell
    // the cases apart.
    EXPECT_EQ(trel_input_report(d, c.bit, 11, c.value), 0);
    if (c.sent) {
      ASSERT_EQ(d->events.size(), 1u) << c.bit;
      EXPECT_EQ(d->events[0].type, c.type);
      EXPECT_EQ(d->events[0].code, 11u);
      EXPECT_EQ(d->events[0].value, c.want) << c.bit;
      EXPECT_TRUE(st().log.empty());
    } else {
      EXPECT_TRUE(d->events.empty()) << c.bit;
      // Sound is dropped without a message; the other unsent bits are logged.
      if (c.bit == 0x1000)
        EXPECT_TRUE(st().log.empty());
      else
        EXPECT_TRUE(shim::logged("kp input device " + std::to_string(c.bit) + " not set"));
    }
  }
  d->events.clear();
  EXPECT_EQ(trel_input_report_sync(d), 0);
  ASSERT_EQ(d->events.size(), 1u);
  // The three parts add up to 0 for the kernel's sync report: type, code and value are all 0.
  EXPECT_EQ(d->events[0].type + d->events[0].code + unsigned(d->events[0].value), 0u);
}

}  // namespace
