// Video-chip framework, chip glue and the LT7911D and LT6911 drivers,
// against recording host drivers and LT chip models on the fake adapter.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "board_test.h"
#include "hal_video_ic.h"
#include "video_host.h"

using bkfake::Event;
using bkfake::Fakes;
using bkfake::Kind;
using bkfake::Vic_call;
using bkfake::Vic_host;

namespace {

using Lines = std::vector<std::string>;

// LT transcript lines: "FF=E0" for a register write, "B2<=00 01 ..." for a
// longer one, "r86:7" for a read of 7 bytes from 86, "wait 100" in ms.
Lines lt_lines(int bus, uint16_t addr7) {
  Lines out;
  char buf[64];
  for (const Event& e : Fakes::get().transcript()) {
    // Sleeps are taken before the bus and address filter because they belong to no device, so a
    // wait made by any code ends up in the list. The division drops fractions: 600000 us gives
    // "wait 600", and anything under 1 ms would show as "wait 0".
    if (e.type == 'S') {
      out.push_back("wait " + std::to_string(e.us / 1000));
      continue;
    }
    if ((e.type != 'W' && e.type != 'R') || e.bus != bus || e.addr != addr7) continue;
    if (e.type == 'R') {
      // The bytes sent ahead of a read sit in e.out, and its first one is the register; a read
      // with no such bytes shows as r00. The data read is not shown, only its length.
      snprintf(buf, sizeof buf, "r%02X:%zu", e.out.empty() ? 0 : e.out[0], e.in.size());
      out.push_back(buf);
    } else if (e.out.size() == 2) {
      // Two bytes are a register and one value. Any other length takes the "<=" form below, so a
      // one-byte write would show as a register with nothing after it.
      snprintf(buf, sizeof buf, "%02X=%02X", e.out[0], e.out[1]);
      out.push_back(buf);
    } else {
      std::string s;
      snprintf(buf, sizeof buf, "%02X<=", e.out[0]);
      s = buf;
      for (size_t i = 1; i < e.out.size(); i++) {
        snprintf(buf, sizeof buf, "%s%02X", i > 1 ? " " : "", e.out[i]);
        s += buf;
      }
      out.push_back(s);
    }
  }
  return out;
}

// Builds expected LT transcripts.
struct Seq {
  // Left public so that tests can splice one sequence into another. The builder methods return
  // *this for chaining and must format exactly as lt_lines does, since the two lists are compared
  // as text.
  Lines l;
  Seq& w(uint8_t reg, uint8_t v) {
    char b[8];
    snprintf(b, sizeof b, "%02X=%02X", reg, v);
    l.push_back(b);
    return *this;
  }
  Seq& r(uint8_t reg, int n) {
    // Eight bytes hold "r86:" plus a count of up to three digits and the terminator.
    char b[8];
    snprintf(b, sizeof b, "r%02X:%d", reg, n);
    l.push_back(b);
    return *this;
  }
  Seq& wait(int ms) {
    l.push_back("wait " + std::to_string(ms));
    return *this;
  }
  Seq& block(uint8_t reg, const std::vector<uint8_t>& bytes) {
    char b[8];
    snprintf(b, sizeof b, "%02X<=", reg);
    std::string s = b;
    for (size_t i = 0; i < bytes.size(); i++) {
      snprintf(b, sizeof b, "%s%02X", i ? " " : "", bytes[i]);
      s += b;
    }
    l.push_back(s);
    return *this;
  }
};

// The gpio value files of pins, their writes in the transcript.
void fake_gpios(std::initializer_list<int> pins) {
  // The export file is faked as well as the value files, so pin code that exports a pin first
  // stays off the real sysfs.
  Fakes::get().add("/sys/class/gpio/export", Kind::gpio_export);
  for (int p : pins) Fakes::get().add("/sys/class/gpio/gpio" + std::to_string(p) + "/value", Kind::gpio_value);
}

// Keeps gpio writes and sleeps in the order they happened and leaves out bus traffic, so a reset
// pulse can be checked together with its timing.
Lines gpio_and_waits() {
  Lines out;
  for (const Event& e : Fakes::get().transcript()) {
    if (e.type == 'S') out.push_back("wait " + std::to_string(e.us / 1000));
    if (e.type == 'G') {
      // Cuts the pin number out of the path: ".../gpio401/value" with the written bytes "1"
      // becomes "401=1".
      std::string pin = e.path.substr(std::strlen("/sys/class/gpio/gpio"));
      pin = pin.substr(0, pin.find('/'));
      out.push_back(pin + "=" + std::string(e.out.begin(), e.out.end()));
    }
  }
  return out;
}

// High, low, high, with the wait after each of the first two levels and none after the last.
// pulse(401, 20) gives 401=1, wait 20, 401=0, wait 20, 401=1.
Lines pulse(int pin, int ms) {
  std::string p = std::to_string(pin), w = "wait " + std::to_string(ms);
  return {p + "=1", w, p + "=0", w, p + "=1"};
}

std::vector<std::string> thread_names() {
  std::vector<std::string> out;
  for (auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
    // Linux keeps at most 15 characters of a thread's name in comm, so tests must look for the cut
    // form, such as "video_gsv2001_s".
    std::ifstream in(t.path() / "comm");
    std::string name;
    std::getline(in, name);
    out.push_back(name);
  }
  return out;
}

int named(const std::string& name) {
  auto all = thread_names();
  return static_cast<int>(std::count(all.begin(), all.end(), name));
}

class Video_ic : public bkfake::Board_test {
 protected:
  void SetUp() override {
    Board_test::SetUp();
    // The slots the recording host driver offers at registration; these are the ones the bring-up
    // tests below expect calls on. Vic_host is one shared object, so both settings are put back
    // before each test in case an earlier one changed them.
    Vic_host::get().fill = {0, 1, 3, 6, 8, 17, 18, 20, 34};
    Vic_host::get().init_fails.clear();
  }
};

// ---- framework ----

TEST_F(Video_ic, VirtualRegisterFillsTheDefaultSlotsOnly) {
  EXPECT_EQ(Virtual_IcRegister(nullptr), VIC_ERR_NULL);
  video_ic_ops_t ops;
  // Just a recognisable address to mark slots that registration left alone; it must not be called
  // through the table.
  vic_fn sentinel = reinterpret_cast<vic_fn>(&thread_names);
  for (auto& s : ops.slot) s = sentinel;
  ASSERT_EQ(Virtual_IcRegister(&ops), VIC_OK);
  uint8_t buf[8];
  for (int i = 0; i < VIC_SLOTS; i++) {
    SCOPED_TRACE(i);
    // Slot 21 and those from 38 up must keep the marker. They are skipped before the switch, which
    // would otherwise call thread_names through a wrong type.
    if (i == 21 || i >= 38) {
      EXPECT_EQ(ops.slot[i], sentinel);
      continue;
    }
    ASSERT_NE(ops.slot[i], sentinel);
    int r;
    // The table stores one generic function type, so each slot has to be cast back to its own
    // signature before the call; calling through a mismatched type is undefined. Slots without a
    // case take the device, port, value form.
    switch (i) {
      case 0: case 26: r = ((vic_d_fn)ops.slot[i])(0); break;
      case 1: case 2: case 17: case 20: r = ((vic_dv_fn)ops.slot[i])(0, 1); break;
      case 3: case 22: case 23: case 32: case 35: case 36: case 37:
        r = ((vic_dpov_fn)ops.slot[i])(0, 0, buf, 1); break;
      case 4: case 7: case 9: case 11: case 13: case 15: r = ((vic_dpo_fn)ops.slot[i])(0, 0, buf); break;
      case 18: r = ((vic_dvvv_fn)ops.slot[i])(0, 1, 1, 1); break;
      case 19: r = ((vic_doo_fn)ops.slot[i])(0, buf, buf); break;
      case 24: case 25: r = ((vic_do_fn)ops.slot[i])(0, buf); break;
      case 27: case 28: r = ((vic_dvovovov_fn)ops.slot[i])(0, 1, buf, 1, buf, 1, buf, 1); break;
      case 29: r = ((vic_oo_fn)ops.slot[i])(buf, buf); break;
      case 30: r = ((vic_o_fn)ops.slot[i])(buf); break;
      default: r = ((vic_dpv_fn)ops.slot[i])(0, 0, 1); break;
    }
    EXPECT_EQ(r, VIC_ERR_UNSUPPORTED);
  }
}

TEST_F(Video_ic, BuiltInEdidChecksumsAndDecode) {
  for (int b = 0; b < 2; b++) {
    unsigned sum = 0;
    // Each 128-byte EDID block ends in a checksum byte that brings the sum of the block to 0
    // modulo 256.
    for (int i = 0; i < 128; i++) sum += gsv2001_edid[128 * b + i];
    EXPECT_EQ(sum % 256, 0u) << "block " << b;
  }
  EXPECT_EQ(std::memcmp(gsv2001_edid, gsv2001_edid_copy, 256), 0);
  std::string path = Fakes::get().root() + "/edid.bin";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(gsv2001_edid), 256);
  // Standard error is merged in, so that if the shell cannot find the tool its message lands in
  // text and is shown by the assertion below.
  FILE* p = popen(("edid-decode '" + path + "' 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  pclose(p);
  ASSERT_NE(text.find("Block 1, CTA-861 Extension Block"), std::string::npos)
      << "edid-decode (Debian's edid-decode, scripts/deps.sh) missing?\n" << text;
  for (const char* want :
       {"DTD 1:  3840x2160   30.000000 Hz", "DTD 2:  1920x1080   60.000000 Hz",
        "Display Product Name: 'TREL HDMI2.0'",
        "23-240 Hz V, 15-255 kHz H, max dotclock 600 MHz", "VIC  95:  3840x2160",
        "Source physical address: 1.3.0.0", "Vendor-Specific Data Block (HDMI Forum)",
        "Manufacturer: QJX", "Made in: week 2 of 2021"})
    EXPECT_NE(text.find(want), std::string::npos) << want;
}

// ---- bring-up of the host-driven kinds, one kind per test ----

TEST_F(Video_ic, Gsv2001BringUp) {
  bkfake::Stdout_capture out;
  gsv2001_dev_init(0);
  using V = std::vector<Vic_call>;
  // The recorder keeps call arguments as integers, so the EDID pointer is compared by its address:
  // the driver must be handed gsv2001_edid itself, not a copy.
  const uintptr_t edid = reinterpret_cast<uintptr_t>(gsv2001_edid);
  // Each entry is kind, slot, arguments. The order is part of the check: slot 0 first, then the
  // settings, with the EDID in slot 3 (last argument 500) ahead of slot 34.
  EXPECT_EQ(Vic_host::get().bring_up_calls(),
            (V{{0, 0, {0}}, {0, 17, {0, 0}}, {0, 18, {0, 1, 1, 1}}, {0, 6, {0, 0, 1}},
               {0, 8, {0, 0, 8}}, {0, 3, {0, 0, edid, 500}}, {0, 34, {0, 0, 1}}}));
  EXPECT_EQ(Vic_host::get().hooks[bkfake::vk_gsv2001], &user_gsv2001_cfg);
  EXPECT_EQ(Vic_host::get().table[bkfake::vk_gsv2001], gsv2001_dev_table);
  // The loop runs on its own thread and may not have reached slot 1 when gsv2001_dev_init returns,
  // so the test waits for the call instead of checking at once.
  ASSERT_TRUE(Vic_host::get().signal.wait([] { return Vic_host::get().count(0, 1, {0, 100}) > 0; }));
  EXPECT_EQ(named("video_gsv2001_s"), 1);
  EXPECT_TRUE(bkfake::Log_recorder::get().has(LOG_LVL_INFO, "video_gsv2001_system_loop_thread_task start..."));
}

TEST_F(Video_ic, Gsv20xxBringUpSkipsAFailedDevice) {
  // Device 1 fails in slot 0. It must then get no further calls and no loop, while devices 0 and 2
  // are still brought up in full.
  Vic_host::get().init_fails = {1};
  bkfake::Stdout_capture out;
  gsv20xx_dev_init(0);
  using V = std::vector<Vic_call>;
  const int k = bkfake::vk_gsv20xx;
  EXPECT_EQ(Vic_host::get().bring_up_calls(),
            (V{{k, 0, {0}}, {k, 17, {0, 0}}, {k, 18, {0, 1, 1, 1}}, {k, 6, {0, 0, 0}}, {k, 8, {0, 0, 8}},
               {k, 0, {1}},
               {k, 0, {2}}, {k, 17, {2, 0}}, {k, 18, {2, 1, 1, 1}}, {k, 6, {2, 0, 0}}, {k, 8, {2, 0, 8}}}));
  ASSERT_TRUE(Vic_host::get().signal.wait([&] {
    return Vic_host::get().count(k, 1, {0, 100}) > 0 && Vic_host::get().count(k, 1, {2, 100}) > 0;
  }));
  // Checked only after the loops of devices 0 and 2 have been seen running, and backed by the
  // thread count of 2 instead of 3.
  EXPECT_EQ(Vic_host::get().count(k, 1, {1, 100}), 0);
  EXPECT_EQ(named("video_gsv20xx_s"), 2);
  EXPECT_NE(out.text().find("EN_DEVICE_NUM:49\n"), std::string::npos);
}

TEST_F(Video_ic, It6264BringUpAndLoop) {
  bkfake::Stdout_capture out;
  it6264_dev_init(0);
  using V = std::vector<Vic_call>;
  const int k = bkfake::vk_it6264;
  EXPECT_EQ(Vic_host::get().bring_up_calls(),
            (V{{k, 0, {0}}, {k, 17, {0, 1}}, {k, 18, {0, 1, 1, 1}}, {k, 20, {0, 1}}, {k, 6, {0, 0, 4}},
               {k, 8, {0, 0, 8}}}));
  // Two calls show that the thread really loops instead of calling slot 1 once. This kind passes
  // 50 where the gsv kinds pass 100.
  ASSERT_TRUE(Vic_host::get().signal.wait([&] { return Vic_host::get().count(k, 1, {0, 50}) >= 2; }));
  EXPECT_TRUE(bkfake::Log_recorder::get().has(LOG_LVL_INFO, "video_it6264_system_loop_thread_task start..."));
}

TEST_F(Video_ic, Gsv2002BringUpPrintsItsSteps) {
  bkfake::Stdout_capture out;
  gsv2002_dev_init(0);
  const int k = bkfake::vk_gsv2002;
  EXPECT_EQ(Vic_host::get().bring_up_calls(), (std::vector<Vic_call>{{k, 0, {0}}, {k, 17, {0, 1}}}));
  ASSERT_TRUE(Vic_host::get().signal.wait([&] { return Vic_host::get().count(k, 1, {0, 100}) > 0; }));
  // This line may come after gsv2002_dev_init has returned, so poll the captured text for it.
  ASSERT_TRUE(Vic_host::get().signal.wait([&] {
    return out.text().find("pthread_create create loop start video_gsv2002_system_loop_thread_task\n") !=
           std::string::npos;
  }));
  // Compares only what precedes the line waited for above. The search includes "video" because the
  // step "pthread_create create loop start" begins with the same words and must stay inside the
  // compared part.
  EXPECT_EQ(out.text().substr(0, out.text().find("pthread_create create loop start video")),
            "gsv2002_IcRegister start\ngsv2002_IcRegister over\ncreate loop start\ncreate loop ing 0\n"
            "pthread_create create loop start\n");
}

TEST_F(Video_ic, Gsv2002InitFailureStartsNoLoop) {
  // Slot 0 is not offered, so initialisation has nothing to call and fails. Slot 17 is offered on
  // purpose: the empty call list then shows that bring-up stopped before it.
  Vic_host::get().fill = {17};
  bkfake::Stdout_capture out;
  // Taken before the bring-up so that a loop thread started by mistake would show as a higher
  // count afterwards.
  int before = bkfake::thread_count();
  gsv2002_dev_init(0);
  EXPECT_NE(out.text().find("gsv2002 InitFunc fail\n"), std::string::npos);
  EXPECT_TRUE(Vic_host::get().calls().empty());
  EXPECT_EQ(bkfake::thread_count_becomes(before), before);
}

// ---- hooks ----

TEST_F(Video_ic, ResetHooksPulseTheKindsPins) {
  // The pins of all the cases together. gsv2002 and it6264 both use 323, and lt6911 shares 401
  // with gsv20xx device 0; device 2 of gsv20xx uses 404, not 403.
  fake_gpios({323, 401, 402, 404, 500});
  struct Case {
    const char* name;
    video_ic_platform_t* cfg;
    uint32_t dev;
    Lines want;
  } cases[] = {
      {"gsv2002", &user_gsv2002_cfg, 0, pulse(323, 100)},
      {"gsv2002 no row", &user_gsv2002_cfg, 1, {}},
      {"it6264", &user_it6264_cfg, 0, pulse(323, 100)},
      {"gsv20xx 0", &user_gsv20xx_cfg, 0, pulse(401, 20)},
      {"gsv20xx 1", &user_gsv20xx_cfg, 1, pulse(402, 20)},
      {"gsv20xx 2", &user_gsv20xx_cfg, 2, pulse(404, 20)},
      {"gsv2001", &user_gsv2001_cfg, 0, pulse(500, 20)},
      {"lt6911", &user_lt6911_cfg, 0, pulse(401, 20)},
      {"lt7911", &user_lt7911_cfg, 0, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fakes::get().clear_transcript();
    bkfake::Stdout_capture out;
    // The hook returns 0 even when the device has no row or no pin, so the return value cannot
    // tell a caller that a reset took place. For those cases the empty list shows that no pin was
    // written and no time was spent waiting.
    EXPECT_EQ(c.cfg->reset(c.dev), 0);
    EXPECT_EQ(gpio_and_waits(), c.want);
    if (c.cfg == &user_lt6911_cfg) {
      EXPECT_EQ(out.text(), "lt6911_reset\n");
    }
    if (c.cfg == &user_lt7911_cfg) {
      EXPECT_EQ(out.text(), "lt7911_reset, not configed\n");
    }
  }
  // Which hooks each kind has.
  for (auto* cfg : {&user_gsv2001_cfg, &user_gsv2002_cfg, &user_gsv20xx_cfg, &user_it6264_cfg}) {
    // These four kinds supply all eight hooks. The LT kinds checked below leave print, time and
    // hook7 null, so code shared between kinds must test those pointers before use.
    EXPECT_TRUE(cfg->print && cfg->delay && cfg->time && cfg->reset && cfg->port_hpd && cfg->i2c_write &&
                cfg->i2c_read && cfg->hook7);
    EXPECT_EQ(cfg->port_hpd(0, 0, 1), 0);
  }
  for (auto* cfg : {&user_lt7911_cfg, &user_lt6911_cfg})
    EXPECT_TRUE(!cfg->print && cfg->delay && !cfg->time && cfg->reset && cfg->port_hpd && cfg->i2c_write &&
                cfg->i2c_read && !cfg->hook7);
}

TEST_F(Video_ic, I2cHooksUseTheModeRowBus) {
  // addr is the 8-bit form passed to the hooks and addr7 is what must appear on the bus, one bit
  // to the right: 0xB0 becomes 0x58, 0x56 becomes 0x2B and 0x98 becomes 0x4C.
  struct Case {
    video_ic_platform_t* cfg;
    uint32_t dev;
    uint8_t addr;
    int bus;
    uint16_t addr7;
  } cases[] = {{&user_gsv20xx_cfg, 1, 0xB0, 52, 0x58}, {&user_gsv20xx_cfg, 2, 0xB0, 50, 0x58},
               {&user_lt7911_cfg, 0, 0x56, 5, 0x2B},   {&user_it6264_cfg, 0, 0x98, 4, 0x4C},
               {&user_gsv2001_cfg, 0, 0xB0, 53, 0x58}, {&user_lt6911_cfg, 0, 0x56, 51, 0x2B}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.bus);
    // Starts each case with a fresh set of fakes under the same root, so the transcript sizes
    // checked below count this case alone.
    Fakes::get().reset(Fakes::get().root());
    Fakes::get().add("/dev/i2c-" + std::to_string(c.bus), Kind::i2c);
    Fakes::get().i2c_device(c.bus, c.addr7).set(0x12, 0x77);
    const uint8_t reg[2] = {0x12, 0x34}, data[1] = {0x5A};
    uint8_t got[1] = {0};
    EXPECT_EQ(c.cfg->i2c_read(c.dev, &c.addr, 1, reg, 1, got, 1), 0);
    EXPECT_EQ(got[0], 0x77);
    EXPECT_EQ(c.cfg->i2c_write(c.dev, &c.addr, 1, reg, 1, data, 1), 0);
    auto t = Fakes::get().transcript();
    // One event for the read, with its register byte included, and one for the write. The write
    // sends register and data in a single transfer, so t[1] holds both.
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[1].out, (bkfake::Bytes{0x12, 0x5A}));
    EXPECT_EQ(t[1].addr, c.addr7);
    // Bad index or null pointers: no transfer.
    uint32_t bad = c.cfg == &user_gsv20xx_cfg ? 3 : 1;
    // Index 3 is the first past the three gsv20xx rows, and 1 the first past the single row of the
    // other kinds. These refused calls return 0 just like a success, so only the unchanged
    // transcript size shows that nothing was sent.
    EXPECT_EQ(c.cfg->i2c_read(bad, &c.addr, 1, reg, 1, got, 1), 0);
    EXPECT_EQ(c.cfg->i2c_write(bad, &c.addr, 1, reg, 1, data, 1), 0);
    EXPECT_EQ(c.cfg->i2c_read(c.dev, &c.addr, 1, nullptr, 1, got, 1), 0);
    EXPECT_EQ(c.cfg->i2c_write(c.dev, nullptr, 1, reg, 1, data, 1), 0);
    EXPECT_EQ(c.cfg->i2c_read(c.dev, &c.addr, 1, reg, 1, nullptr, 1), 0);
    EXPECT_EQ(Fakes::get().transcript().size(), 2u);
    // A two-byte register address goes out whole.
    EXPECT_EQ(c.cfg->i2c_write(c.dev, &c.addr, 1, reg, 2, data, 1), 0);
    EXPECT_EQ(Fakes::get().transcript().back().out, (bkfake::Bytes{0x12, 0x34, 0x5A}));
    // The adapter fails: 4.
    const uint8_t other = 0x20;
    // 0x20 is 0x10 on the bus, where no device was added, so the transfer fails. Unlike a bad
    // argument, this does reach the caller as an error.
    EXPECT_EQ(c.cfg->i2c_write(c.dev, &other, 1, reg, 1, data, 1), VIC_ERR_DEVICE);
    EXPECT_EQ(c.cfg->i2c_read(c.dev, &other, 1, reg, 1, got, 1), VIC_ERR_DEVICE);
  }
}

TEST_F(Video_ic, PrintHookCutsAt179) {
  std::string longer(300, 'x');
  bkfake::Stdout_capture out;
  EXPECT_EQ(user_gsv2001_cfg.print("%s", longer.c_str()), 0);
  EXPECT_EQ(user_gsv2001_cfg.print("n=%d", 7), 0);
  // The hook adds the newline itself, after the cut: 300 characters come out as 179 plus a
  // newline, and the short text gets its newline too.
  EXPECT_EQ(out.text(), std::string(179, 'x') + "\nn=7\n");
  uint32_t a = 0, b = 0;
  user_gsv2001_cfg.time(&a);
  user_gsv2001_cfg.time(&b);
  // Unsigned subtraction gives the right distance even if the 32-bit counter wraps between the two
  // readings.
  EXPECT_LT(static_cast<uint32_t>(b - a), 10000000u);
}

// ---- LT7911D ----

class Lt7911 : public Video_ic {
 protected:
  void SetUp() override {
    Video_ic::SetUp();
    Fakes::get().add("/dev/i2c-5", Kind::i2c);
    // With banking on, a write to FF chooses the upper half of the register address. Tests then
    // preset registers by the full number: 0xE010 is register 10 after FF=E0.
    Fakes::get().i2c_device(5, 0x2B).banked = true;
    bkfake::Stdout_capture quiet;
    // Registers the driver and leaves device 0 ready. The transcript is cleared afterwards so that
    // tests see only their own transfers and waits.
    lt7911_dev_init(0);
    Fakes::get().clear_transcript();
  }
  Lines lines() { return lt_lines(5, 0x2B); }
  // The table registered by lt7911_dev_init, so calls through it take the same route as the
  // application's.
  video_ic_ops_t& ops() { return user_lt7911_dev; }
};

TEST_F(Video_ic, Lt7911CallsBeforeRegistrationDoNothing) {
  // Registration state is per process: keep whatever came before.
  auto* saved = p_user_lt7911d_ic_cfg;
  // Without the hook table the driver has no way to reach the bus, the pins or the timer. The test
  // uses the plain Video_ic fixture because Lt7911 would register the driver again.
  p_user_lt7911d_ic_cfg = nullptr;
  Fakes::get().add("/dev/i2c-5", Kind::i2c);
  Fakes::get().i2c_device(5, 0x2B).banked = true;
  fake_gpios({401});
  const uint8_t a = 0x56, r = 0x10, d = 1;
  uint8_t out = 0;
  std::string printed;
  {
    bkfake::Stdout_capture quiet;
    EXPECT_EQ(lt7911d_io_write_bytes(0, &a, 1, &r, 1, &d, 1), 0);
    EXPECT_EQ(lt7911d_io_read_bytes(0, &a, 1, &r, 1, &out, 1), 0);
    lt7911d_delayms(50);
    lt7911d_io_reset(0);
    lt7911d_io_porthpd(0, 0, 1);
    lt7911duxe_hpdset(0, 1);
    // Returns 1 although nothing was sent, so the result of the flash update does not prove that
    // the chip was written.
    EXPECT_EQ(lt7911d_drv_update_edid_flash(0, gsv2001_edid), 1);
    printed = quiet.text();
  }
  // Sleeps are recorded too, so an empty transcript also shows that lt7911d_delayms(50) did not
  // wait.
  EXPECT_TRUE(Fakes::get().transcript().empty());
  EXPECT_EQ(printed, "");
  // Put back because these pointers outlive the test.
  p_user_lt7911d_ic_cfg = saved;
}

TEST_F(Lt7911, RegistrationFillsItsSlots) {
  EXPECT_EQ(lt7911d_IcRegister(nullptr, &user_lt7911_cfg, lt7911_dev_table), VIC_ERR_NULL);
  EXPECT_EQ(lt7911d_IcRegister(&ops(), nullptr, lt7911_dev_table), VIC_ERR_NULL);
  EXPECT_EQ(lt7911d_IcRegister(&ops(), &user_lt7911_cfg, nullptr), VIC_ERR_NULL);
  // The three refused registrations above must leave the pointers from the fixture's good
  // registration in place.
  EXPECT_EQ(p_user_lt7911d, &user_lt7911_dev);
  EXPECT_EQ(p_user_lt7911d_ic_cfg, &user_lt7911_cfg);
  EXPECT_EQ(p_user_lt7911d_hw_cfg, lt7911_dev_table);
  EXPECT_EQ(lt7911ddev[0].addr, 0x56);
  EXPECT_EQ(lt7911ddev[0].ready, 1);
  char version[16] = {};
  EXPECT_EQ(VIC_CALL(ops(), VIC_VERSION, vic_o_fn, version), 0);
  EXPECT_STREQ(version, "V1.0.0");
  EXPECT_EQ(VIC_CALL(ops(), VIC_VERSION, vic_o_fn, nullptr), VIC_ERR_NULL);
  EXPECT_EQ(VIC_CALL(ops(), 45, vic_dpv_fn, 0, 0, 0), 0);
  for (int s : {1, 17, 21, 34, 40, 44, 46, 48, 53}) EXPECT_EQ(VIC_CALL(ops(), s, vic_d_fn, 0), 5) << s;
  // These slots stay null in a registered table, so a caller has to check the pointer before
  // calling them.
  for (int s : {2, 5, 38, 39, 49, 57}) EXPECT_EQ(ops().slot[s], nullptr) << s;
}

TEST_F(Lt7911, RegisteringAOneRowHeapTableReadsOnlyThatRow) {
  // Under AddressSanitizer a read past the row fails the test.
  auto* table = new video_ic_dev_cfg_t[1];
  std::memcpy(table, lt7911_dev_table, sizeof *table);
  // An address different from the built-in 0x56, so the check below shows that the row came from
  // this heap table.
  table[0].addr = 0x58;
  video_ic_ops_t ops{};
  EXPECT_EQ(lt7911d_IcRegister(&ops, &user_lt7911_cfg, table), 0);
  EXPECT_EQ(lt7911ddev[0].addr, 0x58);
  // Must come before the delete: the driver keeps the pointers it was given, and they would
  // otherwise go on pointing at the freed table and the local ops.
  EXPECT_EQ(lt7911d_IcRegister(&user_lt7911_dev, &user_lt7911_cfg, lt7911_dev_table), 0);
  delete[] table;
}

TEST_F(Lt7911, ArgumentChecksOfTheSlots) {
  uint8_t edid[256] = {};
  int hdcp = 0;
  video_ic_vidinfo_t info{};
  // The values here are the first ones out of range: devices run from 0 to 3, ports from 0 to 31,
  // HDCP modes from 0 to 2 and the output switch from 0 to 1. All are refused before the bus is
  // touched.
  EXPECT_EQ(VIC_CALL(ops(), VIC_INIT, vic_d_fn, 4), VIC_ERR_RANGE);
  EXPECT_EQ(VIC_CALL(ops(), VIC_EDID_UPDATE, vic_dpov_fn, 4, 0, edid, 0), VIC_ERR_RANGE);
  EXPECT_EQ(VIC_CALL(ops(), VIC_EDID_UPDATE, vic_dpov_fn, 0, 32, edid, 0), VIC_ERR_RANGE);
  EXPECT_EQ(VIC_CALL(ops(), VIC_EDID_UPDATE, vic_dpov_fn, 0, 0, nullptr, 0), VIC_ERR_NULL);
  EXPECT_EQ(VIC_CALL(ops(), VIC_SET_HDCP, vic_dpv_fn, 0, 0, 3), VIC_ERR_RANGE);
  EXPECT_EQ(VIC_CALL(ops(), VIC_SET_HDCP, vic_dpv_fn, 0, 32, 1), VIC_ERR_RANGE);
  EXPECT_EQ(VIC_CALL(ops(), VIC_GET_HDCP, vic_dpo_fn, 4, 0, &hdcp), VIC_ERR_RANGE);
  EXPECT_EQ(VIC_CALL(ops(), VIC_GET_HDCP, vic_dpo_fn, 0, 0, nullptr), VIC_ERR_NULL);
  EXPECT_EQ(VIC_CALL(ops(), VIC_OUTPUT, vic_dv_fn, 0, 2), VIC_ERR_RANGE);
  EXPECT_EQ(VIC_CALL(ops(), VIC_VIDINFO, vic_do_fn, 4, &info), VIC_ERR_RANGE);
  EXPECT_EQ(VIC_CALL(ops(), VIC_VIDINFO, vic_do_fn, 0, nullptr), VIC_ERR_NULL);
  EXPECT_TRUE(lines().empty());
  // Not ready: 4, and 6 for the EDID update; nothing reaches the chip.
  lt7911ddev[1].ready = 0;
  bkfake::Stdout_capture out;
  EXPECT_EQ(VIC_CALL(ops(), VIC_SET_HDCP, vic_dpv_fn, 1, 0, 1), VIC_ERR_DEVICE);
  EXPECT_EQ(VIC_CALL(ops(), VIC_GET_HDCP, vic_dpo_fn, 1, 0, &hdcp), VIC_ERR_DEVICE);
  EXPECT_EQ(VIC_CALL(ops(), VIC_OUTPUT, vic_dv_fn, 1, 1), VIC_ERR_DEVICE);
  EXPECT_EQ(VIC_CALL(ops(), VIC_VIDINFO, vic_do_fn, 1, &info), VIC_ERR_DEVICE);
  EXPECT_EQ(VIC_CALL(ops(), VIC_EDID_UPDATE, vic_dpov_fn, 1, 0, edid, 500), VIC_ERR_EDID);
  // Called directly, these two report failure as 0 and success as 1, the reverse of the slots,
  // where 0 means success.
  EXPECT_EQ(lt7911d_get_vidinfo(0, nullptr), 0);
  EXPECT_EQ(lt7911d_color_info(1, &info), 0);
  // Seven calls were refused but only two lines printed, so most refusals are silent and show in
  // the return value alone.
  EXPECT_EQ(out.text(), "lt7911d not inited, return\nlt7911d_vid_info == NULL, return\n");
  EXPECT_TRUE(lines().empty());
}

TEST_F(Lt7911, InitRunsTheSysinitOnce) {
  // Marking the device not ready makes VIC_INIT run the start-up again, since the fixture has
  // already done it once.
  lt7911ddev[0].ready = 0;
  bkfake::Stdout_capture out;
  EXPECT_EQ(VIC_CALL(ops(), VIC_INIT, vic_d_fn, 0), 0);
  EXPECT_EQ(lines(), (Lines{"wait 100"}));
  EXPECT_EQ(out.text(), "lt7911_reset, not configed\n");
  EXPECT_EQ(VIC_CALL(ops(), VIC_INIT, vic_d_fn, 0), 0);
  // The transcript was not cleared, so a second start-up would show here as another "wait 100".
  EXPECT_EQ(lines(), (Lines{"wait 100"}));
}

TEST_F(Lt7911, FlashEdidSequence) {
  uint8_t edid[256];
  // XOR with a constant keeps the 256 values distinct, so a lost, repeated or swapped byte cannot
  // go unnoticed.
  for (int i = 0; i < 256; i++) edid[i] = static_cast<uint8_t>(i ^ 0x5A);
  bkfake::Stdout_capture out;
  EXPECT_EQ(lt7911d_drv_update_edid_flash(0, edid), 1);
  Seq s;
  s.w(0xFF, 0xE0).w(0xEE, 0x01).w(0x5E, 0xDF).w(0x58, 0x00).w(0x59, 0x50).w(0x5A, 0x10).wait(1).w(0x5A, 0x00);
  s.w(0x58, 0x21).w(0x5A, 0x04).wait(1).w(0x5A, 0x00).w(0x5B, 0x00).w(0x5C, 0x80).w(0x5D, 0x00);
  s.w(0x5A, 0x01).wait(1).w(0x5A, 0x00).wait(600);
  // The EDID goes out as 8 pieces of 32 bytes. Each piece repeats its whole preparation, feeds its
  // bytes one by one into register 59 and puts its offset in 5D: piece 3 has offset 0x60 and piece
  // 7 has 0xE0.
  for (int b = 0; b < 8; b++) {
    s.w(0xFF, 0xE1).w(0x03, 0xBF).wait(1).w(0x03, 0xFF).w(0xFF, 0xE0).w(0x5A, 0x04).wait(1).w(0x5A, 0x00);
    s.w(0x5E, 0xDF).w(0x5A, 0x20).wait(1).w(0x5A, 0x00).w(0x58, 0x21);
    for (int i = 0; i < 32; i++) s.w(0x59, edid[b * 32 + i]);
    s.w(0x5B, 0x00).w(0x5C, 0x80).w(0x5D, static_cast<uint8_t>(b * 32)).w(0x5A, 0x10).wait(5);
    s.w(0x5A, 0x00).wait(10);
  }
  s.w(0x5A, 0x08).wait(1).w(0x5A, 0x00).w(0x58, 0x00);
  EXPECT_EQ(lines(), s.l);
  // Every transfer prints its line.
  std::string text = out.text();
  size_t writes = 0;
  // The at++ steps past the start of the match just counted; without it find would return the same
  // place for ever.
  for (size_t at = 0; (at = text.find("lt7911 i2c write true\n", at)) != std::string::npos; at++) writes++;
  size_t want = 0;
  // Waits are not transfers and print nothing, so they are left out; the bank switches are
  // ordinary writes and do count.
  for (auto& l : s.l) want += l.compare(0, 4, "wait") != 0;
  EXPECT_EQ(writes, want);
}

// The expected lines of one shadow update: the 256 EDID bytes are written singly to register 94 of
// bank E8, between the control writes to 07 and 08.
Seq shadow(const uint8_t* edid) {
  Seq s;
  s.w(0xFF, 0xE0).w(0xEE, 0x01).w(0xFF, 0xE8).w(0x07, 0x00).w(0x08, 0x81).w(0x08, 0x01).w(0x07, 0x00);
  for (int i = 0; i < 256; i++) s.w(0x94, edid[i]);
  s.w(0x08, 0x02);
  return s;
}

TEST_F(Lt7911, EdidUpdateThroughSlot3) {
  Fakes::get().with_i2c(5, 0x2B, [](bkfake::I2c_device& d) {
    d.set(0xE010, 0x0F);  // watchdog bit set
    d.set(0xE808, 0x41);  // hot-plug bit set
  });
  EXPECT_EQ(VIC_CALL(ops(), VIC_EDID_UPDATE, vic_dpov_fn, 0, 0, (void*)gsv2001_edid, 100), 0);
  Seq s;
  s.w(0xFF, 0xE0).w(0xEE, 0x01);
  s.w(0xFF, 0xE0).r(0x10, 1).w(0x10, 0x0B);                     // watchdog off
  // Only one bit changes in each register: 0x0F loses 0x04 and becomes 0x0B above, and 0x41 loses
  // 0x40 and becomes 0x01 here. The rest must survive, hence a read before each write.
  s.w(0xFF, 0xE8).r(0x08, 1).w(0x08, 0x01).w(0xFF, 0xE2).w(0x9D, 0xA4);  // hot-plug low
  Lines sh = shadow(gsv2001_edid).l;
  s.l.insert(s.l.end(), sh.begin(), sh.end());
  // The wait is 500 ms although the slot was called with 100.
  s.wait(500);
  // Reads back the 0x02 that the shadow update wrote last, not the earlier 0x01, so adding 0x40
  // gives 0x42.
  s.w(0xFF, 0xE8).r(0x08, 1).w(0x08, 0x42).w(0xFF, 0xE2).w(0x9D, 0x04);  // hot-plug high
  s.w(0xFF, 0xE0).r(0x10, 1).w(0x10, 0x0F);                     // watchdog on
  // Closes what EE=01 opened at the start. Each step selects its bank again instead of relying on
  // the one before, which is why FF=E0 repeats.
  s.w(0xFF, 0xE0).w(0xEE, 0x00);
  EXPECT_EQ(lines(), s.l);
}

TEST_F(Lt7911, ShadowHotPlugWatchdogHdcpOutput) {
  update_edid_lt7911duxe_edidshadow(0, gsv2001_edid);
  EXPECT_EQ(lines(), shadow(gsv2001_edid).l);

  // The cases share one chip model and depend on their order. The shadow update left 02 in
  // register 08, so hot-plug off writes 02 and on writes 42. Register 10 was never preset and
  // reads FF, so watchdog off writes FB and on turns that back into FF. HDCP modes 0, 1 and 2 are
  // written as 4, 1 and 3.
  struct Case {
    const char* name;
    std::function<void()> run;
    Lines want;
  } cases[] = {
      {"hpd 0", [] { lt7911duxe_hpdset(0, 0); }, Seq().w(0xFF, 0xE8).r(0x08, 1).w(0x08, 0x02).w(0xFF, 0xE2).w(0x9D, 0xA4).l},
      {"hpd 1", [] { lt7911duxe_hpdset(0, 1); }, Seq().w(0xFF, 0xE8).r(0x08, 1).w(0x08, 0x42).w(0xFF, 0xE2).w(0x9D, 0x04).l},
      {"wdt 0", [] { lt7911d_watchdog_set(0, 0); }, Seq().w(0xFF, 0xE0).r(0x10, 1).w(0x10, 0xFB).l},
      {"wdt 1", [] { lt7911d_watchdog_set(0, 1); }, Seq().w(0xFF, 0xE0).r(0x10, 1).w(0x10, 0xFF).l},
      {"hdcp 0", [&] { EXPECT_EQ(VIC_CALL(ops(), VIC_SET_HDCP, vic_dpv_fn, 0, 0, 0), 0); }, Seq().w(0xFF, 0xE0).w(0xB1, 0x04).l},
      {"hdcp 1", [&] { EXPECT_EQ(VIC_CALL(ops(), VIC_SET_HDCP, vic_dpv_fn, 0, 0, 1), 0); }, Seq().w(0xFF, 0xE0).w(0xB1, 0x01).l},
      {"hdcp 2", [&] { EXPECT_EQ(VIC_CALL(ops(), VIC_SET_HDCP, vic_dpv_fn, 0, 5, 2), 0); }, Seq().w(0xFF, 0xE0).w(0xB1, 0x03).l},
      {"out 1", [&] { EXPECT_EQ(VIC_CALL(ops(), VIC_OUTPUT, vic_dv_fn, 0, 1), 0); }, Seq().w(0xFF, 0xE0).w(0xB0, 0x01).l},
      {"out 0", [&] { EXPECT_EQ(VIC_CALL(ops(), VIC_OUTPUT, vic_dv_fn, 0, 0), 0); }, Seq().w(0xFF, 0xE0).w(0xB0, 0x00).l},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fakes::get().clear_transcript();
    c.run();
    EXPECT_EQ(lines(), c.want);
  }
  // Only 1 and 2 are passed on; other register values read as 0. Starting got at -1 makes sure
  // that a 0 was really stored.
  for (auto [reg, want] : std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {3, 0}, {0, 0}, {0xFF, 0}}) {
    Fakes::get().with_i2c(5, 0x2B, [&](bkfake::I2c_device& d) { d.set(0xE098, static_cast<uint8_t>(reg)); });
    Fakes::get().clear_transcript();
    int got = -1;
    EXPECT_EQ(VIC_CALL(ops(), VIC_GET_HDCP, vic_dpo_fn, 0, 0, &got), 0);
    EXPECT_EQ(got, want) << reg;
    EXPECT_EQ(lines(), Seq().w(0xFF, 0xE0).r(0x98, 1).l);
  }
}

