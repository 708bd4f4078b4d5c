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

// What the guard knows of a candidate's address: its own ends ("churned"),
// those of its /64 ("group"), and a request read lately ("requested").
enum { CHURNED = 1, GROUP = 2, REQUESTED = 4 };

web_candidate with(web_candidate c, int n_flags) {
  c.b_churned = (n_flags & CHURNED) != 0;
  c.b_group_churned = (n_flags & (CHURNED | GROUP)) != 0;
  c.b_requested = (n_flags & REQUESTED) != 0;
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
      // Hosts that close their own connections inside the grace.
      {"without notice a churning head in its grace outlasts an upload, the only one judged",
       {cand(kOld, 600000), cand(1500, 30)}, 0, 0},
      {"a churning address gets no grace: its head goes before the upload",
       {cand(kOld, 600000), with(cand(1500, 30), CHURNED)}, 0, 1},
      {"even with a request of its own (the clients behind one NAT share the notice)",
       {cand(kOld, 600000), with(cand(1500, 30), CHURNED | REQUESTED)}, 0, 1},
      {"of the churners, the one with the least progress",
       {with(cand(300, 30), CHURNED), with(cand(1400, 30), CHURNED), with(cand(900, 3000), CHURNED)}, 0, 1},
      {"a churning /64: its addresses without a request get no grace",
       {cand(kOld, 600000), with(cand(300, 30), GROUP), with(cand(800, 30), GROUP)}, 0, 2},
      {"a churning /64: its address with a request keeps its grace",
       {cand(kOld, 600000), with(cand(300, 30), GROUP | REQUESTED)}, 0, 0},
      {"a churning /64: an upload of it just begun outlasts the heads",
       {with(cand(300, 15000), GROUP), with(cand(5, 33), GROUP), with(cand(20, 33), GROUP)}, 0, 2},
      {"a churning /64: a newcomer whose request is not read yet keeps its grace",
       {with(cand(2, 0), GROUP), with(cand(30, 33), GROUP)}, 0, 1},
      {"but not one that sent nothing in 10 ms", {with(cand(12, 0), GROUP), with(cand(30, 33), GROUP)}, 0, 0},
      {"a churning /64: past its grace an upload of it is judged by its progress",
       {with(cand(kOld, 600000), GROUP), cand(kOld, 2400)}, 0, 1},
      {"all within grace: an address with a request lately is spared while another is open",
       {with(cand(100, 0, 3), REQUESTED), cand(1500, 0, 1), cand(900, 0, 1)}, 0, 2},
      {"all within grace and all with a request: the youngest of the address that holds the most",
       {with(cand(100, 0, 3), REQUESTED), with(cand(50, 0, 1), REQUESTED), with(cand(90, 0, 3), REQUESTED)}, 0, 2},
      {"all within grace and all with a request: one of a churning /64 first",
       {with(cand(100, 0, 3), REQUESTED), with(cand(900, 0, 1), GROUP | REQUESTED)}, 0, 1},
      {"the newcomer's address holds more than any candidate's, spared or not",
       {with(cand(100, 0, 1), REQUESTED)}, 12, -1},
  };
  for (const auto& row : rows) EXPECT_EQ(web_pick_victim(row.v, row.n_new_held), row.n_expected) << row.p_what;
}

TEST(WebChurn, ThreeEndsWithinTheNoticeTime) {
  const uint64_t t0 = 5000000;
  struct row_t {
    const char* p_what;
    std::vector<uint64_t> v_ends;  // ms after t0
    uint64_t n_at;                 // when asked
    bool b_noticed;
  };
  const std::vector<row_t> rows = {
      {"none", {}, 0, false},
      {"two unused preconnects", {0, 100}, 200, false},
      {"three within 10 s", {0, 1500, 3000}, 3000, true},
      {"the notice lasts 10 s from the third", {0, 1500, 3000}, 3000 + WEB_NOTICE_MS - 1, true},
      {"and ends then", {0, 1500, 3000}, 3000 + WEB_NOTICE_MS, false},
      {"three spread over 10 s or more", {0, 6000, WEB_NOTICE_MS}, WEB_NOTICE_MS, false},
      {"a steady trickle of ends, one every 6 s", {0, 6000, 12000, 18000, 24000}, 24000, false},
      {"the last three count", {0, 20000, 21000, 22000}, 22000, true},
  };
  for (const auto& r : rows) {
    web_churn c;
    for (uint64_t n : r.v_ends) c.ended(t0 + n);
    EXPECT_EQ(c.noticed(t0 + r.n_at), r.b_noticed) << r.p_what;
    // A record that still counts is kept: a notice, or an end of the last 10 s.
    if (r.b_noticed) {
      EXPECT_TRUE(c.live(t0 + r.n_at)) << r.p_what;
    }
  }
  web_churn c;
  c.ended(t0);
  EXPECT_TRUE(c.live(t0 + WEB_NOTICE_MS - 1));
  EXPECT_FALSE(c.live(t0 + WEB_NOTICE_MS));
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
