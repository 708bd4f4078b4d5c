// The web guard's pure parts: the progress window, the rule that picks the
// connection making room at a bound, the body floor over its last window
// in the time the server could read, and the client groups of addresses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/ws_config.h"

namespace {

TEST(WebProgress, CountsTheLastWindowOnly) {
  web_progress p;
  const uint64_t t0 = 1000000;  // any clock value
  EXPECT_EQ(p.in_window(t0), 0u);
  // A burst at the start, then a trickle of 60 bytes a second.
  p.add(1 << 20, t0);
  for (uint64_t t = 1; t <= 20; t++) {
    p.add(60, t0 + t * 1000);
    if (t == 1) {
      EXPECT_EQ(p.in_window(t0 + 1000), (1u << 20) + 60);
    }
  }
  // Past the window the burst is forgotten: only the trickle's last 4 s.
  EXPECT_EQ(p.in_window(t0 + 20000), 4u * 60);
  // Nothing since: nothing left.
  EXPECT_EQ(p.in_window(t0 + 20000 + WEB_PROGRESS_WINDOW_MS), 0u);
  // A bucket reused after a lap starts from zero.
  p.add(7, t0 + 20000 + 2 * WEB_PROGRESS_WINDOW_MS);
  EXPECT_EQ(p.in_window(t0 + 20000 + 2 * WEB_PROGRESS_WINDOW_MS), 7u);
}

struct floor_row {
  const char* p_what;
  uint64_t n_under_way_ms;
  uint64_t n_window_bytes;
  bool b_too_slow;
};

TEST(WebBodyFloor, Table) {
  const floor_row rows[] = {
      {"within its first window a body is not judged", WEB_BODY_WINDOW_MS - 1, 0, false},
      {"a body at 1 KiB/s passes", 600000, 30 * 1024, false},
      {"exactly at the floor passes", 600000, 30 * WEB_BODY_MIN_RATE, false},
      {"a byte below it does not", 600000, 30 * WEB_BODY_MIN_RATE - 1, true},
      {"a byte every 20 s, however much came before", 3600000, 2, true},
      {"judged from its first whole window on", WEB_BODY_WINDOW_MS, 0, true},
  };
  for (const auto& r : rows)
    EXPECT_EQ(web_body_too_slow(r.n_under_way_ms, r.n_window_bytes, WEB_BODY_WINDOW_MS, WEB_BODY_MIN_RATE),
              r.b_too_slow)
        << r.p_what;
}

TEST(WebBodyMeter, ABodySentFastOnceBuysOneWindow) {
  const uint64_t t0 = 5000000;  // any served time, a whole second
  web_body_meter front, steady;
  front.read(0, t0);  // the end of the head
  steady.read(0, t0);
  front.read(16u << 20, t0 + 100);
  for (uint64_t t = t0 + 1000; t <= t0 + 300000; t += 1000) {
    steady.read(1024, t);  // 1 KiB/s, for five minutes
    if ((t - t0) % 20000 == 0) front.read(1, t);
    EXPECT_FALSE(steady.too_slow(t)) << t - t0;
    // The 16 MiB count until they leave the window, not for nine hours.
    EXPECT_EQ(front.too_slow(t), t - t0 >= WEB_BODY_WINDOW_MS) << t - t0;
  }
  EXPECT_EQ(front.idle_ms(t0 + 300000 + 5000), 5000u);
}

TEST(WebServedClock, TimeAHandlerHeldTheServerIsNotServed) {
  web_served_clock clock;
  const uint64_t w = 7000000;
  EXPECT_EQ(clock.now(w), w);
  clock.hold_begin(w + 1000);
  // While held the clock stands still, and does not go back after.
  EXPECT_EQ(clock.now(w + 1000), w + 1000);
  EXPECT_EQ(clock.now(w + 31000), w + 1000);
  clock.hold_end(w + 31000);
  EXPECT_EQ(clock.now(w + 31000), w + 1000);
  EXPECT_EQ(clock.now(w + 32000), w + 2000);
  // A body at 1 KiB/s whose server was held 30 s (a sync behind a mirror)
  // and then read what waited: neither idle nor too slow.
  web_served_clock held;
  web_body_meter body;
  body.read(0, held.now(w));
  for (uint64_t t = w + 1000; t <= w + 40000; t += 1000) body.read(1024, held.now(t));
  held.hold_begin(w + 40000);
  held.hold_end(w + 70000);
  EXPECT_EQ(body.idle_ms(held.now(w + 70000)), 0u);
  body.read(30 * 1024, held.now(w + 70000));
  EXPECT_FALSE(body.too_slow(held.now(w + 70100)));
  EXPECT_FALSE(body.too_slow(held.now(w + 80000)));
  // Without that held time it would have been closed.
  web_body_meter wall;
  wall.read(0, w);
  for (uint64_t t = w + 1000; t <= w + 40000; t += 1000) wall.read(1024, t);
  EXPECT_TRUE(wall.too_slow(w + 70000));
  EXPECT_GE(wall.idle_ms(w + 70000), static_cast<uint64_t>(WEB_BODY_IDLE_MS));
}

web_candidate cand(uint64_t n_age_ms, uint64_t n_bytes, size_t n_held = 1, uint64_t n_idle_ms = 0,
                   bool b_noticed = false) {
  web_candidate c;
  c.n_age_ms = n_age_ms;
  c.n_bytes = n_bytes;
  c.n_idle_ms = n_idle_ms;
  c.n_held = n_held;
  c.b_noticed = b_noticed;
  return c;
}

struct pick_row {
  const char* p_what;
  std::vector<web_candidate> v;
  size_t n_new_held;
  long n_expected;  // -1: the newcomer is refused
};

TEST(WebPickVictim, Table) {
  const uint64_t kOld = 60000;
  const std::vector<pick_row> rows = {
      {"a body trickling at 600 B/s goes before an honest head in its grace",
       {cand(kOld, 2400), cand(50, 80)}, 0, 0},
      {"an upload at 150 KB/s outlasts trickling bodies", {cand(kOld, 600000), cand(kOld, 2400)}, 0, 1},
      {"an answer never read (its start's burst forgotten) goes first",
       {cand(kOld, 2400), cand(kOld, 0, 1, 30000), cand(kOld, 2400)}, 0, 1},
      {"the part of the window before a young one's accept counts at the normal pace",
       {cand(2500, 100), cand(kOld, 200)}, 0, 1},
      {"an address on notice gets no grace", {cand(kOld, 2400), cand(100, 150, 1, 0, true)}, 0, 1},
      {"as much progress: the address that holds the most", {cand(kOld, 0, 2), cand(kOld, 0, 64)}, 0, 1},
      {"then the one idle the longest", {cand(kOld, 0, 1, 5000), cand(kOld, 0, 1, 9000)}, 0, 1},
      {"then the oldest", {cand(kOld, 0), cand(kOld + 1, 0)}, 0, 1},
      {"all within grace: the youngest of the address that holds the most",
       {cand(1500, 0, 3), cand(900, 0, 3), cand(100, 0, 1)}, 0, 1},
      {"all within grace, the newcomer's address holds as many: still room",
       {cand(1500, 0, 1), cand(700, 0, 1)}, 1, 1},
      {"all within grace, the newcomer's address holds more (its WebSockets)", {cand(1500, 0, 1)}, 12, -1},
      {"no candidate", {}, 0, -1},
  };
  for (const auto& row : rows) EXPECT_EQ(web_pick_victim(row.v, row.n_new_held), row.n_expected) << row.p_what;
}

TEST(WebAddressGroup, Table) {
  struct row_t {
    const char* p_addr;
    const char* p_group;
  };
  const row_t rows[] = {
      {"192.168.1.20", "192.168.1.20"},
      {"::ffff:192.168.1.20", "192.168.1.20"},
      {"2001:db8:87:1::5", "2001:db8:87:1::/64"},
      {"2001:db8:87:1:ffff:ffff:ffff:ffff", "2001:db8:87:1::/64"},
      {"2001:db8:87:2::5", "2001:db8:87:2::/64"},
      {"not an address", "not an address"},
  };
  for (const auto& r : rows) EXPECT_EQ(web_address_group(r.p_addr), r.p_group) << r.p_addr;
  // Link-local addresses by their /64 and their interface (its name, as
  // the machine has it).
  const std::string str_lo = web_address_group("fe80::1%1");
  EXPECT_EQ(str_lo.substr(0, 6), "fe80::");
  EXPECT_EQ(str_lo.substr(str_lo.size() - 3), "/64");
  EXPECT_EQ(web_address_group("fe80::abcd:5%1"), str_lo);
  EXPECT_NE(web_address_group("fe80::1%2"), str_lo);
  EXPECT_NE(web_address_group("fe80::1"), str_lo);
}

}  // namespace