TEST_F(Lt7911, VideoInformationFromPresetRegisters) {
  Fakes::get().with_i2c(5, 0x2B, [](bkfake::I2c_device& d) {
    // Single-byte values come first, then two 16-bit ones, high byte first: 0x11 is v3, 0x22 v5,
    // 0x33 v4, 0x03C0 h1 and 0x044C h2.
    const uint8_t d286[7] = {0x11, 0x22, 0x33, 0x03, 0xC0, 0x04, 0x4C};
    for (int i = 0; i < 7; i++) d.set(0xD286 + i, d286[i]);
    const uint8_t d294[6] = {0x00, 0x2C, 0x04, 0x65, 0x00, 0x58};
    for (int i = 0; i < 6; i++) d.set(0xD294 + i, d294[i]);
    const uint8_t d29c[5] = {0x00, 0x94, 0x04, 0x38, 0x02};
    for (int i = 0; i < 5; i++) d.set(0xD29C + i, d29c[i]);
    d.set(0xB8B1, 0xFA);  // only the low 3 bits count
    d.set(0xB8B2, 0x22);
    d.set(0xB8B3, 0x3E);
    d.set(0xB8B0, 0x03);
  });
  video_ic_vidinfo_t info;
  // A fill pattern instead of zeros, so that fields the driver leaves alone can be told from
  // fields it sets to 0.
  std::memset(&info, 0xAA, sizeof info);
  EXPECT_EQ(VIC_CALL(ops(), VIC_VIDINFO, vic_do_fn, 0, &info), 0);
  EXPECT_EQ(lines(), Seq().w(0xFF, 0x80).w(0xEE, 0x01).w(0xFF, 0xD2).w(0x83, 0x10).r(0x86, 7).r(0x94, 6)
                         .r(0x9C, 5).w(0xFF, 0xA0).w(0x34, 0x21).wait(10).w(0xFF, 0xB8).r(0xB1, 3)
                         .w(0xFF, 0xB8).r(0xB0, 1).w(0xFF, 0x80).w(0xEE, 0x00).l);
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&info);
  // Reads by byte offset instead of by field name, which pins the layout of the record as well as
  // the values; both helpers take the low byte first.
  auto u16 = [&](int off) { return static_cast<int>(raw[off] | raw[off + 1] << 8); };
  auto u32 = [&](int off) { return static_cast<uint32_t>(raw[off] | raw[off + 1] << 8 | raw[off + 2] << 16 | raw[off + 3] << 24); };
  EXPECT_EQ(raw[0], 0);
  EXPECT_EQ(raw[1], 0);
  EXPECT_EQ(raw[17], 1);
  // 0xFA masked to its low 3 bits is 2, so the three bytes make 0x02223E, which is then doubled.
  // Horizontal values are doubled as well, vertical ones are not: 0x03C0 is 960 and gives 1920,
  // while 0x0438 stays 1080.
  EXPECT_EQ(u32(24), (0x02u << 16 | 0x22u << 8 | 0x3Eu) * 2);
  EXPECT_EQ(u16(28), 0x03C0 * 2);  // h1
  EXPECT_EQ(u16(30), 0x0438);      // v1
  EXPECT_EQ(u16(32), 0x044C * 2);  // h2
  EXPECT_EQ(u16(34), 0x0465);      // v2
  EXPECT_EQ(u16(36), 0x002C * 2);  // h3
  EXPECT_EQ(u16(38), 0x11);        // v3
  EXPECT_EQ(u16(40), 0x0094 * 2);  // h4
  EXPECT_EQ(u16(42), 0x33);        // v4
  EXPECT_EQ(u16(44), 0x0058 * 2);  // h5
  EXPECT_EQ(u16(46), 0x22);        // v5
  EXPECT_EQ(raw[48], 1);
  EXPECT_EQ(raw[49], 0);
  // Colour fields are not touched here.
  EXPECT_EQ(u32(2), 0xAAAAAAAAu);
  EXPECT_EQ(raw[16], 0xAA);
}

TEST_F(Lt7911, ColourInformation) {
  struct Case {
    // The bytes of registers A9 to AE. In the second row r[1] = 0x01 gives format 1, the top two
    // bits of 0x40 give colorimetry 1, those of 0x80 give range 2, and the low half of 0x1F gives
    // repeat 15. Only format 0 takes its range from r[3], where 0x04 holds q = 1 and gives 0.
    uint8_t r[6];
    uint32_t format, colorimetry;
    uint8_t range, repeat;
  } cases[] = {
      // colorimetry 3 with extended 6 -> 9; format 0 range q - 1 (q 0 counts as 2)
      {{0, 0x00, 0xC0, 0x60, 0x00, 0x05}, 0, 9, 1, 5},
      {{0, 0x01, 0x40, 0x08, 0x80, 0x1F}, 1, 1, 2, 15},
      {{0, 0x03, 0x80, 0x0C, 0x40, 0x00}, 3, 2, 1, 0},
      {{0, 0x00, 0x00, 0x04, 0x00, 0x00}, 0, 0, 0, 0},
  };
  for (auto& c : cases) {
    Fakes::get().with_i2c(5, 0x2B, [&](bkfake::I2c_device& d) {
      for (int i = 0; i < 6; i++) d.set(0xE0A9 + i, c.r[i]);
    });
    video_ic_vidinfo_t info{};
      // lt7911d_color_info does not select a bank itself, as the single read expected below shows.
      // Its caller must have bank E0 selected, so the test does that here.
      Fakes::get().with_i2c(5, 0x2B, [](bkfake::I2c_device& d) { d.set(0xFF, 0xE0); });
    Fakes::get().clear_transcript();
    EXPECT_EQ(lt7911d_color_info(0, &info), 1);
    EXPECT_EQ(lines(), Seq().r(0xA9, 6).l);
    EXPECT_EQ(info.color_format, c.format);
    EXPECT_EQ(info.colorimetry, c.colorimetry);
    EXPECT_EQ(info.quant_range, c.range);
    EXPECT_EQ(info.pixel_repeat, c.repeat);
  }
  // Formats 4 to 7 leave the field as it was.
  Fakes::get().with_i2c(5, 0x2B, [](bkfake::I2c_device& d) { d.set(0xE0AA, 0x05); });
  video_ic_vidinfo_t info{};
  // A value the function could not have produced from register value 5, so its survival shows that
  // the field was skipped.
  info.color_format = 2;
  EXPECT_EQ(lt7911d_color_info(0, &info), 1);
  EXPECT_EQ(info.color_format, 2u);
  EXPECT_EQ(lt7911d_color_info(0, nullptr), 0);
}

// ---- LT6911 ----

class Lt6911 : public Video_ic {
 protected:
  void SetUp() override {
    Video_ic::SetUp();
    Fakes::get().add("/dev/i2c-51", Kind::i2c);
    Fakes::get().i2c_device(51, 0x2B).banked = true;
    fake_gpios({401});
    // lt6911_IcRegister does not fill in the driver's state, so the hook table and the chip
    // address are set by hand. Both are needed before lt6911_sysinit, which resets through the
    // hook and marks the device ready.
    p_user_lt6911_ic_cfg = &user_lt6911_cfg;
    lt6911dev[0].addr = 0x56;
      ASSERT_EQ(lt6911_sysinit(0, 0), 1);
    Fakes::get().clear_transcript();
  }
  // The pointer is global, so it is cleared to keep the hand-made setup from reaching later tests.
  void TearDown() override { p_user_lt6911_ic_cfg = nullptr; }
  Lines lines() { return lt_lines(51, 0x2B); }
  void statuses(std::initializer_list<uint8_t> s) {
    // Queues the answers to successive reads of status register AF in bank E0, one value per read.
    Fakes::get().with_i2c(51, 0x2B, [&](bkfake::I2c_device& d) { d.script[0xE0AF] = s; });
  }
};

TEST_F(Video_ic, Lt6911RegistrationIsAStub) {
  video_ic_ops_t ops;
  // A pattern in every byte lets the comparison below catch a write to any slot.
  std::memset(&ops, 0x5C, sizeof ops);
  video_ic_ops_t before = ops;
  EXPECT_EQ(lt6911_IcRegister(&ops, &user_lt6911_cfg, lt6911_dev_table), 0);
  EXPECT_EQ(std::memcmp(&ops, &before, sizeof ops), 0);
  EXPECT_TRUE(bkfake::Log_recorder::get().has(LOG_LVL_WARN, "module not enable, empty implement"));
  bkfake::Stdout_capture out;
  lt6911_dev_init(0);
  EXPECT_EQ(out.text(), "EN_DEVICE_NUM:49\n");
  EXPECT_EQ(p_user_lt6911, nullptr);
}

TEST_F(Lt6911, SysinitResetsThroughItsHook) {
  bkfake::Stdout_capture out;
  lt6911dev[0].ready = 0;
  EXPECT_EQ(lt6911_sysinit(0, 0), 1);
  EXPECT_EQ(lt6911dev[0].ready, 1);
  EXPECT_EQ(out.text(), "lt6911_reset\n");
  Lines want = pulse(401, 20);
  // Start-up adds its own 100 ms after the reset pulse, which itself ends without a wait.
  want.push_back("wait 100");
  EXPECT_EQ(gpio_and_waits(), want);
}

TEST_F(Lt6911, NoSignalFillsOnlyTheFlag) {
  Fakes::get().with_i2c(51, 0x2B, [](bkfake::I2c_device& d) { d.set(0xE084, 0xFE); });
  video_ic_vidinfo_t info;
  std::memset(&info, 0xAA, sizeof info);
  EXPECT_EQ(lt6911_get_vidinfo(0, &info), 1);
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&info);
  // Byte 17 is the signal flag. The other 49 bytes must keep the pattern, so without a signal a
  // caller may read nothing but the flag.
  for (int i = 0; i < 50; i++) EXPECT_EQ(raw[i], i == 17 ? 0 : 0xAA) << i;
  EXPECT_EQ(lines(), Seq().w(0xFF, 0xE0).r(0x84, 1).l);
  EXPECT_EQ(lt6911_get_vidinfo(0, nullptr), 0);
  lt6911dev[0].ready = 0;
  EXPECT_EQ(lt6911_get_vidinfo(0, &info), 0);
}

TEST_F(Lt6911, VideoInformationStaysInsideTheRecord) {
  Fakes::get().with_i2c(51, 0x2B, [](bkfake::I2c_device& d) {
    // Each register holds its own number, so an expected value names its source: a pixel clock
    // built from 0x85, 0x86 and 0x87 came from registers 85 to 87. The two registers set
    // afterwards need real codes instead.
    for (int r = 0x84; r <= 0xAE; r++) d.set(0xE000 + r, static_cast<uint8_t>(r));
    d.set(0xE084, 0x01);
    d.set(0xE0A7, 0x05);  // 10 bits
  });
  // The record takes the first 50 bytes; the 14 after it are a guard that shows any write past its
  // end.
  uint8_t guarded[64];
  std::memset(guarded, 0xAA, sizeof guarded);
  auto* info = reinterpret_cast<video_ic_vidinfo_t*>(guarded);
  EXPECT_EQ(lt6911_get_vidinfo(0, info), 1);
  for (int i = 50; i < 64; i++) EXPECT_EQ(guarded[i], 0xAA) << i;
  EXPECT_EQ(info->signal, 1);
  EXPECT_EQ(info->color_depth, 10u);
  EXPECT_EQ(info->raw_a8, 0xA8u);
  EXPECT_EQ(info->pixel_clock, (0x85u << 16 | 0x86u << 8 | 0x87u) * 2);
  // The field has 16 bits, so the doubled value loses its top bit: 0x8889 * 2 = 0x11112 is stored
  // as 0x1112.
  EXPECT_EQ(info->h1, (0x88 << 8 | 0x89) * 2 & 0xFFFF);
  EXPECT_EQ(info->v5, 0xA3A4);
  EXPECT_EQ(info->sync_a, 0xA5);
  EXPECT_EQ(info->sync_b, 0xA6);
  EXPECT_EQ(guarded[0], 0);
  EXPECT_EQ(guarded[15], 0);
  EXPECT_EQ(guarded[18], 0);
  EXPECT_EQ(guarded[23], 0);
  for (auto [code, depth] : std::vector<std::pair<int, uint32_t>>{{1, 8}, {10, 8}, {2, 10}, {12, 10}, {0, 77}, {13, 77}}) {
    Fakes::get().with_i2c(51, 0x2B, [&](bkfake::I2c_device& d) { d.set(0xE0A7, static_cast<uint8_t>(code)); });
    // Reset for each code, because codes 0 and 13 must leave the field as it was and would
    // otherwise show the depth of the previous round.
    info->color_depth = 77;
    lt6911_get_vidinfo(0, info);
    EXPECT_EQ(info->color_depth, depth) << code;
  }
}

// The mailbox transcript of a full EDID update, given the statuses the
// waits see (each wait: a first read and up to three more, 5 ms apart).
Seq mailbox_piece(const uint8_t* edid, int k) {
  Seq s;
  // Three zeros lead the 32 data bytes and take the places that the three-byte command fills in
  // the next write. The command carries the piece number counted from 1, so k = 0 sends 45 08 01.
  std::vector<uint8_t> data(35, 0);
  std::memcpy(data.data() + 3, edid + 32 * k, 32);
  s.w(0xFF, 0xE0).block(0xB2, data).wait(1).block(0xB2, {0x45, 0x08, static_cast<uint8_t>(k + 1)}).wait(50);
  return s;
}

TEST_F(Lt6911, MailboxUpdateStatusPerPiece) {
  // One status for the check before the first piece, seven for pieces 0 to 6, the 2 that the last
  // piece expects, and a 1 for the final command.
  statuses({1, 1, 1, 1, 1, 1, 1, 1, 2, 1});
  EXPECT_EQ(lt6911_drv_update_edid(0, gsv2001_edid, 0x1234), 1);
  Seq s;
  s.w(0xFF, 0xE0).r(0xAF, 1);
  for (int k = 0; k < 8; k++) {
    auto p = mailbox_piece(gsv2001_edid, k);
    s.l.insert(s.l.end(), p.l.begin(), p.l.end());
    s.r(0xAF, 1);
  }
  // The 16-bit argument goes out low byte first, so 0x1234 becomes 34 12. The command 46 follows
  // as a write of its own, after the argument is in place.
  s.wait(15).w(0xFF, 0xE0).block(0xB2, {0x00, 0x34, 0x12}).wait(1).w(0xB2, 0x46).wait(50).r(0xAF, 1);
  EXPECT_EQ(lines(), s.l);
}

TEST_F(Lt6911, MailboxZeroIsDoneAtEveryWait) {
  statuses({0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(lt6911_drv_update_edid(0, gsv2001_edid, 0), 1);
  int waits5 = 0;
  for (auto& l : lines()) waits5 += l == "wait 5";
  // A "wait 5" occurs only between repeated status reads, so none at all means that each first
  // read was accepted.
  EXPECT_EQ(waits5, 0);
}

TEST_F(Lt6911, MailboxRetriesThenGivesUpAfterThePiece) {
  // Piece 0 needs two more reads; piece 1 never gets there.
  statuses({1, 3, 3, 1, 4, 4, 4, 4});
  EXPECT_EQ(lt6911_drv_update_edid(0, gsv2001_edid, 0), 0);
  Seq s;
  s.w(0xFF, 0xE0).r(0xAF, 1);
  auto p0 = mailbox_piece(gsv2001_edid, 0);
  s.l.insert(s.l.end(), p0.l.begin(), p0.l.end());
  s.r(0xAF, 1).wait(5).r(0xAF, 1).wait(5).r(0xAF, 1);
  auto p1 = mailbox_piece(gsv2001_edid, 1);
  s.l.insert(s.l.end(), p1.l.begin(), p1.l.end());
  // Four reads without an accepted status end the update: neither piece 2 nor the final command
  // may follow.
  s.r(0xAF, 1).wait(5).r(0xAF, 1).wait(5).r(0xAF, 1).wait(5).r(0xAF, 1);
  EXPECT_EQ(lines(), s.l);
  // The last piece expects 2: a 1 there fails after the retries.
  Fakes::get().clear_transcript();
  // One status for the opening check, seven for pieces 0 to 6 and four for the last piece, which
  // uses up its retries waiting for a 2.
  statuses({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  EXPECT_EQ(lt6911_drv_update_edid(0, gsv2001_edid, 0), 0);
  // Final command: status other than 0 or 1 fails.
  statuses({1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2});
  // The 2 that completes the last piece is not accepted for the final command, so the four
  // remaining values run out its retries.
  EXPECT_EQ(lt6911_drv_update_edid(0, gsv2001_edid, 0), 0);
  lt6911dev[0].ready = 0;
  Fakes::get().clear_transcript();
  EXPECT_EQ(lt6911_drv_update_edid(0, gsv2001_edid, 0), 0);
  EXPECT_TRUE(lines().empty());
}

TEST_F(Lt6911, ShadowUpdateBack) {
  EXPECT_EQ(lt6911_drv_update_edid_back(0, gsv2001_edid, 30), 1);
  Lines l = lines();
  // Protects the iterator arithmetic below, which would leave the vector if the list were too
  // short.
  ASSERT_GT(l.size(), 4u);
  EXPECT_EQ(Lines(l.begin(), l.begin() + 3), (Lines{"FF=E0", "FF=E0", "FF=E0"}));
  // The last argument is the wait in milliseconds and is used as given here.
  EXPECT_NE(std::find(l.begin(), l.end(), "wait 30"), l.end());
  EXPECT_EQ(Lines(l.end() - 2, l.end()), (Lines{"FF=E0", "EE=00"}));
}

}  // namespace
